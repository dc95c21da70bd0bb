// SPDX-License-Identifier: Apache-2.0
// What the bridge does per VLAN: whether it learns source addresses into
// table 50, where it floods frames to unknown destinations, and its limits;
// with the counters of both. Indexed by VLAN ID, so the data path finds a
// frame's VLAN with one array read. Used only from the event loop.
#pragma once

#include <array>
#include <cstdint>

#include "core/counter.h"
#include "zemta_api.h"

namespace zemta {

// Learned flows live in table 50 at this priority, and carry this cookie
// (in the bits of the mask) so that they can be told from static ones.
constexpr uint32_t kLearnTable = 50;
constexpr uint32_t kLearnedPriority = ZEMTA_LEARNED_PRIORITY;
constexpr uint64_t kLearnedCookie = ZEMTA_FLOW_COOKIE_LEARNED;
constexpr uint64_t kLearnedCookieMask = ZEMTA_FLOW_COOKIE_LEARNED_MASK;
constexpr uint32_t kDefaultLearnedIdle = 300;   // seconds, as bridges do
constexpr uint32_t kDefaultSwitchLimit = 65536;  // learned flows in all VLANs
// A learned address moves to another port at most once in this time: a
// loop that bounces it between ports then costs a counter, not a flow
// change per frame.
constexpr uint64_t kMoveHoldMs = 1000;

inline bool isLearnedFlow(const zemtaFlowEntry_t& f) {
  return f.tableId == kLearnTable && (f.cookie & kLearnedCookieMask) == kLearnedCookie;
}

// Flooded is written by forwarding (a forwarding thread, if any), the rest
// on the event loop; each is read whole from either.
struct VlanCounters {
  Counter learned = 0;       // flows added by learning
  Counter moved = 0;         // learned flows moved to another port
  Counter movesLimited = 0;  // moves refused: too soon after the last
  Counter notLearned = 0;    // new sources refused by a limit, a full table or no group
  Counter flooded = 0;       // frames sent to the flood group
};

class VlanTable {
 public:
  static constexpr uint32_t kVlans = 4096;

  // VLAN 0 stands for no VLAN: nothing is ever set for it.
  const zemtaVlanConfig_t& config(uint32_t vid) const { return config_[vid & 0xfff]; }
  void setConfig(uint32_t vid, const zemtaVlanConfig_t& c) { config_[vid & 0xfff] = c; }
  bool learning(uint32_t vid) const { return config_[vid & 0xfff].learning != 0; }
  uint32_t floodGroup(uint32_t vid) const { return config_[vid & 0xfff].floodGroupId; }
  uint32_t idleTime(uint32_t vid) const {
    uint32_t t = config_[vid & 0xfff].idleTime;
    return t ? t : kDefaultLearnedIdle;
  }
  // Whether anything is set for the VLAN (the state saver writes only those).
  bool configured(uint32_t vid) const;

  VlanCounters& counters(uint32_t vid) { return counters_[vid & 0xfff]; }
  const VlanCounters& counters(uint32_t vid) const { return counters_[vid & 0xfff]; }
  // The sums over every VLAN, and sources refused by the switch's limit.
  VlanCounters totals() const;

  uint32_t switchLimit = kDefaultSwitchLimit;

 private:
  std::array<zemtaVlanConfig_t, kVlans> config_{};
  std::array<VlanCounters, kVlans> counters_{};
};

}  // namespace zemta
