// SPDX-License-Identifier: Apache-2.0
// Walks read ahead: a NextGet reply carries the flows (or groups, with their
// statistics and buckets) that follow and the library serves the rest of the
// walk from them. The rule this must keep: an entry that exists for the whole
// walk is seen exactly once; one added or deleted meanwhile may or may not be
// seen, never twice; a change made by the walking client itself shows at
// once, and so does another client's change after the walk pauses.
//
// The first batch holds at least 16 entries, so the changes below are made
// to entries within it, which only dropping what was read ahead can show.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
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
  // Runs `change` in a client process of its own; it returns a status.
  template <typename F>
  static void inOtherClient(F change) {
    pid_t pid = fork();
    if (pid == 0) _exit(zemtaClientInitialize("zemta read-ahead writer") != 0 || change() != 0);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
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
  std::vector<uint32_t> seen = walk([&](size_t steps) {
    auto change = [](uint32_t gone, uint32_t late) {
      zemtaFlowEntry_t f = flowOf(gone);
      ASSERT_EQ(zemtaFlowDelete(&f), 0);
      f = flowOf(late);
      ASSERT_EQ(zemtaFlowAdd(&f), 0);
    };
    // Flows 5..15 came with flow 4: delete one of them, and add one that
    // sorts among them (flow 4009 has flow 9's VLAN and a higher MAC).
    if (steps == 5) change(8, 4009);
    // The reply that gave flow 5 (step 6) held 15 flows more, up to flow 20
    // (step 21); halfway through them (step 14) the next batch, flows 21 on,
    // was asked for. Change it once the walk has reached its start.
    if (steps == 21) change(30, 4025);
  });
  std::vector<uint32_t> expected;
  for (uint32_t n = 0; n < 100; ++n) {
    if (n != 8 && n != 30) expected.push_back(n);
    if (n == 9 || n == 25) expected.push_back(4000 + n);
  }
  EXPECT_EQ(seen, expected);
}

TEST_F(ReadAhead, APauseDropsWhatWasReadAhead) {
  add(0, 100);
  std::vector<uint32_t> seen = walk([&](size_t steps) {
    // Another client deletes a flow this walk has read ahead (flow 8) or
    // asked for ahead (flow 30, at step 21 as in OwnChangesShowAtOnce) while
    // the walk pauses longer than the read-ahead is trusted: after the pause
    // the walk must not show it.
    if (steps != 5 && steps != 21) return;
    uint32_t gone = steps == 5 ? 8 : 30;
    inOtherClient([gone] {
      zemtaFlowEntry_t f = flowOf(gone);
      return zemtaFlowDelete(&f);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  std::set<uint32_t> unique(seen.begin(), seen.end());
  EXPECT_EQ(unique.count(8), 0u);
  EXPECT_EQ(unique.count(30), 0u);
  EXPECT_EQ(seen.size(), 98u);
}

// Groups on ports 1..n, VLAN 100; group i has i % 3 + 1 buckets.
constexpr uint32_t groupOf(uint32_t port) { return 0x00640000 | port; }

class GroupReadAhead : public ReadAhead {
 protected:
  void addGroups(uint32_t n, uint32_t step = 1) {
    for (uint32_t p = 1; p <= n; p += step) {
      zemtaGroupEntry_t g{};
      g.groupId = groupOf(p);
      ASSERT_EQ(zemtaGroupAdd(&g), 0) << p;
      for (uint32_t b = 0; b < p % 3 + 1; ++b) addBucket(p, b);
    }
  }
  static void addBucket(uint32_t port, uint32_t index) {
    zemtaGroupBucketEntry_t b{};
    b.groupId = groupOf(port);
    b.bucketIndex = index;
    ASSERT_EQ(zemtaGroupBucketEntryAdd(&b), 0) << port << "/" << index;
  }
  // Walks the groups as dremmil does (statistics, then the buckets) and
  // returns "port:buckets" for each group, calling `between` after each.
  template <typename F>
  std::vector<std::string> walkGroups(F between) {
    std::vector<std::string> seen;
    uint32_t id = 0;
    while (zemtaGroupNextGet(id, &id) == 0) {
      zemtaGroupStats_t stats;
      // Another client may delete the group between the two calls: the walk
      // goes on without it.
      int32_t rc = zemtaGroupStatsGet(id, &stats);
      if (rc == ZEMTA_E_NOT_FOUND) continue;
      EXPECT_EQ(rc, 0);
      zemtaGroupBucketEntry_t b{};
      uint32_t buckets = 0;
      for (int32_t rc = zemtaGroupBucketEntryFirstGet(id, &b); rc == 0;
           rc = zemtaGroupBucketEntryNextGet(id, b.bucketIndex, &b))
        ++buckets;
      EXPECT_EQ(stats.bucketCount, buckets) << std::hex << id;
      seen.push_back(name(id, buckets));
      between(seen.size());
    }
    return seen;
  }
  static std::string name(uint32_t id, uint32_t buckets) {
    return std::to_string(id >> 16) + "/" + std::to_string(id & 0xffff) + ":" +
           std::to_string(buckets);
  }
  // The walk of addGroups(n) after deleting group `gone` and adding a
  // bucket to group `grown` (0: none).
  static std::vector<std::string> expectedGroups(uint32_t n, uint32_t gone, uint32_t grown,
                                                 uint32_t step = 1) {
    std::vector<std::string> out;
    for (uint32_t p = 1; p <= n; p += step)
      if (p != gone) out.push_back(name(groupOf(p), p % 3 + 1 + (p == grown)));
    return out;
  }
};

TEST_F(GroupReadAhead, OwnChangesShowAtOnce) {
  addGroups(30);
  std::vector<std::string> seen = walkGroups([](size_t steps) {
    if (steps != 3) return;
    // Groups 4..19 came with the reply that gave group 3.
    ASSERT_EQ(zemtaGroupDelete(groupOf(8)), 0);
    addBucket(6, 7);
  });
  EXPECT_EQ(seen, expectedGroups(30, 8, 6));
}

TEST_F(GroupReadAhead, APauseDropsWhatWasReadAhead) {
  addGroups(30);
  std::vector<std::string> seen = walkGroups([&](size_t steps) {
    if (steps != 3) return;
    inOtherClient([] {
      zemtaGroupBucketEntry_t b{};
      b.groupId = groupOf(6);
      b.bucketIndex = 7;
      int32_t rc = zemtaGroupDelete(groupOf(8));
      return rc != 0 ? rc : zemtaGroupBucketEntryAdd(&b);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  EXPECT_EQ(seen, expectedGroups(30, 8, 6));
}

TEST_F(GroupReadAhead, GroupsPresentThroughoutAreSeenOnceWhileAnotherClientWrites) {
  addGroups(32, 2);  // odd ports stay
  pid_t writer = fork();
  if (writer == 0) {
    // Groups on the even ports come and go among them.
    if (zemtaClientInitialize("zemta read-ahead writer") != 0) _exit(1);
    for (int round = 0; round < 40; ++round) {
      for (uint32_t p = 2; p <= 32; p += 2) {
        zemtaGroupEntry_t g{};
        g.groupId = groupOf(p);
        if (round % 2 == 0 ? zemtaGroupAdd(&g) : zemtaGroupDelete(g.groupId)) _exit(2);
      }
    }
    _exit(0);
  }
  std::vector<std::vector<std::string>> walks;
  for (int i = 0; i < 40; ++i) walks.push_back(walkGroups([](size_t) {}));
  int st = 0;
  waitpid(writer, &st, 0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  for (const auto& seen : walks) {
    std::multiset<std::string> got(seen.begin(), seen.end());
    for (const auto& g : got) EXPECT_EQ(got.count(g), 1u) << "group seen twice: " << g;
    for (const auto& g : expectedGroups(32, 0, 0, 2)) EXPECT_EQ(got.count(g), 1u) << g;
  }
}

// The figures "show counters" gives: calls, failed, walks ended.
struct CallCounts {
  long calls = -1, failed = -1, ended = -1;
};
CallCounts callCounts() {
  std::string cmd = "show counters";
  zemtaBuffDesc_t in{static_cast<uint32_t>(cmd.size() + 1), cmd.data()};
  std::vector<char> buf(64 * 1024);
  zemtaBuffDesc_t out{static_cast<uint32_t>(buf.size()), buf.data()};
  int32_t status = 0;
  CallCounts c;
  if (zemtaNeshCommandOutput(in, &out, &status) != 0 || status != 0) return c;
  sscanf(strstr(buf.data(), "calls: "), "calls: %ld, failed %ld, walks ended %ld", &c.calls, &c.failed,
         &c.ended);
  return c;
}

// Reading ahead is what makes a walk cheap: a walk of many flows costs the
// server a few calls, not one per flow, and its end is no failure.
TEST_F(ReadAhead, AWalkCostsFarFewerCallsThanEntriesAndItsEndIsNoFailure) {
  constexpr uint32_t kFlows = 2000;
  add(0, kFlows);
  CallCounts before = callCounts();
  std::vector<uint32_t> walked = walk([](size_t) {});
  std::set<uint32_t> seen(walked.begin(), walked.end());
  CallCounts after = callCounts();
  EXPECT_EQ(seen.size(), kFlows);
  // One call for the counters themselves; the walk takes the rest.
  long walkCalls = after.calls - before.calls - 1;
  EXPECT_GT(walkCalls, 0);
  EXPECT_LT(walkCalls, static_cast<long>(kFlows / 20)) << "each step of the walk went to the server";
  EXPECT_EQ(after.failed, before.failed);
  EXPECT_EQ(after.ended - before.ended, 1);
}

}  // namespace
}  // namespace zemta::test
