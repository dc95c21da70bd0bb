// SPDX-License-Identifier: Apache-2.0
// zemta complete WORDS...: what may come after the words typed so far, one
// candidate per line, for the shell's completion. The objects, verbs,
// tables and field words come from the tables the commands themselves use,
// so a new verb, table or field is offered without touching the script.
// Values that only the running switch knows (table and group IDs,
// interfaces, debug components) are asked by the script itself.
#include "actions.h"
#include "bucket_fields.h"
#include "flow_fields.h"
#include "zemta.h"

namespace zemta::cli {
namespace {

// The short flow form's keys (parse.h): its own words around the match
// fields' short words (flow_fields.h), then every action.
std::vector<std::string> flowWords() {
  std::vector<std::string> out = {"table=", "priority=", "vlan=", "port="};
  for (const auto& m : flowfields::kMatchFields) {
    // The VLAN and the ingress port have the words above.
    if (m.value == offsetof(zemtaFlowEntry_t, vlanId) || m.value == offsetof(zemtaFlowEntry_t, inPort)) continue;
    out.push_back(std::string(m.alias ? m.alias : m.name) + "=");
  }
  for (const char* w : {"goto=", "group=", "clear", "cookie=", "idle=", "hard=", "actions="}) out.push_back(w);
  for (const auto& a : kActionNames) out.push_back(std::string(a.name) + (a.argKey ? "=" : ""));
  return out;
}

std::vector<std::string> candidates(const Args& w) {
  if (w.empty()) return objectNames();
  const std::string& object = w[0];
  auto tables = tablesOf(object);
  if (w.size() == 1) return tables.empty() ? verbsOf(object) : tables;
  if (!tables.empty()) {
    if (w.size() == 2) return verbsOf(object);
    if (w[2] == "add" || w[2] == "mod") return fieldWords(object, w[1]);
    auto words = fieldWords(object, w[1]);
    return words.empty() ? words : std::vector<std::string>{words.front()};
  }
  const std::string& verb = w[1];
  if (object == "flow") {
    if (verb == "add" || verb == "mod" || verb == "del") return flowWords();
    return {"table=", "vlan=", "port=", "group=", "cookie="};
  }
  if (object == "bucket" && verb != "show") {
    // The short form's words for the fields of bucket_fields.h.
    std::vector<std::string> out = {"group=", "index="};
    for (const auto& f : bucketfields::kBucketFields) {
      out.push_back(std::string(f.word) + (f.kind == bucketfields::Kind::Flag ? "" : "="));
      if (f.kind == bucketfields::Kind::Flag) out.push_back("tagged");
    }
    return out;
  }
  if (object == "group" && verb == "add") return {"type=", "vlan=", "port=", "index="};
  if (object == "port" && verb == "add" && w.size() == 3) return {"interface", "tap"};
  if (object == "debug" && verb == "set" && w.size() == 3) return {"on", "off"};
  return {};
}

}  // namespace

int completeCommand(const Args& words) {
  for (const auto& c : candidates(words)) fmt::print("{}\n", c);
  return kExitOk;
}

}  // namespace zemta::cli
