// SPDX-License-Identifier: Apache-2.0
// The pipeline's flow cache: forwarding with it must give what the
// classifier alone gives (the shell's trace asks the classifier directly),
// see every change made between two batches, and count on the flows it
// answers with.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dataplane/frame_builder.h"
#include "dataplane/pipeline.h"

namespace zemta::dp {
namespace {

constexpr uint8_t kHostA[6] = {0x02, 0, 0, 0, 0, 0x0a};
constexpr uint8_t kHostB[6] = {0x02, 0, 0, 0, 0, 0x0b};

using Output = std::pair<uint32_t, std::vector<uint8_t>>;  // port, bytes

class Outputs final : public PacketSink {
 public:
  void output(uint32_t port, const Packet& pkt, bool untag) override {
    std::vector<uint8_t> b(pkt.wireLength());
    b.resize(pkt.serialize(b.data(), untag));
    sent.insert({port, std::move(b)});
  }
  void toCpu(const Packet&, uint32_t table, uint32_t) override { sent.insert({~0u - table, {}}); }
  std::multiset<Output> sent;
};

// The flows a traced frame hits, table by table: the classifier's answers.
class Hits final : public Tracer {
 public:
  void tableHit(uint32_t, const FlowSlot& flow) override { ++hits[&flow]; }
  void tableMiss(uint32_t, const char*) override {}
  void action(const zemtaFlowAction_t&, const Packet&) override {}
  void group(uint32_t, const char*) override {}
  void output(uint32_t, bool) override {}
  void drop(const char*) override {}
  void learn(const char*) override {}
  std::map<const FlowSlot*, uint64_t> hits;
};

zemtaFlowEntry_t flowIn(uint32_t table, uint32_t priority) {
  zemtaFlowEntry_t f{};
  f.tableId = table;
  f.priority = priority;
  return f;
}

void output(zemtaFlowEntry_t* f, uint32_t port) {
  f->actionCount = 0;
  f->actions[f->actionCount++] = {ZEMTA_ACTION_OUTPUT, 0, port};
}

class FlowCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tables.flows.defineDefaultTables();
    for (uint32_t p = 1; p <= 4; ++p) tables.ports.define(p, true);
  }
  // Runs frames as forwarding does (a batch, or one by one), each on a copy.
  std::multiset<Output> forward(const std::vector<std::vector<uint8_t>>& frames,
                                const std::vector<uint32_t>& ports, bool batch) {
    Outputs sink;
    std::vector<std::vector<uint8_t>> copies = frames;
    std::vector<Packet> pkts(copies.size());
    for (size_t i = 0; i < copies.size(); ++i)
      EXPECT_TRUE(parsePacket(copies[i].data(), static_cast<uint32_t>(copies[i].size()), ports[i], &pkts[i]));
    if (batch) {
      pipeline.runBatch(pkts.data(), pkts.size(), sink, clock.nowMs());
    } else {
      for (auto& p : pkts) pipeline.run(p, sink, clock.nowMs());
    }
    return sink.sent;
  }
  // The same frames traced: what the classifier alone makes of them.
  std::multiset<Output> trace(const std::vector<std::vector<uint8_t>>& frames,
                              const std::vector<uint32_t>& ports, Hits* hits) {
    Outputs sink;
    for (size_t i = 0; i < frames.size(); ++i) {
      std::vector<uint8_t> copy = frames[i];
      Packet p;
      EXPECT_TRUE(parsePacket(copy.data(), static_cast<uint32_t>(copy.size()), ports[i], &p));
      pipeline.run(p, sink, clock.nowMs(), hits);
    }
    return sink.sent;
  }
  // Where one frame leaves now, run twice: the second run is answered by
  // the cache. 0: nowhere.
  std::pair<uint32_t, uint32_t> portsOf(const FrameShape& shape, uint32_t inPort = 1) {
    std::pair<uint32_t, uint32_t> got;
    for (uint32_t* at : {&got.first, &got.second}) {
      auto out = forward({buildFrame(shape)}, {inPort}, false);
      *at = out.empty() ? 0 : out.begin()->first;
    }
    return got;
  }

  ManualClock clock;
  Tables tables{clock};
  Pipeline pipeline{tables};
};

// Random flows over overlapping masks and tied priorities in tables 0, 10
// and 60, random frames from a small set (so that keys come back), and
// changes of every kind between batches: the frames leave as the traced
// (uncached) run says, and every flow counts what the traced run hit.
TEST_F(FlowCacheTest, ForwardsAsTheClassifierDoesThroughRandomChanges) {
  std::mt19937 rng(25);
  auto randomFlow = [&](uint32_t table) {
    auto f = flowIn(table, rng() % 4);
    if (rng() % 2) {
      f.inPort = 1 + rng() % 4;
      f.inPortMask = 0xffffffff;
    }
    if (rng() % 2) {
      f.vlanId = static_cast<uint16_t>(0x1000 | rng() % 3);
      f.vlanIdMask = rng() % 4 ? 0x1fff : 0x1000;
    }
    if (rng() % 2) {
      f.destIp4 = 0x0a000000 | (rng() % 8) << 8 | rng() % 4;
      f.destIp4Mask = rng() % 2 ? 0xffffffff : 0xffffff00;
    }
    if (rng() % 3 == 0) {
      f.l4DestPort = static_cast<uint16_t>(rng() % 3);
      f.l4DestPortMask = 0xffff;
    }
    f.cookie = rng();
    if (table == 10) {
      if (rng() % 2) f.actions[f.actionCount++] = {ZEMTA_ACTION_SET_VLAN, static_cast<uint16_t>(rng() % 3), 0};
      f.gotoTableId = 60;
    } else if (table == 0) {
      f.gotoTableId = rng() % 2 ? 10 : 60;
    } else {
      switch (rng() % 4) {
        case 0: f.actions[f.actionCount++] = {ZEMTA_ACTION_DROP, 0, 0}; break;
        case 1: f.actions[f.actionCount++] = {ZEMTA_ACTION_SET_DSCP, static_cast<uint16_t>(rng() % 8), 0}; [[fallthrough]];
        default: f.actions[f.actionCount++] = {ZEMTA_ACTION_OUTPUT, 0, 1 + static_cast<uint32_t>(rng() % 4)};
      }
    }
    canonicalizeFlow(&f);
    return f;
  };
  std::vector<zemtaFlowEntry_t> flows;
  auto addRandom = [&](uint32_t table) {
    auto f = randomFlow(table);
    if (tables.addFlow(f) == ZEMTA_E_NONE) flows.push_back(f);
  };
  for (int i = 0; i < 6; ++i) addRandom(0);
  for (int i = 0; i < 12; ++i) addRandom(10);
  for (int i = 0; i < 60; ++i) addRandom(60);
  auto makeFrame = [&](uint32_t* port) {
    FrameShape s;
    s.tagCount = static_cast<uint8_t>(rng() % 4 != 0);
    s.vlans[0] = static_cast<uint16_t>(rng() % 3);
    s.dstIp = 0x0a000000 | (rng() % 8) << 8 | rng() % 4;
    s.dstPort = static_cast<uint16_t>(rng() % 3);
    s.proto = rng() % 2 ? 6 : 17;
    *port = 1 + rng() % 4;
    return buildFrame(s);
  };
  // Frames come from a pool, so that keys come back within and across
  // batches; each round renews a few of them.
  std::vector<std::pair<std::vector<uint8_t>, uint32_t>> pool(64);
  for (auto& [bytes, port] : pool) bytes = makeFrame(&port);
  // Which change a round makes, named for the failure message.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"add", [&] { addRandom(std::array<uint32_t, 3>{0, 10, 60}[rng() % 3]); }},
      {"delete",
       [&] {
         if (flows.empty()) return;
         size_t i = rng() % flows.size();
         ASSERT_EQ(tables.removeFlow(flows[i], nullptr), ZEMTA_E_NONE);
         flows.erase(flows.begin() + static_cast<long>(i));
       }},
      {"modify",
       [&] {
         if (flows.empty()) return;
         zemtaFlowEntry_t& f = flows[rng() % flows.size()];
         if (f.tableId == 60) {
           output(&f, 1 + rng() % 4);
         } else if (f.tableId == 10) {
           f.actionCount = f.actionCount ? 0 : 1;
           f.actions[0] = {ZEMTA_ACTION_SET_VLAN, static_cast<uint16_t>(rng() % 3), 0};
         } else {
           f.gotoTableId = f.gotoTableId == 10 ? 60 : 10;
         }
         ASSERT_EQ(tables.modifyFlow(f, nullptr), ZEMTA_E_NONE);
       }},
      {"none", [] {}},
      {"none", [] {}},
      {"none", [] {}},
  };
  std::map<const FlowSlot*, uint64_t> expected;
  for (int round = 0; round < 150; ++round) {
    const auto& [what, change] = changes[rng() % changes.size()];
    change();
    // A deleted flow's slot may come back as a new flow's.
    std::map<const FlowSlot*, uint64_t> still;
    for (const auto& slot : tables.flows.flows()) still[&slot] = expected[&slot];
    expected.swap(still);
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint32_t> ports;
    size_t n = 1 + rng() % Pipeline::kMaxBatch;
    for (int i = 0; i < 4; ++i) {
      auto& [bytes, port] = pool[rng() % pool.size()];
      bytes = makeFrame(&port);
    }
    for (size_t i = 0; i < n; ++i) {
      const auto& [bytes, port] = pool[rng() % pool.size()];
      frames.push_back(bytes);
      ports.push_back(port);
    }
    Hits hits;
    auto want = trace(frames, ports, &hits);
    for (const auto& [flow, count] : hits.hits) expected[flow] += count;
    ASSERT_EQ(forward(frames, ports, round % 3 != 0), want) << "round " << round << " after " << what;
    for (const auto& slot : tables.flows.flows())
      ASSERT_EQ(slot.packets, expected[&slot]) << "round " << round << " after " << what;
  }
  // The rounds were mostly answered by the cache, not around it.
  EXPECT_GT(pipeline.cache().hits(), 2 * pipeline.cache().misses());
}

// A bridging table of host flows (the destination in full: the table's
// whole consulted mask) under a wildcard default: a host flow added or
// removed changes the answer for its own address alone, so only that
// address's answers are forgotten (TableIndex::generation). Host flows of
// tied and different priorities come and go between batches; the frames
// leave as the traced run says, and the other hosts' answers stay cached.
TEST_F(FlowCacheTest, HostFlowsComeAndGoAndOnlyTheirOwnAnswersAreForgotten) {
  std::mt19937 rng(27);
  auto hostFlow = [&](uint32_t host, uint32_t priority) {
    auto f = flowIn(0, priority);
    f.destMac[0] = 0x02;
    f.destMac[5] = static_cast<uint8_t>(host);
    memset(f.destMacMask, 0xff, 6);
    output(&f, 1 + (host + priority) % 3);
    return f;
  };
  auto fallback = flowIn(0, 0);
  output(&fallback, 4);
  ASSERT_EQ(tables.addFlow(fallback), ZEMTA_E_NONE);
  std::vector<zemtaFlowEntry_t> present;
  for (int round = 0; round < 200; ++round) {
    const char* what = "none";
    if (round % 2 == 0) {
      auto f = hostFlow(rng() % 16, rng() % 3 + 1);
      auto at = std::find_if(present.begin(), present.end(), [&](const zemtaFlowEntry_t& p) {
        return makeFlowKey(p) == makeFlowKey(f);
      });
      if (at == present.end()) {
        ASSERT_EQ(tables.addFlow(f), ZEMTA_E_NONE);
        present.push_back(f);
        what = "add";
      } else {
        ASSERT_EQ(tables.removeFlow(*at, nullptr), ZEMTA_E_NONE);
        present.erase(at);
        what = "delete";
      }
    }
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint32_t> ports;
    for (int i = 0; i < 32; ++i) {
      FrameShape toHost;
      memset(toHost.dst, 0, 6);
      toHost.dst[0] = 0x02;
      toHost.dst[5] = static_cast<uint8_t>(rng() % 16);
      frames.push_back(buildFrame(toHost));
      ports.push_back(1);
    }
    Hits hits;
    auto want = trace(frames, ports, &hits);
    ASSERT_EQ(forward(frames, ports, round % 3 != 0), want) << "round " << round << " after " << what;
  }
  // A table-wide forgetting at every change would leave most of the 3,200
  // lookups unanswered by the cache (one change every other round).
  EXPECT_GT(pipeline.cache().hits(), 4 * pipeline.cache().misses());
}

// A change between two batches is what the next frame sees, although the
// cache held an answer for its key: each step changes the tables, then the
// frame runs twice (the second time answered by the cache again).
TEST_F(FlowCacheTest, TheNextFrameSeesEveryChange) {
  FrameShape toB;
  memcpy(toB.dst, kHostB, 6);
  auto low = flowIn(0, 1);
  output(&low, 2);
  auto high = flowIn(0, 5);
  high.inPort = 1;
  high.inPortMask = 0xffffffff;
  output(&high, 3);
  // Matches frames to host A alone: the table's lookups now take in the
  // destination, and frames to B must still get their own answer.
  auto other = flowIn(0, 9);
  memcpy(other.destMac, kHostA, 6);
  memset(other.destMacMask, 0xff, 6);
  output(&other, 4);
  // Keeps the hit flow's mask in the table after the hit flow goes.
  auto beside = high;
  beside.inPort = 4;
  output(&beside, 4);
  struct Step {
    const char* name;
    std::function<void()> change;
    uint32_t port;  // where the frame to B leaves; 0: dropped
  };
  std::vector<Step> steps = {
      {"a table without flows", [] {}, 0},
      {"a flow added", [&] { ASSERT_EQ(tables.addFlow(low), ZEMTA_E_NONE); }, 2},
      {"a higher priority added", [&] { ASSERT_EQ(tables.addFlow(high), ZEMTA_E_NONE); }, 3},
      {"a flow of another destination added", [&] { ASSERT_EQ(tables.addFlow(other), ZEMTA_E_NONE); }, 3},
      {"a flow of the same mask added", [&] { ASSERT_EQ(tables.addFlow(beside), ZEMTA_E_NONE); }, 3},
      {"the hit flow's action modified",
       [&] {
         output(&high, 1);
         ASSERT_EQ(tables.modifyFlow(high, nullptr), ZEMTA_E_NONE);
       }, 1},
      // A hit reads what the flow does from a summary kept beside its
      // counters: a flow given actions where it had none must run them.
      {"the hit flow added again without actions",
       [&] {
         ASSERT_EQ(tables.removeFlow(high, nullptr), ZEMTA_E_NONE);
         high.actionCount = 0;
         ASSERT_EQ(tables.addFlow(high), ZEMTA_E_NONE);
       }, 0},
      {"the hit flow's actions given back",
       [&] {
         output(&high, 1);
         ASSERT_EQ(tables.modifyFlow(high, nullptr), ZEMTA_E_NONE);
       }, 1},
      {"the hit flow deleted", [&] { ASSERT_EQ(tables.removeFlow(high, nullptr), ZEMTA_E_NONE); }, 2},
      {"a flush", [&] { EXPECT_EQ(tables.flushFlows(0, 0, 0), 3u); }, 0},
      {"added again", [&] { ASSERT_EQ(tables.addFlow(low), ZEMTA_E_NONE); }, 2},
      {"a state applied whole",
       [&] {
         Tables next{clock};
         next.flows.defineDefaultTables();
         for (uint32_t p = 1; p <= 4; ++p) next.ports.define(p, true);
         auto f = flowIn(0, 1);
         output(&f, 4);
         ASSERT_EQ(next.addFlow(f), ZEMTA_E_NONE);
         tables.replaceTables(next);
       }, 4},
      {"a store cleared", [&] { tables.flows.clear(); }, 0},
  };
  for (const Step& s : steps) {
    s.change();
    uint64_t hits = pipeline.cache().hits();
    EXPECT_EQ(portsOf(toB), std::make_pair(s.port, s.port)) << s.name;
    // At least the second frame was the cache's answer (where the table
    // has an index to ask at all).
    if (tables.classifier.table(0)) {
      EXPECT_GE(pipeline.cache().hits(), hits + 1) << s.name;
    }
  }
}

// Learning: a source the bridge does not send back to its port is queued;
// once a flow for it is there (learning adds it between batches), the same
// source is not queued again, though its key's answer was "no flow".
TEST_F(FlowCacheTest, ASourceLearnedBetweenBatchesIsNotQueuedAgain) {
  zemtaVlanConfig_t learning{};
  learning.learning = 1;
  ASSERT_EQ(tables.setVlan(100, learning), ZEMTA_E_NONE);
  for (uint32_t p = 1; p <= 2; ++p) ASSERT_EQ(tables.groups.add(100u << 16 | p, tables.ports), ZEMTA_E_NONE);
  auto admit = flowIn(0, 0);
  admit.gotoTableId = 10;
  ASSERT_EQ(tables.addFlow(admit), ZEMTA_E_NONE);
  auto vlan = flowIn(10, 0);
  vlan.vlanId = 0x1000 | 100;
  vlan.vlanIdMask = 0x1fff;
  vlan.gotoTableId = 50;
  ASSERT_EQ(tables.addFlow(vlan), ZEMTA_E_NONE);
  // Host B is known (statically), so table 50 is looked up from the start
  // and "no flow" for A's address is an answer the cache may hold.
  auto toB = flowIn(50, 1);
  toB.vlanId = 0x1000 | 100;
  toB.vlanIdMask = 0x1fff;
  memcpy(toB.destMac, kHostB, 6);
  memset(toB.destMacMask, 0xff, 6);
  toB.groupId = 100u << 16 | 2;
  ASSERT_EQ(tables.addFlow(toB), ZEMTA_E_NONE);
  FrameShape fromA;
  memcpy(fromA.src, kHostA, 6);
  memcpy(fromA.dst, kHostB, 6);
  fromA.tagCount = 1;
  fromA.vlans[0] = 100;
  auto queued = [&] {
    pipeline.clearDiscoveries();
    forward({buildFrame(fromA)}, {1}, true);
    return pipeline.discoveryCount();
  };
  EXPECT_EQ(queued(), 1u);
  EXPECT_EQ(queued(), 1u);
  auto learned = flowIn(50, kLearnedPriority);
  learned.vlanId = 0x1000 | 100;
  learned.vlanIdMask = 0x1fff;
  memcpy(learned.destMac, kHostA, 6);
  memset(learned.destMacMask, 0xff, 6);
  learned.groupId = 100u << 16 | 1;
  learned.cookie = kLearnedCookie;
  ASSERT_EQ(tables.addFlow(learned), ZEMTA_E_NONE);
  EXPECT_EQ(queued(), 0u);
  // In one batch, known at port 1 and then heard at port 2: the batch's
  // memory of sources known at their port takes the port in, so the move
  // is queued (once) although A was known a few frames before.
  pipeline.clearDiscoveries();
  forward({buildFrame(fromA), buildFrame(fromA), buildFrame(fromA), buildFrame(fromA)}, {1, 1, 2, 1},
          true);
  EXPECT_EQ(pipeline.discoveryCount(), 1u);
  // Moved to another port: the source at port 1 is news again.
  ASSERT_EQ(tables.removeFlow(learned, nullptr), ZEMTA_E_NONE);
  learned.groupId = 100u << 16 | 2;
  ASSERT_EQ(tables.addFlow(learned), ZEMTA_E_NONE);
  EXPECT_EQ(queued(), 1u);
}

// Frames the cache answers count on the flow, the table and the clock as any
// other: packets, bytes, last hit, lookups and matches.
TEST_F(FlowCacheTest, AnswersFromTheCacheAreCounted) {
  auto f = flowIn(0, 1);
  output(&f, 2);
  ASSERT_EQ(tables.addFlow(f), ZEMTA_E_NONE);
  FrameShape s;
  s.length = 100;
  std::vector<std::vector<uint8_t>> frames(40, buildFrame(s));
  std::vector<uint32_t> ports(frames.size(), 1);
  // The first round of the first batch finds nothing cached for any of its
  // frames (they all ask before the first is looked up); the rest are
  // answers.
  static_assert(Pipeline::kRound < 40);
  clock.advance(7000);
  forward(frames, ports, true);
  forward(frames, ports, true);
  clock.advance(1000);
  forward(frames, ports, false);
  const FlowSlot* slot = tables.flows.find(f);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->packets, 120u);
  EXPECT_EQ(slot->bytes, 12000u);
  EXPECT_EQ(slot->lastHitMs, 8000u);
  EXPECT_EQ(tables.flows.table(0)->lookups, 120u);
  EXPECT_EQ(tables.flows.table(0)->matches, 120u);
  EXPECT_EQ(pipeline.counters().frames, 120u);
  EXPECT_EQ(pipeline.cache().hits(), 120u - Pipeline::kRound);
}

}  // namespace
}  // namespace zemta::dp

namespace zemta::dp {
namespace {

// The cache on its own, with probes made by hand so that different keys,
// tables and generations land on the same set and tag: an answer is given
// back only for exactly what it was remembered under.
TEST(FlowCacheAlone, AnswersOnlyForTheKeyTableAndGenerationRemembered) {
  FlowCache cache;
  FlowSlot a, b;
  FlowCache::Probe p;
  p.key.w[0] = 0x0102030405060064ull;
  p.key.w[3] = uint64_t{1} << 32;
  p.h = 0xabcd000000000123ull;
  cache.remember(p, 5, &a);
  // Same set and tag, another key, whose generation has moved on apart
  // (another host address of the table changed).
  FlowCache::Probe none = p;
  none.key.w[4] = 17;
  cache.remember(none, 7, nullptr);
  struct Case {
    const char* name;
    FlowCache::Probe probe;
    uint64_t generation;
    bool known;
    const FlowSlot* flow;
  };
  FlowCache::Probe otherTable = p, otherKey = p;
  otherTable.table = 60;
  otherKey.key.w[2] = 1;
  const Case cases[] = {
      {"as remembered", p, 5, true, &a},
      {"no flow, remembered", none, 7, true, nullptr},
      {"no flow, of an earlier generation", none, 5, false, nullptr},
      {"another table", otherTable, 5, false, nullptr},
      {"another key", otherKey, 5, false, nullptr},
      {"a later generation", p, 6, false, nullptr},
  };
  for (const Case& c : cases) {
    const FlowSlot* got = &b;
    EXPECT_EQ(cache.find(c.probe, c.generation, &got), c.known) << c.name;
    if (c.known) {
      EXPECT_EQ(got, c.flow) << c.name;
    }
  }
  // Remembered again under a new generation: the key's old answer is gone,
  // the new one is there, and the other key's stands.
  cache.remember(p, 6, &b);
  const FlowSlot* got = nullptr;
  EXPECT_TRUE(cache.find(p, 6, &got));
  EXPECT_EQ(got, &b);
  EXPECT_FALSE(cache.find(p, 5, &got));
  EXPECT_TRUE(cache.find(none, 7, &got));
  EXPECT_EQ(got, nullptr);
}

TEST(FlowCacheAlone, AFullSetGivesUpItsOldestAnswersAndKeepsOneWayPerKey) {
  FlowCache cache;
  constexpr size_t kKeys = 2 * FlowCache::kWays;
  std::vector<FlowSlot> slots(kKeys);
  auto probe = [](size_t i) {
    FlowCache::Probe p;
    p.key.w[1] = i;
    p.h = 0x7777000000000042ull;  // one set, one tag
    return p;
  };
  // Which of keys [0, n) the set answers for, as a string of 0s and 1s.
  auto present = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
      const FlowSlot* got = nullptr;
      bool known = cache.find(probe(i), 1, &got);
      s += known && got == &slots[i] ? '1' : '0';
    }
    return s;
  };
  const std::string full(FlowCache::kWays, '1'), gone(FlowCache::kWays, '0');
  for (size_t i = 0; i < FlowCache::kWays; ++i) cache.remember(probe(i), 1, &slots[i]);
  EXPECT_EQ(present(FlowCache::kWays), full);
  // A key the set holds, remembered again, takes no second way.
  cache.remember(probe(3), 1, &slots[3]);
  EXPECT_EQ(present(FlowCache::kWays), full);
  // As many new keys again: each gives up the oldest answer.
  for (size_t i = FlowCache::kWays; i < kKeys; ++i) {
    cache.remember(probe(i), 1, &slots[i]);
    EXPECT_EQ(present(i + 1), std::string(i + 1 - FlowCache::kWays, '0') + full) << i;
  }
  EXPECT_EQ(present(kKeys), gone + full);
}

}  // namespace
}  // namespace zemta::dp
