// SPDX-License-Identifier: Apache-2.0
// A statistic the data path moves while the control side reads it: a
// record's traffic counters and last-hit time. Writers never run at once
// (one forwarding thread, or the control side while the forwarding threads
// are held at the gate, see core/gate.h), so a write is a plain load and
// store without a locked instruction, as cheap as a bare integer; a reader
// on another thread gets a whole value, never a torn one. The writes are
// const: a counter sits beside a record the control side owns and that the
// data path sees only as const (a flow in its ordered set), and moving a
// counter changes nothing a key or a table depends on.
#pragma once

#include <atomic>
#include <cstdint>

namespace zemta {

class Counter {
 public:
  Counter(uint64_t v = 0) : v_(v) {}  // NOLINT: a counter is used as a number
  Counter(const Counter& o) : v_(o.get()) {}
  Counter& operator=(const Counter& o) {
    set(o.get());
    return *this;
  }
  Counter& operator=(uint64_t v) {
    set(v);
    return *this;
  }
  const Counter& operator=(uint64_t v) const {
    set(v);
    return *this;
  }
  uint64_t get() const { return v_.load(std::memory_order_relaxed); }
  operator uint64_t() const { return get(); }  // NOLINT
  void set(uint64_t v) const { v_.store(v, std::memory_order_relaxed); }
  void add(uint64_t n) const { set(get() + n); }
  const Counter& operator+=(uint64_t n) const {
    add(n);
    return *this;
  }
  const Counter& operator++() const {
    add(1);
    return *this;
  }

 private:
  mutable std::atomic<uint64_t> v_;
};

}  // namespace zemta
