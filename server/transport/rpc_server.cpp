// SPDX-License-Identifier: Apache-2.0
#include "transport/rpc_server.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "affinity.h"

namespace zemta {

bool Client::eventsWaiting() {
  // Behind a queued bind reply the notification would overtake it; the bind
  // announces what waits once its reply is out.
  if (!event || !event->out.empty()) return false;
  wire::Header h{wire::kVersion, static_cast<uint16_t>(wire::Op::EventNotify), 0, 0, 0};
  ssize_t n = ::send(event->fd, &h, sizeof h, MSG_DONTWAIT | MSG_NOSIGNAL);
  // A full socket already holds notifications the client has not read. A
  // broken one reports a hang-up to the loop, which closes the channel.
  return n == static_cast<ssize_t>(sizeof h) || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

RpcServer::RpcServer(Context& ctx, Log& log, const Dispatcher& dispatcher, EventLoop& loop)
    : ctx_(ctx),
      dispatcher_(dispatcher),
      loop_(loop),
      refusals_(log, Severity::Warning, "connections refused or closed for a limit") {
  in_.resize(sizeof(wire::Header) + wire::kMaxPayload + 1);
  spareFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  loop_.setPoller(this);
}

RpcServer::~RpcServer() {
  loop_.setPoller(nullptr);
  shutdown();
  if (spareFd_ >= 0) close(spareFd_);
}

void RpcServer::onAccept() {
  for (;;) {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && spareFd_ >= 0) {
      // Out of descriptors, the connection would stay queued and the
      // listening socket readable: the loop would spin and the client wait
      // for its timeout. The spare descriptor makes room to take it and
      // hang up at once, so the client hears -20 straight away.
      close(spareFd_);
      fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        ++ctx_.counters.connectionsRefused;
        refusals_.note("out of file descriptors");
        close(fd);
      }
      spareFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd >= 0) continue;
    }
    if (fd < 0) return;
    if (!makeRoom()) {
      ++ctx_.counters.connectionsRefused;
      refusals_.note("every connection belongs to a registered client");
      close(fd);
      continue;
    }
    if (!attach(fd)) close(fd);
  }
}

Client* RpcServer::attach(int fd) {
  if (!loop_.add(fd, EPOLLIN, [this, fd](uint32_t ev) { onReady(fd, ev); })) return nullptr;
  auto owned = std::make_unique<Client>();
  Client& c = *owned;
  c.main = std::make_unique<Channel>();
  c.main->fd = fd;
  c.main->owner = &c;
  c.acceptedMs = EventLoop::nowMs();
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
    c.pid = cred.pid;
    c.uid = cred.uid;
  }
  switch (cpuShare(c.pid)) {
    case CpuShare::Same: c.after = EventLoop::After::Sleep; break;
    case CpuShare::Apart: c.after = EventLoop::After::Poll; break;
    case CpuShare::Maybe: break;
  }
  ++ctx_.counters.connectionsAccepted;
  channels_[fd] = c.main.get();
  unregistered_.push_back(&c);
  c.unregisteredPos = std::prev(unregistered_.end());
  clients_.emplace(&c, std::move(owned));
  armSweep();
  return &c;
}

// A connection that has not registered yet gives way to a new one when the
// crowd of them, or of all connections, is at its limit: idle connections
// can then never keep a tool out for good.
bool RpcServer::makeRoom() {
  if (unregistered_.size() >= kMaxUnregistered ||
      (channels_.size() >= kMaxConnections && !unregistered_.empty())) {
    ++ctx_.counters.connectionsRefused;
    refusals_.note("a connection that had not registered made room for a new one");
    closeClient(*unregistered_.front());
  }
  return channels_.size() < kMaxConnections;
}

void RpcServer::armSweep() {
  if (sweepTimer_ || unregistered_.empty()) return;
  uint64_t due = unregistered_.front()->acceptedMs + kRegisterDeadlineMs;
  uint64_t now = EventLoop::nowMs();
  sweepTimer_ = loop_.addTimer(due > now ? due - now : 0, [this] {
    sweepTimer_ = 0;
    sweepUnregistered();
    armSweep();
  });
}

void RpcServer::sweepUnregistered() {
  uint64_t now = EventLoop::nowMs();
  while (!unregistered_.empty() && unregistered_.front()->acceptedMs + kRegisterDeadlineMs <= now) {
    ++ctx_.counters.connectionsRefused;
    refusals_.note("a connection did not register in time");
    closeClient(*unregistered_.front());
  }
}

void RpcServer::onReady(int fd, uint32_t events) {
  auto it = channels_.find(fd);
  if (it == channels_.end()) return;
  Channel& ch = *it->second;
  if (ch.role == ChannelRole::Packet && ch.owner->packets.blocked()) {
    if (!ctx_.packets.flush(ch.owner->packets) || (events & (EPOLLHUP | EPOLLERR))) {
      closeChannel(ch);
      return;
    }
    if (ch.owner->packets.blocked()) return;
  }
  if (!ch.out.empty()) {
    flush(ch);
    if (!channels_.count(fd)) return;
    if (!ch.out.empty()) {
      // A peer that hung up will never make room; EPOLLHUP stays reported.
      if (events & (EPOLLHUP | EPOLLERR)) closeChannel(ch);
      return;
    }
  }
  // After a queued reply went out, a request may be waiting that arrived
  // meanwhile, so try to read in that case too.
  readRequests(ch);
}

void RpcServer::readRequests(Channel& ch) {
  int fd = ch.fd;
  // One request at a time: while a reply waits for room, the next waits too.
  while (ch.out.empty()) {
    ssize_t n = recv(fd, in_.data(), in_.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closeChannel(ch);
      return;
    }
    wire::Header h;
    if (static_cast<size_t>(n) < sizeof h || static_cast<size_t>(n) >= in_.size()) {
      ++ctx_.counters.protocolErrors;
      ctx_.log.msg(Severity::Warning, "closing connection of pid %d: malformed message of %zd bytes",
                   static_cast<int>(ch.owner->pid), n);
      closeChannel(ch);
      return;
    }
    memcpy(&h, in_.data(), sizeof h);
    if (h.version != wire::kVersion || h.length != static_cast<size_t>(n) - sizeof h ||
        h.status != 0) {
      ++ctx_.counters.protocolErrors;
      ctx_.log.msg(Severity::Warning,
                   "closing connection of pid %d: bad header (version %u, op %u, length %u)",
                   static_cast<int>(ch.owner->pid), h.version, h.op, h.length);
      closeChannel(ch);
      return;
    }
    loop_.afterThis(ch.owner->after);
    handle(ch, h, in_.data() + sizeof h, h.length);
    // Clients wait for each reply, so another request is rarely there yet:
    // looking again would cost a system call per request. Epoll (level
    // triggered) reports one that is. (The handler may also have handed the
    // channel to another client, or closed it.)
    return;
  }
}

int32_t RpcServer::serve(Client& caller, ChannelRole role, bool viaRing, uint16_t op,
                         const uint8_t* payload, size_t len) {
  reply_.clear();
  auto o = static_cast<wire::Op>(op);
  bool binds = o == wire::Op::Register || o == wire::Op::EventBind || o == wire::Op::PktBind ||
               o == wire::Op::CallRingOpen;
  if (role != ChannelRole::Main) {
    // An event or packet channel only listens.
    return binds ? ZEMTA_E_PARAM : ZEMTA_E_NOT_REGISTERED;
  }
  // A ring belongs to a registration; who the client is changes only on
  // its socket.
  if (viaRing && binds) return ZEMTA_E_PARAM;
  busy_ = &caller;
  int32_t rc = dispatcher_.dispatch(ctx_, caller, op, payload, len, &reply_);
  busy_ = nullptr;
  if (rc != ZEMTA_E_NONE) reply_.clear();
  return rc;
}

void RpcServer::handle(Channel& ch, const wire::Header& h, const uint8_t* payload, size_t len) {
  Client& caller = *ch.owner;
  auto op = static_cast<wire::Op>(h.op);
  int32_t rc = serve(caller, ch.role, false, h.op, payload, len);
  int fd = ch.fd;
  Client* owner = ch.owner;  // after a bind, the client the channel now serves
  if (op == wire::Op::CallRingOpen && rc == ZEMTA_E_NONE && caller.ring) {
    int fds[2] = {caller.ring->memoryFd(), caller.ring->doorbellFd()};
    send(ch, h.op, h.seq, rc, reply_, fds, 2);
    if (clients_.count(&caller) && caller.ring) caller.ring->releaseMemoryFd();
  } else {
    send(ch, h.op, h.seq, rc, reply_);
  }
  bool open = channels_.count(fd) != 0;
  if (clients_.count(&caller) && caller.closing) closeClient(caller);
  // Events queued before the bind are announced only after its reply, which
  // the client reads as the answer to its bind.
  if (open && rc == ZEMTA_E_NONE && op == wire::Op::EventBind && clients_.count(owner))
    ctx_.events.channelBound(owner->events);
  // Frames likewise start only behind the bind's reply.
  if (open && rc == ZEMTA_E_NONE && op == wire::Op::PktBind && clients_.count(owner) && owner->packet)
    ctx_.packets.subscribe(owner->packets, owner->packet->fd);
}

int32_t RpcServer::registerClient(Client& caller, const std::string& name) {
  if (caller.registered()) {
    // A second registration starts afresh: new ID, no subscription, no channels.
    ctx_.events.unsubscribe(caller.events);
    dropChannel(caller.event);
    dropChannel(caller.packet);
    dropRing(caller);
    registered_.erase(caller.id);
  } else {
    unregistered_.erase(caller.unregisteredPos);
  }
  caller.id = nextId_++;
  while (nextId_ == 0 || registered_.count(nextId_)) ++nextId_;
  caller.name = name;
  registered_[caller.id] = &caller;
  ctx_.log.msg(Severity::Info, "client %u registered: \"%s\" (pid %d, uid %u)", caller.id,
               name.c_str(), static_cast<int>(caller.pid), static_cast<unsigned>(caller.uid));
  return ZEMTA_E_NONE;
}

int32_t RpcServer::bindChannel(Client& caller, uint32_t id, ChannelRole role) {
  if (caller.registered() || !caller.main) return ZEMTA_E_PARAM;
  auto it = registered_.find(id);
  // Only the process that registered may bind its channels: IDs are
  // sequential and easy to guess, and the same user may run other programs.
  if (it == registered_.end() || it->second->pid != caller.pid) return ZEMTA_E_NOT_REGISTERED;
  Client& target = *it->second;
  std::unique_ptr<Channel>& slot = role == ChannelRole::Event ? target.event : target.packet;
  dropChannel(slot);  // a rebind replaces the channel; the events waiting stay
  slot = std::move(caller.main);
  slot->owner = &target;
  slot->role = role;
  if (role == ChannelRole::Event) ctx_.events.subscribe(target.events);
  ctx_.log.debug(Component::Event, "client %u (%s) bound its %s channel", target.id,
                 target.name.c_str(), role == ChannelRole::Event ? "event" : "packet");
  closeClient(caller);  // nothing of it is left
  return ZEMTA_E_NONE;
}

void RpcServer::forEachClient(const std::function<void(const Client&)>& fn) const {
  for (const auto& [id, c] : registered_) fn(*c);
}

void RpcServer::send(Channel& ch, uint16_t op, uint32_t seq, int32_t status,
                     const std::vector<uint8_t>& payload, const int* fds, int nfds) {
  wire::Header h{wire::kVersion, op, seq, status, static_cast<uint32_t>(payload.size())};
  // The usual case: nothing is waiting, so the reply goes out straight from
  // the handler's buffer, without a copy.
  if (ch.out.empty()) {
    iovec iov[2] = {{&h, sizeof h}, {const_cast<uint8_t*>(payload.data()), payload.size()}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = payload.empty() ? 1 : 2;
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
    if (nfds > 0) {
      msg.msg_control = control;
      msg.msg_controllen = CMSG_SPACE(nfds * sizeof(int));
      cmsghdr* cm = CMSG_FIRSTHDR(&msg);
      cm->cmsg_level = SOL_SOCKET;
      cm->cmsg_type = SCM_RIGHTS;
      cm->cmsg_len = CMSG_LEN(nfds * sizeof(int));
      memcpy(CMSG_DATA(cm), fds, nfds * sizeof(int));
    }
    ssize_t n;
    do {
      n = sendmsg(ch.fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      closeChannel(ch);
      return;
    }
  }
  size_t size = sizeof(wire::Header) + payload.size();
  if (queuedBytes_ + size > kMaxQueuedBytes) {
    ++ctx_.counters.connectionsRefused;
    refusals_.note("replies waiting for room reached the server's limit");
    closeChannel(ch);
    return;
  }
  std::vector<uint8_t> msg(size);
  memcpy(msg.data(), &h, sizeof h);
  if (!payload.empty()) memcpy(msg.data() + sizeof h, payload.data(), payload.size());
  ch.out.push_back(std::move(msg));
  ch.outBytes += size;
  queuedBytes_ += size;
  flush(ch);
}

void RpcServer::flush(Channel& ch) {
  while (!ch.out.empty()) {
    const auto& m = ch.out.front();
    ssize_t n = ::send(ch.fd, m.data(), m.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Only room to write is awaited: the next request is not read before
      // this reply is out, and with EPOLLIN armed a client that sends but
      // never reads would keep the loop spinning on a request it cannot take.
      if (!ch.waitingWrite) loop_.modify(ch.fd, EPOLLOUT);
      ch.waitingWrite = true;
      return;
    }
    if (n < 0) {
      closeChannel(ch);
      return;
    }
    ch.outBytes -= m.size();
    queuedBytes_ -= m.size();
    ch.out.pop_front();
  }
  // Frames waiting on a packet channel still need room to write.
  bool framesWait = ch.role == ChannelRole::Packet && ch.owner->packets.blocked();
  if (ch.waitingWrite && !framesWait) loop_.modify(ch.fd, EPOLLIN);
  ch.waitingWrite = false;
}

void RpcServer::closeChannel(Channel& ch) {
  Client& owner = *ch.owner;
  if (ch.role == ChannelRole::Main) {
    closeClient(owner);
    return;
  }
  // An event or packet channel goes alone: the client stays registered and
  // keeps its events for a rebind.
  dropChannel(ch.role == ChannelRole::Event ? owner.event : owner.packet);
}

void RpcServer::dropChannel(std::unique_ptr<Channel>& slot) {
  if (!slot) return;
  if (slot->role == ChannelRole::Packet) ctx_.packets.unsubscribe(slot->owner->packets);
  loop_.remove(slot->fd);
  close(slot->fd);
  channels_.erase(slot->fd);
  queuedBytes_ -= slot->outBytes;
  slot.reset();
}

void RpcServer::closeClient(Client& c) {
  if (&c == busy_) {
    c.closing = true;
    return;
  }
  auto it = clients_.find(&c);
  if (it == clients_.end()) return;
  std::unique_ptr<Client> owned = std::move(it->second);
  clients_.erase(it);
  if (c.registered()) {
    ctx_.log.msg(Severity::Info, "client %u (\"%s\") disconnected", c.id, c.name.c_str());
    registered_.erase(c.id);
  } else {
    unregistered_.erase(c.unregisteredPos);
  }
  ctx_.events.unsubscribe(c.events);
  dropRing(c);
  dropChannel(c.main);
  dropChannel(c.event);
  dropChannel(c.packet);
}

}  // namespace zemta
