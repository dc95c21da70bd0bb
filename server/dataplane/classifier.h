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
// bytes a flow. Used only from the event loop, like the store.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "dataplane/packet.h"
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
  // The best flow of this subtable for an already masked key, or nullptr.
  const FlowSlot* find(const MatchKey& maskedKey) const;
  // Starts loading what find() will read first: the key's hash slot, and
  // once that is in, the flow it points at.
  void prefetchSlot(const MatchKey& maskedKey) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[maskedKey.hash() & (slots_.size() - 1)]);
  }
  void prefetchFlow(const MatchKey& maskedKey) const;
  size_t capacity() const { return slots_.size(); }

 private:
  // A slot packs a 16-bit hash tag into the pointer's unused top bits, so a
  // probe rejects most non-matching flows without touching their memory.
  static constexpr unsigned kTagShift = 48;
  static constexpr uint64_t kPtrMask = (uint64_t{1} << kTagShift) - 1;
  static uint64_t hashOf(const FlowSlot* s);
  void place(uint64_t packed, uint64_t hash);
  void grow();

  MatchKey mask_;
  // An upper bound: deleting the top flow leaves it standing (still correct
  // for the early exit) until the next regrowth recomputes it.
  uint32_t maxPriority_ = 0;
  size_t count_ = 0;
  std::vector<uint64_t> slots_;  // 0 = empty; power-of-two size
};

// One table's subtables, in descending order of their highest priority.
class TableIndex {
 public:
  void insert(const FlowSlot* slot);
  void erase(const FlowSlot* slot);
  const FlowSlot* lookup(const MatchKey& key) const;
  // For batches: loads ahead what lookup() reads in the first subtable.
  void prefetchSlot(const MatchKey& key) const {
    if (!order_.empty()) order_[0]->prefetchSlot(key.masked(order_[0]->mask()));
  }
  void prefetchFlow(const MatchKey& key) const {
    if (!order_.empty()) order_[0]->prefetchFlow(key.masked(order_[0]->mask()));
  }
  size_t subtableCount() const { return order_.size(); }
  size_t memoryBytes() const;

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
  void prefetchSlot(uint32_t tableId, const MatchKey& key) const {
    if (const TableIndex* t = table(tableId)) t->prefetchSlot(key);
  }
  void prefetchFlow(uint32_t tableId, const MatchKey& key) const {
    if (const TableIndex* t = table(tableId)) t->prefetchFlow(key);
  }
  size_t memoryBytes() const;

 private:
  TableIndex& tableFor(uint32_t tableId);
  // Table IDs are small in practice; the rest go through a map.
  static constexpr uint32_t kDirect = 256;
  std::unique_ptr<TableIndex> direct_[kDirect];
  std::map<uint32_t, std::unique_ptr<TableIndex>> other_;
};

}  // namespace zemta::dp
