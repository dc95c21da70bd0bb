// SPDX-License-Identifier: Apache-2.0
#include "frame_text.h"

#include <cstdio>

namespace zemta {
namespace {

// Reads a 16-bit big-endian field as a host value, so 0x81 0x00 on the wire gives 0x8100; be32
// does the same for four bytes.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

bool summarizeFrame(const uint8_t* data, size_t len, FrameSummary* s) {
  *s = FrameSummary{};
  // 14 bytes are the two 6-byte MAC addresses plus the 2-byte EtherType; on a shorter frame *s
  // stays all zero.
  if (len < 14) return false;
  for (int i = 0; i < 6; ++i) {
    s->dst[i] = data[i];
    s->src[i] = data[6 + i];
  }
  size_t off = 12;
  uint16_t type = be16(data + off);
  // Two tags at most; a third stays part of the payload, as the pipeline has it.
  while ((type == 0x8100 || type == 0x88a8) && s->tagCount < 2 && off + 6 <= len) {
    s->tags[s->tagCount++] = {type, be16(data + off + 2)};
    off += 4;
    type = be16(data + off);
  }
  s->etherType = type;
  size_t ipAt = off + 2;
  // Too short for a 20-byte IPv4 header, or not IPv4: the result still counts, with only the
  // Ethernet fields set.
  if (type != 0x0800 || len < ipAt + 20) return true;
  const uint8_t* ip = data + ipAt;
  size_t room = len - ipAt;
  // The header length is counted in 32-bit words, so a first byte of 0x45 gives version 4 and ihl
  // 20.
  size_t ihl = (ip[0] & 0x0fu) * 4;
  if ((ip[0] >> 4) != 4 || ihl < 20 || ihl > room) return true;
  s->ipv4 = true;
  s->dscp = ip[1] >> 2;
  s->ttl = ip[8];
  s->ipProto = ip[9];
  s->srcIp = be32(ip + 12);
  s->dstIp = be32(ip + 16);
  // A nonzero fragment offset means this fragment carries no TCP or UDP header, so the ports stay
  // 0.
  bool laterFragment = (be16(ip + 6) & 0x1fff) != 0;
  if ((s->ipProto == 6 || s->ipProto == 17) && !laterFragment && ihl + 4 <= room) {
    s->l4Src = be16(ip + ihl);
    s->l4Dst = be16(ip + ihl + 2);
  }
  return true;
}

std::string macText(const uint8_t m[6]) {
  // 17 characters for six hex pairs and five colons, plus the NUL.
  char b[18];
  snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return b;
}

std::string ip4Text(uint32_t ip) {
  char b[16];
  snprintf(b, sizeof b, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xff, (ip >> 8) & 0xff, ip & 0xff);
  return b;
}

std::string describeFrame(const FrameSummary& s) {
  std::string out = macText(s.src) + " > " + macText(s.dst);
  char b[96];
  for (uint8_t i = 0; i < s.tagCount; ++i) {
    // The VLAN ID is the low 12 bits of the TCI; the TPID shows which tag type matched.
    snprintf(b, sizeof b, " vlan %u (0x%04x)", s.tags[i].tci & 0x0fffu, s.tags[i].tpid);
    out += b;
  }
  snprintf(b, sizeof b, " type 0x%04x", s.etherType);
  out += b;
  if (s.ipv4) {
    out += " " + ip4Text(s.srcIp) + " > " + ip4Text(s.dstIp);
    snprintf(b, sizeof b, " proto %u dscp %u", s.ipProto, s.dscp);
    out += b;
    // Ports of 0 and 0 are left out, as summarizeFrame leaves them for non-TCP/UDP frames and
    // later fragments.
    if (s.l4Src || s.l4Dst) out += " ports " + std::to_string(s.l4Src) + " > " + std::to_string(s.l4Dst);
    out += " ttl " + std::to_string(s.ttl);
  }
  return out;
}

}  // namespace zemta
