// SPDX-License-Identifier: Apache-2.0
// The answers a forwarder's table lookups gave lately, so that a frame of a
// busy conversation finds its flow in one probe of a small array that stays
// in cache instead of walking the classifier's subtables (whose slot arrays
// and flows, at a million flows, are mostly far away).
//
// What is remembered: for a table and a frame's key under the table's
// consulted mask (every field some subtable of the table takes in, so the
// classifier's answer depends on nothing else), the winning flow's slot or
// "no flow". Keys match exactly: a remembered answer is the classifier's
// answer, priorities and masks included, not a guess.
//
// When it is forgotten: each answer carries its table's generation for the
// key (TableIndex::generation), which every flow added to or removed from
// the table that may change the answer (by a call, learning, ageing, a
// flush) moves on, and which a table swapped in (a state applied whole) has
// never had before; an answer of another generation is never used. A host
// address learned in table 50 thus leaves the other tables' answers, and
// those for other addresses, standing. A flow changed in place keeps its slot and its rank, and
// the slot is read as it is now, so its new instructions apply to the next
// frame without forgetting anything.
//
// Each forwarder (one per forwarding thread) has its own, used by whoever
// runs its pipeline: its thread inside the gate's read sections, or the
// event loop (frames injected or sent by clients) while it holds the thread
// at the gate. Flows may come and go while a section runs (the classifier
// publishes each change whole): an answer is remembered under the
// generation read before the lookup that gave it, and the change moves the
// generation on once it is in place, so no later lookup takes an answer the
// change made stale. A change of the fields a table consults, on which the
// keys here depend, is made with the gate closed.
//
// Size: 512 sets of 16 ways (8,192 answers, 544 KiB), mapped lazily, so a
// switch with a few conversations holds a few pages of it. Sixteen ways keep
// a few thousand busy keys from crowding each other out of a set; a set's
// tags (16 bits of each key's hash) sit on one line of their own, so a probe
// reads that line and, almost only when the answer is there, one entry.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "store/classifier.h"
#include "store/flow_store.h"
#include "store/match_key.h"

namespace zemta::dp {

class FlowCache {
 public:
  static constexpr size_t kSets = 512;
  static constexpr size_t kWays = 16;

  FlowCache();
  ~FlowCache();
  FlowCache(const FlowCache&) = delete;
  FlowCache& operator=(const FlowCache&) = delete;

  // A lookup's key and where it lives, found once for loading ahead, for
  // finding and for remembering.
  struct Probe {
    MatchKey key;  // under the table's consulted mask
    uint64_t h = 0;
    uint64_t keyHash = 0;  // key.hash(), for the table's generation
    uint32_t table = 0;
  };
  static Probe probe(uint32_t tableId, const TableIndex& index, const MatchKey& key) {
    Probe p;
    p.key = key.masked(index.consulted());
    p.table = tableId;
    p.keyHash = p.key.hash();
    uint64_t h = p.keyHash + tableId * 0x9e3779b97f4a7c15ull;
    p.h = h ^ (h >> 31);
    return p;
  }
  void prefetch(const Probe& p) const { __builtin_prefetch(&tags_[p.h & (kSets - 1)]); }
  // Once the set's tags are in: starts loading the entry whose tag is the
  // probe's (almost always the answer), so that find() then compares keys
  // in lines already here.
  void prefetchEntry(const Probe& p) {
    const size_t set = p.h & (kSets - 1);
    if (uint32_t m = candidates(tags_[set], tagOf(p.h))) __builtin_prefetch(ways(set) + __builtin_ctz(m));
  }
  // True when the answer for the key is remembered under `generation`;
  // *flow is then the winner, or nullptr for a miss, and *actions whether
  // the winner has actions (known here without reading the flow).
  bool find(const Probe& p, uint64_t generation, const FlowSlot** flow, bool* actions = nullptr);
  void remember(const Probe& p, uint64_t generation, const FlowSlot* flow);

  // Starts loading the lines of a flow that a hit reads and writes: the
  // counters and the hit plan (one line, or two where the slot's first 32
  // bytes cross one), and the actions when it has some.
  static void prefetchFlow(const FlowSlot* s) {
    const char* hot = reinterpret_cast<const char*>(s);
    __builtin_prefetch(hot, 1);
    __builtin_prefetch(hot + 31, 1);
  }
  static void prefetchActions(const FlowSlot* s) {
    const char* a = reinterpret_cast<const char*>(&s->entry.actionCount);
    __builtin_prefetch(a);
    __builtin_prefetch(a + 63);
  }

  uint64_t hits() const { return hits_; }
  uint64_t misses() const { return misses_; }

 private:
  // A set's tags: which ways hold an answer, and each way's hash tag.
  struct alignas(64) Tags {
    uint16_t tag[kWays];
    uint16_t used;  // a bit per way
    uint8_t next;   // the way to give up when all are used
  };
  // Each answer keeps the generation it was found under: the ways of a set
  // hold answers of many tables and keys, whose generations move apart.
  struct alignas(64) Entry {
    MatchKey key;
    const FlowSlot* flow;
    uint64_t generation;  // 0: never written
    uint32_t table;
    // Whether the flow had actions when remembered: only a hint for loading
    // ahead (a flow modified in place may have gained or lost some since).
    bool actions;
  };
  static_assert(sizeof(Tags) == 64 && sizeof(Entry) == 64 && kWays <= 16);
  static uint16_t tagOf(uint64_t h) { return static_cast<uint16_t>(h >> 48); }
  // The ways of a set whose tag is the probe's, as bits.
  static uint32_t candidates(const Tags& t, uint16_t tag);
  Entry* ways(size_t set) { return entries_ + set * kWays; }

  Tags* tags_;
  Entry* entries_;
  uint64_t hits_ = 0, misses_ = 0;
};

// Sixteen tags compared at once where the machine has the instructions for
// it (every x86-64 does): a probe does this for each table a frame visits.
inline uint32_t FlowCache::candidates(const Tags& t, uint16_t tag) {
#if defined(__SSE2__)
  static_assert(kWays == 16);
  const __m128i want = _mm_set1_epi16(static_cast<short>(tag));
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&t.tag[0]));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&t.tag[8]));
  const __m128i eq = _mm_packs_epi16(_mm_cmpeq_epi16(lo, want), _mm_cmpeq_epi16(hi, want));
  uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(eq));
#else
  uint32_t m = 0;
  for (size_t i = 0; i < kWays; ++i) m |= uint32_t{t.tag[i] == tag} << i;
#endif
  return m & t.used;
}

inline bool FlowCache::find(const Probe& p, uint64_t generation, const FlowSlot** flow,
                            bool* actions) {
  const size_t set = p.h & (kSets - 1);
  const Tags& t = tags_[set];
  const Entry* e = ways(set);
  for (uint32_t m = candidates(t, tagOf(p.h)); m; m &= m - 1) {
    const Entry& w = e[__builtin_ctz(m)];
    if (w.table == p.table && w.key == p.key) {
      if (w.generation != generation) break;  // one way per key: it is stale
      *flow = w.flow;
      if (actions) *actions = w.actions;
      ++hits_;
      return true;
    }
  }
  ++misses_;
  return false;
}

}  // namespace zemta::dp
