// SPDX-License-Identifier: Apache-2.0
// brunith against a real server: the four tunnel tables with every kind of
// entry, the tenant and member lists, failing calls, and registration.
#include <string>

#include "harness.h"

namespace zemta::test {
namespace {

// Each table prints its header line and then either its entries or its own "No ... found" line, so
// every expected output below is built by joining these pieces in the fixed order: tenant, port,
// next hop, ECMP.
const std::string kTenantHeader = "--- Tunnel Tenant Table ---\n";
const std::string kPortHeader = "--- Tunnel Port Table ---\n";
const std::string kNextHopHeader = "--- Tunnel Next Hop Table ---\n";
const std::string kEcmpHeader = "--- Tunnel ECMP Next Hop Table ---\n";
const std::string kNoTenants = "No tunnel tenant entries found.\n";
const std::string kNoPorts = "No tunnel port entries found.\n";
const std::string kNoNextHops = "No tunnel next hop entries found.\n";
const std::string kNoEcmpGroups = "No tunnel ECMP next hop entries found.\n";

// Builds the server's start state from a raw JSON object of tunnel tables and a raw JSON array of
// fault rules, with no fault rules by default; for example state("{}") gives {"tunnels": {},
// "faults": []}.
std::string state(const std::string& tunnels, const std::string& faults = "[]") {
  return R"({"tunnels": )" + tunnels + R"(, "faults": )" + faults + "}";
}

// A next hop whose fields do not matter to the case.
std::string plainNextHop(const std::string& id) {
  // The id is pasted in as raw JSON text, so callers can pass values past the signed 32-bit range,
  // such as "4294967295".
  return R"({"id": )" + id +
         R"(, "srcMac": "02:00:00:00:00:01", "dstMac": "02:00:00:00:00:02", "port": 1})";
}

// Expected printout of plainNextHop(id) once the tool has seen it: "02:00:00:00:00:01" shows as
// "0200.0000.0001", the two MAC lines end in "\r\n", and VLAN shows 0 because the JSON gives none.
// The id is text because the tool prints it signed, so 4294967295 must be passed as "-1".
std::string plainNextHopBlock(const std::string& id, int refCount) {
  return "next hop ID = " + id +
         "\n\tProtocol  = vxlan\n\tMAC SA    = 0200.0000.0001\r\n"
         "\tMAC DA    = 0200.0000.0002\r\n\tPhys port = 1\n\tVLANID    = 0\n"
         "\tStatus:\n\t\tReference count = " +
         std::to_string(refCount) + "\n";
}

class Brunith : public ServerTest {};

// With no state at all, all four tables are empty and the exit status is 0.
TEST_F(Brunith, EmptyTablesEachNameTheirTable) {
  ASSERT_TRUE(server.start());
  const std::string expected = kTenantHeader + kNoTenants + kPortHeader + kNoPorts +
                               kNextHopHeader + kNoNextHops + kEcmpHeader + kNoEcmpGroups;
  Result r = server.tool("brunith");
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, 0);
  // Arguments are ignored, whatever they look like.
  Result args = server.tool("brunith", {"--help", "-x", "60"});
  EXPECT_EQ(args.out, expected);
  EXPECT_EQ(args.status, 0);
}

// The tenants are listed as 0, 10, 2147483649, in ascending unsigned key order whatever their
// order in the JSON. Values are printed as signed 32-bit: 2147483649 - 4294967296 = -2147483647,
// and VNID 4294967295 prints as -1. Protocol 2 prints as "unknown", and an absent protocol prints
// as vxlan. An absent mcastGroup or mcastNextHop prints as zero.
TEST_F(Brunith, TenantsStartWithKeyZeroAndPrintIdsAsSigned) {
  ASSERT_TRUE(server.start(state(R"({
    "nextHops": [{"id": 1, "srcMac": "00:11:22:aa:bb:cc", "dstMac": "02:00:00:00:00:01",
                  "port": 3, "vlan": 100}],
    "tenants": [
      {"id": 10, "vnid": 5000, "mcastGroup": "224.0.0.1", "mcastNextHop": 1},
      {"id": 2147483649, "protocol": 2, "vnid": 4294967295, "mcastGroup": "239.255.255.250"},
      {"id": 0, "vnid": 1}]})")));
  Result r = server.tool("brunith");
  EXPECT_EQ(r.out,
            kTenantHeader +
                "tunnel ID = 0\n\tProtocol  = vxlan\n\tVNID      = 1\n\tMcast Grp = 0.0.0.0\n"
                "\tMcast NHID  = 0\n\tStatus:\n\t\tReference count = 0\n"
                "tunnel ID = 10\n\tProtocol  = vxlan\n\tVNID      = 5000\n"
                "\tMcast Grp = 224.0.0.1\n\tMcast NHID  = 1\n\tStatus:\n\t\tReference count = 0\n"
                "tunnel ID = -2147483647\n\tProtocol  = unknown\n\tVNID      = -1\n"
                "\tMcast Grp = 239.255.255.250\n\tMcast NHID  = 0\n\tStatus:\n"
                "\t\tReference count = 0\n" +
                kPortHeader + kNoPorts + kNextHopHeader +
                // The MAC lines alone end in "\r\n"; the next hop is held by
                // tenant 10's flooding.
                "next hop ID = 1\n\tProtocol  = vxlan\n\tMAC SA    = 0011.22aa.bbcc\r\n"
                "\tMAC DA    = 0200.0000.0001\r\n\tPhys port = 3\n\tVLANID    = 100\n"
                "\tStatus:\n\t\tReference count = 1\n" +
                kEcmpHeader + kNoEcmpGroups);
  EXPECT_EQ(r.status, 0);
}

// The port ID is printed in hex as type << 16 | index, so type 1 index 1 gives 10001 and type
// 32769 (0x8001) index 65535 (0xffff) gives 8001ffff. Ports are listed in that key order:
// endpoint, access, 3, then 32769. Tenant 7 is listed by two ports, so its reference count is 2.
// Tenant lists print in ascending order, so [9, 7] prints as "7 9". Types other than endpoint and
// access print only their protocol and status.
TEST_F(Brunith, PortsByTypeWithTheirTenantLists) {
  ASSERT_TRUE(server.start(state(R"({
    "nextHops": [)" + plainNextHop("1") + R"(],
    "tenants": [{"id": 7, "vnid": 70}, {"id": 9, "vnid": 90}],
    "ports": [
      {"type": "access", "index": 1, "port": 3, "vlan": 100, "etag": 7, "untagged": true,
       "tenants": [9, 7]},
      {"type": "access", "index": 2, "protocol": 4, "port": 4, "vlan": 4095, "useEtag": true},
      {"type": "endpoint", "index": 1, "protocol": 5, "remoteIp": "192.0.2.9",
       "localIp": "192.0.2.1", "ttl": 16, "nextHop": 1, "tenants": [7]},
      {"type": 3, "index": 5},
      {"type": 32769, "index": 65535, "protocol": 1}]})")));
  Result r = server.tool("brunith");
  // Tenant 7 is named by access port 1 and by the endpoint, which gives the reference count of 2.
  const std::string tenant7 =
      "tunnel ID = 7\n\tProtocol  = vxlan\n\tVNID      = 70\n\tMcast Grp = 0.0.0.0\n"
      "\tMcast NHID  = 0\n\tStatus:\n\t\tReference count = 2\n";
  const std::string tenant9 =
      "tunnel ID = 9\n\tProtocol  = vxlan\n\tVNID      = 90\n\tMcast Grp = 0.0.0.0\n"
      "\tMcast NHID  = 0\n\tStatus:\n\t\tReference count = 1\n";
  EXPECT_EQ(r.out,
            kTenantHeader + tenant7 + tenant9 + kPortHeader +
                // Any protocol but VXLAN gets its identifier line on an endpoint.
                "port ID  = 10001 (type = 1, index = 1)\n\tProtocol  = unknown\n"
                "\tType      = ENDPOINT\n\tRemote IP  = 192.0.2.9\n\tLocal IP   = 192.0.2.1\n"
                "\tTTL        = 16\n\tECMP       = False\n\tNexthop ID = 1\n"
                "\tUnknown tunnelProtocol identifier (5)\n"
                "\tStatus:\n\t\tReference count = 1\n\t\tTenant count = 1 (tenant IDs: 7)\n"
                // Access ports show no protocol block, whatever the protocol.
                "port ID  = 20001 (type = 2, index = 1)\n\tProtocol  = vxlan\n"
                "\tType      = ACCESS PORT\n\tPhys port = 3\n\tVLAN ID   = 100\n"
                "\tUntagged  = True\n\tETAG      = 7\n\tUse ETAG  = False\n"
                "\tStatus:\n\t\tReference count = 2\n\t\tTenant count = 2 (tenant IDs: 7 9)\n"
                "port ID  = 20002 (type = 2, index = 2)\n\tProtocol  = unknown\n"
                "\tType      = ACCESS PORT\n\tPhys port = 4\n\tVLAN ID   = 4095\n"
                "\tUntagged  = False\n\tETAG      = 0\n\tUse ETAG  = True\n"
                "\tStatus:\n\t\tReference count = 0\n\t\tTenant count = 0\n"
                "port ID  = 30005 (type = 3, index = 5)\n\tProtocol  = vxlan\n"
                "\tStatus:\n\t\tReference count = 0\n\t\tTenant count = 0\n"
                "port ID  = 8001ffff (type = 32769, index = 65535)\n\tProtocol  = vxlan\n"
                "\tStatus:\n\t\tReference count = 0\n\t\tTenant count = 0\n" +
                kNextHopHeader + plainNextHopBlock("1", 1) + kEcmpHeader + kNoEcmpGroups);
  EXPECT_EQ(r.status, 0);
}

// The fault key 196609 is 0x30001, which is type 3, index 1, so only port 30001's tenant walk
// fails. That port still reports a tenant count of 1 but an empty ID list. Port 30002, which has
// the same tenant, is unaffected.
TEST_F(Brunith, TenantCountWithAWalkThatYieldsNothing) {
  ASSERT_TRUE(server.start(state(R"({
    "tenants": [{"id": 7, "vnid": 70}],
    "ports": [{"type": 3, "index": 1, "tenants": [7]}, {"type": 3, "index": 2, "tenants": [7]}]})",
                                 R"([{"call": "zemtaTunnelPortTenantNextGet", "key": 196609,
                                      "status": -1}])")));
  Result r = server.tool("brunith");
  const std::string port = "\tProtocol  = vxlan\n\tStatus:\n\t\tReference count = 1\n";
  // The comparison starts at the port header, so the tenant table is left out of this check.
  EXPECT_EQ(r.out.substr(r.out.find(kPortHeader)),
            kPortHeader + "port ID  = 30001 (type = 3, index = 1)\n" + port +
                "\t\tTenant count = 1 (tenant IDs:)\n" +
                "port ID  = 30002 (type = 3, index = 2)\n" + port +
                "\t\tTenant count = 1 (tenant IDs: 7)\n" + kNextHopHeader + kNoNextHops +
                kEcmpHeader + kNoEcmpGroups);
  EXPECT_EQ(r.status, 0);
}

// The next hops are listed 12, 13, 14, 4294967295 (the last printed as -1). Each next hop's
// reference count is the number of groups that list it as a member: 13 is in groups 6, 8 and
// 2147483648, which gives 3. Group 6 has a reference count of 1 because the endpoint points at it
// with ECMP True. Members print in ascending unsigned order, so [4294967295, 13] prints as "13,
// -1". "ID" is singular for one member and "IDs" is plural for more. The fault on group 8's member
// walk leaves its count of 1 but empties its list. A group with no members prints no parentheses.
// The TTL of 64 and terminator port 4789 are the values printed when the JSON gives none.
TEST_F(Brunith, EcmpGroupsWithTheirMemberLists) {
  ASSERT_TRUE(server.start(
      state(R"({
    "nextHops": [)" + plainNextHop("4294967295") + "," + plainNextHop("14") + "," +
                plainNextHop("13") + "," + plainNextHop("12") + R"(],
    "ecmpGroups": [
      {"id": 5, "members": [12]},
      {"id": 6, "members": [14, 12, 13]},
      {"id": 7, "protocol": 3},
      {"id": 8, "members": [13]},
      {"id": 2147483648, "members": [4294967295, 13]}],
    "ports": [{"type": "endpoint", "index": 2, "remoteIp": "198.51.100.7",
               "localIp": "198.51.100.1", "ecmpGroup": 6, "initDestUdpPort": 4790,
               "srcUdpPort": 49152, "useEntropy": true}]})",
            R"([{"call": "zemtaTunnelEcmpNextHopGroupMemberNextGet", "key": 8, "status": -5}])")));
  Result r = server.tool("brunith");
  EXPECT_EQ(r.out,
            kTenantHeader + kNoTenants + kPortHeader +
                "port ID  = 10002 (type = 1, index = 2)\n\tProtocol  = vxlan\n"
                "\tType      = ENDPOINT\n\tRemote IP  = 198.51.100.7\n"
                "\tLocal IP   = 198.51.100.1\n\tTTL        = 64\n\tECMP       = True\n"
                "\tNexthop ID = 6\n"
                "\tTerminator dest UDP port      = 4789\n"
                "\tInitiator dest UDP port       = 4790\n"
                "\tSource UDP port if no entropy = 49152\n"
                "\tUse entropy                   = True\n"
                "\tStatus:\n\t\tReference count = 0\n\t\tTenant count = 0\n" +
                kNextHopHeader + plainNextHopBlock("12", 2) + plainNextHopBlock("13", 3) +
                plainNextHopBlock("14", 1) + plainNextHopBlock("-1", 1) + kEcmpHeader +
                "ECMP Next Hop Group ID  = 5 \n\tProtocol  = vxlan\n\tStatus:\n"
                "\t\tReference count = 0\n\t\tMember count = 1 (Member Next Hop ID: 12)\n"
                "ECMP Next Hop Group ID  = 6 \n\tProtocol  = vxlan\n\tStatus:\n"
                "\t\tReference count = 1\n"
                "\t\tMember count = 3 (Member Next Hop IDs: 12, 13, 14)\n"
                "ECMP Next Hop Group ID  = 7 \n\tProtocol  = unknown\n\tStatus:\n"
                "\t\tReference count = 0\n\t\tMember count = 0\n"
                "ECMP Next Hop Group ID  = 8 \n\tProtocol  = vxlan\n\tStatus:\n"
                "\t\tReference count = 0\n\t\tMember count = 1 (Member Next Hop ID: )\n"
                "ECMP Next Hop Group ID  = -2147483648 \n\tProtocol  = vxlan\n\tStatus:\n"
                "\t\tReference count = 0\n"
                "\t\tMember count = 2 (Member Next Hop IDs: 13, -1)\n");
  EXPECT_EQ(r.status, 0);
}

// A failing Get prints an error with the key in hex and the walk goes on to the next key. Tenant
// 10 prints as "a", port 131073 prints as 20001, next hop 4294967294 prints as fffffffe, and group
// 2147483648 prints as 80000000. Next hop 3, which no group holds, still sorts before fffffffe.
// These per-entry errors leave the exit status at 0.
TEST_F(Brunith, FailedGetShowsTheKeyInHexAndTheWalkGoesOn) {
  ASSERT_TRUE(server.start(state(
      R"({
    "nextHops": [)" + plainNextHop("4294967294") + "," + plainNextHop("3") + R"(],
    "ecmpGroups": [{"id": 2147483648}],
    "tenants": [{"id": 10, "vnid": 1}, {"id": 11, "vnid": 2}, {"id": 12, "vnid": 3}],
    "ports": [{"type": "access", "index": 1, "port": 1}]})",
      R"([{"call": "zemtaTunnelTenantGet", "key": 10, "status": -1},
          {"call": "zemtaTunnelTenantNextGet", "key": 11, "status": -8},
          {"call": "zemtaTunnelPortGet", "key": 131073, "status": -8},
          {"call": "zemtaTunnelNextHopGet", "key": 4294967294, "status": -5},
          {"call": "zemtaTunnelEcmpNextHopGroupGet", "key": 2147483648, "status": -3}])")));
  Result r = server.tool("brunith");
  // Tenant 12 is never reached: a failing NextGet ends its walk silently.
  EXPECT_EQ(r.out,
            kTenantHeader + "Error retrieving data for tunnel tenant entry. (id = a, rc = -1)\n" +
                "tunnel ID = 11\n\tProtocol  = vxlan\n\tVNID      = 2\n\tMcast Grp = 0.0.0.0\n"
                "\tMcast NHID  = 0\n\tStatus:\n\t\tReference count = 0\n" +
                kPortHeader +
                "Error retrieving data for tunnel port entry. (id = 20001, rc = -8)\n" +
                kNextHopHeader + plainNextHopBlock("3", 0) +
                "Error retrieving data for next hop entry. (id = fffffffe, rc = -5)\n" +
                kEcmpHeader +
                "Error retrieving data for ECMP next hop entry. (id = 80000000, rc = -3)\n");
  EXPECT_EQ(r.status, 0);
}

// The server does not answer table calls yet: that is not an empty table.
TEST_F(Brunith, DataPlaneNotReadyEndsTheRunWithMinus20) {
  // Here a table call does not answer: the tool stops right after the tenant header, prints no
  // further table, and its error line ends in "\r\n".
  ASSERT_TRUE(
      server.start(state(R"({"tenants": [{"id": 0, "vnid": 1}]})"), {"--ready-after", "60"}));
  Result r = server.tool("brunith");
  EXPECT_EQ(r.out, kTenantHeader +
                       "Error: the ZEMTA RPC server does not answer (rc = -20); the output is "
                       "incomplete.\r\n");
  // An exit status holds only the low 8 bits, so the -20 return becomes 256 - 20 = 236.
  EXPECT_EQ(r.status, 236);
}

// A server that was started and then stopped leaves nothing to register with, so the tool fails in
// zemtaClientInitialize before it prints any table.
TEST_F(Brunith, FailedRegistrationEndsWithItsStatus) {
  ASSERT_TRUE(server.start());
  server.stop();
  Result r = server.tool("brunith");
  EXPECT_EQ(r.out, "Error from zemtaClientInitialize(). (rc == -20)");  // no line end
  // The failing registration exits with the same 236 as the unanswered table call, because both
  // come from rc -20.
  EXPECT_EQ(r.status, 236);
}

}  // namespace
}  // namespace zemta::test
