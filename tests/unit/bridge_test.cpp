// SPDX-License-Identifier: Apache-2.0
// The bridge and the tables' miss rules, on a whole server with virtual
// ports (what a port sends is counted there) and a manual clock: frames go
// in through the forwarder as if received, learning is applied after each
// of them as after a batch, and ageing runs when the test moves the clock.
#include <gtest/gtest.h>

#include "dataplane/forwarder.h"
#include "dataplane/frame_builder.h"
#include "server_fixture.h"
#include "store/vlan_table.h"

namespace zemta::test {
namespace {

constexpr uint32_t l2(uint32_t vlan, uint32_t port) { return vlan << 16 | port; }
constexpr uint32_t kFlood = 0x10000064;

std::string mac(int host) {
  char b[18];
  snprintf(b, sizeof b, "02:00:00:00:00:%02x", host);
  return b;
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tables& tables = g.server().tables;
    // Untagged frames at ports 1 to 4 join VLAN 100; each port has its
    // untagging L2 interface group but port 4, and the flood group names
    // ports 1 to 3.
    for (uint32_t p = 1; p <= 4; ++p) {
      zemtaFlowEntry_t a{};
      a.tableId = 0;
      a.inPort = p;
      a.inPortMask = 0xffffffff;
      a.gotoTableId = 10;
      ASSERT_EQ(tables.addFlow(a), ZEMTA_E_NONE);
      zemtaFlowEntry_t v{};
      v.tableId = 10;
      v.inPort = p;
      v.inPortMask = 0xffffffff;
      v.vlanIdMask = 0x1fff;
      v.actions[v.actionCount++] = {ZEMTA_ACTION_PUSH_VLAN, 0x8100, 0};
      v.actions[v.actionCount++] = {ZEMTA_ACTION_SET_VLAN, 100, 0};
      v.gotoTableId = 50;
      ASSERT_EQ(tables.addFlow(v), ZEMTA_E_NONE);
    }
    ASSERT_EQ(tables.groups.add(kFlood, tables.ports), ZEMTA_E_NONE);
    for (uint32_t p = 1; p <= 3; ++p) {
      ASSERT_EQ(tables.groups.add(l2(100, p), tables.ports), ZEMTA_E_NONE);
      zemtaGroupBucketEntry_t b{};
      b.groupId = l2(100, p);
      b.popVlanTag = 1;
      ASSERT_EQ(tables.groups.addBucket(b, tables.ports), ZEMTA_E_NONE);
      b = {};
      b.groupId = kFlood;
      b.bucketIndex = p;
      b.referenceGroupId = l2(100, p);
      ASSERT_EQ(tables.groups.addBucket(b, tables.ports), ZEMTA_E_NONE);
    }
    setVlan(1, kFlood);
  }
  void setVlan(uint32_t learning, uint32_t flood, uint32_t max = 0) {
    zemtaVlanConfig_t c{};
    c.learning = learning;
    c.floodGroupId = flood;
    c.maxLearned = max;
    ASSERT_EQ(g.server().tables.setVlan(100, c), ZEMTA_E_NONE);
  }
  // A frame from host `from` to host `to` (0: broadcast) in at `port`;
  // the ports it left by.
  std::vector<uint32_t> send(int from, int to, uint32_t port) {
    dp::FrameShape s;
    std::string err;
    EXPECT_TRUE(dp::parseFrameShape({"src=" + mac(from), "dst=" + (to ? mac(to) : "ff:ff:ff:ff:ff:ff")}, &s, &err))
        << err;
    std::vector<uint8_t> f = dp::buildFrame(s);
    std::vector<uint64_t> before;
    for (uint32_t p = 1; p <= 4; ++p) before.push_back(g.server().tables.ports.get(p)->txPackets);
    fwd.inject(port, f.data(), static_cast<uint32_t>(f.size()));
    std::vector<uint32_t> out;
    for (uint32_t p = 1; p <= 4; ++p)
      if (g.server().tables.ports.get(p)->txPackets != before[p - 1]) out.push_back(p);
    return out;
  }
  // The learned flow of a host, or nullptr.
  const FlowSlot* learned(int host) {
    zemtaFlowEntry_t f{};
    f.tableId = 50;
    f.priority = ZEMTA_LEARNED_PRIORITY;
    f.vlanId = 0x1064;
    f.vlanIdMask = 0x1fff;
    for (int i = 0; i < 5; ++i) f.destMac[i] = i == 0 ? 2 : 0;
    f.destMac[5] = static_cast<uint8_t>(host);
    memset(f.destMacMask, 0xff, 6);
    return g.server().tables.flows.find(f);
  }
  const VlanCounters& counters() { return g.server().tables.vlans.counters(100); }

  GraphFixture g;
  dp::Forwarder fwd{g.server().ctx};
};

using Ports = std::vector<uint32_t>;

TEST_F(BridgeTest, LearnsFloodsUnknownAndSendsKnownToOnePort) {
  // Host 1 is unknown everywhere: flooded to 2 and 3, never back to 1.
  EXPECT_EQ(send(1, 2, 1), (Ports{2, 3}));
  const FlowSlot* h1 = learned(1);
  ASSERT_NE(h1, nullptr);
  EXPECT_EQ(h1->entry.groupId, l2(100, 1));
  EXPECT_EQ(h1->entry.cookie, ZEMTA_FLOW_COOKIE_LEARNED);
  EXPECT_EQ(h1->entry.idleTime, 300u);
  // Host 2 answers: straight to port 1; and a broadcast still floods.
  EXPECT_EQ(send(2, 1, 2), (Ports{1}));
  EXPECT_EQ(send(1, 2, 1), (Ports{2}));
  EXPECT_EQ(send(3, 0, 3), (Ports{1, 2}));
  EXPECT_EQ(g.server().tables.flows.learnedIn(100), 3u);
  EXPECT_EQ(counters().learned, 3u);
  EXPECT_EQ(counters().flooded, 2u);
  // Without learning nothing new is learned, and without a flood group an
  // unknown destination goes nowhere.
  setVlan(0, 0);
  EXPECT_EQ(send(5, 6, 1), Ports{});
  EXPECT_EQ(learned(5), nullptr);
}

TEST_F(BridgeTest, MovesAtMostOnceASecondAndNeverOverStaticFlows) {
  send(1, 0, 1);
  g.clock.advance(500);
  send(1, 0, 3);  // too soon after it was learned
  EXPECT_EQ(learned(1)->entry.groupId, l2(100, 1));
  EXPECT_EQ(counters().movesLimited, 1u);
  g.clock.advance(600);
  send(1, 0, 3);
  EXPECT_EQ(learned(1)->entry.groupId, l2(100, 3));
  EXPECT_EQ(counters().moved, 1u);
  EXPECT_EQ(send(2, 1, 2), (Ports{3}));

  // A static flow that names host 7 keeps it where it says, also when host
  // 7 talks from elsewhere; a port without an L2 interface group learns
  // nothing.
  zemtaFlowEntry_t st{};
  st.tableId = 50;
  st.priority = 10;
  st.vlanId = 0x1064;
  st.vlanIdMask = 0x1fff;
  st.destMac[0] = 2;
  st.destMac[5] = 7;
  memset(st.destMacMask, 0xff, 6);
  st.groupId = l2(100, 2);
  ASSERT_EQ(g.server().tables.addFlow(st), ZEMTA_E_NONE);
  send(7, 0, 1);
  EXPECT_EQ(learned(7), nullptr);
  EXPECT_EQ(send(1, 7, 3), (Ports{2}));
  uint64_t refused = counters().notLearned;
  send(8, 0, 4);
  EXPECT_EQ(learned(8), nullptr);
  EXPECT_EQ(counters().notLearned, refused + 1);
}

TEST_F(BridgeTest, LimitsHoldAndAreCounted) {
  setVlan(1, kFlood, 2);
  for (int h = 1; h <= 5; ++h) send(h, 0, 1 + h % 3);
  EXPECT_EQ(g.server().tables.flows.learnedIn(100), 2u);
  EXPECT_EQ(counters().notLearned, 3u);
  // The switch's limit holds across VLANs.
  setVlan(1, kFlood, 0);
  g.server().tables.vlans.switchLimit = 3;
  for (int h = 6; h <= 8; ++h) send(h, 0, 1);
  EXPECT_EQ(g.server().tables.flows.learnedTotal(), 3u);
  EXPECT_EQ(counters().notLearned, 5u);
}

TEST_F(BridgeTest, LearnedFlowsAgeAwayUnlessTheirHostTalks) {
  send(1, 0, 1);
  send(2, 0, 2);
  g.server().start();
  for (int i = 0; i < 6; ++i) {
    g.clock.advance(60 * 1000);
    send(1, 0, 1);  // host 1 keeps talking, host 2 is quiet
    g.server().ageing.ageFlows();
  }
  EXPECT_NE(learned(1), nullptr);
  EXPECT_EQ(learned(2), nullptr);
  EXPECT_EQ(g.server().tables.flows.learnedIn(100), 1u);
  EXPECT_EQ(g.server().ageing.counters().learnedAged, 1u);
}

// Each miss rule, in force and traced: drop, a copy with reason miss, on.
TEST_F(BridgeTest, MissRulesDropCopyAndContinue) {
  Tables& tables = g.server().tables;
  struct Case {
    uint32_t table, miss;
    int32_t status;
  } refused[] = {
      {0, ZEMTA_TABLE_MISS_CONTINUE, ZEMTA_E_PARAM},
      {10, ZEMTA_TABLE_MISS_CPU_CONTINUE, ZEMTA_E_PARAM},
      {50, 5, ZEMTA_E_PARAM},
      {42, ZEMTA_TABLE_MISS_DROP, ZEMTA_E_UNAVAIL},
  };
  for (const Case& c : refused) EXPECT_EQ(tables.setTableMiss(c.table, c.miss), c.status) << c.table;
  setVlan(0, kFlood);
  auto& pipeline = fwd.pipeline();
  struct Rule {
    uint32_t table, miss;
    Ports out;
    uint64_t missCopies;
  } rules[] = {
      {50, ZEMTA_TABLE_MISS_DEFAULT, {2, 3}, 0},
      {50, ZEMTA_TABLE_MISS_DROP, {}, 0},
      {50, ZEMTA_TABLE_MISS_CPU, {}, 1},
      {50, ZEMTA_TABLE_MISS_CPU_CONTINUE, {2, 3}, 1},
      {60, ZEMTA_TABLE_MISS_CPU, {}, 1},
      {60, ZEMTA_TABLE_MISS_CONTINUE, {2, 3}, 0},
  };
  for (const Rule& r : rules) {
    ASSERT_EQ(tables.setTableMiss(r.table, r.miss), ZEMTA_E_NONE);
    uint64_t copies = pipeline.counters().missToCpu;
    EXPECT_EQ(send(1, 2, 1), r.out) << "table " << r.table << " miss " << r.miss;
    EXPECT_EQ(pipeline.counters().missToCpu - copies, r.missCopies) << r.table << " " << r.miss;
    ASSERT_EQ(tables.setTableMiss(r.table, ZEMTA_TABLE_MISS_DEFAULT), ZEMTA_E_NONE);
  }
}

}  // namespace
}  // namespace zemta::test
