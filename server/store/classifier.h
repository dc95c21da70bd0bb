// SPDX-License-Identifier: Apache-2.0
// The flow tables' lookup index: for each table, one hash table per distinct
// match mask ("subtable"), searched in order of the highest priority each
// holds, stopping as soon as no later subtable can beat the best match.
// The flow store stays the one source of truth; it keeps this index in step
// through the FlowIndex hook on every add, delete and clear, and the index
// points at the store's slots (std::set nodes never move).
//
// Winner: the matching flow of highest priority; among equal priorities, the
// one that comes first in the store's key order (the order a table dump
// shows), so the choice never depends on the order flows were added.
//
// Cost: a lookup hashes the frame's key once per subtable visited; a slot is
// 8 bytes and tables are kept at most 3/4 full, so the index costs 11 to 21
// bytes a flow. A table of many masks (routes of every prefix length) would
// pay a cache miss in each subtable's slot array before it reaches the one
// that holds the match, so each subtable of up to ~100,000 flows also keeps a
// small bit filter of its flows' hashes (half a byte a slot): most subtables
// that cannot match are passed over by one bit read from a few kilobytes
// that stay in cache. Used only from the event loop, like the store.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "store/match_key.h"
#include "store/flow_store.h"

namespace zemta::dp {

class Subtable {
 public:
  explicit Subtable(const MatchKey& mask) : mask_(mask) {}
  const MatchKey& mask() const { return mask_; }
  uint32_t maxPriority() const { return maxPriority_; }
  size_t size() const { return count_; }

  void insert(const FlowSlot* slot);
  void erase(const FlowSlot* slot);
  // False when no flow of this subtable has the masked key's hash `h`
  // (never false when one does).
  bool mayHold(uint64_t h) const {
    if (filter_.empty()) return true;
    uint64_t b = filterBit(h);
    return filter_[b >> 6] >> (b & 63) & 1;
  }
  // The best flow of this subtable for an already masked key whose hash is
  // h, or nullptr.
  const FlowSlot* find(const MatchKey& maskedKey, uint64_t h) const;
  // Starts loading what find() will read first: the key's hash slot, and
  // once that is in, the flow it points at.
  void prefetchSlot(uint64_t h) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[h & (slots_.size() - 1)]);
  }
  void prefetchFlow(uint64_t h) const;
  size_t capacity() const { return slots_.size(); }
  size_t filterBytes() const { return filter_.size() * sizeof(uint64_t); }

 private:
  // A slot packs a 16-bit hash tag into the pointer's unused top bits, so a
  // probe rejects most non-matching flows without touching their memory.
  static constexpr unsigned kTagShift = 48;
  static constexpr uint64_t kPtrMask = (uint64_t{1} << kTagShift) - 1;
  static uint64_t hashOf(const FlowSlot* s);
  void place(uint64_t packed, uint64_t hash);
  void grow();
  // The filter bit of a hash: other bits than the slot index and the tag.
  uint64_t filterBit(uint64_t h) const { return (h * 0x9e3779b97f4a7c15ull) >> filterShift_; }
  // Rebuilt with the slot array, and after enough deletes have left bits of
  // flows long gone.
  void rebuildFilter();

  MatchKey mask_;
  // An upper bound: deleting the top flow leaves it standing (still correct
  // for the early exit) until the next regrowth recomputes it.
  uint32_t maxPriority_ = 0;
  size_t count_ = 0;
  size_t erasedSinceFilter_ = 0;
  std::vector<uint64_t> slots_;  // 0 = empty; power-of-two size
  std::vector<uint64_t> filter_;  // empty: no filter (subtable too large)
  unsigned filterShift_ = 64;
};

// One table's subtables, in descending order of their highest priority.
class TableIndex {
 public:
  void insert(const FlowSlot* slot);
  void erase(const FlowSlot* slot);
  // Where a lookup starts: the first subtable, in search order, whose
  // filter does not rule the key out, and the key's hash there.
  struct Probe {
    size_t at = 0;
    uint64_t h = 0;
  };
  Probe firstProbe(const MatchKey& key) const;
  const FlowSlot* lookup(const MatchKey& key) const { return lookup(key, firstProbe(key)); }
  // Goes on from a probe firstProbe() gave for this key.
  const FlowSlot* lookup(const MatchKey& key, Probe p) const;
  // For batches: loads ahead what lookup() reads first.
  void prefetchSlot(const Probe& p) const {
    if (p.at < order_.size()) order_[p.at]->prefetchSlot(p.h);
  }
  void prefetchFlow(const Probe& p) const {
    if (p.at < order_.size()) order_[p.at]->prefetchFlow(p.h);
  }
  size_t memoryBytes() const;
  // Every field any subtable's mask takes in: a lookup's answer depends on
  // the key under this mask alone, so a cache of answers may key on it.
  const MatchKey& consulted() const { return consulted_; }

 private:
  void reorder();
  struct MaskLess {
    bool operator()(const MatchKey& a, const MatchKey& b) const {
      for (int i = 0; i < 5; ++i)
        if (a.w[i] != b.w[i]) return a.w[i] < b.w[i];
      return false;
    }
  };
  std::map<MatchKey, std::unique_ptr<Subtable>, MaskLess> byMask_;
  std::vector<Subtable*> order_;
  MatchKey consulted_;
};

// True when a outranks b under the winner rule above.
bool outranks(const FlowSlot& a, const FlowSlot& b);

class Classifier final : public FlowIndex {
 public:
  void flowIndexed(const FlowSlot& slot) override;
  void flowUnindexed(const FlowSlot& slot) override;
  void indexCleared() override;

  // The winning flow of `tableId` for the key, or nullptr (a miss).
  const FlowSlot* lookup(uint32_t tableId, const MatchKey& key) const {
    const TableIndex* t = table(tableId);
    return t ? t->lookup(key) : nullptr;
  }
  const TableIndex* table(uint32_t tableId) const {
    if (tableId < kDirect) return direct_[tableId].get();
    auto it = other_.find(tableId);
    return it == other_.end() ? nullptr : it->second.get();
  }
  size_t memoryBytes() const;
  // Trades every table's index with another classifier's.
  void swap(Classifier& other) {
    for (uint32_t i = 0; i < kDirect; ++i) direct_[i].swap(other.direct_[i]);
    other_.swap(other.other_);
    ++generation_;
    ++other.generation_;
  }
  // Moves on with every flow that enters or leaves an index and with every
  // swap, never back: an answer remembered under an earlier generation may
  // name a flow that is gone or miss one that now wins. Flows changed in
  // place (instructions, timeouts) keep their slot and their rank, so a
  // remembered slot still reads as the flow is now. Starts at 1, so that a
  // zeroed record of a generation is never current.
  uint64_t generation() const { return generation_; }

 private:
  TableIndex& tableFor(uint32_t tableId);
  // Table IDs are small in practice; the rest go through a map.
  static constexpr uint32_t kDirect = 256;
  std::unique_ptr<TableIndex> direct_[kDirect];
  std::map<uint32_t, std::unique_ptr<TableIndex>> other_;
  uint64_t generation_ = 1;
};

}  // namespace zemta::dp
