// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "decode.h"
#include "state/state_file.h"

namespace zemta {
namespace {

// Loads tunnel tables from JSON text through loadStateText and checks what the tunnel store then
// holds. load makes the given text the value of a top-level "tunnels" key and names the source
// t.json. It returns the result flag and error text as a Loaded pair. The fixture builds Tables on
// a manual clock and calls defineDefaults before each test. One test reads every table back
// through the store's Get calls. The other feeds a list of bad inputs, each into fresh tables, and
// matches the start of each error against the expected path and reason.
struct Loaded {
  bool ok;
  std::string err;
};

Loaded load(const std::string& tunnels, Tables& tables) {
  Log log(stderr);
  FaultRules faults;
  std::string err;
  // The concatenation yields {"tunnels": <text>}, so every error path the loader reports starts
  // with $.tunnels.
  bool ok = loadStateText(R"({"tunnels": )" + tunnels + "}", "t.json", tables, log, faults, &err);
  return {ok, err};
}

class TunnelStateTest : public ::testing::Test {
 protected:
  void SetUp() override { tables.defineDefaults(); }
  ManualClock clock;
  Tables tables{clock};
};

TEST_F(TunnelStateTest, LoadsEveryTableWhateverTheKeyOrder) {
  // Ports come first in the file but name what follows them.
  Loaded r = load(R"({
    "ports": [
      {"type": "access", "index": 1, "port": 3, "vlan": 100, "untagged": true, "tenants": [10, 7]},
      {"type": "endpoint", "index": 2, "remoteIp": "192.0.2.9", "localIp": "192.0.2.1",
       "ecmpGroup": 4, "srcUdpPort": 5000},
      {"type": 3, "index": 5, "protocol": 9}],
    "tenants": [{"id": 7, "vnid": 70}, {"id": 10, "vnid": 100, "mcastGroup": "224.0.0.1",
                 "mcastNextHop": 2}],
    "ecmpGroups": [{"id": 4, "members": [2, 1]}],
    "nextHops": [{"id": 1, "srcMac": "00:11:22:aa:bb:cc", "dstMac": "02:00:00:00:00:01",
                  "port": 1, "vlan": 10},
                 {"id": 2, "protocol": "0x2", "srcMac": "00:00:00:00:00:01",
                  "dstMac": "00:00:00:00:00:02", "port": 2}]
  })", tables);
  // Streaming the error into the assertion shows the loader's reason if the file is refused.
  ASSERT_TRUE(r.ok) << r.err;
  const TunnelStore& t = tables.tunnels;

  zemtaTunnelPortConfig_t pc{};
  zemtaTunnelPortStatus_t ps{};
  // The access port given index 1 is read back under portid::make(2, 1); fields it leaves out take
  // defaults, and its two listed tenants show up as tenantCount.
  ASSERT_EQ(t.getPort(portid::make(2, 1), &pc, &ps), ZEMTA_E_NONE);
  EXPECT_EQ(pc.type, ZEMTA_TUNNEL_PORT_ACCESS);
  EXPECT_EQ(pc.protocol, ZEMTA_TUNNEL_PROTO_VXLAN);  // the default
  EXPECT_EQ(pc.cfg.access.physPort, 3u);
  EXPECT_EQ(pc.cfg.access.vlanId, 100u);
  EXPECT_EQ(pc.cfg.access.untagged, 1u);
  EXPECT_EQ(ps.tenantCount, 2u);

  ASSERT_EQ(t.getPort(portid::make(1, 2), &pc, &ps), ZEMTA_E_NONE);
  EXPECT_EQ(pc.cfg.endpoint.remoteIp, 0xc0000209u);
  EXPECT_EQ(pc.cfg.endpoint.localIp, 0xc0000201u);
  EXPECT_EQ(pc.cfg.endpoint.ttl, 64u);
  EXPECT_EQ(pc.cfg.endpoint.ecmp, 1u);
  EXPECT_EQ(pc.cfg.endpoint.nextHopId, 4u);
  EXPECT_EQ(pc.vxlan.termDestUdpPort, 4789u);
  EXPECT_EQ(pc.vxlan.initDestUdpPort, 4789u);
  EXPECT_EQ(pc.vxlan.srcUdpPort, 5000u);

  // 0x30005 is portid::make(3, 5): a type given as a plain number is kept as is, and so is its
  // protocol.
  ASSERT_EQ(t.getPort(0x30005, &pc, nullptr), ZEMTA_E_NONE);
  EXPECT_EQ(pc.type, 3u);
  EXPECT_EQ(pc.protocol, 9u);

  zemtaTunnelTenantConfig_t tc{};
  // Tenant 10's mcastGroup is read back as 0xe0000001, and its flood next hop stays 2.
  ASSERT_EQ(t.getTenant(10, &tc, nullptr), ZEMTA_E_NONE);
  EXPECT_EQ(tc.mcastIp, 0xe0000001u);
  EXPECT_EQ(tc.mcastNextHopId, 2u);

  zemtaTunnelNextHopConfig_t nc{};
  zemtaTunnelNextHopStatus_t ns{};
  // A protocol given as the string "0x2" is read as hex.
  ASSERT_EQ(t.getNextHop(2, &nc, &ns), ZEMTA_E_NONE);
  EXPECT_EQ(nc.protocol, 2u);
  EXPECT_EQ(ns.refCount, 2u);  // a member and a tenant's flood
  ASSERT_EQ(t.getNextHop(1, &nc, nullptr), ZEMTA_E_NONE);
  const uint8_t mac[6] = {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc};
  EXPECT_EQ(memcmp(nc.srcMac, mac, 6), 0);

  zemtaTunnelEcmpGroupStatus_t gs{};
  // Group 4's one reference is endpoint 2, and its two members are next hops 2 and 1.
  ASSERT_EQ(t.getEcmpGroup(4, nullptr, &gs), ZEMTA_E_NONE);
  EXPECT_EQ(gs.refCount, 1u);
  EXPECT_EQ(gs.memberCount, 2u);
}

TEST_F(TunnelStateTest, RefusesBadFilesNamingThePathAndReason) {
  // nh is a nextHops entry for next hop 1 on port 1, without the outer braces. Cases splice it in
  // when they need a next hop to exist.
  const std::string nh = R"("nextHops": [{"id": 1, "srcMac": "00:00:00:00:00:01",
                                           "dstMac": "00:00:00:00:00:02", "port": 1}])";
  struct Case {
    const char* name;
    std::string tunnels;
    std::string err;
  };
  // The "next hop twice" case drops nh's closing bracket so it can append a second entry with the
  // same ID. Entry indices count from 0, so the duplicate is reported at [1].
  const Case cases[] = {
      {"not an object", "[]", "$.tunnels: expected an object"},
      {"unknown table", R"({"routes": []})", "$.tunnels.routes: unknown key"},
      {"unknown key in an entry", R"({"tenants": [{"id": 1, "vnid": 1, "colour": 1}]})",
       "$.tunnels.tenants[0].colour: unknown key"},
      {"next hop 0", R"({"nextHops": [{"id": 0, "srcMac": "00:00:00:00:00:01",
                                       "dstMac": "00:00:00:00:00:02", "port": 1}]})",
       "$.tunnels.nextHops[0].id: next hop IDs start at 1 (0 means none)"},
      {"next hop twice", "{" + nh.substr(0, nh.size() - 1) + R"(, {"id": 1, "srcMac":
         "00:00:00:00:00:01", "dstMac": "00:00:00:00:00:02", "port": 1}]})",
       "$.tunnels.nextHops[1].id: next hop 1 listed twice"},
      {"next hop on a missing port", R"({"nextHops": [{"id": 1, "srcMac": "00:00:00:00:00:01",
         "dstMac": "00:00:00:00:00:02", "port": 99}]})",
       "$.tunnels.nextHops[0].port: port 99 does not exist"},
      {"bad MAC", R"({"nextHops": [{"id": 1, "srcMac": "00:00:00:00:01",
         "dstMac": "00:00:00:00:00:02", "port": 1}]})",
       "$.tunnels.nextHops[0].srcMac: expected a MAC address"},
      {"missing member", "{" + nh + R"(, "ecmpGroups": [{"id": 3, "members": [1, 2]}]})",
       "$.tunnels.ecmpGroups[0].members[1]: next hop 2 does not exist"},
      {"member twice", "{" + nh + R"(, "ecmpGroups": [{"id": 3, "members": [1, 1]}]})",
       "$.tunnels.ecmpGroups[0].members[1]: member listed twice"},
      {"member not a number", "{" + nh + R"(, "ecmpGroups": [{"id": 3, "members": ["one"]}]})",
       "$.tunnels.ecmpGroups[0].members[0]: expected an ID"},
      {"missing flood next hop", R"({"tenants": [{"id": 1, "vnid": 1, "mcastNextHop": 4}]})",
       "$.tunnels.tenants[0].mcastNextHop: next hop 4 does not exist"},
      {"VXLAN VNID over 24 bits", R"({"tenants": [{"id": 1, "vnid": 16777216}]})",
       "$.tunnels.tenants[0].vnid: a VXLAN VNID has 24 bits"},
      {"bad multicast address", R"({"tenants": [{"id": 1, "vnid": 1, "mcastGroup": "224.0.0"}]})",
       "$.tunnels.tenants[0].mcastGroup: expected an IPv4 address"},
      {"unknown protocol name", R"({"tenants": [{"id": 1, "vnid": 1, "protocol": "gre"}]})",
       "$.tunnels.tenants[0].protocol: expected \"vxlan\" or a number"},
      {"unknown port type name", R"({"ports": [{"type": "trunk", "index": 1}]})",
       "$.tunnels.ports[0].type: expected \"endpoint\" or \"access\" or a number"},
      {"physical port type", R"({"ports": [{"type": 0, "index": 1}]})",
       "$.tunnels.ports[0].type: type 0 is a physical port"},
      {"index over 16 bits", R"({"ports": [{"type": 3, "index": 65536}]})",
       "$.tunnels.ports[0].index: out of range"},
      {"endpoint key on an access port",
       R"({"ports": [{"type": "access", "index": 1, "port": 1, "ttl": 3}]})",
       "$.tunnels.ports[0].ttl: only for endpoints"},
      {"access key on another type", R"({"ports": [{"type": 3, "index": 1, "vlan": 3}]})",
       "$.tunnels.ports[0].vlan: only for access ports"},
      {"endpoint without a target", "{" + nh + R"(, "ports": [{"type": "endpoint", "index": 1,
         "remoteIp": "192.0.2.2", "localIp": "192.0.2.1"}]})",
       "$.tunnels.ports[0]: give one of nextHop and ecmpGroup"},
      {"endpoint with both targets", "{" + nh + R"(, "ports": [{"type": "endpoint", "index": 1,
         "remoteIp": "192.0.2.2", "localIp": "192.0.2.1", "nextHop": 1, "ecmpGroup": 1}]})",
       "$.tunnels.ports[0]: give one of nextHop and ecmpGroup"},
      {"endpoint to a missing group", "{" + nh + R"(, "ports": [{"type": "endpoint", "index": 1,
         "remoteIp": "192.0.2.2", "localIp": "192.0.2.1", "ecmpGroup": 1}]})",
       "$.tunnels.ports[0].ecmpGroup: ECMP group 1 does not exist"},
      {"UDP ports on a non-VXLAN endpoint", "{" + nh + R"(, "ports": [{"type": "endpoint",
         "index": 1, "protocol": 5, "remoteIp": "192.0.2.2", "localIp": "192.0.2.1",
         "nextHop": 1, "useEntropy": true}]})",
       "$.tunnels.ports[0].useEntropy: only for VXLAN endpoints"},
      {"port twice", R"({"ports": [{"type": 3, "index": 1}, {"type": "0x3", "index": 1}]})",
       "$.tunnels.ports[1]: a port of type 3 with index 1 is listed twice"},
      {"tenant 0 on a port", R"({"tenants": [{"id": 0, "vnid": 1}],
                                 "ports": [{"type": 3, "index": 1, "tenants": [0]}]})",
       "$.tunnels.ports[0].tenants[0]: tenant 0 cannot be bound to a port"},
      {"missing tenant on a port", R"({"ports": [{"type": 3, "index": 1, "tenants": [8]}]})",
       "$.tunnels.ports[0].tenants[0]: tenant 8 does not exist"},
  };
  for (const Case& c : cases) {
    // Each case gets its own clock and tables, so nothing a refused load left behind reaches the
    // next case.
    ManualClock clock;
    Tables fresh{clock};
    fresh.defineDefaults();
    Loaded r = load(c.tunnels, fresh);
    EXPECT_FALSE(r.ok) << c.name;
    // rfind from position 0 can only match at the start. The message must therefore begin with the
    // file name, path and reason, but it may carry more text after them.
    EXPECT_EQ(r.err.rfind("t.json: " + c.err, 0), 0u) << c.name << "\n  got: " << r.err;
  }
}

}  // namespace
}  // namespace zemta
