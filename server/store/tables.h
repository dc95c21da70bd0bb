// SPDX-License-Identifier: Apache-2.0
// Every table of the software switch, and the operations that must keep
// several tables consistent (a flow holds a reference on its group).
// Changed only from the event loop; forwarding threads read the tables while
// they change. Flows are added and removed beside them (the classifier and
// the flow store retire what they take away through the gate); every other
// change to what the pipeline reads holds the gate closed meanwhile
// (dispatch does it for every call that writes, but flow adds and deletes).
#pragma once

#include <atomic>
#include <string>
#include <unordered_map>

#include "core/clock.h"
#include "core/gate.h"
#include "store/classifier.h"
#include "store/flow_store.h"
#include "store/group_store.h"
#include "store/oam_store.h"
#include "store/port_table.h"
#include "store/tunnel_store.h"

namespace zemta {

class Tables {
 public:
  explicit Tables(const Clock& clock) : flows(clock), groups(clock) {
    flows.setIndex(&classifier);
    flows.setGate(&gate);
    classifier.setGate(&gate);
  }
  Tables(const Tables&) = delete;
  Tables& operator=(const Tables&) = delete;

  // The default switch used without a state file.
  void defineDefaults();

  // The port an output action of the flow names that does not exist (a
  // physical port not in the table, a tunnel port not configured), or 0.
  // A liveness port always exists (zemta-pipeline(7), OAM).
  // Such a flow is refused (ZEMTA_E_DEPENDENCY) by the API as by the state
  // loader, so that every running switch saves and loads back.
  uint32_t missingOutputPort(const zemtaFlowEntry_t& flow) const;
  // Adds a flow, taking a reference on the group it names.
  [[nodiscard]] int32_t addFlow(const zemtaFlowEntry_t& flow);
  // Removes a flow and drops its group reference.
  [[nodiscard]] int32_t removeFlow(const zemtaFlowEntry_t& flow, FlowSlot* removed);
  [[nodiscard]] int32_t removeFlowKey(const FlowKey& key, FlowSlot* removed);
  // Changes a flow's instructions in place, moving its group reference.
  [[nodiscard]] int32_t modifyFlow(const zemtaFlowEntry_t& flow, zemtaFlowEntry_t* old);
  // Removes the flows of a table (or of all, tableId ZEMTA_FLOW_TABLE_ALL)
  // whose cookie matches under the mask; returns how many went.
  uint32_t flushFlows(uint32_t tableId, uint64_t cookie, uint64_t cookieMask);
  // Sets what the bridge does in a VLAN (1 to 4095; 0 sets the switch's
  // limit alone), holding a reference on its flood group.
  // ZEMTA_E_PARAM for a VLAN or field out of range, ZEMTA_E_DEPENDENCY for
  // a flood group that is missing or not L2 multicast.
  [[nodiscard]] int32_t setVlan(uint32_t vid, const zemtaVlanConfig_t& config);
  // Sets a table's miss rule (ZEMTA_TABLE_MISS_*): ZEMTA_E_UNAVAIL for a
  // table the switch lacks, ZEMTA_E_PARAM for a value out of range or one
  // that continues where the table's own rule drops.
  [[nodiscard]] int32_t setTableMiss(uint32_t tableId, uint32_t miss);
  // Takes every table of `from` (flows, groups, OAM, tunnels, ports) in
  // place of this one's; counters of ports in both stay, and so does the
  // binding of a bound port; a virtual port takes the binding `from` gives.
  // Forwarding sees the old switch or the new one, never a mix: the gate is
  // held only for the swap itself, which costs the same whatever the
  // tables hold (ageing and the rest learn of the flows around it).
  void replaceTables(Tables& from);

  // Tunnel entries whose fields name physical ports or have ranges the
  // tables' keys do not enforce: checked here, then handed to the store, by
  // the API and the state loader alike (tunnel_rules.cpp). ZEMTA_E_PARAM
  // for a field out of range, ZEMTA_E_DEPENDENCY for a missing port.
  [[nodiscard]] int32_t addTunnelNextHop(uint32_t id, const zemtaTunnelNextHopConfig_t& config);
  [[nodiscard]] int32_t modifyTunnelNextHop(uint32_t id, const zemtaTunnelNextHopConfig_t& config);
  [[nodiscard]] int32_t addTunnelTenant(uint32_t id, const zemtaTunnelTenantConfig_t& config);
  [[nodiscard]] int32_t modifyTunnelTenant(uint32_t id, const zemtaTunnelTenantConfig_t& config);
  [[nodiscard]] int32_t addTunnelPort(uint32_t portId, const zemtaTunnelPortConfig_t& config);
  [[nodiscard]] int32_t modifyTunnelPort(uint32_t portId, const zemtaTunnelPortConfig_t& config);

  // The first entry that names physical port `port` (an L2 interface group,
  // a bucket's output port, a flow's output action, a tunnel access port or
  // next hop), in words for a message; empty when none does. Such a port
  // cannot go: the entry would refer to nothing, and a saved state naming
  // it would not load back (port_refs.cpp).
  std::string portUser(uint32_t port) const;

  // Declared first: the stores and the classifier outlive no reader.
  ForwardingGate gate;
  // Declared before the flow store: the store points at it until it is gone.
  dp::Classifier classifier;
  FlowStore flows;
  GroupStore groups;
  OamStore oam;
  TunnelStore tunnels;
  PortTable ports;
  // Where output to a liveness port goes now: written by the OAM engine on
  // the control side, read by the pipeline. A port that no MEP names is
  // absent, one whose MEP lost continuity has no ports: both send nowhere.
  struct LivenessRoute {
    uint32_t ports[2] = {0, 0};
    uint32_t count = 0;
  };
  std::unordered_map<uint32_t, LivenessRoute> liveness;
  VlanTable vlans;
  // While false, table calls answer ZEMTA_E_RPC and frames are dropped;
  // registration still works.
  std::atomic<bool> ready{true};

 private:
  void takePorts(Tables& from);
};

}  // namespace zemta
