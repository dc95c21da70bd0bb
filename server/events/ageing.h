// SPDX-License-Identifier: Apache-2.0
// Flow ageing: idle and hard timeouts on the server clock. A flow that ages
// is reported to every client with an event channel and then left in its
// table, no longer timed, until a client deletes it (the event client deletes
// what it is told about, and expects that deletion to succeed). When no
// client that deletes aged flows has an event channel at that moment (none,
// or only watchers such as zemta monitor), nobody would ever delete it: the
// server removes it itself and logs that at notice level.
//
// Deadlines live in a min-heap with lazy invalidation: removing a flow or
// refreshing its idle timer touches no heap entry. A popped entry whose flow
// is gone or re-added is dropped; one whose flow saw traffic is pushed again
// at the deadline the flow now has. One loop timer is armed for the earliest
// deadline, so the cost never grows with flows that are not due.
// Used only from the event loop, so it takes no locks.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/event_loop.h"
#include "core/log.h"
#include "events/event_hub.h"
#include "store/tables.h"
#include "store/flow_store.h"

namespace zemta {

// When a flow ages and why: the earlier of its hard deadline (from when it
// was added) and its idle deadline (from its last hit); on a tie the hard
// time is reported, as traffic could not have saved the flow. atMs is
// UINT64_MAX for a flow without ageing times.
struct Expiry {
  uint64_t atMs;
  uint32_t eventMask;  // ZEMTA_FLOW_EVENT_*
};
Expiry expiryOf(const FlowSlot& slot);

struct AgeingCounters {
  uint64_t idleAged = 0;
  uint64_t hardAged = 0;
  uint64_t refreshed = 0;  // entries pushed again because the flow saw traffic
  uint64_t removed = 0;    // aged with no client subscribed, so removed here
  uint64_t learnedAged = 0;  // flows the bridge learned, aged and removed here
};

class Ageing final : public FlowListener {
 public:
  // Aged flows of a burst of additions are reported together: the loop timer
  // fires this many real milliseconds after the earliest deadline, and every
  // flow due by then ages in the same pass (one notification per client).
  static constexpr uint64_t kBatchRealMs = 50;

  // Unit tests never run the loop; they call ageFlows() themselves.
  // The data plane, not only its flow store: removing an aged flow nobody
  // was told of drops its group reference too.
  Ageing(const Clock& clock, Tables& tables, EventHub& events, Log& log, EventLoop& loop)
      : clock_(clock), tables_(tables), flows_(tables.flows), events_(events), log_(log), loop_(loop) {}
  ~Ageing() override;
  Ageing(const Ageing&) = delete;
  Ageing& operator=(const Ageing&) = delete;

  // Starts watching the flow store and times the flows already in it (those
  // of the state file).
  void start();
  // Ages every flow due by now; returns how many aged. The loop timer calls
  // it; unit tests call it after moving a ManualClock.
  size_t ageFlows();

  // The earliest deadline in the heap (possibly of an entry that turns out
  // stale), in server milliseconds.
  std::optional<uint64_t> nextDeadline() const;
  size_t timedFlows() const { return timed_.size(); }
  size_t heapSize() const { return heap_.size(); }
  const AgeingCounters& counters() const { return counters_; }

  void flowAdded(const FlowKey& key, const FlowSlot& slot) override;
  void flowRemoved(const FlowKey& key, const FlowSlot& slot) override;

 private:
  struct Due {
    uint64_t atMs;
    uint64_t seq;  // which incarnation of the flow this entry times; grows with each add
    FlowKey key;
  };
  // Flows due at the same millisecond age in the order they were added.
  struct Later {
    bool operator()(const Due& a, const Due& b) const {
      return a.atMs != b.atMs ? a.atMs > b.atMs : a.seq > b.seq;
    }
  };
  struct KeyHash {
    size_t operator()(const FlowKey& k) const;
  };

  void push(const FlowKey& key, uint64_t seq, uint64_t atMs);
  // Removes an aged flow that no client was told about; `logged` counts the
  // notice lines of this pass, which are capped.
  void removeUnclaimed(const FlowKey& key, const zemtaFlowEntry_t& flow, uint32_t eventMask,
                       size_t* logged);
  void removeLearned(const FlowKey& key, const zemtaFlowEntry_t& flow, size_t* logged);
  void compactIfStale();
  void armTimer();
  void cancelTimer();

  const Clock& clock_;
  Tables& tables_;
  FlowStore& flows_;
  EventHub& events_;
  Log& log_;
  EventLoop& loop_;
  bool started_ = false;
  std::vector<Due> heap_;  // a min-heap by atMs (std::push_heap with Later)
  // The flows being timed and the sequence number of their live heap entry.
  std::unordered_map<FlowKey, uint64_t, KeyHash> timed_;
  uint64_t nextSeq_ = 0;
  EventLoop::TimerId timer_ = 0;
  uint64_t timerAtMs_ = 0;  // the deadline the armed timer was set for
  AgeingCounters counters_;
};

}  // namespace zemta
