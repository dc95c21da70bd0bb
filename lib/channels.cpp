// SPDX-License-Identifier: Apache-2.0
// The event and packet channels of the registered client.
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>

#include <cerrno>

#include "client_state.h"

namespace zemta::client {

// A lost connection is reconnected first. An existing channel of that kind is replaced. The want
// flag is set only on success, so that reconnect() rebinds the channel later.
int32_t bindChannel(wire::Op op) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (!s.registered) return ZEMTA_E_NOT_REGISTERED;
  if (s.fd < 0) {
    int32_t rc = reconnect(s);
    if (rc != ZEMTA_E_NONE) return rc;
  }
  int* fd = op == wire::Op::EventBind ? &s.eventFd : &s.pktFd;
  closeFd(fd);
  int32_t rc = openChannel(s, op, fd);
  if (rc == ZEMTA_E_NONE) (op == wire::Op::EventBind ? s.wantEvents : s.wantPackets) = true;
  return rc;
}

// The wish is remembered only once the server has accepted it, so that askAgain() repeats just
// those after a reconnection.
int32_t ask(Wish wish, bool on) {
  auto i = static_cast<size_t>(wish);
  Payload req;
  wire::Writer(&req).u32(on ? 1 : 0);
  State& s = state();
  std::lock_guard lock(s.mu);
  int32_t rc = callServer(s, kWishCalls[i].op, req, nullptr);
  if (rc == ZEMTA_E_NONE) s.wished[i] = on;
  return rc;
}

// The lock is held only to read the descriptor, so waiting here does not block other calls. A
// missing channel means RPC if it was bound and then lost, and PARAM if it was never bound.
int32_t receiveEvent(const timeval* timeout) {
  State& s = state();
  int fd;
  {
    std::lock_guard lock(s.mu);
    if (!s.registered) return ZEMTA_E_NOT_REGISTERED;
    if (s.eventFd < 0) return s.wantEvents ? ZEMTA_E_RPC : ZEMTA_E_PARAM;
    fd = s.eventFd;
  }
  long long limitMs = -1;
  if (timeout) {
    if (timeout->tv_sec < 0 || timeout->tv_usec < 0) return ZEMTA_E_PARAM;
    // Sub-millisecond parts are truncated: 1 s and 2500 us give 1002 ms, while 999 us gives 0, a
    // single poll that does not wait.
    limitMs = static_cast<long long>(timeout->tv_sec) * 1000 + timeout->tv_usec / 1000;
  }
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int ms = -1;
    if (limitMs >= 0) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      // The time left is recomputed on each turn, so wakeups without a notification do not stretch
      // the total wait. It is capped at the largest int that poll takes.
      long long spent = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
      long long left = limitMs > spent ? limitMs - spent : 0;
      ms = left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
    }
    pollfd p{fd, POLLIN, 0};
    int n = poll(&p, 1, ms);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return ZEMTA_E_TIMEOUT;
    if (n < 0) return ZEMTA_E_INTERNAL;
    // Several notifications may be waiting; they all mean "events are queued".
    bool got = false;
    for (;;) {
      wire::Header h;
      // Only the header is read and the rest of the message is discarded; with MSG_TRUNC, r is the
      // message's full length.
      ssize_t r = recv(fd, &h, sizeof h, MSG_DONTWAIT | MSG_TRUNC);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // A short message, an end of stream, any error other than EAGAIN, or another op drops the
      // channel. It is dropped only if it is still the current one, since it may have been rebound
      // meanwhile.
      if (r < static_cast<ssize_t>(sizeof h) || h.op != static_cast<uint16_t>(wire::Op::EventNotify)) {
        std::lock_guard lock(s.mu);
        if (s.eventFd == fd) closeFd(&s.eventFd);
        return ZEMTA_E_RPC;
      }
      got = true;
    }
    if (got) return ZEMTA_E_NONE;
    // Woken without a notification to read: wait for what is left of the time.
  }
}

int32_t packetChannel(int* fd) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (!s.registered) return ZEMTA_E_NOT_REGISTERED;
  if (s.pktFd < 0) return s.wantPackets ? ZEMTA_E_RPC : ZEMTA_E_NOT_BOUND;
  *fd = s.pktFd;
  return ZEMTA_E_NONE;
}

// A descriptor from before a rebind no longer matches, so the newer channel stays open.
void closePacketChannel(int fd) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (s.pktFd == fd) closeFd(&s.pktFd);
}

}  // namespace zemta::client
