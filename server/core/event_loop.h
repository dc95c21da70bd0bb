// SPDX-License-Identifier: Apache-2.0
// The server's single loop: epoll for every descriptor plus one-shot timers
// in real milliseconds. Everything the server does runs from here, so nothing
// in the server takes a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace zemta {

class EventLoop {
 public:
  using IoHandler = std::function<void(uint32_t events)>;
  using TimerId = uint64_t;

  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  bool add(int fd, uint32_t events, IoHandler handler);
  void modify(int fd, uint32_t events);
  void remove(int fd);  // safe from inside the fd's own handler

  // Runs `fn` once after `delayMs` real milliseconds.
  TimerId addTimer(uint64_t delayMs, std::function<void()> fn);
  void cancelTimer(TimerId id);

  void run();  // until stop()
  // Entries in the timer heap; at most twice the live timers (plus a few).
  size_t timerHeapSize() const { return timers_.size(); }
  // After a pass with work the loop polls for a while, yielding in case a
  // client shares this core, since clients send their next request within
  // microseconds. A handler may ask for less: Poll (its client runs on
  // another CPU, so a yield could only hand this core to other work) or
  // Sleep (its client is pinned to this thread's one CPU and runs only while
  // this thread sleeps). The pass takes the most any of its handlers asked.
  enum class After { Sleep, Poll, PollYielding };
  void afterThis(After a) { after_ = a; }

  // Work the loop finds without a system call (the clients' call rings).
  // poll() serves a bounded share of what waits and says whether it found
  // any, and how to wait after it; readyToSleep() arms the sources' own
  // wake-ups before the loop blocks, and says false if work came meanwhile.
  // While poll() finds work the loop still looks at its descriptors at
  // least every kLookNs, so that sockets, ports and timers are served.
  class Poller {
   public:
    virtual ~Poller() = default;
    virtual bool poll(After* after) = 0;
    virtual bool readyToSleep() = 0;
    // Whether poll() has anything to look at; if not, spinning looks at
    // the descriptors only.
    virtual bool watching() const = 0;
  };
  void setPoller(Poller* p) { poller_ = p; }
  void stop() { running_ = false; }
  static uint64_t nowMs();
  // Handler calls so far: lets a handler tell whether others had work
  // between two of its own calls.
  uint64_t handled() const { return handled_; }

 private:
  struct Timer {
    uint64_t deadline;
    TimerId id;
    bool operator>(const Timer& o) const {
      return deadline != o.deadline ? deadline > o.deadline : id > o.id;
    }
  };
  struct Later {
    bool operator()(const Timer& a, const Timer& b) const { return a > b; }
  };
  int nextTimeoutMs();
  void runDueTimers();
  void popTimer();

  int epfd_;
  bool running_ = false;
  After after_ = After::PollYielding;
  uint64_t handled_ = 0;
  Poller* poller_ = nullptr;
  std::unordered_map<int, std::shared_ptr<IoHandler>> handlers_;
  // A min-heap (std::push_heap with Later). A cancelled timer's entry stays
  // until it comes up or the heap is rebuilt; rebuilding once dead entries
  // outnumber live ones keeps it within twice the live timers.
  std::vector<Timer> timers_;
  std::unordered_map<TimerId, std::function<void()>> timerFns_;  // absent = cancelled
  TimerId nextTimerId_ = 1;
};

}  // namespace zemta
