// SPDX-License-Identifier: Apache-2.0
// The stores' changes in place: flows modified keep counters and move their
// group reference, buckets replaced all at once or not at all, tunnel field
// rules, and a state text applied whole or not at all.
#include <gtest/gtest.h>

#include "state/state_file.h"
#include "store/tables.h"

namespace zemta {
namespace {

constexpr uint32_t kL2a = 100u << 16 | 1, kL2b = 100u << 16 | 2;
constexpr uint32_t kL3a = 2u << 28 | 1, kL3b = 2u << 28 | 2, kEcmp = 3u << 28 | 1;

class TableChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tables.defineDefaults();
    for (uint32_t id : {kL2a, kL2b, kL3a, kL3b, kEcmp}) ASSERT_EQ(tables.groups.add(id, tables.ports), 0);
    ASSERT_EQ(tables.groups.addBucket(bucket(kL3a, 0, kL2a), tables.ports), 0);
    ASSERT_EQ(tables.groups.addBucket(bucket(kL3b, 0, kL2b), tables.ports), 0);
  }
  static zemtaGroupBucketEntry_t bucket(uint32_t group, uint32_t index, uint32_t ref) {
    zemtaGroupBucketEntry_t b{};
    b.groupId = group;
    b.bucketIndex = index;
    b.referenceGroupId = ref;
    b.weight = 1;
    return b;
  }
  uint32_t refs(uint32_t id) {
    zemtaGroupStats_t st{};
    EXPECT_EQ(tables.groups.fillStats(id, &st), 0);
    return st.refCount;
  }
  ManualClock clock;
  Tables tables{clock};
};

TEST_F(TableChangeTest, FlowModifyKeepsCountersAndMovesTheGroupReference) {
  zemtaFlowEntry_t f{};
  f.tableId = 50;
  f.vlanId = 0x1064;
  f.vlanIdMask = 0x1fff;
  f.groupId = kL2a;
  ASSERT_EQ(tables.addFlow(f), 0);
  const FlowSlot* slot = tables.flows.find(f);
  slot->packets = 42;
  clock.advance(5000);
  f.groupId = kL2b;
  f.cookie = 9;
  ASSERT_EQ(tables.modifyFlow(f, nullptr), 0);
  slot = tables.flows.find(f);
  EXPECT_EQ(slot->packets, 42u);
  EXPECT_EQ(slot->entry.cookie, 9u);
  EXPECT_EQ(slot->addedMs, 0u);
  EXPECT_EQ(refs(kL2a), 1u);  // the L3 bucket's
  EXPECT_EQ(refs(kL2b), 2u);
  f.groupId = 0x00990001;
  EXPECT_EQ(tables.modifyFlow(f, nullptr), ZEMTA_E_DEPENDENCY);
  EXPECT_EQ(refs(kL2b), 2u);
  f.priority = 1;
  f.groupId = kL2a;
  EXPECT_EQ(tables.modifyFlow(f, nullptr), ZEMTA_E_NOT_FOUND);
  // Flush by cookie under a mask.
  EXPECT_EQ(tables.flushFlows(ZEMTA_FLOW_TABLE_ALL, 8, 0xe), 1u);
  EXPECT_EQ(refs(kL2b), 1u);
}

// A flow may output only to a port that exists, added or modified, as in a
// state file: every running switch then saves and loads back.
TEST_F(TableChangeTest, FlowsOutputOnlyToPortsThatExist) {
  auto flow = [](uint32_t port) {
    zemtaFlowEntry_t f{};
    f.tableId = 60;
    f.priority = 7;
    f.actions[f.actionCount++] = {ZEMTA_ACTION_SET_DSCP, 10, 0};
    f.actions[f.actionCount++] = {ZEMTA_ACTION_OUTPUT, 0, port};
    return f;
  };
  struct Row {
    const char* name;
    uint32_t port;
    int32_t rc;
  } rows[] = {
      {"a port of the switch", 32, ZEMTA_E_NONE},
      {"past the switch's ports", 33, ZEMTA_E_DEPENDENCY},
      {"a tunnel port not configured", 2u << 16 | 1, ZEMTA_E_DEPENDENCY},
  };
  for (const auto& r : rows) {
    zemtaFlowEntry_t f = flow(r.port);
    EXPECT_EQ(tables.missingOutputPort(f), r.rc ? r.port : 0u) << r.name;
    EXPECT_EQ(tables.addFlow(f), r.rc) << r.name;
    (void)tables.removeFlow(f, nullptr);
  }
  ASSERT_EQ(tables.addFlow(flow(3)), 0);
  EXPECT_EQ(tables.modifyFlow(flow(99), nullptr), ZEMTA_E_DEPENDENCY);
  EXPECT_EQ(tables.flows.find(flow(3))->entry.actions[1].arg32, 3u);
  // And what is running saves and loads back.
  std::string err;
  Tables again{clock};
  again.defineDefaults();
  EXPECT_EQ(applyStateText(saveStateText(tables), again, clock, &err), 0) << err;
}

TEST_F(TableChangeTest, BucketsAreReplacedWholeOrNotAtAll) {
  zemtaGroupBucketEntry_t two[] = {bucket(kEcmp, 1, kL3a), bucket(kEcmp, 2, kL3b)};
  ASSERT_EQ(tables.groups.replaceBuckets(kEcmp, two, 2, tables.ports), 0);
  EXPECT_EQ(refs(kL3a), 1u);
  EXPECT_EQ(refs(kL3b), 1u);
  struct Case {
    const char* name;
    std::vector<zemtaGroupBucketEntry_t> buckets;
    int32_t rc;
  } bad[] = {
      {"missing group", {bucket(kEcmp, 1, kL3a), bucket(kEcmp, 2, 2u << 28 | 9)}, ZEMTA_E_DEPENDENCY},
      {"wrong type", {bucket(kEcmp, 1, kL2a)}, ZEMTA_E_PARAM},
      {"index twice", {bucket(kEcmp, 1, kL3a), bucket(kEcmp, 1, kL3b)}, ZEMTA_E_EXISTS},
      {"other group", {bucket(kL3a, 1, kL2a)}, ZEMTA_E_PARAM},
  };
  for (const auto& c : bad) {
    EXPECT_EQ(tables.groups.replaceBuckets(kEcmp, c.buckets.data(), c.buckets.size(), tables.ports), c.rc)
        << c.name;
    EXPECT_EQ(tables.groups.get(kEcmp)->buckets.size(), 2u) << c.name;
    EXPECT_EQ(refs(kL3a), 1u) << c.name;
  }
  // Same member in old and new sets, and an emptied group.
  zemtaGroupBucketEntry_t one[] = {bucket(kEcmp, 7, kL3a)};
  ASSERT_EQ(tables.groups.replaceBuckets(kEcmp, one, 1, tables.ports), 0);
  EXPECT_EQ(refs(kL3a), 1u);
  EXPECT_EQ(refs(kL3b), 0u);
  ASSERT_EQ(tables.groups.modifyBucket(bucket(kEcmp, 7, kL3b), tables.ports), 0);
  EXPECT_EQ(refs(kL3a), 0u);
  EXPECT_EQ(refs(kL3b), 1u);
  ASSERT_EQ(tables.groups.removeBucket(kEcmp, 7), 0);
  EXPECT_EQ(refs(kL3b), 0u);
  EXPECT_EQ(tables.groups.bucketCount(), 2u);
  EXPECT_EQ(tables.groups.removeBucket(kEcmp, 7), ZEMTA_E_NOT_FOUND);
}

TEST_F(TableChangeTest, TunnelFieldRulesHoldForEveryCaller) {
  zemtaTunnelNextHopConfig_t nh{};
  nh.physPort = 99;  // the default switch has ports 1 to 32
  EXPECT_EQ(tables.addTunnelNextHop(1, nh), ZEMTA_E_DEPENDENCY);
  nh.physPort = 3;
  nh.vlanId = 4096;
  EXPECT_EQ(tables.addTunnelNextHop(1, nh), ZEMTA_E_PARAM);
  nh.vlanId = 10;
  ASSERT_EQ(tables.addTunnelNextHop(1, nh), 0);
  nh.physPort = 77;
  EXPECT_EQ(tables.modifyTunnelNextHop(1, nh), ZEMTA_E_DEPENDENCY);
  zemtaTunnelTenantConfig_t t{ZEMTA_TUNNEL_PROTO_VXLAN, 1u << 24, 0, 1};
  EXPECT_EQ(tables.addTunnelTenant(5, t), ZEMTA_E_PARAM);
  t.vnid = 5;
  ASSERT_EQ(tables.addTunnelTenant(5, t), 0);
  t.mcastNextHopId = 2;
  EXPECT_EQ(tables.modifyTunnelTenant(5, t), ZEMTA_E_DEPENDENCY);
  // The reference moved with a modify: next hop 1 is free again.
  t.mcastNextHopId = 0;
  ASSERT_EQ(tables.modifyTunnelTenant(5, t), 0);
  EXPECT_EQ(tables.tunnels.removeNextHop(1), 0);
}

TEST_F(TableChangeTest, StateTextAppliesWholeAndSavesBackTheSame) {
  zemtaFlowEntry_t f{};
  f.tableId = 60;
  f.priority = 3;
  ASSERT_EQ(tables.addFlow(f), 0);
  std::string saved = saveStateText(tables);
  std::string err;
  // A file with one bad flow changes nothing.
  EXPECT_EQ(applyStateText(R"({"flows": [{"table": 50}, {"table": 50, "group": 7}]})", tables, clock,
                           &err),
            ZEMTA_E_PARAM);
  EXPECT_NE(err.find("$.flows[1]"), std::string::npos) << err;
  EXPECT_EQ(saveStateText(tables), saved);
  // A good one replaces every table, and saves back to what it loaded from.
  ASSERT_EQ(applyStateText(R"({"flows": [{"table": 50, "priority": 2}]})", tables, clock, &err), 0)
      << err;
  EXPECT_EQ(tables.flows.size(), 1u);
  EXPECT_EQ(tables.groups.size(), 0u);
  Tables again{clock};
  again.defineDefaults();
  ASSERT_EQ(applyStateText(saveStateText(tables), again, clock, &err), 0) << err;
  EXPECT_EQ(saveStateText(again), saveStateText(tables));
}

}  // namespace
}  // namespace zemta
