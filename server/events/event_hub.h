// SPDX-License-Identifier: Apache-2.0
// Registered clients (sessions) and their event queues. Aged-flow and port
// events go to every session that bound an event channel; each queue is
// bounded, and an event that does not fit is counted and logged.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/log.h"
#include "zemta_api.h"

namespace zemta {

struct Session {
  uint32_t id = 0;
  std::string name;
  pid_t pid = 0;
  uid_t uid = 0;
  int mainFd = -1;
  int eventFd = -1;  // -1 until the client binds its event channel
  int pktFd = -1;
  std::deque<zemtaFlowEvent_t> flowEvents;
  std::deque<zemtaPortEvent_t> portEvents;
  // A notification went out and the client has not yet drained: it will
  // fetch, so queueing more needs no second one.
  bool notified = false;
  uint64_t queued = 0, delivered = 0, dropped = 0;
  bool subscribed() const { return eventFd >= 0; }
  bool queueEmpty() const { return flowEvents.empty() && portEvents.empty(); }
};

struct EventCounters {
  uint64_t queued = 0, delivered = 0, dropped = 0;
};

class EventHub {
 public:
  static constexpr size_t kDefaultQueueLimit = 4096;
  // Sends "events are queued" on a session's event channel; false if it
  // could not be sent.
  using Notifier = std::function<bool(Session&)>;

  explicit EventHub(Log& log, size_t queueLimit = kDefaultQueueLimit)
      : log_(log), queueLimit_(queueLimit) {}

  Session& create(std::string name, int mainFd, pid_t pid, uid_t uid);
  Session* find(uint32_t id);
  void remove(uint32_t id);  // the session's queue goes with it
  const std::map<uint32_t, std::unique_ptr<Session>>& sessions() const { return sessions_; }

  void setNotifier(Notifier n) { notify_ = std::move(n); }
  // The session's event channel was (re)bound: events already queued are
  // announced on it.
  void channelBound(Session& s);

  // Returns how many clients are subscribed to it (queued or, if full, dropped).
  size_t publishFlowEvent(const zemtaFlowEvent_t& ev);
  void publishPortEvent(const zemtaPortEvent_t& ev);
  // The oldest queued aged-flow event of `tableId`; false if none. A fetch
  // that finds nothing means the client has drained what it wants, so the
  // next event is announced again. Until then events queued meanwhile are
  // not: the drain under way picks them up, and a notification for them
  // would only wake the client to an empty queue.
  bool popFlowEvent(Session& s, uint32_t tableId, zemtaFlowEvent_t* out);
  bool popPortEvent(Session& s, zemtaPortEvent_t* out);

  const EventCounters& counters() const { return counters_; }
  size_t queueLimit() const { return queueLimit_; }

 private:
  template <typename Ev>
  void push(Session& s, std::deque<Ev>& q, const Ev& ev, const char* kind);

  Log& log_;
  size_t queueLimit_;
  uint32_t nextId_ = 1;
  std::map<uint32_t, std::unique_ptr<Session>> sessions_;
  Notifier notify_;
  EventCounters counters_;
};

}  // namespace zemta
