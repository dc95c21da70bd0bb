// SPDX-License-Identifier: Apache-2.0
// VXLAN overlays on the data path (zemta-pipeline(7), TUNNELS): frames of an
// access port or out of an endpoint's VXLAN become tenant frames before
// table 0, and output to a tunnel port sends them on the access port's
// physical port or encapsulated through an endpoint's next hop.
//
// The tunnel store keeps its tables for the API (ordered, with references);
// the data path needs other questions answered per frame (which access port
// has this port and VLAN, which endpoint this address pair and UDP port),
// so the tables are compiled into hash maps and flat arrays here, again
// whenever the store's generation moves. That costs a walk of the tunnel
// tables per change and one comparison per frame otherwise; a frame of a
// switch without tunnel ports pays that comparison and one test.
//
// Counters (per tunnel port, and drops by cause) are the data path's own:
// they live here, not in the store's records, and outlive recompiling.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/counter.h"
#include "dataplane/packet.h"
#include "store/tunnel_store.h"

namespace zemta::dp {

class PacketSink;
class Tracer;

// Why a frame was dropped at a tunnel port. Keep tunnelDropText in step.
enum class TunnelDrop : uint8_t {
  Truncated,      // UDP length or frame too short for VXLAN and an inner Ethernet header
  Checksum,       // a non-zero UDP checksum that is wrong
  Flags,          // the I flag is not set
  UnknownRemote,  // to a local address and terminator port, from nobody's remote
  UnknownVnid,    // no tenant has the VNID
  NotServed,      // the tenant is not bound to the tunnel port
  NoTenant,       // a frame without a tenant sent to an endpoint, or an access port without one
  NoNextHop,      // an endpoint's ECMP group has no members
  TooBig,         // the encapsulated packet exceeds the egress port's MTU
  PortMissing,    // output to a tunnel port that does not exist
  kCount
};
const char* tunnelDropText(TunnelDrop why);

// Moved by the data path, read by the control side (core/counter.h).
struct TunnelPortCounters {
  Counter rxFrames = 0, rxBytes = 0;
  Counter txFrames = 0, txBytes = 0;
  Counter rxDrops = 0, txDrops = 0;
};

// What the encapsulation adds: IPv4, UDP and VXLAN headers (the outer
// Ethernet header comes on top when the frame is written out).
constexpr uint32_t kVxlanHeaders = 20 + 8 + 8;
constexpr uint16_t kVxlanPort = 4789;
constexpr uint8_t kDefaultTunnelTtl = 64;
// Ports without an interface (virtual ones) are taken to have this MTU.
constexpr uint32_t kDefaultMtu = 1500;

class Overlay {
 public:
  explicit Overlay(const TunnelStore& store) : store_(store) {}

  // Compiles the tables again if the store changed since the last time.
  void refresh() {
    if (store_.generation() != built_) build();
  }
  // Whether any tunnel port exists; when not, frames skip the overlay.
  bool active() const { return !ports_.empty(); }

  enum class Ingress { Plain, Tenant, Dropped };
  // Turns a frame of a physical port into a tenant frame when an endpoint
  // or an access port takes it: Tenant (pkt now is the tenant frame, its
  // inPort the tunnel port), Dropped (counted unless tracing), or Plain.
  Ingress ingress(Packet& pkt, Tracer* tracer);
  // Sends the frame out of tunnel port `port`; returns the copies that left.
  uint32_t egress(uint32_t port, const Packet& pkt, PacketSink& sink, Tracer* tracer);
  // Floods a tenant frame to the other ports of its tenant.
  uint32_t flood(const Packet& pkt, PacketSink& sink, Tracer* tracer);
  // A tenant frame the pipeline dropped, counted at its tunnel port.
  void countRxDrop(uint32_t port);

  // The counters of a tunnel port (zeros for one that counted nothing).
  TunnelPortCounters portCounters(uint32_t port) const;
  uint64_t drops(TunnelDrop why) const { return drops_[static_cast<size_t>(why)]; }

 private:
  struct Hop {
    uint8_t src[6], dst[6];
    uint16_t vlan;
    uint32_t physPort;
  };
  struct Port {
    uint32_t id = 0;
    uint32_t type = 0;
    // access
    uint32_t physPort = 0;
    uint16_t vlan = 0;
    bool untagged = false;
    // endpoint
    uint32_t localIp = 0, remoteIp = 0;
    uint8_t ttl = kDefaultTunnelTtl;
    uint16_t dstPort = kVxlanPort, termPort = kVxlanPort, srcPort = kVxlanPort;
    bool entropy = false;
    std::vector<Hop> hops;         // one, or the ECMP group's members
    std::vector<uint32_t> tenants; // tenant IDs, ascending
    TunnelPortCounters* counters = nullptr;
    bool serves(uint32_t tenant) const;
  };
  struct Tenant {
    uint32_t id = 0, vnid = 0;
    uint32_t mcastIp = 0;
    bool mcast = false;
    Hop mcastHop{};
    std::vector<uint32_t> ports;   // indexes into ports_, in port ID order
    int32_t firstEndpoint = -1;    // index into ports_
  };

  void build();
  const Port* port(uint32_t id) const;
  const Tenant* tenant(uint32_t id) const;
  // Encapsulates for endpoint p (frame checked already) and sends it.
  uint32_t encapsulate(const Port& p, const Tenant& t, const Packet& pkt, uint32_t remoteIp,
                       const Hop& hop, PacketSink& sink, Tracer* tracer);
  Ingress decapsulate(Packet& pkt, Tracer* tracer);
  Ingress drop(TunnelDrop why, TunnelPortCounters* at, bool rx, Tracer* tracer);

  const TunnelStore& store_;
  uint64_t built_ = 0;
  std::vector<Port> ports_;
  std::vector<Tenant> tenants_;
  std::unordered_map<uint32_t, uint32_t> portById_, tenantById_, tenantByVnid_;
  // Access ports by physical port (high 32 bits) and VLAN field (low 16).
  std::unordered_map<uint64_t, uint32_t> access_;
  std::vector<uint8_t> accessOnPort_;  // by physical port number
  // Endpoints by remote address (high 32 bits) and the address frames are
  // sent to (local or multicast); each candidate's terminator port decides.
  std::unordered_map<uint64_t, std::vector<uint32_t>> endpoints_;
  // (address, terminator port) pairs that are ours, as address << 16 | port.
  std::vector<uint64_t> terminating_;
  std::unordered_map<uint32_t, TunnelPortCounters> counters_;
  Counter drops_[static_cast<size_t>(TunnelDrop::kCount)];
  // The encapsulated packet as it is built: IPv4, UDP, VXLAN, tenant frame.
  uint8_t outer_[kVxlanHeaders + kMaxFrame + 4 * kMaxTags];
};

}  // namespace zemta::dp
