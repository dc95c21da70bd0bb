// SPDX-License-Identifier: Apache-2.0
#include "dataplane/pipeline.h"

#include <cstdio>
#include <string>

#include "decode.h"
#include "store/vlan_table.h"

namespace zemta::dp {

void Pipeline::countRxDrop(const Packet& pkt) {
  if (portid::type(pkt.inPort) != ZEMTA_PORT_TYPE_PHYSICAL)
    overlay_.countRxDrop(pkt.inPort);
  else if (PortRecord* p = tables_.ports.get(pkt.inPort))
    ++p->rxDrops;
}


// A table without a winner: its miss rule's copy to the CPU, and in table 50
// the flood group of the frame's VLAN, remembered as a flow's group would be
// (so a policy flow of table 60 may still change it). The caller then drops
// or goes on as the rule says.
void Pipeline::missed(Run& r, uint32_t tableId, MissRule rule, uint32_t setting) {
  Packet& pkt = *r.pkt;
  const bool count = r.tracer == nullptr;
  bool cpu = setting == ZEMTA_TABLE_MISS_CPU || setting == ZEMTA_TABLE_MISS_CPU_CONTINUE;
  bool drops = setting == ZEMTA_TABLE_MISS_DROP || setting == ZEMTA_TABLE_MISS_CPU ||
               (setting == ZEMTA_TABLE_MISS_DEFAULT && rule.kind == MissRule::Drop);
  uint32_t flood = 0;
  if (tableId == kLearnTable && !drops && pkt.tagCount)
    flood = tables_.vlans.floodGroup(pkt.tags[0].tci & 0x0fff);
  if (r.tracer) {
    std::string text;
    if (cpu) text = "copy to CPU (reason miss), then ";
    if (drops) {
      text += setting == ZEMTA_TABLE_MISS_DEFAULT ? missRuleText(tableId) : "drop";
    } else {
      if (flood) {
        char g[64];
        snprintf(g, sizeof g, "flood to group 0x%08x of VLAN %u, ", flood, pkt.tags[0].tci & 0x0fff);
        text += g;
      }
      text += missRuleText(tableId);
    }
    r.tracer->tableMiss(tableId, text.c_str());
  }
  if (cpu) {
    if (count) {
      ++counters_.toCpu;
      ++counters_.missToCpu;
    }
    r.sink->toCpu(pkt, tableId, ZEMTA_PACKET_IN_MISS);
  }
  if (flood) {
    if (count) {
      ++counters_.flooded;
      ++tables_.vlans.counters(pkt.tags[0].tci & 0x0fff).flooded;
    }
    r.group = flood;
    r.haveGroup = true;
  }
}

// Whether table 50 sends frames to the source address back to the port
// this frame came in at: if it does by a learned flow, that flow's idle
// timer starts again (a host that only talks keeps its entry); if not, and
// no static flow names the address, the source is queued for learning.
void Pipeline::noteSource(Run& r) {
  Packet& pkt = *r.pkt;
  const uint16_t vid = pkt.tags[0].tci & 0x0fff;
  const uint64_t mac = mac48(pkt.src);
  // Multicast and broadcast sources are not hosts.
  if (pkt.src[0] & 1) return;
  // A host seen at this port earlier in the batch is known there: its flow
  // was found and its idle time restarted by that frame.
  const uint64_t here = (mac << 16 | vid) * 0x9e3779b97f4a7c15ull ^ pkt.inPort;
  if (!r.tracer)
    for (uint64_t k : knownInBatch_)
      if (k == here) return;
  MatchKey key = r.key;
  key.w[0] = mac << 16 | pkt.vlanField();
  const FlowSlot* w = lookupAside(kLearnTable, key, r.tracer != nullptr);
  const uint32_t group = uint32_t{vid} << 16 | pkt.inPort;
  if (w) {
    bool learned = isLearnedFlow(w->entry);
    if (learned && w->entry.groupId == group) {
      if (!r.tracer) {
        w->lastHitMs = r.nowMs;
        knownInBatch_[knownNext_++ % kKnownInBatch] = here;
      }
      return;
    }
    if (!learned && mac48(w->entry.destMacMask) == 0xffffffffffffull) {
      if (r.tracer) r.tracer->learn("source named by a static flow: not learned");
      return;
    }
  }
  if (r.tracer) {
    r.tracer->learn(w && isLearnedFlow(w->entry) ? "source learned at another port: would move here"
                                                 : "source unknown: would be learned at this port");
    return;
  }
  const uint64_t tag = here;
  uint64_t& slot = recent_[(tag >> 40) & (kRecentSlots - 1)];
  if (slot == tag) return;
  if (discovered_ == kMaxDiscoveries) {
    ++counters_.learnQueueFull;
    return;
  }
  slot = tag;
  discoveries_[discovered_++] = {mac, vid, pkt.inPort};
  ++counters_.learnQueued;
}

void Pipeline::clearDiscoveries() {
  if (discovered_ == 0) return;
  discovered_ = 0;
  memset(recent_, 0, sizeof recent_);
}

// The winner of the frame's current table: the flow cache's answer when it
// has one for the tables as they are, else the classifier's, remembered.
const FlowSlot* Pipeline::lookup(Run& r, const TableIndex& index) {
  const bool probed = r.probed;
  r.probed = false;
  const Run::Cached asked = r.cache;
  r.cache = Run::Cached::NotAsked;
  if (r.tracer) return probed ? index.lookup(r.key, r.probe) : index.lookup(r.key);
  if (asked == Run::Cached::Answered) return r.cached;
  if (asked == Run::Cached::NotAsked) r.cacheProbe = FlowCache::probe(r.tableId, index, r.key);
  const uint64_t generation =
      asked == Run::Cached::Unknown ? r.generation : index.generation(r.cacheProbe.keyHash);
  const FlowSlot* hit;
  if (asked != Run::Cached::Unknown && cache_.find(r.cacheProbe, generation, &hit)) return hit;
  hit = probed ? index.lookup(r.key, r.probe) : index.lookup(r.key);
  cache_.remember(r.cacheProbe, generation, hit);
  return hit;
}

// A lookup beside the frame's way (the source's flow in the learning table).
const FlowSlot* Pipeline::lookupAside(uint32_t tableId, const MatchKey& key, bool traced) {
  const TableIndex* index = tables_.classifier.table(tableId);
  if (!index) return nullptr;
  if (traced) return index->lookup(key);
  FlowCache::Probe p = FlowCache::probe(tableId, *index, key);
  const uint64_t generation = index->generation(p.keyHash);
  const FlowSlot* hit;
  if (cache_.find(p, generation, &hit)) return hit;
  hit = index->lookup(key);
  cache_.remember(p, generation, hit);
  return hit;
}

// One table visit of one frame; false when the frame is finished (dropped,
// or its group has run).
bool Pipeline::step(Run& r) {
  Packet& pkt = *r.pkt;
  const bool count = r.tracer == nullptr;
  Tracer* tracer = r.tracer;
  if (!r.def) return finish(r);
  const uint32_t tableId = r.tableId;
  if (count) ++r.def->lookups;
  if (tableId == kLearnTable && pkt.tagCount && tables_.vlans.learning(pkt.tags[0].tci & 0x0fff))
    noteSource(r);
  const FlowSlot* hit = nullptr;
  if (const TableIndex* index = tables_.classifier.table(tableId)) hit = lookup(r, *index);
  r.probed = false;
  uint32_t next = 0;
  if (!hit) {
    MissRule rule = missRule(tableId);
    uint32_t setting = r.def->miss;
    if (setting != ZEMTA_TABLE_MISS_DEFAULT || tracer || tableId == kLearnTable)
      missed(r, tableId, rule, setting);
    if (setting == ZEMTA_TABLE_MISS_DROP || setting == ZEMTA_TABLE_MISS_CPU) rule.kind = MissRule::Drop;
    if (rule.kind == MissRule::Drop) {
      if (count) ++counters_.missDrops;
      if (count) countRxDrop(pkt);
      return false;
    }
    if (rule.kind == MissRule::End) return finish(r);
    next = rule.next;
  } else {
    if (count) {
      ++r.def->matches;
      ++hit->packets;
      hit->bytes += pkt.len;
      hit->lastHitMs.set(r.nowMs);
    } else {
      tracer->tableHit(tableId, *hit);
    }
    const HitPlan plan = hit->plan;
    if (plan.bits & HitPlan::kClearActions) r.haveGroup = false;
    bool changed = false;
    // The entry is read only for actions: its lines are far from the plan's.
    const zemtaFlowEntry_t& f = hit->entry;
    const uint32_t actions = plan.bits & HitPlan::kActions ? f.actionCount : 0;
    for (uint32_t i = 0; i < actions; ++i) {
      const zemtaFlowAction_t& a = f.actions[i];
      switch (a.type) {
        case ZEMTA_ACTION_OUTPUT:
          if (tracer) tracer->action(a, pkt);
          emit(r, a.arg32, pkt, false);
          continue;
        case ZEMTA_ACTION_SET_VLAN: pkt.setVlanId(a.arg16); changed = true; break;
        case ZEMTA_ACTION_PUSH_VLAN: pkt.pushVlan(a.arg16); changed = true; break;
        case ZEMTA_ACTION_POP_VLAN: pkt.popVlan(); changed = true; break;
        case ZEMTA_ACTION_SET_DSCP:
          pkt.setDscp(static_cast<uint8_t>(a.arg16));
          changed = true;
          break;
        case ZEMTA_ACTION_COPY_TO_CPU:
          if (count) ++counters_.toCpu;
          r.sink->toCpu(pkt, tableId, ZEMTA_PACKET_IN_ACTION);
          break;
        case ZEMTA_ACTION_SET_TUNNEL:
          pkt.tunnelId = a.arg32;
          changed = true;
          break;
        case ZEMTA_ACTION_DROP:
          if (tracer) tracer->action(a, pkt);
          if (count) ++counters_.actionDrops;
          r.drop("drop action");
          if (count && r.copies == 0) countRxDrop(pkt);
          return false;
        default:  // queue, metadata, meter: no effect on forwarding yet
          break;
      }
      if (tracer) tracer->action(a, pkt);
    }
    if (changed) r.key = pkt.key();
    if (plan.bits & HitPlan::kNamesGroup) {
      r.group = plan.groupId;
      r.haveGroup = true;
    }
    next = plan.gotoTable(f);
    if (next == 0) return finish(r);
  }
  r.tableId = next;
  r.def = tables_.flows.table(next);
  return true;
}

bool Pipeline::finish(Run& r) {
  const bool count = r.tracer == nullptr;
  if (r.haveGroup) runGroup(r, r.group, *r.pkt);
  else if (!r.output && r.pkt->tunnelId != 0 && overlay_.active())
    r.copies += overlay_.flood(*r.pkt, *r.sink, r.tracer);
  if (r.copies == 0) {
    if (!r.haveGroup) {
      if (count) ++counters_.noOutput;
      r.drop("no group and no output");
    }
    if (count) countRxDrop(*r.pkt);
  }
  return false;
}

// Into the caller's Run rather than returned: a batch's runs are written
// in place, not built on the stack and copied over.
void Pipeline::start(Run& r, Packet& pkt, PacketSink& sink, uint64_t nowMs, Tracer* tracer) {
  r.sink = &sink;
  r.tracer = tracer;
  r.copies = 0;
  r.pkt = &pkt;
  r.nowMs = nowMs;
  r.tableId = 0;
  r.group = 0;
  r.haveGroup = r.dropped = r.output = r.probed = false;
  r.cache = Run::Cached::NotAsked;
  r.cached = nullptr;
  if (!tracer) ++counters_.frames;
  overlay_.refresh();
  if (overlay_.active() && overlay_.ingress(pkt, tracer) == Overlay::Ingress::Dropped) {
    // Still the frame of its physical port: dropped there as well.
    if (!tracer) countRxDrop(pkt);
    r.def = nullptr;
    r.dropped = true;
    return;
  }
  r.def = tables_.flows.table(0);
  r.key = pkt.key();
}

uint32_t Pipeline::run(Packet& pkt, PacketSink& sink, uint64_t nowMs, Tracer* tracer) {
  knownInBatch_.fill(0);
  Run r;
  start(r, pkt, sink, nowMs, tracer);
  if (r.dropped) return 0;
  while (step(r)) {
  }
  return r.copies;
}

void Pipeline::runBatch(Packet* pkts, size_t n, PacketSink& sink, uint64_t nowMs) {
  knownInBatch_.fill(0);
  if (n > kMaxBatch) n = kMaxBatch;
  // In rounds of kRound frames: enough lookups at once to keep the memory
  // busy, few enough that their runs stay in the first-level cache between
  // the passes of a round (a whole batch's would not).
  for (size_t at = 0; at < n; at += kRound) runRound(pkts + at, std::min(kRound, n - at), sink, nowMs);
}

void Pipeline::runRound(Packet* pkts, size_t n, PacketSink& sink, uint64_t nowMs) {
  // Table by table for the whole round: the lookups of one pass find their
  // hash slots and flows already on their way into the cache, loaded while
  // the other frames were being looked at.
  Run* runs = batch_;
  // The frames still on their way, as indexes: a pass moves no Run.
  uint16_t live[kRound];
  const TableIndex* index[kRound];
  size_t active = 0;
  for (size_t i = 0; i < n; ++i) {
    start(runs[i], pkts[i], sink, nowMs, nullptr);
    if (!runs[i].dropped) live[active++] = static_cast<uint16_t>(i);
  }
  // The flow cache is asked first, and the classifier's subtables are
  // loaded ahead only for the frames it could not answer. A table's
  // generation is read before its lookup: a flow added or removed meanwhile
  // moves it on once the change is in place, so the answer remembered is
  // never used after the change.
  while (active) {
    for (size_t j = 0; j < active; ++j) {
      Run& r = runs[live[j]];
      index[j] = r.def ? tables_.classifier.table(r.tableId) : nullptr;
      if (!index[j]) continue;
      r.cacheProbe = FlowCache::probe(r.tableId, *index[j], r.key);
      cache_.prefetch(r.cacheProbe);
    }
    for (size_t j = 0; j < active; ++j)
      if (index[j]) cache_.prefetchEntry(runs[live[j]].cacheProbe);
    for (size_t j = 0; j < active; ++j) {
      Run& r = runs[live[j]];
      if (!index[j]) continue;
      r.generation = index[j]->generation(r.cacheProbe.keyHash);
      bool actions = false;
      if (cache_.find(r.cacheProbe, r.generation, &r.cached, &actions)) {
        r.cache = Run::Cached::Answered;
        if (r.cached) FlowCache::prefetchFlow(r.cached);
        if (actions) FlowCache::prefetchActions(r.cached);
        continue;
      }
      r.cache = Run::Cached::Unknown;
      r.probe = index[j]->firstProbe(r.key);
      r.probed = true;
      index[j]->prefetchSlot(r.probe);
    }
    for (size_t j = 0; j < active; ++j)
      if (index[j] && runs[live[j]].probed) index[j]->prefetchFlow(runs[live[j]].probe);
    size_t still = 0;
    for (size_t j = 0; j < active; ++j)
      if (step(runs[live[j]])) live[still++] = live[j];
    active = still;
  }
}

}  // namespace zemta::dp
