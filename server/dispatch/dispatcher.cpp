// SPDX-License-Identifier: Apache-2.0
#include "dispatch/dispatcher.h"

#include <cstdio>
#include <string>

namespace zemta {
namespace {

// Enough of a request to recognise its keys without flooding the log with
// whole flow records.
constexpr size_t kMaxLoggedBytes = 48;

std::string hexBytes(const uint8_t* data, size_t len) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < len && i < kMaxLoggedBytes; ++i) {
    snprintf(b, sizeof b, i ? " %02x" : "%02x", data[i]);
    s += b;
  }
  if (len > kMaxLoggedBytes) s += " ...";
  return s;
}

}  // namespace

Dispatcher::Dispatcher() {
  addFlowHandlers(*this);
  addGroupHandlers(*this);
  addOamHandlers(*this);
  addTunnelHandlers(*this);
  addDebugHandlers(*this);
  addEventHandlers(*this);
  addChangeHandlers(*this);
  addOamTunnelChangeHandlers(*this);
  addStateHandlers(*this);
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
    ctx.log.msg(Severity::Info, "fault rule: %s of client %u (%s, pid %d) fails with %d",
                name ? name : "unknown operation", session.id, session.name.c_str(),
                static_cast<int>(session.pid), rc);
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
  if (ctx.log.detailOn(Component::Rpc))
    ctx.log.detail(Component::Rpc, "client %u: request of %zu bytes [%s], reply of %zu bytes",
                   session.id, len, hexBytes(payload, len).c_str(), reply->size());
  return rc;
}

}  // namespace zemta
