// SPDX-License-Identifier: Apache-2.0
// What one client can make the server hold is bounded, and past each bound
// the server answers with a status instead of growing: connections (by
// count and by file descriptors), flows per table, groups and buckets, and
// the size of a state file.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "context/context.h"
#include "dispatch/dispatcher.h"
#include "shell/shell.h"
#include "state/state_file.h"
#include "core/event_loop.h"
#include "transport/rpc_server.h"
#include "server_fixture.h"

namespace zemta {
namespace {

// A real server on a socket in the abstract namespace, its loop turned by
// hand.
class ServerFixture : public ::testing::Test, public test::GraphFixture {
 protected:
  static void sendRegister(int fd) {
    std::vector<uint8_t> payload;
    wire::Writer(&payload).text("limits");
    sendRequest(fd, wire::Op::Register, payload);
  }
  // What a client hears back: a reply, the server hanging up, or nothing yet.
  enum class Heard { Reply, HungUp, Nothing };
  static Heard heard(int fd) {
    uint8_t buf[512];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) return Heard::Reply;
    if (n == 0 || errno == ECONNRESET) return Heard::HungUp;
    return Heard::Nothing;
  }
  ServerCounters& counters = server().ctx.counters;
  std::vector<int> clients_;
  int connect() {
    int fd = connectClient();
    clients_.push_back(fd);
    return fd;
  }
};

// Sets the soft limit on descriptors for one test and puts it back after.
class FileLimit {
 public:
  FileLimit() { getrlimit(RLIMIT_NOFILE, &saved_); }
  ~FileLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  bool set(rlim_t soft) {
    rlimit rl = saved_;
    if (rl.rlim_max != RLIM_INFINITY && soft > rl.rlim_max) return false;
    rl.rlim_cur = soft;
    return setrlimit(RLIMIT_NOFILE, &rl) == 0;
  }

 private:
  rlimit saved_{};
};

using Limits = ServerFixture;

// Registered clients fill every connection: the next is refused until one
// leaves.
TEST_F(Limits, ConnectionsPastTheMaximumAreRefusedAndRoomIsMadeAgain) {
  FileLimit limit;
  // Both ends of every connection live in this process.
  if (!limit.set(2 * RpcServer::kMaxConnections + 64))
    GTEST_SKIP() << "the hard limit on descriptors is too low";
  for (size_t i = 0; i < RpcServer::kMaxConnections; ++i) {
    int fd = connect();
    sendRegister(fd);
    if (i % 32 == 31) turn();
  }
  turn();
  EXPECT_EQ(server().rpc.registeredClients(), RpcServer::kMaxConnections);
  int extra = connect();
  turn();
  EXPECT_EQ(heard(extra), Heard::HungUp);
  EXPECT_EQ(counters.connectionsRefused, 1u);

  // One client leaves: the next one is served.
  closeClient(clients_.front());
  clients_.erase(clients_.begin());
  turn();
  int next = connect();
  sendRegister(next);
  turn();
  EXPECT_EQ(heard(next), Heard::Reply);
  EXPECT_EQ(counters.connectionsRefused, 1u);
}

// Connections that never register cannot keep a tool out: the oldest of
// them make room for new ones, and each has a deadline.
TEST_F(Limits, IdleUnregisteredConnectionsNeverLockToolsOut) {
  FileLimit limit;
  if (!limit.set(2 * RpcServer::kMaxConnections + 64))
    GTEST_SKIP() << "the hard limit on descriptors is too low";
  for (size_t i = 0; i < RpcServer::kMaxConnections; ++i) {
    connect();
    if (i % 32 == 31) turn();
  }
  turn();
  EXPECT_LE(server().rpc.connections(), RpcServer::kMaxUnregistered);
  int tool = connect();
  turn();
  sendRegister(tool);
  turn();
  EXPECT_EQ(heard(tool), Heard::Reply);
  // The rest go once their deadline has passed.
  std::this_thread::sleep_for(std::chrono::milliseconds(RpcServer::kRegisterDeadlineMs + 100));
  turn();
  EXPECT_EQ(server().rpc.connections(), 1u);
}

TEST_F(Limits, OutOfDescriptorsAClientIsHungUpOnNotLeftWaiting) {
  constexpr int kClients = 40;
  // One registration before descriptors run short: the undefined-behaviour
  // sanitizer checks the first call through the client registry by writing
  // to a pipe of its own, which would fail here for a reason of its own.
  int first = connectClient();
  sendRegister(first);
  turn();
  ASSERT_EQ(heard(first), Heard::Reply);
  uint64_t acceptedBefore = counters.connectionsAccepted;
  for (int i = 0; i < kClients; ++i) connect();
  // Room for a few accepted connections only; the rest find no descriptor.
  int highest = dup(0);
  close(highest);
  FileLimit limit;
  ASSERT_TRUE(limit.set(static_cast<rlim_t>(highest) + 6));
  turn(3);
  for (int fd : clients_) sendRegister(fd);
  turn(3);
  int replies = 0, hungUp = 0;
  for (int fd : clients_) {
    Heard h = heard(fd);
    EXPECT_NE(h, Heard::Nothing) << "a client was left waiting";
    (h == Heard::Reply ? replies : hungUp) += 1;
  }
  EXPECT_GT(replies, 0);
  EXPECT_GT(hungUp, 0);
  EXPECT_EQ(counters.connectionsRefused, static_cast<uint64_t>(hungUp));
  EXPECT_EQ(counters.connectionsAccepted - acceptedBefore, static_cast<uint64_t>(replies));
  closeClient(first);
}

// Requests as a client sends them, through the dispatcher.
class TableLimits : public ::testing::Test, public test::GraphFixture {
 protected:
  template <typename T>
  int32_t call(wire::Op op, const T& record) {
    std::vector<uint8_t> req, reply;
    wire::Writer(&req).record(record);
    return server().dispatcher.dispatch(server().ctx, *caller_, static_cast<uint16_t>(op),
                                        req.data(), req.size(), &reply);
  }

  Tables& tables_ = server().tables;
  Client* caller_ = addClient("limits", false).client;
};

TEST_F(TableLimits, FlowTableAnswersFullAtItsCapacity) {
  ASSERT_TRUE(tables_.flows.defineTable(90, "Small", 3));
  zemtaFlowEntry_t f{};
  f.tableId = 90;
  for (uint32_t p = 0; p < 3; ++p) {
    f.priority = p;
    ASSERT_EQ(call(wire::Op::FlowAdd, f), ZEMTA_E_NONE);
  }
  f.priority = 3;
  EXPECT_EQ(call(wire::Op::FlowAdd, f), ZEMTA_E_TABLE_FULL);
  EXPECT_EQ(tables_.flows.table(90)->count, 3u);
  f.priority = 0;
  ASSERT_EQ(call(wire::Op::FlowDelete, f), ZEMTA_E_NONE);
  f.priority = 3;
  EXPECT_EQ(call(wire::Op::FlowAdd, f), ZEMTA_E_NONE);
}

TEST_F(TableLimits, GroupTableAnswersFullAtItsCapacity) {
  zemtaGroupEntry_t g{};
  for (uint32_t i = 0; i < GroupStore::kMaxGroups; ++i) {
    g.groupId = ZEMTA_GROUP_L2_MULTICAST << 28 | i;
    ASSERT_EQ(call(wire::Op::GroupAdd, g), ZEMTA_E_NONE) << i;
  }
  g.groupId = ZEMTA_GROUP_L2_MULTICAST << 28 | GroupStore::kMaxGroups;
  EXPECT_EQ(call(wire::Op::GroupAdd, g), ZEMTA_E_TABLE_FULL);
  // A duplicate is still told apart from a full table.
  g.groupId = ZEMTA_GROUP_L2_MULTICAST << 28;
  EXPECT_EQ(call(wire::Op::GroupAdd, g), ZEMTA_E_EXISTS);
  EXPECT_EQ(tables_.groups.size(), GroupStore::kMaxGroups);
}

TEST(GroupLimits, BucketsOfAllGroupsTogetherAreBounded) {
  ManualClock clock;
  PortTable ports;
  ports.define(1, true);
  GroupStore groups(clock, 8, 5);
  const uint32_t l2 = 100u << 16 | 1, mcastA = 1u << 28 | 1, mcastB = 1u << 28 | 2;
  for (uint32_t id : {l2, mcastA, mcastB}) ASSERT_EQ(groups.add(id, ports), ZEMTA_E_NONE);
  auto bucket = [](uint32_t group, uint32_t index, uint32_t ref) {
    zemtaGroupBucketEntry_t b{};
    b.groupId = group;
    b.bucketIndex = index;
    b.referenceGroupId = ref;
    return b;
  };
  ASSERT_EQ(groups.addBucket(bucket(l2, 0, 0), ports), ZEMTA_E_NONE);
  for (uint32_t i = 0; i < 2; ++i) {
    ASSERT_EQ(groups.addBucket(bucket(mcastA, i, l2), ports), ZEMTA_E_NONE);
    ASSERT_EQ(groups.addBucket(bucket(mcastB, i, l2), ports), ZEMTA_E_NONE);
  }
  EXPECT_EQ(groups.addBucket(bucket(mcastA, 7, l2), ports), ZEMTA_E_TABLE_FULL);
  EXPECT_EQ(groups.bucketCount(), 5u);
  // Deleting a group gives its buckets back.
  ASSERT_EQ(groups.remove(mcastB), ZEMTA_E_NONE);
  EXPECT_EQ(groups.bucketCount(), 3u);
  EXPECT_EQ(groups.addBucket(bucket(mcastA, 7, l2), ports), ZEMTA_E_NONE);
}

TEST(StateFileLimits, FileLargerThanTheMaximumIsRefusedUnread) {
  char path[] = "/tmp/zemta-limits-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Sparse: the size is what counts, not the bytes.
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kMaxStateFileBytes) + 1), 0);
  close(fd);
  ManualClock clock;
  FILE* null = fopen("/dev/null", "w");
  Log log(null);
  Tables tables(clock);
  FaultRules faults;
  std::string err;
  EXPECT_FALSE(loadStateFile(path, tables, log, faults, &err));
  EXPECT_EQ(err, std::string(path) + ": larger than " + std::to_string(kMaxStateFileBytes) +
                     " bytes");
  unlink(path);
  fclose(null);
}

TEST(StateFileLimits, FaultRulesAreBoundedSoThatRegistrationRepliesFit) {
  auto rules = [](int n) {
    std::string text = R"({"faults": [)";
    for (int i = 0; i < n; ++i)
      text += std::string(i ? "," : "") + R"({"call": "zemtaFlowEntryDecode", "table": )" +
              std::to_string(i) + R"(, "status": -24})";
    return text + "]}";
  };
  ManualClock clock;
  FILE* null = fopen("/dev/null", "w");
  Log log(null);
  for (int n : {1024, 1025}) {
    Tables tables(clock);
    FaultRules faults;
    std::string err;
    bool loaded = loadStateText(rules(n), "faults.json", tables, log, faults, &err);
    EXPECT_EQ(loaded, n <= 1024) << n;
    if (loaded) {
      // The rules travel in the registration reply: it must fit one message.
      EXPECT_LE(8 + faults.decodeFaults().size() * sizeof(wire::DecodeFault), wire::kMaxPayload);
    } else {
      EXPECT_EQ(err, "faults.json: $.faults: more than 1024 rules");
    }
  }
  fclose(null);
}

// Unfinished state applies and unread saves of all clients together are
// bounded: idle clients each holding a text in pieces cannot grow the
// server past two whole texts.
class StateHeld : public ::testing::Test, public test::GraphFixture {
 protected:
  int32_t dispatch(Client* who, wire::Op op, const std::vector<uint8_t>& req,
                   std::vector<uint8_t>* reply = nullptr) {
    std::vector<uint8_t> ignored;
    return server().dispatcher.dispatch(server().ctx, *who, static_cast<uint16_t>(op), req.data(),
                                        req.size(), reply ? reply : &ignored);
  }
  int32_t piece(Client* who, bool first, bool last, std::string_view text) {
    std::vector<uint8_t> req;
    wire::Writer w(&req);
    w.u32(first);
    w.u32(last);
    w.text(text);
    return dispatch(who, wire::Op::StateApply, req);
  }
  int32_t save(Client* who) {
    std::vector<uint8_t> req;
    uint64_t offset = 0;
    wire::Writer(&req).bytes(&offset, sizeof offset);
    return dispatch(who, wire::Op::StateSave, req);
  }
  // Sends pieces of blanks until `count` went in or one is refused; how many went in.
  size_t fill(Client* who, size_t count) {
    size_t n = 0;
    while (n < count && piece(who, n == 0, false, blanks_) == ZEMTA_E_NONE) ++n;
    return n;
  }
  const std::string blanks_ = std::string(wire::kStateChunk, ' ');
};

TEST_F(StateHeld, UnfinishedAppliesAndUnreadSavesOfAllClientsAreBounded) {
  Client* a = addClient("held a", false).client;
  Client* b = addClient("held b", false).client;
  Client* c = addClient("held c", false).client;
  Client* d = addClient("held d", false).client;
  const size_t whole = wire::kMaxStateText / wire::kStateChunk;  // pieces of one client's text
  ASSERT_EQ(fill(a, whole), whole);
  ASSERT_EQ(fill(b, whole), whole);
  // What is left of the bound fits a few pieces of c's, not a text of its own.
  size_t room = (kMaxStateHeld - 2 * whole * wire::kStateChunk) / wire::kStateChunk;
  ASSERT_LT(room, whole);
  EXPECT_EQ(fill(c, whole), room);
  // Filled to the byte, the bound refuses a save's snapshot too, and a new
  // apply.
  ASSERT_EQ(fill(c, room), room);
  size_t rest = kMaxStateHeld - (2 * whole + room) * wire::kStateChunk;
  ASSERT_EQ(piece(c, false, false, std::string(rest, ' ')), ZEMTA_E_NONE);
  EXPECT_EQ(save(d), ZEMTA_E_LIMIT);
  EXPECT_EQ(piece(d, true, false, blanks_), ZEMTA_E_LIMIT);
  // A text sent whole is applied at once and held by nobody.
  std::vector<uint8_t> reply;
  EXPECT_EQ(piece(d, true, true, "{}"), ZEMTA_E_NONE);
  // Once a client finishes its text (here refused as not JSON), others are served again.
  EXPECT_EQ(piece(a, false, true, ""), ZEMTA_E_NONE);
  EXPECT_EQ(a->stateIn.size(), 0u);
  EXPECT_EQ(save(d), ZEMTA_E_NONE);
  EXPECT_EQ(fill(d, 4), 4u);
}

// A call ring costs the server a descriptor beside its connection. Near the
// limit a ring is refused with a status, while plain connections and the
// server's own files still get descriptors.
TEST_F(Limits, CallRingsAreRefusedNearTheDescriptorLimitNotConnections) {
  FileLimit limit;
  int highest = dup(0);
  close(highest);
  // Both ends of every connection live in this process: a client with a
  // ring costs three descriptors here, the server counts two of them.
  const rlim_t soft = static_cast<rlim_t>(highest) + RpcServer::kReservedFds + 300;
  if (!limit.set(soft)) GTEST_SKIP() << "the hard limit on descriptors is too low";
  int32_t ring = ZEMTA_E_NONE;
  int withRing = 0;
  while (ring == ZEMTA_E_NONE && withRing < 1000) {
    int fd = connect();
    sendRegister(fd);
    turn();
    ASSERT_EQ(reply(fd), ZEMTA_E_NONE) << "client " << withRing;
    // The two descriptors the reply carries are closed by the kernel here:
    // reply() reads no control data.
    sendRequest(fd, wire::Op::CallRingOpen);
    turn();
    ring = reply(fd);
    if (ring == ZEMTA_E_NONE) ++withRing;
  }
  EXPECT_EQ(ring, ZEMTA_E_LIMIT) << "after " << withRing << " rings";
  EXPECT_GT(withRing, 0);
  // Plain connections still come in and are served, and so are calls that
  // need a descriptor of the server's (a state saved to text here).
  for (int i = 0; i < 10; ++i) {
    int fd = connect();
    sendRegister(fd);
    turn();
    EXPECT_EQ(reply(fd), ZEMTA_E_NONE) << "plain client " << i;
  }
  int fd = clients_.back();
  std::vector<uint8_t> req;
  uint64_t offset = 0;
  wire::Writer(&req).bytes(&offset, sizeof offset);
  sendRequest(fd, wire::Op::StateSave, req);
  turn();
  EXPECT_EQ(reply(fd), ZEMTA_E_NONE);
  int spare = dup(0);
  EXPECT_GE(spare, 0) << "no descriptor left in the server's process";
  if (spare >= 0) close(spare);
}

}  // namespace
}  // namespace zemta
