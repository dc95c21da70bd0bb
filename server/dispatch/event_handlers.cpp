// SPDX-License-Identifier: Apache-2.0
// Fetching queued events. The queues are the server's, not the data plane's,
// so these work while the data plane is down: a client told of an event must
// be able to fetch it, or it would never be told again.
#include "dispatch/dispatcher.h"

namespace zemta {
namespace {

int32_t flowEventNextGet(Context& ctx, Client& s, wire::Reader& in, wire::Writer& out) {
  uint32_t tableId = in.u32();
  zemtaFlowEvent_t ev;
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  if (!ctx.events.popFlowEvent(s.events, tableId, &ev)) return ZEMTA_E_EMPTY;
  out.record(ev);
  return ZEMTA_E_NONE;
}

int32_t portEventNextGet(Context& ctx, Client& s, wire::Reader&, wire::Writer& out) {
  zemtaPortEvent_t ev;
  if (!ctx.events.popPortEvent(s.events, &ev)) return ZEMTA_E_EMPTY;
  out.record(ev);
  return ZEMTA_E_NONE;
}

int32_t tableEventSubscribe(Context& ctx, Client& s, wire::Reader& in, wire::Writer&) {
  return clientWish(ctx, s, in, [&](bool on) { ctx.events.wantTableEvents(s.events, on); }, "asks for",
                    "no longer wants", "table-change events");
}

int32_t tableEventNextGet(Context& ctx, Client& s, wire::Reader&, wire::Writer& out) {
  zemtaTableEvent_t ev;
  if (!ctx.events.popTableEvent(s.events, &ev)) return ZEMTA_E_EMPTY;
  out.record(ev);
  return ZEMTA_E_NONE;
}

int32_t flowEventWatchOnly(Context& ctx, Client& s, wire::Reader& in, wire::Writer&) {
  return clientWish(ctx, s, in, [&](bool on) { s.events.setWatchOnly(on); }, "only watches", "deletes",
                    "aged flows");
}

}  // namespace

void addEventHandlers(Dispatcher& d) {
  d.add(wire::Op::FlowEventNextGet, flowEventNextGet, false);
  d.add(wire::Op::PortEventNextGet, portEventNextGet, false);
  d.add(wire::Op::TableEventSubscribe, tableEventSubscribe, false);
  d.add(wire::Op::TableEventNextGet, tableEventNextGet, false);
  d.add(wire::Op::FlowEventWatchOnly, flowEventWatchOnly, false);
}

}  // namespace zemta
