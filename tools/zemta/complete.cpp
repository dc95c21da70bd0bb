// SPDX-License-Identifier: Apache-2.0
// zemta complete WORDS...: what may come after the words typed so far, one
// candidate per line, for the shell's completion. The objects, verbs,
// tables and field words come from the tables the commands themselves use,
// so a new verb, table or field is offered without touching the script.
// Values that only the running switch knows (table and group IDs,
// interfaces, debug components) are asked by the script itself.
#include "actions.h"
#include "zemta.h"

namespace zemta::cli {
namespace {

// The short flow form's keys (parse.h), then every action.
std::vector<std::string> flowWords() {
  std::vector<std::string> out = {"table=",   "priority=", "vlan=",  "port=",   "dst=",     "src=",
                                  "eth_type=", "ip_dst=",  "ip_src=", "proto=",  "dscp=",    "sport=",
                                  "dport=",   "tunnel=",   "goto=",  "group=",  "clear",    "cookie=",
                                  "idle=",    "hard=",     "actions="};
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
  if (object == "bucket" && verb != "show")
    return {"group=", "index=", "port=", "untagged", "tagged", "ref=", "vlan=", "src=", "dst=", "mtu=", "weight="};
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
