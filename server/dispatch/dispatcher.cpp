// SPDX-License-Identifier: Apache-2.0
#include "dispatch/dispatcher.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zemta {

// Each family registers its handlers from its own file; a new family adds
// its function here and to the constructor below.
void addFlowHandlers(Dispatcher& d);
void addGroupHandlers(Dispatcher& d);
void addOamHandlers(Dispatcher& d);
void addTunnelHandlers(Dispatcher& d);
void addDebugHandlers(Dispatcher& d);
void addEventHandlers(Dispatcher& d);
void addClientHandlers(Dispatcher& d);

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
  addClientHandlers(*this);
}

void Dispatcher::add(wire::Op op, Handler fn, bool needsReady, bool beforeRegister) {
  auto code = static_cast<uint16_t>(op);
  if (code >= table_.size() || table_[code].fn != nullptr) {
    fprintf(stderr, "zemtad: operation %u cannot be registered\n", code);
    abort();
  }
  table_[code] = HandlerEntry{fn, needsReady, beforeRegister};
}

int32_t Dispatcher::dispatch(Context& ctx, Client& caller, uint16_t op, const uint8_t* payload,
                             size_t len, std::vector<uint8_t>* reply) const {
  bool known = op < table_.size() && table_[op].fn != nullptr;
  if (!caller.registered() && !(known && table_[op].beforeRegister)) {
    reply->clear();
    return ZEMTA_E_NOT_REGISTERED;
  }
  ++ctx.counters.calls;
  const char* name = wire::opName(op);
  int32_t rc;
  if (!known) {
    rc = ZEMTA_E_UNAVAIL;
  } else if (table_[op].needsReady && !ctx.dp.ready) {
    rc = ZEMTA_E_RPC;
  } else if (auto fault = ctx.faults.check(static_cast<wire::Op>(op), payload, len)) {
    ++ctx.counters.faultsInjected;
    rc = *fault;
  } else {
    wire::Reader in(payload, len);
    wire::Writer out(reply);
    rc = table_[op].fn(ctx, caller, in, out);
    if (rc == ZEMTA_E_NONE && !in.done()) rc = ZEMTA_E_PROTOCOL;
  }
  if (rc != ZEMTA_E_NONE) {
    reply->clear();
    ++ctx.counters.failedCalls;
  }
  ctx.log.debug(Component::Rpc, "client %u (%s): %s -> %d", caller.id, caller.name.c_str(),
                name ? name : "unknown operation", rc);
  if (ctx.log.detailOn(Component::Rpc))
    ctx.log.detail(Component::Rpc, "client %u: request of %zu bytes [%s], reply of %zu bytes",
                   caller.id, len, hexBytes(payload, len).c_str(), reply->size());
  return rc;
}

}  // namespace zemta
