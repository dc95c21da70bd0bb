// SPDX-License-Identifier: Apache-2.0
// Ports: their list and counters, and ports added, deleted and bound at run
// time. Add and delete answer with their verdict and the reason as data, as
// a state apply does, so that the caller can print why (which capability,
// which entry still names the port).
#include <cctype>
#include <cstring>

#include "dataplane/forwarder.h"
#include "dispatch/dispatcher.h"
#include "dispatch/table_changes.h"

namespace zemta {
namespace {

// With 0 also refused, this bound gives the range 1 to 65535 that addPort's refusal text names.
constexpr uint32_t kMaxPort = 0xffff;  // as the state file allows

// The kernel's own rule for interface names.
bool validName(const std::string& n) {
  // Too long means ZEMTA_PORT_NAME_MAX characters or more, which addPort tells apart in its
  // message. For example, "eth0:1" fails on the colon and "my if" fails on the space.
  if (n.empty() || n.size() >= ZEMTA_PORT_NAME_MAX || n == "." || n == "..") return false;
  for (unsigned char c : n)
    if (c == '/' || c == ':' || isspace(c) || !isprint(c)) return false;
  return true;
}

// Any value it does not know reads as "virtual". portAdd's refusal log passes the raw requested
// kind, so even a kind refused as unknown prints as "virtual".
const char* kindName(uint32_t kind) {
  switch (kind) {
    case ZEMTA_PORT_BINDING_INTERFACE: return "interface";
    case ZEMTA_PORT_BINDING_TAP: return "TAP device";
    default: return "virtual";
  }
}

// Any binding other than Interface or Tap reports as the virtual wire kind.
uint32_t kindOf(PortBinding b) {
  switch (b) {
    case PortBinding::Interface: return ZEMTA_PORT_BINDING_INTERFACE;
    case PortBinding::Tap: return ZEMTA_PORT_BINDING_TAP;
    default: return ZEMTA_PORT_BINDING_VIRTUAL;
  }
}

// Stores the reason the caller sends back and returns the status, so each refusal is a single
// return.
int32_t refuse(int32_t status, std::string* why, std::string text) {
  *why = std::move(text);
  return status;
}

int32_t addPort(Context& ctx, uint32_t port, uint32_t kind, const std::string& name,
                std::string* why) {
  std::string p = "port " + std::to_string(port);
  // The checks run from the request alone to the port table to the data path. A refused request
  // changes nothing, because nothing is written before bindPort.
  if (port == 0 || port > kMaxPort) return refuse(ZEMTA_E_PARAM, why, "port numbers go from 1 to 65535");
  if (kind > ZEMTA_PORT_BINDING_TAP)
    return refuse(ZEMTA_E_PARAM, why, "unknown binding " + std::to_string(kind));
  if (kind == ZEMTA_PORT_BINDING_VIRTUAL && !name.empty())
    return refuse(ZEMTA_E_PARAM, why, "a virtual port is bound to nothing: no name");
  if (kind != ZEMTA_PORT_BINDING_VIRTUAL && !validName(name))
    return refuse(ZEMTA_E_PARAM, why,
                  name.size() >= ZEMTA_PORT_NAME_MAX
                      ? "\"" + name + "\" is too long for an interface name (at most 15 characters)"
                      : "\"" + name + "\" is not a valid interface name");
  // A record that is bound already is refused. A virtual record is refused for another virtual
  // add, but can be turned into a bound port by adding it with a name.
  PortRecord* rec = ctx.tables.ports.get(port);
  if (rec && rec->binding != PortBinding::Virtual)
    return refuse(ZEMTA_E_EXISTS, why,
                  p + " exists already, bound to " + kindName(kindOf(rec->binding)) + " " + rec->ifName);
  if (rec && kind == ZEMTA_PORT_BINDING_VIRTUAL)
    return refuse(ZEMTA_E_EXISTS, why, p + " exists already");
  // A virtual port needs no data path, so it is defined here before the forwarder is checked.
  if (kind == ZEMTA_PORT_BINDING_VIRTUAL) {
    ctx.tables.ports.define(port, true);
    return ZEMTA_E_NONE;
  }
  // boundTo's result is tested as a port number, with 0 reading as free. This works because real
  // ports start at 1.
  if (uint32_t other = ctx.tables.ports.boundTo(name))
    return refuse(ZEMTA_E_IN_USE, why, name + " is bound to port " + std::to_string(other) + " already");
  if (!ctx.forwarder) return refuse(ZEMTA_E_UNAVAIL, why, "this server has no data path");
  // A new port starts down: its link is the interface's, read once bound.
  bool existed = rec != nullptr;
  // The record holds its binding and name before bindPort is called. bindPort receives only the
  // port number and the reason string.
  PortRecord& r = existed ? *rec : ctx.tables.ports.define(port, false);
  r.binding = kind == ZEMTA_PORT_BINDING_TAP ? PortBinding::Tap : PortBinding::Interface;
  r.ifName = name;
  int32_t rc = ctx.forwarder->bindPort(port, why);
  if (rc == ZEMTA_E_NONE) return rc;
  // On failure the record is put back: an upgraded virtual port returns to Virtual with no name,
  // and a port created here is erased.
  if (existed) {
    r.binding = PortBinding::Virtual;
    r.ifName.clear();
  } else {
    ctx.tables.ports.erase(port);
  }
  return rc;
}

int32_t deletePort(Context& ctx, uint32_t port, uint32_t* kind, std::string* why) {
  const PortRecord* rec = ctx.tables.ports.get(port);
  // A port that some entry still names is refused, with portUser's text as the reason. Otherwise
  // the kind is reported before the record goes.
  if (!rec) return refuse(ZEMTA_E_NOT_FOUND, why, "no port " + std::to_string(port));
  std::string user = ctx.tables.portUser(port);
  if (!user.empty())
    return refuse(ZEMTA_E_IN_USE, why, "port " + std::to_string(port) + " is still used by " + user);
  *kind = kindOf(rec->binding);
  // The data path lets go of the port first, then the link is set down, and the record is erased
  // last. setPortLink's status is not used.
  if (ctx.forwarder) ctx.forwarder->unbindPort(port);
  // Clients that follow only port events see it go down.
  (void)dp::setPortLink(ctx, port, false);
  ctx.tables.ports.erase(port);
  return ZEMTA_E_NONE;
}

int32_t portAdd(Context& ctx, Client& s, wire::Reader& in, wire::Writer& out) {
  uint32_t port = in.u32(), kind = in.u32();
  std::string name, why;
  // Only the name read is checked. The request status is ZEMTA_E_NONE whenever the request
  // decodes, and the verdict travels as data.
  if (!in.text(&name, 256)) return ZEMTA_E_PROTOCOL;
  int32_t rc = addPort(ctx, port, kind, name, &why);
  if (rc == ZEMTA_E_NONE) {
    recordChange(ctx, s, {ZEMTA_CHANGE_ADD, ZEMTA_OBJECT_PORT, port, kind});
  } else {
    ctx.log.msg(Severity::Notice, "client %u (%s, pid %d): port %u (%s%s%s) refused: %s", s.id,
                s.name.c_str(), static_cast<int>(s.pid), port, kindName(kind), name.empty() ? "" : " ",
                name.c_str(), why.c_str());
  }
  // The reply is the verdict and the reason. On success the reason is whatever bindPort left in
  // it, if anything.
  out.i32(rc);
  out.text(why);
  return ZEMTA_E_NONE;
}

int32_t portDelete(Context& ctx, Client& s, wire::Reader& in, wire::Writer& out) {
  uint32_t port = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  uint32_t kind = 0;
  std::string why;
  int32_t rc = deletePort(ctx, port, &kind, &why);
  if (rc == ZEMTA_E_NONE)
    recordChange(ctx, s, {ZEMTA_CHANGE_DELETE, ZEMTA_OBJECT_PORT, port, kind});
  else
    ctx.log.msg(Severity::Notice, "client %u (%s, pid %d): deleting port %u refused: %s", s.id,
                s.name.c_str(), static_cast<int>(s.pid), port, why.c_str());
  // As for add, the verdict and reason are data, and the request itself succeeds.
  out.i32(rc);
  out.text(why);
  return ZEMTA_E_NONE;
}

int32_t portBindingGet(Context& ctx, Client&, wire::Reader& in, wire::Writer& out) {
  uint32_t port = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  const PortRecord* rec = ctx.tables.ports.get(port);
  if (!rec) return ZEMTA_E_NOT_FOUND;
  zemtaPortBinding_t b{};
  b.portNum = port;
  b.kind = kindOf(rec->binding);
  // The record is zeroed and at most size-1 bytes are copied, so the name always ends in a
  // terminator. A longer name is cut short.
  strncpy(b.name, rec->ifName.c_str(), sizeof b.name - 1);
  uint32_t ifIndex = 0;
  // The attached flag and interface index are set only for bound kinds that the forwarder reports
  // as attached. Otherwise both stay zero.
  if (b.kind != ZEMTA_PORT_BINDING_VIRTUAL && ctx.forwarder && ctx.forwarder->attached(port, &ifIndex)) {
    b.flags = ZEMTA_PORT_BINDING_ATTACHED;
    b.ifIndex = ifIndex;
  }
  out.record(b);
  return ZEMTA_E_NONE;
}

int32_t portInfoGet(Context& ctx, Client&, wire::Reader& in, wire::Writer& out) {
  uint32_t port = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  if (!ctx.tables.ports.exists(port)) return ZEMTA_E_NOT_FOUND;
  // This is called before the counters are copied, so whatever it adds to them is in this reply.
  if (ctx.forwarder) ctx.forwarder->countRingDrops();
  const PortCounters& c = ctx.tables.ports.counters(port);
  zemtaPortInfo_t info{};
  info.portNum = port;
  info.state = ctx.tables.ports.isUp(port) ? ZEMTA_PORT_STATE_UP : ZEMTA_PORT_STATE_DOWN;
  info.rxPackets = c.rxPackets;
  info.rxBytes = c.rxBytes;
  info.txPackets = c.txPackets;
  info.txBytes = c.txBytes;
  info.rxDrops = c.rxDrops;
  info.txDrops = c.txDrops;
  out.record(info);
  return ZEMTA_E_NONE;
}

int32_t portNextGet(Context& ctx, Client&, wire::Reader& in, wire::Writer& out) {
  uint32_t port = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  const auto& ports = ctx.tables.ports.ports();
  // upper_bound finds the first port strictly above the one given, so a walk starts with 0. For
  // example, with ports 1, 5 and 9: 0 gives 1, 5 gives 9, and 9 gives ZEMTA_E_NOT_FOUND.
  auto it = ports.upper_bound(port);
  if (it == ports.end()) return ZEMTA_E_NOT_FOUND;
  out.u32(it->first);
  return ZEMTA_E_NONE;
}

}  // namespace

void addPortHandlers(Dispatcher& d) {
  d.add(wire::Op::PortAdd, portAdd);
  d.add(wire::Op::PortDelete, portDelete);
  d.add(wire::Op::PortBindingGet, portBindingGet);
  d.add(wire::Op::PortInfoGet, portInfoGet);
  d.add(wire::Op::PortNextGet, portNextGet);
}

}  // namespace zemta
