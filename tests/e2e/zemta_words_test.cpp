// SPDX-License-Identifier: Apache-2.0
// What zemta says back: an entry shown by its key or said not to exist,
// what add, mod and load made (nothing with -q), the state file's words
// and their older spellings, the known actions when one is not.
#include <algorithm>
#include <fstream>
#include <string>

#include "harness.h"

namespace zemta::test {
namespace {

// The demo state's text, or an empty string if the file cannot be opened.
std::string demo() {
  std::ifstream f(examplePath("demo.json"));
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Fixture whose zemta helper runs the zemta tool against the fixture's own server.
class ZemtaWordsTest : public ServerTest {
 protected:
  Result zemta(const std::vector<std::string>& args) { return server.tool("zemta", args); }
};

TEST_F(ZemtaWordsTest, ShowByKeyShowsThatEntryOrSaysItDoesNotExist) {
  ASSERT_TRUE(server.start(demo()));
  // A null out means standard output is not compared; table show 50 is checked after the loop
  // instead. A bare number and key=N give the same line. With --json, a missing key prints an
  // empty list on standard output plus the error, with status 1. mac=1 is not a key show accepts,
  // so it gives status 2.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;
    const char* err;
  } cases[] = {
      {{"oam", "mep", "show", "3"}, 0,
       "oam mep lmepId=3 megIndex=2 mepId=20 ifIndex=5 direction=2 mac=02:00:00:00:10:03 ccmPriority=5 "
       "mlpRole=0 livenessPortId=0\n", ""},
      {{"oam", "mep", "show", "lmepId=3"}, 0,
       "oam mep lmepId=3 megIndex=2 mepId=20 ifIndex=5 direction=2 mac=02:00:00:00:10:03 ccmPriority=5 "
       "mlpRole=0 livenessPortId=0\n", ""},
      {{"oam", "mep", "show", "9"}, 1, "", "zemta: oam mep lmepId=9 does not exist\n"},
      {{"--json", "oam", "mep", "show", "9"}, 1, "{\"oam\":{\"meps\":[]}}\n",
       "zemta: oam mep lmepId=9 does not exist\n"},
      {{"tunnel", "tenant", "show", "101"}, 0, "tunnel tenant id=101 protocol=1 vnid=10101\n", ""},
      {{"tunnel", "tenant", "show", "tenantId=100"}, 0,
       "tunnel tenant id=100 protocol=1 vnid=10100 mcastGroup=239.1.1.100 mcastNextHop=1\n", ""},
      {{"tunnel", "port", "show", "index=1", "type=access"}, 0,
       "tunnel port index=1 type=2 protocol=1 port=1 vlan=100 etag=0 untagged=0 useEtag=0 tenants=100,101\n", ""},
      {{"tunnel", "port", "show", "id=0x20001"}, 0,
       "tunnel port index=1 type=2 protocol=1 port=1 vlan=100 etag=0 untagged=0 useEtag=0 tenants=100,101\n", ""},
      {{"tunnel", "tenant", "show", "7"}, 1, "", "zemta: tunnel tenant id=7 does not exist\n"},
      {{"table", "show", "50"}, 0, nullptr, ""},
      {{"table", "51"}, 1, "", "zemta: table 51 does not exist\n"},
      {{"oam", "mep", "show", "mac=1"}, 2, "", "zemta: oam mep show: give lmepId=N or nothing\n"},
  };
  for (const auto& c : cases) {
    Result r = zemta(c.args);
    // Names the case in failure messages by its first two words and its last argument.
    std::string what = c.args[0] + " " + c.args[1] + " " + c.args.back();
    EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
    if (c.out) {
      EXPECT_EQ(r.out, c.out) << what;
    }
    EXPECT_EQ(r.err, c.err) << what;
  }
  Result t = zemta({"table", "show", "50"});
  // The output must start with table 50's name, and its only newline must be the last character,
  // so it is a single line.
  EXPECT_EQ(t.out.rfind("table 50 (L2 Forwarding): ", 0), 0u) << t.out;
  EXPECT_EQ(t.out.find('\n'), t.out.size() - 1) << t.out;
}

// What a MEP or remote MP has seen comes apart from show, whose lines add
// takes back; counters and times move, so only what stays is compared.
TEST_F(ZemtaWordsTest, StatusSaysWhatEachMepHasSeen) {
  ASSERT_TRUE(server.start(demo()));
  // Only head and tail are compared, because the counters and times between them move. rfind(head,
  // 0) == 0 tests that the output starts with head. An empty head or tail always matches, so the
  // error cases check only status and err.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* head;  // the output starts so
    const char* tail;  // and ends so
    const char* err;
  } cases[] = {
      // The demo's ports have no interfaces: its MEPs send nothing.
      {{"oam", "mep", "status", "3"}, 0, "oam mep lmepId=3 defects=none flags=none ccmsSent=0 ",
       " lbrsSent=0 lbrsReceived=0\n", ""},
      {{"oam", "mep", "status", "lmepId=3"}, 0, "oam mep lmepId=3 defects=none flags=none ccmsSent=0 ", "\n", ""},
      // A remote MIP is never checked: nothing heard, ever.
      {{"oam", "rmp", "status", "3"}, 0, "oam rmp rmpId=3 state=waiting rdi=0 lastHeardMs=0 nowMs=",
       " ccmsReceived=0 sequenceErrors=0 lastSequence=0 mac=00:00:00:00:00:00\n", ""},
      {{"--json", "oam", "rmp", "status", "3"}, 0,
       "{\"status\":{\"remoteMps\":[\n{\"rmpId\":3,\"state\":\"waiting\",\"rdi\":false,\"lastHeardMs\":0,",
       "\"mac\":\"00:00:00:00:00:00\"}\n]}}\n", ""},
      {{"--json", "oam", "mep", "status", "3"}, 0,
       "{\"status\":{\"meps\":[\n{\"lmepId\":3,\"defects\":[],\"flags\":[],", "}\n]}}\n", ""},
      {{"oam", "mep", "status", "9"}, 1, "", "", "zemta: oam mep lmepId=9 does not exist\n"},
      {{"--json", "oam", "rmp", "status", "9"}, 1, "{\"status\":{\"remoteMps\":[]}}\n", "",
       "zemta: oam rmp rmpId=9 does not exist\n"},
      {{"oam", "mep", "status", "mac=1"}, 2, "", "", "zemta: oam mep status: give lmepId=N or nothing\n"},
      {{"oam", "mep", "status", "1", "2"}, 2, "", "", "zemta: oam mep status: give lmepId=N or nothing\n"},
      {{"oam", "meg", "status"}, 2, "", "", "zemta: oam status: only for mep and rmp\n"},
  };
  for (const auto& c : cases) {
    Result r = zemta(c.args);
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
    EXPECT_EQ(r.out.rfind(c.head, 0), 0u) << what << ": " << r.out;
    EXPECT_TRUE(r.out.ends_with(c.tail)) << what << ": " << r.out;
    EXPECT_EQ(r.err, c.err) << what;
  }
  // Without a key: every entry, in key order, one line each.
  Result all = zemta({"oam", "rmp", "status"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out.find("oam rmp rmpId=1 "), 0u) << all.out;
  EXPECT_NE(all.out.find("\noam rmp rmpId=2 "), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("\noam rmp rmpId=3 "), std::string::npos) << all.out;
  EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 3) << all.out;
}

TEST_F(ZemtaWordsTest, AddModAndLoadSayWhatTheyMadeUnlessQuiet) {
  ASSERT_TRUE(server.start(demo()));
  // Every case must exit 0. -q prints nothing, and flow del prints nothing either, while the
  // others echo the entry in state-file words. The ECMP group's id is printed as JSON under "id".
  struct Case {
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      // Older words still read; the answer uses the state file's.
      {{"oam", "meg", "add", "megIndex=7", "megType=1", "level=3"},
       "oam meg megIndex=7 type=1 megId=00 level=3 mgdInstType=0 primVid=0 mipCreation=0 ccmInterval=0\n"},
      {{"--json", "oam", "meg", "mod", "7", "primVid=70"},
       "{\"megIndex\":7,\"type\":1,\"megId\":\"00\",\"level\":3,\"mgdInstType\":0,\"primVid\":70,"
       "\"mipCreation\":0,\"ccmInterval\":0}\n"},
      {{"-q", "oam", "meg", "mod", "7", "level=4"}, ""},
      {{"tunnel", "nexthop", "add", "nextHopId=9", "physPort=2", "vlanId=20", "srcMac=02:00:00:00:00:09",
        "dstMac=02:00:00:00:00:0a"},
       "tunnel nexthop id=9 protocol=1 srcMac=02:00:00:00:00:09 dstMac=02:00:00:00:00:0a port=2 vlan=20\n"},
      // Defaults as in the state file: VXLAN, TTL 64, UDP port 4789.
      {{"tunnel", "port", "add", "index=5", "type=endpoint", "remoteIp=192.0.2.9", "localIp=192.0.2.1",
        "ecmpGroup=1"},
       "tunnel port index=5 type=1 protocol=1 remoteIp=192.0.2.9 localIp=192.0.2.1 ttl=64 ecmpGroup=1 "
       "termDestUdpPort=4789 initDestUdpPort=4789 srcUdpPort=0 useEntropy=0 tenants=\n"},
      {{"group", "add", "type=l2-interface", "vlan=300", "port=2"}, "group 0x012c0002\n"},
      {{"--json", "group", "add", "type=ecmp", "index=77"}, "{\"id\":\"0x3000004d\"}\n"},
      {{"-q", "group", "add", "type=ecmp", "index=78"}, ""},
      {{"flow", "add", "table=60 priority=5 proto=17/0xfe copyToCpu"},
       "tableId = 60 priority = 5 match: ipProto = 17/0xfe | actions: copy to cpu | idleTime = 0 hardTime = 0\n"},
      {{"--json", "flow", "mod", "table=60 priority=5 proto=17/0xfe actions=setDscp:8,copy_to_cpu"},
       "{\"table\":60,\"priority\":5,\"ipProto\":17,\"ipProtoMask\":254,\"actions\":[{\"type\":\"setDscp\","
       "\"dscp\":8},{\"type\":\"copyToCpu\"}],\"idleTime\":0,\"hardTime\":0}\n"},
      {{"flow", "del", "table=60 priority=5 proto=17/0xfe"}, ""},
  };
  for (const auto& c : cases) {
    Result r = zemta(c.args);
    EXPECT_EQ(r.status, 0) << c.args[1] << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[1] << " " << c.args[2];
  }
  // Several flows read from standard input are answered with a count rather than one line per
  // flow.
  Result r = runProgram("/bin/sh", {"-c", "printf 'table=60 priority=6 drop\\ntable=60 priority=7 drop\\n' | " +
                                              toolPath("zemta") + " flow add -"},
                        server.socket(), 30);
  EXPECT_EQ(r.out, "added 2 flows\n") << r.err;
  // Saving to standard output and piping it into a load from standard input names the source as
  // "standard input".
  r = runProgram("/bin/sh", {"-c", toolPath("zemta") + " state save - | " + toolPath("zemta") + " state load -"},
                 server.socket(), 30);
  EXPECT_EQ(r.out, "loaded standard input\n") << r.err;
}

TEST_F(ZemtaWordsTest, AnUnknownActionListsTheKnownOnes) {
  ASSERT_TRUE(server.start(demo()));
  // An unknown action is a usage error (status 2), and its message lists every action zemta knows.
  Result r = zemta({"flow", "add", "table=60 actions=teleport:3"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "zemta: unknown action \"teleport:3\" (actions: output:N setVlan:N pushVlan:N popVlan setDscp:N "
            "setQueue:N setMetadata:N copyToCpu drop setTunnel:N meter:N)\n");
}

}  // namespace
}  // namespace zemta::test
