// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>

#include "state/state_file.h"

namespace zemta {
namespace {

// Each test gets its own fixture, so the tables start fresh. load() and refs() both act on the
// fixture's own tables, while the refusal cases further down build tables of their own.
class GroupStateTest : public ::testing::Test {
 protected:
  // The defaults are defined before every test because the loads below name ports 2 to 4 and flow
  // tables 50 and 60, and they expect those to exist. Port 99 and port 40, by contrast, are
  // refused as missing.
  void SetUp() override { tables.defineDefaults(); }
  // Loads {"groups": ..., <extra>} into tables; the error text, empty on success.
  std::string load(const std::string& groups, const std::string& extra = "") {
    Log log(stderr);
    FaultRules faults;
    std::string err;
    // With groups "[]" and extra "\"flows\": []" the text is {"groups": [], "flows": []}. With no
    // extra it is {"groups": []}, with no dangling comma.
    std::string text = R"({"groups": )" + groups + (extra.empty() ? "" : ", " + extra) + "}";
    // A failed load that left no error text still returns something that is not empty. Without
    // this, a test's check for "" would pass on a silent failure.
    if (!loadStateText(text, "g.json", tables, log, faults, &err) && err.empty()) err = "(no reason)";
    return err;
  }
  // The check is EXPECT, not ASSERT, so a missing group fails the test but leaves st zeroed.
  // refs() then returns 0.
  uint32_t refs(uint32_t id) {
    zemtaGroupStats_t st{};
    EXPECT_EQ(tables.groups.fillStats(id, &st), ZEMTA_E_NONE);
    return st.refCount;
  }
  ManualClock clock;
  Tables tables{clock};
};

// IDs follow from each type: ecmpSelect index 1 is 0x30000001, and vlan 100 (0x64) with port 2 is
// 0x00640002. The decimal 6553602 is the same 0x00640002. References resolve even when the target
// is listed later.
TEST_F(GroupStateTest, LoadsEveryTypeWithBucketsInAnyOrder) {
  // The ECMP group names an L3 group listed after it; a flow names the ECMP group.
  std::string err = load(R"([
      {"type": "ecmpSelect", "index": 1, "buckets": [
        {"index": 2, "group": "0x20000001", "weight": 3}, {"index": 1, "group": "0x20000001"}]},
      {"id": "0x20000001", "buckets": [{"index": 0, "group": "0x00640002", "vlan": 100,
        "srcMac": "02:00:00:00:00:01", "dstMac": "00:00:5e:00:53:01", "mtu": 1500}]},
      {"type": "l2Interface", "vlan": 100, "port": 2, "buckets": [{"index": 0, "popVlanTag": true}]},
      {"type": "l2Interface", "vlan": 100, "port": 3, "buckets": [{"index": 0, "outputPort": 4}]},
      {"type": "l2Multicast", "index": 0, "buckets": [{"index": 5, "group": 6553602},
        {"index": 6, "group": "0x00640003"}]},
      {"type": "l3Unicast", "index": 2}])",
                         R"("flows": [{"table": 60, "group": "0x30000001"}])");
  // ASSERT stops the test here, so the lookups below never run against tables a failed load left
  // half filled.
  ASSERT_EQ(err, "");
  EXPECT_EQ(tables.groups.size(), 6u);
  // Only the flow in "flows" points at the ECMP group.
  EXPECT_EQ(refs(0x30000001), 1u);
  // Both ECMP buckets point at the same L3 group, so it holds one reference per bucket.
  EXPECT_EQ(refs(0x20000001), 2u);
  EXPECT_EQ(refs(0x00640002), 2u);  // the L3 bucket and a multicast bucket
  // The multicast group with index 0 has buckets but nothing points at it.
  EXPECT_EQ(refs(0x10000000), 0u);

  zemtaGroupBucketEntry_t b{};
  // Bucket index 0 is the L3 group's only bucket, and groupId names the group that owns the
  // bucket.
  ASSERT_EQ(tables.groups.firstBucket(0x20000001, &b), ZEMTA_E_NONE);
  EXPECT_EQ(b.groupId, 0x20000001u);
  EXPECT_EQ(b.vlanId, 100);
  EXPECT_EQ(b.srcMac[0], 0x02);
  EXPECT_EQ(b.dstMac[5], 0x01);
  EXPECT_EQ(b.mtu, 1500u);
  // The ECMP buckets were listed as 2 then 1. Asking for the one after index 1 returns index 2,
  // the bucket with weight 3, which shows buckets are ordered by index.
  ASSERT_EQ(tables.groups.nextBucket(0x30000001, 1, &b), ZEMTA_E_NONE);
  EXPECT_EQ(b.weight, 3u);
  // A JSON true for popVlanTag is stored as 1.
  ASSERT_EQ(tables.groups.firstBucket(0x00640002, &b), ZEMTA_E_NONE);
  EXPECT_EQ(b.popVlanTag, 1u);
  ASSERT_EQ(tables.groups.firstBucket(0x00640003, &b), ZEMTA_E_NONE);
  EXPECT_EQ(b.outputPort, 4u);
}

TEST_F(GroupStateTest, RefusesTheFileNamingPathAndReason) {
  // Every case must fail to load, and the message must read "file: JSON path: reason" exactly.
  // 0x000a0063 is vlan 10 with port 99, and 268435457 is 0x10000001, so it duplicates the entry
  // before it. 268435456 is 2^28, one past the largest 28-bit index.
  struct Case {
    const char* groups;
    const char* err;
  } cases[] = {
      {R"({})", "g.json: $.groups: expected an array"},
      {R"([{"type": "l2Interface", "vlan": 1, "port": 1, "color": 3}])",
       "g.json: $.groups[0].color: unknown key"},
      {R"([{"type": "l2Bridge", "index": 1}])",
       "g.json: $.groups[0].type: unknown group type \"l2Bridge\" (l2Interface, l2Multicast, "
       "l3Unicast or ecmpSelect)"},
      {R"([{"id": 268435457, "type": "l2Multicast"}])", "g.json: $.groups[0].type: give either id or type"},
      {R"([{"type": "l2Interface", "vlan": 0, "port": 1}])",
       "g.json: $.groups[0].vlan: VLANs are 1 to 4094"},
      {R"([{"type": "l2Interface", "vlan": 4095, "port": 1}])",
       "g.json: $.groups[0].vlan: out of range (at most 4094)"},
      {R"([{"type": "l2Interface", "vlan": 10}])", "g.json: $.groups[0].port: missing"},
      {R"([{"type": "l2Interface", "vlan": 10, "index": 1}])",
       "g.json: $.groups[0].index: an L2 interface group has a VLAN and port"},
      {R"([{"type": "ecmpSelect", "index": 1, "vlan": 3}])",
       "g.json: $.groups[0].vlan: only L2 interface groups have one"},
      {R"([{"type": "ecmpSelect", "index": 268435456}])",
       "g.json: $.groups[0].index: out of range (at most 268435455)"},
      {R"([{"type": "l2Interface", "vlan": 10, "port": 99}])",
       "g.json: $.groups[0]: group 0x000a0063 refused: port 99 does not exist"},
      {R"([{"id": "0x40000001"}])",
       "g.json: $.groups[0]: group 0x40000001 refused: unknown group type 4"},
      {R"([{"id": "0x000a0000"}])",
       "g.json: $.groups[0]: group 0x000a0000 refused: VLAN must be 1 to 4094 and port at least 1"},
      {R"([{"id": "0x10000001"}, {"id": 268435457}])",
       "g.json: $.groups[1]: group 0x10000001 refused: listed twice"},
      {R"([{"id": "0x000a0001", "buckets": [{"index": 1}, {"index": 1}]}])",
       "g.json: $.groups[0].buckets[1].index: bucket 1 listed twice"},
      {R"([{"id": "0x000a0001", "buckets": [{}]}])",
       "g.json: $.groups[0].buckets[0].index: missing"},
      {R"([{"id": "0x000a0001", "buckets": [{"index": 1, "group": 2}]}])",
       "g.json: $.groups[0].buckets[0].group: not a field of an L2 interface bucket"},
      {R"([{"id": "0x000a0001", "buckets": [{"index": 1, "outputPort": 40}]}])",
       "g.json: $.groups[0].buckets[0].outputPort: port 40 does not exist"},
      {R"([{"id": "0x10000001", "buckets": [{"index": 1}]}])",
       "g.json: $.groups[0].buckets[0].group: missing"},
      {R"([{"id": "0x10000001", "buckets": [{"index": 1, "group": "0x000a0002"}]}])",
       "g.json: $.groups[0].buckets[0].group: group 0x000a0002 does not exist"},
      {R"([{"id": "0x30000001", "buckets": [{"index": 1, "group": "0x10000001"}]},
           {"id": "0x10000001"}])",
       "g.json: $.groups[0].buckets[0].group: group 0x10000001 is not an L3 unicast group"},
      {R"([{"id": "0x000a0001"}, {"id": "0x20000001", "buckets": [{"index": 1,
           "group": "0x000a0001", "vlan": 11}]}])",
       "g.json: $.groups[1].buckets[0].vlan: must be 0 or the VLAN of group 0x000a0001 (10)"},
      {R"([{"id": "0x20000001", "buckets": [{"index": 1, "group": "0x000a0001", "weight": 1}]}])",
       "g.json: $.groups[0].buckets[0].weight: not a field of an L3 unicast bucket"},
  };
  for (const auto& c : cases) {
    // Each case loads into new tables, so what one case put in before it was refused cannot affect
    // the next.
    ManualClock fresh;
    Tables other(fresh);
    other.defineDefaults();
    Log log(stderr);
    FaultRules faults;
    std::string err;
    // Streaming c.groups names the failing case in the test output.
    EXPECT_FALSE(loadStateText(std::string(R"({"groups": )") + c.groups + "}", "g.json", other,
                               log, faults, &err))
        << c.groups;
    EXPECT_EQ(err, c.err) << c.groups;
  }
}

// The loader reads "groups" before "flows" whatever order the keys have in the text. That is why
// the flow finds its group, and the group's reference count is 1.
TEST_F(GroupStateTest, FlowsSeeGroupsBecauseGroupsLoadFirst) {
  // "flows" is written before "groups" in the file.
  std::string text = R"({"flows": [{"table": 50, "vlanId": 100, "group": "0x00640001"}],
                         "groups": [{"type": "l2Interface", "vlan": 100, "port": 1}]})";
  Log log(stderr);
  FaultRules faults;
  std::string err;
  ASSERT_TRUE(loadStateText(text, "g.json", tables, log, faults, &err)) << err;
  EXPECT_EQ(refs(0x00640001), 1u);
  // The reference taken by the flow is live, so deleting the group is refused.
  EXPECT_EQ(tables.groups.remove(0x00640001), ZEMTA_E_IN_USE);
}

}  // namespace
}  // namespace zemta
