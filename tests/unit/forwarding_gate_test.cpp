// SPDX-License-Identifier: Apache-2.0
// The gate between the control side and a forwarding thread, with real
// threads: a reader never sees a change half made, and frames run through
// the pipeline while the tables change under them always meet either the
// old switch or the new one. Run under ThreadSanitizer too (scripts/test.sh).
#include <atomic>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/gate.h"
#include "dataplane/frame_builder.h"
#include "dataplane/pipeline.h"

namespace zemta::dp {
namespace {

// A bridging flow of table 50: VLAN 10, destination 02:00:00:hi:i>>8:i, on
// to table 60.
zemtaFlowEntry_t vlan10Host(uint32_t i, uint8_t hi) {
  zemtaFlowEntry_t f{};
  f.tableId = 50;
  f.vlanId = 0x1000 | 10;
  f.vlanIdMask = 0x1fff;
  f.destMac[0] = 0x02;
  f.destMac[3] = hi;
  f.destMac[4] = static_cast<uint8_t>(i >> 8);
  f.destMac[5] = static_cast<uint8_t>(i);
  memset(f.destMacMask, 0xff, 6);
  f.gotoTableId = 60;
  return f;
}

// A reader thread that runs `section` inside the gate until told to stop.
class Reader {
 public:
  template <typename F>
  Reader(ForwardingGate& gate, F section) : gate_(gate) {
    EXPECT_TRUE(gate.addReader(&slot_));
    thread_ = std::thread([this, section] {
      while (!stop_.load(std::memory_order_acquire)) {
        gate_.enter(slot_);
        section();
        gate_.leave(slot_);
        sections_.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  ~Reader() { finish(); }
  // Lets the reader run at least `n` more sections.
  void waitSections(uint64_t n) const {
    uint64_t until = sections_.load() + n;
    while (sections_.load() < until) std::this_thread::yield();
  }
  uint64_t sections() const { return sections_.load(); }
  uint64_t finish() {
    stop_.store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
    return sections_.load();
  }

 private:
  ForwardingGate& gate_;
  size_t slot_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sections_{0};
  std::thread thread_;
};

TEST(ForwardingGate, ReaderNeverSeesAChangeHalfMade) {
  ForwardingGate gate;
  // Plain fields: only the gate orders the two threads' accesses.
  struct Pair {
    uint64_t a = 0;
    uint64_t b = 0;
  } pair;
  std::atomic<uint64_t> torn{0};
  // Both sides take their time between the two fields, so that any overlap
  // of a change with a section shows.
  auto pause = [] {
    for (int spin = 0; spin < 300; ++spin) __asm__ volatile("" ::: "memory");
  };
  Reader reader(gate, [&] {
    uint64_t a = pair.a;
    pause();
    if (a != pair.b) torn.fetch_add(1);
  });
  // Until the reader has run many sections beside the changes (it may start
  // late on a busy machine).
  for (uint64_t i = 1; i <= 2000 || reader.sections() < 20000; ++i) {
    pause();  // the reader's turn: the next change finds it mid-section
    ForwardingGate::Hold hold(gate);
    pair.a = i;
    pause();
    pair.b = i;
    if (i % 100 == 0) {
      ForwardingGate::Hold nested(gate);  // a helper holding it again
      pair.a = pair.b = i;
    }
  }
  EXPECT_GE(reader.finish(), 20000u);
  EXPECT_EQ(torn.load(), 0u);
}

TEST(ForwardingGate, WithoutReadersHoldingCostsNothingAndNests) {
  ForwardingGate gate;
  EXPECT_EQ(gate.readers(), 0u);
  {
    ForwardingGate::Hold a(gate);
    ForwardingGate::Hold b(gate);
    EXPECT_TRUE(gate.closed());
  }
  EXPECT_FALSE(gate.closed());
  size_t slot;
  for (size_t i = 0; i < ForwardingGate::kMaxReaders; ++i) EXPECT_TRUE(gate.addReader(&slot));
  EXPECT_FALSE(gate.addReader(&slot));
}

// What a writer retires waits for the sections that were open when it went,
// and for no other: enter/leave on this thread stand for two forwarding
// threads at chosen points.
TEST(ForwardingGate, RetiredObjectsOutliveTheSectionsThatCouldHoldThem) {
  std::vector<int> freed;  // outlives the gate, which frees what is left
  ForwardingGate gate;
  size_t a = 0, b = 0;
  ASSERT_TRUE(gate.addReader(&a));
  ASSERT_TRUE(gate.addReader(&b));
  int pendingCalls = 0;
  gate.onPending([&] { ++pendingCalls; });
  auto retireNumber = [&](int n) {
    gate.retire(new std::pair<std::vector<int>*, int>(&freed, n), [](void* p) {
      auto* q = static_cast<std::pair<std::vector<int>*, int>*>(p);
      q->first->push_back(q->second);
      delete q;
    });
  };

  gate.enter(a);
  retireNumber(1);  // a may hold it
  gate.enter(b);    // b started after: cannot
  retireNumber(2);  // both may hold it
  EXPECT_EQ(pendingCalls, 1) << "told once, when the list stopped being empty";
  EXPECT_EQ(gate.reclaim(), 2u);
  gate.leave(a);
  EXPECT_EQ(gate.reclaim(), 1u);
  EXPECT_EQ(freed, std::vector<int>{1});
  gate.enter(a);  // a new section of a: after both
  EXPECT_EQ(gate.reclaim(), 1u) << "b's section, open since before 2, still holds it";
  gate.leave(b);
  EXPECT_EQ(gate.reclaim(), 0u);
  EXPECT_EQ(freed, (std::vector<int>{1, 2}));
  gate.leave(a);

  // With the gate closed no section is open: freed at once.
  {
    ForwardingGate::Hold hold(gate);
    retireNumber(3);
  }
  EXPECT_EQ(freed.back(), 3);
  EXPECT_EQ(gate.pending(), 0u);

  // What is still waiting when a gate goes is freed with it.
  {
    ForwardingGate other;
    size_t r = 0;
    ASSERT_TRUE(other.addReader(&r));
    other.enter(r);
    other.retire(new std::pair<std::vector<int>*, int>(&freed, 4), [](void* p) {
      auto* q = static_cast<std::pair<std::vector<int>*, int>*>(p);
      q->first->push_back(q->second);
      delete q;
    });
    other.leave(r);
    EXPECT_EQ(other.pending(), 1u);
  }
  EXPECT_EQ(freed.back(), 4);
}

TEST(ForwardingGate, WithoutReadersRetiringFreesAtOnce) {
  ForwardingGate gate;
  bool freed = false;
  gate.retire(&freed, [](void* p) { *static_cast<bool*>(p) = true; });
  EXPECT_TRUE(freed);
  EXPECT_EQ(gate.pending(), 0u);
}

// Flows added and removed with no gate closed while a reader thread looks
// up: a flow that stays is found in every section (a removal beside it in
// its probe chain must not hide it, nor an array that grows under the
// reader), a flow that comes and goes is either found whole or not at all,
// and nothing a reader can hold is freed before it has left (AddressSanitizer
// would see the read of freed memory).
TEST(ForwardingGate, FlowsComeAndGoBesideReadersWithoutClosingTheGate) {
  ManualClock clock;
  Tables tables(clock);
  tables.flows.defineDefaultTables();
  auto flowOf = [](uint32_t i, uint64_t cookie) {
    zemtaFlowEntry_t f = vlan10Host(i, 0);
    f.cookie = cookie;
    return f;
  };
  auto keyOf = [&](uint32_t i) {
    zemtaFlowEntry_t f = flowOf(i, 0);
    return flowValue(f);
  };
  constexpr uint32_t kStay = 300, kCome = 3000;
  constexpr uint64_t kStayCookie = 0x5757, kComeCookie = 0xc0c0;
  for (uint32_t i = 0; i < kStay; ++i) ASSERT_EQ(tables.addFlow(flowOf(i * 2, kStayCookie)), ZEMTA_E_NONE);
  std::atomic<uint64_t> lost{0}, torn{0};
  Reader reader(tables.gate, [&] {
    const dp::TableIndex* t = tables.classifier.table(50);
    for (uint32_t i = 0; i < kStay; ++i) {
      const FlowSlot* s = t->lookup(keyOf(i * 2));
      if (!s || s->entry.cookie != kStayCookie) lost.fetch_add(1);
    }
    for (uint32_t i = 0; i < kCome; i += 7) {
      const FlowSlot* s = t->lookup(keyOf(i * 2 + 1));
      if (s && (s->entry.cookie != kComeCookie || !(flowValue(s->entry) == keyOf(i * 2 + 1))))
        torn.fetch_add(1);
    }
  });
  for (int round = 0; round < 8 || reader.sections() < 500; ++round) {
    // The odd addresses land in the even ones' probe chains, and their
    // number grows the subtable's array several times over each round.
    for (uint32_t i = 0; i < kCome; ++i)
      ASSERT_EQ(tables.addFlow(flowOf(i * 2 + 1, kComeCookie)), ZEMTA_E_NONE);
    tables.gate.reclaim();
    for (uint32_t i = 0; i < kCome; ++i)
      ASSERT_EQ(tables.removeFlow(flowOf(i * 2 + 1, 0), nullptr), ZEMTA_E_NONE);
    tables.gate.reclaim();
    reader.waitSections(2);
  }
  EXPECT_GE(reader.finish(), 500u);
  EXPECT_EQ(lost.load(), 0u);
  EXPECT_EQ(torn.load(), 0u);
  EXPECT_EQ(tables.gate.reclaim(), 0u) << "the reader has stopped: nothing is held";
}

// Frames from port 1 through the pipeline on a reader thread while the
// control side adds and deletes flows (growing and shrinking the classifier's
// arrays under the reader) and swaps whole switches in: every frame leaves
// exactly once, by the port of the old switch or of the new one.
TEST(ForwardingGate, FramesMeetTheOldSwitchOrTheNewOneWhileTablesChange) {
  ManualClock clock;
  Tables tables(clock);
  tables.flows.defineDefaultTables();
  for (uint32_t p = 1; p <= 3; ++p) tables.ports.define(p, true);
  // A switch that sends VLAN 10 frames from port 1 to port `out`.
  auto build = [&](Tables& d, uint32_t out) {
    zemtaFlowEntry_t f{};
    f.tableId = 60;
    f.inPort = 1;
    f.inPortMask = 0xffffffff;
    f.actions[f.actionCount++] = {ZEMTA_ACTION_OUTPUT, 0, out};
    ASSERT_EQ(d.addFlow(f), ZEMTA_E_NONE);
    zemtaFlowEntry_t adm{};
    adm.inPort = 1;
    adm.inPortMask = 0xffffffff;
    adm.gotoTableId = 10;
    ASSERT_EQ(d.addFlow(adm), ZEMTA_E_NONE);
    zemtaFlowEntry_t vlan{};
    vlan.tableId = 10;
    vlan.vlanId = 0x1000 | 10;
    vlan.vlanIdMask = 0x1fff;
    vlan.gotoTableId = 50;
    ASSERT_EQ(d.addFlow(vlan), ZEMTA_E_NONE);
  };
  build(tables, 2);

  struct CountingSink final : PacketSink {
    void output(uint32_t port, const Packet&, bool) override { ports.push_back(port); }
    void toCpu(const Packet&, uint32_t, uint32_t) override {}
    std::vector<uint32_t> ports;
  };
  FrameShape shape;
  shape.tagCount = 1;
  shape.vlans[0] = 10;
  shape.dst[0] = 0x02;
  shape.dst[5] = 0x77;
  const std::vector<uint8_t> frame = buildFrame(shape);
  Pipeline pipeline(tables);
  std::atomic<uint64_t> wrong{0};
  // A batch's worth of frames per section, one at a time.
  Reader reader(tables.gate, [&] {
    for (int i = 0; i < 16; ++i) {
      std::vector<uint8_t> rx = frame;
      Packet pkt;
      ASSERT_TRUE(parsePacket(rx.data(), static_cast<uint32_t>(rx.size()), 1, &pkt));
      CountingSink sink;
      pipeline.run(pkt, sink, 0);
      if (sink.ports.size() != 1 || (sink.ports[0] != 2 && sink.ports[0] != 3)) wrong.fetch_add(1);
    }
  });

  for (int round = 0; round < 6 || reader.sections() < 2000; ++round) {
    // Flows of table 50 that the frame never matches, one call at a time.
    std::vector<zemtaFlowEntry_t> added;
    for (uint32_t i = 0; i < 600; ++i) {
      zemtaFlowEntry_t f = vlan10Host(i, 0x42);
      ForwardingGate::Hold hold(tables.gate);
      ASSERT_EQ(tables.addFlow(f), ZEMTA_E_NONE);
      added.push_back(f);
    }
    for (const auto& f : added) {
      ForwardingGate::Hold hold(tables.gate);
      ASSERT_EQ(tables.removeFlow(f, nullptr), ZEMTA_E_NONE);
    }
    // A whole switch applied live: the other output port.
    Tables next(clock);
    next.flows.defineDefaultTables();
    for (uint32_t p = 1; p <= 3; ++p) next.ports.define(p, true);
    build(next, round % 2 ? 2 : 3);
    tables.replaceTables(next);
    reader.waitSections(5);
  }
  EXPECT_GE(reader.finish(), 2000u);
  EXPECT_EQ(wrong.load(), 0u);
  // No frame was dropped on the way (a miss or a half-built table would count).
  EXPECT_EQ(tables.ports.counters(1).rxDrops.get(), 0u);
}

}  // namespace
}  // namespace zemta::dp
