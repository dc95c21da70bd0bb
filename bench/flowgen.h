// SPDX-License-Identifier: Apache-2.0
// The flows the benchmarks load: flow i of client c, a distinct VLAN and
// destination MAC, a goto and one action, as a realistic L2 entry.
#pragma once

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
