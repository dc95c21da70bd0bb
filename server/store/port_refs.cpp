// SPDX-License-Identifier: Apache-2.0
// Which entries name a physical port: the rule that keeps a port from going
// while it is named, as a group keeps its place while flows use it. A flow
// that only matches on a port as its input port is no reference: it simply
// stops matching.
#include <cstdio>

#include "decode.h"
#include "store/tables.h"

namespace zemta {
namespace {

std::string hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

}  // namespace

std::string Tables::portUser(uint32_t port) const {
  for (const auto& [id, g] : groups.groups()) {
    if (groupid::type(id) == ZEMTA_GROUP_L2_INTERFACE && groupid::port(id) == port)
      return "L2 interface group " + hex(id);
    for (const auto& [index, b] : g.buckets)
      if (groupid::type(id) == ZEMTA_GROUP_L2_INTERFACE && b.outputPort == port)
        return "bucket " + std::to_string(index) + " of group " + hex(id);
  }
  for (const auto& slot : flows.flows()) {
    const zemtaFlowEntry_t& f = slot.entry;
    for (uint32_t i = 0; i < f.actionCount && i < ZEMTA_FLOW_MAX_ACTIONS; ++i)
      if (f.actions[i].type == ZEMTA_ACTION_OUTPUT && f.actions[i].arg32 == port)
        return "a flow of table " + std::to_string(f.tableId) + " (priority " +
               std::to_string(f.priority) + ") that outputs to it";
  }
  // Key 0 is an entry of its own; NextGet starts after it.
  uint32_t id = 0;
  do {
    zemtaTunnelPortConfig_t c{};
    if (tunnels.getPort(id, &c, nullptr) == ZEMTA_E_NONE && c.type == ZEMTA_TUNNEL_PORT_ACCESS &&
        c.cfg.access.physPort == port)
      return "tunnel port " + std::to_string(id);
  } while (tunnels.nextPort(id, &id) == ZEMTA_E_NONE);
  id = 0;
  do {
    zemtaTunnelNextHopConfig_t c{};
    if (tunnels.getNextHop(id, &c, nullptr) == ZEMTA_E_NONE && c.physPort == port)
      return "tunnel next hop " + std::to_string(id);
  } while (tunnels.nextNextHop(id, &id) == ZEMTA_E_NONE);
  return {};
}

}  // namespace zemta
