// SPDX-License-Identifier: Apache-2.0
#include "dispatch/table_changes.h"

#include <cstring>

#include "oam/oam_engine.h"

namespace zemta {
namespace {

// Per client, at most this many changes in each one-second window get a line of their own.
constexpr uint32_t kLoggedPerSecond = 20;

const char* changeVerb(uint32_t change) {
  switch (change) {
    case ZEMTA_CHANGE_ADD: return "added";
    case ZEMTA_CHANGE_MODIFY: return "modified";
    case ZEMTA_CHANGE_DELETE: return "deleted";
    default: return "changed";
  }
}

// The window starts at the first change after a gap of at least 1000 ms. For example, 25 changes
// within one second log 20 lines and count 5. The next change after the window prints "made 5 more
// changes" and is then logged itself. A surplus is reported only when that client's next change
// arrives.
void logChange(Context& ctx, Client& who, const TableChange& c) {
  uint64_t now = ctx.clock.nowMs();
  if (now - who.changeWindowMs >= 1000) {
    if (who.changesCounted > 0)
      ctx.log.msg(Severity::Notice, "client %u (%s, pid %d) made %llu more changes, not logged one by one",
                  who.id, who.name.c_str(), static_cast<int>(who.pid),
                  static_cast<unsigned long long>(who.changesCounted));
    who.changeWindowMs = now;
    who.changesLogged = 0;
    who.changesCounted = 0;
  }
  if (who.changesLogged >= kLoggedPerSecond) {
    ++who.changesCounted;
    return;
  }
  ++who.changesLogged;
  const char* name = objectName(c.object);
  // A flow change with a count other than 1 logs as a batch, with the key printed in hex as the
  // table. A single flow shows its priority if a flow record came with it, and 0 if not.
  if (c.object == ZEMTA_OBJECT_FLOW && c.count != 1)
    ctx.log.msg(Severity::Notice, "client %u (%s, pid %d) %s %u flows of table 0x%x", who.id,
                who.name.c_str(), static_cast<int>(who.pid), changeVerb(c.change), c.count, c.key);
  else if (c.object == ZEMTA_OBJECT_FLOW)
    ctx.log.msg(Severity::Notice, "client %u (%s, pid %d) %s a flow of table %u (priority %u)",
                who.id, who.name.c_str(), static_cast<int>(who.pid), changeVerb(c.change), c.key,
                c.flow ? c.flow->priority : 0);
  else if (c.object == ZEMTA_OBJECT_STATE)
    ctx.log.msg(Severity::Notice, "client %u (%s, pid %d) replaced every table by a state file",
                who.id, who.name.c_str(), static_cast<int>(who.pid));
  else if (c.object == ZEMTA_OBJECT_GROUP)
    ctx.log.msg(Severity::Notice, "client %u (%s, pid %d) %s group 0x%08x", who.id,
                who.name.c_str(), static_cast<int>(who.pid), changeVerb(c.change), c.key);
  else if (c.object == ZEMTA_OBJECT_BUCKET)
    ctx.log.msg(Severity::Notice, "client %u (%s, pid %d) %s bucket %u of group 0x%08x", who.id,
                who.name.c_str(), static_cast<int>(who.pid), changeVerb(c.change), c.subKey, c.key);
  else if (c.object == ZEMTA_OBJECT_OAM_MLP_MEMBER || c.object == ZEMTA_OBJECT_TUNNEL_PORT_TENANT ||
           c.object == ZEMTA_OBJECT_TUNNEL_ECMP_MEMBER)
    ctx.log.msg(Severity::Notice, "client %u (%s, pid %d) %s %s %u of %u", who.id,
                who.name.c_str(), static_cast<int>(who.pid), changeVerb(c.change), name, c.subKey,
                c.key);
  else
    ctx.log.msg(Severity::Notice, "client %u (%s, pid %d) %s %s %u", who.id, who.name.c_str(),
                static_cast<int>(who.pid), changeVerb(c.change), name, c.key);
}

}  // namespace

// Any object value not listed is named "entry".
const char* objectName(uint32_t object) {
  switch (object) {
    case ZEMTA_OBJECT_FLOW: return "flow";
    case ZEMTA_OBJECT_GROUP: return "group";
    case ZEMTA_OBJECT_BUCKET: return "bucket";
    case ZEMTA_OBJECT_OAM_MEG: return "OAM MEG";
    case ZEMTA_OBJECT_OAM_MEP: return "OAM MEP";
    case ZEMTA_OBJECT_OAM_MIP: return "OAM MIP";
    case ZEMTA_OBJECT_OAM_RMP: return "OAM remote MP";
    case ZEMTA_OBJECT_OAM_MLP: return "OAM MLP group";
    case ZEMTA_OBJECT_OAM_MLP_MEMBER: return "OAM MLP member";
    case ZEMTA_OBJECT_TUNNEL_TENANT: return "tunnel tenant";
    case ZEMTA_OBJECT_TUNNEL_PORT: return "tunnel port";
    case ZEMTA_OBJECT_TUNNEL_PORT_TENANT: return "tunnel port tenant";
    case ZEMTA_OBJECT_TUNNEL_NEXT_HOP: return "tunnel next hop";
    case ZEMTA_OBJECT_TUNNEL_ECMP: return "tunnel ECMP group";
    case ZEMTA_OBJECT_TUNNEL_ECMP_MEMBER: return "tunnel ECMP member";
    case ZEMTA_OBJECT_STATE: return "state";
    case ZEMTA_OBJECT_PORT: return "port";
    case ZEMTA_OBJECT_FLOW_TABLE: return "flow table";
    case ZEMTA_OBJECT_VLAN: return "VLAN";
    default: return "entry";
  }
}

// Changes are logged first (throttled per client), then published to clients as a table event,
// then passed to the OAM engine.
void recordChange(Context& ctx, Client& who, const TableChange& c) {
  logChange(ctx, who, c);
  zemtaTableEvent_t ev{};
  ev.change = c.change;
  ev.object = c.object;
  ev.key = c.key;
  ev.subKey = c.subKey;
  ev.count = c.count;
  ev.clientPid = static_cast<int32_t>(who.pid);
  ev.clientId = who.id;
  // The event is zeroed first and at most size-1 bytes are copied, so a long client name is cut
  // short but stays terminated.
  strncpy(ev.clientName, who.name.c_str(), sizeof ev.clientName - 1);
  if (c.flow) ev.flow = *c.flow;
  ctx.events.publishTableEvent(ev);
  // MEPs start, stop and change as their tables do.
  bool oamTables = (c.object >= ZEMTA_OBJECT_OAM_MEG && c.object <= ZEMTA_OBJECT_OAM_MLP_MEMBER) ||
                   c.object == ZEMTA_OBJECT_STATE;
  if (oamTables && ctx.oam) ctx.oam->tablesChanged();
}

}  // namespace zemta
