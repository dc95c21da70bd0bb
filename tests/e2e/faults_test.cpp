// SPDX-License-Identifier: Apache-2.0
// Faults around the tools: the server killed in the middle of a walk or
// restarted while a client waits for events, a client killed in the middle
// of its work, and the data plane taken down and up under load. Every tool
// must end as it does for any failing call (a walk
// is cut, a wait returns -20), never hang; the server must free what a dead
// client held.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "wire.h"
#include "zemta_api.h"

namespace zemta::test {
namespace {

using Clock = std::chrono::steady_clock;

// Tables 50 and 60, with `n` flows in `table`.
std::string bigTable(int n, int table = 50) {
  std::string flows;
  char f[120];
  for (int i = 0; i < n; ++i) {
    snprintf(f, sizeof f,
             R"(%s{"table": %d, "vlanId": "0x1064", "destMac": "00:00:00:00:%02x:%02x"})",
             i ? "," : "", table, i / 256, i % 256);
    flows += f;
  }
  return R"({"flowTables": [{"id": 50, "name": "Bridging", "capacity": 100000},
                            {"id": 60, "name": "Policy", "capacity": 100000}],
             "flows": [)" +
         flows + "]}";
}

// The shell's output lines in the log after `from`.
std::string shellLines(const std::string& log, size_t from) {
  std::string lines;
  const std::string tag = " zemtad shell: ";
  for (size_t pos = log.find(tag, from); pos != std::string::npos; pos = log.find(tag, pos)) {
    pos += tag.size();
    size_t end = log.find('\n', pos);
    lines += log.substr(pos, end + 1 - pos);
  }
  return lines;
}

std::string shell(Server& server, const std::string& command) {
  size_t from = server.log().size();
  EXPECT_EQ(server.shell(command), 0) << command;
  return shellLines(server.log(), from);
}

const std::string kNoAnswer =
    "Error: the ZEMTA RPC server does not answer (rc = -20); the output is incomplete.\r\n";

// What `calvost 50` may print when its calls start failing with -20 at any
// point after registration, given the whole dump `full`: the start of the
// dump, whole lines only (the header with an empty name if the name call
// failed), then the message that the output is incomplete. Returns the
// entries printed, or -1 for output of any other shape.
int walkShape(const std::string& full, const std::string& out) {
  if (out.size() < kNoAnswer.size() ||
      out.compare(out.size() - kNoAnswer.size(), kNoAnswer.size(), kNoAnswer) != 0)
    return -1;
  std::string before = out.substr(0, out.size() - kNoAnswer.size());
  if (before.empty()) return 0;
  size_t headerEnd = full.find("\r\n") + 2;
  std::string header = full.substr(0, headerEnd);
  std::string unnamed = header;
  unnamed.replace(unnamed.find('(') + 1, unnamed.find(')') - unnamed.find('(') - 1, "");
  std::string rest;
  if (before.compare(0, header.size(), header) == 0)
    rest = before.substr(header.size());
  else if (before.compare(0, unnamed.size(), unnamed) == 0)
    rest = before.substr(unnamed.size());
  else
    return -1;
  // Entries, each a whole line of the full dump, in order.
  if (full.compare(headerEnd, rest.size(), rest) != 0) return -1;
  if (!rest.empty() && rest.compare(rest.size() - 2, 2, "\r\n") != 0) return -1;
  int lines = 0;
  for (size_t pos = 0; (pos = rest.find("\r\n", pos)) != std::string::npos; pos += 2) ++lines;
  return lines;
}

class Faults : public ServerTest {};

TEST_F(Faults, ServerKilledInTheMiddleOfAWalkCutsTheWalk) {
  constexpr int kFlows = 20000;
  ASSERT_TRUE(server.start(bigTable(kFlows)));
  Result full = server.tool("calvost", {"50"});
  ASSERT_EQ(full.status, 0);

  Background walk(server.socket(), "calvost", {"50"});
  // calvost is now blocked on its full output pipe, some way into the table.
  ASSERT_TRUE(walk.readAtLeast(8192, 10000));
  server.kill9();
  auto start = Clock::now();
  Result cut = walk.finish(20);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << "calvost did not end promptly";
  // The call that met the dead server ends the run with -20 and says so.
  EXPECT_EQ(cut.status, 236);
  int printed = walkShape(full.out, cut.out);
  EXPECT_GT(printed, 0) << cut.out.substr(0, 400);
  EXPECT_LT(printed, kFlows);
}

TEST_F(Faults, ServerKilledOrRestartedWhileOstrakWaitsEndsItsWait) {
  const std::string kExpected =
      "\nostrak: using wait time 60 seconds for event\n"
      "ostrak: waiting for event notifications...\n"
      "ostrak: zemtaEventReceive rc = -20\n";
  for (bool gracefully : {true, false}) {
    SCOPED_TRACE(gracefully ? "restarted" : "killed");
    ASSERT_TRUE(server.start());
    Background ostrak(server.socket(), "ostrak", {"60"});
    // Its fourteen flows are in: ostrak is in (or about to enter) its wait.
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (shell(server, "show tables 50").find("14 of") == std::string::npos) {
      ASSERT_LT(Clock::now(), deadline) << "ostrak did not set up its flows";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (gracefully) {
      server.stop();
      ASSERT_TRUE(server.start());
    } else {
      server.kill9();
    }
    auto start = Clock::now();
    Result r = ostrak.finish(20);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << "ostrak did not end promptly";
    // The event channel saw the connection close: the wait returns -20,
    // which ends ostrak's loop like any failed wait.
    EXPECT_EQ(r.out, kExpected);
    EXPECT_EQ(r.status, 0);
    server.stop();
  }
}

// The same seen from the library, in this process: the wait returns -20 at
// once, the first call after it finds the old connection dead too, and the
// next one reconnects, registers and binds the event channel again.
TEST_F(Faults, LibraryReconnectsAndRebindsAfterARestart) {
  ASSERT_TRUE(server.start());
  setenv("ZEMTA_SOCKET", server.socket().c_str(), 1);
  ASSERT_EQ(zemtaClientInitialize("zemta restart test"), 0);
  ASSERT_EQ(zemtaClientEventSockBind(), 0);
  server.stop();
  ASSERT_TRUE(server.start());
  timeval wait{5, 0};
  auto start = Clock::now();
  EXPECT_EQ(zemtaEventReceive(&wait), ZEMTA_E_RPC);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(zemtaEventReceive(&wait), ZEMTA_E_RPC);
  EXPECT_EQ(zemtaFlowTableSupported(50), ZEMTA_E_RPC);
  EXPECT_EQ(zemtaFlowTableSupported(50), 0);
  // Bound again: a port event reaches this client.
  ASSERT_EQ(server.shell("port 3 down"), 0);
  EXPECT_EQ(zemtaEventReceive(&wait), 0);
  zemtaPortEvent_t ev{};
  ASSERT_EQ(zemtaPortEventNextGet(&ev), 0);
  EXPECT_EQ(ev.portNum, 3u);
  EXPECT_EQ(ev.state, ZEMTA_PORT_STATE_DOWN);
}

TEST_F(Faults, KilledClientsLeaveNothingBehindOnTheServer) {
  // ostrak purges table 50 for its own flows: the walker walks table 60.
  ASSERT_TRUE(server.start(bigTable(5000, 60)));
  // An event client that stops taking its events, then dies with some queued.
  Background ostrak(server.socket(), "ostrak", {"60"});
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (shell(server, "show tables 50").find("14 of") == std::string::npos) {
    ASSERT_LT(Clock::now(), deadline) << "ostrak did not set up its flows";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(ostrak.pid(), SIGSTOP);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(server.shell("port 2 down"), 0);
    ASSERT_EQ(server.shell("port 2 up"), 0);
  }
  EXPECT_NE(shell(server, "show clients").find("(zemta ostrak client): pid " +
                                               std::to_string(ostrak.pid()) +
                                               ", event channel bound, events queued 6"),
            std::string::npos)
      << server.log();

  // A walker killed with a walk half done.
  Background walk(server.socket(), "calvost", {"60"});
  ASSERT_TRUE(walk.readAtLeast(8192, 10000));

  // A raw client that asks for a batch of flows and dies before the answer.
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof a.sun_path, "%s", server.socket().c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  auto request = [fd](wire::Op op, const std::vector<uint8_t>& payload, uint32_t seq) {
    std::vector<uint8_t> msg(sizeof(wire::Header));
    wire::Header h{wire::kVersion, static_cast<uint16_t>(op), seq, 0,
                   static_cast<uint32_t>(payload.size())};
    memcpy(msg.data(), &h, sizeof h);
    msg.insert(msg.end(), payload.begin(), payload.end());
    return send(fd, msg.data(), msg.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(msg.size());
  };
  std::vector<uint8_t> reg, next;
  wire::Writer(&reg).text("zemta dying client");
  ASSERT_TRUE(request(wire::Op::Register, reg, 1));
  zemtaFlowEntry_t key{};
  key.tableId = 50;
  wire::Writer w(&next);
  w.record(key);
  w.u32(wire::kMaxFlowBatch);
  ASSERT_TRUE(request(wire::Op::FlowNextGet, next, 2));

  kill(ostrak.pid(), SIGKILL);
  kill(walk.pid(), SIGKILL);
  close(fd);

  // Only the shell's own client is left, with nothing queued anywhere.
  deadline = Clock::now() + std::chrono::seconds(10);
  std::string counters;
  while ((counters = shell(server, "show counters")).find("clients: 1 registered, 0 with an event channel") ==
         std::string::npos) {
    ASSERT_LT(Clock::now(), deadline) << counters;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(counters.find(", waiting 0 "), std::string::npos) << counters;
  std::string log = server.log();
  for (const char* name : {"zemta ostrak client", "zemta calvost client", "zemta dying client"})
    EXPECT_NE(log.find(std::string("(\"") + name + "\") disconnected"), std::string::npos) << name;
  // The server goes on serving.
  EXPECT_EQ(server.tool("quessa", {"list"}).status, 0);
}

TEST_F(Faults, DataPlaneDownAndUpUnderLoad) {
  constexpr int kFlows = 300;
  ASSERT_TRUE(server.start(bigTable(kFlows)));
  const Result full = server.tool("calvost", {"50"});
  ASSERT_EQ(full.status, 0);

  struct Run {
    Result r;
    double seconds;
  };
  std::atomic<bool> stop{false};
  std::vector<std::vector<Run>> runs(4);
  std::vector<std::thread> walkers;
  for (auto& mine : runs) {
    walkers.emplace_back([&] {
      while (!stop) {
        auto start = Clock::now();
        Result r = server.tool("calvost", {"50"}, 20);
        mine.push_back({r, std::chrono::duration<double>(Clock::now() - start).count()});
      }
    });
  }
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(server.shell(i % 2 ? "dataplane up" : "dataplane down"), 0);
  }
  stop = true;
  for (auto& t : walkers) t.join();

  // Each run is the whole table, or what a call failing with -20 gives: the
  // start of the table (nothing, if the table check failed) and the message
  // that the output is incomplete, with -20 as its status.
  int whole = 0, refused = 0, cut = 0;
  for (const auto& mine : runs) {
    for (const Run& run : mine) {
      const Result& r = run.r;
      EXPECT_LT(run.seconds, 15) << "a calvost run took too long";
      if (r.status == 0) {
        EXPECT_EQ(r.out, full.out);
        ++whole;
        continue;
      }
      ASSERT_EQ(r.status, 236) << r.out << r.err;
      int printed = walkShape(full.out, r.out);
      EXPECT_GE(printed, 0) << r.out.substr(0, 400);
      ++(r.out == kNoAnswer ? refused : cut);
    }
  }
  printf("calvost runs: %d whole, %d refused, %d cut\n", whole, refused, cut);
  EXPECT_GT(whole, 0);
  EXPECT_GT(refused + cut, 0) << "no run saw the data plane down";
  EXPECT_EQ(server.tool("calvost", {"50"}).out, full.out);
}

// A rule the server applies is counted in "show counters"; a decode rule is
// applied by the library and reaches the server only at registration, as
// zemtad(8) says.
TEST_F(Faults, InjectedFaultsAreCountedWhereTheServerAppliesThem) {
  ASSERT_TRUE(server.start(R"({"flows": [{"table": 50, "vlanId": "0x1064"}],
      "faults": [{"call": "zemtaFlowTableInfoGet", "table": 50, "status": -1},
                 {"call": "zemtaFlowEntryDecode", "table": 50, "status": -24, "cutAt": 12}]})"));
  Result r = server.tool("calvost", {"--verbose", "50"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Table ID 50 (L2 Forwarding):   Retrieving all entries. Could not retrieve ZEMTA "
            "table info with ID 50. (rc = -1)\r\n"
            "-- tableId = 50 -- OUTPUT TRUNCATED! --\r\n"
            "\r\n");
  std::string counters = shell(server, "show counters");
  EXPECT_NE(counters.find(", faults injected 1,"), std::string::npos) << counters;
}

}  // namespace
}  // namespace zemta::test
