// SPDX-License-Identifier: Apache-2.0
// Flow modify and flush, bucket delete, modify and replace, the port list,
// table-change events, and the shell with its output returned.
#include <cstring>
#include <vector>

#include "dataplane/forwarder.h"
#include "dispatch/dispatcher.h"
#include "dispatch/table_changes.h"
#include "shell/shell.h"

namespace zemta {
namespace {

// On success the event carries the entry as the flow store now holds it, found again by find(f);
// if find returns nothing, no change is recorded.
int32_t flowModify(Context& ctx, Client& s, wire::Reader& in, wire::Writer&) {
  zemtaFlowEntry_t f;
  if (!in.record(&f)) return ZEMTA_E_PROTOCOL;
  int32_t rc = ctx.dp.modifyFlow(f, nullptr);
  ctx.log.debug(Component::Flow, "modify flow in table %u (vlan 0x%04x) -> %d", f.tableId, f.vlanId,
                rc);
  if (rc == ZEMTA_E_NONE)
    if (const FlowSlot* slot = ctx.dp.flows.find(f))
      recordChange(ctx, s, {ZEMTA_CHANGE_MODIFY, ZEMTA_OBJECT_FLOW, f.tableId, 0, 1, &slot->entry});
  return rc;
}

// Cookie and mask are read as raw bytes in host order. Only an existing table or
// ZEMTA_FLOW_TABLE_ALL is flushed; the reply is the number of flows removed, and an event (count
// n, no entry) follows only when n is above zero.
int32_t flowFlush(Context& ctx, Client& s, wire::Reader& in, wire::Writer& out) {
  uint32_t table = in.u32();
  uint64_t cookie = 0, mask = 0;
  in.bytes(&cookie, sizeof cookie);
  in.bytes(&mask, sizeof mask);
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  if (table != ZEMTA_FLOW_TABLE_ALL && !ctx.dp.flows.table(table)) return ZEMTA_E_UNAVAIL;
  uint32_t n = ctx.dp.flushFlows(table, cookie, mask);
  ctx.log.debug(Component::Flow, "flush table 0x%x cookie 0x%llx/0x%llx: %u flows", table,
                static_cast<unsigned long long>(cookie), static_cast<unsigned long long>(mask), n);
  if (n > 0) recordChange(ctx, s, {ZEMTA_CHANGE_DELETE, ZEMTA_OBJECT_FLOW, table, 0, n, nullptr});
  out.u32(n);
  return ZEMTA_E_NONE;
}

// The group store checks the group and index; a change is recorded only when it reports success.
int32_t bucketDelete(Context& ctx, Client& s, wire::Reader& in, wire::Writer&) {
  uint32_t id = in.u32(), index = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  int32_t rc = ctx.dp.groups.removeBucket(id, index);
  ctx.log.debug(Component::Group, "delete bucket %u of group 0x%08x -> %d", index, id, rc);
  if (rc == ZEMTA_E_NONE) recordChange(ctx, s, {ZEMTA_CHANGE_DELETE, ZEMTA_OBJECT_BUCKET, id, index});
  return rc;
}

int32_t bucketModify(Context& ctx, Client& s, wire::Reader& in, wire::Writer&) {
  zemtaGroupBucketEntry_t b;
  if (!in.record(&b)) return ZEMTA_E_PROTOCOL;
  int32_t rc = ctx.dp.groups.modifyBucket(b, ctx.dp.ports);
  ctx.log.debug(Component::Group, "modify bucket %u of group 0x%08x -> %d", b.bucketIndex,
                b.groupId, rc);
  if (rc == ZEMTA_E_NONE)
    recordChange(ctx, s, {ZEMTA_CHANGE_MODIFY, ZEMTA_OBJECT_BUCKET, b.groupId, b.bucketIndex});
  return rc;
}

// count is checked against ZEMTA_GROUP_MAX_REPLACE before the vector is sized, and every bucket is
// read before replaceBuckets runs, so a short message changes nothing. A count of 0 is passed
// through as is.
int32_t bucketsReplace(Context& ctx, Client& s, wire::Reader& in, wire::Writer&) {
  uint32_t id = in.u32(), count = in.u32();
  if (!in.ok() || count > ZEMTA_GROUP_MAX_REPLACE) return ZEMTA_E_PROTOCOL;
  std::vector<zemtaGroupBucketEntry_t> buckets(count);
  for (auto& b : buckets)
    if (!in.record(&b)) return ZEMTA_E_PROTOCOL;
  int32_t rc = ctx.dp.groups.replaceBuckets(id, buckets.data(), buckets.size(), ctx.dp.ports);
  ctx.log.debug(Component::Group, "replace the buckets of group 0x%08x by %u -> %d", id, count, rc);
  if (rc == ZEMTA_E_NONE)
    recordChange(ctx, s, {ZEMTA_CHANGE_MODIFY, ZEMTA_OBJECT_GROUP, id, 0, count});
  return rc;
}

int32_t portInfoGet(Context& ctx, Client&, wire::Reader& in, wire::Writer& out) {
  uint32_t port = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  if (!ctx.dp.ports.exists(port)) return ZEMTA_E_NOT_FOUND;
  // Ring drops are collected into the port counters first, so rxDrops includes frames the kernel
  // dropped since the last read.
  if (ctx.forwarder) ctx.forwarder->countRingDrops();
  const PortCounters& c = ctx.dp.ports.counters(port);
  zemtaPortInfo_t info{};
  info.portNum = port;
  info.state = ctx.dp.ports.isUp(port) ? ZEMTA_PORT_STATE_UP : ZEMTA_PORT_STATE_DOWN;
  info.rxPackets = c.rxPackets;
  info.rxBytes = c.rxBytes;
  info.txPackets = c.txPackets;
  info.txBytes = c.txBytes;
  info.rxDrops = c.rxDrops;
  info.txDrops = c.txDrops;
  out.record(info);
  return ZEMTA_E_NONE;
}

// upper_bound gives the smallest port above the one asked, so ports {1, 3, 7} answer 3 with 7 and
// 7 with NOT_FOUND; a walk that starts from 0 never returns a port numbered 0.
int32_t portNextGet(Context& ctx, Client&, wire::Reader& in, wire::Writer& out) {
  uint32_t port = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  const auto& ports = ctx.dp.ports.ports();
  auto it = ports.upper_bound(port);
  if (it == ports.end()) return ZEMTA_E_NOT_FOUND;
  out.u32(it->first);
  return ZEMTA_E_NONE;
}

// Any nonzero value subscribes; 0 unsubscribes.
int32_t tableEventSubscribe(Context& ctx, Client& s, wire::Reader& in, wire::Writer&) {
  uint32_t on = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  ctx.events.wantTableEvents(s.events, on != 0);
  ctx.log.debug(Component::Event, "client %u (%s) %s table-change events", s.id, s.name.c_str(),
                on ? "asks for" : "no longer wants");
  return ZEMTA_E_NONE;
}

// Hands over one event per call; EMPTY means this client's queue is empty.
int32_t tableEventNextGet(Context& ctx, Client& s, wire::Reader&, wire::Writer& out) {
  zemtaTableEvent_t ev;
  if (!ctx.events.popTableEvent(s.events, &ev)) return ZEMTA_E_EMPTY;
  out.record(ev);
  return ZEMTA_E_NONE;
}

// The command's own status travels in the reply, so its output does too.
int32_t shellCommandOutput(Context& ctx, Client& s, wire::Reader& in, wire::Writer& out) {
  std::string line;
  // The command line is capped at kMaxShellCommand and the captured output at kMaxShellOutput; the
  // reply holds the status first, then the text.
  if (!in.text(&line, wire::kMaxShellCommand)) return ZEMTA_E_PROTOCOL;
  
  std::string text;
  int32_t status = ctx.shell.runCaptured(ctx, s, line, &text, wire::kMaxShellOutput);
  out.i32(status);
  out.text(text);
  return ZEMTA_E_NONE;
}

}  // namespace

void addChangeHandlers(Dispatcher& d) {
  d.add(wire::Op::FlowModify, flowModify);
  d.add(wire::Op::FlowFlush, flowFlush);
  d.add(wire::Op::GroupBucketEntryDelete, bucketDelete);
  d.add(wire::Op::GroupBucketEntryModify, bucketModify);
  d.add(wire::Op::GroupBucketsReplace, bucketsReplace);
  d.add(wire::Op::PortInfoGet, portInfoGet);
  d.add(wire::Op::PortNextGet, portNextGet);
  // Event queues are the server's, not the data plane's (see event_handlers.cpp).
  d.add(wire::Op::TableEventSubscribe, tableEventSubscribe, false);
  d.add(wire::Op::TableEventNextGet, tableEventNextGet, false);
  d.add(wire::Op::NeshCommandOutput, shellCommandOutput, false);
}

}  // namespace zemta
