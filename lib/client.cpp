// SPDX-License-Identifier: Apache-2.0
// The library's one connection to zemtad: connecting and registering, one
// request and its reply on the socket or in the call ring, and the calls
// sent ahead for a walk.
#include "client.h"
#include "init_report.h"

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <tuple>
#include <new>
#include <string>

#include "client_state.h"

namespace zemta::client {
namespace {

// How long a call waits for its reply before it counts the server as gone.
constexpr int kReplyTimeoutSec = 30;
// How long a call polls for its reply before it sleeps in recv.
constexpr long kSpinNs = 50 * 1000;
// Calls a registration makes on its socket before it opens a call ring: a
// tool that makes one or two calls does not pay for setting one up.
constexpr uint32_t kSocketCallsFirst = 2;

const char* socketPath() {
  const char* p = getenv("ZEMTA_SOCKET");
  return (p && *p) ? p : ZEMTA_DEFAULT_SOCKET;
}

// On failure *err holds the system's reason, if the system gave one.
int32_t connectServer(int* out, int* err = nullptr) {
  int ignored;
  if (err == nullptr) err = &ignored;
  *err = 0;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const char* path = socketPath();
  if (strlen(path) >= sizeof addr.sun_path) return ZEMTA_E_PARAM;
  strcpy(addr.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *err = errno;
    return ZEMTA_E_MEMORY;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    *err = errno;
    close(fd);
    return (*err == EACCES || *err == EPERM) ? ZEMTA_E_DENIED : ZEMTA_E_RPC;
  }
  timeval tv{kReplyTimeoutSec, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  *out = fd;
  return ZEMTA_E_NONE;
}

// Waits for a reply. A core that goes idle halts at once and takes tens of
// microseconds to wake, far longer than the server needs to answer, so the
// caller first polls for a short while before it blocks: yielding first, in
// case the server shares this core, unless the server is pinned apart (then
// a yield could only hand this core to some other work). A server pinned to
// this process's one CPU can answer only while this thread sleeps, so then
// it blocks at once.
ssize_t receiveReply(int fd, uint8_t* buf, size_t size, CpuShare server) {
  timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (server != CpuShare::Same) {
    // Yield before looking: on a shared core the server can only answer once
    // this thread lets it run, and a look before that is a wasted system
    // call; on a core of its own the yield returns at once.
    if (server == CpuShare::Maybe) sched_yield();
    ssize_t n = recv(fd, buf, size, MSG_TRUNC | MSG_DONTWAIT);
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return n;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long elapsedNs = (now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec);
    if (elapsedNs > kSpinNs) break;
  }
  ssize_t n;
  do {
    n = recv(fd, buf, size, MSG_TRUNC);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Sends one request on `fd`; its sequence number goes to *seq. A broken
// connection is closed.
int32_t sendRequest(State& s, int* fd, wire::Op op, const Payload& req, uint32_t* seq) {
  if (req.size() > wire::kMaxPayload) return ZEMTA_E_PARAM;
  wire::Header h{wire::kVersion, static_cast<uint16_t>(op), ++s.seq, 0,
                 static_cast<uint32_t>(req.size())};
  iovec iov[2] = {{&h, sizeof h}, {const_cast<uint8_t*>(req.data()), req.size()}};
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = req.empty() ? 1 : 2;
  ssize_t n;
  do {
    n = sendmsg(*fd, &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof h + req.size())) {
    closeFd(fd);
    return ZEMTA_E_RPC;
  }
  *seq = h.seq;
  return ZEMTA_E_NONE;
}

// Waits for the reply to request `seq`, passing over replies to earlier
// requests (a call that timed out, a walk's request sent ahead and then not
// wanted). A broken or confused connection is closed.
// With `fds`, descriptors passed with the reply are taken too (*nfds of
// them); those passed with replies passed over are closed.
int32_t awaitReply(State& s, int* fd, uint32_t seq, Payload* reply, int* fds = nullptr,
                   int* nfds = nullptr) {
  s.buf.resize(sizeof(wire::Header) + wire::kMaxPayload);
  for (;;) {
    ssize_t n;
    if (fds) {
      *nfds = 0;
      iovec iov{s.buf.data(), s.buf.size()};
      alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      do {
        n = recvmsg(*fd, &msg, MSG_TRUNC | MSG_CMSG_CLOEXEC);
      } while (n < 0 && errno == EINTR);
      for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); n >= 0 && cm; cm = CMSG_NXTHDR(&msg, cm)) {
        if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS) continue;
        int count = static_cast<int>((cm->cmsg_len - CMSG_LEN(0)) / sizeof(int));
        for (int i = 0; i < count; ++i) {
          int d;
          memcpy(&d, CMSG_DATA(cm) + i * sizeof(int), sizeof d);
          if (*nfds < 2) fds[(*nfds)++] = d;
          else close(d);
        }
      }
      wire::Header peek;
      if (n >= static_cast<ssize_t>(sizeof peek)) {
        memcpy(&peek, s.buf.data(), sizeof peek);
        if (peek.seq != seq) {
          for (int i = 0; i < *nfds; ++i) close(fds[i]);
          *nfds = 0;
        }
      }
    } else {
      n = receiveReply(*fd, s.buf.data(), s.buf.size(), s.server);
    }
    if (n < static_cast<ssize_t>(sizeof(wire::Header)) || static_cast<size_t>(n) > s.buf.size()) {
      closeFd(fd);
      return ZEMTA_E_RPC;
    }
    wire::Header rh;
    memcpy(&rh, s.buf.data(), sizeof rh);
    if (rh.version != wire::kVersion || rh.length != n - sizeof rh) {
      if (fds) {
        for (int i = 0; i < *nfds; ++i) close(fds[i]);
        *nfds = 0;
      }
      closeFd(fd);
      return ZEMTA_E_RPC;
    }
    if (rh.seq != seq) continue;
    if (reply) reply->assign(s.buf.begin() + sizeof rh, s.buf.begin() + n);
    return rh.status;
  }
}

// One request/reply on `fd`.
int32_t exchange(State& s, int* fd, wire::Op op, const Payload& req, Payload* reply) {
  uint32_t seq;
  int32_t rc = sendRequest(s, fd, op, req, &seq);
  return rc != ZEMTA_E_NONE ? rc : awaitReply(s, fd, seq, reply);
}

int32_t registerOn(State& s, int fd) {
  Payload req, reply;
  wire::Writer(&req).text(s.name);
  int32_t rc = exchange(s, &fd, wire::Op::Register, req, &reply);
  if (fd < 0) return ZEMTA_E_RPC;
  if (rc != ZEMTA_E_NONE) return rc;
  wire::Reader in(reply.data(), reply.size());
  uint32_t id = in.u32();
  uint32_t n = in.u32();
  std::vector<wire::DecodeFault> faults;
  for (uint32_t i = 0; i < n && in.ok(); ++i) {
    wire::DecodeFault f;
    if (in.record(&f)) faults.push_back(f);
  }
  if (!in.done()) return ZEMTA_E_PROTOCOL;
  s.clientId = id;
  s.decodeFaults = std::move(faults);
  return ZEMTA_E_NONE;
}



// The connection is gone: the ring goes with it, and the next call
// reconnects.
int32_t lost(State& s) {
  s.ring.close();
  closeFd(&s.fd);
  return ZEMTA_E_RPC;
}

// Asks the server for a call ring. Refused (by the server, an operator or
// a fault rule), calls stay on the socket for this registration.
void openRing(State& s) {
  Payload reply;
  uint32_t seq;
  int fds[2];
  int nfds = 0;
  int32_t rc = sendRequest(s, &s.fd, wire::Op::CallRingOpen, {}, &seq);
  if (rc == ZEMTA_E_NONE) rc = awaitReply(s, &s.fd, seq, &reply, fds, &nfds);
  wire::Reader in(reply.data(), reply.size());
  uint32_t version = in.u32();
  uint32_t size = in.u32();
  if (rc == ZEMTA_E_NONE && in.done() && nfds == 2 && version == ring::kVersion) {
    if (s.ring.open(fds[0], fds[1], size)) return;  // which takes the descriptors either way
  } else {
    for (int i = 0; i < nfds; ++i) close(fds[i]);
  }
  s.ringRefused = true;
}

// Waits for a call posted in the ring; false if the server is gone.
bool awaitRing(State& s, int32_t* rc, Payload* reply) {
  if (s.ring.wait(s.fd, s.server, kReplyTimeoutSec, rc, reply)) return true;
  *rc = lost(s);
  return false;
}

// Sends one call of the program and waits for its reply: in the ring when
// there is one, else on the socket.
int32_t exchangeCall(State& s, wire::Op op, const Payload& request, Payload* reply) {
  if (!s.ring.isOpen() && s.ringWanted && !s.ringRefused && ++s.socketCalls > kSocketCallsFirst) {
    openRing(s);
    if (s.fd < 0) return lost(s);
  }
  if (s.ring.isOpen()) {
    int32_t rc;
    // A walk's request sent ahead and then not wanted: its reply is passed
    // over, as on the socket.
    if (s.ring.outstanding() && !awaitRing(s, &rc, nullptr)) return rc;
    if (s.ring.post(static_cast<uint16_t>(op), request.data(), request.size())) {
      awaitRing(s, &rc, reply);
      return rc;
    }
  }
  return exchange(s, &s.fd, op, request, reply);
}


}  // namespace

State& state() {
  static State* s = new State;  // never destroyed: calls may come from atexit handlers
  return *s;
}

void closeFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

int32_t openChannel(State& s, wire::Op op, int* out) {
  int fd;
  int32_t rc = connectServer(&fd);
  if (rc != ZEMTA_E_NONE) return rc;
  Payload req;
  wire::Writer(&req).u32(s.clientId);
  rc = exchange(s, &fd, op, req, nullptr);
  if (rc != ZEMTA_E_NONE) {
    closeFd(&fd);
    return rc;
  }
  *out = fd;
  return ZEMTA_E_NONE;
}

int32_t askAgain(State& s, bool onEventChannel) {
  for (size_t i = 0; i < kWishes; ++i) {
    if (!s.wished[i] || kWishCalls[i].onEventChannel != onEventChannel) continue;
    Payload req;
    wire::Writer(&req).u32(1);
    int32_t rc = exchange(s, &s.fd, kWishCalls[i].op, req, nullptr);
    if (rc != ZEMTA_E_NONE) return rc;
  }
  return ZEMTA_E_NONE;
}

int32_t reconnect(State& s, int* err, bool* connected) {
  s.ahead = false;
  s.ring.close();
  s.ringRefused = false;
  s.socketCalls = 0;
  closeFd(&s.eventFd);
  closeFd(&s.pktFd);
  int fd;
  int32_t rc = connectServer(&fd, err);
  if (rc != ZEMTA_E_NONE) return rc;
  if (connected) *connected = true;
  rc = registerOn(s, fd);
  if (rc != ZEMTA_E_NONE) {
    close(fd);
    return rc;
  }
  s.fd = fd;
  s.server = cpuShare(socketPeer(fd));
  rc = askAgain(s, false);
  if (rc != ZEMTA_E_NONE) {
    closeFd(&s.fd);
    return rc;
  }
  // A channel that cannot be bound again fails the call that reconnected:
  // the program would otherwise wait on events that never come. Dropping the
  // connection makes the next call try the whole reconnection again.
  for (auto [want, op, chan] : {std::tuple{s.wantEvents, wire::Op::EventBind, &s.eventFd},
                                std::tuple{s.wantPackets, wire::Op::PktBind, &s.pktFd}}) {
    if (!want) continue;
    rc = openChannel(s, op, chan);
    // Event kinds are the new registration's to ask for, with the event
    // channel they come on.
    if (rc == ZEMTA_E_NONE && op == wire::Op::EventBind) rc = askAgain(s, true);
    if (rc != ZEMTA_E_NONE) {
      closeFd(&s.eventFd);
      closeFd(&s.pktFd);
      closeFd(&s.fd);
      return rc;
    }
  }
  return ZEMTA_E_NONE;
}

int32_t callServer(State& s, wire::Op op, const Payload& request, Payload* reply) {
  dropAnswers(s);
  s.ahead = false;  // its reply is passed over
  ++s.calls;
  if (!s.registered) return ZEMTA_E_NOT_REGISTERED;
  if (s.fd < 0) {
    int32_t rc = reconnect(s);
    if (rc != ZEMTA_E_NONE) return rc;
  }
  return exchangeCall(s, op, request, reply);
}

int32_t initialize(const char* name) {
  if (name == nullptr || strnlen(name, wire::kMaxClientName + 1) > wire::kMaxClientName) {
    reportBadName(wire::kMaxClientName);
    return ZEMTA_E_PARAM;
  }
  State& s = state();
  std::lock_guard lock(s.mu);
  closeFd(&s.fd);
  dropAnswers(s);
  s.ahead = false;
  s.name = name;
  const char* ring = getenv("ZEMTA_CALL_RING");
  s.ringWanted = !(ring && (strcmp(ring, "0") == 0 || strcmp(ring, "off") == 0));
  s.wantEvents = s.wantPackets = false;
  std::fill(std::begin(s.wished), std::end(s.wished), false);
  int err = 0;
  bool connected = false;
  int32_t rc = reconnect(s, &err, &connected);
  s.registered = rc == ZEMTA_E_NONE;
  if (rc != ZEMTA_E_NONE) reportInitFailure(socketPath(), s.name.c_str(), rc, err, connected);
  return rc;
}

std::mutex& libraryLock() { return state().mu; }

uint64_t callCount() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.calls;
}

int32_t call(wire::Op op, const Payload& request, Payload* reply) {
  State& s = state();
  std::lock_guard lock(s.mu);
  int32_t rc;
  // Answers read ahead are all to read-only calls, so serving one changes
  // nothing a flow walk's read-ahead depends on: it is not counted as a call.
  if (serveAnswer(s, op, request, reply, &rc)) return rc;
  return callServer(s, op, request, reply);
}

bool sendAhead(wire::Op op, const Payload& request) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (!s.registered || s.fd < 0 || s.ahead) return false;
  if (s.ring.isOpen()) {
    int32_t rc;
    if (s.ring.outstanding() && !awaitRing(s, &rc, nullptr)) return false;
    if (s.ring.post(static_cast<uint16_t>(op), request.data(), request.size())) {
      s.ahead = s.aheadOnRing = true;
      return true;
    }
  }
  if (sendRequest(s, &s.fd, op, request, &s.aheadSeq) != ZEMTA_E_NONE) return false;
  s.ahead = true;
  s.aheadOnRing = false;
  return true;
}

bool collectAhead(Payload* reply, int32_t* rc) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (!s.ahead || s.fd < 0) return false;
  s.ahead = false;
  if (s.aheadOnRing) {
    if (!s.ring.outstanding()) return false;
    awaitRing(s, rc, reply);
    return true;
  }
  *rc = awaitReply(s, &s.fd, s.aheadSeq, reply);
  return true;
}

void dropAhead() {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.ahead = false;
}

}  // namespace zemta::client
