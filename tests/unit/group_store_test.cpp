// SPDX-License-Identifier: Apache-2.0
#include <vector>

#include <gtest/gtest.h>

#include "store/tables.h"

namespace zemta {
namespace {

// VLAN in bits 16 and up, port in the low 16: l2(100, 1) is 0x00640001.
constexpr uint32_t l2(uint32_t vlan, uint32_t port) { return vlan << 16 | port; }
// Type in the top four bits, index in the low 28: type 2 with index 1 is 0x20000001.
constexpr uint32_t indexed(uint32_t type, uint32_t index) { return type << 28 | index; }
constexpr uint32_t kMcast = indexed(ZEMTA_GROUP_L2_MULTICAST, 1);
constexpr uint32_t kL3 = indexed(ZEMTA_GROUP_L3_UNICAST, 1);
constexpr uint32_t kEcmp = indexed(ZEMTA_GROUP_ECMP_SELECT, 1);

// All other fields are zero. A ref of 0 points at nothing, which a multicast bucket refuses with
// ZEMTA_E_DEPENDENCY.
zemtaGroupBucketEntry_t bucket(uint32_t group, uint32_t index, uint32_t ref = 0) {
  zemtaGroupBucketEntry_t b{};
  b.groupId = group;
  b.bucketIndex = index;
  b.referenceGroupId = ref;
  return b;
}

// Each test gives each flow its own vlanId, so the same flowTo() call can name that flow again
// when it is removed.
zemtaFlowEntry_t flowTo(uint32_t group, uint16_t vlan) {
  zemtaFlowEntry_t f{};
  f.tableId = 50;
  f.vlanId = vlan;
  f.vlanIdMask = 0x1fff;
  f.groupId = group;
  return f;
}

// Only table 50 and ports 1 to 4 are defined here. Port 5 and port 9 are therefore missing, which
// several refusal cases depend on.
class GroupStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tables.flows.defineTable(50, "bridging", 100);
    for (uint32_t p = 1; p <= 4; ++p) tables.ports.define(p, true);
  }
  uint32_t refs(uint32_t id) {
    zemtaGroupStats_t st{};
    EXPECT_EQ(tables.groups.fillStats(id, &st), ZEMTA_E_NONE) << std::hex << id;
    return st.refCount;
  }
  // The port table is passed in because L2 buckets are checked against the ports that exist.
  int32_t addBucket(const zemtaGroupBucketEntry_t& b) { return tables.groups.addBucket(b, tables.ports); }
  ManualClock clock;
  Tables tables{clock};
};

// The cases run in order against one store, so "duplicate" is refused only because the first case
// added the same ID. Five cases succeed, which the size check below counts.
TEST_F(GroupStoreTest, AddChecksTheIdOfEachType) {
  struct Case {
    const char* name;
    uint32_t id;
    int32_t rc;
  } cases[] = {
      {"L2 interface", l2(100, 1), ZEMTA_E_NONE},
      {"duplicate", l2(100, 1), ZEMTA_E_EXISTS},
      {"port missing on the switch", l2(100, 5), ZEMTA_E_DEPENDENCY},
      {"port 0", l2(100, 0), ZEMTA_E_PARAM},
      {"VLAN 0", l2(0, 1), ZEMTA_E_PARAM},
      {"VLAN 4095", l2(4095, 1), ZEMTA_E_PARAM},
      {"VLAN 4094", l2(4094, 1), ZEMTA_E_NONE},
      {"multicast index 0", indexed(ZEMTA_GROUP_L2_MULTICAST, 0), ZEMTA_E_NONE},
      {"L3 unicast", kL3, ZEMTA_E_NONE},
      {"ECMP", kEcmp, ZEMTA_E_NONE},
      {"unknown type 4", indexed(4, 1), ZEMTA_E_PARAM},
      {"unknown type 15", indexed(15, 1), ZEMTA_E_PARAM},
  };
  for (const auto& c : cases) EXPECT_EQ(tables.groups.add(c.id, tables.ports), c.rc) << c.name;
  EXPECT_EQ(tables.groups.size(), 5u);
}

TEST_F(GroupStoreTest, BucketsAreCheckedAgainstTheirGroupType) {
  // Five groups of every type, with no buckets yet.
  for (uint32_t id : {l2(100, 1), l2(200, 2), kMcast, kL3, kEcmp})
    ASSERT_EQ(tables.groups.add(id, tables.ports), ZEMTA_E_NONE);
  auto withPort = [](uint32_t port) {
    auto b = bucket(l2(100, 1), 9);
    b.outputPort = port;
    return b;
  };
  auto withPop = [](uint32_t pop) {
    auto b = bucket(l2(100, 1), 9);
    b.popVlanTag = pop;
    return b;
  };
  auto l3 = [](uint32_t ref, uint16_t vlan) {
    auto b = bucket(kL3, 9, ref);
    b.vlanId = vlan;
    return b;
  };
  struct Case {
    const char* name;
    zemtaGroupBucketEntry_t b;
    int32_t rc;
  } cases[] = {
      {"group missing", bucket(l2(100, 3), 1), ZEMTA_E_NOT_FOUND},
      {"L2 output port missing", withPort(9), ZEMTA_E_DEPENDENCY},
      {"L2 pop flag not a flag", withPop(2), ZEMTA_E_PARAM},
      {"L2 with a reference", bucket(l2(100, 1), 9, l2(200, 2)), ZEMTA_E_PARAM},
      {"multicast to nothing", bucket(kMcast, 9, 0), ZEMTA_E_DEPENDENCY},
      {"multicast to missing L2", bucket(kMcast, 9, l2(100, 4)), ZEMTA_E_DEPENDENCY},
      {"multicast to L3", bucket(kMcast, 9, kL3), ZEMTA_E_PARAM},
      {"L3 to ECMP", l3(kEcmp, 0), ZEMTA_E_PARAM},
      {"L3 setting another VLAN", l3(l2(100, 1), 200), ZEMTA_E_PARAM},
      {"ECMP to L2", bucket(kEcmp, 9, l2(100, 1)), ZEMTA_E_PARAM},
      {"ECMP to missing L3", bucket(kEcmp, 9, indexed(ZEMTA_GROUP_L3_UNICAST, 7)),
       ZEMTA_E_DEPENDENCY},
      {"L2 on the ID's port", bucket(l2(100, 1), 1), ZEMTA_E_NONE},
      {"L2 untagged", withPop(1), ZEMTA_E_NONE},
      {"duplicate index", withPort(3), ZEMTA_E_EXISTS},
      {"L3 keeping the VLAN", l3(l2(100, 1), 0), ZEMTA_E_NONE},
  };
  for (const auto& c : cases) EXPECT_EQ(addBucket(c.b), c.rc) << c.name;
  zemtaGroupStats_t st{};
  ASSERT_EQ(tables.groups.fillStats(l2(100, 1), &st), ZEMTA_E_NONE);
  // The two buckets are index 1 and index 9.
  EXPECT_EQ(st.bucketCount, 2u);
  EXPECT_EQ(st.refCount, 1u);  // only the accepted L3 bucket holds a reference
  // The refused "L2 with a reference" case left no reference behind on its target.
  EXPECT_EQ(refs(l2(200, 2)), 0u);
  // "ECMP to missing L3" named index 7, not kL3.
  EXPECT_EQ(refs(kL3), 0u);
}

TEST_F(GroupStoreTest, ReferencedGroupsCannotBeDeletedUntilReleased) {
  for (uint32_t id : {l2(100, 1), l2(100, 2), kMcast, kL3, kEcmp})
    ASSERT_EQ(tables.groups.add(id, tables.ports), ZEMTA_E_NONE);
  ASSERT_EQ(addBucket(bucket(kMcast, 1, l2(100, 1))), ZEMTA_E_NONE);
  ASSERT_EQ(addBucket(bucket(kMcast, 2, l2(100, 2))), ZEMTA_E_NONE);
  ASSERT_EQ(addBucket(bucket(kL3, 1, l2(100, 1))), ZEMTA_E_NONE);
  ASSERT_EQ(addBucket(bucket(kEcmp, 1, kL3)), ZEMTA_E_NONE);
  ASSERT_EQ(addBucket(bucket(kEcmp, 2, kL3)), ZEMTA_E_NONE);
  ASSERT_EQ(tables.addFlow(flowTo(l2(100, 1), 0x1064)), ZEMTA_E_NONE);
  ASSERT_EQ(tables.addFlow(flowTo(kEcmp, 0x1065)), ZEMTA_E_NONE);
  // Its three references are multicast bucket 1, the L3 bucket and the flow to vlan 0x1064.
  EXPECT_EQ(refs(l2(100, 1)), 3u);  // multicast, L3 and a flow
  EXPECT_EQ(refs(kL3), 2u);         // two ECMP buckets
  EXPECT_EQ(refs(kEcmp), 1u);

  // Top-down, each delete is refused until what points at it is gone.
  EXPECT_EQ(tables.groups.remove(kL3), ZEMTA_E_IN_USE);
  EXPECT_EQ(tables.groups.remove(kEcmp), ZEMTA_E_IN_USE);
  ASSERT_EQ(tables.removeFlow(flowTo(kEcmp, 0x1065), nullptr), ZEMTA_E_NONE);
  // Deleting the ECMP group drops both its buckets, and with them both references to kL3.
  EXPECT_EQ(tables.groups.remove(kEcmp), ZEMTA_E_NONE);
  EXPECT_EQ(refs(kL3), 0u);
  // The flow and the multicast bucket still point at it.
  EXPECT_EQ(tables.groups.remove(l2(100, 1)), ZEMTA_E_IN_USE);
  EXPECT_EQ(tables.groups.remove(kL3), ZEMTA_E_NONE);
  // Deleting the multicast group releases one reference on each of its two L2 targets, leaving
  // only the flow on l2(100, 1).
  EXPECT_EQ(tables.groups.remove(kMcast), ZEMTA_E_NONE);
  EXPECT_EQ(refs(l2(100, 2)), 0u);
  EXPECT_EQ(refs(l2(100, 1)), 1u);
  EXPECT_EQ(tables.groups.remove(l2(100, 1)), ZEMTA_E_IN_USE);
  ASSERT_EQ(tables.removeFlow(flowTo(l2(100, 1), 0x1064), nullptr), ZEMTA_E_NONE);
  EXPECT_EQ(tables.groups.remove(l2(100, 1)), ZEMTA_E_NONE);
  // A group already deleted is reported as not found, not as in use.
  EXPECT_EQ(tables.groups.remove(l2(100, 1)), ZEMTA_E_NOT_FOUND);
  // A flow cannot point at a deleted group.
  EXPECT_EQ(tables.addFlow(flowTo(l2(100, 1), 0x1066)), ZEMTA_E_DEPENDENCY);
}

// Groups are added out of order, and the walk returns them in ascending ID order.
TEST_F(GroupStoreTest, WalksAscendFromKeysThatNeedNotExist) {
  for (uint32_t id : {kEcmp, l2(101, 2), kMcast, l2(100, 4), kL3, l2(100, 1)})
    ASSERT_EQ(tables.groups.add(id, tables.ports), ZEMTA_E_NONE);
  std::vector<uint32_t> seen;
  // id serves as both the key and the result, so each call starts just past the group returned
  // before it. The walk from 0 returns the lowest ID.
  uint32_t id = 0;
  while (tables.groups.findNext(id, &id) == ZEMTA_E_NONE) seen.push_back(id);
  // One type's groups follow each other, so a walk from a type's zero ID
  // meets that type's groups first.
  EXPECT_EQ(seen, (std::vector<uint32_t>{l2(100, 1), l2(100, 4), l2(101, 2), kMcast, kL3, kEcmp}));
  // Multicast index 0 does not exist, but the walk from it still finds kMcast, the next ID up.
  EXPECT_EQ(tables.groups.findNext(indexed(ZEMTA_GROUP_L2_MULTICAST, 0), &id), ZEMTA_E_NONE);
  EXPECT_EQ(id, kMcast);
  // The key itself is not returned, so there is nothing past the highest group.
  EXPECT_EQ(tables.groups.findNext(kEcmp, &id), ZEMTA_E_NOT_FOUND);

  // Buckets added as 30, 0, 10 come back as 0, 10, 30.
  for (uint32_t index : {30u, 0u, 10u}) ASSERT_EQ(addBucket(bucket(kMcast, index, l2(100, 1))), 0);
  zemtaGroupBucketEntry_t b{};
  std::vector<uint32_t> indexes;
  // Each bucket found supplies the group and index used to ask for the next one.
  for (int32_t rc = tables.groups.firstBucket(kMcast, &b); rc == ZEMTA_E_NONE;
       rc = tables.groups.nextBucket(b.groupId, b.bucketIndex, &b))
    indexes.push_back(b.bucketIndex);
  EXPECT_EQ(indexes, (std::vector<uint32_t>{0, 10, 30}));
  // Index 11 does not exist, and the next index up is 30.
  EXPECT_EQ(tables.groups.nextBucket(kMcast, 11, &b), ZEMTA_E_NONE);
  EXPECT_EQ(b.bucketIndex, 30u);
  // A group with no buckets gives the same status as a group that does not exist.
  EXPECT_EQ(tables.groups.firstBucket(kL3, &b), ZEMTA_E_NOT_FOUND);  // no buckets
  EXPECT_EQ(tables.groups.firstBucket(l2(100, 3), &b), ZEMTA_E_NOT_FOUND);
  EXPECT_EQ(tables.groups.nextBucket(l2(100, 3), 0, &b), ZEMTA_E_NOT_FOUND);
}

TEST_F(GroupStoreTest, StatsCountFromTheServerClock) {
  // The 1000 units before the add are not counted toward the group's duration.
  clock.advance(1000);
  ASSERT_EQ(tables.groups.add(kMcast, tables.ports), ZEMTA_E_NONE);
  clock.advance(2999);
  zemtaGroupStats_t st;
  ASSERT_EQ(tables.groups.fillStats(kMcast, &st), ZEMTA_E_NONE);
  // 2999 units after the add, the duration reads 2, so it counts whole thousands of clock units,
  // rounded down.
  EXPECT_EQ(st.duration, 2u);
  EXPECT_EQ(st.bucketCount, 0u);
  // kL3 is never added in this test.
  EXPECT_EQ(tables.groups.fillStats(kL3, &st), ZEMTA_E_NOT_FOUND);
}

}  // namespace
}  // namespace zemta
