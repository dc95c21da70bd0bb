// SPDX-License-Identifier: Apache-2.0
// The switch's physical ports and their link state. Knows nothing of events:
// whoever changes a link tells the clients (see the shell's port command).
#pragma once

#include <cstdint>
#include <map>

namespace zemta {

enum class LinkChange { NoSuchPort, Unchanged, Changed };

// What a port has carried since the switch started.
struct PortCounters {
  uint64_t rxPackets = 0;
  uint64_t rxBytes = 0;
  uint64_t txPackets = 0;
  uint64_t txBytes = 0;
  uint64_t rxDrops = 0;
  uint64_t txDrops = 0;
};

class PortTable {
 public:
  // A plausible default switch: ports 1 to 32, all up.
  void defineDefaultPorts() {
    for (uint32_t p = 1; p <= 32; ++p) up_[p] = true;
  }
  bool exists(uint32_t port) const { return up_.count(port) != 0; }
  void define(uint32_t port, bool up) { up_[port] = up; }
  bool isUp(uint32_t port) const {
    auto it = up_.find(port);
    return it != up_.end() && it->second;
  }
  // Sets the link of an existing port; says whether that moved its state.
  LinkChange setLink(uint32_t port, bool up) {
    auto it = up_.find(port);
    if (it == up_.end()) return LinkChange::NoSuchPort;
    if (it->second == up) return LinkChange::Unchanged;
    it->second = up;
    return LinkChange::Changed;
  }
  const std::map<uint32_t, bool>& ports() const { return up_; }
  std::map<uint32_t, bool>& ports() { return up_; }
  // A port's counters, all 0 until traffic moves them.
  const PortCounters& counters(uint32_t port) const {
    static const PortCounters kNone;
    auto it = counters_.find(port);
    return it == counters_.end() ? kNone : it->second;
  }
  PortCounters& countersOf(uint32_t port) { return counters_[port]; }
  std::map<uint32_t, PortCounters>& allCounters() { return counters_; }

 private:
  std::map<uint32_t, bool> up_;
  std::map<uint32_t, PortCounters> counters_;
};

}  // namespace zemta
