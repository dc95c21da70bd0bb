// SPDX-License-Identifier: Apache-2.0
// A frame as the pipeline sees it: the raw bytes, the Ethernet header split
// out (so VLAN pushes and pops and MAC rewrites never move the payload), and
// the match key that the classifier compares against flows. Parsed once on
// entry; actions change the header fields and the IPv4 header in place, and
// the frame is put back together only when it leaves by a port.
#pragma once

#include <cstddef>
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
inline uint64_t mac48(const uint8_t m[6]) {
  uint64_t v = 0;
  memcpy(&v, m, 6);
  return __builtin_bswap64(v) >> 16;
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

constexpr uint16_t kTpidCtag = 0x8100;
constexpr uint16_t kTpidStag = 0x88a8;
constexpr uint16_t kEtherIpv4 = 0x0800;
constexpr uint16_t kVlanPresent = 0x1000;  // the flow entry's tag-present bit
constexpr size_t kMaxTags = 2;
constexpr size_t kMinFrame = 14;
constexpr size_t kMaxFrame = 9216;  // jumbo frames and a little

struct VlanTag {
  uint16_t tpid;
  uint16_t tci;  // priority(3) DEI(1) VID(12)
};

struct Packet {
  uint8_t* data = nullptr;  // the frame as received; the payload stays here
  uint32_t len = 0;
  uint32_t inPort = 0;
  uint32_t tunnelId = 0;  // the tenant; 0 for a frame of a physical port
  // A local sender left its L4 checksum to offload (veth, TAP): the field
  // holds a partial sum, and the frame is as good as a verified one.
  bool checksumPartial = false;
  uint8_t dst[6]{};
  uint8_t src[6]{};
  VlanTag tags[kMaxTags]{};  // tags[0] is the outer tag
  uint8_t tagCount = 0;
  uint16_t etherType = 0;   // after the tags
  uint32_t payloadOffset = 0;  // first byte after the EtherType
  // IPv4 (ipv4 true): header at data + payloadOffset, fields parsed below.
  bool ipv4 = false;
  uint8_t ipProto = 0;
  uint8_t dscp = 0;
  uint32_t srcIp = 0, dstIp = 0;  // host order
  uint16_t l4Src = 0, l4Dst = 0;  // 0 unless TCP or UDP and not a later fragment

  // The outer tag in the flow entry's form: VID | 0x1000, or 0 untagged.
  uint16_t vlanField() const {
    return tagCount ? static_cast<uint16_t>((tags[0].tci & 0x0fff) | kVlanPresent) : 0;
  }
  MatchKey key() const;
  // Bytes the frame takes on the wire as it stands (without FCS).
  uint32_t wireLength() const { return 14 + 4u * tagCount + (len - payloadOffset); }

  bool pushVlan(uint16_t tpid);  // copies the outer VID and priority, as a switch does
  bool popVlan();
  void setVlanId(uint16_t vid);  // pushes a C-tag if the frame has none
  void setDscp(uint8_t dscp);
  // False when the TTL ran out: the frame must be dropped.
  bool decrementTtl();
  // Writes the frame as it stands into out (at least wireLength() bytes),
  // optionally without its outer tag; returns the length written.
  uint32_t serialize(uint8_t* out, bool withoutOuterTag = false) const;
};

// Parses data[0, len): false (nothing to forward) for a runt or an
// oversized frame. Malformed upper layers are not an error: the frame is
// forwarded as whatever it parsed as so far.
bool parsePacket(uint8_t* data, uint32_t len, uint32_t inPort, Packet* pkt);

// The one's complement sum used by IPv4 header checksums (RFC 1071), and
// the incremental update of a checksum for one changed 16-bit word (RFC 1624).
uint16_t ipChecksum(const uint8_t* data, size_t len);
uint16_t checksumAdjust(uint16_t sum, uint16_t oldWord, uint16_t newWord);

// A stable hash of the IPv4 5-tuple (addresses, protocol, L4 ports), the
// same for every frame of a connection and across restarts.
uint32_t fiveTupleHash(const Packet& pkt);

}  // namespace zemta::dp
