// SPDX-License-Identifier: Apache-2.0
// ostrak against a real server on a sped-up clock: the whole run with its
// ageing and port events, the wait time forms, the server wait, and every
// failure path. The tests also use the client library in-process to look at
// what a run left on the server.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "zemta_api.h"

namespace zemta::test {
namespace {

// The L2 interface group ostrak makes: type 0, VLAN 10, port 1.
constexpr uint32_t kGroupId = (10u << 16) | 1u;

// The one volatile field of ostrak's output: the elapsed seconds of each
// notification line become "N"; the values are kept for their own checks.
std::string maskElapsedSeconds(const std::string& out, std::vector<int>* seconds) {
  static const std::string kLead = "(elapsed time: ";
  std::string masked;
  size_t pos = 0;
  for (size_t at; (at = out.find(kLead, pos)) != std::string::npos;) {
    at += kLead.size();
    size_t end = out.find(' ', at);
    if (end == std::string::npos) break;
    masked += out.substr(pos, at - pos) + "N";
    seconds->push_back(atoi(out.substr(at, end - at).c_str()));
    pos = end;
  }
  return masked + out.substr(pos);
}

std::string waitLine(int seconds) {
  return "\nostrak: using wait time " + std::to_string(seconds) + " seconds for event\n";
}
const std::string kWaitForever = "\nostrak: waiting indefinitely for events\n";
const std::string kServerWait = "\nostrak: waiting for ZEMTA RPC server to respond\n";
const std::string kWaiting = "ostrak: waiting for event notifications...\n";
const std::string kNotification = "ostrak: received event notification (elapsed time: N seconds)\n";

std::string receiveEnd(int rc) { return "ostrak: zemtaEventReceive rc = " + std::to_string(rc) + "\n"; }

std::string agedFlow(int vlan, int mask) {
  char text[200];
  snprintf(text, sizeof text,
           "ostrak: retrieved aged flow: tableId = 50, eventMask = %x\n"
           "    flow data: vlanId = %d\n"
           "ostrak: successfully deleted aged flow\n",
           mask, vlan);
  return text;
}

// Table 50 holds flows for the purge, table 60 one that ostrak leaves alone.
std::string seedState(const std::string& faults = "[]") {
  return R"({
    "flows": [
      {"table": 50, "vlanId": 300}, {"table": 50, "vlanId": 301, "destMac": "00:00:00:00:00:09"},
      {"table": 60, "vlanId": 400}],
    "faults": )" + faults + "}";
}

// The client library in this process, registered with the test's server.
class Inspector {
 public:
  explicit Inspector(const Server& server) {
    setenv("ZEMTA_SOCKET", server.socket().c_str(), 1);
    rc_ = zemtaClientInitialize("ostrak test inspector");
  }
  bool ok() const { return rc_ == 0; }
  std::vector<zemtaFlowEntry_t> flows(uint32_t table) {
    std::vector<zemtaFlowEntry_t> out;
    zemtaFlowEntry_t f{};
    f.tableId = table;
    zemtaFlowStats_t stats;
    if (zemtaFlowStatsGet(&f, &stats) == 0) out.push_back(f);
    while (zemtaFlowNextGet(&f, &f) == 0) out.push_back(f);
    return out;
  }

 private:
  int32_t rc_;
};

class Ostrak : public ServerTest {};

TEST_F(Ostrak, FullRunAgesFlowsInOrderAndHandlesPortEvents) {
  ASSERT_TRUE(server.start(seedState(), {"--time-scale", "10"}));
  Inspector lib(server);
  ASSERT_TRUE(lib.ok());
  Background ostrak(server.socket(), "ostrak", {"2"});
  ASSERT_TRUE(ostrak.waitFor(kWaiting, 5000));
  // While ostrak waits: a flow of table 60 that ages at 7 s, between
  // ostrak's first two (5 s and 10 s), and a port going down.
  zemtaFlowEntry_t other{};
  other.tableId = 60;
  other.vlanId = 0x1191;
  other.vlanIdMask = 0x1fff;
  other.idleTime = 7;
  ASSERT_EQ(zemtaFlowAdd(&other), 0);
  EXPECT_EQ(server.shell("port 3 down"), 0);
  Result r = ostrak.finish(20);
  std::vector<int> seconds;
  std::string expected = waitLine(2) + kWaiting +
                         // the port event, made while ostrak waits
                         kNotification +
                         "ostrak: retrieved port event: port no = 3 [0x3], eventMask = 0x1, "
                         "state = 0\n" +
                         kNotification + agedFlow(100, 1) +
                         // table 60's aged flow: announced, but not ostrak's to fetch
                         kNotification + kNotification + agedFlow(102, 2) + kNotification +
                         agedFlow(103, 2) + kNotification + agedFlow(101, 1) + kNotification;
  // The ten flows with the same ageing time age together.
  for (int vlan = 104; vlan <= 113; ++vlan) expected += agedFlow(vlan, 1);
  expected += receiveEnd(ZEMTA_E_TIMEOUT);
  EXPECT_EQ(maskElapsedSeconds(r.out, &seconds), expected);
  EXPECT_EQ(r.status, 0);
  // Counted from the first wait: the last flows age 2 s after it (x10).
  ASSERT_EQ(seconds.size(), 7u);
  for (size_t i = 1; i < seconds.size(); ++i) EXPECT_LE(seconds[i - 1], seconds[i]);
  EXPECT_LE(seconds.back(), 3);

  // Table 50 was purged and every flow of the run aged and was deleted; the
  // group went at the end; table 60 was not touched.
  EXPECT_TRUE(lib.flows(50).empty());
  EXPECT_EQ(lib.flows(60).size(), 2u);
  zemtaGroupStats_t stats;
  EXPECT_EQ(zemtaGroupStatsGet(kGroupId, &stats), ZEMTA_E_NOT_FOUND);
}

// A wait of 0 seconds ends at the first wait; what the run made stays.
TEST_F(Ostrak, ZeroWaitLeavesTheGroupBucketAndFourteenFlows) {
  ASSERT_TRUE(server.start(seedState()));
  // Without leading digits the argument is a wait of 0 too; no help is shown.
  for (const char* arg : {"0", "abc", "--help"}) {
    SCOPED_TRACE(arg);
    Result r = server.tool("ostrak", {arg});
    EXPECT_EQ(r.out, waitLine(0) + kWaiting + receiveEnd(ZEMTA_E_TIMEOUT));
    EXPECT_EQ(r.status, 0);
  }

  Inspector lib(server);
  ASSERT_TRUE(lib.ok());
  std::vector<zemtaFlowEntry_t> flows = lib.flows(50);
  ASSERT_EQ(flows.size(), 14u);  // the seeded flows were purged
  struct Ageing {
    uint32_t idle, hard;
  };
  std::vector<Ageing> expected = {{5, 0}, {15, 0}, {0, 10}, {12, 12}};
  expected.resize(14, Ageing{20, 0});
  for (size_t i = 0; i < flows.size(); ++i) {
    const zemtaFlowEntry_t& f = flows[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(f.vlanId, static_cast<uint16_t>(0x1064 + i));  // ordered by VLAN: VLANs 100 to 113
    EXPECT_EQ(f.vlanIdMask, 0x1fff);
    const uint8_t mac[6] = {0, 0, 0, 0, 0, 1};
    EXPECT_EQ(memcmp(f.destMac, mac, 6), 0);
    for (uint8_t b : f.destMacMask) EXPECT_EQ(b, 0xff);
    EXPECT_EQ(f.gotoTableId, 60u);
    EXPECT_EQ(f.groupId, kGroupId);
    EXPECT_EQ(f.idleTime, expected[i].idle);
    EXPECT_EQ(f.hardTime, expected[i].hard);
  }
  // The group's deletion at the end failed (its flows hold it) and was ignored.
  zemtaGroupStats_t stats;
  ASSERT_EQ(zemtaGroupStatsGet(kGroupId, &stats), 0);
  EXPECT_EQ(stats.refCount, 14u);
  EXPECT_EQ(stats.bucketCount, 1u);
  zemtaGroupBucketEntry_t bucket;
  ASSERT_EQ(zemtaGroupBucketEntryFirstGet(kGroupId, &bucket), 0);
  EXPECT_EQ(bucket.bucketIndex, 1u);
  EXPECT_EQ(bucket.popVlanTag, 1u);
}

TEST_F(Ostrak, NumberWithTrailingTextIsTheWaitTime) {
  ASSERT_TRUE(server.start());
  Result r = server.tool("ostrak", {"1x"});
  EXPECT_EQ(r.out, waitLine(1) + kWaiting + receiveEnd(ZEMTA_E_TIMEOUT));
  EXPECT_EQ(r.status, 0);
}

// A negative wait, or two arguments, waits without limit; here the wait ends
// because the server goes away, which ends the run like a timeout.
TEST_F(Ostrak, NegativeWaitOrTwoArgumentsWaitWithoutLimit) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"-5"}, {"5", "6"}}) {
    SCOPED_TRACE(args[0]);
    ASSERT_TRUE(server.start());
    Background ostrak(server.socket(), "ostrak", args);
    ASSERT_TRUE(ostrak.waitFor(kWaiting, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // still waiting
    server.stop();
    Result r = ostrak.finish(10);
    EXPECT_EQ(r.out, kWaitForever + kWaiting + receiveEnd(ZEMTA_E_RPC));
    EXPECT_EQ(r.status, 0);
  }
}

// With the data plane not ready for 2 s, ostrak started 0.5 s in asks at
// 0.5 s and 1.5 s in vain and gets on with its work at 2.5 s.
TEST_F(Ostrak, WaitsOutADataPlaneThatIsNotReady) {
  ASSERT_TRUE(server.start(seedState(), {"--ready-after", "2"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Result r = server.tool("ostrak", {"0"});
  EXPECT_EQ(r.out, waitLine(0) + kServerWait + kServerWait + kWaiting + receiveEnd(ZEMTA_E_TIMEOUT));
  EXPECT_EQ(r.status, 0);
  Inspector lib(server);
  ASSERT_TRUE(lib.ok());
  EXPECT_EQ(lib.flows(50).size(), 14u);
}

TEST_F(Ostrak, FailedGroupOrBucketEndsTheRunWithThree) {
  struct Row {
    const char* fault;
    std::string out;
    bool groupLeft;
  } rows[] = {
      {R"({"call": "zemtaGroupAdd", "status": -1})",
       "\nError creating required L2 Interface Group entry. rc = -1", false},
      {R"({"call": "zemtaGroupBucketEntryAdd", "status": -7})",
       "\nError creating required L2 Interface Group entry bucket. rc = -7", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    ASSERT_TRUE(server.start(seedState(std::string("[") + row.fault + "]")));
    Result r = server.tool("ostrak", {"0"});
    EXPECT_EQ(r.out, waitLine(0) + row.out);  // no newline after the message
    EXPECT_EQ(r.status, 3);
    Inspector lib(server);
    ASSERT_TRUE(lib.ok());
    EXPECT_TRUE(lib.flows(50).empty());  // purged before the group was made
    zemtaGroupStats_t stats;
    EXPECT_EQ(zemtaGroupStatsGet(kGroupId, &stats) == 0, row.groupLeft);
    if (row.groupLeft) {
      EXPECT_EQ(stats.bucketCount, 0u);
    }
    server.stop();
  }
}

// Only the first addition is fatal; the others are reported and the run
// goes on with the next VLAN.
TEST_F(Ostrak, FailedFlowAdditions) {
  struct Row {
    const char* name;
    const char* fault;
    std::string out;
    int status;
    size_t flowsLeft;
  } rows[] = {
      {"first", R"({"call": "zemtaFlowAdd", "status": -9})",
       "ostrak: zemtaFlowAdd failed for first flow: rc = -9\n", 255, 0},
      {"second", R"({"call": "zemtaFlowAdd", "status": -7, "skip": 1, "times": 1})",
       "ostrak: zemtaFlowAdd failed for second flow: rc = -7\n" + kWaiting +
           receiveEnd(ZEMTA_E_TIMEOUT),
       0, 13},
      {"third and fourth", R"({"call": "zemtaFlowAdd", "status": -3, "skip": 2, "times": 2})",
       "ostrak: zemtaFlowAdd failed: rc = -3\nostrak: zemtaFlowAdd failed: rc = -3\n" + kWaiting +
           receiveEnd(ZEMTA_E_TIMEOUT),
       0, 12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(server.start(seedState(std::string("[") + row.fault + "]")));
    Result r = server.tool("ostrak", {"0"});
    EXPECT_EQ(r.out, waitLine(0) + row.out);
    EXPECT_EQ(r.status, row.status);
    Inspector lib(server);
    ASSERT_TRUE(lib.ok());
    EXPECT_EQ(lib.flows(50).size(), row.flowsLeft);
    zemtaGroupStats_t stats;
    ASSERT_EQ(zemtaGroupStatsGet(kGroupId, &stats), 0);  // group and bucket stay
    EXPECT_EQ(stats.bucketCount, 1u);
    server.stop();
  }
}

TEST_F(Ostrak, TenFailingLoopAdditionsAreReportedAndTheRunGoesOn) {
  ASSERT_TRUE(server.start(seedState(R"([{"call": "zemtaFlowAdd", "status": -7, "skip": 4}])"),
                           {"--time-scale", "10"}));
  Result r = server.tool("ostrak", {"1"});
  std::string expected = waitLine(1);
  for (int i = 0; i < 10; ++i)
    expected += "ostrak: zemtaFlowAdd failed in flow add loop: rc = -7, i = " + std::to_string(i) +
                "\n";
  // The four flows that were added still age.
  expected += kWaiting + kNotification + agedFlow(100, 1) + kNotification + agedFlow(102, 2) + kNotification + agedFlow(103, 2) + kNotification +
              agedFlow(101, 1) + receiveEnd(ZEMTA_E_TIMEOUT);
  std::vector<int> seconds;
  EXPECT_EQ(maskElapsedSeconds(r.out, &seconds), expected);
  EXPECT_EQ(r.status, 0);
}

// The event channel through the library: a port event per change, none
// without one, and a client that registers again starts with an empty queue.
TEST_F(Ostrak, PortEventsReachEveryEventClient) {
  ASSERT_TRUE(server.start());
  Inspector lib(server);
  ASSERT_TRUE(lib.ok());
  ASSERT_EQ(zemtaClientEventSockBind(), 0);
  timeval wait{2, 0};
  timeval brief{0, 200000};
  zemtaPortEvent_t ev{};

  EXPECT_EQ(zemtaEventReceive(&brief), ZEMTA_E_TIMEOUT);
  ASSERT_EQ(server.shell("port 5 down"), 0);
  ASSERT_EQ(zemtaEventReceive(&wait), 0);
  ASSERT_EQ(zemtaPortEventNextGet(&ev), 0);
  EXPECT_EQ(ev.eventMask, ZEMTA_PORT_EVENT_STATE_CHANGE);
  EXPECT_EQ(ev.portNum, 5u);
  EXPECT_EQ(ev.state, ZEMTA_PORT_STATE_DOWN);
  EXPECT_EQ(zemtaPortEventNextGet(&ev), ZEMTA_E_EMPTY);

  ASSERT_EQ(server.shell("port 5 down"), 0);  // no change: no event
  EXPECT_EQ(zemtaEventReceive(&brief), ZEMTA_E_TIMEOUT);
  EXPECT_NE(server.shell("port 77 down"), 0);
  EXPECT_NE(server.shell("port 5 sideways"), 0);
  EXPECT_EQ(zemtaEventReceive(&brief), ZEMTA_E_TIMEOUT);

  // Events still work while the data plane is down; table calls do not.
  ASSERT_EQ(server.shell("dataplane down"), 0);
  ASSERT_EQ(server.shell("port 5 up"), 0);
  ASSERT_EQ(zemtaEventReceive(&wait), 0);
  zemtaFlowTableInfo_t info;
  EXPECT_EQ(zemtaFlowTableInfoGet(50, &info), ZEMTA_E_RPC);
  ASSERT_EQ(zemtaPortEventNextGet(&ev), 0);
  EXPECT_EQ(ev.state, ZEMTA_PORT_STATE_UP);
  ASSERT_EQ(server.shell("dataplane up"), 0);
  EXPECT_EQ(zemtaFlowTableInfoGet(50, &info), 0);

  // Registering again is a new client: what was queued for the old one goes.
  ASSERT_EQ(server.shell("port 6 down"), 0);
  ASSERT_EQ(zemtaClientInitialize("ostrak test inspector"), 0);
  ASSERT_EQ(zemtaClientEventSockBind(), 0);
  EXPECT_EQ(zemtaEventReceive(&brief), ZEMTA_E_TIMEOUT);
  EXPECT_EQ(zemtaPortEventNextGet(&ev), ZEMTA_E_EMPTY);
}

// Simulated traffic restarts a flow's idle timer, so it ages later.
TEST_F(Ostrak, TrafficKeepsAFlowFromAgeing) {
  ASSERT_TRUE(server.start(R"({"flows": [
      {"table": 50, "vlanId": 4196, "destMac": "00:00:00:00:00:01", "idleTime": 10},
      {"table": 50, "vlanId": 4197, "destMac": "00:00:00:00:00:01", "idleTime": 10}]})",
                           {"--time-scale", "10"}));
  Inspector lib(server);
  ASSERT_TRUE(lib.ok());
  ASSERT_EQ(zemtaClientEventSockBind(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  ASSERT_EQ(server.shell("traffic 100 00:00:00:00:00:01 3"), 0);
  timeval wait{2, 0};
  zemtaFlowEvent_t ev{};
  // VLAN 101 ages 1 s in; VLAN 100, refreshed at 0.6 s, only at 1.6 s.
  ASSERT_EQ(zemtaEventReceive(&wait), 0);
  ev.flowMatch.tableId = 50;
  ASSERT_EQ(zemtaFlowEventNextGet(&ev), 0);
  EXPECT_EQ(ev.flowMatch.vlanId, 4197);
  EXPECT_EQ(zemtaFlowEventNextGet(&ev), ZEMTA_E_EMPTY);
  ASSERT_EQ(zemtaEventReceive(&wait), 0);
  ASSERT_EQ(zemtaFlowEventNextGet(&ev), 0);
  EXPECT_EQ(ev.flowMatch.vlanId, 4196);
  EXPECT_EQ(ev.eventMask, ZEMTA_FLOW_EVENT_IDLE_TIMEOUT);
  zemtaFlowStats_t stats;
  ASSERT_EQ(zemtaFlowStatsGet(&ev.flowMatch, &stats), 0);  // aged, still there
  EXPECT_EQ(stats.packetCount, 3u);
  EXPECT_EQ(stats.byteCount, 3u * 64);
}

}  // namespace
}  // namespace zemta::test
