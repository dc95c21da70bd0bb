// SPDX-License-Identifier: Apache-2.0
#include "state/state_file.h"

#include <fstream>
#include <sstream>

namespace zemta {

// One loader per family, each in its own file; `j` is the top-level value
// of its key. A new family declares its loader here and runs it below.
bool loadPorts(const Json& j, StateReader& r, Dataplane& dp);
bool loadFlowTables(const Json& j, StateReader& r, Dataplane& dp);
bool loadFlows(const Json& j, StateReader& r, Dataplane& dp);
bool loadGroups(const Json& j, StateReader& r, Dataplane& dp);
bool loadOam(const Json& j, StateReader& r, Dataplane& dp);
bool loadTunnels(const Json& j, StateReader& r, Dataplane& dp);
bool loadDebug(const Json& j, StateReader& r, Log& log);
bool loadFaults(const Json& j, StateReader& r, FaultRules& faults);

const char* statusText(int32_t status) {
  switch (status) {
    case ZEMTA_E_NONE: return "ok";
    case ZEMTA_E_PARAM: return "malformed or out of range";
    case ZEMTA_E_UNAVAIL: return "not supported";
    case ZEMTA_E_NOT_FOUND: return "not found";
    case ZEMTA_E_EXISTS: return "already exists";
    case ZEMTA_E_TABLE_FULL: return "table full";
    case ZEMTA_E_IN_USE: return "still referenced";
    case ZEMTA_E_DEPENDENCY: return "names an entry that does not exist";
    default: return "refused";
  }
}

bool loadStateFile(const std::string& path, Dataplane& dp, Log& log, FaultRules& faults,
                   std::string* err) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *err = path + ": cannot open";
    return false;
  }
  f.seekg(0, std::ios::end);
  std::streamoff size = f.tellg();
  if (size < 0 || static_cast<size_t>(size) > kMaxStateFileBytes) {
    *err = path + ": larger than " + std::to_string(kMaxStateFileBytes) + " bytes";
    return false;
  }
  f.seekg(0);
  std::string text(static_cast<size_t>(size), '\0');
  if (!f.read(text.data(), size)) {
    *err = path + ": cannot read";
    return false;
  }
  return loadStateText(text, path, dp, log, faults, err);
}

bool loadStateText(const std::string& text, const std::string& name, Dataplane& dp, Log& log,
                   FaultRules& faults, std::string* err) {
  Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/true);
  StateReader r(name);
  if (doc.is_discarded()) {
    r.fail("$", "not valid JSON");
  } else if (r.object(doc, "$", {"ports", "flowTables", "flows", "groups", "oam", "tunnels",
                                 "debug", "faults"})) {
    // Fixed order: what an entry refers to is loaded before the entry.
    // The debug key goes first, so the state component's own setting there
    // decides whether the rest of the load is traced.
    auto run = [&](const char* key, auto&& loader) {
      auto it = doc.find(key);
      if (!r.ok() || it == doc.end()) return;
      loader(*it);
      log.debug(Component::State, "%s: \"%s\" %s", name.c_str(), key,
                r.ok() ? "loaded" : "refused");
    };
    run("debug", [&](const Json& j) { loadDebug(j, r, log); });
    run("ports", [&](const Json& j) { loadPorts(j, r, dp); });
    run("flowTables", [&](const Json& j) { loadFlowTables(j, r, dp); });
    run("groups", [&](const Json& j) { loadGroups(j, r, dp); });
    run("flows", [&](const Json& j) { loadFlows(j, r, dp); });
    run("oam", [&](const Json& j) { loadOam(j, r, dp); });
    run("tunnels", [&](const Json& j) { loadTunnels(j, r, dp); });
    run("faults", [&](const Json& j) { loadFaults(j, r, faults); });
  }
  if (!r.ok()) {
    *err = r.error();
    return false;
  }
  log.debug(Component::State, "%s: %zu ports, %zu flow tables, %zu flows", name.c_str(),
            dp.ports.ports().size(), dp.flows.tables().size(), dp.flows.size());
  return true;
}

}  // namespace zemta
