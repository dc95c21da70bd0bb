// SPDX-License-Identifier: Apache-2.0
// The tunnel tables: tenants, tunnel ports (with the tenants bound to each),
// next hops and ECMP next hop groups (with their member next hops).
// Invariants: every reference names an entry that exists, and each count the
// status records report equals the references actually held, because every
// change goes through the methods below. Used only from the event loop, so it
// takes no locks.
#pragma once

#include <cstdint>

#include "store/ordered_table.h"
#include "store/ref_table.h"
#include "zemta_api.h"

namespace zemta {

// A set of IDs under one owner: a port's tenants, a group's members.
struct NoRecord {};
using IdSet = OrderedTable<uint32_t, NoRecord>;

struct TunnelPortEntry : RefEntry<zemtaTunnelPortConfig_t> {
  IdSet tenants;
};

struct TunnelEcmpEntry : RefEntry<zemtaTunnelEcmpGroupConfig_t> {
  IdSet members;
};

class TunnelStore {
 public:
  // Next hop ID 0 is reserved: a tenant's multicast next hop 0 means none.
  static constexpr uint32_t kNoNextHop = 0;

  // Each returns ZEMTA_E_EXISTS for a key in use, ZEMTA_E_DEPENDENCY when a
  // named entry does not exist and ZEMTA_E_PARAM for a reserved ID.
  [[nodiscard]] int32_t addNextHop(uint32_t id, const zemtaTunnelNextHopConfig_t& config);
  [[nodiscard]] int32_t addEcmpGroup(uint32_t id, const zemtaTunnelEcmpGroupConfig_t& config);
  // Member walks start from ID 0 and ask for the IDs above it, so a member
  // with ID 0 could never be listed; next hop 0 cannot exist anyway.
  [[nodiscard]] int32_t addEcmpMember(uint32_t groupId, uint32_t nextHopId);
  [[nodiscard]] int32_t addTenant(uint32_t id, const zemtaTunnelTenantConfig_t& config);
  // The configured type must be the type in the port ID, and not 0 (the
  // physical ports). An endpoint names a next hop, or an ECMP group when its
  // ecmp flag is set.
  [[nodiscard]] int32_t addPort(uint32_t portId, const zemtaTunnelPortConfig_t& config);
  // Tenant 0 can be a table entry but not bound to a port: the port's
  // tenant list is walked from 0 upwards and would never show it.
  [[nodiscard]] int32_t attachTenant(uint32_t portId, uint32_t tenantId);

  // Replace an entry's configuration under the rules of its add, keeping the
  // references held on it and moving those it holds; ZEMTA_E_NOT_FOUND for
  // a missing key. On failure nothing changed.
  [[nodiscard]] int32_t modifyNextHop(uint32_t id, const zemtaTunnelNextHopConfig_t& config);
  [[nodiscard]] int32_t modifyEcmpGroup(uint32_t id, const zemtaTunnelEcmpGroupConfig_t& config);
  [[nodiscard]] int32_t modifyTenant(uint32_t id, const zemtaTunnelTenantConfig_t& config);
  [[nodiscard]] int32_t modifyPort(uint32_t portId, const zemtaTunnelPortConfig_t& config);

  // Removals refuse an entry that is still referenced (ZEMTA_E_IN_USE), so a
  // port's tenants are detached first, and drop the references the removed
  // entry held; ZEMTA_E_NOT_FOUND if it does not exist.
  [[nodiscard]] int32_t removeNextHop(uint32_t id);
  [[nodiscard]] int32_t removeEcmpGroup(uint32_t id);
  [[nodiscard]] int32_t removeEcmpMember(uint32_t groupId, uint32_t nextHopId);
  [[nodiscard]] int32_t removeTenant(uint32_t id);
  [[nodiscard]] int32_t removePort(uint32_t portId);
  [[nodiscard]] int32_t detachTenant(uint32_t portId, uint32_t tenantId);

  // Get fills both records (either may be null); ZEMTA_E_NOT_FOUND if absent.
  // A port's reference count counts the tenants bound to it: a binding holds
  // a reference on the port as well as on the tenant, and nothing else in
  // this data plane names a tunnel port.
  // Next writes the first key above `id`, which need not exist, and returns
  // ZEMTA_E_NOT_FOUND at the end.
  [[nodiscard]] int32_t getTenant(uint32_t id, zemtaTunnelTenantConfig_t* config,
                                  zemtaTunnelTenantStatus_t* status) const;
  [[nodiscard]] int32_t nextTenant(uint32_t id, uint32_t* next) const;
  [[nodiscard]] int32_t getPort(uint32_t portId, zemtaTunnelPortConfig_t* config,
                                zemtaTunnelPortStatus_t* status) const;
  [[nodiscard]] int32_t nextPort(uint32_t portId, uint32_t* next) const;
  [[nodiscard]] int32_t getNextHop(uint32_t id, zemtaTunnelNextHopConfig_t* config,
                                   zemtaTunnelNextHopStatus_t* status) const;
  [[nodiscard]] int32_t nextNextHop(uint32_t id, uint32_t* next) const;
  [[nodiscard]] int32_t getEcmpGroup(uint32_t id, zemtaTunnelEcmpGroupConfig_t* config,
                                     zemtaTunnelEcmpGroupStatus_t* status) const;
  [[nodiscard]] int32_t nextEcmpGroup(uint32_t id, uint32_t* next) const;
  // Within one owner; ZEMTA_E_NOT_FOUND also when the owner does not exist.
  [[nodiscard]] int32_t nextPortTenant(uint32_t portId, uint32_t tenantId, uint32_t* next) const;
  [[nodiscard]] int32_t nextEcmpMember(uint32_t groupId, uint32_t memberId, uint32_t* next) const;

  // Moves on every change (also a failed one), so the data path knows when
  // to build its view of the tables again (dataplane/overlay.h).
  uint64_t generation() const { return generation_; }
  void setGeneration(uint64_t g) { generation_ = g; }

  bool empty() const {
    return tenants_.empty() && ports_.empty() && nextHops_.empty() && ecmpGroups_.empty();
  }

 private:
  // The entry an endpoint points at takes or drops one reference.
  void holdTarget(const zemtaTunnelPortConfig_t& config, int delta);
  bool targetExists(const zemtaTunnelPortConfig_t& config) const;

  RefTable<RefEntry<zemtaTunnelTenantConfig_t>> tenants_;
  RefTable<TunnelPortEntry> ports_;
  RefTable<RefEntry<zemtaTunnelNextHopConfig_t>> nextHops_;
  RefTable<TunnelEcmpEntry> ecmpGroups_;
  uint64_t generation_ = 1;
};

}  // namespace zemta
