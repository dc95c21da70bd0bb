// SPDX-License-Identifier: Apache-2.0
#include <cstring>

#include "client.h"

using zemta::client::Payload;
using zemta::wire::Op;

ZEMTA_EXPORT int32_t zemtaClientInitialize(const char* clientName) {
  // Each of these first four calls only forwards to the client layer inside ZEMTA_GUARD.
  ZEMTA_GUARD(return zemta::client::initialize(clientName);)
}

ZEMTA_EXPORT int32_t zemtaClientEventSockBind(void) {
  // The two binds differ only in the op sent: EventBind here, PktBind below.
  ZEMTA_GUARD(return zemta::client::bindChannel(Op::EventBind);)
}

ZEMTA_EXPORT int32_t zemtaClientPktSockBind(void) {
  ZEMTA_GUARD(return zemta::client::bindChannel(Op::PktBind);)
}

ZEMTA_EXPORT int32_t zemtaEventReceive(struct timeval* timeout) {
  // timeout is passed through as given, null included.
  ZEMTA_GUARD(return zemta::client::receiveEvent(timeout);)
}

ZEMTA_EXPORT int32_t zemtaFlowEventNextGet(zemtaFlowEvent_t* event) {
  if (event == nullptr) return ZEMTA_E_PARAM;
  // The table to take the next event from is read from event->flowMatch.tableId, so the caller
  // must set it first; on success the reply overwrites the whole struct.
  ZEMTA_GUARD({
    Payload reply;
    int32_t rc = zemta::client::callKey(Op::FlowEventNextGet, event->flowMatch.tableId, &reply);
    if (rc != ZEMTA_E_NONE) return rc;
    if (reply.size() != sizeof *event) return ZEMTA_E_PROTOCOL;
    memcpy(event, reply.data(), sizeof *event);
    return ZEMTA_E_NONE;
  })
}

ZEMTA_EXPORT int32_t zemtaPortEventNextGet(zemtaPortEvent_t* event) {
  // Takes no key: the request is empty, and the reply must be exactly one zemtaPortEvent_t, or the
  // call returns ZEMTA_E_PROTOCOL with event unchanged.
  if (event == nullptr) return ZEMTA_E_PARAM;
  ZEMTA_GUARD({
    Payload reply;
    int32_t rc = zemta::client::call(Op::PortEventNextGet, Payload{}, &reply);
    if (rc != ZEMTA_E_NONE) return rc;
    if (reply.size() != sizeof *event) return ZEMTA_E_PROTOCOL;
    memcpy(event, reply.data(), sizeof *event);
    return ZEMTA_E_NONE;
  })
}
