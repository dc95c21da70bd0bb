// SPDX-License-Identifier: Apache-2.0
// A table's miss rule, and the bridge's settings and counters per VLAN.
#include "client.h"

using zemta::client::Payload;
using zemta::wire::Op;

// Sends the table ID, then the miss value, as two u32 fields; the reply payload is taken but never
// read, so only the status comes back.
ZEMTA_EXPORT int32_t zemtaFlowTableMissSet(uint32_t tableId, uint32_t miss) {
  ZEMTA_GUARD({
    Payload req;
    zemta::wire::Writer w(&req);
    w.u32(tableId);
    w.u32(miss);
    Payload reply;
    return zemta::client::call(Op::FlowTableMissSet, req, &reply);
  })
}

ZEMTA_EXPORT int32_t zemtaFlowTableMissGet(uint32_t tableId, uint32_t* miss) {
  // Only miss is checked here; getRecords is given no second record (nullptr, size 0).
  if (miss == nullptr) return ZEMTA_E_PARAM;
  ZEMTA_GUARD(return zemta::client::getRecords(Op::FlowTableMissGet, tableId, miss, sizeof *miss,
                                               nullptr, 0);)
}

ZEMTA_EXPORT int32_t zemtaVlanConfigSet(uint32_t vlanId, const zemtaVlanConfig_t* config) {
  // A null config is refused before any request is built.
  if (config == nullptr) return ZEMTA_E_PARAM;
  // The VLAN ID goes first, then the whole config as one wire record.
  ZEMTA_GUARD({
    Payload req;
    zemta::wire::Writer w(&req);
    w.u32(vlanId);
    w.record(*config);
    Payload reply;
    return zemta::client::call(Op::VlanConfigSet, req, &reply);
  })
}

ZEMTA_EXPORT int32_t zemtaVlanConfigGet(uint32_t vlanId, zemtaVlanConfig_t* config,
                                        zemtaVlanStatus_t* status) {
  // Asks by VLAN ID for two records in order: the configuration, then the status.
  ZEMTA_GUARD(return zemta::client::getRecords(Op::VlanConfigGet, vlanId, config, sizeof *config,
                                               status, sizeof *status);)
}
