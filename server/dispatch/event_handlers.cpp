// SPDX-License-Identifier: Apache-2.0
#include "dispatch/dispatcher.h"

namespace zemta {
namespace {

int32_t flowEventNextGet(Context& ctx, Session& s, wire::Reader& in, wire::Writer& out) {
  uint32_t tableId = in.u32();
  zemtaFlowEvent_t ev;
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  if (!ctx.events.popFlowEvent(s, tableId, &ev)) return ZEMTA_E_EMPTY;
  out.record(ev);
  return ZEMTA_E_NONE;
}

int32_t portEventNextGet(Context& ctx, Session& s, wire::Reader&, wire::Writer& out) {
  zemtaPortEvent_t ev;
  if (!ctx.events.popPortEvent(s, &ev)) return ZEMTA_E_EMPTY;
  out.record(ev);
  return ZEMTA_E_NONE;
}

}  // namespace

void addEventHandlers(Dispatcher& d) {
  d.add(wire::Op::FlowEventNextGet, flowEventNextGet);
  d.add(wire::Op::PortEventNextGet, portEventNextGet);
}

}  // namespace zemta
