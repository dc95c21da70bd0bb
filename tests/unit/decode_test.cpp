// SPDX-License-Identifier: Apache-2.0
// The flow, group and bucket texts: the same bytes, cut and status as the
// reference decoders at every buffer size, and within the published bounds.
#include "decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "decode_reference.h"

namespace zemta {
namespace {

using Decoder = std::function<int32_t(char*, int32_t)>;

// The decoder's status and what it left in the buffer, read up to the first NUL or to the buffer's
// end, whichever comes first.
struct Decoded {
  int32_t rc;
  std::string text;
};

// The buffer is one byte longer than the size the decoder is told, and that extra byte holds 0x7f;
// if it has changed, the decoder wrote past its limit. strnlen is bounded by size, so even an
// unterminated text yields at most size characters.
Decoded run(const Decoder& d, int32_t size) {
  std::vector<char> buf(static_cast<size_t>(size) + 1, '\x7f');
  int32_t rc = d(buf.data(), size);
  EXPECT_EQ(buf[static_cast<size_t>(size)], '\x7f') << "wrote past the buffer of " << size;
  return {rc, std::string(buf.data(), strnlen(buf.data(), static_cast<size_t>(size)))};
}

// Compares at every size around the text's length and at the sizes the tools
// use; returns the whole text's length.
size_t expectSame(const Decoder& fast, const Decoder& ref) {
  // The reference, given 4096 bytes, must produce the whole text with status 0. Its length is the
  // point the sizes below are gathered around.
  Decoded whole = run(ref, 4096);
  EXPECT_EQ(whole.rc, 0);
  size_t len = whole.text.size();
  std::vector<int32_t> sizes = {1, 2, 3, 20, 128, 256, 400, 700, 1536, 4096};
  // These seven sizes straddle the point where the text and its terminator just fit. Sizes of zero
  // or less are skipped: for a two-character text, s runs from -1 to 5, so sizes 1 to 5 are added.
  for (int32_t s = static_cast<int32_t>(len) - 3; s <= static_cast<int32_t>(len) + 3; ++s)
    if (s > 0) sizes.push_back(s);
  for (int32_t s : sizes) {
    // Each decoder gets its own fresh buffer with its own guard byte, so neither can see the
    // other's output.
    Decoded a = run(fast, s), b = run(ref, s);
    EXPECT_EQ(a.rc, b.rc) << "size " << s << ": " << b.text;
    EXPECT_EQ(a.text, b.text) << "size " << s;
  }
  return len;
}

void expectSameFlow(const zemtaFlowEntry_t& f) {
  size_t len = expectSame([&](char* b, int32_t n) { return decodeFlow(f, b, n); },
                          [&](char* b, int32_t n) { return reference::decodeFlow(f, b, n); });
  // actionCount may claim more actions than the record holds (see many below), so the bound is
  // computed from the capped count.
  uint32_t actions = f.actionCount < ZEMTA_FLOW_MAX_ACTIONS ? f.actionCount : ZEMTA_FLOW_MAX_ACTIONS;
  EXPECT_LT(len, kFlowTextBase + kFlowTextPerAction * actions);
}

void expectSameBucket(const zemtaGroupBucketEntry_t& b) {
  size_t len = expectSame([&](char* t, int32_t n) { return decodeBucket(b, t, n); },
                          [&](char* t, int32_t n) { return reference::decodeBucket(b, t, n); });
  EXPECT_LT(len, kBucketTextMax);
  // The group text depends on the group ID alone, and it is checked at the same sizes as the
  // bucket text.
  len = expectSame([&](char* t, int32_t n) { return decodeGroup(b.groupId, t, n); },
                   [&](char* t, int32_t n) { return reference::decodeGroup(b.groupId, t, n); });
  EXPECT_LT(len, kGroupTextMax);
}

// Every field at its widest: the longest texts the decoders can write.
zemtaFlowEntry_t widestFlow(uint16_t actionType) {
  zemtaFlowEntry_t f;
  // Every byte is set to 0xff, so each field holds its largest value. Only actionCount is brought
  // back to the record's capacity, and every action then gets the type under test.
  memset(&f, 0xff, sizeof f);
  f.actionCount = ZEMTA_FLOW_MAX_ACTIONS;
  for (auto& a : f.actions) a.type = actionType;
  return f;
}

TEST(Decode, FlowsMatchTheReference) {
  zemtaFlowEntry_t f{};
  expectSameFlow(f);  // no match field, no action
  f.tableId = 50;
  f.vlanId = 0x1064;
  f.vlanIdMask = 0x1fff;
  const uint8_t mac[6] = {0x00, 0x00, 0x5e, 0x00, 0x53, 0x01};
  memcpy(f.destMac, mac, 6);
  memset(f.destMacMask, 0xff, 6);
  f.gotoTableId = 60;
  f.actionCount = 1;
  f.actions[0] = {ZEMTA_ACTION_SET_QUEUE, 0, 3};
  expectSameFlow(f);
  f.flags = ZEMTA_FLOW_FLAG_GROUP_VALID | ZEMTA_FLOW_FLAG_CLEAR_ACTIONS;
  f.cookie = 0xabcdef0123ull;
  f.destIp4 = 0xc0a80001;
  f.destIp4Mask = 0xffffff00;
  f.inPort = 7;
  f.inPortMask = 0xff;
  f.idleTime = 30;
  // Every action type is tried, up to one past ZEMTA_ACTION_MAX, so the text for an unknown type
  // is compared too.
  for (uint16_t t = 0; t <= ZEMTA_ACTION_MAX + 1; ++t) {
    f.actionCount = 1;
    f.actions[0] = {t, 0x8100, 0xdeadbeef};
    expectSameFlow(f);
  }
  for (uint16_t t : {0, 1, 3, 7, 0xffff}) expectSameFlow(widestFlow(t));
  zemtaFlowEntry_t many = widestFlow(0xffff);
  many.actionCount = 0xffffffff;  // more than the record holds: capped
  expectSameFlow(many);
}

TEST(Decode, GroupsAndBucketsMatchTheReference) {
  zemtaGroupBucketEntry_t b;
  memset(&b, 0xff, sizeof b);
  // Each of the 16 values of the ID's top four bits is tried, with all other ID bits and every
  // bucket field set to ones.
  for (uint32_t type = 0; type < 16; ++type) {
    b.groupId = (type << 28) | 0x0fffffff;
    expectSameBucket(b);
  }
  zemtaGroupBucketEntry_t small{};
  small.groupId = 0x00640001;
  expectSameBucket(small);  // port taken from the ID, tagged
  small.groupId = 0x20000001;
  expectSameBucket(small);  // L3 unicast without an MTU
}

TEST(Decode, RandomRecordsMatchTheReference) {
  // The fixed seed makes the 300 records the same on every run.
  std::mt19937 rng(18);
  for (int i = 0; i < 300; ++i) {
    zemtaFlowEntry_t f;
    zemtaGroupBucketEntry_t b;
    auto* fb = reinterpret_cast<uint8_t*>(&f);
    // Roughly one flow byte in three is zero, because rng() % 3 is zero a third of the time. That
    // leaves many fields empty, while the bucket's bytes are fully random.
    for (size_t k = 0; k < sizeof f; ++k) fb[k] = static_cast<uint8_t>(rng() % 3 ? rng() : 0);
    auto* bb = reinterpret_cast<uint8_t*>(&b);
    for (size_t k = 0; k < sizeof b; ++k) bb[k] = static_cast<uint8_t>(rng());
    // This keeps actionCount between 0 and three past the maximum, so some records overstate their
    // actions and exercise the cap.
    f.actionCount %= ZEMTA_FLOW_MAX_ACTIONS + 4;
    expectSameFlow(f);
    expectSameBucket(b);
  }
}

TEST(Decode, NoBufferIsAParameterError) {
  zemtaFlowEntry_t f{};
  zemtaGroupBucketEntry_t b{};
  char c;
  // A null buffer, a zero size and a negative size are all rejected with ZEMTA_E_PARAM, before
  // anything is written.
  EXPECT_EQ(decodeFlow(f, nullptr, 10), ZEMTA_E_PARAM);
  EXPECT_EQ(decodeFlow(f, &c, 0), ZEMTA_E_PARAM);
  EXPECT_EQ(decodeGroup(0, &c, -1), ZEMTA_E_PARAM);
  EXPECT_EQ(decodeBucket(b, nullptr, 1), ZEMTA_E_PARAM);
}

}  // namespace
}  // namespace zemta
