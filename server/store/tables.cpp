// SPDX-License-Identifier: Apache-2.0
#include "store/tables.h"

#include "store/table_roles.h"
#include "decode.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "decode.h"

namespace zemta {

void Tables::defineDefaults() {
  flows.defineDefaultTables();
  ports.defineDefaultPorts();
}

uint32_t Tables::missingOutputPort(const zemtaFlowEntry_t& flow) const {
  uint32_t n = flow.actionCount < ZEMTA_FLOW_MAX_ACTIONS ? flow.actionCount : ZEMTA_FLOW_MAX_ACTIONS;
  for (uint32_t i = 0; i < n; ++i) {
    const zemtaFlowAction_t& a = flow.actions[i];
    if (a.type != ZEMTA_ACTION_OUTPUT) continue;
    // A liveness port is whatever the MEP naming it says, and a MEP may
    // name it later: output to one that no MEP names sends nowhere.
    if (portid::type(a.arg32) == ZEMTA_PORT_TYPE_LIVENESS) continue;
    bool there = portid::type(a.arg32) == ZEMTA_PORT_TYPE_PHYSICAL
                     ? ports.exists(a.arg32)
                     : tunnels.getPort(a.arg32, nullptr, nullptr) == ZEMTA_E_NONE;
    if (!there) return a.arg32;
  }
  return 0;
}

int32_t Tables::addFlow(const zemtaFlowEntry_t& flow) {
  int32_t rc = flows.validate(flow);
  if (rc != ZEMTA_E_NONE) return rc;
  if (flowNamesGroup(flow) && !groups.exists(flow.groupId)) return ZEMTA_E_DEPENDENCY;
  if (missingOutputPort(flow)) return ZEMTA_E_DEPENDENCY;
  rc = flows.add(flow);
  if (rc == ZEMTA_E_NONE && flowNamesGroup(flow)) groups.addRef(flow.groupId);
  return rc;
}

int32_t Tables::removeFlow(const zemtaFlowEntry_t& flow, FlowSlot* removed) {
  return removeFlowKey(makeFlowKey(flow), removed);
}

int32_t Tables::removeFlowKey(const FlowKey& key, FlowSlot* removed) {
  FlowSlot slot;
  int32_t rc = flows.removeKey(key, &slot);
  if (rc != ZEMTA_E_NONE) return rc;
  if (flowNamesGroup(slot.entry)) groups.release(slot.entry.groupId);
  if (removed) *removed = slot;
  return ZEMTA_E_NONE;
}

int32_t Tables::modifyFlow(const zemtaFlowEntry_t& flow, zemtaFlowEntry_t* old) {
  int32_t rc = flows.validate(flow);
  if (rc != ZEMTA_E_NONE) return rc;
  const FlowSlot* slot = flows.find(flow);
  if (!slot) return ZEMTA_E_NOT_FOUND;
  if (flowNamesGroup(flow) && !groups.exists(flow.groupId)) return ZEMTA_E_DEPENDENCY;
  if (missingOutputPort(flow)) return ZEMTA_E_DEPENDENCY;
  zemtaFlowEntry_t was;
  rc = flows.modify(flow, &was);
  if (rc != ZEMTA_E_NONE) return rc;
  if (flowNamesGroup(flow)) groups.addRef(flow.groupId);
  if (flowNamesGroup(was)) groups.release(was.groupId);
  if (old) *old = was;
  return ZEMTA_E_NONE;
}

uint32_t Tables::flushFlows(uint32_t tableId, uint64_t cookie, uint64_t cookieMask) {
  std::vector<FlowKey> doomed;
  for (const auto& slot : flows.flows()) {
    if (tableId != ZEMTA_FLOW_TABLE_ALL && slot.entry.tableId != tableId) continue;
    if ((slot.entry.cookie & cookieMask) != (cookie & cookieMask)) continue;
    doomed.push_back(makeFlowKey(slot.entry));
  }
  for (const auto& key : doomed) (void)removeFlowKey(key, nullptr);
  return static_cast<uint32_t>(doomed.size());
}

int32_t Tables::setVlan(uint32_t vid, const zemtaVlanConfig_t& c) {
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

int32_t Tables::setTableMiss(uint32_t tableId, uint32_t miss) {
  FlowTableDef* t = flows.table(tableId);
  if (!t) return ZEMTA_E_UNAVAIL;
  if (miss > ZEMTA_TABLE_MISS_CPU_CONTINUE) return ZEMTA_E_PARAM;
  if ((miss == ZEMTA_TABLE_MISS_CONTINUE || miss == ZEMTA_TABLE_MISS_CPU_CONTINUE) &&
      !missMayContinue(tableId))
    return ZEMTA_E_PARAM;
  t->miss = miss;
  return ZEMTA_E_NONE;
}

void Tables::replaceTables(Tables& from) {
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
    // Both stores may have counted to the same generation: the swapped-in
    // one takes a number neither had, so the data path sees the change.
    uint64_t generation = std::max(tunnels.generation(), from.tunnels.generation()) + 1;
    std::swap(tunnels, from.tunnels);
    tunnels.setGeneration(generation);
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

void Tables::takePorts(Tables& from) {
  // A port keeps what it has counted and takes the binding the text names
  // (the data path has made it already); a bound port the text leaves out
  // stays as it is. A bound port's link is its interface's, never the
  // text's: kept while the binding stays, learnt from rtnetlink when new.
  auto& next = from.ports.ports();
  for (const auto& [port, rec] : ports.ports()) {
    auto it = next.find(port);
    if (it == next.end()) {
      if (rec.binding != PortBinding::Virtual) next.emplace(port, rec);
      continue;
    }
    PortRecord named = it->second;
    it->second = rec;
    it->second.binding = named.binding;
    it->second.ifName = named.ifName;
    bool sameBinding = named.binding == rec.binding && named.ifName == rec.ifName;
    if (named.binding == PortBinding::Virtual || !sameBinding) it->second.up = named.up;
  }
  std::swap(ports, from.ports);
}

}  // namespace zemta
