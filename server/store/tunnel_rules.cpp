// SPDX-License-Identifier: Apache-2.0
// The field rules of tunnel entries, in one place for the API and the state
// loader (which checks the same fields first only to word its message).
#include "store/tables.h"

namespace zemta {
namespace {

// These are the largest values a 12-bit VLAN id, a 24-bit VXLAN VNID and an 8-bit TTL can hold.
constexpr uint32_t kMaxVlan = 4095;
constexpr uint32_t kMaxVxlanVnid = 0xffffff;
constexpr uint32_t kMaxTtl = 255;

// The range check comes first, so a bad VLAN answers ZEMTA_E_PARAM even when the port is missing
// too. The port must be one the PortTable defines.
int32_t checkNextHop(const zemtaTunnelNextHopConfig_t& c, const PortTable& ports) {
  if (c.vlanId > kMaxVlan) return ZEMTA_E_PARAM;
  return ports.exists(c.physPort) ? ZEMTA_E_NONE : ZEMTA_E_DEPENDENCY;
}

// Only VXLAN bounds the vnid; a tenant of another protocol passes with any value.
int32_t checkTenant(const zemtaTunnelTenantConfig_t& c) {
  return c.protocol == ZEMTA_TUNNEL_PROTO_VXLAN && c.vnid > kMaxVxlanVnid ? ZEMTA_E_PARAM
                                                                          : ZEMTA_E_NONE;
}

// untagged and useEtag are 0/1 flags, as is an endpoint's ecmp. A port of any other type passes
// here unchecked; the store then matches the type against the port id.
int32_t checkPort(const zemtaTunnelPortConfig_t& c, const PortTable& ports) {
  if (c.type == ZEMTA_TUNNEL_PORT_ACCESS) {
    if (c.cfg.access.vlanId > kMaxVlan || c.cfg.access.untagged > 1 || c.cfg.access.useEtag > 1)
      return ZEMTA_E_PARAM;
    if (!ports.exists(c.cfg.access.physPort)) return ZEMTA_E_DEPENDENCY;
  } else if (c.type == ZEMTA_TUNNEL_PORT_ENDPOINT) {
    if (c.cfg.endpoint.ttl > kMaxTtl || c.cfg.endpoint.ecmp > 1) return ZEMTA_E_PARAM;
  }
  return ZEMTA_E_NONE;
}

}  // namespace

// A refused field never reaches the store, so its counters and references stay as they were.
int32_t Tables::addTunnelNextHop(uint32_t id, const zemtaTunnelNextHopConfig_t& c) {
  int32_t rc = checkNextHop(c, ports);
  return rc != ZEMTA_E_NONE ? rc : tunnels.addNextHop(id, c);
}

int32_t Tables::modifyTunnelNextHop(uint32_t id, const zemtaTunnelNextHopConfig_t& c) {
  int32_t rc = checkNextHop(c, ports);
  return rc != ZEMTA_E_NONE ? rc : tunnels.modifyNextHop(id, c);
}

int32_t Tables::addTunnelTenant(uint32_t id, const zemtaTunnelTenantConfig_t& c) {
  int32_t rc = checkTenant(c);
  return rc != ZEMTA_E_NONE ? rc : tunnels.addTenant(id, c);
}

int32_t Tables::modifyTunnelTenant(uint32_t id, const zemtaTunnelTenantConfig_t& c) {
  int32_t rc = checkTenant(c);
  return rc != ZEMTA_E_NONE ? rc : tunnels.modifyTenant(id, c);
}

int32_t Tables::addTunnelPort(uint32_t portId, const zemtaTunnelPortConfig_t& c) {
  int32_t rc = checkPort(c, ports);
  return rc != ZEMTA_E_NONE ? rc : tunnels.addPort(portId, c);
}

// A modify checks the whole new configuration first, so a bad field on a missing port answers
// ZEMTA_E_PARAM, not ZEMTA_E_NOT_FOUND.
int32_t Tables::modifyTunnelPort(uint32_t portId, const zemtaTunnelPortConfig_t& c) {
  int32_t rc = checkPort(c, ports);
  return rc != ZEMTA_E_NONE ? rc : tunnels.modifyPort(portId, c);
}

}  // namespace zemta
