// SPDX-License-Identifier: Apache-2.0
#include "dispatch/dispatcher.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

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
void addOamTunnelChangeHandlers(Dispatcher& d);
void addStateHandlers(Dispatcher& d);
void addPortHandlers(Dispatcher& d);
void addPacketHandlers(Dispatcher& d);
void addBridgeHandlers(Dispatcher& d);
void addOamRunHandlers(Dispatcher& d);

namespace {

// Enough of a request to recognise its keys without flooding the log with
// whole flow records.
constexpr size_t kMaxLoggedBytes = 48;

// Renders up to kMaxLoggedBytes bytes as lowercase hex pairs separated by spaces and marks a cut
// with " ...". For example, a 50-byte request prints 48 pairs and then " ...".
std::string hexBytes(const uint8_t* data, size_t len) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < len && i < kMaxLoggedBytes; ++i) {
    // `b` holds exactly a space, two digits and the terminator. Only the first byte is written
    // without the leading space.
    snprintf(b, sizeof b, i ? " %02x" : "%02x", data[i]);
    s += b;
  }
  if (len > kMaxLoggedBytes) s += " ...";
  return s;
}

}  // namespace

// Every family fills the one table. Because add aborts on a code registered twice, a code claimed
// by two families stops the server here, at construction.
Dispatcher::Dispatcher() {
  addFlowHandlers(*this);
  addGroupHandlers(*this);
  addOamHandlers(*this);
  addTunnelHandlers(*this);
  addDebugHandlers(*this);
  addEventHandlers(*this);
  addClientHandlers(*this);
  addOamTunnelChangeHandlers(*this);
  addStateHandlers(*this);
  addPortHandlers(*this);
  addPacketHandlers(*this);
  addBridgeHandlers(*this);
  addOamRunHandlers(*this);
}

bool holdsGate(wire::Op op) {
  if (op == wire::Op::StateSave || op == wire::Op::StateApply) return false;
  // Flows come and go beside forwarding (store/classifier.h).
  if (op == wire::Op::FlowAdd || op == wire::Op::FlowDelete || op == wire::Op::FlowFlush) return false;
  const char* name = wire::opName(static_cast<uint16_t>(op));
  // An op without a name cannot be judged by its suffix, so it holds the gate like any call not
  // named as a reader.
  if (!name) return true;
  std::string_view n(name);
  // The match is on the name's ending. For example, a name ending in "InfoGet" runs beside
  // forwarding, while one ending in "Modify" holds the gate.
  for (std::string_view reader : {"Get", "Decode", "Supported"})
    if (n.ends_with(reader)) return false;
  return true;
}

void Dispatcher::add(wire::Op op, Handler fn, bool needsReady, bool beforeRegister) {
  auto code = static_cast<uint16_t>(op);
  if (code >= table_.size() || table_[code].fn != nullptr) {
    fprintf(stderr, "zemtad: operation %u cannot be registered\n", code);
    abort();
  }
  // The gate choice is made once, at registration, so dispatch only reads the stored flag for each
  // call.
  table_[code] = HandlerEntry{fn, needsReady, beforeRegister, holdsGate(op)};
}

int32_t Dispatcher::run(Context& ctx, Client& caller, uint16_t op, const uint8_t* payload,
                        size_t len, std::vector<uint8_t>* reply) const {
  wire::Reader in(payload, len);
  wire::Writer out(reply);
  // `op` must already be known to have a handler. run itself checks neither registration,
  // readiness, faults nor the gate.
  int32_t rc = table_[op].fn(ctx, caller, in, out);
  // A handler that succeeds but leaves request bytes unread is turned into ZEMTA_E_PROTOCOL. A
  // failing handler keeps its own code. The reply is not cleared here.
  if (rc == ZEMTA_E_NONE && !in.done()) rc = ZEMTA_E_PROTOCOL;
  return rc;
}

void Dispatcher::readAhead(Context& ctx, Client& caller, const Walk& walk, uint32_t key,
                           uint32_t want, std::vector<uint8_t>* reply) const {
  // A fault rule must see every call of the walk, and debug lines must show
  // every call a client makes: no read-ahead then.
  for (wire::Op op : {walk.next, walk.get, walk.probe, walk.subFirst, walk.subNext})
    if (op != wire::Op{} && ctx.faults.covers(op)) return;
  // Read-ahead calls go straight through run, so dispatch never logs them. With debugging on, the
  // client walks one call at a time and every call shows in the log.
  if (ctx.log.debugOn(Component::Rpc) || ctx.log.debugOn(walk.component)) return;

  std::vector<uint8_t> entry, answer;
  // Appends the answer to op(words) to `entry`; returns its status and leaves
  // its reply in `answer`.
  auto ask = [&](wire::Op op, std::initializer_list<uint32_t> words) {
    // A request has at most two words: the key, or the key and a sub-key. `n` counts them for the
    // 4-byte-per-word payload.
    uint32_t w[2] = {};
    size_t n = 0;
    for (uint32_t v : words) w[n++] = v;
    answer.clear();
    uint16_t code = static_cast<uint16_t>(op);
    int32_t rc = table_[code].fn ? run(ctx, caller, code, reinterpret_cast<const uint8_t*>(w),
                                       n * 4, &answer)
                                 : ZEMTA_E_UNAVAIL;
    // A failed step is recorded with its status and a zero-length answer.
    if (rc != ZEMTA_E_NONE) answer.clear();
    wire::Writer out(&entry);
    // Entry layout: u16 op code, u16 word count, the words, i32 status, u32 answer length, then
    // the answer. For example, a get of one key with a 20-byte answer takes 2+2+4+4+4+20 = 36
    // bytes.
    uint16_t head[2] = {code, static_cast<uint16_t>(n)};
    out.bytes(head, sizeof head);
    out.bytes(w, n * 4);
    out.i32(rc);
    out.u32(static_cast<uint32_t>(answer.size()));
    out.bytes(answer.data(), answer.size());
    return rc;
  };
  // Each round builds one entry for `key`: its get, the optional probe, its sub-walk, and finally
  // next, whose answer gives the following key.
  for (uint32_t i = 0; i < want; ++i) {
    entry.clear();
    ask(walk.get, {key});
    if (walk.probe != wire::Op{}) ask(walk.probe, {key, 0});
    if (walk.subNext != wire::Op{}) {
      // The sub-walk starts with subFirst(key) when there is one, else with subNext(key, 0). It
      // then follows the u32 at subKeyOffset of each answer. It stops on a failure, on an answer
      // too short to hold that sub-key, or once the entry passes kMaxPayload.
      int32_t rc = walk.subFirst != wire::Op{} ? ask(walk.subFirst, {key})
                                               : ask(walk.subNext, {key, 0});
      while (rc == ZEMTA_E_NONE && answer.size() >= walk.subKeyOffset + 4 &&
             entry.size() <= wire::kMaxPayload) {
        uint32_t sub;
        memcpy(&sub, answer.data() + walk.subKeyOffset, sizeof sub);
        rc = ask(walk.subNext, {key, sub});
      }
    }
    int32_t rc = ask(walk.next, {key});
    // An entry that would take the reply past kMaxPayload is dropped whole, so the reply only ever
    // ends on a complete entry.
    if (reply->size() + entry.size() > wire::kMaxPayload) return;
    reply->insert(reply->end(), entry.begin(), entry.end());
    // A failing next, such as the end of the walk, is still sent inside the last entry, and only
    // then does read-ahead stop.
    if (rc != ZEMTA_E_NONE) return;
    memcpy(&key, answer.data(), sizeof key);
  }
}

namespace {

// The answer that ends a walk (no entry after this one) or an event drain
// (nothing waiting): how every walk finishes, not a failure.
bool endsWalk(const char* name, int32_t rc) {
  // Only ZEMTA_E_NOT_FOUND or ZEMTA_E_EMPTY from a name ending in NextGet or FirstGet counts. For
  // example, ZEMTA_E_EMPTY from FlowEventNextGet ends a walk, while ZEMTA_E_NOT_FOUND from
  // FlowStatsGet is a failed call.
  if (!name || (rc != ZEMTA_E_NOT_FOUND && rc != ZEMTA_E_EMPTY)) return false;
  std::string_view n(name);
  return n.ends_with("NextGet") || n.ends_with("FirstGet");
}

}  // namespace

int32_t Dispatcher::dispatch(Context& ctx, Client& caller, uint16_t op, const uint8_t* payload,
                             size_t len, std::vector<uint8_t>* reply) const {
  bool known = op < table_.size() && table_[op].fn != nullptr;
  // An unknown code also fails here for an unregistered client. Such a client gets
  // ZEMTA_E_NOT_REGISTERED and is not counted as a call.
  if (!caller.registered() && !(known && table_[op].beforeRegister)) {
    reply->clear();
    return ZEMTA_E_NOT_REGISTERED;
  }
  ++ctx.counters.calls;
  const char* name = wire::opName(op);
  // A walk's NextGet with a second word, the entries wanted ahead: the call
  // itself is the one-word request.
  const Walk* walk = len == 8 ? walkOf(op) : nullptr;
  uint32_t want = 0;
  if (walk) {
    memcpy(&want, payload + 4, sizeof want);
    // From here on, the fault rule, the handler and the detail log all see the trimmed 4-byte
    // request.
    len = 4;
  }
  int32_t rc;
  bool ran = false;
  // The checks run in a fixed order: unknown code, then data plane not ready, then fault rule.
  // Only when all three pass does the handler run.
  if (!known) {
    rc = ZEMTA_E_UNAVAIL;
  } else if (table_[op].needsReady && !ctx.tables.ready) {
    rc = ZEMTA_E_RPC;
  } else if (auto fault = ctx.faults.check(static_cast<wire::Op>(op), payload, len)) {
    ++ctx.counters.faultsInjected;
    rc = *fault;
    ctx.log.msg(Severity::Info, "fault rule: %s of client %u (%s, pid %d) fails with %d",
                name ? name : "unknown operation", caller.id, caller.name.c_str(),
                static_cast<int>(caller.pid), rc);
  } else {
    std::optional<ForwardingGate::Hold> hold;
    // The hold lives until the end of this block, so it covers both the call and its read-ahead.
    if (table_[op].holdsGate) hold.emplace(ctx.tables.gate);
    rc = run(ctx, caller, op, payload, len, reply);
    ran = true;
    // Read-ahead happens only when the reply is exactly the next key as one u32. A handler that
    // replies with anything more is never read ahead.
    if (rc == ZEMTA_E_NONE && walk && want > 0 && reply->size() == sizeof(uint32_t)) {
      uint32_t next;
      memcpy(&next, reply->data(), sizeof next);
      readAhead(ctx, caller, *walk, next, want, reply);
    }
  }
  if (rc != ZEMTA_E_NONE) {
    reply->clear();
    // `ran` keeps an injected or refused ZEMTA_E_NOT_FOUND from counting as the end of a walk.
    // Such a status always counts as a failed call.
    ++(ran && endsWalk(name, rc) ? ctx.counters.walksEnded : ctx.counters.failedCalls);
  }
  ctx.log.debug(Component::Rpc, "client %u (%s): %s -> %d", caller.id, caller.name.c_str(),
                name ? name : "unknown operation", rc);
  // The guard keeps the hex string from being built while detail logging is off.
  if (ctx.log.detailOn(Component::Rpc))
    ctx.log.detail(Component::Rpc, "client %u: request of %zu bytes [%s], reply of %zu bytes",
                   caller.id, len, hexBytes(payload, len).c_str(), reply->size());
  return rc;
}

}  // namespace zemta
