// SPDX-License-Identifier: Apache-2.0
// The transport's framing: datagrams of arbitrary bytes sent to a real
// RpcServer over a socket in the abstract namespace, from a main connection
// and an event connection, with the server's loop run between them. Every
// reply that comes back must be a well-formed message, and the server must
// carry on serving a fresh client afterwards.
//
// Input: a sequence of [flags u8][length u16 LE][bytes]. Flags bit 0: send on
// the second connection instead of the first; bit 1: the bytes are a payload
// to be wrapped in a valid header whose op is the next input byte (so the
// fuzzer gets past the header checks without learning them); bit 2: close
// and reopen that connection first.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/clock.h"
#include "server_graph.h"

namespace {

FILE* gNull;
sockaddr_un gAddr;
socklen_t gAddrLen;

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "rpc frames fuzz: %s\n", what);
    abort();
  }
}

int connectClient() {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  check(fd >= 0, "socket");
  check(connect(fd, reinterpret_cast<sockaddr*>(&gAddr), gAddrLen) == 0, "connect");
  return fd;
}

// Runs the server's loop for one pass over whatever is ready.
void turn(zemta::EventLoop& loop) {
  loop.addTimer(0, [&loop] { loop.stop(); });
  loop.run();
}

// Reads every reply waiting on `fd`; each must be a whole message with a
// header that tells its length right.
void drain(int fd, std::vector<uint8_t>& buf) {
  for (;;) {
    ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (n <= 0) return;
    check(static_cast<size_t>(n) >= sizeof(zemta::wire::Header), "short reply");
    check(static_cast<size_t>(n) <= buf.size(), "reply larger than a message");
    zemta::wire::Header h;
    memcpy(&h, buf.data(), sizeof h);
    check(h.version == zemta::wire::kVersion, "reply of another version");
    check(h.length == static_cast<size_t>(n) - sizeof h, "reply length wrong");
    check(h.status <= 0, "positive status");
  }
}

void sendMessage(int fd, uint16_t op, uint32_t seq, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> msg(sizeof(zemta::wire::Header) + payload.size());
  zemta::wire::Header h{zemta::wire::kVersion, op, seq, 0, static_cast<uint32_t>(payload.size())};
  memcpy(msg.data(), &h, sizeof h);
  if (!payload.empty()) memcpy(msg.data() + sizeof h, payload.data(), payload.size());
  (void)send(fd, msg.data(), msg.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gNull = fopen("/dev/null", "w");
  gAddr = {};
  gAddr.sun_family = AF_UNIX;
  // Abstract name: no file to clean up, one per fuzzing process.
  int n = snprintf(gAddr.sun_path + 1, sizeof gAddr.sun_path - 1, "zemta-fuzz-%d", getpid());
  gAddrLen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return gNull ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zemta;
  ManualClock clock;
  ServerGraph graph(clock, gNull);
  graph.start();
  EventLoop& loop = graph.loop;
  RpcServer& server = graph.rpc;

  int lfd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  check(lfd >= 0, "socket");
  check(bind(lfd, reinterpret_cast<sockaddr*>(&gAddr), gAddrLen) == 0, "bind");
  check(listen(lfd, 16) == 0, "listen");
  std::string err;
  check(server.adopt(lfd, &err), "adopt");

  std::vector<uint8_t> buf(sizeof(wire::Header) + wire::kMaxPayload + 64);
  int fds[2] = {connectClient(), connectClient()};
  turn(loop);
  uint32_t seq = 0;
  size_t pos = 0;
  while (pos + 3 <= size) {
    uint8_t flags = data[pos];
    size_t len = data[pos + 1] | (size_t{data[pos + 2]} << 8);
    pos += 3;
    int& fd = fds[flags & 1];
    if (flags & 4) {
      close(fd);
      turn(loop);
      fd = connectClient();
      turn(loop);
    }
    if (flags & 2) {
      uint16_t op = pos < size ? data[pos++] : 0;
      if (len > size - pos) len = size - pos;
      sendMessage(fd, op, ++seq, std::vector<uint8_t>(data + pos, data + pos + len));
    } else {
      if (len > size - pos) len = size - pos;
      (void)send(fd, data + pos, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    pos += len;
    turn(loop);
    drain(fds[0], buf);
    drain(fds[1], buf);
  }

  // Whatever happened, a new client registers and gets an answer.
  int probe = connectClient();
  turn(loop);
  std::vector<uint8_t> reg;
  wire::Writer(&reg).text("probe");
  sendMessage(probe, static_cast<uint16_t>(wire::Op::Register), 1, reg);
  turn(loop);
  ssize_t n = recv(probe, buf.data(), buf.size(), MSG_DONTWAIT);
  check(n >= static_cast<ssize_t>(sizeof(wire::Header)), "no answer to a new client");
  wire::Header h;
  memcpy(&h, buf.data(), sizeof h);
  check(h.status == ZEMTA_E_NONE, "a new client could not register");

  close(probe);
  close(fds[0]);
  close(fds[1]);
  server.shutdown();  // closes the listening socket too
  return 0;
}
