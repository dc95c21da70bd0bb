// SPDX-License-Identifier: Apache-2.0
// State files and input read by zemta, as a hostile local user or a careless
// pipe meets them: a save into a folder others may write never writes
// through their links, input has a bound on every line and in all, and
// every refusal says which file or line and why.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"
#include "zemta_api.h"

namespace zemta::test {
namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class StateFileSafety : public ServerTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start(readFile(examplePath("demo.json"))));
    dir_ = server.dir() + "/shared";
    ASSERT_EQ(mkdir(dir_.c_str(), 01777), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
  }
  // A shell command line with `zemta` standing for the built tool.
  Result sh(const std::string& line, int timeoutSec = 30) {
    std::string cmd = line;
    for (size_t at = cmd.find("zemta "); at != std::string::npos; at = cmd.find("zemta ", at)) {
      cmd.replace(at, 5, toolPath("zemta"));
      at += toolPath("zemta").size();
    }
    return runProgram("/bin/sh", {"-c", cmd}, server.socket(), timeoutSec);
  }
  std::string dir_;
};

// Another user plants links where a save's temporary file could be: at
// the names an earlier version used, and at the final name. None of their
// targets is written; the final name becomes a plain file of the state.
TEST_F(StateFileSafety, SaveNeverWritesThroughALinkInTheFolder) {
  std::string victim = server.dir() + "/root-only";
  {
    std::ofstream(victim) << "precious\n";
  }
  chmod(victim.c_str(), 0600);
  std::string path = dir_ + "/switch.json";
  ASSERT_EQ(symlink(victim.c_str(), (path + ".tmp." + std::to_string(getpid())).c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
  setenv("ZEMTA_SOCKET", server.socket().c_str(), 1);
  ASSERT_EQ(zemtaClientInitialize("zemta state file test"), 0);
  ASSERT_EQ(zemtaStateSave(path.c_str(), nullptr), 0);
  EXPECT_EQ(readFile(victim), "precious\n");
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_NE(readFile(path).find("\"flowTables\""), std::string::npos);

  // A link at the final name is replaced, not followed.
  fs::remove(path);
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
  ASSERT_EQ(zemtaStateSave(path.c_str(), nullptr), 0);
  EXPECT_EQ(readFile(victim), "precious\n");
  EXPECT_FALSE(fs::is_symlink(path));
  // Nothing is left behind but the file and the planted links.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"switch.json", "switch.json.tmp",
                                            "switch.json.tmp." + std::to_string(getpid())}));
  // The file is readable as any saved file was (0644 less the umask), not
  // only by the saver.
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
}

// What a failed save or load says: the path and the system's reason.
TEST_F(StateFileSafety, FailuresNameThePathAndTheSystemsReason) {
  struct Case {
    std::string command, err;
    int status;
  } cases[] = {
      {"zemta state save " + dir_, "zemta: state save " + dir_ + ": Is a directory\n", 1},
      {"zemta state save " + dir_ + "/no/such.json",
       "zemta: state save " + dir_ + "/no/such.json: No such file or directory\n", 1},
      {"zemta state load " + dir_, "zemta: state load: cannot read " + dir_ + ": Is a directory\n", 2},
      {"zemta state load " + dir_ + "/missing.json",
       "zemta: state load: cannot open " + dir_ + "/missing.json: No such file or directory\n", 2},
  };
  for (const auto& c : cases) {
    Result r = sh(c.command);
    EXPECT_EQ(r.err, c.err) << c.command;
    EXPECT_EQ(r.status, c.status) << c.command;
  }
  // Nothing was left in the folder by the failed saves.
  EXPECT_TRUE(fs::is_empty(dir_));
}

// Endless input is refused at the limit, naming the line or the limit,
// instead of growing zemta without bound.
TEST_F(StateFileSafety, InputIsBoundedPerLineAndInAll) {
  const std::string longLine = "zemta: line 1 of standard input is longer than 65536 bytes, the most a line may hold\n";
  struct Case {
    std::string command, err;
  } cases[] = {
      {"zemta flow add - </dev/zero", longLine},
      {"zemta group add - </dev/zero", longLine},
      {"(echo '# a comment'; head -c 70000 /dev/zero | tr '\\0' x) "
       "| zemta flow add -",
       "zemta: line 2 of standard input is longer than 65536 bytes, the most a line may hold\n"},
      {"zemta state load - </dev/zero",
       "zemta: state load: standard input is longer than 67108864 bytes, the most a state text may hold\n"},
  };
  for (const auto& c : cases) {
    Result r = sh(c.command, 20);
    EXPECT_EQ(r.err, c.err) << c.command;
    EXPECT_EQ(r.status, 2) << c.command;
  }
  // A line at the limit is still read (and refused for what it says).
  Result r = sh("head -c 65536 /dev/zero | tr '\\0' x | zemta flow add -");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.find("longer than"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zemta::test
