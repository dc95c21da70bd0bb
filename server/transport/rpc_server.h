// SPDX-License-Identifier: Apache-2.0
// The listening socket and every client. A connection carries one request
// at a time: the reply is written (or queued while the socket is full)
// before the next request is read. Requests go to the dispatch table,
// registration and channel binding included; this class carries them out
// for the handlers (ClientRegistry).
//
// Limits, so that no client or crowd of clients can lock others out or grow
// the server without bound:
//  - kMaxConnections connections in all; at that limit a new connection
//    displaces the oldest one that has not registered, and is refused only
//    when every connection belongs to a registered client;
//  - at most kMaxUnregistered connections that have not registered (or
//    bound as a channel), the oldest going first, and each has
//    kRegisterDeadlineMs to do so;
//  - at most kMaxQueuedBytes of replies waiting for room, across all
//    clients; a client whose reply does not fit is disconnected;
//  - descriptors: a client costs one per connection (main, event and packet
//    channels) and one for a call ring (its doorbell). A ring is refused
//    (ZEMTA_E_LIMIT; the client then calls on its socket) when it would
//    leave fewer than kReservedFds descriptors under the soft limit, which
//    zemtad raises at start to cover every connection with a ring.
// Refusals and disconnections for these reasons are logged at most once a
// second, with a count.
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/event_loop.h"
#include "context/context.h"
#include "dispatch/dispatcher.h"
#include "clients/client.h"

namespace zemta {

class RpcServer final : public ClientRegistry, private EventLoop::Poller {
 public:
  static constexpr size_t kMaxConnections = 1024;
  static constexpr size_t kMaxUnregistered = 64;
  static constexpr uint64_t kRegisterDeadlineMs = 5000;
  static constexpr size_t kMaxQueuedBytes = 16 << 20;
  // Descriptors kept for everything but clients: ports, TAPs, the loop's
  // own, state files, the log.
  static constexpr size_t kReservedFds = 256;

  // Keeps `ctx` for later: the context may be built after the server, as
  // it refers to it (see ServerGraph).
  RpcServer(Context& ctx, Log& log, const Dispatcher& dispatcher, EventLoop& loop);
  ~RpcServer() override;
  RpcServer(const RpcServer&) = delete;
  RpcServer& operator=(const RpcServer&) = delete;

  // Creates the socket at `path` (mode 0660, group `group` if not empty).
  bool listenOn(const std::string& path, const std::string& group, std::string* err);
  // Serves a socket handed over already listening (socket activation).
  bool adopt(int fd, std::string* err);
  void shutdown();  // closes every client and removes the socket file
  // Serves a connection made elsewhere (a socket pair in the fuzz targets)
  // as a new client, not registered yet; nullptr if the loop refused it.
  Client* attach(int fd);

  int32_t registerClient(Client& caller, const std::string& name) override;
  int32_t bindChannel(Client& caller, uint32_t id, ChannelRole role) override;
  int32_t openCallRing(Client& caller, wire::Writer& out) override;
  void forEachClient(const std::function<void(const Client&)>& fn) const override;
  // Whether clients may have call rings (on unless the operator says no).
  void enableCallRings(bool on) { ringsEnabled_ = on; }
  size_t registeredClients() const override { return registered_.size(); }
  size_t connections() const { return channels_.size(); }

 private:
  bool clearStalePath(int fd, const sockaddr_un& addr, const std::string& path, std::string* err);
  void removeOwnPath();
  void onAccept();
  bool makeRoom();
  void onReady(int fd, uint32_t events);
  void readRequests(Channel& ch);
  void handle(Channel& ch, const wire::Header& h, const uint8_t* payload, size_t len);
  // Runs one call of `caller` into reply_, whichever way it came; closes
  // the caller afterwards if the call asked for that.
  int32_t serve(Client& caller, ChannelRole role, bool viaRing, uint16_t op, const uint8_t* payload,
                size_t len);
  void send(Channel& ch, uint16_t op, uint32_t seq, int32_t status,
            const std::vector<uint8_t>& payload, const int* fds = nullptr, int nfds = 0);
  // Call rings: one call taken from the page and answered there; the
  // doorbell of an armed ring; the loop's looks at unarmed ones.
  void serveRing(Client& c);
  void onDoorbell(Client* c);
  void dropRing(Client& c);
  static size_t fileLimit();  // the soft descriptor limit now
  bool poll(EventLoop::After* after) override;
  bool readyToSleep() override;
  bool watching() const override { return !unarmed_.empty(); }
  void flush(Channel& ch);
  // Closes one channel; the main channel takes its client with it.
  void closeChannel(Channel& ch);
  // Undoes everything of a client: event subscription, channels, its place
  // in the tables. While a handler of this client runs, it only marks the
  // client, and the close happens once the handler has returned.
  void closeClient(Client& c);
  void dropChannel(std::unique_ptr<Channel>& slot);
  void sweepUnregistered();
  void armSweep();

  Context& ctx_;
  const Dispatcher& dispatcher_;
  EventLoop& loop_;
  int listenFd_ = -1;
  int spareFd_ = -1;  // kept open to make room for refusing when out of descriptors
  std::string path_;  // the socket file created here; empty when adopted
  dev_t pathDev_ = 0;
  ino_t pathIno_ = 0;
  std::unordered_map<Client*, std::unique_ptr<Client>> clients_;
  std::unordered_map<int, Channel*> channels_;  // by descriptor
  std::map<uint32_t, Client*> registered_;      // by client ID
  std::list<Client*> unregistered_;             // oldest first
  uint32_t nextId_ = 1;
  Client* busy_ = nullptr;  // the client whose request is being handled
  size_t queuedBytes_ = 0;
  EventLoop::TimerId sweepTimer_ = 0;
  LogThrottle refusals_;
  std::vector<uint8_t> in_;  // receive buffer, reused
  std::vector<uint8_t> reply_;
  bool ringsEnabled_ = true;
  // Rings whose clients call often and wait awake: the loop looks at them
  // while it spins instead of having them ring. All are armed again before
  // the loop sleeps.
  std::vector<Client*> unarmed_;
  size_t rings_ = 0;  // clients with a call ring
  std::vector<uint8_t> ringIn_;   // a request copied out of a page
};

}  // namespace zemta
