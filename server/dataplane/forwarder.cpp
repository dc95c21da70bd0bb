// SPDX-License-Identifier: Apache-2.0
#include "dataplane/forwarder.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <cstring>

#include "core/event_loop.h"
#include "dataplane/cpu_copy.h"

namespace zemta::dp {

LinkChange setPortLink(Context& ctx, uint32_t port, bool up) {
  LinkChange c = ctx.dp.ports.setLink(port, up);
  if (c != LinkChange::Changed) return c;
  zemtaPortEvent_t ev{};
  ev.eventMask = ZEMTA_PORT_EVENT_STATE_CHANGE;
  ev.portNum = port;
  ev.state = up ? ZEMTA_PORT_STATE_UP : ZEMTA_PORT_STATE_DOWN;
  ctx.events.publishPortEvent(ev);
  return c;
}

struct Forwarder::Bound final : FrameHandler {
  Forwarder& fwd;
  uint32_t port;
  std::unique_ptr<PortIo> io;
  bool dirty = false;
  Bound(Forwarder& f, uint32_t p, std::unique_ptr<PortIo> i) : fwd(f), port(p), io(std::move(i)) {}
  void frame(uint8_t* data, uint32_t len) override { fwd.collect(port, data, len); }
  void batchDone() override { fwd.runCollected(); }
  void badFrame() override {
    if (PortRecord* r = fwd.ctx_.dp.ports.get(port)) {
      ++r->rxPackets;
      ++r->rxDrops;
    }
  }
};

Forwarder::Forwarder(Context& ctx) : ctx_(ctx), pipeline_(ctx.dp) {}

Forwarder::~Forwarder() { stop(); }

bool Forwarder::open(std::string* err) {
  for (const auto& [port, rec] : ctx_.dp.ports.ports()) {
    if (rec.binding == PortBinding::Virtual) continue;
    std::string why;
    auto io = rec.binding == PortBinding::Tap ? openTapPort(rec.ifName, &why)
                                              : openInterfacePort(rec.ifName, &why);
    if (!io) {
      *err = "port " + std::to_string(port) + " (" + rec.ifName + "): " + why;
      return false;
    }
    if (byPort_.size() <= port) byPort_.resize(port + 1, nullptr);
    bound_.push_back(std::make_unique<Bound>(*this, port, std::move(io)));
    byPort_[port] = bound_.back().get();
    ctx_.log.print("info", "port %u bound to %s%s", port,
                   rec.binding == PortBinding::Tap ? "TAP device " : "", rec.ifName.c_str());
  }
  if (bound_.empty()) return true;
  links_ = std::make_unique<LinkMonitor>(
      [this](const std::string& name, bool up) { linkChanged(name, up); });
  std::string why;
  if (!links_->open(&why)) {
    *err = "link monitor: " + why;
    return false;
  }
  return true;
}

void Forwarder::start(EventLoop& loop) {
  loop_ = &loop;
  for (auto& b : bound_) {
    Bound* p = b.get();
    loop.add(p->io->fd(), EPOLLIN, [this, p](uint32_t events) {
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
  if (links_) loop.add(links_->fd(), EPOLLIN, [this](uint32_t) { links_->drain(); });
}

void Forwarder::stop() {
  if (!loop_) return;
  for (auto& b : bound_) loop_->remove(b->io->fd());
  if (links_) loop_->remove(links_->fd());
  loop_ = nullptr;
}

void Forwarder::linkChanged(const std::string& ifName, bool up) {
  for (auto& [port, rec] : ctx_.dp.ports.ports()) {
    if (rec.binding == PortBinding::Virtual || rec.ifName != ifName) continue;
    if (setPortLink(ctx_, port, up) == LinkChange::Changed)
      ctx_.log.print("notice", "port %u (%s): link %s", port, ifName.c_str(), up ? "up" : "down");
  }
}

void Forwarder::onReadable(Bound& b) {
  nowMs_ = ctx_.clock.nowMs();
  b.io->receive(kBatch, b);
  flushAll();
}

uint32_t Forwarder::inject(uint32_t port, uint8_t* data, uint32_t len) {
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
  PortRecord* rec = ctx_.dp.ports.get(port);
  if (!rec) return false;
  ++rec->rxPackets;
  rec->rxBytes += len;
  // A port whose link is down takes nothing in, nor does a data plane that
  // is not ready (the shell's "dataplane down", --ready-after).
  if (!rec->up || !ctx_.dp.ready || !parsePacket(data, len, port, pkt)) {
    ++rec->rxDrops;
    return false;
  }
  return true;
}

void Forwarder::collect(uint32_t port, uint8_t* data, uint32_t len) {
  if (collected_ == kBatch) runCollected();
  if (admit(port, data, len, &batch_[collected_])) ++collected_;
}

void Forwarder::runCollected() {
  pipeline_.runBatch(batch_, collected_, *this, nowMs_);
  collected_ = 0;
}

uint32_t Forwarder::receive(uint32_t port, uint8_t* data, uint32_t len) {
  Packet pkt;
  return admit(port, data, len, &pkt) ? pipeline_.run(pkt, *this, nowMs_) : 0;
}

void Forwarder::output(uint32_t port, const Packet& pkt, bool withoutOuterTag) {
  PortRecord* rec = ctx_.dp.ports.get(port);
  if (!rec) return;
  if (!rec->up) {
    ++rec->txDrops;
    return;
  }
  Bound* b = port < byPort_.size() ? byPort_[port] : nullptr;
  if (b && !b->io->send(pkt, withoutOuterTag)) {
    ++rec->txDrops;
    return;
  }
  // A virtual port has no wire: what it sends is counted and goes nowhere.
  ++rec->txPackets;
  rec->txBytes += pkt.wireLength() - (withoutOuterTag && pkt.tagCount ? 4 : 0);
  if (b && !b->dirty) {
    b->dirty = true;
    dirty_.push_back(b);
  }
}

void Forwarder::toCpu(const Packet& pkt, uint32_t tableId) {
  copyToCpu(ctx_, pkt, tableId, ZEMTA_PACKET_IN_ACTION);
}

}  // namespace zemta::dp
