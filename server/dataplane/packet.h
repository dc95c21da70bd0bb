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

#include "store/match_key.h"
#include "zemta_api.h"

namespace zemta::dp {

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
  // Inline: built in registers and stored once where the caller keeps it
  // (a key returned through memory in 8-byte halves and read back in 16-byte
  // loads stalls every frame's start on store forwarding).
  MatchKey key() const {
    return packKey(mac48(dst), vlanField(), mac48(src), etherType, dstIp, srcIp, inPort, tunnelId,
                   ipProto, dscp, l4Src, l4Dst);
  }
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
