// SPDX-License-Identifier: Apache-2.0
#include "store/tables.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zemta {
namespace {

zemtaFlowEntry_t flow(uint32_t table, uint16_t vlan, uint16_t mask = 0x1fff) {
  zemtaFlowEntry_t f{};
  f.tableId = table;
  f.vlanId = vlan;
  f.vlanIdMask = mask;
  return f;
}

class FlowStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tables.flows.defineTable(50, "a", 3);
    tables.flows.defineTable(60, "b", 10);
  }
  ManualClock clock;
  Tables tables{clock};
};

TEST_F(FlowStoreTest, AddRefusesEachBadEntryWithItsOwnStatus) {
  EXPECT_EQ(tables.addFlow(flow(50, 1)), ZEMTA_E_NONE);
  EXPECT_EQ(tables.addFlow(flow(50, 1)), ZEMTA_E_EXISTS);
  // Bits outside the mask do not make a different flow.
  EXPECT_EQ(tables.addFlow(flow(50, 0x101, 0x0ff)), ZEMTA_E_NONE);
  EXPECT_EQ(tables.addFlow(flow(50, 0x201, 0x0ff)), ZEMTA_E_EXISTS);
  EXPECT_EQ(tables.addFlow(flow(51, 1)), ZEMTA_E_UNAVAIL);
  EXPECT_EQ(tables.addFlow(flow(50, 0x2000)), ZEMTA_E_PARAM);
  auto badGoto = flow(60, 3);
  badGoto.gotoTableId = 50;  // backwards
  EXPECT_EQ(tables.addFlow(badGoto), ZEMTA_E_PARAM);
  auto badAction = flow(50, 3);
  badAction.actionCount = 1;
  badAction.actions[0].type = 99;
  EXPECT_EQ(tables.addFlow(badAction), ZEMTA_E_PARAM);
  auto noGroup = flow(50, 3);
  noGroup.groupId = 0x10000001;
  EXPECT_EQ(tables.addFlow(noGroup), ZEMTA_E_DEPENDENCY);
  EXPECT_EQ(tables.addFlow(flow(50, 3)), ZEMTA_E_NONE);
  EXPECT_EQ(tables.addFlow(flow(50, 4)), ZEMTA_E_TABLE_FULL);
  EXPECT_EQ(tables.flows.table(50)->count, 3u);
}

TEST_F(FlowStoreTest, NextBatchStaysInsideOneTableInOrder) {
  for (uint16_t v : {30, 10, 20}) ASSERT_EQ(tables.addFlow(flow(50, v)), ZEMTA_E_NONE);
  ASSERT_EQ(tables.addFlow(flow(60, 5)), ZEMTA_E_NONE);
  zemtaFlowEntry_t key{};
  key.tableId = 50;
  const FlowSlot* batch[8];
  std::vector<uint16_t> seen;
  // One at a time, as a walk without read-ahead goes.
  while (tables.flows.nextBatch(key, 1, batch) == 1) {
    seen.push_back(batch[0]->entry.vlanId);
    key = batch[0]->entry;
  }
  EXPECT_EQ(seen, (std::vector<uint16_t>{10, 20, 30}));
  zemtaFlowEntry_t start{};
  start.tableId = 50;
  ASSERT_EQ(tables.flows.nextBatch(start, 8, batch), 3u);
  EXPECT_EQ(batch[2]->entry.vlanId, 30);
  EXPECT_EQ(tables.flows.nextBatch(start, 2, batch), 2u);
  // From a deleted key the walk goes on with the one after it.
  ASSERT_EQ(tables.removeFlow(flow(50, 20), nullptr), ZEMTA_E_NONE);
  ASSERT_EQ(tables.flows.nextBatch(flow(50, 20), 8, batch), 1u);
  EXPECT_EQ(batch[0]->entry.vlanId, 30);
  EXPECT_EQ(tables.removeFlow(flow(50, 20), nullptr), ZEMTA_E_NOT_FOUND);
}

TEST_F(FlowStoreTest, StatsCountFromTheServerClock) {
  ASSERT_EQ(tables.addFlow(flow(50, 1)), ZEMTA_E_NONE);
  clock.advance(5500);
  zemtaFlowStats_t st;
  tables.flows.fillStats(*tables.flows.find(flow(50, 1)), &st);
  EXPECT_EQ(st.durationSec, 5u);
  EXPECT_EQ(st.idleSec, 5u);
}

// Simulated traffic finds its flows through an index built on first use;
// flows added and removed after that are found, or no longer found.
TEST_F(FlowStoreTest, HitFollowsAddsRemovesAndClear) {
  const uint8_t mac[6] = {0, 0, 0, 0, 0, 0};
  EXPECT_EQ(tables.flows.hit(0x1001, mac, 1, 64), 0u);
  ASSERT_EQ(tables.addFlow(flow(50, 0x1001)), ZEMTA_E_NONE);
  ASSERT_EQ(tables.addFlow(flow(60, 0x1001)), ZEMTA_E_NONE);
  ASSERT_EQ(tables.addFlow(flow(60, 0x1000, 0x1000)), ZEMTA_E_NONE);
  ASSERT_EQ(tables.addFlow(flow(60, 0x1002)), ZEMTA_E_NONE);
  EXPECT_EQ(tables.flows.hit(0x1001, mac, 2, 64), 3u);
  EXPECT_EQ(tables.flows.find(flow(60, 0x1001))->packets, 2u);
  EXPECT_EQ(tables.flows.find(flow(60, 0x1002))->packets, 0u);
  ASSERT_EQ(tables.removeFlow(flow(60, 0x1001), nullptr), ZEMTA_E_NONE);
  EXPECT_EQ(tables.flows.hit(0x1001, mac, 1, 64), 2u);
  EXPECT_EQ(tables.flows.find(flow(50, 0x1001))->bytes, 3u * 64);
  tables.flows.clear();
  EXPECT_EQ(tables.flows.hit(0x1001, mac, 1, 64), 0u);
  ASSERT_EQ(tables.addFlow(flow(50, 0x1001)), ZEMTA_E_NONE);
  EXPECT_EQ(tables.flows.hit(0x1001, mac, 1, 64), 1u);
}

// A state applied whole trades the stores' contents while forwarding is
// held: the learned counts (the bridge's limits) and the index that
// simulated traffic uses go with the flows they were made from.
TEST_F(FlowStoreTest, CountsAndIndexGoWithTheFlowsWhenStoresTrade) {
  auto host = [](uint16_t vid, uint8_t last) {
    auto f = flow(50, static_cast<uint16_t>(0x1000 | vid));
    f.destMac[5] = last;
    memset(f.destMacMask, 0xff, 6);
    f.cookie = kLearnedCookie;
    return f;
  };
  Tables other{clock};
  other.flows.defineTable(50, "a", 3);
  other.flows.defineTable(60, "b", 10);
  ASSERT_EQ(tables.addFlow(host(100, 1)), ZEMTA_E_NONE);
  ASSERT_EQ(tables.addFlow(host(100, 2)), ZEMTA_E_NONE);
  ASSERT_EQ(other.addFlow(host(100, 3)), ZEMTA_E_NONE);
  ASSERT_EQ(other.addFlow(host(200, 4)), ZEMTA_E_NONE);
  const uint8_t mac1[6] = {0, 0, 0, 0, 0, 1}, mac3[6] = {0, 0, 0, 0, 0, 3};
  // Both indexes built before the trade.
  EXPECT_EQ(tables.flows.hit(0x1064, mac1, 1, 64), 1u);
  EXPECT_EQ(other.flows.hit(0x1064, mac3, 1, 64), 1u);
  tables.flows.swapContents(other.flows);
  EXPECT_EQ(tables.flows.learnedIn(100), 1u);
  EXPECT_EQ(tables.flows.learnedIn(200), 1u);
  EXPECT_EQ(tables.flows.learnedTotal(), 2u);
  EXPECT_EQ(other.flows.learnedIn(100), 2u);
  EXPECT_EQ(other.flows.learnedIn(200), 0u);
  EXPECT_EQ(tables.flows.hit(0x1064, mac3, 1, 64), 1u);
  EXPECT_EQ(tables.flows.hit(0x1064, mac1, 1, 64), 0u);
  EXPECT_EQ(other.flows.hit(0x1064, mac1, 1, 64), 1u);
  EXPECT_EQ(other.flows.hit(0x1064, mac3, 1, 64), 0u);
  EXPECT_EQ(tables.flows.find(host(100, 3))->packets, 2u);
}

}  // namespace
}  // namespace zemta
