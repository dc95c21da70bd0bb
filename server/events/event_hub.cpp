// SPDX-License-Identifier: Apache-2.0
#include "events/event_hub.h"

#include <algorithm>
#include <string>

namespace zemta {

void EventHub::subscribe(EventQueue& q) {
  if (q.subscribed_) return;
  q.subscribed_ = true;
  q.notified_ = false;
  q.firstFlowSeq_ = nextFlowSeq_;
  q.nextPortSeq_ = nextPortSeq_;
  q.flowTaken_.clear();
  q.waiting_ = 0;
  queues_.insert(&q);
}

void EventHub::unsubscribe(EventQueue& q) {
  if (!q.subscribed_) return;
  queues_.erase(&q);
  q.subscribed_ = false;
  for (auto& [table, log] : flows_) {
    for (auto it = log.upper_bound(flowCursor(q, table)); it != log.end();) {
      auto next = std::next(it);
      if (--it->second.pending == 0) taken(table, log, it);
      it = next;
    }
  }
  std::erase_if(flows_, [](const auto& t) { return t.second.empty(); });
  for (auto& p : ports_)
    if (p.seq >= q.nextPortSeq_) --p.pending;
  while (!ports_.empty() && ports_.front().pending == 0) ports_.pop_front();
  q.waiting_ = 0;
}

void EventHub::channelBound(EventQueue& q) {
  q.notified_ = false;
  if (q.subscribed_ && q.waiting_ > 0) q.notified_ = q.sink_.eventsWaiting();
}

size_t EventHub::waiting() const {
  size_t n = 0;
  for (const EventQueue* q : queues_) n += q->waiting_;
  return n;
}

// Everything in a table's log after this sequence is still due to `q`.
uint64_t EventHub::flowCursor(const EventQueue& q, uint32_t tableId) const {
  auto it = q.flowTaken_.find(tableId);
  uint64_t before = q.firstFlowSeq_ - 1;
  return it == q.flowTaken_.end() ? before : std::max(before, it->second);
}

// Not "only when the queue was empty": a client that fetches one table's
// events leaves other tables' events waiting, and would never hear again.
void EventHub::announce() {
  for (EventQueue* q : queues_)
    if (!q->notified_) q->notified_ = q->sink_.eventsWaiting();
}

size_t EventHub::publishAgedFlow(const FlowSlot& slot, uint32_t eventMask) {
  if (queues_.empty()) return 0;
  uint32_t table = slot.entry.tableId;
  uint64_t seq = nextFlowSeq_++;
  // A flow ages once per incarnation, so no entry of this slot is live.
  flows_[table].emplace(seq, AgedFlow{&slot, nullptr, eventMask,
                                      static_cast<uint32_t>(queues_.size())});
  bySlot_[&slot] = {table, seq};
  ++flowEntries_;
  for (EventQueue* q : queues_) {
    ++q->waiting_;
    ++q->counters_.queued;
  }
  counters_.queued += queues_.size();
  announce();
  return queues_.size();
}

void EventHub::flowRemoved(const FlowSlot& slot) {
  auto ref = bySlot_.find(&slot);
  if (ref == bySlot_.end()) return;
  auto [table, seq] = ref->second;
  bySlot_.erase(ref);
  AgedFlow& a = flows_[table].at(seq);
  a.copy = std::make_unique<zemtaFlowEvent_t>();
  a.copy->eventMask = a.eventMask;
  a.copy->flowMatch = slot.entry;
  a.slot = nullptr;
  retained_.emplace_back(table, seq);
  ++retainedCount_;
  if (retainedCount_ > kMaxRetainedFlowEvents) dropRetained();
}

// The oldest copy goes: every subscriber still due to take it loses it.
void EventHub::dropRetained() {
  while (!retained_.empty()) {
    auto [table, seq] = retained_.front();
    retained_.pop_front();
    auto t = flows_.find(table);
    if (t == flows_.end()) continue;
    auto it = t->second.find(seq);
    if (it == t->second.end() || it->second.slot) continue;  // taken meanwhile
    for (EventQueue* q : queues_) {
      if (seq <= flowCursor(*q, table)) continue;
      --q->waiting_;
      ++q->counters_.dropped;
      ++counters_.dropped;
    }
    drops_.note(("aged flow of table " + std::to_string(table) +
                 " deleted before every client took its event")
                    .c_str(),
                it->second.pending);
    --retainedCount_;
    --flowEntries_;
    t->second.erase(it);
    if (t->second.empty()) flows_.erase(t);
    return;
  }
}

// Every subscriber has taken the entry: it goes.
void EventHub::taken(uint32_t, TableLog& log, TableLog::iterator it) {
  if (it->second.slot) {
    bySlot_.erase(it->second.slot);
  } else {
    --retainedCount_;  // its place in retained_ turns stale
  }
  --flowEntries_;
  log.erase(it);
}

bool EventHub::popFlowEvent(EventQueue& q, uint32_t tableId, zemtaFlowEvent_t* out) {
  auto t = flows_.find(tableId);
  if (q.subscribed_ && t != flows_.end()) {
    auto it = t->second.upper_bound(flowCursor(q, tableId));
    if (it != t->second.end()) {
      AgedFlow& a = it->second;
      if (a.slot) {
        *out = zemtaFlowEvent_t{};
        out->eventMask = a.eventMask;
        out->flowMatch = a.slot->entry;
      } else {
        *out = *a.copy;
      }
      q.flowTaken_[tableId] = it->first;
      --q.waiting_;
      ++q.counters_.delivered;
      ++counters_.delivered;
      if (--a.pending == 0) taken(tableId, t->second, it);
      if (t->second.empty()) flows_.erase(t);
      return true;
    }
  }
  q.notified_ = false;
  return false;
}

void EventHub::publishPortEvent(const zemtaPortEvent_t& ev) {
  if (queues_.empty()) return;
  if (ports_.size() >= kMaxPortEvents) dropOldestPort();
  ports_.push_back(PortEntry{nextPortSeq_++, ev, static_cast<uint32_t>(queues_.size())});
  for (EventQueue* q : queues_) {
    ++q->waiting_;
    ++q->counters_.queued;
  }
  counters_.queued += queues_.size();
  announce();
}

void EventHub::dropOldestPort() {
  const PortEntry& p = ports_.front();
  for (EventQueue* q : queues_) {
    if (q->nextPortSeq_ > p.seq) continue;
    q->nextPortSeq_ = p.seq + 1;
    --q->waiting_;
    ++q->counters_.dropped;
    ++counters_.dropped;
  }
  drops_.note(("port event of port " + std::to_string(p.ev.portNum) +
               " not taken by every client in time")
                  .c_str(),
              p.pending);
  ports_.pop_front();
}

bool EventHub::popPortEvent(EventQueue& q, zemtaPortEvent_t* out) {
  if (q.subscribed_ && !ports_.empty()) {
    uint64_t first = ports_.front().seq;
    if (q.nextPortSeq_ < first) q.nextPortSeq_ = first;
    size_t index = q.nextPortSeq_ - first;
    if (index < ports_.size()) {
      PortEntry& p = ports_[index];
      *out = p.ev;
      ++q.nextPortSeq_;
      --q.waiting_;
      ++q.counters_.delivered;
      ++counters_.delivered;
      --p.pending;
      while (!ports_.empty() && ports_.front().pending == 0) ports_.pop_front();
      return true;
    }
  }
  q.notified_ = false;
  return false;
}

}  // namespace zemta
