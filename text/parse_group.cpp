// SPDX-License-Identifier: Apache-2.0
// Group IDs and buckets: the texts decodeGroup and decodeBucket write, and
// the short forms.
#include <charconv>
#include <cstddef>
#include <cstring>

#include "decode.h"
#include "parse_common.h"

namespace zemta {
namespace {

using namespace parsing;

// ---- groups and buckets ----

struct GroupTypeName {
  uint32_t type;
  const char* name;
  const char* alias;
};
// Names and aliases that type= accepts in parseGroup's short form.
const GroupTypeName kGroupTypes[] = {
    {ZEMTA_GROUP_L2_INTERFACE, "l2-interface", "l2Interface"},
    {ZEMTA_GROUP_L2_MULTICAST, "l2-multicast", "l2Multicast"},
    {ZEMTA_GROUP_L3_UNICAST, "l3-unicast", "l3Unicast"},
    {ZEMTA_GROUP_ECMP_SELECT, "ecmp", "ecmpSelect"},
};

// An L2 interface ID packs type, VLAN and port; each other type packs type and index. For example
// vlan=100 port=1 gives (type << 28) | 0x00640001.
bool makeGroupId(uint32_t type, uint64_t vlan, uint64_t port, uint64_t index, uint32_t* id) {
  namespace gid = groupid;
  if (type == ZEMTA_GROUP_L2_INTERFACE) {
    if (vlan > gid::kVlanMask || port > gid::kPortMask) return false;
    *id = type << gid::kTypeShift | static_cast<uint32_t>(vlan) << gid::kVlanShift |
          static_cast<uint32_t>(port);
  } else {
    // The index is limited to 28 bits so it cannot reach the type bits.
    if (index > gid::kIndexMask) return false;
    *id = type << gid::kTypeShift | static_cast<uint32_t>(index);
  }
  return true;
}

// decodeGroup's text: "L2 interface, VLAN 100, port 1", "ECMP select, index 7".
bool parseDecodedGroup(std::string_view text, uint32_t* id) {
  for (uint32_t type = 0; type <= ZEMTA_GROUP_TYPE_MAX; ++type) {
    std::string_view name = groupTypeName(type);
    // Also needing ", " after the name stops one type name from matching as the start of a longer
    // one.
    if (!startsWith(text, name) || !startsWith(text.substr(name.size()), ", ")) continue;
    Cursor c{text.substr(name.size())};
    uint64_t a, b = 0;
    if (type == ZEMTA_GROUP_L2_INTERFACE) {
      // The VLAN runs up to the next comma; the cursor then moves to that comma so ", port " can
      // match.
      if (!c.literal(", VLAN ") || !parseNumber(c.s.substr(0, c.s.find(',')), 0xfff, &a)) return false;
      c.s.remove_prefix(c.s.find(',') == std::string_view::npos ? c.s.size() : c.s.find(','));
      if (!c.literal(", port ") || !parseNumber(c.s, 0xffff, &b)) return false;
      return makeGroupId(type, a, b, 0, id);
    }
    if (!c.literal(", index ") || !parseNumber(c.s, groupid::kIndexMask, &a)) return false;
    return makeGroupId(type, 0, 0, a, id);
  }
  // The decoder's text for a type it does not name; the type is at most 0xf so it fits the 4 type
  // bits.
  if (startsWith(text, "unknown type ")) {
    Cursor c{text.substr(13)};
    size_t comma = c.s.find(',');
    uint64_t type, index;
    if (comma == std::string_view::npos || !parseNumber(c.s.substr(0, comma), 0xf, &type)) return false;
    c.s.remove_prefix(comma);
    if (!c.literal(", index ") || !parseNumber(c.s, groupid::kIndexMask, &index)) return false;
    *id = static_cast<uint32_t>(type) << groupid::kTypeShift | static_cast<uint32_t>(index);
    return true;
  }
  return false;
}

// decodeBucket's text for a bucket of group `groupId`.
bool parseDecodedBucket(std::string_view text, uint32_t groupId, zemtaGroupBucketEntry_t* b,
                        std::string* err) {
  Cursor c{text};
  uint64_t v;
  if (!c.literal("bucket ")) return fail(err, "not a bucket:", text);
  size_t colon = c.s.find(':');
  if (colon == std::string_view::npos || !parseNumber(c.s.substr(0, colon), 0xffffffffu, &v))
    return fail(err, "bad bucket index in", text);
  b->groupId = groupId;
  b->bucketIndex = static_cast<uint32_t>(v);
  c.s.remove_prefix(colon + 1);
  // Reads the number after lead up to the next comma and leaves the cursor on that comma, so the
  // next ", ..." literal lines up.
  auto num = [&](std::string_view lead, uint64_t max, uint64_t* out) {
    if (!c.literal(lead)) return false;
    size_t end = c.s.find(',');
    bool ok = parseNumber(c.s.substr(0, end), max, out);
    c.s.remove_prefix(end == std::string_view::npos ? c.s.size() : end);
    return ok;
  };
  auto mac = [&](std::string_view lead, uint8_t* out) {
    // A MAC in the decoded text is always 17 characters; fewer left means the text is cut short.
    if (!c.literal(lead) || c.s.size() < 17) return false;
    bool ok = parseMac(c.s.substr(0, 17), out);
    c.s.remove_prefix(17);
    return ok;
  };
  bool ok = false;
  switch (groupid::type(groupId)) {
    case ZEMTA_GROUP_L2_INTERFACE:
      ok = num(" output port ", 0xffffffffu, &v);
      b->outputPort = static_cast<uint32_t>(v);
      // ", untagged" sets popVlanTag; otherwise ", tagged" must follow, and popVlanTag stays 0.
      if (ok && c.literal(", untagged"))
        b->popVlanTag = 1;
      else
        ok = ok && c.literal(", tagged");
      break;
    case ZEMTA_GROUP_L2_MULTICAST:
    case ZEMTA_GROUP_ECMP_SELECT:
      ok = num(" group ", 0xffffffffu, &v);
      b->referenceGroupId = static_cast<uint32_t>(v);
      // Only ECMP buckets carry a weight after the group.
      if (ok && groupid::type(groupId) == ZEMTA_GROUP_ECMP_SELECT) {
        ok = num(", weight ", 0xffffffffu, &v);
        b->weight = static_cast<uint32_t>(v);
      }
      break;
    case ZEMTA_GROUP_L3_UNICAST:
      ok = num(" group ", 0xffffffffu, &v);
      b->referenceGroupId = static_cast<uint32_t>(v);
      ok = ok && num(", set VLAN ", 0xffff, &v);
      b->vlanId = static_cast<uint16_t>(v);
      ok = ok && mac(", src MAC ", b->srcMac) && mac(", dst MAC ", b->dstMac);
      // The MTU part is optional; when it is absent mtu stays 0 from parseBucket's memset.
      if (ok && startsWith(c.s, ", MTU ")) {
        ok = num(", MTU ", 0xffffffffu, &v);
        b->mtu = static_cast<uint32_t>(v);
      }
      break;
    default:
      return fail(err, "bucket of a group of unknown type:", text);
  }
  // Every field must parse and the text must end exactly where the last one does.
  if (!ok || !c.s.empty()) return fail(err, "bad bucket text", text);
  return true;
}

}  // namespace

bool parseGroup(std::string_view text, uint32_t* groupId, std::string* err) {
  text = trim(text);
  // Tries the decoded text first, then a bare number, then the key=value words.
  if (parseDecodedGroup(text, groupId)) return true;
  uint64_t v;
  if (parseNumber(text, 0xffffffffu, &v)) {
    *groupId = static_cast<uint32_t>(v);
    return true;
  }
  KeyValue kv;
  const GroupTypeName* type = nullptr;
  uint64_t vlan = 0, port = 0, index = 0;
  bool haveId = false;
  std::string_view all = text;
  while (nextWord(&text, &kv)) {
    bool ok = kv.hasValue;
    // id= and group= give the whole ID; type=, vlan=, port= and index= build it instead.
    if (kv.key == "id" || kv.key == "group") {
      ok = ok && parseNumber(kv.value, 0xffffffffu, &v);
      *groupId = static_cast<uint32_t>(v);
      haveId = true;
    } else if (kv.key == "type") {
      for (const auto& t : kGroupTypes)
        if (kv.value == t.name || kv.value == t.alias) type = &t;
      ok = ok && type;
    } else if (kv.key == "vlan") {
      ok = ok && parseNumber(kv.value, groupid::kVlanMask, &vlan);
    } else if (kv.key == "port") {
      ok = ok && parseNumber(kv.value, groupid::kPortMask, &port);
    } else if (kv.key == "index") {
      ok = ok && parseNumber(kv.value, groupid::kIndexMask, &index);
    } else {
      ok = false;
    }
    // A word without '=', or with an unknown key, fails with the key quoted.
    if (!ok) return fail(err, "bad group word", kv.key);
  }
  // An ID alone is taken as given; an ID together with type=, or neither of them, is an error.
  if (haveId && !type) return true;
  if (!type || haveId) return fail(err, "give a group ID or type= with its fields:", all);
  // Fails when a field is too wide for the chosen type, e.g. vlan above 0xfff.
  if (!makeGroupId(type->type, vlan, port, index, groupId)) return fail(err, "bad group", all);
  return true;
}

bool parseBucket(std::string_view text, uint32_t groupId, zemtaGroupBucketEntry_t* b,
                 std::string* err) {
  memset(b, 0, sizeof *b);
  text = trim(text);
  // Only the decoded text starts with "bucket "; it takes the group from the caller.
  if (startsWith(text, "bucket ")) {
    if (groupId == 0 && groupid::type(groupId) == ZEMTA_GROUP_L2_INTERFACE)
      return fail(err, "a bucket text needs its group:", text);
    return parseDecodedBucket(text, groupId, b, err);
  }
  b->groupId = groupId;
  KeyValue kv;
  // A nonzero groupId from the caller counts as the group, so group= becomes optional.
  bool haveGroup = groupId != 0;
  while (nextWord(&text, &kv)) {
    uint64_t v = 0;
    bool ok = true;
    if (!kv.hasValue) {
      // Bare words set the VLAN pop flag; popVlanTag is 0 by default from the memset.
      if (kv.key == "untagged" || kv.key == "pop") {
        b->popVlanTag = 1;
      } else if (kv.key == "tagged") {
        b->popVlanTag = 0;
      } else {
        ok = false;
      }
    } else if (kv.key == "group") {
      ok = parseNumber(kv.value, 0xffffffffu, &v);
      b->groupId = static_cast<uint32_t>(v);
      haveGroup = true;
    } else if (kv.key == "index" || kv.key == "bucket") {
      ok = parseNumber(kv.value, 0xffffffffu, &v);
      b->bucketIndex = static_cast<uint32_t>(v);
    } else if (kv.key == "port" || kv.key == "output") {
      ok = parseNumber(kv.value, 0xffffffffu, &v);
      b->outputPort = static_cast<uint32_t>(v);
    } else if (kv.key == "ref") {
      ok = parseNumber(kv.value, 0xffffffffu, &v);
      b->referenceGroupId = static_cast<uint32_t>(v);
    } else if (kv.key == "vlan") {
      // The VLAN here is a 16-bit value, not checked against 4095.
      ok = parseNumber(kv.value, 0xffff, &v);
      b->vlanId = static_cast<uint16_t>(v);
    } else if (kv.key == "src") {
      ok = parseMac(kv.value, b->srcMac);
    } else if (kv.key == "dst") {
      ok = parseMac(kv.value, b->dstMac);
    } else if (kv.key == "mtu") {
      ok = parseNumber(kv.value, 0xffffffffu, &v);
      b->mtu = static_cast<uint32_t>(v);
    } else if (kv.key == "weight") {
      ok = parseNumber(kv.value, 0xffffffffu, &v);
      b->weight = static_cast<uint32_t>(v);
    } else {
      ok = false;
    }
    if (!ok) return fail(err, "bad bucket word", kv.key);
  }
  // A bucket with no group from either the caller or group= is rejected.
  if (!haveGroup) return fail(err, "no group= in bucket", "");
  return true;
}

}  // namespace zemta
