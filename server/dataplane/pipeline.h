// SPDX-License-Identifier: Apache-2.0
// The forwarding pipeline: the one place that gives the flow tables and the
// group types their meaning (zemta-pipeline(7) describes it). A frame enters
// at table 0; in each table the winning flow's actions apply in order, its
// group is remembered and its gotoTable continues; a miss follows the
// table's miss rule; at the end the remembered group sends the frame.
// Forwarding and the shell's trace run this same code; trace passes a Tracer
// and then nothing is counted and no idle timer moves. Forwarding asks the
// pipeline's flow cache (flow_cache.h) before the classifier; trace asks the
// classifier itself.
// Each forwarder has its own, used on the forwarder's one thread (the event
// loop's or the forwarding thread's): it reads the stores in place, inside
// the gate's read section when a forwarding thread runs it.
#pragma once

#include <array>
#include <cstdint>

#include "dataplane/flow_cache.h"
#include "dataplane/learning.h"
#include "dataplane/overlay.h"
#include "dataplane/packet.h"
#include "store/classifier.h"
#include "store/tables.h"
#include "store/table_roles.h"

namespace zemta::dp {

// Where frames leave: forwarding writes them to the ports, trace records them.
class PacketSink {
 public:
  virtual ~PacketSink() = default;
  virtual void output(uint32_t port, const Packet& pkt, bool withoutOuterTag) = 0;
  // reason: ZEMTA_PACKET_IN_ACTION or ZEMTA_PACKET_IN_MISS.
  virtual void toCpu(const Packet& pkt, uint32_t tableId, uint32_t reason) = 0;
  // The MTU of a physical port, for frames that grow on their way out.
  virtual uint32_t mtu(uint32_t /*port*/) const { return kDefaultMtu; }
};

// What happens to one frame, step by step (the shell's trace).
class Tracer {
 public:
  virtual ~Tracer() = default;
  virtual void tableHit(uint32_t tableId, const FlowSlot& flow) = 0;
  virtual void tableMiss(uint32_t tableId, const char* rule) = 0;
  virtual void action(const zemtaFlowAction_t& a, const Packet& after) = 0;
  virtual void group(uint32_t groupId, const char* what) = 0;
  virtual void output(uint32_t port, bool untagged) = 0;
  virtual void drop(const char* why) = 0;
  // A tunnel port took the frame in, sent it out or flooded it.
  virtual void tunnel(const char* /*what*/) {}
  // What the bridge would learn from the frame's source.
  virtual void learn(const char* what) = 0;
};


// Why frames went nowhere, for "show dataplane".
struct PipelineCounters {
  Counter frames = 0;
  Counter missDrops = 0;      // a table miss whose rule is drop
  Counter actionDrops = 0;    // a drop action
  Counter ttlDrops = 0;       // TTL ran out in an L3 unicast group
  Counter noOutput = 0;       // reached the end without group or output
  Counter groupErrors = 0;    // a group without buckets, a non-IPv4 frame routed, ...
  Counter toCpu = 0;
  Counter missToCpu = 0;      // of the copies, those a table's miss rule made
  Counter flooded = 0;        // table 50 misses sent to their VLAN's flood group
  Counter learnQueued = 0;    // sources queued for the bridge to learn
  Counter learnQueueFull = 0; // sources not queued: the batch's queue was full
};

class Pipeline {
 public:
  static constexpr size_t kMaxBatch = 256;
  // A batch runs in rounds of this many frames, each round table by table.
  static constexpr size_t kRound = 32;

  explicit Pipeline(Tables& tables) : tables_(tables), overlay_(tables.tunnels) {}
  // Runs the frame; returns how many copies left (0: dropped). Counts into
  // flows, tables and the ingress port's drops unless tracer is set.
  uint32_t run(Packet& pkt, PacketSink& sink, uint64_t nowMs, Tracer* tracer = nullptr);
  // Runs up to kMaxBatch frames with the same effect as one run() each, in
  // order within each table (and each round).
  void runBatch(Packet* pkts, size_t n, PacketSink& sink, uint64_t nowMs);
  const PipelineCounters& counters() const { return counters_; }
  const Overlay& overlay() const { return overlay_; }
  // Sources the bridge should learn, queued by the frames run since the
  // last clearDiscoveries(); the control side applies them between batches.
  const Discovery* discoveries() const { return discoveries_; }
  size_t discoveryCount() const { return discovered_; }
  void clearDiscoveries();
  const FlowCache& cache() const { return cache_; }

 private:
  // One frame's way through the tables.
  struct Run {
    PacketSink* sink = nullptr;
    Tracer* tracer = nullptr;
    uint32_t copies = 0;
    Packet* pkt = nullptr;
    uint64_t nowMs = 0;
    uint32_t tableId = 0;
    FlowTableDef* def = nullptr;
    uint32_t group = 0;
    bool haveGroup = false;
    bool dropped = false;  // before table 0, by a tunnel port
    bool output = false;   // an output action ran, whether or not a copy left
    // Set by a batch round for the table about to be visited: where its
    // lookup starts, found once for loading ahead and for the lookup.
    bool probed = false;
    TableIndex::Probe probe;
    // Likewise the flow cache's probe, and what the cache said.
    enum class Cached : uint8_t { NotAsked, Answered, Unknown };
    Cached cache = Cached::NotAsked;
    FlowCache::Probe cacheProbe;
    uint64_t generation = 0;  // the table's, read before the cache was asked
    const FlowSlot* cached = nullptr;
    MatchKey key;
    void drop(const char* why) {
      if (tracer) tracer->drop(why);
    }
  };
  void start(Run& r, Packet& pkt, PacketSink& sink, uint64_t nowMs, Tracer* tracer);
  bool step(Run& r);
  void runRound(Packet* pkts, size_t n, PacketSink& sink, uint64_t nowMs);
  const FlowSlot* lookup(Run& r, const TableIndex& index);
  const FlowSlot* lookupAside(uint32_t tableId, const MatchKey& key, bool traced);
  bool finish(Run& r);
  uint32_t runGroup(Run& run, uint32_t groupId, Packet& pkt);
  void emit(Run& run, uint32_t port, Packet& pkt, bool untagged);
  void countRxDrop(const Packet& pkt);
  bool l2Egress(uint32_t groupId, const GroupRecord* g, uint32_t* port, bool* untagged) const;
  void noteSource(Run& r);
  void missed(Run& r, uint32_t tableId, MissRule rule, uint32_t setting);

  Tables& tables_;
  PipelineCounters counters_;
  FlowCache cache_;
  Overlay overlay_;
  // A round's frames on their way; kept here so that a round does not clear
  // a whole array of them first.
  Run batch_[kRound];
  // Sources to learn, at most one batch's worth between two drains; the
  // filter (by a hash of VLAN, MAC and port) keeps a burst from one new
  // host from queueing it once per frame.
  static constexpr size_t kMaxDiscoveries = 2 * kMaxBatch;
  static constexpr size_t kRecentSlots = 1024;
  Discovery discoveries_[kMaxDiscoveries];
  size_t discovered_ = 0;
  uint64_t recent_[kRecentSlots] = {};
  // Sources (the same hash of VLAN, MAC and port) found learned at their
  // port in this batch: their next frames in the batch skip the lookup.
  static constexpr size_t kKnownInBatch = 8;
  std::array<uint64_t, kKnownInBatch> knownInBatch_{};
  size_t knownNext_ = 0;
};

}  // namespace zemta::dp
