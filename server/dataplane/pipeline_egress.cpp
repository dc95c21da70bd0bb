// SPDX-License-Identifier: Apache-2.0
// Where a frame goes once its tables are done: the groups it runs and the
// ports its copies leave by.
#include "dataplane/pipeline.h"

#include <cstring>

#include "decode.h"

namespace zemta::dp {

// Fails only when the record is absent or the id's type is not L2 interface; otherwise the port
// comes from the id, unless the first bucket in the container's order names a nonzero outputPort,
// and that bucket's popVlanTag decides whether the outer tag goes.
bool Pipeline::l2Egress(uint32_t groupId, const GroupRecord* g, uint32_t* port,
                        bool* untagged) const {
  if (!g || groupid::type(groupId) != ZEMTA_GROUP_L2_INTERFACE) return false;
  *port = groupid::port(groupId);
  *untagged = false;
  // An L2 interface group has one bucket in practice; the first one rules.
  if (!g->buckets.empty()) {
    const zemtaGroupBucketEntry_t& b = g->buckets.begin()->second;
    if (b.outputPort) *port = b.outputPort;
    *untagged = b.popVlanTag != 0;
  }
  return true;
}

// output is set before anything is checked, so a frame whose liveness port is down still counts as
// having reached an output; only sent copies raise copies.
void Pipeline::emit(Run& run, uint32_t port, Packet& pkt, bool untagged) {
  run.output = true;
  if (portid::type(port) == ZEMTA_PORT_TYPE_LIVENESS) {
    // A liveness port stands for the port(s) protection chose right now.
    auto it = tables_.liveness.find(port);
    if (it == tables_.liveness.end() || it->second.count == 0) {
      run.drop("liveness port down");
      return;
    }
    const Tables::LivenessRoute route = it->second;
    // At most two of the route's ports are used whatever its count says; each goes back through
    // emit, so a tunnel port in the route still reaches the overlay.
    for (uint32_t i = 0; i < route.count && i < 2; ++i) emit(run, route.ports[i], pkt, untagged);
    return;
  }
  if (portid::type(port) != ZEMTA_PORT_TYPE_PHYSICAL) {
    // Any non-physical, non-liveness port is a tunnel: the overlay sends and traces it and reports
    // how many copies left.
    run.copies += overlay_.egress(port, pkt, *run.sink, run.tracer);
    return;
  }
  if (run.tracer) run.tracer->output(port, untagged);
  run.sink->output(port, pkt, untagged);
  ++run.copies;
}

// Returns the ports the group sent to, which can differ from the copies that left: an L2 interface
// group returns 1 even when its liveness port is down, and L3 unicast and ECMP return what the
// group they refer to returns.
uint32_t Pipeline::runGroup(Run& run, uint32_t groupId, Packet& pkt) {
  const GroupRecord* g = tables_.groups.get(groupId);
  uint32_t type = groupid::type(groupId);
  // The group is traced before its record is checked, so a trace shows the missing id too.
  if (run.tracer) run.tracer->group(groupId, g ? "" : " (missing)");
  if (!g) {
    ++counters_.groupErrors;
    run.drop("group missing");
    return 0;
  }
  switch (type) {
    case ZEMTA_GROUP_L2_INTERFACE: {
      uint32_t port;
      bool untagged;
      // The result is not checked: the type is L2 interface and g is set, so l2Egress cannot fail
      // here.
      l2Egress(groupId, g, &port, &untagged);
      emit(run, port, pkt, untagged);
      return 1;
    }
    case ZEMTA_GROUP_L2_MULTICAST: {
      uint32_t sent = 0;
      for (const auto& [index, b] : g->buckets) {
        uint32_t port;
        bool untagged;
        // A bucket whose referenced group is missing or is not an L2 interface group is skipped
        // and not counted in sent.
        if (!l2Egress(b.referenceGroupId, tables_.groups.get(b.referenceGroupId), &port, &untagged))
          continue;
        if (port == pkt.inPort) continue;  // never back where it came from
        if (run.tracer) run.tracer->group(b.referenceGroupId, "");
        emit(run, port, pkt, untagged);
        ++sent;
      }
      return sent;
    }
    case ZEMTA_GROUP_L3_UNICAST: {
      if (g->buckets.empty() || !pkt.ipv4) {
        ++counters_.groupErrors;
        run.drop(pkt.ipv4 ? "L3 unicast group without bucket" : "L3 unicast group: not IPv4");
        return 0;
      }
      const zemtaGroupBucketEntry_t& b = g->buckets.begin()->second;
      // The TTL is decremented before the MACs are rewritten, so an expired frame leaves
      // unchanged.
      if (!pkt.decrementTtl()) {
        if (!run.tracer) ++counters_.ttlDrops;
        run.drop("TTL expired");
        return 0;
      }
      memcpy(pkt.src, b.srcMac, 6);
      memcpy(pkt.dst, b.dstMac, 6);
      // A bucket VLAN of 0 falls back to the VLAN held in the referenced group's id.
      pkt.setVlanId(b.vlanId ? b.vlanId : static_cast<uint16_t>(groupid::vlan(b.referenceGroupId)));
      return runGroup(run, b.referenceGroupId, pkt);
    }
    case ZEMTA_GROUP_ECMP_SELECT: {
      uint64_t total = 0;
      for (const auto& [index, b] : g->buckets) total += b.weight;
      // Weight 0 everywhere means nobody chose: spread evenly.
      bool even = total == 0;
      if (even) total = g->buckets.size();
      if (total == 0) {
        ++counters_.groupErrors;
        run.drop("ECMP group without bucket");
        return 0;
      }
      // Weighted pick: weights 1 and 3 give total 4; a hash with remainder 2 fails 2 < 1, leaves
      // 1, then 1 < 3 picks the second bucket. With all weights 0, each bucket counts as 1.
      uint64_t pick = fiveTupleHash(pkt) % total;
      for (const auto& [index, b] : g->buckets) {
        uint64_t w = even ? 1 : b.weight;
        if (pick < w) return runGroup(run, b.referenceGroupId, pkt);
        pick -= w;
      }
      return 0;
    }
  }
  ++counters_.groupErrors;
  run.drop("unknown group type");
  return 0;
}

}  // namespace zemta::dp
