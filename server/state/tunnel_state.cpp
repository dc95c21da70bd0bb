// SPDX-License-Identifier: Apache-2.0
// The tunnel tables of the state file:
//   "tunnels": {
//     "nextHops":   [{"id", "protocol", "srcMac", "dstMac", "port", "vlan"}],
//     "ecmpGroups": [{"id", "protocol", "members": [next hop IDs]}],
//     "tenants":    [{"id", "protocol", "vnid", "mcastGroup", "mcastNextHop"}],
//     "ports":      [{"index", "type", "protocol", "tenants": [tenant IDs], ...}]
//   }
// The fields are those record_fields.h describes. A port's ID is built from
// its type ("endpoint", "access" or a number) and index. An access port adds
// "port", "vlan", "etag", "untagged", "useEtag"; an endpoint adds
// "remoteIp", "localIp", "ttl", one of "nextHop" and "ecmpGroup", and for
// VXLAN "termDestUdpPort", "initDestUdpPort", "srcUdpPort", "useEntropy".
// The protocol is "vxlan" or a number (default "vxlan"). The tables are
// loaded in dependency order, whatever the order of the keys in the file.
#include <cstring>

#include "decode.h"
#include "state/record_json.h"
#include "state/state_file.h"

namespace zemta {
namespace {

namespace rf = records;

const std::string kRoot = "$.tunnels";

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
    // Only an unsigned integer passes, so a negative or fractional value fails, and so does
    // 4294967296, the first value above 32 bits.
    if (!v.is_number_unsigned() || v.get<uint64_t>() > 0xffffffffull)
      return r.fail(ipath, "expected an ID from 0 to 4294967295");
    // A false from the callback ends the walk at that ID, with the reader's failure already
    // recorded by the callback.
    if (!use(static_cast<uint32_t>(v.get<uint64_t>()), ipath)) return false;
  }
  return true;
}

// The key the physical port was given by ("port", or its older spelling).
bool portExists(const Json& e, const std::string& path, StateReader& r, const Tables& tables, uint32_t port) {
  if (tables.ports.exists(port)) return true;
  const char* key = e.contains("port") ? "port" : "physPort";
  return r.fail(StateReader::at(path, key), "port " + std::to_string(port) + " does not exist");
}

// Each table of the section: its entries read through their description.
template <typename C, typename Add>
bool loadEntries(const Json& j, const rf::Record& rec, StateReader& r, Add add) {
  // The table's path under "$.tunnels", built from the record's collection name, prefixes every
  // error reported for its entries.
  const std::string base = StateReader::at(kRoot, rec.collection);
  if (!r.array(j, base)) return false;
  for (size_t i = 0; i < j.size(); ++i) {
    const Json& e = j[i];
    std::string path = StateReader::at(base, i);
    uint32_t id = 0;
    C c;
    // The config starts as all zero bytes, so any field readRecord leaves unwritten stays zero.
    memset(&c, 0, sizeof c);
    // The checks short-circuit in order: the object's keys (the record's fields plus its ID key),
    // then the ID, then the fields, then the table-specific add. The first failure stops the whole
    // table.
    if (!r.object(e, path, recordKeys(rec, {rec.key})) || !r.u32(e, path, rec.key, &id, 0xffffffffu, true) ||
        !readRecord(e, path, r, rec, reinterpret_cast<uint8_t*>(&c)) || !add(e, path, id, c))
      return false;
  }
  return true;
}

bool loadNextHops(const Json& j, StateReader& r, Tables& tables) {
  return loadEntries<zemtaTunnelNextHopConfig_t>(
      j, rf::kNextHop, r, [&](const Json& e, const std::string& path, uint32_t id, const auto& c) {
        // The physical port is checked before the ID, so an entry with both faults reports the
        // port.
        if (!portExists(e, path, r, tables, c.physPort)) return false;
        // ID 0 is kept as TunnelStore::kNoNextHop, the value that means no next hop.
        if (id == TunnelStore::kNoNextHop)
          return r.fail(StateReader::at(path, "id"), "next hop IDs start at 1 (0 means none)");
        // Any error from the add is reported as a duplicate ID.
        if (tables.addTunnelNextHop(id, c) != ZEMTA_E_NONE)
          return r.fail(StateReader::at(path, "id"), "next hop " + std::to_string(id) + " listed twice");
        return true;
      });
}

bool loadEcmpGroups(const Json& j, StateReader& r, Tables& tables) {
  return loadEntries<zemtaTunnelEcmpGroupConfig_t>(
      j, rf::kEcmpGroup, r, [&](const Json& e, const std::string& path, uint32_t id, const auto& c) {
        // The group is added before its members so that addEcmpMember has a group to join. Next
        // hops are already loaded by then.
        if (tables.tunnels.addEcmpGroup(id, c) != ZEMTA_E_NONE)
          return r.fail(StateReader::at(path, "id"), "ECMP group " + std::to_string(id) + " listed twice");
        // An entry without "members" leaves the group empty.
        return idList(e, path, "members", r, [&](uint32_t member, const std::string& mpath) {
          int32_t rc = tables.tunnels.addEcmpMember(id, member);
          if (rc == ZEMTA_E_EXISTS) return r.fail(mpath, "member listed twice");
          // Every error other than ZEMTA_E_EXISTS is reported as a missing next hop.
          if (rc != ZEMTA_E_NONE) return r.fail(mpath, "next hop " + std::to_string(member) + " does not exist");
          return true;
        });
      });
}

bool loadTenants(const Json& j, StateReader& r, Tables& tables) {
  return loadEntries<zemtaTunnelTenantConfig_t>(
      j, rf::kTenant, r, [&](const Json& e, const std::string& path, uint32_t id, const auto& c) {
        int32_t rc = tables.addTunnelTenant(id, c);
        // For example, a VNID of 16777216 needs 25 bits and lands here.
        if (rc == ZEMTA_E_PARAM)
          return r.fail(StateReader::at(path, "vnid"), "a VXLAN VNID has 24 bits (at most 16777215)");
        if (rc == ZEMTA_E_DEPENDENCY)
          return r.fail(StateReader::at(path, e.contains("mcastNextHopId") ? "mcastNextHopId" : "mcastNextHop"),
                        "next hop " + std::to_string(c.mcastNextHopId) + " does not exist");
        if (rc != ZEMTA_E_NONE)
          return r.fail(StateReader::at(path, "id"), "tenant " + std::to_string(id) + " listed twice");
        return true;
      });
}

bool loadPort(const Json& e, const std::string& path, StateReader& r, Tables& tables) {
  if (!r.object(e, path, recordKeys(rf::kTunnelPort))) return false;
  zemtaTunnelPortConfig_t c;
  memset(&c, 0, sizeof c);
  uint32_t index = 0;
  // The index is limited to 65535 because it is combined with the type into one port ID.
  if (!r.u32(e, path, "index", &index, 0xffff, true) ||
      !readRecord(e, path, r, rf::kTunnelPort, reinterpret_cast<uint8_t*>(&c)))
    return false;
  if (c.type == ZEMTA_PORT_TYPE_PHYSICAL)
    return r.fail(StateReader::at(path, "type"), "type 0 is a physical port, not a tunnel port");
  if (c.type == ZEMTA_TUNNEL_PORT_ACCESS && !portExists(e, path, r, tables, c.cfg.access.physPort)) return false;
  // An endpoint needs exactly one target. If both keys are present, the comparison is true ==
  // true. If neither is, it is false == false. Either way the entry fails.
  if (c.type == ZEMTA_TUNNEL_PORT_ENDPOINT &&
      (e.contains("nextHop") || e.contains("nextHopId")) == e.contains("ecmpGroup"))
    return r.fail(path, "give one of nextHop and ecmpGroup");
  // Duplicates are therefore caught by the pair of type and index, as the error below reports.
  uint32_t portId = rf::tunnelPortId(c.type, index);
  int32_t rc = tables.addTunnelPort(portId, c);
  if (rc == ZEMTA_E_DEPENDENCY) {
    // The endpoint's ecmp flag says whether nextHopId holds an ECMP group ID or a next hop ID, and
    // so which key the error names.
    bool ecmp = c.cfg.endpoint.ecmp != 0;
    return r.fail(StateReader::at(path, ecmp ? "ecmpGroup" : "nextHop"),
                  std::string(ecmp ? "ECMP group " : "next hop ") + std::to_string(c.cfg.endpoint.nextHopId) +
                      " does not exist");
  }
  if (rc != ZEMTA_E_NONE)
    return r.fail(path, "a port of type " + std::to_string(c.type) + " with index " + std::to_string(index) +
                            " is listed twice");
  // Tenants are attached only once the port exists, so attachTenant has a port ID to bind them to.
  return idList(e, path, "tenants", r, [&](uint32_t tenant, const std::string& tpath) {
    int32_t trc = tables.tunnels.attachTenant(portId, tenant);
    if (trc == ZEMTA_E_PARAM)
      return r.fail(tpath, "tenant 0 cannot be bound to a port (port tenant lists start above 0)");
    if (trc == ZEMTA_E_EXISTS) return r.fail(tpath, "tenant listed twice");
    // Any other attach error is reported as a missing tenant.
    if (trc != ZEMTA_E_NONE) return r.fail(tpath, "tenant " + std::to_string(tenant) + " does not exist");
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

// Walks a table by its next call; key 0 may be an entry of its own.
template <typename Next, typename Emit>
void each(Next next, Emit emit) {
  // Key 0 is emitted on its own because next() only yields keys after the one it is given. If 0 is
  // not an entry, entry() returns null and the caller drops it.
  emit(0u);
  for (uint32_t key = 0; next(key, &key) == ZEMTA_E_NONE;) emit(key);
}

template <typename C, typename Get>
Json entry(const rf::Record& rec, const char* keyName, uint32_t key, Get get) {
  C c;
  // A null Json means the key holds no entry. Callers skip it rather than write an empty object.
  if (get(key, &c) != ZEMTA_E_NONE) return nullptr;
  // The key goes in first, then writeRecord adds the record's fields beside it.
  Json e = {{keyName, key}};
  writeRecord(rec, reinterpret_cast<const uint8_t*>(&c), e);
  return e;
}

template <typename Next>
Json memberList(uint32_t key, Next next) {
  Json members = Json::array();
  // The walk starts after member 0, which is never asked for. A next hop or tenant with ID 0
  // cannot be a member.
  for (uint32_t m = 0; next(key, m, &m) == ZEMTA_E_NONE;) members.push_back(m);
  return members;
}

}  // namespace

bool loadTunnels(const Json& j, StateReader& r, Tables& tables) {
  // Only these four table keys are passed to r.object as the section's keys.
  if (!r.object(j, kRoot, {"nextHops", "ecmpGroups", "tenants", "ports"})) return false;
  // What an entry names is loaded before the entry.
  const std::pair<const char*, bool (*)(const Json&, StateReader&, Tables&)> kOrder[] = {
      {"nextHops", loadNextHops},
      {"ecmpGroups", loadEcmpGroups},
      {"tenants", loadTenants},
      {"ports", loadTunnelPorts},
  };
  // Each loader relies on the tables before it. ECMP members and a tenant's multicast next hop
  // name next hops, and ports name next hops, ECMP groups and tenants.
  for (const auto& [key, load] : kOrder) {
    auto it = j.find(key);
    // A table that is absent from the file is skipped, not treated as an error.
    if (it != j.end() && !load(*it, r, tables)) return false;
  }
  return true;
}

Json saveTunnels(const TunnelStore& t) {
  Json nextHops = Json::array(), ecmps = Json::array(), tenants = Json::array(), ports = Json::array();
  // Drops the null that entry() returns for a key with no config.
  auto push = [](Json& list, Json e) {
    if (!e.is_null()) list.push_back(std::move(e));
  };
  each([&](uint32_t k, uint32_t* n) { return t.nextNextHop(k, n); },
       [&](uint32_t k) {
         push(nextHops, entry<zemtaTunnelNextHopConfig_t>(rf::kNextHop, "id", k, [&](uint32_t id, auto* c) {
           return t.getNextHop(id, c, nullptr);
         }));
       });
  each([&](uint32_t k, uint32_t* n) { return t.nextEcmpGroup(k, n); },
       [&](uint32_t k) {
         Json e = entry<zemtaTunnelEcmpGroupConfig_t>(rf::kEcmpGroup, "id", k, [&](uint32_t id, auto* c) {
           return t.getEcmpGroup(id, c, nullptr);
         });
         if (e.is_null()) return;
         // Members are read back in next() order and written as the same ID list the loader reads.
         e["members"] = memberList(k, [&](uint32_t g, uint32_t m, uint32_t* n) { return t.nextEcmpMember(g, m, n); });
         ecmps.push_back(std::move(e));
       });
  each([&](uint32_t k, uint32_t* n) { return t.nextTenant(k, n); },
       [&](uint32_t k) {
         Json e = entry<zemtaTunnelTenantConfig_t>(rf::kTenant, "id", k, [&](uint32_t id, auto* c) {
           return t.getTenant(id, c, nullptr);
         });
         if (!e.is_null()) tenants.push_back(std::move(e));
       });
  each([&](uint32_t k, uint32_t* n) { return t.nextPort(k, n); },
       [&](uint32_t k) {
         Json e = entry<zemtaTunnelPortConfig_t>(rf::kTunnelPort, "index", k, [&](uint32_t id, auto* c) {
           return t.getPort(id, c, nullptr);
         });
         if (e.is_null()) return;
         // entry() wrote the whole port ID under "index". Here it is cut back to the index alone,
         // since loading rebuilds the ID from type and index.
         e["index"] = portid::index(k);
         e["tenants"] = memberList(k, [&](uint32_t p, uint32_t m, uint32_t* n) { return t.nextPortTenant(p, m, n); });
         ports.push_back(std::move(e));
       });
  // All four keys are always written, as empty arrays when a table has no entries.
  return {{"nextHops", nextHops}, {"ecmpGroups", ecmps}, {"tenants", tenants}, {"ports", ports}};
}

}  // namespace zemta
