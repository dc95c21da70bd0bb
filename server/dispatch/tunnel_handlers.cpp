// SPDX-License-Identifier: Apache-2.0
// The tunnel tables are read-only over the API: a Get replies the
// configuration record followed by the status record, a NextGet the key that
// follows, and the two sub-list NextGets take (owner, key).
#include "dispatch/dispatcher.h"

namespace zemta {
namespace {

template <typename Config, typename Status>
using GetFn = int32_t (TunnelStore::*)(uint32_t, Config*, Status*) const;
using NextFn = int32_t (TunnelStore::*)(uint32_t, uint32_t*) const;
using NextMemberFn = int32_t (TunnelStore::*)(uint32_t, uint32_t, uint32_t*) const;

// Table names for the tunnel component's debug lines.
constexpr char kTenant[] = "tenant";
constexpr char kPort[] = "tunnel port";
constexpr char kNextHop[] = "next hop";
constexpr char kEcmpGroup[] = "ECMP group";
constexpr char kPortTenant[] = "tenant of tunnel port";
constexpr char kEcmpMember[] = "member of ECMP group";

// IDs in hex: a tunnel port ID packs its type above its index.
void traceNext(Context& ctx, const char* kind, uint32_t id, uint32_t next, int32_t rc) {
  if (rc == ZEMTA_E_NONE)
    ctx.log.debug(Component::Tunnel, "next %s after 0x%x: 0x%x", kind, id, next);
  else
    ctx.log.debug(Component::Tunnel, "next %s after 0x%x -> %d", kind, id, rc);
}

template <typename Config, typename Status, GetFn<Config, Status> get, const char* kind>
int32_t getEntry(Context& ctx, Session&, wire::Reader& in, wire::Writer& out) {
  uint32_t id = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  Config config{};
  Status status{};
  int32_t rc = (ctx.dp.tunnels.*get)(id, &config, &status);
  ctx.log.debug(Component::Tunnel, "get %s 0x%x -> %d", kind, id, rc);
  if (rc != ZEMTA_E_NONE) return rc;
  out.record(config);
  out.record(status);
  return ZEMTA_E_NONE;
}

template <NextFn next, const char* kind>
int32_t nextEntry(Context& ctx, Session&, wire::Reader& in, wire::Writer& out) {
  uint32_t id = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  uint32_t following = 0;
  int32_t rc = (ctx.dp.tunnels.*next)(id, &following);
  traceNext(ctx, kind, id, following, rc);
  if (rc != ZEMTA_E_NONE) return rc;
  out.u32(following);
  return ZEMTA_E_NONE;
}

template <NextMemberFn next, const char* kind>
int32_t nextMember(Context& ctx, Session&, wire::Reader& in, wire::Writer& out) {
  uint32_t owner = in.u32();
  uint32_t id = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  uint32_t following = 0;
  int32_t rc = (ctx.dp.tunnels.*next)(owner, id, &following);
  if (rc == ZEMTA_E_NONE)
    ctx.log.debug(Component::Tunnel, "next %s 0x%x after 0x%x: 0x%x", kind, owner, id, following);
  else
    ctx.log.debug(Component::Tunnel, "next %s 0x%x after 0x%x -> %d", kind, owner, id, rc);
  if (rc != ZEMTA_E_NONE) return rc;
  out.u32(following);
  return ZEMTA_E_NONE;
}

}  // namespace

void addTunnelHandlers(Dispatcher& d) {
  using S = TunnelStore;
  d.add(wire::Op::TunnelTenantGet,
        getEntry<zemtaTunnelTenantConfig_t, zemtaTunnelTenantStatus_t, &S::getTenant, kTenant>);
  d.add(wire::Op::TunnelTenantNextGet, nextEntry<&S::nextTenant, kTenant>);
  d.add(wire::Op::TunnelPortGet,
        getEntry<zemtaTunnelPortConfig_t, zemtaTunnelPortStatus_t, &S::getPort, kPort>);
  d.add(wire::Op::TunnelPortNextGet, nextEntry<&S::nextPort, kPort>);
  d.add(wire::Op::TunnelNextHopGet,
        getEntry<zemtaTunnelNextHopConfig_t, zemtaTunnelNextHopStatus_t, &S::getNextHop, kNextHop>);
  d.add(wire::Op::TunnelNextHopNextGet, nextEntry<&S::nextNextHop, kNextHop>);
  d.add(wire::Op::TunnelEcmpGroupGet,
        getEntry<zemtaTunnelEcmpGroupConfig_t, zemtaTunnelEcmpGroupStatus_t, &S::getEcmpGroup, kEcmpGroup>);
  d.add(wire::Op::TunnelEcmpGroupNextGet, nextEntry<&S::nextEcmpGroup, kEcmpGroup>);
  d.add(wire::Op::TunnelPortTenantNextGet, nextMember<&S::nextPortTenant, kPortTenant>);
  d.add(wire::Op::TunnelEcmpMemberNextGet, nextMember<&S::nextEcmpMember, kEcmpMember>);
}

}  // namespace zemta
