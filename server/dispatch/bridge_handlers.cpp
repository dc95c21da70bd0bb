// SPDX-License-Identifier: Apache-2.0
// What a table does on a miss, and what the bridge does per VLAN (learning,
// flooding, limits): set and read back.
#include "store/table_roles.h"
#include "dispatch/dispatcher.h"
#include "dispatch/table_changes.h"

namespace zemta {
namespace {

// setTableMiss decides whether the table and rule are accepted; on success the change event
// carries missInForce(table, miss), not the raw value asked for.
int32_t tableMissSet(Context& ctx, Client& s, wire::Reader& in, wire::Writer&) {
  uint32_t table = in.u32(), miss = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  int32_t rc = ctx.tables.setTableMiss(table, miss);
  ctx.log.debug(Component::Flow, "set the miss rule of table %u to %u -> %d", table, miss, rc);
  if (rc == ZEMTA_E_NONE)
    recordChange(ctx, s, {ZEMTA_CHANGE_MODIFY, ZEMTA_OBJECT_FLOW_TABLE, table,
                          missInForce(table, miss)});
  return rc;
}

// An unknown table gives UNAVAIL; the stored rule goes through missInForce, as in the change
// event, so a read-back and the event agree.
int32_t tableMissGet(Context& ctx, Client&, wire::Reader& in, wire::Writer& out) {
  uint32_t table = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  const FlowTableDef* t = ctx.tables.flows.table(table);
  ctx.log.debug(Component::Flow, "get the miss rule of table %u -> %d", table,
                t ? ZEMTA_E_NONE : ZEMTA_E_UNAVAIL);
  if (!t) return ZEMTA_E_UNAVAIL;
  out.u32(missInForce(table, t->miss));
  return ZEMTA_E_NONE;
}

// A failed record read returns PROTOCOL before anything is set; the change event names only the
// VLAN, and readers fetch the settings with vlanGet.
int32_t vlanSet(Context& ctx, Client& s, wire::Reader& in, wire::Writer&) {
  uint32_t vid = in.u32();
  zemtaVlanConfig_t c;
  if (!in.record(&c)) return ZEMTA_E_PROTOCOL;
  int32_t rc = ctx.tables.setVlan(vid, c);
  ctx.log.debug(Component::Flow, "set VLAN %u: learning %u, flood group 0x%08x, at most %u learned, idle %u s -> %d",
                vid, c.learning, c.floodGroupId, c.maxLearned, c.idleTime, rc);
  if (rc == ZEMTA_E_NONE) recordChange(ctx, s, {ZEMTA_CHANGE_MODIFY, ZEMTA_OBJECT_VLAN, vid});
  return rc;
}

// VLAN 0 stands for the whole switch: maxLearned is the switch-wide limit, the learned count and
// counters are totals over all VLANs, and the rest of the config stays zero.
int32_t vlanGet(Context& ctx, Client&, wire::Reader& in, wire::Writer& out) {
  uint32_t vid = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  ctx.log.debug(Component::Flow, "get VLAN %u -> %d", vid, vid > ZEMTA_VLAN_MAX ? ZEMTA_E_PARAM : 0);
  if (vid > ZEMTA_VLAN_MAX) return ZEMTA_E_PARAM;
  const VlanTable& v = ctx.tables.vlans;
  zemtaVlanConfig_t c{};
  zemtaVlanStatus_t st{};
  VlanCounters n;
  if (vid == 0) {
    c.maxLearned = v.switchLimit;
    st.learnedCount = ctx.tables.flows.learnedTotal();
    n = v.totals();
  } else {
    c = v.config(vid);
    st.learnedCount = ctx.tables.flows.learnedIn(vid);
    n = v.counters(vid);
  }
  st.learned = n.learned;
  st.moved = n.moved;
  st.movesLimited = n.movesLimited;
  st.notLearned = n.notLearned;
  st.flooded = n.flooded;
  out.record(c);
  out.record(st);
  return ZEMTA_E_NONE;
}

}  // namespace

void addBridgeHandlers(Dispatcher& d) {
  d.add(wire::Op::FlowTableMissSet, tableMissSet);
  d.add(wire::Op::FlowTableMissGet, tableMissGet);
  d.add(wire::Op::VlanConfigSet, vlanSet);
  d.add(wire::Op::VlanConfigGet, vlanGet);
}

}  // namespace zemta
