// SPDX-License-Identifier: Apache-2.0
// VXLAN overlays against implementations written elsewhere: the Linux
// kernel's vxlan device at the far end of the tunnel, tshark decoding what
// zemtad puts on the wire, and a second zemtad as the other end. Hosts live
// in network namespaces of their own, cabled by veth pairs to the switch's
// namespace. Needs root; skipped otherwise. Touches no interface it did not
// create.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <regex>
#include <string>
#include <thread>

#include "harness.h"
#include "netns.h"
#include "zemta_api.h"

#include <nlohmann/json.hpp>

namespace zemta::test {
namespace {

using Json = nlohmann::json;


// The overlay of one switch: an untagged host on port 1 (access port
// 0x20001) in tenant 1, VNID 100; the endpoint 0x10001 from `local` to
// `remote` through port 2, whose next hop sends to `peerMac`.
std::string overlayState(const std::string& local, const std::string& remote,
                         const std::string& ownMac, const std::string& peerMac,
                         const std::string& port2 = "zv2") {
  return R"({"ports": [{"port": 1, "interface": "zv1"}, {"port": 2, "interface": ")" + port2 + R"("}],
    "tunnels": {
      "nextHops": [{"id": 1, "srcMac": ")" + ownMac + R"(", "dstMac": ")" + peerMac + R"(", "port": 2}],
      "tenants": [{"id": 1, "vnid": 100}],
      "ports": [
        {"type": "access", "index": 1, "port": 1, "untagged": true, "tenants": [1]},
        {"type": "endpoint", "index": 1, "localIp": ")" + local + R"(", "remoteIp": ")" + remote + R"(",
         "nextHop": 1, "useEntropy": true, "tenants": [1]}]},
    "flows": [{"table": 0, "inPort": "0x20001", "gotoTable": 50},
              {"table": 0, "inPort": "0x10001", "gotoTable": 50}]})";
}

constexpr char kSwitchMac[] = "02:00:00:00:00:fe";
constexpr char kUnderlayMac[] = "02:00:00:00:02:02";

class VxlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: creates network namespaces, veth pairs and a vxlan device";
    int st = 0;
    shellOutput("ip netns list >/dev/null 2>&1", &st);
    if (st != 0) GTEST_SKIP() << "needs the ip command (iproute2) with network namespaces";
    tag_ = "zx" + std::to_string(getpid() % 100000);
    for (const std::string& ns : {ns_("sw"), ns_("h1"), ns_("h2")}) addNs(ns);
    cable(ns_("sw"), "zv1", ns_("h1"), "eth0");
    cable(ns_("sw"), "zv2", ns_("h2"), "eth0");
    run("ip -n " + ns_("h2") + " link set eth0 address " + kUnderlayMac);
    // The overlay is sized 50 bytes below the 1500-byte underlay.
    inNs("h1", "ip link set eth0 mtu 1450");
    inNs("h1", "ip addr add 10.0.0.1/24 dev eth0");
    server.setNetns(ns_("sw"));
    dir_ = server.dir();
  }
  void TearDown() override {
    unsetenv("ZEMTA_SOCKET");
    server.stop();
    second.stop();
    for (const std::string& ns : made_) run("ip netns del " + ns + " 2>/dev/null");
  }
  std::string ns_(const std::string& name) const { return tag_ + "-" + name; }
  void addNs(const std::string& ns) {
    ASSERT_EQ(run("ip netns add " + ns), 0);
    made_.push_back(ns);
    run("ip netns exec " + ns + " sysctl -qw net.ipv6.conf.all.disable_ipv6=1 "
        "net.ipv6.conf.default.disable_ipv6=1");
    run("ip -n " + ns + " link set lo up");
  }
  void cable(const std::string& a, const std::string& ifa, const std::string& b, const std::string& ifb) {
    ASSERT_EQ(run("ip link add " + ifa + " netns " + a + " type veth peer name " + ifb + " netns " + b), 0);
    run("ip -n " + a + " link set " + ifa + " up");
    run("ip -n " + b + " link set " + ifb + " up");
    // The host's stack hands the veth whole bursts of TCP segments (and the
    // vxlan device bursts of tunnel frames) unless told to cut them into
    // frames first, as zemta-pipeline(7) says for hosts on veths.
    run("ip -n " + b + " link set " + ifb + " gso_max_segs 1");
  }
  static int run(const std::string& cmd) { return shellStatus(cmd); }
  int inNs(const std::string& ns, const std::string& cmd) {
    return run("ip netns exec " + ns_(ns) + " " + cmd);
  }
  // Host h2: the far end, a Linux vxlan device on its underlay 192.0.2.2.
  void linuxEndpoint(const std::string& dstport = "4789") {
    inNs("h2", "ip addr add 192.0.2.2/24 dev eth0");
    // zemtad answers no ARP for its endpoint address.
    inNs("h2", std::string("ip neigh add 192.0.2.1 lladdr ") + kSwitchMac + " dev eth0 nud permanent");
    ASSERT_EQ(inNs("h2", "ip link add vx0 type vxlan id 100 local 192.0.2.2 remote 192.0.2.1 dstport " +
                             dstport + " dev eth0"),
              0);
    inNs("h2", "ip link set vx0 address 02:00:00:00:0a:02 mtu 1450 up");
    inNs("h2", "ip addr add 10.0.0.2/24 dev vx0");
  }
  bool ping(const std::string& from, const std::string& to, const std::string& opts, std::string* out) {
    int st = -1;
    *out = shellOutput("ip netns exec " + ns_(from) + " ping -c 2 -i 0.2 -W 2 " + opts + " " + to + " 2>&1", &st);
    return st == 0;
  }
  // Sends `bytes` random bytes over TCP from `from` to `to`:5001 in `at`,
  // and compares what arrived byte for byte.
  void tcpTransfer(const std::string& from, const std::string& at, const std::string& to,
                   size_t bytes) {
    std::string script = dir_ + "/tcp.py", sent = dir_ + "/sent-" + from, got = dir_ + "/got-" + at;
    std::ofstream(script) << R"(import socket, sys
mode, host, port, path = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
if mode == "recv":
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((host, port))
    s.listen(1)
    s.settimeout(30)
    print("ready", flush=True)
    c, _ = s.accept()
    c.settimeout(30)
    with open(path, "wb") as f:
        while True:
            d = c.recv(65536)
            if not d:
                break
            f.write(d)
else:
    c = socket.create_connection((host, port), timeout=30)
    with open(path, "rb") as f:
        c.sendall(f.read())
    c.close()
)";
    ASSERT_EQ(run("head -c " + std::to_string(bytes) + " /dev/urandom > " + sent), 0);
    FILE* recv = popen(("ip netns exec " + ns_(at) + " python3 " + script + " recv " + to + " 5001 " + got)
                           .c_str(),
                       "r");
    ASSERT_NE(recv, nullptr);
    char line[16] = {};
    ASSERT_TRUE(fgets(line, sizeof line, recv) && std::string(line) == "ready\n");
    int st = -1;
    std::string out = shellOutput("ip netns exec " + ns_(from) + " python3 " + script + " send " + to + " 5001 " +
                             sent + " 2>&1",
                         &st);
    EXPECT_EQ(st, 0) << out;
    pclose(recv);
    EXPECT_EQ(run("cmp " + sent + " " + got), 0) << from << " to " << at << ": the bytes differ";
  }
  // The tunnel ports with what each carried.
  Json tunnelPorts(const Server& s) {
    Result r = s.tool("zemta", {"--json", "tunnel", "port", "stats"});
    EXPECT_EQ(r.status, 0) << r.err;
    return Json::parse(r.out, nullptr, false);
  }
  // The counters of the tunnel port whose whole ID is `id` (its type in the
  // high 16 bits, 1 an endpoint and 2 an access port, as JSON gives it).
  Json portOf(const Json& ports, uint32_t id) {
    for (const Json& p : ports["tunnels"]["ports"])
      if (p["index"] == (id & 0xffff) && p["type"] == id >> 16) return p["stats"];
    return Json();
  }

  Server server, second;
  std::string tag_, dir_;
  std::vector<std::string> made_;
};

TEST_F(VxlanTest, LinuxVxlanDeviceBothWaysSmallAndLarge) {
  ASSERT_TRUE(server.start(overlayState("192.0.2.1", "192.0.2.2", kSwitchMac, kUnderlayMac)))
      << server.log();
  linuxEndpoint();
  std::string out;
  // Everything here is flooded in the tenant: no flow in table 50 knows a MAC.
  for (const char* size : {"", "-s 1600", "-s 3200"}) {
    EXPECT_TRUE(ping("h1", "10.0.0.2", size, &out)) << size << "\n" << out << server.log();
    EXPECT_TRUE(ping("h2", "10.0.0.1", size, &out)) << size << "\n" << out << server.log();
  }
  tcpTransfer("h1", "h2", "10.0.0.2", 1 << 20);
  tcpTransfer("h2", "h1", "10.0.0.1", 1 << 20);
  Json ports = tunnelPorts(server);
  Json access = portOf(ports, 0x20001), endpoint = portOf(ports, 0x10001);
  // Three sizes, two pings, both ways: over 6 x 3200 bytes each way.
  EXPECT_GT(endpoint["rxBytes"].get<uint64_t>(), 6u * 3200) << ports.dump();
  EXPECT_GT(endpoint["txBytes"].get<uint64_t>(), 6u * 3200) << ports.dump();
  EXPECT_EQ(endpoint["rxFrames"], access["txFrames"]) << ports.dump();
  EXPECT_EQ(endpoint["txFrames"], access["rxFrames"]) << ports.dump();
  EXPECT_EQ(endpoint["txDrops"], 0) << ports.dump();
}

TEST_F(VxlanTest, TsharkDecodesVniAndPortsOfBothDirections) {
  ASSERT_TRUE(server.start(overlayState("192.0.2.1", "192.0.2.2", kSwitchMac, kUnderlayMac)))
      << server.log();
  linuxEndpoint();
  std::string pcap = dir_ + "/underlay.pcap";
  FILE* cap = popen(("ip netns exec " + ns_("h2") + " timeout 15 tshark -q -i eth0 -f 'udp port 4789' -c 4 -w " +
                     pcap + " 2>&1")
                        .c_str(),
                    "r");
  ASSERT_NE(cap, nullptr);
  // tshark says where it captures once it does.
  char line[256];
  bool capturing = false;
  while (!capturing && fgets(line, sizeof line, cap)) capturing = strstr(line, "Capturing on") != nullptr;
  ASSERT_TRUE(capturing);
  std::string out;
  EXPECT_TRUE(ping("h1", "10.0.0.2", "", &out)) << out;
  pclose(cap);
  std::string fields = shellOutput("tshark -r " + pcap +
                          " -T fields -E separator=' ' -E occurrence=f -e ip.src -e udp.srcport -e udp.dstport "
                          "-e udp.checksum -e vxlan.flags -e vxlan.vni -e ip.ttl 2>&1");
  std::regex ours("192\\.0\\.2\\.1 (\\d+) 4789 0x0000 0x0800 100 64"),
      linux("192\\.0\\.2\\.2 \\d+ 4789 \\S+ 0x0800 100 \\d+");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(fields, m, ours)) << fields;
  EXPECT_GE(std::stoi(m[1]), 49152) << "the source port comes from the ephemeral range";
  EXPECT_TRUE(std::regex_search(fields, linux)) << fields;
}

TEST_F(VxlanTest, MtuTooBigAndBadTunnelFramesAreCountedByCause) {
  ASSERT_TRUE(server.start(overlayState("192.0.2.1", "192.0.2.2", kSwitchMac, kUnderlayMac)))
      << server.log();
  linuxEndpoint();
  std::string out;
  ASSERT_TRUE(ping("h1", "10.0.0.2", "", &out)) << out;
  // A host whose MTU ignores the overlay: its full-size packets no longer
  // fit the underlay once encapsulated.
  inNs("h1", "ip link set eth0 mtu 1500");
  EXPECT_FALSE(ping("h1", "10.0.0.2", "-M do -s 1472", &out)) << out;
  // Tunnel frames that are not right, sent to zemtad's endpoint from h2.
  std::string base = "src=02:00:00:00:02:02 dst=02:00:00:00:00:fe ipsrc=192.0.2.2 ipdst=192.0.2.1 ";
  struct Case {
    const char* fields;
    const char* cause;
  } cases[] = {
      {"vni=999", "3 unknown VNID"},
      {"vni=100 vflags=0", "3 bad flags"},
      {"vni=100 ipsrc=192.0.2.77", "3 unknown remote"},
  };
  for (const Case& c : cases) {
    std::string sent = shellOutput("ip netns exec " + ns_("h2") + " " + toolPath("zemta_frames") +
                          " send eth0 3 " + base + c.fields + " 2>&1");
    EXPECT_EQ(sent, "sent 3\n") << c.fields;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Result r = server.tool("zemta", {"shell", "pipeline"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" 2 too big"), std::string::npos) << r.out;
  for (const Case& c : cases) EXPECT_NE(r.out.find(c.cause), std::string::npos) << c.cause << "\n" << r.out;
  Json endpoint = portOf(tunnelPorts(server), 0x10001);
  EXPECT_EQ(endpoint["txDrops"], 2) << endpoint.dump();
  EXPECT_EQ(endpoint["rxDrops"], 6) << "unknown VNID and bad flags; an unknown remote is no one's\n"
                                    << endpoint.dump();
}

TEST_F(VxlanTest, TwoSwitchesAreTheTwoEndsOfATunnel) {
  // h2 is the underlay here: the second switch's port 2 in its place.
  for (const std::string& ns : {ns_("sw2"), ns_("h3")}) addNs(ns);
  run("ip -n " + ns_("h2") + " link del eth0");
  cable(ns_("sw"), "zu2", ns_("sw2"), "zv2");
  cable(ns_("sw2"), "zv1", ns_("h3"), "eth0");
  std::string a = overlayState("192.0.2.1", "192.0.2.2", "02:00:00:00:00:fe", "02:00:00:00:00:fd", "zu2");
  std::string b = overlayState("192.0.2.2", "192.0.2.1", "02:00:00:00:00:fd", "02:00:00:00:00:fe");
  ASSERT_TRUE(server.start(a)) << server.log();
  second.setNetns(ns_("sw2"));
  ASSERT_TRUE(second.start(b)) << second.log();
  inNs("h3", "ip link set eth0 mtu 1450");
  inNs("h3", "ip addr add 10.0.0.3/24 dev eth0");
  std::string out;
  EXPECT_TRUE(ping("h1", "10.0.0.3", "-s 1600", &out)) << out << server.log() << second.log();
  EXPECT_TRUE(ping("h3", "10.0.0.1", "", &out)) << out;
  tcpTransfer("h3", "h1", "10.0.0.1", 1 << 20);
  Json one = portOf(tunnelPorts(server), 0x10001), two = portOf(tunnelPorts(second), 0x10001);
  EXPECT_EQ(one["txFrames"], two["rxFrames"]) << one.dump() << two.dump();
  EXPECT_EQ(one["rxFrames"], two["txFrames"]) << one.dump() << two.dump();
}

// An endpoint balanced over an ECMP group of two next hops, one on port 2
// and one on port 3: the connections of the host spread over both, and
// every frame of one connection leaves by the same next hop with the same
// outer source port.
TEST_F(VxlanTest, EcmpSpreadsConnectionsAndKeepsEachOnOneNextHop) {
  addNs(ns_("h3"));
  cable(ns_("sw"), "zv3", ns_("h3"), "eth0");
  std::string state = overlayState("192.0.2.1", "192.0.2.2", kSwitchMac, kUnderlayMac);
  state = std::regex_replace(state, std::regex(R"(\{"port": 2, "interface": "zv2"\})"),
                             R"({"port": 2, "interface": "zv2"}, {"port": 3, "interface": "zv3"})");
  state = std::regex_replace(
      state, std::regex(R"("nextHops": \[(.*)\],\n)"),
      R"("nextHops": [$1, {"id": 2, "srcMac": "02:00:00:00:00:fe", "dstMac": "02:00:00:00:03:03", "port": 3}],
      "ecmpGroups": [{"id": 1, "members": [1, 2]}],
)");
  state = std::regex_replace(state, std::regex(R"("nextHop": 1, "useEntropy")"),
                             R"("ecmpGroup": 1, "useEntropy")");
  ASSERT_NE(state.find(R"("ecmpGroup": 1)"), std::string::npos) << state;
  ASSERT_TRUE(server.start(state)) << server.log();
  // Each member's wire, captured: the inner and outer UDP source ports of
  // every VXLAN frame.
  struct Member {
    std::string ns, pcap;
    FILE* cap = nullptr;
    pid_t pid = 0;
    std::map<int, std::set<int>> outerByInner;  // inner sport -> outer sports
    int frames = 0;
  } members[2];
  members[0].ns = "h2";
  members[1].ns = "h3";
  for (Member& m : members) m.pcap = dir_ + "/" + m.ns + ".pcap";
  for (Member& m : members) {
    // The shell says its process ID, then becomes timeout (which passes a
    // SIGINT on to tshark), so the capture can be ended when the frames are in.
    m.cap = popen(("echo $$; exec timeout 20 ip netns exec " + ns_(m.ns) +
                   " tshark -q -i eth0 -f 'udp port 4789' -w " + m.pcap + " 2>&1")
                      .c_str(),
                  "r");
    ASSERT_NE(m.cap, nullptr);
    char line[256];
    ASSERT_TRUE(fgets(line, sizeof line, m.cap));
    m.pid = atoi(line);
    bool capturing = false;
    while (!capturing && fgets(line, sizeof line, m.cap)) capturing = strstr(line, "Capturing on") != nullptr;
    ASSERT_TRUE(capturing) << m.ns;
  }
  // 64 connections (UDP source ports 1000 to 1063) from the access host's
  // MAC to one nobody knows, so each is flooded to the endpoint; each sent
  // twice, the second time in another order (1001 to 1063, then 1000), so
  // that taking turns would not keep a connection on its next hop.
  constexpr int kConnections = 64;
  auto send = [&](int first, int count) {
    std::string cmd = "ip netns exec " + ns_("h1") + " " + toolPath("zemta_frames") + " send eth0 " +
                      std::to_string(count) +
                      " rate=1000 vary=sport src=02:00:00:00:01:01 dst=02:00:00:00:0a:0a ipsrc=10.0.0.1"
                      " ipdst=10.0.0.2 proto=17 dport=7 sport=" + std::to_string(first) + " 2>&1";
    EXPECT_EQ(shellOutput(cmd), "sent " + std::to_string(count) + "\n");
  };
  send(1000, kConnections);
  send(1001, kConnections - 1);
  send(1000, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (Member& m : members) {
    if (m.pid > 0) kill(m.pid, SIGINT);
    pclose(m.cap);
    // The first udp.srcport is the outer one, the last the inner.
    std::string fields = shellOutput("tshark -r " + m.pcap +
                            " -T fields -E separator=' ' -E occurrence=a -E aggregator=' ' -e udp.srcport 2>/dev/null");
    std::istringstream lines(fields);
    std::string l;
    while (std::getline(lines, l)) {
      int outer = 0, inner = 0;
      if (std::sscanf(l.c_str(), "%d %d", &outer, &inner) != 2) continue;
      m.outerByInner[inner].insert(outer);
      ++m.frames;
    }
  }
  std::set<int> seen;
  for (const Member& m : members) {
    // Each member carries a fair share, not all or nearly none.
    EXPECT_GE(m.outerByInner.size(), kConnections / 5u) << m.ns << " carried too few connections";
    for (const auto& [inner, outers] : m.outerByInner) {
      EXPECT_TRUE(seen.insert(inner).second) << "connection " << inner << " left by both next hops";
      EXPECT_EQ(outers.size(), 1u) << "connection " << inner << " changed its outer source port";
      EXPECT_GE(*outers.begin(), 49152) << "entropy comes from the ephemeral range";
    }
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kConnections));
  EXPECT_EQ(members[0].frames + members[1].frames, 2 * kConnections);
}

// Without interfaces (virtual ports, no root): what trace shows of the way
// in and out of the overlay, and the counters frames sent in by the shell
// leave at the tunnel ports.
TEST(VxlanShellTest, TraceShowsDecapsulationAndEncapsulation) {
  Server server;
  std::string state = overlayState("192.0.2.1", "192.0.2.2", kSwitchMac, kUnderlayMac);
  state = std::regex_replace(state, std::regex(R"(, "interface": "zv\d")"), "");
  ASSERT_TRUE(server.start(state)) << server.log();
  Result r = server.tool("zemta", {"trace", "2", "ipsrc=192.0.2.2", "ipdst=192.0.2.1", "sport=50001",
                                   "vni=100", "idst=02:00:00:00:01:01", "isrc=02:00:00:00:0a:02"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("tunnel: decapsulated at endpoint 0x10001 from 192.0.2.2, UDP 50001 > 4789, "
                       "VNID 100: tenant 1\n"),
            std::string::npos)
      << r.out;
  // Nobody's MAC in table 50: flooded to the access port, not back.
  EXPECT_NE(r.out.find("tunnel: flood in tenant 1\ntunnel: out of access port 0x20001\noutput: port 1\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("result: 1 copy"), std::string::npos) << r.out;
  r = server.tool("zemta", {"trace", "1", "dst=02:00:00:00:0a:02", "src=02:00:00:00:01:01", "sport=7"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex(
      "tunnel: access port 0x20001 \\(port 1, untagged\\): tenant 1\n"
      "(.|\n)*tunnel: encapsulated at endpoint 0x10001: 192\\.0\\.2\\.1 > 192\\.0\\.2\\.2, "
      "UDP (\\d+) > 4789, VNID 100\noutput: port 2\n  leaves as: ")))
      << r.out;
  // A VNID nobody has.
  r = server.tool("zemta", {"trace", "2", "ipsrc=192.0.2.2", "ipdst=192.0.2.1", "vni=7"});
  EXPECT_NE(r.out.find("dropped: tunnel: unknown VNID"), std::string::npos) << r.out;
  // Sent in for real, the frames are counted at the tunnel ports.
  ASSERT_EQ(server.tool("zemta", {"shell", "traffic", "1", "dst=02:00:00:00:0a:02", "len=100", "count=3"}).status, 0);
  ASSERT_EQ(server.tool("zemta", {"shell", "traffic", "2", "ipsrc=192.0.2.2", "ipdst=192.0.2.1", "vni=100",
                                  "count=2"}).status, 0);
  r = server.tool("zemta", {"tunnel", "port", "stats"});
  EXPECT_NE(r.out.find("tunnel port index=1 type=2 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("tenants=1 | rxFrames=3 rxBytes=300 txFrames=2 txBytes=128 rxDrops=0 txDrops=0\n"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("tunnel port index=1 type=1 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("tenants=1 | rxFrames=2 rxBytes=128 txFrames=3 txBytes=300 rxDrops=0 txDrops=0\n"),
            std::string::npos) << r.out;
  // show prints what adds back, so no counters.
  EXPECT_EQ(server.tool("zemta", {"tunnel", "port", "show"}).out.find("rxFrames"), std::string::npos);
  // The brunith's print of the same tables stays as it was: no counters.
  EXPECT_EQ(server.tool("brunith").out.find("rxFrames"), std::string::npos);
}

}  // namespace
}  // namespace zemta::test
