// SPDX-License-Identifier: Apache-2.0
// The forwarding pipeline: the one place that gives the flow tables and the
// group types their meaning (zemta-pipeline(7) describes it). A frame enters
// at table 0; in each table the winning flow's actions apply in order, its
// group is remembered and its gotoTable continues; a miss follows the
// table's miss rule; at the end the remembered group sends the frame.
// Forwarding and the shell's trace run this same code; trace passes a Tracer
// and then nothing is counted and no idle timer moves.
// Used only from the event loop: it reads the stores in place.
#pragma once

#include <cstdint>

#include "dataplane/overlay.h"
#include "store/classifier.h"
#include "dataplane/packet.h"
#include "store/dataplane.h"

namespace zemta::dp {

// Where frames leave: forwarding writes them to the ports, trace records them.
class PacketSink {
 public:
  virtual ~PacketSink() = default;
  virtual void output(uint32_t port, const Packet& pkt, bool withoutOuterTag) = 0;
  virtual void toCpu(const Packet& pkt, uint32_t tableId) = 0;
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
};

// What a table does with a frame that no flow matches.
struct MissRule {
  enum Kind { Drop, Continue, End } kind;
  uint32_t next;  // Continue: the table to go on in, when the switch has it
};
MissRule missRule(uint32_t tableId);
const char* missRuleText(uint32_t tableId);

// Why frames went nowhere, for "show dataplane".
struct PipelineCounters {
  Counter frames = 0;
  Counter missDrops = 0;      // a table miss whose rule is drop
  Counter actionDrops = 0;    // a drop action
  Counter ttlDrops = 0;       // TTL ran out in an L3 unicast group
  Counter noOutput = 0;       // reached the end without group or output
  Counter groupErrors = 0;    // a group without buckets, a non-IPv4 frame routed, ...
  Counter toCpu = 0;
};

class Pipeline {
 public:
  static constexpr size_t kMaxBatch = 256;

  explicit Pipeline(Dataplane& dp) : dp_(dp), overlay_(dp.tunnels) {}
  // Runs the frame; returns how many copies left (0: dropped). Counts into
  // flows, tables and the ingress port's drops unless tracer is set.
  uint32_t run(Packet& pkt, PacketSink& sink, uint64_t nowMs, Tracer* tracer = nullptr);
  // Runs up to kMaxBatch frames with the same effect as one run() each, in
  // order within each table.
  void runBatch(Packet* pkts, size_t n, PacketSink& sink, uint64_t nowMs);
  const PipelineCounters& counters() const { return counters_; }
  const Overlay& overlay() const { return overlay_; }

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
    MatchKey key;
    void drop(const char* why) {
      if (tracer) tracer->drop(why);
    }
  };
  Run start(Packet& pkt, PacketSink& sink, uint64_t nowMs, Tracer* tracer);
  bool step(Run& r);
  bool finish(Run& r);
  uint32_t runGroup(Run& run, uint32_t groupId, Packet& pkt);
  void emit(Run& run, uint32_t port, Packet& pkt, bool untagged);
  void countRxDrop(const Packet& pkt);
  bool l2Egress(uint32_t groupId, const GroupRecord* g, uint32_t* port, bool* untagged) const;

  Dataplane& dp_;
  PipelineCounters counters_;
  Overlay overlay_;
  // A batch's frames on their way; kept here so that a batch does not clear
  // a whole array of them first.
  Run batch_[kMaxBatch];
};

}  // namespace zemta::dp
