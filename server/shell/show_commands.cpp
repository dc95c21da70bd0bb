// SPDX-License-Identifier: Apache-2.0
// "show": read-only views of the switch and the server for an operator,
// written to the log like all shell output. Nothing here changes state.
#include <cinttypes>

#include "dataplane/forwarder.h"
#include "decode.h"
#include "oam/oam_engine.h"
#include "shell/shell.h"
#include "clients/client.h"

namespace zemta {
namespace {

using ShowFn = int32_t (*)(Context& ctx, Shell& shell, const ShellArgs& args);

// One entry of the show table. name is matched against args[1], usage and help make up the
// listing, and fn receives the full word list.
struct ShowSubject {
  const char* name;
  const char* usage;
  const char* help;
  ShowFn fn;
};

// args[0] is "show", args[1] the subject, args[2] its optional key.
bool optionalKey(const ShellArgs& args, uint32_t* key, bool* given) {
  *given = args.size() == 3;
  // Accepts two or three words. With three, the key must parse as a number, e.g. "show ports 7".
  // Without it, *key keeps the caller's value.
  if (args.size() > 3) return false;
  return !*given || parseU32(args[2], key);
}

// Counters are shown once a port is bound or has seen a frame, so a switch
// without traffic reads as before.
void portLine(Context& ctx, Shell& shell, uint32_t id, const PortRecord& p) {
  // kind goes before the interface name: " tap " or " on " for bound ports, and nothing for other
  // bindings.
  const char* kind = p.binding == PortBinding::Tap         ? " tap "
                     : p.binding == PortBinding::Interface ? " on "
                                                           : "";
  // ORing the four counters gives zero only when every one is zero. A virtual port in that state
  // prints just its link state.
  bool quiet = p.binding == PortBinding::Virtual &&
               (p.rxPackets | p.txPackets | p.rxDrops | p.txDrops) == 0;
  if (quiet) {
    shell.out(ctx, "port %u: link %s", id, p.up ? "up" : "down");
    return;
  }
  shell.out(ctx,
            "port %u%s%s: link %s, rx %" PRIu64 " packets %" PRIu64 " bytes %" PRIu64
            " dropped, tx %" PRIu64 " packets %" PRIu64 " bytes %" PRIu64 " dropped",
            id, kind, p.ifName.c_str(), p.up ? "up" : "down", p.rxPackets.get(), p.rxBytes.get(),
            p.rxDrops.get(), p.txPackets.get(), p.txBytes.get(), p.txDrops.get());
}

int32_t showPorts(Context& ctx, Shell& shell, const ShellArgs& args) {
  uint32_t port = 0;
  bool one = false;
  if (!optionalKey(args, &port, &one)) return ZEMTA_E_PARAM;
  // Called before the port records are read, so that whatever it adds to them shows in the lines
  // below.
  if (ctx.forwarder) ctx.forwarder->countRingDrops();
  const auto& ports = ctx.tables.ports.ports();
  if (one) {
    auto it = ports.find(port);
    if (it == ports.end()) {
      shell.out(ctx, "no port %u", port);
      return ZEMTA_E_NOT_FOUND;
    }
    portLine(ctx, shell, port, it->second);
    return ZEMTA_E_NONE;
  }
  size_t up = 0;
  for (const auto& [id, rec] : ports) {
    portLine(ctx, shell, id, rec);
    // A bool adds as 0 or 1, so this counts the ports whose link is up.
    up += rec.up;
  }
  shell.out(ctx, "ports: %zu, up: %zu", ports.size(), up);
  return ZEMTA_E_NONE;
}

void tableLine(Context& ctx, Shell& shell, const FlowTableDef& t) {
  shell.out(ctx, "table %u (%s): %u of %u entries, %" PRIu64 " lookups, %" PRIu64 " matches", t.id,
            t.name.c_str(), t.count, t.capacity, t.lookups.get(), t.matches.get());
}

int32_t showTables(Context& ctx, Shell& shell, const ShellArgs& args) {
  uint32_t id = 0;
  bool one = false;
  if (!optionalKey(args, &id, &one)) return ZEMTA_E_PARAM;
  if (one) {
    const FlowTableDef* t = ctx.tables.flows.table(id);
    if (!t) {
      shell.out(ctx, "no flow table %u", id);
      return ZEMTA_E_NOT_FOUND;
    }
    tableLine(ctx, shell, *t);
    return ZEMTA_E_NONE;
  }
  // One line per table, then the count of tables and of flows in all of them.
  for (const auto& [tid, t] : ctx.tables.flows.tables()) tableLine(ctx, shell, t);
  shell.out(ctx, "flow tables: %zu, flows: %zu", ctx.tables.flows.tables().size(), ctx.tables.flows.size());
  return ZEMTA_E_NONE;
}

void groupLine(Context& ctx, Shell& shell, uint32_t id, const GroupRecord& g) {
  char text[128];
  decodeGroup(id, text, sizeof text);
  shell.out(ctx, "group 0x%08x (%s): buckets: %zu, references: %u", id, text, g.buckets.size(),
            g.refCount);
}

int32_t showGroups(Context& ctx, Shell& shell, const ShellArgs& args) {
  uint32_t id = 0;
  bool one = false;
  if (!optionalKey(args, &id, &one)) return ZEMTA_E_PARAM;
  // The listing prints one line per group. With a key, that group's buckets follow, each decoded
  // on its own line.
  const auto& groups = ctx.tables.groups.groups();
  if (!one) {
    for (const auto& [gid, g] : groups) groupLine(ctx, shell, gid, g);
    shell.out(ctx, "groups: %zu", groups.size());
    return ZEMTA_E_NONE;
  }
  const GroupRecord* g = groups.get(id);
  if (!g) {
    shell.out(ctx, "no group 0x%08x", id);
    return ZEMTA_E_NOT_FOUND;
  }
  // One group: its buckets too.
  groupLine(ctx, shell, id, *g);
  char text[256];
  for (const auto& [index, bucket] : g->buckets) {
    decodeBucket(bucket, text, sizeof text);
    shell.out(ctx, "  %s", text);
  }
  return ZEMTA_E_NONE;
}

int32_t showClients(Context& ctx, Shell& shell, const ShellArgs& args) {
  // show clients takes no key; any extra word is a parameter error without a message.
  if (args.size() != 2) return ZEMTA_E_PARAM;
  ctx.clients.forEachClient([&](const Client& c) {
    const EventCounters& e = c.events.counters();
    // Frames copied to the CPU, for the clients that ever bound a packet
    // channel (which every one of the eight tools does, without reading it).
    const PacketInCounters& p = c.packets.counters();
    char frames[160] = "";
    // Counters stay non-zero after a channel is unbound, so either counter alone also adds the
    // frames part. A client with neither prints only the events part.
    if (c.packet || p.delivered || p.dropped)
      snprintf(frames, sizeof frames,
               "; %s, frames delivered %" PRIu64 ", dropped %" PRIu64 ", waiting %zu",
               c.packet ? "packet channel bound" : "no packet channel", p.delivered, p.dropped,
               c.packets.waiting());
    shell.out(ctx,
              "client %u (%s): pid %d, %s, events queued %" PRIu64 ", delivered %" PRIu64
              ", dropped %" PRIu64 ", waiting %zu%s",
              c.id, c.name.c_str(), static_cast<int>(c.pid),
              c.event ? "event channel bound" : "no event channel", e.queued, e.delivered,
              e.dropped, c.events.waiting(), frames);
  });
  // The total comes from the registry, not from the lines printed above.
  shell.out(ctx, "clients: %zu", ctx.clients.registeredClients());
  return ZEMTA_E_NONE;
}

int32_t showCounters(Context& ctx, Shell& shell, const ShellArgs& args) {
  if (args.size() != 2) return ZEMTA_E_PARAM;
  // Four lines: connections, calls, events with what the hub still holds, and frames copied to the
  // CPU. The per-client figures are in show clients.
  const ServerCounters& c = ctx.counters;
  shell.out(ctx,
            "clients: %zu registered, %zu with an event channel; connections accepted %" PRIu64
            ", refused %" PRIu64,
            ctx.clients.registeredClients(), ctx.events.subscribers(), c.connectionsAccepted,
            c.connectionsRefused);
  shell.out(ctx,
            "calls: %" PRIu64 ", failed %" PRIu64 ", walks ended %" PRIu64 ", faults injected %" PRIu64
            ", protocol errors %" PRIu64 ", through call rings %" PRIu64,
            c.calls, c.failedCalls, c.walksEnded, c.faultsInjected, c.protocolErrors, c.ringCalls);
  const EventCounters& e = ctx.events.counters();
  shell.out(ctx,
            "events: queued %" PRIu64 ", delivered %" PRIu64 ", dropped %" PRIu64
            ", waiting %zu (held: %zu aged flows, %zu port events)",
            e.queued, e.delivered, e.dropped, ctx.events.waiting(), ctx.events.flowEntries(),
            ctx.events.portEntries());
  const PacketInCounters& p = ctx.packets.totals();
  shell.out(ctx,
            "frames to CPU: %" PRIu64 " copied to %zu clients with a packet channel, delivered %" PRIu64
            ", dropped %" PRIu64,
            ctx.packets.frames(), ctx.packets.subscribers(), p.delivered, p.dropped);
  return ZEMTA_E_NONE;
}

// MEPs at work: CCMs sent and received, how late CCMs left, losses.
int32_t showOam(Context& ctx, Shell& shell, const ShellArgs& args) {
  if (args.size() != 2) return ZEMTA_E_PARAM;
  // A null ctx.oam returns ZEMTA_E_UNAVAIL without printing anything.
  if (!ctx.oam) return ZEMTA_E_UNAVAIL;
  for (const std::string& line : ctx.oam->describe()) shell.out(ctx, "%s", line.c_str());
  return ZEMTA_E_NONE;
}

// The order here is the order of the listing. show dispatches to the first entry whose name
// matches.
const ShowSubject kSubjects[] = {
    {"ports", "[port]", "link state of every port, or of one", showPorts},
    {"tables", "[table]", "flow tables with their entries, capacity, lookups and matches",
     showTables},
    {"groups", "[group]", "groups with bucket and reference counts; one group with its buckets",
     showGroups},
    {"clients", "", "registered clients, their event queues and frames copied to them",
     showClients},
    {"counters", "", "clients, calls, failed calls, events and frames to CPU queued, delivered and dropped",
     showCounters},
    {"oam", "", "MEPs at work: CCMs sent and received, their lateness, remote MEPs lost", showOam},
};

// A known subject gets the whole word list, so each handler checks its own argument count. An
// unknown subject prints a complaint, then the list, and returns ZEMTA_E_NOT_FOUND. show alone
// prints the list and succeeds.
int32_t show(Context& ctx, Shell& shell, const ShellArgs& args) {
  if (args.size() >= 2) {
    for (const auto& s : kSubjects)
      if (args[1] == s.name) return s.fn(ctx, shell, args);
    shell.out(ctx, "cannot show \"%s\"", args[1].c_str());
  }
  // Without a subject, or with a wrong one, say what can be shown.
  for (const auto& s : kSubjects) shell.out(ctx, "show %-8s %-8s %s", s.name, s.usage, s.help);
  return args.size() == 1 ? ZEMTA_E_NONE : ZEMTA_E_NOT_FOUND;
}

}  // namespace

// One shell command; its subjects live in kSubjects rather than in the shell's own table.
void addShowShellCommands(Shell& shell) {
  shell.add({"show", "<what> [key]",
             "show the switch or the server; \"show\" alone explains each", show});
}

}  // namespace zemta
