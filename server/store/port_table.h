// SPDX-License-Identifier: Apache-2.0
// The switch's physical ports: link state, what each is bound to on the host
// (nothing, a Linux interface, or a TAP device the server creates) and the
// counters traffic moves. Knows nothing of events: whoever changes a link
// tells the clients (the shell's port command, the link monitor).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/counter.h"

namespace zemta {

enum class LinkChange { NoSuchPort, Unchanged, Changed };

// What a port has carried since the switch started; moved by forwarding
// while the control side reads them.
struct PortCounters {
  Counter rxPackets = 0, rxBytes = 0;
  Counter txPackets = 0, txBytes = 0;
  Counter rxDrops = 0, txDrops = 0;
};

enum class PortBinding { Virtual, Interface, Tap };

struct PortRecord : PortCounters {
  bool up = true;
  PortBinding binding = PortBinding::Virtual;
  std::string ifName;  // the interface or TAP device; empty while virtual
  // An interface that must be there when zemtad starts; otherwise the port
  // waits for it to appear.
  bool required = false;
};

class PortTable {
 public:
  // A plausible default switch: ports 1 to 32, all up.
  void defineDefaultPorts() {
    for (uint32_t p = 1; p <= 32; ++p) ports_[p].up = true;
  }
  bool exists(uint32_t port) const { return ports_.count(port) != 0; }
  PortRecord& define(uint32_t port, bool up) {
    PortRecord& r = ports_[port];
    r.up = up;
    return r;
  }
  bool isUp(uint32_t port) const {
    auto it = ports_.find(port);
    return it != ports_.end() && it->second.up;
  }
  PortRecord* get(uint32_t port) {
    auto it = ports_.find(port);
    return it == ports_.end() ? nullptr : &it->second;
  }
  const PortRecord* get(uint32_t port) const {
    auto it = ports_.find(port);
    return it == ports_.end() ? nullptr : &it->second;
  }
  // Sets the link of an existing port; says whether that moved its state.
  LinkChange setLink(uint32_t port, bool up) {
    auto it = ports_.find(port);
    if (it == ports_.end()) return LinkChange::NoSuchPort;
    if (it->second.up == up) return LinkChange::Unchanged;
    it->second.up = up;
    return LinkChange::Changed;
  }
  bool erase(uint32_t port) { return ports_.erase(port) != 0; }
  // The port bound to the interface or TAP device `name`, or 0.
  uint32_t boundTo(const std::string& name) const {
    for (const auto& [port, rec] : ports_)
      if (rec.binding != PortBinding::Virtual && rec.ifName == name) return port;
    return 0;
  }
  const std::map<uint32_t, PortRecord>& ports() const { return ports_; }
  // A port's counters, all 0 for a port that does not exist.
  const PortCounters& counters(uint32_t port) const {
    static const PortCounters kNone;
    auto it = ports_.find(port);
    return it == ports_.end() ? kNone : it->second;
  }
  std::map<uint32_t, PortRecord>& ports() { return ports_; }

 private:
  std::map<uint32_t, PortRecord> ports_;
};

}  // namespace zemta
