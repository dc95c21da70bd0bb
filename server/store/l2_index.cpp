// SPDX-License-Identifier: Apache-2.0
#include "store/l2_index.h"

#include "store/flow_store.h"

namespace zemta {

uint64_t L2Index::pack(uint16_t vlan, const uint8_t mac[6]) {
  uint64_t v = vlan;
  for (int i = 0; i < 6; ++i) v = (v << 8) | mac[i];
  return v;
}

void L2Index::add(const FlowSlot& slot) {
  const zemtaFlowEntry_t& f = slot.entry;
  groups_[pack(f.vlanIdMask, f.destMacMask)].emplace(pack(f.vlanId, f.destMac), &slot);
}

void L2Index::remove(const FlowSlot& slot) {
  const zemtaFlowEntry_t& f = slot.entry;
  auto g = groups_.find(pack(f.vlanIdMask, f.destMacMask));
  if (g == groups_.end()) return;
  auto [first, last] = g->second.equal_range(pack(f.vlanId, f.destMac));
  for (auto it = first; it != last; ++it) {
    if (it->second == &slot) {
      g->second.erase(it);
      break;
    }
  }
  if (g->second.empty()) groups_.erase(g);
}

// Flows are stored canonical (match bits outside the mask are clear), so the
// packet's fields masked with a group's masks are that group's key.
void L2Index::find(uint16_t vlanField, const uint8_t mac[6],
                   std::vector<const FlowSlot*>* out) const {
  uint64_t packet = pack(vlanField, mac);
  for (const auto& [masks, bucket] : groups_) {
    auto [first, last] = bucket.equal_range(packet & masks);
    for (auto it = first; it != last; ++it) out->push_back(it->second);
  }
}

}  // namespace zemta
