// SPDX-License-Identifier: Apache-2.0
// Frames copied to the CPU, read from the packet channel. The server sends
// each as one message (wire::Op::PacketIn: the zemtaPacketIn_t record, then
// the frame's bytes); a message is looked at before it is taken, so that a
// caller whose buffer is short learns the size and gets the same frame on
// its next call.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "client.h"

namespace {

constexpr size_t kMaxMessage =
    sizeof(zemta::wire::Header) + sizeof(zemtaPacketIn_t) + ZEMTA_PACKET_IN_MAX_BYTES;

int64_t nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Peek and take are one step for the callers of this process: another
// thread must not take the frame between them.
std::mutex& readLock() {
  static std::mutex* m = new std::mutex;  // never destroyed, as the library's own lock
  return *m;
}

// Waits until the channel has a message, or timeoutMs (negative: no limit).
int32_t waitReadable(int fd, int32_t timeoutMs) {
  const int64_t deadline = timeoutMs < 0 ? -1 : nowMs() + timeoutMs;
  for (;;) {
    int ms = -1;
    if (deadline >= 0) {
      int64_t left = deadline - nowMs();
      ms = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd p{fd, POLLIN, 0};
    int n = poll(&p, 1, ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ZEMTA_E_INTERNAL;
    if (n == 0) return ZEMTA_E_TIMEOUT;
    return ZEMTA_E_NONE;  // a message, or a hang-up that the read reports
  }
}

int32_t readFrame(int fd, zemtaPacketIn_t* info, zemtaBuffDesc_t* frame) {
  using zemta::wire::Header;
  uint8_t msg[kMaxMessage];
  ssize_t n;
  do {
    n = recv(fd, msg, sizeof msg, MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ZEMTA_E_TIMEOUT;
  if (n <= 0) {
    // The server closed the channel (it stopped or was restarted).
    zemta::client::closePacketChannel(fd);
    return ZEMTA_E_RPC;
  }
  Header h;
  zemtaPacketIn_t in;
  bool ok = static_cast<size_t>(n) >= sizeof h + sizeof in && static_cast<size_t>(n) <= sizeof msg;
  if (ok) {
    memcpy(&h, msg, sizeof h);
    memcpy(&in, msg + sizeof h, sizeof in);
    ok = h.version == zemta::wire::kVersion &&
         h.op == static_cast<uint16_t>(zemta::wire::Op::PacketIn) && h.length == n - sizeof h &&
         in.capturedLength == h.length - sizeof in && in.capturedLength <= in.length;
  }
  if (!ok) {
    zemta::client::closePacketChannel(fd);
    return ZEMTA_E_PROTOCOL;
  }
  *info = in;
  if (frame->size < in.capturedLength) {
    frame->size = in.capturedLength;
    return ZEMTA_E_FULL;
  }
  // Take the message just looked at.
  do {
    n = recv(fd, msg, sizeof msg, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (in.capturedLength) memcpy(frame->pstart, msg + sizeof h + sizeof in, in.capturedLength);
  frame->size = in.capturedLength;
  return ZEMTA_E_NONE;
}

}  // namespace

ZEMTA_EXPORT int32_t zemtaPacketReceive(zemtaPacketIn_t* info, zemtaBuffDesc_t* frame,
                                        int32_t timeoutMs) {
  if (info == nullptr || frame == nullptr || (frame->size && frame->pstart == nullptr))
    return ZEMTA_E_PARAM;
  ZEMTA_GUARD({
    int fd = -1;
    int32_t rc = zemta::client::packetChannel(&fd);
    if (rc != ZEMTA_E_NONE) return rc;
    rc = waitReadable(fd, timeoutMs);
    if (rc != ZEMTA_E_NONE) return rc;
    std::lock_guard lock(readLock());
    return readFrame(fd, info, frame);
  })
}
