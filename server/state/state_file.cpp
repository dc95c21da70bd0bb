// SPDX-License-Identifier: Apache-2.0
#include "state/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "state/json_text.h"

namespace zemta {

// One loader per family, each in its own file; `j` is the top-level value
// of its key. A new family declares its loader here and runs it below.
bool loadPorts(const Json& j, StateReader& r, Tables& tables);
bool loadFlowTables(const Json& j, StateReader& r, Tables& tables);
bool loadFlows(const Json& j, StateReader& r, Tables& tables);
bool loadGroups(const Json& j, StateReader& r, Tables& tables);
bool loadOam(const Json& j, StateReader& r, Tables& tables);
bool loadTunnels(const Json& j, StateReader& r, Tables& tables);
bool loadDebug(const Json& j, StateReader& r, Log& log);
bool loadFaults(const Json& j, StateReader& r, FaultRules& faults);
bool loadVlans(const Json& j, StateReader& r, Tables& tables);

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

std::string hexGroupId(uint32_t id) {
  char s[16];
  snprintf(s, sizeof s, "0x%08x", id);
  return s;
}

namespace {

// What a path that is not a regular file is, for the message that refuses it.
const char* fileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "no regular file";
}

}  // namespace

bool loadStateFile(const std::string& path, Tables& tables, Log& log, FaultRules& faults,
                   std::string* err, std::vector<std::string>* warnings) {
  // Non-blocking, so that opening a FIFO returns at once instead of waiting
  // for a writer; it is then refused by its type like any other non-file.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *err = path + ": cannot open: " + strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *err = path + ": cannot read: " + strerror(errno);
    close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *err = path + ": is " + fileKind(st.st_mode) + ", not a state file";
    close(fd);
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxStateFileBytes) {
    *err = path + ": larger than " + std::to_string(kMaxStateFileBytes) + " bytes";
    close(fd);
    return false;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *err = path + ": cannot read: " + (n < 0 ? strerror(errno) : "the file got shorter");
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  return loadStateText(text, path, tables, log, faults, err, warnings);
}

bool loadStateText(const std::string& text, const std::string& name, Tables& tables, Log& log,
                   FaultRules& faults, std::string* err, std::vector<std::string>* warnings) {
  Json doc;
  JsonTextError jsonErr;
  StateReader r(name);
  if (!parseJsonText(text, &doc, &jsonErr)) {
    r.fail(jsonErr.where, jsonErr.why);
  } else if (r.object(doc, "$", {"ports", "flowTables", "flows", "groups", "oam", "tunnels",
                                 "debug", "faults", "vlans"})) {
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
    run("ports", [&](const Json& j) { loadPorts(j, r, tables); });
    run("flowTables", [&](const Json& j) { loadFlowTables(j, r, tables); });
    run("groups", [&](const Json& j) { loadGroups(j, r, tables); });
    run("vlans", [&](const Json& j) { loadVlans(j, r, tables); });
    run("tunnels", [&](const Json& j) { loadTunnels(j, r, tables); });
    run("flows", [&](const Json& j) { loadFlows(j, r, tables); });
    run("oam", [&](const Json& j) { loadOam(j, r, tables); });
    run("faults", [&](const Json& j) { loadFaults(j, r, faults); });
  }
  if (!r.ok()) {
    *err = r.error();
    return false;
  }
  std::vector<std::string> found = r.warnings();
  if (r.warningCount() > found.size())
    found.push_back(name + ": " + std::to_string(r.warningCount() - found.size()) +
                    " more warnings not shown");
  for (const std::string& w : found) {
    if (warnings)
      warnings->push_back(w);
    else
      log.msg(Severity::Warning, "state file: %s", w.c_str());
  }
  log.debug(Component::State, "%s: %zu ports, %zu flow tables, %zu flows", name.c_str(),
            tables.ports.ports().size(), tables.flows.tables().size(), tables.flows.size());
  return true;
}

int32_t applyStateText(
    const std::string& text, Tables& tables, const Clock& clock, std::string* err,
    const std::function<int32_t(const std::map<uint32_t, PortRecord>&, std::string*)>& beforeSwap) {
  // The file is loaded into a switch of its own, seeded with the running
  // ports and table definitions (so a file of flows alone keeps them), and
  // takes the place of the running tables only once all of it loaded.
  Tables scratch(clock);
  for (const auto& [port, rec] : tables.ports.ports()) scratch.ports.define(port, rec.up);
  for (const auto& [id, t] : tables.flows.tables()) {
    scratch.flows.defineTable(id, t.name, t.capacity);
    scratch.flows.table(id)->miss = t.miss;
  }
  // Debug and fault settings are read into throwaway copies: checked, not
  // applied.
  Log quiet(stderr);
  quiet.setLevel(0);
  FaultRules faults;
  if (!loadStateText(text, "state", scratch, quiet, faults, err)) return ZEMTA_E_PARAM;
  if (beforeSwap) {
    int32_t rc = beforeSwap(scratch.ports.ports(), err);
    if (rc != ZEMTA_E_NONE) return rc;
  }
  tables.replaceTables(scratch);
  return ZEMTA_E_NONE;
}

}  // namespace zemta
