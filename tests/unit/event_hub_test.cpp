// SPDX-License-Identifier: Apache-2.0
#include "events/event_hub.h"

#include <gtest/gtest.h>

namespace zemta {
namespace {

zemtaFlowEvent_t flowEvent(uint32_t table, uint16_t vlan) {
  zemtaFlowEvent_t ev{};
  ev.eventMask = ZEMTA_FLOW_EVENT_IDLE_TIMEOUT;
  ev.flowMatch.tableId = table;
  ev.flowMatch.vlanId = vlan;
  return ev;
}

zemtaPortEvent_t portEvent(uint32_t port) {
  return zemtaPortEvent_t{ZEMTA_PORT_EVENT_STATE_CHANGE, port, ZEMTA_PORT_STATE_DOWN};
}

class EventHubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hub.setNotifier([this](Session& s) {
      ++notified[s.id];
      return true;
    });
  }
  Session& subscriber(const char* name) {
    Session& s = hub.create(name, 10, 1, 0);
    s.eventFd = 11;
    return s;
  }
  Log log;
  EventHub hub{log, 4};
  std::map<uint32_t, int> notified;
};

// Events queued while the client drains are picked up by that drain; only
// once a fetch comes back empty is the next event announced.
TEST_F(EventHubTest, OneNotificationUntilTheClientHasDrained) {
  Session& s = subscriber("a");
  hub.publishFlowEvent(flowEvent(50, 1));
  hub.publishPortEvent(portEvent(3));
  EXPECT_EQ(notified[s.id], 1);
  zemtaPortEvent_t pe;
  ASSERT_TRUE(hub.popPortEvent(s, &pe));
  EXPECT_EQ(pe.portNum, 3u);
  hub.publishPortEvent(portEvent(4));
  EXPECT_EQ(notified[s.id], 1);
  ASSERT_TRUE(hub.popPortEvent(s, &pe));
  EXPECT_FALSE(hub.popPortEvent(s, &pe));
  hub.publishPortEvent(portEvent(5));
  EXPECT_EQ(notified[s.id], 2);
}

// A client that fetches only table 50 leaves table 60's events queued; later
// events of table 50 must still be announced.
TEST_F(EventHubTest, EventsOfOtherTablesDoNotSilenceLaterOnes) {
  Session& s = subscriber("a");
  hub.publishFlowEvent(flowEvent(60, 1));
  zemtaFlowEvent_t ev;
  EXPECT_FALSE(hub.popFlowEvent(s, 50, &ev));
  hub.publishFlowEvent(flowEvent(50, 2));
  EXPECT_EQ(notified[s.id], 2);
  ASSERT_TRUE(hub.popFlowEvent(s, 50, &ev));
  EXPECT_EQ(ev.flowMatch.vlanId, 2);
  ASSERT_TRUE(hub.popFlowEvent(s, 60, &ev));
  EXPECT_EQ(ev.flowMatch.vlanId, 1);
}

TEST_F(EventHubTest, EventsGoOnlyToSubscribersInOrder) {
  Session& a = subscriber("a");
  Session& b = subscriber("b");
  Session& quiet = hub.create("quiet", 12, 1, 0);
  for (uint16_t v = 1; v <= 3; ++v) hub.publishFlowEvent(flowEvent(50, v));
  EXPECT_TRUE(quiet.queueEmpty());
  EXPECT_EQ(notified.count(quiet.id), 0u);
  for (Session* s : {&a, &b}) {
    zemtaFlowEvent_t ev;
    for (uint16_t v = 1; v <= 3; ++v) {
      ASSERT_TRUE(hub.popFlowEvent(*s, 50, &ev));
      EXPECT_EQ(ev.flowMatch.vlanId, v);
    }
    EXPECT_FALSE(hub.popFlowEvent(*s, 50, &ev));
  }
}

TEST_F(EventHubTest, OverflowIsCountedAndNothingQueuedBeyondTheBound) {
  Session& s = subscriber("a");
  for (uint32_t p = 1; p <= 3; ++p) hub.publishPortEvent(portEvent(p));
  for (uint16_t v = 1; v <= 3; ++v) hub.publishFlowEvent(flowEvent(50, v));
  EXPECT_EQ(s.flowEvents.size() + s.portEvents.size(), 4u);
  EXPECT_EQ(s.dropped, 2u);
  EXPECT_EQ(hub.counters().dropped, 2u);
  EXPECT_EQ(hub.counters().queued, 4u);
}

TEST_F(EventHubTest, ABoundChannelHearsOfEventsQueuedBefore) {
  Session& s = subscriber("a");
  hub.publishPortEvent(portEvent(1));
  EXPECT_EQ(notified[s.id], 1);
  hub.channelBound(s);
  EXPECT_EQ(notified[s.id], 2);
  Session& empty = subscriber("b");
  hub.channelBound(empty);
  EXPECT_EQ(notified.count(empty.id), 0u);
}

TEST_F(EventHubTest, ANotificationThatCouldNotBeSentIsTriedAgain) {
  Session& s = subscriber("a");
  bool up = false;
  hub.setNotifier([&](Session&) { return up; });
  hub.publishPortEvent(portEvent(1));
  EXPECT_FALSE(s.notified);
  up = true;
  hub.publishPortEvent(portEvent(2));
  EXPECT_TRUE(s.notified);
}

TEST_F(EventHubTest, RemovedSessionTakesItsQueue) {
  Session& s = subscriber("a");
  uint32_t id = s.id;
  hub.publishPortEvent(portEvent(1));
  hub.remove(id);
  EXPECT_EQ(hub.find(id), nullptr);
  hub.publishPortEvent(portEvent(2));  // nobody left to queue for
  EXPECT_EQ(hub.counters().queued, 1u);
}

}  // namespace
}  // namespace zemta
