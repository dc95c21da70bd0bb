// SPDX-License-Identifier: Apache-2.0
// How the control side changes what forwarding threads read, with no lock
// on the data path. A forwarding thread marks each batch it runs as a read
// section (enter/leave: a few stores and loads of its own slot and two
// shared words that only the writer changes); between two sections it is at
// a quiescent point and holds no reference into the tables.
//
// Two ways to change what readers see:
//
// - In step with them (flows added and removed, learning, ageing): the
//   writer publishes the change with atomic stores that a reader sees whole
//   or not at all, and hands whatever it took out of the readers' reach to
//   retire() instead of freeing it. Each section announces the epoch it
//   started in; a retired object is freed by reclaim() once every reader is
//   outside a section or in one that started after the object was retired.
//   Forwarding never waits for such a change.
//
// - Apart from them (everything else: a flow's instructions rewritten in
//   place, ports, groups, tunnels, OAM, a state swapped in whole): the
//   writer closes the gate: it waits until every forwarding thread is
//   between sections, and keeps them there (at their next enter) until it
//   opens the gate again. Such a change holds forwarding for as long as it
//   takes, so changes that take long are made aside and swapped in.
//
// Reads on the control side (walks, stats, saves) run on the writer's
// thread and never close the gate. With no forwarding thread registered
// (forwarding on the event loop) closing and opening do nothing and
// retire() frees at once.
//
// Single writer: only the event loop's thread closes the gate, retires and
// reclaims; closing nests, so a handler and a helper it calls may both hold
// it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

namespace zemta {

class ForwardingGate {
 public:
  static constexpr size_t kMaxReaders = 16;
  // Retired objects beyond which retire() waits for the readers' sections
  // in flight instead of letting the list grow (a flush of a million flows).
  static constexpr size_t kMaxPending = 1 << 16;

  ForwardingGate() = default;
  ~ForwardingGate();
  ForwardingGate(const ForwardingGate&) = delete;
  ForwardingGate& operator=(const ForwardingGate&) = delete;

  // A forwarding thread's slot, taken before the thread starts; false when
  // all are taken.
  bool addReader(size_t* slot);
  // Reader side, each on its own slot. enter() waits while the gate is closed.
  void enter(size_t slot);
  void leave(size_t slot) { slots_[slot].at.store(0, std::memory_order_release); }

  // Writer side (the event loop's thread).
  void close();
  void open();
  bool closed() const { return depth_ > 0; }
  size_t readers() const { return readers_.load(std::memory_order_acquire); }

  // Frees `p` with `free` once no reader can still hold it: the caller has
  // already taken it out of every structure a reader starts from.
  void retire(void* p, void (*free)(void*));
  template <typename T>
  void retire(T* p) {
    retire(p, [](void* q) { delete static_cast<T*>(q); });
  }
  // Frees what every reader has moved past; how many are still waiting.
  size_t reclaim();
  size_t pending() const { return retired_.size(); }
  // Waits until every section that was open when it was called has ended.
  void synchronize();
  // Told when the first object is retired after the list was empty, so that
  // the event loop can come back to reclaim() soon.
  void onPending(std::function<void()> fn) { onPending_ = std::move(fn); }

  // Holds the gate closed for a scope.
  class Hold {
   public:
    explicit Hold(ForwardingGate& g) : g_(g) { g_.close(); }
    ~Hold() { g_.open(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    ForwardingGate& g_;
  };

 private:
  struct alignas(64) Slot {
    // The epoch the reader's section started in; 0 outside a section.
    std::atomic<uint64_t> at{0};
  };
  struct Retired {
    uint64_t epoch;
    void* p;
    void (*free)(void*);
  };
  // The oldest epoch a reader's open section started in (UINT64_MAX: none).
  uint64_t oldestSection() const;
  // Waits until past(epoch of the reader's section, 0 outside one) holds
  // for every reader, one after the other.
  template <typename Past>
  void waitForEachReader(Past past) const;

  Slot slots_[kMaxReaders];
  alignas(64) std::atomic<bool> closed_{false};
  std::atomic<uint64_t> epoch_{1};
  std::atomic<size_t> readers_{0};
  int depth_ = 0;  // the writer's nesting; its thread only
  std::deque<Retired> retired_;  // in epoch order
  std::function<void()> onPending_;
};

}  // namespace zemta
