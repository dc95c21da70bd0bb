// SPDX-License-Identifier: Apache-2.0
// One client of the server and everything that is its own: its channels
// (the main connection it registered on, its event and packet channels),
// who it is (name, process, user) and its place in the event logs. The
// transport owns every Client; RpcServer::closeClient() is the one place
// that undoes all of it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "core/event_loop.h"
#include "events/event_hub.h"
#include "events/packet_in.h"
#include "clients/call_ring.h"
#include "wire.h"

namespace zemta {

struct Client;

enum class ChannelRole { Main, Event, Packet };

// One connection. A connection starts as the main channel of a client of its
// own that is not registered yet; binding it as an event or packet channel
// hands it over to the registered client it names.
struct Channel {
  int fd = -1;
  ChannelRole role = ChannelRole::Main;
  Client* owner = nullptr;
  std::deque<std::vector<uint8_t>> out;  // messages waiting for room
  size_t outBytes = 0;
  bool waitingWrite = false;  // EPOLLOUT armed instead of EPOLLIN
};

struct Client final : EventSink {
  Client() : events(*this) {}
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  uint32_t id = 0;  // 0 until registered
  std::string name;
  pid_t pid = 0;
  uid_t uid = 0;
  uint64_t acceptedMs = 0;  // real time the main connection was accepted
  EventLoop::After after = EventLoop::After::PollYielding;  // how to wait after its requests
  std::unique_ptr<Channel> main, event, packet;
  std::unique_ptr<CallRing> ring;  // calls in shared memory, beside the main channel
  EventQueue events;
  PacketQueue packets;  // frames copied to the CPU, for the packet channel
  bool closing = false;  // closeClient() ran while a handler of it was busy
  // A state text being sent in pieces, each way.
  std::string stateOut, stateIn;
  // Changes logged one by one in the current second, and those only counted.
  uint64_t changeWindowMs = 0;
  uint32_t changesLogged = 0;
  uint64_t changesCounted = 0;
  std::list<Client*>::iterator unregisteredPos;

  bool registered() const { return id != 0; }
  // Sends "events are waiting" on the event channel.
  bool eventsWaiting() override;
};

// What handlers may ask of the transport about clients: registration and
// channel binding run through the dispatch table like every other call.
class ClientRegistry {
 public:
  virtual ~ClientRegistry() = default;
  // Registers `caller` (again) under `name`; a second registration ends the
  // first one's event subscription and channels.
  virtual int32_t registerClient(Client& caller, const std::string& name) = 0;
  // Hands the caller's connection over to client `id` as its event or
  // packet channel. Only the process that registered `id` may bind; a
  // rebind replaces the channel and keeps the events waiting.
  virtual int32_t bindChannel(Client& caller, uint32_t id, ChannelRole role) = 0;
  // Gives the caller a call ring (a new one replaces the old) and writes
  // what the reply carries besides its two descriptors.
  virtual int32_t openCallRing(Client& caller, wire::Writer& out) = 0;
  virtual void forEachClient(const std::function<void(const Client&)>& fn) const = 0;
  virtual size_t registeredClients() const = 0;
};

}  // namespace zemta
