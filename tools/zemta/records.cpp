// SPDX-License-Identifier: Apache-2.0
// zemta oam ... and zemta tunnel ...: each table's record is described once
// (field names as in the API records), and that description prints it as
// text or JSON and reads it from key=value words.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>

#include "parse.h"
#include "zemta.h"

namespace zemta::cli {
namespace {

enum class Kind { U8, U16, U32, Mac, Ip4, Bytes48 };

struct Field {
  const char* name;
  Kind kind;
  size_t offset;
  uint32_t onlyType = 0;  // tunnel ports: the port type this field belongs to (0: all)
};

#define F(T, f, k) Field{#f, Kind::k, offsetof(T, f)}
#define FT(T, name, path, k, type) Field{name, Kind::k, offsetof(T, path), type}

const Field kMegFields[] = {F(zemtaOamMegConfig_t, megType, U32), F(zemtaOamMegConfig_t, megId, Bytes48),
                            F(zemtaOamMegConfig_t, level, U16), F(zemtaOamMegConfig_t, mgdInstType, U16),
                            F(zemtaOamMegConfig_t, primVid, U32), F(zemtaOamMegConfig_t, mipCreation, U32),
                            F(zemtaOamMegConfig_t, ccmInterval, U32)};
const Field kMepFields[] = {F(zemtaOamMepConfig_t, megIndex, U32), F(zemtaOamMepConfig_t, mepId, U16),
                            F(zemtaOamMepConfig_t, ifIndex, U32), F(zemtaOamMepConfig_t, direction, U32),
                            F(zemtaOamMepConfig_t, macAddr, Mac), F(zemtaOamMepConfig_t, ccmPriority, U32),
                            F(zemtaOamMepConfig_t, mlpRole, U32),
                            F(zemtaOamMepConfig_t, livenessPortId, U32)};
const Field kMipFields[] = {F(zemtaOamMipConfig_t, megIndex, U32), F(zemtaOamMipConfig_t, ifIndex, U32),
                            F(zemtaOamMipConfig_t, macAddr, Mac)};
const Field kRmpFields[] = {F(zemtaOamRemoteMpConfig_t, lmepId, U32), F(zemtaOamRemoteMpConfig_t, kind, U32),
                            F(zemtaOamRemoteMpConfig_t, mepId, U16),
                            F(zemtaOamRemoteMpConfig_t, macAddr, Mac)};
const Field kMlpFields[] = {F(zemtaOamMlpGroupConfig_t, arch, U32),
                            F(zemtaOamMlpGroupConfig_t, holdOffTime, U32),
                            F(zemtaOamMlpGroupConfig_t, wtrTime, U32),
                            F(zemtaOamMlpGroupConfig_t, revertiveMode, U32)};
const Field kTenantFields[] = {F(zemtaTunnelTenantConfig_t, protocol, U32), F(zemtaTunnelTenantConfig_t, vnid, U32),
                               F(zemtaTunnelTenantConfig_t, mcastIp, Ip4),
                               F(zemtaTunnelTenantConfig_t, mcastNextHopId, U32)};
constexpr uint32_t kAcc = ZEMTA_TUNNEL_PORT_ACCESS, kEnd = ZEMTA_TUNNEL_PORT_ENDPOINT;
const Field kPortFields[] = {
    F(zemtaTunnelPortConfig_t, type, U32), F(zemtaTunnelPortConfig_t, protocol, U32),
    FT(zemtaTunnelPortConfig_t, "physPort", cfg.access.physPort, U32, kAcc),
    FT(zemtaTunnelPortConfig_t, "vlanId", cfg.access.vlanId, U16, kAcc),
    FT(zemtaTunnelPortConfig_t, "etag", cfg.access.etag, U16, kAcc),
    FT(zemtaTunnelPortConfig_t, "untagged", cfg.access.untagged, U16, kAcc),
    FT(zemtaTunnelPortConfig_t, "useEtag", cfg.access.useEtag, U16, kAcc),
    FT(zemtaTunnelPortConfig_t, "remoteIp", cfg.endpoint.remoteIp, Ip4, kEnd),
    FT(zemtaTunnelPortConfig_t, "localIp", cfg.endpoint.localIp, Ip4, kEnd),
    FT(zemtaTunnelPortConfig_t, "ttl", cfg.endpoint.ttl, U32, kEnd),
    FT(zemtaTunnelPortConfig_t, "ecmp", cfg.endpoint.ecmp, U32, kEnd),
    FT(zemtaTunnelPortConfig_t, "nextHopId", cfg.endpoint.nextHopId, U32, kEnd),
    FT(zemtaTunnelPortConfig_t, "termDestUdpPort", vxlan.termDestUdpPort, U16, kEnd),
    FT(zemtaTunnelPortConfig_t, "initDestUdpPort", vxlan.initDestUdpPort, U16, kEnd),
    FT(zemtaTunnelPortConfig_t, "srcUdpPort", vxlan.srcUdpPort, U16, kEnd),
    FT(zemtaTunnelPortConfig_t, "useEntropy", vxlan.useEntropy, U16, kEnd)};
const Field kNextHopFields[] = {F(zemtaTunnelNextHopConfig_t, protocol, U32),
                                F(zemtaTunnelNextHopConfig_t, srcMac, Mac),
                                F(zemtaTunnelNextHopConfig_t, dstMac, Mac),
                                F(zemtaTunnelNextHopConfig_t, physPort, U32),
                                F(zemtaTunnelNextHopConfig_t, vlanId, U16)};
const Field kEcmpFields[] = {F(zemtaTunnelEcmpGroupConfig_t, protocol, U32)};
#undef F
#undef FT

// One table: its name on the command line, its key, record and calls. The
// calls are wrapped to one shape so the table below can hold them all.
struct Table {
  const char* name;
  const char* keyName;
  const Field* fields;
  size_t fieldCount;
  size_t size;
  int32_t (*get)(uint32_t, void*);
  int32_t (*next)(uint32_t, uint32_t*);
  int32_t (*add)(uint32_t, const void*);
  int32_t (*mod)(uint32_t, const void*);
  int32_t (*del)(uint32_t);
  const char* addName;
  const char* modName;
  const char* delName;
  // Members: (owner, member) lists walked from 0, if the table has them.
  int32_t (*nextMember)(uint32_t, uint32_t, uint32_t*) = nullptr;
  int32_t (*addMember)(uint32_t, uint32_t) = nullptr;
  int32_t (*delMember)(uint32_t, uint32_t) = nullptr;
  const char* memberName = nullptr;
};

template <typename C, typename S, int32_t (*G)(uint32_t, C*, S*)>
int32_t getWith(uint32_t k, void* c) {
  return G(k, static_cast<C*>(c), nullptr);
}
int32_t getRmp(uint32_t k, void* c) { return zemtaOamRemoteMpGet(k, static_cast<zemtaOamRemoteMpConfig_t*>(c)); }
template <typename C, int32_t (*A)(uint32_t, const C*)>
int32_t putWith(uint32_t k, const void* c) {
  return A(k, static_cast<const C*>(c));
}
int32_t nextMlpMember(uint32_t g, uint32_t m, uint32_t* n) { return zemtaOamMepProtectionNextGet(g, m, n); }

#define TABLE(name, key, fields, C, S, Api, ApiGet)                                                  \
  name, key, fields, std::size(fields), sizeof(C), getWith<C, S, zemta##ApiGet##Get>,                \
      zemta##ApiGet##NextGet, putWith<C, zemta##Api##Add>, putWith<C, zemta##Api##Modify>,          \
      zemta##Api##Delete, "zemta" #Api "Add", "zemta" #Api "Modify", "zemta" #Api "Delete"

const Table kOamTables[] = {
    {TABLE("meg", "megIndex", kMegFields, zemtaOamMegConfig_t, zemtaOamMegStatus_t, OamMeg, OamMeg)},
    {TABLE("mep", "lmepId", kMepFields, zemtaOamMepConfig_t, zemtaOamMepStatus_t, OamMep, OamMep)},
    {TABLE("mip", "localMpId", kMipFields, zemtaOamMipConfig_t, zemtaOamMipStatus_t, OamMip, OamMip)},
    {"rmp", "rmpId", kRmpFields, std::size(kRmpFields), sizeof(zemtaOamRemoteMpConfig_t), getRmp,
     zemtaOamRemoteMpNextGet, putWith<zemtaOamRemoteMpConfig_t, zemtaOamRemoteMpAdd>,
     putWith<zemtaOamRemoteMpConfig_t, zemtaOamRemoteMpModify>, zemtaOamRemoteMpDelete,
     "zemtaOamRemoteMpAdd", "zemtaOamRemoteMpModify", "zemtaOamRemoteMpDelete"},
    {TABLE("mlp", "mlpIndex", kMlpFields, zemtaOamMlpGroupConfig_t, zemtaOamMlpGroupStatus_t,
           OamMLPGroup, OamMLPGroup),
     nextMlpMember, zemtaOamMepProtectionAdd, zemtaOamMepProtectionDelete, "members"},
};

const Table kTunnelTables[] = {
    {TABLE("tenant", "tenantId", kTenantFields, zemtaTunnelTenantConfig_t, zemtaTunnelTenantStatus_t,
           TunnelTenant, TunnelTenant)},
    {TABLE("port", "portId", kPortFields, zemtaTunnelPortConfig_t, zemtaTunnelPortStatus_t, TunnelPort,
           TunnelPort),
     zemtaTunnelPortTenantNextGet, zemtaTunnelPortTenantAdd, zemtaTunnelPortTenantDelete, "tenants"},
    {TABLE("nexthop", "nextHopId", kNextHopFields, zemtaTunnelNextHopConfig_t, zemtaTunnelNextHopStatus_t,
           TunnelNextHop, TunnelNextHop)},
    {TABLE("ecmp", "groupId", kEcmpFields, zemtaTunnelEcmpGroupConfig_t, zemtaTunnelEcmpGroupStatus_t,
           TunnelEcmpNextHopGroup, TunnelEcmpNextHopGroup),
     zemtaTunnelEcmpNextHopGroupMemberNextGet, zemtaTunnelEcmpNextHopGroupMemberAdd,
     zemtaTunnelEcmpNextHopGroupMemberDelete, "members"},
};
#undef TABLE

uint32_t recordType(const Table& t, const uint8_t* rec) {
  if (t.fields != kPortFields) return 0;
  uint32_t type;
  memcpy(&type, rec, sizeof type);
  return type;
}

std::string fieldValue(const Field& f, const uint8_t* rec, bool json) {
  const uint8_t* p = rec + f.offset;
  switch (f.kind) {
    case Kind::U8: return std::to_string(*p);
    case Kind::U16: {
      uint16_t v;
      memcpy(&v, p, sizeof v);
      return std::to_string(v);
    }
    case Kind::U32: {
      uint32_t v;
      memcpy(&v, p, sizeof v);
      return std::to_string(v);
    }
    case Kind::Mac: return json ? "\"" + macText(p) + "\"" : macText(p);
    case Kind::Ip4: {
      uint32_t v;
      memcpy(&v, p, sizeof v);
      return json ? "\"" + ip4Text(v) + "\"" : ip4Text(v);
    }
    case Kind::Bytes48: {
      size_t n = 48;
      while (n > 0 && p[n - 1] == 0) --n;
      std::string s;
      for (size_t i = 0; i < n; ++i) s += fmt::format("{:02x}", p[i]);
      if (s.empty()) s = "00";
      return json ? "\"" + s + "\"" : s;
    }
  }
  return {};
}

bool setField(const Field& f, std::string_view text, uint8_t* rec) {
  uint8_t* p = rec + f.offset;
  uint64_t v = 0;
  switch (f.kind) {
    case Kind::U8:
      if (!parseNumber(text, 0xff, &v)) return false;
      *p = static_cast<uint8_t>(v);
      return true;
    case Kind::U16: {
      if (!parseNumber(text, 0xffff, &v)) return false;
      uint16_t x = static_cast<uint16_t>(v);
      memcpy(p, &x, sizeof x);
      return true;
    }
    case Kind::U32: {
      if (!parseNumber(text, 0xffffffffu, &v)) return false;
      uint32_t x = static_cast<uint32_t>(v);
      memcpy(p, &x, sizeof x);
      return true;
    }
    case Kind::Mac: return parseMac(text, p);
    case Kind::Ip4: {
      uint32_t x;
      if (!parseIp4(text, &x)) return false;
      memcpy(p, &x, sizeof x);
      return true;
    }
    case Kind::Bytes48: {
      // Hex digits, two per byte (separators ':' and '-' allowed).
      std::string hex;
      for (char c : text)
        if (c != ':' && c != '-') hex += c;
      if (hex.size() % 2 || hex.size() > 96) return false;
      memset(p, 0, 48);
      for (size_t i = 0; i < hex.size(); i += 2) {
        if (!parseNumber("0x" + hex.substr(i, 2), 0xff, &v)) return false;
        p[i / 2] = static_cast<uint8_t>(v);
      }
      return true;
    }
  }
  return false;
}

std::vector<uint32_t> membersOf(const Table& t, uint32_t key) {
  std::vector<uint32_t> out;
  uint32_t m = 0;
  while (t.nextMember && t.nextMember(key, m, &m) == ZEMTA_E_NONE) out.push_back(m);
  return out;
}

int show(const Options& o, const Table& t, const char* object) {
  Out out;
  std::vector<uint8_t> rec(t.size);
  bool first = true;
  if (o.json) out.print("{{\"{}\":[", t.name);
  auto emit = [&](uint32_t key) {
    if (t.get(key, rec.data()) != ZEMTA_E_NONE) return;
    uint32_t type = recordType(t, rec.data());
    if (o.json) out.print("{}\n{{\"{}\":{}", first ? "" : ",", t.keyName, key);
    else out.print("{} {} {}={}", object, t.name, t.keyName, key);
    for (size_t i = 0; i < t.fieldCount; ++i) {
      const Field& f = t.fields[i];
      if (f.onlyType && f.onlyType != type) continue;
      if (o.json) out.print(",\"{}\":{}", f.name, fieldValue(f, rec.data(), true));
      else out.print(" {}={}", f.name, fieldValue(f, rec.data(), false));
    }
    if (strcmp(object, "oam") == 0) out.print("{}", oamStateText(t.name, key, o.json));
    if (t.nextMember) {
      auto members = membersOf(t, key);
      if (o.json) out.print(",\"{}\":[{}]", t.memberName, fmt::join(members, ","));
      else out.print(" {}={}", t.memberName, fmt::join(members, ","));
    }
    if (o.json)
      out.print("}}");
    else
      out.print("\n");
    first = false;
  };
  emit(0);
  uint32_t key = 0;
  while (t.next(key, &key) == ZEMTA_E_NONE) emit(key);
  if (o.json) out.print("{}]}}\n", first ? "" : "\n");
  return kExitOk;
}

// add/mod KEY=N field=value... [members=a,b]; del KEY=N (or the bare number).
int change(const Table& t, const std::string& verb, const Args& args) {
  std::vector<uint8_t> rec(t.size, 0);
  std::optional<uint32_t> key;
  std::vector<uint32_t> members;
  bool haveMembers = false;
  for (size_t i = 2; i < args.size(); ++i) {
    std::string_view w = args[i];
    size_t eq = w.find('=');
    std::string_view k = w.substr(0, eq), v = eq == std::string_view::npos ? "" : w.substr(eq + 1);
    uint64_t n;
    if (eq == std::string_view::npos && !key && parseNumber(w, 0xffffffffu, &n)) {
      key = static_cast<uint32_t>(n);
      continue;
    }
    if (k == t.keyName || k == "id") {
      if (!parseNumber(v, 0xffffffffu, &n)) return usage(fmt::format("bad {} \"{}\"", t.keyName, w));
      key = static_cast<uint32_t>(n);
      continue;
    }
    if (t.memberName && k == t.memberName) {
      haveMembers = true;
      while (!v.empty()) {
        size_t comma = v.find(',');
        if (!parseNumber(v.substr(0, comma), 0xffffffffu, &n)) return usage(fmt::format("bad member in \"{}\"", w));
        members.push_back(static_cast<uint32_t>(n));
        v = comma == std::string_view::npos ? std::string_view() : v.substr(comma + 1);
      }
      continue;
    }
    const Field* f = nullptr;
    for (size_t j = 0; j < t.fieldCount; ++j)
      if (k == t.fields[j].name) f = &t.fields[j];
    if (!f || verb == "del") return usage(fmt::format("{}: unknown word \"{}\"", t.name, w));
    if (!setField(*f, v, rec.data())) return usage(fmt::format("{}: bad value \"{}\"", t.name, w));
  }
  if (!key) return usage(fmt::format("{} {}: give {}=N", t.name, verb, t.keyName));
  std::string where = fmt::format("{} {}", t.name, *key);
  if (verb == "del") {
    // Members go first: a table entry with members is still in use.
    for (uint32_t m : membersOf(t, *key)) {
      int32_t rc = t.delMember(*key, m);
      if (rc != ZEMTA_E_NONE) return callFailed("member delete", rc, where);
    }
    int32_t rc = t.del(*key);
    return rc ? callFailed(t.delName, rc, where) : kExitOk;
  }
  if (verb == "mod") {
    // Fields not given keep their values.
    std::vector<uint8_t> old(t.size);
    int32_t rc = t.get(*key, old.data());
    if (rc != ZEMTA_E_NONE) return callFailed("Get", rc, where);
    std::vector<uint8_t> merged = old;
    for (size_t i = 2; i < args.size(); ++i) {
      std::string_view w = args[i];
      size_t eq = w.find('=');
      for (size_t j = 0; eq != std::string_view::npos && j < t.fieldCount; ++j)
        if (w.substr(0, eq) == t.fields[j].name) setField(t.fields[j], w.substr(eq + 1), merged.data());
    }
    rc = t.mod(*key, merged.data());
    if (rc != ZEMTA_E_NONE) return callFailed(t.modName, rc, where);
  } else {
    int32_t rc = t.add(*key, rec.data());
    if (rc != ZEMTA_E_NONE) return callFailed(t.addName, rc, where);
  }
  if (haveMembers && t.nextMember) {
    std::vector<uint32_t> now = membersOf(t, *key);
    for (uint32_t m : now)
      if (std::find(members.begin(), members.end(), m) == members.end()) {
        int32_t rc = t.delMember(*key, m);
        if (rc != ZEMTA_E_NONE) return callFailed("member delete", rc, where);
      }
    for (uint32_t m : members)
      if (std::find(now.begin(), now.end(), m) == now.end()) {
        int32_t rc = t.addMember(*key, m);
        if (rc != ZEMTA_E_NONE) return callFailed("member add", rc, fmt::format("{} member {}", where, m));
      }
  }
  return kExitOk;
}

template <size_t N>
int tableCommand(const Options& o, const Args& args, const Table (&tables)[N], const char* object) {
  if (args.empty()) {
    int status = kExitOk;
    for (const auto& t : tables) status |= show(o, t, object);
    return status;
  }
  for (const auto& t : tables) {
    if (args[0] != t.name) continue;
    std::string verb = args.size() > 1 ? args[1] : "show";
    if (verb == "show") return show(o, t, object);
    if (verb == "add" || verb == "mod" || verb == "del") return change(t, verb, args);
    return usage(fmt::format("unknown verb \"{} {} {}\" (show, add, mod, del)", object, t.name, verb));
  }
  std::string names;
  for (const auto& t : tables) names += std::string(names.empty() ? "" : ", ") + t.name;
  return usage(fmt::format("unknown table \"{} {}\" ({})", object, args[0], names));
}

}  // namespace

int oamCommand(const Options& o, const Args& args) {
  if (!args.empty() && args[0] == "ping") return oamPing(args);
  return tableCommand(o, args, kOamTables, "oam");
}
int tunnelCommand(const Options& o, const Args& args) {
  return tableCommand(o, args, kTunnelTables, "tunnel");
}

}  // namespace zemta::cli
