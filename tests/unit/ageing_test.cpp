// SPDX-License-Identifier: Apache-2.0
#include "events/ageing.h"
#include "server_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace zemta {
namespace {

constexpr uint32_t kIdle = ZEMTA_FLOW_EVENT_IDLE_TIMEOUT;
constexpr uint32_t kHard = ZEMTA_FLOW_EVENT_HARD_TIMEOUT;

zemtaFlowEntry_t flow(uint16_t vlan, uint32_t idle, uint32_t hard) {
  zemtaFlowEntry_t f{};
  f.tableId = 50;
  f.vlanId = static_cast<uint16_t>(0x1000 | vlan);
  f.vlanIdMask = 0x1fff;
  f.idleTime = idle;
  f.hardTime = hard;
  return f;
}

// A whole server with one subscribed client, and time that moves only when
// the test says so.
class AgeingTest : public ::testing::Test, public test::GraphFixture {
 protected:
  void SetUp() override {
    peer = addClient("test client", true);
    client = peer.client;
    ASSERT_NE(client, nullptr);
  }
  void add(const zemtaFlowEntry_t& f) { ASSERT_EQ(tables.addFlow(f), ZEMTA_E_NONE); }
  // Moves the clock to `ms` and ages what is due.
  size_t ageAt(uint64_t ms) {
    clock.advance(ms - clock.nowMs());
    return ageing.ageFlows();
  }
  void hit(uint16_t vlan) {
    const uint8_t mac[6] = {};
    ASSERT_GE(tables.flows.hit(static_cast<uint16_t>(0x1000 | vlan), mac, 1, 64), 1u);
  }
  // The queued aged-flow events as (VLAN, mask) pairs, oldest first.
  std::vector<std::pair<int, uint32_t>> drain() {
    std::vector<std::pair<int, uint32_t>> out;
    zemtaFlowEvent_t ev;
    while (events.popFlowEvent(client->events, 50, &ev))
      out.emplace_back(ev.flowMatch.vlanId & 0xfff, ev.eventMask);
    return out;
  }
  int notifications() {
    turn();
    return notified += GraphFixture::notifications(peer);
  }

  Tables& tables = server().tables;
  EventHub& events = server().events;
  Ageing& ageing = server().ageing;
  Peer peer;
  Client* client = nullptr;
  int notified = 0;
};

using Events = std::vector<std::pair<int, uint32_t>>;

TEST_F(AgeingTest, IdleFlowAgesOnceAndStaysForTheClientToDelete) {
  add(flow(100, 5, 0));
  EXPECT_EQ(ageAt(4999), 0u);
  EXPECT_EQ(ageAt(5000), 1u);
  zemtaFlowEvent_t ev;
  ASSERT_TRUE(events.popFlowEvent(client->events, 50, &ev));
  EXPECT_EQ(ev.eventMask, kIdle);
  EXPECT_EQ(0, memcmp(&ev.flowMatch, &tables.flows.find(flow(100, 5, 0))->entry, sizeof ev.flowMatch));
  EXPECT_EQ(notifications(), 1);
  // Reported once; the flow is still there until someone deletes it.
  EXPECT_EQ(ageAt(60000), 0u);
  EXPECT_EQ(ageing.timedFlows(), 0u);
  EXPECT_EQ(tables.removeFlow(flow(100, 5, 0), nullptr), ZEMTA_E_NONE);
}

// Each row: ageing times, when traffic hits the flow (0 = never), when and
// why it ages.
TEST_F(AgeingTest, IdleAndHardTimesAgeWhicheverComesFirst) {
  struct Row {
    const char* name;
    uint32_t idle, hard;
    uint64_t hitAt;
    uint64_t agesAt;
    uint32_t mask;
  } rows[] = {
      {"hard only", 0, 10, 0, 10000, kHard},
      {"hard ignores traffic", 0, 10, 9000, 10000, kHard},
      {"idle first", 5, 10, 0, 5000, kIdle},
      {"traffic pushes idle past hard", 5, 8, 4000, 8000, kHard},
      {"traffic pushes idle, still before hard", 5, 20, 4000, 9000, kIdle},
      {"a tie is reported as hard", 12, 12, 0, 12000, kHard},
  };
  uint16_t vlan = 1;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    uint64_t base = clock.nowMs();
    add(flow(vlan, r.idle, r.hard));
    if (r.hitAt) {
      EXPECT_EQ(ageAt(base + r.hitAt), 0u);
      hit(vlan);
    }
    EXPECT_EQ(ageAt(base + r.agesAt - 1), 0u);
    EXPECT_EQ(ageAt(base + r.agesAt), 1u);
    EXPECT_EQ(drain(), (Events{{vlan, r.mask}}));
    ++vlan;
  }
}

TEST_F(AgeingTest, TrafficRestartsTheIdleTimerWithoutTouchingTheHeap) {
  add(flow(100, 5, 0));
  for (uint64_t t = 4000; t <= 16000; t += 4000) {
    EXPECT_EQ(ageAt(t), 0u);
    hit(100);
    EXPECT_EQ(ageing.heapSize(), 1u);
  }
  EXPECT_EQ(ageAt(20999), 0u);
  EXPECT_EQ(ageAt(21000), 1u);
  EXPECT_EQ(drain(), (Events{{100, kIdle}}));
  // Each deadline that came up was looked at once more, and only then.
  EXPECT_EQ(ageing.counters().refreshed, 4u);
}

TEST_F(AgeingTest, RemovedFlowNeverAgesAndReAddedFlowStartsAfresh) {
  add(flow(100, 5, 0));
  add(flow(101, 0, 5));
  ASSERT_EQ(tables.removeFlow(flow(100, 5, 0), nullptr), ZEMTA_E_NONE);
  ASSERT_EQ(tables.removeFlow(flow(101, 0, 5), nullptr), ZEMTA_E_NONE);
  EXPECT_EQ(ageAt(3000), 0u);
  add(flow(100, 5, 0));  // same key again: its old heap entry must not age it
  EXPECT_EQ(ageAt(7999), 0u);
  EXPECT_EQ(ageAt(8000), 1u);
  EXPECT_EQ(drain(), (Events{{100, kIdle}}));
  EXPECT_EQ(notifications(), 1);
}

TEST_F(AgeingTest, FlowsWithoutAgeingTimesAreNotTimed) {
  add(flow(100, 0, 0));
  EXPECT_EQ(ageing.timedFlows(), 0u);
  EXPECT_FALSE(ageing.nextDeadline());
  EXPECT_EQ(ageAt(1u << 31), 0u);
}

// The event client's fourteen flows: events come in the order their ageing
// times give, and a burst due at once is one notification.
TEST_F(AgeingTest, EventClientFlowsAgeInDeadlineOrder) {
  add(flow(100, 5, 0));
  add(flow(101, 15, 0));
  add(flow(102, 0, 10));
  add(flow(103, 12, 12));
  for (uint16_t v = 104; v <= 113; ++v) add(flow(v, 20, 0));
  EXPECT_EQ(ageing.nextDeadline(), 5000u);
  Events all;
  for (uint64_t t : {5000, 10000, 12000, 15000}) {
    EXPECT_EQ(ageAt(t), 1u) << t;
    for (auto e : drain()) all.push_back(e);
  }
  EXPECT_EQ(all, (Events{{100, kIdle}, {102, kHard}, {103, kHard}, {101, kIdle}}));
  int before = notifications();
  EXPECT_EQ(ageAt(20000), 10u);
  EXPECT_EQ(notifications(), before + 1);
  Events burst = drain();
  ASSERT_EQ(burst.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(burst[i], std::make_pair(104 + i, kIdle));
}

TEST_F(AgeingTest, FlowsLoadedBeforeStartAreTimed) {
  Tables loaded{clock};
  loaded.flows.defineTable(50, "L2", 10);
  ASSERT_EQ(loaded.addFlow(flow(7, 3, 0)), ZEMTA_E_NONE);
  Ageing late{clock, loaded, events, server().log, server().loop};
  late.start();
  EXPECT_EQ(late.timedFlows(), 1u);
  clock.advance(3000);
  EXPECT_EQ(late.ageFlows(), 1u);
  EXPECT_EQ(drain(), (Events{{7, kIdle}}));
}

// Clients that add and delete flows with long ageing times must not make
// the heap grow without bound.
TEST_F(AgeingTest, HeapStaysWithinTwiceTheTimedFlows) {
  add(flow(1, 3600, 0));
  for (int round = 0; round < 50; ++round) {
    for (uint16_t v = 100; v < 200; ++v) add(flow(v, 3600, 0));
    for (uint16_t v = 100; v < 200; ++v) ASSERT_EQ(tables.removeFlow(flow(v, 0, 0), nullptr), ZEMTA_E_NONE);
  }
  EXPECT_EQ(ageing.timedFlows(), 1u);
  EXPECT_LE(ageing.heapSize(), 200u);
  EXPECT_EQ(ageAt(3600 * 1000), 1u);
  EXPECT_EQ(drain(), (Events{{1, kIdle}}));
}

TEST_F(AgeingTest, ClientsWithoutEventChannelGetNothing) {
  Peer quiet = addClient("no events", false);
  add(flow(100, 1, 0));
  EXPECT_EQ(ageAt(1000), 1u);
  EXPECT_EQ(quiet.client->events.waiting(), 0u);
  EXPECT_EQ(drain(), (Events{{100, kIdle}}));
}


// Nobody would ever delete a flow that ages while no client has an event
// channel: the server removes it itself, drops its group reference and says
// so at notice level, a line per flow up to a cap and then one for the rest.
TEST(AgeingWithoutSubscriber, RemovesTheFlowItselfAndLogsIt) {
  struct Row {
    const char* name;
    int flows;
    size_t flowLines;  // lines naming one flow
    bool summary;      // "N more aged flows removed"
  } rows[] = {
      {"one flow", 1, 1, false},
      {"a burst up to the cap", 16, 16, false},
      {"a burst past the cap", 40, 16, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FILE* out = tmpfile();
    ASSERT_NE(out, nullptr);
    ManualClock clock;
    Log log(out);
    Tables tables{clock};
    tables.flows.defineTable(50, "L2", 1000);
    tables.ports.defineDefaultPorts();
    uint32_t groupId = 0x00640001;  // L2 interface, VLAN 100, port 1
    ASSERT_EQ(tables.groups.add(groupId, tables.ports), ZEMTA_E_NONE);
    EventHub events{log};  // nobody subscribed
    EventLoop loop;
    Ageing ageing{clock, tables, events, log, loop};
    ageing.start();
    for (int i = 0; i < row.flows; ++i) {
      zemtaFlowEntry_t f = flow(static_cast<uint16_t>(100 + i), 5, 0);
      f.groupId = groupId;
      f.flags |= ZEMTA_FLOW_FLAG_GROUP_VALID;
      ASSERT_EQ(tables.addFlow(f), ZEMTA_E_NONE);
    }
    clock.advance(5000);
    EXPECT_EQ(ageing.ageFlows(), static_cast<size_t>(row.flows));
    EXPECT_EQ(tables.flows.size(), 0u);
    EXPECT_EQ(ageing.counters().removed, static_cast<uint64_t>(row.flows));
    zemtaGroupStats_t stats{};
    ASSERT_EQ(tables.groups.fillStats(groupId, &stats), ZEMTA_E_NONE);
    EXPECT_EQ(stats.refCount, 0u);

    fflush(out);
    rewind(out);
    std::string text;
    for (int c; (c = fgetc(out)) != EOF;) text += static_cast<char>(c);
    fclose(out);
    size_t flowLines = 0;
    for (size_t pos = 0; (pos = text.find("aged flow removed (idle timeout), no client subscribed "
                                          "to flow events: tableId = 50 ",
                                          pos)) != std::string::npos;
         ++pos)
      ++flowLines;
    EXPECT_EQ(flowLines, row.flowLines) << text;
    EXPECT_EQ(text.find(std::to_string(row.flows - 16) +
                        " more aged flows removed: no client subscribed to flow events") !=
                  std::string::npos,
              row.summary)
        << text;
  }
}

// Whether anyone is subscribed is judged when the flow ages, not when it
// was added.
TEST_F(AgeingTest, TheRuleFollowsTheSubscriptionAtTheMomentOfAgeing) {
  add(flow(100, 5, 0));
  add(flow(101, 10, 0));
  events.unsubscribe(client->events);  // the client stopped listening
  EXPECT_EQ(ageAt(5000), 1u);
  EXPECT_EQ(tables.flows.find(flow(100, 0, 0)), nullptr);
  events.subscribe(client->events);  // and started again
  EXPECT_EQ(ageAt(10000), 1u);
  EXPECT_EQ(drain(), (Events{{101, kIdle}}));
  EXPECT_NE(tables.flows.find(flow(101, 0, 0)), nullptr);  // left for the client to delete
  EXPECT_EQ(ageing.counters().removed, 1u);
}

}  // namespace
}  // namespace zemta
