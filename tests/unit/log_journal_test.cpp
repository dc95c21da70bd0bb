// SPDX-License-Identifier: Apache-2.0
// The log under a service manager: when standard error is the journal's
// stream (JOURNAL_STREAM names its device and inode), lines carry a "<N>"
// priority prefix; anywhere else they keep the plain time-stamped format.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/log.h"

namespace zemta {
namespace {

// Fixture that gives each test a real temporary file, so fstat yields a device and inode, and that
// puts JOURNAL_STREAM back as it found it.
class LogJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A tmpfile rather than a memory stream: only a real descriptor has a device and inode that
    // can be matched against JOURNAL_STREAM.
    file_ = tmpfile();
    ASSERT_NE(file_, nullptr);
    struct stat st;
    ASSERT_EQ(fstat(fileno(file_), &st), 0);
    // Decimal "dev:ino" for this very file; the first test puts this value in JOURNAL_STREAM so
    // the Log treats its output as the journal's stream.
    self_ = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    const char* old = getenv("JOURNAL_STREAM");
    // Comma expression: both assignments happen only when the variable exists. A set but empty
    // value still counts as saved and is restored.
    if (old) saved_ = old, hadSaved_ = true;
  }
  void TearDown() override {
    if (hadSaved_)
      setenv("JOURNAL_STREAM", saved_.c_str(), 1);
    else
      unsetenv("JOURNAL_STREAM");
    fclose(file_);
  }
  // Flushes the Log's buffered writes, then rereads the file from the start. The read leaves the
  // position at the end, so later writes append.
  std::string text() {
    fflush(file_);
    std::string all;
    rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, file_)) > 0) all.append(buf, n);
    return all;
  }
  FILE* file_ = nullptr;
  std::string self_, saved_;
  bool hadSaved_ = false;
};

TEST_F(LogJournalTest, Log_JournalStreamGetsPriorityPrefixes) {
  setenv("JOURNAL_STREAM", self_.c_str(), 1);
  Log log(file_);
  // Level 7 with Flow on lets every line through. The expected text then shows the whole mapping:
  // no time stamp, Error 3 up to Info 6, and 7 for Detail, Trace and debug. print gives 5 for
  // "notice" and 6 for "shell".
  ASSERT_TRUE(log.setLevel(7));
  ASSERT_TRUE(log.setComponentEnabled(static_cast<uint32_t>(Component::Flow), true));
  log.msg(Severity::Error, "e %d", 1);
  log.msg(Severity::Warning, "w");
  log.msg(Severity::Notice, "n");
  log.msg(Severity::Info, "i");
  log.msg(Severity::Detail, "d");
  log.msg(Severity::Trace, "t");
  log.debug(Component::Flow, "flow line");
  log.detail(Component::Flow, "flow detail");
  log.print("notice", "started");
  log.print("shell", "port 1: link up");
  EXPECT_EQ(text(),
            "<3>error: e 1\n"
            "<4>warning: w\n"
            "<5>notice: n\n"
            "<6>info: i\n"
            "<7>detail: d\n"
            "<7>trace: t\n"
            "<7>debug[flow]: flow line\n"
            "<7>debug[flow]: flow detail\n"
            "<5>notice: started\n"
            "<6>shell: port 1: link up\n");
}

TEST_F(LogJournalTest, Log_PlainFormatUnlessTheStreamIsTheJournal) {
  struct Row {
    const char* name;
    bool set;
    std::string value;
  };
  // Each row must keep the plain format: variable unset, another stream, this file's value with
  // junk after it, and empty.
  const Row rows[] = {
      {"unset", false, ""},
      {"another stream", true, "1:1"},
      {"malformed", true, self_ + "x"},
      {"empty", true, ""},
  };
  for (const Row& row : rows) {
    if (row.set)
      setenv("JOURNAL_STREAM", row.value.c_str(), 1);
    else
      unsetenv("JOURNAL_STREAM");
    // Truncating and rewinding before each row makes text() see only that row's line.
    ASSERT_EQ(ftruncate(fileno(file_), 0), 0);
    rewind(file_);
    Log log(file_);
    log.msg(Severity::Error, "x");
    std::string out = text();
    // "HH:MM:SS.mmm zemtad error: x\n"
    ASSERT_EQ(out.size(), 29u) << row.name << ": " << out;
    EXPECT_EQ(out.substr(12), " zemtad error: x\n") << row.name;
    // The colon at index 2 checks the time stamp's shape without fixing its value.
    EXPECT_EQ(out[2], ':') << row.name;
  }
}

}  // namespace
}  // namespace zemta
