// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>

#include "state/state_file.h"

namespace zemta {
namespace {

// Ports bound to host interfaces and TAP devices in the state file.
TEST(PortState, BindingsAreReadAndConflictsRefused) {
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
  };
  for (const auto& c : cases) {
    ManualClock clock;
    Dataplane dp{clock};
    dp.defineDefaults();
    Log log(stderr);
    FaultRules faults;
    std::string err;
    bool ok = loadStateText(std::string(R"({"ports": )") + c.ports + "}", "p.json", dp, log, faults, &err);
    EXPECT_EQ(err, c.error) << c.name;
    EXPECT_EQ(ok, err.empty()) << c.name;
    if (!ok) continue;
    EXPECT_EQ(dp.ports.get(1)->binding, PortBinding::Interface);
    EXPECT_EQ(dp.ports.get(1)->ifName, "veth1");
    EXPECT_EQ(dp.ports.get(2)->binding, PortBinding::Tap);
    EXPECT_EQ(dp.ports.get(3)->binding, PortBinding::Virtual);
  }
}

}  // namespace
}  // namespace zemta
