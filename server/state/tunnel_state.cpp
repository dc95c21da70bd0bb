// SPDX-License-Identifier: Apache-2.0
// The tunnel tables of the state file:
//   "tunnels": {
//     "nextHops":   [{"id", "protocol", "srcMac", "dstMac", "port", "vlan"}],
//     "ecmpGroups": [{"id", "protocol", "members": [next hop IDs]}],
//     "tenants":    [{"id", "protocol", "vnid", "mcastGroup", "mcastNextHop"}],
//     "ports":      [{"type", "index", "protocol", "tenants": [tenant IDs], ...}]
//   }
// A port's ID is built from its type ("endpoint", "access" or a number) and
// index. An access port adds "port", "vlan", "etag", "untagged", "useEtag";
// an endpoint adds "remoteIp", "localIp", "ttl", one of "nextHop" and
// "ecmpGroup", and for VXLAN "termDestUdpPort", "initDestUdpPort",
// "srcUdpPort", "useEntropy". The protocol is "vxlan" or a number (default
// "vxlan"). The tables are loaded in dependency order, whatever the order of
// the keys in the file.
#include <cctype>
#include <cstring>

#include "decode.h"
#include "state/state_file.h"

namespace zemta {
namespace {

constexpr uint16_t kVxlanUdpPort = 4789;
constexpr uint32_t kMaxVlan = 4095;

const std::string kRoot = "$.tunnels";

// A name for the common value, a number for any other.
bool namedNumber(const Json& j, const std::string& path, const char* key, StateReader& r,
                 std::initializer_list<std::pair<const char*, uint32_t>> names, uint32_t max,
                 uint32_t* out, bool required) {
  auto it = j.find(key);
  if (it != j.end() && it->is_string()) {
    for (const auto& [name, value] : names) {
      if (*it == name) {
        *out = value;
        return true;
      }
    }
    const std::string& text = it->get_ref<const std::string&>();
    if (text.empty() || !isdigit(static_cast<unsigned char>(text[0]))) {
      std::string known;
      for (const auto& n : names) {
        if (!known.empty()) known += " or ";
        known += std::string("\"") + n.first + "\"";
      }
      return r.fail(StateReader::at(path, key), "expected " + known + " or a number");
    }
  }
  return r.u32(j, path, key, out, max, required);
}

bool protocol(const Json& j, const std::string& path, StateReader& r, uint32_t* out) {
  *out = ZEMTA_TUNNEL_PROTO_VXLAN;
  return namedNumber(j, path, "protocol", r, {{"vxlan", ZEMTA_TUNNEL_PROTO_VXLAN}}, 0xffffffffu,
                     out, false);
}

// Walks an array of IDs, handing each to `use` with its path.
template <typename Use>
bool idList(const Json& j, const std::string& path, const char* key, StateReader& r, Use use) {
  auto it = j.find(key);
  if (it == j.end()) return r.ok();
  std::string lpath = StateReader::at(path, key);
  if (!r.array(*it, lpath)) return false;
  for (size_t i = 0; i < it->size(); ++i) {
    const Json& v = (*it)[i];
    std::string ipath = StateReader::at(lpath, i);
    if (!v.is_number_unsigned() || v.get<uint64_t>() > 0xffffffffull)
      return r.fail(ipath, "expected an ID from 0 to 4294967295");
    if (!use(static_cast<uint32_t>(v.get<uint64_t>()), ipath)) return false;
  }
  return true;
}

bool physPort(const Json& j, const std::string& path, StateReader& r, const Tables& tables,
              uint32_t* out) {
  if (!r.u32(j, path, "port", out, 0xffffffffu, true)) return false;
  if (!tables.ports.exists(*out))
    return r.fail(StateReader::at(path, "port"),
                  "port " + std::to_string(*out) + " does not exist");
  return true;
}

bool loadNextHops(const Json& j, StateReader& r, Tables& tables) {
  const std::string base = StateReader::at(kRoot, "nextHops");
  if (!r.array(j, base)) return false;
  for (size_t i = 0; i < j.size(); ++i) {
    const Json& e = j[i];
    std::string path = StateReader::at(base, i);
    uint32_t id = 0, vlan = 0;
    zemtaTunnelNextHopConfig_t c;
    memset(&c, 0, sizeof c);
    if (!r.object(e, path, {"id", "protocol", "srcMac", "dstMac", "port", "vlan"}) ||
        !r.u32(e, path, "id", &id, 0xffffffffu, true) || !protocol(e, path, r, &c.protocol) ||
        !r.mac(e, path, "srcMac", c.srcMac, true) || !r.mac(e, path, "dstMac", c.dstMac, true) ||
        !physPort(e, path, r, tables, &c.physPort) || !r.u32(e, path, "vlan", &vlan, kMaxVlan))
      return false;
    c.vlanId = static_cast<uint16_t>(vlan);
    if (id == TunnelStore::kNoNextHop)
      return r.fail(StateReader::at(path, "id"), "next hop IDs start at 1 (0 means none)");
    if (tables.addTunnelNextHop(id, c) != ZEMTA_E_NONE)
      return r.fail(StateReader::at(path, "id"),
                    "next hop " + std::to_string(id) + " listed twice");
  }
  return true;
}

bool loadEcmpGroups(const Json& j, StateReader& r, Tables& tables) {
  const std::string base = StateReader::at(kRoot, "ecmpGroups");
  if (!r.array(j, base)) return false;
  for (size_t i = 0; i < j.size(); ++i) {
    const Json& e = j[i];
    std::string path = StateReader::at(base, i);
    uint32_t id = 0;
    zemtaTunnelEcmpGroupConfig_t c{};
    if (!r.object(e, path, {"id", "protocol", "members"}) ||
        !r.u32(e, path, "id", &id, 0xffffffffu, true) || !protocol(e, path, r, &c.protocol))
      return false;
    if (tables.tunnels.addEcmpGroup(id, c) != ZEMTA_E_NONE)
      return r.fail(StateReader::at(path, "id"),
                    "ECMP group " + std::to_string(id) + " listed twice");
    bool ok = idList(e, path, "members", r, [&](uint32_t member, const std::string& mpath) {
      int32_t rc = tables.tunnels.addEcmpMember(id, member);
      if (rc == ZEMTA_E_EXISTS) return r.fail(mpath, "member listed twice");
      if (rc != ZEMTA_E_NONE)
        return r.fail(mpath, "next hop " + std::to_string(member) + " does not exist");
      return true;
    });
    if (!ok) return false;
  }
  return true;
}

bool loadTenants(const Json& j, StateReader& r, Tables& tables) {
  const std::string base = StateReader::at(kRoot, "tenants");
  if (!r.array(j, base)) return false;
  for (size_t i = 0; i < j.size(); ++i) {
    const Json& e = j[i];
    std::string path = StateReader::at(base, i);
    uint32_t id = 0;
    zemtaTunnelTenantConfig_t c{};
    if (!r.object(e, path, {"id", "protocol", "vnid", "mcastGroup", "mcastNextHop"}) ||
        !r.u32(e, path, "id", &id, 0xffffffffu, true) || !protocol(e, path, r, &c.protocol) ||
        !r.u32(e, path, "vnid", &c.vnid, 0xffffffffu, true) ||
        !r.ipv4(e, path, "mcastGroup", &c.mcastIp) ||
        !r.u32(e, path, "mcastNextHop", &c.mcastNextHopId))
      return false;
    int32_t rc = tables.addTunnelTenant(id, c);
    if (rc == ZEMTA_E_PARAM)
      return r.fail(StateReader::at(path, "vnid"), "a VXLAN VNID has 24 bits (at most 16777215)");
    if (rc == ZEMTA_E_DEPENDENCY)
      return r.fail(StateReader::at(path, "mcastNextHop"),
                    "next hop " + std::to_string(c.mcastNextHopId) + " does not exist");
    if (rc != ZEMTA_E_NONE)
      return r.fail(StateReader::at(path, "id"), "tenant " + std::to_string(id) + " listed twice");
  }
  return true;
}

bool loadAccessPort(const Json& e, const std::string& path, StateReader& r, const Tables& tables,
                    zemtaTunnelPortConfig_t* c) {
  auto& a = c->cfg.access;
  uint32_t vlan = 0;
  bool untagged = false, useEtag = false;
  if (!physPort(e, path, r, tables, &a.physPort) || !r.u32(e, path, "vlan", &vlan, kMaxVlan) ||
      !r.u16(e, path, "etag", &a.etag) || !r.boolean(e, path, "untagged", &untagged) ||
      !r.boolean(e, path, "useEtag", &useEtag))
    return false;
  a.vlanId = static_cast<uint16_t>(vlan);
  a.untagged = untagged;
  a.useEtag = useEtag;
  return true;
}

bool loadEndpoint(const Json& e, const std::string& path, StateReader& r,
                  zemtaTunnelPortConfig_t* c) {
  auto& ep = c->cfg.endpoint;
  ep.ttl = 64;
  if (!r.ipv4(e, path, "remoteIp", &ep.remoteIp, true) ||
      !r.ipv4(e, path, "localIp", &ep.localIp, true) || !r.u32(e, path, "ttl", &ep.ttl, 255))
    return false;
  if (e.contains("nextHop") == e.contains("ecmpGroup"))
    return r.fail(path, "give one of nextHop and ecmpGroup");
  ep.ecmp = e.contains("ecmpGroup");
  if (!r.u32(e, path, ep.ecmp ? "ecmpGroup" : "nextHop", &ep.nextHopId)) return false;
  if (c->protocol != ZEMTA_TUNNEL_PROTO_VXLAN) {
    for (const char* k : {"termDestUdpPort", "initDestUdpPort", "srcUdpPort", "useEntropy"})
      if (e.contains(k)) return r.fail(StateReader::at(path, k), "only for VXLAN endpoints");
    return true;
  }
  auto& v = c->vxlan;
  v.termDestUdpPort = kVxlanUdpPort;
  v.initDestUdpPort = kVxlanUdpPort;
  bool entropy = false;
  if (!r.u16(e, path, "termDestUdpPort", &v.termDestUdpPort) ||
      !r.u16(e, path, "initDestUdpPort", &v.initDestUdpPort) ||
      !r.u16(e, path, "srcUdpPort", &v.srcUdpPort) || !r.boolean(e, path, "useEntropy", &entropy))
    return false;
  v.useEntropy = entropy;
  return true;
}

bool loadPort(const Json& e, const std::string& path, StateReader& r, Tables& tables) {
  static constexpr const char* kAccessKeys[] = {"port", "vlan", "etag", "untagged", "useEtag"};
  static constexpr const char* kEndpointKeys[] = {
      "remoteIp", "localIp", "ttl", "nextHop", "ecmpGroup", "termDestUdpPort", "initDestUdpPort",
      "srcUdpPort", "useEntropy"};
  if (!r.object(e, path,
                {"type", "index", "protocol", "tenants", "port", "vlan", "etag", "untagged",
                 "useEtag", "remoteIp", "localIp", "ttl", "nextHop", "ecmpGroup",
                 "termDestUdpPort", "initDestUdpPort", "srcUdpPort", "useEntropy"}))
    return false;
  zemtaTunnelPortConfig_t c;
  memset(&c, 0, sizeof c);
  uint32_t index = 0;
  if (!namedNumber(e, path, "type", r,
                   {{"endpoint", ZEMTA_TUNNEL_PORT_ENDPOINT}, {"access", ZEMTA_TUNNEL_PORT_ACCESS}},
                   0xffff, &c.type, true) ||
      !r.u32(e, path, "index", &index, 0xffff, true) || !protocol(e, path, r, &c.protocol))
    return false;
  if (c.type == ZEMTA_PORT_TYPE_PHYSICAL)
    return r.fail(StateReader::at(path, "type"), "type 0 is a physical port, not a tunnel port");
  // Keys of the other kind of port are refused rather than ignored.
  auto refuse = [&](const auto& keys, const char* kind) {
    for (const char* k : keys)
      if (e.contains(k)) return r.fail(StateReader::at(path, k), std::string("only for ") + kind);
    return true;
  };
  bool ok = true;
  if (c.type == ZEMTA_TUNNEL_PORT_ACCESS) {
    ok = refuse(kEndpointKeys, "endpoints") && loadAccessPort(e, path, r, tables, &c);
  } else if (c.type == ZEMTA_TUNNEL_PORT_ENDPOINT) {
    ok = refuse(kAccessKeys, "access ports") && loadEndpoint(e, path, r, &c);
  } else {
    ok = refuse(kAccessKeys, "access ports") && refuse(kEndpointKeys, "endpoints");
  }
  if (!ok) return false;
  uint32_t portId = portid::make(c.type, index);
  int32_t rc = tables.addTunnelPort(portId, c);
  if (rc == ZEMTA_E_DEPENDENCY) {
    bool ecmp = c.cfg.endpoint.ecmp != 0;
    return r.fail(StateReader::at(path, ecmp ? "ecmpGroup" : "nextHop"),
                  std::string(ecmp ? "ECMP group " : "next hop ") +
                      std::to_string(c.cfg.endpoint.nextHopId) + " does not exist");
  }
  if (rc != ZEMTA_E_NONE)
    return r.fail(path, "a port of type " + std::to_string(c.type) + " with index " +
                            std::to_string(index) + " is listed twice");
  return idList(e, path, "tenants", r, [&](uint32_t tenant, const std::string& tpath) {
    int32_t trc = tables.tunnels.attachTenant(portId, tenant);
    if (trc == ZEMTA_E_PARAM)
      return r.fail(tpath, "tenant 0 cannot be bound to a port (port tenant lists start above 0)");
    if (trc == ZEMTA_E_EXISTS) return r.fail(tpath, "tenant listed twice");
    if (trc != ZEMTA_E_NONE)
      return r.fail(tpath, "tenant " + std::to_string(tenant) + " does not exist");
    return true;
  });
}

bool loadTunnelPorts(const Json& j, StateReader& r, Tables& tables) {
  const std::string base = StateReader::at(kRoot, "ports");
  if (!r.array(j, base)) return false;
  for (size_t i = 0; i < j.size(); ++i)
    if (!loadPort(j[i], StateReader::at(base, i), r, tables)) return false;
  return true;
}

}  // namespace

bool loadTunnels(const Json& j, StateReader& r, Tables& tables) {
  if (!r.object(j, kRoot, {"nextHops", "ecmpGroups", "tenants", "ports"})) return false;
  // What an entry names is loaded before the entry.
  const std::pair<const char*, bool (*)(const Json&, StateReader&, Tables&)> kOrder[] = {
      {"nextHops", loadNextHops},
      {"ecmpGroups", loadEcmpGroups},
      {"tenants", loadTenants},
      {"ports", loadTunnelPorts},
  };
  for (const auto& [key, load] : kOrder) {
    auto it = j.find(key);
    if (it != j.end() && !load(*it, r, tables)) return false;
  }
  return true;
}

}  // namespace zemta
