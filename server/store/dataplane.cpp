// SPDX-License-Identifier: Apache-2.0
#include "store/dataplane.h"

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

}  // namespace zemta
