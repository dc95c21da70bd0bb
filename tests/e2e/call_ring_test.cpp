// SPDX-License-Identifier: Apache-2.0
// Calls through the call ring: the same answers as on the socket, a client
// that abuses its shared page hurts nobody else, and a server restart is
// survived as on the socket.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "ring_page.h"
#include "wire.h"
#include "zemta_api.h"

namespace zemta::test {
namespace {

// The demo switch (groups, OAM and tunnel entries to walk) with fault
// rules on a few calls.
std::string stateText() {
  std::ifstream in(examplePath("demo.json"));
  nlohmann::json state = nlohmann::json::parse(in, nullptr, true, true);
  state["faults"] = nlohmann::json::parse(R"([
    {"call": "zemtaFlowAdd", "skip": 5, "times": 2, "status": -7},
    {"call": "zemtaOamMegGet", "key": 2, "status": -5},
    {"call": "zemtaFlowTableInfoGet", "table": 20, "status": -1}
  ])");
  return state.dump();
}

zemtaFlowEntry_t flowOf(uint32_t n, uint32_t table = 50) {
  zemtaFlowEntry_t f{};
  f.tableId = table;
  f.vlanId = static_cast<uint16_t>(0x1000 | (n + 1));
  f.vlanIdMask = 0x1fff;
  f.destMac[5] = static_cast<uint8_t>(n);
  memset(f.destMacMask, 0xff, 6);
  return f;
}

// One shell command's output through the library.
std::string shellOutput(const std::string& command) {
  std::string cmd = command;
  zemtaBuffDesc_t in{static_cast<uint32_t>(cmd.size() + 1), cmd.data()};
  std::vector<char> buf(64 * 1024);
  zemtaBuffDesc_t out{static_cast<uint32_t>(buf.size()), buf.data()};
  int32_t status = 0;
  if (zemtaNeshCommandOutput(in, &out, &status) != 0 || status != 0) return "";
  return buf.data();
}

// The calls the server answered through call rings, from "show counters".
long ringCalls() {
  std::string text = shellOutput("show counters");
  size_t at = text.find("through call rings ");
  return at == std::string::npos ? -1 : atol(text.c_str() + at + 19);
}

// What a call gave: its status and every byte it wrote back.
template <typename T>
std::string outcome(int32_t rc, const T& out) {
  std::string s = std::to_string(rc) + ":";
  s.append(reinterpret_cast<const char*>(&out), sizeof out);
  return s;
}

// A representative run of calls: adds that succeed, collide and hit a fault
// rule, lookups that fail, walks with read-ahead, a walk's fault rule, shell
// output, a state save of some size, the data plane taken down, and a
// request the server refuses. Each call's outcome, in order.
std::vector<std::string> runCalls() {
  std::vector<std::string> log;
  for (uint32_t n = 0; n < 40; ++n) {
    zemtaFlowEntry_t f = flowOf(n);
    log.push_back("add " + std::to_string(zemtaFlowAdd(&f)));
  }
  zemtaFlowEntry_t dup = flowOf(3);
  log.push_back("dup " + std::to_string(zemtaFlowAdd(&dup)));
  zemtaFlowEntry_t bad = flowOf(1, 4242);
  log.push_back("bad table " + std::to_string(zemtaFlowAdd(&bad)));
  zemtaFlowEntry_t f{};
  zemtaFlowEntryInit(50, &f);
  int32_t rc;
  while ((rc = zemtaFlowNextGet(&f, &f)) == 0) {
    zemtaFlowStats_t st{};
    int32_t src = zemtaFlowStatsGet(&f, &st);
    st.durationSec = 0;  // the one field that moves with time
    log.push_back("flow " + outcome(src, f) + outcome(0, st));
  }
  log.push_back("walk end " + std::to_string(rc));
  zemtaFlowEntry_t gone = flowOf(200);
  zemtaFlowStats_t st{};
  log.push_back("stats of none " + std::to_string(zemtaFlowStatsGet(&gone, &st)));
  log.push_back("delete of none " + std::to_string(zemtaFlowDelete(&gone)));
  for (uint32_t t : {20u, 50u, 9999u}) {
    zemtaFlowTableInfo_t info{};
    log.push_back("info " + outcome(zemtaFlowTableInfoGet(t, &info), info));
  }
  uint32_t g = 0;
  while (zemtaGroupNextGet(g, &g) == 0) {
    zemtaGroupStats_t gs{};
    int32_t grc = zemtaGroupStatsGet(g, &gs);
    gs.duration = 0;
    log.push_back("group " + outcome(grc, gs));
  }
  uint32_t meg = 0;
  while ((rc = zemtaOamMegNextGet(meg, &meg)) == 0) {
    zemtaOamMegConfig_t cfg{};
    zemtaOamMegStatus_t status{};
    int32_t mrc = zemtaOamMegGet(meg, &cfg, &status);
    log.push_back("meg " + outcome(mrc, cfg) + outcome(0, status));
  }
  log.push_back("meg end " + std::to_string(rc));
  log.push_back("shell " + shellOutput("show tables"));
  std::vector<char> text(256 * 1024);
  zemtaBuffDesc_t buf{static_cast<uint32_t>(text.size()), text.data()};
  rc = zemtaStateSave(nullptr, &buf);
  log.push_back("state " + std::to_string(rc) + " " + std::to_string(buf.size));
  log.push_back("down " + shellOutput("dataplane down"));
  zemtaFlowEntry_t late = flowOf(100);
  log.push_back("add while down " + std::to_string(zemtaFlowAdd(&late)));
  log.push_back("up " + shellOutput("dataplane up"));
  log.push_back("level " + std::to_string(zemtaDebugLvlGet()));
  return log;
}

class CallRing : public ServerTest {
 protected:
  void TearDown() override {
    unsetenv("ZEMTA_SOCKET");
    unsetenv("ZEMTA_CALL_RING");
    ServerTest::TearDown();
  }
  // Starts a fresh server and registers this process, the ring on or off.
  void startAndRegister(bool ring, const std::string& state = stateText()) {
    server.stop();
    ASSERT_TRUE(server.start(state));
    setenv("ZEMTA_SOCKET", server.socket().c_str(), 1);
    setenv("ZEMTA_CALL_RING", ring ? "1" : "0", 1);
    ASSERT_EQ(zemtaClientInitialize("zemta call ring test"), ZEMTA_E_NONE);
  }
};

TEST_F(CallRing, AnswersAsTheSocketDoes) {
  startAndRegister(false);
  std::vector<std::string> socket = runCalls();
  std::string socketCounters = shellOutput("show counters");
  EXPECT_EQ(ringCalls(), 0);
  startAndRegister(true);
  std::vector<std::string> ring = runCalls();
  std::string ringCounters = shellOutput("show counters");
  EXPECT_GT(ringCalls(), 100);
  ASSERT_EQ(socket.size(), ring.size());
  for (size_t i = 0; i < socket.size(); ++i) EXPECT_EQ(socket[i], ring[i]) << "call " << i;
  // Calls, failures and faults are counted alike whichever way they came;
  // the ring's own opening is one call more.
  auto calls = [](const std::string& text) { return atol(text.c_str() + text.find("calls: ") + 7); };
  auto failures = [](const std::string& text) {
    size_t from = text.find(", failed ");
    return text.substr(from, text.find(", through") - from);
  };
  EXPECT_EQ(calls(socketCounters) + 1, calls(ringCounters));
  EXPECT_EQ(failures(socketCounters), failures(ringCounters));
  EXPECT_NE(ring[5].find("-7"), std::string::npos);  // the fault rule saw the ring's call
}

TEST_F(CallRing, TheServerCanRefuseRings) {
  server.stop();
  ASSERT_TRUE(server.start(stateText(), {"--no-call-ring"}));
  setenv("ZEMTA_SOCKET", server.socket().c_str(), 1);
  ASSERT_EQ(zemtaClientInitialize("zemta call ring test"), ZEMTA_E_NONE);
  std::vector<std::string> calls = runCalls();
  EXPECT_EQ(ringCalls(), 0);
  startAndRegister(true);
  EXPECT_EQ(runCalls(), calls);
}

// The library across a server restart while its calls go through a ring:
// the call that notices the loss fails with -20, the next reconnects and
// has a ring again; a server killed while a call waits in the ring ends
// that call at once, not after the reply timeout.
TEST_F(CallRing, ARestartReconnectsAsOnTheSocket) {
  startAndRegister(true);
  for (uint32_t n = 0; n < 5; ++n) {
    zemtaFlowEntry_t f = flowOf(n);
    ASSERT_EQ(zemtaFlowAdd(&f), 0);
  }
  ASSERT_GT(ringCalls(), 0);
  server.stop();
  ASSERT_TRUE(server.start());
  zemtaFlowEntry_t f = flowOf(1);
  EXPECT_EQ(zemtaFlowAdd(&f), ZEMTA_E_RPC);
  EXPECT_EQ(zemtaFlowAdd(&f), ZEMTA_E_NONE);
  EXPECT_EQ(zemtaFlowAdd(&f), ZEMTA_E_EXISTS);
  EXPECT_GT(ringCalls(), 0);

  std::atomic<int32_t> last{0};
  std::atomic<bool> done{false};
  std::thread caller([&] {
    for (uint32_t n = 100; last == 0 || last == ZEMTA_E_EXISTS; ++n) {
      zemtaFlowEntry_t g = flowOf(n % 250);
      last = zemtaFlowAdd(&g);
    }
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.kill9();
  auto killed = std::chrono::steady_clock::now();
  while (!done && std::chrono::steady_clock::now() - killed < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(done) << "a call waited on in the ring of a dead server did not end";
  caller.join();
  EXPECT_EQ(last, ZEMTA_E_RPC);
  ASSERT_TRUE(server.start());
  EXPECT_EQ(zemtaFlowAdd(&f), ZEMTA_E_NONE);  // the failed call let the connection go
  for (int i = 0; i < 3; ++i) EXPECT_EQ(zemtaFlowAdd(&f), ZEMTA_E_EXISTS);
  EXPECT_GT(ringCalls(), 0);
}

// A client that speaks the protocol itself: registers on a socket, asks for
// a ring and maps it.
class RawRingClient {
 public:
  explicit RawRingClient(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    std::vector<uint8_t> name;
    wire::Writer(&name).text("zemta hostile ring client");
    if (call(wire::Op::Register, name) != 0) return;
    if (call(wire::Op::CallRingOpen, {}) != 0 || mem_ < 0) return;
    void* p = mmap(nullptr, ring::kSize, PROT_READ | PROT_WRITE, MAP_SHARED, mem_, 0);
    if (p != MAP_FAILED) page_ = static_cast<ring::Page*>(p);
  }
  ~RawRingClient() {
    if (page_) munmap(page_, ring::kSize);
    for (int fd : {fd_, mem_, bell_})
      if (fd >= 0) close(fd);
  }
  ring::Page* page() const { return page_; }
  int memory() const { return mem_; }
  int socketFd() const { return fd_; }
  // Posts a call as the library would, with any op and claimed length.
  void post(uint16_t op, uint32_t length) {
    page_->client.op = op;
    page_->client.length = length;
    ring::at(page_->client.seq).store(++seq_);
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(bell_, &one, sizeof one);
  }
  // The status of the call posted last, or 1 if none came within a second.
  int32_t answer() {
    for (int i = 0; i < 1000; ++i) {
      if (ring::at(page_->server.seq).load() == seq_) return page_->server.status;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 1;
  }

 private:
  int32_t call(wire::Op op, const std::vector<uint8_t>& payload) {
    wire::Header h{wire::kVersion, static_cast<uint16_t>(op), 1, 0,
                   static_cast<uint32_t>(payload.size())};
    std::vector<uint8_t> msg(sizeof h);
    memcpy(msg.data(), &h, sizeof h);
    msg.insert(msg.end(), payload.begin(), payload.end());
    if (send(fd_, msg.data(), msg.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(msg.size()))
      return 1;
    std::vector<uint8_t> buf(sizeof h + wire::kMaxPayload);
    iovec iov{buf.data(), buf.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1 || recvmsg(fd_, &m, 0) < static_cast<ssize_t>(sizeof h)) return 1;
    if (cmsghdr* cm = CMSG_FIRSTHDR(&m); cm && cm->cmsg_type == SCM_RIGHTS) {
      int fds[2];
      memcpy(fds, CMSG_DATA(cm), sizeof fds);
      mem_ = fds[0];
      bell_ = fds[1];
    }
    memcpy(&h, buf.data(), sizeof h);
    return h.status;
  }

  int fd_ = -1, mem_ = -1, bell_ = -1;
  ring::Page* page_ = nullptr;
  uint32_t seq_ = 0;
};

// Whatever a client writes into its page, and however it rings, it only
// gets answers that say so; the server goes on serving everyone else.
TEST_F(CallRing, AHostilePageHurtsOnlyItsClient) {
  ASSERT_TRUE(server.start(stateText()));
  RawRingClient bad(server.socket());
  ASSERT_NE(bad.page(), nullptr);
  // The memory cannot be shrunk under the server (it would die of SIGBUS
  // at its next touch), nor grown.
  EXPECT_NE(ftruncate(bad.memory(), 0), 0);
  EXPECT_NE(ftruncate(bad.memory(), ring::kSize * 2), 0);

  struct Case {
    const char* what;
    uint16_t op;
    uint32_t length;
    int32_t status;
  };
  uint32_t table = 50;
  memcpy(bad.page()->data, &table, sizeof table);
  const Case cases[] = {
      {"a length beyond the page", static_cast<uint16_t>(wire::Op::FlowTableSupported),
       0xffffffffu, ZEMTA_E_PROTOCOL},
      {"a length just beyond the page", static_cast<uint16_t>(wire::Op::FlowTableSupported),
       static_cast<uint32_t>(sizeof(ring::Page::data) + 1), ZEMTA_E_PROTOCOL},
      {"an unknown operation", 9999, 4, ZEMTA_E_UNAVAIL},
      {"a registration", static_cast<uint16_t>(wire::Op::Register), 4, ZEMTA_E_PARAM},
      {"a ring within the ring", static_cast<uint16_t>(wire::Op::CallRingOpen), 0, ZEMTA_E_PARAM},
      {"a bind", static_cast<uint16_t>(wire::Op::EventBind), 4, ZEMTA_E_PARAM},
      {"a short request", static_cast<uint16_t>(wire::Op::FlowAdd), 7, ZEMTA_E_PROTOCOL},
      {"a good call after all that", static_cast<uint16_t>(wire::Op::FlowTableSupported), 4,
       ZEMTA_E_NONE},
  };
  for (const Case& c : cases) {
    bad.post(c.op, c.length);
    EXPECT_EQ(bad.answer(), c.status) << c.what;
  }

  // Scribbling all over the page, the server's line included, while
  // posting and ringing as fast as it can, and never reading an answer.
  std::atomic<bool> stop{false};
  std::thread scribbler([&] {
    uint32_t x = 12345;
    auto* words = reinterpret_cast<uint32_t*>(bad.page());
    while (!stop) {
      for (int i = 0; i < 64; ++i) {
        x = x * 1103515245 + 12345;
        ring::at(words[x % (sizeof(ring::Page) / 4)]).store(x, std::memory_order_relaxed);
      }
      bad.post(static_cast<uint16_t>(x % 200), x % 512);
    }
  });
  Result before = server.tool("dremmil");
  for (int i = 0; i < 3; ++i) {
    Result r = server.tool("dremmil");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(zeroDurations(r.out), zeroDurations(before.out));
  }
  Result flows = server.tool("calvost", {"--verbose"});
  EXPECT_EQ(flows.status, 0) << flows.err;
  stop = true;
  scribbler.join();
  // Its socket still works; hanging up takes the ring with it.
  pollfd p{bad.socketFd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
  EXPECT_TRUE(server.running());
}

// A client that posted a call and then neither waits for it nor calls
// again (a stalled or stopped process) costs the server nothing: it answers
// once and goes back to sleep.
TEST_F(CallRing, AClientThatNeverLooksCostsNothing) {
  ASSERT_TRUE(server.start(stateText()));
  RawRingClient idle(server.socket());
  ASSERT_NE(idle.page(), nullptr);
  idle.post(static_cast<uint16_t>(wire::Op::FlowTableSupported), 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto ticks = [&] {
    std::string stat;
    FILE* f = fopen(("/proc/" + std::to_string(server.pid()) + "/stat").c_str(), "r");
    char buf[1024] = {};
    if (f) {
      stat = fgets(buf, sizeof buf, f) ? buf : "";
      fclose(f);
    }
    // utime and stime: fields 14 and 15, after the command in parentheses.
    size_t at = stat.rfind(')');
    long u = 0, s = 0;
    if (at != std::string::npos)
      sscanf(stat.c_str() + at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &u, &s);
    return u + s;
  };
  long t0 = ticks();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LE(ticks() - t0, 2) << "the server spent CPU while no client called";
  EXPECT_EQ(idle.answer(), ZEMTA_E_NONE);
}

// A server is trusted no more than a client: one that writes a reply
// length past the page into it gets the call failed, not a read beyond the
// mapping. The client runs in a process of its own against a fake server
// played here, so that a crash shows as its signal.
TEST(CallRingFromAFakeServer, AReplyLengthPastThePageFailsTheCall) {
  char dir[] = "/tmp/zemta-fake-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/fake.sock";
  int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  pid_t child = fork();
  if (child == 0) {
    setenv("ZEMTA_SOCKET", path.c_str(), 1);
    setenv("ZEMTA_CALL_RING", "1", 1);
    if (zemtaClientInitialize("fake server victim") != 0) _exit(10);
    // Socket calls first, then the ring; the call in the ring gets the lie.
    zemtaFlowTableInfo_t info;
    int32_t rc = 0;
    for (int i = 0; i < 4 && rc != ZEMTA_E_RPC; ++i) rc = zemtaFlowTableInfoGet(50, &info);
    _exit(rc == ZEMTA_E_RPC ? 0 : 11);
  }
  int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(fd, 0);
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ring::Page* page = nullptr;
  int bell = -1;
  bool lied = false;
  std::vector<uint8_t> buf(sizeof(wire::Header) + wire::kMaxPayload);
  while (!lied) {
    ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    if (n < static_cast<ssize_t>(sizeof(wire::Header))) break;
    wire::Header h;
    memcpy(&h, buf.data(), sizeof h);
    std::vector<uint8_t> payload;
    wire::Writer w(&payload);
    int fds[2] = {-1, -1};
    if (h.op == static_cast<uint16_t>(wire::Op::Register)) {
      w.u32(1);  // the client's ID
      w.u32(0);  // no decode fault rules
    } else if (h.op == static_cast<uint16_t>(wire::Op::CallRingOpen)) {
      fds[0] = memfd_create("fake-ring", MFD_CLOEXEC);
      ASSERT_EQ(ftruncate(fds[0], ring::kSize), 0);
      void* p = mmap(nullptr, ring::kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fds[0], 0);
      ASSERT_NE(p, MAP_FAILED);
      page = static_cast<ring::Page*>(p);
      page->server.sleeping = 1;
      fds[1] = eventfd(0, EFD_CLOEXEC);
      bell = fds[1];
      w.u32(ring::kVersion);
      w.u32(static_cast<uint32_t>(ring::kSize));
    } else {
      h.status = ZEMTA_E_UNAVAIL;
    }
    wire::Header rh{wire::kVersion, h.op, h.seq, h.status, static_cast<uint32_t>(payload.size())};
    iovec iov[2] = {{&rh, sizeof rh}, {payload.data(), payload.size()}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = payload.empty() ? 1 : 2;
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
    if (fds[0] >= 0) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr* cm = CMSG_FIRSTHDR(&msg);
      cm->cmsg_level = SOL_SOCKET;
      cm->cmsg_type = SCM_RIGHTS;
      cm->cmsg_len = CMSG_LEN(2 * sizeof(int));
      memcpy(CMSG_DATA(cm), fds, sizeof fds);
    }
    ASSERT_GT(sendmsg(fd, &msg, MSG_NOSIGNAL), 0);
    if (fds[0] < 0) continue;
    close(fds[0]);
    // Gone after this call: the library's reconnection finds nobody.
    close(listener);
    listener = -1;
    unlink(path.c_str());
    // The next call comes in the page: answered with a length past its end.
    pollfd pf{bell, POLLIN, 0};
    for (int waited = 0; ring::at(page->client.seq).load() == 0 && waited < 10000; waited += 10)
      poll(&pf, 1, 10);
    ASSERT_NE(ring::at(page->client.seq).load(), 0u) << "no call came in the ring";
    ring::at(page->server.status).store(0);
    ring::at(page->server.length).store(0xfffffff0u);
    ring::at(page->server.seq).store(ring::at(page->client.seq).load(), std::memory_order_release);
    ring::futexWake(&page->server.seq);
    lied = true;
  }
  if (listener >= 0) close(listener);
  unlink(path.c_str());
  int st = 0;
  ASSERT_EQ(waitpid(child, &st, 0), child);
  EXPECT_TRUE(lied);
  EXPECT_TRUE(WIFEXITED(st)) << "the client died of signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  if (WIFEXITED(st)) {
    EXPECT_EQ(WEXITSTATUS(st), 0);
  }
  if (page) munmap(page, ring::kSize);
  if (bell >= 0) close(bell);
  close(fd);
  rmdir(dir);
}

}  // namespace
}  // namespace zemta::test
