// SPDX-License-Identifier: Apache-2.0
// The bridge's settings per VLAN in the state file ("vlans"); VLAN 0 holds
// the switch's limit of learned flows.
#include "bridge_names.h"
#include "state/state_reader.h"
#include "state/state_file.h"

namespace zemta {

bool loadVlans(const Json& j, StateReader& r, Tables& tables) {
  if (!r.array(j, "$.vlans")) return false;
  // Marks each VLAN ID already read, so a second entry with the same ID is refused before it
  // reaches the table; vid is bounded by ZEMTA_VLAN_MAX in the read above.
  bool seen[VlanTable::kVlans] = {};
  for (size_t i = 0; i < j.size(); ++i) {
    std::string path = StateReader::at("$.vlans", i);
    uint32_t vid = 0;
    bool learning = false;
    zemtaVlanConfig_t c{};
    using namespace vlanword;
    if (!r.object(j[i], path, {kVlan, kLearning, kFlood, kMaxLearned, kIdleTime}) ||
        !r.u32(j[i], path, kVlan, &vid, ZEMTA_VLAN_MAX, true) || !r.boolean(j[i], path, kLearning, &learning) ||
        !r.u32(j[i], path, kFlood, &c.floodGroupId) || !r.u32(j[i], path, kMaxLearned, &c.maxLearned) ||
        !r.u32(j[i], path, kIdleTime, &c.idleTime))
      return false;
    if (seen[vid]) return r.fail(StateReader::at(path, kVlan), "VLAN " + std::to_string(vid) + " listed twice");
    seen[vid] = true;
    c.learning = learning;
    // VLAN 0 carries only the switch's limit of learned flows, so learning on, a nonzero flood
    // group or a nonzero idle time is refused for it; maxLearned is the one field it may set.
    if (vid == 0 && (learning || c.floodGroupId || c.idleTime))
      return r.fail(path, "VLAN 0 stands for the switch: it takes maxLearned alone");
    int32_t rc = tables.setVlan(vid, c);
    // setVlan's dependency error concerns the flood group, so the message is placed on the entry's
    // flood key rather than on the entry as a whole.
    if (rc == ZEMTA_E_DEPENDENCY)
      return r.fail(StateReader::at(path, kFlood),
                    "group " + hexGroupId(c.floodGroupId) + " does not exist or is not L2 multicast");
    if (rc != ZEMTA_E_NONE) return r.fail(path, statusText(rc));
  }
  return true;
}

}  // namespace zemta
