// SPDX-License-Identifier: Apache-2.0
// Read-ahead for walks over the u32-keyed tables (groups, OAM, tunnels). A
// NextGet request may carry a second word, how many entries the client wants
// ahead; the reply then holds the next key followed by the answers to the
// calls the walk makes next, entry after entry, each computed by the call's
// own handler at this moment:
//
//   for each entry k: get(k) [probe(k, 0)] [sub-list of k] next(k)
//   answer: [op u16][request words u16][words u32...][status i32][len u32][reply]
//
// where the sub-list is subFirst(k) or subNext(k, 0), then subNext(k, key)
// with the key taken from each reply, until a call fails. The client serves
// these answers to the same walk without a round trip, and drops them at its
// next other call or after a pause.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/log.h"
#include "wire.h"
#include "zemta_api.h"

namespace zemta {

struct Walk {
  Component component;
  wire::Op next;
  wire::Op get;
  wire::Op probe{};     // 0: none
  wire::Op subFirst{};  // 0: the sub-list starts with subNext(k, 0)
  wire::Op subNext{};   // 0: no sub-list
  size_t subKeyOffset = 0;  // where a sub-list reply holds the key of the next step
};

// The walk whose NextGet is `op`, or nullptr.
const Walk* walkOf(uint16_t op);

}  // namespace zemta
