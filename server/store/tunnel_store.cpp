// SPDX-License-Identifier: Apache-2.0
#include "store/tunnel_store.h"

#include "decode.h"

namespace zemta {
namespace {

template <typename Entry, typename Config>
int32_t insertEntry(OrderedTable<uint32_t, Entry>& table, uint32_t id, const Config& config) {
  Entry e;
  e.config = config;
  return table.insert(id, e) ? ZEMTA_E_NONE : ZEMTA_E_EXISTS;
}

// The sub-list NextGets: ZEMTA_E_NOT_FOUND for a missing owner as well.
template <typename Owner>
int32_t nextMemberIn(const Owner* owner, IdSet Owner::*set, uint32_t key, uint32_t* next) {
  if (!owner) return ZEMTA_E_NOT_FOUND;
  return (owner->*set).nextKey(key, next);
}

template <typename Entry>
void addRef(OrderedTable<uint32_t, Entry>& table, uint32_t id, int delta) {
  Entry* e = table.get(id);
  if (!e) return;
  if (delta > 0) {
    ++e->refCount;
  } else if (e->refCount > 0) {
    --e->refCount;
  }
}

template <typename Config, typename Entry>
void fillConfig(const Entry& e, Config* config) {
  if (config) *config = e.config;
}

}  // namespace

bool TunnelStore::targetExists(const zemtaTunnelPortConfig_t& config) const {
  if (config.type != ZEMTA_TUNNEL_PORT_ENDPOINT) return true;
  uint32_t id = config.cfg.endpoint.nextHopId;
  return config.cfg.endpoint.ecmp ? ecmpGroups_.contains(id) : nextHops_.contains(id);
}

void TunnelStore::holdTarget(const zemtaTunnelPortConfig_t& config, int delta) {
  if (config.type != ZEMTA_TUNNEL_PORT_ENDPOINT) return;
  uint32_t id = config.cfg.endpoint.nextHopId;
  if (config.cfg.endpoint.ecmp) {
    addRef(ecmpGroups_, id, delta);
  } else {
    addRef(nextHops_, id, delta);
  }
}

int32_t TunnelStore::addNextHop(uint32_t id, const zemtaTunnelNextHopConfig_t& config) {
  if (id == kNoNextHop) return ZEMTA_E_PARAM;
  return insertEntry(nextHops_, id, config);
}

int32_t TunnelStore::addEcmpGroup(uint32_t id, const zemtaTunnelEcmpGroupConfig_t& config) {
  return insertEntry(ecmpGroups_, id, config);
}

int32_t TunnelStore::addEcmpMember(uint32_t groupId, uint32_t nextHopId) {
  TunnelEcmpEntry* g = ecmpGroups_.get(groupId);
  if (!g || !nextHops_.contains(nextHopId)) return ZEMTA_E_DEPENDENCY;
  if (!g->members.insert(nextHopId, NoRecord{})) return ZEMTA_E_EXISTS;
  addRef(nextHops_, nextHopId, +1);
  return ZEMTA_E_NONE;
}

int32_t TunnelStore::addTenant(uint32_t id, const zemtaTunnelTenantConfig_t& config) {
  uint32_t nh = config.mcastNextHopId;
  if (nh != kNoNextHop && !nextHops_.contains(nh)) return ZEMTA_E_DEPENDENCY;
  int32_t rc = insertEntry(tenants_, id, config);
  if (rc == ZEMTA_E_NONE && nh != kNoNextHop) addRef(nextHops_, nh, +1);
  return rc;
}

int32_t TunnelStore::addPort(uint32_t portId, const zemtaTunnelPortConfig_t& config) {
  if (config.type == ZEMTA_PORT_TYPE_PHYSICAL || config.type != portid::type(portId))
    return ZEMTA_E_PARAM;
  if (!targetExists(config)) return ZEMTA_E_DEPENDENCY;
  int32_t rc = insertEntry(ports_, portId, config);
  if (rc == ZEMTA_E_NONE) holdTarget(config, +1);
  return rc;
}

int32_t TunnelStore::attachTenant(uint32_t portId, uint32_t tenantId) {
  if (tenantId == 0) return ZEMTA_E_PARAM;
  TunnelPortEntry* p = ports_.get(portId);
  if (!p || !tenants_.contains(tenantId)) return ZEMTA_E_DEPENDENCY;
  if (!p->tenants.insert(tenantId, NoRecord{})) return ZEMTA_E_EXISTS;
  ++p->refCount;
  addRef(tenants_, tenantId, +1);
  return ZEMTA_E_NONE;
}

int32_t TunnelStore::removeNextHop(uint32_t id) {
  const auto* nh = nextHops_.get(id);
  if (!nh) return ZEMTA_E_NOT_FOUND;
  if (nh->refCount > 0) return ZEMTA_E_IN_USE;
  nextHops_.erase(id);
  return ZEMTA_E_NONE;
}

int32_t TunnelStore::removeEcmpGroup(uint32_t id) {
  const TunnelEcmpEntry* g = ecmpGroups_.get(id);
  if (!g) return ZEMTA_E_NOT_FOUND;
  if (g->refCount > 0) return ZEMTA_E_IN_USE;
  for (const auto& member : g->members) addRef(nextHops_, member.first, -1);
  ecmpGroups_.erase(id);
  return ZEMTA_E_NONE;
}

int32_t TunnelStore::removeEcmpMember(uint32_t groupId, uint32_t nextHopId) {
  TunnelEcmpEntry* g = ecmpGroups_.get(groupId);
  if (!g || !g->members.erase(nextHopId)) return ZEMTA_E_NOT_FOUND;
  addRef(nextHops_, nextHopId, -1);
  return ZEMTA_E_NONE;
}

int32_t TunnelStore::removeTenant(uint32_t id) {
  const auto* t = tenants_.get(id);
  if (!t) return ZEMTA_E_NOT_FOUND;
  if (t->refCount > 0) return ZEMTA_E_IN_USE;
  if (t->config.mcastNextHopId != kNoNextHop) addRef(nextHops_, t->config.mcastNextHopId, -1);
  tenants_.erase(id);
  return ZEMTA_E_NONE;
}

int32_t TunnelStore::removePort(uint32_t portId) {
  const TunnelPortEntry* p = ports_.get(portId);
  if (!p) return ZEMTA_E_NOT_FOUND;
  if (p->refCount > 0) return ZEMTA_E_IN_USE;
  holdTarget(p->config, -1);
  ports_.erase(portId);
  return ZEMTA_E_NONE;
}

int32_t TunnelStore::detachTenant(uint32_t portId, uint32_t tenantId) {
  TunnelPortEntry* p = ports_.get(portId);
  if (!p || !p->tenants.erase(tenantId)) return ZEMTA_E_NOT_FOUND;
  --p->refCount;
  addRef(tenants_, tenantId, -1);
  return ZEMTA_E_NONE;
}

int32_t TunnelStore::getTenant(uint32_t id, zemtaTunnelTenantConfig_t* config,
                               zemtaTunnelTenantStatus_t* status) const {
  const auto* t = tenants_.get(id);
  if (!t) return ZEMTA_E_NOT_FOUND;
  fillConfig(*t, config);
  if (status) *status = zemtaTunnelTenantStatus_t{t->refCount, {}};
  return ZEMTA_E_NONE;
}

int32_t TunnelStore::getPort(uint32_t portId, zemtaTunnelPortConfig_t* config,
                             zemtaTunnelPortStatus_t* status) const {
  const TunnelPortEntry* p = ports_.get(portId);
  if (!p) return ZEMTA_E_NOT_FOUND;
  fillConfig(*p, config);
  if (status)
    *status = zemtaTunnelPortStatus_t{p->refCount, static_cast<uint32_t>(p->tenants.size()), {}};
  return ZEMTA_E_NONE;
}

int32_t TunnelStore::getNextHop(uint32_t id, zemtaTunnelNextHopConfig_t* config,
                                zemtaTunnelNextHopStatus_t* status) const {
  const auto* nh = nextHops_.get(id);
  if (!nh) return ZEMTA_E_NOT_FOUND;
  fillConfig(*nh, config);
  if (status) *status = zemtaTunnelNextHopStatus_t{nh->refCount, {}};
  return ZEMTA_E_NONE;
}

int32_t TunnelStore::getEcmpGroup(uint32_t id, zemtaTunnelEcmpGroupConfig_t* config,
                                  zemtaTunnelEcmpGroupStatus_t* status) const {
  const TunnelEcmpEntry* g = ecmpGroups_.get(id);
  if (!g) return ZEMTA_E_NOT_FOUND;
  fillConfig(*g, config);
  if (status)
    *status =
        zemtaTunnelEcmpGroupStatus_t{g->refCount, static_cast<uint32_t>(g->members.size()), {}};
  return ZEMTA_E_NONE;
}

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
  auto* e = nextHops_.get(id);
  if (!e) return ZEMTA_E_NOT_FOUND;
  e->config = config;
  return ZEMTA_E_NONE;
}

int32_t TunnelStore::modifyEcmpGroup(uint32_t id, const zemtaTunnelEcmpGroupConfig_t& config) {
  auto* e = ecmpGroups_.get(id);
  if (!e) return ZEMTA_E_NOT_FOUND;
  e->config = config;
  return ZEMTA_E_NONE;
}

int32_t TunnelStore::modifyTenant(uint32_t id, const zemtaTunnelTenantConfig_t& config) {
  auto* e = tenants_.get(id);
  if (!e) return ZEMTA_E_NOT_FOUND;
  uint32_t was = e->config.mcastNextHopId, now = config.mcastNextHopId;
  if (now != kNoNextHop && !nextHops_.contains(now)) return ZEMTA_E_DEPENDENCY;
  if (was != kNoNextHop) addRef(nextHops_, was, -1);
  if (now != kNoNextHop) addRef(nextHops_, now, +1);
  e->config = config;
  return ZEMTA_E_NONE;
}

int32_t TunnelStore::modifyPort(uint32_t portId, const zemtaTunnelPortConfig_t& config) {
  TunnelPortEntry* p = ports_.get(portId);
  if (!p) return ZEMTA_E_NOT_FOUND;
  if (config.type != portid::type(portId)) return ZEMTA_E_PARAM;
  if (!targetExists(config)) return ZEMTA_E_DEPENDENCY;
  holdTarget(p->config, -1);
  holdTarget(config, +1);
  p->config = config;
  return ZEMTA_E_NONE;
}

}  // namespace zemta
