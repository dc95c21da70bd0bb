// SPDX-License-Identifier: Apache-2.0
#include "events/packet_in.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>

#include "core/event_loop.h"
#include "wire.h"

namespace zemta {
namespace {

// The zemtaPacketIn_t record starts right after the wire header, as deliver() lays out each
// message.
constexpr size_t kInfoAt = sizeof(wire::Header);
// Position of the dropped field inside the assembled message, so offer() can write each
// subscriber's own count into the shared msg_ without rebuilding it.
constexpr size_t kDroppedAt = kInfoAt + offsetof(zemtaPacketIn_t, dropped);

}  // namespace

void PacketInHub::subscribe(PacketQueue& q, int fd) {
  // Unsubscribing first means a repeated subscribe replaces the earlier one: subs_ never holds the
  // queue twice, and frames still waiting from the old channel are counted as dropped.
  unsubscribe(q);
  q.fd_ = fd;
  q.broken_ = false;
  q.droppedSince_ = 0;
  subs_.push_back(&q);
}

void PacketInHub::unsubscribe(PacketQueue& q) {
  // A queue with no channel is not in subs_, so a second unsubscribe does nothing.
  if (q.fd_ < 0) return;
  subs_.erase(std::remove(subs_.begin(), subs_.end(), &q), subs_.end());
  // Frames still waiting go with the channel: they were never delivered.
  q.counters_.dropped += q.waiting_.size();
  totals_.dropped += q.waiting_.size();
  q.waiting_.clear();
  q.fd_ = -1;
}

PacketInHub::Sent PacketInHub::sendMessage(int fd, const uint8_t* msg, size_t len) {
  for (;;) {
    ssize_t n = ::send(fd, msg, len, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return Sent::Done;
    if (errno == EINTR) continue;
    // A full socket buffer is NoRoom; any other error marks the channel Broken.
    return errno == EAGAIN || errno == EWOULDBLOCK ? Sent::NoRoom : Sent::Broken;
  }
}

void PacketInHub::drop(PacketQueue& q) {
  ++q.counters_.dropped;
  ++totals_.dropped;
  // Saturates instead of wrapping to 0, so the count a client receives never understates its
  // losses.
  if (q.droppedSince_ != UINT32_MAX) ++q.droppedSince_;
}

void PacketInHub::lost(uint64_t n) {
  if (subs_.empty()) return;
  // Each lost frame counts once as offered and once as dropped per subscriber: n 3 with two
  // subscribers adds 3 to frames_ and 6 to totals_.dropped.
  frames_ += n;
  for (PacketQueue* q : subs_)
    for (uint64_t i = 0; i < n; ++i) drop(*q);
}

bool PacketInHub::admit() {
  if (subs_.empty()) return false;
  ++frames_;
  for (const PacketQueue* q : subs_)
    if (!q->broken_ && q->waiting_.size() < kMaxWaiting) return true;
  for (PacketQueue* q : subs_) drop(*q);
  return false;
}

void PacketInHub::deliver(uint32_t port, uint32_t tableId, uint32_t reason, const uint8_t* frame,
                          uint32_t len) {
  // Only the first kMaxBytes bytes are copied, while length keeps the full size, so the client can
  // tell the frame was cut.
  uint32_t captured = std::min(len, kMaxBytes);
  zemtaPacketIn_t info{};
  info.portNum = port;
  info.tableId = tableId;
  info.reason = reason;
  info.length = len;
  info.capturedLength = captured;
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  info.timestampNs = static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
  wire::Header h{wire::kVersion, static_cast<uint16_t>(wire::Op::PacketIn), 0, 0,
                 static_cast<uint32_t>(sizeof info + captured)};
  msg_.resize(sizeof h + sizeof info + captured);
  memcpy(msg_.data(), &h, sizeof h);
  memcpy(msg_.data() + kInfoAt, &info, sizeof info);
  memcpy(msg_.data() + kInfoAt + sizeof info, frame, captured);
  // Every subscriber gets the same bytes except the dropped field, which offer() rewrites per
  // queue.
  for (PacketQueue* q : subs_) offer(*q);
}

void PacketInHub::offer(PacketQueue& q) {
  if (q.broken_ || q.waiting_.size() >= kMaxWaiting) {
    drop(q);
    return;
  }
  // Reports the drops since this queue's last sent or queued frame.
  memcpy(msg_.data() + kDroppedAt, &q.droppedSince_, sizeof q.droppedSince_);
  // A direct send is tried only when nothing is waiting, so frames keep their order.
  if (q.waiting_.empty()) {
    switch (sendMessage(q.fd_, msg_.data(), msg_.size())) {
      case Sent::Done:
        ++q.counters_.delivered;
        ++totals_.delivered;
        q.droppedSince_ = 0;
        return;
      case Sent::Broken:
        // The loop sees the hang-up and closes the channel.
        q.broken_ = true;
        drop(q);
        return;
      case Sent::NoRoom:
        // The loop now wakes flush() when the socket has room; the frame is then queued below.
        loop_.modify(q.fd_, EPOLLOUT);
        break;
    }
  }
  // Copies msg_, which the next frame overwrites.
  q.waiting_.push_back(msg_);
  q.droppedSince_ = 0;
}

bool PacketInHub::flush(PacketQueue& q) {
  while (!q.waiting_.empty()) {
    const std::vector<uint8_t>& m = q.waiting_.front();
    switch (sendMessage(q.fd_, m.data(), m.size())) {
      case Sent::Done:
        ++q.counters_.delivered;
        ++totals_.delivered;
        q.waiting_.pop_front();
        continue;
      // The frame stays at the front, and EPOLLOUT stays set, until the socket drains.
      case Sent::NoRoom: return true;
      // Frames still waiting are counted as dropped when unsubscribe() runs.
      case Sent::Broken: q.broken_ = true; return false;
    }
  }
  // Queue empty: the loop stops waking for room.
  loop_.modify(q.fd_, EPOLLIN);
  return true;
}

}  // namespace zemta
