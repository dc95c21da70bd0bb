// SPDX-License-Identifier: Apache-2.0
#include "dispatch/dispatcher.h"

namespace zemta {

Dispatcher::Dispatcher() {
  addFlowHandlers(*this);
  addGroupHandlers(*this);
  addOamHandlers(*this);
  addTunnelHandlers(*this);
  addDebugHandlers(*this);
  addEventHandlers(*this);
}

void Dispatcher::add(wire::Op op, Handler fn, bool needsReady) {
  table_[static_cast<uint16_t>(op)] = HandlerEntry{fn, needsReady};
}

int32_t Dispatcher::dispatch(Context& ctx, Session& session, uint16_t op, const uint8_t* payload,
                             size_t len, std::vector<uint8_t>* reply) const {
  ++ctx.counters.calls;
  const char* name = wire::opName(op);
  int32_t rc;
  if (op >= table_.size() || table_[op].fn == nullptr) {
    rc = ZEMTA_E_UNAVAIL;
  } else if (table_[op].needsReady && !ctx.dp.ready) {
    rc = ZEMTA_E_RPC;
  } else if (auto fault = ctx.faults.check(static_cast<wire::Op>(op), payload, len)) {
    ++ctx.counters.faultsInjected;
    rc = *fault;
  } else {
    wire::Reader in(payload, len);
    wire::Writer out(reply);
    rc = table_[op].fn(ctx, session, in, out);
    if (rc == ZEMTA_E_NONE && !in.done()) rc = ZEMTA_E_PROTOCOL;
  }
  if (rc != ZEMTA_E_NONE) {
    reply->clear();
    ++ctx.counters.failedCalls;
  }
  ctx.log.debug(Component::Rpc, "client %u (%s): %s -> %d", session.id, session.name.c_str(),
                name ? name : "unknown operation", rc);
  return rc;
}

}  // namespace zemta
