// SPDX-License-Identifier: Apache-2.0
// OAM at work: MEP and remote MP state, OAM events, loopback.
#include <cstring>

#include "client.h"

using zemta::client::Payload;
using zemta::wire::Op;

namespace {

// Both loopback calls share Op::OamLoopback, and the first request word picks which of the two the
// server performs.
constexpr uint32_t kLoopbackSend = 0, kLoopbackReply = 1;

// A call that answers one record.
template <typename Record>
int32_t callRecord(Op op, const Payload& req, Record* out) {
  Payload reply;
  int32_t rc = zemta::client::call(op, req, &reply);
  if (rc != ZEMTA_E_NONE) return rc;
  if (reply.size() != sizeof *out) return ZEMTA_E_PROTOCOL;
  memcpy(out, reply.data(), sizeof *out);
  return ZEMTA_E_NONE;
}

Payload keyPayload(uint32_t key) {
  Payload req;
  zemta::wire::Writer(&req).u32(key);
  return req;
}

}  // namespace

ZEMTA_EXPORT int32_t zemtaOamMepStateGet(uint32_t lmepId, zemtaOamMepState_t* state) {
  if (state == nullptr) return ZEMTA_E_PARAM;
  ZEMTA_GUARD(return callRecord(Op::OamMepStateGet, keyPayload(lmepId), state);)
}

ZEMTA_EXPORT int32_t zemtaOamRemoteMpStateGet(uint32_t rmpId, zemtaOamRemoteMpState_t* state) {
  if (state == nullptr) return ZEMTA_E_PARAM;
  ZEMTA_GUARD(return callRecord(Op::OamRemoteMpStateGet, keyPayload(rmpId), state);)
}

ZEMTA_EXPORT int32_t zemtaOamEventSubscribe(uint32_t enable) {
  ZEMTA_GUARD(return zemta::client::ask(zemta::client::Wish::OamEvents, enable != 0);)
}

ZEMTA_EXPORT int32_t zemtaOamEventNextGet(zemtaOamEvent_t* event) {
  if (event == nullptr) return ZEMTA_E_PARAM;
  // The request carries nothing, and the reply must be exactly one event record.
  ZEMTA_GUARD(return callRecord(Op::OamEventNextGet, Payload{}, event);)
}

ZEMTA_EXPORT int32_t zemtaOamLoopbackSend(uint32_t lmepId, const uint8_t targetMac[6],
                                          uint32_t* transactionId) {
  if (targetMac == nullptr || transactionId == nullptr) return ZEMTA_E_PARAM;
  ZEMTA_GUARD({
    Payload req;
    zemta::wire::Writer w(&req);
    w.u32(kLoopbackSend);
    w.u32(lmepId);
    uint8_t mac[8] = {};
    memcpy(mac, targetMac, 6);
    w.bytes(mac, sizeof mac);
    return callRecord(Op::OamLoopback, req, transactionId);
  })
}

// Asks with the MEP and the transaction ID returned by zemtaOamLoopbackSend. The reply must be
// exactly one uint32, which is written to rttUs.
ZEMTA_EXPORT int32_t zemtaOamLoopbackReplyGet(uint32_t lmepId, uint32_t transactionId, uint32_t* rttUs) {
  if (rttUs == nullptr) return ZEMTA_E_PARAM;
  ZEMTA_GUARD({
    Payload req;
    zemta::wire::Writer w(&req);
    w.u32(kLoopbackReply);
    w.u32(lmepId);
    w.u32(transactionId);
    return callRecord(Op::OamLoopback, req, rttUs);
  })
}
