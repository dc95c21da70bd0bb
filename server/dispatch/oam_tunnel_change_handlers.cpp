// SPDX-License-Identifier: Apache-2.0
// Add, modify and delete for every OAM and tunnel table. The stores check
// references exactly as they do for the state file loader, which calls the
// same methods; each handler only decodes, calls and records the change.
#include <type_traits>

#include "dispatch/dispatcher.h"
#include "dispatch/table_changes.h"

namespace zemta {
namespace {

// The store a handler works on.
template <typename Store>
Store& storeOf(Context& ctx) {
  // Picks the store at compile time from the template type. OamStore and TunnelStore get their own
  // table. Any other type, here Tables, gets the whole table set, so add and modify for the tunnel
  // tables that name things outside their store go through Tables' own methods.
  if constexpr (std::is_same_v<Store, OamStore>)
    return ctx.tables.oam;
  else if constexpr (std::is_same_v<Store, TunnelStore>)
    return ctx.tables.tunnels;
  else
    return ctx.tables;
}

// Add and modify share this handler. The request is a key followed by a Config record, and Fn is
// called through a member pointer on whatever storeOf picks. Change only chooses the log verb and
// the recorded change: anything but ZEMTA_CHANGE_ADD logs as "modify".
template <typename Config, typename Store, int32_t (Store::*Fn)(uint32_t, const Config&),
          uint32_t Object, uint32_t Change, Component Comp>
int32_t keyedApply(Context& ctx, Client& s, wire::Reader& in, wire::Writer&) {
  uint32_t key = in.u32();
  Config config;
  if (!in.record(&config)) return ZEMTA_E_PROTOCOL;
  Store& store = storeOf<Store>(ctx);
  int32_t rc = (store.*Fn)(key, config);
  ctx.log.debug(Comp, "%s %s %u -> %d", Change == ZEMTA_CHANGE_ADD ? "add" : "modify",
                objectName(Object), key, rc);
  // Only a success is recorded. A refused call publishes no table event, writes no change line and
  // does not wake the OAM engine.
  if (rc == ZEMTA_E_NONE) recordChange(ctx, s, {Change, Object, key});
  return rc;
}

// Delete takes only a key and always runs on Store itself, never on the Checked type. So a tunnel
// delete goes straight to TunnelStore even where its add goes through Tables.
template <typename Store, int32_t (Store::*Fn)(uint32_t), uint32_t Object, Component Comp>
int32_t keyedRemove(Context& ctx, Client& s, wire::Reader& in, wire::Writer&) {
  uint32_t key = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  Store& store = storeOf<Store>(ctx);
  int32_t rc = (store.*Fn)(key);
  ctx.log.debug(Comp, "delete %s %u -> %d", objectName(Object), key, rc);
  if (rc == ZEMTA_E_NONE) recordChange(ctx, s, {ZEMTA_CHANGE_DELETE, Object, key});
  return rc;
}

// Serves relations between two keys. The first word is passed first to Fn and becomes the event's
// key, and the second becomes its subKey. For example, owner 3 and member 7 on an MLP member add
// log as "added OAM MLP member 7 of 3".
template <typename Store, int32_t (Store::*Fn)(uint32_t, uint32_t), uint32_t Object,
          uint32_t Change, Component Comp>
int32_t pairChange(Context& ctx, Client& s, wire::Reader& in, wire::Writer&) {
  uint32_t owner = in.u32(), member = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  Store& store = storeOf<Store>(ctx);
  int32_t rc = (store.*Fn)(owner, member);
  // Any Change other than ZEMTA_CHANGE_ADD logs as "delete", the only other kind these relations
  // register.
  ctx.log.debug(Comp, "%s %s %u/%u -> %d", Change == ZEMTA_CHANGE_ADD ? "add" : "delete",
                objectName(Object), owner, member, rc);
  if (rc == ZEMTA_E_NONE) recordChange(ctx, s, {Change, Object, owner, member});
  return rc;
}

constexpr uint32_t kAdd = ZEMTA_CHANGE_ADD, kMod = ZEMTA_CHANGE_MODIFY, kDel = ZEMTA_CHANGE_DELETE;

}  // namespace

// Checked is where add and modify go: the store itself, or the data plane
// where a field names something outside the store (tunnel_rules.cpp).
#define ZEMTA_KEYED(OpBase, Checked, Store, Config, addFn, modFn, delFn, Object, Comp)             \
  d.add(wire::Op::OpBase##Add, keyedApply<Config, Checked, &Checked::addFn, Object, kAdd, Comp>); \
  d.add(wire::Op::OpBase##Modify,                                                                 \
        keyedApply<Config, Checked, &Checked::modFn, Object, kMod, Comp>);                        \
  d.add(wire::Op::OpBase##Delete, keyedRemove<Store, &Store::delFn, Object, Comp>);

// Registers add, modify and delete for nine keyed tables, then add and delete only for three
// two-key relations, which have no modify.
void addOamTunnelChangeHandlers(Dispatcher& d) {
  constexpr Component kOam = Component::Oam, kTun = Component::Tunnel;
  // The five OAM tables are checked and deleted in OamStore. Below, tenant, port and next hop add
  // and modify through Tables, while the ECMP group stays in TunnelStore for all three calls.
  ZEMTA_KEYED(OamMeg, OamStore, OamStore, zemtaOamMegConfig_t, addMeg, modifyMeg, removeMeg,
              ZEMTA_OBJECT_OAM_MEG, kOam)
  ZEMTA_KEYED(OamMep, OamStore, OamStore, zemtaOamMepConfig_t, addMep, modifyMep, removeMep,
              ZEMTA_OBJECT_OAM_MEP, kOam)
  ZEMTA_KEYED(OamMip, OamStore, OamStore, zemtaOamMipConfig_t, addMip, modifyMip, removeMip,
              ZEMTA_OBJECT_OAM_MIP, kOam)
  ZEMTA_KEYED(OamRemoteMp, OamStore, OamStore, zemtaOamRemoteMpConfig_t, addRemoteMp, modifyRemoteMp,
              removeRemoteMp, ZEMTA_OBJECT_OAM_RMP, kOam)
  ZEMTA_KEYED(OamMlpGroup, OamStore, OamStore, zemtaOamMlpGroupConfig_t, addMlpGroup, modifyMlpGroup,
              removeMlpGroup, ZEMTA_OBJECT_OAM_MLP, kOam)
  ZEMTA_KEYED(TunnelTenant, Tables, TunnelStore, zemtaTunnelTenantConfig_t, addTunnelTenant,
              modifyTunnelTenant,
              removeTenant, ZEMTA_OBJECT_TUNNEL_TENANT, kTun)
  ZEMTA_KEYED(TunnelPort, Tables, TunnelStore, zemtaTunnelPortConfig_t, addTunnelPort,
              modifyTunnelPort, removePort,
              ZEMTA_OBJECT_TUNNEL_PORT, kTun)
  ZEMTA_KEYED(TunnelNextHop, Tables, TunnelStore, zemtaTunnelNextHopConfig_t, addTunnelNextHop,
              modifyTunnelNextHop,
              removeNextHop, ZEMTA_OBJECT_TUNNEL_NEXT_HOP, kTun)
  ZEMTA_KEYED(TunnelEcmpGroup, TunnelStore, TunnelStore, zemtaTunnelEcmpGroupConfig_t, addEcmpGroup,
              modifyEcmpGroup, removeEcmpGroup, ZEMTA_OBJECT_TUNNEL_ECMP, kTun)
  d.add(wire::Op::OamMepProtectionAdd,
        pairChange<OamStore, &OamStore::addMlpMember, ZEMTA_OBJECT_OAM_MLP_MEMBER, kAdd, kOam>);
  // A member is removed with the same two words that added it, so the event's key and subKey match
  // the add's.
  d.add(wire::Op::OamMepProtectionDelete,
        pairChange<OamStore, &OamStore::removeMlpMember, ZEMTA_OBJECT_OAM_MLP_MEMBER, kDel, kOam>);
  // The first request word is passed first to attachTenant and detachTenant and is the event key;
  // the second is the subKey.
  d.add(wire::Op::TunnelPortTenantAdd,
        pairChange<TunnelStore, &TunnelStore::attachTenant, ZEMTA_OBJECT_TUNNEL_PORT_TENANT, kAdd,
                   kTun>);
  d.add(wire::Op::TunnelPortTenantDelete,
        pairChange<TunnelStore, &TunnelStore::detachTenant, ZEMTA_OBJECT_TUNNEL_PORT_TENANT, kDel,
                   kTun>);
  // ECMP membership follows the same two-word layout, with the first word as the key.
  d.add(wire::Op::TunnelEcmpMemberAdd,
        pairChange<TunnelStore, &TunnelStore::addEcmpMember, ZEMTA_OBJECT_TUNNEL_ECMP_MEMBER, kAdd,
                   kTun>);
  d.add(wire::Op::TunnelEcmpMemberDelete,
        pairChange<TunnelStore, &TunnelStore::removeEcmpMember, ZEMTA_OBJECT_TUNNEL_ECMP_MEMBER,
                   kDel, kTun>);
}
#undef ZEMTA_KEYED

}  // namespace zemta
