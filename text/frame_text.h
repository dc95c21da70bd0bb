// SPDX-License-Identifier: Apache-2.0
// A frame's headers in words, one line: the shell's trace prints it for the
// server, and zemta monitor packets for the frames a client receives, so the
// two read alike. Parses what the pipeline parses: Ethernet, up to two VLAN
// tags, IPv4 and the TCP or UDP ports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zemta {

struct FrameSummary {
  uint8_t dst[6]{};
  uint8_t src[6]{};
  struct Tag {
    uint16_t tpid, tci;
  } tags[2]{};
  uint8_t tagCount = 0;
  uint16_t etherType = 0;
  bool ipv4 = false;
  uint32_t srcIp = 0, dstIp = 0;  // host order
  uint8_t ipProto = 0, dscp = 0, ttl = 0;
  uint16_t l4Src = 0, l4Dst = 0;  // 0 unless TCP or UDP and not a later fragment
};

// False for a frame shorter than an Ethernet header.
bool summarizeFrame(const uint8_t* data, size_t len, FrameSummary* out);

// "02:00:00:00:00:01 > 02:00:00:00:00:02 vlan 100 (0x8100) type 0x0800
// 10.0.0.1 > 10.0.0.2 proto 17 dscp 0 ports 1000 > 2000 ttl 64"
std::string describeFrame(const FrameSummary& s);
std::string macText(const uint8_t m[6]);
std::string ip4Text(uint32_t hostOrder);

}  // namespace zemta
