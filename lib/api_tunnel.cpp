// SPDX-License-Identifier: Apache-2.0
// The reads of the tunnel tables: Get and NextGet of each, the sub-lists
// (tenants of a tunnel port, members of an ECMP group), and port IDs.
#include "client.h"
#include "decode.h"

using zemta::client::nextSubKey;
using zemta::wire::Op;

// The changes are in api_change.cpp, beside the other tables'.
ZEMTA_TABLE_READS(TunnelTenant, TunnelTenant, zemtaTunnelTenantConfig_t, zemtaTunnelTenantStatus_t)
ZEMTA_TABLE_READS(TunnelPort, TunnelPort, zemtaTunnelPortConfig_t, zemtaTunnelPortStatus_t)
ZEMTA_TABLE_READS(TunnelNextHop, TunnelNextHop, zemtaTunnelNextHopConfig_t,
                  zemtaTunnelNextHopStatus_t)
ZEMTA_TABLE_READS(TunnelEcmpNextHopGroup, TunnelEcmpGroup, zemtaTunnelEcmpGroupConfig_t,
                  zemtaTunnelEcmpGroupStatus_t)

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
