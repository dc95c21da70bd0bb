// SPDX-License-Identifier: Apache-2.0
// Who deletes an aged flow: a client subscribed to flow events gets the
// event and owns the deletion; with no client subscribed, the server removes
// the flow itself and logs it at notice level.
#include <stdlib.h>
#include <sys/time.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "harness.h"
#include "zemta_api.h"

namespace zemta::test {
namespace {

using Clock = std::chrono::steady_clock;

// Three flows in table 50: one ages on its idle time, one on its hard time,
// one never. With --time-scale 1000 they age within a few milliseconds.
const char* kState = R"({
  "flowTables": [{"id": 50, "name": "Bridging", "capacity": 100}],
  "flows": [
    {"table": 50, "vlanId": "0x1064", "destMac": "00:00:5e:00:53:01", "idleTime": 2},
    {"table": 50, "vlanId": "0x1064", "destMac": "00:00:5e:00:53:02", "hardTime": 3},
    {"table": 50, "vlanId": "0x1064", "destMac": "00:00:5e:00:53:03"}
  ]})";

int entries(const Server& server) {
  std::string out = server.tool("calvost", {"50"}).out;
  int n = 0;
  for (size_t pos = 0; (pos = out.find("\r\n-- ", pos)) != std::string::npos; ++pos) ++n;
  return n;
}

class AgeingRule : public ServerTest {};

TEST_F(AgeingRule, WithoutASubscriberTheServerRemovesAgedFlowsAndLogsIt) {
  ASSERT_TRUE(server.start(kState, {"--time-scale", "1000"}));
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (entries(server) != 1) {
    ASSERT_LT(Clock::now(), deadline) << "the aged flows stayed";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(server.tool("calvost", {"50"}).out.find("destMac = 00:00:5e:00:53:03/"),
            std::string::npos);
  std::string log = server.log();
  EXPECT_NE(log.find("notice: aged flow removed (idle timeout), no client subscribed to flow "
                     "events: tableId = 50 "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("notice: aged flow removed (hard timeout), no client subscribed to flow "
                     "events: tableId = 50 "),
            std::string::npos)
      << log;
}

TEST_F(AgeingRule, ASubscribedClientGetsTheEventsAndOwnsTheDeletion) {
  // The flows must age after the client subscribed, so it adds them itself.
  ASSERT_TRUE(server.start(R"({"flowTables": [{"id": 50, "name": "Bridging", "capacity": 100}]})",
                           {"--time-scale", "1000"}));
  setenv("ZEMTA_SOCKET", server.socket().c_str(), 1);
  ASSERT_EQ(zemtaClientInitialize("zemta ageing rule test"), 0);
  ASSERT_EQ(zemtaClientEventSockBind(), 0);
  for (uint8_t i = 1; i <= 3; ++i) {
    zemtaFlowEntry_t f{};
    ASSERT_EQ(zemtaFlowEntryInit(50, &f), 0);
    f.vlanId = 0x1064;
    f.vlanIdMask = 0x1fff;
    f.destMac[5] = i;
    memset(f.destMacMask, 0xff, sizeof f.destMacMask);
    f.idleTime = i == 1 ? 2 : 0;
    f.hardTime = i == 2 ? 3 : 0;
    ASSERT_EQ(zemtaFlowAdd(&f), 0);
  }
  int events = 0;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (events < 2 && Clock::now() < deadline) {
    timeval wait{1, 0};
    if (zemtaEventReceive(&wait) != 0) continue;
    zemtaFlowEvent_t ev{};
    ev.flowMatch.tableId = 50;
    while (zemtaFlowEventNextGet(&ev) == 0) {
      ++events;
      ev.flowMatch.tableId = 50;
    }
  }
  EXPECT_EQ(events, 2);
  // Both aged flows are still there, for this client to delete.
  EXPECT_EQ(entries(server), 3);
  EXPECT_EQ(server.log().find("aged flow removed"), std::string::npos);
}

// Watching changes nothing: with zemta monitor running the flows age out as
// without it, and the monitor still prints each one. A client that deletes
// aged flows keeps them in their tables as before, monitor or not.
TEST_F(AgeingRule, AMonitorWatchesAgedFlowsWithoutKeepingThem) {
  ASSERT_TRUE(server.start(R"({"flowTables": [{"id": 50, "name": "Bridging", "capacity": 100}]})",
                           {"--time-scale", "1000"}));
  Background monitor(server.socket(), "zemta", {"monitor", "flows"});
  // The monitor prints only what happens after it subscribed, and flows
  // that age in milliseconds must not age before that: a marker flow, added
  // again until the monitor shows it, says it has begun.
  const std::vector<std::string> marker = {"table=50", "vlan=100", "dst=00:00:5e:00:53:09"};
  auto markerCmd = [&marker](const char* verb) {
    std::vector<std::string> args = {"flow", verb};
    args.insert(args.end(), marker.begin(), marker.end());
    return args;
  };
  for (int i = 0; i < 100 && !monitor.waitFor("00:00:5e:00:53:09", 200); ++i) {
    server.tool("zemta", markerCmd("del"));
    server.tool("zemta", markerCmd("add"));
  }
  ASSERT_NE(monitor.out().find("00:00:5e:00:53:09"), std::string::npos) << "the monitor never began";
  ASSERT_EQ(server.tool("zemta", markerCmd("del")).status, 0);
  auto add = [this](int first) {
    for (int i = first; i < first + 2; ++i) {
      Result r = server.tool("zemta", {"flow", "add", "table=50", "vlan=100",
                                       "dst=00:00:5e:00:53:0" + std::to_string(i), i % 2 ? "idle=2" : "hard=3"});
      ASSERT_EQ(r.status, 0) << r.err;
    }
  };
  add(1);
  ASSERT_TRUE(monitor.waitFor("aged flow (hard timeout)", 10000)) << monitor.out();
  ASSERT_TRUE(monitor.waitFor("aged flow (idle timeout)", 10000)) << monitor.out();
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (entries(server) != 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(entries(server), 0) << "the monitor kept aged flows in their table";
  EXPECT_NE(server.log().find("notice: aged flow removed (idle timeout)"), std::string::npos);

  // With a client that deletes aged flows subscribed as well, they stay
  // for it (ostrak's rule), and the monitor still sees them age.
  setenv("ZEMTA_SOCKET", server.socket().c_str(), 1);
  ASSERT_EQ(zemtaClientInitialize("zemta ageing rule owner"), 0);
  ASSERT_EQ(zemtaClientEventSockBind(), 0);
  auto aged = [&monitor] {
    int n = 0;
    for (size_t at = 0; (at = monitor.out().find("aged flow (", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  add(3);
  deadline = Clock::now() + std::chrono::seconds(10);
  while (aged() < 4 && Clock::now() < deadline) monitor.readAtLeast(monitor.out().size() + 1, 200);
  EXPECT_EQ(aged(), 4) << monitor.out();
  EXPECT_EQ(entries(server), 2) << "aged flows stay for the client that deletes them";
}

}  // namespace
}  // namespace zemta::test
