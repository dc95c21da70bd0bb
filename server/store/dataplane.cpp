// SPDX-License-Identifier: Apache-2.0
#include "store/dataplane.h"

#include <utility>
#include <vector>

namespace zemta {

void Dataplane::defineDefaults() {
  flows.defineDefaultTables();
  ports.defineDefaultPorts();
}

int32_t Dataplane::addFlow(const zemtaFlowEntry_t& flow) {
  int32_t rc = flows.validate(flow);
  if (rc != ZEMTA_E_NONE) return rc;
  if (flowNamesGroup(flow) && !groups.exists(flow.groupId)) return ZEMTA_E_DEPENDENCY;
  rc = flows.add(flow);
  if (rc == ZEMTA_E_NONE && flowNamesGroup(flow)) groups.addRef(flow.groupId);
  return rc;
}

int32_t Dataplane::removeFlow(const zemtaFlowEntry_t& flow, FlowSlot* removed) {
  return removeFlowKey(makeFlowKey(flow), removed);
}

int32_t Dataplane::removeFlowKey(const FlowKey& key, FlowSlot* removed) {
  FlowSlot slot;
  int32_t rc = flows.removeKey(key, &slot);
  if (rc != ZEMTA_E_NONE) return rc;
  if (flowNamesGroup(slot.entry)) groups.release(slot.entry.groupId);
  if (removed) *removed = slot;
  return ZEMTA_E_NONE;
}

int32_t Dataplane::modifyFlow(const zemtaFlowEntry_t& flow, zemtaFlowEntry_t* old) {
  int32_t rc = flows.validate(flow);
  if (rc != ZEMTA_E_NONE) return rc;
  const FlowSlot* slot = flows.find(flow);
  if (!slot) return ZEMTA_E_NOT_FOUND;
  if (flowNamesGroup(flow) && !groups.exists(flow.groupId)) return ZEMTA_E_DEPENDENCY;
  zemtaFlowEntry_t was;
  rc = flows.modify(flow, &was);
  if (rc != ZEMTA_E_NONE) return rc;
  if (flowNamesGroup(flow)) groups.addRef(flow.groupId);
  if (flowNamesGroup(was)) groups.release(was.groupId);
  if (old) *old = was;
  return ZEMTA_E_NONE;
}

uint32_t Dataplane::flushFlows(uint32_t tableId, uint64_t cookie, uint64_t cookieMask) {
  std::vector<FlowKey> doomed;
  for (const auto& slot : flows.flows()) {
    if (tableId != ZEMTA_FLOW_TABLE_ALL && slot.entry.tableId != tableId) continue;
    if ((slot.entry.cookie & cookieMask) != (cookie & cookieMask)) continue;
    doomed.push_back(makeFlowKey(slot.entry));
  }
  for (const auto& key : doomed) (void)removeFlowKey(key, nullptr);
  return static_cast<uint32_t>(doomed.size());
}

void Dataplane::replaceTables(Dataplane& from) {
  flows.swapContents(from.flows);
  groups.swapContents(from.groups);
  std::swap(oam, from.oam);
  oam.succeed(from.oam);
  std::swap(tunnels, from.tunnels);
  // A port keeps what it is bound to and what it has counted: the data path
  // holds its interface, and a state text only names and sets links. A bound
  // port stays even where the text leaves it out.
  auto& next = from.ports.ports();
  for (const auto& [port, rec] : ports.ports()) {
    auto it = next.find(port);
    if (it == next.end()) {
      if (rec.binding != PortBinding::Virtual) next.emplace(port, rec);
      continue;
    }
    bool up = it->second.up;
    PortRecord named = it->second;
    it->second = rec;
    it->second.up = up;
    // A virtual port the text binds takes the binding; the data path binds
    // it after the swap (Forwarder::bindNamed).
    if (rec.binding == PortBinding::Virtual && named.binding != PortBinding::Virtual) {
      it->second.binding = named.binding;
      it->second.ifName = named.ifName;
    }
  }
  std::swap(ports, from.ports);
}

}  // namespace zemta
