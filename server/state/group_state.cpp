// SPDX-License-Identifier: Apache-2.0
// Groups and their buckets in the state file:
//   {"type": "l2Interface", "vlan": 100, "port": 1, "buckets": [{"index": 0}]}
//   {"type": "ecmpSelect", "index": 1, "buckets": [{"index": 0, "group": "0x20000001"}]}
//   {"id": "0x10000001", "buckets": [...]}
// Every group is added before any bucket, so a bucket may name a group that
// the file lists after it.
#include <cstdio>
#include <string_view>
#include <vector>

#include "bucket_fields.h"
#include "decode.h"
#include "state/state_file.h"

namespace zemta {
namespace {

namespace gid = groupid;

// Ties a group type's word in the file to its type value and to the phrase used in error messages.
struct GroupTypeForm {
  const char* name;
  uint32_t type;
  const char* label;  // for messages
};

// A bucket's fields and the types they belong to are bucket_fields.h's.
const GroupTypeForm kTypes[] = {
    {"l2Interface", ZEMTA_GROUP_L2_INTERFACE, "an L2 interface"},
    {"l2Multicast", ZEMTA_GROUP_L2_MULTICAST, "an L2 multicast"},
    {"l3Unicast", ZEMTA_GROUP_L3_UNICAST, "an L3 unicast"},
    {"ecmpSelect", ZEMTA_GROUP_ECMP_SELECT, "an ECMP select"},
};

// Linear search of kTypes by type value; nullptr for a type not listed there.
const GroupTypeForm* findType(uint32_t type) {
  for (const auto& t : kTypes)
    if (t.type == type) return &t;
  return nullptr;
}

// The group's ID, from "id" or from "type" and its fields.
bool readGroupId(const Json& j, const std::string& path, StateReader& r, uint32_t* id) {
  // A raw "id" gives the whole group ID and excludes every key of the type form.
  if (j.contains("id")) {
    for (const char* k : {"type", "vlan", "port", "index"})
      if (j.contains(k)) return r.fail(StateReader::at(path, k), "give either id or type");
    return r.u32(j, path, "id", id, 0xffffffffull, true);
  }
  std::string name;
  if (!r.string(j, path, "type", &name, 32, true)) return false;
  const GroupTypeForm* form = nullptr;
  // The loop has no break, so the last matching entry wins; the names in kTypes are distinct, so
  // at most one matches.
  for (const auto& t : kTypes)
    if (name == t.name) form = &t;
  if (!form)
    return r.fail(StateReader::at(path, "type"),
                  "unknown group type \"" + name +
                      "\" (l2Interface, l2Multicast, l3Unicast or ecmpSelect)");
  // An L2 interface ID packs type, VLAN (1 to 4094) and port (1 to 0xffff) with the groupid
  // shifts; it takes no index.
  if (form->type == ZEMTA_GROUP_L2_INTERFACE) {
    uint32_t vlan = 0, port = 0;
    if (j.contains("index"))
      return r.fail(StateReader::at(path, "index"), "an L2 interface group has a VLAN and port");
    if (!r.u32(j, path, "vlan", &vlan, 4094, true) || !r.u32(j, path, "port", &port, 0xffff, true))
      return false;
    if (vlan == 0) return r.fail(StateReader::at(path, "vlan"), "VLANs are 1 to 4094");
    if (port == 0) return r.fail(StateReader::at(path, "port"), "port numbers start at 1");
    *id = form->type << gid::kTypeShift | vlan << gid::kVlanShift | port;
    return true;
  }
  // Every other type takes only an index, bounded by gid::kIndexMask, packed under the type bits.
  for (const char* k : {"vlan", "port"})
    if (j.contains(k)) return r.fail(StateReader::at(path, k), "only L2 interface groups have one");
  uint32_t index = 0;
  if (!r.u32(j, path, "index", &index, gid::kIndexMask, true)) return false;
  *id = form->type << gid::kTypeShift | index;
  return true;
}

bool addGroup(const Json& j, const std::string& path, StateReader& r, Tables& tables,
              uint32_t* idOut) {
  uint32_t id = 0;
  // "buckets" is allowed here but left alone; loadGroups reads it only after every group has been
  // added.
  if (!r.object(j, path, {"id", "type", "vlan", "port", "index", "buckets"}) ||
      !readGroupId(j, path, r, &id))
    return false;
  *idOut = id;
  int32_t rc = tables.groups.add(id, tables.ports);
  if (rc == ZEMTA_E_NONE) return true;
  std::string why = statusText(rc);
  if (rc == ZEMTA_E_EXISTS) why = "listed twice";
  // A dependency error from add is reported as the port packed in the ID not existing in the port
  // table.
  if (rc == ZEMTA_E_DEPENDENCY) why = "port " + std::to_string(gid::port(id)) + " does not exist";
  // A parameter error with a known type is blamed on the VLAN and port range; an unknown type can
  // come only from a raw "id".
  if (rc == ZEMTA_E_PARAM)
    why = findType(gid::type(id)) ? "VLAN must be 1 to 4094 and port at least 1"
                                  : "unknown group type " + std::to_string(gid::type(id));
  return r.fail(path, "group " + hexGroupId(id) + " refused: " + why);
}

// The union of every bucket field name; loadBucket narrows it to the fields that belong to the
// group's type.
std::vector<std::string_view> bucketKeys() {
  std::vector<std::string_view> keys = {"index"};
  for (const auto& f : bucketfields::kBucketFields) keys.push_back(f.name);
  return keys;
}

bool loadBucket(const Json& j, const std::string& path, StateReader& r, const GroupTypeForm& form,
                zemtaGroupBucketEntry_t* b) {
  using namespace bucketfields;
  static const std::vector<std::string_view> kKeys = bucketKeys();
  if (!r.object(j, path, kKeys)) return false;
  // Second check on the keys: each must be "index" or a field that belongs to this group's type,
  // so an ECMP bucket giving an L2-only field is refused here.
  for (const auto& [k, v] : j.items()) {
    bool fits = k == "index";
    for (const auto& f : kBucketFields) fits = fits || (k == f.name && belongs(f, form.type));
    if (!fits) return r.fail(StateReader::at(path, k), std::string("not a field of ") + form.label +
                                                           " bucket");
  }
  // index is required; the other reads below record any failure in r, which the final r.ok()
  // returns.
  r.u32(j, path, "index", &b->bucketIndex, 0xffffffffull, true);
  for (const auto& f : kBucketFields) {
    uint32_t v = 0;
    // Flags are stored as 1 or 0, MACs are written in place, U16 fields are read as 16 bits, and
    // every other kind as 32 bits with Port capped at 0xffff; a field is required only when it
    // belongs to this type.
    switch (f.kind) {
      case Kind::Flag: {
        bool on = false;
        if (r.boolean(j, path, f.name, &on)) setNumber(b, f, on ? 1 : 0);
        break;
      }
      case Kind::Mac: r.mac(j, path, f.name, mac(b, f)); break;
      case Kind::U16: {
        uint16_t w = 0;
        if (r.u16(j, path, f.name, &w)) setNumber(b, f, w);
        break;
      }
      default: {
        uint64_t max = f.kind == Kind::Port ? 0xffff : 0xffffffffull;
        if (r.u32(j, path, f.name, &v, max, f.required && belongs(f, form.type))) setNumber(b, f, v);
        break;
      }
    }
  }
  return r.ok();
}

// A refused bucket is blamed on the field that caused it.
bool bucketRefused(int32_t rc, const zemtaGroupBucketEntry_t& b, const std::string& path,
                   StateReader& r, const Tables& tables) {
  std::string ref = hexGroupId(b.referenceGroupId);
  switch (rc) {
    case ZEMTA_E_EXISTS:
      return r.fail(StateReader::at(path, "index"),
                    "bucket " + std::to_string(b.bucketIndex) + " listed twice");
    case ZEMTA_E_DEPENDENCY:
      // A dependency error is blamed on outputPort when that port is nonzero and not in the port
      // table, otherwise on the referenced group.
      if (b.outputPort != 0 && !tables.ports.exists(b.outputPort))
        return r.fail(StateReader::at(path, "outputPort"),
                      "port " + std::to_string(b.outputPort) + " does not exist");
      return r.fail(StateReader::at(path, "group"), "group " + ref + " does not exist");
    case ZEMTA_E_PARAM:
      // An L3 unicast bucket naming an L2 interface group is blamed on its vlan, which must be 0
      // or the VLAN packed into that group's ID.
      if (gid::type(b.groupId) == ZEMTA_GROUP_L3_UNICAST &&
          gid::type(b.referenceGroupId) == ZEMTA_GROUP_L2_INTERFACE)
        return r.fail(StateReader::at(path, "vlan"),
                      "must be 0 or the VLAN of group " + ref + " (" +
                          std::to_string(gid::vlan(b.referenceGroupId)) + ")");
      // Otherwise the reference has the wrong type: an ECMP select bucket must name an L3 unicast
      // group, and every other type an L2 interface group.
      return r.fail(StateReader::at(path, "group"),
                    "group " + ref + " is not " +
                        (gid::type(b.groupId) == ZEMTA_GROUP_ECMP_SELECT ? "an L3 unicast"
                                                                          : "an L2 interface") +
                        " group");
    default:
      return r.fail(path, std::string("bucket refused: ") + statusText(rc));
  }
}

}  // namespace

bool loadGroups(const Json& j, StateReader& r, Tables& tables) {
  if (!r.array(j, "$.groups")) return false;
  // Keeps each group's ID from the first pass, so the bucket pass can use it without reading the
  // group again.
  std::vector<uint32_t> ids(j.size());
  for (size_t i = 0; i < j.size(); ++i) {
    std::string path = StateReader::at("$.groups", i);
    if (!addGroup(j[i], path, r, tables, &ids[i])) return false;
  }
  for (size_t i = 0; i < j.size(); ++i) {
    auto it = j[i].find("buckets");
    if (it == j[i].end()) continue;
    std::string path = StateReader::at(StateReader::at("$.groups", i), "buckets");
    if (!r.array(*it, path)) return false;
    // The group's type, taken from its ID, selects which bucket fields loadBucket allows.
    const GroupTypeForm& form = *findType(gid::type(ids[i]));
    for (size_t k = 0; k < it->size(); ++k) {
      std::string bpath = StateReader::at(path, k);
      zemtaGroupBucketEntry_t b{};
      b.groupId = ids[i];
      if (!loadBucket((*it)[k], bpath, r, form, &b)) return false;
      int32_t rc = tables.groups.addBucket(b, tables.ports);
      // The first refused bucket ends the load; the groups and buckets added before it stay.
      if (rc != ZEMTA_E_NONE) return bucketRefused(rc, b, bpath, r, tables);
    }
  }
  return true;
}

}  // namespace zemta
