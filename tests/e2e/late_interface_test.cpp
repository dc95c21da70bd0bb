// SPDX-License-Identifier: Apache-2.0
// Ports whose interfaces come after zemtad started, as a container engine
// moves a node's links in once the node runs, and the readiness check
// (zemta health) that waits for them. The cases with interfaces need root
// (namespaces, veth pairs) and are skipped otherwise; nothing here touches an
// interface it did not create.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "netns.h"

namespace zemta::test {
namespace {

int run(const std::string& cmd) { return shellStatus(cmd); }

// zemta with the environment given (CLAB_INTFS set or not, never inherited).
Result zemtaWith(const std::string& socket, const std::vector<std::string>& env,
                 const std::vector<std::string>& args, const std::string& netns = "") {
  std::vector<std::string> all;
  if (!netns.empty()) all = {"netns", "exec", netns, "env"};
  all.push_back("-u");
  all.push_back("CLAB_INTFS");
  all.insert(all.end(), env.begin(), env.end());
  all.push_back(toolPath("zemta"));
  all.insert(all.end(), args.begin(), args.end());
  return runProgram(netns.empty() ? "/usr/bin/env" : "/usr/sbin/ip", all, socket);
}

// Port 1 and port 2 cabled straight through: what comes in on one leaves
// by the other.
constexpr const char* kWire = R"({"ports": [{"port": 1, "interface": "zl1"}, {"port": 2, "interface": "zl2"}],
  "flows": [{"table": 0, "inPort": 1, "actions": [{"type": "output", "port": 2}]},
            {"table": 0, "inPort": 2, "actions": [{"type": "output", "port": 1}]}]})";

class LateInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = Namespaces::unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(ns_.create("zl", 2));
    sw_ = ns_.sw();
    server.setNetns(sw_);
  }
  void TearDown() override {
    server.stop();
    ns_.destroy();
  }
  std::string host(int i) const { return ns_.host(i); }
  // Cables host i to the switch as zl<i>, its address 10.9.0.<i>; the
  // switch's end stays down when `up` is false.
  void cable(int i, bool up = true) {
    std::string z = "zl" + std::to_string(i), h = host(i);
    ASSERT_EQ(run("ip link add " + z + " netns " + sw_ + " type veth peer name eth0 netns " + h), 0);
    run("ip -n " + h + " addr add 10.9.0." + std::to_string(i) + "/24 dev eth0");
    run("ip -n " + h + " link set eth0 up");
    if (up) run("ip -n " + sw_ + " link set " + z + " up");
  }
  Result zemta(const std::vector<std::string>& args) { return zemtaWith(server.socket(), {}, args); }
  std::string portLine(const std::string& port) {
    std::string out = zemta({"port", "show", port}).out;
    return out.substr(0, out.find(','));
  }

  Namespaces ns_;
  Server server;
  std::string sw_;
};

TEST_F(LateInterfaceTest, PortsWaitForTheirInterfacesAndBindWhenTheyAppear) {
  ASSERT_TRUE(server.start(kWire)) << server.log();
  EXPECT_NE(server.log().find("port 1 waits for interface zl1, bound when it appears"), std::string::npos)
      << server.log();
  EXPECT_EQ(portLine("1"), "port 1: down interface zl1 (absent)");
  Result r = zemta({"health"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zemta: health: not ready: waiting for port 1 (zl1), port 2 (zl2)\n");
  Background watch(server.socket(), "zemta", {"monitor", "ports"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  cable(1);
  EXPECT_TRUE(watch.waitFor("port 1 up\n", 5000)) << watch.out() << server.log();
  EXPECT_NE(server.log().find("port 1 bound to zl1: the interface appeared"), std::string::npos)
      << server.log();
  r = zemta({"health"});
  EXPECT_EQ(r.err, "zemta: health: not ready: waiting for port 2 (zl2)\n");

  // An interface that comes down is bound at once (the check is content),
  // and its port comes up with its link.
  Background wait(server.socket(), "zemta", {"health", "--wait", "20"});
  cable(2, false);
  Result waited = wait.finish(25);
  EXPECT_EQ(waited.status, 0) << waited.err;
  EXPECT_EQ(waited.out, "ready: 2 bound ports\n");
  EXPECT_EQ(portLine("2"), "port 2: down interface zl2");
  run("ip -n " + sw_ + " link set zl2 up");
  EXPECT_TRUE(watch.waitFor("port 2 up\n", 5000)) << watch.out();

  int st = -1;
  std::string out = shellOutput("ip netns exec " + host(1) + " ping -c 2 -i 0.2 -W 2 10.9.0.2 2>&1", &st);
  EXPECT_EQ(st, 0) << out << server.log();
  EXPECT_EQ(watch.out(), "port 1 up\nport 2 up\n");
}

// Who wants the old strictness gets it: for every port, or for one.
TEST_F(LateInterfaceTest, ARequiredInterfaceThatIsMissingStopsTheStart) {
  cable(1);
  struct Case {
    const char* name;
    std::string state;
    const char* option;
    const char* want;
  } cases[] = {
      {"every port, by option", kWire, "--require-interfaces",
       "zemtad: port 2 (zl2): no interface on zl2: No such device\n"},
      {"one port, by the state file",
       R"({"ports": [{"port": 1, "interface": "zl1"}, {"port": 2, "interface": "zl2", "required": true}]})",
       "", "zemtad: port 2 (zl2): no interface on zl2: No such device\n"},
  };
  std::string state = server.dir() + "/strict.json";
  for (const auto& c : cases) {
    FILE* f = fopen(state.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(c.state.c_str(), f);
    fclose(f);
    int st = -1;
    std::string out = shellOutput("ip netns exec " + sw_ + " timeout 10 " + toolPath("zemtad") + " --socket " +
                             server.dir() + "/strict.sock --state " + state + " " + c.option + " 2>&1",
                         &st);
    EXPECT_EQ(st, 1) << c.name << ": " << out;
    // Port 1 was bound (and logged) before port 2 stopped the start.
    size_t last = out.rfind('\n', out.size() - 2);
    EXPECT_EQ(out.substr(last == std::string::npos ? 0 : last + 1), c.want) << c.name;
  }
}

// containerlab says how many data links a node has; the check waits for
// eth1 to ethN as well, in the namespace it runs in.
TEST_F(LateInterfaceTest, HealthWaitsForTheLabsInterfaces) {
  ASSERT_TRUE(server.start(R"({"ports": [{"port": 1}]})")) << server.log();
  Result r = zemtaWith(server.socket(), {"CLAB_INTFS=2"}, {"health"}, sw_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zemta: health: not ready: waiting for interface eth1 (CLAB_INTFS=2), "
                   "interface eth2 (CLAB_INTFS=2)\n");
  r = zemtaWith(server.socket(), {"CLAB_INTFS=0"}, {"health"}, sw_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ready: 0 bound ports\n");
  ASSERT_EQ(run("ip -n " + sw_ + " link add eth1 type veth peer name eth2"), 0);
  r = zemtaWith(server.socket(), {"CLAB_INTFS=2"}, {"health"}, sw_);
  EXPECT_EQ(r.status, 0) << r.err;
  r = zemtaWith(server.socket(), {"CLAB_INTFS=3"}, {"health"}, sw_);
  EXPECT_EQ(r.err, "zemta: health: not ready: waiting for interface eth3 (CLAB_INTFS=3)\n");
}

// --ring-slots sizes the rings of every interface port: N receive slots and
// a quarter as many (at least 32) transmit slots of 2 kB, mapped from each
// port's packet socket. Frames still cross at the smallest size.
TEST_F(LateInterfaceTest, RingSlotsSizeEachPortsRings) {
  cable(1);
  cable(2);
  struct Case {
    std::vector<std::string> option;
    size_t ringKb;  // per port
  } cases[] = {
      {{}, (2048 + 512) * 2},
      {{"--ring-slots", "128"}, (128 + 32) * 2},
      {{"--ring-slots=32"}, (32 + 32) * 2},
      {{"--ring-slots", "4096"}, (4096 + 1024) * 2},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(server.start(kWire, c.option)) << server.log();
    std::vector<size_t> rings;
    FILE* maps = fopen(("/proc/" + std::to_string(server.pid()) + "/maps").c_str(), "r");
    ASSERT_NE(maps, nullptr);
    char line[512];
    unsigned long from, to;
    while (fgets(line, sizeof line, maps))
      if (strstr(line, "socket:[") && sscanf(line, "%lx-%lx", &from, &to) == 2) rings.push_back((to - from) / 1024);
    fclose(maps);
    EXPECT_EQ(rings, std::vector<size_t>(2, c.ringKb)) << (c.option.empty() ? "default" : c.option.back());
    int st = -1;
    std::string out = shellOutput("ip netns exec " + host(1) + " ping -c 1 -W 2 10.9.0.2 2>&1", &st);
    EXPECT_EQ(st, 0) << out;
    server.stop();
  }
  for (const char* bad : {"0", "16", "48", "131072", "many"}) {
    Result r = runProgram(toolPath("zemtad"), {"--ring-slots", bad, "--socket", server.dir() + "/bad.sock"}, "");
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_EQ(r.err, std::string("zemtad: invalid --ring-slots \"") + bad + "\" (a power of two, 32 to 65536)\n");
  }
}

// The check without interfaces: a server that is not there (yet), one
// whose data plane is not ready, and what the command line may say.
class HealthTest : public ServerTest {
 protected:
  Result health(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> all = {"health"};
    all.insert(all.end(), args.begin(), args.end());
    return zemtaWith(server.socket(), env, all);
  }
};

TEST_F(HealthTest, NoServerIsNotReadyAndAWaitFindsOneThatComes) {
  Result r = health({});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("libhalvex: cannot reach the ZEMTA RPC server at " + server.socket()), std::string::npos)
      << r.err;
  // One explanation for the whole wait, not one per attempt.
  auto began = std::chrono::steady_clock::now();
  r = health({"--wait", "0.5"});
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(500));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("libhalvex"), r.err.rfind("libhalvex")) << r.err;

  Background wait(server.socket(), "zemta", {"health", "--wait", "30"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(server.start());
  Result waited = wait.finish(35);
  EXPECT_EQ(waited.status, 0) << waited.err;
  EXPECT_EQ(waited.out, "ready: 0 bound ports\n");
  r = health({}, {"CLAB_INTFS="});
  EXPECT_EQ(r.status, 0) << "an empty CLAB_INTFS asks for nothing: " << r.err;
  r = zemtaWith(server.socket(), {}, {"--json", "health"});
  EXPECT_EQ(r.out, "{\"ready\":true,\"status\":0,\"boundPorts\":0,\"missing\":[]}\n");
}

TEST_F(HealthTest, ADataPlaneNotReadyYetIsWaitedOut) {
  ASSERT_TRUE(server.start("", {"--ready-after", "1"}));
  Result r = health({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zemta: health: not ready: zemtaPortNextGet: the server does not answer (-20)\n");
  r = health({"--wait", "20"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(HealthTest, CommandLinesItRefuses) {
  ASSERT_TRUE(server.start());
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* err;
  } cases[] = {
      {{"health", "now"}, {}, "zemta: health takes no arguments (health [--wait SECONDS])\n"},
      {{"health"}, {"CLAB_INTFS=two"}, "zemta: CLAB_INTFS=\"two\" is not a count of interfaces\n"},
      {{"port", "--wait", "3"}, {}, "zemta: --wait goes with health only\n"},
  };
  for (const auto& c : cases) {
    Result r = zemtaWith(server.socket(), c.env, c.args);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  Result r = zemtaWith(server.socket(), {}, {"health", "--wait", "-1"});
  EXPECT_EQ(r.status, 2) << "a negative wait: " << r.err;
}

// The container image starts zemtad on the state file an engine may mount:
// without it the switch is the empty one, with it the file's, and a file
// that is there but wrong still stops the start.
TEST_F(HealthTest, AStateFileThatMayBeAbsent) {
  std::string file = server.dir() + "/state.json";
  ASSERT_TRUE(server.start("", {"--state-if-present", file}));
  EXPECT_NE(server.log().find("no state file " + file + ": starting as an empty switch"), std::string::npos)
      << server.log();
  EXPECT_EQ(zemtaWith(server.socket(), {}, {"port", "show", "32"}).status, 0);
  server.stop();

  ASSERT_TRUE(server.start(R"({"ports": [{"port": 7}]})", {"--state-if-present", file}));
  EXPECT_EQ(zemtaWith(server.socket(), {}, {"port", "show", "32"}).status, 1);
  EXPECT_EQ(zemtaWith(server.socket(), {}, {"port", "show", "7"}).status, 0);
  server.stop();

  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs(R"({"ports": [{"port": 0}]})", f);
  fclose(f);
  Result r = runProgram(toolPath("zemtad"), {"--socket", server.dir() + "/bad.sock", "--state-if-present", file}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zemtad: state file refused: " + file + ": $.ports[0].port: port numbers start at 1\n");
}

}  // namespace
}  // namespace zemta::test
