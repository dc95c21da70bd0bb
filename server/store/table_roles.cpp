// SPDX-License-Identifier: Apache-2.0
#include "store/table_roles.h"

namespace zemta {
namespace {

// The tables' meaning lives here and only here; keep the man page in step.
struct TableRole {
  uint32_t id;
  MissRule miss;
  const char* text;
};
// Looked up by a scan in this order, so an id listed twice would answer with its first row. Table
// 60's End counts as not dropping, so missMayContinue(60) is true.
constexpr TableRole kRoles[] = {
    {0, {MissRule::Drop, 0}, "drop (port not admitted)"},
    {10, {MissRule::Drop, 0}, "drop (VLAN not admitted)"},
    {20, {MissRule::Continue, 50}, "bridge: continue at table 50"},
    {30, {MissRule::Continue, 60}, "no route: continue at table 60"},
    {50, {MissRule::Continue, 60}, "unknown destination: continue at table 60"},
    {60, {MissRule::End, 0}, "end of pipeline"},
    {70, {MissRule::End, 0}, "end of pipeline"},
};
// Any table id absent from kRoles, such as 40, drops its misses, and missRuleText then answers the
// plain "drop".
constexpr MissRule kDefaultMiss{MissRule::Drop, 0};

}  // namespace

MissRule missRule(uint32_t tableId) {
  for (const auto& r : kRoles)
    if (r.id == tableId) return r.miss;
  return kDefaultMiss;
}

bool missMayContinue(uint32_t tableId) { return missRule(tableId).kind != MissRule::Drop; }

// For example, ZEMTA_TABLE_MISS_DEFAULT on table 30 gives ZEMTA_TABLE_MISS_CONTINUE and on table
// 10 gives ZEMTA_TABLE_MISS_DROP. Any other setting passes through as given.
uint32_t missInForce(uint32_t tableId, uint32_t setting) {
  if (setting != ZEMTA_TABLE_MISS_DEFAULT) return setting;
  return missMayContinue(tableId) ? ZEMTA_TABLE_MISS_CONTINUE : ZEMTA_TABLE_MISS_DROP;
}

const char* missRuleText(uint32_t tableId) {
  for (const auto& r : kRoles)
    if (r.id == tableId) return r.text;
  return "drop";
}

}  // namespace zemta
