// SPDX-License-Identifier: Apache-2.0
// Clients that misbehave on purpose, speaking the wire protocol directly:
// they must cost the server nothing they can grow without bound and must not
// keep other clients out.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "harness.h"
#include "wire.h"

namespace zemta::test {
namespace {

// One connection that sends requests and reads replies only when told.
class RawClient {
 public:
  explicit RawClient(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  // False when the socket is full (MSG_DONTWAIT) or gone.
  bool send(wire::Op op, const std::vector<uint8_t>& payload = {}) {
    wire::Header h{wire::kVersion, static_cast<uint16_t>(op), ++seq_, 0,
                   static_cast<uint32_t>(payload.size())};
    std::vector<uint8_t> msg(sizeof h + payload.size());
    memcpy(msg.data(), &h, sizeof h);
    if (!payload.empty()) memcpy(msg.data() + sizeof h, payload.data(), payload.size());
    return ::send(fd_, msg.data(), msg.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
           static_cast<ssize_t>(msg.size());
  }
  // The next message (reply or notification); false on timeout or hang-up.
  bool receive(wire::Header* h, std::vector<uint8_t>* payload, int timeoutMs = 5000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    std::vector<uint8_t> buf(sizeof *h + wire::kMaxPayload);
    ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
    if (n < static_cast<ssize_t>(sizeof *h)) return false;
    memcpy(h, buf.data(), sizeof *h);
    payload->assign(buf.begin() + sizeof *h, buf.begin() + n);
    return true;
  }
  // Sends a request and waits for its reply; the reply's status, or 1 if none came.
  int32_t call(wire::Op op, const std::vector<uint8_t>& payload = {},
               std::vector<uint8_t>* reply = nullptr) {
    if (!send(op, payload)) return 1;
    wire::Header h{};
    std::vector<uint8_t> body;
    do {
      if (!receive(&h, &body)) return 1;
    } while (h.op == static_cast<uint16_t>(wire::Op::EventNotify));
    if (reply) *reply = body;
    return h.status;
  }
  // Registers under `name`; the client id, or 0.
  uint32_t registerAs(const std::string& name) {
    std::vector<uint8_t> payload, reply;
    wire::Writer(&payload).text(name);
    if (call(wire::Op::Register, payload, &reply) != 0 || reply.size() < 4) return 0;
    uint32_t id;
    memcpy(&id, reply.data(), sizeof id);
    return id;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  uint32_t seq_ = 0;
};

std::vector<uint8_t> u32Payload(uint32_t v) {
  std::vector<uint8_t> p;
  wire::Writer(&p).u32(v);
  return p;
}

// CPU time (user + system) the process has used, in clock ticks.
long cpuTicks(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::istringstream in(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

using HostileClientTest = ServerTest;

// A client that sends requests and never reads the replies: once its socket
// is full the server waits for room, and spends no CPU on it meanwhile.
TEST_F(HostileClientTest, Zemtad_StalledClientCostsNoCpu) {
  ASSERT_TRUE(server.start());
  RawClient stalled(server.socket());
  ASSERT_TRUE(stalled.connected());
  ASSERT_NE(stalled.registerAs("stalled"), 0u);
  // Fill both directions: replies the client never reads, then requests the
  // server must not read until those replies are out.
  // Until the server stops taking requests: it has a reply it cannot send.
  int sent = 0;
  for (int still = 0; still < 3 && sent < 1000000;) {
    int before = sent;
    while (stalled.send(wire::Op::DebugLvlGet)) ++sent;
    still = sent == before ? still + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_LT(sent, 1000000) << "the server never stopped taking requests";
  long before = cpuTicks(server.pid());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  long used = cpuTicks(server.pid()) - before;
  long hz = sysconf(_SC_CLK_TCK);
  EXPECT_LT(used, hz / 10) << "the server used " << used << " ticks of " << hz
                           << " in a second with only a stalled client";
  // Others are still served, and the stalled client too once it reads.
  EXPECT_EQ(server.tool("quessa", {"list"}).status, 0);
  wire::Header h{};
  std::vector<uint8_t> body;
  int replies = 0;
  while (replies < sent && stalled.receive(&h, &body, 2000)) ++replies;
  EXPECT_EQ(replies, sent);
}

// A client's name with a newline must not forge a line of the server's log.
TEST_F(HostileClientTest, Zemtad_ClientNamesCannotForgeLogLines) {
  ASSERT_TRUE(server.start());
  RawClient c(server.socket());
  ASSERT_NE(c.registerAs("tool\n<0>zemtad error: forged"), 0u);
  server.tool("taldrin", {"echo\n<0>forged"});  // an unknown command, named in the log
  std::string log = server.log();
  EXPECT_EQ(log.find("\n<0>"), std::string::npos) << log;
  EXPECT_NE(log.find("tool\\x0a<0>zemtad error: forged"), std::string::npos) << log;
}

// Client IDs are sequential: another process of the same user must not take
// over a client's event channel by naming its ID.
TEST_F(HostileClientTest, Zemtad_OnlyTheRegisteringProcessBindsItsChannels) {
  ASSERT_TRUE(server.start());
  RawClient owner(server.socket());
  uint32_t id = owner.registerAs("owner");
  ASSERT_NE(id, 0u);
  pid_t child = fork();
  if (child == 0) {
    RawClient thief(server.socket());
    int32_t rc = thief.call(wire::Op::EventBind, u32Payload(id));
    _exit(rc == ZEMTA_E_NOT_REGISTERED ? 0 : 1);
  }
  int st = 0;
  waitpid(child, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "another process bound the channel";
  RawClient channel(server.socket());
  EXPECT_EQ(channel.call(wire::Op::EventBind, u32Payload(id)), ZEMTA_E_NONE);
}

// Binding the event channel again (as after a lost connection) keeps the
// events that were waiting, and announces them on the new channel.
TEST_F(HostileClientTest, Zemtad_RebindKeepsTheEventsWaiting) {
  ASSERT_TRUE(server.start());
  RawClient main(server.socket());
  uint32_t id = main.registerAs("events");
  ASSERT_NE(id, 0u);
  RawClient first(server.socket());
  ASSERT_EQ(first.call(wire::Op::EventBind, u32Payload(id)), ZEMTA_E_NONE);
  ASSERT_EQ(server.shell("port 3 down"), 0);
  wire::Header h{};
  std::vector<uint8_t> body;
  ASSERT_TRUE(first.receive(&h, &body));
  EXPECT_EQ(h.op, static_cast<uint16_t>(wire::Op::EventNotify));
  RawClient second(server.socket());
  ASSERT_EQ(second.send(wire::Op::EventBind, u32Payload(id)), true);
  ASSERT_TRUE(second.receive(&h, &body));
  EXPECT_EQ(h.status, ZEMTA_E_NONE);  // the bind's reply first
  ASSERT_TRUE(second.receive(&h, &body, 2000)) << "the rebound channel was not told";
  EXPECT_EQ(h.op, static_cast<uint16_t>(wire::Op::EventNotify));
  std::vector<uint8_t> event;
  ASSERT_EQ(main.call(wire::Op::PortEventNextGet, {}, &event), ZEMTA_E_NONE);
  ASSERT_EQ(event.size(), sizeof(zemtaPortEvent_t));
  zemtaPortEvent_t pe;
  memcpy(&pe, event.data(), sizeof pe);
  EXPECT_EQ(pe.portNum, 3u);
  EXPECT_EQ(pe.state, static_cast<uint32_t>(ZEMTA_PORT_STATE_DOWN));
}

// Idle connections that never register, as many as the server takes, must
// not keep a tool out.
TEST_F(HostileClientTest, Zemtad_IdleConnectionsDoNotLockToolsOut) {
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  rlimit saved = rl;
  rl.rlim_cur = rl.rlim_max == RLIM_INFINITY || rl.rlim_max > 1400 ? 1400 : rl.rlim_max;
  setrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < 1200) GTEST_SKIP() << "the hard limit on descriptors is too low";
  ASSERT_TRUE(server.start());
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 1100; ++i) idle.push_back(std::make_unique<RawClient>(server.socket()));
  Result r = server.tool("quessa", {"list"}, 10);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "\r\nCurrent debug level is 3.\r\n");
  idle.clear();
  setrlimit(RLIMIT_NOFILE, &saved);
}

// Registration and binding go through the dispatch table: a fault rule
// naming the event bind makes it fail.
TEST_F(HostileClientTest, Zemtad_FaultRulesReachTheEventBind) {
  ASSERT_TRUE(server.start(R"({"faults": [{"call": "zemtaClientEventSockBind", "status": -7}]})"));
  RawClient main(server.socket());
  uint32_t id = main.registerAs("bind fails");
  ASSERT_NE(id, 0u);
  RawClient channel(server.socket());
  EXPECT_EQ(channel.call(wire::Op::EventBind, u32Payload(id)), -7);
}

}  // namespace
}  // namespace zemta::test
