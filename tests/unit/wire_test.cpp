// SPDX-License-Identifier: Apache-2.0
#include "wire.h"

#include <gtest/gtest.h>

namespace zemta::wire {
namespace {

// Checks the operation name table and the byte reader and writer. Names map to Op values and back,
// and unknown names, op 0 and kMaxOp have none. A Reader fails on text over its limit, on a length
// prefix that overruns the buffer and on a short byte read. Once failed, it returns 0 for later
// reads.
TEST(Wire, OpNamesRoundTrip) {
  Op op;
  ASSERT_TRUE(opFromName("zemtaFlowTableInfoGet", &op));
  EXPECT_EQ(op, Op::FlowTableInfoGet);
  EXPECT_STREQ(opName(static_cast<uint16_t>(Op::OamMlpGroupGet)), "zemtaOamMLPGroupGet");
  EXPECT_FALSE(opFromName("zemtaNoSuchCall", &op));
  EXPECT_EQ(opName(0), nullptr);
  EXPECT_EQ(opName(kMaxOp), nullptr);
}

TEST(Wire, ReaderRejectsShortAndLeftoverPayloads) {
  std::vector<uint8_t> buf;
  Writer w(&buf);
  w.u32(7);
  w.text("abc");
  {
    Reader r(buf.data(), buf.size());
    std::string s;
    EXPECT_EQ(r.u32(), 7u);
    EXPECT_TRUE(r.text(&s, 10));
    EXPECT_EQ(s, "abc");
    EXPECT_TRUE(r.done());
  }
  {
    Reader r(buf.data(), buf.size());
    std::string s;
    r.u32();
    EXPECT_FALSE(r.text(&s, 2));  // longer than allowed
    EXPECT_FALSE(r.ok());
  }
  {
    Reader r(buf.data(), 6);  // length prefix claims more than is there
    std::string s;
    r.u32();
    EXPECT_FALSE(r.text(&s, 10));
  }
  {
    Reader r(buf.data(), buf.size());
    r.u32();
    EXPECT_FALSE(r.done());  // bytes left over
    uint8_t big[64];
    EXPECT_FALSE(r.bytes(big, sizeof big));
    EXPECT_EQ(r.u32(), 0u);  // a failed reader stays failed
  }
}

}  // namespace
}  // namespace zemta::wire
