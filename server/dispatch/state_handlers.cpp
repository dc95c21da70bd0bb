// SPDX-License-Identifier: Apache-2.0
// State texts, which are larger than one message: a save is a snapshot taken
// at offset 0 and handed out in pieces; an apply is gathered in pieces and
// applied at the last one.
#include <algorithm>

#include "dataplane/forwarder.h"
#include "dispatch/dispatcher.h"
#include "dispatch/table_changes.h"
#include "state/state_file.h"

namespace zemta {
namespace {

// Sums both the save and apply buffers of every other client. The caller adds its own share
// separately, choosing which of its two buffers count.
size_t heldByOthers(Context& ctx, const Client& self) {
  size_t held = 0;
  ctx.clients.forEachClient([&](const Client& c) {
    if (&c != &self) held += c.stateIn.size() + c.stateOut.size();
  });
  return held;
}

int32_t stateSave(Context& ctx, Client& s, wire::Reader& in, wire::Writer& out) {
  uint64_t offset = 0;
  if (!in.bytes(&offset, sizeof offset)) return ZEMTA_E_PROTOCOL;
  // Offset 0 takes a new snapshot. Later offsets read that same snapshot, so the pieces fit
  // together even if tables change between calls.
  if (offset == 0) {
    // The old snapshot is freed before the check, so even a refused save leaves none behind.
    std::string().swap(s.stateOut);
    std::string text = saveStateText(ctx.tables);
    // The limit counts the new text plus this client's own half-gathered apply, but not its old
    // snapshot.
    if (heldByOthers(ctx, s) + s.stateIn.size() + text.size() > kMaxStateHeld) {
      ctx.log.msg(Severity::Notice, "client %u (%s): state save refused: clients hold %zu bytes of state text already",
                  s.id, s.name.c_str(), heldByOthers(ctx, s));
      return ZEMTA_E_LIMIT;
    }
    s.stateOut = std::move(text);
    ctx.log.debug(Component::State, "client %u (%s) saves the state: %zu bytes", s.id,
                  s.name.c_str(), s.stateOut.size());
  }
  if (offset > s.stateOut.size()) return ZEMTA_E_PARAM;
  uint64_t total = s.stateOut.size();
  // For example, a 10-byte text with a chunk of 4 goes out at offsets 0, 4 and 8 as 4, 4 and 2
  // bytes. After the last piece the snapshot is dropped, so a further nonzero offset is refused.
  size_t n = std::min<size_t>(wire::kStateChunk, s.stateOut.size() - offset);
  out.bytes(&total, sizeof total);
  out.text(std::string_view(s.stateOut).substr(offset, n));
  if (offset + n == s.stateOut.size()) std::string().swap(s.stateOut);
  return ZEMTA_E_NONE;
}

int32_t stateApply(Context& ctx, Client& s, wire::Reader& in, wire::Writer& out) {
  uint32_t first = in.u32(), last = in.u32();
  std::string piece;
  if (!in.text(&piece, wire::kStateChunk)) return ZEMTA_E_PROTOCOL;
  // A first piece restarts gathering, dropping any unfinished text.
  if (first) s.stateIn.clear();
  if (s.stateIn.size() + piece.size() > wire::kMaxStateText) {
    std::string().swap(s.stateIn);
    return ZEMTA_E_LIMIT;
  }
  // The shared limit is skipped for the last piece, whose text leaves the buffer at once. Either
  // limit drops what was gathered, and the client must start again with first set.
  if (!last && heldByOthers(ctx, s) + s.stateOut.size() + s.stateIn.size() + piece.size() > kMaxStateHeld) {
    ctx.log.msg(Severity::Notice, "client %u (%s): state apply refused: clients hold %zu bytes of state text already",
                s.id, s.name.c_str(), heldByOthers(ctx, s));
    std::string().swap(s.stateIn);
    return ZEMTA_E_LIMIT;
  }
  s.stateIn += piece;
  if (!last) return ZEMTA_E_NONE;
  std::string text;
  // The swap empties the buffer before the apply, so nothing stays held whatever the outcome.
  text.swap(s.stateIn);
  std::string err;
  // The file's bindings are made before the tables change, or the whole
  // text is refused with the reason.
  auto bind = [&ctx](const std::map<uint32_t, PortRecord>& ports, std::string* why) {
    return ctx.forwarder ? ctx.forwarder->applyBindings(ports, why) : ZEMTA_E_NONE;
  };
  int32_t rc = applyStateText(text, ctx.tables, ctx.clock, &err, bind);
  ctx.log.debug(Component::State, "client %u (%s) applies a state of %zu bytes -> %d", s.id,
                s.name.c_str(), text.size(), rc);
  if (rc == ZEMTA_E_NONE) {
    // Ageing timers follow the flows through the store's listener.
    recordChange(ctx, s, {ZEMTA_CHANGE_MODIFY, ZEMTA_OBJECT_STATE, 0, 0,
                          static_cast<uint32_t>(ctx.tables.flows.size())});
    if (ctx.forwarder) ctx.forwarder->refreshLinks();
  } else {
    ctx.log.msg(Severity::Notice, "client %u (%s, pid %d): state refused: %s", s.id,
                s.name.c_str(), static_cast<int>(s.pid), err.c_str());
  }
  // As with port add, the verdict and reason are data, and the request itself succeeds.
  out.i32(rc);
  out.text(err);
  return ZEMTA_E_NONE;
}

}  // namespace

void addStateHandlers(Dispatcher& d) {
  d.add(wire::Op::StateSave, stateSave);
  d.add(wire::Op::StateApply, stateApply);
}

}  // namespace zemta
