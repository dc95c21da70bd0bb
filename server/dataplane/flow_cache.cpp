// SPDX-License-Identifier: Apache-2.0
#include "dataplane/flow_cache.h"

#include <sys/mman.h>

#include <new>

namespace zemta::dp {

namespace {
constexpr size_t kBytes = FlowCache::kSets * 64 * (1 + FlowCache::kWays);
}

// Mapped rather than allocated: the pages are zero (no answer) without
// being written, and only those that answers land in become resident.
FlowCache::FlowCache() {
  void* m = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  tags_ = static_cast<Tags*>(m);
  entries_ = reinterpret_cast<Entry*>(tags_ + kSets);
}

FlowCache::~FlowCache() { munmap(tags_, kBytes); }

// Into the way that holds the key already (two frames of a batch that
// missed together), else a free one, else the one filled longest ago.
void FlowCache::remember(const Probe& p, uint64_t generation, const FlowSlot* flow) {
  const size_t set = p.h & (kSets - 1);
  Tags& t = tags_[set];
  Entry* e = ways(set);
  const uint16_t tag = tagOf(p.h);
  size_t at = kWays;
  for (uint32_t m = candidates(t, tag); m; m &= m - 1) {
    size_t i = static_cast<size_t>(__builtin_ctz(m));
    if (e[i].table == p.table && e[i].key == p.key) {
      at = i;
      break;
    }
  }
  if (at == kWays) {
    uint32_t free = ~uint32_t{t.used} & ((1u << kWays) - 1);
    if (free) {
      at = static_cast<size_t>(__builtin_ctz(free));
    } else {
      at = t.next;
      t.next = static_cast<uint8_t>((t.next + 1) % kWays);
    }
  }
  e[at].key = p.key;
  e[at].flow = flow;
  e[at].generation = generation;
  e[at].table = p.table;
  e[at].actions = flow && (flow->plan.bits & HitPlan::kActions);
  t.tag[at] = tag;
  t.used = static_cast<uint16_t>(t.used | 1u << at);
}

}  // namespace zemta::dp
