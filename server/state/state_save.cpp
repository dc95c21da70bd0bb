// SPDX-License-Identifier: Apache-2.0
// The running tables written as a state file, in the form the loaders read,
// so that `zemtad --state` of the text rebuilds the same tables.
#include <cstdio>
#include <string>

#include "decode.h"
#include "frame_text.h"
#include "state/state_file.h"

namespace zemta {
namespace {

std::string hex(uint64_t v, int width = 8) {
  char s[24];
  snprintf(s, sizeof s, "0x%0*llx", width, static_cast<unsigned long long>(v));
  return s;
}

bool anySet(const uint8_t* m, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (m[i]) return true;
  return false;
}

// The loader's action names and argument keys (flow_state.cpp reads them).
Json actionJson(const zemtaFlowAction_t& a) {
  struct Name {
    uint16_t type;
    const char* name;
    const char* key;
    bool arg16;
  };
  static const Name kNames[] = {
      {ZEMTA_ACTION_OUTPUT, "output", "port", false},
      {ZEMTA_ACTION_SET_VLAN, "setVlan", "vlan", true},
      {ZEMTA_ACTION_PUSH_VLAN, "pushVlan", "tpid", true},
      {ZEMTA_ACTION_POP_VLAN, "popVlan", nullptr, false},
      {ZEMTA_ACTION_SET_DSCP, "setDscp", "dscp", true},
      {ZEMTA_ACTION_SET_QUEUE, "setQueue", "queue", false},
      {ZEMTA_ACTION_SET_METADATA, "setMetadata", "metadata", false},
      {ZEMTA_ACTION_COPY_TO_CPU, "copyToCpu", nullptr, false},
      {ZEMTA_ACTION_DROP, "drop", nullptr, false},
      {ZEMTA_ACTION_SET_TUNNEL, "setTunnel", "tunnel", false},
      {ZEMTA_ACTION_METER, "meter", "meter", false},
  };
  Json j = Json::object();
  for (const auto& n : kNames) {
    if (n.type != a.type) continue;
    j["type"] = n.name;
    if (n.key) j[n.key] = n.arg16 ? a.arg16 : a.arg32;
  }
  return j;
}

Json flowJson(const zemtaFlowEntry_t& f) {
  Json j = Json::object();
  j["table"] = f.tableId;
  if (f.priority) j["priority"] = f.priority;
  auto masked = [&](const char* key, const char* maskKey, uint32_t v, uint32_t m, int width) {
    if (!m) return;
    j[key] = hex(v, width);
    j[maskKey] = hex(m, width);
  };
  masked("vlanId", "vlanMask", f.vlanId, f.vlanIdMask, 4);
  masked("inPort", "inPortMask", f.inPort, f.inPortMask, 1);
  if (anySet(f.destMacMask, 6)) {
    j["destMac"] = macText(f.destMac);
    j["destMacMask"] = macText(f.destMacMask);
  }
  if (anySet(f.srcMacMask, 6)) {
    j["srcMac"] = macText(f.srcMac);
    j["srcMacMask"] = macText(f.srcMacMask);
  }
  masked("etherType", "etherTypeMask", f.etherType, f.etherTypeMask, 4);
  if (f.destIp4Mask) {
    j["destIp"] = ip4Text(f.destIp4);
    j["destIpMask"] = ip4Text(f.destIp4Mask);
  }
  if (f.srcIp4Mask) {
    j["srcIp"] = ip4Text(f.srcIp4);
    j["srcIpMask"] = ip4Text(f.srcIp4Mask);
  }
  masked("ipProto", "ipProtoMask", f.ipProto, f.ipProtoMask, 2);
  masked("dscp", "dscpMask", f.dscp, f.dscpMask, 2);
  masked("l4SrcPort", "l4SrcPortMask", f.l4SrcPort, f.l4SrcPortMask, 4);
  masked("l4DestPort", "l4DestPortMask", f.l4DestPort, f.l4DestPortMask, 4);
  masked("tunnelId", "tunnelIdMask", f.tunnelId, f.tunnelIdMask, 1);
  if (f.gotoTableId) j["gotoTable"] = f.gotoTableId;
  // The loader sets the group flag for any "group", so a flow that names no
  // group must not get one.
  if (f.flags & ZEMTA_FLOW_FLAG_GROUP_VALID) j["group"] = hex(f.groupId);
  if (f.flags & ZEMTA_FLOW_FLAG_CLEAR_ACTIONS) j["clearActions"] = true;
  if (f.cookie) j["cookie"] = hex(f.cookie, 1);
  if (f.actionCount) {
    Json& a = j["actions"] = Json::array();
    for (uint32_t i = 0; i < f.actionCount && i < ZEMTA_FLOW_MAX_ACTIONS; ++i)
      a.push_back(actionJson(f.actions[i]));
  }
  if (f.idleTime) j["idleTime"] = f.idleTime;
  if (f.hardTime) j["hardTime"] = f.hardTime;
  return j;
}

Json bucketJson(const zemtaGroupBucketEntry_t& b) {
  Json j = {{"index", b.bucketIndex}};
  switch (groupid::type(b.groupId)) {
    case ZEMTA_GROUP_L2_INTERFACE:
      if (b.outputPort) j["outputPort"] = b.outputPort;
      if (b.popVlanTag) j["popVlanTag"] = true;
      break;
    case ZEMTA_GROUP_L3_UNICAST:
      j["group"] = hex(b.referenceGroupId);
      if (b.vlanId) j["vlan"] = b.vlanId;
      j["srcMac"] = macText(b.srcMac);
      j["dstMac"] = macText(b.dstMac);
      if (b.mtu) j["mtu"] = b.mtu;
      break;
    case ZEMTA_GROUP_ECMP_SELECT:
      j["group"] = hex(b.referenceGroupId);
      j["weight"] = b.weight;
      break;
    default:
      j["group"] = hex(b.referenceGroupId);
      break;
  }
  return j;
}

// Walks a u32-keyed table through its Get/NextGet pair.
template <typename Next, typename Use>
void walk(Next next, Use use) {
  uint32_t key = 0;
  bool first = true;
  for (;;) {
    // Key 0 may be an entry; NextGet only finds keys above the one given.
    if (first) {
      first = false;
      if (use(key, true)) continue;
    }
    if (next(key, &key) != ZEMTA_E_NONE) return;
    use(key, false);
  }
}

Json oamJson(const OamStore& oam) {
  Json j = Json::object();
  Json megs = Json::array(), meps = Json::array(), mips = Json::array(), rmps = Json::array(),
       mlps = Json::array();
  auto each = [](auto get, auto next, auto emit) {
    walk(next, [&](uint32_t key, bool probing) {
      if (get(key) != ZEMTA_E_NONE) return false;
      emit(key);
      return probing;
    });
  };
  zemtaOamMegConfig_t meg;
  each([&](uint32_t k) { return oam.getMeg(k, &meg, nullptr); },
       [&](uint32_t k, uint32_t* n) { return oam.nextMeg(k, n); },
       [&](uint32_t k) {
         size_t len = sizeof meg.megId;
         while (len > 0 && meg.megId[len - 1] == 0) --len;
         std::string id;
         char b[4];
         for (size_t i = 0; i < len; ++i) {
           snprintf(b, sizeof b, i ? " %02x" : "%02x", meg.megId[i]);
           id += b;
         }
         megs.push_back({{"megIndex", k}, {"type", meg.megType}, {"megId", id},
                         {"level", meg.level}, {"mgdInstType", meg.mgdInstType},
                         {"primVid", meg.primVid}, {"mipCreation", meg.mipCreation},
                         {"ccmInterval", meg.ccmInterval}});
       });
  zemtaOamMepConfig_t mep;
  each([&](uint32_t k) { return oam.getMep(k, &mep, nullptr); },
       [&](uint32_t k, uint32_t* n) { return oam.nextMep(k, n); },
       [&](uint32_t k) {
         meps.push_back({{"lmepId", k}, {"megIndex", mep.megIndex}, {"mepId", mep.mepId},
                         {"ifIndex", mep.ifIndex}, {"direction", mep.direction},
                         {"mac", macText(mep.macAddr)}, {"ccmPriority", mep.ccmPriority},
                         {"mlpRole", mep.mlpRole}, {"livenessPortId", mep.livenessPortId}});
       });
  zemtaOamMipConfig_t mip;
  each([&](uint32_t k) { return oam.getMip(k, &mip, nullptr); },
       [&](uint32_t k, uint32_t* n) { return oam.nextMip(k, n); },
       [&](uint32_t k) {
         mips.push_back({{"localMpId", k}, {"megIndex", mip.megIndex}, {"ifIndex", mip.ifIndex},
                         {"mac", macText(mip.macAddr)}});
       });
  zemtaOamRemoteMpConfig_t rmp;
  each([&](uint32_t k) { return oam.getRemoteMp(k, &rmp); },
       [&](uint32_t k, uint32_t* n) { return oam.nextRemoteMp(k, n); },
       [&](uint32_t k) {
         rmps.push_back({{"rmpId", k}, {"lmepId", rmp.lmepId}, {"kind", rmp.kind},
                         {"mepId", rmp.mepId}, {"mac", macText(rmp.macAddr)}});
       });
  zemtaOamMlpGroupConfig_t mlp;
  each([&](uint32_t k) { return oam.getMlpGroup(k, &mlp, nullptr); },
       [&](uint32_t k, uint32_t* n) { return oam.nextMlpGroup(k, n); },
       [&](uint32_t k) {
         Json members = Json::array();
         uint32_t m = 0;
         if (oam.getMlpMember(k, 0) == ZEMTA_E_NONE) members.push_back(0);
         while (oam.nextMlpMember(k, m, &m) == ZEMTA_E_NONE) members.push_back(m);
         mlps.push_back({{"mlpIndex", k}, {"arch", mlp.arch}, {"holdOffTime", mlp.holdOffTime},
                         {"wtrTime", mlp.wtrTime}, {"revertiveMode", mlp.revertiveMode},
                         {"members", members}});
       });
  j["megs"] = megs;
  j["meps"] = meps;
  j["mips"] = mips;
  j["remoteMps"] = rmps;
  j["mlpGroups"] = mlps;
  return j;
}

Json tunnelJson(const TunnelStore& t) {
  Json nextHops = Json::array(), ecmps = Json::array(), tenants = Json::array(),
       ports = Json::array();
  auto each = [](auto get, auto next, auto emit) {
    walk(next, [&](uint32_t key, bool probing) {
      if (get(key) != ZEMTA_E_NONE) return false;
      emit(key);
      return probing;
    });
  };
  zemtaTunnelNextHopConfig_t nh;
  each([&](uint32_t k) { return t.getNextHop(k, &nh, nullptr); },
       [&](uint32_t k, uint32_t* n) { return t.nextNextHop(k, n); },
       [&](uint32_t k) {
         nextHops.push_back({{"id", k}, {"protocol", nh.protocol}, {"srcMac", macText(nh.srcMac)},
                             {"dstMac", macText(nh.dstMac)}, {"port", nh.physPort},
                             {"vlan", nh.vlanId}});
       });
  zemtaTunnelEcmpGroupConfig_t ecmp;
  each([&](uint32_t k) { return t.getEcmpGroup(k, &ecmp, nullptr); },
       [&](uint32_t k, uint32_t* n) { return t.nextEcmpGroup(k, n); },
       [&](uint32_t k) {
         Json members = Json::array();
         uint32_t m = 0;
         while (t.nextEcmpMember(k, m, &m) == ZEMTA_E_NONE) members.push_back(m);
         ecmps.push_back({{"id", k}, {"protocol", ecmp.protocol}, {"members", members}});
       });
  zemtaTunnelTenantConfig_t ten;
  each([&](uint32_t k) { return t.getTenant(k, &ten, nullptr); },
       [&](uint32_t k, uint32_t* n) { return t.nextTenant(k, n); },
       [&](uint32_t k) {
         Json e = {{"id", k}, {"protocol", ten.protocol}, {"vnid", ten.vnid}};
         if (ten.mcastIp) e["mcastGroup"] = ip4Text(ten.mcastIp);
         if (ten.mcastNextHopId) e["mcastNextHop"] = ten.mcastNextHopId;
         tenants.push_back(e);
       });
  zemtaTunnelPortConfig_t p;
  each([&](uint32_t k) { return t.getPort(k, &p, nullptr); },
       [&](uint32_t k, uint32_t* n) { return t.nextPort(k, n); },
       [&](uint32_t k) {
         Json e = {{"type", p.type}, {"index", portid::index(k)}, {"protocol", p.protocol}};
         if (p.type == ZEMTA_TUNNEL_PORT_ACCESS) {
           const auto& a = p.cfg.access;
           e["port"] = a.physPort;
           e["vlan"] = a.vlanId;
           e["etag"] = a.etag;
           e["untagged"] = a.untagged != 0;
           e["useEtag"] = a.useEtag != 0;
         } else if (p.type == ZEMTA_TUNNEL_PORT_ENDPOINT) {
           const auto& ep = p.cfg.endpoint;
           e["remoteIp"] = ip4Text(ep.remoteIp);
           e["localIp"] = ip4Text(ep.localIp);
           e["ttl"] = ep.ttl;
           e[ep.ecmp ? "ecmpGroup" : "nextHop"] = ep.nextHopId;
           if (p.protocol == ZEMTA_TUNNEL_PROTO_VXLAN) {
             e["termDestUdpPort"] = p.vxlan.termDestUdpPort;
             e["initDestUdpPort"] = p.vxlan.initDestUdpPort;
             e["srcUdpPort"] = p.vxlan.srcUdpPort;
             e["useEntropy"] = p.vxlan.useEntropy != 0;
           }
         }
         Json bound = Json::array();
         uint32_t m = 0;
         while (t.nextPortTenant(k, m, &m) == ZEMTA_E_NONE) bound.push_back(m);
         e["tenants"] = bound;
         ports.push_back(e);
       });
  return {{"nextHops", nextHops}, {"ecmpGroups", ecmps}, {"tenants", tenants}, {"ports", ports}};
}

}  // namespace

std::string saveStateText(const Tables& tables) {
  Json doc = Json::object();
  Json& ports = doc["ports"] = Json::array();
  for (const auto& [port, rec] : tables.ports.ports()) {
    Json p = {{"port", port}, {"up", rec.up}};
    if (rec.binding == PortBinding::Interface) p["interface"] = rec.ifName;
    if (rec.binding == PortBinding::Tap) p["tap"] = rec.ifName;
    ports.push_back(std::move(p));
  }
  Json& flowTables = doc["flowTables"] = Json::array();
  for (const auto& [id, t] : tables.flows.tables())
    flowTables.push_back({{"id", id}, {"name", t.name}, {"capacity", t.capacity}});
  Json& groups = doc["groups"] = Json::array();
  for (const auto& [id, g] : tables.groups.groups()) {
    Json buckets = Json::array();
    for (const auto& [index, b] : g.buckets) buckets.push_back(bucketJson(b));
    groups.push_back({{"id", hex(id)}, {"buckets", buckets}});
  }
  Json& flows = doc["flows"] = Json::array();
  for (const auto& slot : tables.flows.flows()) flows.push_back(flowJson(slot.entry));
  doc["oam"] = oamJson(tables.oam);
  doc["tunnels"] = tunnelJson(tables.tunnels);
  // One entry per line keeps a saved switch readable and diffable.
  std::string out = "{\n";
  bool firstKey = true;
  for (const char* key : {"ports", "flowTables", "groups", "flows", "oam", "tunnels"}) {
    const Json& v = doc[key];
    out += firstKey ? "  \"" : ",\n  \"";
    firstKey = false;
    out += key;
    out += "\": ";
    if (v.is_array()) {
      out += "[";
      for (size_t i = 0; i < v.size(); ++i) {
        out += i ? ",\n    " : "\n    ";
        out += v[i].dump();
      }
      out += v.empty() ? "]" : "\n  ]";
    } else {
      out += v.dump();
    }
  }
  out += "\n}\n";
  return out;
}

}  // namespace zemta
