// SPDX-License-Identifier: Apache-2.0
// zemta port, debug, shell, trace and state.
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

// Maps a binding kind to its word for the listings; the virtual kind and any value it does not
// know both print as "virtual".
const char* bindingKind(uint32_t kind) {
  switch (kind) {
    case ZEMTA_PORT_BINDING_INTERFACE: return "interface";
    case ZEMTA_PORT_BINDING_TAP: return "tap";
    default: return "virtual";
  }
}

namespace {

// "interface veth1", "tap zt2", "virtual"; an interface that is not there
// (deleted, waiting to come back) is marked absent.
std::string bindingText(const zemtaPortBinding_t& b) {
  // A virtual port has no bound name, so it is the only kind given without one; the rest read
  // "kind name", e.g. "tap zt2", with " (absent)" added when the ATTACHED flag is clear.
  if (b.kind == ZEMTA_PORT_BINDING_VIRTUAL) return "virtual";
  std::string s = fmt::format("{} {}", bindingKind(b.kind), b.name);
  if (!(b.flags & ZEMTA_PORT_BINDING_ATTACHED)) s += " (absent)";
  return s;
}

// Accepts whatever parseNumber accepts, up to 0xffffffff; *port is written only when the parse
// succeeds.
bool portNumber(const std::string& text, uint32_t* port) {
  uint64_t v;
  if (!parseNumber(text, 0xffffffffu, &v)) return false;
  *port = static_cast<uint32_t>(v);
  return true;
}

// A refused port change: the call and status, then the server's reason.
int portRefused(const char* call, int32_t rc, uint32_t port, const char* why) {
  callFailed(call, rc, fmt::format("port {}", port));
  // The reason buffer starts as an empty string, so a refusal for which the server writes no
  // reason prints only the call line.
  if (why[0]) fmt::print(stderr, "zemta: {}\n", why);
  return kExitFailed;
}

// args arrives as "add PORT [kind NAME]": two words add a virtual port and four words bind it, so
// three words or an unknown kind word fall to the usage line.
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
  // A virtual port is sent an empty name.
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

// args[0] is the "port" that portCommand puts in front, so the verb is args[1] and a shown port is
// args[2]; rest drops that first word so addPort and deletePort see their verb at index 0.
int ports(const Options& o, const Args& args) {
  std::string verb = args.size() > 1 ? args[1] : "show";
  Args rest(args.begin() + (args.size() > 1 ? 1 : 0), args.end());
  if (verb == "add") return addPort(rest);
  if (verb == "del") return deletePort(rest);
  if (verb != "show") return unknownVerb("port", verb);
  std::optional<uint32_t> only;
  // emplace creates the optional before portNumber fills it, so a port that fails to parse still
  // ends at the usage line.
  if (args.size() > 3 || (args.size() == 3 && !portNumber(args[2], &only.emplace())))
    return usage("port show [PORT]");
  Out out;
  if (o.json) out.print("{{\"ports\":[");
  bool first = true;
  uint32_t port = 0;
  // Without a port, the ports are walked with NextGet from 0 until the first status other than
  // NONE. With one, it is yielded once, because first only turns false after that entry is
  // printed.
  auto next = [&](uint32_t* p) {
    if (!only) return zemtaPortNextGet(*p, p) == ZEMTA_E_NONE;
    bool once = first;
    *p = *only;
    return once;
  };
  while (next(&port)) {
    zemtaPortInfo_t p;
    int32_t rc = zemtaPortInfoGet(port, &p);
    // A failed Info or Binding call ends the whole listing at that port, not just its line.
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

// Unlike ports, args[0] here is already the verb, because debugCommand passes its arguments on
// unchanged.
int debug(const Options& o, const Args& args) {
  std::string verb = args.empty() ? "show" : args[0];
  if (verb == "show") {
    int32_t level = zemtaDebugLvlGet();
    // A negative level is the error status of the call, not a level.
    if (level < 0) return callFailed("zemtaDebugLvlGet", level);
    Out out;
    if (o.json) out.print("{{\"level\":{},\"components\":[", level);
    else out.print("debug level {}\n", level);
    bool first = true;
    for (uint32_t id = 1;; ++id) {
      char name[64];
      zemtaBuffDesc_t d{sizeof name, name};
      int32_t rc = zemtaComponentNameGet(id, &d);
      // The walk ends at the first unknown ID. A FULL status does not stop it, and the name is
      // printed from the buffer as it stands.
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
  // The level is range-checked against ZEMTA_DEBUG_LEVEL_MAX here before the server sees it.
  if (verb == "level" && args.size() == 2) {
    uint64_t level;
    if (!parseNumber(args[1], ZEMTA_DEBUG_LEVEL_MAX, &level)) return usage("debug level: 0 to 7");
    int32_t rc = zemtaDebugLvl(static_cast<uint32_t>(level));
    return rc ? callFailed("zemtaDebugLvl", rc) : kExitOk;
  }
  if (verb == "set" && args.size() == 3 && (args[2] == "on" || args[2] == "off")) {
    uint64_t id = 0;
    // A numeric component is sent as given, 0 included; only text that does not parse as a number
    // is looked up by name.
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
  // Words are joined with single blanks and no trailing blank, e.g. {"show","ports"} gives "show
  // ports".
  for (size_t i = 0; i < args.size(); ++i) line += (i ? " " : "") + args[i];
  std::vector<char> command(line.begin(), line.end());
  command.push_back('\0');
  std::vector<char> output(65 * 1024);
  zemtaBuffDesc_t cmd{static_cast<uint32_t>(command.size()), command.data()};
  zemtaBuffDesc_t outDesc{static_cast<uint32_t>(output.size()), output.data()};
  int32_t status = 0;
  int32_t rc = zemtaNeshCommandOutput(cmd, &outDesc, &status);
  // FULL is accepted, so output that was cut to the 65 KiB buffer is still printed; the
  // zero-filled vector keeps it terminated when the server writes nothing.
  if (rc != ZEMTA_E_NONE && rc != ZEMTA_E_FULL) return callFailed("zemtaNeshCommandOutput", rc);
  fputs(output.data(), stdout);
  // status is the shell command's own result, reported apart from the call's status together with
  // the command line.
  if (status != ZEMTA_E_NONE) return callFailed("shell command", status, line);
  return kExitOk;
}

int trace(const Args& args) {
  // The first word must be the port, not a field=value pair; the words then run as the shell's
  // "trace" command.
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
      // errno is cleared so that a value found afterwards comes from this save's own file work.
      errno = 0;
      int32_t rc = zemtaStateSave(args[1].c_str(), nullptr);
      int why = errno;
      // The file's own failures carry the system's reason; the server's do not.
      if ((rc == ZEMTA_E_PARAM || rc == ZEMTA_E_DENIED || rc == ZEMTA_E_MEMORY) && why != 0) {
        // Flushing stdout first keeps earlier standard output ahead of the message on stderr.
        fflush(stdout);
        fmt::print(stderr, "zemta: state save {}: {}\n", args[1], strerror(why));
        return kExitFailed;
      }
      return rc ? callFailed("zemtaStateSave", rc, args[1]) : kExitOk;
    }
    // To standard output: ask the size, then take the text.
    char probe[1];
    zemtaBuffDesc_t d{sizeof probe, probe};
    // The one-byte probe is expected to come back FULL with d.size holding the size the text
    // needs. Each retry allocates that size plus 4096, e.g. 10000 becomes 14096, and retries at
    // most four times in case the state grew in between.
    int32_t rc = zemtaStateSave(nullptr, &d);
    for (int tries = 0; rc == ZEMTA_E_FULL && tries < 4; ++tries) {
      std::vector<char> text(static_cast<size_t>(d.size) + 4096);
      d = zemtaBuffDesc_t{static_cast<uint32_t>(text.size()), text.data()};
      rc = zemtaStateSave(nullptr, &d);
      // After success, d.size holds the length actually written, and only that many bytes go out.
      if (rc == ZEMTA_E_NONE) fwrite(text.data(), 1, d.size, stdout);
    }
    return rc ? callFailed("zemtaStateSave", rc) : kExitOk;
  }
  if (verb == "load" && args.size() == 2) {
    std::string text;
    try {
      // readText's failure, thrown as a runtime_error, is shown through the usage line; "-" means
      // standard input.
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
    // The confirmation goes to standard output and is skipped under the quiet option.
    if (!o.quiet) fmt::print("loaded {}\n", args[1] == "-" ? "standard input" : args[1]);
    return kExitOk;
  }
  return usage("state: save FILE | load FILE (- for standard output or input)");
}

}  // namespace

int portCommand(const Options& o, const Args& args) {
  // "port" is put in front so that ports finds its verb and port number at the same indices as a
  // full command line.
  Args a{"port"};
  a.insert(a.end(), args.begin(), args.end());
  return ports(o, a);
}
int debugCommand(const Options& o, const Args& args) { return debug(o, args); }
int shellCommand(const Options&, const Args& args) { return shell(args); }
int traceCommand(const Options&, const Args& args) { return trace(args); }
int stateCommand(const Options& o, const Args& args) { return state(o, args); }

}  // namespace zemta::cli
