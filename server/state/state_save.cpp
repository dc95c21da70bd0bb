// SPDX-License-Identifier: Apache-2.0
// The running tables written as a state file, in the form the loaders read,
// so that `zemtad --state` of the text rebuilds the same tables.
#include <cstdio>
#include <string>

#include "actions.h"
#include "bridge_names.h"
#include "decode.h"
#include "frame_text.h"
#include "state/record_json.h"
#include "state/state_file.h"

namespace zemta {
namespace {

std::string hex(uint64_t v, int width = 8) {
  char s[24];
  snprintf(s, sizeof s, "0x%0*llx", width, static_cast<unsigned long long>(v));
  return s;
}

bool anySet(const uint8_t* m, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (m[i]) return true;
  return false;
}

// The loader's action names and argument keys (actions.h).
Json actionJson(const zemtaFlowAction_t& a) {
  Json j = Json::object();
  const ActionName* n = actionByType(a.type);
  if (!n) return j;
  j["type"] = n->name;
  if (n->argKey) j[n->argKey] = actionArg(*n, a);
  return j;
}

Json flowJson(const zemtaFlowEntry_t& f) {
  Json j = Json::object();
  j["table"] = f.tableId;
  if (f.priority) j["priority"] = f.priority;
  auto masked = [&](const char* key, const char* maskKey, uint32_t v, uint32_t m, int width) {
    if (!m) return;
    j[key] = hex(v, width);
    j[maskKey] = hex(m, width);
  };
  masked("vlanId", "vlanMask", f.vlanId, f.vlanIdMask, 4);
  masked("inPort", "inPortMask", f.inPort, f.inPortMask, 1);
  if (anySet(f.destMacMask, 6)) {
    j["destMac"] = macText(f.destMac);
    j["destMacMask"] = macText(f.destMacMask);
  }
  if (anySet(f.srcMacMask, 6)) {
    j["srcMac"] = macText(f.srcMac);
    j["srcMacMask"] = macText(f.srcMacMask);
  }
  masked("etherType", "etherTypeMask", f.etherType, f.etherTypeMask, 4);
  if (f.destIp4Mask) {
    j["destIp"] = ip4Text(f.destIp4);
    j["destIpMask"] = ip4Text(f.destIp4Mask);
  }
  if (f.srcIp4Mask) {
    j["srcIp"] = ip4Text(f.srcIp4);
    j["srcIpMask"] = ip4Text(f.srcIp4Mask);
  }
  masked("ipProto", "ipProtoMask", f.ipProto, f.ipProtoMask, 2);
  masked("dscp", "dscpMask", f.dscp, f.dscpMask, 2);
  masked("l4SrcPort", "l4SrcPortMask", f.l4SrcPort, f.l4SrcPortMask, 4);
  masked("l4DestPort", "l4DestPortMask", f.l4DestPort, f.l4DestPortMask, 4);
  masked("tunnelId", "tunnelIdMask", f.tunnelId, f.tunnelIdMask, 1);
  if (f.gotoTableId) j["gotoTable"] = f.gotoTableId;
  // The loader sets the group flag for any "group", so a flow that names no
  // group must not get one.
  if (f.flags & ZEMTA_FLOW_FLAG_GROUP_VALID) j["group"] = hex(f.groupId);
  if (f.flags & ZEMTA_FLOW_FLAG_CLEAR_ACTIONS) j["clearActions"] = true;
  if (f.cookie) j["cookie"] = hex(f.cookie, 1);
  if (f.actionCount) {
    Json& a = j["actions"] = Json::array();
    for (uint32_t i = 0; i < f.actionCount && i < ZEMTA_FLOW_MAX_ACTIONS; ++i)
      a.push_back(actionJson(f.actions[i]));
  }
  if (f.idleTime) j["idleTime"] = f.idleTime;
  if (f.hardTime) j["hardTime"] = f.hardTime;
  return j;
}

Json bucketJson(const zemtaGroupBucketEntry_t& b) {
  Json j = {{"index", b.bucketIndex}};
  switch (groupid::type(b.groupId)) {
    case ZEMTA_GROUP_L2_INTERFACE:
      if (b.outputPort) j["outputPort"] = b.outputPort;
      if (b.popVlanTag) j["popVlanTag"] = true;
      break;
    case ZEMTA_GROUP_L3_UNICAST:
      j["group"] = hex(b.referenceGroupId);
      if (b.vlanId) j["vlan"] = b.vlanId;
      j["srcMac"] = macText(b.srcMac);
      j["dstMac"] = macText(b.dstMac);
      if (b.mtu) j["mtu"] = b.mtu;
      break;
    case ZEMTA_GROUP_ECMP_SELECT:
      j["group"] = hex(b.referenceGroupId);
      j["weight"] = b.weight;
      break;
    default:
      j["group"] = hex(b.referenceGroupId);
      break;
  }
  return j;
}

}  // namespace

std::string saveStateText(const Tables& tables) {
  Json doc = Json::object();
  Json& ports = doc["ports"] = Json::array();
  for (const auto& [port, rec] : tables.ports.ports()) {
    Json p = {{"port", port}, {"up", rec.up}};
    if (rec.binding == PortBinding::Interface) p["interface"] = rec.ifName;
    if (rec.binding == PortBinding::Interface && rec.required) p["required"] = true;
    if (rec.binding == PortBinding::Tap) p["tap"] = rec.ifName;
    ports.push_back(std::move(p));
  }
  Json& flowTables = doc["flowTables"] = Json::array();
  for (const auto& [id, t] : tables.flows.tables()) {
    Json table = {{"id", id}, {"name", t.name}, {"capacity", t.capacity}};
    if (t.miss != ZEMTA_TABLE_MISS_DEFAULT) table["miss"] = missName(t.miss);
    flowTables.push_back(std::move(table));
  }
  // Only what differs from the defaults, so a switch without a bridge saves
  // as it always did.
  Json vlans = Json::array();
  if (tables.vlans.switchLimit != kDefaultSwitchLimit) vlans.push_back({{"vlan", 0}, {"maxLearned", tables.vlans.switchLimit}});
  for (uint32_t vid = 1; vid < VlanTable::kVlans; ++vid) {
    if (!tables.vlans.configured(vid)) continue;
    const zemtaVlanConfig_t& c = tables.vlans.config(vid);
    Json v = {{"vlan", vid}, {"learning", c.learning != 0}};
    if (c.floodGroupId) v["flood"] = hex(c.floodGroupId);
    if (c.maxLearned) v["maxLearned"] = c.maxLearned;
    if (c.idleTime) v["idleTime"] = c.idleTime;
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
        out += i ? ",\n    " : "\n    ";
        out += v[i].dump();
      }
      out += v.empty() ? "]" : "\n  ]";
    } else {
      out += v.dump();
    }
  }
  out += "\n}\n";
  return out;
}

}  // namespace zemta
