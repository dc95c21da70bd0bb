// SPDX-License-Identifier: Apache-2.0
// The eight tools given the longest and strangest arguments: numbers far too
// long for any integer, empty strings, non-ASCII and invalid UTF-8 bytes,
// arguments of 100,000 characters and hundreds of them. Each must end with
// its specified message and status, never crash; where the output is
// specified it is compared exactly. runProgram also fails the test on any
// sanitizer report in a sanitizer build.
#include <string>
#include <vector>

#include "harness.h"
#include "zemta_api.h"

namespace zemta::test {
namespace {

const std::string kHuge(100000, '9');              // far past any integer
const std::string kPastUlong = "99999999999999999999";  // just past 64 bits
const std::string kSnowman = "\xe2\x98\x83";        // non-ASCII, no digits
const std::string kBadUtf8 = "\xff\xfe\xc3";        // not UTF-8 at all
const std::string kUsage = "Try `";                 // argp's hint after an error report

// One table of rows per tool: arguments, exit status (a crash shows as 128
// plus the signal), and the exact output when the tool's behaviour fixes it
// (nullptr: the status is what counts); `err` must appear on standard error.
struct Row {
  std::vector<std::string> args;
  int status;
  const char* out;
  std::string err = "";
};

// The default switch with one flow in table 50 and one in table 60, so that
// table IDs that land on 50 are told apart from all tables and from an empty
// one, and a group of three types, so that group types are told apart.
const char* kState = R"({
  "flows": [{"table": 50, "vlanId": "0x1064"}, {"table": 60, "etherType": "0x0806"}],
  "groups": [
    {"type": "l2Interface", "vlan": 100, "port": 1, "buckets": [{"index": 0}]},
    {"type": "l3Unicast", "index": 1, "buckets": [{"index": 0, "group": "0x00640001"}]},
    {"type": "ecmpSelect", "index": 1, "buckets": [{"index": 0, "group": "0x20000001", "weight": 1}]}
  ]})";

// What the tools print for that switch, as their pages document it: the
// references the odd arguments are compared with.
const std::string kTable50 =
    "Table ID 50 (L2 Forwarding):   Retrieving all entries. Max entries = 2097152,"
    " Current entries = 1.\r\n"
    "-- tableId = 50 priority = 0 match: vlanId = 0x1064/0x1fff | actions: none"
    " | idleTime = 0 hardTime = 0\r\n"
    "\r\n";
const std::string kTable60 =
    "Table ID 60 (Policy):   Retrieving all entries. Max entries = 4096, Current entries = 1.\r\n"
    "-- tableId = 60 priority = 0 match: etherType = 0x0806/0xffff | actions: none"
    " | idleTime = 0 hardTime = 0\r\n"
    "\r\n";
const std::string kAllTables = kTable50 + kTable60;
const std::string kL2Group =
    "groupId = 0x00640001 (L2 interface, VLAN 100, port 1): duration: 0, refCount:1\r\n"
    "\tbucket 0: output port 1, tagged\r\n";
const std::string kL3Group =
    "groupId = 0x20000001 (L3 unicast, index 1): duration: 0, refCount:1\r\n"
    "\tbucket 0: group 0x00640001, set VLAN 0, src MAC 00:00:00:00:00:00,"
    " dst MAC 00:00:00:00:00:00\r\n";
const std::string kEcmpGroup =
    "groupId = 0x30000001 (ECMP select, index 1): duration: 0, refCount:0\r\n"
    "\tbucket 0: group 0x20000001, weight 1\r\n";
const std::string kAllGroups = kL2Group + kL3Group + kEcmpGroup;
const std::string kNoOam =
    "--- MEG Table ---\n"
    "No MEG entries found.\n"
    "--- MEP Table ---\n"
    "No MEP entries found.\n"
    "--- MIP Table ---\n"
    "No MIP entries found.\n"
    "--- Remote MP Table ---\n"
    "No Remote MP entries found.\n"
    "--- MLP Group Table ---\n"
    "No MLP Group entries found.\n";
const std::string kNoTunnels =
    "--- Tunnel Tenant Table ---\n"
    "No tunnel tenant entries found.\n"
    "--- Tunnel Port Table ---\n"
    "No tunnel port entries found.\n"
    "--- Tunnel Next Hop Table ---\n"
    "No tunnel next hop entries found.\n"
    "--- Tunnel ECMP Next Hop Table ---\n"
    "No tunnel ECMP next hop entries found.\n";

class Arguments : public ServerTest {
 protected:
  void runRows(const char* tool, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      std::string shown;
      for (const auto& a : row.args) shown += "[" + a.substr(0, 24) + "]";
      SCOPED_TRACE(std::string(tool) + " " + shown);
      Result r = server.tool(tool, row.args);
      EXPECT_EQ(r.status, row.status) << r.err;
      if (row.out) {
        EXPECT_EQ(zeroDurations(r.out), row.out);
      }
      EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
    }
  }
};

TEST_F(Arguments, Calvost) {
  ASSERT_TRUE(server.start(kState));
  const char* table50 = kTable50.c_str();
  const char* all = kAllTables.c_str();
  const char* none = "No flow entries found.\r\n";
  runRows("calvost", {
      {{kPastUlong}, 64, "", "Invalid table ID argument\"" + kPastUlong + "\""},
      {{kHuge}, 64, "", "Invalid table ID argument\"999"},
      // 2^64 - 1 converts; its low 32 bits name no table.
      {{"18446744073709551615"}, 64, "", "Unsupported table ID (-1)"},
      // No digits: table 0, which is empty.
      {{""}, 0, none},
      {{kSnowman}, 0, none},
      {{"\xef\xbc\x95\xef\xbc\x90"}, 0, none},  // fullwidth "50" is not a number
      {{"50" + kBadUtf8}, 0, table50},
      {{"4294967346"}, 0, table50},  // 2^32 + 50
      {{"-c", kPastUlong}, 64, "", "Invalid count \"" + kPastUlong + "\""},
      {{"-c", kHuge, "50"}, 64, "", "Invalid count"},
      {{"--count=-1"}, 0, none},
      {{"-c", kSnowman}, 0, all},
      {{"--count=" + kBadUtf8, "50"}, 0, table50},
      {{"--no-such-option-" + kSnowman}, 64, "", kUsage},
      {{"-l", kHuge}, 64, "", "Invalid table ID argument"},
  });
}

TEST_F(Arguments, Dremmil) {
  ASSERT_TRUE(server.start(kState));
  const char* all = kAllGroups.c_str();
  runRows("dremmil", {
      {{"-t", kPastUlong}, 64, "", "Invalid group type \"" + kPastUlong + "\""},
      {{"-t", kHuge}, 64, "", "Invalid group type"},
      {{"-c", kPastUlong}, 64, "", "Invalid count \"" + kPastUlong + "\""},
      {{"--count", kHuge}, 64, "", "Invalid count"},
      // Positional arguments are ignored, whatever they hold.
      {{kSnowman, "", kBadUtf8, kHuge}, 0, all},
      {{"-t", "4294967299"}, 0, kEcmpGroup.c_str()},  // 2^32 + 3
      {{"-t", "4294967303"}, 0, "No entries found.\r\n"},  // 2^32 + 7: no such type
      {{"-t", ""}, 0, kL2Group.c_str()},                // no digits: type 0
      {{"-c", kSnowman}, 0, all},
      {{"--no-such-option"}, 64, "", kUsage},
  });
}

TEST_F(Arguments, VeskarAndBrunithIgnoreEveryArgument) {
  ASSERT_TRUE(server.start(kState));
  const std::vector<std::string> many(500, kSnowman);
  for (const auto& [tool, plain] : {std::pair{"veskar", kNoOam}, {"brunith", kNoTunnels}}) {
    runRows(tool, {
        {{}, 0, plain.c_str()},
        {{"", kHuge, kBadUtf8, "--help", "-x"}, 0, plain.c_str()},
        {many, 0, plain.c_str()},
    });
  }
}

TEST_F(Arguments, Pirnel) {
  ASSERT_TRUE(server.start(kState));
  const char* component2 = "\r\nComponent flow is disabled for debugging.\r\n\r\n";
  runRows("pirnel", {
      {{"-c", kPastUlong}, 64, "", "Invalid component \"" + kPastUlong + "\""},
      {{"--component=" + kHuge}, 64, "", "Invalid component"},
      {{""}, 64, "", "Unknown option \"\""},
      {{kSnowman}, 64, "", "Unknown option \"" + kSnowman + "\""},
      {{kBadUtf8}, 64, "", "Unknown option \"" + kBadUtf8 + "\""},
      {{"list", "-c", "2"}, 0, component2},
      {{"LiSt", "-c", "4294967298"}, 0, component2},  // 2^32 + 2
      {{"-c", kSnowman}, ZEMTA_E_NOT_FOUND & 0xff, "\r\nInvalid component 0.\r\n"},
  });
}

TEST_F(Arguments, Quessa) {
  ASSERT_TRUE(server.start(kState));
  runRows("quessa", {
      {{kPastUlong}, 64, "", "Invalid level \"" + kPastUlong + "\""},
      {{kHuge}, 64, "", "Invalid level"},
      {{"list", kHuge}, 64, "", "Invalid level"},
      // No digits: level 0, set without an error.
      {{""}, 0, ""},
      {{kSnowman, kBadUtf8}, 0, ""},
      {{"4294967299"}, 0, ""},  // 2^32 + 3
      {{"LIST"}, 0, "\r\nCurrent debug level is 3.\r\n"},
      {{"--", "-1"}, ZEMTA_E_PARAM & 0xff, "\r\nInvalid debug level -1.\r\n"},
      {{"-" + kSnowman}, 64, "", kUsage},
  });
}

TEST_F(Arguments, Ostrak) {
  ASSERT_TRUE(server.start(kState));
  // Any of these is a wait of 0 seconds: no digits, or a number whose low 32
  // bits are 0 once strtol has clamped or kept it.
  const std::string zeroWait =
      "\nostrak: using wait time 0 seconds for event\n"
      "ostrak: waiting for event notifications...\n"
      "ostrak: zemtaEventReceive rc = " + std::to_string(ZEMTA_E_TIMEOUT) + "\n";
  runRows("ostrak", {
      {{""}, 0, zeroWait.c_str()},
      {{kSnowman}, 0, zeroWait.c_str()},
      {{"4294967296"}, 0, zeroWait.c_str()},
      {{"-" + kPastUlong}, 0, zeroWait.c_str()},
      {{kBadUtf8}, 0, zeroWait.c_str()},
  });
}

TEST_F(Arguments, Taldrin) {
  ASSERT_TRUE(server.start(kState));
  auto calling = [](const std::string& command) {
    return "Calling zemtaNeshCommand rpc with command = \"" + command + "\".\r\n";
  };
  struct Case {
    std::vector<std::string> args;
    std::string command;  // empty: refused before registering
  };
  const std::vector<Case> cases = {
      {{std::string(198, 'x')}, std::string(198, 'x') + " "},
      {{std::string(199, 'x')}, ""},
      {{kHuge}, ""},
      {{""}, " "},
      {std::vector<std::string>(150, ""), std::string(150, ' ')},
      {std::vector<std::string>(199, ""), std::string(199, ' ')},
      {std::vector<std::string>(200, ""), ""},
      {{kSnowman, kBadUtf8}, kSnowman + " " + kBadUtf8 + " "},
      {{"-" + kSnowman, "--help"}, "-" + kSnowman + " --help "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.args.size()) + " arguments, first of " +
                 std::to_string(c.args[0].size()) + " bytes");
    Result r = server.tool("taldrin", c.args);
    if (c.command.empty()) {
      EXPECT_EQ(r.status, ZEMTA_E_PARAM & 0xff);
      EXPECT_EQ(r.out, "");
      continue;
    }
    // What the shell makes of the command is the server's; the second line
    // must carry the status the run ends with.
    ASSERT_EQ(r.out.compare(0, calling(c.command).size(), calling(c.command)), 0) << r.out;
    std::string rest = r.out.substr(calling(c.command).size());
    int rc = 0;
    ASSERT_EQ(sscanf(rest.c_str(), "Returned from zemtaNeshCommand rpc with rc = %d.\r\n", &rc), 1)
        << rest;
    EXPECT_EQ(rest, "Returned from zemtaNeshCommand rpc with rc = " + std::to_string(rc) + ".\r\n");
    EXPECT_EQ(r.status, rc & 0xff);
  }
}

}  // namespace
}  // namespace zemta::test
