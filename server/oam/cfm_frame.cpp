// SPDX-License-Identifier: Apache-2.0
#include "oam/cfm_frame.h"

#include <cstring>

#include "dataplane/net_bytes.h"

namespace zemta::oam {
namespace {

using dp::put16;
using dp::put32;
// Reads a big-endian 32-bit value.
uint32_t get32(const uint8_t* p) { return dp::be32(p); }

// Ethernet header with an optional C-tag, then the EtherType; returns the
// PDU's offset.
size_t writeEthernet(const FrameHead& eth, uint8_t* out) {
  memcpy(out, eth.dst, 6);
  memcpy(out + 6, eth.src, 6);
  size_t off = 12;
  // A tag adds 4 bytes: 0x8100, then PCP in the top three bits and VID in the low twelve; priority
  // 5, VLAN 100 gives 0xA064. The PDU offset is 14 untagged, 18 tagged.
  if (eth.vlan) {
    put16(out + off, 0x8100);
    put16(out + off + 2, static_cast<uint16_t>((eth.priority & 7u) << 13 | (eth.vlan & 0x0fffu)));
    off += 4;
  }
  put16(out + off, kEtherCfm);
  return off + 2;
}

}  // namespace

uint64_t ccmIntervalUs(uint32_t code) {
  static constexpr uint64_t kUs[] = {0,           3333,        10000,        100000,
                                     1000000,     10000000,    60000000,     600000000};
  // Codes 0 and 8 and above give 0; code 4 gives 1000000 us, one second.
  return code < 8 ? kUs[code] : 0;
}

void cfmGroupMac(uint8_t level, uint8_t out[6]) {
  // The level fills the low three bits of the last byte: level 5 gives 0x35.
  const uint8_t base[6] = {0x01, 0x80, 0xc2, 0x00, 0x00, static_cast<uint8_t>(0x30 | (level & 7))};
  memcpy(out, base, 6);
}

bool isCfmGroupMac(const uint8_t mac[6], uint8_t level) {
  uint8_t g[6];
  cfmGroupMac(level, g);
  return memcmp(mac, g, 6) == 0;
}

bool parseCfmHeader(const uint8_t* pdu, size_t len, CfmHeader* out) {
  if (len < 4) return false;
  // The first byte holds the level in its top three bits and the version in its low five.
  out->level = pdu[0] >> 5;
  out->version = pdu[0] & 0x1f;
  out->opcode = pdu[1];
  out->flags = pdu[2];
  out->tlvOffset = pdu[3];
  return true;
}

bool parseCcm(const uint8_t* pdu, size_t len, const CfmHeader& h, CcmFields* out) {
  // Sequence (4), MEP ID (2), MAID (48) follow the common header.
  if (h.tlvOffset < kCcmTlvOffset || len < 4 + 6 + kMaidLen) return false;
  out->sequence = get32(pdu + 4);
  // The MEP ID is the low 13 bits of the big-endian field at offset 8.
  out->mepId = static_cast<uint16_t>((pdu[8] << 8 | pdu[9]) & 0x1fff);
  // Points into the caller's buffer, so it is valid only while that buffer is.
  out->maid = pdu + 10;
  return true;
}

bool parseLoopbackId(const uint8_t* pdu, size_t len, const CfmHeader& h, uint32_t* id) {
  // The transaction ID occupies bytes 4 to 7, so 8 bytes are needed.
  if (h.tlvOffset < 4 || len < 8) return false;
  *id = get32(pdu + 4);
  return true;
}

size_t buildCcm(const FrameHead& eth, const CcmSpec& ccm, uint8_t* out) {
  size_t off = writeEthernet(eth, out);
  uint8_t* p = out + off;
  // 4 header, 4 sequence, 2 MEP ID, 48 MAID, 16 zero and 1 End TLV bytes make 75; the frame is 89
  // bytes untagged and 93 tagged.
  memset(p, 0, 75);
  p[0] = static_cast<uint8_t>((ccm.level & 7) << 5);  // version 0
  p[1] = kOpCcm;
  // RDI in the top bit, the interval code in the low three.
  p[2] = static_cast<uint8_t>((ccm.rdi ? kFlagRdi : 0) | (ccm.intervalCode & 7));
  p[3] = kCcmTlvOffset;
  put32(p + 4, ccm.sequence);
  put16(p + 8, ccm.mepId & 0x1fff);
  memcpy(p + 10, ccm.maid, kMaidLen);
  // 16 bytes the ITU-T counters would use stay 0, then the End TLV (0).
  return off + 75;
}

size_t buildLbm(const FrameHead& eth, uint8_t level, uint32_t transactionId, uint8_t* out) {
  size_t off = writeEthernet(eth, out);
  uint8_t* p = out + off;
  p[0] = static_cast<uint8_t>((level & 7) << 5);
  p[1] = kOpLbm;
  p[2] = 0;
  // A first TLV offset of 4: TLVs start right after the transaction ID.
  p[3] = 4;
  put32(p + 4, transactionId);
  p[8] = 0;  // End TLV
  // Pads to 60: untagged, 14 header plus 9 PDU bytes leaves 37 zeros; tagged, 33.
  memset(p + 9, 0, kLbmFrameMax - off - 9);
  return kLbmFrameMax;
}

void buildLbr(const uint8_t* lbm, size_t len, size_t pduOffset, const uint8_t self[6], uint8_t* out) {
  memcpy(out, lbm, len);
  // After the full copy, the destination becomes the LBM's source and the source becomes self;
  // tags and TLVs are unchanged.
  memcpy(out, lbm + 6, 6);
  memcpy(out + 6, self, 6);
  out[pduOffset + 1] = kOpLbr;
}

}  // namespace zemta::oam
