// SPDX-License-Identifier: Apache-2.0
#include "core/event_loop.h"

#include "store/tables.h"

#include <gtest/gtest.h>

#include "events/ageing.h"

namespace zemta {
namespace {

TEST(EventLoopTest, CancelledTimersDoNotPileUpInTheHeap) {
  EventLoop loop;
  EventLoop::TimerId live = loop.addTimer(3600 * 1000, [] {});
  // Each timer is cancelled while far from due, as a re-armed deadline is.
  for (int i = 0; i < 100000; ++i) loop.cancelTimer(loop.addTimer(1000000 - i, [] {}));
  EXPECT_LE(loop.timerHeapSize(), 64u);
  loop.cancelTimer(live);
  EXPECT_LE(loop.timerHeapSize(), 64u);
}

// A flow added and deleted again and again with an ever earlier hard time
// re-arms the ageing timer on each add; the loop's heap must not keep one
// entry per cycle.
TEST(EventLoopTest, AgeingTimerChurnKeepsTheHeapBounded) {
  ManualClock clock;
  Log log(nullptr);  // nothing here logs
  Tables tables{clock};
  tables.flows.defineTable(50, "L2", 16);
  EventHub events{log};
  EventLoop loop;
  Ageing ageing{clock, tables, events, log, loop};
  ageing.start();
  zemtaFlowEntry_t f{};
  f.tableId = 50;
  for (uint32_t i = 0; i < 30000; ++i) {
    f.hardTime = 1000000 - i;
    ASSERT_EQ(tables.addFlow(f), ZEMTA_E_NONE);
    ASSERT_EQ(tables.removeFlow(f, nullptr), ZEMTA_E_NONE);
  }
  EXPECT_LE(loop.timerHeapSize(), 64u);
  EXPECT_LE(ageing.heapSize(), 128u);
}

}  // namespace
}  // namespace zemta
