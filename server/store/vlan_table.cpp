// SPDX-License-Identifier: Apache-2.0
#include "store/vlan_table.h"

namespace zemta {

// A VLAN counts as configured when any one of these four fields is nonzero, so a record left all
// zero reads as unset.
bool VlanTable::configured(uint32_t vid) const {
  const zemtaVlanConfig_t& c = config(vid);
  return c.learning || c.floodGroupId || c.maxLearned || c.idleTime;
}

VlanCounters VlanTable::totals() const {
  VlanCounters t;
  // Adds every slot field by field, VLAN 0 included.
  for (const VlanCounters& c : counters_) {
    t.learned += c.learned;
    t.moved += c.moved;
    t.movesLimited += c.movesLimited;
    t.notLearned += c.notLearned;
    t.flooded += c.flooded;
  }
  return t;
}

}  // namespace zemta
