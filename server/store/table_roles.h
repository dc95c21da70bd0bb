// SPDX-License-Identifier: Apache-2.0
// What each flow table means to the pipeline, as far as a miss goes: the one
// list of the tables' own miss rules (zemta-pipeline(7) keeps in step), kept
// beside the tables so that the stores and the state file can check a miss
// setting against it, and the pipeline follows it.
#pragma once

#include <cstdint>

#include "zemta_api.h"

namespace zemta {

// What a table does with a frame that no flow matches.
struct MissRule {
  enum Kind { Drop, Continue, End } kind;
  uint32_t next;  // Continue: the table to go on in, when the switch has it
};
MissRule missRule(uint32_t tableId);
const char* missRuleText(uint32_t tableId);
// Whether a table's miss may be set to go on (ZEMTA_TABLE_MISS_CONTINUE):
// only where its own rule does not drop.
bool missMayContinue(uint32_t tableId);
// The rule in force for a table's setting (ZEMTA_TABLE_MISS_*): the
// table's own when the setting is ZEMTA_TABLE_MISS_DEFAULT.
uint32_t missInForce(uint32_t tableId, uint32_t setting);

}  // namespace zemta
