// SPDX-License-Identifier: Apache-2.0
#include "store/flow_store.h"

#include <cstddef>
#include <cstring>
#include <tuple>

namespace zemta {
namespace {

constexpr uint16_t kVlanBits = 0x1fff;  // twelve VLAN bits and the tag-present bit

// ANDs each of the n bytes of v with the byte at the same offset in m, for the six-byte MAC
// fields.
void maskBytes(uint8_t* v, const uint8_t* m, size_t n) {
  for (size_t i = 0; i < n; ++i) v[i] &= m[i];
}

}  // namespace

// Masks every match field with its own mask, so two flows that differ only in don't-care bits give
// the same key. For example, destIp4 0x0a010203 under mask 0xffffff00 becomes 0x0a010200.
void canonicalizeFlow(zemtaFlowEntry_t* f) {
  f->vlanId &= f->vlanIdMask;
  f->inPort &= f->inPortMask;
  maskBytes(f->destMac, f->destMacMask, 6);
  maskBytes(f->srcMac, f->srcMacMask, 6);
  f->etherType &= f->etherTypeMask;
  f->destIp4 &= f->destIp4Mask;
  f->srcIp4 &= f->srcIp4Mask;
  f->ipProto &= f->ipProtoMask;
  f->dscp &= f->dscpMask;
  f->l4SrcPort &= f->l4SrcPortMask;
  f->l4DestPort &= f->l4DestPortMask;
  f->tunnelId &= f->tunnelIdMask;
}

// A goto table ID below 0xffff fits the plan's 16 bits and is kept there. A larger one is recorded
// as kGotoInEntry, so gotoTable() reads it from the entry instead. For example, 60 is stored as
// 60, and 70000 becomes 0xffff.
HitPlan HitPlan::of(const zemtaFlowEntry_t& f) {
  HitPlan p;
  p.groupId = f.groupId;
  p.gotoTableId = f.gotoTableId < kGotoInEntry ? static_cast<uint16_t>(f.gotoTableId) : kGotoInEntry;
  if (f.flags & ZEMTA_FLOW_FLAG_CLEAR_ACTIONS) p.bits |= kClearActions;
  if (flowNamesGroup(f)) p.bits |= kNamesGroup;
  if (f.actionCount) p.bits |= kActions;
  return p;
}

// Works on a copy so the caller's entry keeps its bits. Words 0 and 1 are table and priority; the
// rest are the raw bytes of the two match runs. This is the same word order FlowOrder::word reads
// from a slot, so a key can be looked up in the set.
FlowKey makeFlowKey(const zemtaFlowEntry_t& flow) {
  zemtaFlowEntry_t f = flow;
  canonicalizeFlow(&f);
  FlowKey k;
  k.w[0] = f.tableId;
  k.w[1] = f.priority;
  using namespace flowkey;
  const auto* b = reinterpret_cast<const uint8_t*>(&f);
  memcpy(&k.w[2], b + kRunA, kRunAWords * 4);
  memcpy(&k.w[2 + kRunAWords], b + kRunB, kRunBWords * 4);
  return k;
}

// Returns false and changes nothing when the ID is already defined. Otherwise it refreshes the
// direct lookup so a new ID below 256 is reachable through table().
bool FlowStore::defineTable(uint32_t id, std::string name, uint32_t capacity) {
  if (tables_.count(id)) return false;
  FlowTableDef def;
  def.id = id;
  def.name = std::move(name);
  def.capacity = capacity;
  tables_.emplace(id, std::move(def));
  pointTables();
  return true;
}

// IDs at or above kDirectTables are left to otherTable's map lookup.
void FlowStore::pointTables() {
  direct_.fill(nullptr);
  for (auto& [id, def] : tables_)
    if (id < kDirectTables) direct_[id] = &def;
}

void FlowStore::defineDefaultTables() {
  defineTable(0, "Port Admission", 1024);
  defineTable(10, "VLAN Classify", 4096);
  defineTable(20, "Router MAC", 512);
  defineTable(30, "IPv4 Routes", 65536);
  defineTable(50, "L2 Forwarding", 2097152);
  defineTable(60, "Policy", 4096);
  defineTable(70, "Egress VLAN", 4096);
}

FlowTableDef* FlowStore::otherTable(uint32_t id) const {
  auto it = tables_.find(id);
  return it == tables_.end() ? nullptr : const_cast<FlowTableDef*>(&it->second);
}

// An unknown table gives ZEMTA_E_UNAVAIL before any field is checked. VLAN value and mask may use
// only the low 13 bits. A goto of 0 means none; any other goto must name a defined table with a
// higher ID, so table 10 may go to 20 but not to 10 or 5.
int32_t FlowStore::validate(const zemtaFlowEntry_t& f) const {
  if (!table(f.tableId)) return ZEMTA_E_UNAVAIL;
  if ((f.vlanId & ~kVlanBits) || (f.vlanIdMask & ~kVlanBits)) return ZEMTA_E_PARAM;
  if (f.actionCount > ZEMTA_FLOW_MAX_ACTIONS) return ZEMTA_E_PARAM;
  for (uint32_t i = 0; i < f.actionCount; ++i)
    if (f.actions[i].type == ZEMTA_ACTION_NONE || f.actions[i].type > ZEMTA_ACTION_MAX)
      return ZEMTA_E_PARAM;
  // Processing only moves forward through the pipeline.
  if (f.gotoTableId != 0 && (f.gotoTableId <= f.tableId || !table(f.gotoTableId)))
    return ZEMTA_E_PARAM;
  // Only the group-valid and clear-actions flags are accepted; any other bit is rejected.
  if (f.flags & ~(ZEMTA_FLOW_FLAG_GROUP_VALID | ZEMTA_FLOW_FLAG_CLEAR_ACTIONS)) return ZEMTA_E_PARAM;
  return ZEMTA_E_NONE;
}

int32_t FlowStore::add(const zemtaFlowEntry_t& flow) {
  FlowTableDef* t = table(flow.tableId);
  if (!t) return ZEMTA_E_UNAVAIL;
  FlowSlot slot;
  slot.entry = flow;
  canonicalizeFlow(&slot.entry);
  slot.planFromEntry();
  // One descent of the tree for the check and the insertion.
  auto at = flows_.lower_bound(slot);
  // at is the first flow not below the new one. If the new flow is not below it either, their keys
  // are equal. A duplicate is reported as EXISTS even when the table is full, because that check
  // comes first.
  if (at != flows_.end() && !flows_.key_comp()(slot, *at)) return ZEMTA_E_EXISTS;
  if (t->count >= t->capacity) return ZEMTA_E_TABLE_FULL;
  // Both times start now, so duration and idle time both begin at zero.
  slot.addedMs = slot.lastHitMs = clock_.nowMs();
  auto it = flows_.insert(at, slot);
  ++t->count;
  countLearned(it->entry, 1);
  // The L2 index is kept up to date only after hit() has first built it from the whole set.
  if (l2Built_) l2_.add(*it);
  if (index_) index_->flowIndexed(*it);
  if (listener_) listener_->flowAdded(makeFlowKey(slot.entry), *it);
  return ZEMTA_E_NONE;
}

int32_t FlowStore::remove(const zemtaFlowEntry_t& flow, FlowSlot* removed) {
  return removeKey(makeFlowKey(flow), removed);
}

int32_t FlowStore::removeKey(const FlowKey& key, FlowSlot* removed) {
  auto it = flows_.find(key);
  if (it == flows_.end()) return ZEMTA_E_NOT_FOUND;
  // Told while the slot is still in place: listeners may know it by address.
  if (listener_) listener_->flowRemoved(key, *it);
  if (removed) *removed = *it;
  if (l2Built_) l2_.remove(*it);
  if (index_) index_->flowUnindexed(*it);
  countLearned(it->entry, -1);
  // A forwarding thread may be reading the flow right now: it is freed once
  // every thread has moved past it.
  FlowSet::node_type node = flows_.extract(it);
  // The node is handed to the gate only while readers are active and the gate is open. Otherwise
  // it is destroyed when it goes out of scope here, freeing the slot at once.
  if (gate_ && gate_->readers() > 0 && !gate_->closed())
    gate_->retire(new FlowSet::node_type(std::move(node)));
  if (FlowTableDef* t = table(key.tableId())) --t->count;
  return ZEMTA_E_NONE;
}

// Table definitions stay; only their counts drop to zero, and recounting over the now empty set
// zeroes the learned tallies.
void FlowStore::clear() {
  if (listener_)
    for (const auto& slot : flows_) listener_->flowRemoved(makeFlowKey(slot.entry), slot);
  l2_.clear();
  l2Built_ = false;
  if (index_) index_->indexCleared();
  if (gate_ && gate_->readers() > 0 && !gate_->closed())
    gate_->retire(new FlowSet(std::move(flows_)));
  flows_ = FlowSet();
  for (auto& [id, t] : tables_) t.count = 0;
  recountLearned();
}

const FlowSlot* FlowStore::find(const zemtaFlowEntry_t& flow) const {
  return findKey(makeFlowKey(flow));
}

const FlowSlot* FlowStore::findKey(const FlowKey& key) const {
  auto it = flows_.find(key);
  return it == flows_.end() ? nullptr : &*it;
}

size_t FlowStore::nextBatch(const zemtaFlowEntry_t& after, size_t max, const FlowSlot** out) const {
  size_t n = 0;
  // upper_bound starts strictly after `after`'s key, and the loop stops at the first flow of
  // another table, so a batch never crosses tables.
  for (auto it = flows_.upper_bound(makeFlowKey(after));
       n < max && it != flows_.end() && it->entry.tableId == after.tableId; ++it)
    out[n++] = &*it;
  return n;
}

void FlowStore::fillStats(const FlowSlot& slot, zemtaFlowStats_t* stats) const {
  memset(stats, 0, sizeof *stats);
  uint64_t now = clock_.nowMs();
  stats->packetCount = slot.packets;
  stats->byteCount = slot.bytes;
  // Whole seconds, truncated: 2999 ms reports 2.
  stats->durationSec = static_cast<uint32_t>((now - slot.addedMs) / 1000);
  stats->idleSec = static_cast<uint32_t>((now - slot.lastHitMs) / 1000);
}

int32_t FlowStore::modify(const zemtaFlowEntry_t& flow, zemtaFlowEntry_t* old) {
  FlowKey key = makeFlowKey(flow);
  auto it = flows_.find(key);
  if (it == flows_.end()) return ZEMTA_E_NOT_FOUND;
  // Only fields outside the key change, so the set's order holds; the
  // listener sees the flow leave and come back to re-time its ageing.
  auto& slot = const_cast<FlowSlot&>(*it);
  if (old) *old = slot.entry;
  if (listener_) listener_->flowRemoved(key, slot);
  // The learned tally is taken off and put back, so it follows the entry as it stands after the
  // change.
  countLearned(slot.entry, -1);
  zemtaFlowEntry_t& e = slot.entry;
  e.gotoTableId = flow.gotoTableId;
  e.groupId = flow.groupId;
  e.flags = flow.flags;
  e.cookie = flow.cookie;
  e.actionCount = flow.actionCount;
  // Copies the whole actions array, including slots past actionCount.
  memcpy(e.actions, flow.actions, sizeof e.actions);
  // The idle clock restarts only when the idle timeout itself changes, so the new timeout counts
  // from now.
  if (e.idleTime != flow.idleTime) slot.lastHitMs = clock_.nowMs();
  e.idleTime = flow.idleTime;
  e.hardTime = flow.hardTime;
  slot.planFromEntry();
  countLearned(e, 1);
  if (listener_) listener_->flowAdded(key, slot);
  return ZEMTA_E_NONE;
}

void FlowStore::swapContents(FlowStore& other) {
  if (listener_)
    for (const auto& slot : flows_) listener_->flowRemoved(makeFlowKey(slot.entry), slot);
  std::swap(flows_, other.flows_);
  std::swap(tables_, other.tables_);
  // Swapping the maps carries their nodes across, so each store's direct pointers now aim into the
  // other's map and must be rebuilt.
  pointTables();
  other.pointTables();
  // What is counted and indexed over a set goes with it (the nodes do not
  // move): a live state load swaps with forwarding held, and walking or
  // freeing a hundred thousand flows here would be the pause frames see.
  std::swap(learned_, other.learned_);
  std::swap(learnedTotal_, other.learnedTotal_);
  std::swap(l2_, other.l2_);
  std::swap(l2Built_, other.l2Built_);
  // So does the classifier: left alone, it would go on finding the slots
  // that went to `other`, freed with it.
  for (FlowStore* store : {this, &other}) {
    if (!store->index_) continue;
    store->index_->indexCleared();
    for (const auto& slot : store->flows_) store->index_->flowIndexed(slot);
  }
  if (listener_)
    for (const auto& slot : flows_) listener_->flowAdded(makeFlowKey(slot.entry), slot);
}

void FlowStore::countLearned(const zemtaFlowEntry_t& f, int delta) {
  if (!isLearnedFlow(f)) return;
  // Masking with 0xfff drops the tag-present bit, so tagged VLAN 5 (0x1005) counts under 5.
  learned_[f.vlanId & 0xfff] += delta;
  learnedTotal_ += delta;
}

void FlowStore::recountLearned() {
  learned_.fill(0);
  learnedTotal_ = 0;
  for (const auto& slot : flows_) countLearned(slot.entry, 1);
}

size_t FlowStore::hit(uint16_t vlanField, const uint8_t mac[6], uint64_t packets,
                      uint64_t bytesEach) {
  // The L2 index is built lazily from every flow on the first hit; add and remove keep it current
  // from then on.
  if (!l2Built_) {
    for (const auto& slot : flows_) l2_.add(slot);
    l2Built_ = true;
  }
  std::vector<const FlowSlot*> hits;
  l2_.find(vlanField, mac, &hits);
  uint64_t now = clock_.nowMs();
  for (const FlowSlot* slot : hits) {
    slot->packets += packets;
    // Every hit flow gets packets times bytesEach, e.g. 3 packets of 100 bytes add 300.
    slot->bytes += packets * bytesEach;
    slot->lastHitMs.set(now);
  }
  return hits.size();
}

}  // namespace zemta
