// SPDX-License-Identifier: Apache-2.0
#include "dataplane/frame_builder.h"

#include <arpa/inet.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dataplane/packet.h"
#include "dataplane/net_bytes.h"
#include "parse.h"

namespace zemta::dp {
namespace {


// Accepts only an unsigned number no greater than max, written in decimal, hex ("0x8100" gives
// 33024) or octal (a leading 0, so "010" gives 8). A sign or leading space is refused up front
// because strtoul would accept it, and "-1" would wrap to a huge value.
bool parseNum(const std::string& t, unsigned long max, unsigned long* out) {
  if (t.empty() || t[0] == '-' || t[0] == '+' || isspace(static_cast<unsigned char>(t[0])))
    return false;
  char* end = nullptr;
  errno = 0;
  unsigned long v = strtoul(t.c_str(), &end, 0);
  // errno catches a value too large for unsigned long, *end catches trailing text such as "12abc",
  // and max enforces the field's range; *out is left alone on every refusal.
  if (errno || *end || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

const char* const kFrameShapeHelp =
    "dst=MAC src=MAC vlan=VID[.VID] type=ETHERTYPE ipsrc=A.B.C.D ipdst=A.B.C.D proto=N ttl=N "
    "dscp=N sport=N dport=N len=BYTES vni=N vflags=N idst=MAC isrc=MAC ilen=BYTES";

// Builds a zero-filled frame with the requested headers, padded to s.length or grown to the header
// size. For example, an untagged UDP frame has 14+20+8 = 42 header bytes, so with length 64 it is
// 64 bytes, with 22 zero bytes of payload.
std::vector<uint8_t> buildFrame(const FrameShape& s) {
  // An IPv4 header is written only when the flag and the EtherType agree.
  bool ip = s.ipv4 && s.etherType == kEtherIpv4;
  bool l4 = ip && (s.proto == 6 || s.proto == 17);
  // The L4 header is 20 bytes for TCP and 8 for UDP; any other protocol gets only the IPv4 header.
  uint32_t l4Len = !l4 ? 0 : s.proto == 6 ? 20 : 8;
  std::vector<uint8_t> inner;
  // The inner frame comes from a default FrameShape with only its MACs and length taken from s, so
  // its other fields are the defaults.
  if (s.vxlan && ip && s.proto == 17) {
    FrameShape in;
    memcpy(in.dst, s.innerDst, 6);
    memcpy(in.src, s.innerSrc, 6);
    in.length = s.innerLength;
    inner = buildFrame(in);
  }
  // Two tags with UDP, for example: 14 + 8 + 20 + 8 = 50 bytes.
  uint32_t headers = 14 + 4u * s.tagCount + (ip ? 20 + l4Len : 0);
  // The 8-byte VXLAN header and the whole inner frame come after the UDP header, which l4Len
  // already counted.
  if (!inner.empty()) headers += 8 + static_cast<uint32_t>(inner.size());
  uint32_t len = s.length < headers ? headers : s.length;
  std::vector<uint8_t> f(len, 0);
  memcpy(f.data(), s.dst, 6);
  memcpy(f.data() + 6, s.src, 6);
  uint32_t off = 12;
  for (uint8_t i = 0; i < s.tagCount; ++i) {
    // With two tags the outer one gets the S-tag TPID and the inner the C-tag; a single tag is a
    // C-tag.
    put16(&f[off], i == 0 && s.tagCount == 2 ? kTpidStag : kTpidCtag);
    // Only the 12-bit VID is written; priority and DEI stay 0.
    put16(&f[off + 2], s.vlans[i] & 0x0fff);
    off += 4;
  }
  put16(&f[off], s.etherType);
  off += 2;
  if (!ip) return f;
  uint8_t* h = &f[off];
  // Version 4 with a 5-word header, with no options.
  h[0] = 0x45;
  // DSCP goes in the upper six bits; the ECN bits stay 0.
  h[1] = static_cast<uint8_t>(s.dscp << 2);
  // The total length runs to the frame's end, so zero padding counts as IP payload.
  put16(h + 2, static_cast<uint16_t>(len - off));
  h[8] = s.ttl;
  h[9] = s.proto;
  put32(h + 12, s.srcIp);
  put32(h + 16, s.dstIp);
  // Computed last, while the checksum field is still zero from the fill.
  put16(h + 10, ipChecksum(h, 20));
  if (l4) {
    put16(h + 20, s.srcPort);
    put16(h + 22, s.dstPort);
    // The UDP length also runs to the frame's end; for TCP, byte 12 of the header (h+32) gets the
    // data offset.
    if (s.proto == 17) put16(h + 24, static_cast<uint16_t>(len - off - 20));
    else h[32] = 0x50;  // TCP data offset: 5 words
  }
  if (!inner.empty()) {
    // The VXLAN header starts right after the 8-byte UDP header, at h+28.
    uint8_t* vx = h + 28;
    vx[0] = s.vxlanFlags;
    put32(vx + 4, s.vni << 8);
    memcpy(vx + 8, inner.data(), inner.size());
  }
  return f;
}

// Applies the words in order onto *s, so a later word overrides an earlier one. On the first bad
// word it returns false, and the fields set before it stay written.
bool parseFrameShape(const std::vector<std::string>& words, FrameShape* s, std::string* err) {
  bool dportGiven = false;
  for (const std::string& w : words) {
    size_t eq = w.find('=');
    std::string name = w.substr(0, eq), value = eq == std::string::npos ? "" : w.substr(eq + 1);
    unsigned long n = 0;
    bool ok = eq != std::string::npos;
    // A word with no '=' is an error.
    if (!ok) {
    } else if (name == "dst") {
      ok = parseMac(value, s->dst);
    } else if (name == "src") {
      ok = parseMac(value, s->src);
    } else if (name == "vlan") {
      size_t dot = value.find('.');
      unsigned long inner = 0;
      // "100.200" gives vlans {100, 200} and two tags; either VID may be at most 4095.
      ok = parseNum(value.substr(0, dot), 4095, &n) &&
           (dot == std::string::npos || parseNum(value.substr(dot + 1), 4095, &inner));
      s->vlans[0] = static_cast<uint16_t>(n);
      s->vlans[1] = static_cast<uint16_t>(inner);
      s->tagCount = dot == std::string::npos ? 1 : 2;
    } else if (name == "type") {
      ok = parseNum(value, 0xffff, &n);
      s->etherType = static_cast<uint16_t>(n);
      // Only exactly 0x0800 keeps the IPv4 header.
      s->ipv4 = n == kEtherIpv4;
    } else if (name == "ipsrc" || name == "ipdst") {
      in_addr a;
      ok = inet_pton(AF_INET, value.c_str(), &a) == 1;
      (name == "ipsrc" ? s->srcIp : s->dstIp) = ntohl(a.s_addr);
    } else if (name == "proto" || name == "ttl") {
      ok = parseNum(value, 255, &n);
      (name == "proto" ? s->proto : s->ttl) = static_cast<uint8_t>(n);
    } else if (name == "dscp") {
      ok = parseNum(value, 63, &n);
      s->dscp = static_cast<uint8_t>(n);
    } else if (name == "sport" || name == "dport") {
      ok = parseNum(value, 0xffff, &n);
      (name == "sport" ? s->srcPort : s->dstPort) = static_cast<uint16_t>(n);
      dportGiven = dportGiven || name == "dport";
    } else if (name == "vni") {
      ok = parseNum(value, 0xffffff, &n);
      s->vni = static_cast<uint32_t>(n);
      // vni also turns on VXLAN and forces UDP; a proto word after it overrides that.
      s->vxlan = true;
      s->proto = 17;
    } else if (name == "vflags") {
      ok = parseNum(value, 255, &n);
      s->vxlanFlags = static_cast<uint8_t>(n);
    } else if (name == "idst" || name == "isrc") {
      ok = parseMac(value, name == "idst" ? s->innerDst : s->innerSrc);
    } else if (name == "ilen") {
      // The inner frame must hold at least its 14-byte Ethernet header.
      ok = parseNum(value, kMaxFrame, &n) && n >= 14;
      s->innerLength = static_cast<uint32_t>(n);
    } else if (name == "len") {
      ok = parseNum(value, kMaxFrame, &n);
      s->length = static_cast<uint32_t>(n);
    } else {
      ok = false;
    }
    if (!ok) {
      *err = "bad frame field \"" + w + "\"";
      return false;
    }
  }
  // The VXLAN port is the default only when no dport word was seen, in any position.
  if (s->vxlan && !dportGiven) s->dstPort = 4789;
  return true;
}

}  // namespace zemta::dp
