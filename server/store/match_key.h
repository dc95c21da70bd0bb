// SPDX-License-Identifier: Apache-2.0
// The key the flow tables' index compares: a flow's match fields, or a
// frame's, packed the same way. Beside the tables, so that the index and the
// pipeline that fills it from frames both build on it.
#pragma once

#include <cstdint>
#include <cstring>

#include "zemta_api.h"

namespace zemta::dp {

// The flow entry's match fields, packed into five words so that masking,
// comparing and hashing are a handful of 64-bit operations.
//   w[0] destMac(48) vlan(16)    w[1] srcMac(48) etherType(16)
//   w[2] destIp4(32) srcIp4(32)  w[3] inPort(32) tunnelId(32)
//   w[4] ipProto(8) dscp(8) l4Src(16) l4Dest(16)
struct MatchKey {
  uint64_t w[5]{};
  bool operator==(const MatchKey& o) const {
    return ((w[0] ^ o.w[0]) | (w[1] ^ o.w[1]) | (w[2] ^ o.w[2]) | (w[3] ^ o.w[3]) |
            (w[4] ^ o.w[4])) == 0;
  }
  MatchKey masked(const MatchKey& m) const {
    return {{w[0] & m.w[0], w[1] & m.w[1], w[2] & m.w[2], w[3] & m.w[3], w[4] & m.w[4]}};
  }
  // Independent multiplies (they run side by side), then one mix: a lookup
  // hashes once per subtable it visits, so this is on the hot path.
  uint64_t hash() const {
    uint64_t h = w[0] * 0x9e3779b97f4a7c15ull + w[1] * 0xc2b2ae3d27d4eb4full +
                 w[2] * 0x165667b19e3779f9ull + w[3] * 0xd6e8feb86659fd93ull +
                 w[4] * 0xff51afd7ed558ccdull;
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    return h ^ (h >> 32);
  }
};

// A 6-byte MAC address as the low 48 bits of a word, first byte highest.
// Two loads straight into registers: six bytes copied into a zeroed word
// on the stack and read back whole is a store-forwarding stall (the wide
// load waits for both narrow stores to retire), and every frame's key
// reads two addresses.
inline uint64_t mac48(const uint8_t m[6]) {
  uint32_t hi;
  uint16_t lo;
  memcpy(&hi, m, 4);
  memcpy(&lo, m + 4, 2);
  return uint64_t{__builtin_bswap32(hi)} << 16 | __builtin_bswap16(lo);
}

inline MatchKey packKey(uint64_t dmac, uint16_t vlan, uint64_t smac, uint16_t etherType,
                        uint32_t dip, uint32_t sip, uint32_t inPort, uint32_t tunnelId,
                        uint8_t proto, uint8_t dscp, uint16_t l4s, uint16_t l4d) {
  return {{dmac << 16 | vlan, smac << 16 | etherType, uint64_t{dip} << 32 | sip,
           uint64_t{inPort} << 32 | tunnelId,
           uint64_t{proto} << 40 | uint64_t{dscp} << 32 | uint64_t{l4s} << 16 | l4d}};
}

// The match values and masks of a (canonical) flow entry. On the lookup
// path for every candidate flow, so inline and free of byte loops.
inline MatchKey flowValue(const zemtaFlowEntry_t& f) {
  return packKey(mac48(f.destMac), f.vlanId, mac48(f.srcMac), f.etherType, f.destIp4, f.srcIp4,
                 f.inPort, f.tunnelId, f.ipProto, f.dscp, f.l4SrcPort, f.l4DestPort);
}
inline MatchKey flowMask(const zemtaFlowEntry_t& f) {
  return packKey(mac48(f.destMacMask), f.vlanIdMask, mac48(f.srcMacMask), f.etherTypeMask,
                 f.destIp4Mask, f.srcIp4Mask, f.inPortMask, f.tunnelIdMask, f.ipProtoMask,
                 f.dscpMask, f.l4SrcPortMask, f.l4DestPortMask);
}

}  // namespace zemta::dp
