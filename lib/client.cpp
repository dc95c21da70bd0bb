// SPDX-License-Identifier: Apache-2.0
#include "client.h"
#include "init_report.h"

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>

namespace zemta::client {
namespace {

// How long a call waits for its reply before it counts the server as gone.
constexpr int kReplyTimeoutSec = 30;
// How long a call polls for its reply before it sleeps in recv.
constexpr long kSpinNs = 50 * 1000;

struct State {
  std::mutex mu;
  int fd = -1;
  int eventFd = -1;
  int pktFd = -1;
  bool registered = false;
  bool wantEvents = false;
  bool wantPackets = false;
  std::string name;
  uint32_t clientId = 0;
  uint32_t seq = 0;
  uint64_t calls = 0;
  std::vector<wire::DecodeFault> decodeFaults;
  Payload buf;  // reused for every reply, so the call path does not allocate
};

State& state() {
  static State* s = new State;  // never destroyed: calls may come from atexit handlers
  return *s;
}

void closeFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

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
// caller first polls for a short while (yielding, in case the server shares
// this core) before it blocks.
ssize_t receiveReply(int fd, uint8_t* buf, size_t size) {
  timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    ssize_t n = recv(fd, buf, size, MSG_TRUNC | MSG_DONTWAIT);
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return n;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long elapsedNs = (now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec);
    if (elapsedNs > kSpinNs) break;
    sched_yield();
  }
  ssize_t n;
  do {
    n = recv(fd, buf, size, MSG_TRUNC);
  } while (n < 0 && errno == EINTR);
  return n;
}

// One request/reply on `fd`. A broken or confused connection is closed.
int32_t exchange(State& s, int* fd, wire::Op op, const Payload& req, Payload* reply) {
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
  s.buf.resize(sizeof(wire::Header) + wire::kMaxPayload);
  for (;;) {
    n = receiveReply(*fd, s.buf.data(), s.buf.size());
    if (n < static_cast<ssize_t>(sizeof(wire::Header)) || static_cast<size_t>(n) > s.buf.size()) {
      closeFd(fd);
      return ZEMTA_E_RPC;
    }
    wire::Header rh;
    memcpy(&rh, s.buf.data(), sizeof rh);
    if (rh.version != wire::kVersion || rh.length != n - sizeof rh) {
      closeFd(fd);
      return ZEMTA_E_RPC;
    }
    if (rh.seq != h.seq) continue;  // a stale reply of a call that timed out
    if (reply) reply->assign(s.buf.begin() + sizeof rh, s.buf.begin() + n);
    return rh.status;
  }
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

// Connects and registers again after the connection was lost; the channels
// the program had bound are bound again to the new registration. *err as
// for connectServer; *connected tells a refused registration from no
// connection at all.
int32_t reconnect(State& s, int* err = nullptr, bool* connected = nullptr) {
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
  if (s.wantEvents) openChannel(s, wire::Op::EventBind, &s.eventFd);
  if (s.wantPackets) openChannel(s, wire::Op::PktBind, &s.pktFd);
  return ZEMTA_E_NONE;
}

}  // namespace

int32_t initialize(const char* name) {
  if (name == nullptr || strnlen(name, wire::kMaxClientName + 1) > wire::kMaxClientName) {
    reportBadName(wire::kMaxClientName);
    return ZEMTA_E_PARAM;
  }
  State& s = state();
  std::lock_guard lock(s.mu);
  closeFd(&s.fd);
  s.name = name;
  s.wantEvents = s.wantPackets = false;
  int err = 0;
  bool connected = false;
  int32_t rc = reconnect(s, &err, &connected);
  s.registered = rc == ZEMTA_E_NONE;
  if (rc != ZEMTA_E_NONE) reportInitFailure(socketPath(), s.name.c_str(), rc, err, connected);
  return rc;
}

uint64_t callCount() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.calls;
}

int32_t call(wire::Op op, const Payload& request, Payload* reply) {
  State& s = state();
  std::lock_guard lock(s.mu);
  ++s.calls;
  if (!s.registered) return ZEMTA_E_NOT_REGISTERED;
  if (s.fd < 0) {
    int32_t rc = reconnect(s);
    if (rc != ZEMTA_E_NONE) return rc;
  }
  return exchange(s, &s.fd, op, request, reply);
}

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
    limitMs = static_cast<long long>(timeout->tv_sec) * 1000 + timeout->tv_usec / 1000;
  }
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int ms = -1;
    if (limitMs >= 0) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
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
      ssize_t r = recv(fd, &h, sizeof h, MSG_DONTWAIT | MSG_TRUNC);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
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

int32_t callKey(wire::Op op, uint32_t key, Payload* reply) {
  Payload req;
  wire::Writer(&req).u32(key);
  return call(op, req, reply);
}

int32_t getRecords(wire::Op op, uint32_t key, void* a, size_t aLen, void* b, size_t bLen) {
  Payload reply;
  int32_t rc = callKey(op, key, &reply);
  if (rc != ZEMTA_E_NONE) return rc;
  if (reply.size() != aLen + bLen) return ZEMTA_E_PROTOCOL;
  if (a) memcpy(a, reply.data(), aLen);
  if (b) memcpy(b, reply.data() + aLen, bLen);
  return ZEMTA_E_NONE;
}

int32_t nextKey(wire::Op op, uint32_t key, uint32_t* next) {
  if (next == nullptr) return ZEMTA_E_PARAM;
  Payload reply;
  int32_t rc = callKey(op, key, &reply);
  if (rc != ZEMTA_E_NONE) return rc;
  if (reply.size() != sizeof *next) return ZEMTA_E_PROTOCOL;
  memcpy(next, reply.data(), sizeof *next);
  return ZEMTA_E_NONE;
}

int32_t nextSubKey(wire::Op op, uint32_t owner, uint32_t key, uint32_t* next) {
  if (next == nullptr) return ZEMTA_E_PARAM;
  Payload req, reply;
  wire::Writer w(&req);
  w.u32(owner);
  w.u32(key);
  int32_t rc = call(op, req, &reply);
  if (rc != ZEMTA_E_NONE) return rc;
  if (reply.size() != sizeof *next) return ZEMTA_E_PROTOCOL;
  memcpy(next, reply.data(), sizeof *next);
  return ZEMTA_E_NONE;
}

bool findDecodeFault(wire::Op op, uint32_t key, uint32_t subKey, wire::DecodeFault* out) {
  State& s = state();
  std::lock_guard lock(s.mu);
  for (const auto& f : s.decodeFaults) {
    if (f.op != static_cast<uint16_t>(op)) continue;
    if ((f.match & 1) && f.key != key) continue;
    if ((f.match & 2) && f.subKey != subKey) continue;
    *out = f;
    return true;
  }
  return false;
}

int32_t applyDecodeFault(const wire::DecodeFault& f, char* buf, int32_t size) {
  if (f.status == ZEMTA_E_FULL) {
    size_t len = strnlen(buf, static_cast<size_t>(size));
    size_t keep = f.cutAt ? f.cutAt : len / 2;
    if (keep < len) buf[keep] = '\0';
  } else if (f.status != ZEMTA_E_NONE) {
    buf[0] = '\0';
  }
  return f.status;
}

}  // namespace zemta::client
