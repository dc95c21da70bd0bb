// SPDX-License-Identifier: Apache-2.0
// taldrin against a real server: the joined command as the shell receives
// it, the length limit, statuses as exit statuses, and a command whose
// effect the server then shows.
#include <string>

#include "harness.h"
#include "zemta_api.h"

namespace zemta::test {
namespace {

// The shell component on, so the log shows each line the shell receives.
const char* kShellTraced = R"({"debug": {"components": [
    {"name": "rpc"}, {"name": "flow"}, {"name": "group"}, {"name": "oam"}, {"name": "tunnel"},
    {"name": "event"}, {"name": "shell", "enabled": true}]}})";

std::string output(const std::string& command, int rc) {
  return "Calling zemtaNeshCommand rpc with command = \"" + command + "\".\r\n" +
         "Returned from zemtaNeshCommand rpc with rc = " + std::to_string(rc) + ".\r\n";
}

std::string received(const std::string& command) {
  return "(zemta taldrin client) runs \"" + command + "\"\n";
}

// What the shell wrote to the log after `from`, without the timestamps.
std::string shellOutput(const std::string& log, size_t from) {
  std::string lines;
  const std::string tag = " zemtad shell: ";
  for (size_t pos = log.find(tag, from); pos != std::string::npos; pos = log.find(tag, pos)) {
    pos += tag.size();
    size_t end = log.find('\n', pos);
    lines += log.substr(pos, end + 1 - pos);
  }
  return lines;
}

class Taldrin : public ServerTest {};

TEST_F(Taldrin, ArgumentsAreJoinedWithATrailingBlank) {
  ASSERT_TRUE(server.start(kShellTraced));
  struct Row {
    std::vector<std::string> args;
    std::string command;
    int rc;
  };
  const Row rows[] = {
      // No argument: the empty command (descriptor size 1) does nothing.
      {{}, "", ZEMTA_E_NONE},
      {{"ps"}, "ps ", ZEMTA_E_NOT_FOUND},
      {{"a", "b"}, "a b ", ZEMTA_E_NOT_FOUND},
      {{"a b"}, "a b ", ZEMTA_E_NOT_FOUND},
      // Options are words of the command too.
      {{"-x", "--help"}, "-x --help ", ZEMTA_E_NOT_FOUND},
      {{"help"}, "help ", ZEMTA_E_NONE},
      {{"help", "dataplane"}, "help dataplane ", ZEMTA_E_NONE},
      // Quotes reach the shell unchanged, and the shell reads them.
      {{"help", "\"data\"plane"}, "help \"data\"plane ", ZEMTA_E_NONE},
      {{"help", "'x"}, "help 'x ", ZEMTA_E_PARAM},
  };
  for (const Row& row : rows) {
    Result r = server.tool("taldrin", row.args);
    EXPECT_EQ(r.out, output(row.command, row.rc)) << row.command;
    EXPECT_EQ(r.status, row.rc & 0xff) << row.command;
    EXPECT_NE(server.log().find(received(row.command)), std::string::npos) << row.command;
  }
}

TEST_F(Taldrin, CommandMayHoldAtMost199Characters) {
  ASSERT_TRUE(server.start(kShellTraced));
  struct Row {
    std::vector<std::string> args;
    bool accepted;
  };
  const Row rows[] = {
      {{std::string(198, 'x')}, true},  // 2 entries + 198 = 200
      {{std::string(199, 'x')}, false},
      {{std::string(98, 'x'), std::string(99, 'y')}, true},  // 3 + 197 = 200
      {{std::string(99, 'x'), std::string(99, 'y')}, false},
      {{"a", "b", std::string(194, 'c')}, true},  // 4 + 196 = 200
      {{"a", "b", std::string(195, 'c')}, false},
  };
  for (const Row& row : rows) {
    std::string command;
    for (const auto& a : row.args) command += a + " ";
    Result r = server.tool("taldrin", row.args);
    if (row.accepted) {
      EXPECT_EQ(command.size(), 199u);
      EXPECT_EQ(r.out, output(command, ZEMTA_E_NOT_FOUND));
      EXPECT_EQ(r.status, ZEMTA_E_NOT_FOUND & 0xff);
      EXPECT_NE(server.log().find(received(command)), std::string::npos) << command;
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.status, ZEMTA_E_PARAM & 0xff);  // -2, never sent
      EXPECT_EQ(server.log().find(received(command)), std::string::npos) << command;
    }
  }
  // A refused command does not even register: three clients in all.
  std::string log = server.log();
  size_t registered = 0;
  for (size_t pos = log.find(" registered: "); pos != std::string::npos;
       pos = log.find(" registered: ", pos + 1))
    ++registered;
  EXPECT_EQ(registered, 3u) << log;
}

TEST_F(Taldrin, NoServer) {
  // Refused before any contact: -2 whether or not a server runs.
  Result refused = server.tool("taldrin", {std::string(199, 'x')});
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.status, 254);
  // Accepted, but registration fails: its status, and nothing printed.
  Result r = server.tool("taldrin", {"help"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, ZEMTA_E_RPC & 0xff);
}

TEST_F(Taldrin, ShellStatusBecomesTheExitStatus) {
  ASSERT_TRUE(server.start());
  struct Row {
    std::vector<std::string> args;
    int rc;
  };
  const Row rows[] = {
      {{"nosuchcommand"}, ZEMTA_E_NOT_FOUND},
      {{"help", "nosuchcommand"}, ZEMTA_E_NOT_FOUND},
      {{"dataplane", "sideways"}, ZEMTA_E_PARAM},
      {{"show", "ports", "99"}, ZEMTA_E_NOT_FOUND},
      {{"dataplane"}, ZEMTA_E_NONE},
  };
  for (const Row& row : rows) {
    std::string command;
    for (const auto& a : row.args) command += a + " ";
    Result r = server.tool("taldrin", row.args);
    EXPECT_EQ(r.out, output(command, row.rc)) << command;
    EXPECT_EQ(r.status, row.rc & 0xff) << command;
  }
}

TEST_F(Taldrin, PortDownShowsInTheServersState) {
  ASSERT_TRUE(server.start(R"({"ports": [{"port": 1}, {"port": 2}, {"port": 3}]})"));
  size_t from = server.log().size();
  ASSERT_EQ(server.shell("show ports"), 0);
  EXPECT_EQ(shellOutput(server.log(), from),
            "port 1: link up\nport 2: link up\nport 3: link up\nports: 3, up: 3\n");

  from = server.log().size();
  Result r = server.tool("taldrin", {"port", "3", "down"});
  EXPECT_EQ(r.out, output("port 3 down ", 0));
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(server.shell("show ports"), 0);
  EXPECT_EQ(shellOutput(server.log(), from),
            "port 3 link down\n"
            "port 1: link up\nport 2: link up\nport 3: link down\nports: 3, up: 2\n");

  // Again: nothing changes. A port the switch lacks is refused.
  from = server.log().size();
  EXPECT_EQ(server.shell("port 3 down"), 0);
  EXPECT_EQ(server.shell("port 4 down"), ZEMTA_E_NOT_FOUND & 0xff);
  EXPECT_EQ(server.shell("port 3 up"), 0);
  EXPECT_EQ(server.shell("show ports 3"), 0);
  EXPECT_EQ(shellOutput(server.log(), from),
            "port 3 is already down\nno port 4\nport 3 link up\nport 3: link up\n");
}

}  // namespace
}  // namespace zemta::test
