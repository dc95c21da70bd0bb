// SPDX-License-Identifier: Apache-2.0
#include "events/event_hub.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>

namespace zemta {
namespace {

zemtaPortEvent_t portEvent(uint32_t port) {
  return zemtaPortEvent_t{ZEMTA_PORT_EVENT_STATE_CHANGE, port, ZEMTA_PORT_STATE_DOWN};
}

// A subscriber as the hub sees it: a queue and a sink that counts.
struct Subscriber final : EventSink {
  Subscriber() : queue(*this) {}
  bool eventsWaiting() override {
    ++notified;
    return reachable;
  }
  EventQueue queue;
  int notified = 0;
  bool reachable = true;
};

class EventHubTest : public ::testing::Test {
 protected:
  EventHubTest() : null_(fopen("/dev/null", "w")), log(null_), hub(log), flows(clock) {
    flows.defineDefaultTables();
  }
  ~EventHubTest() override { fclose(null_); }
  Subscriber& subscriber() {
    subs.emplace_back();
    hub.subscribe(subs.back().queue);
    return subs.back();
  }
  // Adds a flow of `table` and reports it aged.
  const FlowSlot& age(uint32_t table, uint16_t vlan) {
    zemtaFlowEntry_t f{};
    f.tableId = table;
    f.vlanId = vlan;
    f.vlanIdMask = 0x1fff;
    EXPECT_EQ(flows.add(f), ZEMTA_E_NONE);
    const FlowSlot& slot = *flows.find(f);
    hub.publishAgedFlow(slot, ZEMTA_FLOW_EVENT_IDLE_TIMEOUT);
    return slot;
  }
  void remove(const FlowSlot& slot) {
    zemtaFlowEntry_t f = slot.entry;
    hub.flowRemoved(slot);
    ASSERT_EQ(flows.remove(f, nullptr), ZEMTA_E_NONE);
  }
  std::vector<int> drain(Subscriber& s, uint32_t table) {
    std::vector<int> vlans;
    zemtaFlowEvent_t ev;
    while (hub.popFlowEvent(s.queue, table, &ev)) vlans.push_back(ev.flowMatch.vlanId);
    return vlans;
  }

  FILE* null_;
  Log log;
  EventHub hub;
  ManualClock clock;
  FlowStore flows;
  std::deque<Subscriber> subs;
};

// Events queued while the client drains are picked up by that drain; only
// once a fetch comes back empty is the next event announced.
TEST_F(EventHubTest, OneNotificationUntilTheClientHasDrained) {
  Subscriber& s = subscriber();
  age(50, 1);
  hub.publishPortEvent(portEvent(3));
  EXPECT_EQ(s.notified, 1);
  zemtaPortEvent_t pe;
  ASSERT_TRUE(hub.popPortEvent(s.queue, &pe));
  EXPECT_EQ(pe.portNum, 3u);
  hub.publishPortEvent(portEvent(4));
  EXPECT_EQ(s.notified, 1);
  ASSERT_TRUE(hub.popPortEvent(s.queue, &pe));
  EXPECT_FALSE(hub.popPortEvent(s.queue, &pe));
  hub.publishPortEvent(portEvent(5));
  EXPECT_EQ(s.notified, 2);
}

// A client that fetches only table 50 leaves table 60's events queued; later
// events of table 50 must still be announced.
TEST_F(EventHubTest, EventsOfOtherTablesDoNotSilenceLaterOnes) {
  Subscriber& s = subscriber();
  age(60, 1);
  zemtaFlowEvent_t ev;
  EXPECT_FALSE(hub.popFlowEvent(s.queue, 50, &ev));
  age(50, 2);
  EXPECT_EQ(s.notified, 2);
  EXPECT_EQ(drain(s, 50), std::vector<int>{2});
  EXPECT_EQ(drain(s, 60), std::vector<int>{1});
}

TEST_F(EventHubTest, EventsGoOnlyToSubscribersInOrder) {
  Subscriber& early = subscriber();
  age(50, 1);
  Subscriber& late = subscriber();  // hears only of what ages from now on
  Subscriber quiet;
  for (uint16_t v = 2; v <= 3; ++v) age(50, v);
  EXPECT_EQ(quiet.notified, 0);
  EXPECT_EQ(drain(early, 50), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(drain(late, 50), (std::vector<int>{2, 3}));
  EXPECT_EQ(hub.flowEntries(), 0u);  // everyone took everything: nothing held
  EXPECT_EQ(hub.counters().queued, 5u);
  EXPECT_EQ(hub.counters().delivered, 5u);
}

// A subscriber that does not drain while many flows age loses none of them,
// and the hub holds one entry per aged flow, not one per flow and client.
TEST_F(EventHubTest, AgedFlowsAreNeverLostFromASlowSubscribersView) {
  Subscriber& fast = subscriber();
  Subscriber& slow = subscriber();
  constexpr int kFlows = 6000;  // past the old per-client limit of 4096
  for (int v = 0; v < kFlows; ++v) {
    age(50, static_cast<uint16_t>(v));
    zemtaFlowEvent_t ev;
    ASSERT_TRUE(hub.popFlowEvent(fast.queue, 50, &ev));
  }
  EXPECT_EQ(hub.flowEntries(), static_cast<size_t>(kFlows));
  EXPECT_EQ(slow.queue.waiting(), static_cast<size_t>(kFlows));
  std::vector<int> got = drain(slow, 50);
  ASSERT_EQ(got.size(), static_cast<size_t>(kFlows));
  for (int v = 0; v < kFlows; ++v) EXPECT_EQ(got[v], v);
  EXPECT_EQ(hub.counters().dropped, 0u);
  EXPECT_EQ(hub.flowEntries(), 0u);
}

// A flow deleted before a slow client took its event is still reported to
// it (from a copy); the copies are bounded in all, the oldest going first.
TEST_F(EventHubTest, DeletedAgedFlowsAreKeptForLateClientsWithinABound) {
  Subscriber& deleter = subscriber();
  Subscriber& slow = subscriber();
  const size_t kOver = 10;
  const size_t total = EventHub::kMaxRetainedFlowEvents + kOver;
  for (size_t i = 0; i < total; ++i) {
    const FlowSlot& slot = age(50, static_cast<uint16_t>(i & 0xfff));
    zemtaFlowEvent_t ev;
    ASSERT_TRUE(hub.popFlowEvent(deleter.queue, 50, &ev));
    remove(slot);
  }
  EXPECT_EQ(hub.flowEntries(), EventHub::kMaxRetainedFlowEvents);
  EXPECT_EQ(hub.counters().dropped, kOver);
  EXPECT_EQ(slow.queue.counters().dropped, kOver);
  std::vector<int> got = drain(slow, 50);
  ASSERT_EQ(got.size(), EventHub::kMaxRetainedFlowEvents);
  EXPECT_EQ(got.front(), static_cast<int>(kOver & 0xfff));
  EXPECT_EQ(hub.flowEntries(), 0u);
}

// Port events are held once for all clients, up to a bound in all.
TEST_F(EventHubTest, PortEventsAreBoundedInAllNotPerClient) {
  std::vector<Subscriber*> idle;
  for (int i = 0; i < 100; ++i) idle.push_back(&subscriber());
  const size_t total = EventHub::kMaxPortEvents + 5;
  for (size_t p = 0; p < total; ++p) hub.publishPortEvent(portEvent(static_cast<uint32_t>(p)));
  EXPECT_EQ(hub.portEntries(), EventHub::kMaxPortEvents);
  EXPECT_EQ(idle[0]->queue.counters().dropped, 5u);
  EXPECT_EQ(hub.counters().dropped, 5u * idle.size());
  zemtaPortEvent_t pe;
  ASSERT_TRUE(hub.popPortEvent(idle[0]->queue, &pe));
  EXPECT_EQ(pe.portNum, 5u);  // the oldest five went
  EXPECT_EQ(idle[0]->queue.waiting(), EventHub::kMaxPortEvents - 1);
}

TEST_F(EventHubTest, ABoundChannelHearsOfEventsQueuedBefore) {
  Subscriber& s = subscriber();
  hub.publishPortEvent(portEvent(1));
  EXPECT_EQ(s.notified, 1);
  hub.channelBound(s.queue);
  EXPECT_EQ(s.notified, 2);
  Subscriber& empty = subscriber();
  hub.channelBound(empty.queue);
  EXPECT_EQ(empty.notified, 0);
}

TEST_F(EventHubTest, ANotificationThatCouldNotBeSentIsTriedAgain) {
  Subscriber& s = subscriber();
  s.reachable = false;
  hub.publishPortEvent(portEvent(1));
  hub.publishPortEvent(portEvent(2));
  EXPECT_EQ(s.notified, 2);
  s.reachable = true;
  hub.publishPortEvent(portEvent(3));
  hub.publishPortEvent(portEvent(4));
  EXPECT_EQ(s.notified, 3);
}

TEST_F(EventHubTest, UnsubscribingReleasesWhatWasWaiting) {
  Subscriber& s = subscriber();
  age(50, 1);
  hub.publishPortEvent(portEvent(1));
  hub.unsubscribe(s.queue);
  EXPECT_EQ(hub.flowEntries(), 0u);
  EXPECT_EQ(hub.portEntries(), 0u);
  hub.publishPortEvent(portEvent(2));  // nobody left to queue for
  EXPECT_EQ(hub.counters().queued, 2u);
}

}  // namespace
}  // namespace zemta
