// SPDX-License-Identifier: Apache-2.0
// Flow walks read ahead: a NextGet reply carries the flows that follow and the
// library serves the rest of the walk from them. The rule this must keep: a
// flow that exists for the whole walk is seen exactly once; one added or
// deleted meanwhile may or may not be seen, never twice; and a change made by
// the walking client itself shows at once.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "harness.h"
#include "zemta_api.h"

namespace zemta::test {
namespace {

constexpr uint32_t kTable = 50;

zemtaFlowEntry_t flowOf(uint32_t n) {
  zemtaFlowEntry_t f{};
  f.tableId = kTable;
  f.vlanId = static_cast<uint16_t>(0x1000 | (n % 4000 + 1));
  f.vlanIdMask = 0x1fff;
  f.destMac[4] = static_cast<uint8_t>(n / 4000 >> 8);
  f.destMac[5] = static_cast<uint8_t>(n / 4000);
  memset(f.destMacMask, 0xff, 6);
  return f;
}

// The flow's number back from its match fields.
uint32_t numberOf(const zemtaFlowEntry_t& f) {
  return (f.vlanId & 0xfff) - 1 + 4000u * (f.destMac[4] << 8 | f.destMac[5]);
}

class ReadAhead : public ServerTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    setenv("ZEMTA_SOCKET", server.socket().c_str(), 1);
    ASSERT_EQ(zemtaClientInitialize("zemta read-ahead test"), 0);
  }
  void add(uint32_t from, uint32_t to) {
    for (uint32_t n = from; n < to; ++n) {
      zemtaFlowEntry_t f = flowOf(n);
      ASSERT_EQ(zemtaFlowAdd(&f), 0) << n;
    }
  }
  // Walks table 50, calling `between` after each step.
  template <typename F>
  std::vector<uint32_t> walk(F between) {
    std::vector<uint32_t> seen;
    zemtaFlowEntry_t f{};
    EXPECT_EQ(zemtaFlowEntryInit(kTable, &f), 0);
    while (zemtaFlowNextGet(&f, &f) == 0) {
      seen.push_back(numberOf(f));
      between(seen.size());
    }
    return seen;
  }
};

TEST_F(ReadAhead, FlowsPresentThroughoutAreSeenOnceWhileAnotherClientWrites) {
  // Flows 0..2999 stay; the writer adds and deletes flows 3000..5999, which
  // sort among them (other VLANs, same MAC block).
  add(0, 3000);
  pid_t writer = fork();
  if (writer == 0) {
    if (zemtaClientInitialize("zemta read-ahead writer") != 0) _exit(1);
    for (int round = 0; round < 20; ++round) {
      for (uint32_t n = 3000; n < 6000; n += 7) {
        zemtaFlowEntry_t f = flowOf(n);
        if (round % 2 == 0 ? zemtaFlowAdd(&f) : zemtaFlowDelete(&f)) _exit(2);
      }
    }
    _exit(0);
  }
  std::vector<std::vector<uint32_t>> walks;
  for (int i = 0; i < 20; ++i) walks.push_back(walk([](size_t) {}));
  int st = 0;
  waitpid(writer, &st, 0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  for (const auto& seen : walks) {
    std::set<uint32_t> unique(seen.begin(), seen.end());
    EXPECT_EQ(unique.size(), seen.size()) << "a flow was seen twice";
    for (uint32_t n = 0; n < 3000; ++n) EXPECT_EQ(unique.count(n), 1u) << n;
  }
}

TEST_F(ReadAhead, OwnChangesShowAtOnce) {
  add(0, 100);  // numbers 0..99 sort by VLAN: the walk order is the number order
  bool added = false;
  std::vector<uint32_t> seen = walk([&](size_t steps) {
    if (steps == 10 && !added) {
      // Ahead of the walk: already read ahead, so only dropping it shows these.
      zemtaFlowEntry_t gone = flowOf(50);
      ASSERT_EQ(zemtaFlowDelete(&gone), 0);
      zemtaFlowEntry_t late = flowOf(3999);
      ASSERT_EQ(zemtaFlowAdd(&late), 0);
      added = true;
    }
  });
  std::set<uint32_t> unique(seen.begin(), seen.end());
  EXPECT_EQ(unique.size(), seen.size());
  EXPECT_EQ(unique.count(50), 0u);
  EXPECT_EQ(unique.count(3999), 1u);
  EXPECT_EQ(seen.size(), 100u);
}

TEST_F(ReadAhead, APauseDropsWhatWasReadAhead) {
  add(0, 100);
  pid_t writer = -1;
  std::vector<uint32_t> seen = walk([&](size_t steps) {
    if (steps != 5) return;
    // Another client deletes flow 60 while this walk pauses longer than the
    // read-ahead is trusted: after the pause the walk must not show it.
    writer = fork();
    if (writer == 0) {
      zemtaFlowEntry_t f = flowOf(60);
      _exit(zemtaClientInitialize("zemta read-ahead writer") != 0 || zemtaFlowDelete(&f) != 0);
    }
    int st = 0;
    waitpid(writer, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  EXPECT_EQ(std::set<uint32_t>(seen.begin(), seen.end()).count(60), 0u);
  EXPECT_EQ(seen.size(), 99u);
}

}  // namespace
}  // namespace zemta::test
