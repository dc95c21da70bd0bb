// SPDX-License-Identifier: Apache-2.0
#include "record_fields.h"

#include <cstring>
#include <iterator>

#include "frame_text.h"
#include "parse.h"

namespace zemta::records {
namespace {

// Default for both VXLAN destination UDP port fields of a tunnel port.
constexpr uint32_t kVxlanUdpPort = 4789;
// Largest value a 12-bit VLAN ID can hold; used as the input limit for both vlan fields.
constexpr uint32_t kMaxVlan = 4095;

// Name tables end with a null name, because every loop over them stops at the first entry whose
// name is null.
const ValueName kProtocols[] = {{"vxlan", ZEMTA_TUNNEL_PROTO_VXLAN}, {nullptr, 0}};
const ValueName kPortTypes[] = {{"endpoint", ZEMTA_TUNNEL_PORT_ENDPOINT},
                                {"access", ZEMTA_TUNNEL_PORT_ACCESS},
                                {nullptr, 0}};

// Reads through memcpy so that any offset works without alignment or aliasing concerns; the value
// keeps the host byte order as stored in the record.
uint32_t u32At(const uint8_t* rec, size_t offset) {
  uint32_t v;
  memcpy(&v, rec + offset, sizeof v);
  return v;
}

using Port = zemtaTunnelPortConfig_t;
// Port kind predicates read the raw type word. Field tables use them to decide whether a field
// applies to the record as filled so far.
bool isAccess(const uint8_t* rec) { return u32At(rec, offsetof(Port, type)) == ZEMTA_TUNNEL_PORT_ACCESS; }
bool isEndpoint(const uint8_t* rec) {
  return u32At(rec, offsetof(Port, type)) == ZEMTA_TUNNEL_PORT_ENDPOINT;
}
// The endpoint ecmp word picks how nextHopId is read: zero means a single next hop, and any
// non-zero value means an ECMP group.
bool viaNextHop(const uint8_t* rec) { return isEndpoint(rec) && !u32At(rec, offsetof(Port, cfg.endpoint.ecmp)); }
bool viaEcmp(const uint8_t* rec) { return isEndpoint(rec) && u32At(rec, offsetof(Port, cfg.endpoint.ecmp)); }
bool isVxlanEndpoint(const uint8_t* rec) {
  return isEndpoint(rec) && u32At(rec, offsetof(Port, protocol)) == ZEMTA_TUNNEL_PROTO_VXLAN;
}
// Writes the ecmp word directly, without going through setNumber, so no onSet hook runs again.
void setEcmp(uint8_t* rec, uint32_t v) { memcpy(rec + offsetof(Port, cfg.endpoint.ecmp), &v, sizeof v); }
void useNextHop(uint8_t* rec) { setEcmp(rec, 0); }
void useEcmp(uint8_t* rec) { setEcmp(rec, 1); }

// Offsets are narrowed to 16 bits, so every field must start within the first 65535 bytes of its
// struct.
#define AT(T, f) static_cast<uint16_t>(offsetof(T, f))

const Field kMegFields[] = {
    {"type", "megType", Kind::U32, AT(zemtaOamMegConfig_t, megType)},
    {"megId", nullptr, Kind::Hex48, AT(zemtaOamMegConfig_t, megId)},
    {"level", nullptr, Kind::U16, AT(zemtaOamMegConfig_t, level)},
    {"mgdInstType", nullptr, Kind::U16, AT(zemtaOamMegConfig_t, mgdInstType)},
    {"primVid", nullptr, Kind::U32, AT(zemtaOamMegConfig_t, primVid)},
    {"mipCreation", nullptr, Kind::U32, AT(zemtaOamMegConfig_t, mipCreation)},
    {"ccmInterval", nullptr, Kind::U32, AT(zemtaOamMegConfig_t, ccmInterval)},
};
// The trailing true marks megIndex as required: a whole fill fails with "missing" when the source
// lacks it.
const Field kMepFields[] = {
    {"megIndex", nullptr, Kind::U32, AT(zemtaOamMepConfig_t, megIndex), 0, 0, true},
    {"mepId", nullptr, Kind::U16, AT(zemtaOamMepConfig_t, mepId)},
    {"ifIndex", nullptr, Kind::U32, AT(zemtaOamMepConfig_t, ifIndex)},
    {"direction", nullptr, Kind::U32, AT(zemtaOamMepConfig_t, direction)},
    {"mac", "macAddr", Kind::Mac, AT(zemtaOamMepConfig_t, macAddr)},
    {"ccmPriority", nullptr, Kind::U32, AT(zemtaOamMepConfig_t, ccmPriority)},
    {"mlpRole", nullptr, Kind::U32, AT(zemtaOamMepConfig_t, mlpRole)},
    {"livenessPortId", nullptr, Kind::U32, AT(zemtaOamMepConfig_t, livenessPortId)},
};
const Field kMipFields[] = {
    {"megIndex", nullptr, Kind::U32, AT(zemtaOamMipConfig_t, megIndex), 0, 0, true},
    {"ifIndex", nullptr, Kind::U32, AT(zemtaOamMipConfig_t, ifIndex)},
    {"mac", "macAddr", Kind::Mac, AT(zemtaOamMipConfig_t, macAddr)},
};
const Field kRemoteMpFields[] = {
    {"lmepId", nullptr, Kind::U32, AT(zemtaOamRemoteMpConfig_t, lmepId), 0, 0, true},
    {"kind", nullptr, Kind::U32, AT(zemtaOamRemoteMpConfig_t, kind)},
    {"mepId", nullptr, Kind::U16, AT(zemtaOamRemoteMpConfig_t, mepId)},
    {"mac", "macAddr", Kind::Mac, AT(zemtaOamRemoteMpConfig_t, macAddr)},
};
const Field kMlpGroupFields[] = {
    {"arch", nullptr, Kind::U32, AT(zemtaOamMlpGroupConfig_t, arch)},
    {"holdOffTime", nullptr, Kind::U32, AT(zemtaOamMlpGroupConfig_t, holdOffTime)},
    {"wtrTime", nullptr, Kind::U32, AT(zemtaOamMlpGroupConfig_t, wtrTime)},
    {"revertiveMode", nullptr, Kind::U32, AT(zemtaOamMlpGroupConfig_t, revertiveMode)},
};

const ValueName kDefectBits[] = {{"loc", ZEMTA_OAM_DEFECT_LOC},
                                 {"rdi", ZEMTA_OAM_DEFECT_RDI},
                                 {"xcon-maid", ZEMTA_OAM_DEFECT_XCON_MAID},
                                 {"xcon-level", ZEMTA_OAM_DEFECT_XCON_LEVEL},
                                 {"unknown-mep", ZEMTA_OAM_DEFECT_UNKNOWN_MEP},
                                 {"interval", ZEMTA_OAM_DEFECT_INTERVAL},
                                 {nullptr, 0}};
const ValueName kMepFlagBits[] = {{"sending", ZEMTA_OAM_MEP_SENDING}, {"rdi", ZEMTA_OAM_MEP_RDI}, {nullptr, 0}};
const ValueName kRmpStates[] = {{"waiting", ZEMTA_OAM_RMP_WAITING},
                                {"up", ZEMTA_OAM_RMP_UP},
                                {"lost", ZEMTA_OAM_RMP_LOST},
                                {nullptr, 0}};

// Turns on name output for a field: text and json print the matching name instead of the number,
// and Bits32 fields list the names of the set bits.
Field named(Field f, const ValueName* names) {
  f.names = names;
  f.byName = true;
  return f;
}

using MepState = zemtaOamMepState_t;
// Counters are U64 and are read in full by text and counter, but setNumber can only write 32-bit
// values into them.
const Field kMepStateFields[] = {
    named({"defects", nullptr, Kind::Bits32, AT(MepState, defects)}, kDefectBits),
    named({"flags", nullptr, Kind::Bits32, AT(MepState, flags)}, kMepFlagBits),
    {"ccmsSent", nullptr, Kind::U64, AT(MepState, ccmsSent)},
    {"ccmsReceived", nullptr, Kind::U64, AT(MepState, ccmsReceived)},
    {"sequenceErrors", nullptr, Kind::U64, AT(MepState, sequenceErrors)},
    {"crossConnectCcms", nullptr, Kind::U64, AT(MepState, crossConnectCcms)},
    {"errorCcms", nullptr, Kind::U64, AT(MepState, errorCcms)},
    {"lbrsSent", nullptr, Kind::U64, AT(MepState, lbrsSent)},
    {"lbrsReceived", nullptr, Kind::U64, AT(MepState, lbrsReceived)},
};
using RmpState = zemtaOamRemoteMpState_t;
const Field kRemoteMpStateFields[] = {
    named({"state", nullptr, Kind::U32, AT(RmpState, state)}, kRmpStates),
    {"rdi", nullptr, Kind::Bool32, AT(RmpState, rdi)},
    {"lastHeardMs", nullptr, Kind::U64, AT(RmpState, lastHeardMs)},
    {"nowMs", nullptr, Kind::U64, AT(RmpState, nowMs)},
    {"ccmsReceived", nullptr, Kind::U64, AT(RmpState, ccmsReceived)},
    {"sequenceErrors", nullptr, Kind::U64, AT(RmpState, sequenceErrors)},
    {"lastSequence", nullptr, Kind::U32, AT(RmpState, lastSequence)},
    {"mac", nullptr, Kind::Mac, AT(RmpState, macAddr)},
};

// An omitZero field is hidden by shown while its value is zero, e.g. a tenant with no multicast
// group.
Field optional(Field f) {
  f.omitZero = true;
  return f;
}

// Protocol defaults to VXLAN and accepts "vxlan" on input. byName stays false, so text and json
// print the number.
Field protocolField(uint16_t offset) {
  Field f{"protocol", nullptr, Kind::U32, offset, 0, ZEMTA_TUNNEL_PROTO_VXLAN};
  f.names = kProtocols;
  return f;
}

// srcMac, dstMac and port are required. vlan is capped at 4095 by its explicit max.
const Field kNextHopFields[] = {
    protocolField(AT(zemtaTunnelNextHopConfig_t, protocol)),
    {"srcMac", nullptr, Kind::Mac, AT(zemtaTunnelNextHopConfig_t, srcMac), 0, 0, true},
    {"dstMac", nullptr, Kind::Mac, AT(zemtaTunnelNextHopConfig_t, dstMac), 0, 0, true},
    {"port", "physPort", Kind::U32, AT(zemtaTunnelNextHopConfig_t, physPort), 0, 0, true},
    {"vlan", "vlanId", Kind::U16, AT(zemtaTunnelNextHopConfig_t, vlanId), kMaxVlan},
};
const Field kEcmpGroupFields[] = {protocolField(AT(zemtaTunnelEcmpGroupConfig_t, protocol))};
const Field kTenantFields[] = {
    protocolField(AT(zemtaTunnelTenantConfig_t, protocol)),
    {"vnid", nullptr, Kind::U32, AT(zemtaTunnelTenantConfig_t, vnid), 0, 0, true},
    optional({"mcastGroup", "mcastIp", Kind::Ip4, AT(zemtaTunnelTenantConfig_t, mcastIp)}),
    optional({"mcastNextHop", "mcastNextHopId", Kind::U32, AT(zemtaTunnelTenantConfig_t, mcastNextHopId)}),
};

// Access-only field: fill rejects it with "only for access ports" unless the record's type is
// already access.
Field accessField(const char* name, const char* alias, Kind kind, uint16_t offset, uint32_t max = 0,
                  bool required = false) {
  Field f{name, alias, kind, offset, max, 0, required, isAccess};
  f.onlyFor = "access ports";
  return f;
}
// Endpoint field with a default and an applies predicate. Its onlyFor text names the kind of
// record the field is limited to.
Field endpointField(const char* name, const char* alias, Kind kind, uint16_t offset, uint32_t max,
                    uint32_t def, bool (*applies)(const uint8_t*), const char* onlyFor = "endpoints") {
  Field f{name, alias, kind, offset, max, def, false, applies};
  f.onlyFor = onlyFor;
  return f;
}

// Order matters: fill handles fields in table order, so type and protocol must come before the
// fields whose applies predicates read them.
const Field kTunnelPortFields[] = {
    [] {
      // type is required, limited to 0xffff, and may be given as "endpoint" or "access".
      Field f{"type", nullptr, Kind::U32, AT(Port, type), 0xffff, 0, true};
      f.names = kPortTypes;
      return f;
    }(),
    protocolField(AT(Port, protocol)),
    accessField("port", "physPort", Kind::U32, AT(Port, cfg.access.physPort), 0, true),
    accessField("vlan", "vlanId", Kind::U16, AT(Port, cfg.access.vlanId), kMaxVlan),
    accessField("etag", nullptr, Kind::U16, AT(Port, cfg.access.etag)),
    accessField("untagged", nullptr, Kind::Bool16, AT(Port, cfg.access.untagged)),
    accessField("useEtag", nullptr, Kind::Bool16, AT(Port, cfg.access.useEtag)),
    [] {
      Field f = endpointField("remoteIp", nullptr, Kind::Ip4, AT(Port, cfg.endpoint.remoteIp), 0, 0, isEndpoint);
      f.required = true;
      return f;
    }(),
    [] {
      Field f = endpointField("localIp", nullptr, Kind::Ip4, AT(Port, cfg.endpoint.localIp), 0, 0, isEndpoint);
      f.required = true;
      return f;
    }(),
    endpointField("ttl", nullptr, Kind::U32, AT(Port, cfg.endpoint.ttl), 255, 64, isEndpoint),
    // One of the two: the ecmp flag says which the ID is.
    [] {
      // nextHop and ecmpGroup share the nextHopId slot. Setting either one also sets the ecmp flag
      // through onSet, and shown displays only the one that matches the flag.
      Field f = endpointField("nextHop", "nextHopId", Kind::U32, AT(Port, cfg.endpoint.nextHopId), 0, 0,
                              isEndpoint);
      f.shows = viaNextHop;
      f.onSet = useNextHop;
      return f;
    }(),
    [] {
      Field f = endpointField("ecmpGroup", nullptr, Kind::U32, AT(Port, cfg.endpoint.nextHopId), 0, 0,
                              isEndpoint);
      f.shows = viaEcmp;
      f.onSet = useEcmp;
      return f;
    }(),
    [] {
      // Legacy ecmp is never shown and never defaulted, but it is still read when present. Because
      // it comes after nextHop and ecmpGroup, an explicit value overrides the flag they set.
      Field f = endpointField("ecmp", nullptr, Kind::U32, AT(Port, cfg.endpoint.ecmp), 1, 0, isEndpoint);
      f.legacy = true;
      return f;
    }(),
    endpointField("termDestUdpPort", nullptr, Kind::U16, AT(Port, vxlan.termDestUdpPort), 0, kVxlanUdpPort,
                  isVxlanEndpoint, "VXLAN endpoints"),
    endpointField("initDestUdpPort", nullptr, Kind::U16, AT(Port, vxlan.initDestUdpPort), 0, kVxlanUdpPort,
                  isVxlanEndpoint, "VXLAN endpoints"),
    endpointField("srcUdpPort", nullptr, Kind::U16, AT(Port, vxlan.srcUdpPort), 0, 0, isVxlanEndpoint,
                  "VXLAN endpoints"),
    endpointField("useEntropy", nullptr, Kind::Bool16, AT(Port, vxlan.useEntropy), 0, 0, isVxlanEndpoint,
                  "VXLAN endpoints"),
};
const Field kTunnelPortStatsFields[] = {
    {"rxFrames", nullptr, Kind::U64, AT(zemtaTunnelPortStats_t, rxFrames)},
    {"rxBytes", nullptr, Kind::U64, AT(zemtaTunnelPortStats_t, rxBytes)},
    {"txFrames", nullptr, Kind::U64, AT(zemtaTunnelPortStats_t, txFrames)},
    {"txBytes", nullptr, Kind::U64, AT(zemtaTunnelPortStats_t, txBytes)},
    {"rxDrops", nullptr, Kind::U64, AT(zemtaTunnelPortStats_t, rxDrops)},
    {"txDrops", nullptr, Kind::U64, AT(zemtaTunnelPortStats_t, txDrops)},
};
#undef AT

// N comes from the array size and the record size from T, so the field count and the byte size
// cannot drift from the tables.
template <typename T, size_t N>
constexpr Record record(const char* table, const char* collection, const char* key, const char* keyAlias,
                        const Field (&fields)[N], const char* members = nullptr) {
  return Record{table, collection, key, keyAlias, fields, N, sizeof(T), members};
}

}  // namespace

const Record kMeg = record<zemtaOamMegConfig_t>("meg", "megs", "megIndex", nullptr, kMegFields);
const Record kMep = record<zemtaOamMepConfig_t>("mep", "meps", "lmepId", nullptr, kMepFields);
const Record kMip = record<zemtaOamMipConfig_t>("mip", "mips", "localMpId", nullptr, kMipFields);
const Record kRemoteMp = record<zemtaOamRemoteMpConfig_t>("rmp", "remoteMps", "rmpId", nullptr, kRemoteMpFields);
const Record kMlpGroup =
    record<zemtaOamMlpGroupConfig_t>("mlp", "mlpGroups", "mlpIndex", nullptr, kMlpGroupFields, "members");
const Record kNextHop = record<zemtaTunnelNextHopConfig_t>("nexthop", "nextHops", "id", "nextHopId", kNextHopFields);
const Record kEcmpGroup =
    record<zemtaTunnelEcmpGroupConfig_t>("ecmp", "ecmpGroups", "id", "groupId", kEcmpGroupFields, "members");
const Record kTenant = record<zemtaTunnelTenantConfig_t>("tenant", "tenants", "id", "tenantId", kTenantFields);
const Record kTunnelPort =
    record<zemtaTunnelPortConfig_t>("port", "ports", "index", nullptr, kTunnelPortFields, "tenants");
// Stats and state records reuse the table and collection names of their config records but have
// their own layouts and fields.
const Record kTunnelPortStats =
    record<zemtaTunnelPortStats_t>("port", "stats", "index", nullptr, kTunnelPortStatsFields);

const Record kMepState = record<zemtaOamMepState_t>("mep", "meps", "lmepId", nullptr, kMepStateFields);
const Record kRemoteMpState =
    record<zemtaOamRemoteMpState_t>("rmp", "remoteMps", "rmpId", nullptr, kRemoteMpStateFields);

// Only config records appear in these lists; the stats and state records are reached by name.
const Record* const kOamRecords[5] = {&kMeg, &kMep, &kMip, &kRemoteMp, &kMlpGroup};
const Record* const kTunnelRecords[4] = {&kNextHop, &kEcmpGroup, &kTenant, &kTunnelPort};

// Linear scan that matches the name or the alias exactly and returns the first match. It returns
// nullptr when nothing matches, e.g. "nextHopId" finds nextHop.
const Field* findField(const Record& r, std::string_view word) {
  for (size_t i = 0; i < r.fieldCount; ++i) {
    const Field& f = r.fields[i];
    if (word == f.name || (f.alias && word == f.alias)) return &f;
  }
  return nullptr;
}

// A field with no predicate applies to every record.
bool applies(const Field& f, const uint8_t* rec) { return !f.applies || f.applies(rec); }
bool shown(const Field& f, const uint8_t* rec) {
  // Checks run in this order: legacy and zero-valued omitZero fields are hidden first, then a
  // shows hook takes precedence over applies.
  if (f.legacy || (f.omitZero && number(f, rec) == 0)) return false;
  return f.shows ? f.shows(rec) : applies(f, rec);
}

// An explicit max wins. Otherwise the limit comes from the kind: 0xffff for U16, 1 for booleans,
// and the full 32-bit range for the rest, including U64.
uint32_t maxOf(const Field& f) {
  if (f.max) return f.max;
  if (f.kind == Kind::U16) return 0xffff;
  if (f.kind == Kind::Bool16 || f.kind == Kind::Bool32) return 1;
  return 0xffffffffu;
}

// Reads 16 bits for U16 and Bool16 and 32 bits for every other kind. For U64 that gives only the
// first four bytes, so use counter for those.
uint32_t number(const Field& f, const uint8_t* rec) {
  if (f.kind == Kind::U16 || f.kind == Kind::Bool16) {
    uint16_t v;
    memcpy(&v, rec + f.offset, sizeof v);
    return v;
  }
  return u32At(rec, f.offset);
}

// Widens non-U64 kinds through number, so callers can read any numeric field as 64 bits.
uint64_t counter(const Field& f, const uint8_t* rec) {
  if (f.kind != Kind::U64) return number(f, rec);
  uint64_t v;
  memcpy(&v, rec + f.offset, sizeof v);
  return v;
}

// Writes the width of the field's kind. A U16 value is truncated to 16 bits, which is why setText
// checks maxOf first. Bool16 is stored as 0 or 1.
void setNumber(const Field& f, uint32_t v, uint8_t* rec) {
  if (f.kind == Kind::U64) {
    uint64_t x = v;
    memcpy(rec + f.offset, &x, sizeof x);
  } else if (f.kind == Kind::U16 || f.kind == Kind::Bool16) {
    uint16_t x = static_cast<uint16_t>(f.kind == Kind::Bool16 ? v != 0 : v);
    memcpy(rec + f.offset, &x, sizeof x);
  } else {
    memcpy(rec + f.offset, &v, sizeof v);
  }
  // The hook runs after the store. This lets nextHop and ecmpGroup update the ecmp flag to match.
  if (f.onSet) f.onSet(rec);
}

std::string text(const Field& f, const uint8_t* rec) {
  const uint8_t* p = rec + f.offset;
  switch (f.kind) {
    case Kind::U64: {
      uint64_t v;
      memcpy(&v, p, sizeof v);
      return std::to_string(v);
    }
    // Joins the names of set bits in table order and ignores bits without a name. For example, LOC
    // and RDI set gives "loc,rdi", and no named bit set gives "none".
    case Kind::Bits32: {
      std::string s;
      for (const ValueName* n = f.names; n && n->name; ++n)
        if (number(f, rec) & n->value) s += (s.empty() ? "" : ",") + std::string(n->name);
      return s.empty() ? "none" : s;
    }
    case Kind::Mac: return macText(p);
    case Kind::Ip4: return ip4Text(u32At(rec, f.offset));
    // Trailing zero bytes are trimmed. For example, 01 ab followed by zeros gives "01ab", and an
    // all-zero value gives "00".
    case Kind::Hex48: {
      static const char kDigits[] = "0123456789abcdef";
      size_t n = 48;
      while (n > 0 && p[n - 1] == 0) --n;
      std::string s;
      for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
      }
      return s.empty() ? "00" : s;
    }
    default:
      // Falls back to decimal when byName is off or the value has no name.
      if (f.byName)
        for (const ValueName* n = f.names; n && n->name; ++n)
          if (n->value == number(f, rec)) return n->name;
      return std::to_string(number(f, rec));
  }
}

std::string json(const Field& f, const uint8_t* rec) {
  switch (f.kind) {
    case Kind::Mac:
    case Kind::Ip4:
    // Address and hex kinds come back from text unquoted, so they are wrapped here to form JSON
    // strings.
    case Kind::Hex48: return "\"" + text(f, rec) + "\"";
    case Kind::Bool16:
    case Kind::Bool32: return number(f, rec) ? "true" : "false";
    case Kind::Bits32: {
      std::string s;
      for (const ValueName* n = f.names; n && n->name; ++n)
        if (number(f, rec) & n->value) s += (s.empty() ? "\"" : ",\"") + std::string(n->name) + "\"";
      return "[" + s + "]";
    }
    default: {
      std::string t = text(f, rec);
      // A byName field whose value had no name prints as a bare number. The first-character test
      // tells the two cases apart, e.g. an unknown state 7 gives 7, not "7".
      return f.byName && !t.empty() && (t[0] < '0' || t[0] > '9') ? "\"" + t + "\"" : t;
    }
  }
}

bool setText(const Field& f, std::string_view t, uint8_t* rec) {
  uint8_t* p = rec + f.offset;
  uint64_t v = 0;
  switch (f.kind) {
    // parseMac writes straight into the record.
    case Kind::Mac: return parseMac(t, p);
    case Kind::Ip4: {
      uint32_t x;
      // The address is parsed into a local and copied only on success, so a bad address leaves the
      // record unchanged.
      if (!parseIp4(t, &x)) return false;
      memcpy(p, &x, sizeof x);
      return true;
    }
    case Kind::Hex48: {
      // Hex digits, two per byte (':', '-' and blanks allowed between bytes).
      std::string hex;
      for (char c : t)
        if (c != ':' && c != '-' && c != ' ') hex += c;
      // At most 96 digits (48 bytes), and the count must be even.
      if (hex.size() % 2 || hex.size() > 96) return false;
      uint8_t bytes[48] = {};
      for (size_t i = 0; i < hex.size(); i += 2) {
        // Each pair is parsed with a 0x prefix and a limit of 0xff. For example, "01:ab" fills
        // bytes 01 ab.
        if (!parseNumber("0x" + hex.substr(i, 2), 0xff, &v)) return false;
        bytes[i / 2] = static_cast<uint8_t>(v);
      }
      // All 48 bytes are overwritten, so a shorter input clears any older trailing bytes.
      memcpy(p, bytes, sizeof bytes);
      return true;
    }
    default:
      // Only Bool16 accepts true and false. Bool32 takes just 0 or 1 through the number path.
      if (f.kind == Kind::Bool16 && (t == "true" || t == "false")) {
        setNumber(f, t == "true", rec);
        return true;
      }
      // Names are tried before numbers for any field with a name table, even when byName is off,
      // e.g. protocol "vxlan".
      for (const ValueName* n = f.names; n && n->name; ++n)
        if (t == n->name) {
          setNumber(f, n->value, rec);
          return true;
        }
      // The limit comes from maxOf, e.g. vlan "5000" is refused against 4095.
      if (!parseNumber(t, maxOf(f), &v)) return false;
      setNumber(f, static_cast<uint32_t>(v), rec);
      return true;
  }
}

// Fields are handled in table order, and applies sees the record as filled so far. With whole set,
// absent fields are checked for required and given their defaults; otherwise absent fields are
// left alone.
bool fill(const Record& r, Source& s, uint8_t* rec, bool whole) {
  for (size_t i = 0; i < r.fieldCount; ++i) {
    const Field& f = r.fields[i];
    if (s.has(f)) {
      // A field given for a record it does not apply to fails with that field's onlyFor text, or
      // "other entries" when it has none.
      if (!applies(f, rec)) return s.fail(f, std::string("only for ") + (f.onlyFor ? f.onlyFor : "other entries"));
      if (!s.read(f, rec)) return false;
    } else if (whole && !f.legacy && applies(f, rec)) {
      if (f.required) return s.fail(f, "missing");
      // Only non-zero defaults are written. A zero default leaves whatever the record already
      // holds.
      if (f.def) setNumber(f, f.def, rec);
    }
  }
  return true;
}

}  // namespace zemta::records
