// SPDX-License-Identifier: Apache-2.0
// Every field of every record and every action, through each way a switch
// is written down: the state file (save, load, save again), zemta's text
// (show, add, show again) and zemta's --json (turned into a state file by
// the jq line zemta(8) gives). The saved form is compared with a file
// written by hand, so a field that the saver drops fails here even when the
// loader drops it too.
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "actions.h"
#include "harness.h"

namespace zemta::test {
namespace {

using Json = nlohmann::json;

// Ports and tables first: the other records name them. No flow has the
// all-zero key (priority 0, matching anything): a walk of a table reports
// that one by its key alone, without its instructions.
const char* kEveryField = R"({
  "ports": [{"port": 1}, {"port": 2}, {"port": 3}],
  "flowTables": [{"id": 10, "name": "VLAN", "capacity": 16}, {"id": 50, "name": "Bridging", "capacity": 16},
                 {"id": 60, "name": "ACL", "capacity": 16, "miss": "cpu"}],
  "vlans": [{"vlan": 0, "maxLearned": 1000}, {"vlan": 100, "learning": true, "flood": "0x10000005",
             "maxLearned": 50, "idleTime": 20}, {"vlan": 200, "learning": false, "flood": "0x10000005"}],
  "groups": [
    {"id": "0x00640001", "buckets": [{"index": 0, "outputPort": 2, "popVlanTag": true}]},
    {"type": "l2Interface", "vlan": 100, "port": 3, "buckets": [{"index": 0, "outputPort": 3}]},
    {"type": "l2Multicast", "index": 5, "buckets": [{"index": 0, "group": "0x00640001"},
                                                    {"index": 1, "group": "0x00640003"}]},
    {"type": "l3Unicast", "index": 7, "buckets": [{"index": 0, "group": "0x00640001", "vlan": 100,
        "srcMac": "02:00:00:00:00:01", "dstMac": "02:00:00:00:00:02", "mtu": 1500}]},
    {"type": "ecmpSelect", "index": 9, "buckets": [{"index": 2, "group": "0x20000007", "weight": 3}]}
  ],
  "flows": [
    {"table": 10, "priority": 5, "vlanId": "0x1064", "vlanMask": "0x1fff", "inPort": 1, "inPortMask": "0xff",
     "gotoTable": 50, "actions": [{"type": "setVlan", "vlan": 100}, {"type": "pushVlan", "tpid": 34984},
        {"type": "popVlan"}, {"type": "setDscp", "dscp": 10}, {"type": "setQueue", "queue": 3},
        {"type": "setMetadata", "metadata": 305419896}, {"type": "copyToCpu"},
        {"type": "setTunnel", "tunnel": 7}, {"type": "meter", "meter": 4}, {"type": "output", "port": 2}]},
    {"table": 50, "priority": 7, "destMac": "00:00:5e:00:53:00", "destMacMask": "ff:ff:ff:ff:ff:00",
     "srcMac": "02:00:00:00:00:00", "srcMacMask": "ff:ff:ff:00:00:00", "etherType": 2048,
     "destIp": "10.0.0.0", "destIpMask": "255.0.0.0", "srcIp": "192.0.2.1",
     "ipProto": 6, "ipProtoMask": 254, "dscp": 8, "dscpMask": 60, "l4SrcPort": 768, "l4SrcPortMask": 65280,
     "l4DestPort": 80, "tunnelId": 9, "tunnelIdMask": 255, "group": "0x00640001", "clearActions": true,
     "cookie": "0x1234", "idleTime": 30, "hardTime": 60},
    {"table": 60, "priority": 1, "actions": [{"type": "drop"}]}
  ],
  "oam": {
    "megs": [{"megIndex": 1, "type": 1, "megId": "0102ab", "level": 3, "mgdInstType": 2, "primVid": 100,
              "mipCreation": 1, "ccmInterval": 4}],
    "meps": [{"lmepId": 9, "megIndex": 1, "mepId": 90, "ifIndex": 2, "direction": 1, "mac": "02:00:00:00:00:09",
              "ccmPriority": 5, "mlpRole": 1, "livenessPortId": 3},
             {"lmepId": 10, "megIndex": 1, "mepId": 91}],
    "mips": [{"localMpId": 4, "megIndex": 1, "ifIndex": 3, "mac": "02:00:00:00:00:04"}],
    "remoteMps": [{"rmpId": 6, "lmepId": 9, "kind": 1, "mepId": 92, "mac": "02:00:00:00:00:06"}],
    "mlpGroups": [{"mlpIndex": 2, "arch": 1, "holdOffTime": 100, "wtrTime": 300, "revertiveMode": 1,
                   "members": [9, 10]}]
  },
  "tunnels": {
    "nextHops": [{"id": 1, "protocol": 1, "srcMac": "02:00:00:00:01:01", "dstMac": "02:00:00:00:01:02",
                  "port": 2, "vlan": 20},
                 {"id": 2, "srcMac": "02:00:00:00:02:01", "dstMac": "02:00:00:00:02:02", "port": 3}],
    "ecmpGroups": [{"id": 3, "protocol": 1, "members": [1, 2]}],
    "tenants": [{"id": 100, "protocol": 1, "vnid": 5000, "mcastGroup": "239.0.0.1", "mcastNextHop": 1},
                {"id": 101, "vnid": 5001}],
    "ports": [{"index": 1, "type": "endpoint", "remoteIp": "198.51.100.2", "localIp": "198.51.100.1",
               "ttl": 32, "nextHop": 1, "termDestUdpPort": 4790, "initDestUdpPort": 4791, "srcUdpPort": 5000,
               "useEntropy": true, "tenants": [100]},
              {"index": 2, "type": 1, "protocol": 1, "remoteIp": "198.51.100.3", "localIp": "198.51.100.1",
               "ecmpGroup": 3},
              {"index": 3, "type": "access", "port": 3, "vlan": 30, "etag": 7, "untagged": true,
               "useEtag": true, "tenants": [101]}]
  }
})";

// What `zemta state save` writes for it, checked by hand: every field
// above is here, under its one name.
const char* kSaved = R"({
  "ports": [
    {"port":1,"up":true},
    {"port":2,"up":true},
    {"port":3,"up":true}
  ],
  "flowTables": [
    {"capacity":16,"id":10,"name":"VLAN"},
    {"capacity":16,"id":50,"name":"Bridging"},
    {"capacity":16,"id":60,"miss":"cpu","name":"ACL"}
  ],
  "groups": [
    {"buckets":[{"index":0,"outputPort":2,"popVlanTag":true}],"id":"0x00640001"},
    {"buckets":[{"index":0,"outputPort":3}],"id":"0x00640003"},
    {"buckets":[{"group":"0x00640001","index":0},{"group":"0x00640003","index":1}],"id":"0x10000005"},
    {"buckets":[{"dstMac":"02:00:00:00:00:02","group":"0x00640001","index":0,"mtu":1500,"srcMac":"02:00:00:00:00:01","vlan":100}],"id":"0x20000007"},
    {"buckets":[{"group":"0x20000007","index":2,"weight":3}],"id":"0x30000009"}
  ],
  "vlans": [
    {"maxLearned":1000,"vlan":0},
    {"flood":"0x10000005","idleTime":20,"learning":true,"maxLearned":50,"vlan":100},
    {"flood":"0x10000005","learning":false,"vlan":200}
  ],
  "flows": [
    {"actions":[{"type":"setVlan","vlan":100},{"tpid":34984,"type":"pushVlan"},{"type":"popVlan"},{"dscp":10,"type":"setDscp"},{"queue":3,"type":"setQueue"},{"metadata":305419896,"type":"setMetadata"},{"type":"copyToCpu"},{"tunnel":7,"type":"setTunnel"},{"meter":4,"type":"meter"},{"port":2,"type":"output"}],"gotoTable":50,"inPort":"0x1","inPortMask":"0xff","priority":5,"table":10,"vlanId":"0x1064","vlanMask":"0x1fff"},
    {"clearActions":true,"cookie":"0x1234","destIp":"10.0.0.0","destIpMask":"255.0.0.0","destMac":"00:00:5e:00:53:00","destMacMask":"ff:ff:ff:ff:ff:00","dscp":"0x08","dscpMask":"0x3c","etherType":"0x0800","etherTypeMask":"0xffff","group":"0x00640001","hardTime":60,"idleTime":30,"ipProto":"0x06","ipProtoMask":"0xfe","l4DestPort":"0x0050","l4DestPortMask":"0xffff","l4SrcPort":"0x0300","l4SrcPortMask":"0xff00","priority":7,"srcIp":"192.0.2.1","srcIpMask":"255.255.255.255","srcMac":"02:00:00:00:00:00","srcMacMask":"ff:ff:ff:00:00:00","table":50,"tunnelId":"0x9","tunnelIdMask":"0xff"},
    {"actions":[{"type":"drop"}],"priority":1,"table":60}
  ],
  "oam": {"megs":[{"ccmInterval":4,"level":3,"megId":"0102ab","megIndex":1,"mgdInstType":2,"mipCreation":1,"primVid":100,"type":1}],"meps":[{"ccmPriority":5,"direction":1,"ifIndex":2,"livenessPortId":3,"lmepId":9,"mac":"02:00:00:00:00:09","megIndex":1,"mepId":90,"mlpRole":1},{"ccmPriority":0,"direction":0,"ifIndex":0,"livenessPortId":0,"lmepId":10,"mac":"00:00:00:00:00:00","megIndex":1,"mepId":91,"mlpRole":0}],"mips":[{"ifIndex":3,"localMpId":4,"mac":"02:00:00:00:00:04","megIndex":1}],"mlpGroups":[{"arch":1,"holdOffTime":100,"members":[9,10],"mlpIndex":2,"revertiveMode":1,"wtrTime":300}],"remoteMps":[{"kind":1,"lmepId":9,"mac":"02:00:00:00:00:06","mepId":92,"rmpId":6}]},
  "tunnels": {"ecmpGroups":[{"id":3,"members":[1,2],"protocol":1}],"nextHops":[{"dstMac":"02:00:00:00:01:02","id":1,"port":2,"protocol":1,"srcMac":"02:00:00:00:01:01","vlan":20},{"dstMac":"02:00:00:00:02:02","id":2,"port":3,"protocol":1,"srcMac":"02:00:00:00:02:01","vlan":0}],"ports":[{"index":1,"initDestUdpPort":4791,"localIp":"198.51.100.1","nextHop":1,"protocol":1,"remoteIp":"198.51.100.2","srcUdpPort":5000,"tenants":[100],"termDestUdpPort":4790,"ttl":32,"type":1,"useEntropy":true},{"ecmpGroup":3,"index":2,"initDestUdpPort":4789,"localIp":"198.51.100.1","protocol":1,"remoteIp":"198.51.100.3","srcUdpPort":0,"tenants":[],"termDestUdpPort":4789,"ttl":64,"type":1,"useEntropy":false},{"etag":7,"index":3,"port":3,"protocol":1,"tenants":[101],"type":2,"untagged":true,"useEtag":true,"vlan":30}],"tenants":[{"id":100,"mcastGroup":"239.0.0.1","mcastNextHop":1,"protocol":1,"vnid":5000},{"id":101,"protocol":1,"vnid":5001}]}
}
)";

// The ports and tables alone, for a switch that the other forms fill.
std::string portsAndTables() {
  Json j = Json::parse(kEveryField);
  return Json{{"ports", j["ports"]}, {"flowTables", j["flowTables"]}}.dump();
}

Result sh(const Server& server, const std::string& script) {
  std::string cmd = "zemta() { " + toolPath("zemta") + " \"$@\"; }; " + script;
  return runProgram("/bin/sh", {"-c", cmd}, server.socket(), 60);
}

std::string saved(const Server& server) {
  Result r = server.tool("zemta", {"state", "save", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

class RoundTripTest : public ServerTest {};

TEST_F(RoundTripTest, TheSaverWritesEveryFieldAndLoadsBackTheSame) {
  ASSERT_TRUE(server.start(kEveryField));
  std::string once = saved(server);
  EXPECT_EQ(once, kSaved);
  Server copy;
  ASSERT_TRUE(copy.start(once));
  EXPECT_EQ(saved(copy), once);
  copy.stop();
}

TEST_F(RoundTripTest, ZemtaTextAddsBackTheSameRecords) {
  ASSERT_TRUE(server.start(kEveryField));
  Server copy;
  ASSERT_TRUE(copy.start(portsAndTables()));
  const std::string from = "ZEMTA_SOCKET=" + server.socket() + " ";
  Result r = sh(copy, from + "zemta group show | zemta group add - && " + from +
                          "zemta flow show | zemta flow add - && "
                          // The VLANs' show is prose with counters: their words, as zemta(8) gives them.
                          "zemta vlan set 0 max=1000 && zemta vlan set 100 learning=on flood=0x10000005 "
                          "maxLearned=50 idle=20 && zemta vlan set 200 learning=off flood=0x10000005 && "
                          "for object in oam tunnel; do " + from +
                          "zemta $object | while read o table words; do zemta -q $o $table add $words || exit 1; "
                          "done || exit 1; done");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* object : {"group", "flow", "oam", "tunnel"})
    // A group's duration counts the seconds since each server made it.
    EXPECT_EQ(zeroDurations(copy.tool("zemta", {object}).out), zeroDurations(server.tool("zemta", {object}).out))
        << object;
  EXPECT_EQ(saved(copy), kSaved);
  copy.stop();
}

TEST_F(RoundTripTest, ZemtaJsonIsTheStateFilesForm) {
  ASSERT_TRUE(server.start(kEveryField));
  Server copy;
  ASSERT_TRUE(copy.start(portsAndTables()));
  // The line zemta(8) gives, into a live load.
  const std::string from = "ZEMTA_SOCKET=" + server.socket() + " ";
  Result r = sh(copy, "for o in group vlan flow oam tunnel; do " + from +
                          "zemta --json $o; done | jq -s 'add | del(.groups[].stats, .vlans[].stats)' | "
                          "zemta state load -");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(saved(copy), kSaved);
  // Each show is one document, and its sections are the state file's.
  for (const char* object : {"group", "vlan", "flow", "oam", "tunnel", "table", "port"}) {
    r = server.tool("zemta", {"--json", object});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NO_THROW(Json::parse(r.out)) << object << ": " << r.out;
  }
  Json saved = Json::parse(kSaved);
  EXPECT_EQ(Json::parse(server.tool("zemta", {"--json", "oam"}).out)["oam"], saved["oam"]);
  EXPECT_EQ(Json::parse(server.tool("zemta", {"--json", "tunnel"}).out)["tunnels"], saved["tunnels"]);
  copy.stop();
}

// zemta and zemtad carry the project's one version; the eight tools keep
// their own texts (their tests pin them).
TEST(Versions, ZemtaAndZemtadPrintTheProjectVersion) {
  EXPECT_EQ(runProgram(toolPath("zemta"), {"--version"}, "", 10).out, "zemta " ZEMTA_VERSION "\n");
  EXPECT_EQ(runProgram(std::string(ZEMTA_BIN_DIR) + "/zemtad", {"--version"}, "", 10).out,
            "zemtad " ZEMTA_VERSION "\n");
}

// Every action the table names is in the pages and in zemta's help, by the
// name the state file uses.
TEST(ActionNames, EveryActionIsListedWhereUsersLook) {
  std::string help = runProgram(toolPath("zemta"), {"flow", "--help"}, "", 10).out;
  for (const char* page : {"zemta.8.scd", "zemta-state.5.scd", "zemta-pipeline.7.scd"}) {
    std::ifstream f(examplePath(std::string("../docs/") + page));
    ASSERT_TRUE(f) << page;
    std::string text((std::istreambuf_iterator<char>(f)), {});
    // As a word of the text (*name*) or a row of a table ("|  name").
    for (const auto& a : kActionNames)
      EXPECT_TRUE(text.find(std::string("*") + a.name + "*") != std::string::npos ||
                  text.find(std::string("|  ") + a.name + "\n") != std::string::npos)
          << page << ": " << a.name;
  }
  for (const auto& a : kActionNames)
    EXPECT_NE(help.find(std::string(" ") + a.name + (a.argKey ? ":" : "")), std::string::npos) << a.name << help;
}

}  // namespace
}  // namespace zemta::test
