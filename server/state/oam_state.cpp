// SPDX-License-Identifier: Apache-2.0
// The OAM tables of the state file:
//   "oam": {"megs": [...], "meps": [...], "mips": [...], "remoteMps": [...],
//           "mlpGroups": [{..., "members": [lmepId, ...]}]}
// Each entry is its key and the fields record_fields.h describes. Tables
// are loaded in that order whatever the order of the keys, so every
// reference can be checked against the tables loaded before it.
#include "state/record_json.h"
#include "state/state_file.h"

namespace zemta {
namespace {

namespace rf = records;

// Root path for every message about the OAM tables.
constexpr const char* kPath = "$.oam";

// One table: how an entry is added and read back, what it is called in
// messages, and the field that names another table's entry.
struct OamTable {
  // Describes the entry's raw record: its size, key name, collection name and optional members
  // key, as used below.
  const rf::Record& r;
  const char* what;
  // add, get and next take the record as raw bytes; the lambdas in kTables view those bytes as the
  // table's config type.
  int32_t (*add)(OamStore&, uint32_t, const uint8_t*);
  int32_t (*get)(const OamStore&, uint32_t, uint8_t*);
  int32_t (*next)(const OamStore&, uint32_t, uint32_t*);
  const char* refField;  // nullptr: names nothing
  // The referenced table's name, used when the entry in refField does not exist.
  const char* refWhat;
};

// Views a raw record buffer of r.size bytes as the table's config struct.
template <typename C>
const C& as(const uint8_t* rec) {
  return *reinterpret_cast<const C*>(rec);
}
template <typename C>
C* as(uint8_t* rec) {
  return reinterpret_cast<C*>(rec);
}

// Both loading and saving walk this array in order: MEPs and MIPs name a MEG through megIndex and
// remote MPs name a MEP through lmepId, so each reference meets a table that is already loaded.
const OamTable kTables[] = {
    {rf::kMeg, "MEG",
     [](OamStore& o, uint32_t k, const uint8_t* c) { return o.addMeg(k, as<zemtaOamMegConfig_t>(c)); },
     [](const OamStore& o, uint32_t k, uint8_t* c) { return o.getMeg(k, as<zemtaOamMegConfig_t>(c), nullptr); },
     [](const OamStore& o, uint32_t k, uint32_t* n) { return o.nextMeg(k, n); }, nullptr, nullptr},
    {rf::kMep, "MEP",
     [](OamStore& o, uint32_t k, const uint8_t* c) { return o.addMep(k, as<zemtaOamMepConfig_t>(c)); },
     [](const OamStore& o, uint32_t k, uint8_t* c) { return o.getMep(k, as<zemtaOamMepConfig_t>(c), nullptr); },
     [](const OamStore& o, uint32_t k, uint32_t* n) { return o.nextMep(k, n); }, "megIndex", "MEG"},
    {rf::kMip, "MIP",
     [](OamStore& o, uint32_t k, const uint8_t* c) { return o.addMip(k, as<zemtaOamMipConfig_t>(c)); },
     [](const OamStore& o, uint32_t k, uint8_t* c) { return o.getMip(k, as<zemtaOamMipConfig_t>(c), nullptr); },
     [](const OamStore& o, uint32_t k, uint32_t* n) { return o.nextMip(k, n); }, "megIndex", "MEG"},
    {rf::kRemoteMp, "remote MP",
     [](OamStore& o, uint32_t k, const uint8_t* c) { return o.addRemoteMp(k, as<zemtaOamRemoteMpConfig_t>(c)); },
     [](const OamStore& o, uint32_t k, uint8_t* c) { return o.getRemoteMp(k, as<zemtaOamRemoteMpConfig_t>(c)); },
     [](const OamStore& o, uint32_t k, uint32_t* n) { return o.nextRemoteMp(k, n); }, "lmepId", "MEP"},
    {rf::kMlpGroup, "MLP group",
     [](OamStore& o, uint32_t k, const uint8_t* c) { return o.addMlpGroup(k, as<zemtaOamMlpGroupConfig_t>(c)); },
     [](const OamStore& o, uint32_t k, uint8_t* c) {
       return o.getMlpGroup(k, as<zemtaOamMlpGroupConfig_t>(c), nullptr);
     },
     [](const OamStore& o, uint32_t k, uint32_t* n) { return o.nextMlpGroup(k, n); }, nullptr, nullptr},
};

// Reads the referenced key from the record for an error message; 0 when the table names nothing or
// the field is not found.
uint32_t refValue(const OamTable& t, const uint8_t* rec) {
  const rf::Field* f = t.refField ? rf::findField(t.r, t.refField) : nullptr;
  return f ? rf::number(*f, rec) : 0;
}

bool loadMembers(const Json& j, const std::string& path, StateReader& r, OamStore& oam, uint32_t mlpIndex) {
  auto it = j.find("members");
  if (it == j.end()) return true;
  std::string mpath = StateReader::at(path, "members");
  if (!r.array(*it, mpath)) return false;
  for (size_t i = 0; i < it->size(); ++i) {
    std::string epath = StateReader::at(mpath, i);
    const Json& m = (*it)[i];
    // A member must be an unsigned integer no larger than 0xffffffff, so -1 or 4294967296 is
    // refused.
    if (!m.is_number_unsigned() || m.get<uint64_t>() > 0xffffffffull)
      return r.fail(epath, "expected a local MEP id (0 to 4294967295)");
    uint32_t lmepId = static_cast<uint32_t>(m.get<uint64_t>());
    // Members are added one by one as read: a duplicate gives ZEMTA_E_EXISTS and an unknown MEP
    // gives ZEMTA_E_DEPENDENCY.
    int32_t rc = oam.addMlpMember(mlpIndex, lmepId);
    if (rc == ZEMTA_E_EXISTS) return r.fail(epath, "MEP " + std::to_string(lmepId) + " listed twice");
    if (rc == ZEMTA_E_DEPENDENCY) return r.fail(epath, "MEP " + std::to_string(lmepId) + " does not exist");
    if (rc != ZEMTA_E_NONE) return r.fail(epath, std::string("member refused: ") + statusText(rc));
  }
  return true;
}

bool loadEntry(const OamTable& t, const Json& j, const std::string& path, StateReader& r, OamStore& oam) {
  // The allowed keys come from the record description, so every table checks its own set.
  if (!r.object(j, path, recordKeys(t.r))) return false;
  uint32_t key = 0;
  // The record starts zeroed, so fields absent from the entry are added as 0.
  std::vector<uint8_t> rec(t.r.size, 0);
  if (!r.u32(j, path, t.r.key, &key, 0xffffffffull, true) || !readRecord(j, path, r, t.r, rec.data()))
    return false;
  int32_t rc = t.add(oam, key, rec.data());
  if (rc == ZEMTA_E_EXISTS)
    return r.fail(StateReader::at(path, t.r.key), std::string(t.what) + " " + std::to_string(key) + " listed twice");
  // A dependency error is blamed on the reference field only for tables that have one; others get
  // the generic message.
  if (rc == ZEMTA_E_DEPENDENCY && t.refField)
    return r.fail(StateReader::at(path, t.refField),
                  std::string(t.refWhat) + " " + std::to_string(refValue(t, rec.data())) + " does not exist");
  if (rc != ZEMTA_E_NONE) return r.fail(path, std::string(t.what) + " refused: " + statusText(rc));
  // Members are read only after the entry has been added under its key, and only for records that
  // define a members key.
  return !t.r.members || loadMembers(j, path, r, oam, key);
}

}  // namespace

// The keys of "oam" are the collection names; loading follows kTables' order, not the order in the
// file, and an absent collection is skipped.
bool loadOam(const Json& j, StateReader& r, Tables& tables) {
  std::vector<std::string_view> keys;
  for (const auto& t : kTables) keys.push_back(t.r.collection);
  if (!r.object(j, kPath, keys)) return false;
  for (const auto& t : kTables) {
    auto it = j.find(t.r.collection);
    if (it == j.end()) continue;
    std::string path = StateReader::at(kPath, t.r.collection);
    if (!r.array(*it, path)) return false;
    for (size_t i = 0; i < it->size(); ++i)
      if (!loadEntry(t, (*it)[i], StateReader::at(path, i), r, tables.oam)) return false;
  }
  return true;
}

// Writes every collection, empty ones included, in kTables' order, each entry as its key plus the
// record's fields.
Json saveOam(const OamStore& oam) {
  Json out = Json::object();
  for (const auto& t : kTables) {
    Json entries = Json::array();
    std::vector<uint8_t> rec(t.r.size);
    // A key whose get does not return ZEMTA_E_NONE is left out of the output.
    auto emit = [&](uint32_t key) {
      if (t.get(oam, key, rec.data()) != ZEMTA_E_NONE) return;
      Json e = {{t.r.key, key}};
      writeRecord(t.r, rec.data(), e);
      if (t.r.members) {
        Json members = Json::array();
        uint32_t m = 0;
        // Member 0 is probed directly for the same reason as key 0: the next call returns only
        // members above the one given.
        if (oam.getMlpMember(key, 0) == ZEMTA_E_NONE) members.push_back(0);
        while (oam.nextMlpMember(key, m, &m) == ZEMTA_E_NONE) members.push_back(m);
        e[t.r.members] = members;
      }
      entries.push_back(std::move(e));
    };
    // Key 0 may be an entry; the next call finds only keys above the one given.
    emit(0);
    // next writes the following key into key, so the loop ends when no larger key exists.
    for (uint32_t key = 0; t.next(oam, key, &key) == ZEMTA_E_NONE;) emit(key);
    out[t.r.collection] = std::move(entries);
  }
  return out;
}

}  // namespace zemta
