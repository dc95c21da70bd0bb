// SPDX-License-Identifier: Apache-2.0
// Flow calls as a client makes them, through the dispatch table.
#include <gtest/gtest.h>

#include <cstring>

#include "server_fixture.h"

namespace zemta {
namespace {

class FlowHandlersTest : public ::testing::Test, public test::GraphFixture {
 protected:
  template <typename T>
  int32_t call(wire::Op op, const T& record, std::vector<uint8_t>* reply) {
    std::vector<uint8_t> req;
    wire::Writer(&req).record(record);
    reply->clear();
    return server().dispatcher.dispatch(server().ctx, *caller_, static_cast<uint16_t>(op),
                                        req.data(), req.size(), reply);
  }
  zemtaFlowTableInfo_t info(uint32_t table) {
    std::vector<uint8_t> reply;
    EXPECT_EQ(call(wire::Op::FlowTableInfoGet, table, &reply), ZEMTA_E_NONE);
    zemtaFlowTableInfo_t i{};
    if (reply.size() == sizeof i) memcpy(&i, reply.data(), sizeof i);
    return i;
  }
  Client* caller_ = addClient("dump", false).client;
};

// A dump reads every flow's statistics; that must not change the lookup and
// match counts the same dump then prints.
TEST_F(FlowHandlersTest, ReadingStatisticsIsNotALookup) {
  zemtaFlowEntry_t f{};
  f.tableId = 50;
  f.vlanId = 0x1064;
  f.vlanIdMask = 0x1fff;
  std::vector<uint8_t> reply;
  ASSERT_EQ(call(wire::Op::FlowAdd, f, &reply), ZEMTA_E_NONE);
  zemtaFlowTableInfo_t before = info(50);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(call(wire::Op::FlowStatsGet, f, &reply), ZEMTA_E_NONE);
  f.vlanId = 0x1065;
  EXPECT_EQ(call(wire::Op::FlowStatsGet, f, &reply), ZEMTA_E_NOT_FOUND);
  zemtaFlowTableInfo_t after = info(50);
  EXPECT_EQ(after.lookupCount, before.lookupCount);
  EXPECT_EQ(after.matchedCount, before.matchedCount);
  EXPECT_EQ(after.numEntries, 1u);
}

}  // namespace
}  // namespace zemta
