// SPDX-License-Identifier: Apache-2.0
// The OAM engine's own pieces, shared by its files: oam_engine.cpp (the
// tables brought in, timers, CCMs sent), oam_receive.cpp (frames taken on
// the forwarding path, notes applied, defects) and oam_protection.cpp
// (protection groups, liveness ports, the API's side). Nothing else
// includes this.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "oam/oam_engine.h"

namespace zemta::oam {

constexpr uint32_t kDirectionUp = 2;
constexpr uint32_t kRolePrimary = 1, kRoleBackup = 2;
// Defects that set RDI in the CCMs a MEP sends: all but a remote defect,
// which would keep two MEPs' RDI set for ever once either had set it.
constexpr uint32_t kRdiDefects = ~ZEMTA_OAM_DEFECT_RDI;
// Defects that come and go with single frames: each clears itself after
// 3.5 intervals without a frame renewing it.
constexpr uint32_t kTimedDefects[] = {ZEMTA_OAM_DEFECT_XCON_MAID, ZEMTA_OAM_DEFECT_XCON_LEVEL,
                                      ZEMTA_OAM_DEFECT_UNKNOWN_MEP, ZEMTA_OAM_DEFECT_INTERVAL};
// Deadlines this close count as due: the loop's timers have millisecond
// steps, and a CCM sent a little early is better than one sent a step late.
constexpr uint64_t kEarlyUs = 300;
// Loopback transactions a MEP remembers.
constexpr size_t kLoopbacksKept = 64;

// What a note says it saw (dp::OamNote::kind).
enum NoteKind : uint8_t { kNoteCcm, kNoteLowerCcm, kNoteLbm, kNoteLbr };
static_assert(kMaxLoopbackFrame <= dp::OamNote::kMaxFrame);

inline uint64_t pointKey(uint32_t port, uint16_t vlan, bool egress) {
  return uint64_t{port} << 20 | uint64_t{vlan} << 1 | (egress ? 1 : 0);
}

inline uint64_t lossAfterUs(uint64_t intervalUs) { return intervalUs * 7 / 2; }

// A MEP, as configured and as it runs.
struct OamEngine::Mep {
  uint32_t lmepId = 0;
  zemtaOamMepConfig_t config{};
  zemtaOamMegConfig_t meg{};
  uint64_t intervalUs = 0;  // 0: no CCMs
  uint32_t sequence = 0;
  uint64_t startedUs = 0;
  uint64_t nextSendUs = 0;  // 0 until its first CCM
  std::vector<uint32_t> rmps;                 // its remote MEPs (kind 0)
  uint64_t timedUntilUs[4] = {0, 0, 0, 0};    // per kTimedDefects entry
  zemtaOamMepState_t state{};
  uint32_t nextTransaction = 1;
  // Loopback transactions: id -> sent at (then the round trip, once replied).
  struct Loopback {
    uint32_t id;
    uint64_t sentUs;
    bool replied;
    uint32_t rttUs;
  };
  std::deque<Loopback> loopbacks;
  bool up() const { return config.direction == kDirectionUp; }
  uint8_t level() const { return static_cast<uint8_t>(std::min<uint32_t>(meg.level, kMaxLevel)); }
  uint16_t vlan() const { return static_cast<uint16_t>(meg.primVid & 0x0fff); }
};

struct OamEngine::Rmp {
  uint32_t rmpId = 0;
  uint32_t lmepId = 0;
  uint16_t mepId = 0;
  uint64_t sinceUs = 0;  // last heard, or when waiting began
  zemtaOamRemoteMpState_t state{};
  bool haveSequence = false;
};

struct OamEngine::Group {
  uint32_t mlpIndex = 0;
  zemtaOamMlpGroupConfig_t config{};
  uint32_t working = 0, protection = 0;
  uint32_t active = 0;
  bool holdOff = false, wtr = false;
  uint64_t holdOffUntilUs = 0, wtrUntilUs = 0;
};

// A MEP or MIP where OAM frames stop.
struct OamEngine::Point {
  bool mep;
  uint32_t id;  // lmepId or localMpId
  uint8_t level;
  uint8_t mac[6];
  uint8_t maid[kMaidLen];
};

}  // namespace zemta::oam
