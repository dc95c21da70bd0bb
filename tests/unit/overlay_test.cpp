// SPDX-License-Identifier: Apache-2.0
// The VXLAN overlay on the pipeline: access ports, encapsulation (headers
// byte by byte, ECMP and source port entropy), decapsulation and its drops,
// flooding in a tenant and the MTU.
#include <functional>
#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "dataplane/frame_builder.h"
#include "dataplane/net_bytes.h"
#include "dataplane/pipeline.h"
#include "decode.h"
#include "recording_sink.h"
#include "state/state_file.h"

namespace zemta::dp {
namespace {

constexpr uint32_t kAccess1 = 0x20001, kAccess2 = 0x20002;
constexpr uint32_t kEndpoint1 = 0x10001, kEndpoint2 = 0x10002;
constexpr uint32_t kTenant = 7, kOtherTenant = 8;
constexpr uint32_t kVnid = 5000, kOtherVnid = 5001;
constexpr uint32_t kLocal = 0xc0000201, kRemote = 0xc0000202, kRemote2 = 0xc0000203;  // 192.0.2.x
constexpr uint8_t kHostA[6] = {0x02, 0, 0, 0, 0, 0x0a};
constexpr uint8_t kHostB[6] = {0x02, 0, 0, 0, 0, 0x0b};
constexpr uint8_t kRouterMac[6] = {0x02, 0, 0, 0, 0, 0xfe};
constexpr uint8_t kPeerMac[6] = {0x02, 0, 0, 0, 0, 0xf1};
constexpr uint8_t kPeer2Mac[6] = {0x02, 0, 0, 0, 0, 0xf2};



class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dp.flows.defineDefaultTables();
    for (uint32_t p = 1; p <= 4; ++p) dp.ports.define(p, true);
    nextHop(1, kPeerMac, 3, 0);
    nextHop(2, kPeer2Mac, 4, 30);
    tenant(kTenant, kVnid);
    tenant(kOtherTenant, kOtherVnid);
    // Host A untagged on port 1, host B in VLAN 20 on port 2; the remote
    // endpoint behind port 3.
    access(kAccess1, 1, 0, true);
    access(kAccess2, 2, 20, false);
    endpoint(kEndpoint1, kRemote, 1, false);
    for (uint32_t p : {kAccess1, kAccess2, kEndpoint1}) {
      attach(p, kTenant);
      admit(p);
    }
  }
  void nextHop(uint32_t id, const uint8_t dst[6], uint32_t port, uint16_t vlan) {
    zemtaTunnelNextHopConfig_t c{};
    c.protocol = ZEMTA_TUNNEL_PROTO_VXLAN;
    memcpy(c.srcMac, kRouterMac, 6);
    memcpy(c.dstMac, dst, 6);
    c.physPort = port;
    c.vlanId = vlan;
    ASSERT_EQ(dp.addTunnelNextHop(id, c), ZEMTA_E_NONE);
  }
  void tenant(uint32_t id, uint32_t vnid) {
    zemtaTunnelTenantConfig_t c{ZEMTA_TUNNEL_PROTO_VXLAN, vnid, 0, 0};
    ASSERT_EQ(dp.addTunnelTenant(id, c), ZEMTA_E_NONE);
  }
  void access(uint32_t id, uint32_t port, uint16_t vlan, bool untagged) {
    zemtaTunnelPortConfig_t c{};
    c.type = ZEMTA_TUNNEL_PORT_ACCESS;
    c.protocol = ZEMTA_TUNNEL_PROTO_VXLAN;
    c.cfg.access.physPort = port;
    c.cfg.access.vlanId = vlan;
    c.cfg.access.untagged = untagged;
    ASSERT_EQ(dp.addTunnelPort(id, c), ZEMTA_E_NONE);
  }
  zemtaTunnelPortConfig_t endpointConfig(uint32_t remote, uint32_t target, bool ecmp) {
    zemtaTunnelPortConfig_t c{};
    c.type = ZEMTA_TUNNEL_PORT_ENDPOINT;
    c.protocol = ZEMTA_TUNNEL_PROTO_VXLAN;
    c.cfg.endpoint.localIp = kLocal;
    c.cfg.endpoint.remoteIp = remote;
    c.cfg.endpoint.nextHopId = target;
    c.cfg.endpoint.ecmp = ecmp;
    c.vxlan.useEntropy = 1;
    return c;
  }
  void endpoint(uint32_t id, uint32_t remote, uint32_t target, bool ecmp) {
    ASSERT_EQ(dp.addTunnelPort(id, endpointConfig(remote, target, ecmp)), ZEMTA_E_NONE);
  }
  void attach(uint32_t port, uint32_t t) { ASSERT_EQ(dp.tunnels.attachTenant(port, t), ZEMTA_E_NONE); }
  // Table 0 lets the tunnel port's frames on to table 50.
  void admit(uint32_t port) {
    zemtaFlowEntry_t f{};
    f.tableId = 0;
    f.inPort = port;
    f.inPortMask = 0xffffffff;
    f.gotoTableId = 50;
    ASSERT_EQ(dp.addFlow(f), ZEMTA_E_NONE);
  }
  // Table 50: the tenant's frames to `mac` go out of tunnel port `port`.
  void bridge(const uint8_t mac[6], uint32_t port, uint32_t t = kTenant) {
    zemtaFlowEntry_t f{};
    f.tableId = 50;
    f.tunnelId = t;
    f.tunnelIdMask = 0xffffffff;
    memcpy(f.destMac, mac, 6);
    memset(f.destMacMask, 0xff, 6);
    f.actions[f.actionCount++] = {ZEMTA_ACTION_OUTPUT, 0, port};
    ASSERT_EQ(dp.addFlow(f), ZEMTA_E_NONE);
  }
  uint32_t send(uint32_t port, const FrameShape& shape) {
    frame = buildFrame(shape);
    return sendBytes(port, frame);
  }
  uint32_t sendBytes(uint32_t port, std::vector<uint8_t>& bytes) {
    Packet pkt;
    EXPECT_TRUE(parsePacket(bytes.data(), static_cast<uint32_t>(bytes.size()), port, &pkt));
    return pipeline.run(pkt, sink, 0);
  }
  static FrameShape hostFrame(const uint8_t src[6], const uint8_t dst[6], uint16_t sport = 1024) {
    FrameShape s;
    memcpy(s.src, src, 6);
    memcpy(s.dst, dst, 6);
    s.srcPort = sport;
    return s;
  }
  // A VXLAN frame from `remote` to the local endpoint address.
  static FrameShape vxlanFrame(uint32_t remote, uint32_t vni, const uint8_t innerDst[6]) {
    FrameShape s;
    memcpy(s.dst, kRouterMac, 6);
    memcpy(s.src, kPeerMac, 6);
    s.srcIp = remote;
    s.dstIp = kLocal;
    s.proto = 17;
    s.srcPort = 50000;
    s.dstPort = 4789;
    s.vxlan = true;
    s.vni = vni;
    memcpy(s.innerDst, innerDst, 6);
    memcpy(s.innerSrc, kPeerMac, 6);
    return s;
  }
  const Overlay& overlay() { return pipeline.overlay(); }

  ManualClock clock;
  Tables dp{clock};
  Pipeline pipeline{dp};
  RecordingSink sink;
  std::vector<uint8_t> frame;
};

TEST_F(OverlayTest, EncapsulatesWithTheHeadersOfTheEndpointAndNextHop) {
  bridge(kHostB, kEndpoint1);
  FrameShape s = hostFrame(kHostA, kHostB);
  s.length = 100;
  ASSERT_EQ(send(1, s), 1u);
  ASSERT_EQ(sink.sent.size(), 1u);
  const Sent& out = sink.sent[0];
  EXPECT_EQ(out.port, 3u);
  ASSERT_EQ(out.bytes.size(), 14u + 36u + 100u);
  const uint8_t* b = out.bytes.data();
  EXPECT_EQ(memcmp(b, kPeerMac, 6), 0);
  EXPECT_EQ(memcmp(b + 6, kRouterMac, 6), 0);
  EXPECT_EQ(be16(b + 12), 0x0800);
  const uint8_t* ip = b + 14;
  EXPECT_EQ(ip[0], 0x45);
  EXPECT_EQ(be16(ip + 2), 136);
  EXPECT_EQ(be16(ip + 6), 0x4000);
  EXPECT_EQ(ip[8], 64) << "a TTL of 0 reads as 64";
  EXPECT_EQ(ip[9], 17);
  EXPECT_EQ(ipChecksum(ip, 20), 0) << "the header checksum is right";
  EXPECT_EQ(be32(ip + 12), kLocal);
  EXPECT_EQ(be32(ip + 16), kRemote);
  const uint8_t* udp = ip + 20;
  EXPECT_GE(be16(udp), 49152);
  EXPECT_EQ(be16(udp + 2), 4789);
  EXPECT_EQ(be16(udp + 4), 116);
  EXPECT_EQ(be16(udp + 6), 0) << "no UDP checksum";
  const uint8_t* vx = udp + 8;
  EXPECT_EQ(be32(vx), 0x08000000u);
  EXPECT_EQ(be32(vx + 4), kVnid << 8);
  // The tenant frame inside, untouched.
  EXPECT_EQ(std::vector<uint8_t>(vx + 8, vx + 108), frame);
  TunnelPortCounters c = overlay().portCounters(kEndpoint1);
  EXPECT_EQ(c.txFrames, 1u);
  EXPECT_EQ(c.txBytes, 100u);
  EXPECT_EQ(overlay().portCounters(kAccess1).rxFrames, 1u);
}

TEST_F(OverlayTest, EndpointSettingsShapeTheOuterHeaders) {
  bridge(kHostB, kEndpoint1);
  struct Case {
    const char* name;
    uint32_t ttl;
    uint16_t initPort, srcPort, entropy;
    uint32_t nextHop;
    uint8_t wantTtl;
    uint16_t wantDst;
    int wantSrc;  // -1: from the hash, in the ephemeral range
    uint16_t wantVlan;
  } cases[] = {
      {"defaults with entropy", 0, 0, 0, 1, 1, 64, 4789, -1, 0},
      {"Linux's port, fixed source", 9, 8472, 1234, 0, 1, 9, 8472, 1234, 0},
      {"no source port: the destination port", 255, 0, 0, 0, 1, 255, 4789, 4789, 0},
      {"a tagged next hop", 0, 0, 0, 1, 2, 64, 4789, -1, 30},
  };
  for (const Case& c : cases) {
    zemtaTunnelPortConfig_t cfg = endpointConfig(kRemote, c.nextHop, false);
    cfg.cfg.endpoint.ttl = c.ttl;
    cfg.vxlan.initDestUdpPort = c.initPort;
    cfg.vxlan.srcUdpPort = c.srcPort;
    cfg.vxlan.useEntropy = c.entropy;
    ASSERT_EQ(dp.modifyTunnelPort(kEndpoint1, cfg), ZEMTA_E_NONE) << c.name;
    sink.sent.clear();
    ASSERT_EQ(send(1, hostFrame(kHostA, kHostB)), 1u) << c.name;
    const uint8_t* b = sink.sent.at(0).bytes.data();
    uint16_t vlan = be16(b + 12) == 0x8100 ? be16(b + 14) & 0xfff : 0;
    const uint8_t* ip = b + (vlan ? 18 : 14);
    EXPECT_EQ(vlan, c.wantVlan) << c.name;
    EXPECT_EQ(ip[8], c.wantTtl) << c.name;
    EXPECT_EQ(be16(ip + 22), c.wantDst) << c.name;
    if (c.wantSrc < 0)
      EXPECT_GE(be16(ip + 20), 49152) << c.name;
    else
      EXPECT_EQ(be16(ip + 20), c.wantSrc) << c.name;
  }
}

TEST_F(OverlayTest, EcmpSpreadsFlowsAndKeepsEachOnOneMember) {
  ASSERT_EQ(dp.tunnels.addEcmpGroup(1, {ZEMTA_TUNNEL_PROTO_VXLAN, 0}), ZEMTA_E_NONE);
  ASSERT_EQ(dp.tunnels.addEcmpMember(1, 1), ZEMTA_E_NONE);
  ASSERT_EQ(dp.tunnels.addEcmpMember(1, 2), ZEMTA_E_NONE);
  ASSERT_EQ(dp.modifyTunnelPort(kEndpoint1, endpointConfig(kRemote, 1, true)), ZEMTA_E_NONE);
  bridge(kHostB, kEndpoint1);
  std::map<uint16_t, std::pair<uint32_t, uint16_t>> firstWay;  // flow -> member port, UDP source
  std::map<uint32_t, int> perMember;
  for (int round = 0; round < 2; ++round)
    for (uint16_t flow = 1000; flow < 1200; ++flow) {
      sink.sent.clear();
      ASSERT_EQ(send(1, hostFrame(kHostA, kHostB, flow)), 1u);
      const Sent& out = sink.sent[0];
      const uint8_t* b = out.bytes.data();
      uint16_t sport = be16(b + (be16(b + 12) == 0x8100 ? 18 : 14) + 20);
      auto way = std::make_pair(out.port, sport);
      if (round == 0) {
        firstWay[flow] = way;
        ++perMember[out.port];
      } else {
        EXPECT_EQ(firstWay[flow], way) << "flow " << flow << " moved";
      }
    }
  // Both members (ports 3 and 4) carry a fair share of 200 flows.
  EXPECT_GT(perMember[3], 60);
  EXPECT_GT(perMember[4], 60);
  std::set<uint16_t> sources;
  for (const auto& [flow, way] : firstWay) sources.insert(way.second);
  EXPECT_GT(sources.size(), 150u) << "source ports spread with the flows";
}

TEST_F(OverlayTest, AccessPortsTakeTheirVlanAndSendWithIt) {
  bridge(kHostB, kAccess2);
  bridge(kHostA, kAccess1);
  // Host A (untagged, port 1) to host B: leaves port 2 tagged VLAN 20.
  ASSERT_EQ(send(1, hostFrame(kHostA, kHostB)), 1u);
  ASSERT_EQ(sink.sent.size(), 1u);
  EXPECT_EQ(sink.sent[0].port, 2u);
  EXPECT_EQ(be16(sink.sent[0].bytes.data() + 12), 0x8100);
  EXPECT_EQ(be16(sink.sent[0].bytes.data() + 14), 20);
  // Host B's tagged frame loses its tag on the way in and leaves untagged.
  FrameShape back = hostFrame(kHostB, kHostA);
  back.tagCount = 1;
  back.vlans[0] = 20;
  ASSERT_EQ(send(2, back), 1u);
  EXPECT_EQ(sink.sent[1].port, 1u);
  EXPECT_EQ(sink.sent[1].bytes.size(), frame.size() - 4);
  EXPECT_EQ(be16(sink.sent[1].bytes.data() + 12), 0x0800);
  // A frame in another VLAN of port 2 is no tenant's: table 0 has no
  // flow for port 2 itself and drops it.
  back.vlans[0] = 21;
  EXPECT_EQ(send(2, back), 0u);
  EXPECT_EQ(sink.sent.size(), 2u);
}

TEST_F(OverlayTest, DecapsulatesIntoTheTenantAndOntoItsAccessPort) {
  bridge(kHostA, kAccess1);
  FrameShape s = vxlanFrame(kRemote, kVnid, kHostA);
  ASSERT_EQ(send(3, s), 1u);
  ASSERT_EQ(sink.sent.size(), 1u);
  EXPECT_EQ(sink.sent[0].port, 1u);
  // The inner frame as it was sent, from its first byte.
  std::vector<uint8_t> inner(frame.end() - 64, frame.end());
  EXPECT_EQ(sink.sent[0].bytes, inner);
  TunnelPortCounters c = overlay().portCounters(kEndpoint1);
  EXPECT_EQ(c.rxFrames, 1u);
  EXPECT_EQ(c.rxBytes, 64u);
  EXPECT_EQ(overlay().portCounters(kAccess1).txFrames, 1u);
}

TEST_F(OverlayTest, BadTunnelFramesAreDroppedAndCountedByCause) {
  bridge(kHostA, kAccess1);
  // The other tenant exists but is not bound to the endpoint.
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> spoil;
    FrameShape shape;
    TunnelDrop why;
    bool atPort;  // counted at the endpoint as well
  };
  auto udpAt = [](std::vector<uint8_t>& f) { return f.data() + 14 + 20; };
  std::vector<Case> cases = {
      {"unknown VNID", nullptr, vxlanFrame(kRemote, 4242, kHostA), TunnelDrop::UnknownVnid, true},
      {"tenant not served", nullptr, vxlanFrame(kRemote, kOtherVnid, kHostA), TunnelDrop::NotServed,
       true},
      {"I flag clear",
       [&](std::vector<uint8_t>& f) { udpAt(f)[8] = 0; }, vxlanFrame(kRemote, kVnid, kHostA),
       TunnelDrop::Flags, true},
      {"UDP length too short for VXLAN and Ethernet",
       [&](std::vector<uint8_t>& f) {
         uint8_t* u = udpAt(f);
         u[4] = 0;
         u[5] = 8 + 8 + 13;
       },
       vxlanFrame(kRemote, kVnid, kHostA), TunnelDrop::Truncated, true},
      {"UDP length beyond the packet",
       [&](std::vector<uint8_t>& f) { udpAt(f)[4] = 0x7f; }, vxlanFrame(kRemote, kVnid, kHostA),
       TunnelDrop::Truncated, true},
      {"wrong UDP checksum",
       [&](std::vector<uint8_t>& f) { udpAt(f)[7] = 0x55; }, vxlanFrame(kRemote, kVnid, kHostA),
       TunnelDrop::Checksum, true},
      {"from an address no endpoint names", nullptr, vxlanFrame(kRemote2, kVnid, kHostA),
       TunnelDrop::UnknownRemote, false},
  };
  uint64_t portDrops = 0;
  for (Case& c : cases) {
    sink.sent.clear();
    uint64_t before = overlay().drops(c.why);
    std::vector<uint8_t> f = buildFrame(c.shape);
    if (c.spoil) c.spoil(f);
    EXPECT_EQ(sendBytes(3, f), 0u) << c.name;
    EXPECT_TRUE(sink.sent.empty()) << c.name;
    EXPECT_EQ(overlay().drops(c.why), before + 1) << c.name;
    portDrops += c.atPort;
    EXPECT_EQ(overlay().portCounters(kEndpoint1).rxDrops, portDrops) << c.name;
  }
  EXPECT_EQ(overlay().portCounters(kEndpoint1).rxFrames, 0u);
  // A right checksum is verified and passes: the UDP sum over the
  // pseudo-header, made to come out right.
  std::vector<uint8_t> f = buildFrame(vxlanFrame(kRemote, kVnid, kHostA));
  uint8_t* udp = f.data() + 34;
  uint16_t len = be16(udp + 4);
  uint32_t sum = (kRemote >> 16) + (kRemote & 0xffff) + (kLocal >> 16) + (kLocal & 0xffff) + 17 + len;
  for (uint16_t i = 0; i < len; i += 2) sum += be16(udp + i);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  uint16_t check = static_cast<uint16_t>(~sum);
  udp[6] = static_cast<uint8_t>(check >> 8);
  udp[7] = static_cast<uint8_t>(check);
  EXPECT_EQ(sendBytes(3, f), 1u);
  // UDP to another port goes through the tables as a frame of port 3,
  // which table 0 does not admit.
  FrameShape other = vxlanFrame(kRemote, kVnid, kHostA);
  other.dstPort = 4790;
  EXPECT_EQ(send(3, other), 0u);
  EXPECT_EQ(overlay().drops(TunnelDrop::UnknownRemote), 1u);
}

TEST_F(OverlayTest, FloodsInTheTenantNeverBackNorBetweenEndpoints) {
  endpoint(kEndpoint2, kRemote2, 2, false);
  attach(kEndpoint2, kTenant);
  admit(kEndpoint2);
  const uint8_t unknown[6] = {0x02, 0, 0, 0, 0, 0x99};
  auto ports = [&] {
    std::multiset<uint32_t> p;
    for (const Sent& s : sink.sent) p.insert(s.port);
    sink.sent.clear();
    return p;
  };
  // From host A: host B's access port and both endpoints (head-end).
  EXPECT_EQ(send(1, hostFrame(kHostA, unknown)), 3u);
  EXPECT_EQ(ports(), (std::multiset<uint32_t>{2, 3, 4}));
  // From the first endpoint: the access ports only (split horizon).
  EXPECT_EQ(send(3, vxlanFrame(kRemote, kVnid, unknown)), 2u);
  EXPECT_EQ(ports(), (std::multiset<uint32_t>{1, 2}));
  // With a multicast next hop, one copy to the group replaces the endpoints.
  zemtaTunnelTenantConfig_t t{ZEMTA_TUNNEL_PROTO_VXLAN, kVnid, 0xef010101, 1};
  ASSERT_EQ(dp.modifyTunnelTenant(kTenant, t), ZEMTA_E_NONE);
  EXPECT_EQ(send(1, hostFrame(kHostA, unknown)), 2u);
  ASSERT_EQ(sink.sent.size(), 2u);
  const Sent& mc = sink.sent[0].port == 3 ? sink.sent[0] : sink.sent[1];
  EXPECT_EQ(mc.port, 3u);
  EXPECT_EQ(be32(mc.bytes.data() + 14 + 16), 0xef010101u);
  ports();
  // What arrives for the group is the tenant's too.
  FrameShape in = vxlanFrame(kRemote2, kVnid, unknown);
  in.dstIp = 0xef010101;
  EXPECT_EQ(send(4, in), 2u);
  EXPECT_EQ(ports(), (std::multiset<uint32_t>{1, 2}));
}

TEST_F(OverlayTest, TooBigForTheMtuIsDroppedAndCounted) {
  bridge(kHostB, kEndpoint1);
  struct Case {
    uint32_t frameLen;
    uint32_t mtu;
    uint32_t copies;
  } cases[] = {
      {1514, 1500, 0},  // a full 1500-byte packet cannot take 50 more
      {1464, 1500, 1},  // 1450 inside: exactly 1500 outside
      {1465, 1500, 0},
      {1514, 1550, 1},  // an underlay 50 bytes larger carries it
  };
  uint64_t drops = 0;
  for (const Case& c : cases) {
    sink.portMtu = c.mtu;
    FrameShape s = hostFrame(kHostA, kHostB);
    s.length = c.frameLen;
    EXPECT_EQ(send(1, s), c.copies) << c.frameLen << " at MTU " << c.mtu;
    drops += c.copies == 0;
    EXPECT_EQ(overlay().drops(TunnelDrop::TooBig), drops);
    EXPECT_EQ(overlay().portCounters(kEndpoint1).txDrops, drops);
  }
}

// The ones' complement sum of an Ethernet frame's IPv4 TCP or UDP segment
// with its pseudo-header (0xffff when the checksum in it is right), and the
// pseudo-header's sum alone (what a sender that leaves the checksum to
// offload puts in the field).
uint16_t fold(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(sum);
}
uint16_t pseudoSum(const uint8_t* eth) {
  const uint8_t* ip = eth + 14;
  return fold(be16(ip + 12) + be16(ip + 14) + be16(ip + 16) + be16(ip + 18) + ip[9] +
              (be16(ip + 2) - 20u));
}
uint16_t segmentSum(const uint8_t* eth) {
  const uint8_t* ip = eth + 14;
  uint32_t sum = pseudoSum(eth), len = be16(ip + 2) - 20u;
  for (uint32_t i = 0; i + 1 < len; i += 2) sum += be16(ip + 20 + i);
  if (len & 1) sum += uint32_t{ip[20 + len - 1]} << 8;
  return fold(sum);
}

// A local sender (a veth's host, a Linux vxlan device) that leaves its TCP
// or UDP checksum to offload hands over the pseudo-header's sum in the
// field; no hardware finishes it inside or out of a tunnel, so the overlay
// does, both ways. A checksum that is there already, or none (UDP's 0), is
// left alone, and so is any frame not marked as partial.
TEST_F(OverlayTest, ChecksumsLeftToOffloadAreFinishedBothWays) {
  enum class Field { Pseudo, Zero, Right };
  struct Case {
    const char* name;
    uint8_t proto;
    Field field;
    bool partial;
    bool finished;  // else the bytes arrive as they were
  } cases[] = {
      {"TCP left to offload", 6, Field::Pseudo, true, true},
      {"UDP left to offload", 17, Field::Pseudo, true, true},
      {"UDP without checksum", 17, Field::Zero, true, false},
      {"TCP already right", 6, Field::Right, true, false},
      {"not marked partial", 6, Field::Pseudo, false, false},
  };
  bridge(kHostB, kEndpoint1);
  bridge(kHostA, kAccess1);
  for (const Case& c : cases) {
    FrameShape shape = hostFrame(kHostA, kHostB);
    shape.proto = c.proto;
    std::vector<uint8_t> inner = buildFrame(shape);  // 64 bytes, checksum 0
    uint8_t* check = inner.data() + 14 + 20 + (c.proto == 6 ? 16 : 6);
    if (c.field == Field::Pseudo) {
      uint16_t v = pseudoSum(inner.data());
      check[0] = static_cast<uint8_t>(v >> 8);
      check[1] = static_cast<uint8_t>(v);
    } else if (c.field == Field::Right) {
      uint16_t v = static_cast<uint16_t>(~segmentSum(inner.data()));
      check[0] = static_cast<uint8_t>(v >> 8);
      check[1] = static_cast<uint8_t>(v);
    }
    ASSERT_EQ(c.field == Field::Right, segmentSum(inner.data()) == 0xffff) << c.name;
    for (bool intoTunnel : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (intoTunnel ? ", encapsulated" : ", decapsulated"));
      std::vector<uint8_t> in = inner;
      uint32_t port = 1;
      if (!intoTunnel) {
        // The same frame, to host A, arriving inside VXLAN from the remote
        // endpoint.
        in = buildFrame(vxlanFrame(kRemote, kVnid, kHostA));
        memcpy(in.data() + in.size() - 64, inner.data(), 64);
        memcpy(in.data() + in.size() - 64, kHostA, 6);
        port = 3;
      }
      std::vector<uint8_t> expected(in.end() - 64, in.end());
      sink.sent.clear();
      Packet pkt;
      ASSERT_TRUE(parsePacket(in.data(), static_cast<uint32_t>(in.size()), port, &pkt));
      pkt.checksumPartial = c.partial;
      ASSERT_EQ(pipeline.run(pkt, sink, 0), 1u);
      ASSERT_EQ(sink.sent.size(), 1u);
      const std::vector<uint8_t>& out = sink.sent[0].bytes;
      ASSERT_GE(out.size(), 64u);
      std::vector<uint8_t> got(out.end() - 64, out.end());
      if (c.finished) {
        EXPECT_EQ(segmentSum(got.data()), 0xffff) << "the checksum is not right";
        // Nothing else of the frame changed.
        got[check - inner.data()] = expected[check - inner.data()];
        got[check - inner.data() + 1] = expected[check - inner.data() + 1];
      }
      EXPECT_EQ(got, expected);
    }
  }
}

TEST_F(OverlayTest, SetTunnelPutsAPhysicalPortsFrameIntoATenant) {
  // Port 4's frames: tenant 7 by a table-0 action, then bridged to the
  // endpoint. Without it they would have no tenant to be sent in.
  zemtaFlowEntry_t f{};
  f.tableId = 0;
  f.inPort = 4;
  f.inPortMask = 0xffffffff;
  f.gotoTableId = 50;
  f.actions[f.actionCount++] = {ZEMTA_ACTION_SET_TUNNEL, 0, kTenant};
  ASSERT_EQ(dp.addFlow(f), ZEMTA_E_NONE);
  bridge(kHostB, kEndpoint1);
  ASSERT_EQ(send(4, hostFrame(kHostA, kHostB)), 1u);
  EXPECT_EQ(be32(sink.sent.at(0).bytes.data() + 14 + 32), kVnid << 8);
  // Sent to an endpoint with no tenant: dropped and counted.
  zemtaFlowEntry_t direct{};
  direct.tableId = 0;
  direct.inPort = 3;
  direct.inPortMask = 0xffffffff;
  direct.actions[direct.actionCount++] = {ZEMTA_ACTION_OUTPUT, 0, kEndpoint1};
  ASSERT_EQ(dp.addFlow(direct), ZEMTA_E_NONE);
  EXPECT_EQ(send(3, hostFrame(kHostA, kHostB)), 0u);
  EXPECT_EQ(overlay().drops(TunnelDrop::NoTenant), 1u);
}

}  // namespace
}  // namespace zemta::dp

namespace zemta::dp {
namespace {

// An overlay written as a state file loads, saves and loads back the same,
// and the tables it loads forward: every kind of tunnel entry is in it.
TEST(OverlayState, LoadsSavesAndLoadsBackIdenticalAndForwards) {
  const char* text = R"({
    "ports": [{"port": 1}, {"port": 2}, {"port": 3}],
    "tunnels": {
      "nextHops": [{"id": 1, "srcMac": "02:00:00:00:00:fe", "dstMac": "02:00:00:00:00:f1", "port": 2},
                   {"id": 2, "srcMac": "02:00:00:00:00:fe", "dstMac": "02:00:00:00:00:f2", "port": 3,
                    "vlan": 30},
                   {"id": 3, "srcMac": "02:00:00:00:00:fe", "dstMac": "01:00:5e:01:01:01", "port": 2}],
      "ecmpGroups": [{"id": 1, "members": [1, 2]}],
      "tenants": [{"id": 1, "vnid": 100, "mcastGroup": "239.1.1.1", "mcastNextHop": 3},
                  {"id": 2, "vnid": 200}],
      "ports": [
        {"type": "access", "index": 1, "port": 1, "untagged": true, "tenants": [1]},
        {"type": "access", "index": 2, "port": 1, "vlan": 20, "tenants": [2]},
        {"type": "endpoint", "index": 1, "localIp": "192.0.2.1", "remoteIp": "192.0.2.2",
         "ecmpGroup": 1, "ttl": 9, "initDestUdpPort": 8472, "termDestUdpPort": 8472,
         "useEntropy": true, "tenants": [1, 2]}]},
    "flows": [{"table": 0, "inPort": "0x20001", "gotoTable": 50},
              {"table": 0, "inPort": "0x20002", "gotoTable": 50},
              {"table": 50, "tunnelId": 2, "destMac": "02:00:00:00:00:0b",
               "actions": [{"type": "output", "port": "0x10001"}]}]})";
  ManualClock clock;
  Tables dp{clock}, again{clock};
  dp.defineDefaults();
  again.defineDefaults();
  std::string err;
  ASSERT_EQ(applyStateText(text, dp, clock, &err), 0) << err;
  std::string saved = saveStateText(dp);
  ASSERT_EQ(applyStateText(saved, again, clock, &err), 0) << err << saved;
  EXPECT_EQ(saveStateText(again), saved);
  // VLAN 20 on port 1 is tenant 2, bridged to the endpoint: VNID 200 on
  // Linux's port, through one of the ECMP members.
  Pipeline pipeline{again};
  RecordingSink sink;
  FrameShape s;
  s.dst[5] = 0x0b;
  s.tagCount = 1;
  s.vlans[0] = 20;
  std::vector<uint8_t> f = buildFrame(s);
  Packet pkt;
  ASSERT_TRUE(parsePacket(f.data(), static_cast<uint32_t>(f.size()), 1, &pkt));
  ASSERT_EQ(pipeline.run(pkt, sink, 0), 1u);
  const Sent& out = sink.sent[0];
  EXPECT_TRUE(out.port == 2 || out.port == 3) << out.port;
  const uint8_t* ip = out.bytes.data() + (out.port == 3 ? 18 : 14);
  EXPECT_EQ(ip[8], 9);
  EXPECT_EQ(be16(ip + 22), 8472);
  EXPECT_EQ(be32(ip + 32), 200u << 8);
}

}  // namespace
}  // namespace zemta::dp
