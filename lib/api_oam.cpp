// SPDX-License-Identifier: Apache-2.0
// The reads of the OAM tables: Get and NextGet of each, and the MEP
// protection (MLP group membership) list.
#include "client.h"

using zemta::wire::Op;

// The changes are in api_change.cpp, beside the other tables'.
ZEMTA_TABLE_READS(OamMeg, OamMeg, zemtaOamMegConfig_t, zemtaOamMegStatus_t)
ZEMTA_TABLE_READS(OamMep, OamMep, zemtaOamMepConfig_t, zemtaOamMepStatus_t)
ZEMTA_TABLE_READS(OamMip, OamMip, zemtaOamMipConfig_t, zemtaOamMipStatus_t)
ZEMTA_TABLE_READS(OamMLPGroup, OamMlpGroup, zemtaOamMlpGroupConfig_t, zemtaOamMlpGroupStatus_t)

// A remote MP has no status record.
ZEMTA_EXPORT int32_t zemtaOamRemoteMpGet(uint32_t rmpId, zemtaOamRemoteMpConfig_t* config) {
  ZEMTA_GUARD(return zemta::client::getRecords(Op::OamRemoteMpGet, rmpId, config, sizeof *config,
                                               nullptr, 0);)
}

ZEMTA_EXPORT int32_t zemtaOamRemoteMpNextGet(uint32_t rmpId, uint32_t* nextRmpId) {
  ZEMTA_GUARD(return zemta::client::nextKey(Op::OamRemoteMpNextGet, rmpId, nextRmpId);)
}

ZEMTA_EXPORT int32_t zemtaOamMepProtectionGet(uint32_t mlpIndex, uint32_t lmepId) {
  ZEMTA_GUARD({
    zemta::client::Payload req;
    zemta::wire::Writer w(&req);
    w.u32(mlpIndex);
    w.u32(lmepId);
    return zemta::client::call(Op::OamMepProtectionGet, req, nullptr);
  })
}

ZEMTA_EXPORT int32_t zemtaOamMepProtectionNextGet(uint32_t mlpIndex, uint32_t lmepId,
                                                  uint32_t* nextLmepId) {
  ZEMTA_GUARD(return zemta::client::nextSubKey(Op::OamMepProtectionNextGet, mlpIndex, lmepId,
                                               nextLmepId);)
}
