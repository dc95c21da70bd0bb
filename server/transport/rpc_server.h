// SPDX-License-Identifier: Apache-2.0
// The listening socket and every client connection. A connection carries
// one request at a time: the reply is written (or queued while the socket is
// full) before the next request is read. A connection is the main channel of
// a registered client, or its event or packet channel.
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/context.h"
#include "dispatch/dispatcher.h"
#include "transport/event_loop.h"

namespace zemta {

class RpcServer {
 public:
  static constexpr size_t kMaxConnections = 1024;

  RpcServer(Context& ctx, const Dispatcher& dispatcher, EventLoop& loop);
  ~RpcServer();

  // Creates the socket at `path` (mode 0660, group `group` if not empty).
  bool listenOn(const std::string& path, const std::string& group, std::string* err);
  // Serves a socket handed over already listening (socket activation).
  bool adopt(int fd, std::string* err);
  void shutdown();  // closes every connection and removes the socket file

 private:
  enum class Role { Unbound, Main, Event, Packet };
  struct Conn {
    int fd = -1;
    Role role = Role::Unbound;
    uint32_t sessionId = 0;
    pid_t pid = 0;
    uid_t uid = 0;
    std::deque<std::vector<uint8_t>> out;  // messages waiting for room
    bool waitingWrite = false;             // EPOLLOUT armed
  };

  bool clearStalePath(int fd, const sockaddr_un& addr, const std::string& path, std::string* err);
  void removeOwnPath();
  void onAccept();
  void onEvent(int fd, uint32_t events);
  void readRequest(Conn& c);
  void handle(Conn& c, const wire::Header& h, const uint8_t* payload, size_t len);
  int32_t registerClient(Conn& c, wire::Reader& in, std::vector<uint8_t>* reply);
  int32_t bindChannel(Conn& c, Role role, wire::Reader& in);
  void send(Conn& c, uint16_t op, uint32_t seq, int32_t status, const std::vector<uint8_t>& payload);
  void flush(Conn& c);
  void closeConn(int fd);
  // Ends a registration: its queue, and its event and packet channels.
  void dropSession(uint32_t sessionId);
  bool notify(Session& s);

  Context& ctx_;
  const Dispatcher& dispatcher_;
  EventLoop& loop_;
  int listenFd_ = -1;
  int spareFd_ = -1;  // kept open to make room for refusing when out of descriptors
  std::string path_;  // the socket file created here; empty when adopted
  dev_t pathDev_ = 0;
  ino_t pathIno_ = 0;
  std::unordered_map<int, std::unique_ptr<Conn>> conns_;
  std::vector<uint8_t> in_;   // receive buffer, reused
  std::vector<uint8_t> reply_;
};

}  // namespace zemta
