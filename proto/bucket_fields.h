// SPDX-License-Identifier: Apache-2.0
// A group bucket's fields, each described once: the state file's key (also
// zemta's --json key), the short form's word, its kind, its place in
// zemtaGroupBucketEntry_t and the group types it belongs to. The state
// file's loader and saver, zemta's --json and its completion read this
// table. The short form keeps its own words because there "group=" names
// the bucket's own group; a bucket's reference is "ref=" there and "group"
// in the state file and --json.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zemta_api.h"

namespace zemta::bucketfields {

enum class Kind : uint8_t {
  Port,      // the output port; 0 in a record means the group's own port
  Flag,      // a uint32_t 0/1: JSON true/false, the short form's bare word
  GroupRef,  // a group ID, written as hex text ("0x00640001")
  U16,
  U32,
  Mac,
};

constexpr uint32_t bit(uint32_t groupType) { return 1u << groupType; }

struct BucketField {
  const char* name;  // the state file's key and --json's
  const char* word;  // the short form's word ("untagged" alone for a flag)
  Kind kind;
  uint16_t offset;
  uint32_t types;     // bit(ZEMTA_GROUP_...) of the groups whose buckets have it
  bool savedIfZero;   // the state file writes it even when 0 (or false)
  bool required;      // the state file must give it
};

#define ZEMTA_BUCKET(name, word, kind, member, types, savedIfZero, required) \
  BucketField { name, word, Kind::kind, offsetof(zemtaGroupBucketEntry_t, member), types, savedIfZero, required }
// In the order the state file and --json write them.
inline constexpr BucketField kBucketFields[] = {
    ZEMTA_BUCKET("outputPort", "port", Port, outputPort, bit(ZEMTA_GROUP_L2_INTERFACE), false, false),
    ZEMTA_BUCKET("popVlanTag", "untagged", Flag, popVlanTag, bit(ZEMTA_GROUP_L2_INTERFACE), false, false),
    ZEMTA_BUCKET("group", "ref", GroupRef, referenceGroupId,
                 bit(ZEMTA_GROUP_L2_MULTICAST) | bit(ZEMTA_GROUP_L3_UNICAST) | bit(ZEMTA_GROUP_ECMP_SELECT), true,
                 true),
    ZEMTA_BUCKET("vlan", "vlan", U16, vlanId, bit(ZEMTA_GROUP_L3_UNICAST), false, false),
    ZEMTA_BUCKET("srcMac", "src", Mac, srcMac, bit(ZEMTA_GROUP_L3_UNICAST), true, false),
    ZEMTA_BUCKET("dstMac", "dst", Mac, dstMac, bit(ZEMTA_GROUP_L3_UNICAST), true, false),
    ZEMTA_BUCKET("mtu", "mtu", U32, mtu, bit(ZEMTA_GROUP_L3_UNICAST), false, false),
    ZEMTA_BUCKET("weight", "weight", U32, weight, bit(ZEMTA_GROUP_ECMP_SELECT), true, false),
};
#undef ZEMTA_BUCKET

inline bool belongs(const BucketField& f, uint32_t groupType) {
  return groupType < 32 && (f.types & bit(groupType)) != 0;
}

inline uint32_t number(const zemtaGroupBucketEntry_t& b, const BucketField& f) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&b) + f.offset;
  if (f.kind == Kind::U16) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
  }
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline void setNumber(zemtaGroupBucketEntry_t* b, const BucketField& f, uint32_t v) {
  uint8_t* p = reinterpret_cast<uint8_t*>(b) + f.offset;
  if (f.kind == Kind::U16) {
    uint16_t w = static_cast<uint16_t>(v);
    memcpy(p, &w, 2);
  } else {
    memcpy(p, &v, 4);
  }
}
inline const uint8_t* mac(const zemtaGroupBucketEntry_t& b, const BucketField& f) {
  return reinterpret_cast<const uint8_t*>(&b) + f.offset;
}
inline uint8_t* mac(zemtaGroupBucketEntry_t* b, const BucketField& f) {
  return reinterpret_cast<uint8_t*>(b) + f.offset;
}
inline bool isZero(const zemtaGroupBucketEntry_t& b, const BucketField& f) {
  if (f.kind != Kind::Mac) return number(b, f) == 0;
  static constexpr uint8_t kZero[6] = {};
  return memcmp(mac(b, f), kZero, 6) == 0;
}

}  // namespace zemta::bucketfields
