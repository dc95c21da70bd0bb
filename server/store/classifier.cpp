// SPDX-License-Identifier: Apache-2.0
#include "store/classifier.h"

#include <algorithm>
#include <cstddef>

namespace zemta::dp {

bool outranks(const FlowSlot& a, const FlowSlot& b) {
  if (a.entry.priority != b.entry.priority) return a.entry.priority > b.entry.priority;
  return FlowOrder()(a, b);
}

namespace {

// What a hit reads and writes: the traffic counters, the match and the
// instructions, the first 144 bytes of the slot (three lines wherever the
// slot starts on a 16-byte boundary).
static_assert(offsetof(FlowSlot, entry) + offsetof(zemtaFlowEntry_t, actions) + 4 * 8 <= 192);
inline void prefetchHit(const FlowSlot* s) {
  const char* lines = reinterpret_cast<const char*>(s);
  __builtin_prefetch(lines, 1);
  __builtin_prefetch(lines + 64);
  __builtin_prefetch(lines + 128);
}

}  // namespace

uint64_t Subtable::hashOf(const FlowSlot* s) { return flowValue(s->entry).hash(); }

void Subtable::place(uint64_t packed, uint64_t hash) {
  size_t m = slots_.size() - 1;
  size_t i = hash & m;
  while (slots_[i]) i = (i + 1) & m;
  slots_[i] = packed;
}

// Four filter bits a slot (five to ten a flow) keep false positives near one
// in six; past 2^19 bits (64 KiB) the filter would no longer stay in cache,
// and a subtable that large is usually a table's only one anyway.
constexpr unsigned kFilterBitsPerSlotLog2 = 2;
constexpr unsigned kMaxFilterBitsLog2 = 19;

void Subtable::rebuildFilter() {
  erasedSinceFilter_ = 0;
  unsigned bitsLog2 = static_cast<unsigned>(__builtin_ctzll(slots_.size())) + kFilterBitsPerSlotLog2;
  if (bitsLog2 > kMaxFilterBitsLog2) {
    filter_.clear();
    filter_.shrink_to_fit();
    return;
  }
  filterShift_ = 64 - bitsLog2;
  filter_.assign((size_t{1} << bitsLog2) / 64 + 1, 0);
  for (uint64_t e : slots_) {
    if (!e) continue;
    uint64_t b = filterBit(hashOf(reinterpret_cast<const FlowSlot*>(e & kPtrMask)));
    filter_[b >> 6] |= uint64_t{1} << (b & 63);
  }
}

void Subtable::grow() {
  std::vector<uint64_t> old = std::move(slots_);
  slots_.assign(std::max<size_t>(16, old.size() * 2), 0);
  maxPriority_ = 0;
  for (uint64_t e : old) {
    if (!e) continue;
    const auto* s = reinterpret_cast<const FlowSlot*>(e & kPtrMask);
    place(e, hashOf(s));
    maxPriority_ = std::max(maxPriority_, s->entry.priority);
  }
  rebuildFilter();
}

void Subtable::insert(const FlowSlot* slot) {
  if ((count_ + 1) * 4 > slots_.size() * 3) grow();
  uint64_t h = hashOf(slot);
  place((h >> kTagShift) << kTagShift | reinterpret_cast<uint64_t>(slot), h);
  if (!filter_.empty()) {
    uint64_t b = filterBit(h);
    filter_[b >> 6] |= uint64_t{1} << (b & 63);
  }
  ++count_;
  maxPriority_ = std::max(maxPriority_, slot->entry.priority);
}

void Subtable::erase(const FlowSlot* slot) {
  if (slots_.empty()) return;
  size_t m = slots_.size() - 1;
  size_t i = hashOf(slot) & m;
  const uint64_t want = reinterpret_cast<uint64_t>(slot);
  while (slots_[i] && (slots_[i] & kPtrMask) != want) i = (i + 1) & m;
  if (!slots_[i]) return;
  // Backward-shift deletion keeps every probe chain unbroken without
  // tombstones, so lookups never slow down after many deletes.
  size_t j = i;
  for (;;) {
    j = (j + 1) & m;
    if (!slots_[j]) break;
    size_t home = hashOf(reinterpret_cast<const FlowSlot*>(slots_[j] & kPtrMask)) & m;
    bool homeInGap = i <= j ? (home <= i || home > j) : (home <= i && home > j);
    if (homeInGap) {
      slots_[i] = slots_[j];
      i = j;
    }
  }
  slots_[i] = 0;
  --count_;
  if (!filter_.empty() && ++erasedSinceFilter_ > count_ / 2 + 16) rebuildFilter();
}

const FlowSlot* Subtable::find(const MatchKey& key, uint64_t h) const {
  uint64_t tag = h >> kTagShift;
  size_t m = slots_.size() - 1;
  const FlowSlot* best = nullptr;
  // Flows that differ only in priority share a key, so the probe runs to the
  // end of the chain.
  for (size_t i = h & m; slots_[i]; i = (i + 1) & m) {
    uint64_t e = slots_[i];
    if ((e >> kTagShift) != tag) continue;
    const auto* s = reinterpret_cast<const FlowSlot*>(e & kPtrMask);
    // A tag hit is almost always the flow: start loading the lines a hit
    // reads next (actions, counters) while the match is still compared.
    prefetchHit(s);
    if (flowValue(s->entry) == key && (!best || outranks(*s, *best))) best = s;
  }
  return best;
}

void Subtable::prefetchFlow(uint64_t h) const {
  if (slots_.empty()) return;
  uint64_t e = slots_[h & (slots_.size() - 1)];
  if (e && (e >> kTagShift) == (h >> kTagShift)) {
    prefetchHit(reinterpret_cast<const FlowSlot*>(e & kPtrMask));
  }
}

void TableIndex::reorder() {
  std::stable_sort(order_.begin(), order_.end(), [](const Subtable* a, const Subtable* b) {
    return a->maxPriority() > b->maxPriority();
  });
}

void TableIndex::insert(const FlowSlot* slot) {
  MatchKey mask = flowMask(slot->entry);
  auto it = byMask_.find(mask);
  if (it == byMask_.end()) {
    it = byMask_.emplace(mask, std::make_unique<Subtable>(mask)).first;
    order_.push_back(it->second.get());
    for (int i = 0; i < 5; ++i) consulted_.w[i] |= mask.w[i];
  }
  uint32_t before = it->second->maxPriority();
  size_t sizeBefore = it->second->size();
  it->second->insert(slot);
  if (sizeBefore == 0 || it->second->maxPriority() != before) reorder();
}

void TableIndex::erase(const FlowSlot* slot) {
  auto it = byMask_.find(flowMask(slot->entry));
  if (it == byMask_.end()) return;
  it->second->erase(slot);
  if (it->second->size() == 0) {
    order_.erase(std::find(order_.begin(), order_.end(), it->second.get()));
    byMask_.erase(it);
    consulted_ = MatchKey{};
    for (const auto& [m, st] : byMask_)
      for (int i = 0; i < 5; ++i) consulted_.w[i] |= m.w[i];
  }
}

TableIndex::Probe TableIndex::firstProbe(const MatchKey& key) const {
  const size_t n = order_.size();
  for (size_t i = 0; i < n; ++i) {
    uint64_t h = key.masked(order_[i]->mask()).hash();
    if (order_[i]->mayHold(h)) return {i, h};
  }
  return {n, 0};
}

// Nothing before p.at can match, and no flow is found yet there, so the
// early exit cannot have come before it either.
const FlowSlot* TableIndex::lookup(const MatchKey& key, Probe p) const {
  const FlowSlot* best = nullptr;
  const size_t n = order_.size();
  for (size_t i = p.at; i < n; ++i) {
    const Subtable* st = order_[i];
    if (best && st->maxPriority() < best->entry.priority) break;
    MatchKey masked = key.masked(st->mask());
    uint64_t h = i == p.at ? p.h : masked.hash();
    if (i != p.at && !st->mayHold(h)) continue;
    const FlowSlot* s = st->find(masked, h);
    if (s && (!best || outranks(*s, *best))) best = s;
  }
  return best;
}

size_t TableIndex::memoryBytes() const {
  size_t n = sizeof *this;
  for (const auto& [mask, st] : byMask_) n += sizeof *st + 64 + st->capacity() * sizeof(uint64_t) + st->filterBytes();
  return n + order_.capacity() * sizeof(void*);
}

TableIndex& Classifier::tableFor(uint32_t tableId) {
  std::unique_ptr<TableIndex>& p = tableId < kDirect ? direct_[tableId] : other_[tableId];
  if (!p) p = std::make_unique<TableIndex>();
  return *p;
}

void Classifier::flowIndexed(const FlowSlot& slot) {
  tableFor(slot.entry.tableId).insert(&slot);
  ++generation_;
}

void Classifier::flowUnindexed(const FlowSlot& slot) {
  tableFor(slot.entry.tableId).erase(&slot);
  ++generation_;
}

void Classifier::indexCleared() {
  for (auto& t : direct_) t.reset();
  other_.clear();
  ++generation_;
}

size_t Classifier::memoryBytes() const {
  size_t n = sizeof *this;
  for (const auto& t : direct_)
    if (t) n += t->memoryBytes();
  for (const auto& [id, t] : other_) n += t->memoryBytes();
  return n;
}

}  // namespace zemta::dp
