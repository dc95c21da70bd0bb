// SPDX-License-Identifier: Apache-2.0
// Frames built from a few named fields: what the shell's trace and traffic
// commands inject, and what the tests and benchmarks send. The IPv4 header
// gets a correct checksum; UDP and TCP checksums are left 0 (UDP: none).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zemta::dp {

struct FrameShape {
  uint8_t dst[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  uint8_t src[6] = {0x02, 0, 0, 0, 0, 1};
  uint16_t vlans[2] = {0, 0};  // VIDs, outer first; tagCount of them are used
  uint8_t tagCount = 0;
  uint16_t etherType = 0x0800;
  bool ipv4 = true;  // with etherType 0x0800
  uint32_t srcIp = 0x0a000001, dstIp = 0x0a000002;  // host order
  uint8_t proto = 17, ttl = 64, dscp = 0;
  uint16_t srcPort = 1024, dstPort = 80;
  uint32_t length = 64;  // whole frame without FCS; at least the headers
};

std::vector<uint8_t> buildFrame(const FrameShape& shape);

// Reads "name=value" words into shape: dst, src (MAC), vlan (one or two VIDs
// as "100" or "100.200"), type (EtherType), ipsrc, ipdst (dotted quad),
// proto, ttl, dscp, sport, dport, len. Setting type to anything but 0x0800
// makes a frame without IPv4 header. False with *err naming the bad word.
bool parseFrameShape(const std::vector<std::string>& words, FrameShape* shape, std::string* err);
extern const char* const kFrameShapeHelp;

}  // namespace zemta::dp
