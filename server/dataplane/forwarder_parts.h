// SPDX-License-Identifier: Apache-2.0
// The forwarder's own pieces, shared by forwarder.cpp (ports, links) and
// forwarder_thread.cpp (forwarding on a thread of its own); nothing else
// includes this.
#pragma once

#include <sys/epoll.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "core/spsc_ring.h"
#include "dataplane/forwarder.h"

namespace zemta::dp {

// Whether a TAP descriptor's device was deleted under it.
bool tapDetached(int fd);
// The status for a port that could not be bound, from the system's error.
int32_t statusOf(int err);
// An interface's MTU, or the default when it cannot be read.
uint32_t interfaceMtu(const std::string& name);

// The I/O of a port whose interface is not there (deleted, not yet back):
// it takes nothing in, and what the pipeline sends it is a transmit drop.
class AbsentPort final : public PortIo {
 public:
  int fd() const override { return -1; }
  size_t receive(size_t, FrameHandler&) override { return 0; }
  bool send(const Packet&, bool) override { return false; }
  void flush() override {}
  uint32_t maxFrame() const override { return kMaxFrame; }
};

struct Forwarder::Bound final : FrameHandler {
  Forwarder& fwd;
  uint32_t port;
  std::unique_ptr<PortIo> io;
  bool dirty = false;
  std::string name;      // the interface or TAP device, as the port's record names it
  bool tap = false;
  unsigned ifIndex = 0;  // of the device in use; 0 while absent
  // The device's, followed through its link messages; read by the
  // forwarding thread.
  std::atomic<uint32_t> mtu{kDefaultMtu};
  bool everBound = false;  // false while waiting for an interface that was never there
  // Set by the forwarding thread when the TAP device went away under it;
  // the event loop makes it again.
  std::atomic<bool> lost{false};
  Bound(Forwarder& f, uint32_t p, std::unique_ptr<PortIo> i) : fwd(f), port(p), io(std::move(i)) {}
  void frame(uint8_t* data, uint32_t len) override {
    fwd.collect(port, data, len, checksumPartial);
  }
  void batchDone() override { fwd.runCollected(); }
  void badFrame(uint32_t len) override {
    if (PortRecord* r = fwd.ctx_.tables.ports.get(port)) {
      ++r->rxPackets;
      r->rxBytes += len;
      ++r->rxDrops;
    }
  }
};


// A copy to the CPU on its way from the forwarding thread to the event loop.
struct CpuCopy {
  uint32_t port = 0, tableId = 0, reason = 0, len = 0;
  uint8_t frame[kMaxFrame + 4 * kMaxTags];
};

struct Forwarder::Thread {
  // Copies waiting for the event loop; beyond this many, copies are lost
  // and counted (the clients' queues hold ZEMTA_PACKET_IN_QUEUE each).
  static constexpr size_t kCopies = 256;
  // After frames came, and came this close after the ones before, the
  // thread polls for this long before it sleeps: at a high rate the next
  // ones are usually that close behind.
  static constexpr uint64_t kSpinNs = 50000;
  static constexpr uint32_t kWakeTag = UINT32_MAX;

  ~Thread();
  bool open(std::string* why);
  void watch(int fd, uint32_t port) const {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = port;
    epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev);
  }
  void unwatch(int fd) const { epoll_ctl(epfd, EPOLL_CTL_DEL, fd, nullptr); }
  // Asked on both threads: each answers from its own thread-local mark, since
  // `worker` itself is written by the event loop while the thread starts.
  bool onThread() const { return current == this; }
  static inline thread_local const Thread* current = nullptr;
  // Tells the event loop there is something for it (at most one wake-up
  // until it has looked).
  void notify();
  // What the thread leaves for the event loop waits up to kNotifyNs before
  // the loop is woken for it, unless a queue is a quarter full: a trickle of
  // frames (a thousand MEPs' CCMs) then wakes the loop a thousand times a
  // second, not once a frame.
  static constexpr uint64_t kNotifyNs = 1000000;
  bool crowded() const {
    return copies.waiting() >= kCopies / 4 || discoveries.waiting() >= kDiscoveries / 4 ||
           oamNotes.waiting() >= kOamNotes / 4;
  }
  uint64_t notifiedNs = 0;  // thread only: when the loop was last woken

  int cpu = -1;
  size_t slot = 0;       // in the dataplane's gate
  int epfd = -1;         // the thread's ports
  int wakeFd = -1;       // the event loop wakes the thread (to stop it)
  int notifyFd = -1;     // the thread wakes the event loop
  std::atomic<bool> stopping{false};
  std::atomic<bool> notified{false};
  bool pending = false;  // the batch left something for the event loop; thread only
  SpscRing<CpuCopy, kCopies> copies;
  // Sources for the bridge to learn, applied on the event loop; beyond this
  // many waiting, a source is left for its next frame to bring again.
  static constexpr size_t kDiscoveries = 4096;
  SpscRing<Discovery, kDiscoveries> discoveries;
  // What the OAM tap noted, for the event loop to apply; beyond this many
  // waiting, notes are lost and counted (the frames are still taken).
  static constexpr size_t kOamNotes = 1024;
  SpscRing<OamNote, kOamNotes> oamNotes;
  OamNote spareNote;  // what the tap fills when the ring is full
  Counter oamNotesLost = 0;      // written by the thread only
  uint64_t oamNotesLostSeen = 0;  // event loop only
  Counter copiesLost = 0;      // written by the thread only
  uint64_t copiesLostSeen = 0;  // event loop only
  std::thread worker;
};

}  // namespace zemta::dp
