// SPDX-License-Identifier: Apache-2.0
// zemta against real servers: every object's verbs, checked through the
// eight tools, the round trips (dump tool text back into a switch, a saved
// state back through zemtad --state) and the error reports.
#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace zemta::test {
namespace {

using Json = nlohmann::json;

// Reads the whole file into one string. A file that cannot be opened gives an empty string, which
// callers then pass on as a server state or compare with another string.
std::string readFile(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The demo switch's state, which most tests below give to server.start.
std::string demo() { return readFile(examplePath("demo.json")); }

// A shell pipeline against `socket`, tool names resolved to the build's.
Result pipeline(const std::string& socket, std::string cmd, int timeoutSec = 60) {
  // For each tool name followed by a space, only an occurrence that starts a command becomes
  // toolPath(name): one at the start of the string, or one after a space or '|'. For example, in
  // "calvost 50 | zemta flow add -" both names are replaced. The uppercase "ZEMTA_SOCKET=" never
  // matches because the search is case-sensitive and the word carries its trailing space.
  for (const char* tool : {"zemta", "calvost", "dremmil", "veskar", "brunith"}) {
    std::string word = std::string(tool) + " ";
    for (size_t at = cmd.find(word); at != std::string::npos; at = cmd.find(word, at)) {
      bool start = at == 0 || cmd[at - 1] == ' ' || cmd[at - 1] == '|';
      std::string path = toolPath(tool) + " ";
      if (start) {
        cmd.replace(at, word.size(), path);
        // Moving past the inserted path keeps the search from finding the tool name again inside
        // the path just written.
        at += path.size();
      } else {
        at += word.size();
      }
    }
  }
  // The whole command runs under /bin/sh so that pipes, redirections, && and per-command
  // assignments work. The tests point a single command at another server with a ZEMTA_SOCKET=
  // prefix, and the shell applies that prefix only to the one command it precedes.
  return runProgram("/bin/sh", {"-c", cmd}, socket, timeoutSec);
}

// Gives a MAC byte as two lowercase hex digits. The four-byte buffer holds those two digits plus
// the terminator, so callers keep byte in 0..255. For example, (70000 >> 8) & 0xff is 0x11, giving
// "11".
std::string fmt(int byte) {
  char s[4];
  snprintf(s, sizeof s, "%02x", byte);
  return s;
}

// Fixture whose zemta helper runs the zemta tool against the fixture's own server. Each test
// starts that server itself, either with the demo state or empty.
class ZemtaTest : public ServerTest {
 protected:
  Result zemta(const std::vector<std::string>& args) { return server.tool("zemta", args); }
};

// Copies the demo switch into an empty server through the tools' text and then checks that the
// copy's tool output is identical to the original's. Groups are copied first, because a flow that
// names a missing group is refused (see RefusalsNameTheMissingGroupOrPort).
TEST_F(ZemtaTest, DumpToolTextRecreatesTheSwitch) {
  ASSERT_TRUE(server.start(demo()));
  Server copy;
  ASSERT_TRUE(copy.start());
  // dremmil on the left reads the demo server, because the ZEMTA_SOCKET assignment applies only to
  // it. zemta on the right writes into copy, whose socket is the one given to pipeline.
  Result r = pipeline(copy.socket(), "ZEMTA_SOCKET=" + server.socket() + " dremmil | zemta group add -");
  ASSERT_EQ(r.status, 0) << r.err;
  // calvost takes one table number per call, so the flows are copied table by table, each into the
  // same copy server.
  for (int table : {0, 10, 20, 30, 50, 60, 70}) {
    r = pipeline(copy.socket(), "ZEMTA_SOCKET=" + server.socket() + " calvost " +
                                    std::to_string(table) + " | zemta flow add -");
    ASSERT_EQ(r.status, 0) << table << ": " << r.err;
  }
  EXPECT_EQ(copy.tool("calvost").out, server.tool("calvost").out);
  // The two servers started at different times, so dremmil's text is compared only after
  // zeroDurations.
  EXPECT_EQ(zeroDurations(copy.tool("dremmil").out), zeroDurations(server.tool("dremmil").out));
  // zemta's own text reads back the same way.
  Server third;
  ASSERT_TRUE(third.start());
  // With &&, the flow copy runs only after the group copy has succeeded, which keeps groups ahead
  // of the flows that name them. This time zemta's own show text is what gets read back.
  r = pipeline(third.socket(), "ZEMTA_SOCKET=" + server.socket() + " zemta group show | zemta group add - && "
                               "ZEMTA_SOCKET=" + server.socket() + " zemta flow show | zemta flow add -");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(third.tool("calvost").out, server.tool("calvost").out);
  copy.stop();
  third.stop();
}

TEST_F(ZemtaTest, FlowAddModifyDeleteAndStats) {
  ASSERT_TRUE(server.start(demo()));
  // Reads a group's refCount from zemta's JSON. The checks below compare against these starting
  // values rather than fixed numbers, so whatever references the demo already holds does not
  // matter.
  auto refCount = [&](uint32_t group) {
    Json j = Json::parse(zemta({"--json", "group", "show", std::to_string(group)}).out);
    return j["groups"][0]["stats"]["refCount"].get<int>();
  };
  int refs1 = refCount(0x00640001), refs2 = refCount(0x00640002);
  const std::string flow = "table=50 priority=10 vlan=100 dst=00:00:5e:00:53:09 group=0x00640001 idle=30";
  Result r = zemta({"flow", "add", flow});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text =
      "tableId = 50 priority = 10 match: vlanId = 0x1064/0x1fff destMac = "
      "00:00:5e:00:53:09/ff:ff:ff:ff:ff:ff | groupId = 0x00640001 | actions: none | idleTime = 30 "
      "hardTime = 0";
  // calvost prints each flow as "-- " plus this text and ends it with CRLF. The expected text
  // shows the parsed match with full masks filled in and hardTime defaulting to 0. The same text
  // is given to flow del at the end.
  EXPECT_NE(server.tool("calvost", {"50"}).out.find("-- " + text + "\r\n"), std::string::npos);
  // The group's reference count follows the flow.
  EXPECT_EQ(refCount(0x00640001), refs1 + 1);

  // Adding the same key a second time is refused with status 1. The message carries the library
  // call's name, its message and its code.
  r = zemta({"flow", "add", flow});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zemta: zemtaFlowAdd: the entry exists already (-6)\n");

  // Modify keeps the counters that traffic moved.
  ASSERT_EQ(server.shell("traffic 100 00:00:5e:00:53:09 7"), 0);
  // The same table, priority and match, now with a different group, a cookie and an output action.
  // The stats query then finds this flow by the new cookie.
  r = zemta({"flow", "mod", "table=50 priority=10 vlan=100 dst=00:00:5e:00:53:09 group=0x00640002 "
                            "cookie=0x77 output=3"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = zemta({"--json", "flow", "stats", "cookie=0x77"});
  ASSERT_EQ(r.status, 0) << r.err;
  Json j = Json::parse(r.out);
  ASSERT_EQ(j["flows"].size(), 1u) << r.out;
  // The 7 packets sent before the modify are still counted, and the reference has moved:
  // 0x00640001 is back at its starting count and 0x00640002 is up by one.
  EXPECT_EQ(j["flows"][0]["stats"]["packetCount"], 7);
  EXPECT_EQ(j["flows"][0]["group"], "0x00640002");
  EXPECT_EQ(j["flows"][0]["actions"][0], Json::parse(R"({"type": "output", "port": 3})"));
  EXPECT_EQ(refCount(0x00640001), refs1);
  EXPECT_EQ(refCount(0x00640002), refs2 + 1);

  // A priority that matches no flow makes the modify fail with -5; it does not add a flow.
  r = zemta({"flow", "mod", "table=50 priority=11 vlan=100"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zemta: zemtaFlowModify: no such entry (-5)\n");
  // A refused line is named by its number; the lines around it still go in.
  r = pipeline(server.socket(), "printf 'table=50 vlan=5\\nbogus\\ntable=50 vlan=6\\n' | zemta flow add -");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "zemta: line 2: unknown word \"bogus\"\n");
  EXPECT_EQ(Json::parse(zemta({"--json", "flow", "show", "table=50", "vlan=6"}).out)["flows"].size(), 1u);
  EXPECT_EQ(Json::parse(zemta({"--json", "flow", "show", "table=50", "vlan=5"}).out)["flows"].size(), 1u);

  // flow del accepts calvost's own line text as the key. Afterwards no flow of priority 10 is left
  // in table 50.
  r = zemta({"flow", "del", text});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server.tool("calvost", {"50"}).out.find("priority = 10"), std::string::npos);
}

TEST_F(ZemtaTest, ShowFiltersAndFlush) {
  ASSERT_TRUE(server.start(demo()));
  std::string lines;
  // Builds 40 flows in table 60 with priorities 1..40 and VLANs 300..303 in turn. Cookies
  // alternate between 0x100 and 0x101, since to_string gives the digits written after "0x". Every
  // fifth flow (i = 0, 5, ..., 35, eight flows) also gets output=4.
  for (int i = 0; i < 40; ++i)
    lines += "table=60 priority=" + std::to_string(i + 1) + " vlan=" + std::to_string(300 + i % 4) +
             " cookie=0x" + std::to_string(100 + i % 2) + (i % 5 == 0 ? " output=4" : "") + "\n";
  // A comment line and a blank line follow the flows; the add still exits 0, so both lines are
  // skipped.
  std::ofstream(server.dir() + "/flows.txt") << lines << "# a comment\n\n";
  Result r = pipeline(server.socket(), "zemta flow add - < " + server.dir() + "/flows.txt");
  ASSERT_EQ(r.status, 0) << r.err;

  // Expected counts follow from the generator. VLAN 301 is i%4==1, so ten flows. Cookie 0x100 is
  // every even i, so twenty. Table 60 adds the demo's two flows to the forty. The table 50 row
  // shows that filters combine, giving 0.
  struct Case {
    std::vector<std::string> filter;
    size_t count;
  } cases[] = {
      {{"table=60"}, 42},  // and the demo's two
      {{"table=60", "vlan=301"}, 10},
      {{"cookie=0x100"}, 20},
      {{"port=4"}, 8},                 // an output action to port 4
      {{"group=0x00640001"}, 1},       // which flows use this group
      {{"table=50", "cookie=0x100"}, 0},
  };
  // Each filter is appended after --json flow show, and the number of entries in "flows" is
  // compared.
  for (const auto& c : cases) {
    std::vector<std::string> args{"--json", "flow", "show"};
    args.insert(args.end(), c.filter.begin(), c.filter.end());
    r = zemta(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Json::parse(r.out)["flows"].size(), c.count) << c.filter[0];
  }
  // Text lines are one flow each.
  r = zemta({"flow", "show", "vlan=302"});
  // Text output ends each flow with one newline, so VLAN 302 (i%4==2) gives ten lines.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 10);

  // The mask 0xfff keeps every bit of 0x101, so only the twenty odd-i flows are deleted, leaving
  // 42 - 20 = 22.
  r = zemta({"flow", "flush", "table=60", "cookie=0x101/0xfff"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "deleted 20 flows\n");
  EXPECT_EQ(Json::parse(zemta({"--json", "flow", "show", "table=60"}).out)["flows"].size(), 22u);
  // With no filter, flush clears every table and reports the total count.
  r = zemta({"flow", "flush"});
  EXPECT_EQ(r.out, "deleted 31 flows\n");  // 22 in table 60, the demo's 9 elsewhere
  // No "-- " entry line in table 60's output means the table is empty.
  EXPECT_EQ(server.tool("calvost", {"60"}).out.find("-- "), std::string::npos);
}

TEST_F(ZemtaTest, GroupsAndBuckets) {
  ASSERT_TRUE(server.start(demo()));
  // The lines below address this group as 0x00c80005 and the l3-unicast group as 0x20000009.
  // Neither add passes an id; each id follows from the type and the fields given.
  ASSERT_EQ(zemta({"group", "add", "type=l2-interface", "vlan=200", "port=5"}).status, 0);
  Result r = zemta({"bucket", "add", "group=0x00c80005 index=0 untagged"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(zemta({"group", "add", "type=l3-unicast index=9"}).status, 0);
  r = zemta({"bucket", "add", "group=0x20000009 index=1 ref=0x00c80005 vlan=200 "
                              "src=02:00:00:00:00:01 dst=02:00:00:00:00:02 mtu=9000"});
  ASSERT_EQ(r.status, 0) << r.err;
  // dremmil's text with durations zeroed. It is the baseline for the bucket round trip and for the
  // refused ECMP modify below.
  std::string d = zeroDurations(server.tool("dremmil").out);
  // The L2 group shows refCount 1 because bucket 1 of 0x20000009 refers to it.
  EXPECT_NE(d.find("groupId = 0x00c80005 (L2 interface, VLAN 200, port 5): duration: 0, refCount:1\r\n"
                   "\tbucket 0: output port 5, untagged\r\n"),
            std::string::npos)
      << d;
  EXPECT_NE(d.find("\tbucket 1: group 0x00c80005, set VLAN 200, src MAC 02:00:00:00:00:01, dst MAC "
                   "02:00:00:00:00:02, MTU 9000\r\n"),
            std::string::npos);

  // zemta's own bucket lines read back too.
  r = zemta({"bucket", "show", "0x00c80005"});
  // bucket show prints one line per bucket in a form bucket add reads back. The bucket is deleted
  // and then re-added from that line, and dremmil must match d exactly.
  ASSERT_EQ(r.out, "group 0x00c80005 bucket 0: output port 5, untagged\n");
  ASSERT_EQ(zemta({"bucket", "del", "group=0x00c80005", "index=0"}).status, 0);
  std::ofstream(server.dir() + "/buckets.txt") << r.out;
  r = pipeline(server.socket(), "zemta bucket add - < " + server.dir() + "/buckets.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(zeroDurations(server.tool("dremmil").out), d);

  // An ECMP group's members change at once; a bad member leaves it as it was.
  r = zemta({"group", "mod", "0x30000001", "index=1 ref=0x20000002 weight=3",
             "index=5 ref=0x20000009 weight=1"});
  ASSERT_EQ(r.status, 0) << r.err;
  d = zeroDurations(server.tool("dremmil").out);
  EXPECT_NE(d.find("(ECMP select, index 1): duration: 0, refCount:0\r\n"
                   "\tbucket 1: group 0x20000002, weight 3\r\n\tbucket 5: group 0x20000009, weight 1\r\n"),
            std::string::npos)
      << d;
  // One member naming a missing group fails the whole replace with -9. dremmil still equal to d
  // shows that no bucket changed.
  r = zemta({"group", "mod", "0x30000001", "index=1 ref=0x20000077 weight=3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zemta: group 0x30000001: zemtaGroupBucketsReplace: the entry names an entry "
                   "that does not exist (-9)\n");
  EXPECT_EQ(zeroDurations(server.tool("dremmil").out), d);

  // Referenced groups cannot go; buckets can be changed and deleted.
  r = zemta({"group", "del", "0x20000009"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("zemtaGroupDelete: the entry is still referenced (-8)"), std::string::npos);
  ASSERT_EQ(zemta({"bucket", "mod", "group=0x30000001 index=5 ref=0x20000001 weight=4"}).status, 0);
  ASSERT_EQ(zemta({"bucket", "del", "group=0x30000001", "index=1"}).status, 0);
  ASSERT_EQ(zemta({"group", "del", "0x20000009"}).status, 0);
  // One bucket remains, index 5, carrying the weight and target set by the bucket mod.
  r = zemta({"--json", "group", "show", "0x30000001"});
  Json j = Json::parse(r.out);
  ASSERT_EQ(j["groups"].size(), 1u);
  ASSERT_EQ(j["groups"][0]["buckets"].size(), 1u);
  EXPECT_EQ(j["groups"][0]["buckets"][0]["weight"], 4);
  EXPECT_EQ(j["groups"][0]["buckets"][0]["group"], "0x20000001");
}

TEST_F(ZemtaTest, StateSavedLoadsBackThroughZemtad) {
  ASSERT_TRUE(server.start(demo()));
  std::string path = server.dir() + "/saved.json";
  // Saving to a path and saving to "-" (standard output) must give the same bytes.
  Result r = zemta({"state", "save", path});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(zemta({"state", "save", "-"}).out, readFile(path));
  Server copy;
  // A server started from the saved file must match the original in every tool's output, with
  // dremmil again compared after zeroing durations.
  ASSERT_TRUE(copy.start(readFile(path)));
  for (const char* tool : {"calvost", "veskar", "brunith"})
    EXPECT_EQ(copy.tool(tool).out, server.tool(tool).out) << tool;
  EXPECT_EQ(zeroDurations(copy.tool("dremmil").out), zeroDurations(server.tool("dremmil").out));
  EXPECT_EQ(copy.tool("zemta", {"port"}).out, server.tool("zemta", {"port"}).out);

  // Applied live: the empty server becomes the demo switch, and a file
  // that does not load changes nothing.
  Server live;
  ASSERT_TRUE(live.start());
  // state load applies the file to a server that was started empty and is already running.
  r = live.tool("zemta", {"state", "load", path});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(live.tool("calvost").out, server.tool("calvost").out);
  EXPECT_EQ(live.tool("veskar").out, server.tool("veskar").out);
  // A flow naming group 0x00990001 makes the apply fail. The error names the failing call and the
  // JSON path of the offending flow.
  std::ofstream(server.dir() + "/bad.json") << R"({"flows": [{"table": 50, "group": "0x00990001"}]})";
  std::string before = live.tool("calvost").out;
  r = live.tool("zemta", {"state", "load", server.dir() + "/bad.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("zemtaStateApply"), std::string::npos);
  EXPECT_NE(r.err.find("$.flows[0]"), std::string::npos) << r.err;
  // calvost's output is unchanged, so nothing from the failed file was applied to the flow tables.
  EXPECT_EQ(live.tool("calvost").out, before);
  copy.stop();
  live.stop();
}

TEST_F(ZemtaTest, LargeSwitchRoundTripsThroughAStateFile) {
  ASSERT_TRUE(server.start());
  std::string flows;
  // Each generated line is at most 50 characters, so reserving 60 per line covers the whole
  // string.
  flows.reserve(100000 * 60);
  // Each i gets its own MAC from its three low bytes; for example, i = 70000 (0x11170) gives
  // 02:00:00:01:11:70. VLANs cycle through 1..4000, and since no MAC repeats, every line is a
  // distinct flow.
  for (int i = 0; i < 100000; ++i)
    flows += "table=50 vlan=" + std::to_string(1 + i % 4000) + " dst=02:00:00:" +
             fmt(i >> 16) + ":" + fmt((i >> 8) & 0xff) + ":" + fmt(i & 0xff) + " idle=600\n";
  std::ofstream(server.dir() + "/flows.txt") << flows;
  // Generous time: the machine running the tests may be busy.
  Result r = pipeline(server.socket(), "zemta flow add - < " + server.dir() + "/flows.txt", 600);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string path = server.dir() + "/big.json";
  r = server.tool("zemta", {"state", "save", path}, 300);
  ASSERT_EQ(r.status, 0) << r.err;
  Server copy;
  ASSERT_TRUE(copy.start(readFile(path)));
  // Comparing sizes first gives a short failure message. EXPECT_TRUE on == avoids gtest printing
  // two multi-megabyte strings.
  Result a = server.tool("calvost", {"50"}, 300), b = copy.tool("calvost", {"50"}, 300);
  EXPECT_EQ(a.out.size(), b.out.size());
  EXPECT_TRUE(a.out == b.out);
  // Confirms that all 100000 adds arrived and survived the save and load.
  EXPECT_NE(a.out.find("Current entries = 100000."), std::string::npos);
  copy.stop();
}

TEST_F(ZemtaTest, MonitorShowsChangesWithWhoMadeThem) {
  ASSERT_TRUE(server.start(demo()));
  Background watch(server.socket(), "zemta", {"--json", "monitor", "all"});
  // Until the monitor has subscribed, changes are not its to see: repeat a
  // harmless change until one shows.
  bool seen = false;
  // Tries at most 50 times, waiting 100 ms each. The modify's status is ignored; only a bucket
  // event in the monitor's output ends the loop.
  for (int i = 0; i < 50 && !seen; ++i) {
    zemta({"bucket", "mod", "group=0x00640001 index=0"});
    seen = watch.waitFor("\"object\":\"bucket\"", 100);
  }
  ASSERT_TRUE(seen);
  ASSERT_EQ(zemta({"flow", "add", "table=60 priority=5 eth_type=0x88cc drop"}).status, 0);
  ASSERT_EQ(server.shell("port 3 down"), 0);
  // Waiting for the port event, which was made after the flow add, gives the monitor time to print
  // both events.
  ASSERT_TRUE(watch.waitFor("\"portNum\":3", 5000)) << watch.out();
  std::string out = watch.out();
  size_t at = out.find("\"change\":\"add\",\"object\":\"flow\"");
  ASSERT_NE(at, std::string::npos) << out;
  // rfind returns npos when the event is on the first line, and npos + 1 wraps to 0, so the line
  // begins at the start of the output in either case. Cutting at the next newline (npos keeps the
  // rest) leaves one JSON object.
  std::string line = out.substr(out.rfind('\n', at) + 1);
  line = line.substr(0, line.find('\n'));
  Json ev = Json::parse(line);
  EXPECT_EQ(ev["clientName"], "zemta client");
  EXPECT_GT(ev["clientPid"].get<int>(), 0);
  EXPECT_EQ(ev["flow"]["etherType"], 0x88cc);
  EXPECT_NE(out.find("{\"event\":\"port\",\"portNum\":3,\"state\":\"down\""), std::string::npos);
  // The server's log names the client that made each change.
  EXPECT_NE(server.log().find("notice: client"), std::string::npos);
  EXPECT_NE(server.log().find("(zemta client, pid "), std::string::npos);
}

TEST_F(ZemtaTest, OamAndTunnelTables) {
  ASSERT_TRUE(server.start(demo()));
  Result r = zemta({"oam", "meg", "add", "megIndex=7", "megType=0", "level=3", "primVid=70"});
  ASSERT_EQ(r.status, 0) << r.err;
  // MEP 9 joins MEG 7, which makes MEG 7 referenced and not deletable.
  r = zemta({"oam", "mep", "add", "lmepId=9", "megIndex=7", "mepId=90", "direction=1",
             "macAddr=02:00:00:00:90:09"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(server.tool("veskar").out.find("90"), std::string::npos);
  r = zemta({"oam", "meg", "del", "7"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zemta: meg 7: zemtaOamMegDelete: the entry is still referenced (-8)\n");
  // MEG 77 does not exist, so this MEP is refused with -9 rather than created.
  r = zemta({"oam", "mep", "add", "lmepId=10", "megIndex=77"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("(-9)"), std::string::npos);
  // Moving MEP 9 to MEG 1 frees MEG 7, which can then be deleted.
  ASSERT_EQ(zemta({"oam", "mep", "mod", "lmepId=9", "megIndex=1"}).status, 0);
  ASSERT_EQ(zemta({"oam", "meg", "del", "7"}).status, 0);
  r = zemta({"--json", "oam", "mep", "show"});
  Json j = Json::parse(r.out);
  // The new MEP comes last, at index 3 of four, and its megIndex is now 1.
  ASSERT_EQ(j["oam"]["meps"].size(), 4u);
  EXPECT_EQ(j["oam"]["meps"][3]["megIndex"], 1);
  EXPECT_EQ(j["oam"]["meps"][3]["mepId"], 90);
  // Members given as 9,3 are read back in ascending order.
  ASSERT_EQ(zemta({"oam", "mlp", "mod", "mlpIndex=2", "members=9,3"}).status, 0);
  EXPECT_EQ(Json::parse(zemta({"--json", "oam", "mlp"}).out)["oam"]["mlpGroups"][1]["members"], Json::parse("[3,9]"));

  r = zemta({"tunnel", "nexthop", "add", "nextHopId=9", "protocol=1", "physPort=2", "vlanId=20",
             "srcMac=02:00:00:00:00:09", "dstMac=02:00:00:00:00:0a"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The tenant's multicast next hop is 9. The tunnel port below also names next hop 9 and tenant
  // 300.
  r = zemta({"tunnel", "tenant", "add", "tenantId=300", "protocol=1", "vnid=300",
             "mcastIp=239.0.0.3", "mcastNextHopId=9"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = zemta({"tunnel", "port", "mod", "portId=0x10002", "type=1", "protocol=1", "remoteIp=198.51.100.3",
             "localIp=198.51.100.1", "ttl=64", "nextHopId=9", "ecmp=0", "tenants=300"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string b = server.tool("brunith").out;
  EXPECT_NE(b.find("239.0.0.3"), std::string::npos) << b;
  // Next hop 9 is still used by the tenant and the tunnel port, so deleting it fails with -8.
  r = zemta({"tunnel", "nexthop", "del", "9"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("(-8)"), std::string::npos);
}

TEST_F(ZemtaTest, ShellPortsDebugAndErrors) {
  ASSERT_TRUE(server.start(demo()));
  Result r = zemta({"shell", "port", "7", "up"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "port 7 link up\n");
  // The output came back to the caller, not into the log.
  EXPECT_EQ(server.log().find("port 7 link up"), std::string::npos);
  // An unknown shell command gives status 1, with its message on standard output rather than
  // standard error.
  r = zemta({"shell", "frobnicate"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "unknown command \"frobnicate\"; try \"help\"\n");

  // Eight ports. Index 6 is port 7, which was brought up above.
  r = zemta({"--json", "port", "show"});
  Json j = Json::parse(r.out);
  ASSERT_EQ(j["ports"].size(), 8u);
  EXPECT_EQ(j["ports"][6]["state"], "up");
  EXPECT_EQ(j["ports"][0]["rxPackets"], 0);

  // After turning on the flow component and setting level 5, component 1 (flow) is enabled and
  // component 0 is still off.
  ASSERT_EQ(zemta({"debug", "set", "flow", "on"}).status, 0);
  ASSERT_EQ(zemta({"debug", "level", "5"}).status, 0);
  Json dbg = Json::parse(zemta({"--json", "debug"}).out);
  EXPECT_EQ(dbg["level"], 5);
  EXPECT_EQ(dbg["components"][1]["name"], "flow");
  EXPECT_EQ(dbg["components"][1]["enabled"], true);
  EXPECT_EQ(dbg["components"][0]["enabled"], false);

  // Status 2 is for arguments zemta rejects itself; status 1 is for refusals from the library or
  // server. Messages are matched with find, so extra lines do not fail a case.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {{"frob"}, 2, "zemta: unknown object \"frob\""},
      {{"flow", "launch"}, 2, "zemta: unknown verb \"flow launch\""},
      {{"flow", "add", "table=50 colour=red"}, 2, "zemta: unknown key \"colour=red\""},
      {{"flow", "add"}, 2, "zemta: flow add: give a flow"},
      {{"flow", "show", "vlan=x"}, 2, "zemta: bad filter \"vlan=x\""},
      {{"flow", "show", "table=99"}, 1, "zemta: zemtaFlowTableSupported: not supported (-4)"},
      {{"--socket", "/nonexistent/sock", "flow"}, 1,
       "zemta: zemtaClientInitialize: the server does not answer (-20)"},
  };
  for (const auto& c : cases) {
    r = zemta(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
    // The library may say more on its own line (it does when the server is away).
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

// Ports without host interfaces (those are in forwarding_test.cpp, as
// root): a virtual port added and deleted, watched by a monitor, and every
// refusal with its status and the server's reason.
TEST_F(ZemtaTest, PortsAddedAndDeletedAndWhyOneIsRefused) {
  ASSERT_TRUE(server.start(demo()));
  // A text monitor of port changes, whose lines name the port, its binding and the client.
  Background watch(server.socket(), "zemta", {"monitor", "ports"});
  bool seen = false;
  // The delete's result is ignored, since port 40 does not exist on the first round. Deleting
  // before each add lets every add succeed until the monitor has subscribed and prints one.
  for (int i = 0; i < 50 && !seen; ++i) {
    zemta({"port", "del", "40"});
    ASSERT_EQ(zemta({"port", "add", "40"}).status, 0);
    seen = watch.waitFor("add port 40 virtual by zemta client", 100);
  }
  ASSERT_TRUE(seen) << watch.out();
  Result r = zemta({"port", "show", "40"});
  // A new virtual port is up with every counter at zero. In JSON its binding is "virtual" and its
  // name is empty.
  EXPECT_EQ(r.out, "port 40: up virtual, rx 0 packets 0 bytes 0 drops, tx 0 packets 0 bytes 0 drops\n");
  Json j = Json::parse(zemta({"--json", "port", "show", "40"}).out);
  EXPECT_EQ(j["ports"][0]["binding"], "virtual");
  EXPECT_EQ(j["ports"][0]["name"], "");
  // A flow that outputs to port 40 makes the last case's delete fail with -8.
  ASSERT_EQ(zemta({"flow", "add", "table=60 priority=1 output=40"}).status, 0);

  // The expected failures: 0 and 65536 fall outside 1..65535, the 21-character name is over the 15
  // allowed, '/' and the empty name are invalid, "bridge" is a usage error, and port 1 is held by
  // group 0x00640001.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* call;    // the call and its status, on the first line
    const char* reason;  // the server's reason, on the next
  } cases[] = {
      {{"add", "40"}, 1, "port 40: zemtaPortAdd: the entry exists already (-6)", "port 40 exists already"},
      {{"add", "0"}, 1, "(-2)", "port numbers go from 1 to 65535"},
      {{"add", "65536"}, 1, "(-2)", "port numbers go from 1 to 65535"},
      {{"add", "41", "interface", "averyveryverylongname"}, 1, "(-2)",
       "\"averyveryverylongname\" is too long for an interface name (at most 15 characters)"},
      {{"add", "41", "tap", "bad/name"}, 1, "(-2)", "\"bad/name\" is not a valid interface name"},
      {{"add", "41", "interface", ""}, 1, "(-2)", "\"\" is not a valid interface name"},
      {{"add", "41", "interface", "zq-missing0"}, 1, "zemtaPortAdd: no such entry (-5)",
       "no interface on zq-missing0"},
      {{"add", "41", "bridge", "br0"}, 2, "zemta: port add PORT [interface IFNAME | tap NAME]", ""},
      {{"add"}, 2, "zemta: port add PORT", ""},
      {{"del", "41"}, 1, "port 41: zemtaPortDelete: no such entry (-5)", "no port 41"},
      {{"del", "1"}, 1, "zemtaPortDelete: the entry is still referenced (-8)",
       "port 1 is still used by L2 interface group 0x00640001"},
      {{"del", "40"}, 1, "(-8)", "port 40 is still used by a flow of table 60 (priority 1) that outputs to it"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"port"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    r = zemta(args);
    EXPECT_EQ(r.status, c.status) << args[1] << " " << r.err;
    EXPECT_NE(r.err.find(c.call), std::string::npos) << r.err;
    // An empty reason marks a usage error, where no call was made and so no server reason follows.
    // Only non-empty reasons are searched for.
    if (c.reason[0]) {
      EXPECT_NE(r.err.find(std::string("\nzemta: ") + c.reason), std::string::npos) << r.err;
    }
  }
  // A port no entry names any more goes; the monitor sees that too.
  ASSERT_EQ(zemta({"flow", "del", "table=60 priority=1"}).status, 0);
  r = zemta({"port", "del", "40"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(zemta({"port", "show", "40"}).status, 1);
  EXPECT_TRUE(watch.waitFor("del port 40 virtual by zemta client", 5000)) << watch.out();
}

TEST_F(ZemtaTest, FaultRulesAreListedAndEachInjectedFailureLogged) {
  // Starts the server with a state holding only a fault rule. It makes zemtaFlowModify return -7
  // even for a flow that matches nothing, which would otherwise give -5. The log gets a warning at
  // start and an info line each time the rule fires.
  ASSERT_TRUE(server.start(R"({"faults": [{"call": "zemtaFlowModify", "status": -7}]})"));
  EXPECT_NE(server.log().find("warning: fault rule in force: zemtaFlowModify"), std::string::npos)
      << server.log();
  Result r = zemta({"flow", "mod", "table=50"});
  EXPECT_EQ(r.err, "zemta: zemtaFlowModify: the table is full (-7)\n");
  EXPECT_NE(server.log().find("info: fault rule: zemtaFlowModify of client"), std::string::npos);
}

// Deletes show in the monitor like additions, and so does a state load.
TEST_F(ZemtaTest, MonitorShowsDeletesAndAStateLoad) {
  ASSERT_TRUE(server.start(demo()));
  Background watch(server.socket(), "zemta", {"monitor", "all"});
  bool seen = false;
  // The same subscription wait as in MonitorShowsChangesWithWhoMadeThem, matched on the text form
  // of the bucket event.
  for (int i = 0; i < 50 && !seen; ++i) {
    zemta({"bucket", "mod", "group=0x00640001 index=0"});
    seen = watch.waitFor("mod bucket 0x00640001 bucket 0 by zemta client", 100);
  }
  ASSERT_TRUE(seen) << watch.out();
  // Saving before the rows gives the final row a state to load back, and that load prints its own
  // monitor line.
  std::string file = server.dir() + "/saved.json";
  ASSERT_EQ(zemta({"state", "save", file}).status, 0);
  struct Row {
    std::vector<std::string> command;
    std::string line;
  } rows[] = {
      {{"flow", "add", "table=60 priority=5 eth_type=0x88cc drop"}, "add flow tableId = 60 priority = 5"},
      {{"flow", "del", "table=60 priority=5 eth_type=0x88cc"}, "del flow tableId = 60 priority = 5"},
      {{"group", "add", "type=l3-unicast index=9"}, "add group 0x20000009 by zemta client"},
      {{"bucket", "add", "group=0x20000009 index=0 ref=0x00640003 vlan=100 src=02:00:00:00:00:01"},
       "add bucket 0x20000009 bucket 0 by zemta client"},
      {{"bucket", "del", "group=0x20000009", "index=0"}, "del bucket 0x20000009 bucket 0 by zemta client"},
      {{"group", "del", "0x20000009"}, "del group 0x20000009 by zemta client"},
      {{"state", "load", file}, "mod state every table ("},
  };
  for (const auto& row : rows) {
    Result r = zemta(row.command);
    ASSERT_EQ(r.status, 0) << row.line << ": " << r.err;
    EXPECT_TRUE(watch.waitFor(row.line, 5000)) << row.line << "\n" << watch.out();
  }
}

// A refusal for something missing names what is missing.
TEST_F(ZemtaTest, RefusalsNameTheMissingGroupOrPort) {
  ASSERT_TRUE(server.start(demo()));
  // An empty server, with no groups, that receives the piped flows at the end.
  Server empty;
  ASSERT_TRUE(empty.start());
  const std::string dep = "the entry names an entry that does not exist (-9)\n";
  // Each expected error is the library's line followed by zemta's line naming what is missing. It
  // is compared as a prefix, so any further lines are allowed.
  struct Row {
    std::vector<std::string> command;
    std::string err;
  } rows[] = {
      {{"flow", "add", "table=50 vlan=100 dst=00:00:5e:00:53:77 group=0x00640009"},
       "zemta: zemtaFlowAdd: " + dep +
           "zemta: group 0x00640009 does not exist (groups go in before the flows that use them)\n"},
      {{"flow", "add", "table=60 priority=9 output=99"},
       "zemta: zemtaFlowAdd: " + dep + "zemta: port 99 does not exist\n"},
      {{"group", "add", "type=l2-interface vlan=10 port=77"},
       "zemta: group 0x000a004d: zemtaGroupAdd: " + dep + "zemta: group 0x000a004d: port 77 does not exist\n"},
      {{"bucket", "add", "group=0x20000001 index=5 ref=0x00640077"},
       "zemta: group 0x20000001 bucket 5: zemtaGroupBucketEntryAdd: " + dep +
           "zemta: group 0x20000001 bucket 5: group 0x00640077 does not exist\n"},
  };
  for (const auto& row : rows) {
    Result r = zemta(row.command);
    EXPECT_EQ(r.status, 1) << row.command[2];
    EXPECT_EQ(r.err.substr(0, row.err.size()), row.err) << row.command[2];
  }
  // Flows copied before their groups: each line names the group it needs.
  Result r = pipeline(empty.socket(), "ZEMTA_SOCKET=" + server.socket() + " calvost 50 | zemta flow add -");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("zemta: line 2: group 0x00640001 does not exist (groups go in before the flows "
                       "that use them)\n"),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace zemta::test
