// SPDX-License-Identifier: Apache-2.0
#include "events/event_hub.h"

#include <algorithm>
#include <string>

namespace zemta {

// Starting every cursor at the log's next sequence means nothing already published is counted as
// waiting for this queue. A queue that subscribes again after unsubscribing starts fresh in the
// same way, with its per-table aged-flow positions cleared.
void EventHub::subscribe(EventQueue& q) {
  if (q.subscribed_) return;
  q.subscribed_ = true;
  q.notified_ = false;
  q.firstFlowSeq_ = nextFlowSeq_;
  q.nextPortSeq_ = ports_.nextSeq;
  q.nextTableSeq_ = tables_.nextSeq;
  q.nextOamSeq_ = oam_.nextSeq;
  q.flowTaken_.clear();
  q.waiting_ = 0;
  queues_.insert(&q);
}

// Every entry this queue had not taken still counts it in `pending`, so each one gives that count
// back here. An entry that reaches zero is freed at once; without this, such entries would stay in
// the logs for good.
void EventHub::unsubscribe(EventQueue& q) {
  if (!q.subscribed_) return;
  queues_.erase(&q);
  q.subscribed_ = false;
  for (auto& [table, log] : flows_) {
    // Entries after the cursor are exactly those still due to `q`. For example, with firstFlowSeq_
    // 5 and nothing taken from the table, the cursor is 4, and the search starts at sequence 5.
    for (auto it = log.upper_bound(flowCursor(q, table)); it != log.end();) {
      auto next = std::next(it);
      if (--it->second.pending == 0) taken(table, log, it);
      it = next;
    }
  }
  // Emptying a table's log leaves its map node behind, so empty tables are pruned here as
  // popFlowEvent does.
  std::erase_if(flows_, [](const auto& t) { return t.second.empty(); });
  // Port events are given back unconditionally, but table and OAM events only if the queue asked
  // for them, since those logs never counted it as a taker otherwise.
  releaseSeq(ports_, &EventQueue::nextPortSeq_, q);
  if (q.wantsTables_) releaseSeq(tables_, &EventQueue::nextTableSeq_, q);
  q.wantsTables_ = false;
  if (q.wantsOam_) releaseSeq(oam_, &EventQueue::nextOamSeq_, q);
  q.wantsOam_ = false;
  q.waiting_ = 0;
}

// The deque is trimmed only from the front. An entry in the middle that reaches zero pending stays
// until every older entry has gone too.
template <typename Ev>
void EventHub::releaseSeq(SeqLog<Ev>& log, uint64_t EventQueue::*cursor, EventQueue& q) {
  for (auto& e : log.entries)
    if (e.seq >= q.*cursor) {
      --e.pending;
      --q.waiting_;
    }
  while (!log.entries.empty() && log.entries.front().pending == 0) log.entries.pop_front();
}

// Switching on sets the cursor to the next sequence, so only changes published from now on are for
// this queue. Switching off while subscribed gives back what it had not taken.
void EventHub::wantTableEvents(EventQueue& q, bool on) {
  if (on == q.wantsTables_) return;
  if (!on && q.subscribed_) releaseSeq(tables_, &EventQueue::nextTableSeq_, q);
  q.wantsTables_ = on;
  q.nextTableSeq_ = tables_.nextSeq;
}

// Any earlier notification may have been lost with the old channel. Clearing the flag lets the
// queue be told again, but only if it has something waiting.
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
  // firstFlowSeq_ is at least 1 because nextFlowSeq_ starts at 1, so this subtraction cannot wrap.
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
  // Each new aged flow starts with `pending` equal to the subscriber count, including watchers.
  // The result returned below counts only the non-watchers, and the caller removes the flow when
  // that count is zero.
  uint64_t seq = nextFlowSeq_++;
  // A flow ages once per incarnation, so no entry of this slot is live.
  flows_[table].emplace(seq, AgedFlow{&slot, nullptr, eventMask,
                                      static_cast<uint32_t>(queues_.size())});
  // bySlot_ lets flowRemoved find this report from the slot alone, which is all the flow store
  // passes when the flow leaves its table.
  bySlot_[&slot] = {table, seq};
  ++flowEntries_;
  for (EventQueue* q : queues_) {
    ++q->waiting_;
    ++q->counters_.queued;
  }
  counters_.queued += queues_.size();
  announce();
  return static_cast<size_t>(std::count_if(queues_.begin(), queues_.end(),
                                           [](const EventQueue* q) { return !q->watchOnly_; }));
}

void EventHub::flowRemoved(const FlowSlot& slot) {
  auto ref = bySlot_.find(&slot);
  if (ref == bySlot_.end()) return;
  auto [table, seq] = ref->second;
  bySlot_.erase(ref);
  // Once the slot leaves its table, the report keeps its own copy of the entry. Only reports that
  // no subscriber has fully taken reach this point, because taken() erases the bySlot_ link.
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
  // retained_ may hold entries that were already taken. These are skipped until one live copy is
  // found, and only that one copy is dropped per call.
  while (!retained_.empty()) {
    auto [table, seq] = retained_.front();
    retained_.pop_front();
    auto t = flows_.find(table);
    if (t == flows_.end()) continue;
    auto it = t->second.find(seq);
    if (it == t->second.end() || it->second.slot) continue;  // taken meanwhile
    for (EventQueue* q : queues_) {
      // Queues whose cursor is already past this sequence took it. Only the others lose it, and
      // erasing the entry makes their next search skip over it.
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
  // A copied entry cannot be unlinked from retained_ here. Decrementing the count instead leaves a
  // stale pair that dropRetained skips later.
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
      // Recording the sequence taken per table advances this queue's cursor for that table only.
      q.flowTaken_[tableId] = it->first;
      --q.waiting_;
      ++q.counters_.delivered;
      ++counters_.delivered;
      if (--a.pending == 0) taken(tableId, t->second, it);
      if (t->second.empty()) flows_.erase(t);
      return true;
    }
  }
  // A fetch that finds nothing clears the flag, so the next publish announces to this queue again.
  q.notified_ = false;
  return false;
}

template <typename Ev>
void EventHub::publishSeq(SeqLog<Ev>& log, uint64_t EventQueue::*cursor,
                          bool (*takes)(const EventQueue&), size_t max, const Ev& ev,
                          const char* what) {
  uint32_t takers = 0;
  for (const EventQueue* q : queues_) takers += takes(*q);
  // An event with no takers is not stored at all.
  if (takers == 0) return;
  if (log.entries.size() >= max) {
    // The oldest goes: every taker still due to take it loses it.
    const auto& old = log.entries.front();
    for (EventQueue* q : queues_) {
      // A taker still due to take the oldest entry is moved past it, so its next popSeq does not
      // look for it.
      if (!takes(*q) || q->*cursor > old.seq) continue;
      q->*cursor = old.seq + 1;
      --q->waiting_;
      ++q->counters_.dropped;
      ++counters_.dropped;
    }
    drops_.note(what, old.pending);
    log.entries.pop_front();
  }
  log.entries.push_back({log.nextSeq++, ev, takers});
  for (EventQueue* q : queues_) {
    if (!takes(*q)) continue;
    ++q->waiting_;
    ++q->counters_.queued;
  }
  counters_.queued += takers;
  announce();
}

template <typename Ev>
bool EventHub::popSeq(SeqLog<Ev>& log, uint64_t EventQueue::*cursor, EventQueue& q, Ev* out) {
  if (q.subscribed_ && !log.entries.empty()) {
    uint64_t first = log.entries.front().seq;
    // Clamps a cursor that points before the oldest entry kept. The index is then the offset into
    // the deque: for example, with the first sequence at 10 and the cursor at 12, the index is 2.
    if (q.*cursor < first) q.*cursor = first;
    size_t index = q.*cursor - first;
    if (index < log.entries.size()) {
      auto& e = log.entries[index];
      *out = e.ev;
      ++(q.*cursor);
      --q.waiting_;
      ++q.counters_.delivered;
      ++counters_.delivered;
      --e.pending;
      while (!log.entries.empty() && log.entries.front().pending == 0) log.entries.pop_front();
      return true;
    }
  }
  q.notified_ = false;
  return false;
}

void EventHub::publishPortEvent(const zemtaPortEvent_t& ev) {
  publishSeq(ports_, &EventQueue::nextPortSeq_, [](const EventQueue& q) { return q.subscribed_; },
             kMaxPortEvents, ev, "port event not taken by every client in time");
}

bool EventHub::popPortEvent(EventQueue& q, zemtaPortEvent_t* out) {
  return popSeq(ports_, &EventQueue::nextPortSeq_, q, out);
}

void EventHub::publishTableEvent(const zemtaTableEvent_t& ev) {
  publishSeq(tables_, &EventQueue::nextTableSeq_, takesTables, kMaxTableEvents, ev,
             "table change not taken by every client in time");
}

bool EventHub::popTableEvent(EventQueue& q, zemtaTableEvent_t* out) {
  // A queue that did not ask for table events has no cursor worth reading. It gets nothing, and it
  // is set to be announced to again.
  if (!q.wantsTables_) {
    q.notified_ = false;
    return false;
  }
  return popSeq(tables_, &EventQueue::nextTableSeq_, q, out);
}

void EventHub::wantOamEvents(EventQueue& q, bool on) {
  if (on == q.wantsOam_) return;
  if (!on && q.subscribed_) releaseSeq(oam_, &EventQueue::nextOamSeq_, q);
  q.wantsOam_ = on;
  q.nextOamSeq_ = oam_.nextSeq;
}

void EventHub::publishOamEvent(const zemtaOamEvent_t& ev) {
  publishSeq(oam_, &EventQueue::nextOamSeq_, takesOam, kMaxOamEvents, ev,
             "OAM event not taken by every client in time");
}

bool EventHub::popOamEvent(EventQueue& q, zemtaOamEvent_t* out) {
  if (!q.wantsOam_) {
    q.notified_ = false;
    return false;
  }
  return popSeq(oam_, &EventQueue::nextOamSeq_, q, out);
}

}  // namespace zemta
