// SPDX-License-Identifier: Apache-2.0
// The switch's physical ports and their link state.
#pragma once

#include <cstdint>
#include <map>

namespace zemta {

class PortTable {
 public:
  // A plausible default switch: ports 1 to 32, all up.
  void defineDefaultPorts() {
    for (uint32_t p = 1; p <= 32; ++p) up_[p] = true;
  }
  bool exists(uint32_t port) const { return up_.count(port) != 0; }
  void define(uint32_t port, bool up) { up_[port] = up; }
  const std::map<uint32_t, bool>& ports() const { return up_; }
  std::map<uint32_t, bool>& ports() { return up_; }

 private:
  std::map<uint32_t, bool> up_;
};

}  // namespace zemta
