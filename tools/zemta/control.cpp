// SPDX-License-Identifier: Apache-2.0
// zemta port, debug, shell, monitor and state.
#include <sys/time.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "parse.h"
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

const char* bindingKind(uint32_t kind);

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

const char* bindingKind(uint32_t kind) {
  switch (kind) {
    case ZEMTA_PORT_BINDING_INTERFACE: return "interface";
    case ZEMTA_PORT_BINDING_TAP: return "tap";
    default: return "virtual";
  }
}

// "interface veth1", "tap zt2", "virtual"; an interface that is not there
// (deleted, waiting to come back) is marked absent.
std::string bindingText(const zemtaPortBinding_t& b) {
  if (b.kind == ZEMTA_PORT_BINDING_VIRTUAL) return "virtual";
  std::string s = fmt::format("{} {}", bindingKind(b.kind), b.name);
  if (!(b.flags & ZEMTA_PORT_BINDING_ATTACHED)) s += " (absent)";
  return s;
}

bool portNumber(const std::string& text, uint32_t* port) {
  uint64_t v;
  if (!parseNumber(text, 0xffffffffu, &v)) return false;
  *port = static_cast<uint32_t>(v);
  return true;
}

// A refused port change: the call and status, then the server's reason.
int portRefused(const char* call, int32_t rc, uint32_t port, const char* why) {
  callFailed(call, rc, fmt::format("port {}", port));
  if (why[0]) fmt::print(stderr, "zemta: {}\n", why);
  return kExitFailed;
}

int addPort(const Args& args) {
  uint32_t port = 0, kind = ZEMTA_PORT_BINDING_VIRTUAL;
  bool ok = (args.size() == 2 || args.size() == 4) && portNumber(args[1], &port);
  if (ok && args.size() == 4) {
    if (args[2] == "interface") kind = ZEMTA_PORT_BINDING_INTERFACE;
    else if (args[2] == "tap") kind = ZEMTA_PORT_BINDING_TAP;
    else ok = false;
  }
  if (!ok) return usage("port add PORT [interface IFNAME | tap NAME]");
  char why[512] = "";
  zemtaBuffDesc_t reason{sizeof why, why};
  int32_t rc = zemtaPortAdd(port, kind, args.size() == 4 ? args[3].c_str() : "", &reason);
  return rc ? portRefused("zemtaPortAdd", rc, port, why) : kExitOk;
}

int deletePort(const Args& args) {
  uint32_t port = 0;
  if (args.size() != 2 || !portNumber(args[1], &port)) return usage("port del PORT");
  char why[512] = "";
  zemtaBuffDesc_t reason{sizeof why, why};
  int32_t rc = zemtaPortDelete(port, &reason);
  return rc ? portRefused("zemtaPortDelete", rc, port, why) : kExitOk;
}

int ports(const Options& o, const Args& args) {
  std::string verb = args.size() > 1 ? args[1] : "show";
  Args rest(args.begin() + (args.size() > 1 ? 1 : 0), args.end());
  if (verb == "add") return addPort(rest);
  if (verb == "del") return deletePort(rest);
  if (verb != "show") return unknownVerb("port", verb);
  std::optional<uint32_t> only;
  if (args.size() > 3 || (args.size() == 3 && !portNumber(args[2], &only.emplace())))
    return usage("port show [PORT]");
  Out out;
  if (o.json) out.print("{{\"ports\":[");
  bool first = true;
  uint32_t port = 0;
  auto next = [&](uint32_t* p) {
    if (!only) return zemtaPortNextGet(*p, p) == ZEMTA_E_NONE;
    bool once = first;
    *p = *only;
    return once;
  };
  while (next(&port)) {
    zemtaPortInfo_t p;
    int32_t rc = zemtaPortInfoGet(port, &p);
    if (rc != ZEMTA_E_NONE) return callFailed("zemtaPortInfoGet", rc, fmt::format("port {}", port));
    zemtaPortBinding_t b{};
    rc = zemtaPortBindingGet(port, &b);
    if (rc != ZEMTA_E_NONE) return callFailed("zemtaPortBindingGet", rc, fmt::format("port {}", port));
    const char* state = p.state == ZEMTA_PORT_STATE_UP ? "up" : "down";
    if (o.json)
      out.print("{}\n{{\"portNum\":{},\"state\":\"{}\",\"binding\":\"{}\",\"name\":\"{}\",\"attached\":{},"
                "\"ifIndex\":{},\"rxPackets\":{},\"rxBytes\":{},\"txPackets\":{},"
                "\"txBytes\":{},\"rxDrops\":{},\"txDrops\":{}}}",
                first ? "" : ",", p.portNum, state, bindingKind(b.kind), jsonEscape(b.name),
                (b.flags & ZEMTA_PORT_BINDING_ATTACHED) != 0, b.ifIndex, p.rxPackets, p.rxBytes,
                p.txPackets, p.txBytes, p.rxDrops, p.txDrops);
    else
      out.print("port {}: {} {}, rx {} packets {} bytes {} drops, tx {} packets {} bytes {} drops\n",
                p.portNum, state, bindingText(b), p.rxPackets, p.rxBytes, p.rxDrops, p.txPackets,
                p.txBytes, p.txDrops);
    first = false;
  }
  if (o.json) out.print("{}]}}\n", first ? "" : "\n");
  return kExitOk;
}

int debug(const Options& o, const Args& args) {
  std::string verb = args.empty() ? "show" : args[0];
  if (verb == "show") {
    int32_t level = zemtaDebugLvlGet();
    if (level < 0) return callFailed("zemtaDebugLvlGet", level);
    Out out;
    if (o.json) out.print("{{\"level\":{},\"components\":[", level);
    else out.print("debug level {}\n", level);
    bool first = true;
    for (uint32_t id = 1;; ++id) {
      char name[64];
      zemtaBuffDesc_t d{sizeof name, name};
      int32_t rc = zemtaComponentNameGet(id, &d);
      if (rc == ZEMTA_E_NOT_FOUND) break;
      if (rc != ZEMTA_E_NONE && rc != ZEMTA_E_FULL) return callFailed("zemtaComponentNameGet", rc);
      bool on = zemtaDebugComponentGet(id) != 0;
      if (o.json)
        out.print("{}\n{{\"componentId\":{},\"name\":\"{}\",\"enabled\":{}}}", first ? "" : ",", id,
                  jsonEscape(name), on);
      else
        out.print("{:>3} {:<16} {}\n", id, name, on ? "on" : "off");
      first = false;
    }
    if (o.json) out.print("{}]}}\n", first ? "" : "\n");
    return kExitOk;
  }
  if (verb == "level" && args.size() == 2) {
    uint64_t level;
    if (!parseNumber(args[1], ZEMTA_DEBUG_LEVEL_MAX, &level)) return usage("debug level: 0 to 7");
    int32_t rc = zemtaDebugLvl(static_cast<uint32_t>(level));
    return rc ? callFailed("zemtaDebugLvl", rc) : kExitOk;
  }
  if (verb == "set" && args.size() == 3 && (args[2] == "on" || args[2] == "off")) {
    uint64_t id = 0;
    if (!parseNumber(args[1], 0xffffffffu, &id)) {
      // By name: the server's components are numbered from 1.
      for (uint32_t c = 1; id == 0; ++c) {
        char name[64];
        zemtaBuffDesc_t d{sizeof name, name};
        int32_t rc = zemtaComponentNameGet(c, &d);
        if (rc == ZEMTA_E_NOT_FOUND) return usage(fmt::format("no debug component \"{}\"", args[1]));
        if (rc == ZEMTA_E_NONE && strcasecmp(name, args[1].c_str()) == 0) id = c;
      }
    }
    int32_t rc = zemtaDebugComponentSet(static_cast<uint32_t>(id), args[2] == "on");
    return rc ? callFailed("zemtaDebugComponentSet", rc) : kExitOk;
  }
  return usage("debug: show | set COMPONENT on|off | level N");
}

int shell(const Args& args) {
  if (args.empty()) return usage("shell: give a command, e.g. zemta shell help");
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) line += (i ? " " : "") + args[i];
  std::vector<char> command(line.begin(), line.end());
  command.push_back('\0');
  std::vector<char> output(65 * 1024);
  zemtaBuffDesc_t cmd{static_cast<uint32_t>(command.size()), command.data()};
  zemtaBuffDesc_t outDesc{static_cast<uint32_t>(output.size()), output.data()};
  int32_t status = 0;
  int32_t rc = zemtaNeshCommandOutput(cmd, &outDesc, &status);
  if (rc != ZEMTA_E_NONE && rc != ZEMTA_E_FULL) return callFailed("zemtaNeshCommandOutput", rc);
  fputs(output.data(), stdout);
  if (status != ZEMTA_E_NONE) return callFailed("shell command", status, line);
  return kExitOk;
}

int trace(const Args& args) {
  if (args.empty() || args[0].find('=') != std::string::npos)
    return usage("trace: give a port and the frame's fields, e.g. zemta trace 1 vlan=100 "
                 "dst=02:00:00:00:00:02 (zemta shell trace lists the fields)");
  Args line{"trace"};
  line.insert(line.end(), args.begin(), args.end());
  return shell(line);
}

int state(const Options& o, const Args& args) {
  std::string verb = args.empty() ? "" : args[0];
  if (verb == "save" && args.size() == 2) {
    if (args[1] != "-") {
      errno = 0;
      int32_t rc = zemtaStateSave(args[1].c_str(), nullptr);
      int why = errno;
      // The file's own failures carry the system's reason; the server's do not.
      if ((rc == ZEMTA_E_PARAM || rc == ZEMTA_E_DENIED || rc == ZEMTA_E_MEMORY) && why != 0) {
        fflush(stdout);
        fmt::print(stderr, "zemta: state save {}: {}\n", args[1], strerror(why));
        return kExitFailed;
      }
      return rc ? callFailed("zemtaStateSave", rc, args[1]) : kExitOk;
    }
    // To standard output: ask the size, then take the text.
    char probe[1];
    zemtaBuffDesc_t d{sizeof probe, probe};
    int32_t rc = zemtaStateSave(nullptr, &d);
    for (int tries = 0; rc == ZEMTA_E_FULL && tries < 4; ++tries) {
      std::vector<char> text(static_cast<size_t>(d.size) + 4096);
      d = zemtaBuffDesc_t{static_cast<uint32_t>(text.size()), text.data()};
      rc = zemtaStateSave(nullptr, &d);
      if (rc == ZEMTA_E_NONE) fwrite(text.data(), 1, d.size, stdout);
    }
    return rc ? callFailed("zemtaStateSave", rc) : kExitOk;
  }
  if (verb == "load" && args.size() == 2) {
    std::string text;
    try {
      text = readText(args[1]);
    } catch (const std::runtime_error& e) {
      return usage(fmt::format("state load: {}", e.what()));
    }
    char why[1024] = "";
    zemtaBuffDesc_t err{sizeof why, why};
    int32_t rc = zemtaStateApply(text.data(), text.size(), &err);
    if (rc != ZEMTA_E_NONE) {
      callFailed("zemtaStateApply", rc, args[1]);
      if (why[0]) fmt::print(stderr, "zemta: {}\n", why);
      return kExitFailed;
    }
    if (!o.quiet) fmt::print("loaded {}\n", args[1] == "-" ? "standard input" : args[1]);
    return kExitOk;
  }
  return usage("state: save FILE | load FILE (- for standard output or input)");
}

}  // namespace

int portCommand(const Options& o, const Args& args) {
  Args a{"port"};
  a.insert(a.end(), args.begin(), args.end());
  return ports(o, a);
}
int debugCommand(const Options& o, const Args& args) { return debug(o, args); }
int shellCommand(const Options&, const Args& args) { return shell(args); }
int traceCommand(const Options&, const Args& args) { return trace(args); }
int monitorCommand(const Options& o, const Args& args) {
  Args a{"monitor"};
  a.insert(a.end(), args.begin(), args.end());
  return monitor(o, a);
}
int stateCommand(const Options& o, const Args& args) { return state(o, args); }

}  // namespace zemta::cli
