// SPDX-License-Identifier: Apache-2.0
// The bridge's learning against forwarding, in process on zemtad's own
// objects (the server graph, the forwarder, its pipeline and learner, the
// ageing timers): frames go in by Forwarder::arrive() in batches of 256, as
// a port's ring hands them over, and leave by virtual ports (counted only).
//
//   learning_bench [SECONDS] [NEW_PER_BATCH]
//   learning_bench threads [SECONDS] [NEW_PER_BATCH]
//
// 1. known: frames between two hosts whose flows are static, learning off;
// 2. known, learning on: the same hosts learned, nothing new;
// 3. mixed: NEW_PER_BATCH frames of each batch from a source never seen
//    (each a new learned flow with its idle timer), the rest known.
// Prints frames/s of known destinations in each, the new sources learned a
// second in 3, and the ratio of 3's known rate to 1's. Seconds are of this
// process's CPU time, so that a busy machine slows the run down but does not
// change its figures.
//
// With "threads", as zemtad runs with --forwarding-threads=1: a forwarding
// thread (CPU 1) runs the batches through the pipeline inside the gate's
// read sections and queues the sources it finds new; the control side (this
// thread, CPU 0) learns them as the event loop does (Learner), beside it,
// and frees what forwarding may still read once it has moved on. Seconds are
// wall-clock here: both cores are busy, so run it on a quiet machine. Prints
// the same three rates; the goal is the known rate of 3 against 1's.
#include <time.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/spsc_ring.h"
#include "dataplane/forwarder.h"
#include "dataplane/frame_builder.h"
#include "dataplane/learning.h"
#include "dataplane/pipeline.h"
#include "server_graph.h"

namespace {

using namespace zemta;

double cpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

constexpr uint32_t kFlood = 0x10000064;
constexpr size_t kBatch = 256;

void macOf(uint32_t n, uint8_t out[6]) {
  out[0] = 0x02;
  out[1] = 0x20;
  out[2] = static_cast<uint8_t>(n >> 24);
  out[3] = static_cast<uint8_t>(n >> 16);
  out[4] = static_cast<uint8_t>(n >> 8);
  out[5] = static_cast<uint8_t>(n);
}

void check(int32_t rc, const char* what) {
  if (rc != 0) {
    fprintf(stderr, "learning_bench: %s: %d\n", what, rc);
    exit(1);
  }
}

struct Bench {
  ScaledClock clock;
  FILE* null = fopen("/dev/null", "w");
  ServerGraph g{clock, null};
  dp::Forwarder fwd{g.ctx};
  std::vector<uint8_t> known[2];
  uint32_t nextHost = 1000;

  Bench() {
    Tables& tables = g.tables;
    for (uint32_t p = 1; p <= 3; ++p) {
      zemtaFlowEntry_t a{};
      a.tableId = 0;
      a.inPort = p;
      a.inPortMask = 0xffffffff;
      a.gotoTableId = 10;
      check(tables.addFlow(a), "table 0 flow");
      zemtaFlowEntry_t v{};
      v.tableId = 10;
      v.inPort = p;
      v.inPortMask = 0xffffffff;
      v.vlanIdMask = 0x1fff;
      v.actions[v.actionCount++] = {ZEMTA_ACTION_PUSH_VLAN, 0x8100, 0};
      v.actions[v.actionCount++] = {ZEMTA_ACTION_SET_VLAN, 100, 0};
      v.gotoTableId = 50;
      check(tables.addFlow(v), "table 10 flow");
    }
    check(tables.groups.add(kFlood, tables.ports), "flood group");
    for (uint32_t p = 1; p <= 3; ++p) {
      check(tables.groups.add(100u << 16 | p, tables.ports), "L2 interface group");
      zemtaGroupBucketEntry_t b{};
      b.groupId = 100u << 16 | p;
      b.popVlanTag = 1;
      check(tables.groups.addBucket(b, tables.ports), "bucket");
      b = {};
      b.groupId = kFlood;
      b.bucketIndex = p;
      b.referenceGroupId = 100u << 16 | p;
      check(tables.groups.addBucket(b, tables.ports), "flood bucket");
    }
    // Hosts 1 (port 1) and 2 (port 2) talk to each other: 64-byte UDP.
    for (int h = 0; h < 2; ++h) {
      dp::FrameShape s;
      macOf(h + 1, s.src);
      macOf(2 - h, s.dst);
      s.ipv4 = true;
      s.length = 64;
      known[h] = dp::buildFrame(s);
    }
    // Every new source is to be learned, however many the run makes.
    g.tables.vlans.switchLimit = 1u << 30;
    g.start();
  }
  void vlan(bool learning) {
    zemtaVlanConfig_t c{};
    c.learning = learning;
    c.floodGroupId = kFlood;
    check(g.tables.setVlan(100, c), "VLAN 100");
  }
  void staticHosts(bool add) {
    for (uint32_t h = 1; h <= 2; ++h) {
      zemtaFlowEntry_t f{};
      f.tableId = 50;
      f.priority = 10;
      f.vlanId = 0x1064;
      f.vlanIdMask = 0x1fff;
      macOf(h, f.destMac);
      memset(f.destMacMask, 0xff, 6);
      f.groupId = 100u << 16 | h;
      check(add ? g.tables.addFlow(f) : g.tables.removeFlow(f, nullptr), "static host flow");
    }
  }
  // Runs batches for `seconds`; each has `fresh` frames from new sources
  // (at port 3, to host 1). Returns known frames and new sources sent.
  std::pair<uint64_t, uint64_t> run(double seconds, uint32_t fresh, double* took) {
    std::vector<std::vector<uint8_t>> buf(kBatch, std::vector<uint8_t>(64));
    dp::FrameShape s;
    macOf(1, s.dst);
    s.ipv4 = true;
    s.length = 64;
    std::vector<uint8_t> newFrame = dp::buildFrame(s);
    uint64_t knownSent = 0, freshSent = 0;
    double start = cpuSeconds();
    while (cpuSeconds() - start < seconds) {
      for (int round = 0; round < 64; ++round) {
        for (size_t i = 0; i < kBatch; ++i) {
          std::vector<uint8_t>& f = buf[i];
          if (i < fresh) {
            f = newFrame;
            macOf(nextHost++, f.data() + 6);
            fwd.arrive(3, f.data(), static_cast<uint32_t>(f.size()));
            ++freshSent;
          } else {
            f = known[i & 1];
            fwd.arrive(1 + (i & 1), f.data(), static_cast<uint32_t>(f.size()));
            ++knownSent;
          }
        }
        fwd.flush();
      }
    }
    *took = cpuSeconds() - start;
    return {knownSent, freshSent};
  }
};

void pin(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Frames out of the pipeline are counted, never sent.
struct NullSink final : dp::PacketSink {
  void output(uint32_t, const dp::Packet&, bool) override { ++out; }
  void toCpu(const dp::Packet&, uint32_t, uint32_t) override {}
  uint64_t out = 0;
};

// The forwarding thread and the control side of zemtad, in one process.
struct Threaded {
  Bench& b;
  dp::Pipeline pipeline{b.g.tables};
  dp::Learner learner{b.g.ctx};
  SpscRing<dp::Discovery, 4096> queue;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> queueFull{0};

  size_t slot = 0;  // the forwarding thread's, in the gate

  explicit Threaded(Bench& bench) : b(bench) {
    if (!b.g.tables.gate.addReader(&slot)) exit(1);
  }

  // Known frames sent, new sources sent, and wall seconds, for a run of
  // `seconds` with `fresh` frames of each batch from new sources.
  struct Result {
    uint64_t known = 0, fresh = 0;
    double seconds = 0;
  };
  Result run(double seconds, uint32_t freshPerBatch) {
    ForwardingGate& gate = b.g.tables.gate;
    stop.store(false);
    Result r;
    std::thread fwd([&] {
      pin(1);
      std::vector<std::vector<uint8_t>> buf(kBatch, std::vector<uint8_t>(64));
      std::vector<dp::Packet> pkts(kBatch);
      dp::FrameShape s;
      macOf(1, s.dst);
      s.ipv4 = true;
      s.length = 64;
      std::vector<uint8_t> newFrame = dp::buildFrame(s);
      NullSink sink;
      while (!stop.load(std::memory_order_relaxed)) {
        for (size_t i = 0; i < kBatch; ++i) {
          std::vector<uint8_t>& f = buf[i];
          uint32_t port;
          if (i < freshPerBatch) {
            f = newFrame;
            macOf(b.nextHost++, f.data() + 6);
            port = 3;
            ++r.fresh;
          } else {
            f = b.known[i & 1];
            port = 1 + (i & 1);
            ++r.known;
          }
          dp::parsePacket(f.data(), static_cast<uint32_t>(f.size()), port, &pkts[i]);
        }
        gate.enter(slot);
        pipeline.runBatch(pkts.data(), kBatch, sink, b.g.clock.nowMs());
        gate.leave(slot);
        for (size_t i = 0; i < pipeline.discoveryCount(); ++i) {
          dp::Discovery* d = queue.reserve();
          if (!d) {
            queueFull.fetch_add(1, std::memory_order_relaxed);
            break;
          }
          *d = pipeline.discoveries()[i];
          queue.commit();
        }
        pipeline.clearDiscoveries();
      }
    });
    pin(0);
    double start = wallSeconds();
    while (wallSeconds() - start < seconds) {
      bool any = false;
      while (dp::Discovery* d = queue.front()) {
        learner.apply(d, 1);
        queue.pop();
        any = true;
      }
      gate.reclaim();
      if (!any) std::this_thread::yield();
    }
    stop.store(true);
    fwd.join();
    r.seconds = wallSeconds() - start;
    while (dp::Discovery* d = queue.front()) {
      learner.apply(d, 1);
      queue.pop();
    }
    gate.reclaim();
    return r;
  }
};

int threaded(double seconds, uint32_t fresh) {
  Bench b;
  Threaded t(b);
  b.vlan(false);
  b.staticHosts(true);
  auto r1 = t.run(seconds, 0);
  double base = r1.known / r1.seconds;
  printf("threads: known destinations, learning off:     %.0f frames/s\n", base);
  b.staticHosts(false);
  b.vlan(true);
  t.run(0.1, 0);  // hosts 1 and 2 learned
  auto r2 = t.run(seconds, 0);
  printf("threads: known destinations, learning on:      %.0f frames/s (%.2fx)\n", r2.known / r2.seconds,
         r2.known / r2.seconds / base);
  uint64_t before = b.g.tables.vlans.counters(100).learned;
  auto r3 = t.run(seconds, fresh);
  uint64_t learned = b.g.tables.vlans.counters(100).learned - before;
  printf("threads: with %u new sources a batch of %zu:    %.0f known frames/s (%.2fx), %.0f new "
         "sources/s learned (%llu of %llu; %llu not learned, %llu queue full)\n",
         fresh, kBatch, r3.known / r3.seconds, r3.known / r3.seconds / base, learned / r3.seconds,
         static_cast<unsigned long long>(learned), static_cast<unsigned long long>(r3.fresh),
         static_cast<unsigned long long>(b.g.tables.vlans.counters(100).notLearned),
         static_cast<unsigned long long>(t.queueFull.load()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "threads") == 0) {
    double seconds = argc > 2 ? atof(argv[2]) : 2.0;
    uint32_t fresh = argc > 3 ? static_cast<uint32_t>(atoi(argv[3])) : 16;
    return threaded(seconds, fresh);
  }
  double seconds = argc > 1 ? atof(argv[1]) : 2.0;
  uint32_t fresh = argc > 2 ? static_cast<uint32_t>(atoi(argv[2])) : 16;
  Bench b;
  double t;
  b.vlan(false);
  b.staticHosts(true);
  auto [k1, n1] = b.run(seconds, 0, &t);
  double base = k1 / t;
  printf("known destinations, learning off:     %.0f frames/s\n", base);
  b.staticHosts(false);
  b.vlan(true);
  b.run(0.1, 0, &t);  // hosts 1 and 2 learned
  auto [k2, n2] = b.run(seconds, 0, &t);
  printf("known destinations, learning on:      %.0f frames/s (%.2fx)\n", k2 / t, k2 / t / base);
  uint64_t before = b.g.tables.vlans.counters(100).learned;
  auto [k3, n3] = b.run(seconds, fresh, &t);
  uint64_t learned = b.g.tables.vlans.counters(100).learned - before;
  printf("with %u new sources a batch of %zu:    %.0f known frames/s (%.2fx), %.0f new sources/s "
         "learned (%llu of %llu; %llu not learned)\n",
         fresh, kBatch, k3 / t, k3 / t / base, learned / t, static_cast<unsigned long long>(learned),
         static_cast<unsigned long long>(n3),
         static_cast<unsigned long long>(b.g.tables.vlans.counters(100).notLearned));
  return 0;
}
