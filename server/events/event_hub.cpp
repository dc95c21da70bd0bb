// SPDX-License-Identifier: Apache-2.0
#include "events/event_hub.h"

namespace zemta {

Session& EventHub::create(std::string name, int mainFd, pid_t pid, uid_t uid) {
  auto s = std::make_unique<Session>();
  s->id = nextId_++;
  if (nextId_ == 0) nextId_ = 1;
  s->name = std::move(name);
  s->mainFd = mainFd;
  s->pid = pid;
  s->uid = uid;
  Session& ref = *s;
  sessions_[ref.id] = std::move(s);
  return ref;
}

Session* EventHub::find(uint32_t id) {
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second.get();
}

void EventHub::remove(uint32_t id) { sessions_.erase(id); }

template <typename Ev>
void EventHub::push(Session& s, std::deque<Ev>& q, const Ev& ev, const char* kind) {
  // Both kinds share the bound, so a session never holds more than the limit.
  if (s.flowEvents.size() + s.portEvents.size() >= queueLimit_) {
    ++s.dropped;
    ++counters_.dropped;
    log_.msg(Severity::Warning, "event queue of client %u (%s) full: %s event dropped (%llu so far)",
             s.id, s.name.c_str(), kind, static_cast<unsigned long long>(s.dropped));
    return;
  }
  q.push_back(ev);
  ++s.queued;
  ++counters_.queued;
  log_.debug(Component::Event, "queued %s event for client %u (%s)", kind, s.id, s.name.c_str());
  // Not "only when the queue was empty": a client that fetches one table's
  // events leaves other tables' events queued, and would never hear again.
  if (!s.notified && notify_) s.notified = notify_(s);
}

void EventHub::channelBound(Session& s) {
  s.notified = false;
  if (!s.queueEmpty() && notify_) s.notified = notify_(s);
}

size_t EventHub::publishFlowEvent(const zemtaFlowEvent_t& ev) {
  size_t subscribers = 0;
  for (auto& [id, s] : sessions_) {
    if (!s->subscribed()) continue;
    push(*s, s->flowEvents, ev, "flow");
    ++subscribers;
  }
  return subscribers;
}

void EventHub::publishPortEvent(const zemtaPortEvent_t& ev) {
  for (auto& [id, s] : sessions_)
    if (s->subscribed()) push(*s, s->portEvents, ev, "port");
}

bool EventHub::popFlowEvent(Session& s, uint32_t tableId, zemtaFlowEvent_t* out) {
  for (auto it = s.flowEvents.begin(); it != s.flowEvents.end(); ++it) {
    if (it->flowMatch.tableId != tableId) continue;
    *out = *it;
    s.flowEvents.erase(it);
    ++s.delivered;
    ++counters_.delivered;
    log_.debug(Component::Event, "client %u (%s) took an aged-flow event of table %u", s.id,
               s.name.c_str(), tableId);
    return true;
  }
  s.notified = false;
  return false;
}

bool EventHub::popPortEvent(Session& s, zemtaPortEvent_t* out) {
  if (s.portEvents.empty()) {
    s.notified = false;
    return false;
  }
  *out = s.portEvents.front();
  s.portEvents.pop_front();
  ++s.delivered;
  ++counters_.delivered;
  log_.debug(Component::Event, "client %u (%s) took a port event of port %u", s.id, s.name.c_str(),
             out->portNum);
  return true;
}

}  // namespace zemta
