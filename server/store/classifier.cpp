// SPDX-License-Identifier: Apache-2.0
#include "store/classifier.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <optional>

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

// Hands `p` to the gate, or frees it now when there is none.
void retireOrFree(ForwardingGate* gate, void* p, void (*free)(void*)) {
  if (!p) return;
  if (gate)
    gate->retire(p, free);
  else
    free(p);
}

template <typename T>
void retireOrDelete(ForwardingGate* gate, T* p) {
  retireOrFree(gate, p, [](void* q) { delete static_cast<T*>(q); });
}

constexpr std::align_val_t kLine{64};

}  // namespace

template <typename Header>
Header* Subtable::WordsAfter<Header>::make(size_t n) {
  void* raw = ::operator new(sizeof(Header) + n * sizeof(std::atomic<uint64_t>), kLine);
  auto* h = new (raw) Header;
  for (size_t i = 0; i < n; ++i) new (&h->words()[i]) std::atomic<uint64_t>(0);
  return h;
}

template <typename Header>
void Subtable::WordsAfter<Header>::destroy(void* p) {
  ::operator delete(p, kLine);
}

Subtable::Slots* Subtable::makeSlots(size_t n) {
  Slots* a = Slots::make(n);
  a->mask = n - 1;
  return a;
}

Subtable::Filter* Subtable::makeFilter(unsigned bitsLog2) {
  size_t words = (size_t{1} << bitsLog2) / 64 + 1;
  Filter* f = Filter::make(words);
  f->shift = 64 - bitsLog2;
  f->count = words;
  return f;
}

Subtable::~Subtable() {
  // Whoever destroys a subtable has it out of every reader's reach.
  if (Slots* a = slots_.load(std::memory_order_relaxed)) Slots::destroy(a);
  if (Filter* f = filter_.load(std::memory_order_relaxed)) Filter::destroy(f);
}

uint64_t Subtable::hashOf(const FlowSlot* s) { return flowValue(s->entry).hash(); }

void Subtable::place(Slots* a, uint64_t packed, uint64_t hash) {
  std::atomic<uint64_t>* s = a->at();
  size_t i = hash & a->mask;
  while (s[i].load(std::memory_order_relaxed)) i = (i + 1) & a->mask;
  s[i].store(packed, std::memory_order_relaxed);
}

// Four filter bits a slot (five to ten a flow) keep false positives near one
// in six; past 2^19 bits (64 KiB) the filter would no longer stay in cache,
// and a subtable that large is usually a table's only one anyway.
constexpr unsigned kFilterBitsPerSlotLog2 = 2;
constexpr unsigned kMaxFilterBitsLog2 = 19;

void Subtable::rebuildFilter(ForwardingGate* gate) {
  erasedSinceFilter_ = 0;
  const Slots* a = slots_.load(std::memory_order_relaxed);
  Filter* fresh = nullptr;
  unsigned bitsLog2 = static_cast<unsigned>(__builtin_ctzll(a->mask + 1)) + kFilterBitsPerSlotLog2;
  if (bitsLog2 <= kMaxFilterBitsLog2) {
    fresh = makeFilter(bitsLog2);
    for (size_t i = 0; i <= a->mask; ++i) {
      uint64_t e = a->at()[i].load(std::memory_order_relaxed);
      if (e && e != kGone) fresh->set(hashOf(reinterpret_cast<const FlowSlot*>(e & kPtrMask)));
    }
  }
  Filter* old = filter_.exchange(fresh, std::memory_order_acq_rel);
  retireOrFree(gate, old, Filter::destroy);
}

void Subtable::rebuild(ForwardingGate* gate) {
  Slots* old = slots_.load(std::memory_order_relaxed);
  size_t n = old ? old->mask + 1 : 16;
  // At most half full afresh (a full array doubles to 3/8), so that the
  // next rebuild is as far away as the array is large; an array that is
  // mostly tombstones is rebuilt at its size.
  while ((count_ + 1) * 2 > n) n *= 2;
  Slots* fresh = makeSlots(n);
  uint32_t top = 0;
  if (old) {
    for (size_t i = 0; i <= old->mask; ++i) {
      uint64_t e = old->at()[i].load(std::memory_order_relaxed);
      if (!e || e == kGone) continue;
      const auto* s = reinterpret_cast<const FlowSlot*>(e & kPtrMask);
      place(fresh, e, hashOf(s));
      top = std::max(top, s->entry.priority);
    }
  }
  gone_ = 0;
  slots_.store(fresh, std::memory_order_release);
  maxPriority_.store(top, std::memory_order_relaxed);
  retireOrFree(gate, old, Slots::destroy);
  rebuildFilter(gate);
}

void Subtable::insert(const FlowSlot* slot, ForwardingGate* gate) {
  Slots* a = slots_.load(std::memory_order_relaxed);
  if (!a || (count_ + gone_ + 1) * 4 > (a->mask + 1) * 3) {
    rebuild(gate);
    a = slots_.load(std::memory_order_relaxed);
  }
  uint64_t h = hashOf(slot);
  // The filter bit and the bound before the slot: a reader that finds the
  // flow has no reason to have passed it over.
  if (Filter* f = filter_.load(std::memory_order_relaxed)) f->set(h);
  if (slot->entry.priority > maxPriority_.load(std::memory_order_relaxed))
    maxPriority_.store(slot->entry.priority, std::memory_order_relaxed);
  std::atomic<uint64_t>* s = a->at();
  size_t i = h & a->mask;
  for (;; i = (i + 1) & a->mask) {
    uint64_t e = s[i].load(std::memory_order_relaxed);
    if (!e) break;
    if (e == kGone) {
      --gone_;
      break;
    }
  }
  // Everything the flow's slot holds was written before this store.
  s[i].store((h >> kTagShift) << kTagShift | reinterpret_cast<uint64_t>(slot), std::memory_order_release);
  ++count_;
}

void Subtable::erase(const FlowSlot* slot, ForwardingGate* gate) {
  Slots* a = slots_.load(std::memory_order_relaxed);
  if (!a) return;
  std::atomic<uint64_t>* s = a->at();
  const uint64_t want = reinterpret_cast<uint64_t>(slot);
  size_t i = hashOf(slot) & a->mask;
  for (;; i = (i + 1) & a->mask) {
    uint64_t e = s[i].load(std::memory_order_relaxed);
    if (!e) return;
    if (e != kGone && (e & kPtrMask) == want) break;
  }
  // A tombstone, not a backward shift: moving the flows behind it would let
  // a reader between the two places miss one of them.
  s[i].store(kGone, std::memory_order_release);
  --count_;
  ++gone_;
  if (filter_.load(std::memory_order_relaxed) && ++erasedSinceFilter_ > count_ / 2 + 16)
    rebuildFilter(gate);
}

const FlowSlot* Subtable::find(const MatchKey& key, uint64_t h) const {
  const Slots* a = slots_.load(std::memory_order_acquire);
  if (!a) return nullptr;
  const std::atomic<uint64_t>* s = a->at();
  const uint64_t tag = h >> kTagShift;
  const FlowSlot* best = nullptr;
  // Flows that differ only in priority share a key, so the probe runs to the
  // end of the chain.
  for (size_t i = h & a->mask;; i = (i + 1) & a->mask) {
    uint64_t e = s[i].load(std::memory_order_acquire);
    if (!e) break;
    if ((e >> kTagShift) != tag || e == kGone) continue;
    const auto* f = reinterpret_cast<const FlowSlot*>(e & kPtrMask);
    // A tag hit is almost always the flow: start loading the lines a hit
    // reads next (actions, counters) while the match is still compared.
    prefetchHit(f);
    if (flowValue(f->entry) == key && (!best || outranks(*f, *best))) best = f;
  }
  return best;
}

void Subtable::prefetchFlow(uint64_t h) const {
  const Slots* a = slots_.load(std::memory_order_acquire);
  if (!a) return;
  uint64_t e = a->at()[h & a->mask].load(std::memory_order_relaxed);
  if (e && e != kGone && (e >> kTagShift) == (h >> kTagShift))
    prefetchHit(reinterpret_cast<const FlowSlot*>(e & kPtrMask));
}

namespace {
std::atomic<uint64_t> tableGenerations{1};
}  // namespace

TableIndex::TableIndex()
    : view_(new View), generation_(tableGenerations.fetch_add(1, std::memory_order_relaxed) + 1) {}

void TableIndex::advance(const FlowSlot& slot, bool consultedChanged) {
  uint64_t next = tableGenerations.fetch_add(1, std::memory_order_relaxed) + 1;
  if (!consultedChanged && flowMask(slot.entry) == view().consulted) {
    // Canonical: the value has no bit outside the mask, so it is the key.
    stripes_[flowValue(slot.entry).hash() & (kStripes - 1)].store(next, std::memory_order_release);
  } else {
    generation_.store(next, std::memory_order_release);
  }
}

TableIndex::~TableIndex() { delete view_.load(std::memory_order_relaxed); }

void TableIndex::publish(ForwardingGate* gate) {
  auto* v = new View;
  v->order.reserve(byMask_.size());
  for (const auto& [mask, st] : byMask_) {
    v->order.push_back(st.get());
    for (int i = 0; i < 5; ++i) v->consulted.w[i] |= mask.w[i];
  }
  // Ties keep the mask order, so a view depends on the flows alone.
  std::stable_sort(v->order.begin(), v->order.end(), [](const Subtable* a, const Subtable* b) {
    return a->maxPriority() > b->maxPriority();
  });
  const View* old = view_.exchange(v, std::memory_order_acq_rel);
  retireOrDelete(gate, const_cast<View*>(old));
}

bool TableIndex::consultedChanges(const FlowSlot& slot, bool adding) const {
  MatchKey mask = flowMask(slot.entry);
  auto it = byMask_.find(mask);
  MatchKey after;
  if (adding) {
    if (it != byMask_.end()) return false;
    after = view().consulted;
    for (int i = 0; i < 5; ++i) after.w[i] |= mask.w[i];
  } else {
    if (it == byMask_.end() || it->second->size() != 1) return false;
    for (const auto& [m, st] : byMask_)
      if (st != it->second)
        for (int i = 0; i < 5; ++i) after.w[i] |= m.w[i];
  }
  return !(after == view().consulted);
}

void TableIndex::insert(const FlowSlot* slot, ForwardingGate* gate) {
  MatchKey mask = flowMask(slot->entry);
  auto it = byMask_.find(mask);
  if (it == byMask_.end()) {
    auto st = std::make_unique<Subtable>(mask);
    st->insert(slot, gate);
    byMask_.emplace(mask, std::move(st));
    publish(gate);
    return;
  }
  uint32_t before = it->second->maxPriority();
  it->second->insert(slot, gate);
  if (it->second->maxPriority() != before) publish(gate);
}

void TableIndex::erase(const FlowSlot* slot, ForwardingGate* gate) {
  auto it = byMask_.find(flowMask(slot->entry));
  if (it == byMask_.end()) return;
  it->second->erase(slot, gate);
  if (it->second->size() != 0) return;
  Subtable* st = it->second.release();
  byMask_.erase(it);
  publish(gate);
  retireOrDelete(gate, st);
}

TableIndex::Probe TableIndex::firstProbe(const View& v, const MatchKey& key) {
  const size_t n = v.order.size();
  for (size_t i = 0; i < n; ++i) {
    uint64_t h = key.masked(v.order[i]->mask()).hash();
    if (v.order[i]->mayHold(h)) return {&v, i, h};
  }
  return {&v, n, 0};
}

// Nothing before p.at can match, and no flow is found yet there, so the
// early exit cannot have come before it either.
const FlowSlot* TableIndex::lookup(const MatchKey& key, Probe p) {
  const FlowSlot* best = nullptr;
  const std::vector<Subtable*>& order = p.view->order;
  const size_t n = order.size();
  for (size_t i = p.at; i < n; ++i) {
    const Subtable* st = order[i];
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
  size_t n = sizeof *this + sizeof(View);
  for (const auto& [mask, st] : byMask_)
    n += sizeof *st + 64 + sizeof(Subtable*) + st->capacity() * sizeof(uint64_t) + st->filterBytes();
  return n;
}

Classifier::~Classifier() {
  for (auto& t : direct_) delete t.load(std::memory_order_relaxed);
  if (Others* o = other_.load(std::memory_order_relaxed)) {
    for (auto& [id, t] : *o) delete t;
    delete o;
  }
}

TableIndex& Classifier::tableFor(uint32_t tableId) {
  if (tableId < kDirect) {
    TableIndex* t = direct_[tableId].load(std::memory_order_relaxed);
    if (!t) {
      t = new TableIndex;
      direct_[tableId].store(t, std::memory_order_release);
    }
    return *t;
  }
  Others* o = other_.load(std::memory_order_relaxed);
  if (o) {
    auto it = o->find(tableId);
    if (it != o->end()) return *it->second;
  }
  auto* grown = o ? new Others(*o) : new Others;
  auto* t = new TableIndex;
  (*grown)[tableId] = t;
  other_.store(grown, std::memory_order_release);
  retireOrDelete(gate_, o);
  return *t;
}

// The flow cache keys a table's answers on the fields the table consults:
// a change of those fields is made with the gate closed and the table's
// generation moved on before it opens, so that no answer keyed the old way
// is used with the new tables, nor the other way round.
void Classifier::change(const FlowSlot& slot, bool adding) {
  TableIndex& t = tableFor(slot.entry.tableId);
  const bool consulted = t.consultedChanges(slot, adding);
  std::optional<ForwardingGate::Hold> hold;
  if (gate_ && consulted) hold.emplace(*gate_);
  if (adding)
    t.insert(&slot, gate_);
  else
    t.erase(&slot, gate_);
  t.advance(slot, consulted);
}

void Classifier::indexCleared() {
  for (auto& t : direct_) retireOrDelete(gate_, t.exchange(nullptr, std::memory_order_acq_rel));
  if (Others* o = other_.exchange(nullptr, std::memory_order_acq_rel)) {
    for (auto& [id, t] : *o) retireOrDelete(gate_, t);
    retireOrDelete(gate_, o);
  }
}

void Classifier::swap(Classifier& other) {
  for (uint32_t i = 0; i < kDirect; ++i) {
    TableIndex* mine = direct_[i].load(std::memory_order_relaxed);
    direct_[i].store(other.direct_[i].load(std::memory_order_relaxed), std::memory_order_release);
    other.direct_[i].store(mine, std::memory_order_release);
  }
  Others* mine = other_.load(std::memory_order_relaxed);
  other_.store(other.other_.load(std::memory_order_relaxed), std::memory_order_release);
  other.other_.store(mine, std::memory_order_release);
}

size_t Classifier::memoryBytes() const {
  size_t n = sizeof *this;
  for (const auto& t : direct_)
    if (const TableIndex* p = t.load(std::memory_order_relaxed)) n += p->memoryBytes();
  if (const Others* o = other_.load(std::memory_order_relaxed))
    for (const auto& [id, t] : *o) n += t->memoryBytes();
  return n;
}

}  // namespace zemta::dp
