// SPDX-License-Identifier: Apache-2.0
// What the state file loader says about a file it refuses or warns about:
// the place (line and column, or the JSON path of the value at fault) and
// the reason, one row per case.
#include "state/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace zemta {
namespace {

struct Loaded {
  bool ok;
  std::string err;
  std::vector<std::string> warnings;
  zemtaFlowEntry_t firstFlow{};
};

Loaded load(const std::string& text) {
  ManualClock clock;
  Log log;
  Tables tables{clock};
  tables.defineDefaults();
  FaultRules faults;
  Loaded l;
  l.ok = loadStateText(text, "s.json", tables, log, faults, &l.err, &l.warnings);
  if (l.ok && tables.flows.size() > 0) l.firstFlow = tables.flows.flows().begin()->entry;
  return l;
}

TEST(StateFile, RefusalsNameThePlaceAndTheReason) {
  struct Row {
    const char* name;
    const char* text;
    const char* err;  // after "s.json: "
  } rows[] = {
      // Syntax: line and column, and the parser's reason.
      {"cut short", R"({"ports": [)",
       "line 1, column 12: not valid JSON: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
      {"missing comma on line 3", "{\n  \"flows\": [\n    {\"table\": 50 \"priority\": 1}]}",
       "line 3, column 27: not valid JSON: syntax error while parsing object - unexpected string "
       "literal; expected '}'"},
      {"trailing comma", R"({"flows": [],})",
       "line 1, column 14: not valid JSON: syntax error while parsing object key - unexpected "
       "'}'; expected string literal"},
      // A key given twice, at any depth.
      {"twice at the top", R"({"flows": [], "flows": []})", "$.flows: key given twice in one object"},
      {"twice in a flow", R"({"flows": [{"table": 50}, {"table": 50, "priority": 1, "priority": 2}]})",
       "$.flows[1].priority: key given twice in one object"},
      {"twice in an action",
       R"({"flows": [{"table": 50, "actions": [{"type": "drop"}, {"type": "output", "port": 1, "port": 2}]}]})",
       "$.flows[0].actions[1].port: key given twice in one object"},
      {"twice in the OAM tables", R"({"oam": {"megs": [{"megIndex": 1, "level": 1, "level": 2}]}})",
       "$.oam.megs[0].level: key given twice in one object"},
      // A refused flow names its field.
      {"goto lower", R"({"flows": [{"table": 50, "gotoTable": 10}]})",
       "$.flows[0].gotoTable: must be greater than the table ID (50)"},
      {"goto same", R"({"flows": [{"table": 50, "gotoTable": 50}]})",
       "$.flows[0].gotoTable: must be greater than the table ID (50)"},
      {"goto unsupported", R"({"flows": [{"table": 50, "gotoTable": 55}]})",
       "$.flows[0].gotoTable: table 55 is not supported"},
      {"table unsupported", R"({"flows": [{"table": 51}]})",
       "$.flows[0].table: table 51 is not supported"},
      {"table full",
       R"({"flowTables": [{"id": 50, "name": "L2", "capacity": 1}],
           "flows": [{"table": 50, "priority": 1}, {"table": 50}]})",
       "$.flows[1].table: table 50 is full (capacity 1)"},
      {"same match twice", R"({"flows": [{"table": 50, "vlan": 5}, {"table": 50, "vlan": 5}]})",
       "$.flows[1]: a flow with the same priority and match exists already in table 50"},
      // Group IDs in hexadecimal, as dremmil prints them.
      {"group missing", R"({"flows": [{"table": 50, "group": 6553601}]})",
       "$.flows[0].group: group 0x00640001 does not exist"},
      // Output to a port the switch does not have.
      {"output port missing",
       R"({"flows": [{"table": 50, "actions": [{"type": "output", "port": 33}]}]})",
       "$.flows[0].actions[0].port: port 33 does not exist"},
      {"output tunnel port missing",
       R"({"flows": [{"table": 50, "actions": [{"type": "output", "port": "0x10001"}]}]})",
       "$.flows[0].actions[0].port: port 65537 does not exist"},
      // Blanks and signs where a number or MAC allows none.
      {"cookie with blank and sign", R"({"flows": [{"table": 50, "cookie": " -1"}]})",
       "$.flows[0].cookie: expected a number, got \" -1\""},
      {"number with plus", R"({"flows": [{"table": 50, "priority": "+1"}]})",
       "$.flows[0].priority: expected a number, got \"+1\""},
      {"number with blank", R"({"flows": [{"table": 50, "priority": " 1"}]})",
       "$.flows[0].priority: expected a number, got \" 1\""},
      {"number with trailing blank", R"({"flows": [{"table": 50, "priority": "1 "}]})",
       "$.flows[0].priority: expected a number, got \"1 \""},
      {"MAC with signs", R"({"flows": [{"table": 50, "destMac": "-1:-1:-1:-1:-1:-1"}]})",
       "$.flows[0].destMac: expected a MAC address like \"00:11:22:aa:bb:cc\""},
      {"MAC with blanks", R"({"flows": [{"table": 50, "srcMac": " 1: 2: 3: 4: 5: 6"}]})",
       "$.flows[0].srcMac: expected a MAC address like \"00:11:22:aa:bb:cc\""},
      {"MAC with three digits", R"({"flows": [{"table": 50, "destMac": "001:1:2:3:4:5"}]})",
       "$.flows[0].destMac: expected a MAC address like \"00:11:22:aa:bb:cc\""},
      {"MAC too long", R"({"flows": [{"table": 50, "destMac": "0:1:2:3:4:5:6"}]})",
       "$.flows[0].destMac: expected a MAC address like \"00:11:22:aa:bb:cc\""},
      {"bucket MAC with sign",
       R"({"groups": [{"type": "l2Interface", "vlan": 1, "port": 1},
                      {"type": "l3Unicast", "index": 1, "buckets": [
                        {"index": 0, "group": "0x00010001", "srcMac": "+1:2:3:4:5:6"}]}]})",
       "$.groups[1].buckets[0].srcMac: expected a MAC address like \"00:11:22:aa:bb:cc\""},
      // The plain VLAN key and the raw one do not mix.
      {"vlan and vlanId", R"({"flows": [{"table": 50, "vlan": 10, "vlanId": "0x100a"}]})",
       "$.flows[0].vlanId: give either vlan or vlanId"},
      {"vlan out of range", R"({"flows": [{"table": 50, "vlan": 4096}]})",
       "$.flows[0].vlan: out of range (at most 4095)"},
      // A table's miss rule, the bridge per VLAN.
      {"miss unknown", R"({"flowTables": [{"id": 50, "name": "L2", "miss": "sometimes"}]})",
       "$.flowTables[0].miss: \"sometimes\" is none of default, drop, continue, cpu, cpu+continue"},
      {"miss goes on where the table drops",
       R"({"flowTables": [{"id": 0, "name": "Ports", "miss": "cpu+continue"}]})",
       "$.flowTables[0].miss: table 0 drops on a miss: it cannot continue"},
      {"VLAN twice", R"({"vlans": [{"vlan": 100}, {"vlan": 100, "learning": true}]})",
       "$.vlans[1].vlan: VLAN 100 listed twice"},
      {"VLAN out of range", R"({"vlans": [{"vlan": 4096}]})", "$.vlans[0].vlan: out of range (at most 4095)"},
      {"flood group missing", R"({"vlans": [{"vlan": 100, "flood": "0x10000064"}]})",
       "$.vlans[0].flood: group 0x10000064 does not exist or is not L2 multicast"},
      {"flood group not multicast",
       R"({"groups": [{"type": "l2Interface", "vlan": 100, "port": 1}],
           "vlans": [{"vlan": 100, "flood": "0x00640001"}]})",
       "$.vlans[0].flood: group 0x00640001 does not exist or is not L2 multicast"},
      {"the switch learns", R"({"vlans": [{"vlan": 0, "learning": true}]})",
       "$.vlans[0]: VLAN 0 stands for the switch: it takes maxLearned alone"},
  };
  for (const Row& row : rows) {
    Loaded l = load(row.text);
    EXPECT_FALSE(l.ok) << row.name;
    EXPECT_EQ(l.err, std::string("s.json: ") + row.err) << row.name;
  }
}

// Miss rules and the bridge's settings save as they were loaded, and only
// where they differ from the defaults.
TEST(StateFile, BridgeAndMissRulesSaveAndLoadBack) {
  const std::string text = R"({
    "flowTables": [{"id": 0, "name": "Ports", "miss": "cpu"}, {"id": 50, "name": "L2", "miss": "cpu+continue"},
                   {"id": 60, "name": "Policy"}],
    "groups": [{"type": "l2Multicast", "index": 100}],
    "vlans": [{"vlan": 0, "maxLearned": 500}, {"vlan": 100, "learning": true, "flood": "0x10000064",
               "maxLearned": 20, "idleTime": 30}, {"vlan": 200, "learning": false, "idleTime": 5}]})";
  ManualClock clock;
  Log log;
  FaultRules faults;
  Tables tables{clock};
  tables.defineDefaults();
  std::string err;
  ASSERT_TRUE(loadStateText(text, "s.json", tables, log, faults, &err)) << err;
  EXPECT_EQ(tables.flows.table(0)->miss, ZEMTA_TABLE_MISS_CPU);
  EXPECT_EQ(tables.flows.table(60)->miss, ZEMTA_TABLE_MISS_DEFAULT);
  EXPECT_EQ(tables.vlans.switchLimit, 500u);
  EXPECT_EQ(tables.vlans.floodGroup(100), 0x10000064u);
  EXPECT_EQ(tables.groups.get(0x10000064)->refCount, 1u);
  std::string saved = saveStateText(tables);
  for (const char* line :
       {R"({"capacity":1024,"id":0,"miss":"cpu","name":"Ports"})", R"({"capacity":1024,"id":60,"name":"Policy"})",
        R"("vlans": [)", R"({"maxLearned":500,"vlan":0})",
        R"({"flood":"0x10000064","idleTime":30,"learning":true,"maxLearned":20,"vlan":100})",
        R"({"idleTime":5,"learning":false,"vlan":200})"})
    EXPECT_NE(saved.find(line), std::string::npos) << line << "\n" << saved;
  Tables again{clock};
  again.defineDefaults();
  ASSERT_TRUE(loadStateText(saved, "saved.json", again, log, faults, &err)) << err;
  EXPECT_EQ(saveStateText(again), saved);
  // A switch without them saves no "vlans" at all.
  Tables plain{clock};
  plain.defineDefaults();
  EXPECT_EQ(saveStateText(plain).find("vlans"), std::string::npos);
}

TEST(StateFile, VlanMatchesAndTheirWarnings) {
  struct Row {
    const char* name;
    const char* flow;
    uint16_t vlanId, vlanMask;
    const char* warning;  // nullptr: none
  } rows[] = {
      {"plain vlan sets the tag bit and mask", R"({"table": 50, "vlan": 10})", 0x100a, 0x1fff,
       nullptr},
      {"raw tagged match", R"({"table": 50, "vlanId": "0x100a"})", 0x100a, 0x1fff, nullptr},
      {"raw match without tag bit", R"({"table": 50, "vlanId": 10})", 0x000a, 0x1fff,
       "s.json: $.flows[0].vlanId: 0x000a lacks the tag bit 0x1000 and matches no tagged frame; "
       "VLAN 10 tagged is \"vlan\": 10 or \"vlanId\": \"0x100a\""},
      {"untagged frames only", R"({"table": 50, "vlanId": 0})", 0x0000, 0x1fff, nullptr},
      {"VLAN ID bits only, any tag", R"({"table": 50, "vlanId": 10, "vlanMask": "0x0fff"})",
       0x000a, 0x0fff, nullptr},
  };
  for (const Row& row : rows) {
    Loaded l = load(std::string(R"({"flows": [)") + row.flow + "]}");
    ASSERT_TRUE(l.ok) << row.name << ": " << l.err;
    EXPECT_EQ(l.firstFlow.vlanId, row.vlanId) << row.name;
    EXPECT_EQ(l.firstFlow.vlanIdMask, row.vlanMask) << row.name;
    if (row.warning)
      EXPECT_EQ(l.warnings, std::vector<std::string>{row.warning}) << row.name;
    else
      EXPECT_TRUE(l.warnings.empty()) << row.name << ": " << l.warnings[0];
  }
}

TEST(StateFile, ManyWarningsAreCounted) {
  std::string flows;
  for (int v = 1; v <= 25; ++v)
    flows += std::string(v > 1 ? ", " : "") + R"({"table": 50, "vlanId": )" + std::to_string(v) + "}";
  Loaded l = load(R"({"flows": [)" + flows + "]}");
  ASSERT_TRUE(l.ok) << l.err;
  ASSERT_EQ(l.warnings.size(), StateReader::kMaxWarnings + 1);
  EXPECT_EQ(l.warnings[0].rfind("s.json: $.flows[0].vlanId: 0x0001 lacks the tag bit", 0), 0u);
  EXPECT_EQ(l.warnings.back(), "s.json: 15 more warnings not shown");
}

TEST(StateFile, AcceptedSpellingsStayAccepted) {
  const char* texts[] = {
      R"({"flows": [{"table": 50, "destMac": "0:1:2:a:bb:CC", "priority": "0x10"}]})",
      R"(// a comment
         {"flows": [{"table": 50, "actions": [{"type": "output", "port": 32}]}]})",
      R"({"flows": [{"table": 50, "priority": 1}, {"table": 50, "priority": 2}]})",
      R"({"tunnels": {"nextHops": [{"id": 1, "port": 1, "srcMac": "02:00:00:00:00:01",
                                     "dstMac": "02:00:00:00:00:02"}],
                      "ports": [{"type": "endpoint", "index": 1, "remoteIp": "198.51.100.2",
                                 "localIp": "198.51.100.1", "nextHop": 1}]},
          "flows": [{"table": 50, "actions": [{"type": "output", "port": "0x10001"}]}]})",
  };
  for (const char* text : texts) {
    Loaded l = load(text);
    EXPECT_TRUE(l.ok) << text << "\n" << l.err;
  }
}

// Files that cannot be read say why, and a directory or a FIFO is refused
// by what it is without blocking on it.
TEST(StateFile, FilesThatAreNoStateFiles) {
  char tmpl[] = "/tmp/zemta-state-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Row {
    std::string path;
    std::string err;
  } rows[] = {
      {dir + "/missing.json", dir + "/missing.json: cannot open: No such file or directory"},
      {dir, dir + ": is a directory, not a state file"},
      {fifo, fifo + ": is a FIFO, not a state file"},
      {"/dev/null", "/dev/null: is a device, not a state file"},
  };
  for (const Row& row : rows) {
    ManualClock clock;
    Log log;
    Tables tables{clock};
    FaultRules faults;
    std::string err;
    EXPECT_FALSE(loadStateFile(row.path, tables, log, faults, &err)) << row.path;
    EXPECT_EQ(err, row.err);
  }
  unlink(fifo.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace zemta
