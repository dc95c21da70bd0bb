// SPDX-License-Identifier: Apache-2.0
// The OAM tables of the state file:
//   "oam": {"megs": [...], "meps": [...], "mips": [...], "remoteMps": [...],
//           "mlpGroups": [{..., "members": [lmepId, ...]}]}
// Tables are loaded in that order whatever the order of the keys, so every
// reference can be checked against the tables loaded before it.
#include "state/state_file.h"

namespace zemta {
namespace {

constexpr const char* kPath = "$.oam";

// Why the store refused an entry; `ref` names the field that refers to
// another table and what it refers to, for ZEMTA_E_DEPENDENCY.
struct Ref {
  const char* field;
  const char* what;
  uint32_t key;
};

bool refuse(StateReader& r, const std::string& path, const char* keyField, const char* what,
            uint32_t key, int32_t rc, const Ref& ref = {}) {
  if (rc == ZEMTA_E_EXISTS)
    return r.fail(StateReader::at(path, keyField),
                  std::string(what) + " " + std::to_string(key) + " listed twice");
  if (rc == ZEMTA_E_DEPENDENCY && ref.field)
    return r.fail(StateReader::at(path, ref.field),
                  std::string(ref.what) + " " + std::to_string(ref.key) + " does not exist");
  return r.fail(path, std::string(what) + " refused: " + statusText(rc));
}

using EntryLoader = bool (*)(const Json& j, const std::string& path, StateReader& r,
                            OamStore& oam);

// Loads each element of the array under `key`, if present.
bool loadTable(const Json& oamJson, const char* key, EntryLoader load, StateReader& r,
               OamStore& oam) {
  auto it = oamJson.find(key);
  if (it == oamJson.end()) return true;
  std::string path = StateReader::at(kPath, key);
  if (!r.array(*it, path)) return false;
  for (size_t i = 0; i < it->size(); ++i)
    if (!load((*it)[i], StateReader::at(path, i), r, oam)) return false;
  return true;
}

bool loadMeg(const Json& j, const std::string& path, StateReader& r, OamStore& oam) {
  if (!r.object(j, path,
                {"megIndex", "type", "megId", "level", "mgdInstType", "primVid", "mipCreation",
                 "ccmInterval"}))
    return false;
  uint32_t megIndex = 0;
  zemtaOamMegConfig_t c{};
  r.u32(j, path, "megIndex", &megIndex, 0xffffffffull, true);
  r.u32(j, path, "type", &c.megType);
  r.hexBytes(j, path, "megId", c.megId, sizeof c.megId);
  r.u16(j, path, "level", &c.level);
  r.u16(j, path, "mgdInstType", &c.mgdInstType);
  r.u32(j, path, "primVid", &c.primVid);
  r.u32(j, path, "mipCreation", &c.mipCreation);
  r.u32(j, path, "ccmInterval", &c.ccmInterval);
  if (!r.ok()) return false;
  int32_t rc = oam.addMeg(megIndex, c);
  return rc == ZEMTA_E_NONE || refuse(r, path, "megIndex", "MEG", megIndex, rc);
}

bool loadMep(const Json& j, const std::string& path, StateReader& r, OamStore& oam) {
  if (!r.object(j, path,
                {"lmepId", "megIndex", "mepId", "ifIndex", "direction", "mac", "ccmPriority",
                 "mlpRole", "livenessPortId"}))
    return false;
  uint32_t lmepId = 0;
  zemtaOamMepConfig_t c{};
  r.u32(j, path, "lmepId", &lmepId, 0xffffffffull, true);
  r.u32(j, path, "megIndex", &c.megIndex, 0xffffffffull, true);
  r.u16(j, path, "mepId", &c.mepId);
  r.u32(j, path, "ifIndex", &c.ifIndex);
  r.u32(j, path, "direction", &c.direction);
  r.mac(j, path, "mac", c.macAddr);
  r.u32(j, path, "ccmPriority", &c.ccmPriority);
  r.u32(j, path, "mlpRole", &c.mlpRole);
  r.u32(j, path, "livenessPortId", &c.livenessPortId);
  if (!r.ok()) return false;
  int32_t rc = oam.addMep(lmepId, c);
  return rc == ZEMTA_E_NONE ||
         refuse(r, path, "lmepId", "MEP", lmepId, rc, {"megIndex", "MEG", c.megIndex});
}

bool loadMip(const Json& j, const std::string& path, StateReader& r, OamStore& oam) {
  if (!r.object(j, path, {"localMpId", "megIndex", "ifIndex", "mac"})) return false;
  uint32_t localMpId = 0;
  zemtaOamMipConfig_t c{};
  r.u32(j, path, "localMpId", &localMpId, 0xffffffffull, true);
  r.u32(j, path, "megIndex", &c.megIndex, 0xffffffffull, true);
  r.u32(j, path, "ifIndex", &c.ifIndex);
  r.mac(j, path, "mac", c.macAddr);
  if (!r.ok()) return false;
  int32_t rc = oam.addMip(localMpId, c);
  return rc == ZEMTA_E_NONE ||
         refuse(r, path, "localMpId", "MIP", localMpId, rc, {"megIndex", "MEG", c.megIndex});
}

bool loadRemoteMp(const Json& j, const std::string& path, StateReader& r, OamStore& oam) {
  if (!r.object(j, path, {"rmpId", "lmepId", "kind", "mepId", "mac"})) return false;
  uint32_t rmpId = 0;
  zemtaOamRemoteMpConfig_t c{};
  r.u32(j, path, "rmpId", &rmpId, 0xffffffffull, true);
  r.u32(j, path, "lmepId", &c.lmepId, 0xffffffffull, true);
  r.u32(j, path, "kind", &c.kind);
  r.u16(j, path, "mepId", &c.mepId);
  r.mac(j, path, "mac", c.macAddr);
  if (!r.ok()) return false;
  int32_t rc = oam.addRemoteMp(rmpId, c);
  return rc == ZEMTA_E_NONE ||
         refuse(r, path, "rmpId", "remote MP", rmpId, rc, {"lmepId", "MEP", c.lmepId});
}

bool loadMlpGroup(const Json& j, const std::string& path, StateReader& r, OamStore& oam) {
  if (!r.object(j, path,
                {"mlpIndex", "arch", "holdOffTime", "wtrTime", "revertiveMode", "members"}))
    return false;
  uint32_t mlpIndex = 0;
  zemtaOamMlpGroupConfig_t c{};
  r.u32(j, path, "mlpIndex", &mlpIndex, 0xffffffffull, true);
  r.u32(j, path, "arch", &c.arch);
  r.u32(j, path, "holdOffTime", &c.holdOffTime);
  r.u32(j, path, "wtrTime", &c.wtrTime);
  r.u32(j, path, "revertiveMode", &c.revertiveMode);
  if (!r.ok()) return false;
  int32_t rc = oam.addMlpGroup(mlpIndex, c);
  if (rc != ZEMTA_E_NONE) return refuse(r, path, "mlpIndex", "MLP group", mlpIndex, rc);

  auto it = j.find("members");
  if (it == j.end()) return true;
  std::string mpath = StateReader::at(path, "members");
  if (!r.array(*it, mpath)) return false;
  for (size_t i = 0; i < it->size(); ++i) {
    std::string epath = StateReader::at(mpath, i);
    const Json& m = (*it)[i];
    if (!m.is_number_unsigned() || m.get<uint64_t>() > 0xffffffffull)
      return r.fail(epath, "expected a local MEP id (0 to 4294967295)");
    uint32_t lmepId = static_cast<uint32_t>(m.get<uint64_t>());
    rc = oam.addMlpMember(mlpIndex, lmepId);
    if (rc == ZEMTA_E_EXISTS)
      return r.fail(epath, "MEP " + std::to_string(lmepId) + " listed twice");
    if (rc == ZEMTA_E_DEPENDENCY)
      return r.fail(epath, "MEP " + std::to_string(lmepId) + " does not exist");
    if (rc != ZEMTA_E_NONE) return r.fail(epath, std::string("member refused: ") + statusText(rc));
  }
  return true;
}

}  // namespace

bool loadOam(const Json& j, StateReader& r, Tables& tables) {
  if (!r.object(j, kPath, {"megs", "meps", "mips", "remoteMps", "mlpGroups"})) return false;
  return loadTable(j, "megs", loadMeg, r, tables.oam) && loadTable(j, "meps", loadMep, r, tables.oam) &&
         loadTable(j, "mips", loadMip, r, tables.oam) &&
         loadTable(j, "remoteMps", loadRemoteMp, r, tables.oam) &&
         loadTable(j, "mlpGroups", loadMlpGroup, r, tables.oam);
}

}  // namespace zemta
