// SPDX-License-Identifier: Apache-2.0
#include "dataplane/forwarder.h"

#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstring>

#include "core/event_loop.h"
#include "dataplane/cpu_copy.h"
#include "dataplane/forwarder_parts.h"

namespace zemta::dp {

LinkChange setPortLink(Context& ctx, uint32_t port, bool up) {
  LinkChange c = ctx.tables.ports.setLink(port, up);
  if (c != LinkChange::Changed) return c;
  zemtaPortEvent_t ev{};
  ev.eventMask = ZEMTA_PORT_EVENT_STATE_CHANGE;
  ev.portNum = port;
  ev.state = up ? ZEMTA_PORT_STATE_UP : ZEMTA_PORT_STATE_DOWN;
  ctx.events.publishPortEvent(ev);
  return c;
}


Forwarder::Forwarder(Context& ctx) : ctx_(ctx), pipeline_(ctx.tables), learner_(ctx) {}

Forwarder::~Forwarder() { stop(); }

bool Forwarder::open(std::string* err, bool requireInterfaces) {
  for (const auto& [port, rec] : ctx_.tables.ports.ports()) {
    if (rec.binding == PortBinding::Virtual) continue;
    std::string why;
    int errnum = 0;
    Bound& b = *addBound(port, rec, nullptr);
    if (!reattach(b, &why, &errnum)) {
      bool mayWait = rec.binding == PortBinding::Interface && errnum == ENODEV &&
                     !requireInterfaces && !rec.required;
      if (!mayWait) {
        *err = "port " + std::to_string(port) + " (" + rec.ifName + "): " + why;
        return false;
      }
      // Down until its interface comes, so that clients see it come up.
      (void)ctx_.tables.ports.setLink(port, false);
      ctx_.log.print("notice", "port %u waits for interface %s, bound when it appears", port,
                     rec.ifName.c_str());
      continue;
    }
    b.everBound = true;
    ctx_.log.print("info", "port %u bound to %s%s", port,
                   rec.binding == PortBinding::Tap ? "TAP device " : "", rec.ifName.c_str());
  }
  if (bound_.empty()) return true;
  std::string why;
  if (!openLinks(&why)) {
    *err = "link monitor: " + why;
    return false;
  }
  return true;
}

void Forwarder::start(EventLoop& loop) {
  loop_ = &loop;
  for (auto& b : bound_) watch(*b);
  if (links_) loop.add(links_->fd(), EPOLLIN, [this](uint32_t) { drainLinks(); });
  if (thread_) runThread();
}

void Forwarder::stop() {
  if (!loop_) return;
  stopThread();
  for (auto& b : bound_) unwatch(*b);
  if (links_) loop_->remove(links_->fd());
  loop_ = nullptr;
}

void Forwarder::drainLinks() {
  // Link changes rebind ports and move their links: forwarding waits.
  ForwardingGate::Hold hold(ctx_.tables.gate);
  links_->drain();
}

void Forwarder::onReadable(Bound& b) {
  nowMs_ = ctx_.clock.nowMs();
  // Other handlers that ran since the last port read (a client's call, an
  // event channel) mean someone is waiting on the loop between our batches.
  uint64_t handled = loop_->handled();
  bool others = handled - lastHandled_ > ++ownReads_ - lastOwnReads_;
  lastHandled_ = handled;
  lastOwnReads_ = ownReads_;
  quietReads_ = others ? 0 : quietReads_ + 1;
  b.io->receive(quietReads_ < kQuietReads ? kSharedBatch : kBatch, b);
  flushAll();
}

uint32_t Forwarder::inject(uint32_t port, uint8_t* data, uint32_t len) {
  ForwardingGate::Hold hold(ctx_.tables.gate);
  nowMs_ = ctx_.clock.nowMs();
  uint32_t copies = receive(port, data, len);
  flushAll();
  return copies;
}

void Forwarder::flushAll() {
  for (Bound* b : dirty_) {
    b->io->flush();
    b->dirty = false;
  }
  dirty_.clear();
}

bool Forwarder::admit(uint32_t port, uint8_t* data, uint32_t len, Packet* pkt) {
  PortRecord* rec = ctx_.tables.ports.get(port);
  if (!rec) return false;
  ++rec->rxPackets;
  rec->rxBytes += len;
  // A port whose link is down takes nothing in, nor does a data plane that
  // is not ready (the shell's "dataplane down", --ready-after).
  if (!rec->up || !ctx_.tables.ready || !parsePacket(data, len, port, pkt)) {
    ++rec->rxDrops;
    return false;
  }
  // OAM frames a MEP or MIP takes stop here.
  if (pkt->etherType == 0x8902 && oam_ && tapOam(port, *pkt, false)) return false;
  return true;
}

int32_t Forwarder::enter(uint32_t port, const uint8_t* frame, uint32_t len) {
  if (!ctx_.tables.ports.exists(port)) return ZEMTA_E_NOT_FOUND;
  if (len > kMaxFrame) return ZEMTA_E_PARAM;
  uint8_t copy[kMaxFrame];
  memcpy(copy, frame, len);
  inject(port, copy, len);
  return ZEMTA_E_NONE;
}

void Forwarder::collect(uint32_t port, uint8_t* data, uint32_t len, bool checksumPartial) {
  if (collected_ == kBatch) runCollected();
  if (admit(port, data, len, &batch_[collected_])) {
    batch_[collected_].checksumPartial = checksumPartial;
    ++collected_;
  }
}

void Forwarder::runCollected() {
  pipeline_.runBatch(batch_, collected_, *this, nowMs_);
  collected_ = 0;
  learn();
  batchNoted();
}

void Forwarder::learn() {
  size_t n = pipeline_.discoveryCount();
  if (n == 0) return;
  if (thread_ && thread_->onThread()) {
    // The event loop applies them, as it makes every other table change.
    for (size_t i = 0; i < n; ++i) {
      Discovery* d = thread_->discoveries.reserve();
      if (!d) break;
      *d = pipeline_.discoveries()[i];
      thread_->discoveries.commit();
    }
    thread_->pending = true;
  } else {
    learner_.apply(pipeline_.discoveries(), n);
  }
  pipeline_.clearDiscoveries();
}

uint32_t Forwarder::receive(uint32_t port, uint8_t* data, uint32_t len) {
  Packet pkt;
  uint32_t copies = admit(port, data, len, &pkt) ? pipeline_.run(pkt, *this, nowMs_) : 0;
  learn();
  batchNoted();
  return copies;
}

void Forwarder::output(uint32_t port, const Packet& pkt, bool withoutOuterTag) {
  // An up MEP on the port takes the OAM frames at its level before they leave.
  if (pkt.etherType == 0x8902 && oam_ && tapOam(port, pkt, true)) return;
  PortRecord* rec = ctx_.tables.ports.get(port);
  if (!rec) return;
  if (!rec->up) {
    ++rec->txDrops;
    return;
  }
  send(*rec, port, pkt, withoutOuterTag);
}

void Forwarder::toCpu(const Packet& pkt, uint32_t tableId, uint32_t reason) {
  if (thread_ && thread_->onThread())
    queueToCpu(pkt, tableId, reason);
  else
    copyToCpu(ctx_, pkt, tableId, reason);
}

uint32_t Forwarder::mtu(uint32_t port) const {
  const Bound* b = port < byPort_.size() ? byPort_[port] : nullptr;
  return b ? b->mtu.load(std::memory_order_relaxed) : kDefaultMtu;
}


// ---- ports bound and let go at run time, interfaces that come and go ----

int32_t statusOf(int err) {
  switch (err) {
    case ENODEV: case ENXIO: case ENOENT: return ZEMTA_E_NOT_FOUND;
    case EPERM: case EACCES: return ZEMTA_E_PRIVILEGE;
    case EINVAL: case ENAMETOOLONG: return ZEMTA_E_PARAM;
    case EBUSY: case EEXIST: return ZEMTA_E_EXISTS;
    case ENOMEM: case ENOBUFS: case EMFILE: case ENFILE: return ZEMTA_E_MEMORY;
    default: return ZEMTA_E_INTERNAL;
  }
}

uint32_t interfaceMtu(const std::string& name) {
  ifreq ifr{};
  snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", name.c_str());
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  bool ok = fd >= 0 && ioctl(fd, SIOCGIFMTU, &ifr) == 0 && ifr.ifr_mtu > 0;
  if (fd >= 0) close(fd);
  return ok ? static_cast<uint32_t>(ifr.ifr_mtu) : kDefaultMtu;
}

// A TAP descriptor whose device was deleted stays open but belongs to no
// device any more; the kernel then says EBADFD to every request.
bool tapDetached(int fd) {
  ifreq ifr{};
  return ioctl(fd, TUNGETIFF, &ifr) != 0 && errno == EBADFD;
}

Forwarder::Bound* Forwarder::addBound(uint32_t port, const PortRecord& rec,
                                      std::unique_ptr<PortIo> io) {
  auto b = std::make_unique<Bound>(*this, port, io ? std::move(io) : std::make_unique<AbsentPort>());
  b->name = rec.ifName;
  b->tap = rec.binding == PortBinding::Tap;
  if (byPort_.size() <= port) byPort_.resize(port + 1, nullptr);
  byPort_[port] = b.get();
  bound_.push_back(std::move(b));
  return bound_.back().get();
}

void Forwarder::watch(Bound& b) {
  if (!loop_ || b.io->fd() < 0) return;
  if (thread_) {
    thread_->watch(b.io->fd(), b.port);
    return;
  }
  Bound* p = &b;
  loop_->add(p->io->fd(), EPOLLIN, [this, p](uint32_t events) {
    // A TAP device deleted under us leaves its descriptor in error for good.
    if (p->tap && (events & (EPOLLERR | EPOLLHUP)) && tapDetached(p->io->fd())) {
      tapLost(*p);
      return;
    }
    // A link going down or an interface going away leaves an error on
    // the socket (ENETDOWN); reading it clears it, or the loop would spin.
    if (events & EPOLLERR) {
      int e = 0;
      socklen_t len = sizeof e;
      getsockopt(p->io->fd(), SOL_SOCKET, SO_ERROR, &e, &len);
      if (e) ctx_.log.debug(Component::Flow, "port %u: %s", p->port, strerror(e));
    }
    onReadable(*p);
  });
}

void Forwarder::unwatch(Bound& b) {
  if (!loop_ || b.io->fd() < 0) return;
  if (thread_)
    thread_->unwatch(b.io->fd());
  else
    loop_->remove(b.io->fd());
}

void Forwarder::detach(Bound& b) {
  unwatch(b);
  if (b.dirty) dirty_.erase(std::find(dirty_.begin(), dirty_.end(), &b));
  b.dirty = false;
  b.io = std::make_unique<AbsentPort>();
  b.ifIndex = 0;
}

bool Forwarder::reattach(Bound& b, std::string* why, int* errnum) {
  auto io = b.tap ? openTapPort(b.name, why, errnum) : openInterfacePort(b.name, why, errnum, rings_);
  if (!io) return false;
  detach(b);
  b.io = std::move(io);
  b.ifIndex = if_nametoindex(b.name.c_str());
  b.mtu = interfaceMtu(b.name);
  watch(b);
  return true;
}

bool Forwarder::openLinks(std::string* why) {
  auto links = std::make_unique<LinkMonitor>([this](const LinkMonitor::Link& l) { linkChanged(l); });
  if (!links->open(why)) return false;
  links_ = std::move(links);
  if (loop_) loop_->add(links_->fd(), EPOLLIN, [this](uint32_t) { drainLinks(); });
  return true;
}

int32_t Forwarder::bindPort(uint32_t port, std::string* why) {
  ForwardingGate::Hold hold(ctx_.tables.gate);
  const PortRecord* rec = ctx_.tables.ports.get(port);
  if (!rec || rec->binding == PortBinding::Virtual) return ZEMTA_E_PARAM;
  if (port < byPort_.size() && byPort_[port]) return ZEMTA_E_EXISTS;
  int err = 0;
  Bound& b = *addBound(port, *rec, nullptr);
  if (!reattach(b, why, &err)) {
    unbindPort(port);
    return statusOf(err);
  }
  b.everBound = true;
  // The port's link starts as the interface's is now.
  bool linked = links_ ? links_->dump(why) : openLinks(why);
  if (!linked) {
    unbindPort(port);
    *why = "link monitor: " + *why;
    return ZEMTA_E_INTERNAL;
  }
  ctx_.log.print("info", "port %u bound to %s%s", port, rec->binding == PortBinding::Tap ? "TAP device " : "",
                 rec->ifName.c_str());
  return ZEMTA_E_NONE;
}

void Forwarder::unbindPort(uint32_t port) {
  ForwardingGate::Hold hold(ctx_.tables.gate);
  Bound* b = port < byPort_.size() ? byPort_[port] : nullptr;
  if (!b) return;
  detach(*b);
  byPort_[port] = nullptr;
  bound_.erase(std::find_if(bound_.begin(), bound_.end(), [b](const auto& p) { return p.get() == b; }));
}

bool Forwarder::attached(uint32_t port, uint32_t* ifIndex) const {
  const Bound* b = port < byPort_.size() ? byPort_[port] : nullptr;
  if (!b || b->io->fd() < 0) return false;
  *ifIndex = b->ifIndex;
  return true;
}

void Forwarder::tapLost(Bound& b) {
  detach(b);
  ctx_.log.msg(Severity::Warning, "port %u: TAP device %s was deleted; zemtad creates it again",
               b.port, b.name.c_str());
  if (setPortLink(ctx_, b.port, false) == LinkChange::Changed)
    ctx_.log.print("notice", "port %u (%s): link down", b.port, b.name.c_str());
  // Its link comes up with the new device's first link message.
  std::string why;
  if (!reattach(b, &why))
    ctx_.log.msg(Severity::Warning, "port %u: %s; the port stays down until it is added again",
                 b.port, why.c_str());
}

// Ports follow their interface by name: one deleted (or moved to another
// namespace, or renamed) leaves the port down with its I/O closed, and the
// next interface of that name binds again by itself, whatever its index. A
// TAP device is zemtad's own, held by its descriptor: it is followed by its
// index, and created again if someone deletes it.
void Forwarder::linkChanged(const LinkMonitor::Link& link) {
  for (auto& bp : bound_) {
    Bound& b = *bp;
    bool sameDevice = b.ifIndex != 0 && b.ifIndex == link.ifIndex;
    bool up = link.up;
    if (sameDevice && link.mtu) b.mtu = link.mtu;
    if (b.tap) {
      if (!sameDevice) continue;
      if (link.gone) {
        tapLost(b);
        continue;
      }
    } else if (link.name != b.name) {
      if (!sameDevice || link.gone) continue;
      ctx_.log.msg(Severity::Warning, "port %u: interface %s was renamed %s; waiting for an interface named %s",
                   b.port, b.name.c_str(), link.name.c_str(), b.name.c_str());
      detach(b);
      up = false;
    } else if (link.gone) {
      if (!sameDevice) continue;
      ctx_.log.msg(Severity::Warning, "port %u: interface %s went away; bound again when it comes back",
                   b.port, b.name.c_str());
      detach(b);
    } else if (!sameDevice) {
      std::string why;
      if (!reattach(b, &why)) {
        ctx_.log.msg(Severity::Warning, "port %u: interface %s is there but cannot be bound: %s",
                     b.port, b.name.c_str(), why.c_str());
        continue;
      }
      ctx_.log.msg(Severity::Notice, b.everBound ? "port %u bound again to %s" : "port %u bound to %s: the interface appeared",
                   b.port, b.name.c_str());
      b.everBound = true;
    }
    if (setPortLink(ctx_, b.port, up) == LinkChange::Changed)
      ctx_.log.print("notice", "port %u (%s): link %s", b.port, b.name.c_str(), up ? "up" : "down");
  }
}

}  // namespace zemta::dp
