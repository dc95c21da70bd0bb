// SPDX-License-Identifier: Apache-2.0
// The tunnel tables are read-only over the API: a Get replies the
// configuration record followed by the status record, a NextGet the key that
// follows, and the two sub-list NextGets take (owner, key).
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
}

}  // namespace zemta
