// SPDX-License-Identifier: Apache-2.0
#include "core/gate.h"

#include <sched.h>

namespace zemta {

bool ForwardingGate::addReader(size_t* slot) {
  size_t n = readers_.load(std::memory_order_relaxed);
  if (n == kMaxReaders) return false;
  readers_.store(n + 1, std::memory_order_release);
  *slot = n;
  return true;
}

// Both sides store their own flag and then load the other's, sequentially
// consistent: either the reader sees the gate closed and backs out, or the
// writer sees the reader inside and waits for it to leave.
void ForwardingGate::enter(size_t slot) {
  std::atomic<bool>& inside = slots_[slot].inside;
  for (;;) {
    inside.store(true, std::memory_order_seq_cst);
    if (!closed_.load(std::memory_order_seq_cst)) return;
    inside.store(false, std::memory_order_release);
    closed_.wait(true, std::memory_order_acquire);
  }
}

void ForwardingGate::close() {
  if (depth_++ > 0) return;
  size_t n = readers();
  if (n == 0) return;
  closed_.store(true, std::memory_order_seq_cst);
  for (size_t i = 0; i < n; ++i) {
    // A batch takes microseconds: spin a little, then let the forwarding
    // thread have the core should it share this one.
    for (unsigned spins = 0; slots_[i].inside.load(std::memory_order_seq_cst); ++spins) {
      if (spins >= 64) sched_yield();
    }
  }
}

void ForwardingGate::open() {
  if (--depth_ > 0) return;
  if (readers() == 0) return;
  closed_.store(false, std::memory_order_release);
  closed_.notify_all();
}

}  // namespace zemta
