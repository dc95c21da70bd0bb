// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <cstring>

#include "decode.h"
#include "dispatch/dispatcher.h"
#include "dispatch/table_changes.h"

namespace zemta {
namespace {

// The whole flow as the dump tools would print it, for the detail level.
void logFlowDetail(Context& ctx, const zemtaFlowEntry_t& f) {
  // The flow is decoded only when detail logging is on, so a plain add or delete never pays for
  // the text.
  if (!ctx.log.detailOn(Component::Flow)) return;
  char text[700];
  decodeFlow(f, text, sizeof text);
  ctx.log.detail(Component::Flow, "%s", text);
}

int32_t tableSupported(Context& ctx, Client&, wire::Reader& in, wire::Writer&) {
  uint32_t id = in.u32();
  // The answer is the table's existence alone: ZEMTA_E_NONE or ZEMTA_E_UNAVAIL, with no reply
  // payload.
  return ctx.tables.flows.table(id) ? ZEMTA_E_NONE : ZEMTA_E_UNAVAIL;
}

int32_t tableNameGet(Context& ctx, Client&, wire::Reader& in, wire::Writer& out) {
  const FlowTableDef* t = ctx.tables.flows.table(in.u32());
  if (!t) return ZEMTA_E_UNAVAIL;
  out.text(t->name);
  return ZEMTA_E_NONE;
}

int32_t tableInfoGet(Context& ctx, Client&, wire::Reader& in, wire::Writer& out) {
  const FlowTableDef* t = ctx.tables.flows.table(in.u32());
  if (!t) return ZEMTA_E_UNAVAIL;
  // The record is zeroed first, so every field not copied from the table reads 0.
  zemtaFlowTableInfo_t info{};
  info.numEntries = t->count;
  info.maxEntries = t->capacity;
  info.lookupCount = t->lookups;
  info.matchedCount = t->matches;
  out.record(info);
  return ZEMTA_E_NONE;
}

int32_t entryInit(Context& ctx, Client&, wire::Reader& in, wire::Writer&) {
  // Only checks that the table exists. No entry is built on the server and no reply is written.
  return ctx.tables.flows.table(in.u32()) ? ZEMTA_E_NONE : ZEMTA_E_UNAVAIL;
}

int32_t flowAdd(Context& ctx, Client& s, wire::Reader& in, wire::Writer&) {
  zemtaFlowEntry_t f;
  if (!in.record(&f)) return ZEMTA_E_PROTOCOL;
  int32_t rc = ctx.tables.addFlow(f);
  // Every attempt is logged with its result, but the change is recorded only on success and
  // carries the flow as sent.
  ctx.log.debug(Component::Flow, "add flow to table %u (vlan 0x%04x) -> %d", f.tableId, f.vlanId, rc);
  logFlowDetail(ctx, f);
  if (rc == ZEMTA_E_NONE) recordChange(ctx, s, {ZEMTA_CHANGE_ADD, ZEMTA_OBJECT_FLOW, f.tableId, 0, 1, &f});
  return rc;
}

int32_t flowDelete(Context& ctx, Client& s, wire::Reader& in, wire::Writer&) {
  zemtaFlowEntry_t f;
  if (!in.record(&f)) return ZEMTA_E_PROTOCOL;
  // An unknown table is refused as ZEMTA_E_UNAVAIL before any removal is tried.
  if (!ctx.tables.flows.table(f.tableId)) return ZEMTA_E_UNAVAIL;
  FlowSlot removed;
  int32_t rc = ctx.tables.removeFlow(f, &removed);
  if (rc == ZEMTA_E_NONE)
    recordChange(ctx, s, {ZEMTA_CHANGE_DELETE, ZEMTA_OBJECT_FLOW, f.tableId, 0, 1, &removed.entry});
  ctx.log.debug(Component::Flow, "delete flow from table %u (vlan 0x%04x) -> %d", f.tableId,
                f.vlanId, rc);
  logFlowDetail(ctx, f);
  return rc;
}

// Replies with the flow after the given one and, read ahead, up to `want`
// flows in all that follow it in the same table, so that a walk costs one
// round trip per batch. Each batch is consecutive at the moment it is read.
int32_t flowNextGet(Context& ctx, Client&, wire::Reader& in, wire::Writer& out) {
  zemtaFlowEntry_t f;
  if (!in.record(&f)) return ZEMTA_E_PROTOCOL;
  uint32_t want = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  if (!ctx.tables.flows.table(f.tableId)) return ZEMTA_E_UNAVAIL;
  // A fault rule on this call must see every call, so no read-ahead then.
  if (ctx.faults.covers(wire::Op::FlowNextGet)) want = 1;
  // The clamp turns a `want` of 0 into 1 and caps a larger one at kMaxFlowBatch, which `batch` is
  // sized for. For example, want 0 reads one flow.
  want = std::clamp<uint32_t>(want, 1, wire::kMaxFlowBatch);
  const FlowSlot* batch[wire::kMaxFlowBatch];
  size_t count = ctx.tables.flows.nextBatch(f, want, batch);
  // An empty batch means there is no flow after `f`, and dispatch counts that ZEMTA_E_NOT_FOUND as
  // the end of a walk. Otherwise the reply is a u32 count followed by that many flow records.
  if (count == 0) return ZEMTA_E_NOT_FOUND;
  out.u32(static_cast<uint32_t>(count));
  for (size_t n = 0; n < count; ++n) out.record(batch[n]->entry);
  return ZEMTA_E_NONE;
}

int32_t flowStatsGet(Context& ctx, Client&, wire::Reader& in, wire::Writer& out) {
  zemtaFlowEntry_t f;
  if (!in.record(&f)) return ZEMTA_E_PROTOCOL;
  // Reading statistics is not a lookup of the data plane: a dump must not
  // change the counts that table info and "show tables" report.
  if (!ctx.tables.flows.table(f.tableId)) return ZEMTA_E_UNAVAIL;
  const FlowSlot* slot = ctx.tables.flows.find(f);
  if (!slot) return ZEMTA_E_NOT_FOUND;
  zemtaFlowStats_t stats;
  ctx.tables.flows.fillStats(*slot, &stats);
  out.record(stats);
  return ZEMTA_E_NONE;
}

int32_t flowModify(Context& ctx, Client& s, wire::Reader& in, wire::Writer&) {
  zemtaFlowEntry_t f;
  if (!in.record(&f)) return ZEMTA_E_PROTOCOL;
  // After a successful modify, the change carries the stored entry, found again afterwards. If
  // that lookup finds nothing, no change is recorded even though the call succeeds.
  int32_t rc = ctx.tables.modifyFlow(f, nullptr);
  ctx.log.debug(Component::Flow, "modify flow in table %u (vlan 0x%04x) -> %d", f.tableId, f.vlanId,
                rc);
  if (rc == ZEMTA_E_NONE)
    if (const FlowSlot* slot = ctx.tables.flows.find(f))
      recordChange(ctx, s, {ZEMTA_CHANGE_MODIFY, ZEMTA_OBJECT_FLOW, f.tableId, 0, 1, &slot->entry});
  return rc;
}

int32_t flowFlush(Context& ctx, Client& s, wire::Reader& in, wire::Writer& out) {
  uint32_t table = in.u32();
  uint64_t cookie = 0, mask = 0;
  in.bytes(&cookie, sizeof cookie);
  in.bytes(&mask, sizeof mask);
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  // ZEMTA_FLOW_TABLE_ALL passes without a table check; any other id must name an existing table.
  if (table != ZEMTA_FLOW_TABLE_ALL && !ctx.tables.flows.table(table)) return ZEMTA_E_UNAVAIL;
  uint32_t n = ctx.tables.flushFlows(table, cookie, mask);
  ctx.log.debug(Component::Flow, "flush table 0x%x cookie 0x%llx/0x%llx: %u flows", table,
                static_cast<unsigned long long>(cookie), static_cast<unsigned long long>(mask), n);
  // A flush records one delete change holding the flushed count and no entry, and records none
  // when nothing matched. The reply is the count either way, so 0 is still success.
  if (n > 0) recordChange(ctx, s, {ZEMTA_CHANGE_DELETE, ZEMTA_OBJECT_FLOW, table, 0, n, nullptr});
  out.u32(n);
  return ZEMTA_E_NONE;
}

}  // namespace

void addFlowHandlers(Dispatcher& d) {
  // Every flow call takes the defaults: it needs the data plane ready and is refused before
  // registration.
  d.add(wire::Op::FlowTableSupported, tableSupported);
  d.add(wire::Op::FlowTableNameGet, tableNameGet);
  d.add(wire::Op::FlowTableInfoGet, tableInfoGet);
  d.add(wire::Op::FlowEntryInit, entryInit);
  d.add(wire::Op::FlowAdd, flowAdd);
  d.add(wire::Op::FlowDelete, flowDelete);
  d.add(wire::Op::FlowNextGet, flowNextGet);
  d.add(wire::Op::FlowStatsGet, flowStatsGet);
  d.add(wire::Op::FlowModify, flowModify);
  d.add(wire::Op::FlowFlush, flowFlush);
}

}  // namespace zemta
