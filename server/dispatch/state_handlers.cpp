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

int32_t stateSave(Context& ctx, Client& s, wire::Reader& in, wire::Writer& out) {
  uint64_t offset = 0;
  if (!in.bytes(&offset, sizeof offset)) return ZEMTA_E_PROTOCOL;
  if (offset == 0) {
    s.stateOut = saveStateText(ctx.tables);
    ctx.log.debug(Component::State, "client %u (%s) saves the state: %zu bytes", s.id,
                  s.name.c_str(), s.stateOut.size());
  }
  if (offset > s.stateOut.size()) return ZEMTA_E_PARAM;
  uint64_t total = s.stateOut.size();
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
  if (first) s.stateIn.clear();
  if (s.stateIn.size() + piece.size() > wire::kMaxStateText) {
    std::string().swap(s.stateIn);
    return ZEMTA_E_LIMIT;
  }
  s.stateIn += piece;
  if (!last) return ZEMTA_E_NONE;
  std::string text;
  text.swap(s.stateIn);
  std::string err;
  int32_t rc = applyStateText(text, ctx.tables, ctx.clock, &err);
  ctx.log.debug(Component::State, "client %u (%s) applies a state of %zu bytes -> %d", s.id,
                s.name.c_str(), text.size(), rc);
  if (rc == ZEMTA_E_NONE) {
    // Ageing timers follow the flows through the store's listener.
    recordChange(ctx, s, {ZEMTA_CHANGE_MODIFY, ZEMTA_OBJECT_STATE, 0, 0,
                          static_cast<uint32_t>(ctx.tables.flows.size())});
    if (ctx.forwarder) ctx.forwarder->bindNamed();
  } else {
    ctx.log.msg(Severity::Notice, "client %u (%s, pid %d): state refused: %s", s.id,
                s.name.c_str(), static_cast<int>(s.pid), err.c_str());
  }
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
