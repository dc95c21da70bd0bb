// SPDX-License-Identifier: Apache-2.0
// Flow tables and flows of the state file.
#include <cstdio>
#include <cstring>

#include "actions.h"
#include "bridge_names.h"
#include "flow_fields.h"
#include "decode.h"

#include "state/state_file.h"

namespace zemta {
namespace {

// An output port is a port of the switch or a tunnel port (loaded before
// the flows for this check), or a liveness port, which a MEP may name later.
bool portExists(const Tables& tables, uint32_t port) {
  // The port's type decides the check: a physical port must be in the port table, a liveness port
  // always passes, and any other type passes only when the tunnel table returns ZEMTA_E_NONE for
  // it.
  if (portid::type(port) == ZEMTA_PORT_TYPE_PHYSICAL) return tables.ports.exists(port);
  if (portid::type(port) == ZEMTA_PORT_TYPE_LIVENESS) return true;
  return tables.tunnels.getPort(port, nullptr, nullptr) == ZEMTA_E_NONE;
}

bool loadAction(const Json& j, const std::string& path, StateReader& r, const Tables& tables,
                zemtaFlowAction_t* a) {
  // The allowed keys are "type" plus every action's argument key, so the object check lets any
  // argument through; the loop below refuses those that belong to a different action.
  std::vector<std::string_view> keys{"type"};
  for (const auto& an : kActionNames)
    if (an.argKey) keys.push_back(an.argKey);
  if (!r.object(j, path, keys)) return false;
  std::string type;
  if (!r.string(j, path, "type", &type, 32, true)) return false;
  for (const auto& an : kActionNames) {
    if (type != an.name) continue;
    *a = zemtaFlowAction_t{an.type, 0, 0};
    // Any argument key present that differs from this action's own is refused; an action with no
    // argument compares against the empty string, so every argument key is refused for it.
    for (const auto& other : kActionNames)
      if (other.argKey && std::string_view(other.argKey) != (an.argKey ? an.argKey : "") &&
          j.contains(other.argKey))
        return r.fail(StateReader::at(path, other.argKey), "not an argument of " + type);
    if (!an.argKey) return true;
    // A 16-bit argument returns straight from its read; a 32-bit one goes on to the port check
    // when the action is an output.
    if (an.arg == ActionArg::A16) return r.u16(j, path, an.argKey, &a->arg16, true);
    if (!r.u32(j, path, an.argKey, &a->arg32, 0xffffffffull, true)) return false;
    if (an.type == ZEMTA_ACTION_OUTPUT && !portExists(tables, a->arg32))
      return r.fail(StateReader::at(path, "port"),
                    "port " + std::to_string(a->arg32) + " does not exist");
    return true;
  }
  std::string known;
  // Lists every action name, comma separated, so the error shows the accepted words.
  for (const auto& an : kActionNames) known += std::string(known.empty() ? "" : ", ") + an.name;
  return r.fail(StateReader::at(path, "type"), "unknown action \"" + type + "\" (" + known + ")");
}

// A match field of flow_fields.h; a value without its mask matches exactly.
bool loadMatch(const Json& j, const std::string& path, StateReader& r, const flowfields::MatchField& m,
               zemtaFlowEntry_t* f) {
  using flowfields::Kind;
  // exact holds when the value is given without its mask; the mask then becomes all ones (six 0xff
  // bytes for a MAC, m.full for a number) instead of coming from the file.
  bool exact = j.contains(m.name) && !j.contains(m.maskName);
  if (m.kind == Kind::Mac) {
    static const uint8_t kFull[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    if (r.mac(j, path, m.name, flowfields::bytes(f, m.value)) && exact)
      memcpy(flowfields::bytes(f, m.mask), kFull, 6);
    return r.mac(j, path, m.maskName, flowfields::bytes(f, m.mask));
  }
  if (m.kind == Kind::Ip4) {
    // The mask starts at m.full for an exact match and 0 otherwise; the mask read below can only
    // replace it.
    uint32_t v = 0, mask = exact ? m.full : 0;
    if (r.ipv4(j, path, m.name, &v)) flowfields::setNumber(f, m.value, m.kind, v);
    if (!r.ipv4(j, path, m.maskName, &mask)) return false;
    flowfields::setNumber(f, m.mask, m.kind, mask);
    return true;
  }
  // Both numbers are bounded by m.full; the stored mask is m.full when exact, otherwise the value
  // read for the mask key.
  uint32_t v = 0, mask = 0;
  if (!r.u32(j, path, m.name, &v, m.full) || !r.u32(j, path, m.maskName, &mask, m.full)) return false;
  flowfields::setNumber(f, m.value, m.kind, v);
  flowfields::setNumber(f, m.mask, m.kind, exact ? m.full : mask);
  return true;
}

constexpr uint16_t kVlanTagged = 0x1000;  // the tag bit of a VLAN match
// The 12 VLAN ID bits under the tag bit.
constexpr uint16_t kVlanVid = 0x0fff;

// "vlan": N is VLAN N tagged, the usual meaning; "vlanId" with its mask
// gives the raw 13 bits. A raw match that asks for a VLAN ID but leaves out
// the tag bit matches no tagged frame, so it is accepted with a warning.
bool loadVlan(const Json& j, const std::string& path, StateReader& r, zemtaFlowEntry_t* f) {
  if (j.contains("vlan")) {
    for (const char* k : {"vlanId", "vlanMask"})
      if (j.contains(k)) return r.fail(StateReader::at(path, k), "give either vlan or vlanId");
    uint32_t vid = 0;
    // vlan is capped at 0x0fff; "vlan": 100 gives vlanId 0x1000 | 0x64 = 0x1064 with mask 0x1fff,
    // so the flow matches only frames tagged with VLAN 100.
    if (!r.u32(j, path, "vlan", &vid, kVlanVid)) return false;
    f->vlanId = static_cast<uint16_t>(kVlanTagged | vid);
    f->vlanIdMask = kVlanTagged | kVlanVid;
    return true;
  }
  // The raw pair is read through kMatchFields[0], taken here as the vlanId field; loadFlow skips
  // that field in its own loop, so it is read only here.
  if (!loadMatch(j, path, r, flowfields::kMatchFields[0], f)) return false;
  // Warns, without failing, when the mask tests the tag bit, the value clears it and some ID bit
  // is asked for: vlanId 0x0064 with mask 0x1fff warns and suggests "vlan": 100 or "vlanId":
  // "0x1064".
  if ((f->vlanIdMask & kVlanTagged) && !(f->vlanId & kVlanTagged) &&
      (f->vlanId & f->vlanIdMask & kVlanVid)) {
    char text[160];
    snprintf(text, sizeof text,
             "0x%04x lacks the tag bit 0x1000 and matches no tagged frame; VLAN %u tagged is "
             "\"vlan\": %u or \"vlanId\": \"0x%04x\"",
             f->vlanId, f->vlanId & kVlanVid, f->vlanId & kVlanVid,
             kVlanTagged | (f->vlanId & kVlanVid));
    r.warn(StateReader::at(path, "vlanId"), text);
  }
  return true;
}

// Every accepted flow key: the fixed ones plus each match field's value and mask key, built once
// into loadFlow's static kKeys.
std::vector<std::string_view> flowKeys() {
  std::vector<std::string_view> keys = {"table", "priority", "vlan", "gotoTable", "group", "clearActions",
                                        "cookie", "actions", "idleTime", "hardTime"};
  for (const flowfields::MatchField& m : flowfields::kMatchFields) {
    keys.push_back(m.name);
    keys.push_back(m.maskName);
  }
  return keys;
}

bool loadFlow(const Json& j, const std::string& path, StateReader& r, const Tables& tables,
              zemtaFlowEntry_t* f) {
  static const std::vector<std::string_view> kKeys = flowKeys();
  if (!r.object(j, path, kKeys)) return false;
  // Zeroing the entry makes every absent field, mask and flag 0.
  memset(f, 0, sizeof *f);
  // Results of these reads are not tested one by one; the flow's outcome is taken from r.ok()
  // before the actions and again at the end, so the remaining fields are still read after one
  // fails.
  r.u32(j, path, "table", &f->tableId, 0xffffffffull, true);
  r.u32(j, path, "priority", &f->priority);
  // The VLAN has a word of its own ("vlan") and a warning: loadVlan.
  loadVlan(j, path, r, f);
  for (const flowfields::MatchField& m : flowfields::kMatchFields)
    if (m.value != offsetof(zemtaFlowEntry_t, vlanId)) loadMatch(j, path, r, m, f);
  r.u32(j, path, "gotoTable", &f->gotoTableId);
  // The valid flag follows the key's presence, not its value, so "group": 0 still sets it.
  if (j.contains("group")) {
    r.u32(j, path, "group", &f->groupId);
    f->flags |= ZEMTA_FLOW_FLAG_GROUP_VALID;
  }
  bool clear = false;
  // The flag is set only for a true value; false and an absent key both leave it clear.
  if (r.boolean(j, path, "clearActions", &clear) && clear) f->flags |= ZEMTA_FLOW_FLAG_CLEAR_ACTIONS;
  r.u64(j, path, "cookie", &f->cookie);
  r.u32(j, path, "idleTime", &f->idleTime);
  r.u32(j, path, "hardTime", &f->hardTime);
  // Actions are read only while r is still ok, and they are written straight into f->actions.
  if (auto it = j.find("actions"); r.ok() && it != j.end()) {
    std::string apath = StateReader::at(path, "actions");
    if (!r.array(*it, apath)) return false;
    // The count is checked before any action is written, so an oversized list never reaches
    // f->actions.
    if (it->size() > ZEMTA_FLOW_MAX_ACTIONS)
      return r.fail(apath, "more than " + std::to_string(ZEMTA_FLOW_MAX_ACTIONS) + " actions");
    for (size_t i = 0; i < it->size(); ++i)
      if (!loadAction((*it)[i], StateReader::at(apath, i), r, tables, &f->actions[i])) return false;
    // actionCount is set only after every action has loaded.
    f->actionCount = static_cast<uint32_t>(it->size());
  }
  return r.ok();
}

// A refused flow is blamed on the field that caused it.
bool flowRefused(int32_t rc, const zemtaFlowEntry_t& f, const std::string& path, StateReader& r,
                 const Tables& tables) {
  // Each status the table can return is mapped to the key most likely to have caused it.
  std::string table = "table " + std::to_string(f.tableId);
  switch (rc) {
    case ZEMTA_E_UNAVAIL:
      return r.fail(StateReader::at(path, "table"), table + " is not supported");
    case ZEMTA_E_TABLE_FULL:
      // The message includes the table's capacity as reported by the flow table.
      return r.fail(StateReader::at(path, "table"),
                    table + " is full (capacity " +
                        std::to_string(tables.flows.table(f.tableId)->capacity) + ")");
    case ZEMTA_E_DEPENDENCY:
      return r.fail(StateReader::at(path, "group"),
                    "group " + hexGroupId(f.groupId) + " does not exist");
    case ZEMTA_E_EXISTS:
      return r.fail(path, "a flow with the same priority and match exists already in " + table);
    case ZEMTA_E_PARAM:
      // A parameter error is first traced to gotoTable: table 10 with gotoTable 10 or 5 is blamed
      // on it, as is a goto to a table that is not defined; a gotoTable of 0 skips both checks.
      if (f.gotoTableId != 0 && f.gotoTableId <= f.tableId)
        return r.fail(StateReader::at(path, "gotoTable"),
                      "must be greater than the table ID (" + std::to_string(f.tableId) + ")");
      if (f.gotoTableId != 0 && !tables.flows.table(f.gotoTableId))
        return r.fail(StateReader::at(path, "gotoTable"),
                      "table " + std::to_string(f.gotoTableId) + " is not supported");
      // A parameter error with no such cause falls through to the generic message.
      [[fallthrough]];
    default:
      return r.fail(path, std::string("flow refused: ") + statusText(rc));
  }
}

}  // namespace

bool loadFlowTables(const Json& j, StateReader& r, Tables& tables) {
  if (!r.array(j, "$.flowTables")) return false;
  // The file lists the supported tables in full, replacing the defaults.
  auto& flows = tables.flows;
  flows.removeAllTables();
  for (size_t i = 0; i < j.size(); ++i) {
    std::string path = StateReader::at("$.flowTables", i);
    // capacity starts at 1024 and miss at ZEMTA_TABLE_MISS_DEFAULT; id is required and at most
    // 255, capacity at most 16u << 20 (16777216).
    uint32_t id = 0, capacity = 1024, miss = ZEMTA_TABLE_MISS_DEFAULT;
    std::string name, missWord;
    if (!r.object(j[i], path, {"id", "name", "capacity", "miss"}) ||
        !r.u32(j[i], path, "id", &id, 255, true) || !r.string(j[i], path, "name", &name, 63, true) ||
        !r.u32(j[i], path, "capacity", &capacity, 16u << 20) || !r.string(j[i], path, "miss", &missWord, 16))
      return false;
    // defineTable returning false is taken to mean the ID was already defined earlier in the list.
    if (!flows.defineTable(id, name, capacity))
      return r.fail(StateReader::at(path, "id"), "table " + std::to_string(id) + " listed twice");
    // An empty or absent miss word keeps the default miss behaviour.
    if (!missWord.empty() && !missFromName(missWord, &miss))
      return r.fail(StateReader::at(path, "miss"), "\"" + missWord + "\" is none of " + kMissWords);
    if (tables.setTableMiss(id, miss) != ZEMTA_E_NONE)
      return r.fail(StateReader::at(path, "miss"),
                    "table " + std::to_string(id) + " drops on a miss: it cannot continue");
  }
  return true;
}

bool loadFlows(const Json& j, StateReader& r, Tables& tables) {
  if (!r.array(j, "$.flows")) return false;
  for (size_t i = 0; i < j.size(); ++i) {
    std::string path = StateReader::at("$.flows", i);
    zemtaFlowEntry_t f;
    // Each flow is added as soon as it is read; the first one that fails to load or is refused
    // ends the load, and the flows added before it stay in the table.
    if (!loadFlow(j[i], path, r, tables, &f)) return false;
    int32_t rc = tables.addFlow(f);
    if (rc != ZEMTA_E_NONE) return flowRefused(rc, f, path, r, tables);
  }
  return true;
}

}  // namespace zemta
