// SPDX-License-Identifier: Apache-2.0
#include "store/dataplane.h"

#include "store/table_roles.h"
#include "decode.h"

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

int32_t Dataplane::setVlan(uint32_t vid, const zemtaVlanConfig_t& c) {
  if (vid > ZEMTA_VLAN_MAX || c.learning > 1) return ZEMTA_E_PARAM;
  for (uint32_t r : c.reserved)
    if (r) return ZEMTA_E_PARAM;
  if (vid == 0) {
    if (c.learning || c.floodGroupId || c.idleTime) return ZEMTA_E_PARAM;
    vlans.switchLimit = c.maxLearned;
    return ZEMTA_E_NONE;
  }
  if (c.floodGroupId && (groupid::type(c.floodGroupId) != ZEMTA_GROUP_L2_MULTICAST ||
                         !groups.exists(c.floodGroupId)))
    return ZEMTA_E_DEPENDENCY;
  uint32_t old = vlans.floodGroup(vid);
  if (c.floodGroupId) groups.addRef(c.floodGroupId);
  if (old) groups.release(old);
  vlans.setConfig(vid, c);
  return ZEMTA_E_NONE;
}

int32_t Dataplane::setTableMiss(uint32_t tableId, uint32_t miss) {
  FlowTableDef* t = flows.table(tableId);
  if (!t) return ZEMTA_E_UNAVAIL;
  if (miss > ZEMTA_TABLE_MISS_CPU_CONTINUE) return ZEMTA_E_PARAM;
  if ((miss == ZEMTA_TABLE_MISS_CONTINUE || miss == ZEMTA_TABLE_MISS_CPU_CONTINUE) &&
      !missMayContinue(tableId))
    return ZEMTA_E_PARAM;
  t->miss = miss;
  return ZEMTA_E_NONE;
}

void Dataplane::replaceTables(Dataplane& from) {
  // Each classifier already indexes its own store's flows, whose slots do not
  // move when the sets are swapped: trading the classifiers too spares
  // indexing every flow twice while forwarding waits.
  FlowListener* listener = flows.listener();
  flows.setListener(nullptr);
  flows.setIndex(nullptr);
  from.flows.setIndex(nullptr);
  {
    ForwardingGate::Hold hold(gate);
    flows.swapContents(from.flows);
    classifier.swap(from.classifier);
    groups.swapContents(from.groups);
    // The VLAN settings hold references on the groups that came with them;
    // the counters stay with the switch.
    for (uint32_t vid = 1; vid < VlanTable::kVlans; ++vid) vlans.setConfig(vid, from.vlans.config(vid));
    vlans.switchLimit = from.vlans.switchLimit;
    std::swap(oam, from.oam);
    oam.succeed(from.oam);
    std::swap(tunnels, from.tunnels);
    takePorts(from);
  }
  flows.setIndex(&classifier);
  from.flows.setIndex(&from.classifier);
  flows.setListener(listener);
  if (listener) {
    for (const auto& slot : from.flows.flows()) listener->flowRemoved(makeFlowKey(slot.entry), slot);
    for (const auto& slot : flows.flows()) listener->flowAdded(makeFlowKey(slot.entry), slot);
  }
}

void Dataplane::takePorts(Dataplane& from) {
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
