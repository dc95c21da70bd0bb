// SPDX-License-Identifier: Apache-2.0
// How the control side changes what forwarding threads read, with no lock
// on the data path. A forwarding thread marks each batch it runs as a read
// section (enter/leave: one store and one load each, nothing shared is
// written); between two sections it is at a quiescent point and holds no
// reference into the tables. Before the control side changes a table in
// place, it closes the gate: it waits until every forwarding thread is
// between sections, and keeps them there (at their next enter) until it
// opens the gate again. A frame thus never sees a change half made, and
// whatever a change frees is out of every thread's reach by the time it is
// freed. Reads on the control side (walks, stats, saves) never close it.
//
// Cost: a change waits for the batch in flight (at most one batch per
// thread) and holds forwarding for as long as the change itself takes, so
// changes that take long are made aside and swapped in (a state applied
// whole), or cut into steps. With no forwarding thread registered
// (forwarding on the event loop) closing and opening do nothing.
//
// Single writer: only the event loop's thread closes the gate; closing
// nests, so a handler and a helper it calls may both hold it.
#pragma once

#include <atomic>
#include <cstddef>

namespace zemta {

class ForwardingGate {
 public:
  static constexpr size_t kMaxReaders = 16;

  // A forwarding thread's slot, taken before the thread starts; false when
  // all are taken.
  bool addReader(size_t* slot);
  // Reader side, each on its own slot. enter() waits while the gate is closed.
  void enter(size_t slot);
  void leave(size_t slot) { slots_[slot].inside.store(false, std::memory_order_release); }

  // Writer side (the event loop's thread).
  void close();
  void open();
  bool closed() const { return depth_ > 0; }
  size_t readers() const { return readers_.load(std::memory_order_acquire); }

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
    std::atomic<bool> inside{false};
  };
  Slot slots_[kMaxReaders];
  alignas(64) std::atomic<bool> closed_{false};
  std::atomic<size_t> readers_{0};
  int depth_ = 0;  // the writer's nesting; its thread only
};

}  // namespace zemta
