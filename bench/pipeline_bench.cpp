// SPDX-License-Identifier: Apache-2.0
// The forwarding pipeline alone, in process: no sockets, no rings. Each
// iteration copies a batch of prepared frames into receive buffers (as ring
// slots would hold them), parses them, runs the pipeline and writes each
// result into a transmit buffer. Also reports the flow store's memory per flow.
//   pipeline_bench --benchmark_filter=L2     1,000,000 flows in table 50
//   pipeline_bench --benchmark_filter=Routed 100,000 routes of mixed prefix
#include <malloc.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "dataplane/forwarder.h"
#include "dataplane/frame_builder.h"
#include "dataplane/pipeline.h"

namespace {

using namespace zemta;
using namespace zemta::dp;

constexpr uint32_t l2(uint32_t vlan, uint32_t port) { return vlan << 16 | port; }
constexpr uint32_t indexed(uint32_t type, uint32_t index) { return type << 28 | index; }
constexpr uint8_t kRouterMac[6] = {0x02, 0xaa, 0, 0, 0, 1};

class NullSink final : public PacketSink {
 public:
  void output(uint32_t, const Packet& pkt, bool untag) override {
    bytes += pkt.serialize(buf, untag);
  }
  void toCpu(const Packet&, uint32_t, uint32_t) override {}
  uint8_t buf[kMaxFrame + 16];
  uint64_t bytes = 0;
};

void macOf(uint32_t n, uint8_t out[6]) {
  out[0] = 0x02;
  out[1] = 0x10;
  out[2] = static_cast<uint8_t>(n >> 24);
  out[3] = static_cast<uint8_t>(n >> 16);
  out[4] = static_cast<uint8_t>(n >> 8);
  out[5] = static_cast<uint8_t>(n);
}

zemtaFlowEntry_t flowIn(uint32_t table, uint32_t priority, uint32_t gotoTable) {
  zemtaFlowEntry_t f{};
  f.tableId = table;
  f.priority = priority;
  f.gotoTableId = gotoTable;
  return f;
}

struct Switch {
  ManualClock clock;
  Tables tables{clock};
  Pipeline pipeline{tables};
  std::vector<std::vector<uint8_t>> frames;
  size_t heapBefore = 0, heapAfter = 0;
  uint32_t flowsAdded = 0;
};

// Large blocks (the classifier's slot arrays) are mmapped and counted apart.
size_t heapInUse() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

void admitPorts(Switch& s, uint32_t gotoTable) {
  for (uint32_t p = 1; p <= 4; ++p) {
    s.tables.ports.define(p, true);
    auto f = flowIn(0, 0, gotoTable);
    f.inPort = p;
    f.inPortMask = 0xffffffff;
    (void)s.tables.addFlow(f);
  }
}

// Tables 0, 10 and 50: VLAN 100 tagged frames to one of `flows` MACs, each
// flow naming the L2 interface group of one of four ports.
std::unique_ptr<Switch> buildL2(uint32_t flows, uint32_t distinctFrames) {
  auto s = std::make_unique<Switch>();
  s->tables.flows.defineDefaultTables();
  s->tables.flows.table(50)->capacity = 1 << 21;
  admitPorts(*s, 10);
  auto v = flowIn(10, 0, 50);
  v.vlanId = 0x1000 | 100;
  v.vlanIdMask = 0x1fff;
  (void)s->tables.addFlow(v);
  for (uint32_t p = 1; p <= 4; ++p) (void)s->tables.groups.add(l2(100, p), s->tables.ports);
  s->heapBefore = heapInUse();
  for (uint32_t i = 0; i < flows; ++i) {
    auto f = flowIn(50, 0, 0);
    f.vlanId = 0x1000 | 100;
    f.vlanIdMask = 0x1fff;
    macOf(i, f.destMac);
    memset(f.destMacMask, 0xff, 6);
    f.groupId = l2(100, 1 + i % 4);
    f.idleTime = 300;
    if (s->tables.addFlow(f) == ZEMTA_E_NONE) ++s->flowsAdded;
  }
  s->heapAfter = heapInUse();
  std::mt19937 rng(1);
  for (uint32_t i = 0; i < distinctFrames; ++i) {
    FrameShape shape;
    macOf(rng() % flows, shape.dst);
    shape.tagCount = 1;
    shape.vlans[0] = 100;
    shape.length = 64;
    s->frames.push_back(buildFrame(shape));
  }
  return s;
}

// Tables 0, 10, 20, 30 and 60: routes of prefix lengths 8 to 32 (priority =
// prefix length) through 256 L3 unicast groups, then a policy table with a
// few port rules and a catch-all.
std::unique_ptr<Switch> buildRouted(uint32_t routes, uint32_t distinctFrames) {
  auto s = std::make_unique<Switch>();
  s->tables.flows.defineDefaultTables();
  s->tables.flows.table(30)->capacity = 1 << 20;
  admitPorts(*s, 10);
  auto v = flowIn(10, 0, 20);
  v.vlanId = 0x1000 | 10;
  v.vlanIdMask = 0x1fff;
  (void)s->tables.addFlow(v);
  auto rmac = flowIn(20, 0, 30);
  memcpy(rmac.destMac, kRouterMac, 6);
  memset(rmac.destMacMask, 0xff, 6);
  rmac.etherType = 0x0800;
  rmac.etherTypeMask = 0xffff;
  (void)s->tables.addFlow(rmac);
  for (uint32_t g = 0; g < 256; ++g) {
    uint32_t port = 1 + g % 4, vlan = 20 + g % 8;
    if (!s->tables.groups.exists(l2(vlan, port))) (void)s->tables.groups.add(l2(vlan, port), s->tables.ports);
    uint32_t id = indexed(ZEMTA_GROUP_L3_UNICAST, g + 1);
    (void)s->tables.groups.add(id, s->tables.ports);
    zemtaGroupBucketEntry_t b{};
    b.groupId = id;
    b.referenceGroupId = l2(vlan, port);
    macOf(g, b.dstMac);
    memcpy(b.srcMac, kRouterMac, 6);
    (void)s->tables.groups.addBucket(b, s->tables.ports);
  }
  for (uint32_t i = 0; i < 64; ++i) {
    auto acl = flowIn(60, 10, 0);
    acl.ipProto = 6;
    acl.ipProtoMask = 0xff;
    acl.l4DestPort = static_cast<uint16_t>(1000 + i);
    acl.l4DestPortMask = 0xffff;
    zemtaFlowAction_t drop{ZEMTA_ACTION_DROP, 0, 0};
    acl.actions[acl.actionCount++] = drop;
    (void)s->tables.addFlow(acl);
  }
  (void)s->tables.addFlow(flowIn(60, 0, 0));
  std::mt19937 rng(2);
  std::vector<uint32_t> dests;
  s->heapBefore = heapInUse();
  while (s->flowsAdded < routes) {
    uint32_t len = 8 + rng() % 25;
    uint32_t mask = len == 32 ? 0xffffffffu : ~(0xffffffffu >> len);
    uint32_t addr = (rng() | 0x01000000) & mask;
    auto r = flowIn(30, len, 60);
    r.etherType = 0x0800;
    r.etherTypeMask = 0xffff;
    r.destIp4 = addr;
    r.destIp4Mask = mask;
    r.groupId = indexed(ZEMTA_GROUP_L3_UNICAST, 1 + rng() % 256);
    if (s->tables.addFlow(r) == ZEMTA_E_NONE) {
      ++s->flowsAdded;
      dests.push_back(addr | (rng() & ~mask));
    }
  }
  s->heapAfter = heapInUse();
  for (uint32_t i = 0; i < distinctFrames; ++i) {
    FrameShape shape;
    memcpy(shape.dst, kRouterMac, 6);
    shape.tagCount = 1;
    shape.vlans[0] = 10;
    shape.dstIp = dests[rng() % dests.size()];
    shape.srcIp = rng();
    shape.proto = 17;
    shape.length = 64;
    s->frames.push_back(buildFrame(shape));
  }
  return s;
}

// Frames in the batches a port hands over: state.range(1) frames at a time,
// the forwarder's short batch (while clients are served) or its full one;
// 0 runs the frames one by one instead, in groups of the short batch.
void runFrames(benchmark::State& state, Switch& s) {
  constexpr size_t kMax = Forwarder::kBatch;
  const bool alone = state.range(1) == 0;
  const size_t batch = alone ? Forwarder::kSharedBatch : static_cast<size_t>(state.range(1));
  NullSink sink;
  const uint64_t hitsBefore = s.pipeline.cache().hits(), missesBefore = s.pipeline.cache().misses();
  static uint8_t rx[kMax][2048];
  static Packet pkts[kMax];
  size_t next = 0, n = s.frames.size();
  for (auto _ : state) {
    for (size_t b = 0; b < batch; ++b) {
      const auto& f = s.frames[next];
      if (++next == n) next = 0;
      memcpy(rx[b], f.data(), f.size());
      parsePacket(rx[b], static_cast<uint32_t>(f.size()), 1, &pkts[b]);
    }
    if (alone) {
      for (size_t b = 0; b < batch; ++b) s.pipeline.run(pkts[b], sink, 0);
    } else {
      s.pipeline.runBatch(pkts, batch, sink, 0);
    }
  }
  const auto frames = static_cast<double>(state.iterations() * batch);
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  state.counters["sentBytesPerFrame"] = static_cast<double>(sink.bytes) / frames;
  state.counters["flows"] = s.flowsAdded;
  state.counters["storeBytesPerFlow"] =
      static_cast<double>(s.heapAfter - s.heapBefore) / s.flowsAdded;
  state.counters["classifierBytesPerFlow"] =
      static_cast<double>(s.tables.classifier.memoryBytes()) / s.flowsAdded;
  // Of the table lookups, the share the flow cache answered.
  const double hits = static_cast<double>(s.pipeline.cache().hits() - hitsBefore);
  const double misses = static_cast<double>(s.pipeline.cache().misses() - missesBefore);
  state.counters["cacheHitShare"] = hits + misses > 0 ? hits / (hits + misses) : 0;
}

constexpr int64_t kShort = Forwarder::kSharedBatch, kFull = Forwarder::kBatch;

void L2Forwarding(benchmark::State& state) {
  static std::unique_ptr<Switch> s;
  static uint32_t built = 0;
  uint32_t distinct = static_cast<uint32_t>(state.range(0));
  if (!s || built != distinct) {
    s.reset();
    s = buildL2(1000000, distinct);
    built = distinct;
  }
  runFrames(state, *s);
}
// Frames to 4096 hot destinations, then to destinations spread over all
// 1,000,000 flows (every lookup a cache miss); in both batch sizes, then
// one by one.
BENCHMARK(L2Forwarding)->ArgsProduct({{4096, 1 << 20}, {kShort, kFull, 0}})->MinTime(2.0);

void Routed(benchmark::State& state) {
  static std::unique_ptr<Switch> s;
  static uint32_t built = 0;
  uint32_t distinct = static_cast<uint32_t>(state.range(0));
  if (!s || built != distinct) {
    s.reset();
    s = buildRouted(100000, distinct);
    built = distinct;
  }
  runFrames(state, *s);
}
BENCHMARK(Routed)->ArgsProduct({{4096, 1 << 20}, {kShort, kFull, 0}})->MinTime(2.0);

// Adding 1,000,000 L2 flows to the store, with the classifier kept in step
// (as the server runs) and without it (as before it existed), side by side.
void FlowAdd(benchmark::State& state) {
  bool indexed = state.range(0) != 0;
  constexpr uint32_t kFlows = 1000000;
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<Switch>();
    s->tables.flows.defineDefaultTables();
    s->tables.flows.table(50)->capacity = 1 << 21;
    if (!indexed) s->tables.flows.setIndex(nullptr);
    state.ResumeTiming();
    for (uint32_t i = 0; i < kFlows; ++i) {
      auto f = flowIn(50, 0, 0);
      f.vlanId = 0x1000 | 100;
      f.vlanIdMask = 0x1fff;
      macOf(i, f.destMac);
      memset(f.destMacMask, 0xff, 6);
      benchmark::DoNotOptimize(s->tables.addFlow(f));
    }
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFlows);
}
BENCHMARK(FlowAdd)->Arg(1)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
