// SPDX-License-Identifier: Apache-2.0
// The running tables written as a state file, in the form the loaders read,
// so that `zemtad --state` of the text rebuilds the same tables.
#include <cstdio>
#include <string>

#include "actions.h"
#include "bridge_names.h"
#include "bucket_fields.h"
#include "decode.h"
#include "flow_fields.h"
#include "frame_text.h"
#include "state/record_json.h"
#include "state/state_file.h"

namespace zemta {
namespace {

// Widths above 16 digits say nothing a 64-bit number could use.
std::string hex(uint64_t v, unsigned width = 8) {
  // 24 bytes hold "0x", 16 digits and the NUL. hex(255) gives "0x000000ff", and width 1 gives
  // minimal digits, e.g. cookie 42 gives "0x2a".
  char s[24];
  snprintf(s, sizeof s, "0x%0*llx", static_cast<int>(width > 16 ? 16 : width), static_cast<unsigned long long>(v));
  return s;
}

// The loader's action names and argument keys (actions.h).
Json actionJson(const zemtaFlowAction_t& a) {
  Json j = Json::object();
  const ActionName* n = actionByType(a.type);
  // An action type that actionByType does not know is saved as an empty object.
  if (!n) return j;
  j["type"] = n->name;
  if (n->argKey) j[n->argKey] = actionArg(*n, a);
  return j;
}

Json flowJson(const zemtaFlowEntry_t& f) {
  Json j = Json::object();
  j["table"] = f.tableId;
  // Zero priority, goto table, cookie, actions and timeouts are left out of the entry.
  if (f.priority) j["priority"] = f.priority;
  for (const flowfields::MatchField& m : flowfields::kMatchFields) {
    // Only the fields the flow matches on are written, each with a value and a mask. MAC and IPv4
    // fields are written as text, the rest as hex padded to the field's saveWidth.
    if (!flowfields::matches(f, m)) continue;
    if (m.kind == flowfields::Kind::Mac) {
      j[m.name] = macText(flowfields::bytes(f, m.value));
      j[m.maskName] = macText(flowfields::bytes(f, m.mask));
    } else if (m.kind == flowfields::Kind::Ip4) {
      j[m.name] = ip4Text(flowfields::number(f, m.value, m.kind));
      j[m.maskName] = ip4Text(flowfields::number(f, m.mask, m.kind));
    } else {
      j[m.name] = hex(flowfields::number(f, m.value, m.kind), m.saveWidth);
      j[m.maskName] = hex(flowfields::number(f, m.mask, m.kind), m.saveWidth);
    }
  }
  if (f.gotoTableId) j["gotoTable"] = f.gotoTableId;
  // The loader sets the group flag for any "group", so a flow that names no
  // group must not get one.
  if (f.flags & ZEMTA_FLOW_FLAG_GROUP_VALID) j["group"] = hex(f.groupId);
  if (f.flags & ZEMTA_FLOW_FLAG_CLEAR_ACTIONS) j["clearActions"] = true;
  if (f.cookie) j["cookie"] = hex(f.cookie, 1);
  if (f.actionCount) {
    Json& a = j["actions"] = Json::array();
    // Bounding by ZEMTA_FLOW_MAX_ACTIONS keeps a count larger than the array from reading past it.
    for (uint32_t i = 0; i < f.actionCount && i < ZEMTA_FLOW_MAX_ACTIONS; ++i)
      a.push_back(actionJson(f.actions[i]));
  }
  if (f.idleTime) j["idleTime"] = f.idleTime;
  if (f.hardTime) j["hardTime"] = f.hardTime;
  return j;
}

Json bucketJson(const zemtaGroupBucketEntry_t& b) {
  using namespace bucketfields;
  Json j = {{"index", b.bucketIndex}};
  for (const BucketField& f : kBucketFields) {
    // A field is skipped when it does not belong to the group type encoded in the bucket's group
    // ID. It is also skipped when it is zero, unless it is marked savedIfZero.
    if (!belongs(f, groupid::type(b.groupId)) || (!f.savedIfZero && isZero(b, f))) continue;
    switch (f.kind) {
      case Kind::Flag: j[f.name] = number(b, f) != 0; break;
      // Group references are written in hex, like group IDs elsewhere in the file.
      case Kind::GroupRef: j[f.name] = hex(number(b, f)); break;
      case Kind::Mac: j[f.name] = macText(mac(b, f)); break;
      default: j[f.name] = number(b, f); break;
    }
  }
  return j;
}

}  // namespace

std::string saveStateText(const Tables& tables) {
  Json doc = Json::object();
  Json& ports = doc["ports"] = Json::array();
  for (const auto& [port, rec] : tables.ports.ports()) {
    // A port bound to neither an interface nor a TAP device saves only its number and state.
    // "required" is written only with "interface", the one pairing loadPorts accepts.
    Json p = {{"port", port}, {"up", rec.up}};
    if (rec.binding == PortBinding::Interface) p["interface"] = rec.ifName;
    if (rec.binding == PortBinding::Interface && rec.required) p["required"] = true;
    if (rec.binding == PortBinding::Tap) p["tap"] = rec.ifName;
    ports.push_back(std::move(p));
  }
  Json& flowTables = doc["flowTables"] = Json::array();
  for (const auto& [id, t] : tables.flows.tables()) {
    Json table = {{"id", id}, {"name", t.name}, {"capacity", t.capacity}};
    // The miss behaviour is saved by name, and only when it is not the default.
    if (t.miss != ZEMTA_TABLE_MISS_DEFAULT) table["miss"] = missName(t.miss);
    flowTables.push_back(std::move(table));
  }
  // Only what differs from the defaults, so a switch without a bridge saves
  // as it always did.
  Json vlans = Json::array();
  using namespace vlanword;
  // The entry for VLAN 0 carries the switch-wide learned-address limit.
  if (tables.vlans.switchLimit != kDefaultSwitchLimit) vlans.push_back({{kVlan, 0}, {kMaxLearned, tables.vlans.switchLimit}});
  // VLAN IDs run from 1 up to but not including kVlans, and only configured ones are saved.
  for (uint32_t vid = 1; vid < VlanTable::kVlans; ++vid) {
    if (!tables.vlans.configured(vid)) continue;
    const zemtaVlanConfig_t& c = tables.vlans.config(vid);
    Json v = {{kVlan, vid}, {kLearning, c.learning != 0}};
    if (c.floodGroupId) v[kFlood] = hex(c.floodGroupId);
    if (c.maxLearned) v[kMaxLearned] = c.maxLearned;
    if (c.idleTime) v[kIdleTime] = c.idleTime;
    vlans.push_back(std::move(v));
  }
  if (!vlans.empty()) doc["vlans"] = std::move(vlans);
  Json& groups = doc["groups"] = Json::array();
  for (const auto& [id, g] : tables.groups.groups()) {
    Json buckets = Json::array();
    for (const auto& [index, b] : g.buckets) buckets.push_back(bucketJson(b));
    groups.push_back({{"id", hex(id)}, {"buckets", buckets}});
  }
  Json& flows = doc["flows"] = Json::array();
  for (const auto& slot : tables.flows.flows()) flows.push_back(flowJson(slot.entry));
  doc["oam"] = saveOam(tables.oam);
  doc["tunnels"] = saveTunnels(tables.tunnels);
  // One entry per line keeps a saved switch readable and diffable.
  std::string out = "{\n";
  bool firstKey = true;
  // Keys that were never added ("vlans" when nothing differs from defaults) are skipped by the
  // contains() check.
  for (const char* key : {"ports", "flowTables", "groups", "vlans", "flows", "oam", "tunnels"}) {
    if (!doc.contains(key)) continue;
    const Json& v = doc[key];
    out += firstKey ? "  \"" : ",\n  \"";
    firstKey = false;
    out += key;
    out += "\": ";
    if (v.is_array()) {
      out += "[";
      for (size_t i = 0; i < v.size(); ++i) {
        // Each array element gets its own line with a four-space indent, and an empty array prints
        // as "[]".
        out += i ? ",\n    " : "\n    ";
        out += v[i].dump();
      }
      out += v.empty() ? "]" : "\n  ]";
    } else {
      // A section that is not an array is dumped whole on one line.
      out += v.dump();
    }
  }
  out += "\n}\n";
  return out;
}

}  // namespace zemta
