// SPDX-License-Identifier: Apache-2.0
// OAM at work: the state MEPs and remote MPs have learnt, OAM events for the
// clients that ask for them, and loopback.
#include "dispatch/dispatcher.h"
#include "oam/oam_engine.h"

namespace zemta {
namespace {

// Loopback requests: one operation, two calls.
constexpr uint32_t kLoopbackSend = 0, kLoopbackReply = 1;

// The lambda switches this client's share of OAM events on or off as `on` says. The two phrases
// and the noun name the wish in either direction for the log line.
int32_t oamEventSubscribe(Context& ctx, Client& s, wire::Reader& in, wire::Writer&) {
  return clientWish(ctx, s, in, [&](bool on) { ctx.events.wantOamEvents(s.events, on); }, "asks for",
                    "no longer wants", "OAM events");
}

int32_t oamEventNextGet(Context& ctx, Client& s, wire::Reader&, wire::Writer& out) {
  zemtaOamEvent_t ev;
  // Each call pops at most one event. An empty queue answers ZEMTA_E_EMPTY and writes no record,
  // so a client drains its events by calling until that status comes back.
  if (!ctx.events.popOamEvent(s.events, &ev)) return ZEMTA_E_EMPTY;
  out.record(ev);
  return ZEMTA_E_NONE;
}

int32_t mepStateGet(Context& ctx, Client&, wire::Reader& in, wire::Writer& out) {
  uint32_t id = in.u32();
  // The id is decoded before the engine is checked. A short request is therefore a protocol error
  // even on a server without an OAM engine, which otherwise answers ZEMTA_E_UNAVAIL.
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  if (!ctx.oam) return ZEMTA_E_UNAVAIL;
  zemtaOamMepState_t st;
  int32_t rc = ctx.oam->mepState(id, &st);
  if (rc == ZEMTA_E_NONE) out.record(st);
  return rc;
}

int32_t remoteMpStateGet(Context& ctx, Client&, wire::Reader& in, wire::Writer& out) {
  uint32_t id = in.u32();
  // The same order as for MEP state: decode first, then the engine check. The record is written
  // only when remoteMpState succeeds.
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  if (!ctx.oam) return ZEMTA_E_UNAVAIL;
  zemtaOamRemoteMpState_t st;
  int32_t rc = ctx.oam->remoteMpState(id, &st);
  if (rc == ZEMTA_E_NONE) out.record(st);
  return rc;
}

int32_t loopback(Context& ctx, Client&, wire::Reader& in, wire::Writer& out) {
  // Both calls begin with the call selector and the local MEP id. Send then carries eight bytes,
  // all passed to loopbackSend. Reply carries the transaction id that an earlier send returned.
  uint32_t what = in.u32(), lmepId = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  if (!ctx.oam) return ZEMTA_E_UNAVAIL;
  if (what == kLoopbackSend) {
    uint8_t mac[8];
    if (!in.bytes(mac, sizeof mac)) return ZEMTA_E_PROTOCOL;
    uint32_t id = 0;
    int32_t rc = ctx.oam->loopbackSend(lmepId, mac, &id);
    ctx.log.debug(Component::Oam, "loopback from MEP %u -> %d (transaction %u)", lmepId, rc, id);
    // The transaction id goes back only on success. The client later gives it, with the same
    // lmepId, to the reply call.
    if (rc == ZEMTA_E_NONE) out.u32(id);
    return rc;
  }
  // Any selector other than kLoopbackSend or kLoopbackReply is a parameter error. This check comes
  // after the engine check, so a server without an engine answers ZEMTA_E_UNAVAIL even to an
  // unknown selector.
  if (what != kLoopbackReply) return ZEMTA_E_PARAM;
  uint32_t id = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  uint32_t rtt = 0;
  int32_t rc = ctx.oam->loopbackReply(lmepId, id, &rtt);
  if (rc == ZEMTA_E_NONE) out.u32(rtt);
  return rc;
}

}  // namespace

void addOamRunHandlers(Dispatcher& d) {
  // Events are the server's: fetched also while the data plane is down.
  d.add(wire::Op::OamEventSubscribe, oamEventSubscribe, false);
  d.add(wire::Op::OamEventNextGet, oamEventNextGet, false);
  // These three pass no third argument, unlike the event calls above, and all of them also need
  // ctx.oam.
  d.add(wire::Op::OamMepStateGet, mepStateGet);
  d.add(wire::Op::OamRemoteMpStateGet, remoteMpStateGet);
  d.add(wire::Op::OamLoopback, loopback);
}

}  // namespace zemta
