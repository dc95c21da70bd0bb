// SPDX-License-Identifier: Apache-2.0
#include "client.h"
#include "decode.h"

using zemta::client::getRecords;
using zemta::client::nextKey;
using zemta::client::nextSubKey;
using zemta::wire::Op;

ZEMTA_EXPORT int32_t zemtaTunnelTenantGet(uint32_t tunnelId, zemtaTunnelTenantConfig_t* config,
                                          zemtaTunnelTenantStatus_t* status) {
  ZEMTA_GUARD(return getRecords(Op::TunnelTenantGet, tunnelId, config, sizeof *config, status,
                                sizeof *status);)
}

ZEMTA_EXPORT int32_t zemtaTunnelTenantNextGet(uint32_t tunnelId, uint32_t* nextTunnelId) {
  ZEMTA_GUARD(return nextKey(Op::TunnelTenantNextGet, tunnelId, nextTunnelId);)
}

ZEMTA_EXPORT int32_t zemtaTunnelPortGet(uint32_t portId, zemtaTunnelPortConfig_t* config,
                                        zemtaTunnelPortStatus_t* status) {
  ZEMTA_GUARD(return getRecords(Op::TunnelPortGet, portId, config, sizeof *config, status,
                                sizeof *status);)
}

ZEMTA_EXPORT int32_t zemtaTunnelPortNextGet(uint32_t portId, uint32_t* nextPortId) {
  ZEMTA_GUARD(return nextKey(Op::TunnelPortNextGet, portId, nextPortId);)
}

ZEMTA_EXPORT int32_t zemtaTunnelNextHopGet(uint32_t nextHopId, zemtaTunnelNextHopConfig_t* config,
                                           zemtaTunnelNextHopStatus_t* status) {
  ZEMTA_GUARD(return getRecords(Op::TunnelNextHopGet, nextHopId, config, sizeof *config, status,
                                sizeof *status);)
}

ZEMTA_EXPORT int32_t zemtaTunnelNextHopNextGet(uint32_t nextHopId, uint32_t* nextNextHopId) {
  ZEMTA_GUARD(return nextKey(Op::TunnelNextHopNextGet, nextHopId, nextNextHopId);)
}

ZEMTA_EXPORT int32_t zemtaTunnelEcmpNextHopGroupGet(uint32_t groupId,
                                                    zemtaTunnelEcmpGroupConfig_t* config,
                                                    zemtaTunnelEcmpGroupStatus_t* status) {
  ZEMTA_GUARD(return getRecords(Op::TunnelEcmpGroupGet, groupId, config, sizeof *config, status,
                                sizeof *status);)
}

ZEMTA_EXPORT int32_t zemtaTunnelEcmpNextHopGroupNextGet(uint32_t groupId, uint32_t* nextGroupId) {
  ZEMTA_GUARD(return nextKey(Op::TunnelEcmpGroupNextGet, groupId, nextGroupId);)
}

ZEMTA_EXPORT int32_t zemtaTunnelPortTenantNextGet(uint32_t portId, uint32_t tenantId,
                                                  uint32_t* nextTenantId) {
  ZEMTA_GUARD(return nextSubKey(Op::TunnelPortTenantNextGet, portId, tenantId, nextTenantId);)
}

ZEMTA_EXPORT int32_t zemtaTunnelEcmpNextHopGroupMemberNextGet(uint32_t groupId, uint32_t memberId,
                                                              uint32_t* nextMemberId) {
  ZEMTA_GUARD(return nextSubKey(Op::TunnelEcmpMemberNextGet, groupId, memberId, nextMemberId);)
}

// Port IDs are decoded locally.
ZEMTA_EXPORT int32_t zemtaPortTypeGet(uint32_t portId, uint32_t* type) {
  if (type == nullptr) return ZEMTA_E_PARAM;
  *type = zemta::portid::type(portId);
  return ZEMTA_E_NONE;
}

ZEMTA_EXPORT int32_t zemtaPortIndexGet(uint32_t portId, uint32_t* index) {
  if (index == nullptr) return ZEMTA_E_PARAM;
  *index = zemta::portid::index(portId);
  return ZEMTA_E_NONE;
}

ZEMTA_EXPORT int32_t zemtaTunnelPortStatsGet(uint32_t portId, zemtaTunnelPortStats_t* stats) {
  if (stats == nullptr) return ZEMTA_E_PARAM;
  ZEMTA_GUARD(return getRecords(Op::TunnelPortStatsGet, portId, stats, sizeof *stats, nullptr, 0);)
}
