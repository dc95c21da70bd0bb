// SPDX-License-Identifier: Apache-2.0
#include "store/tunnel_store.h"

#include <gtest/gtest.h>

#include <vector>

#include "decode.h"

namespace zemta {
namespace {

// Drives TunnelStore directly through its add, remove, attach, Get and next-key calls. SetUp
// builds a small graph of next hops, a group, tenants and ports. counts() reads every reference
// count and member count back through the Get calls, so expectCounts can compare them after each
// step. The tests check three things. Counts follow each reference made and dropped. Removals of
// referenced entries and adds with broken or duplicate references are refused without changing any
// count. The next-key walks run in ascending key order and end in ZEMTA_E_NOT_FOUND.
const uint32_t kEndpoint1 = portid::make(ZEMTA_TUNNEL_PORT_ENDPOINT, 1);
const uint32_t kEndpoint2 = portid::make(ZEMTA_TUNNEL_PORT_ENDPOINT, 2);
const uint32_t kAccess1 = portid::make(ZEMTA_TUNNEL_PORT_ACCESS, 1);

// Builds a VXLAN tenant with VNID 5000; only the flood next hop varies, and the store checks that
// next hop exists when the tenant is added.
zemtaTunnelTenantConfig_t tenant(uint32_t mcastNextHop) {
  zemtaTunnelTenantConfig_t c{};
  c.protocol = ZEMTA_TUNNEL_PROTO_VXLAN;
  c.vnid = 5000;
  c.mcastNextHopId = mcastNextHop;
  return c;
}

// target is a next hop ID when ecmp is false and an ECMP group ID when it is true; the store
// checks it against the table the flag picks.
zemtaTunnelPortConfig_t endpoint(uint32_t target, bool ecmp) {
  zemtaTunnelPortConfig_t c{};
  c.type = ZEMTA_TUNNEL_PORT_ENDPOINT;
  c.protocol = ZEMTA_TUNNEL_PROTO_VXLAN;
  c.cfg.endpoint.nextHopId = target;
  c.cfg.endpoint.ecmp = ecmp;
  return c;
}

// Every field except the type is left zeroed, which the store accepts for access ports and type 3.
zemtaTunnelPortConfig_t portOfType(uint32_t type) {
  zemtaTunnelPortConfig_t c{};
  c.type = type;
  return c;
}

// Every count the status records report, read back through the Get calls.
struct Counts {
  uint32_t nextHopRefs[4];  // next hops 1 to 3 (index 0 unused)
  uint32_t groupRefs, groupMembers;
  uint32_t tenantRefs;      // tenant 10
  uint32_t accessRefs, accessTenants;
};

class TunnelStoreTest : public ::testing::Test {
 protected:
  // Next hops 1-3; ECMP group 5 over 1 and 2; tenant 10 floods to next hop
  // 3, tenant 11 has none; endpoint 1 goes to next hop 1, endpoint 2 to
  // group 5; the access port carries tenants 10 and 11.
  void SetUp() override {
    // Entries go in dependency order: next hops before the group and tenant that name them,
    // tenants before they are attached. Each add refuses a reference to something missing.
    for (uint32_t nh : {1, 2, 3}) ASSERT_EQ(s.addNextHop(nh, {}), ZEMTA_E_NONE);
    ASSERT_EQ(s.addEcmpGroup(5, {}), ZEMTA_E_NONE);
    ASSERT_EQ(s.addEcmpMember(5, 1), ZEMTA_E_NONE);
    ASSERT_EQ(s.addEcmpMember(5, 2), ZEMTA_E_NONE);
    ASSERT_EQ(s.addTenant(10, tenant(3)), ZEMTA_E_NONE);
    ASSERT_EQ(s.addTenant(11, tenant(TunnelStore::kNoNextHop)), ZEMTA_E_NONE);
    ASSERT_EQ(s.addPort(kEndpoint1, endpoint(1, false)), ZEMTA_E_NONE);
    ASSERT_EQ(s.addPort(kEndpoint2, endpoint(5, true)), ZEMTA_E_NONE);
    ASSERT_EQ(s.addPort(kAccess1, portOfType(ZEMTA_TUNNEL_PORT_ACCESS)), ZEMTA_E_NONE);
    // Tenant 11 is attached before tenant 10, yet portTenants returns them in ascending ID order.
    ASSERT_EQ(s.attachTenant(kAccess1, 11), ZEMTA_E_NONE);
    ASSERT_EQ(s.attachTenant(kAccess1, 10), ZEMTA_E_NONE);
  }

  // A field whose Get fails stays zero, so a removed entry reads as zero counts.
  Counts counts() const {
    Counts c{};
    for (uint32_t nh = 1; nh <= 3; ++nh) {
      zemtaTunnelNextHopStatus_t st{};
      if (s.getNextHop(nh, nullptr, &st) == ZEMTA_E_NONE) c.nextHopRefs[nh] = st.refCount;
    }
    zemtaTunnelEcmpGroupStatus_t gs{};
    if (s.getEcmpGroup(5, nullptr, &gs) == ZEMTA_E_NONE) {
      c.groupRefs = gs.refCount;
      c.groupMembers = gs.memberCount;
    }
    zemtaTunnelTenantStatus_t ts{};
    if (s.getTenant(10, nullptr, &ts) == ZEMTA_E_NONE) c.tenantRefs = ts.refCount;
    zemtaTunnelPortStatus_t ps{};
    if (s.getPort(kAccess1, nullptr, &ps) == ZEMTA_E_NONE) {
      c.accessRefs = ps.refCount;
      c.accessTenants = ps.tenantCount;
    }
    return c;
  }

  void expectCounts(std::vector<uint32_t> nextHopRefs, uint32_t groupRefs, uint32_t groupMembers,
                    uint32_t tenantRefs, uint32_t accessTenants) {
    Counts c = counts();
    EXPECT_EQ(std::vector<uint32_t>(c.nextHopRefs + 1, c.nextHopRefs + 4), nextHopRefs);
    EXPECT_EQ(c.groupRefs, groupRefs);
    EXPECT_EQ(c.groupMembers, groupMembers);
    EXPECT_EQ(c.tenantRefs, tenantRefs);
    EXPECT_EQ(c.accessTenants, accessTenants);
    EXPECT_EQ(c.accessRefs, accessTenants);  // each bound tenant holds the port
  }

  std::vector<uint32_t> portTenants(uint32_t port) const {
    std::vector<uint32_t> ids;
    // Each step passes the last ID back as the start key, and the call writes the next ID over it.
    // Starting at 0 begins the walk.
    for (uint32_t id = 0; s.nextPortTenant(port, id, &id) == ZEMTA_E_NONE;) ids.push_back(id);
    return ids;
  }

  TunnelStore s;
};

TEST_F(TunnelStoreTest, CountsFollowEveryReference) {
  // Next hop 1: a member and an endpoint; 2: a member; 3: a tenant's flood.
  expectCounts({2, 1, 1}, 1, 2, 1, 2);
  EXPECT_EQ(portTenants(kAccess1), (std::vector<uint32_t>{10, 11}));
}

TEST_F(TunnelStoreTest, RemovalsRefuseReferencedEntriesAndDropTheirReferences) {
  // Each refused removal names an entry that is still referenced. Next hop 1 is held by endpoint 1
  // and group 5. Group 5 is held by endpoint 2. Tenant 10 is held by the access port, and the
  // access port by its two tenants. The unchanged counts show nothing was dropped.
  EXPECT_EQ(s.removeNextHop(1), ZEMTA_E_IN_USE);
  EXPECT_EQ(s.removeEcmpGroup(5), ZEMTA_E_IN_USE);
  EXPECT_EQ(s.removeTenant(10), ZEMTA_E_IN_USE);
  EXPECT_EQ(s.removePort(kAccess1), ZEMTA_E_IN_USE);
  expectCounts({2, 1, 1}, 1, 2, 1, 2);

  // Removing endpoint 1 lowers next hop 1 from 2 to 1. Taking it out of group 5 lowers it to 0 and
  // the member count to 1, after which the next hop can be removed.
  ASSERT_EQ(s.removePort(kEndpoint1), ZEMTA_E_NONE);
  expectCounts({1, 1, 1}, 1, 2, 1, 2);
  ASSERT_EQ(s.removeEcmpMember(5, 1), ZEMTA_E_NONE);
  EXPECT_EQ(s.removeEcmpMember(5, 1), ZEMTA_E_NOT_FOUND);
  expectCounts({0, 1, 1}, 1, 1, 1, 2);
  EXPECT_EQ(s.removeNextHop(1), ZEMTA_E_NONE);

  // Endpoint 2 holds group 5's only reference, so it must go before the group.
  ASSERT_EQ(s.removePort(kEndpoint2), ZEMTA_E_NONE);
  ASSERT_EQ(s.removeEcmpGroup(5), ZEMTA_E_NONE);  // releases member 2
  expectCounts({0, 0, 1}, 0, 0, 1, 2);

  // Detaching tenant 10 clears its reference and one of the port's, so those counts drop to 0 and
  // 1.
  ASSERT_EQ(s.detachTenant(kAccess1, 10), ZEMTA_E_NONE);
  EXPECT_EQ(s.detachTenant(kAccess1, 10), ZEMTA_E_NOT_FOUND);
  expectCounts({0, 0, 1}, 0, 0, 0, 1);
  ASSERT_EQ(s.removeTenant(10), ZEMTA_E_NONE);  // releases next hop 3
  expectCounts({0, 0, 0}, 0, 0, 0, 1);
  EXPECT_EQ(portTenants(kAccess1), (std::vector<uint32_t>{11}));

  ASSERT_EQ(s.detachTenant(kAccess1, 11), ZEMTA_E_NONE);
  // A braced list evaluates its elements left to right. The port therefore goes first, now that
  // its last tenant is detached. Then tenant 11 and the last two next hops follow.
  for (int32_t rc : {s.removePort(kAccess1), s.removeTenant(11), s.removeNextHop(2),
                     s.removeNextHop(3)})
    EXPECT_EQ(rc, ZEMTA_E_NONE);
  EXPECT_TRUE(s.empty());
}

TEST_F(TunnelStoreTest, AddsRefuseBrokenReferencesAndChangeNothing) {
  struct Case {
    const char* name;
    int32_t rc;
    int32_t expected;
  };
  // The calls run in listed order while the array is built, all against the state SetUp left.
  // Member 0 is reported as a missing dependency because next hop 0 can never exist.
  const Case cases[] = {
      {"next hop 0 is reserved", s.addNextHop(0, {}), ZEMTA_E_PARAM},
      {"next hop twice", s.addNextHop(2, {}), ZEMTA_E_EXISTS},
      {"group twice", s.addEcmpGroup(5, {}), ZEMTA_E_EXISTS},
      {"member of a missing group", s.addEcmpMember(6, 1), ZEMTA_E_DEPENDENCY},
      {"missing member", s.addEcmpMember(5, 4), ZEMTA_E_DEPENDENCY},
      {"member 0", s.addEcmpMember(5, 0), ZEMTA_E_DEPENDENCY},
      {"member twice", s.addEcmpMember(5, 2), ZEMTA_E_EXISTS},
      {"tenant floods to a missing next hop", s.addTenant(12, tenant(4)), ZEMTA_E_DEPENDENCY},
      {"tenant twice", s.addTenant(10, tenant(1)), ZEMTA_E_EXISTS},
      {"endpoint to a missing next hop", s.addPort(portid::make(1, 3), endpoint(4, false)),
       ZEMTA_E_DEPENDENCY},
      // Group 5 exists but the flag says next hop; next hop 5 does not.
      {"endpoint names the wrong kind", s.addPort(portid::make(1, 3), endpoint(5, false)),
       ZEMTA_E_DEPENDENCY},
      {"endpoint to a missing group", s.addPort(portid::make(1, 3), endpoint(1, true)),
       ZEMTA_E_DEPENDENCY},
      {"port twice", s.addPort(kEndpoint1, endpoint(2, false)), ZEMTA_E_EXISTS},
      {"type disagrees with the ID", s.addPort(portid::make(2, 3), endpoint(1, false)),
       ZEMTA_E_PARAM},
      {"physical port type", s.addPort(portid::make(0, 3), portOfType(0)), ZEMTA_E_PARAM},
      {"tenant 0 on a port", s.attachTenant(kAccess1, 0), ZEMTA_E_PARAM},
      {"missing tenant on a port", s.attachTenant(kAccess1, 12), ZEMTA_E_DEPENDENCY},
      {"tenant on a missing port", s.attachTenant(portid::make(2, 9), 10), ZEMTA_E_DEPENDENCY},
      {"tenant twice on a port", s.attachTenant(kAccess1, 10), ZEMTA_E_EXISTS},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rc, c.expected) << c.name;
  // Counts equal to SetUp's show that no refused add kept a reference.
  expectCounts({2, 1, 1}, 1, 2, 1, 2);
  uint32_t next = 0;
  // Tenant 11 and the access port are the highest tenant and port keys SetUp adds. NOT_FOUND here
  // shows that no tenant above 11 and no port above the access port was left behind.
  EXPECT_EQ(s.nextTenant(11, &next), ZEMTA_E_NOT_FOUND);
  EXPECT_EQ(s.nextPort(kAccess1, &next), ZEMTA_E_NOT_FOUND);
}

TEST_F(TunnelStoreTest, WalksStartAnywhereAndEndWithNotFound) {
  // Other port types, and IDs whose top bit is set, take part like any other.
  ASSERT_EQ(s.addPort(portid::make(3, 0), portOfType(3)), ZEMTA_E_NONE);
  // Tenants 0 and 0x80000000 sit at the two ends of the key range, and both are accepted with a
  // flood next hop of 0.
  ASSERT_EQ(s.addTenant(0, tenant(0)), ZEMTA_E_NONE);
  ASSERT_EQ(s.addTenant(0x80000000u, tenant(0)), ZEMTA_E_NONE);
  struct Case {
    const char* name;
    // A pointer to one of the const next-key members. They all share the (start, out) signature,
    // so one loop walks every table.
    int32_t (TunnelStore::*next)(uint32_t, uint32_t*) const;
    std::vector<uint32_t> keys;
  };
  const Case cases[] = {
      {"tenants", &TunnelStore::nextTenant, {10, 11, 0x80000000u}},
      {"ports", &TunnelStore::nextPort, {kEndpoint1, kEndpoint2, kAccess1, 0x30000}},
      {"next hops", &TunnelStore::nextNextHop, {1, 2, 3}},
      {"groups", &TunnelStore::nextEcmpGroup, {5}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> seen;
    for (uint32_t id = 0; (s.*c.next)(id, &id) == ZEMTA_E_NONE;) seen.push_back(id);
    EXPECT_EQ(seen, c.keys) << c.name;  // NextGet(0) skips an entry with key 0
  }
  uint32_t next = 0;
  EXPECT_EQ(s.nextNextHop(1, &next), ZEMTA_E_NONE);
  EXPECT_EQ(next, 2u);
  // A start key that does not exist still yields the smallest key above it, here 0x80000000 above
  // 12.
  EXPECT_EQ(s.nextTenant(12, &next), ZEMTA_E_NONE);  // a key that does not exist
  EXPECT_EQ(next, 0x80000000u);
  // On NOT_FOUND the out value is left as it was.
  next = 77;
  EXPECT_EQ(s.nextTenant(0xffffffffu, &next), ZEMTA_E_NOT_FOUND);
  EXPECT_EQ(next, 77u);

  // Sub-lists: from 0, from an ID that is not a member, past the end, and
  // under an owner that does not exist.
  EXPECT_EQ(s.nextEcmpMember(5, 0, &next), ZEMTA_E_NONE);
  EXPECT_EQ(next, 1u);
  EXPECT_EQ(s.nextEcmpMember(5, 1, &next), ZEMTA_E_NONE);
  EXPECT_EQ(next, 2u);
  EXPECT_EQ(s.nextEcmpMember(5, 2, &next), ZEMTA_E_NOT_FOUND);
  // A missing owner reports NOT_FOUND the same way an empty or exhausted list does.
  EXPECT_EQ(s.nextEcmpMember(6, 0, &next), ZEMTA_E_NOT_FOUND);
  EXPECT_EQ(s.nextPortTenant(kAccess1, 10, &next), ZEMTA_E_NONE);
  EXPECT_EQ(next, 11u);
  EXPECT_EQ(s.nextPortTenant(kEndpoint1, 0, &next), ZEMTA_E_NOT_FOUND);
  EXPECT_EQ(s.nextPortTenant(0x30001, 0, &next), ZEMTA_E_NOT_FOUND);

  // Get with null records only reports existence.
  EXPECT_EQ(s.getTenant(0, nullptr, nullptr), ZEMTA_E_NONE);
  EXPECT_EQ(s.getTenant(12, nullptr, nullptr), ZEMTA_E_NOT_FOUND);
  EXPECT_EQ(s.getPort(portid::make(3, 0), nullptr, nullptr), ZEMTA_E_NONE);
  // Next hop 0 is reserved, so it is never found.
  EXPECT_EQ(s.getNextHop(0, nullptr, nullptr), ZEMTA_E_NOT_FOUND);
  EXPECT_EQ(s.getEcmpGroup(6, nullptr, nullptr), ZEMTA_E_NOT_FOUND);
}

TEST_F(TunnelStoreTest, GetReturnsTheConfigurationAsGiven) {
  zemtaTunnelPortConfig_t c{};
  zemtaTunnelPortStatus_t st{};
  // Endpoint 2 reads back exactly as added: ecmp 1, group 5 in nextHopId, and no tenants bound.
  ASSERT_EQ(s.getPort(kEndpoint2, &c, &st), ZEMTA_E_NONE);
  EXPECT_EQ(c.type, ZEMTA_TUNNEL_PORT_ENDPOINT);
  EXPECT_EQ(c.cfg.endpoint.nextHopId, 5u);
  EXPECT_EQ(c.cfg.endpoint.ecmp, 1u);
  EXPECT_EQ(st.tenantCount, 0u);
  zemtaTunnelTenantConfig_t t{};
  ASSERT_EQ(s.getTenant(10, &t, nullptr), ZEMTA_E_NONE);
  EXPECT_EQ(t.vnid, 5000u);
  EXPECT_EQ(t.mcastNextHopId, 3u);
}

}  // namespace
}  // namespace zemta
