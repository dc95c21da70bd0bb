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
// that stay in cache.
//
// Readers beside the writer: one writer (the event loop) changes the index
// while forwarding threads look up, with no lock. A reader sees a change
// whole or not at all: a flow enters its subtable with one atomic store of
// its slot, and leaves it with one (a tombstone takes its place, so probe
// chains never break under a reader); a slot array that grows, a filter
// rebuilt and a table's subtables reordered are made aside and published
// with one pointer store. Whatever the writer takes out of the readers'
// reach (arrays, subtables, a table's order) goes to the gate's retire()
// and is freed once every forwarding thread has left the section it was in
// (core/gate.h). A change to the fields a table consults (a flow of a new
// mask) closes the gate instead, since the flow cache keys on those fields.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/gate.h"
#include "store/match_key.h"
#include "store/flow_store.h"

namespace zemta::dp {

class Subtable {
 public:
  explicit Subtable(const MatchKey& mask) : mask_(mask) {}
  ~Subtable();
  Subtable(const Subtable&) = delete;
  Subtable& operator=(const Subtable&) = delete;
  const MatchKey& mask() const { return mask_; }
  uint32_t maxPriority() const { return maxPriority_.load(std::memory_order_relaxed); }
  size_t size() const { return count_; }

  // Writer side; what is replaced goes to `gate` (freed at once without one).
  void insert(const FlowSlot* slot, ForwardingGate* gate);
  void erase(const FlowSlot* slot, ForwardingGate* gate);
  // False when no flow of this subtable has the masked key's hash `h`
  // (never false when one does).
  bool mayHold(uint64_t h) const {
    const Filter* f = filter_.load(std::memory_order_acquire);
    if (!f) return true;
    uint64_t b = (h * 0x9e3779b97f4a7c15ull) >> f->shift;
    return f->bits()[b >> 6].load(std::memory_order_relaxed) >> (b & 63) & 1;
  }
  // The best flow of this subtable for an already masked key whose hash is
  // h, or nullptr.
  const FlowSlot* find(const MatchKey& maskedKey, uint64_t h) const;
  // Starts loading what find() will read first: the key's hash slot, and
  // once that is in, the flow it points at.
  void prefetchSlot(uint64_t h) const {
    if (const Slots* a = slots_.load(std::memory_order_acquire)) __builtin_prefetch(&a->at()[h & a->mask]);
  }
  void prefetchFlow(uint64_t h) const;
  size_t capacity() const {
    const Slots* a = slots_.load(std::memory_order_relaxed);
    return a ? a->mask + 1 : 0;
  }
  size_t filterBytes() const {
    const Filter* f = filter_.load(std::memory_order_relaxed);
    return f ? f->count * sizeof(uint64_t) : 0;
  }

 private:
  // A slot packs a 16-bit hash tag into the pointer's unused top bits, so a
  // probe rejects most non-matching flows without touching their memory.
  // 0 is an empty slot (a probe chain ends there), kGone a flow that left
  // (the chain goes on).
  static constexpr unsigned kTagShift = 48;
  static constexpr uint64_t kPtrMask = (uint64_t{1} << kTagShift) - 1;
  static constexpr uint64_t kGone = 1;
  // A header and, in the same 64-byte-aligned allocation right after it,
  // atomic words (zero when made): what a probe reads first (a size, a
  // shift) sits on the line before the words it leads to.
  template <typename Header>
  struct alignas(64) WordsAfter {
    std::atomic<uint64_t>* words() {
      return reinterpret_cast<std::atomic<uint64_t>*>(static_cast<Header*>(this) + 1);
    }
    const std::atomic<uint64_t>* words() const {
      return reinterpret_cast<const std::atomic<uint64_t>*>(static_cast<const Header*>(this) + 1);
    }
    static Header* make(size_t n);
    static void destroy(void* p);
  };
  // An array of slots (a power of two).
  struct Slots : WordsAfter<Slots> {
    size_t mask = 0;
    std::atomic<uint64_t>* at() { return words(); }
    const std::atomic<uint64_t>* at() const { return words(); }
  };
  // The filter's bits.
  struct Filter : WordsAfter<Filter> {
    unsigned shift = 64;
    size_t count = 0;  // words
    std::atomic<uint64_t>* bits() { return words(); }
    const std::atomic<uint64_t>* bits() const { return words(); }
    void set(uint64_t h) {
      uint64_t b = (h * 0x9e3779b97f4a7c15ull) >> shift;
      std::atomic<uint64_t>& w = bits()[b >> 6];
      w.store(w.load(std::memory_order_relaxed) | uint64_t{1} << (b & 63), std::memory_order_relaxed);
    }
  };
  static uint64_t hashOf(const FlowSlot* s);
  // Fills a fresh array (no reader sees it yet) with one slot.
  static Slots* makeSlots(size_t n);  // n a power of two
  static Filter* makeFilter(unsigned bitsLog2);
  static void place(Slots* a, uint64_t packed, uint64_t hash);
  // A new array for the flows there are now (gone slots left out), at
  // least twice as large as they need; the old one is retired.
  void rebuild(ForwardingGate* gate);
  // Rebuilt with the slot array, and after enough deletes have left bits of
  // flows long gone.
  void rebuildFilter(ForwardingGate* gate);

  MatchKey mask_;
  // An upper bound: deleting the top flow leaves it standing (still correct
  // for the early exit) until the next rebuild recomputes it.
  std::atomic<uint32_t> maxPriority_{0};
  size_t count_ = 0;  // the writer's: flows here
  size_t gone_ = 0;   // the writer's: kGone slots
  size_t erasedSinceFilter_ = 0;
  std::atomic<Slots*> slots_{nullptr};
  std::atomic<Filter*> filter_{nullptr};  // none: no filter (subtable too large)
};

// One table's subtables, in descending order of their highest priority.
class TableIndex {
 public:
  TableIndex();
  ~TableIndex();
  TableIndex(const TableIndex&) = delete;
  TableIndex& operator=(const TableIndex&) = delete;

  // Writer side; what is replaced goes to `gate` (freed at once without one).
  void insert(const FlowSlot* slot, ForwardingGate* gate);
  void erase(const FlowSlot* slot, ForwardingGate* gate);

  // What a reader follows: the subtables in search order and every field
  // any of their masks takes in (a lookup's answer depends on the key under
  // this mask alone, so a cache of answers may key on it). Replaced whole.
  struct View {
    std::vector<Subtable*> order;
    MatchKey consulted;
  };
  const View& view() const { return *view_.load(std::memory_order_acquire); }

  // Where a lookup starts: the first subtable, in search order, whose
  // filter does not rule the key out, and the key's hash there; the view
  // it was found in goes with it.
  struct Probe {
    const View* view = nullptr;
    size_t at = 0;
    uint64_t h = 0;
  };
  Probe firstProbe(const MatchKey& key) const { return firstProbe(view(), key); }
  static Probe firstProbe(const View& v, const MatchKey& key);
  const FlowSlot* lookup(const MatchKey& key) const { return lookup(key, firstProbe(key)); }
  // Goes on from a probe firstProbe() gave for this key.
  static const FlowSlot* lookup(const MatchKey& key, Probe p);
  // For batches: loads ahead what lookup() reads first.
  static void prefetchSlot(const Probe& p) {
    if (p.at < p.view->order.size()) p.view->order[p.at]->prefetchSlot(p.h);
  }
  static void prefetchFlow(const Probe& p) {
    if (p.at < p.view->order.size()) p.view->order[p.at]->prefetchFlow(p.h);
  }
  size_t memoryBytes() const;
  const MatchKey& consulted() const { return view().consulted; }
  // The generation of the answers for a key (under the consulted mask,
  // whose hash() is `keyHash`): it moves on, after the change is in place,
  // with every flow that enters or leaves the table and may change the
  // answer for that key; never the same for two tables nor twice for one
  // (numbers come from one count for every table of every classifier), so
  // an answer remembered under it holds exactly while the answer stays as
  // it was, whatever other tables do and whichever tables are swapped in.
  //
  // A flow whose mask is the consulted mask itself (an exact host address
  // in the bridging table, learned or not) can only change the answer for
  // the key equal to its own value: it moves on only that key's stripe, so
  // that a bridge learning hundreds of thousands of addresses a second does
  // not make every other answer of the table unknown. Any other flow moves
  // the whole table on.
  static constexpr size_t kStripes = 1024;
  uint64_t generation(uint64_t keyHash) const {
    uint64_t t = generation_.load(std::memory_order_acquire);
    uint64_t s = stripes_[keyHash & (kStripes - 1)].load(std::memory_order_acquire);
    return t > s ? t : s;
  }
  // After a change of `slot`'s flow is in place; the whole table moves on
  // when the change also changed the consulted mask (answers are keyed on it).
  void advance(const FlowSlot& slot, bool consultedChanged);
  // Whether adding (or removing) this flow changes the fields consulted.
  bool consultedChanges(const FlowSlot& slot, bool adding) const;

 private:
  // Publishes the subtables in search order; the old view is retired.
  void publish(ForwardingGate* gate);
  struct MaskLess {
    bool operator()(const MatchKey& a, const MatchKey& b) const {
      for (int i = 0; i < 5; ++i)
        if (a.w[i] != b.w[i]) return a.w[i] < b.w[i];
      return false;
    }
  };
  // The writer's: every subtable by mask (owned here).
  std::map<MatchKey, std::unique_ptr<Subtable>, MaskLess> byMask_;
  std::atomic<const View*> view_;
  std::atomic<uint64_t> generation_;
  std::atomic<uint64_t> stripes_[kStripes] = {};
};

// True when a outranks b under the winner rule above.
bool outranks(const FlowSlot& a, const FlowSlot& b);

class Classifier final : public FlowIndex {
 public:
  Classifier() = default;
  ~Classifier() override;
  Classifier(const Classifier&) = delete;
  Classifier& operator=(const Classifier&) = delete;

  // Where what the index replaces goes until no forwarding thread can hold
  // it; without one it is freed at once. Stays with this classifier when
  // the tables are swapped.
  void setGate(ForwardingGate* gate) { gate_ = gate; }

  void flowIndexed(const FlowSlot& slot) override { change(slot, true); }
  void flowUnindexed(const FlowSlot& slot) override { change(slot, false); }
  void indexCleared() override;

  // The winning flow of `tableId` for the key, or nullptr (a miss).
  const FlowSlot* lookup(uint32_t tableId, const MatchKey& key) const {
    const TableIndex* t = table(tableId);
    return t ? t->lookup(key) : nullptr;
  }
  const TableIndex* table(uint32_t tableId) const {
    if (tableId < kDirect) return direct_[tableId].load(std::memory_order_acquire);
    const Others* o = other_.load(std::memory_order_acquire);
    if (!o) return nullptr;
    auto it = o->find(tableId);
    return it == o->end() ? nullptr : it->second;
  }
  size_t memoryBytes() const;
  // Trades every table's index with another classifier's: with the gate
  // closed, so that no frame sees some tables of each. Each table keeps its
  // own generation (TableIndex::generation), which no other table has had.
  void swap(Classifier& other);

 private:
  using Others = std::map<uint32_t, TableIndex*>;
  TableIndex& tableFor(uint32_t tableId);
  void change(const FlowSlot& slot, bool adding);
  // Table IDs are small in practice; the rest go through a map, replaced
  // whole when a table joins it.
  static constexpr uint32_t kDirect = 256;
  std::atomic<TableIndex*> direct_[kDirect] = {};
  std::atomic<Others*> other_{nullptr};
  ForwardingGate* gate_ = nullptr;
};

}  // namespace zemta::dp
