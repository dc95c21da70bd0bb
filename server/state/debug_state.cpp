// SPDX-License-Identifier: Apache-2.0
// Debug level and components of the state file.
#include "state/state_file.h"

namespace zemta {

bool loadDebug(const Json& j, StateReader& r, Log& log) {
  if (!r.object(j, "$.debug", {"level", "components"})) return false;
  int32_t level = log.level();
  if (!r.i32(j, "$.debug", "level", &level, ZEMTA_DEBUG_LEVEL_MIN, ZEMTA_DEBUG_LEVEL_MAX))
    return false;
  log.setLevel(level);
  auto it = j.find("components");
  if (it == j.end()) return true;
  const std::string path = "$.debug.components";
  if (!r.array(*it, path)) return false;
  // The list names components 1, 2, ... in order; it may rename them, or
  // define fewer (the components after the list then do not exist).
  std::vector<std::string> names;
  std::vector<bool> enabled;
  for (size_t i = 0; i < it->size(); ++i) {
    std::string ipath = StateReader::at(path, i);
    std::string name;
    bool on = false;
    if (!r.object((*it)[i], ipath, {"name", "enabled"}) ||
        !r.string((*it)[i], ipath, "name", &name, Log::kMaxComponentName, true) ||
        !r.boolean((*it)[i], ipath, "enabled", &on))
      return false;
    if (name.empty()) return r.fail(StateReader::at(ipath, "name"), "empty name");
    names.push_back(std::move(name));
    enabled.push_back(on);
  }
  if (names.size() > Log::kMaxComponents)
    return r.fail(path, "more than " + std::to_string(Log::kMaxComponents) + " components");
  log.setComponents(std::move(names), std::move(enabled));
  return true;
}

}  // namespace zemta
