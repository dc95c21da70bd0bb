// SPDX-License-Identifier: Apache-2.0
// A flow's match fields, each described once: the name the decoded text,
// the state file, zemta's words and its --json all use, its mask's key, the
// short form's word, its kind and its place in zemtaFlowEntry_t. The text
// grammar, the decoder, the state file's loader and saver and zemta's --json
// read this table, so a match field is one line here and cannot be named
// two ways.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zemta_api.h"

namespace zemta::flowfields {

enum class Kind : uint8_t { U8, U16, U32, Mac, Ip4 };

// How the decoded text (the tools' byte-exact form) writes a number.
enum class Text : uint8_t {
  Dec,      // 100
  Hex,      // 0x1, as few digits as it takes
  Hex8,     // 0x08
  Hex16,    // 0x0800
  Address,  // a MAC or an IPv4 address
};

struct MatchField {
  const char* name;      // "destMac"
  uint8_t nameLength;
  const char* maskName;  // "destMacMask"; the VLAN's is "vlanMask"
  const char* alias;     // the short form's word ("dst"), or nullptr
  Kind kind;
  uint16_t value;  // offsets in zemtaFlowEntry_t
  uint16_t mask;
  uint32_t full;       // a numeric field's exact-match mask
  Text valueText;      // in the decoded text
  Text maskText;
  uint8_t saveWidth;   // hex digits the state file writes (1: as few as it takes)
};

#define ZEMTA_MATCH(name, maskName, alias, kind, v, m, full, vt, mt, width)                          \
  MatchField {                                                                                      \
    name, sizeof(name) - 1, maskName, alias, Kind::kind, offsetof(zemtaFlowEntry_t, v), offsetof(zemtaFlowEntry_t, m), \
        full, Text::vt, Text::mt, width                                                             \
  }
// In the order the decoded text writes them.
inline constexpr MatchField kMatchFields[] = {
    ZEMTA_MATCH("vlanId", "vlanMask", nullptr, U16, vlanId, vlanIdMask, 0x1fff, Hex16, Hex16, 4),
    ZEMTA_MATCH("inPort", "inPortMask", "in_port", U32, inPort, inPortMask, 0xffffffffu, Dec, Hex, 1),
    ZEMTA_MATCH("destMac", "destMacMask", "dst", Mac, destMac, destMacMask, 0, Address, Address, 0),
    ZEMTA_MATCH("srcMac", "srcMacMask", "src", Mac, srcMac, srcMacMask, 0, Address, Address, 0),
    ZEMTA_MATCH("etherType", "etherTypeMask", "eth_type", U16, etherType, etherTypeMask, 0xffff, Hex16,
                Hex16, 4),
    ZEMTA_MATCH("destIp", "destIpMask", "ip_dst", Ip4, destIp4, destIp4Mask, 0xffffffffu, Address, Address, 0),
    ZEMTA_MATCH("srcIp", "srcIpMask", "ip_src", Ip4, srcIp4, srcIp4Mask, 0xffffffffu, Address, Address, 0),
    ZEMTA_MATCH("ipProto", "ipProtoMask", "proto", U8, ipProto, ipProtoMask, 0xff, Dec, Hex8, 2),
    ZEMTA_MATCH("dscp", "dscpMask", nullptr, U8, dscp, dscpMask, 0x3f, Dec, Hex8, 2),
    ZEMTA_MATCH("l4SrcPort", "l4SrcPortMask", "sport", U16, l4SrcPort, l4SrcPortMask, 0xffff, Dec, Hex16, 4),
    ZEMTA_MATCH("l4DestPort", "l4DestPortMask", "dport", U16, l4DestPort, l4DestPortMask, 0xffff, Dec,
                Hex16, 4),
    ZEMTA_MATCH("tunnelId", "tunnelIdMask", "tunnel", U32, tunnelId, tunnelIdMask, 0xffffffffu, Dec, Hex, 1),
};
#undef ZEMTA_MATCH

inline size_t width(Kind k) {
  switch (k) {
    case Kind::U8: return 1;
    case Kind::U16: return 2;
    case Kind::Mac: return 6;
    default: return 4;
  }
}

// A numeric field's value or mask (or an IPv4 address), widened.
inline uint32_t number(const zemtaFlowEntry_t& f, uint16_t offset, Kind k) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&f) + offset;
  if (k == Kind::U8) return *p;
  if (k == Kind::U16) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
  }
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline void setNumber(zemtaFlowEntry_t* f, uint16_t offset, Kind k, uint32_t v) {
  uint8_t* p = reinterpret_cast<uint8_t*>(f) + offset;
  if (k == Kind::U8) {
    *p = static_cast<uint8_t>(v);
  } else if (k == Kind::U16) {
    uint16_t w = static_cast<uint16_t>(v);
    memcpy(p, &w, 2);
  } else {
    memcpy(p, &v, 4);
  }
}
inline const uint8_t* bytes(const zemtaFlowEntry_t& f, uint16_t offset) {
  return reinterpret_cast<const uint8_t*>(&f) + offset;
}
inline uint8_t* bytes(zemtaFlowEntry_t* f, uint16_t offset) { return reinterpret_cast<uint8_t*>(f) + offset; }

// Whether the flow matches on the field at all (its mask is not 0). The
// decoder asks this of every field of every flow a walk prints: one load.
inline bool matches(const zemtaFlowEntry_t& f, const MatchField& m) {
  if (m.kind != Kind::Mac) return number(f, m.mask, m.kind) != 0;
  // Two loads, not six bytes gathered into one word through the stack.
  uint32_t head;
  uint16_t tail;
  memcpy(&head, bytes(f, m.mask), 4);
  memcpy(&tail, bytes(f, m.mask) + 4, 2);
  return (head | tail) != 0;
}

// The field named `key` (or its short word), or nullptr.
inline const MatchField* find(const char* key, size_t len) {
  for (const MatchField& m : kMatchFields)
    if ((strlen(m.name) == len && !memcmp(m.name, key, len)) ||
        (m.alias && strlen(m.alias) == len && !memcmp(m.alias, key, len)))
      return &m;
  return nullptr;
}

}  // namespace zemta::flowfields
