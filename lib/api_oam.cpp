// SPDX-License-Identifier: Apache-2.0
#include "client.h"

using zemta::client::getRecords;
using zemta::client::nextKey;
using zemta::wire::Op;

ZEMTA_EXPORT int32_t zemtaOamMegGet(uint32_t megIndex, zemtaOamMegConfig_t* config,
                                    zemtaOamMegStatus_t* status) {
  ZEMTA_GUARD(return getRecords(Op::OamMegGet, megIndex, config, sizeof *config, status,
                                sizeof *status);)
}

ZEMTA_EXPORT int32_t zemtaOamMegNextGet(uint32_t megIndex, uint32_t* nextMegIndex) {
  ZEMTA_GUARD(return nextKey(Op::OamMegNextGet, megIndex, nextMegIndex);)
}

ZEMTA_EXPORT int32_t zemtaOamMepGet(uint32_t lmepId, zemtaOamMepConfig_t* config,
                                    zemtaOamMepStatus_t* status) {
  ZEMTA_GUARD(return getRecords(Op::OamMepGet, lmepId, config, sizeof *config, status,
                                sizeof *status);)
}

ZEMTA_EXPORT int32_t zemtaOamMepNextGet(uint32_t lmepId, uint32_t* nextLmepId) {
  ZEMTA_GUARD(return nextKey(Op::OamMepNextGet, lmepId, nextLmepId);)
}

ZEMTA_EXPORT int32_t zemtaOamMipGet(uint32_t localMpId, zemtaOamMipConfig_t* config,
                                    zemtaOamMipStatus_t* status) {
  ZEMTA_GUARD(return getRecords(Op::OamMipGet, localMpId, config, sizeof *config, status,
                                sizeof *status);)
}

ZEMTA_EXPORT int32_t zemtaOamMipNextGet(uint32_t localMpId, uint32_t* nextLocalMpId) {
  ZEMTA_GUARD(return nextKey(Op::OamMipNextGet, localMpId, nextLocalMpId);)
}

ZEMTA_EXPORT int32_t zemtaOamRemoteMpGet(uint32_t rmpId, zemtaOamRemoteMpConfig_t* config) {
  ZEMTA_GUARD(return getRecords(Op::OamRemoteMpGet, rmpId, config, sizeof *config, nullptr, 0);)
}

ZEMTA_EXPORT int32_t zemtaOamRemoteMpNextGet(uint32_t rmpId, uint32_t* nextRmpId) {
  ZEMTA_GUARD(return nextKey(Op::OamRemoteMpNextGet, rmpId, nextRmpId);)
}

ZEMTA_EXPORT int32_t zemtaOamMLPGroupGet(uint32_t mlpIndex, zemtaOamMlpGroupConfig_t* config,
                                         zemtaOamMlpGroupStatus_t* status) {
  ZEMTA_GUARD(return getRecords(Op::OamMlpGroupGet, mlpIndex, config, sizeof *config, status,
                                sizeof *status);)
}

ZEMTA_EXPORT int32_t zemtaOamMLPGroupNextGet(uint32_t mlpIndex, uint32_t* nextMlpIndex) {
  ZEMTA_GUARD(return nextKey(Op::OamMlpGroupNextGet, mlpIndex, nextMlpIndex);)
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
