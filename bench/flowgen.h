// SPDX-License-Identifier: Apache-2.0
// The flows the benchmarks load: flow i of client c, a distinct VLAN and
// destination MAC, a goto and one action, as a realistic L2 entry.
#pragma once
// Also the bridging flows of the forwarding benchmark: flow i sends frames of
// one VLAN to destination benchMac(i); the generator draws its frames'
// destinations from the same MACs.

#include <cstdint>
#include <cstring>

#include "zemta_api.h"

inline void makeBenchFlow(uint32_t table, uint32_t c, uint32_t i, zemtaFlowEntry_t* f) {
  memset(f, 0, sizeof *f);
  f->tableId = table;
  f->vlanId = static_cast<uint16_t>(0x1000 | (i % 4000 + 1));
  f->vlanIdMask = 0x1fff;
  uint32_t n = i / 4000;
  f->destMac[0] = 0x02;
  f->destMac[1] = static_cast<uint8_t>(c);
  f->destMac[2] = static_cast<uint8_t>(n >> 16);
  f->destMac[3] = static_cast<uint8_t>(n >> 8);
  f->destMac[4] = static_cast<uint8_t>(n);
  memset(f->destMacMask, 0xff, 6);
  f->gotoTableId = 60;
  f->actionCount = 1;
  f->actions[0].type = ZEMTA_ACTION_SET_QUEUE;
  f->actions[0].arg32 = i % 8;
}

inline void benchMac(uint32_t i, uint8_t out[6]) {
  out[0] = 0x02;
  out[1] = 0x10;
  out[2] = static_cast<uint8_t>(i >> 24);
  out[3] = static_cast<uint8_t>(i >> 16);
  out[4] = static_cast<uint8_t>(i >> 8);
  out[5] = static_cast<uint8_t>(i);
}

inline void makeBridgeFlow(uint32_t i, uint16_t vlan, uint32_t groupId, zemtaFlowEntry_t* f) {
  memset(f, 0, sizeof *f);
  f->tableId = 50;
  f->vlanId = static_cast<uint16_t>(0x1000 | vlan);
  f->vlanIdMask = 0x1fff;
  benchMac(i, f->destMac);
  memset(f->destMacMask, 0xff, 6);
  f->groupId = groupId;
  f->flags = ZEMTA_FLOW_FLAG_GROUP_VALID;
}
