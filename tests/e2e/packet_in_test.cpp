// SPDX-License-Identifier: Apache-2.0
// Frames copied to the CPU, end to end: the shell's traffic command puts
// frames in at a (virtual) port of a real zemtad, a flow copies them to the
// CPU, and real clients read them from their packet channels: this process
// through zemtaPacketReceive, and zemta monitor packets. No root needed.
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "zemta_api.h"

namespace zemta::test {
namespace {

// Port 1's frames are copied to the CPU and sent on by port 2.
constexpr const char* kState = R"({"flows": [
  {"table": 0, "inPort": 1, "actions": [{"type": "copyToCpu"}, {"type": "output", "port": 2}]}]})";

constexpr const char* kFrame =
    "src=02:00:00:00:00:01 dst=02:00:00:00:00:02 vlan=100 ipsrc=10.0.0.1 ipdst=10.0.0.2 proto=17 "
    "sport=1000 dport=2000 len=100";

class PacketInTest : public ServerTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start(kState)) << server.log();
    setenv("ZEMTA_SOCKET", server.socket().c_str(), 1);
    ASSERT_EQ(zemtaClientInitialize("zemta packet test"), ZEMTA_E_NONE);
  }
  void TearDown() override {
    unsetenv("ZEMTA_SOCKET");
    ServerTest::TearDown();
  }
  // Runs a shell command through the API; its output.
  std::string shell(const std::string& line, int32_t* status = nullptr) {
    std::vector<char> cmd(line.begin(), line.end());
    cmd.push_back('\0');
    std::vector<char> out(64 * 1024);
    zemtaBuffDesc_t c{static_cast<uint32_t>(cmd.size()), cmd.data()};
    zemtaBuffDesc_t o{static_cast<uint32_t>(out.size()), out.data()};
    int32_t st = 0;
    EXPECT_EQ(zemtaNeshCommandOutput(c, &o, &st), ZEMTA_E_NONE) << line;
    if (status) *status = st;
    return out.data();
  }
  void traffic(const std::string& fields, unsigned count = 1) {
    int32_t st = -1;
    std::string out = shell("traffic 1 " + fields + " count=" + std::to_string(count), &st);
    ASSERT_EQ(st, ZEMTA_E_NONE) << out;
  }
  // This client's line of "show clients".
  std::string clientLine() {
    std::string all = shell("show clients");
    size_t at = all.find("(zemta packet test)");
    return at == std::string::npos ? "" : all.substr(at, all.find('\n', at) - at);
  }
  uint64_t txPackets(uint32_t port) {
    zemtaPortInfo_t p{};
    EXPECT_EQ(zemtaPortInfoGet(port, &p), ZEMTA_E_NONE);
    return p.txPackets;
  }
  // Every frame waiting for this client, up to a quiet `quietMs`.
  std::vector<zemtaPacketIn_t> drain(int32_t quietMs) {
    std::vector<zemtaPacketIn_t> got;
    uint8_t buf[ZEMTA_PACKET_IN_MAX_BYTES];
    for (;;) {
      zemtaPacketIn_t in{};
      zemtaBuffDesc_t d{sizeof buf, reinterpret_cast<char*>(buf)};
      int32_t rc = zemtaPacketReceive(&in, &d, quietMs);
      if (rc != ZEMTA_E_NONE) {
        EXPECT_EQ(rc, ZEMTA_E_TIMEOUT);
        return got;
      }
      got.push_back(in);
    }
  }
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

uint64_t number(const std::string& text, const std::string& before) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(before + " (\\d+)")) ? std::stoull(m[1]) : ~0ull;
}

// The statuses of the call, and the frame's record and bytes: a short buffer
// learns the size and leaves the frame for the next call; a frame longer
// than the cap comes cut, with its whole length.
TEST_F(PacketInTest, ReceiveStatusesRecordAndTruncation) {
  zemtaPacketIn_t in{};
  uint8_t buf[ZEMTA_PACKET_IN_MAX_BYTES];
  zemtaBuffDesc_t d{sizeof buf, reinterpret_cast<char*>(buf)};
  EXPECT_EQ(zemtaPacketReceive(&in, &d, 0), ZEMTA_E_NOT_BOUND);
  EXPECT_EQ(zemtaPacketReceive(nullptr, &d, 0), ZEMTA_E_PARAM);
  ASSERT_EQ(zemtaClientPktSockBind(), ZEMTA_E_NONE);
  EXPECT_EQ(zemtaPacketReceive(&in, &d, 0), ZEMTA_E_TIMEOUT);
  EXPECT_EQ(zemtaPacketReceive(&in, &d, 50), ZEMTA_E_TIMEOUT);

  traffic(kFrame);
  char small[10];
  zemtaBuffDesc_t s{sizeof small, small};
  ASSERT_EQ(zemtaPacketReceive(&in, &s, 1000), ZEMTA_E_FULL);
  EXPECT_EQ(s.size, 100u);
  EXPECT_EQ(in.capturedLength, 100u);
  zemtaBuffDesc_t none{0, nullptr};
  EXPECT_EQ(zemtaPacketReceive(&in, &none, 0), ZEMTA_E_FULL) << "the frame stays queued";
  ASSERT_EQ(zemtaPacketReceive(&in, &d, 0), ZEMTA_E_NONE);
  EXPECT_EQ(d.size, 100u);
  EXPECT_EQ(in.portNum, 1u);
  EXPECT_EQ(in.tableId, 0u);
  EXPECT_EQ(in.reason, ZEMTA_PACKET_IN_ACTION);
  EXPECT_EQ(in.length, 100u);
  EXPECT_EQ(in.dropped, 0u);
  EXPECT_GT(in.timestampNs, 0u);
  const uint8_t head[] = {0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01, 0x81, 0x00, 0x00, 100, 0x08, 0x00};
  EXPECT_TRUE(std::equal(std::begin(head), std::end(head), buf));
  EXPECT_EQ(buf[18] >> 4, 4);                           // IPv4
  EXPECT_EQ(buf[18 + 20] << 8 | buf[18 + 21], 1000);    // UDP source port
  EXPECT_EQ(zemtaPacketReceive(&in, &d, 0), ZEMTA_E_TIMEOUT) << "taken once";

  traffic("len=3000");
  d.size = sizeof buf;  // the call changed it
  ASSERT_EQ(zemtaPacketReceive(&in, &d, 1000), ZEMTA_E_NONE);
  EXPECT_EQ(in.length, 3000u);
  EXPECT_EQ(in.capturedLength, ZEMTA_PACKET_IN_MAX_BYTES);
  EXPECT_EQ(d.size, ZEMTA_PACKET_IN_MAX_BYTES);
}

// A client that binds its packet channel and stops reading holds at most
// its bound; forwarding and a client that reads go on, and what it missed
// is counted, and told on the next frame it gets.
TEST_F(PacketInTest, StalledClientCostsOnlyItsOwnFrames) {
  ASSERT_EQ(zemtaClientPktSockBind(), ZEMTA_E_NONE);  // this one does not read for now
  traffic("len=64", 5000);
  std::string line = clientLine();
  EXPECT_NE(line.find("waiting " + std::to_string(ZEMTA_PACKET_IN_QUEUE)), std::string::npos) << line;
  uint64_t dropped = number(line, "frames delivered \\d+, dropped");
  EXPECT_GT(dropped, 0u) << line;
  EXPECT_EQ(txPackets(2), 5000u);

  Background monitor(server.socket(), "zemta", {"monitor", "packets"});
  // The monitor has bound once the server counts a second packet channel.
  for (int i = 0; i < 100 && shell("show counters").find("to 2 clients") == std::string::npos; ++i)
    usleep(20000);

  // The reader gets every frame once it keeps up.
  for (int round = 1; round <= 3; ++round) {
    std::string tail = "ports 1000 > " + std::to_string(round) + " ttl 64\n";
    traffic(std::string(kFrame) + " dport=" + std::to_string(round), 10);
    for (int i = 0; i < 50 && count(monitor.out(), tail) < 10; ++i) monitor.waitFor(tail + "@", 100);
    EXPECT_EQ(count(monitor.out(), tail), 10u) << "round " << round;
  }
  EXPECT_EQ(txPackets(2), 5030u);
  EXPECT_NE(clientLine().find("dropped " + std::to_string(dropped + 30)), std::string::npos)
      << clientLine();

  // The stalled client catches up: what its socket and queue held, then a
  // new frame that carries the count of those it missed.
  std::vector<zemtaPacketIn_t> held = drain(300);
  EXPECT_EQ(held.size() + dropped + 30, 5030u);
  traffic("len=64");
  std::vector<zemtaPacketIn_t> next = drain(300);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].dropped, dropped + 30);
}

// zemta monitor packets: one line per frame, and with --json the same
// fields and the bytes in hex.
TEST_F(PacketInTest, MonitorPrintsEachFrame) {
  Background text(server.socket(), "zemta", {"monitor", "packets"});
  Background json(server.socket(), "zemta", {"--json", "monitor", "packets"});
  for (int i = 0; i < 100 && shell("show counters").find("to 2 clients") == std::string::npos; ++i)
    usleep(20000);
  traffic(kFrame);
  ASSERT_TRUE(text.waitFor("\n", 5000));
  EXPECT_EQ(text.out(),
            "packet port 1 table 0 action 100 bytes: 02:00:00:00:00:01 > 02:00:00:00:00:02 vlan 100 "
            "(0x8100) type 0x0800 10.0.0.1 > 10.0.0.2 proto 17 dscp 0 ports 1000 > 2000 ttl 64\n");
  ASSERT_TRUE(json.waitFor("\n", 5000));
  nlohmann::json j = nlohmann::json::parse(json.out());
  EXPECT_EQ(j["event"], "packet");
  EXPECT_EQ(j["portNum"], 1);
  EXPECT_EQ(j["tableId"], 0);
  EXPECT_EQ(j["reason"], "action");
  EXPECT_EQ(j["length"], 100);
  EXPECT_EQ(j["capturedLength"], 100);
  EXPECT_EQ(j["src"], "02:00:00:00:00:01");
  EXPECT_EQ(j["vlans"][0]["vid"], 100);
  EXPECT_EQ(j["ipv4"]["dstPort"], 2000);
  std::string hex = j["frame"];
  EXPECT_EQ(hex.size(), 200u);
  EXPECT_EQ(hex.substr(0, 36), "020000000002020000000001810000640800");

  // Frames cut at the cap say so.
  traffic("len=3000");
  ASSERT_TRUE(text.waitFor("(first 2048)", 5000)) << text.out();
}

// zemta monitor all prints frames and table changes alike, and after a
// restart of the server goes on with both.
TEST_F(PacketInTest, MonitorAllGoesOnAfterARestart) {
  Background monitor(server.socket(), "zemta", {"monitor", "all"});
  for (int i = 0; i < 100 && shell("show counters").find("to 1 clients") == std::string::npos; ++i)
    usleep(20000);
  traffic(kFrame);
  EXPECT_TRUE(monitor.waitFor("packet port 1 table 0 action 100 bytes", 5000)) << monitor.out();
  server.stop();
  ASSERT_TRUE(server.start(kState)) << server.log();
  ASSERT_EQ(zemtaClientInitialize("zemta packet test"), ZEMTA_E_NONE);
  for (int i = 0; i < 250 && shell("show counters").find("to 1 clients") == std::string::npos; ++i)
    usleep(20000);
  traffic("len=70");
  EXPECT_TRUE(monitor.waitFor("action 70 bytes", 5000)) << monitor.out();
  // Its table-change subscription is back too.
  EXPECT_EQ(server.tool("zemta", {"group", "add", "type=l2-interface", "vlan=5", "port=3"}).status, 0);
  EXPECT_TRUE(monitor.waitFor("add group 0x00050003", 5000)) << monitor.out();
}

// The eight tools bind a packet channel and never read it: frames queued
// for one that exits are simply dropped with it.
TEST_F(PacketInTest, ToolExitingWithUnreadFrames) {
  Background ostrak(server.socket(), "ostrak", {"1"});
  for (int i = 0; i < 100 && shell("show counters").find("to 1 clients") == std::string::npos; ++i)
    usleep(20000);
  traffic("len=64", 2000);
  Result r = ostrak.finish(30);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("ostrak: zemtaEventReceive rc = "), std::string::npos) << r.out;
  for (int i = 0; i < 100 && shell("show counters").find("to 0 clients") == std::string::npos; ++i)
    usleep(20000);
  EXPECT_NE(shell("show counters").find("to 0 clients"), std::string::npos);
  traffic("len=64", 10);
  EXPECT_EQ(txPackets(2), 2010u);
}

// zemta trace: the shell's trace in the terminal, exit status as zemta shell.
TEST_F(PacketInTest, ZemtaTrace) {
  Result r = server.tool("zemta", {"trace", "1", "dst=02:00:00:00:00:02", "vlan=100"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, shell("trace 1 dst=02:00:00:00:00:02 vlan=100"));
  EXPECT_NE(r.out.find("\n  copy to CPU from table 0 (reason action)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\noutput: port 2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nresult: 1 copy\n"), std::string::npos) << r.out;
  r = server.tool("zemta", {"trace", "99", "dst=02:00:00:00:00:02"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "no port 99\n");
  EXPECT_EQ(r.err, "zemta: trace 99 dst=02:00:00:00:00:02: shell command: no such entry (-5)\n");
  EXPECT_EQ(server.tool("zemta", {"trace"}).status, 2);
  EXPECT_EQ(server.tool("zemta", {"trace", "1", "bogus=1"}).status, 1);
}

}  // namespace
}  // namespace zemta::test
