// SPDX-License-Identifier: Apache-2.0
#include "dataplane/learning.h"

#include <cstring>

#include "dataplane/packet.h"
#include "decode.h"
#include "context/context.h"
#include "events/switch_change.h"
#include "frame_text.h"
#include "store/vlan_table.h"

namespace zemta::dp {
namespace {

// The most lines per one-second window that are logged one by one.
constexpr uint32_t kLoggedPerSecond = 20;

// Writes the low 48 bits with the last byte lowest, so that out[0] is the first MAC byte.
void putMac(uint64_t mac, uint8_t out[6]) {
  for (int i = 5; i >= 0; --i, mac >>= 8) out[i] = static_cast<uint8_t>(mac);
}

// The group ID packs the VID above the port: VID 100 on port 3 gives 0x00640003. The VLAN mask
// 0x1fff covers the VID and the present bit.
zemtaFlowEntry_t learnedFlow(const Discovery& d, uint32_t idleTime) {
  zemtaFlowEntry_t f{};
  f.tableId = kLearnTable;
  f.priority = kLearnedPriority;
  f.vlanId = static_cast<uint16_t>(d.vid | kVlanPresent);
  f.vlanIdMask = 0x1fff;
  putMac(d.mac, f.destMac);
  memset(f.destMacMask, 0xff, 6);
  f.groupId = d.vid << 16 | d.port;
  f.cookie = kLearnedCookie;
  f.idleTime = idleTime;
  return f;
}

bool fullMac(const uint8_t m[6]) {
  static const uint8_t kAll[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  return memcmp(m, kAll, 6) == 0;
}

}  // namespace

void Learner::logLine(uint64_t nowMs, const char* what, const Discovery& d, uint32_t from) {
  // A new window starts on the first call at least 1000 ms after the last one began. The count
  // held back in the old window is reported then, so it waits for the next learn or move.
  if (nowMs - logWindowMs_ >= 1000) {
    if (notLogged_)
      ctx_.log.msg(Severity::Info, "bridge: %llu more learned or moved addresses, not logged one by one",
                   static_cast<unsigned long long>(notLogged_));
    logWindowMs_ = nowMs;
    logged_ = 0;
    notLogged_ = 0;
  }
  // Past the cap, events are only counted until the window rolls over.
  if (logged_ >= kLoggedPerSecond) {
    ++notLogged_;
    return;
  }
  ++logged_;
  uint8_t mac[6];
  putMac(d.mac, mac);
  // A nonzero from marks a move; port numbers come from the group ID's low 16 bits.
  if (from)
    ctx_.log.msg(Severity::Info, "bridge: %s VLAN %u %s from port %u to port %u", what, d.vid,
                 macText(mac).c_str(), from, d.port);
  else
    ctx_.log.msg(Severity::Info, "bridge: %s VLAN %u %s at port %u", what, d.vid, macText(mac).c_str(),
                 d.port);
}

// One clock read serves the whole batch, so every move-hold check in it uses the same time.
void Learner::apply(const Discovery* d, size_t n) {
  if (n == 0) return;
  uint64_t now = ctx_.clock.nowMs();
  for (size_t i = 0; i < n; ++i) learnOne(d[i], now);
}

void Learner::learnOne(const Discovery& d, uint64_t nowMs) {
  Tables& tables = ctx_.tables;
  if (!tables.vlans.learning(d.vid)) return;  // turned off since it was queued
  VlanCounters& c = tables.vlans.counters(d.vid);
  zemtaFlowEntry_t f = learnedFlow(d, tables.vlans.idleTime(d.vid));
  // An exact match on the VLAN and MAC with a learned flow's priority finds the flow this address
  // already has.
  if (const FlowSlot* had = tables.flows.find(f)) {
    if (!isLearnedFlow(had->entry)) return;  // a static flow: never overwritten
    uint32_t from = had->entry.groupId & 0xffff;
    if (had->entry.groupId == f.groupId) return;  // learned meanwhile
    // Moves are refused within kMoveHoldMs of the flow's last add, which limits how fast an
    // address can bounce between ports.
    if (nowMs - had->addedMs < kMoveHoldMs) {
      ++c.movesLimited;
      return;
    }
    if (!tables.groups.exists(f.groupId)) {
      ++c.notLearned;
      return;
    }
    // A new flow, not a modified one: its age says when it last moved.
    if (tables.removeFlow(f, nullptr) != ZEMTA_E_NONE || tables.addFlow(f) != ZEMTA_E_NONE) {
      ++c.notLearned;
      return;
    }
    ++c.moved;
    publishSwitchChange(ctx_.events, ZEMTA_CHANGE_MODIFY, f);
    logLine(nowMs, "moved", d, from);
    return;
  }
  // Where a frame to this address goes now: a static flow that names it in
  // full keeps it (a wildcard one, a default route of the bridge, does not).
  MatchKey key = packKey(d.mac, f.vlanId, 0, 0, 0, 0, d.port, 0, 0, 0, 0, 0);
  if (const FlowSlot* w = tables.classifier.lookup(kLearnTable, key))
    if (!isLearnedFlow(w->entry) && fullMac(w->entry.destMacMask)) return;
  const zemtaVlanConfig_t& cfg = tables.vlans.config(d.vid);
  // A learn is refused when the VLAN's own cap is reached (0 means none), when the switch-wide cap
  // is reached, when the L2 group is missing, or when the add fails.
  if ((cfg.maxLearned && tables.flows.learnedIn(d.vid) >= cfg.maxLearned) ||
      tables.flows.learnedTotal() >= tables.vlans.switchLimit || !tables.groups.exists(f.groupId) ||
      tables.addFlow(f) != ZEMTA_E_NONE) {
    ++c.notLearned;
    return;
  }
  ++c.learned;
  publishSwitchChange(ctx_.events, ZEMTA_CHANGE_ADD, f);
  logLine(nowMs, "learned", d, 0);
}

}  // namespace zemta::dp
