// SPDX-License-Identifier: Apache-2.0
#include <functional>
#include <map>
#include <set>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "dataplane/frame_builder.h"
#include "dataplane/pipeline.h"
#include "recording_sink.h"

namespace zemta::dp {
namespace {

// L2 interface group ID: VLAN in the upper half, port in the lower; for example, l2(100, 2) =
// 0x00640002.
constexpr uint32_t l2(uint32_t vlan, uint32_t port) { return vlan << 16 | port; }
// Indexed group ID: type in the top four bits, index in the low 28; for example, type 3 with index
// 2 gives 0x30000002.
constexpr uint32_t indexed(uint32_t type, uint32_t index) { return type << 28 | index; }
constexpr uint8_t kMacA[6] = {0x02, 0, 0, 0, 0, 0x0a};
constexpr uint8_t kMacB[6] = {0x02, 0, 0, 0, 0, 0x0b};
constexpr uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};


// No match fields set, so the flow matches every frame that reaches its table.
zemtaFlowEntry_t flowIn(uint32_t table, uint32_t priority = 0) {
  zemtaFlowEntry_t f{};
  f.tableId = table;
  f.priority = priority;
  return f;
}
void matchVlan(zemtaFlowEntry_t* f, uint16_t vlan) {
  // The VLAN field reads 0 for an untagged frame and 0x1000 | VID for a tagged one, so vlan 0
  // matches only untagged frames and vlan 100 is stored as 0x1064.
  f->vlanId = vlan ? (vlan | 0x1000) : 0;
  f->vlanIdMask = 0x1fff;
}
void matchDst(zemtaFlowEntry_t* f, const uint8_t mac[6]) {
  memcpy(f->destMac, mac, 6);
  memset(f->destMacMask, 0xff, 6);
}
void addAction(zemtaFlowEntry_t* f, uint16_t type, uint16_t a16 = 0, uint32_t a32 = 0) {
  // Appends at actionCount and then advances the count.
  f->actions[f->actionCount++] = {type, a16, a32};
}

// The flow a frame matches in a table, by the rule zemta-pipeline(7) gives
// and nothing else: the fields read from the frame's raw bytes as PARSING
// describes; a flow field takes part when its mask is not zero and matches
// when the frame's value under the mask equals the flow's; the highest
// priority wins and, among equals, the flow the table lists first.
const FlowSlot* documentedWinner(const Tables& tables, uint32_t table, const std::vector<uint8_t>& f,
                                 uint32_t inPort) {
  // Big-endian reads straight from the frame bytes, independent of the Packet parser under test.
  auto be16 = [&](size_t at) { return uint32_t(f[at]) << 8 | f[at + 1]; };
  auto be32 = [&](size_t at) { return be16(at) << 16 | be16(at + 2); };
  // Packs the six MAC bytes into one 48-bit number so MACs use the same masked compare as the
  // other fields.
  auto mac = [](const uint8_t* m) {
    uint64_t v = 0;
    for (int i = 0; i < 6; ++i) v = v << 8 | m[i];
    return v;
  };
  uint64_t dst = mac(f.data()), src = mac(f.data() + 6);
  size_t off = 12;
  uint32_t vlan = 0;
  // Skips up to two tags with TPID 0x8100 or 0x88a8. Only the outer tag sets the VLAN field; for
  // example, an outer VID of 7 gives 0x1007.
  for (int tags = 0; tags < 2 && (be16(off) == 0x8100 || be16(off) == 0x88a8); ++tags, off += 4)
    if (tags == 0) vlan = 0x1000 | (be16(off + 2) & 0x0fff);
  uint32_t type = be16(off);
  off += 2;
  uint32_t sip = 0, dip = 0, proto = 0, dscp = 0, sport = 0, dport = 0;
  // IPv4 fields are read only for ethertype 0x0800 with at least 20 header bytes and version 4;
  // otherwise they stay 0.
  if (type == 0x0800 && f.size() >= off + 20 && f[off] >> 4 == 4) {
    // IHL counts 32-bit words, so the usual value of 5 puts the ports 20 bytes into the header.
    size_t ihl = (f[off] & 0x0f) * 4u;
    dscp = f[off + 1] >> 2;
    proto = f[off + 9];
    sip = be32(off + 12);
    dip = be32(off + 16);
    // A nonzero 13-bit fragment offset marks a later fragment, whose ports stay 0.
    bool later = (be16(off + 6) & 0x1fff) != 0;
    if ((proto == 6 || proto == 17) && !later && f.size() >= off + ihl + 4) {
      sport = be16(off + ihl);
      dport = be16(off + ihl + 2);
    }
  }
  // A zero mask makes any value fit, which is how an unset flow field matches everything.
  auto fits = [](uint64_t frame, uint64_t value, uint64_t mask) { return (frame & mask) == (value & mask); };
  const FlowSlot* best = nullptr;
  for (const auto& slot : tables.flows.flows()) {
    const zemtaFlowEntry_t& e = slot.entry;
    if (e.tableId != table) continue;
    // Test frames carry no tunnel, so tunnelId is compared against 0.
    bool match = fits(vlan, e.vlanId, e.vlanIdMask) && fits(inPort, e.inPort, e.inPortMask) &&
                 fits(dst, mac(e.destMac), mac(e.destMacMask)) && fits(src, mac(e.srcMac), mac(e.srcMacMask)) &&
                 fits(type, e.etherType, e.etherTypeMask) && fits(dip, e.destIp4, e.destIp4Mask) &&
                 fits(sip, e.srcIp4, e.srcIp4Mask) && fits(proto, e.ipProto, e.ipProtoMask) &&
                 fits(dscp, e.dscp, e.dscpMask) && fits(sport, e.l4SrcPort, e.l4SrcPortMask) &&
                 fits(dport, e.l4DestPort, e.l4DestPortMask) && fits(0, e.tunnelId, e.tunnelIdMask);
    // Strict > keeps the earlier flow on equal priority, so ties go to the first slot in
    // tables.flows.flows() order.
    if (match && (!best || e.priority > best->entry.priority)) best = &slot;
  }
  return best;
}

class PipelineTest : public ::testing::Test {
 protected:
  // Every test starts with the default flow tables and ports 1 to 4 defined.
  void SetUp() override {
    tables.flows.defineDefaultTables();
    for (uint32_t p = 1; p <= 4; ++p) tables.ports.define(p, true);
  }
  // A failed ASSERT only returns from this helper, so the test goes on; gtest still marks it
  // failed.
  void add(const zemtaFlowEntry_t& f) { ASSERT_EQ(tables.addFlow(f), ZEMTA_E_NONE); }
  void group(uint32_t id) { ASSERT_EQ(tables.groups.add(id, tables.ports), ZEMTA_E_NONE); }
  // By default the bucket is index-only, with no pop and no weight.
  void bucket(uint32_t id, uint32_t index, uint32_t ref, uint32_t pop = 0, uint32_t weight = 0) {
    zemtaGroupBucketEntry_t b{};
    b.groupId = id;
    b.bucketIndex = index;
    b.referenceGroupId = ref;
    b.popVlanTag = pop;
    b.weight = weight;
    ASSERT_EQ(tables.groups.addBucket(b, tables.ports), ZEMTA_E_NONE);
  }
  // Untagged on ports 1-3 into VLAN 100; tagged out again on each port's
  // untagging L2 interface group.
  void bridgeVlan100() {
    // For each port p: table 0 admits p to table 10. Table 10 takes untagged frames from p, pushes
    // a C-tag, sets VLAN 100 and goes to table 50. Group l2(100, p) has one bucket with popVlanTag
    // set, so the tag comes off on output.
    for (uint32_t p = 1; p <= 3; ++p) {
      auto f = flowIn(0);
      f.inPort = p;
      f.inPortMask = 0xffffffff;
      f.gotoTableId = 10;
      add(f);
      auto v = flowIn(10);
      v.inPort = p;
      v.inPortMask = 0xffffffff;
      matchVlan(&v, 0);
      addAction(&v, ZEMTA_ACTION_PUSH_VLAN, 0x8100);
      addAction(&v, ZEMTA_ACTION_SET_VLAN, 100);
      v.gotoTableId = 50;
      add(v);
      group(l2(100, p));
      bucket(l2(100, p), 0, 0, 1);
    }
  }
  // Returns the result of pipeline.run, which the tests read as the number of frames sent. Packet
  // edits the bytes it parsed in place (see the TTL test).
  uint32_t send(uint32_t port, const FrameShape& shape) {
    frame = buildFrame(shape);
    Packet pkt;
    EXPECT_TRUE(parsePacket(frame.data(), static_cast<uint32_t>(frame.size()), port, &pkt));
    return pipeline.run(pkt, sink, clock.nowMs());
  }
  // A default frame shape with only the destination MAC replaced.
  static FrameShape to(const uint8_t dst[6]) {
    FrameShape s;
    memcpy(s.dst, dst, 6);
    return s;
  }

  // Members are constructed in declaration order, so clock exists before tables, which takes it,
  // and tables before pipeline.
  ManualClock clock;
  Tables tables{clock};
  Pipeline pipeline{tables};
  RecordingSink sink;
  std::vector<uint8_t> frame;
};

TEST_F(PipelineTest, ParsesTagsIpv4AndPortsAndRebuildsTheSameBytes) {
  FrameShape s = to(kMacB);
  s.tagCount = 2;
  s.vlans[0] = 7;
  s.vlans[1] = 300;
  s.proto = 6;
  s.srcPort = 4242;
  s.dscp = 10;
  auto bytes = buildFrame(s);
  Packet p;
  ASSERT_TRUE(parsePacket(bytes.data(), static_cast<uint32_t>(bytes.size()), 3, &p));
  EXPECT_EQ(p.tagCount, 2);
  // The outer tag gives 0x1000 | 7; the inner tag's TCI is kept as raw 300.
  EXPECT_EQ(p.vlanField(), 0x1007);
  EXPECT_EQ(p.tags[1].tci, 300);
  EXPECT_TRUE(p.ipv4);
  EXPECT_EQ(p.dscp, 10);
  EXPECT_EQ(p.l4Src, 4242);
  std::vector<uint8_t> out(p.wireLength());
  EXPECT_EQ(p.serialize(out.data()), bytes.size());
  EXPECT_EQ(out, bytes);
  // A runt is not a frame.
  EXPECT_FALSE(parsePacket(bytes.data(), 13, 3, &p));
}

// TCP and UDP ports are read from the first fragment only: a later one
// carries payload where the ports would be.
TEST_F(PipelineTest, LaterIpv4FragmentsHaveNoPorts) {
  struct Row {
    const char* name;
    uint8_t proto;
    uint16_t flagsAndOffset;  // bytes 6 and 7 of the IPv4 header
    // 0x4000 is DF, 0x2000 is MF at offset 0, 0x2001 is MF at offset 1, 0x00b9 is offset 185 with
    // no MF, and 0x1fff is the largest offset. Only a nonzero offset hides the ports.
    uint16_t src, dst;        // the ports expected
  } rows[] = {
      {"whole UDP datagram", 17, 0x0000, 1024, 80},
      {"don't fragment", 6, 0x4000, 1024, 80},
      {"first fragment (more to come)", 17, 0x2000, 1024, 80},
      {"later fragment, more to come", 17, 0x2001, 0, 0},
      {"last fragment", 6, 0x00b9, 0, 0},
      {"later fragment, highest offset", 17, 0x1fff, 0, 0},
  };
  for (const auto& r : rows) {
    FrameShape shape;
    shape.proto = r.proto;
    auto bytes = buildFrame(shape);
    // The IPv4 header starts at byte 14 in this untagged frame.
    bytes[14 + 6] = uint8_t(r.flagsAndOffset >> 8);
    bytes[14 + 7] = uint8_t(r.flagsAndOffset);
    Packet p;
    ASSERT_TRUE(parsePacket(bytes.data(), static_cast<uint32_t>(bytes.size()), 1, &p)) << r.name;
    EXPECT_EQ(p.ipProto, r.proto) << r.name;
    EXPECT_EQ(p.l4Src, r.src) << r.name;
    EXPECT_EQ(p.l4Dst, r.dst) << r.name;
  }
}

TEST_F(PipelineTest, TtlDecrementKeepsTheChecksumRightAndDropsAtZero) {
  // For TTL 2, the result of 1 must still forward; only a TTL of 1 is refused below.
  for (uint8_t ttl : {64, 2, 255}) {
    FrameShape s;
    s.ttl = ttl;
    auto bytes = buildFrame(s);
    Packet p;
    ASSERT_TRUE(parsePacket(bytes.data(), static_cast<uint32_t>(bytes.size()), 1, &p));
    ASSERT_TRUE(p.decrementTtl());
    p.setDscp(46);
    // The TTL is byte 8 of the IPv4 header, edited in place. A header with a correct checksum sums
    // to 0 over its 20 bytes.
    EXPECT_EQ(bytes[14 + 8], ttl - 1);
    EXPECT_EQ(ipChecksum(bytes.data() + 14, 20), 0) << int(ttl);
  }
  FrameShape s;
  s.ttl = 1;
  auto bytes = buildFrame(s);
  Packet p;
  ASSERT_TRUE(parsePacket(bytes.data(), static_cast<uint32_t>(bytes.size()), 1, &p));
  // Decrementing TTL 1 would leave 0, so decrementTtl reports false.
  EXPECT_FALSE(p.decrementTtl());
}

TEST_F(PipelineTest, ClassifierAgreesWithAScanOfEveryFlow) {
  // Random flows over a few masks and priorities, random frames: the winner
  // must be the flow a full scan picks under the documented rule, also after
  // deleting half of them.
  std::mt19937 rng(7);
  std::vector<zemtaFlowEntry_t> flows;
  for (int i = 0; i < 3000; ++i) {
    // Priorities 0 to 3, so many flows tie and the first-in-order rule is exercised.
    auto f = flowIn(60, rng() % 4);
    if (rng() % 2) {
      f.destIp4 = 0x0a000000 | (rng() % 64) << 8;
      f.destIp4Mask = rng() % 2 ? 0xffffff00 : 0xffff0000;
    }
    if (rng() % 3 == 0) {
      f.l4DestPort = static_cast<uint16_t>(rng() % 4);
      f.l4DestPortMask = 0xffff;
    }
    f.vlanId = static_cast<uint16_t>(0x1000 | rng() % 3);
    // Half the flows wildcard the VLAN with a zero mask.
    f.vlanIdMask = rng() % 2 ? 0x1fff : 0;
    f.cookie = i;
    // Canonical before adding, so the stored entry equals f and removeFlow(f) later finds it.
    canonicalizeFlow(&f);
    // Refused adds are not recorded, so only flows that are in the table get deleted later.
    if (tables.addFlow(f) == ZEMTA_E_NONE) flows.push_back(f);
  }
  auto check = [&] {
    for (int i = 0; i < 2000; ++i) {
      FrameShape s;
      s.tagCount = 1;
      s.vlans[0] = static_cast<uint16_t>(rng() % 3);
      // Destination 10.0.x.y with x below 64, matching the range the flows' /24 and /16 routes
      // cover.
      s.dstIp = 0x0a000000 | (rng() % 64) << 8 | (rng() % 256);
      s.dstPort = static_cast<uint16_t>(rng() % 4);
      auto bytes = buildFrame(s);
      Packet p;
      ASSERT_TRUE(parsePacket(bytes.data(), static_cast<uint32_t>(bytes.size()), 1, &p));
      const FlowSlot* want = documentedWinner(tables, 60, bytes, 1);
      // Pointer equality: the classifier must return the very slot the scan chose.
      ASSERT_EQ(tables.classifier.lookup(60, p.key()), want) << i;
    }
  };
  check();
  // Deletes every second recorded flow, then checks the survivors again.
  for (size_t i = 0; i < flows.size(); i += 2) ASSERT_EQ(tables.removeFlow(flows[i], nullptr), ZEMTA_E_NONE);
  check();
  tables.flows.clear();
  // Clearing the flows must also drop table 60's classifier index.
  EXPECT_EQ(tables.classifier.table(60), nullptr);
}

TEST_F(PipelineTest, PrefixRoutesAgreeWithAScanThroughAddsAndDeletes) {
  // Routes of every prefix length, priorities either the prefix length (the
  // longest match wins) or a few values that tie across lengths; lookups for
  // addresses under the routes and beside them, compared with a full scan
  // under the documented rule, while deletes and re-adds leave the
  // subtables' filters with bits of flows that are gone.
  std::mt19937 rng(11);
  std::vector<uint32_t> addrs;
  for (bool byLength : {true, false}) {
    tables.flows.clear();
    std::vector<zemtaFlowEntry_t> routes;
    auto addRoutes = [&](int n) {
      for (int i = 0; i < n; ++i) {
        uint32_t len = rng() % 33;
        // Length 0 gets mask 0 directly, because a shift by 32 would be undefined; for example,
        // length 24 gives 0xffffff00.
        uint32_t mask = len == 0 ? 0 : ~0u << (32 - len);
        // Few distinct high bits, so prefixes of different lengths overlap.
        uint32_t addr = (0x0a000000 | (rng() & 0x0003ffff)) & mask;
        // byLength makes the longest prefix win; otherwise priorities 0 to 2 tie across lengths.
        auto f = flowIn(30, byLength ? len : rng() % 3);
        f.etherType = 0x0800;
        f.etherTypeMask = 0xffff;
        f.destIp4 = addr;
        f.destIp4Mask = mask;
        f.cookie = routes.size();
        canonicalizeFlow(&f);
        if (tables.addFlow(f) == ZEMTA_E_NONE) {
          routes.push_back(f);
          addrs.push_back(addr);
        }
      }
    };
    auto check = [&] {
      const TableIndex* index = tables.classifier.table(30);
      for (int i = 0; i < 1500; ++i) {
        // Odd i looks up an address under some route, with a random low byte; even i looks up a
        // random address in the same range, which may fall between routes. addrs keeps the first
        // pass's addresses for the second pass as well.
        uint32_t a = i % 2 ? addrs[rng() % addrs.size()] | (rng() & 0xff)
                           : 0x0a000000 | (rng() & 0x0003ffff);
        FrameShape shape;
        shape.dstIp = a;
        auto bytes = buildFrame(shape);
        Packet p;
        ASSERT_TRUE(parsePacket(bytes.data(), static_cast<uint32_t>(bytes.size()), 1, &p));
        MatchKey k = p.key();
        const FlowSlot* want = documentedWinner(tables, 30, bytes, 1);
        ASSERT_EQ(tables.classifier.lookup(30, k), want) << std::hex << a;
        ASSERT_NE(index, nullptr);
        // The table's index must agree with the scan when probed from its own first probe, not
        // just through the classifier.
        ASSERT_EQ(index->lookup(k, index->firstProbe(k)), want) << std::hex << a;
      }
    };
    addRoutes(3000);
    check();
    // Deletes three routes in four, then adds 500 more on top of what is left.
    for (size_t i = 0; i < routes.size(); ++i)
      if (i % 4 != 0) {
        ASSERT_EQ(tables.removeFlow(routes[i], nullptr), ZEMTA_E_NONE);
      }
    check();
    addRoutes(500);
    check();
  }
}

TEST_F(PipelineTest, EqualPriorityTieGoesToTheFlowFirstInKeyOrder) {
  auto wide = flowIn(60, 5);
  wide.destIp4 = 0x0a000000;
  wide.destIp4Mask = 0xff000000;
  wide.cookie = 1;
  // The default frame matches both flows: wide by its 10/8 destination, narrow by port 80.
  auto narrow = flowIn(60, 5);
  narrow.l4DestPort = 80;
  narrow.l4DestPortMask = 0xffff;
  narrow.cookie = 2;
  // Added in both orders: the same winner.
  for (bool wideFirst : {true, false}) {
    tables.flows.clear();
    add(wideFirst ? wide : narrow);
    add(wideFirst ? narrow : wide);
    FrameShape s;
    auto bytes = buildFrame(s);
    Packet p;
    ASSERT_TRUE(parsePacket(bytes.data(), static_cast<uint32_t>(bytes.size()), 1, &p));
    const FlowSlot* hit = tables.classifier.lookup(60, p.key());
    ASSERT_NE(hit, nullptr);
    // Whichever flow FlowOrder puts first must win, in both insertion orders.
    EXPECT_EQ(hit->entry.cookie, FlowOrder()(*tables.flows.find(wide), *tables.flows.find(narrow)) ? 1u : 2u);
  }
}

TEST_F(PipelineTest, BridgesWithVlanPushAndPopAndCountsEverything) {
  bridgeVlan100();
  auto fwd = flowIn(50);
  matchVlan(&fwd, 100);
  matchDst(&fwd, kMacB);
  fwd.groupId = l2(100, 2);
  add(fwd);
  FrameShape s = to(kMacB);
  s.length = 100;
  auto original = buildFrame(s);
  ASSERT_EQ(send(1, s), 1u);
  ASSERT_EQ(sink.sent.size(), 1u);
  EXPECT_EQ(sink.sent[0].port, 2u);
  // The tag pushed in table 10 is popped by the bucket, so the wire bytes equal the untagged
  // original.
  EXPECT_EQ(sink.sent[0].bytes, original);  // tag pushed on entry, popped on exit
  ASSERT_EQ(send(1, s), 1u);
  const FlowSlot* slot = tables.flows.find(fwd);
  EXPECT_EQ(slot->packets, 2u);
  // Two frames of 100 bytes each.
  EXPECT_EQ(slot->bytes, 200u);
  EXPECT_EQ(tables.flows.table(50)->lookups, 2u);
  EXPECT_EQ(tables.flows.table(50)->matches, 2u);
  // Unknown destination: 50 misses, 60 misses, no group: dropped and counted.
  EXPECT_EQ(send(1, to(kMacA)), 0u);
  EXPECT_EQ(tables.flows.table(50)->lookups, 3u);
  EXPECT_EQ(tables.flows.table(60)->lookups, 1u);
  EXPECT_EQ(tables.flows.table(60)->matches, 0u);
  EXPECT_EQ(tables.ports.get(1)->rxDrops, 1u);
  // Port 4 is not admitted by table 0: a miss that drops.
  EXPECT_EQ(send(4, to(kMacB)), 0u);
  // Table 0 has no flow for port 4, so this drop counts as a miss drop.
  EXPECT_EQ(pipeline.counters().missDrops, 1u);
  EXPECT_EQ(tables.ports.get(4)->rxDrops, 1u);
}

TEST_F(PipelineTest, MulticastFloodsEveryPortButTheIngress) {
  bridgeVlan100();
  uint32_t mc = indexed(ZEMTA_GROUP_L2_MULTICAST, 100);
  group(mc);
  // One bucket per port, indexed by the port and referencing that port's untagging L2 interface
  // group.
  for (uint32_t p = 1; p <= 3; ++p) bucket(mc, p, l2(100, p));
  auto flood = flowIn(50);
  matchVlan(&flood, 100);
  matchDst(&flood, kBroadcast);
  flood.groupId = mc;
  add(flood);
  ASSERT_EQ(send(2, to(kBroadcast)), 2u);
  ASSERT_EQ(sink.sent.size(), 2u);
  // Ingress port 2 is left out; the remaining ports come in bucket order.
  EXPECT_EQ(sink.sent[0].port, 1u);
  EXPECT_EQ(sink.sent[1].port, 3u);
}

TEST_F(PipelineTest, RoutesWithMacRewriteVlanAndTtl) {
  // Frames on VLAN 10 to the router MAC go to table 30; the route sends them
  // through an L3 unicast group to VLAN 20 on port 3, tagged.
  auto adm = flowIn(0);
  // Admits every port to table 20.
  adm.gotoTableId = 20;
  add(adm);
  auto rmac = flowIn(20);
  matchDst(&rmac, kMacA);
  rmac.etherType = 0x0800;
  rmac.etherTypeMask = 0xffff;
  // Table 20 takes IPv4 frames sent to the router MAC kMacA on to table 30.
  rmac.gotoTableId = 30;
  add(rmac);
  group(l2(20, 3));
  uint32_t l3 = indexed(ZEMTA_GROUP_L3_UNICAST, 1);
  group(l3);
  zemtaGroupBucketEntry_t b{};
  b.groupId = l3;
  // The bucket rewrites the MACs (source kMacA, destination kMacB) and points at the L2 group for
  // VLAN 20 on port 3. popVlanTag stays 0, so the frame leaves tagged.
  b.referenceGroupId = l2(20, 3);
  memcpy(b.srcMac, kMacA, 6);
  memcpy(b.dstMac, kMacB, 6);
  ASSERT_EQ(tables.groups.addBucket(b, tables.ports), ZEMTA_E_NONE);
  auto route = flowIn(30, 24);
  route.destIp4 = 0x0a000200;
  route.destIp4Mask = 0xffffff00;
  route.groupId = l3;
  add(route);
  FrameShape s = to(kMacA);
  s.tagCount = 1;
  s.vlans[0] = 10;
  s.dstIp = 0x0a000205;
  s.ttl = 9;
  ASSERT_EQ(send(1, s), 1u);
  const auto& out = sink.sent.at(0).bytes;
  EXPECT_EQ(sink.sent[0].port, 3u);
  EXPECT_EQ(memcmp(out.data(), kMacB, 6), 0);
  EXPECT_EQ(memcmp(out.data() + 6, kMacA, 6), 0);
  // The TCI is at bytes 14 and 15, and the IPv4 header now starts at byte 18, so the TTL at 18 + 8
  // has gone from 9 to 8.
  EXPECT_EQ(out[14], 0) << "VLAN 20";
  EXPECT_EQ(out[15], 20);
  EXPECT_EQ(out[18 + 8], 8) << "TTL";
  EXPECT_EQ(ipChecksum(out.data() + 18, 20), 0);
  // TTL 1 cannot be routed.
  s.ttl = 1;
  EXPECT_EQ(send(1, s), 0u);
  EXPECT_EQ(pipeline.counters().ttlDrops, 1u);
}

TEST_F(PipelineTest, EcmpSpreadsByWeightAndKeepsAConnectionOnOnePath) {
  auto adm = flowIn(0);
  adm.gotoTableId = 60;
  add(adm);
  uint32_t ecmp = indexed(ZEMTA_GROUP_ECMP_SELECT, 1);
  // Weights 1 and 3 split the 4000 frames into about 1000 for port 2 and 3000 for port 3.
  uint32_t weights[] = {1, 3};
  for (uint32_t i = 0; i < 2; ++i) {
    group(l2(10, 2 + i));
    uint32_t l3 = indexed(ZEMTA_GROUP_L3_UNICAST, 1 + i);
    group(l3);
    // Each L3 unicast group gets one bucket, on the L2 group for VLAN 10 of port 2 + i.
    bucket(l3, 0, l2(10, 2 + i));
  }
  group(ecmp);
  for (uint32_t i = 0; i < 2; ++i) bucket(ecmp, i, indexed(ZEMTA_GROUP_L3_UNICAST, 1 + i), 0, weights[i]);
  auto acl = flowIn(60);
  acl.groupId = ecmp;
  add(acl);
  std::map<uint32_t, int> perPort;
  for (uint16_t sport = 0; sport < 4000; ++sport) {
    FrameShape s;
    s.srcPort = sport;
    // Varying the source port and source IP gives the hash many different flows.
    s.srcIp = 0x0a000001 + sport % 7;
    ASSERT_EQ(send(1, s), 1u);
    ++perPort[sink.sent.back().port];
    FrameShape again = s;
    send(1, again);
    // The same frame sent again must take the same port as the one before it.
    EXPECT_EQ(sink.sent.back().port, sink.sent[sink.sent.size() - 2].port);
  }
  EXPECT_NEAR(perPort[2], 1000, 150);
  EXPECT_NEAR(perPort[3], 3000, 150);
}

TEST_F(PipelineTest, ABatchDoesWhatFramesOneByOneDo) {
  // Frames that take different ways: flooded, bridged, and dropped by a miss.
  bridgeVlan100();
  uint32_t mc = indexed(ZEMTA_GROUP_L2_MULTICAST, 100);
  group(mc);
  for (uint32_t p = 1; p <= 3; ++p) bucket(mc, p, l2(100, p));
  auto flood = flowIn(50);
  matchVlan(&flood, 100);
  matchDst(&flood, kBroadcast);
  flood.groupId = mc;
  add(flood);
  auto fwd = flowIn(50);
  matchVlan(&fwd, 100);
  matchDst(&fwd, kMacB);
  fwd.groupId = l2(100, 2);
  add(fwd);
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint32_t> ports;
  for (int i = 0; i < 40; ++i) {
    // Broadcast, kMacB and kMacA in turn, entering on ports 1 to 4. Port 4 is not admitted, so
    // those frames are miss drops.
    FrameShape s = to(i % 3 == 0 ? kBroadcast : i % 3 == 1 ? kMacB : kMacA);
    s.length = static_cast<uint32_t>(64 + i);
    frames.push_back(buildFrame(s));
    ports.push_back(1 + i % 4);
  }
  auto runAll = [&](bool batch) {
    sink.sent.clear();
    // run edits frames in place, so each pass parses its own copy of the originals.
    auto copies = frames;
    std::vector<Packet> pkts(copies.size());
    for (size_t i = 0; i < copies.size(); ++i)
      parsePacket(copies[i].data(), static_cast<uint32_t>(copies[i].size()), ports[i], &pkts[i]);
    if (batch) pipeline.runBatch(pkts.data(), pkts.size(), sink, 0);
    else for (auto& p : pkts) pipeline.run(p, sink, 0);
    std::multiset<std::pair<uint32_t, std::vector<uint8_t>>> out;
    // A multiset compares what was sent regardless of order, so a batch may reorder its output.
    for (auto& s : sink.sent) out.insert({s.port, s.bytes});
    return out;
  };
  auto one = runAll(false);
  auto drops = pipeline.counters().missDrops;
  EXPECT_EQ(runAll(true), one);
  // Counters are cumulative, so the second pass must exactly double them.
  EXPECT_EQ(pipeline.counters().missDrops, 2 * drops);
  // Frames to kMacB have i % 3 == 1: 13 of the 40. The three with i % 4 == 3 (7, 19, 31) come in
  // on port 4 and miss, leaving 10 per pass.
  EXPECT_EQ(tables.flows.find(fwd)->packets, 2 * 10u);
}

TEST_F(PipelineTest, ActionsApplyInOrderAndDropStopsTheFrame) {
  auto f = flowIn(0);
  addAction(&f, ZEMTA_ACTION_OUTPUT, 0, 2);
  addAction(&f, ZEMTA_ACTION_PUSH_VLAN, 0x8100);
  addAction(&f, ZEMTA_ACTION_SET_VLAN, 33);
  addAction(&f, ZEMTA_ACTION_OUTPUT, 0, 3);
  addAction(&f, ZEMTA_ACTION_COPY_TO_CPU);
  f.gotoTableId = 60;
  add(f);
  auto drop = flowIn(60);
  addAction(&drop, ZEMTA_ACTION_DROP);
  group(l2(33, 4));
  drop.groupId = l2(33, 4);
  add(drop);
  FrameShape s;
  auto original = buildFrame(s);
  // Port 2 gets the untagged original; port 3 gets the frame after the push and set. The drop in
  // table 60 stops the frame before group l2(33, 4) can send it.
  EXPECT_EQ(send(1, s), 2u);
  ASSERT_EQ(sink.sent.size(), 2u);
  EXPECT_EQ(sink.sent[0].bytes, original);
  // Four bytes longer from the pushed tag, whose TCI low byte holds VLAN 33.
  EXPECT_EQ(sink.sent[1].bytes.size(), original.size() + 4);
  EXPECT_EQ(sink.sent[1].bytes[15], 33);
  EXPECT_EQ(sink.cpu, 1);
  EXPECT_EQ(pipeline.counters().actionDrops, 1u);
}

// Every action, on the bytes that leave. Each row starts from a frame, runs
// its actions and then an output to port 2, and gives the frame expected on
// the wire, made here by editing the bytes the way zemta-pipeline(7) words
// each action (never through the packet code under test).
TEST_F(PipelineTest, EachActionLeavesTheBytesItsDescriptionSays) {
  using Bytes = std::vector<uint8_t>;
  // Inserts a tag at offset 12, right after the two MACs.
  auto insertTag = [](Bytes b, uint16_t tpid, uint16_t tci) {
    uint8_t tag[4] = {uint8_t(tpid >> 8), uint8_t(tpid), uint8_t(tci >> 8), uint8_t(tci)};
    b.insert(b.begin() + 12, tag, tag + 4);
    return b;
  };
  // Removes the outer tag at bytes 12 to 15.
  auto popTag = [](Bytes b) {
    b.erase(b.begin() + 12, b.begin() + 16);
    return b;
  };
  // Overwrites the outer tag's TCI.
  auto setTci = [](Bytes b, uint16_t tci) {
    b[14] = uint8_t(tci >> 8);
    b[15] = uint8_t(tci);
    return b;
  };
  // DSCP into the TOS byte of the IPv4 header at `ip`, ECN kept, and the
  // header checksum summed again from scratch.
  auto setDscp = [](Bytes b, size_t ip, uint8_t dscp) {
    b[ip + 1] = uint8_t(dscp << 2 | (b[ip + 1] & 3));
    b[ip + 10] = b[ip + 11] = 0;
    uint32_t sum = 0;
    for (size_t i = 0; i < 20; i += 2) sum += uint32_t(b[ip + i] << 8 | b[ip + i + 1]);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    b[ip + 10] = uint8_t(~sum >> 8);
    b[ip + 11] = uint8_t(~sum);
    return b;
  };
  auto same = [](Bytes b) { return b; };
  auto nothing = [](Bytes) { return Bytes{}; };
  struct Row {
    const char* name;
    uint8_t tags;        // tags of the frame sent
    uint16_t tci[2];     // their TCIs (priority and VLAN), outer first
    uint16_t etherType;  // 0x0800: IPv4
    std::vector<zemtaFlowAction_t> actions;
    std::function<Bytes(Bytes)> expect;
    int cpu = 0;
  };
  using A = zemtaFlowAction_t;
  // A TCI of 0xa007 is priority 5 with VID 7. For example, setVlan 300 (0x12c) keeps the priority
  // and gives 0xa12c. The row that pushes on two tags expects the frame unchanged, as does popVlan
  // on an untagged frame and setDscp on a non-IPv4 frame.
  const Row rows[] = {
      {"output alone", 0, {}, 0x0800, {}, same},
      {"pushVlan, untagged", 0, {}, 0x0800, {A{ZEMTA_ACTION_PUSH_VLAN, 0x8100, 0}},
       [&](Bytes b) { return insertTag(b, 0x8100, 0); }},
      {"pushVlan 0 is a C-tag", 0, {}, 0x0800, {A{ZEMTA_ACTION_PUSH_VLAN, 0, 0}},
       [&](Bytes b) { return insertTag(b, 0x8100, 0); }},
      {"pushVlan copies VID and priority", 1, {0xa007}, 0x0800, {A{ZEMTA_ACTION_PUSH_VLAN, 0x88a8, 0}},
       [&](Bytes b) { return insertTag(b, 0x88a8, 0xa007); }},
      {"pushVlan on two tags keeps them", 2, {0x2005, 0x0009}, 0x0800,
       {A{ZEMTA_ACTION_PUSH_VLAN, 0x8100, 0}}, same},
      {"popVlan", 1, {0xa007}, 0x0800, {A{ZEMTA_ACTION_POP_VLAN, 0, 0}}, popTag},
      {"popVlan of two leaves the inner", 2, {0x2005, 0x0009}, 0x0800, {A{ZEMTA_ACTION_POP_VLAN, 0, 0}},
       popTag},
      {"popVlan, untagged", 0, {}, 0x0800, {A{ZEMTA_ACTION_POP_VLAN, 0, 0}}, same},
      {"setVlan keeps the priority", 1, {0xa007}, 0x0800, {A{ZEMTA_ACTION_SET_VLAN, 300, 0}},
       [&](Bytes b) { return setTci(b, 0xa12c); }},
      {"setVlan, untagged: a C-tag first", 0, {}, 0x0800, {A{ZEMTA_ACTION_SET_VLAN, 300, 0}},
       [&](Bytes b) { return insertTag(b, 0x8100, 300); }},
      {"pushVlan then setVlan", 0, {}, 0x0800,
       {A{ZEMTA_ACTION_PUSH_VLAN, 0x8100, 0}, A{ZEMTA_ACTION_SET_VLAN, 100, 0}},
       [&](Bytes b) { return insertTag(b, 0x8100, 100); }},
      {"setDscp", 0, {}, 0x0800, {A{ZEMTA_ACTION_SET_DSCP, 46, 0}},
       [&](Bytes b) { return setDscp(b, 14, 46); }},
      {"setDscp, tagged", 1, {0x0064}, 0x0800, {A{ZEMTA_ACTION_SET_DSCP, 18, 0}},
       [&](Bytes b) { return setDscp(b, 18, 18); }},
      {"setDscp, not IPv4", 0, {}, 0x88b5, {A{ZEMTA_ACTION_SET_DSCP, 46, 0}}, same},
      {"setQueue, setMetadata, setTunnel, meter", 1, {0x0064}, 0x0800,
       {A{ZEMTA_ACTION_SET_QUEUE, 0, 3}, A{ZEMTA_ACTION_SET_METADATA, 0, 7},
        A{ZEMTA_ACTION_SET_TUNNEL, 0, 100}, A{ZEMTA_ACTION_METER, 0, 1}},
       same},
      {"copyToCpu", 0, {}, 0x0800, {A{ZEMTA_ACTION_COPY_TO_CPU, 0, 0}}, same, 1},
      {"drop", 0, {}, 0x0800, {A{ZEMTA_ACTION_DROP, 0, 0}}, nothing},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    (void)tables.flushFlows(ZEMTA_FLOW_TABLE_ALL, 0, 0);
    sink.sent.clear();
    sink.cpu = 0;
    auto f = flowIn(0);
    for (const auto& a : row.actions) addAction(&f, a.type, a.arg16, a.arg32);
    // Every row ends with an output to port 2, after its own actions.
    addAction(&f, ZEMTA_ACTION_OUTPUT, 0, 2);
    add(f);
    FrameShape shape;
    shape.tagCount = row.tags;
    shape.etherType = row.etherType;
    // DSCP 10, so a setDscp row makes a visible change.
    shape.dscp = 10;
    Bytes in = buildFrame(shape);
    for (uint8_t t = 0; t < row.tags; ++t) {
      // Writes each row's TCI into the built frame's tags, outer first.
      in[14 + 4 * t] = uint8_t(row.tci[t] >> 8);
      in[15 + 4 * t] = uint8_t(row.tci[t]);
    }
    Packet pkt;
    ASSERT_TRUE(parsePacket(in.data(), static_cast<uint32_t>(in.size()), 1, &pkt));
    // The expected bytes are taken from a copy before run edits in in place.
    Bytes want = row.expect(in);
    pipeline.run(pkt, sink, clock.nowMs());
    // An empty expectation means the frame must not leave at all.
    if (want.empty()) {
      EXPECT_TRUE(sink.sent.empty());
    } else {
      ASSERT_EQ(sink.sent.size(), 1u);
      EXPECT_EQ(sink.sent[0].port, 2u);
      EXPECT_EQ(sink.sent[0].bytes, want);
    }
    EXPECT_EQ(sink.cpu, row.cpu);
  }
}

// A state applied live swaps in another switch's flows: the classifier
// must find those, not the replaced ones (freed with the other switch).
TEST_F(PipelineTest, TablesReplacedLiveAreTheOnesLookedUp) {
  auto old = flowIn(0);
  addAction(&old, ZEMTA_ACTION_OUTPUT, 0, 2);
  add(old);
  {
    Tables next{clock};
    next.flows.defineDefaultTables();
    for (uint32_t p = 1; p <= 4; ++p) next.ports.define(p, true);
    auto f = flowIn(0);
    addAction(&f, ZEMTA_ACTION_OUTPUT, 0, 3);
    ASSERT_EQ(next.addFlow(f), ZEMTA_E_NONE);
    // next goes out of scope right after this call, so a lookup that still reached its flows would
    // not find them here.
    tables.replaceTables(next);
  }
  EXPECT_EQ(send(1, FrameShape{}), 1u);
  ASSERT_EQ(sink.sent.size(), 1u);
  // Port 3 is next's flow; the replaced flow sent to port 2.
  EXPECT_EQ(sink.sent[0].port, 3u);
}

TEST_F(PipelineTest, TraceCountsNothingAndMovesNoTimer) {
  bridgeVlan100();
  // Counts only hits, misses and learns; the other events are ignored.
  struct Quiet final : Tracer {
    void tableHit(uint32_t, const FlowSlot&) override { ++hits; }
    void tableMiss(uint32_t, const char*) override { ++misses; }
    void action(const zemtaFlowAction_t&, const Packet&) override {}
    void group(uint32_t, const char*) override {}
    void output(uint32_t, bool) override {}
    void drop(const char*) override {}
    void learn(const char*) override { ++learns; }
    int hits = 0, misses = 0, learns = 0;
  } tracer;
  // A bridge that learns in VLAN 100 hears of the source, and learns nothing.
  zemtaVlanConfig_t learning{};
  learning.learning = 1;
  ASSERT_EQ(tables.setVlan(100, learning), ZEMTA_E_NONE);
  frame = buildFrame(to(kMacB));
  Packet pkt;
  ASSERT_TRUE(parsePacket(frame.data(), static_cast<uint32_t>(frame.size()), 1, &pkt));
  // Advances the clock so any timer the traced run wrongly moved would show as nonzero.
  clock.advance(5000);
  pipeline.run(pkt, sink, clock.nowMs(), &tracer);
  // Hits in tables 0 and 10, misses in 50 and 60, and one learn report for the source MAC.
  EXPECT_EQ(tracer.hits, 2);
  EXPECT_EQ(tracer.misses, 2);
  EXPECT_EQ(tracer.learns, 1);
  // Tracing must leave no trace: no discoveries, no lookups, no rx drop for the dropped frame, and
  // no hit times.
  EXPECT_EQ(pipeline.discoveryCount(), 0u);
  EXPECT_EQ(tables.flows.table(0)->lookups, 0u);
  EXPECT_EQ(tables.ports.get(1)->rxDrops, 0u);
  for (const auto& slot : tables.flows.flows()) EXPECT_EQ(slot.lastHitMs, 0u);
}

}  // namespace
}  // namespace zemta::dp
