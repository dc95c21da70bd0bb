// SPDX-License-Identifier: Apache-2.0
#include "core/event_loop.h"

#include <sched.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>

namespace zemta {

EventLoop::EventLoop() : epfd_(epoll_create1(EPOLL_CLOEXEC)) {}

EventLoop::~EventLoop() {
  if (epfd_ >= 0) close(epfd_);
}

namespace {

constexpr uint64_t kSpinNs = 50 * 1000;
// How long the loop may serve call rings alone before it looks at its
// descriptors again.
constexpr uint64_t kLookNs = 20 * 1000;

uint64_t monoNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000 + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

uint64_t EventLoop::nowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

bool EventLoop::add(int fd, uint32_t events, IoHandler handler) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  if (epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) != 0) return false;
  handlers_[fd] = std::make_shared<IoHandler>(std::move(handler));
  return true;
}

void EventLoop::modify(int fd, uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  epoll_ctl(epfd_, EPOLL_CTL_MOD, fd, &ev);
}

void EventLoop::remove(int fd) {
  epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
  handlers_.erase(fd);
}

EventLoop::TimerId EventLoop::addTimer(uint64_t delayMs, std::function<void()> fn) {
  TimerId id = nextTimerId_++;
  timers_.push_back({nowMs() + delayMs, id});
  std::push_heap(timers_.begin(), timers_.end(), Later{});
  timerFns_.emplace(id, std::move(fn));
  return id;
}

void EventLoop::cancelTimer(TimerId id) {
  if (!timerFns_.erase(id)) return;
  if (timers_.size() < 64 || timers_.size() <= 2 * timerFns_.size()) return;
  std::erase_if(timers_, [this](const Timer& t) { return !timerFns_.count(t.id); });
  std::make_heap(timers_.begin(), timers_.end(), Later{});
}

void EventLoop::popTimer() {
  std::pop_heap(timers_.begin(), timers_.end(), Later{});
  timers_.pop_back();
}

int EventLoop::nextTimeoutMs() {
  while (!timers_.empty() && !timerFns_.count(timers_.front().id)) popTimer();
  if (timers_.empty()) return -1;
  uint64_t now = nowMs();
  uint64_t deadline = timers_.front().deadline;
  if (deadline <= now) return 0;
  uint64_t wait = deadline - now;
  return wait > 60000 ? 60000 : static_cast<int>(wait);
}

void EventLoop::runDueTimers() {
  uint64_t now = nowMs();
  while (!timers_.empty() && timers_.front().deadline <= now) {
    TimerId id = timers_.front().id;
    popTimer();
    auto it = timerFns_.find(id);
    if (it == timerFns_.end()) continue;
    auto fn = std::move(it->second);
    timerFns_.erase(it);
    fn();
  }
}

void EventLoop::run() {
  running_ = true;
  epoll_event events[64];
  uint64_t lastBusyNs = 0, lastLookNs = 0;
  After after = After::Sleep;
  while (running_) {
    bool found = false;
    After a = After::Sleep;
    if (poller_) found = poller_->poll(&a);
    uint64_t now = monoNs();
    if (found) {
      ++handled_;  // ring calls are client work too: the forwarder keeps its batches short
      after = a;
      if (a != After::Sleep) lastBusyNs = now;
    }
    // Right after work, poll instead of sleeping: clients send their next
    // request within microseconds, and a halted core takes far longer to
    // wake than that.
    bool recent = after != After::Sleep && now - lastBusyNs < kSpinNs;
    if (recent && poller_ && poller_->watching() && now - lastLookNs < kLookNs) {
      // A client on this core needs it to answer.
      if (!found && after == After::PollYielding) sched_yield();
      continue;
    }
    int timeout = nextTimeoutMs();
    bool spinning = recent && timeout != 0;
    if (!spinning && !found && timeout != 0 && poller_ && !poller_->readyToSleep()) continue;
    if (found && !spinning) timeout = 0;  // more may wait in the rings
    int n = epoll_wait(epfd_, events, 64, spinning ? 0 : timeout);
    if (n < 0 && errno != EINTR) break;
    lastLookNs = monoNs();
    // A client on this core needs it to answer.
    if (n == 0 && spinning && !found && after == After::PollYielding) sched_yield();
    After pass = After::Sleep;
    for (int i = 0; i < n && running_; ++i) {
      auto it = handlers_.find(events[i].data.fd);
      if (it == handlers_.end()) continue;
      auto handler = it->second;  // keeps the handler alive if it removes itself
      after_ = After::PollYielding;
      ++handled_;
      (*handler)(events[i].events);
      pass = std::max(pass, after_);
    }
    if (n > 0) {
      after = found ? std::max(after, pass) : pass;
      if (after != After::Sleep) lastBusyNs = lastLookNs;
    }
    runDueTimers();
  }
}

}  // namespace zemta
