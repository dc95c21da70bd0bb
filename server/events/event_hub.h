// SPDX-License-Identifier: Apache-2.0
// Aged-flow and port events for the clients that subscribed to them. The hub
// knows a subscriber only as an EventQueue and tells it through its
// EventSink that events are waiting; who the client is and how it is told
// are the transport's business.
//
// Events live once, in two shared logs ordered by sequence number; a queue is
// a client's place in them (per table for aged flows, since clients fetch
// those table by table), so a client that does not drain costs nothing per
// event it falls behind:
//  - an aged flow is referred to while it is still in its table; only when a
//    client deletes it before every subscriber has taken it is it copied.
//    Aged flows in their tables are never lost from a subscriber's view;
//    copies of deleted ones are kept up to kMaxRetainedFlowEvents in all,
//    the oldest going first (counted as dropped);
//  - port events are kept up to kMaxPortEvents in all, and table changes
//    (for the clients that asked for them) up to kMaxTableEvents, and OAM
//    events (likewise) up to kMaxOamEvents, the oldest
//    going first for whoever has not taken it yet (counted as dropped).
// So the hub's memory is bounded whatever the number of clients.
// Used only from the event loop, so it takes no locks.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "core/log.h"
#include "store/flow_store.h"
#include "zemta_api.h"

namespace zemta {

// Told that events wait for its client. Called at most once until the
// client's next fetch finds nothing.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // False when the client could not be told (no channel); the hub tells it
  // again when the channel is bound.
  virtual bool eventsWaiting() = 0;
};

struct EventCounters {
  uint64_t queued = 0, delivered = 0, dropped = 0;
};

// One subscriber's place in the shared logs. Owned by the client; the hub
// holds it only between subscribe() and unsubscribe().
class EventQueue {
 public:
  explicit EventQueue(EventSink& sink) : sink_(sink) {}
  bool subscribed() const { return subscribed_; }
  size_t waiting() const { return waiting_; }
  const EventCounters& counters() const { return counters_; }
  bool wantsTableEvents() const { return wantsTables_; }
  bool wantsOamEvents() const { return wantsOam_; }
  // A client that only watches aged flows (zemta monitor) does not delete
  // them, so it does not keep them in their tables.
  bool watchOnly() const { return watchOnly_; }
  void setWatchOnly(bool on) { watchOnly_ = on; }

 private:
  friend class EventHub;
  EventSink& sink_;
  bool subscribed_ = false;
  bool notified_ = false;
  uint64_t firstFlowSeq_ = 0;  // aged flows from this one on are for this client
  uint64_t nextPortSeq_ = 0;
  bool wantsTables_ = false;  // asked for table changes
  bool watchOnly_ = false;
  uint64_t nextTableSeq_ = 0;
  bool wantsOam_ = false;  // asked for OAM events
  uint64_t nextOamSeq_ = 0;
  std::unordered_map<uint32_t, uint64_t> flowTaken_;  // per table: the last sequence taken
  size_t waiting_ = 0;
  EventCounters counters_;
};

class EventHub {
 public:
  static constexpr size_t kMaxRetainedFlowEvents = 65536;
  static constexpr size_t kMaxPortEvents = 4096;
  static constexpr size_t kMaxTableEvents = 4096;
  static constexpr size_t kMaxOamEvents = 4096;

  explicit EventHub(Log& log) : drops_(log, Severity::Warning, "events dropped") {}
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // From now on the queue receives every event; events already published
  // are not for it.
  void subscribe(EventQueue& q);
  // Releases what the queue had not taken yet.
  void unsubscribe(EventQueue& q);
  // The client's channel was (re)bound: events already waiting are
  // announced on it.
  void channelBound(EventQueue& q);
  size_t subscribers() const { return queues_.size(); }

  // A flow aged (it stays in its table until deleted); how many of the
  // clients subscribed to its event delete aged flows (watchers not
  // counted: with none, the caller removes the flow; they still get it).
  size_t publishAgedFlow(const FlowSlot& slot, uint32_t eventMask);
  // A flow left its table: a pending report of it keeps a copy.
  void flowRemoved(const FlowSlot& slot);
  void publishPortEvent(const zemtaPortEvent_t& ev);
  // Table changes go to the subscribed queues that asked for them; asking
  // again changes nothing, and a new subscription starts without them.
  void wantTableEvents(EventQueue& q, bool on);
  void publishTableEvent(const zemtaTableEvent_t& ev);
  // OAM events (defects, protection switches), likewise only for the
  // subscribed queues that asked for them.
  void wantOamEvents(EventQueue& q, bool on);
  void publishOamEvent(const zemtaOamEvent_t& ev);

  // The oldest waiting aged-flow event of `tableId`; false if none. A fetch
  // that finds nothing means the client has drained what it wants, so the
  // next event is announced again. Until then events queued meanwhile are
  // not: the drain under way picks them up, and a notification for them
  // would only wake the client to an empty queue.
  bool popFlowEvent(EventQueue& q, uint32_t tableId, zemtaFlowEvent_t* out);
  bool popPortEvent(EventQueue& q, zemtaPortEvent_t* out);
  bool popTableEvent(EventQueue& q, zemtaTableEvent_t* out);
  bool popOamEvent(EventQueue& q, zemtaOamEvent_t* out);

  const EventCounters& counters() const { return counters_; }
  size_t waiting() const;
  // Entries held in the shared logs (for tests and show counters).
  size_t flowEntries() const { return flowEntries_; }
  size_t portEntries() const { return ports_.entries.size(); }
  size_t tableEntries() const { return tables_.entries.size(); }

 private:
  struct AgedFlow {
    const FlowSlot* slot;                     // while the flow is in its table
    std::unique_ptr<zemtaFlowEvent_t> copy;   // once it left, for those still due
    uint32_t eventMask;
    uint32_t pending;  // subscribers that have not taken it
  };
  // Events every taker sees in the same order, held once: a queue's cursor
  // is the sequence number it takes next.
  template <typename Ev>
  struct SeqLog {
    struct Entry {
      uint64_t seq;
      Ev ev;
      uint32_t pending;  // takers that have not taken it
    };
    std::deque<Entry> entries;
    uint64_t nextSeq = 1;
  };
  using TableLog = std::map<uint64_t, AgedFlow>;

  uint64_t flowCursor(const EventQueue& q, uint32_t tableId) const;
  void announce();
  void taken(uint32_t tableId, TableLog& log, TableLog::iterator it);
  void dropRetained();
  static bool takesTables(const EventQueue& q) { return q.subscribed_ && q.wantsTables_; }
  static bool takesOam(const EventQueue& q) { return q.subscribed_ && q.wantsOam_; }
  template <typename Ev>
  void publishSeq(SeqLog<Ev>& log, uint64_t EventQueue::*cursor, bool (*takes)(const EventQueue&),
                  size_t max, const Ev& ev, const char* what);
  template <typename Ev>
  bool popSeq(SeqLog<Ev>& log, uint64_t EventQueue::*cursor, EventQueue& q, Ev* out);
  // Lets go of what `q` had not taken of `log`.
  template <typename Ev>
  void releaseSeq(SeqLog<Ev>& log, uint64_t EventQueue::*cursor, EventQueue& q);

  LogThrottle drops_;
  std::set<EventQueue*> queues_;
  std::map<uint32_t, TableLog> flows_;  // by table, then by sequence
  std::unordered_map<const FlowSlot*, std::pair<uint32_t, uint64_t>> bySlot_;  // -> (table, seq)
  std::deque<std::pair<uint32_t, uint64_t>> retained_;  // copies, oldest first (may be stale)
  size_t retainedCount_ = 0;
  size_t flowEntries_ = 0;
  SeqLog<zemtaPortEvent_t> ports_;
  SeqLog<zemtaTableEvent_t> tables_;
  SeqLog<zemtaOamEvent_t> oam_;
  uint64_t nextFlowSeq_ = 1;
  EventCounters counters_;
};

}  // namespace zemta
