// SPDX-License-Identifier: Apache-2.0
// The bridge's settings per VLAN in the state file ("vlans"); VLAN 0 holds
// the switch's limit of learned flows.
#include "state/state_reader.h"
#include "state/state_file.h"

namespace zemta {

bool loadVlans(const Json& j, StateReader& r, Tables& tables) {
  if (!r.array(j, "$.vlans")) return false;
  bool seen[VlanTable::kVlans] = {};
  for (size_t i = 0; i < j.size(); ++i) {
    std::string path = StateReader::at("$.vlans", i);
    uint32_t vid = 0;
    bool learning = false;
    zemtaVlanConfig_t c{};
    if (!r.object(j[i], path, {"vlan", "learning", "flood", "maxLearned", "idleTime"}) ||
        !r.u32(j[i], path, "vlan", &vid, ZEMTA_VLAN_MAX, true) ||
        !r.boolean(j[i], path, "learning", &learning) || !r.u32(j[i], path, "flood", &c.floodGroupId) ||
        !r.u32(j[i], path, "maxLearned", &c.maxLearned) || !r.u32(j[i], path, "idleTime", &c.idleTime))
      return false;
    if (seen[vid]) return r.fail(StateReader::at(path, "vlan"), "VLAN " + std::to_string(vid) + " listed twice");
    seen[vid] = true;
    c.learning = learning;
    if (vid == 0 && (learning || c.floodGroupId || c.idleTime))
      return r.fail(path, "VLAN 0 stands for the switch: it takes maxLearned alone");
    int32_t rc = tables.setVlan(vid, c);
    if (rc == ZEMTA_E_DEPENDENCY)
      return r.fail(StateReader::at(path, "flood"),
                    "group " + hexGroupId(c.floodGroupId) + " does not exist or is not L2 multicast");
    if (rc != ZEMTA_E_NONE) return r.fail(path, statusText(rc));
  }
  return true;
}

}  // namespace zemta
