// SPDX-License-Identifier: Apache-2.0
// The harness itself: a sanitizer report fails the test wherever a program
// wrote it, in the foreground, in the background (killed or not), or in the
// log of a server killed with SIGKILL.
#include <gtest/gtest-spi.h>

#include <fstream>

#include "harness.h"

namespace zemta::test {
namespace {

const char kAsanReport[] = "==1==ERROR: AddressSanitizer: heap-use-after-free on address 0x1";
// LeakSanitizer's table of what its suppressions hid, with `count` leaks.
std::string suppressed(int count) {
  return "-----------------------------------------------------\n"
         "Suppressions used:\n"
         "  count      bytes template\n"
         "      " + std::to_string(count) + "         40 __interceptor_strdup\n"
         "-----------------------------------------------------\n";
}

Result writeToStderr(const std::string& text) {
  return runProgram("/bin/sh", {"-c", "printf '%s' \"$1\" >&2", "sh", text}, "");
}

TEST(Harness, ForegroundReportFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(writeToStderr(kAsanReport), "sanitizer report");
  EXPECT_NONFATAL_FAILURE(writeToStderr("x.cpp:3:5: runtime error: signed integer overflow"),
                          "sanitizer report");
  // The one deliberate leak may be suppressed; a second one behind the same
  // suppression may not.
  EXPECT_NONFATAL_FAILURE(writeToStderr(suppressed(2)), "sanitizer report");
  Result r = writeToStderr(suppressed(1));
  EXPECT_EQ(r.status, 0);
}

TEST(Harness, BackgroundReportFailsTheTestFinishedOrKilled) {
  const std::string report = std::string("echo '") + kAsanReport + "' >&2";
  EXPECT_NONFATAL_FAILURE(
      {
        Background done("", "/bin/sh", {"-c", report});
        Result r = done.finish(10);
        EXPECT_EQ(r.status, 0);
      },
      "sanitizer report");
  EXPECT_NONFATAL_FAILURE(
      {
        Background killed("", "/bin/sh", {"-c", report + "; echo ready; exec sleep 60"});
        ASSERT_TRUE(killed.waitFor("ready", 10000));
      },
      "sanitizer report");
  Background quiet("", "/bin/sh", {"-c", "echo fine >&2"});
  Result r = quiet.finish(10);
  EXPECT_EQ(r.err, "fine\n");
}

TEST(Harness, KilledServerLogIsScanned) {
  Server server;
  ASSERT_TRUE(server.start());
  std::ofstream(server.dir() + "/zemtad.log", std::ios::app) << kAsanReport << "\n";
  EXPECT_NONFATAL_FAILURE(server.kill9(), "sanitizer report");
}

}  // namespace
}  // namespace zemta::test
