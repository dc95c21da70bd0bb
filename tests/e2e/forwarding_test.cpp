// SPDX-License-Identifier: Apache-2.0
// Real frames through a real zemtad: hosts in network namespaces of their
// own, cabled by veth pairs to the switch's ports in another namespace.
// Needs root (namespaces, packet sockets); skipped otherwise. Nothing here
// touches an interface it did not create.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "netns.h"
#include "zemta_api.h"

#include <nlohmann/json.hpp>

namespace zemta::test {
namespace {

using Json = nlohmann::json;

// A capture running in a host's namespace while the test sends.
class Capture {
 public:
  Capture(const std::string& ns, double seconds, const std::string& filter = "") {
    f_ = popen(("ip netns exec " + ns + " " + toolPath("zemta_frames") + " capture eth0 " +
                std::to_string(seconds) + " " + filter)
                   .c_str(),
               "r");
    char line[64];
    ready_ = f_ && fgets(line, sizeof line, f_) && std::string(line) == "capturing\n";
  }
  ~Capture() {
    if (f_) pclose(f_);
  }
  bool ready() const { return ready_; }
  // Waits for the end; "frames N bytes B" and the per-kind lines.
  std::string result() {
    std::string out;
    char buf[4096];
    size_t n;
    while (f_ && (n = fread(buf, 1, sizeof buf, f_)) > 0) out.append(buf, n);
    if (f_) pclose(f_);
    f_ = nullptr;
    return out;
  }
  uint64_t frames() {
    std::smatch m;
    std::string r = result();
    text = r;
    return std::regex_search(r, m, std::regex("frames (\\d+)")) ? std::stoull(m[1]) : ~0ull;
  }
  std::string text;

 private:
  FILE* f_ = nullptr;
  bool ready_ = false;
};

std::string mac(int host) {
  char b[18];
  snprintf(b, sizeof b, "02:00:00:00:%02x:%02x", host, host);
  return b;
}

class ForwardingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = Namespaces::unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(ns_.create("zf", 3));
    sw_ = ns_.sw();
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(ns_.wire("zv" + std::to_string(i), i, "eth0", mac(i)));
    server.setNetns(sw_);
  }
  void TearDown() override {
    unsetenv("ZEMTA_SOCKET");
    server.stop();
    ns_.destroy();
  }
  std::string host(int i) const { return ns_.host(i); }
  static int run(const std::string& cmd) { return shellStatus(cmd); }
  void inHost(int i, const std::string& cmd) { ns_.inHost(i, cmd); }
  std::string send(int i, unsigned count, const std::string& fields) {
    return shellOutput("ip netns exec " + host(i) + " " + toolPath("zemta_frames") + " send eth0 " +
              std::to_string(count) + " " + fields + " 2>&1");
  }
  // Opens the API on this server for flow and table counters.
  void connect() {
    setenv("ZEMTA_SOCKET", server.socket().c_str(), 1);
    ASSERT_EQ(zemtaClientInitialize("zemta forwarding test"), ZEMTA_E_NONE);
  }
  zemtaFlowStats_t flowStats(uint32_t table, const std::string& dstMac, uint16_t vlan) {
    zemtaFlowEntry_t f{};
    f.tableId = table;
    f.vlanId = vlan;
    f.vlanIdMask = 0x1fff;
    unsigned m[6];
    sscanf(dstMac.c_str(), "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]);
    for (int i = 0; i < 6; ++i) {
      f.destMac[i] = static_cast<uint8_t>(m[i]);
      f.destMacMask[i] = 0xff;
    }
    zemtaFlowStats_t st{};
    EXPECT_EQ(zemtaFlowStatsGet(&f, &st), ZEMTA_E_NONE) << dstMac;
    return st;
  }
  zemtaFlowTableInfo_t tableInfo(uint32_t table) {
    zemtaFlowTableInfo_t info{};
    EXPECT_EQ(zemtaFlowTableInfoGet(table, &info), ZEMTA_E_NONE);
    return info;
  }
  // The line "show ports N" writes to the server's log.
  std::string portLine(uint32_t port) {
    EXPECT_EQ(server.shell("show ports " + std::to_string(port)), 0);
    std::string log = server.log();
    std::string key = "port " + std::to_string(port) + " on zv" + std::to_string(port) + ":";
    size_t at = log.rfind(key);
    return at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at);
  }

  // Three access ports bridged in VLAN 100: frames enter untagged, leave
  // untagged on ports 1 and 3 and tagged on port 2 (`port2Tagged`).
  std::string bridgedState(bool port2Tagged, uint32_t idleTime = 0) {
    std::string s = R"({"ports": [{"port": 1, "interface": "zv1"}, {"port": 2, "interface": "zv2"},
                                 {"port": 3, "interface": "zv3"}],
      "groups": [)";
    for (int p = 1; p <= 3; ++p)
      s += R"({"type": "l2Interface", "vlan": 100, "port": )" + std::to_string(p) +
           R"(, "buckets": [{"index": 0, "popVlanTag": )" + (p == 2 && port2Tagged ? "false" : "true") +
           "}]},";
    s += R"({"type": "l2Multicast", "index": 100, "buckets": [{"index": 1, "group": "0x00640001"},
           {"index": 2, "group": "0x00640002"}, {"index": 3, "group": "0x00640003"}]}],
      "flows": [)";
    for (int p = 1; p <= 3; ++p) {
      std::string n = std::to_string(p);
      s += R"({"table": 0, "inPort": )" + n + R"(, "gotoTable": 10},
              {"table": 10, "inPort": )" + n + R"(, "vlanId": 0, "gotoTable": 50,
               "actions": [{"type": "pushVlan", "tpid": "0x8100"}, {"type": "setVlan", "vlan": 100}]},
              {"table": 50, "vlanId": "0x1064", "destMac": ")" + mac(p) + R"(", "group": "0x0064000)" +
           n + R"(", "idleTime": )" + std::to_string(idleTime) + "},";
    }
    s += R"({"table": 50, "vlanId": "0x1064", "destMac": "ff:ff:ff:ff:ff:ff", "group": "0x10000064"}]})";
    return s;
  }

  // Host 2 sends to host 1, whose port is bound from the start; port 2 is
  // virtual until a test binds it (or bound to zv2 from the start).
  std::string runTimeState(bool port2Bound) {
    return std::string(R"({"ports": [{"port": 1, "interface": "zv1"}, {"port": 2)") +
           (port2Bound ? R"(, "interface": "zv2")" : "") + R"(}],
      "groups": [{"type": "l2Interface", "vlan": 100, "port": 1, "buckets": [{"index": 0, "popVlanTag": true}]}],
      "flows": [{"table": 0, "inPort": 2, "gotoTable": 10},
                {"table": 10, "inPort": 2, "vlanId": 0, "gotoTable": 50,
                 "actions": [{"type": "pushVlan", "tpid": "0x8100"}, {"type": "setVlan", "vlan": 100}]},
                {"table": 50, "vlanId": "0x1064", "destMac": ")" + mac(1) + R"(", "group": "0x00640001"}]})";
  }
  // Frames host 1 receives while `count` are sent towards it, by host 2 or
  // (with `device`) into a device of the switch's namespace.
  uint64_t reachHost1(unsigned count, const std::string& device = "") {
    Capture at1(host(1), 1.0);
    if (!at1.ready()) return ~0ull;
    std::string fields = "src=" + mac(2) + " dst=" + mac(1);
    if (device.empty())
      send(2, count, fields);
    else
      run("ip netns exec " + sw_ + " " + toolPath("zemta_frames") + " send " + device + " " +
          std::to_string(count) + " " + fields);
    return at1.frames();
  }
  Result zemta(const std::vector<std::string>& args) { return server.tool("zemta", args); }
  size_t serverFds() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(
                                                 "/proc/" + std::to_string(server.pid()) + "/fd"),
                                             std::filesystem::directory_iterator()));
  }
  bool deviceExists(const std::string& name) { return run("ip -n " + sw_ + " link show " + name) == 0; }

  // bridgedState() without a flow of table 50: VLAN 100 learns and floods
  // through the multicast group; `vlanExtra` adds to its settings.
  std::string learningState(uint32_t maxLearned = 0) {
    Json s = Json::parse(bridgedState(false));
    Json flows = Json::array();
    for (const Json& f : s["flows"])
      if (f["table"] != 50) flows.push_back(f);
    s["flows"] = flows;
    s["vlans"] = Json::array({{{"vlan", 100}, {"learning", true}, {"flood", "0x10000064"}, {"maxLearned", maxLearned}}});
    return s.dump();
  }
  zemtaVlanStatus_t vlanStatus(uint32_t vid) {
    zemtaVlanStatus_t st{};
    EXPECT_EQ(zemtaVlanConfigGet(vid, nullptr, &st), ZEMTA_E_NONE);
    return st;
  }

  Namespaces ns_;
  Server server;
  std::string sw_;
};

TEST_F(ForwardingTest, BridgedPingFloodsArpThroughTheMulticastGroup) {
  ASSERT_TRUE(server.start(bridgedState(false))) << server.log();
  inHost(1, "ip addr add 10.0.0.1/24 dev eth0");
  inHost(2, "ip addr add 10.0.0.2/24 dev eth0");
  int st = -1;
  std::string out = shellOutput("ip netns exec " + host(1) + " ping -c 3 -i 0.2 -W 2 10.0.0.2 2>&1", &st);
  EXPECT_EQ(st, 0) << out << server.log();
  connect();
  // The ARP request was flooded, and the replies came back by MAC.
  EXPECT_GE(flowStats(50, "ff:ff:ff:ff:ff:ff", 0x1064).packetCount, 1u);
  EXPECT_GE(flowStats(50, mac(2), 0x1064).packetCount, 3u);
  EXPECT_GE(flowStats(50, mac(1), 0x1064).packetCount, 3u);
}

TEST_F(ForwardingTest, RoutedPingBetweenTwoSubnetsDecrementsTtl) {
  std::string state = shellOutput("cat " + examplePath("lab-routed.json"));
  ASSERT_TRUE(server.start(state)) << server.log();
  for (int i = 1; i <= 2; ++i) {
    std::string n = std::to_string(i);
    inHost(i, "ip addr add 10.0." + n + ".1/24 dev eth0");
    inHost(i, "ip route add default via 10.0." + n + ".254");
    inHost(i, "ip neigh add 10.0." + n + ".254 lladdr 02:00:00:00:00:fe dev eth0 nud permanent");
  }
  int st = -1;
  std::string out = shellOutput("ip netns exec " + host(1) + " ping -c 3 -i 0.2 -W 2 10.0.2.1 2>&1", &st);
  EXPECT_EQ(st, 0) << out << server.log();
  // The echo went through one router each way; the reply's TTL shows it
  // (64 less one) and the kernels accepted both IPv4 checksums.
  EXPECT_NE(out.find("ttl=63"), std::string::npos) << out;
}

TEST_F(ForwardingTest, VlanPushPopAndExactCounts) {
  ASSERT_TRUE(server.start(bridgedState(true))) << server.log();
  connect();
  Capture at2(host(2), 1.5), at3(host(3), 1.5);
  ASSERT_TRUE(at2.ready() && at3.ready());
  // 50 frames of 100 bytes from host 1 to host 2, 20 to host 3.
  EXPECT_EQ(send(1, 50, "src=" + mac(1) + " dst=" + mac(2) + " len=100"), "sent 50\n");
  EXPECT_EQ(send(1, 20, "src=" + mac(1) + " dst=" + mac(3) + " len=80"), "sent 20\n");
  EXPECT_EQ(at2.frames(), 50u);
  EXPECT_NE(at2.text.find("vlan 100 len 104 ttl 64: 50"), std::string::npos) << at2.text;
  EXPECT_EQ(at3.frames(), 20u);
  EXPECT_NE(at3.text.find("untagged len 80 ttl 64: 20"), std::string::npos) << at3.text;
  zemtaFlowStats_t to2 = flowStats(50, mac(2), 0x1064);
  EXPECT_EQ(to2.packetCount, 50u);
  EXPECT_EQ(to2.byteCount, 5000u);
  EXPECT_EQ(flowStats(50, mac(3), 0x1064).byteCount, 1600u);
  EXPECT_EQ(portLine(1), "port 1 on zv1: link up, rx 70 packets 6600 bytes 0 dropped, tx 0 packets 0 bytes 0 dropped");
  EXPECT_EQ(portLine(2), "port 2 on zv2: link up, rx 0 packets 0 bytes 0 dropped, tx 50 packets 5200 bytes 0 dropped");
  // Port 3 sends untagged: its bytes are those of the frames without the tag.
  EXPECT_EQ(portLine(3), "port 3 on zv3: link up, rx 0 packets 0 bytes 0 dropped, tx 20 packets 1600 bytes 0 dropped");
}

TEST_F(ForwardingTest, MulticastCopiesSkipTheIngressPort) {
  ASSERT_TRUE(server.start(bridgedState(false))) << server.log();
  Capture at1(host(1), 1.5), at2(host(2), 1.5), at3(host(3), 1.5);
  ASSERT_TRUE(at1.ready() && at2.ready() && at3.ready());
  EXPECT_EQ(send(2, 10, "src=" + mac(2) + " dst=ff:ff:ff:ff:ff:ff"), "sent 10\n");
  EXPECT_EQ(at1.frames(), 10u);
  EXPECT_EQ(at3.frames(), 10u);
  // Host 2's own frames do not come back to it (the capture does not see
  // what its host sends, so anything here came through the switch).
  EXPECT_EQ(at2.frames(), 0u);
}

TEST_F(ForwardingTest, EcmpSpreadsFlowsByWeight) {
  // Routed from port 1 to ports 2 and 3 through an ECMP group of weights 1 and 3.
  std::string state = R"({"ports": [{"port": 1, "interface": "zv1"}, {"port": 2, "interface": "zv2"},
                                    {"port": 3, "interface": "zv3"}],
    "groups": [
      {"type": "l2Interface", "vlan": 20, "port": 2, "buckets": [{"index": 0, "popVlanTag": true}]},
      {"type": "l2Interface", "vlan": 20, "port": 3, "buckets": [{"index": 0, "popVlanTag": true}]},
      {"type": "l3Unicast", "index": 2, "buckets": [{"index": 0, "group": "0x00140002",
        "srcMac": "02:00:00:00:00:fe", "dstMac": ")" + mac(2) + R"("}]},
      {"type": "l3Unicast", "index": 3, "buckets": [{"index": 0, "group": "0x00140003",
        "srcMac": "02:00:00:00:00:fe", "dstMac": ")" + mac(3) + R"("}]},
      {"type": "ecmpSelect", "index": 1, "buckets": [{"index": 1, "group": "0x20000002", "weight": 1},
        {"index": 2, "group": "0x20000003", "weight": 3}]}],
    "flows": [
      {"table": 0, "inPort": 1, "gotoTable": 20},
      {"table": 20, "destMac": "02:00:00:00:00:fe", "etherType": "0x0800", "gotoTable": 30},
      {"table": 30, "priority": 8, "etherType": "0x0800", "destIp": "10.0.0.0", "destIpMask": "255.0.0.0",
       "group": "0x30000001"}]})";
  ASSERT_TRUE(server.start(state)) << server.log();
  Capture at2(host(2), 3), at3(host(3), 3);
  ASSERT_TRUE(at2.ready() && at3.ready());
  EXPECT_EQ(send(1, 2000, "vary=sport src=" + mac(1) + " dst=02:00:00:00:00:fe ipdst=10.9.9.9"),
            "sent 2000\n");
  uint64_t two = at2.frames(), three = at3.frames();
  EXPECT_EQ(two + three, 2000u) << at2.text << at3.text;
  EXPECT_NEAR(static_cast<double>(three) / 2000, 0.75, 0.05) << two << " " << three;
  EXPECT_NE(at3.text.find("ttl 63"), std::string::npos) << at3.text;
}

TEST_F(ForwardingTest, DropsAndMissesAreCounted) {
  std::string state = bridgedState(false);
  // Port 3's frames to host 1 hit a drop action in the policy table.
  state.insert(state.rfind("]}"), R"(,{"table": 60, "inPort": 3, "priority": 5,
      "actions": [{"type": "drop"}]})");
  // ... which they only reach on a miss in table 50: unknown destinations.
  ASSERT_TRUE(server.start(state)) << server.log();
  connect();
  zemtaFlowTableInfo_t before50 = tableInfo(50);
  EXPECT_EQ(send(3, 7, "src=" + mac(3) + " dst=02:00:00:00:99:99"), "sent 7\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  zemtaFlowTableInfo_t after50 = tableInfo(50), after60 = tableInfo(60);
  EXPECT_EQ(after50.lookupCount - before50.lookupCount, 7u);
  EXPECT_EQ(after50.matchedCount - before50.matchedCount, 0u);
  EXPECT_EQ(after60.matchedCount, 7u);
  EXPECT_EQ(portLine(3), "port 3 on zv3: link up, rx 7 packets 448 bytes 7 dropped, tx 0 packets 0 bytes 0 dropped");
  ASSERT_EQ(server.shell("pipeline"), 0);
  EXPECT_NE(server.log().find("pipeline: 7 frames; dropped: 0 on a table miss, 7 by a drop action"),
            std::string::npos)
      << server.log();
}

TEST_F(ForwardingTest, TrafficKeepsAnIdleFlowAliveUntilItStops) {
  ASSERT_TRUE(server.start(bridgedState(false, 2))) << server.log();
  connect();
  ASSERT_EQ(zemtaClientEventSockBind(), ZEMTA_E_NONE);
  // Aged-flow events for the flow to host 2 so far.
  auto agedTo2 = [&] {
    int n = 0;
    zemtaFlowEvent_t ev{};
    ev.flowMatch.tableId = 50;
    while (zemtaFlowEventNextGet(&ev) == ZEMTA_E_NONE) {
      n += mac(2) == [&] {
        char b[18];
        const uint8_t* m = ev.flowMatch.destMac;
        snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
        return std::string(b);
      }();
      ev.flowMatch.tableId = 50;
    }
    return n;
  };
  for (int i = 0; i < 8; ++i) {
    send(1, 1, "src=" + mac(1) + " dst=" + mac(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // Four seconds with an idle time of two: alive thanks to the frames.
  EXPECT_EQ(agedTo2(), 0);
  zemtaFlowStats_t st = flowStats(50, mac(2), 0x1064);
  EXPECT_EQ(st.packetCount, 8u);
  EXPECT_LE(st.idleSec, 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  EXPECT_EQ(agedTo2(), 1);
}

TEST_F(ForwardingTest, VethDownRaisesThePortEventOstrakPrints) {
  ASSERT_TRUE(server.start(bridgedState(false))) << server.log();
  Background ostrak(server.socket(), "ostrak", {"4"});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The host's end going down takes the switch's end out of operation.
  inHost(2, "ip link set eth0 down");
  EXPECT_TRUE(ostrak.waitFor("port no = 2 [0x2], eventMask = 0x1, state = 0", 5000)) << ostrak.out();
  inHost(2, "ip link set eth0 up");
  EXPECT_TRUE(ostrak.waitFor("port no = 2 [0x2], eventMask = 0x1, state = 1", 5000)) << ostrak.out();
  // While down by the shell, the port takes nothing in.
  ASSERT_EQ(server.shell("port 1 down"), 0);
  EXPECT_EQ(send(1, 5, "src=" + mac(1) + " dst=" + mac(2)), "sent 5\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(portLine(1), "port 1 on zv1: link down, rx 5 packets 320 bytes 5 dropped, tx 0 packets 0 bytes 0 dropped");
}

TEST_F(ForwardingTest, WithoutTheCapabilityTheServerRefusesToStartNamingIt) {
  struct Case {
    const char* port;
    const char* drop;
    const char* want;
  } cases[] = {
      {R"({"port": 4, "interface": "zv2"})", "-net_raw",
       "zemtad: port 4 (zv2): socket(AF_PACKET) on zv2: Operation not permitted (zemtad needs "
       "CAP_NET_RAW)\n"},
      {R"({"port": 5, "tap": "zt5"})", "-net_admin",
       "zemtad: port 5 (zt5): create TAP device on zt5: Operation not permitted (zemtad needs "
       "CAP_NET_ADMIN)\n"},
  };
  std::string state = server.dir() + "/caps.json";
  for (const auto& c : cases) {
    std::ofstream(state) << R"({"ports": [{"port": 1}, )" << c.port << "]}";
    int st = -1;
    std::string out = shellOutput("ip netns exec " + sw_ + " setpriv --bounding-set " + c.drop + " " +
                             toolPath("zemtad") + " --socket " + server.dir() + "/caps.sock --state " +
                             state + " 2>&1",
                         &st);
    EXPECT_EQ(st, 1) << out;
    EXPECT_EQ(out, c.want);
  }
}

TEST_F(ForwardingTest, TapPortCarriesFramesToTheHost) {
  std::string state = bridgedState(false);
  state.replace(state.find(R"("interface": "zv3")"), 18, R"("tap": "zt3")");
  ASSERT_TRUE(server.start(state)) << server.log();
  // The TAP device lives in the switch's namespace; a capture there sees
  // what the switch sends to port 3.
  FILE* f = popen(("ip netns exec " + sw_ + " " + toolPath("zemta_frames") + " capture zt3 1.5").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[256];
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  EXPECT_EQ(send(1, 4, "src=" + mac(1) + " dst=" + mac(3)), "sent 4\n");
  std::string out;
  while (fgets(line, sizeof line, f)) out += line;
  pclose(f);
  EXPECT_EQ(out.substr(0, out.find('\n')), "frames 4 bytes 256") << out;
  server.stop();
  EXPECT_EQ(run("ip -n " + sw_ + " link show zt3"), 1) << "the TAP device goes with the server";
}

// Real frames from a host reach every client with a packet channel: a
// program reading with zemtaPacketReceive and zemta monitor packets, while a
// client that never reads sits on a full queue and forwarding goes on.
TEST_F(ForwardingTest, CopyToCpuReachesClientsWhileAStalledOneWaits) {
  ASSERT_TRUE(server.start(R"({"ports": [{"port": 1, "interface": "zv1"}, {"port": 2, "interface": "zv2"}],
    "flows": [{"table": 0, "inPort": 1,
               "actions": [{"type": "copyToCpu"}, {"type": "output", "port": 2}]}]})"))
      << server.log();
  connect();
  auto counters = [] {
    char cmd[] = "show counters";
    std::vector<char> out(8192);
    zemtaBuffDesc_t c{sizeof cmd, cmd}, o{static_cast<uint32_t>(out.size()), out.data()};
    int32_t st = 0;
    EXPECT_EQ(zemtaNeshCommandOutput(c, &o, &st), ZEMTA_E_NONE);
    return std::string(out.data());
  };
  auto waitClients = [&](int n) {
    std::string want = "to " + std::to_string(n) + " clients";
    for (int i = 0; i < 100 && counters().find(want) == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  // ostrak binds its packet channel and never reads it; frames fill its queue.
  Background stalled(server.socket(), "ostrak", {"30"});
  waitClients(1);
  ASSERT_EQ(server.shell("traffic 1 count=3000"), 0);
  ASSERT_EQ(zemtaClientPktSockBind(), ZEMTA_E_NONE);
  Background monitor(server.socket(), "zemta", {"monitor", "packets"});
  waitClients(3);

  Capture at2(host(2), 1.5);
  ASSERT_TRUE(at2.ready());
  EXPECT_EQ(send(1, 20, "src=" + mac(1) + " dst=" + mac(2) + " len=100"), "sent 20\n");
  EXPECT_EQ(at2.frames(), 20u) << at2.text;
  std::string line = "packet port 1 table 0 action 100 bytes: " + mac(1) + " > " + mac(2);
  for (int i = 0; i < 50; ++i) {
    std::string out = monitor.out();
    size_t n = 0;
    for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++n;
    if (n == 20) break;
    monitor.waitFor("@", 100);
    if (i == 49) ADD_FAILURE() << "monitor saw " << n << " of 20:\n" << out;
  }
  uint8_t buf[ZEMTA_PACKET_IN_MAX_BYTES];
  const uint8_t head[12] = {2, 0, 0, 0, 2, 2, 2, 0, 0, 0, 1, 1};
  int got = 0;
  for (;;) {
    zemtaPacketIn_t in{};
    zemtaBuffDesc_t d{sizeof buf, reinterpret_cast<char*>(buf)};
    if (zemtaPacketReceive(&in, &d, 500) != ZEMTA_E_NONE) break;
    ++got;
    EXPECT_EQ(in.portNum, 1u);
    EXPECT_EQ(in.tableId, 0u);
    EXPECT_EQ(in.length, 100u);
    EXPECT_EQ(d.size, 100u);
    EXPECT_TRUE(std::equal(head, head + 12, buf));
  }
  EXPECT_EQ(got, 20);
  EXPECT_NE(counters().find("frames to CPU: 3020 copied"), std::string::npos) << counters();
}

TEST_F(ForwardingTest, PortsAddedAtRunTimeCarryFramesUntilDeleted) {
  ASSERT_TRUE(server.start(runTimeState(false))) << server.log();
  Background watch(server.socket(), "zemta", {"monitor", "all"});
  EXPECT_EQ(reachHost1(3), 0u) << "port 2 is virtual: nothing is read from zv2";

  Result r = zemta({"port", "add", "2", "interface", "zv2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(reachHost1(3), 3u);
  r = zemta({"port", "show", "2"});
  EXPECT_EQ(r.out.substr(0, r.out.find(',')), "port 2: up interface zv2") << r.out;
  Json j = Json::parse(zemta({"--json", "port", "show", "2"}).out);
  EXPECT_EQ(j["ports"][0]["binding"], "interface");
  EXPECT_EQ(j["ports"][0]["attached"], true);
  EXPECT_EQ(j["ports"][0]["rxPackets"], 3);
  // A saved state names the binding, and a server started on it binds again.
  std::string saved = zemta({"state", "save", "-"}).out;
  EXPECT_NE(saved.find(R"({"interface":"zv2","port":2,"up":true})"), std::string::npos) << saved;

  r = zemta({"port", "del", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(reachHost1(3), 0u) << "deleted: zv2 is no longer read";

  // A TAP device: created by the add, frames written into it reach host 1,
  // and it goes with the port.
  r = zemta({"port", "add", "2", "tap", "zt2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(deviceExists("zt2"));
  EXPECT_EQ(reachHost1(3, "zt2"), 3u);
  ASSERT_EQ(zemta({"port", "del", "2"}).status, 0);
  EXPECT_FALSE(deviceExists("zt2")) << "the TAP device goes with the port";

  EXPECT_TRUE(watch.waitFor("del port 2 tap by zemta client", 5000)) << watch.out();
  for (const char* line : {"add port 2 interface zv2 by zemta client", "port 2 up\n",
                           "del port 2 interface by zemta client", "port 2 down\n",
                           "add port 2 tap zt2 by zemta client"})
    EXPECT_NE(watch.out().find(line), std::string::npos) << line << "\n" << watch.out();

  // The state saved while port 2 was bound binds it again, applied live
  // and at start.
  std::string file = server.dir() + "/saved.json";
  std::ofstream(file) << saved;
  r = zemta({"state", "load", file});
  ASSERT_EQ(r.status, 0) << r.err;
  r = zemta({"port", "show", "2"});
  EXPECT_EQ(r.out.substr(0, r.out.find(',')), "port 2: up interface zv2") << r.out;
  EXPECT_EQ(reachHost1(3), 3u);
  server.stop();
  ASSERT_TRUE(server.start(saved)) << server.log();
  r = zemta({"port", "show", "2"});
  EXPECT_EQ(r.out.substr(0, r.out.find(',')), "port 2: up interface zv2") << r.out;
  EXPECT_EQ(reachHost1(3), 3u);
}

TEST_F(ForwardingTest, AnInterfaceDeletedAndCreatedAgainIsBoundAgain) {
  ASSERT_TRUE(server.start(runTimeState(true))) << server.log();
  Background watch(server.socket(), "zemta", {"monitor", "ports"});
  ASSERT_EQ(zemta({"port", "add", "3", "tap", "zt3"}).status, 0);
  EXPECT_EQ(reachHost1(2), 2u);
  size_t fds = serverFds();

  // The pair goes (host 2's end with it) and comes back with new indexes.
  ASSERT_EQ(run("ip -n " + sw_ + " link del zv2"), 0);
  EXPECT_TRUE(watch.waitFor("port 2 down\n", 5000)) << watch.out();
  Result r = zemta({"port", "show", "2"});
  EXPECT_EQ(r.out.substr(0, r.out.find(',')), "port 2: down interface zv2 (absent)") << r.out;
  ASSERT_EQ(run("ip link add zv2 netns " + sw_ + " type veth peer name eth0 netns " + host(2)), 0);
  run("ip -n " + host(2) + " link set eth0 address " + mac(2));
  run("ip -n " + host(2) + " link set eth0 up");
  run("ip -n " + sw_ + " link set zv2 up");
  EXPECT_TRUE(watch.waitFor("port 2 down\nport 2 up\n", 5000)) << watch.out();
  EXPECT_EQ(reachHost1(2), 2u);
  EXPECT_EQ(serverFds(), fds) << "the old interface's socket is closed";

  // zemtad's own TAP device, deleted behind its back, is created again.
  ASSERT_EQ(run("ip -n " + sw_ + " link del zt3"), 0);
  bool back = false;
  for (int i = 0; i < 50 && !back; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    r = zemta({"port", "show", "3"});
    back = deviceExists("zt3") && r.out.rfind("port 3: up tap zt3,", 0) == 0;
  }
  EXPECT_TRUE(back) << r.out << server.log();
  EXPECT_NE(server.log().find("TAP device zt3 was deleted; zemtad creates it again"), std::string::npos);
  EXPECT_EQ(serverFds(), fds);
  EXPECT_TRUE(watch.waitFor("port 3 down\nport 3 up\n", 5000)) << watch.out();
}

TEST_F(ForwardingTest, WithoutTheCapabilityAPortAddIsRefusedNamingIt) {
  std::string sock = server.dir() + "/caps.sock";
  Background zemtad("", "/usr/sbin/ip", {"netns", "exec", sw_, "setpriv", "--bounding-set",
                                     "-net_raw,-net_admin", toolPath("zemtad"), "--socket", sock});
  for (int i = 0; i < 200 && !std::filesystem::exists(sock); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  struct Case {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{"port", "add", "2", "interface", "zv2"},
       "zemta: socket(AF_PACKET) on zv2: Operation not permitted (zemtad needs CAP_NET_RAW)\n"},
      {{"port", "add", "3", "tap", "zt3"},
       "zemta: create TAP device on zt3: Operation not permitted (zemtad needs CAP_NET_ADMIN)\n"},
  };
  for (const auto& c : cases) {
    Result r = runProgram(toolPath("zemta"), c.args, sock);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zemta: port " + c.args[2] + ": zemtaPortAdd: zemtad lacks a capability it needs (-15)\n" +
                         c.reason);
  }
  // Nothing was left half made: the port is as it was, and no device stayed.
  Result r = runProgram(toolPath("zemta"), {"port", "show", "2"}, sock);
  EXPECT_EQ(r.out.substr(0, r.out.find(',')), "port 2: up virtual") << r.out << r.err;
  r = runProgram(toolPath("zemta"), {"port", "show", "3"}, sock);
  EXPECT_EQ(r.out.substr(0, r.out.find(',')), "port 3: up virtual") << r.out << r.err;
  EXPECT_FALSE(deviceExists("zt3"));
}

TEST_F(ForwardingTest, ThreeHostsPingThroughABridgeThatLearns) {
  ASSERT_TRUE(server.start(learningState())) << server.log();
  for (int i = 1; i <= 3; ++i) inHost(i, "ip addr add 10.0.0." + std::to_string(i) + "/24 dev eth0");
  for (auto [from, to] : {std::pair{1, 2}, {2, 3}, {3, 1}}) {
    int st = -1;
    std::string out = shellOutput("ip netns exec " + host(from) + " ping -c 2 -i 0.2 -W 2 10.0.0." +
                             std::to_string(to) + " 2>&1", &st);
    EXPECT_EQ(st, 0) << from << " to " << to << ": " << out << server.log();
  }
  // Every host's flow, learned, in table 50.
  Result dump = server.tool("calvost", {"50"});
  for (int i = 1; i <= 3; ++i)
    EXPECT_NE(dump.out.find("destMac = " + mac(i)), std::string::npos) << dump.out;
  Result learned = zemta({"flow", "show", "learned"});
  EXPECT_EQ(std::count(learned.out.begin(), learned.out.end(), '\n'), 3) << learned.out;
  connect();
  zemtaVlanStatus_t st = vlanStatus(100);
  EXPECT_EQ(st.learnedCount, 3u);
  EXPECT_GE(st.flooded, 3u);  // the ARP requests
  EXPECT_EQ(st.notLearned, 0u);
  EXPECT_NE(server.log().find("bridge: learned VLAN 100 " + mac(1) + " at port 1"), std::string::npos)
      << server.log();
}

TEST_F(ForwardingTest, AMovedHostIsReachedAtItsNewPortAfterItsNextFrame) {
  ASSERT_TRUE(server.start(learningState())) << server.log();
  EXPECT_EQ(send(1, 1, "src=" + mac(1) + " dst=ff:ff:ff:ff:ff:ff"), "sent 1\n");
  // A move within a second of the last is held back.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(send(3, 1, "src=" + mac(1) + " dst=ff:ff:ff:ff:ff:ff"), "sent 1\n");
  Capture at1(host(1), 1.0), at3(host(3), 1.0);
  ASSERT_TRUE(at1.ready() && at3.ready());
  EXPECT_EQ(send(2, 5, "src=" + mac(2) + " dst=" + mac(1)), "sent 5\n");
  EXPECT_EQ(at3.frames(), 5u);
  EXPECT_EQ(at1.frames(), 0u);
  connect();
  EXPECT_EQ(vlanStatus(100).moved, 1u);
}

TEST_F(ForwardingTest, LearnedFlowsAgeOutAndTheLimitHolds) {
  // 300 s pass in 3; at most 2 learned flows in VLAN 100.
  ASSERT_TRUE(server.start(learningState(2), {"--time-scale", "100"}))
      << server.log();
  for (int h = 1; h <= 5; ++h) {
    char src[18];
    snprintf(src, sizeof src, "02:00:00:00:77:%02x", h);
    EXPECT_EQ(send(1 + h % 3, 1, std::string("src=") + src + " dst=ff:ff:ff:ff:ff:ff"), "sent 1\n");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  connect();
  zemtaVlanStatus_t st = vlanStatus(100);
  EXPECT_EQ(st.learnedCount, 2u);
  EXPECT_EQ(st.notLearned, 3u);
  Result learned = zemta({"vlan", "show", "100"});
  EXPECT_NE(learned.out.find("2 learned now, at most 2"), std::string::npos) << learned.out;
  EXPECT_NE(learned.out.find("not learned 3"), std::string::npos) << learned.out;
  for (int i = 0; i < 60 && vlanStatus(100).learnedCount > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(vlanStatus(100).learnedCount, 0u);
  EXPECT_EQ(zemta({"flow", "show", "learned"}).out, "");
  EXPECT_NE(server.log().find("aged (idle 300 s)"), std::string::npos) << server.log();
}

// A frame sent from a client out of a port reaches the host there byte for
// byte. (Untagged: a veth hands tags to a packet socket beside the frame.)
TEST_F(ForwardingTest, AFrameSentOutOfAPortArrivesAsItWasGiven) {
  ASSERT_TRUE(server.start(bridgedState(false))) << server.log();
  std::string frame = "020000000101" "020000000999" "88b5";
  for (int i = 0; i < 61; ++i) frame += i % 2 ? "5a" : "a5";
  // The first frame with that EtherType, in hex, as the host's kernel got it.
  Background got("", "/usr/sbin/ip", {"netns", "exec", host(1), "python3", "-c",
      "import socket\n"
      "s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))\n"
      "s.bind(('eth0', 0)); s.settimeout(5); print('ready', flush=True)\n"
      "while True:\n"
      "  f = s.recv(9000)\n"
      "  if f[12:14] == b'\\x88\\xb5': print(f.hex(), flush=True); break\n"});
  ASSERT_TRUE(got.waitFor("ready", 5000));
  Result r = zemta({"packet", "send", "1", frame});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(got.waitFor(frame, 5000)) << got.finish(1).out;
}

// Frames at the edges of what a port takes in, and frames lost before the
// server could read them: each is counted where zemta-pipeline(7) says.
class PortFramesTest : public ForwardingTest {
 protected:
  // "rx P packets B bytes D dropped" of a port, as zemta port prints it.
  std::string rx(uint32_t port) {
    Json j = Json::parse(zemta({"--json", "port", "show", std::to_string(port)}).out);
    const Json& p = j["ports"][0];
    return "rx " + p["rxPackets"].dump() + " packets " + p["rxBytes"].dump() + " bytes " +
           p["rxDrops"].dump() + " dropped";
  }
};

// The receive ring wraps many times over: every paced frame arrives.
TEST_F(PortFramesTest, ThousandsOfFramesThroughOnePortAllArrive) {
  ASSERT_TRUE(server.start(runTimeState(true))) << server.log();
  Capture at1(host(1), 3.0);
  ASSERT_TRUE(at1.ready());
  EXPECT_EQ(send(2, 5000, "rate=20000 src=" + mac(2) + " dst=" + mac(1)), "sent 5000\n");
  EXPECT_EQ(at1.frames(), 5000u) << server.log();
  EXPECT_EQ(rx(2), "rx 5000 packets 320000 bytes 0 dropped");
}

// A frame longer than a ring slot takes arrives cut: it is dropped and
// counted with its bytes; one at the limit goes through.
TEST_F(PortFramesTest, FramesLongerThanARingSlotAreDroppedAndCounted) {
  ASSERT_TRUE(server.start(runTimeState(true))) << server.log();
  run("ip -n " + host(2) + " link set eth0 mtu 2100");
  run("ip -n " + sw_ + " link set zv2 mtu 2100");
  Capture at1(host(1), 1.5);
  ASSERT_TRUE(at1.ready());
  EXPECT_EQ(send(2, 1, "len=1966 src=" + mac(2) + " dst=" + mac(1)), "sent 1\n");
  EXPECT_EQ(send(2, 1, "len=1967 src=" + mac(2) + " dst=" + mac(1)), "sent 1\n");
  EXPECT_EQ(send(2, 1, "len=2000 src=" + mac(2) + " dst=" + mac(1)), "sent 1\n");
  at1.frames();
  EXPECT_EQ(rx(2), "rx 3 packets 5933 bytes 2 dropped");
}

// A TAP device hands over what its MTU allows: past 9216 bytes the frame
// is dropped whole and counted, not cut and sent on.
TEST_F(PortFramesTest, TapFramesLongerThanAFrameMayBeAreDropped) {
  std::string state = bridgedState(false);
  state.replace(state.find(R"("interface": "zv3")"), 18, R"("tap": "zt3")");
  ASSERT_TRUE(server.start(state)) << server.log();
  ASSERT_EQ(run("ip -n " + sw_ + " link set zt3 mtu 9500"), 0);
  // Written into the TAP device from the host's side, as the kernel would
  // send them: one of 9216 bytes, one of 9217.
  std::string py =
      "import socket; s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW); s.bind(('zt3', 0)); "
      "h = bytes.fromhex('" + std::string("020000000101020000000303") + "88b5'); "
      "[s.send(h + bytes(n - 14)) for n in (9216, 9217)]";
  int st = -1;
  std::string out = shellOutput("ip netns exec " + sw_ + " python3 -c \"" + py + "\" 2>&1", &st);
  ASSERT_EQ(st, 0) << out;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(rx(3), "rx 2 packets 18433 bytes 1 dropped");
}

// Frames that came while the server could not read (stopped here) and
// found the receive ring full are lost before it sees them: they count as
// receive drops, so nothing that reached the port goes uncounted.
TEST_F(PortFramesTest, FramesLostToAFullReceiveRingAreReceiveDrops) {
  ASSERT_TRUE(server.start(runTimeState(true))) << server.log();
  ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
  EXPECT_EQ(send(2, 3000, "src=" + mac(2) + " dst=" + mac(1)), "sent 3000\n");
  ASSERT_EQ(kill(server.pid(), SIGCONT), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Json j = Json::parse(zemta({"--json", "port", "show", "2"}).out);
  const Json& p = j["ports"][0];
  uint64_t read = p["rxPackets"], dropped = p["rxDrops"];
  EXPECT_EQ(read + dropped, 3000u) << p.dump();
  EXPECT_GT(dropped, 0u) << p.dump();
  EXPECT_EQ(p["rxBytes"], read * 64) << p.dump();
  // The shell counts the same.
  ASSERT_EQ(server.shell("show ports 2"), 0);
  EXPECT_NE(server.log().find("rx " + std::to_string(read) + " packets " + std::to_string(read * 64) +
                              " bytes " + std::to_string(dropped) + " dropped"),
            std::string::npos)
      << server.log();
}

// A state applied live makes the bindings it lists, or is refused whole,
// and a bound port keeps the link its interface has, whatever the file says.
TEST_F(PortFramesTest, LiveLoadMakesTheFilesBindingsAndKeepsRealLinks) {
  auto ports = [](const std::string& list) { return R"({"ports": [)" + list + "]}"; };
  ASSERT_TRUE(server.start(ports(R"({"port": 1, "interface": "zv1"}, {"port": 2, "interface": "zv2"},
                                    {"port": 3, "interface": "zv3"})")))
      << server.log();
  auto head = [this](int port) {
    std::string out = zemta({"port", "show", std::to_string(port)}).out;
    return out.substr(0, out.find(','));
  };
  auto load = [this](const std::string& text) {
    std::string file = server.dir() + "/live.json";
    std::ofstream(file) << text;
    return zemta({"state", "load", file});
  };
  ASSERT_EQ(run("ip -n " + sw_ + " link set zv3 down"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(head(3), "port 3: down interface zv3");

  // The file's "up" does not move a bound port's link either way.
  Result r = load(ports(R"({"port": 1, "interface": "zv1", "up": false}, {"port": 2, "interface": "zv2"},
                          {"port": 3, "interface": "zv3", "up": true})"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(head(1), "port 1: up interface zv1");
  EXPECT_EQ(head(3), "port 3: down interface zv3");
  EXPECT_EQ(send(1, 5, "src=" + mac(1) + " dst=" + mac(2)), "sent 5\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(rx(1), "rx 5 packets 320 bytes 5 dropped") << "port 1 read its frames (no flow takes them)";

  // Ports 1 and 2 swapped, port 3 made virtual: each as the file says, and
  // a save writes it back so.
  r = load(ports(R"({"port": 1, "interface": "zv2"}, {"port": 2, "interface": "zv1"}, {"port": 3})"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(head(1), "port 1: up interface zv2");
  EXPECT_EQ(head(2), "port 2: up interface zv1");
  EXPECT_EQ(head(3).substr(0, 14), "port 3: up vir") << head(3);
  EXPECT_EQ(send(1, 4, "src=" + mac(1) + " dst=" + mac(2)), "sent 4\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(rx(2), "rx 4 packets 256 bytes 4 dropped") << "host 1's frames now enter port 2";
  std::string saved = zemta({"state", "save", "-"}).out;
  EXPECT_NE(saved.find(R"({"interface":"zv2","port":1,"up":true})"), std::string::npos) << saved;
  EXPECT_NE(saved.find(R"({"interface":"zv1","port":2,"up":true})"), std::string::npos) << saved;
  EXPECT_NE(saved.find(R"({"port":3,"up":true})"), std::string::npos) << saved;

  // A binding that cannot be made refuses the whole file, saying why;
  // nothing changed.
  struct Refused {
    std::string ports, why;
  } refused[] = {
      {R"({"port": 1, "interface": "zv1"}, {"port": 2, "interface": "zv9"})",
       "zemta: port 2 cannot be bound: no interface on zv9: No such device\n"},
      {R"({"port": 3, "interface": "zv3"}, {"port": 4, "tap": "zv1"})",
       "zemta: port 4: zv1 is bound to port 2, which the state leaves as it is\n"},
  };
  for (const auto& c : refused) {
    r = load(ports(c.ports));
    EXPECT_EQ(r.status, 1) << c.ports;
    EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), c.why) << c.ports;
    EXPECT_EQ(head(1), "port 1: up interface zv2");
    EXPECT_EQ(head(2), "port 2: up interface zv1");
    EXPECT_EQ(head(3).substr(0, 14), "port 3: up vir") << head(3);
  }
}

}  // namespace
}  // namespace zemta::test
