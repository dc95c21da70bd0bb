// SPDX-License-Identifier: Apache-2.0
#include "core/gate.h"

#include <sched.h>

namespace zemta {

ForwardingGate::~ForwardingGate() {
  // The forwarding threads are gone by now: nothing can hold these.
  for (const Retired& r : retired_) r.free(r.p);
}

bool ForwardingGate::addReader(size_t* slot) {
  size_t n = readers_.load(std::memory_order_relaxed);
  if (n == kMaxReaders) return false;
  readers_.store(n + 1, std::memory_order_release);
  *slot = n;
  return true;
}

// Both sides store their own word and then load the other's, sequentially
// consistent. The gate: either the reader sees it closed and backs out, or
// the writer sees the reader inside and waits for it to leave. The epoch:
// the reader announces the epoch it read and reads it again; should the
// writer have moved it on in between, the reader announces the new one. So
// an announced epoch newer than an object's retirement was read after the
// object was out of reach, and a reader the writer saw outside either was
// or will announce a newer epoch before it reads anything.
void ForwardingGate::enter(size_t slot) {
  std::atomic<uint64_t>& at = slots_[slot].at;
  for (;;) {
    uint64_t e = epoch_.load(std::memory_order_seq_cst);
    at.store(e, std::memory_order_seq_cst);
    if (closed_.load(std::memory_order_seq_cst)) {
      at.store(0, std::memory_order_release);
      closed_.wait(true, std::memory_order_acquire);
      continue;
    }
    if (epoch_.load(std::memory_order_seq_cst) == e) return;
  }
}

template <typename Past>
void ForwardingGate::waitForEachReader(Past past) const {
  const size_t n = readers();
  for (size_t i = 0; i < n; ++i) {
    // A batch takes microseconds: spin a little, then let the forwarding
    // thread have the core should it share this one.
    for (unsigned spins = 0; !past(slots_[i].at.load(std::memory_order_seq_cst)); ++spins)
      if (spins >= 64) sched_yield();
  }
}

void ForwardingGate::close() {
  if (depth_++ > 0) return;
  size_t n = readers();
  if (n == 0) return;
  closed_.store(true, std::memory_order_seq_cst);
  waitForEachReader([](uint64_t at) { return at == 0; });
}

void ForwardingGate::open() {
  if (--depth_ > 0) return;
  if (readers() == 0) return;
  closed_.store(false, std::memory_order_release);
  closed_.notify_all();
}

uint64_t ForwardingGate::oldestSection() const {
  uint64_t oldest = UINT64_MAX;
  size_t n = readers();
  for (size_t i = 0; i < n; ++i) {
    uint64_t at = slots_[i].at.load(std::memory_order_seq_cst);
    if (at != 0 && at < oldest) oldest = at;
  }
  return oldest;
}

void ForwardingGate::retire(void* p, void (*free)(void*)) {
  // Closed, no reader is inside, and none enters before it opens.
  if (readers() == 0 || depth_ > 0) {
    free(p);
    return;
  }
  // Sections that start from now on announce a later epoch than this one.
  uint64_t e = epoch_.fetch_add(1, std::memory_order_seq_cst);
  bool wasEmpty = retired_.empty();
  retired_.push_back({e, p, free});
  if (retired_.size() >= kMaxPending) {
    synchronize();
    reclaim();
  } else if (wasEmpty && onPending_) {
    onPending_();
  }
}

size_t ForwardingGate::reclaim() {
  if (retired_.empty()) return 0;
  uint64_t oldest = oldestSection();
  while (!retired_.empty() && retired_.front().epoch < oldest) {
    Retired r = retired_.front();
    retired_.pop_front();
    r.free(r.p);
  }
  return retired_.size();
}

void ForwardingGate::synchronize() {
  size_t n = readers();
  if (n == 0) return;
  // Each reader is waited for only while it stays in the section it was in:
  // one that leaves, or enters again (a newer epoch), is past it.
  uint64_t now = epoch_.fetch_add(1, std::memory_order_seq_cst);
  waitForEachReader([now](uint64_t at) { return at == 0 || at > now; });
}

}  // namespace zemta
