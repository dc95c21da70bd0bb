// SPDX-License-Identifier: Apache-2.0
// Flows by the two fields simulated traffic names (VLAN and destination MAC),
// so that finding the flows a packet hits costs one hash lookup per distinct
// pair of masks instead of a walk over every flow. Built on first use and
// kept in step by the flow store after that, so a switch that never sees
// simulated traffic spends no memory on it.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "zemta_api.h"

namespace zemta {

struct FlowSlot;

class L2Index {
 public:
  void add(const FlowSlot& slot);
  void remove(const FlowSlot& slot);
  void clear() { groups_.clear(); }
  // Every flow whose VLAN and destination MAC, under their masks, cover the
  // packet's fields; in no particular order.
  void find(uint16_t vlanField, const uint8_t mac[6], std::vector<const FlowSlot*>* out) const;

 private:
  // Packs a VLAN field and a MAC into one word: VLAN in the top 16 bits.
  static uint64_t pack(uint16_t vlan, const uint8_t mac[6]);
  using Bucket = std::unordered_multimap<uint64_t, const FlowSlot*>;
  // One hash per mask pair (packed the same way); few pairs exist in practice.
  std::unordered_map<uint64_t, Bucket> groups_;
};

}  // namespace zemta
