// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>

#include "state/state_file.h"

namespace zemta {
namespace {

// Ports bound to host interfaces and TAP devices in the state file.
TEST(PortState, BindingsAreReadAndConflictsRefused) {
  // Each case becomes the value of "ports" in a state document named p.json. `error` is the exact
  // message expected: the file name, a JSONPath to the key at fault and the reason, e.g.
  // "$.ports[1].tap" for the second entry's tap key.
  struct Case {
    const char* name;
    const char* ports;
    const char* error;  // empty: loads
  } cases[] = {
      {"interface, tap and virtual",
       R"([{"port": 1, "interface": "veth1"}, {"port": 2, "tap": "zt2"}, {"port": 3}])", ""},
      {"both on one port", R"([{"port": 1, "interface": "veth1", "tap": "zt1"}])",
       "p.json: $.ports[0].tap: a port is bound to an interface or a TAP device, not both"},
      {"one interface on two ports",
       R"([{"port": 1, "interface": "veth1"}, {"port": 2, "interface": "veth1"}])",
       "p.json: $.ports[1].interface: \"veth1\" is bound to port 1 already"},
      {"a TAP name an interface has", R"([{"port": 1, "interface": "x"}, {"port": 2, "tap": "x"}])",
       "p.json: $.ports[1].tap: \"x\" is bound to port 1 already"},
      {"name too long", R"([{"port": 1, "interface": "a-very-long-name"}])",
       "p.json: $.ports[0].interface: longer than 15 characters"},
      // Only an interface can be missing when zemtad starts.
      {"interface required",
       R"([{"port": 1, "interface": "veth1", "required": true}, {"port": 2, "tap": "zt2"}, {"port": 3}])", ""},
      {"interface not required",
       R"([{"port": 1, "interface": "veth1", "required": false}, {"port": 2, "tap": "zt2"}, {"port": 3}])", ""},
      {"TAP device required", R"([{"port": 1, "tap": "zt1", "required": true}])",
       "p.json: $.ports[0].required: only a port bound to an interface can require it"},
      {"virtual port required", R"([{"port": 1, "required": true}])",
       "p.json: $.ports[0].required: only a port bound to an interface can require it"},
      {"required as a word", R"([{"port": 1, "interface": "veth1", "required": "yes"}])",
       "p.json: $.ports[0].required: expected true or false"},
  };
  // Each case gets its own clock, tables, log and fault rules, so ports defined by one case cannot
  // leak into the next.
  for (const auto& c : cases) {
    ManualClock clock;
    Tables tables{clock};
    tables.defineDefaults();
    Log log(stderr);
    FaultRules faults;
    std::string err;
    bool ok = loadStateText(std::string(R"({"ports": )") + c.ports + "}", "p.json", tables, log, faults, &err);
    EXPECT_EQ(err, c.error) << c.name;
    // Success must agree with the message. A load that fails silently, or succeeds yet reports an
    // error, fails here.
    EXPECT_EQ(ok, err.empty()) << c.name;
    // Failing cases stop here, because the lookups below expect ports 1, 2 and 3 to exist.
    if (!ok) continue;
    EXPECT_EQ(tables.ports.get(1)->binding, PortBinding::Interface);
    EXPECT_EQ(tables.ports.get(1)->ifName, "veth1");
    // The expected flag comes from the case text. Only "interface required" contains "true", so
    // the case with "required": false and the case without the key both expect false.
    EXPECT_EQ(tables.ports.get(1)->required, std::string(c.ports).find("true") != std::string::npos) << c.name;
    EXPECT_EQ(tables.ports.get(2)->binding, PortBinding::Tap);
    // An entry with neither "interface" nor "tap" loads as a virtual port.
    EXPECT_EQ(tables.ports.get(3)->binding, PortBinding::Virtual);
  }
}

// A saved state keeps which interfaces must be there at start, and only
// those: a port that may wait saves as it loaded, without the key.
TEST(PortState, RequiredInterfacesSurviveASave) {
  ManualClock clock;
  // `again` is a second set of tables that receives only the saved text, so the round trip cannot
  // reuse anything from the first load.
  Tables tables{clock}, again{clock};
  tables.defineDefaults();
  again.defineDefaults();
  Log log(stderr);
  FaultRules faults;
  std::string err;
  ASSERT_TRUE(loadStateText(R"({"ports": [{"port": 1, "interface": "veth1", "required": true},
                                         {"port": 2, "interface": "veth2"}]})",
                            "p.json", tables, log, faults, &err))
      << err;
  // The finds below match exact substrings, so they also pin the saved form: keys sorted, no
  // blanks, and "up":true written for each port.
  std::string saved = saveStateText(tables);
  EXPECT_NE(saved.find(R"({"interface":"veth1","port":1,"required":true,"up":true})"), std::string::npos) << saved;
  // Port 2 loaded without "required", and it saves without the key rather than as
  // "required":false.
  EXPECT_NE(saved.find(R"({"interface":"veth2","port":2,"up":true})"), std::string::npos) << saved;
  ASSERT_TRUE(loadStateText(saved, "saved.json", again, log, faults, &err)) << err;
  // The reloaded tables must give back both flags, true for port 1 and false for port 2.
  EXPECT_TRUE(again.ports.get(1)->required);
  EXPECT_FALSE(again.ports.get(2)->required);
}

// What keeps a port from being deleted: every kind of entry that names it,
// and none for a port only matched as a flow's input port.
TEST(PortState, EveryEntryThatNamesAPortIsFound) {
  // `user` is the exact text portUser(5) must return for what holds the port; empty means nothing
  // holds it.
  struct Case {
    const char* name;
    const char* state;  // tables naming port 5
    const char* user;
  } cases[] = {
      {"nothing", R"({"flows": [{"table": 0, "inPort": 5, "gotoTable": 10}]})", ""},
      {"an L2 interface group", R"({"groups": [{"type": "l2Interface", "vlan": 10, "port": 5}]})",
       "L2 interface group 0x000a0005"},
      {"a bucket's output port",
       R"({"groups": [{"type": "l2Interface", "vlan": 10, "port": 1, "buckets": [{"index": 2, "outputPort": 5}]}]})",
       "bucket 2 of group 0x000a0001"},
      {"a flow's output action",
       R"({"flows": [{"table": 60, "priority": 3, "actions": [{"type": "output", "port": 5}]}]})",
       "a flow of table 60 (priority 3) that outputs to it"},
      {"a tunnel next hop",
       R"({"tunnels": {"nextHops": [{"id": 3, "srcMac": "02:00:00:00:00:01", "dstMac": "02:00:00:00:00:02", "port": 5, "vlan": 10}]}})",
       "tunnel next hop 3"},
      {"a tunnel access port",
       R"({"tunnels": {"ports": [{"type": "access", "index": 1, "port": 5, "vlan": 10}]}})",
       "tunnel port 131073"},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    Tables tables{clock};
    tables.defineDefaults();
    Log log(stderr);
    FaultRules faults;
    std::string err;
    // An assertion, because a state that fails to load leaves nothing to look up.
    ASSERT_TRUE(loadStateText(c.state, "p.json", tables, log, faults, &err)) << c.name << ": " << err;
    // The group id is VLAN and port packed: VLAN 10 (0x000a) in the high 16 bits and port 5 in the
    // low 16 give 0x000a0005.
    EXPECT_EQ(tables.portUser(5), c.user) << c.name;
    // Port 6 is named in no case, so it must always come back empty.
    EXPECT_EQ(tables.portUser(6), "") << c.name;
  }
}

}  // namespace
}  // namespace zemta
