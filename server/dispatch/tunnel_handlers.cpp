// SPDX-License-Identifier: Apache-2.0
// The tunnel tables are read-only over the API: a Get replies the
// configuration record followed by the status record, a NextGet the key that
// follows, and the two sub-list NextGets take (owner, key).
#include "dataplane/forwarder.h"
#include "dispatch/table_handlers.h"

namespace zemta {
namespace {

// Table names for the tunnel component's debug lines.
constexpr char kTenant[] = "tenant";
constexpr char kPort[] = "tunnel port";
constexpr char kNextHop[] = "next hop";
constexpr char kEcmpGroup[] = "ECMP group";
constexpr char kPortTenant[] = "tenant of tunnel port";
constexpr char kEcmpMember[] = "member of ECMP group";

// The data path's counters of a tunnel port; zeros where frames never
// flowed (no forwarder, as in unit tests).
int32_t tunnelPortStatsGet(Context& ctx, Client&, wire::Reader& in, wire::Writer& out) {
  uint32_t port = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  if (ctx.tables.tunnels.getPort(port, nullptr, nullptr) != ZEMTA_E_NONE) return ZEMTA_E_NOT_FOUND;
  zemtaTunnelPortStats_t st{};
  if (ctx.forwarder) {
    // The forwarding thread recompiles the overlay's tables, counters
    // included, when the tunnel tables change: read with it held.
    ForwardingGate::Hold hold(ctx.tables.gate);
    dp::TunnelPortCounters c = ctx.forwarder->pipeline().overlay().portCounters(port);
    st = zemtaTunnelPortStats_t{c.rxFrames, c.rxBytes, c.txFrames, c.txBytes, c.rxDrops,
                                c.txDrops, {}};
  }
  out.record(st);
  return ZEMTA_E_NONE;
}

}  // namespace

void addTunnelHandlers(Dispatcher& d) {
  using wire::Op;
  using S = TunnelStore;
  constexpr auto t = &Tables::tunnels;
  constexpr auto c = Component::Tunnel;
  d.add(Op::TunnelTenantGet, handlers::getPair<t, &S::getTenant, c, kTenant>);
  d.add(Op::TunnelTenantNextGet, handlers::nextKey<t, &S::nextTenant, c, kTenant>);
  d.add(Op::TunnelPortGet, handlers::getPair<t, &S::getPort, c, kPort>);
  d.add(Op::TunnelPortNextGet, handlers::nextKey<t, &S::nextPort, c, kPort>);
  d.add(Op::TunnelNextHopGet, handlers::getPair<t, &S::getNextHop, c, kNextHop>);
  d.add(Op::TunnelNextHopNextGet, handlers::nextKey<t, &S::nextNextHop, c, kNextHop>);
  d.add(Op::TunnelEcmpGroupGet, handlers::getPair<t, &S::getEcmpGroup, c, kEcmpGroup>);
  d.add(Op::TunnelEcmpGroupNextGet, handlers::nextKey<t, &S::nextEcmpGroup, c, kEcmpGroup>);
  d.add(Op::TunnelPortTenantNextGet, handlers::nextSubKey<t, &S::nextPortTenant, c, kPortTenant>);
  d.add(Op::TunnelEcmpMemberNextGet,
        handlers::nextSubKey<t, &S::nextEcmpMember, c, kEcmpMember>);
  d.add(Op::TunnelPortStatsGet, tunnelPortStatsGet);
}

}  // namespace zemta
