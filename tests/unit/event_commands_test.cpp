// SPDX-License-Identifier: Apache-2.0
// The shell commands that make events: port links and simulated traffic.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events/ageing.h"
#include "server_fixture.h"
#include "shell/shell.h"

namespace zemta {
namespace {

// Only the last destination MAC byte is set, but macMask covers all six bytes. With a mask of 0
// the flow matches any destination. The default macLow of 1 matches the 00:00:00:00:00:01 that the
// traffic commands send.
zemtaFlowEntry_t flow(uint32_t table, uint16_t vlan, uint16_t vlanMask, uint8_t macLow = 1,
                      uint8_t macMask = 0xff) {
  zemtaFlowEntry_t f{};
  f.tableId = table;
  f.vlanId = vlan;
  f.vlanIdMask = vlanMask;
  f.destMac[5] = macLow;
  for (auto& b : f.destMacMask) b = macMask;
  return f;
}

// GraphFixture is a base class, so it is constructed before the members below, and their
// references to server() are bound to a live server.
class EventCommandsTest : public ::testing::Test, public test::GraphFixture {
 protected:
  void SetUp() override { caller = addClient("shell user", true).client; }
  int32_t run(const std::string& line) { return server().shell.run(ctx, *caller, line); }
  // find's result is dereferenced without a check, so the flow must be present.
  const FlowSlot& slot(const zemtaFlowEntry_t& f) { return *tables.flows.find(f); }

  Tables& tables = server().tables;
  EventHub& events = server().events;
  Context& ctx = server().ctx;
  Client* caller = nullptr;
};

TEST_F(EventCommandsTest, PortChangeQueuesOneEventPerChange) {
  EXPECT_EQ(run("port 3 down"), 0);
  EXPECT_FALSE(tables.ports.isUp(3));
  // Taking a port down that is already down changes nothing, so only two events are queued in all.
  EXPECT_EQ(run("port 3 down"), 0);  // no change, no event
  // The port number is also accepted in hex.
  EXPECT_EQ(run("port 0x3 up"), 0);
  std::vector<zemtaPortEvent_t> got;
  zemtaPortEvent_t ev;
  while (events.popPortEvent(caller->events, &ev)) got.push_back(ev);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].eventMask, ZEMTA_PORT_EVENT_STATE_CHANGE);
  EXPECT_EQ(got[0].portNum, 3u);
  EXPECT_EQ(got[0].state, ZEMTA_PORT_STATE_DOWN);
  EXPECT_EQ(got[1].state, ZEMTA_PORT_STATE_UP);
}

TEST_F(EventCommandsTest, BadCommandsChangeNothing) {
  for (const char* line :
       {"port", "port 3", "port x down", "port 3 sideways", "port 3 down now", "port 99 down",
        "port 0 down", "port -3 down", "traffic", "traffic 100", "traffic 4096 00:00:00:00:00:01",
        "traffic 100 00:00:00:00:00", "traffic 100 00:00:00:00:00:01:02",
        "traffic 100 00:00:00:00:00:0g", "traffic 100 00:00:00:00:00:+1",
        "traffic 100 00:00:00:00:00:001", "traffic 100 00:00:00:00:00:01 0",
        "traffic 100 00:00:00:00:00:01 many", "traffic 100 00:00:00:00:00:01 1 2", "portx 3 down",
        "dataplane sideways"}) {
    SCOPED_TRACE(line);
    // Each line gets a fresh catch-all flow, with VLAN and MAC masks of 0. A packet count above
    // zero would mean the bad traffic line still injected frames. The flow is removed afterwards
    // so the next line can add it again.
    ASSERT_EQ(tables.addFlow(flow(50, 0, 0, 1, 0)), ZEMTA_E_NONE);  // matches any traffic
    EXPECT_NE(run(line), 0);
    EXPECT_EQ(slot(flow(50, 0, 0, 1, 0)).packets, 0u);
    ASSERT_EQ(tables.removeFlow(flow(50, 0, 0, 1, 0), nullptr), ZEMTA_E_NONE);
  }
  // After every rejected line, no events are queued, all ports are still up and the tables are
  // still ready.
  EXPECT_EQ(caller->events.waiting(), 0u);
  for (const auto& [port, rec] : tables.ports.ports()) EXPECT_TRUE(rec.up) << port;
  EXPECT_TRUE(tables.ready);
}

// VLAN 100 given as a number also matches the tag-present bit; the MAC
// counts only under its mask.
TEST_F(EventCommandsTest, TrafficHitsTheFlowsWhoseMatchCoversIt) {
  struct Row {
    const char* name;
    zemtaFlowEntry_t f;
    bool hit;
  } rows[] = {
      {"exact VLAN and MAC", flow(50, 0x1064, 0x1fff), true},
      {"other VLAN", flow(50, 0x1065, 0x1fff), false},
      {"untagged only", flow(50, 0x0064, 0x1fff), false},
      {"tag bit ignored", flow(50, 0x0064, 0x0fff), true},
      {"any VLAN", flow(50, 0, 0), true},
      {"tagged, any VLAN", flow(50, 0x1000, 0x1000), true},
      {"other MAC", flow(50, 0x1064, 0x1fff, 2), false},
      {"MAC outside its mask", flow(60, 0x1064, 0x1fff, 0x11, 0x0f), true},
      {"other table", flow(60, 0x1064, 0x1fff), true},
  };
  // Rows in table 60 are expected to be hit too, so the traffic reaches table 60 as well as table
  // 50.
  for (const Row& r : rows) ASSERT_EQ(tables.addFlow(r.f), ZEMTA_E_NONE) << r.name;
  // The clock is at 7000 ms, so each hit stamps lastHitMs with 7000.
  clock.advance(7000);
  EXPECT_EQ(run("traffic 100 00:00:00:00:00:01 3"), 0);
  // Three frames plus one frame give 4 packets per hit flow, which is 256 bytes at 64 bytes each.
  // The short MAC form 0:0:0:0:0:1 names the same host.
  EXPECT_EQ(run("traffic 100 0:0:0:0:0:1"), 0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const FlowSlot& s = slot(r.f);
    EXPECT_EQ(s.packets, r.hit ? 4u : 0u);
    EXPECT_EQ(s.bytes, r.hit ? 4u * 64 : 0u);
    EXPECT_EQ(s.lastHitMs, r.hit ? 7000u : 0u);
  }
}

TEST_F(EventCommandsTest, TrafficKeepsAnIdleFlowAlive) {
  Ageing& ageing = server().ageing;
  zemtaFlowEntry_t f = flow(50, 0x1064, 0x1fff);
  // The traffic at 4000 ms refreshes the flow's last hit. At 8000 ms nothing ages, although the
  // flow has existed for 8000 ms. At 9000 ms, 5000 ms after the traffic, the flow ages out.
  f.idleTime = 5;
  ASSERT_EQ(tables.addFlow(f), ZEMTA_E_NONE);
  clock.advance(4000);
  EXPECT_EQ(run("traffic 100 00:00:00:00:00:01"), 0);
  clock.advance(4000);
  EXPECT_EQ(ageing.ageFlows(), 0u);
  clock.advance(1000);
  EXPECT_EQ(ageing.ageFlows(), 1u);
}

}  // namespace
}  // namespace zemta
