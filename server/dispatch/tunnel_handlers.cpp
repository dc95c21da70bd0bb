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

template <typename Config, typename Status, GetFn<Config, Status> get>
int32_t getEntry(Context& ctx, Session&, wire::Reader& in, wire::Writer& out) {
  uint32_t id = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  Config config{};
  Status status{};
  int32_t rc = (ctx.dp.tunnels.*get)(id, &config, &status);
  if (rc != ZEMTA_E_NONE) return rc;
  out.record(config);
  out.record(status);
  return ZEMTA_E_NONE;
}

template <NextFn next>
int32_t nextEntry(Context& ctx, Session&, wire::Reader& in, wire::Writer& out) {
  uint32_t id = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  uint32_t following = 0;
  int32_t rc = (ctx.dp.tunnels.*next)(id, &following);
  if (rc != ZEMTA_E_NONE) return rc;
  out.u32(following);
  return ZEMTA_E_NONE;
}

template <NextMemberFn next>
int32_t nextMember(Context& ctx, Session&, wire::Reader& in, wire::Writer& out) {
  uint32_t owner = in.u32();
  uint32_t id = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  uint32_t following = 0;
  int32_t rc = (ctx.dp.tunnels.*next)(owner, id, &following);
  if (rc != ZEMTA_E_NONE) return rc;
  out.u32(following);
  return ZEMTA_E_NONE;
}

}  // namespace

void addTunnelHandlers(Dispatcher& d) {
  using S = TunnelStore;
  d.add(wire::Op::TunnelTenantGet,
        getEntry<zemtaTunnelTenantConfig_t, zemtaTunnelTenantStatus_t, &S::getTenant>);
  d.add(wire::Op::TunnelTenantNextGet, nextEntry<&S::nextTenant>);
  d.add(wire::Op::TunnelPortGet,
        getEntry<zemtaTunnelPortConfig_t, zemtaTunnelPortStatus_t, &S::getPort>);
  d.add(wire::Op::TunnelPortNextGet, nextEntry<&S::nextPort>);
  d.add(wire::Op::TunnelNextHopGet,
        getEntry<zemtaTunnelNextHopConfig_t, zemtaTunnelNextHopStatus_t, &S::getNextHop>);
  d.add(wire::Op::TunnelNextHopNextGet, nextEntry<&S::nextNextHop>);
  d.add(wire::Op::TunnelEcmpGroupGet,
        getEntry<zemtaTunnelEcmpGroupConfig_t, zemtaTunnelEcmpGroupStatus_t, &S::getEcmpGroup>);
  d.add(wire::Op::TunnelEcmpGroupNextGet, nextEntry<&S::nextEcmpGroup>);
  d.add(wire::Op::TunnelPortTenantNextGet, nextMember<&S::nextPortTenant>);
  d.add(wire::Op::TunnelEcmpMemberNextGet, nextMember<&S::nextEcmpMember>);
}

}  // namespace zemta
