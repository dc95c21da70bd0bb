// SPDX-License-Identifier: Apache-2.0
#include "transport/rpc_server.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zemta {

RpcServer::RpcServer(Context& ctx, const Dispatcher& dispatcher, EventLoop& loop)
    : ctx_(ctx), dispatcher_(dispatcher), loop_(loop) {
  in_.resize(sizeof(wire::Header) + wire::kMaxPayload + 1);
  ctx_.events.setNotifier([this](Session& s) { return notify(s); });
  spareFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

RpcServer::~RpcServer() {
  shutdown();
  if (spareFd_ >= 0) close(spareFd_);
}

bool RpcServer::listenOn(const std::string& path, const std::string& group, std::string* err) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    *err = "socket path too long: " + path;
    return false;
  }
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  gid_t gid = static_cast<gid_t>(-1);
  if (!group.empty()) {
    struct group* g = getgrnam(group.c_str());
    if (!g) {
      *err = "unknown group: " + group;
      return false;
    }
    gid = g->gr_gid;
  }
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *err = std::string("socket: ") + strerror(errno);
    return false;
  }
  if (!clearStalePath(fd, addr, path, err)) {
    close(fd);
    return false;
  }
  // The mode comes from the umask at bind, which creates the file itself:
  // nothing here follows a link that someone put at the path meanwhile.
  mode_t old = umask(0117);  // the socket file is created 0660
  int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  umask(old);
  struct stat st{};
  if (rc != 0 || lstat(path.c_str(), &st) != 0) {
    *err = "bind " + path + ": " + strerror(errno);
    close(fd);
    return false;
  }
  pathDev_ = st.st_dev;
  pathIno_ = st.st_ino;
  path_ = path;
  // lchown changes the node at the path, never what a link there points to.
  if (gid != static_cast<gid_t>(-1) && lchown(path.c_str(), static_cast<uid_t>(-1), gid) != 0) {
    *err = "chown " + path + ": " + strerror(errno);
    close(fd);
    removeOwnPath();
    return false;
  }
  if (listen(fd, 128) != 0) {
    *err = "listen " + path + ": " + strerror(errno);
    close(fd);
    removeOwnPath();
    return false;
  }
  return adopt(fd, err);
}

// Only a socket that refuses connections is left over from a server that
// died. Anything else at the path is someone's: a live server (even one
// whose backlog is full), another program's socket, a file or a link.
bool RpcServer::clearStalePath(int fd, const sockaddr_un& addr, const std::string& path,
                               std::string* err) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    *err = "cannot use " + path + ": " + strerror(errno);
    return false;
  }
  if (!S_ISSOCK(st.st_mode)) {
    *err = path + " exists and is not a socket; not replacing it";
    return false;
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    *err = "another server is listening on " + path;
    return false;
  }
  if (errno != ECONNREFUSED) {
    *err = path + " is in use (" + strerror(errno) + "); not replacing it";
    return false;
  }
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    *err = "cannot remove the stale socket " + path + ": " + strerror(errno);
    return false;
  }
  return true;
}

// The path is removed only while it still is the socket bound here: another
// server may have taken the path over since.
void RpcServer::removeOwnPath() {
  if (path_.empty()) return;
  struct stat st{};
  if (lstat(path_.c_str(), &st) == 0 && st.st_dev == pathDev_ && st.st_ino == pathIno_)
    unlink(path_.c_str());
  path_.clear();
}

bool RpcServer::adopt(int fd, std::string* err) {
  listenFd_ = fd;
  if (!loop_.add(fd, EPOLLIN, [this](uint32_t) { onAccept(); })) {
    *err = std::string("epoll: ") + strerror(errno);
    return false;
  }
  return true;
}

void RpcServer::shutdown() {
  while (!conns_.empty()) closeConn(conns_.begin()->first);
  if (listenFd_ >= 0) {
    loop_.remove(listenFd_);
    close(listenFd_);
    listenFd_ = -1;
  }
  removeOwnPath();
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
        ctx_.log.msg(Severity::Warning, "refusing a connection: out of file descriptors");
        close(fd);
      }
      spareFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd >= 0) continue;
    }
    if (fd < 0) return;
    if (conns_.size() >= kMaxConnections) {
      ++ctx_.counters.connectionsRefused;
      ctx_.log.msg(Severity::Warning, "refusing a connection: %zu connections open", conns_.size());
      close(fd);
      continue;
    }
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
      c->pid = cred.pid;
      c->uid = cred.uid;
    }
    ++ctx_.counters.connectionsAccepted;
    conns_[fd] = std::move(c);
    loop_.add(fd, EPOLLIN, [this, fd](uint32_t ev) { onEvent(fd, ev); });
  }
}

void RpcServer::onEvent(int fd, uint32_t events) {
  auto it = conns_.find(fd);
  if (it == conns_.end()) return;
  Conn& c = *it->second;
  if (!c.out.empty()) {
    flush(c);
    if (!conns_.count(fd)) return;
    if (!c.out.empty()) {
      // A peer that hung up will never make room; EPOLLHUP stays reported.
      if (events & (EPOLLHUP | EPOLLERR)) closeConn(fd);
      return;
    }
  }
  // After a queued reply went out, a request may be waiting that arrived
  // meanwhile, so try to read in that case too.
  readRequest(c);
}

void RpcServer::readRequest(Conn& c) {
  // One request at a time: while a reply waits for room, the next waits too.
  while (c.out.empty()) {
    ssize_t n = recv(c.fd, in_.data(), in_.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closeConn(c.fd);
      return;
    }
    wire::Header h;
    if (static_cast<size_t>(n) < sizeof h || static_cast<size_t>(n) >= in_.size()) {
      ++ctx_.counters.protocolErrors;
      ctx_.log.msg(Severity::Warning, "closing connection of pid %d: malformed message of %zd bytes",
                   static_cast<int>(c.pid), n);
      closeConn(c.fd);
      return;
    }
    memcpy(&h, in_.data(), sizeof h);
    if (h.version != wire::kVersion || h.length != static_cast<size_t>(n) - sizeof h ||
        h.status != 0) {
      ++ctx_.counters.protocolErrors;
      ctx_.log.msg(Severity::Warning,
                   "closing connection of pid %d: bad header (version %u, op %u, length %u)",
                   static_cast<int>(c.pid), h.version, h.op, h.length);
      closeConn(c.fd);
      return;
    }
    int fd = c.fd;
    handle(c, h, in_.data() + sizeof h, h.length);
    if (!conns_.count(fd)) return;
  }
}

void RpcServer::handle(Conn& c, const wire::Header& h, const uint8_t* payload, size_t len) {
  reply_.clear();
  wire::Reader in(payload, len);
  int32_t rc;
  switch (static_cast<wire::Op>(h.op)) {
    case wire::Op::Register:
      rc = registerClient(c, in, &reply_);
      break;
    case wire::Op::EventBind:
      rc = bindChannel(c, Role::Event, in);
      break;
    case wire::Op::PktBind:
      rc = bindChannel(c, Role::Packet, in);
      break;
    default: {
      Session* s = c.role == Role::Main ? ctx_.events.find(c.sessionId) : nullptr;
      if (!s) {
        rc = ZEMTA_E_NOT_REGISTERED;
        break;
      }
      rc = dispatcher_.dispatch(ctx_, *s, h.op, payload, len, &reply_);
      break;
    }
  }
  if (rc != ZEMTA_E_NONE) reply_.clear();
  int fd = c.fd;
  send(c, h.op, h.seq, rc, reply_);
  // Events queued before the bind are announced only after its reply, which
  // the client reads as the answer to its bind.
  if (rc == ZEMTA_E_NONE && static_cast<wire::Op>(h.op) == wire::Op::EventBind && conns_.count(fd))
    if (Session* s = ctx_.events.find(c.sessionId)) ctx_.events.channelBound(*s);
}

int32_t RpcServer::registerClient(Conn& c, wire::Reader& in, std::vector<uint8_t>* reply) {
  std::string name;
  if (!in.text(&name, wire::kMaxClientName) || !in.done()) return ZEMTA_E_PROTOCOL;
  if (c.role != Role::Unbound && c.role != Role::Main) return ZEMTA_E_PARAM;
  if (c.role == Role::Main) dropSession(c.sessionId);
  Session& s = ctx_.events.create(name, c.fd, c.pid, c.uid);
  c.role = Role::Main;
  c.sessionId = s.id;
  ctx_.log.msg(Severity::Info, "client %u registered: \"%s\" (pid %d, uid %u)", s.id, name.c_str(),
               static_cast<int>(c.pid), static_cast<unsigned>(c.uid));
  wire::Writer out(reply);
  out.u32(s.id);
  auto faults = ctx_.faults.decodeFaults();
  out.u32(static_cast<uint32_t>(faults.size()));
  for (const auto& f : faults) out.record(f);
  return ZEMTA_E_NONE;
}

int32_t RpcServer::bindChannel(Conn& c, Role role, wire::Reader& in) {
  uint32_t id = in.u32();
  if (!in.done()) return ZEMTA_E_PROTOCOL;
  if (c.role != Role::Unbound) return ZEMTA_E_PARAM;
  Session* s = ctx_.events.find(id);
  // Only the process that registered (or root) may take over its channels.
  if (!s || (s->uid != c.uid && c.uid != 0)) return ZEMTA_E_NOT_REGISTERED;
  int& slot = role == Role::Event ? s->eventFd : s->pktFd;
  if (slot >= 0) closeConn(slot);
  slot = c.fd;
  c.role = role;
  c.sessionId = id;
  ctx_.log.debug(Component::Event, "client %u (%s) bound its %s channel", s->id, s->name.c_str(),
                 role == Role::Event ? "event" : "packet");
  return ZEMTA_E_NONE;
}

void RpcServer::send(Conn& c, uint16_t op, uint32_t seq, int32_t status,
                     const std::vector<uint8_t>& payload) {
  wire::Header h{wire::kVersion, op, seq, status, static_cast<uint32_t>(payload.size())};
  // The usual case: nothing is waiting, so the reply goes out straight from
  // the handler's buffer, without a copy.
  if (c.out.empty()) {
    iovec iov[2] = {{&h, sizeof h}, {const_cast<uint8_t*>(payload.data()), payload.size()}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = payload.empty() ? 1 : 2;
    ssize_t n;
    do {
      n = sendmsg(c.fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      closeConn(c.fd);
      return;
    }
  }
  std::vector<uint8_t> msg(sizeof(wire::Header) + payload.size());
  memcpy(msg.data(), &h, sizeof h);
  if (!payload.empty()) memcpy(msg.data() + sizeof h, payload.data(), payload.size());
  c.out.push_back(std::move(msg));
  flush(c);
}

void RpcServer::flush(Conn& c) {
  while (!c.out.empty()) {
    const auto& m = c.out.front();
    ssize_t n = ::send(c.fd, m.data(), m.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Only room to write is awaited: the next request is not read before
      // this reply is out, and with EPOLLIN armed a client that sends but
      // never reads would keep the loop spinning on a request it cannot take.
      if (!c.waitingWrite) loop_.modify(c.fd, EPOLLOUT);
      c.waitingWrite = true;
      return;
    }
    if (n < 0) {
      closeConn(c.fd);
      return;
    }
    c.out.pop_front();
  }
  if (c.waitingWrite) loop_.modify(c.fd, EPOLLIN);
  c.waitingWrite = false;
}

bool RpcServer::notify(Session& s) {
  auto it = conns_.find(s.eventFd);
  if (it == conns_.end()) return false;
  Conn& c = *it->second;
  // Behind a queued bind reply the notification would overtake it; the next
  // event tries again.
  if (!c.out.empty()) return false;
  wire::Header h{wire::kVersion, static_cast<uint16_t>(wire::Op::EventNotify), 0, 0, 0};
  ssize_t n = ::send(c.fd, &h, sizeof h, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n == static_cast<ssize_t>(sizeof h)) return true;
  // A full socket already holds notifications the client has not read.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  closeConn(c.fd);
  return false;
}

void RpcServer::dropSession(uint32_t sessionId) {
  Session* s = ctx_.events.find(sessionId);
  if (!s) return;
  int eventFd = s->eventFd, pktFd = s->pktFd;
  ctx_.events.remove(sessionId);  // its queue goes with it
  closeConn(eventFd);
  closeConn(pktFd);
}

void RpcServer::closeConn(int fd) {
  auto it = conns_.find(fd);
  if (it == conns_.end()) return;
  std::unique_ptr<Conn> c = std::move(it->second);
  conns_.erase(it);
  loop_.remove(fd);
  close(fd);
  if (c->role == Role::Main) {
    if (Session* s = ctx_.events.find(c->sessionId)) {
      ctx_.log.msg(Severity::Info, "client %u (\"%s\") disconnected", s->id, s->name.c_str());
      dropSession(c->sessionId);
    }
  } else if (c->role == Role::Event || c->role == Role::Packet) {
    if (Session* s = ctx_.events.find(c->sessionId)) {
      int& slot = c->role == Role::Event ? s->eventFd : s->pktFd;
      if (slot == fd) slot = -1;
      if (c->role == Role::Event) {
        s->flowEvents.clear();
        s->portEvents.clear();
      }
    }
  }
}

}  // namespace zemta
