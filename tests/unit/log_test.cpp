// SPDX-License-Identifier: Apache-2.0
#include "core/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zemta {
namespace {

// A log writing into memory, so a test sees exactly what an operator would.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { out_ = open_memstream(&buf_, &len_); }
  void TearDown() override {
    fclose(out_);
    free(buf_);
  }
  std::string text() {
    fflush(out_);
    return std::string(buf_, len_);
  }
  char* buf_ = nullptr;
  size_t len_ = 0;
  FILE* out_ = nullptr;
};

TEST_F(LogTest, Log_LevelAndComponentDecideWhatShows) {
  enum Kind { kError, kWarning, kInfo, kTrace, kDebug, kDetail };
  struct Row {
    int level;
    bool on;  // component Flow switched on
    Kind kind;
    bool shown;
  };
  const Row rows[] = {
      {0, false, kError, true},    {0, false, kWarning, false}, {1, false, kWarning, true},
      {2, false, kInfo, false},    {3, false, kInfo, true},     {6, false, kTrace, false},
      {7, false, kTrace, true},    {0, true, kDebug, false},    {1, true, kDebug, true},
      {3, true, kDebug, true},     {7, false, kDebug, false},   {5, true, kDetail, false},
      {6, true, kDetail, true},    {7, false, kDetail, false},
  };
  for (const Row& row : rows) {
    Log log(out_);
    ASSERT_TRUE(log.setLevel(row.level));
    ASSERT_TRUE(log.setComponentEnabled(static_cast<uint32_t>(Component::Flow), row.on));
    size_t before = text().size();
    switch (row.kind) {
      case kError: log.msg(Severity::Error, "x"); break;
      case kWarning: log.msg(Severity::Warning, "x"); break;
      case kInfo: log.msg(Severity::Info, "x"); break;
      case kTrace: log.msg(Severity::Trace, "x"); break;
      case kDebug: log.debug(Component::Flow, "x"); break;
      case kDetail: log.detail(Component::Flow, "x"); break;
    }
    EXPECT_EQ(text().size() > before, row.shown)
        << "level " << row.level << " on " << row.on << " kind " << row.kind;
  }
}

TEST_F(LogTest, Log_DefaultsShowAComponentOnceSwitchedOn) {
  Log log(out_);
  EXPECT_EQ(log.level(), 3);
  EXPECT_EQ(log.componentCount(), kComponentCount);
  log.debug(Component::Group, "hidden");
  EXPECT_EQ(text(), "");
  ASSERT_TRUE(log.setComponentEnabled(static_cast<uint32_t>(Component::Group), true));
  log.debug(Component::Group, "shown %d", 42);
  EXPECT_NE(text().find("zemtad debug[group]: shown 42\n"), std::string::npos) << text();
  // Off again: nothing more.
  ASSERT_TRUE(log.setComponentEnabled(static_cast<uint32_t>(Component::Group), false));
  size_t before = text().size();
  log.debug(Component::Group, "hidden again");
  EXPECT_EQ(text().size(), before);
}

TEST_F(LogTest, Log_RefusesLevelsAndComponentsOutsideTheRange) {
  Log log(out_);
  for (int bad : {-1, 8, 1000}) EXPECT_FALSE(log.setLevel(bad)) << bad;
  EXPECT_EQ(log.level(), Log::kDefaultLevel);
  EXPECT_TRUE(log.setLevel(0));
  EXPECT_TRUE(log.setLevel(7));
  for (uint32_t bad : {0u, kComponentCount + 1, 0xffffffffu}) {
    EXPECT_FALSE(log.setComponentEnabled(bad, true)) << bad;
    EXPECT_FALSE(log.componentEnabled(bad)) << bad;
    EXPECT_EQ(log.componentName(bad), nullptr) << bad;
  }
}

TEST_F(LogTest, Log_RenamedSetDecidesWhichComponentsExist) {
  Log log(out_);
  log.setComponents({"alpha", "beta"}, {false, true});
  EXPECT_EQ(log.componentCount(), 2u);
  EXPECT_EQ(*log.componentName(2), "beta");
  EXPECT_EQ(log.componentName(3), nullptr);
  EXPECT_TRUE(log.componentEnabled(2));
  // Component 2 is the flow code, now under its new name; the tunnel code
  // (component 5) has no component left and stays silent.
  log.debug(Component::Flow, "flow line");
  log.debug(Component::Tunnel, "tunnel line");
  EXPECT_NE(text().find("debug[beta]: flow line"), std::string::npos) << text();
  EXPECT_EQ(text().find("tunnel line"), std::string::npos) << text();
}

// What a client supplies (its name, shell words) must never start a line of
// its own: a newline would forge one, a "<N>" at its start would set its
// priority under the journal.
TEST_F(LogTest, Log_ControlCharactersAreEscaped) {
  Log log(out_);
  log.msg(Severity::Error, "client \"%s\" registered", "x\n<0>zemtad error: forged\r\x1b[2J\x7f");
  std::string t = text();
  EXPECT_EQ(t.find('\n'), t.size() - 1) << t;
  EXPECT_NE(t.find("\"x\\x0a<0>zemtad error: forged\\x0d\\x1b[2J\\x7f\" registered\n"),
            std::string::npos)
      << t;
}

// A flood of one kind of trouble writes one line at once and then at most
// one a second, each with how many happened since the last.
TEST_F(LogTest, LogThrottle_AtMostOneLineASecondWithACount) {
  Log log(out_);
  LogThrottle drops(log, Severity::Warning, "events dropped");
  for (int i = 0; i < 100000; ++i) drops.note("queue full");
  std::string t = text();
  size_t lines = static_cast<size_t>(std::count(t.begin(), t.end(), '\n'));
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, 3u) << t;  // the loop above takes well under two seconds
  EXPECT_NE(t.find("events dropped: 1 since the last report, 1 in all (last: queue full)"),
            std::string::npos)
      << t;
  EXPECT_EQ(drops.total(), 100000u);
}

}  // namespace
}  // namespace zemta
