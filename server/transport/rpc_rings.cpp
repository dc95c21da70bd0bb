// SPDX-License-Identifier: Apache-2.0
// Call rings: a client's calls taken from its shared page and answered
// there, woken by its doorbell or looked at while the loop spins.
#include <sys/epoll.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "transport/rpc_server.h"

namespace zemta {

int32_t RpcServer::openCallRing(Client& caller, wire::Writer& out) {
  if (!ringsEnabled_) return ZEMTA_E_UNAVAIL;
  // A ring keeps a descriptor of its own (its doorbell), beside the
  // connections, and takes a second one until its reply is sent. Near the
  // descriptor limit a ring is refused, while plain connections, ports and
  // state files still find descriptors; the client then calls on its socket.
  size_t held = channels_.size() + rings_ + (caller.ring ? 0 : 1) + 2;
  if (held + kReservedFds > fileLimit()) {
    refusals_.note("a call ring would come near the descriptor limit");
    return ZEMTA_E_LIMIT;
  }
  auto ring = std::make_unique<CallRing>();
  if (!ring->create()) {
    ctx_.log.msg(Severity::Warning, "no call ring for client %u: %s", caller.id, strerror(errno));
    return ZEMTA_E_MEMORY;
  }
  dropRing(caller);
  Client* c = &caller;
  if (!loop_.add(ring->doorbellFd(), EPOLLIN | EPOLLET, [this, c](uint32_t) { onDoorbell(c); }))
    return ZEMTA_E_MEMORY;
  caller.ring = std::move(ring);
  ++rings_;
  out.u32(ring::kVersion);
  out.u32(static_cast<uint32_t>(ring::kSize));
  return ZEMTA_E_NONE;
}

size_t RpcServer::fileLimit() {
  rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<size_t>(rl.rlim_cur);
}

void RpcServer::serveRing(Client& c) {
  ++ctx_.counters.ringCalls;
  uint16_t op;
  int32_t rc;
  if (c.ring->take(&op, &ringIn_)) {
    rc = serve(c, ChannelRole::Main, true, op, ringIn_.data(), ringIn_.size());
  } else {
    ++ctx_.counters.protocolErrors;
    reply_.clear();
    rc = ZEMTA_E_PROTOCOL;
  }
  c.ring->answer(rc, reply_);
  if (c.closing) closeClient(c);
}

void RpcServer::onDoorbell(Client* c) {
  if (!c->ring->pending()) return;
  EventLoop::After after = c->after;
  loop_.afterThis(after);
  serveRing(*c);
  if (!clients_.count(c) || !c->ring) return;
  // A client that waits awake calls again within microseconds: look at its
  // page while the loop spins instead of having it ring. One that shares
  // this core sleeps at once, and rings.
  if (after != EventLoop::After::Sleep && c->ring->armed()) {
    c->ring->disarm();
    unarmed_.push_back(c);
  }
}

// One call from each ring that has one, so that no client keeps the others
// (or the sockets and ports the loop looks at in between) waiting.
bool RpcServer::poll(EventLoop::After* after) {
  bool found = false;
  // By index: a call that closes its client takes it out of the list (the
  // client after it then waits for the next pass), and nothing else changes
  // the list meanwhile.
  for (size_t i = 0; i < unarmed_.size(); ++i) {
    Client* c = unarmed_[i];
    if (!c->ring->pending()) continue;
    *after = std::max(*after, c->after);
    found = true;
    serveRing(*c);
  }
  return found;
}

bool RpcServer::readyToSleep() {
  size_t kept = 0;
  for (Client* c : unarmed_)
    if (c->ring->armAndCheck()) unarmed_[kept++] = c;
  unarmed_.resize(kept);
  return kept == 0;
}

void RpcServer::dropRing(Client& c) {
  if (!c.ring) return;
  loop_.remove(c.ring->doorbellFd());
  std::erase(unarmed_, &c);
  c.ring.reset();
  --rings_;
}

}  // namespace zemta
