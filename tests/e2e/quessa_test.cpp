// SPDX-License-Identifier: Apache-2.0
// quessa against a real server: how its arguments pick the level, list
// mode, refusals by the server, and the log following the level it sets.
#include <string>

#include "harness.h"
#include "zemta_api.h"

namespace zemta::test {
namespace {

// Level 5, so that a set to 0 or 3 is visible afterwards.
const char* kLevelFive = R"({"debug": {"level": 5}})";

std::string current(int level) {
  return "\r\nCurrent debug level is " + std::to_string(level) + ".\r\n";
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

class Quessa : public ServerTest {
 protected:
  int level() {
    std::string out = server.tool("quessa", {"list"}).out;
    return std::stoi(out.substr(out.find("is ") + 3));
  }
};

TEST_F(Quessa, ArgumentsPickTheLevelToSet) {
  ASSERT_TRUE(server.start(kLevelFive));
  struct Row {
    std::vector<std::string> args;
    int level;
  };
  const Row rows[] = {
      {{}, 0},           {{"3"}, 3},       {{"abc"}, 0},  {{"0x3"}, 3},    {{"4"}, 4},
      {{"03"}, 3},       {{"7x"}, 7},      {{"2", "4"}, 4}, {{"7", "1"}, 1}, {{"0x07"}, 7},
      {{"--", "6"}, 6},  {{"1", "--", "2"}, 2},
      {{"0x100000006"}, 6},  // only the low 32 bits count
  };
  for (const Row& row : rows) {
    std::string name = row.args.empty() ? "(none)" : row.args[0];
    Result r = server.tool("quessa", row.args);
    EXPECT_EQ(r.out, "") << name;
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(level(), row.level) << name;
  }
}

TEST_F(Quessa, ListShowsTheLevelAndSetsNothing) {
  ASSERT_TRUE(server.start(kLevelFive));
  struct Row {
    std::vector<std::string> args;
  };
  const Row rows[] = {{{"list"}}, {{"LIST"}}, {{"List"}}, {{"5", "list"}},
                      {{"list", "5"}}, {{"1", "list", "9"}}, {{"list", "list"}}};
  for (const Row& row : rows) {
    Result r = server.tool("quessa", row.args);
    EXPECT_EQ(r.out, current(5)) << row.args[0];
    EXPECT_EQ(r.status, 0) << row.args[0];
  }
  // Without a state file the server starts at its default level.
  server.stop();
  ASSERT_TRUE(server.start());
  EXPECT_EQ(server.tool("quessa", {"list"}).out, current(3));
}

TEST_F(Quessa, LevelOutsideTheRangeIsRefusedByTheServer) {
  ASSERT_TRUE(server.start(kLevelFive));
  struct Row {
    std::vector<std::string> args;
    std::string out;
  };
  const Row rows[] = {
      {{"8"}, "\r\nInvalid debug level 8.\r\n"},
      {{"9"}, "\r\nInvalid debug level 9.\r\n"},
      {{"--", "-1"}, "\r\nInvalid debug level -1.\r\n"},
      {{"4294967295"}, "\r\nInvalid debug level -1.\r\n"},
      {{"2147483648"}, "\r\nInvalid debug level -2147483648.\r\n"},
  };
  for (const Row& row : rows) {
    Result r = server.tool("quessa", row.args);
    EXPECT_EQ(r.out, row.out) << row.args.back();
    EXPECT_EQ(r.status, ZEMTA_E_PARAM & 0xff) << row.args.back();
    EXPECT_EQ(level(), 5) << row.args.back();
  }
}

TEST_F(Quessa, EveryFailedSetIsAnInvalidLevel) {
  ASSERT_TRUE(server.start(R"({"faults": [{"call": "zemtaDebugLvl", "key": 3, "status": -1}]})"));
  Result r = server.tool("quessa", {"3"});
  EXPECT_EQ(r.out, "\r\nInvalid debug level 3.\r\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(server.tool("quessa", {"4"}).status, 0);
}

TEST_F(Quessa, BadCommandLinesAreArgpErrors) {
  ASSERT_TRUE(server.start(kLevelFive));
  struct Row {
    std::vector<std::string> args;
    std::string message;
  };
  const Row rows[] = {
      {{"-1"}, "invalid option -- '1'"},
      {{"--level=3"}, "unrecognized option '--level=3'"},
      {{"99999999999999999999"}, "quessa: Invalid level \"99999999999999999999\""},
  };
  for (const Row& row : rows) {
    Result r = server.tool("quessa", row.args);
    EXPECT_EQ(r.status, 64) << row.args[0];
    EXPECT_EQ(r.out, "") << row.args[0];
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(level(), 5);
}

TEST_F(Quessa, HelpAndVersionNeedNoServer) {
  // The server was never started: its socket does not exist.
  Result help = server.tool("quessa", {"--help"});
  EXPECT_EQ(help.status, 0);
  const std::string head =
      "Usage: quessa [OPTION...] <level> | list\nSets or lists the debug level.\n\n";
  EXPECT_EQ(help.out.substr(0, head.size()), head);
  EXPECT_NE(help.out.find("  -V, --version              Print program version\n"),
            std::string::npos)
      << help.out;
  Result version = server.tool("quessa", {"--version"});
  EXPECT_EQ(version.out, "quessa v1.0\n");
  EXPECT_EQ(version.status, 0);
  Result usage = server.tool("quessa", {"--usage"});
  EXPECT_EQ(usage.status, 0);
  EXPECT_NE(usage.out.find("<level> | list"), std::string::npos);
  // An argp error needs no server either.
  EXPECT_EQ(server.tool("quessa", {"-x"}).status, 64);
}

// Only argp's own options exist; the whole texts, without a server.
TEST_F(Quessa, HelpAndUsageAreExactlyArgpsOwn) {
  Result help = server.tool("quessa", {"--help"});
  EXPECT_EQ(help.out,
            "Usage: quessa [OPTION...] <level> | list\n"
            "Sets or lists the debug level.\n"
            "\n"
            "  -?, --help                 Give this help list\n"
            "      --usage                Give a short usage message\n"
            "  -V, --version              Print program version\n");
  EXPECT_EQ(help.status, 0);
  Result usage = server.tool("quessa", {"--usage"});
  EXPECT_EQ(usage.out, "Usage: quessa [-?V] [--help] [--usage] [--version] <level> | list\n");
  EXPECT_EQ(usage.status, 0);
}

TEST_F(Quessa, UnreachableServer) {
  for (auto args : {std::vector<std::string>{"list"}, {"3"}, {}}) {
    Result r = server.tool("quessa", args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, ZEMTA_E_RPC & 0xff);
  }
}

TEST_F(Quessa, LevelDecidesWhatTheLogShows) {
  // Rpc and shell components on from the start.
  ASSERT_TRUE(server.start(R"({"debug": {"level": 3, "components": [
      {"name": "rpc", "enabled": true}, {"name": "flow"}, {"name": "group"}, {"name": "oam"},
      {"name": "tunnel"}, {"name": "event"}, {"name": "shell", "enabled": true}]}})"));
  const std::string rpcLine = "zemtad debug[rpc]: ";
  const std::string detail = "request of ";
  const std::string registered = " registered: \"";
  const std::string shellLine = "zemtad debug[shell]: ";

  // Default-like level 3: per-call lines and info, no payload details.
  EXPECT_EQ(server.shell("help"), 0);
  std::string log = server.log();
  EXPECT_EQ(count(log, shellLine), 2u) << log;
  EXPECT_GE(count(log, rpcLine), 1u);
  EXPECT_EQ(count(log, detail), 0u);
  EXPECT_EQ(count(log, registered), 1u);

  // Level 6 adds the details of each call.
  ASSERT_EQ(server.tool("quessa", {"6"}).status, 0);
  EXPECT_EQ(server.shell("help"), 0);
  log = server.log();
  // The shell call's request: the text's length, then "help ".
  EXPECT_NE(log.find("zemtad debug[rpc]: client 3: request of 9 bytes "
                     "[05 00 00 00 68 65 6c 70 20], reply of 0 bytes"),
            std::string::npos)
      << log;

  // Level 0: errors only, whatever the components say; the output of a
  // shell command is what the operator asked for and still shows.
  ASSERT_EQ(server.tool("quessa", {"0"}).status, 0);
  size_t before = server.log().size();
  EXPECT_EQ(server.shell("help"), 0);
  EXPECT_EQ(server.tool("pirnel", {"list"}).status, 0);
  log = server.log().substr(before);
  EXPECT_EQ(count(log, "zemtad debug["), 0u) << log;
  EXPECT_EQ(count(log, "zemtad info: "), 0u) << log;
  EXPECT_NE(log.find("zemtad shell: help "), std::string::npos) << log;

  // Level 1: component lines again, but not the info lines.
  ASSERT_EQ(server.tool("quessa", {"1"}).status, 0);
  before = server.log().size();
  EXPECT_EQ(server.shell("help"), 0);
  log = server.log().substr(before);
  EXPECT_EQ(count(log, shellLine), 2u) << log;
  EXPECT_EQ(count(log, registered), 0u) << log;
  EXPECT_EQ(count(log, detail), 0u) << log;
}

}  // namespace
}  // namespace zemta::test
