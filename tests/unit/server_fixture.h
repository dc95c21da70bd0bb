// SPDX-License-Identifier: Apache-2.0
// A whole server, built by the same function as zemtad's, on a socket in the
// abstract namespace, with its loop turned by hand and a manual clock; and
// clients that speak the wire protocol to it over real connections.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server_graph.h"

namespace zemta::test {

class GraphFixture {
 public:
  // The log goes to `logOut`, or nowhere.
  explicit GraphFixture(FILE* logOut = nullptr)
      : null_(logOut ? nullptr : fopen("/dev/null", "w")),
        graph_(std::make_unique<ServerGraph>(clock, logOut ? logOut : null_)) {
    static int serial = 0;
    addr_.sun_family = AF_UNIX;
    int n = snprintf(addr_.sun_path + 1, sizeof addr_.sun_path - 1, "zemta-unit-%d-%d", getpid(),
                     ++serial);
    addrLen_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr_), addrLen_), 0);
    EXPECT_EQ(listen(fd, 4096), 0);
    std::string err;
    EXPECT_TRUE(graph_->rpc.adopt(fd, &err)) << err;
    graph_->start();
  }
  ~GraphFixture() {
    graph_.reset();
    for (int fd : fds_) close(fd);
    if (null_) fclose(null_);
  }
  ServerGraph& server() { return *graph_; }

  // A new connection, not registered.
  int connectClient() {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr_), addrLen_), 0);
    fds_.push_back(fd);
    return fd;
  }
  void closeClient(int fd) {
    close(fd);
    std::erase(fds_, fd);
  }
  // Runs the loop until everything ready now has been served.
  void turn(int times = 2) {
    for (int i = 0; i < times; ++i) {
      graph_->loop.addTimer(0, [this] { graph_->loop.stop(); });
      graph_->loop.run();
    }
  }
  static void sendRequest(int fd, wire::Op op, const std::vector<uint8_t>& payload = {}) {
    std::vector<uint8_t> msg(sizeof(wire::Header) + payload.size());
    wire::Header h{wire::kVersion, static_cast<uint16_t>(op), 1, 0,
                   static_cast<uint32_t>(payload.size())};
    memcpy(msg.data(), &h, sizeof h);
    if (!payload.empty()) memcpy(msg.data() + sizeof h, payload.data(), payload.size());
    ::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
  }
  // The next reply on `fd` (notifications skipped); its status, or 1 if none.
  static int32_t reply(int fd, std::vector<uint8_t>* payload = nullptr) {
    std::vector<uint8_t> buf(sizeof(wire::Header) + wire::kMaxPayload);
    for (;;) {
      ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n < static_cast<ssize_t>(sizeof(wire::Header))) return 1;
      wire::Header h;
      memcpy(&h, buf.data(), sizeof h);
      if (h.op == static_cast<uint16_t>(wire::Op::EventNotify)) continue;
      if (payload) payload->assign(buf.begin() + sizeof h, buf.begin() + n);
      return h.status;
    }
  }
  int32_t call(int fd, wire::Op op, const std::vector<uint8_t>& payload = {},
               std::vector<uint8_t>* out = nullptr) {
    sendRequest(fd, op, payload);
    turn();
    return reply(fd, out);
  }

  struct Peer {
    int main = -1, event = -1;
    uint32_t id = 0;
    Client* client = nullptr;
  };
  // A registered client, with its event channel bound if `events`.
  Peer addClient(const std::string& name, bool events) {
    Peer p;
    p.main = connectClient();
    std::vector<uint8_t> req, rep;
    wire::Writer(&req).text(name);
    EXPECT_EQ(call(p.main, wire::Op::Register, req, &rep), 0);
    if (rep.size() >= 4) memcpy(&p.id, rep.data(), 4);
    if (events) {
      p.event = connectClient();
      std::vector<uint8_t> bind;
      wire::Writer(&bind).u32(p.id);
      EXPECT_EQ(call(p.event, wire::Op::EventBind, bind), 0);
    }
    graph_->rpc.forEachClient([&](const Client& c) {
      if (c.id == p.id) p.client = const_cast<Client*>(&c);
    });
    return p;
  }
  // Notifications waiting on a peer's event channel (read, so counted once).
  static int notifications(const Peer& p) {
    int n = 0;
    wire::Header h;
    while (recv(p.event, &h, sizeof h, MSG_DONTWAIT) == static_cast<ssize_t>(sizeof h)) ++n;
    return n;
  }

  ManualClock clock;

 private:
  FILE* null_;
  std::unique_ptr<ServerGraph> graph_;
  sockaddr_un addr_{};
  socklen_t addrLen_ = 0;
  std::vector<int> fds_;
};

}  // namespace zemta::test
