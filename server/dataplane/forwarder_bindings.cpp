// SPDX-License-Identifier: Apache-2.0
// Ports as a state applied live lists them (bindings made whole or not at
// all, links read again), and receive-ring drops added to the ports'
// counters.
#include <net/if.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "dataplane/forwarder_parts.h"

namespace zemta::dp {

int32_t Forwarder::applyBindings(const std::map<uint32_t, PortRecord>& next, std::string* why) {
  ForwardingGate::Hold hold(ctx_.tables.gate);
  struct Change {
    uint32_t port;
    const PortRecord* rec;
    std::unique_ptr<PortIo> io;  // opened for it, or taken over from `from`
    Bound* from = nullptr;       // the port whose TAP device it takes over
  };
  auto boundAt = [this](uint32_t port) { return port < byPort_.size() ? byPort_[port] : nullptr; };
  auto sameBinding = [](const Bound* b, const PortRecord& rec) {
    return b && rec.binding != PortBinding::Virtual && b->name == rec.ifName &&
           b->tap == (rec.binding == PortBinding::Tap);
  };
  std::vector<Change> changes;
  for (const auto& [port, rec] : next) {
    Bound* b = boundAt(port);
    if (sameBinding(b, rec) || (!b && rec.binding == PortBinding::Virtual)) continue;
    changes.push_back({port, &rec, nullptr});
  }
  if (changes.empty()) return ZEMTA_E_NONE;
  auto changing = [&](uint32_t port) {
    return std::any_of(changes.begin(), changes.end(), [port](const Change& c) { return c.port == port; });
  };
  // A device another port keeps (one the text leaves out) cannot be taken.
  for (const auto& c : changes) {
    if (c.rec->binding == PortBinding::Virtual) continue;
    for (const auto& b : bound_)
      if (b->name == c.rec->ifName && !changing(b->port)) {
        *why = "port " + std::to_string(c.port) + ": " + c.rec->ifName + " is bound to port " +
               std::to_string(b->port) + ", which the state leaves as it is";
        return ZEMTA_E_IN_USE;
      }
  }
  // Everything new is opened before anything goes: a failure leaves all
  // as it was (what was opened closes with `changes`).
  for (auto& c : changes) {
    if (c.rec->binding == PortBinding::Virtual) continue;
    bool tap = c.rec->binding == PortBinding::Tap;
    for (const auto& b : bound_)
      if (tap && b->tap && b->name == c.rec->ifName) c.from = b.get();
    if (c.from) continue;
    int err = 0;
    std::string failed;
    c.io = tap ? openTapPort(c.rec->ifName, &failed, &err) : openInterfacePort(c.rec->ifName, &failed, &err);
    if (!c.io) {
      *why = "port " + std::to_string(c.port) + " cannot be bound: " + failed;
      return statusOf(err);
    }
  }
  flushAll();
  for (auto& c : changes) {
    if (!c.from) continue;
    unwatch(*c.from);
    c.io = std::move(c.from->io);
    c.from->io = std::make_unique<AbsentPort>();
  }
  for (const auto& c : changes) unbindPort(c.port);
  for (auto& c : changes) {
    if (c.rec->binding == PortBinding::Virtual) {
      ctx_.log.print("info", "port %u is virtual", c.port);
      continue;
    }
    Bound* b = addBound(c.port, *c.rec, std::move(c.io));
    b->ifIndex = if_nametoindex(b->name.c_str());
    b->everBound = true;
    watch(*b);
    ctx_.log.print("info", "port %u bound to %s%s", c.port, b->tap ? "TAP device " : "", b->name.c_str());
  }
  return ZEMTA_E_NONE;
}

void Forwarder::refreshLinks() {
  if (bound_.empty()) return;
  std::string why;
  bool ok = links_ ? links_->dump(&why) : openLinks(&why);
  if (!ok) ctx_.log.msg(Severity::Warning, "link monitor: %s", why.c_str());
}

void Forwarder::countRingDrops() {
  std::vector<std::pair<uint32_t, uint64_t>> lost;
  for (auto& b : bound_)
    if (uint64_t n = b->io->takeRingDrops()) lost.emplace_back(b->port, n);
  if (lost.empty()) return;
  // Counters have one writer at a time: the forwarding threads wait.
  ForwardingGate::Hold hold(ctx_.tables.gate);
  for (auto [port, n] : lost)
    if (PortRecord* r = ctx_.tables.ports.get(port)) r->rxDrops += n;
}

}  // namespace zemta::dp
