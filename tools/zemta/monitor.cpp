// SPDX-License-Identifier: Apache-2.0
// zemta monitor: table changes, port events, aged flows, OAM events and
// frames copied to the CPU, as they happen.
#include <sys/time.h>

#include <string>
#include <vector>

#include "zemta.h"

namespace zemta::cli {
namespace {

const char* changeName(uint32_t c) {
  switch (c) {
    case ZEMTA_CHANGE_ADD: return "add";
    case ZEMTA_CHANGE_MODIFY: return "mod";
    case ZEMTA_CHANGE_DELETE: return "del";
    default: return "change";
  }
}

const char* objectName(uint32_t o) {
  static const char* const kNames[] = {"?",          "flow",          "group",       "bucket",
                                       "meg",        "mep",           "mip",         "rmp",
                                       "mlp",        "mlp-member",    "tenant",      "tunnel-port",
                                       "port-tenant", "nexthop",      "ecmp",        "ecmp-member",
                                       "state",      "port",          "flow-table",  "vlan"};
  static_assert(sizeof kNames / sizeof kNames[0] == ZEMTA_OBJECT_MAX + 1, "a name for every object");
  return o <= ZEMTA_OBJECT_MAX ? kNames[o] : "?";
}

bool wantsObject(const std::string& what, uint32_t object) {
  if (what == "all") return true;
  if (what == "flows") return object == ZEMTA_OBJECT_FLOW || object == ZEMTA_OBJECT_STATE;
  if (what == "groups")
    return object == ZEMTA_OBJECT_GROUP || object == ZEMTA_OBJECT_BUCKET || object == ZEMTA_OBJECT_STATE;
  if (what == "ports") return object == ZEMTA_OBJECT_PORT;
  return false;
}

// What a port change bound: the name is asked from the server, since the
// event carries only the kind; a port deleted since shows the kind alone.
std::string portChangeText(const zemtaTableEvent_t& ev) {
  zemtaPortBinding_t b{};
  if (ev.change == ZEMTA_CHANGE_ADD && ev.subKey != ZEMTA_PORT_BINDING_VIRTUAL &&
      zemtaPortBindingGet(ev.key, &b) == ZEMTA_E_NONE && b.kind == ev.subKey)
    return fmt::format("{} {}", bindingKind(b.kind), b.name);
  return bindingKind(ev.subKey);
}

void printTableEvent(const Options& o, const zemtaTableEvent_t& ev) {
  fmt::memory_buffer b;
  auto it = std::back_inserter(b);
  if (o.json) {
    fmt::format_to(it, "{{\"event\":\"table\",\"change\":\"{}\",\"object\":\"{}\",\"key\":{},\"subKey\":{},"
                   "\"count\":{},\"clientName\":\"{}\",\"clientPid\":{},\"clientId\":{}",
                   changeName(ev.change), objectName(ev.object), ev.key, ev.subKey, ev.count,
                   jsonEscape(ev.clientName), ev.clientPid, ev.clientId);
    if (ev.object == ZEMTA_OBJECT_FLOW && ev.count == 1) {
      fmt::format_to(it, ",\"flow\":");
      flowJson(b, ev.flow, nullptr);
    }
    b.push_back('}');
  } else {
    fmt::format_to(it, "{} {} ", changeName(ev.change), objectName(ev.object));
    if (ev.object == ZEMTA_OBJECT_FLOW && ev.count == 1)
      fmt::format_to(it, "{}", flowText(ev.flow));
    else if (ev.object == ZEMTA_OBJECT_FLOW)
      fmt::format_to(it, "{} flows of table {}", ev.count,
                     ev.key == ZEMTA_FLOW_TABLE_ALL ? std::string("all") : std::to_string(ev.key));
    else if (ev.object == ZEMTA_OBJECT_STATE)
      fmt::format_to(it, "every table ({} flows)", ev.count);
    else if (ev.object == ZEMTA_OBJECT_PORT)
      fmt::format_to(it, "{} {}", ev.key, portChangeText(ev));
    else if (ev.object == ZEMTA_OBJECT_GROUP || ev.object == ZEMTA_OBJECT_BUCKET)
      fmt::format_to(it, "0x{:08x}{}", ev.key,
                     ev.object == ZEMTA_OBJECT_BUCKET ? fmt::format(" bucket {}", ev.subKey) : "");
    else
      fmt::format_to(it, "{} {}", ev.key, ev.subKey);
    fmt::format_to(it, " by {} (pid {})", ev.clientName, ev.clientPid);
  }
  b.push_back('\n');
  fwrite(b.data(), 1, b.size(), stdout);
}

void printPortEvent(const Options& o, const zemtaPortEvent_t& ev) {
  const char* state = ev.state == ZEMTA_PORT_STATE_UP ? "up" : "down";
  if (o.json)
    fmt::print("{{\"event\":\"port\",\"portNum\":{},\"state\":\"{}\",\"eventMask\":{}}}\n", ev.portNum,
               state, ev.eventMask);
  else
    fmt::print("port {} {}\n", ev.portNum, state);
}

void printAgedFlow(const Options& o, const zemtaFlowEvent_t& ev) {
  const char* why = ev.eventMask & ZEMTA_FLOW_EVENT_HARD_TIMEOUT ? "hard timeout" : "idle timeout";
  if (o.json) {
    fmt::memory_buffer b;
    fmt::format_to(std::back_inserter(b), "{{\"event\":\"aged\",\"reason\":\"{}\",\"eventMask\":{},\"flow\":",
                   why, ev.eventMask);
    flowJson(b, ev.flowMatch, nullptr);
    b.append(std::string_view("}\n"));
    fwrite(b.data(), 1, b.size(), stdout);
  } else {
    fmt::print("aged flow ({}) {}\n", why, flowText(ev.flowMatch));
  }
}

int32_t subscribe(bool oam) {
  // Watching must not change the switch: a monitor never deletes the aged
  // flows it prints, so it must not keep them in their tables.
  int32_t rc = zemtaFlowEventWatchOnly(1);
  if (rc != ZEMTA_E_NONE) return callFailed("zemtaFlowEventWatchOnly", rc), rc;
  rc = zemtaClientEventSockBind();
  if (rc != ZEMTA_E_NONE) return callFailed("zemtaClientEventSockBind", rc), rc;
  rc = zemtaTableEventSubscribe(1);
  if (rc != ZEMTA_E_NONE) return callFailed("zemtaTableEventSubscribe", rc), rc;
  if (oam && (rc = zemtaOamEventSubscribe(1)) != ZEMTA_E_NONE)
    return callFailed("zemtaOamEventSubscribe", rc), rc;
  return ZEMTA_E_NONE;
}

// Frames and events come on two channels and no call waits on both: with
// both wanted, frames are waited for in slices this long and events looked
// at between them.
constexpr int32_t kPacketSliceMs = 100;

void serverGone() {
  fmt::print(stderr, "zemta: monitor: the server does not answer; waiting for it\n");
}

// Binding a channel alone cannot tell a restarted server, which does not
// know this client, from a refusal: an ordinary call reconnects and
// registers anew first (binding again the channels this client had).
void awaitServer() {
  do sleep(1);
  while (zemtaDebugLvlGet() < 0);
}

int monitorPackets(const Options& o) {
  if (bindPackets() != ZEMTA_E_NONE) return kExitFailed;
  for (;;) {
    int32_t rc = printPackets(o, -1);
    if (rc == ZEMTA_E_RPC) {
      serverGone();
      rebindPackets();
      continue;
    }
    if (rc != ZEMTA_E_NONE) return callFailed("zemtaPacketReceive", rc);
  }
}

int monitor(const Options& o, const Args& args) {
  std::string what = args.size() > 1 ? args[1] : "all";
  if (args.size() > 2 || (what != "flows" && what != "groups" && what != "ports" &&
                          what != "packets" && what != "oam" && what != "all"))
    return usage("monitor: watch flows, groups, ports, packets, oam or all");
  const bool oam = what == "oam" || what == "all";
  setvbuf(stdout, nullptr, _IOLBF, 0);  // each event as it happens, also into a pipe
  if (what == "packets") return monitorPackets(o);
  const bool packets = what == "all";
  if (packets && bindPackets() != ZEMTA_E_NONE) return kExitFailed;
  if (subscribe(oam) != ZEMTA_E_NONE) return kExitFailed;
  std::vector<uint32_t> tables = flowTables();
  for (;;) {
    int32_t rc;
    const char* call = "zemtaEventReceive";
    if (packets) {
      timeval now{0, 0};
      rc = printPackets(o, kPacketSliceMs);
      if (rc != ZEMTA_E_NONE) call = "zemtaPacketReceive";
      else rc = zemtaEventReceive(&now);
    } else {
      rc = zemtaEventReceive(nullptr);
    }
    if (rc == ZEMTA_E_RPC) {
      // The server went away; the next calls reconnect, so bind anew.
      serverGone();
      if (packets) rebindPackets();
      else awaitServer();
      while (subscribe(oam) != ZEMTA_E_NONE) awaitServer();
      continue;
    }
    if (rc == ZEMTA_E_TIMEOUT) continue;  // no notification: nothing to fetch
    if (rc != ZEMTA_E_NONE) return callFailed(call, rc);
    zemtaTableEvent_t tev;
    while (zemtaTableEventNextGet(&tev) == ZEMTA_E_NONE)
      if (wantsObject(what, tev.object)) printTableEvent(o, tev);
    zemtaOamEvent_t oev;
    while (oam && zemtaOamEventNextGet(&oev) == ZEMTA_E_NONE) printOamEvent(o, oev);
    zemtaPortEvent_t pev;
    while (zemtaPortEventNextGet(&pev) == ZEMTA_E_NONE)
      if (what == "ports" || what == "all") printPortEvent(o, pev);
    for (uint32_t t : tables) {
      zemtaFlowEvent_t fev{};
      fev.flowMatch.tableId = t;
      while (zemtaFlowEventNextGet(&fev) == ZEMTA_E_NONE) {
        if (what == "flows" || what == "all") printAgedFlow(o, fev);
        fev = zemtaFlowEvent_t{};
        fev.flowMatch.tableId = t;
      }
    }
  }
}

}  // namespace

int monitorCommand(const Options& o, const Args& args) {
  Args a{"monitor"};
  a.insert(a.end(), args.begin(), args.end());
  return monitor(o, a);
}

}  // namespace zemta::cli
