// SPDX-License-Identifier: Apache-2.0
// Forwarding on a thread of its own. The thread has an epoll set of its own
// with every bound port (keyed by port number, never by pointer: a port may
// be bound again between epoll_wait() and the batch), and runs each wake-up's
// batches as one read section of the dataplane's gate. While it sleeps in
// epoll_wait() it is outside any section, so a change never waits for an
// idle thread.
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/event_loop.h"
#include "dataplane/forwarder_parts.h"

namespace zemta::dp {
namespace {

uint64_t monotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

Forwarder::Thread::~Thread() {
  closeFd(epfd);
  closeFd(wakeFd);
  closeFd(notifyFd);
}

bool Forwarder::Thread::open(std::string* why) {
  epfd = epoll_create1(EPOLL_CLOEXEC);
  wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  notifyFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epfd < 0 || wakeFd < 0 || notifyFd < 0) {
    *why = std::string("forwarding thread: ") + strerror(errno);
    return false;
  }
  watch(wakeFd, kWakeTag);
  return true;
}

void Forwarder::Thread::notify() {
  if (notified.exchange(true, std::memory_order_acq_rel)) return;
  uint64_t one = 1;
  ssize_t n = write(notifyFd, &one, sizeof one);
  (void)n;  // a full counter still wakes the loop
}

bool Forwarder::useThread(int cpu, std::string* why) {
  auto t = std::make_unique<Thread>();
  t->cpu = cpu;
  if (!t->open(why)) return false;
  if (!ctx_.tables.gate.addReader(&t->slot)) {
    *why = "forwarding thread: no reader slot left in the gate";
    return false;
  }
  thread_ = std::move(t);
  return true;
}

void Forwarder::runThread() {
  Thread& t = *thread_;
  loop_->add(t.notifyFd, EPOLLIN, [this](uint32_t) { fromThread(); });
  t.worker = std::thread([this] {
    Thread& th = *thread_;
    Thread::current = &th;
    if (th.cpu >= 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(th.cpu, &set);
      sched_setaffinity(0, sizeof set, &set);
    }
    ForwardingGate& gate = ctx_.tables.gate;
    epoll_event events[64];
    uint64_t lastFrames = 0;
    bool spinning = false;
    // Wakes the loop for what the thread left it, once kNotifyNs have
    // passed since the last time (at once after a quiet spell).
    auto handOver = [&th] {
      if (!th.pending) return;
      uint64_t now = monotonicNs();
      if (now - th.notifiedNs < Thread::kNotifyNs && !th.crowded()) return;
      th.pending = false;
      th.notifiedNs = now;
      th.notify();
    };
    while (!th.stopping.load(std::memory_order_acquire)) {
      int n = epoll_wait(th.epfd, events, 64, spinning ? 0 : th.pending ? 1 : -1);
      if (n <= 0) {
        if (spinning && monotonicNs() - lastFrames > Thread::kSpinNs) spinning = false;
        handOver();
        continue;
      }
      gate.enter(th.slot);
      nowMs_ = ctx_.clock.nowMs();
      uint64_t before = ownReads_;
      for (int i = 0; i < n; ++i) {
        if (events[i].data.u32 == Thread::kWakeTag) {
          uint64_t v;
          ssize_t r = read(th.wakeFd, &v, sizeof v);
          (void)r;
          continue;
        }
        threadBatch(events[i].data.u32, events[i].events);
      }
      gate.leave(th.slot);
      handOver();
      if (ownReads_ != before) {
        // Polls on only while frames come closer together than the spin
        // lasts: a trickle (a thousand MEPs' CCMs, 100 us apart) would
        // otherwise keep a core busy for nothing.
        uint64_t now = monotonicNs();
        spinning = lastFrames != 0 && now - lastFrames <= Thread::kSpinNs;
        lastFrames = now;
      }
    }
  });
}

// One port's batch, inside a read section. ownReads_ counts the batches that
// brought frames (the thread's only use of it).
void Forwarder::threadBatch(uint32_t port, uint32_t events) {
  Bound* b = port < byPort_.size() ? byPort_[port] : nullptr;
  if (!b) return;
  int fd = b->io->fd();
  if (fd < 0) return;
  if (b->tap && (events & (EPOLLERR | EPOLLHUP)) && tapDetached(fd)) {
    // The event loop makes the device again; until then nothing to read.
    thread_->unwatch(fd);
    b->lost.store(true, std::memory_order_release);
    thread_->pending = true;
    return;
  }
  if (events & EPOLLERR) {
    // A link going down leaves an error on the socket (ENETDOWN); reading
    // it clears it, or epoll would report it for ever.
    int e = 0;
    socklen_t len = sizeof e;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len);
  }
  if (b->io->receive(kBatch, *b) > 0) ++ownReads_;
  flushAll();
}

void Forwarder::queueToCpu(const Packet& pkt, uint32_t tableId, uint32_t reason) {
  Thread& t = *thread_;
  t.pending = true;
  CpuCopy* c = t.copies.reserve();
  if (!c) {
    t.copiesLost.add(1);
    return;
  }
  c->port = pkt.inPort;
  c->tableId = tableId;
  c->reason = reason;
  c->len = pkt.serialize(c->frame);
  t.copies.commit();
}

// On the event loop: what the forwarding thread left for it.
void Forwarder::fromThread() {
  Thread& t = *thread_;
  uint64_t v;
  ssize_t r = read(t.notifyFd, &v, sizeof v);
  (void)r;
  // Cleared before looking, so that what the thread leaves from now on
  // wakes the loop again.
  t.notified.store(false, std::memory_order_release);
  while (CpuCopy* c = t.copies.front()) {
    ctx_.log.debug(Component::Flow, "copy to CPU: port %u, table %u, %u bytes", c->port, c->tableId,
                   c->len);
    if (ctx_.packets.admit()) ctx_.packets.deliver(c->port, c->tableId, c->reason, c->frame, c->len);
    t.copies.pop();
  }
  // Learning adds and moves flows of table 50 beside the thread, as any
  // flow add or delete (the classifier publishes them whole).
  while (Discovery* d = t.discoveries.front()) {
    learner_.apply(d, 1);
    t.discoveries.pop();
  }
  applyOam();
  // The thread is the counter's one writer: the loop keeps what it has seen.
  uint64_t lost = t.copiesLost.get();
  if (lost != t.copiesLostSeen) {
    ctx_.packets.lost(lost - t.copiesLostSeen);
    t.copiesLostSeen = lost;
  }
  bool anyLost = false;
  for (auto& b : bound_) anyLost |= b->lost.load(std::memory_order_acquire);
  if (!anyLost) return;
  ForwardingGate::Hold hold(ctx_.tables.gate);
  for (auto& b : bound_)
    if (b->lost.exchange(false, std::memory_order_acq_rel)) tapLost(*b);
}

void Forwarder::stopThread() {
  if (!thread_ || !thread_->worker.joinable()) return;
  thread_->stopping.store(true, std::memory_order_release);
  uint64_t one = 1;
  ssize_t n = write(thread_->wakeFd, &one, sizeof one);
  (void)n;
  thread_->worker.join();
  if (loop_) loop_->remove(thread_->notifyFd);
}

}  // namespace zemta::dp
