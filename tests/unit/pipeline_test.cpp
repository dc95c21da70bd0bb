// SPDX-License-Identifier: Apache-2.0
#include <map>
#include <set>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "dataplane/frame_builder.h"
#include "dataplane/pipeline.h"

namespace zemta::dp {
namespace {

constexpr uint32_t l2(uint32_t vlan, uint32_t port) { return vlan << 16 | port; }
constexpr uint32_t indexed(uint32_t type, uint32_t index) { return type << 28 | index; }
constexpr uint8_t kMacA[6] = {0x02, 0, 0, 0, 0, 0x0a};
constexpr uint8_t kMacB[6] = {0x02, 0, 0, 0, 0, 0x0b};
constexpr uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

struct Sent {
  uint32_t port;
  std::vector<uint8_t> bytes;
};

class RecordingSink final : public PacketSink {
 public:
  void output(uint32_t port, const Packet& pkt, bool untag) override {
    std::vector<uint8_t> b(pkt.wireLength());
    b.resize(pkt.serialize(b.data(), untag));
    sent.push_back({port, std::move(b)});
  }
  void toCpu(const Packet&, uint32_t table, uint32_t reason) override {
    ++cpu;
    cpuFrom.push_back({table, reason});
  }
  std::vector<std::pair<uint32_t, uint32_t>> cpuFrom;  // table, reason
  std::vector<Sent> sent;
  int cpu = 0;
};

zemtaFlowEntry_t flowIn(uint32_t table, uint32_t priority = 0) {
  zemtaFlowEntry_t f{};
  f.tableId = table;
  f.priority = priority;
  return f;
}
void matchVlan(zemtaFlowEntry_t* f, uint16_t vlan) {
  f->vlanId = vlan ? (vlan | 0x1000) : 0;
  f->vlanIdMask = 0x1fff;
}
void matchDst(zemtaFlowEntry_t* f, const uint8_t mac[6]) {
  memcpy(f->destMac, mac, 6);
  memset(f->destMacMask, 0xff, 6);
}
void addAction(zemtaFlowEntry_t* f, uint16_t type, uint16_t a16 = 0, uint32_t a32 = 0) {
  f->actions[f->actionCount++] = {type, a16, a32};
}

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dp.flows.defineDefaultTables();
    for (uint32_t p = 1; p <= 4; ++p) dp.ports.define(p, true);
  }
  void add(const zemtaFlowEntry_t& f) { ASSERT_EQ(dp.addFlow(f), ZEMTA_E_NONE); }
  void group(uint32_t id) { ASSERT_EQ(dp.groups.add(id, dp.ports), ZEMTA_E_NONE); }
  void bucket(uint32_t id, uint32_t index, uint32_t ref, uint32_t pop = 0, uint32_t weight = 0) {
    zemtaGroupBucketEntry_t b{};
    b.groupId = id;
    b.bucketIndex = index;
    b.referenceGroupId = ref;
    b.popVlanTag = pop;
    b.weight = weight;
    ASSERT_EQ(dp.groups.addBucket(b, dp.ports), ZEMTA_E_NONE);
  }
  // Untagged on ports 1-3 into VLAN 100; tagged out again on each port's
  // untagging L2 interface group.
  void bridgeVlan100() {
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
  uint32_t send(uint32_t port, const FrameSpec& spec) {
    frame = buildFrame(spec);
    Packet pkt;
    EXPECT_TRUE(parsePacket(frame.data(), static_cast<uint32_t>(frame.size()), port, &pkt));
    return pipeline.run(pkt, sink, clock.nowMs());
  }
  static FrameSpec to(const uint8_t dst[6]) {
    FrameSpec s;
    memcpy(s.dst, dst, 6);
    return s;
  }

  ManualClock clock;
  Dataplane dp{clock};
  Pipeline pipeline{dp};
  RecordingSink sink;
  std::vector<uint8_t> frame;
};

TEST_F(PipelineTest, ParsesTagsIpv4AndPortsAndRebuildsTheSameBytes) {
  FrameSpec s = to(kMacB);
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

TEST_F(PipelineTest, TtlDecrementKeepsTheChecksumRightAndDropsAtZero) {
  for (uint8_t ttl : {64, 2, 255}) {
    FrameSpec s;
    s.ttl = ttl;
    auto bytes = buildFrame(s);
    Packet p;
    ASSERT_TRUE(parsePacket(bytes.data(), static_cast<uint32_t>(bytes.size()), 1, &p));
    ASSERT_TRUE(p.decrementTtl());
    p.setDscp(46);
    EXPECT_EQ(bytes[14 + 8], ttl - 1);
    EXPECT_EQ(ipChecksum(bytes.data() + 14, 20), 0) << int(ttl);
  }
  FrameSpec s;
  s.ttl = 1;
  auto bytes = buildFrame(s);
  Packet p;
  ASSERT_TRUE(parsePacket(bytes.data(), static_cast<uint32_t>(bytes.size()), 1, &p));
  EXPECT_FALSE(p.decrementTtl());
}

TEST_F(PipelineTest, ClassifierAgreesWithAScanOfEveryFlow) {
  // Random flows over a few masks and priorities, random frames: the winner
  // must be the flow a full scan picks under the documented rule, also after
  // deleting half of them.
  std::mt19937 rng(7);
  std::vector<zemtaFlowEntry_t> flows;
  for (int i = 0; i < 3000; ++i) {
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
    f.vlanIdMask = rng() % 2 ? 0x1fff : 0;
    f.cookie = i;
    canonicalizeFlow(&f);
    if (dp.addFlow(f) == ZEMTA_E_NONE) flows.push_back(f);
  }
  auto check = [&] {
    for (int i = 0; i < 2000; ++i) {
      FrameSpec s;
      s.tagCount = 1;
      s.vlans[0] = static_cast<uint16_t>(rng() % 3);
      s.dstIp = 0x0a000000 | (rng() % 64) << 8 | (rng() % 256);
      s.dstPort = static_cast<uint16_t>(rng() % 4);
      auto bytes = buildFrame(s);
      Packet p;
      ASSERT_TRUE(parsePacket(bytes.data(), static_cast<uint32_t>(bytes.size()), 1, &p));
      MatchKey k = p.key();
      const FlowSlot* want = nullptr;
      for (const auto& slot : dp.flows.flows())
        if (slot.entry.tableId == 60 && k.masked(flowMask(slot.entry)) == flowValue(slot.entry) &&
            (!want || outranks(slot, *want)))
          want = &slot;
      ASSERT_EQ(dp.classifier.lookup(60, k), want) << i;
    }
  };
  check();
  for (size_t i = 0; i < flows.size(); i += 2) ASSERT_EQ(dp.removeFlow(flows[i], nullptr), ZEMTA_E_NONE);
  check();
  dp.flows.clear();
  EXPECT_EQ(dp.classifier.table(60), nullptr);
}

TEST_F(PipelineTest, PrefixRoutesAgreeWithAScanThroughAddsAndDeletes) {
  // Routes of every prefix length, priorities either the prefix length (the
  // longest match wins) or a few values that tie across lengths; lookups for
  // addresses under the routes and beside them, compared with a full scan
  // under the documented rule, while deletes and re-adds leave the
  // subtables' filters with bits of flows that are gone.
  std::mt19937 rng(11);
  std::vector<uint32_t> addrs;
  auto scan = [&](const MatchKey& k) {
    const FlowSlot* want = nullptr;
    for (const auto& slot : dp.flows.flows())
      if (slot.entry.tableId == 30 && k.masked(flowMask(slot.entry)) == flowValue(slot.entry) &&
          (!want || outranks(slot, *want)))
        want = &slot;
    return want;
  };
  for (bool byLength : {true, false}) {
    dp.flows.clear();
    std::vector<zemtaFlowEntry_t> routes;
    auto addRoutes = [&](int n) {
      for (int i = 0; i < n; ++i) {
        uint32_t len = rng() % 33;
        uint32_t mask = len == 0 ? 0 : ~0u << (32 - len);
        // Few distinct high bits, so prefixes of different lengths overlap.
        uint32_t addr = (0x0a000000 | (rng() & 0x0003ffff)) & mask;
        auto f = flowIn(30, byLength ? len : rng() % 3);
        f.etherType = 0x0800;
        f.etherTypeMask = 0xffff;
        f.destIp4 = addr;
        f.destIp4Mask = mask;
        f.cookie = routes.size();
        canonicalizeFlow(&f);
        if (dp.addFlow(f) == ZEMTA_E_NONE) {
          routes.push_back(f);
          addrs.push_back(addr);
        }
      }
    };
    auto check = [&] {
      const TableIndex* index = dp.classifier.table(30);
      for (int i = 0; i < 1500; ++i) {
        uint32_t a = i % 2 ? addrs[rng() % addrs.size()] | (rng() & 0xff)
                           : 0x0a000000 | (rng() & 0x0003ffff);
        MatchKey k = packKey(0, 0, 0, 0x0800, a, 0, 1, 0, 0, 0, 0, 0);
        const FlowSlot* want = scan(k);
        ASSERT_EQ(dp.classifier.lookup(30, k), want) << std::hex << a;
        ASSERT_NE(index, nullptr);
        ASSERT_EQ(index->lookup(k, index->firstProbe(k)), want) << std::hex << a;
      }
    };
    addRoutes(3000);
    check();
    for (size_t i = 0; i < routes.size(); ++i)
      if (i % 4 != 0) {
        ASSERT_EQ(dp.removeFlow(routes[i], nullptr), ZEMTA_E_NONE);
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
  auto narrow = flowIn(60, 5);
  narrow.l4DestPort = 80;
  narrow.l4DestPortMask = 0xffff;
  narrow.cookie = 2;
  // Added in both orders: the same winner.
  for (bool wideFirst : {true, false}) {
    dp.flows.clear();
    add(wideFirst ? wide : narrow);
    add(wideFirst ? narrow : wide);
    FrameSpec s;
    auto bytes = buildFrame(s);
    Packet p;
    ASSERT_TRUE(parsePacket(bytes.data(), static_cast<uint32_t>(bytes.size()), 1, &p));
    const FlowSlot* hit = dp.classifier.lookup(60, p.key());
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->entry.cookie, FlowOrder()(*dp.flows.find(wide), *dp.flows.find(narrow)) ? 1u : 2u);
  }
}

TEST_F(PipelineTest, BridgesWithVlanPushAndPopAndCountsEverything) {
  bridgeVlan100();
  auto fwd = flowIn(50);
  matchVlan(&fwd, 100);
  matchDst(&fwd, kMacB);
  fwd.groupId = l2(100, 2);
  add(fwd);
  FrameSpec s = to(kMacB);
  s.length = 100;
  auto original = buildFrame(s);
  ASSERT_EQ(send(1, s), 1u);
  ASSERT_EQ(sink.sent.size(), 1u);
  EXPECT_EQ(sink.sent[0].port, 2u);
  EXPECT_EQ(sink.sent[0].bytes, original);  // tag pushed on entry, popped on exit
  ASSERT_EQ(send(1, s), 1u);
  const FlowSlot* slot = dp.flows.find(fwd);
  EXPECT_EQ(slot->packets, 2u);
  EXPECT_EQ(slot->bytes, 200u);
  EXPECT_EQ(dp.flows.table(50)->lookups, 2u);
  EXPECT_EQ(dp.flows.table(50)->matches, 2u);
  // Unknown destination: 50 misses, 60 misses, no group: dropped and counted.
  EXPECT_EQ(send(1, to(kMacA)), 0u);
  EXPECT_EQ(dp.flows.table(50)->lookups, 3u);
  EXPECT_EQ(dp.flows.table(60)->lookups, 1u);
  EXPECT_EQ(dp.flows.table(60)->matches, 0u);
  EXPECT_EQ(dp.ports.get(1)->rxDrops, 1u);
  // Port 4 is not admitted by table 0: a miss that drops.
  EXPECT_EQ(send(4, to(kMacB)), 0u);
  EXPECT_EQ(pipeline.counters().missDrops, 1u);
  EXPECT_EQ(dp.ports.get(4)->rxDrops, 1u);
}

TEST_F(PipelineTest, MulticastFloodsEveryPortButTheIngress) {
  bridgeVlan100();
  uint32_t mc = indexed(ZEMTA_GROUP_L2_MULTICAST, 100);
  group(mc);
  for (uint32_t p = 1; p <= 3; ++p) bucket(mc, p, l2(100, p));
  auto flood = flowIn(50);
  matchVlan(&flood, 100);
  matchDst(&flood, kBroadcast);
  flood.groupId = mc;
  add(flood);
  ASSERT_EQ(send(2, to(kBroadcast)), 2u);
  ASSERT_EQ(sink.sent.size(), 2u);
  EXPECT_EQ(sink.sent[0].port, 1u);
  EXPECT_EQ(sink.sent[1].port, 3u);
}

TEST_F(PipelineTest, RoutesWithMacRewriteVlanAndTtl) {
  // Frames on VLAN 10 to the router MAC go to table 30; the route sends them
  // through an L3 unicast group to VLAN 20 on port 3, tagged.
  auto adm = flowIn(0);
  adm.gotoTableId = 20;
  add(adm);
  auto rmac = flowIn(20);
  matchDst(&rmac, kMacA);
  rmac.etherType = 0x0800;
  rmac.etherTypeMask = 0xffff;
  rmac.gotoTableId = 30;
  add(rmac);
  group(l2(20, 3));
  uint32_t l3 = indexed(ZEMTA_GROUP_L3_UNICAST, 1);
  group(l3);
  zemtaGroupBucketEntry_t b{};
  b.groupId = l3;
  b.referenceGroupId = l2(20, 3);
  memcpy(b.srcMac, kMacA, 6);
  memcpy(b.dstMac, kMacB, 6);
  ASSERT_EQ(dp.groups.addBucket(b, dp.ports), ZEMTA_E_NONE);
  auto route = flowIn(30, 24);
  route.destIp4 = 0x0a000200;
  route.destIp4Mask = 0xffffff00;
  route.groupId = l3;
  add(route);
  FrameSpec s = to(kMacA);
  s.tagCount = 1;
  s.vlans[0] = 10;
  s.dstIp = 0x0a000205;
  s.ttl = 9;
  ASSERT_EQ(send(1, s), 1u);
  const auto& out = sink.sent.at(0).bytes;
  EXPECT_EQ(sink.sent[0].port, 3u);
  EXPECT_EQ(memcmp(out.data(), kMacB, 6), 0);
  EXPECT_EQ(memcmp(out.data() + 6, kMacA, 6), 0);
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
  uint32_t weights[] = {1, 3};
  for (uint32_t i = 0; i < 2; ++i) {
    group(l2(10, 2 + i));
    uint32_t l3 = indexed(ZEMTA_GROUP_L3_UNICAST, 1 + i);
    group(l3);
    bucket(l3, 0, l2(10, 2 + i));
  }
  group(ecmp);
  for (uint32_t i = 0; i < 2; ++i) bucket(ecmp, i, indexed(ZEMTA_GROUP_L3_UNICAST, 1 + i), 0, weights[i]);
  auto acl = flowIn(60);
  acl.groupId = ecmp;
  add(acl);
  std::map<uint32_t, int> perPort;
  for (uint16_t sport = 0; sport < 4000; ++sport) {
    FrameSpec s;
    s.srcPort = sport;
    s.srcIp = 0x0a000001 + sport % 7;
    ASSERT_EQ(send(1, s), 1u);
    ++perPort[sink.sent.back().port];
    FrameSpec again = s;
    send(1, again);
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
    FrameSpec s = to(i % 3 == 0 ? kBroadcast : i % 3 == 1 ? kMacB : kMacA);
    s.length = static_cast<uint32_t>(64 + i);
    frames.push_back(buildFrame(s));
    ports.push_back(1 + i % 4);
  }
  auto runAll = [&](bool batch) {
    sink.sent.clear();
    auto copies = frames;
    std::vector<Packet> pkts(copies.size());
    for (size_t i = 0; i < copies.size(); ++i)
      parsePacket(copies[i].data(), static_cast<uint32_t>(copies[i].size()), ports[i], &pkts[i]);
    if (batch) pipeline.runBatch(pkts.data(), pkts.size(), sink, 0);
    else for (auto& p : pkts) pipeline.run(p, sink, 0);
    std::multiset<std::pair<uint32_t, std::vector<uint8_t>>> out;
    for (auto& s : sink.sent) out.insert({s.port, s.bytes});
    return out;
  };
  auto one = runAll(false);
  auto drops = pipeline.counters().missDrops;
  EXPECT_EQ(runAll(true), one);
  EXPECT_EQ(pipeline.counters().missDrops, 2 * drops);
  EXPECT_EQ(dp.flows.find(fwd)->packets, 2 * 10u);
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
  FrameSpec s;
  auto original = buildFrame(s);
  EXPECT_EQ(send(1, s), 2u);
  ASSERT_EQ(sink.sent.size(), 2u);
  EXPECT_EQ(sink.sent[0].bytes, original);
  EXPECT_EQ(sink.sent[1].bytes.size(), original.size() + 4);
  EXPECT_EQ(sink.sent[1].bytes[15], 33);
  EXPECT_EQ(sink.cpu, 1);
  EXPECT_EQ(pipeline.counters().actionDrops, 1u);
}

// A state applied live swaps in another switch's flows: the classifier
// must find those, not the replaced ones (freed with the other switch).
TEST_F(PipelineTest, TablesReplacedLiveAreTheOnesLookedUp) {
  auto old = flowIn(0);
  addAction(&old, ZEMTA_ACTION_OUTPUT, 0, 2);
  add(old);
  {
    Dataplane next{clock};
    next.flows.defineDefaultTables();
    for (uint32_t p = 1; p <= 4; ++p) next.ports.define(p, true);
    auto f = flowIn(0);
    addAction(&f, ZEMTA_ACTION_OUTPUT, 0, 3);
    ASSERT_EQ(next.addFlow(f), ZEMTA_E_NONE);
    dp.replaceTables(next);
  }
  EXPECT_EQ(send(1, FrameSpec{}), 1u);
  ASSERT_EQ(sink.sent.size(), 1u);
  EXPECT_EQ(sink.sent[0].port, 3u);
}

TEST_F(PipelineTest, TraceCountsNothingAndMovesNoTimer) {
  bridgeVlan100();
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
  ASSERT_EQ(dp.setVlan(100, learning), ZEMTA_E_NONE);
  frame = buildFrame(to(kMacB));
  Packet pkt;
  ASSERT_TRUE(parsePacket(frame.data(), static_cast<uint32_t>(frame.size()), 1, &pkt));
  clock.advance(5000);
  pipeline.run(pkt, sink, clock.nowMs(), &tracer);
  EXPECT_EQ(tracer.hits, 2);
  EXPECT_EQ(tracer.misses, 2);
  EXPECT_EQ(tracer.learns, 1);
  EXPECT_EQ(pipeline.discoveryCount(), 0u);
  EXPECT_EQ(dp.flows.table(0)->lookups, 0u);
  EXPECT_EQ(dp.ports.get(1)->rxDrops, 0u);
  for (const auto& slot : dp.flows.flows()) EXPECT_EQ(slot.lastHitMs, 0u);
}

}  // namespace
}  // namespace zemta::dp
