// SPDX-License-Identifier: Apache-2.0
#include "store/tunnel_store.h"

#include "decode.h"

namespace zemta {
namespace {

// The sub-list NextGets: ZEMTA_E_NOT_FOUND for a missing owner as well.
template <typename Owner>
int32_t nextMemberIn(const Owner* owner, IdSet Owner::*set, uint32_t key, uint32_t* next) {
  if (!owner) return ZEMTA_E_NOT_FOUND;
  // `set` picks which IdSet of the owner to walk, a port's tenants or a group's members. nextKey
  // answers the first member id strictly above `key`, which need not be a member.
  return (owner->*set).nextKey(key, next);
}

}  // namespace

// Only an endpoint port names a target. Its ecmp flag says which table nextHopId keys: the ECMP
// groups when set, the next hops otherwise.
bool TunnelStore::targetExists(const zemtaTunnelPortConfig_t& config) const {
  if (config.type != ZEMTA_TUNNEL_PORT_ENDPOINT) return true;
  uint32_t id = config.cfg.endpoint.nextHopId;
  return config.cfg.endpoint.ecmp ? ecmpGroups_.contains(id) : nextHops_.contains(id);
}

// Only the sign of delta counts: above 0 holds, anything else releases. Pass the configuration
// that was held, so each hold meets its release.
void TunnelStore::holdTarget(const zemtaTunnelPortConfig_t& config, int delta) {
  if (config.type != ZEMTA_TUNNEL_PORT_ENDPOINT) return;
  uint32_t id = config.cfg.endpoint.nextHopId;
  if (config.cfg.endpoint.ecmp) {
    delta > 0 ? ecmpGroups_.hold(id) : ecmpGroups_.release(id);
  } else {
    delta > 0 ? nextHops_.hold(id) : nextHops_.release(id);
  }
}

int32_t TunnelStore::addNextHop(uint32_t id, const zemtaTunnelNextHopConfig_t& config) {
  // Every mutator bumps the generation before its checks, so a refused call moves it too.
  ++generation_;
  // kNoNextHop is what a tenant uses for "no multicast next hop", so no next hop may take that id.
  if (id == kNoNextHop) return ZEMTA_E_PARAM;
  return nextHops_.add(id, config);
}

int32_t TunnelStore::addEcmpGroup(uint32_t id, const zemtaTunnelEcmpGroupConfig_t& config) {
  ++generation_;
  return ecmpGroups_.add(id, config);
}

int32_t TunnelStore::addEcmpMember(uint32_t groupId, uint32_t nextHopId) {
  ++generation_;
  TunnelEcmpEntry* g = ecmpGroups_.get(groupId);
  // A duplicate member answers ZEMTA_E_EXISTS before any hold, so each member holds exactly one
  // reference on its next hop. removeEcmpMember or removeEcmpGroup drops it.
  if (!g || !nextHops_.contains(nextHopId)) return ZEMTA_E_DEPENDENCY;
  if (!g->members.insert(nextHopId, NoRecord{})) return ZEMTA_E_EXISTS;
  nextHops_.hold(nextHopId);
  return ZEMTA_E_NONE;
}

int32_t TunnelStore::addTenant(uint32_t id, const zemtaTunnelTenantConfig_t& config) {
  ++generation_;
  uint32_t nh = config.mcastNextHopId;
  // The check and the add come before the hold, so a refused or duplicate tenant takes no
  // reference.
  if (nh != kNoNextHop && !nextHops_.contains(nh)) return ZEMTA_E_DEPENDENCY;
  int32_t rc = tenants_.add(id, config);
  if (rc == ZEMTA_E_NONE && nh != kNoNextHop) nextHops_.hold(nh);
  return rc;
}

int32_t TunnelStore::addPort(uint32_t portId, const zemtaTunnelPortConfig_t& config) {
  ++generation_;
  // A tunnel port's type must be the one its id encodes and must not be physical. For example, an
  // access config under an endpoint id answers ZEMTA_E_PARAM.
  if (config.type == ZEMTA_PORT_TYPE_PHYSICAL || config.type != portid::type(portId))
    return ZEMTA_E_PARAM;
  if (!targetExists(config)) return ZEMTA_E_DEPENDENCY;
  int32_t rc = ports_.add(portId, config);
  if (rc == ZEMTA_E_NONE) holdTarget(config, +1);
  return rc;
}

int32_t TunnelStore::attachTenant(uint32_t portId, uint32_t tenantId) {
  ++generation_;
  if (tenantId == 0) return ZEMTA_E_PARAM;
  TunnelPortEntry* p = ports_.get(portId);
  if (!p || !tenants_.contains(tenantId)) return ZEMTA_E_DEPENDENCY;
  if (!p->tenants.insert(tenantId, NoRecord{})) return ZEMTA_E_EXISTS;
  // Both sides count the attachment. While it lasts, RefTable::remove refuses to remove either the
  // port or the tenant.
  ++p->refCount;
  tenants_.hold(tenantId);
  return ZEMTA_E_NONE;
}

int32_t TunnelStore::removeNextHop(uint32_t id) {
  ++generation_;
  // A next hop held by a tenant, an ECMP member or an endpoint port answers ZEMTA_E_IN_USE.
  return nextHops_.remove(id);
}

int32_t TunnelStore::removeEcmpGroup(uint32_t id) {
  ++generation_;
  return ecmpGroups_.remove(id, [this](const TunnelEcmpEntry& g) {
    // This runs only once the group is unreferenced. It gives back the hold each member took on
    // its next hop.
    for (const auto& member : g.members) nextHops_.release(member.first);
  });
}

int32_t TunnelStore::removeEcmpMember(uint32_t groupId, uint32_t nextHopId) {
  ++generation_;
  TunnelEcmpEntry* g = ecmpGroups_.get(groupId);
  // erase fails for an id not in the group, so nothing is released that was not held.
  if (!g || !g->members.erase(nextHopId)) return ZEMTA_E_NOT_FOUND;
  nextHops_.release(nextHopId);
  return ZEMTA_E_NONE;
}

int32_t TunnelStore::removeTenant(uint32_t id) {
  ++generation_;
  return tenants_.remove(id, [this](const auto& t) {
    if (t.config.mcastNextHopId != kNoNextHop) nextHops_.release(t.config.mcastNextHopId);
  });
}

int32_t TunnelStore::removePort(uint32_t portId) {
  ++generation_;
  return ports_.remove(portId, [this](const TunnelPortEntry& p) { holdTarget(p.config, -1); });
}

int32_t TunnelStore::detachTenant(uint32_t portId, uint32_t tenantId) {
  ++generation_;
  TunnelPortEntry* p = ports_.get(portId);
  if (!p || !p->tenants.erase(tenantId)) return ZEMTA_E_NOT_FOUND;
  // This undoes both counts that attachTenant raised.
  --p->refCount;
  tenants_.release(tenantId);
  return ZEMTA_E_NONE;
}

int32_t TunnelStore::getTenant(uint32_t id, zemtaTunnelTenantConfig_t* config,
                               zemtaTunnelTenantStatus_t* status) const {
  const auto* t = tenants_.read(id, config);
  if (!t) return ZEMTA_E_NOT_FOUND;
  if (status) *status = zemtaTunnelTenantStatus_t{t->refCount, {}};
  return ZEMTA_E_NONE;
}

int32_t TunnelStore::getPort(uint32_t portId, zemtaTunnelPortConfig_t* config,
                             zemtaTunnelPortStatus_t* status) const {
  const TunnelPortEntry* p = ports_.read(portId, config);
  if (!p) return ZEMTA_E_NOT_FOUND;
  if (status)
    *status = zemtaTunnelPortStatus_t{p->refCount, static_cast<uint32_t>(p->tenants.size()), {}};
  return ZEMTA_E_NONE;
}

int32_t TunnelStore::getNextHop(uint32_t id, zemtaTunnelNextHopConfig_t* config,
                                zemtaTunnelNextHopStatus_t* status) const {
  const auto* nh = nextHops_.read(id, config);
  if (!nh) return ZEMTA_E_NOT_FOUND;
  if (status) *status = zemtaTunnelNextHopStatus_t{nh->refCount, {}};
  return ZEMTA_E_NONE;
}

int32_t TunnelStore::getEcmpGroup(uint32_t id, zemtaTunnelEcmpGroupConfig_t* config,
                                  zemtaTunnelEcmpGroupStatus_t* status) const {
  const TunnelEcmpEntry* g = ecmpGroups_.read(id, config);
  if (!g) return ZEMTA_E_NOT_FOUND;
  if (status)
    *status =
        zemtaTunnelEcmpGroupStatus_t{g->refCount, static_cast<uint32_t>(g->members.size()), {}};
  return ZEMTA_E_NONE;
}

// Each of these answers the first key strictly above the given one, which need not exist. A walk
// that starts at 0 skips an entry keyed 0.
int32_t TunnelStore::nextTenant(uint32_t id, uint32_t* next) const {
  return tenants_.nextKey(id, next);
}

int32_t TunnelStore::nextPort(uint32_t portId, uint32_t* next) const {
  return ports_.nextKey(portId, next);
}

int32_t TunnelStore::nextNextHop(uint32_t id, uint32_t* next) const {
  return nextHops_.nextKey(id, next);
}

int32_t TunnelStore::nextEcmpGroup(uint32_t id, uint32_t* next) const {
  return ecmpGroups_.nextKey(id, next);
}

int32_t TunnelStore::nextPortTenant(uint32_t portId, uint32_t tenantId, uint32_t* next) const {
  return nextMemberIn(ports_.get(portId), &TunnelPortEntry::tenants, tenantId, next);
}

int32_t TunnelStore::nextEcmpMember(uint32_t groupId, uint32_t memberId, uint32_t* next) const {
  return nextMemberIn(ecmpGroups_.get(groupId), &TunnelEcmpEntry::members, memberId, next);
}

int32_t TunnelStore::modifyNextHop(uint32_t id, const zemtaTunnelNextHopConfig_t& config) {
  ++generation_;
  return nextHops_.replace(id, config);
}

int32_t TunnelStore::modifyEcmpGroup(uint32_t id, const zemtaTunnelEcmpGroupConfig_t& config) {
  ++generation_;
  return ecmpGroups_.replace(id, config);
}

int32_t TunnelStore::modifyTenant(uint32_t id, const zemtaTunnelTenantConfig_t& config) {
  ++generation_;
  auto* e = tenants_.get(id);
  if (!e) return ZEMTA_E_NOT_FOUND;
  // The new target is checked before any count moves. When was equals now, the release and the
  // hold cancel out.
  uint32_t was = e->config.mcastNextHopId, now = config.mcastNextHopId;
  if (now != kNoNextHop && !nextHops_.contains(now)) return ZEMTA_E_DEPENDENCY;
  if (was != kNoNextHop) nextHops_.release(was);
  if (now != kNoNextHop) nextHops_.hold(now);
  e->config = config;
  return ZEMTA_E_NONE;
}

int32_t TunnelStore::modifyPort(uint32_t portId, const zemtaTunnelPortConfig_t& config) {
  ++generation_;
  TunnelPortEntry* p = ports_.get(portId);
  if (!p) return ZEMTA_E_NOT_FOUND;
  if (config.type != portid::type(portId)) return ZEMTA_E_PARAM;
  if (!targetExists(config)) return ZEMTA_E_DEPENDENCY;
  // Release the old target, then hold the new one; with the same target the count ends unchanged.
  // References held on the port itself stay.
  holdTarget(p->config, -1);
  holdTarget(config, +1);
  p->config = config;
  return ZEMTA_E_NONE;
}

}  // namespace zemta
