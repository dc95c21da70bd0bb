// SPDX-License-Identifier: Apache-2.0
// A bounded queue between exactly two threads, one that only puts and one
// that only takes, with no lock: each side writes its own index and reads
// the other's. The producer fills a slot in place (reserve, then commit), so
// a large item is written once; the consumer reads it in place (front, then
// pop).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace zemta {

template <typename T, size_t N>
class SpscRing {
  static_assert(N > 0 && (N & (N - 1)) == 0, "a power of two");

 public:
  // Producer: the slot to fill, or nullptr when the queue is full.
  T* reserve() {
    size_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) == N) return nullptr;
    return &items_[head & (N - 1)];
  }
  // Producer: hands over the slot reserve() gave.
  void commit() { head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
  // Consumer: the oldest item, or nullptr when the queue is empty.
  T* front() {
    size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return nullptr;
    return &items_[tail & (N - 1)];
  }
  // Consumer: gives front()'s slot back.
  void pop() { tail_.store(tail_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
  // Producer: how many wait (at least; the consumer may be taking some).
  size_t waiting() const {
    return head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_acquire);
  }

 private:
  alignas(64) std::atomic<size_t> head_{0};
  alignas(64) std::atomic<size_t> tail_{0};
  // Not zeroed: a slot is written before it is read, and pages of a large
  // ring that is never full stay untouched.
  std::unique_ptr<T[]> items_ = std::make_unique_for_overwrite<T[]>(N);
};

}  // namespace zemta
