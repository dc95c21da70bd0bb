// SPDX-License-Identifier: Apache-2.0
// Ethernet OAM frames (IEEE 802.1ag CFM, ITU-T Y.1731): the common header
// read from a received frame, and the CCM, LBM and LBR this switch sends.
// Byte-exact with zemta-pipeline(7), which gives every field.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zemta::oam {

constexpr uint16_t kEtherCfm = 0x8902;
constexpr uint8_t kOpCcm = 1;
constexpr uint8_t kOpLbr = 2;
constexpr uint8_t kOpLbm = 3;
constexpr uint8_t kFlagRdi = 0x80;
constexpr uint8_t kCcmTlvOffset = 70;
constexpr size_t kMaidLen = 48;
constexpr uint8_t kMaxLevel = 7;
// Frames an LBR may echo; longer LBMs are not answered.
constexpr size_t kMaxLoopbackFrame = 1522;

// The interval a CCM interval code stands for, in microseconds; 0 for a
// code that sends no CCMs (0, and above 7).
uint64_t ccmIntervalUs(uint32_t code);

// The class-1 multicast address of a level: 01:80:C2:00:00:3L.
void cfmGroupMac(uint8_t level, uint8_t out[6]);
bool isCfmGroupMac(const uint8_t mac[6], uint8_t level);

// The CFM PDU after the EtherType, as far as this switch reads it.
struct CfmHeader {
  uint8_t level = 0;
  uint8_t version = 0;
  uint8_t opcode = 0;
  uint8_t flags = 0;
  uint8_t tlvOffset = 0;
};
// False when fewer than the 4 common bytes are there.
bool parseCfmHeader(const uint8_t* pdu, size_t len, CfmHeader* out);

// The fields of a CCM after the common header; false for a PDU too short
// to hold them (first TLV offset below 70, or the bytes not there).
struct CcmFields {
  uint32_t sequence = 0;
  uint16_t mepId = 0;
  const uint8_t* maid = nullptr;  // kMaidLen bytes inside the PDU
};
bool parseCcm(const uint8_t* pdu, size_t len, const CfmHeader& h, CcmFields* out);

// The loopback transaction ID (LBM and LBR); false when it is not there.
bool parseLoopbackId(const uint8_t* pdu, size_t len, const CfmHeader& h, uint32_t* id);

// What a frame's Ethernet part carries.
struct FrameHead {
  const uint8_t* dst;
  const uint8_t* src;
  uint16_t vlan;      // 0: untagged
  uint8_t priority;   // PCP, with a tag
};

// Writes a frame into out (room for at least kCcmFrameMax bytes); returns
// its length.
constexpr size_t kCcmFrameMax = 14 + 4 + 75;
struct CcmSpec {
  uint8_t level;
  uint8_t intervalCode;
  bool rdi;
  uint32_t sequence;
  uint16_t mepId;
  const uint8_t* maid;
};
size_t buildCcm(const FrameHead& eth, const CcmSpec& ccm, uint8_t* out);
// An LBM is padded with zeros after its End TLV to the Ethernet minimum (60
// bytes before the FCS): shorter, it would be a runt that NICs and peers drop.
constexpr size_t kLbmFrameMax = 60;
size_t buildLbm(const FrameHead& eth, uint8_t level, uint32_t transactionId, uint8_t* out);

// The LBR answering an LBM frame: the same frame (tags and TLVs included)
// back to its sender, from `self`, with opcode 2. pduOffset is where the
// PDU starts in the frame. Writes len bytes into out.
void buildLbr(const uint8_t* lbm, size_t len, size_t pduOffset, const uint8_t self[6], uint8_t* out);

}  // namespace zemta::oam
