// SPDX-License-Identifier: Apache-2.0
// MEPs of a real zemtad against peers nobody here wrote: Open vSwitch's CFM
// on the far end of a veth (a private ovsdb-server and ovs-vswitchd started
// by the test, examples/ovs-private.sh), tshark's dissector reading what we
// send, and a second zemtad for 1:1 protection with traffic. Needs root
// (namespaces); the peers' packages come from scripts/deps.sh. Skipped with
// the reason otherwise.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "netns.h"

namespace zemta::test {
namespace {

using Json = nlohmann::json;


int run(const std::string& cmd) { return shellStatus(cmd); }

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

constexpr const char* kOvsMaid = "04 03 6f 76 73 02 03 6f 76 73";

// Namespaces "sw" (zemtad) and "far", cabled by the veth zo1 <-> far1.
class OamLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: creates network namespaces and veth pairs";
    if (run("ip netns list") != 0) GTEST_SKIP() << "needs the ip command (iproute2) with network namespaces";
    tag_ = "zo" + std::to_string(getpid() % 100000);
    for (const std::string& ns : {sw(), far()}) {
      ASSERT_EQ(run("ip netns add " + ns), 0);
      run("ip netns exec " + ns + " sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
      run("ip -n " + ns + " link set lo up");
    }
    ASSERT_EQ(run("ip link add zo1 netns " + sw() + " type veth peer name far1 netns " + far()), 0);
    run("ip -n " + far() + " link set far1 address 02:00:00:00:0f:01");
    run("ip -n " + sw() + " link set zo1 up");
    run("ip -n " + far() + " link set far1 up");
    server.setNetns(sw());
  }
  void TearDown() override {
    server.stop();
    if (!ovsDir_.empty()) {
      run(ovsScript() + " stop " + ovsDir_);
      run("rm -rf " + ovsDir_);
    }
    if (!tag_.empty())
      for (const std::string& ns : {sw(), far()}) run("ip netns del " + ns);
  }
  std::string sw() const { return tag_ + "-sw"; }
  std::string far() const { return tag_ + "-far"; }
  static std::string ovsScript() { return examplePath("ovs-private.sh"); }

  // A private Open vSwitch in "far" with CFM (MPID 20, 100 ms) on far1.
  bool startOvs() {
    char dir[] = "/tmp/zemta-ovs.XXXXXX";
    if (!mkdtemp(dir)) return false;
    ovsDir_ = dir;
    int st = 0;
    std::string out = shellOutput(ovsScript() + " start " + ovsDir_ + " " + far() + " 2>&1", &st);
    if (st != 0) {
      ADD_FAILURE() << out;
      return false;
    }
    return vsctl("add-br br0 -- set bridge br0 datapath_type=netdev") == 0 &&
           vsctl("add-port br0 far1 -- set Interface far1 cfm_mpid=20 other_config:cfm_interval=100") == 0;
  }
  int vsctl(const std::string& args) { return run(ovsScript() + " vsctl " + ovsDir_ + " " + args); }
  std::string ovsGet(const std::string& column) {
    return trim(shellOutput(ovsScript() + " vsctl " + ovsDir_ + " get Interface far1 " + column + " 2>&1"));
  }

  // MEG 1 (level, VLAN, interval code 3: 100 ms) with MEP 1 (MEP ID 10) on
  // port 1 = zo1 and remote MEP 1 (MEP ID 20).
  static std::string state(int level, int vlan, const std::string& maid = kOvsMaid) {
    return R"({"ports": [{"port": 1, "interface": "zo1"}],
      "oam": {"megs": [{"megIndex": 1, "megId": ")" + maid + R"(", "level": )" + std::to_string(level) +
           R"(, "primVid": )" + std::to_string(vlan) + R"(, "ccmInterval": 3}],
        "meps": [{"lmepId": 1, "megIndex": 1, "mepId": 10, "ifIndex": 1, "direction": 1,
                  "mac": "02:00:00:00:0c:01", "ccmPriority": 6}],
        "remoteMps": [{"rmpId": 1, "lmepId": 1, "kind": 0, "mepId": 20}]}})";
  }
  Json zemtaJson(const std::vector<std::string>& args) {
    std::vector<std::string> a{"--json"};
    a.insert(a.end(), args.begin(), args.end());
    Result r = server.tool("zemta", a);
    EXPECT_EQ(r.status, 0) << r.err;
    return Json::parse(r.out, nullptr, false);
  }
  Json rmpState(int index = 0) {
    Json j = zemtaJson({"oam", "rmp", "status"});
    if (j.is_discarded()) return Json();
    const Json& all = j["status"]["remoteMps"];
    return all.size() <= static_cast<size_t>(index) ? Json() : all[index];
  }
  Json mepState() {
    Json j = zemtaJson({"oam", "mep", "status"});
    return j.is_discarded() || j["status"]["meps"].empty() ? Json() : j["status"]["meps"][0];
  }
  static bool hasWord(const Json& st, const char* list, const std::string& d) {
    if (!st.is_object()) return false;
    for (const auto& x : st[list])
      if (x == d) return true;
    return false;
  }
  static bool hasDefect(const Json& st, const std::string& d) { return hasWord(st, "defects", d); }
  static bool sendsRdi(const Json& st) { return hasWord(st, "flags", "rdi"); }

  Server server;
  std::string tag_, ovsDir_;
};

bool haveOvs() {
  return run("command -v ovs-vswitchd") == 0 && run("test -r /usr/share/openvswitch/vswitch.ovsschema") == 0;
}

TEST_F(OamLinkTest, OpenVSwitchCfm_SeeEachOther_RdiLossAndCrossConnect) {
  if (!haveOvs()) GTEST_SKIP() << "needs Open vSwitch (scripts/deps.sh installs openvswitch-switch)";
  ASSERT_TRUE(startOvs());
  ASSERT_TRUE(server.start(state(0, 0)));
  Background events(server.socket(), "zemta", {"--json", "monitor", "oam"});

  // Each side hears the other: ours up, no defect; Open vSwitch lists MPID
  // 10 and has no fault.
  EXPECT_TRUE(waitFor([&] {
    return rmpState()["state"] == "up" && ovsGet("cfm_remote_mpids") == "[10]" && ovsGet("cfm_fault") == "false";
  }, 5000)) << "ours: " << rmpState().dump() << " theirs: " << ovsGet("cfm_remote_mpids") << " "
            << ovsGet("cfm_fault") << " " << ovsGet("cfm_fault_status");
  EXPECT_EQ(mepState()["defects"], Json::array());
  EXPECT_FALSE(sendsRdi(mepState()));

  // A remote MEP that never speaks: our loss of it sets RDI, which Open
  // vSwitch reports; gone again, so is the RDI.
  ASSERT_EQ(server.tool("zemta", {"oam", "rmp", "add", "rmpId=2", "lmepId=1", "kind=0", "mepId=30"}).status, 0);
  EXPECT_TRUE(waitFor([&] { return ovsGet("cfm_fault_status").find("rdi") != std::string::npos; }, 3000))
      << ovsGet("cfm_fault_status");
  EXPECT_TRUE(hasDefect(mepState(), "loc"));
  ASSERT_EQ(server.tool("zemta", {"oam", "rmp", "del", "rmpId=2"}).status, 0);
  EXPECT_TRUE(waitFor([&] { return ovsGet("cfm_fault") == "false"; }, 3000)) << ovsGet("cfm_fault_status");

  // Open vSwitch stops its CFM: our MEP declares the loss within 3.5
  // intervals of the last CCM (plus one for the check's own step), on the
  // server's clock, and sets RDI.
  ASSERT_EQ(vsctl("clear Interface far1 cfm_mpid"), 0);
  EXPECT_TRUE(waitFor([&] { return rmpState()["state"] == "lost"; }, 3000));
  ASSERT_TRUE(events.waitFor("\"defect\":\"loc\",\"lmepId\":1,\"rmpId\":1", 2000)) << events.out();
  EXPECT_TRUE(hasDefect(mepState(), "loc"));
  EXPECT_TRUE(sendsRdi(mepState()));
  uint64_t lossAt = 0;
  for (std::istringstream in(events.out()); in;) {
    std::string line;
    std::getline(in, line);
    Json e = Json::parse(line, nullptr, false);
    if (!e.is_discarded() && e["kind"] == "raised" && e["defect"] == "loc" && e["rmpId"] == 1)
      lossAt = e["timeMs"];
  }
  uint64_t lastHeard = rmpState()["lastHeardMs"].get<uint64_t>();
  EXPECT_GT(lossAt, lastHeard);
  EXPECT_LE(lossAt - lastHeard, 450u) << "3.5 intervals of 100 ms, plus one";

  // Back, but our MEG now carries another MAID: a cross-connect, reported
  // as such, and Open vSwitch stays unknown to us.
  ASSERT_EQ(vsctl("set Interface far1 cfm_mpid=20"), 0);
  ASSERT_EQ(server.tool("zemta", {"oam", "meg", "mod", "megIndex=1", "megId=0403787a7a02036f7673"}).status, 0);
  EXPECT_TRUE(waitFor([&] { return hasDefect(mepState(), "xcon-maid"); }, 3000)) << mepState().dump();
  EXPECT_TRUE(events.waitFor("\"defect\":\"xcon-maid\"", 2000)) << events.out();
  EXPECT_NE(rmpState()["state"], "up");
}

// tshark's dissector reads our CCMs, our LBM and our LBR field by field.
TEST_F(OamLinkTest, Tshark_DecodesCcmLbmLbr) {
  if (run("command -v tshark") != 0) GTEST_SKIP() << "needs tshark (scripts/deps.sh installs it)";
  if (run("command -v python3") != 0) GTEST_SKIP() << "needs python3 to send a loopback message";
  ASSERT_TRUE(server.start(state(5, 100)));
  const char* fields[] = {"eth.src", "eth.dst", "vlan.id", "vlan.priority", "cfm.md.level", "cfm.version",
                          "cfm.opcode", "cfm.flags.rdi", "cfm.flags.interval", "cfm.first.tlv.offset",
                          "cfm.ccm.seq.num", "cfm.ccm.ma.ep.id", "cfm.maid.md.name.string",
                          "cfm.maid.ma.name.string", "cfm.lb.transaction.id"};
  std::string cmd = "ip netns exec " + far() + " tshark -i far1 -l -n -a duration:6 -T fields -E separator=,";
  for (const char* f : fields) cmd += std::string(" -e ") + f;
  FILE* cap = popen((cmd + " 2>&1").c_str(), "r");
  ASSERT_NE(cap, nullptr);
  char line[1024];
  bool capturing = false;
  while (!capturing && fgets(line, sizeof line, cap)) capturing = strstr(line, "Capturing on") != nullptr;
  ASSERT_TRUE(capturing);
  // dumpcap says so a moment before its socket takes frames.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Our LBM (nobody answers it), and an LBM to our MEP, which it answers.
  server.tool("zemta", {"oam", "ping", "1", "02:00:00:00:0f:01", "count=1", "timeout=100"});
  std::string lbm = "02000000 0c01 020000000f01 8100c064 8902 a0030004 00001234 00" + std::string(60, '0');
  std::string hex;
  for (char c : lbm)
    if (c != ' ') hex += c;
  EXPECT_EQ(run("ip netns exec " + far() + " python3 -c \"import socket; s = socket.socket(socket.AF_PACKET, "
                "socket.SOCK_RAW); s.bind(('far1', 0)); s.send(bytes.fromhex('" + hex + "'))\""), 0);
  std::vector<std::vector<std::string>> ccms, lbms, lbrs;
  while (fgets(line, sizeof line, cap)) {
    // Every field, empty ones at the end included.
    std::vector<std::string> v;
    std::string l = trim(line);
    for (size_t from = 0;;) {
      size_t comma = l.find(',', from);
      v.push_back(l.substr(from, comma - from));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    if (v.size() != std::size(fields)) continue;
    if (v[6] == "1") ccms.push_back(v);
    if (v[6] == "3") lbms.push_back(v);
    if (v[6] == "2") lbrs.push_back(v);
  }
  pclose(cap);
  ASSERT_GE(ccms.size(), 20u) << "100 ms CCMs for 6 s";
  for (size_t i = 0; i < ccms.size(); ++i) {
    const auto& c = ccms[i];
    EXPECT_EQ(c[0], "02:00:00:00:0c:01");
    EXPECT_EQ(c[1], "01:80:c2:00:00:35");
    EXPECT_EQ(c[2], "100");
    EXPECT_EQ(c[3], "6");
    EXPECT_EQ(c[4], "5");
    EXPECT_EQ(c[5], "0");
    EXPECT_EQ(c[8], "3");
    EXPECT_EQ(c[9], "70");
    EXPECT_EQ(c[11], "10");
    EXPECT_EQ(c[12], "ovs");
    EXPECT_EQ(c[13], "ovs");
    if (i) {
      EXPECT_EQ(std::stoul(c[10]), std::stoul(ccms[i - 1][10]) + 1) << "consecutive sequence numbers";
    }
  }
  // The remote MEP (20) never speaks: RDI once it is lost.
  EXPECT_EQ(ccms.back()[7], "1");
  auto rows = [](const std::vector<std::vector<std::string>>& t) {
    std::string s;
    for (const auto& r : t) s += r[0] + ">" + r[1] + " op " + r[6] + " id " + r[14] + "\n";
    return s;
  };
  ASSERT_EQ(lbms.size(), 2u) << "ours, and the one sent to us:\n" << rows(lbms) << rows(lbrs);
  const auto& ours = lbms[0][0] == "02:00:00:00:0c:01" ? lbms[0] : lbms[1];
  EXPECT_EQ(ours[1], "02:00:00:00:0f:01");
  EXPECT_EQ(ours[2], "100");
  EXPECT_EQ(ours[4], "5");
  EXPECT_EQ(ours[14], "1");
  ASSERT_EQ(lbrs.size(), 1u);
  EXPECT_EQ(lbrs[0][0], "02:00:00:00:0c:01");
  EXPECT_EQ(lbrs[0][1], "02:00:00:00:0f:01");
  EXPECT_EQ(lbrs[0][2], "100");
  EXPECT_EQ(lbrs[0][4], "5");
  EXPECT_EQ(lbrs[0][14], "4660") << "0x1234, as sent";
}

// Two switches joined by a working and a protection path: zemtad A sends
// host h1's frames to a liveness port, which its 1:1 group resolves to the
// active path; zemtad B takes either path to host h2. B's end of the working
// path then dies silently (its flow and its MEP go at once, the link stays
// up): A loses continuity there and moves the traffic; B's end comes back
// and, after the wait-to-restore time, so does the traffic.
class OamProtectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: creates network namespaces and veth pairs";
    if (run("ip netns list") != 0) GTEST_SKIP() << "needs the ip command (iproute2) with network namespaces";
    tag_ = "zp" + std::to_string(getpid() % 100000);
    for (const std::string& ns : {ns("a"), ns("b"), ns("h1"), ns("h2")}) {
      ASSERT_EQ(run("ip netns add " + ns), 0);
      run("ip netns exec " + ns + " sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
      run("ip -n " + ns + " link set lo up");
    }
    for (int p = 1; p <= 2; ++p) {
      std::string i = std::to_string(p);
      ASSERT_EQ(run("ip link add pa" + i + " netns " + ns("a") + " type veth peer name pb" + i + " netns " + ns("b")), 0);
      run("ip -n " + ns("a") + " link set pa" + i + " up");
      run("ip -n " + ns("b") + " link set pb" + i + " up");
    }
    ASSERT_EQ(run("ip link add pa3 netns " + ns("a") + " type veth peer name eth0 netns " + ns("h1")), 0);
    ASSERT_EQ(run("ip link add pb3 netns " + ns("b") + " type veth peer name eth0 netns " + ns("h2")), 0);
    for (const char* n : {"a", "b"}) run("ip -n " + ns(n) + " link set p" + n + "3 up");
    for (const char* n : {"h1", "h2"}) run("ip -n " + ns(n) + " link set eth0 up");
    a.setNetns(ns("a"));
    b.setNetns(ns("b"));
  }
  void TearDown() override {
    a.stop();
    b.stop();
    if (!tag_.empty())
      for (const std::string& n : {ns("a"), ns("b"), ns("h1"), ns("h2")}) run("ip netns del " + n);
  }
  std::string ns(const std::string& n) const { return tag_ + "-" + n; }

  // MEG 1 (level 3, untagged, 100 ms CCMs: a busy test machine can stall a
  // process for longer than 3.5 shorter intervals; bench/oam.sh measures
  // with 3.33 ms); MEP 1 on port 1 and MEP 2 on port 2, hearing the far
  // ends' MEP IDs.
  static std::string oam(bool sideA, bool workingEnd) {
    std::string meps = R"([{"lmepId": 2, "megIndex": 1, "mepId": )" + std::string(sideA ? "2" : "12") +
                       R"(, "ifIndex": 2, "direction": 1, "mac": "02:00:00:00:0a:02", "mlpRole": 2, "livenessPortId": "0x30002"})";
    std::string rmps = R"([{"rmpId": 2, "lmepId": 2, "kind": 0, "mepId": )" + std::string(sideA ? "12" : "2") + "}";
    if (workingEnd) {
      meps += R"(, {"lmepId": 1, "megIndex": 1, "mepId": )" + std::string(sideA ? "1" : "11") +
              R"(, "ifIndex": 1, "direction": 1, "mac": "02:00:00:00:0a:01", "mlpRole": 1, "livenessPortId": "0x30001"})";
      rmps += R"(, {"rmpId": 1, "lmepId": 1, "kind": 0, "mepId": )" + std::string(sideA ? "11" : "1") + "}";
    }
    std::string s = R"("oam": {"megs": [{"megIndex": 1, "megId": "01 04 74 65 73 74", "level": 3, "ccmInterval": 3}],
      "meps": )" + meps + "], \"remoteMps\": " + rmps + "]";
    if (sideA)
      s += R"(, "mlpGroups": [{"mlpIndex": 1, "arch": 0, "holdOffTime": 0, "wtrTime": 1, "revertiveMode": 1,
                               "members": [1, 2]}])";
    return s + "}";
  }
  static std::string ports(const char* side) {
    std::string s = R"("ports": [)";
    for (int p = 1; p <= 3; ++p)
      s += std::string(p > 1 ? ", " : "") + R"({"port": )" + std::to_string(p) + R"(, "interface": "p)" + side +
           std::to_string(p) + R"("})";
    return s + "]";
  }
  static std::string stateA() {
    return "{" + ports("a") + R"(, "flows": [{"table": 0, "inPort": 3, "gotoTable": 60},
      {"table": 60, "inPort": 3, "actions": [{"type": "output", "port": "0x30001"}]}], )" + oam(true, true) + "}";
  }
  // B takes either path to port 3; without its working end, the flow and
  // the MEP on port 1 are gone.
  static std::string stateB(bool workingEnd) {
    std::string flows = R"([{"table": 0, "inPort": 2, "gotoTable": 60},
      {"table": 60, "inPort": 2, "actions": [{"type": "output", "port": 3}]})";
    if (workingEnd)
      flows += R"(, {"table": 0, "inPort": 1, "gotoTable": 60},
      {"table": 60, "inPort": 1, "actions": [{"type": "output", "port": 3}]})";
    return "{" + ports("b") + ", \"flows\": " + flows + "], " + oam(false, workingEnd) + "}";
  }
  uint64_t txPackets(Server& s, int port) {
    Result r = s.tool("zemta", {"--json", "port", "show", std::to_string(port)});
    Json j = Json::parse(r.out, nullptr, false);
    return j.is_discarded() ? 0 : j["ports"][0]["txPackets"].get<uint64_t>();
  }
  bool applyB(bool workingEnd) {
    std::string path = b.dir() + "/next.json";
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return false;
    std::string text = stateB(workingEnd);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    Result r = b.tool("zemta", {"state", "load", path});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0;
  }
  // Frames h1 sends at 1000 a second for `seconds`, in the background.
  void sendFromH1(double seconds) {
    // Bounded in time too: a test that stops early leaves no sender behind.
    std::string cmd = "timeout " + std::to_string(static_cast<int>(seconds) + 5) + " ip netns exec " + ns("h1") +
                      " " + toolPath("zemta_frames") + " send eth0 " +
                      std::to_string(static_cast<int>(seconds * 1000)) +
                      " rate=1000 src=02:00:00:00:01:01 dst=02:00:00:00:02:02 >/dev/null 2>&1 &";
    run(cmd);
  }

  // Whether, within `ms`, some half second sees h1's frames leave A by
  // port `on` (more than 150 of the 500 sent) and not by port `off` (fewer
  // than 20 frames: only its CCMs, one each 100 ms). Windows, not one fixed
  // sleep: a busy machine delays both the sender and the switch.
  bool carries(int on, int off, int ms) {
    return waitFor([&] {
      uint64_t on0 = txPackets(a, on), off0 = txPackets(a, off);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      return txPackets(a, on) > on0 + 150 && txPackets(a, off) < off0 + 20;
    }, ms);
  }

  Server a, b;
  std::string tag_;
};

TEST_F(OamProtectionTest, OneToOne_SwitchAndRevertWithTraffic) {
  ASSERT_TRUE(b.start(stateB(true)));
  ASSERT_TRUE(a.start(stateA()));
  Background events(a.socket(), "zemta", {"monitor", "oam"});
  // Both paths up: traffic takes the working one.
  EXPECT_TRUE(waitFor([&] {
    Json j = Json::parse(a.tool("zemta", {"--json", "oam", "rmp", "status"}).out, nullptr, false);
    if (j.is_discarded()) return false;
    const Json& all = j["status"]["remoteMps"];
    return all.size() == 2 && all[0]["state"] == "up" && all[1]["state"] == "up";
  }, 3000));
  sendFromH1(20);
  EXPECT_TRUE(carries(1, 2, 5000)) << "traffic on the working path";
  // B's working end dies: A switches.
  ASSERT_TRUE(applyB(false));
  ASSERT_TRUE(events.waitFor("oam switch mlp 1: mep 1 -> mep 2", 2000)) << events.out();
  EXPECT_TRUE(carries(2, 1, 5000)) << "traffic on the protection path";
  // Back: after the wait-to-restore time (1 s), the traffic returns.
  ASSERT_TRUE(applyB(true));
  ASSERT_TRUE(events.waitFor("oam switch mlp 1: mep 2 -> mep 1", 3000)) << events.out();
  EXPECT_TRUE(carries(1, 2, 5000)) << "traffic on the working path again";
  EXPECT_NE(events.out().find("oam raised loss of continuity mep 1 rmp 1 (MEP ID 11)"), std::string::npos)
      << events.out();
}

}  // namespace
}  // namespace zemta::test
