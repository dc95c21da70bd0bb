// SPDX-License-Identifier: Apache-2.0
// Every pipeline action, named in this one table: the state file, zemta's
// words and --json, the short flow form, the decoded flow text, the trace
// and the docs' lists all take their names from it. A new action is an
// entry in the API's action list and one line here; the static_assert
// below refuses a build where the two disagree.
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

#include "zemta_api.h"

namespace zemta {

enum class ActionArg : uint8_t { None, A16, A32 };
// How the decoded text writes the argument: decimal, or hex of 4 or 8 digits.
enum class ArgText : uint8_t { Dec, Hex16, Hex32 };

struct ActionName {
  uint16_t type;
  const char* name;      // state file, zemta and --json: "copyToCpu"
  const char* alias;     // the short form's older word: "copy_to_cpu"
  const char* words;     // the decoded text, before the argument: "copy to cpu"
  const char* trace;     // the shell's trace: "copy to CPU"
  const char* argKey;    // the argument's key in the state file; nullptr: none
  ActionArg arg;
  ArgText text;
};

inline constexpr ActionName kActionNames[] = {
    {ZEMTA_ACTION_OUTPUT, "output", "output", "output port", "output", "port", ActionArg::A32, ArgText::Dec},
    {ZEMTA_ACTION_SET_VLAN, "setVlan", "set_vlan", "set vlan", "set VLAN", "vlan", ActionArg::A16, ArgText::Dec},
    {ZEMTA_ACTION_PUSH_VLAN, "pushVlan", "push_vlan", "push vlan tpid", "push VLAN", "tpid", ActionArg::A16,
     ArgText::Hex16},
    {ZEMTA_ACTION_POP_VLAN, "popVlan", "pop_vlan", "pop vlan", "pop VLAN", nullptr, ActionArg::None, ArgText::Dec},
    {ZEMTA_ACTION_SET_DSCP, "setDscp", "set_dscp", "set dscp", "set DSCP", "dscp", ActionArg::A16, ArgText::Dec},
    {ZEMTA_ACTION_SET_QUEUE, "setQueue", "set_queue", "set queue", "set queue", "queue", ActionArg::A32,
     ArgText::Dec},
    {ZEMTA_ACTION_SET_METADATA, "setMetadata", "set_metadata", "set metadata", "set metadata", "metadata",
     ActionArg::A32, ArgText::Hex32},
    {ZEMTA_ACTION_COPY_TO_CPU, "copyToCpu", "copy_to_cpu", "copy to cpu", "copy to CPU", nullptr, ActionArg::None,
     ArgText::Dec},
    {ZEMTA_ACTION_DROP, "drop", "drop", "drop", "drop", nullptr, ActionArg::None, ArgText::Dec},
    {ZEMTA_ACTION_SET_TUNNEL, "setTunnel", "set_tunnel", "set tunnel", "set tunnel", "tunnel", ActionArg::A32,
     ArgText::Dec},
    {ZEMTA_ACTION_METER, "meter", "meter", "meter", "meter", "meter", ActionArg::A32, ArgText::Dec},
};

// One entry per action type, in type order from 1, so a type indexes it.
constexpr bool actionTableComplete() {
  if (std::size(kActionNames) != ZEMTA_ACTION_MAX) return false;
  for (size_t i = 0; i < std::size(kActionNames); ++i)
    if (kActionNames[i].type != i + 1) return false;
  return true;
}
static_assert(actionTableComplete(), "every action type from 1 to ZEMTA_ACTION_MAX needs its line");

// The action of a type, or nullptr for one the table does not name.
constexpr const ActionName* actionByType(uint16_t type) {
  return type >= 1 && type <= std::size(kActionNames) ? &kActionNames[type - 1] : nullptr;
}
// By its name or the short form's older word.
constexpr const ActionName* actionByName(std::string_view name) {
  for (const auto& a : kActionNames)
    if (name == a.name || name == a.alias) return &a;
  return nullptr;
}
// The argument of `a` as the record holds it.
constexpr uint32_t actionArg(const ActionName& n, const zemtaFlowAction_t& a) {
  return n.arg == ActionArg::A16 ? a.arg16 : a.arg32;
}

}  // namespace zemta
