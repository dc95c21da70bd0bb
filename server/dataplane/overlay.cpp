// SPDX-License-Identifier: Apache-2.0
#include "dataplane/overlay.h"

#include <algorithm>
#include <cstdio>

#include "dataplane/pipeline.h"
#include "dataplane/net_bytes.h"
#include "decode.h"

namespace zemta::dp {
namespace {


constexpr uint8_t kProtoUdp = 17;
constexpr uint8_t kVxlanFlagI = 0x08;
// Entropy source ports are taken from 49152 through 65535.
constexpr uint32_t kEphemeralBase = 49152;
constexpr uint32_t kEphemeralSpan = 16384;
// A UDP length that holds the VXLAN header and an inner Ethernet header.
constexpr uint32_t kMinVxlanUdp = 8 + 8 + 14;

// Packs the address above the 16-bit port, so the sorted terminating_ list can be binary-searched.
uint64_t ipPort(uint32_t ip, uint16_t port) { return uint64_t{ip} << 16 | port; }
uint64_t ipPair(uint32_t remote, uint32_t to) { return uint64_t{remote} << 32 | to; }

// The ones' complement sum of UDP over IPv4, pseudo-header included; a
// datagram whose checksum is right sums to 0xffff.
uint16_t udpSum(uint32_t src, uint32_t dst, const uint8_t* udp, uint32_t len) {
  // The pseudo-header sum: both addresses as 16-bit halves, the protocol and the UDP length.
  uint64_t sum = (src >> 16) + (src & 0xffff) + (dst >> 16) + (dst & 0xffff) + kProtoUdp + len;
  for (uint32_t i = 0; i + 1 < len; i += 2) sum += be16(udp + i);
  // An odd last byte counts as the high byte of a zero-padded word.
  if (len & 1) sum += uint32_t{udp[len - 1]} << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(sum);
}

// Finishes the TCP or UDP checksum of an IPv4 frame whose sender left it to
// offload: the field holds the pseudo-header's sum, and the sum over the
// segment from there on, complemented, is the checksum. Inside a tunnel no
// hardware finishes it, and the far end verifies it. Which header the
// offload was for is not told, so only a field that holds exactly that
// partial sum is finished; other frames, fragments and cut segments are
// left as they are.
void completeL4Checksum(uint8_t* frame, uint32_t len) {
  // Skips any stack of 802.1Q or 802.1ad tags that fits.
  uint32_t off = 12;
  while (off + 4 <= len && (be16(frame + off) == kTpidCtag || be16(frame + off) == kTpidStag)) off += 4;
  if (off + 2 + 20 > len || be16(frame + off) != kEtherIpv4) return;
  uint8_t* ip = frame + off + 2;
  uint32_t ihl = (ip[0] & 0x0fu) * 4, total = be16(ip + 2);
  // Requires IPv4, a header of at least 20 bytes, and a total length that fits in the frame.
  if ((ip[0] >> 4) != 4 || ihl < 20 || total < ihl || off + 2 + total > len) return;
  // The MF bit or a nonzero offset marks a fragment; DF (0x4000) is not in the mask.
  if (be16(ip + 6) & 0x3fff) return;
  uint8_t* l4 = ip + ihl;
  uint32_t l4Len = total - ihl;
  // The checksum's offset inside the L4 header: 16 for TCP, 6 for UDP.
  size_t field = ip[9] == 6 ? 16 : ip[9] == kProtoUdp ? 6 : 0;
  if (!field || l4Len < field + 2) return;
  // The folded pseudo-header sum the offloading sender stored. Only a field equal to it is treated
  // as partial.
  uint32_t pseudo = be16(ip + 12) + be16(ip + 14) + be16(ip + 16) + be16(ip + 18) + ip[9] + l4Len;
  while (pseudo >> 16) pseudo = (pseudo & 0xffff) + (pseudo >> 16);
  if (be16(l4 + field) != pseudo) return;
  // Summing the segment with the stored pseudo sum still in the field folds the pseudo-header into
  // the result.
  uint16_t check = ipChecksum(l4, l4Len);
  if (ip[9] == kProtoUdp && check == 0) check = 0xffff;  // 0 would mean "none"
  put16(l4 + field, check);
}

// A hash of the tenant frame's flow: the same for every frame of a
// connection (and across restarts), for the ECMP member and source port.
uint32_t innerHash(const Packet& p) {
  // Folds both MACs and the EtherType together with multiplier constants, then the five-tuple hash
  // for IPv4, so the result depends only on the inner headers.
  uint64_t h = mac48(p.dst) * 0x9e3779b97f4a7c15ull ^ mac48(p.src) * 0xc2b2ae3d27d4eb4full ^
               p.etherType;
  if (p.ipv4) h ^= uint64_t{fiveTupleHash(p)} << 16;
  // A final mix spreads the high bits into the low 32 that are returned.
  h ^= h >> 31;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 29;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

const char* ipText(uint32_t ip, char* buf) {
  snprintf(buf, 16, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xff, (ip >> 8) & 0xff, ip & 0xff);
  return buf;
}

}  // namespace

const char* tunnelDropText(TunnelDrop why) {
  // Indexed by the enum's value; the static_assert keeps the table's size equal to the enum's
  // count.
  static const char* const kText[] = {"truncated",     "bad UDP checksum", "bad flags",
                                      "unknown remote", "unknown VNID",    "tenant not served",
                                      "no tenant",     "no next hop",      "too big",
                                      "tunnel port missing"};
  static_assert(sizeof kText / sizeof kText[0] == static_cast<size_t>(TunnelDrop::kCount));
  return kText[static_cast<size_t>(why)];
}

bool Overlay::Port::serves(uint32_t tenant) const {
  // binary_search needs tenants kept in ascending order.
  return std::binary_search(tenants.begin(), tenants.end(), tenant);
}

// Rebuilds every lookup from the store and records the store generation it read. Tenants come
// first because ports resolve their tenants through tenantById_. Then come the ports, then the
// terminating list is de-duplicated, and last the counters of ports that no longer exist are
// dropped.
void Overlay::build() {
  built_ = store_.generation();
  ports_.clear();
  tenants_.clear();
  portById_.clear();
  tenantById_.clear();
  tenantByVnid_.clear();
  access_.clear();
  accessOnPort_.clear();
  endpoints_.clear();
  terminating_.clear();

  // False when the next hop is not in the store; the hop is then left out.
  auto hopOf = [this](uint32_t id, Hop* hop) {
    zemtaTunnelNextHopConfig_t nh{};
    if (store_.getNextHop(id, &nh, nullptr) != ZEMTA_E_NONE) return false;
    memcpy(hop->src, nh.srcMac, 6);
    memcpy(hop->dst, nh.dstMac, 6);
    hop->vlan = nh.vlanId;
    hop->physPort = nh.physPort;
    return true;
  };

  uint32_t id = 0;
  // ID 0 is tried with getTenant because nextTenant(0) yields only IDs after 0. The loop then
  // walks on from the last ID.
  for (bool more = store_.getTenant(0, nullptr, nullptr) == ZEMTA_E_NONE ||
                   store_.nextTenant(0, &id) == ZEMTA_E_NONE;
       more; more = store_.nextTenant(id, &id) == ZEMTA_E_NONE) {
    zemtaTunnelTenantConfig_t c{};
    if (store_.getTenant(id, &c, nullptr) != ZEMTA_E_NONE || c.protocol != ZEMTA_TUNNEL_PROTO_VXLAN)
      continue;
    Tenant t;
    t.id = id;
    t.vnid = c.vnid;
    t.mcastIp = c.mcastIp;
    // A tenant floods by multicast only with a group address, a next hop, and a hop that resolves.
    t.mcast = c.mcastIp != 0 && c.mcastNextHopId != TunnelStore::kNoNextHop &&
              hopOf(c.mcastNextHopId, &t.mcastHop);
    tenantById_.emplace(id, static_cast<uint32_t>(tenants_.size()));
    // Two tenants with one VNID: the lower tunnel ID takes what arrives.
    tenantByVnid_.emplace(c.vnid, static_cast<uint32_t>(tenants_.size()));
    tenants_.push_back(std::move(t));
  }

  id = 0;
  for (bool more = store_.getPort(0, nullptr, nullptr) == ZEMTA_E_NONE ||
                   store_.nextPort(0, &id) == ZEMTA_E_NONE;
       more; more = store_.nextPort(id, &id) == ZEMTA_E_NONE) {
    zemtaTunnelPortConfig_t c{};
    if (store_.getPort(id, &c, nullptr) != ZEMTA_E_NONE || c.protocol != ZEMTA_TUNNEL_PROTO_VXLAN)
      continue;
    Port p;
    p.id = id;
    p.type = c.type;
    for (uint32_t t = 0; store_.nextPortTenant(id, t, &t) == ZEMTA_E_NONE;)
      if (tenantById_.count(t)) p.tenants.push_back(t);
    if (c.type == ZEMTA_TUNNEL_PORT_ACCESS) {
      p.physPort = c.cfg.access.physPort;
      p.vlan = c.cfg.access.vlanId;
      p.untagged = c.cfg.access.untagged != 0;
    } else if (c.type == ZEMTA_TUNNEL_PORT_ENDPOINT) {
      const auto& e = c.cfg.endpoint;
      p.localIp = e.localIp;
      p.remoteIp = e.remoteIp;
      // A TTL of 0 and UDP ports of 0 in the store mean "use the default".
      p.ttl = e.ttl ? static_cast<uint8_t>(e.ttl) : kDefaultTunnelTtl;
      p.dstPort = c.vxlan.initDestUdpPort ? c.vxlan.initDestUdpPort : kVxlanPort;
      p.termPort = c.vxlan.termDestUdpPort ? c.vxlan.termDestUdpPort : kVxlanPort;
      p.entropy = c.vxlan.useEntropy != 0;
      p.srcPort = c.vxlan.srcUdpPort ? c.vxlan.srcUdpPort : p.dstPort;
      Hop hop{};
      if (!e.ecmp) {
        if (hopOf(e.nextHopId, &hop)) p.hops.push_back(hop);
      } else {
        for (uint32_t m = 0; store_.nextEcmpMember(e.nextHopId, m, &m) == ZEMTA_E_NONE;)
          if (hopOf(m, &hop)) p.hops.push_back(hop);
      }
    } else {
      continue;
    }
    // Counters are keyed by port ID and outlive a rebuild, so a port that survives keeps its
    // counts.
    p.counters = &counters_[id];
    uint32_t index = static_cast<uint32_t>(ports_.size());
    portById_.emplace(id, index);
    for (uint32_t t : p.tenants) {
      Tenant& ten = tenants_[tenantById_[t]];
      ten.ports.push_back(index);
      // firstEndpoint is the lowest-indexed endpoint serving the tenant; multicast flooding sends
      // through it.
      if (p.type == ZEMTA_TUNNEL_PORT_ENDPOINT && ten.firstEndpoint < 0)
        ten.firstEndpoint = static_cast<int32_t>(index);
    }
    if (p.type == ZEMTA_TUNNEL_PORT_ACCESS) {
      // Ports are walked in ID order: the lower ID keeps a contested VLAN.
      uint16_t field = p.untagged ? 0 : static_cast<uint16_t>(p.vlan | kVlanPresent);
      access_.emplace(uint64_t{p.physPort} << 16 | field, index);
      // A per-port flag that lets ingress skip the map lookup on ports with no access port.
      if (accessOnPort_.size() <= p.physPort) accessOnPort_.resize(p.physPort + 1, 0);
      accessOnPort_[p.physPort] = 1;
    } else {
      auto addEndpoint = [&](uint32_t to) {
        // Frames are accepted from the remote to the local address, and also to each multicast
        // group of the port's tenants. The matching (address, port) pairs mark which UDP traffic
        // terminates here.
        endpoints_[ipPair(p.remoteIp, to)].push_back(index);
        terminating_.push_back(ipPort(to, p.termPort));
      };
      addEndpoint(p.localIp);
      for (uint32_t t : p.tenants) {
        const Tenant& ten = tenants_[tenantById_[t]];
        if (ten.mcast) addEndpoint(ten.mcastIp);
      }
    }
    ports_.push_back(std::move(p));
  }
  // Endpoints that share an address and port would repeat the pair; sorted and unique, the list
  // suits binary_search.
  std::sort(terminating_.begin(), terminating_.end());
  terminating_.erase(std::unique(terminating_.begin(), terminating_.end()), terminating_.end());
  // A port deleted and added again starts counting afresh.
  for (auto it = counters_.begin(); it != counters_.end();)
    it = portById_.count(it->first) ? std::next(it) : counters_.erase(it);
}

const Overlay::Port* Overlay::port(uint32_t id) const {
  auto it = portById_.find(id);
  return it == portById_.end() ? nullptr : &ports_[it->second];
}

const Overlay::Tenant* Overlay::tenant(uint32_t id) const {
  auto it = tenantById_.find(id);
  return it == tenantById_.end() ? nullptr : &tenants_[it->second];
}

// While tracing, only the tracer hears of the drop; the drop and port counters are left untouched.
Overlay::Ingress Overlay::drop(TunnelDrop why, TunnelPortCounters* at, bool rx, Tracer* tracer) {
  if (tracer) {
    char text[64];
    snprintf(text, sizeof text, "tunnel: %s", tunnelDropText(why));
    tracer->drop(text);
    return Ingress::Dropped;
  }
  ++drops_[static_cast<size_t>(why)];
  if (at) ++(rx ? at->rxDrops : at->txDrops);
  return Ingress::Dropped;
}

void Overlay::countRxDrop(uint32_t port) {
  auto it = counters_.find(port);
  if (it != counters_.end()) ++it->second.rxDrops;
}

TunnelPortCounters Overlay::portCounters(uint32_t port) const {
  auto it = counters_.find(port);
  return it == counters_.end() ? TunnelPortCounters{} : it->second;
}

Overlay::Ingress Overlay::ingress(Packet& pkt, Tracer* tracer) {
  // UDP to a terminating (address, port) pair is decapsulated, even on an access port.
  if (pkt.ipv4 && pkt.ipProto == kProtoUdp && pkt.l4Dst != 0 &&
      std::binary_search(terminating_.begin(), terminating_.end(), ipPort(pkt.dstIp, pkt.l4Dst)))
    return decapsulate(pkt, tracer);
  // Most frames leave here, on ports with no access port.
  if (pkt.inPort >= accessOnPort_.size() || !accessOnPort_[pkt.inPort]) return Ingress::Plain;
  auto it = access_.find(uint64_t{pkt.inPort} << 16 | pkt.vlanField());
  if (it == access_.end()) return Ingress::Plain;
  const Port& p = ports_[it->second];
  if (p.tenants.empty()) return drop(TunnelDrop::NoTenant, p.counters, true, tracer);
  // A tagged access port consumes its VLAN tag; the tenant frame goes on without it.
  if (!p.untagged) pkt.popVlan();
  // From here on the frame looks as if it arrived on the tunnel port, in the port's first tenant.
  pkt.inPort = p.id;
  pkt.tunnelId = p.tenants.front();
  if (tracer) {
    char text[96], vlan[16] = "untagged";
    if (!p.untagged) snprintf(vlan, sizeof vlan, "VLAN %u", p.vlan);
    snprintf(text, sizeof text, "tunnel: access port 0x%x (port %u, %s): tenant %u", p.id,
             p.physPort, vlan, pkt.tunnelId);
    tracer->tunnel(text);
  } else {
    ++p.counters->rxFrames;
    p.counters->rxBytes += pkt.wireLength();
  }
  return Ingress::Tenant;
}

Overlay::Ingress Overlay::decapsulate(Packet& pkt, Tracer* tracer) {
  const uint8_t* ip = pkt.data + pkt.payloadOffset;
  // Fragments go on as they are: nothing here puts them together.
  if (be16(ip + 6) & 0x3fff) return Ingress::Plain;
  const Port* p = nullptr;
  auto cand = endpoints_.find(ipPair(pkt.srcIp, pkt.dstIp));
  // Several endpoints may share a remote and local address; the termination UDP port picks the
  // one.
  if (cand != endpoints_.end())
    for (uint32_t i : cand->second)
      if (ports_[i].termPort == pkt.l4Dst) {
        p = &ports_[i];
        break;
      }
  if (!p) return drop(TunnelDrop::UnknownRemote, nullptr, true, tracer);
  uint32_t ihl = (ip[0] & 0x0fu) * 4;
  uint32_t ipLen = be16(ip + 2);
  uint32_t room = pkt.len - pkt.payloadOffset;  // parsing made sure it holds ihl + 4
  // The IPv4 length bounds the datagram; Ethernet padding is not part of it.
  uint32_t avail = std::min(room, ipLen) > ihl ? std::min(room, ipLen) - ihl : 0;
  const uint8_t* udp = ip + ihl;
  uint32_t udpLen = avail >= 8 ? be16(udp + 4) : 0;
  // 30 bytes at least: UDP 8, VXLAN 8, inner Ethernet 14.
  if (udpLen < kMinVxlanUdp || udpLen > avail)
    return drop(TunnelDrop::Truncated, p->counters, true, tracer);
  // A partial sum of a local sender's offload cannot be checked, and needs
  // not be: as Linux does, such a frame counts as verified.
  if (be16(udp + 6) != 0 && !pkt.checksumPartial &&
      udpSum(pkt.srcIp, pkt.dstIp, udp, udpLen) != 0xffff)
    return drop(TunnelDrop::Checksum, p->counters, true, tracer);
  const uint8_t* vx = udp + 8;
  if (!(vx[0] & kVxlanFlagI)) return drop(TunnelDrop::Flags, p->counters, true, tracer);
  // The VNI is bytes 4 to 6 of the VXLAN header; byte 7 is reserved.
  uint32_t vnid = uint32_t{vx[4]} << 16 | uint32_t{vx[5]} << 8 | vx[6];
  auto t = tenantByVnid_.find(vnid);
  if (t == tenantByVnid_.end()) return drop(TunnelDrop::UnknownVnid, p->counters, true, tracer);
  uint32_t tenantId = tenants_[t->second].id;
  if (!p->serves(tenantId)) return drop(TunnelDrop::NotServed, p->counters, true, tracer);
  // The inner frame is what follows the UDP and VXLAN headers, 16 bytes in all.
  uint32_t innerLen = udpLen - 16;
  uint8_t* inner = pkt.data + pkt.payloadOffset + ihl + 16;
  char from[16];
  if (tracer) {
    char text[128];
    snprintf(text, sizeof text, "tunnel: decapsulated at endpoint 0x%x from %s, UDP %u > %u, VNID %u: tenant %u",
             p->id, ipText(pkt.srcIp, from), pkt.l4Src, pkt.l4Dst, vnid, tenantId);
    tracer->tunnel(text);
  }
  // The far end's offload left the inner frame's sum partial; the host behind
  // an access port verifies it.
  if (pkt.checksumPartial) completeL4Checksum(inner, innerLen);
  // The packet is parsed again, in place, on the inner frame, with the tunnel port as its ingress
  // port.
  parsePacket(inner, innerLen, p->id, &pkt);
  pkt.tunnelId = tenantId;
  if (!tracer) {
    ++p->counters->rxFrames;
    p->counters->rxBytes += innerLen;
  }
  return Ingress::Tenant;
}

uint32_t Overlay::egress(uint32_t id, const Packet& pkt, PacketSink& sink, Tracer* tracer) {
  const Port* p = port(id);
  if (!p) {
    drop(TunnelDrop::PortMissing, nullptr, false, tracer);
    return 0;
  }
  if (p->type == ZEMTA_TUNNEL_PORT_ACCESS) {
    Packet out = pkt;  // shares the payload; only the header differs
    if (!p->untagged) {
      out.pushVlan(kTpidCtag);
      out.tags[0].tci = p->vlan;
    }
    if (tracer) {
      char text[64];
      snprintf(text, sizeof text, "tunnel: out of access port 0x%x", p->id);
      tracer->tunnel(text);
      tracer->output(p->physPort, false);
    } else {
      ++p->counters->txFrames;
      p->counters->txBytes += pkt.wireLength();
    }
    sink.output(p->physPort, out, false);
    return 1;
  }
  // An endpoint needs to know the tenant to pick a VNID; tunnel ID 0 means none.
  if (pkt.tunnelId == 0) {
    drop(TunnelDrop::NoTenant, p->counters, false, tracer);
    return 0;
  }
  const Tenant* t = tenant(pkt.tunnelId);
  if (!t || !p->serves(pkt.tunnelId)) {
    drop(TunnelDrop::NotServed, p->counters, false, tracer);
    return 0;
  }
  if (p->hops.empty()) {
    drop(TunnelDrop::NoNextHop, p->counters, false, tracer);
    return 0;
  }
  // The hash keeps each inner flow on one ECMP member.
  const Hop& hop = p->hops.size() == 1 ? p->hops[0] : p->hops[innerHash(pkt) % p->hops.size()];
  return encapsulate(*p, *t, pkt, p->remoteIp, hop, sink, tracer);
}

uint32_t Overlay::encapsulate(const Port& p, const Tenant& t, const Packet& pkt, uint32_t remoteIp,
                              const Hop& hop, PacketSink& sink, Tracer* tracer) {
  uint32_t innerLen = pkt.wireLength();
  uint32_t ipLen = kVxlanHeaders + innerLen;
  // The encapsulated datagram must fit the MTU of the hop's port, because the DF bit is set and
  // nothing here fragments.
  if (ipLen > sink.mtu(hop.physPort)) {
    drop(TunnelDrop::TooBig, p.counters, false, tracer);
    return 0;
  }
  // One buffer is rewritten by every call, so the sink must be finished with the previous frame
  // before the next encapsulation.
  uint8_t* ip = outer_;
  uint16_t sport = p.srcPort;
  // A hash of 20000, for example, gives 49152 + 20000 % 16384 = 52768.
  if (p.entropy) sport = static_cast<uint16_t>(kEphemeralBase + innerHash(pkt) % kEphemeralSpan);
  ip[0] = 0x45;
  ip[1] = 0;
  put16(ip + 2, static_cast<uint16_t>(ipLen));
  put16(ip + 4, 0);
  put16(ip + 6, 0x4000);  // don't fragment: nothing here fragments
  ip[8] = p.ttl;
  ip[9] = kProtoUdp;
  put16(ip + 10, 0);
  put32(ip + 12, p.localIp);
  put32(ip + 16, remoteIp);
  // Computed after the checksum field was zeroed above.
  put16(ip + 10, ipChecksum(ip, 20));
  uint8_t* udp = ip + 20;
  put16(udp, sport);
  put16(udp + 2, p.dstPort);
  put16(udp + 4, static_cast<uint16_t>(ipLen - 20));
  // A UDP checksum of 0 over IPv4 means none.
  put16(udp + 6, 0);
  uint8_t* vx = udp + 8;
  put32(vx, uint32_t{kVxlanFlagI} << 24);
  put32(vx + 4, t.vnid << 8);
  pkt.serialize(vx + 8);
  if (pkt.checksumPartial) completeL4Checksum(vx + 8, innerLen);

  Packet out;
  // data holds the datagram from its IPv4 header on; the outer Ethernet header is given by the
  // fields set below.
  out.data = outer_;
  out.len = ipLen;
  out.payloadOffset = 0;
  out.inPort = pkt.inPort;
  memcpy(out.dst, hop.dst, 6);
  memcpy(out.src, hop.src, 6);
  // The outer frame carries a tag only when the hop names a VLAN.
  out.tagCount = hop.vlan ? 1 : 0;
  out.tags[0] = {kTpidCtag, hop.vlan};
  out.etherType = kEtherIpv4;
  out.ipv4 = true;
  out.ipProto = kProtoUdp;
  out.srcIp = p.localIp;
  out.dstIp = remoteIp;
  out.l4Src = sport;
  out.l4Dst = p.dstPort;
  if (tracer) {
    char text[160], a[16], b[16];
    snprintf(text, sizeof text, "tunnel: encapsulated at endpoint 0x%x: %s > %s, UDP %u > %u, VNID %u",
             p.id, ipText(p.localIp, a), ipText(remoteIp, b), sport, p.dstPort, t.vnid);
    tracer->tunnel(text);
    tracer->output(hop.physPort, false);
  } else {
    ++p.counters->txFrames;
    // Transmitted bytes count the inner frame, as received bytes do on decapsulation.
    p.counters->txBytes += innerLen;
  }
  sink.output(hop.physPort, out, false);
  return 1;
}

uint32_t Overlay::flood(const Packet& pkt, PacketSink& sink, Tracer* tracer) {
  const Tenant* t = tenant(pkt.tunnelId);
  if (!t) return 0;
  bool fromEndpoint = portid::type(pkt.inPort) == ZEMTA_TUNNEL_PORT_ENDPOINT;
  if (tracer) {
    char text[64];
    snprintf(text, sizeof text, "tunnel: flood in tenant %u", t->id);
    tracer->tunnel(text);
  }
  uint32_t copies = 0;
  for (uint32_t i : t->ports) {
    const Port& p = ports_[i];
    if (p.id == pkt.inPort) continue;  // never back where it came from
    // A frame that came from an endpoint is never sent to another endpoint. With multicast,
    // endpoints get no unicast copies and receive one group copy instead.
    if (p.type == ZEMTA_TUNNEL_PORT_ENDPOINT && (fromEndpoint || t->mcast)) continue;
    copies += egress(p.id, pkt, sink, tracer);
  }
  // Only frames from access ports are sent to the group, through the tenant's first endpoint.
  if (t->mcast && !fromEndpoint && t->firstEndpoint >= 0)
    copies += encapsulate(ports_[t->firstEndpoint], *t, pkt, t->mcastIp, t->mcastHop, sink, tracer);
  return copies;
}

}  // namespace zemta::dp
