// SPDX-License-Identifier: Apache-2.0
// Frames copied to the CPU, on their way to every client that bound a packet
// channel. The data path must never wait for a client, so each frame goes
// straight into the client's socket when it has room; when it has none, up
// to kMaxWaiting frames wait here for the socket to drain (the loop watches
// for room), and beyond that frames are dropped for that client and counted.
// A client that stops reading thus costs one comparison per frame once its
// queue is full: no system call, no wake-up, no memory beyond the bound.
// Used only from the event loop, so it takes no locks.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "zemta_api.h"

namespace zemta {

class EventLoop;

struct PacketInCounters {
  uint64_t delivered = 0;  // handed to the client's socket
  uint64_t dropped = 0;    // its queue was full, or its channel broken
};

// One client's frames. Owned by the client; the hub holds it only between
// subscribe() and unsubscribe(). Its counters outlive a channel, so that a
// rebind keeps the count.
class PacketQueue {
 public:
  bool subscribed() const { return fd_ >= 0; }
  // Frames wait for room in the socket (the loop watches it for writing).
  bool blocked() const { return !waiting_.empty(); }
  size_t waiting() const { return waiting_.size(); }
  const PacketInCounters& counters() const { return counters_; }

 private:
  friend class PacketInHub;
  int fd_ = -1;
  bool broken_ = false;  // the peer is gone; the transport closes the channel
  uint32_t droppedSince_ = 0;
  std::deque<std::vector<uint8_t>> waiting_;
  PacketInCounters counters_;
};

class PacketInHub {
 public:
  static constexpr size_t kMaxWaiting = ZEMTA_PACKET_IN_QUEUE;
  static constexpr uint32_t kMaxBytes = ZEMTA_PACKET_IN_MAX_BYTES;

  explicit PacketInHub(EventLoop& loop) : loop_(loop) {}
  PacketInHub(const PacketInHub&) = delete;
  PacketInHub& operator=(const PacketInHub&) = delete;

  // Starts sending frames on `fd` (the client's packet channel, which the
  // transport keeps open until unsubscribe()).
  void subscribe(PacketQueue& q, int fd);
  void unsubscribe(PacketQueue& q);
  bool empty() const { return subs_.empty(); }
  size_t subscribers() const { return subs_.size(); }

  // Counts a frame offered to the subscribers; false when none of them has
  // room for it (it is counted as dropped for each), so the caller need not
  // even put it together. Only after true, deliver() copies it to every
  // subscriber, cut to kMaxBytes.
  bool admit();
  void deliver(uint32_t port, uint32_t tableId, uint32_t reason, const uint8_t* frame,
               uint32_t len);
  // Copies the data path could not hand over (its queue to the event loop
  // was full): counted as offered and dropped for every subscriber.
  void lost(uint64_t n);
  // Sends what waits for q once its socket has room; false when the channel
  // broke (the transport then closes it).
  bool flush(PacketQueue& q);

  uint64_t frames() const { return frames_; }  // frames offered to the clients
  const PacketInCounters& totals() const { return totals_; }

 private:
  enum class Sent { Done, NoRoom, Broken };
  static Sent sendMessage(int fd, const uint8_t* msg, size_t len);
  void offer(PacketQueue& q);
  void drop(PacketQueue& q);

  EventLoop& loop_;
  std::vector<PacketQueue*> subs_;
  std::vector<uint8_t> msg_;  // the message being offered, reused
  uint64_t frames_ = 0;
  PacketInCounters totals_;
};

}  // namespace zemta
