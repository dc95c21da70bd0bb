// SPDX-License-Identifier: Apache-2.0
// The bridge's words: a table's miss rule (ZEMTA_TABLE_MISS_*) and a VLAN's
// settings, one list each for the state file, zemta and the shell.
#pragma once

#include <cstdint>
#include <string_view>

#include "zemta_api.h"

namespace zemta {

struct MissName {
  uint32_t miss;
  const char* name;
};
inline constexpr MissName kMissNames[] = {
    {ZEMTA_TABLE_MISS_DEFAULT, "default"},
    {ZEMTA_TABLE_MISS_DROP, "drop"},
    {ZEMTA_TABLE_MISS_CONTINUE, "continue"},
    {ZEMTA_TABLE_MISS_CPU, "cpu"},
    {ZEMTA_TABLE_MISS_CPU_CONTINUE, "cpu+continue"},
};

// nullptr for a value that is none of them.
inline const char* missName(uint32_t miss) {
  for (const MissName& m : kMissNames)
    if (m.miss == miss) return m.name;
  return nullptr;
}
inline bool missFromName(std::string_view name, uint32_t* out) {
  for (const MissName& m : kMissNames)
    if (name == m.name) return *out = m.miss, true;
  return false;
}
// "default, drop, continue, cpu, cpu+continue", for messages.
inline constexpr const char* kMissWords = "default, drop, continue, cpu, cpu+continue";

// A VLAN's settings (zemtaVlanConfig_t) by the names the state file's
// "vlans", zemta's vlan words and its --json all use.
namespace vlanword {
inline constexpr const char* kVlan = "vlan";
inline constexpr const char* kLearning = "learning";
inline constexpr const char* kFlood = "flood";  // a group ID, as hex text
inline constexpr const char* kMaxLearned = "maxLearned";
inline constexpr const char* kIdleTime = "idleTime";
}  // namespace vlanword

}  // namespace zemta
