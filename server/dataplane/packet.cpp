// SPDX-License-Identifier: Apache-2.0
#include "dataplane/packet.h"

#include "dataplane/net_bytes.h"

namespace zemta::dp {
namespace {

constexpr uint8_t kProtoTcp = 6;
constexpr uint8_t kProtoUdp = 17;

}  // namespace

bool parsePacket(uint8_t* data, uint32_t len, uint32_t inPort, Packet* p) {
  // Only the frame's length is checked up front: 14 bytes are the Ethernet header without tags, so
  // every later read stays within len.
  if (len < kMinFrame || len > kMaxFrame) return false;
  p->data = data;
  p->len = len;
  p->inPort = inPort;
  // Every parsed field is reset, so a Packet reused for a new frame keeps nothing of the previous
  // one.
  p->tunnelId = 0;
  p->checksumPartial = false;
  memcpy(p->dst, data, 6);
  memcpy(p->src, data + 6, 6);
  p->tagCount = 0;
  p->ipv4 = false;
  p->ipProto = p->dscp = 0;
  p->srcIp = p->dstIp = 0;
  p->l4Src = p->l4Dst = 0;
  uint32_t off = 12;
  uint16_t type = be16(data + off);
  // One or two tags; a third stays part of the payload, as on a switch that
  // parses two.
  while ((type == kTpidCtag || type == kTpidStag) && p->tagCount < kMaxTags && off + 6 <= len) {
    // The loop's off + 6 <= len test keeps this tag and the EtherType read after it inside the
    // frame; with one tag, off becomes 16 and payloadOffset 18.
    p->tags[p->tagCount++] = {type, be16(data + off + 2)};
    off += 4;
    type = be16(data + off);
  }
  p->etherType = type;
  p->payloadOffset = off + 2;
  if (type != kEtherIpv4) return true;
  const uint8_t* ip = data + p->payloadOffset;
  uint32_t room = len - p->payloadOffset;
  if (room < 20 || (ip[0] >> 4) != 4) return true;
  uint32_t ihl = (ip[0] & 0x0fu) * 4;
  // IHL counts 32-bit words: 0x45 gives 20 bytes, and a header claiming more than the frame holds
  // leaves the frame as plain non-IPv4.
  if (ihl < 20 || ihl > room) return true;
  p->ipv4 = true;
  p->dscp = ip[1] >> 2;
  p->ipProto = ip[9];
  p->srcIp = be32(ip + 12);
  p->dstIp = be32(ip + 16);
  // A non-zero fragment offset means no L4 header is present, so its ports stay 0.
  bool laterFragment = (be16(ip + 6) & 0x1fff) != 0;
  if ((p->ipProto == kProtoTcp || p->ipProto == kProtoUdp) && !laterFragment &&
      ihl + 4 <= room) {
    p->l4Src = be16(ip + ihl);
    p->l4Dst = be16(ip + ihl + 2);
  }
  return true;
}

bool Packet::pushVlan(uint16_t tpid) {
  if (tagCount == kMaxTags) return false;
  // The new outer tag takes the current outer tag's TCI, or 0 on an untagged frame.
  uint16_t tci = tagCount ? tags[0].tci : 0;
  memmove(&tags[1], &tags[0], sizeof(VlanTag) * tagCount);
  tags[0] = {tpid ? tpid : kTpidCtag, tci};
  ++tagCount;
  return true;
}

bool Packet::popVlan() {
  if (!tagCount) return false;
  --tagCount;
  memmove(&tags[0], &tags[1], sizeof(VlanTag) * tagCount);
  return true;
}

void Packet::setVlanId(uint16_t vid) {
  if (!tagCount) pushVlan(kTpidCtag);
  // The top four bits (priority and DEI) are kept, and only the VID is replaced.
  tags[0].tci = static_cast<uint16_t>((tags[0].tci & 0xf000) | (vid & 0x0fff));
}

void Packet::setDscp(uint8_t value) {
  if (!ipv4) return;
  uint8_t* ip = data + payloadOffset;
  uint16_t oldWord = be16(ip);
  // DSCP is the upper six bits of the second byte; the two ECN bits are kept, and the checksum is
  // adjusted for the first header word.
  ip[1] = static_cast<uint8_t>((value & 0x3f) << 2 | (ip[1] & 0x03));
  put16(ip + 10, checksumAdjust(be16(ip + 10), oldWord, be16(ip)));
  dscp = value & 0x3f;
}

bool Packet::decrementTtl() {
  if (!ipv4) return true;
  uint8_t* ip = data + payloadOffset;
  // A TTL of 1 or 0 would reach zero, so the frame is refused unchanged.
  if (ip[8] <= 1) return false;
  uint16_t oldWord = be16(ip + 8);
  --ip[8];
  put16(ip + 10, checksumAdjust(be16(ip + 10), oldWord, be16(ip + 8)));
  return true;
}

uint32_t Packet::serialize(uint8_t* out, bool withoutOuterTag) const {
  memcpy(out, dst, 6);
  memcpy(out + 6, src, 6);
  uint32_t off = 12;
  // Starting at index 1 leaves out tags[0], the outer tag.
  for (uint8_t i = withoutOuterTag && tagCount ? 1 : 0; i < tagCount; ++i) {
    put16(out + off, tags[i].tpid);
    put16(out + off + 2, tags[i].tci);
    off += 4;
  }
  put16(out + off, etherType);
  off += 2;
  uint32_t rest = len - payloadOffset;
  memcpy(out + off, data + payloadOffset, rest);
  return off + rest;
}

uint16_t ipChecksum(const uint8_t* data, size_t len) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < len; i += 2) sum += be16(data + i);
  // An odd trailing byte is summed as the high byte of a zero-padded word.
  if (len & 1) sum += uint32_t{data[len - 1]} << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

uint16_t checksumAdjust(uint16_t sum, uint16_t oldWord, uint16_t newWord) {
  // HC' = ~(~HC + ~m + m')
  uint32_t s = static_cast<uint16_t>(~sum) + static_cast<uint32_t>(static_cast<uint16_t>(~oldWord)) +
               newWord;
  while (s >> 16) s = (s & 0xffff) + (s >> 16);
  return static_cast<uint16_t>(~s);
}

uint32_t fiveTupleHash(const Packet& p) {
  uint64_t h = uint64_t{p.srcIp} << 32 | p.dstIp;
  // The xor-shift-multiply rounds spread every input bit over the low 32 bits that are returned.
  h ^= (uint64_t{p.ipProto} << 32 | uint64_t{p.l4Src} << 16 | p.l4Dst) * 0x9e3779b97f4a7c15ull;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return static_cast<uint32_t>(h);
}

}  // namespace zemta::dp
