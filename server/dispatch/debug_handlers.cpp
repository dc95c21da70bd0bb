// SPDX-License-Identifier: Apache-2.0
// Debug components, the debug level and the diagnostic shell. None of these
// needs the data plane, so they work while it is down.
#include "dispatch/dispatcher.h"
#include "shell/shell.h"

namespace zemta {
namespace {

// Replies with the component's name as text. An id the log does not know answers
// ZEMTA_E_NOT_FOUND, and the dispatcher then sends an empty reply.
int32_t componentNameGet(Context& ctx, Client&, wire::Reader& in, wire::Writer& out) {
  const std::string* name = ctx.log.componentName(in.u32());
  if (!name) return ZEMTA_E_NOT_FOUND;
  out.text(*name);
  return ZEMTA_E_NONE;
}

// The name lookup is the existence check, so an unknown id is ZEMTA_E_NOT_FOUND rather than a 0
// reply. A known component replies 1 when enabled and 0 when not.
int32_t componentGet(Context& ctx, Client&, wire::Reader& in, wire::Writer& out) {
  uint32_t id = in.u32();
  if (!ctx.log.componentName(id)) return ZEMTA_E_NOT_FOUND;
  out.u32(ctx.log.componentEnabled(id) ? 1 : 0);
  return ZEMTA_E_NONE;
}

int32_t componentSet(Context& ctx, Client& s, wire::Reader& in, wire::Writer&) {
  uint32_t id = in.u32();
  uint32_t enable = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  // Any nonzero `enable` counts as on. The notice is written only after setComponentEnabled has
  // accepted the id, so it names a component the log knows.
  if (!ctx.log.setComponentEnabled(id, enable != 0)) return ZEMTA_E_NOT_FOUND;
  ctx.log.msg(Severity::Notice, "client %u (%s) switched debugging of component %u (%s) %s", s.id,
              s.name.c_str(), id, ctx.log.componentName(id)->c_str(), enable ? "on" : "off");
  return ZEMTA_E_NONE;
}

int32_t levelGet(Context& ctx, Client&, wire::Reader&, wire::Writer& out) {
  out.i32(ctx.log.level());
  return ZEMTA_E_NONE;
}

int32_t levelSet(Context& ctx, Client& s, wire::Reader& in, wire::Writer&) {
  uint32_t level = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  // The range test comes before the cast to int, so a u32 such as 0xFFFFFFFF is refused as
  // ZEMTA_E_PARAM instead of reaching setLevel as -1. setLevel may still refuse a level inside the
  // range.
  if (level > ZEMTA_DEBUG_LEVEL_MAX || !ctx.log.setLevel(static_cast<int>(level)))
    return ZEMTA_E_PARAM;
  ctx.log.msg(Severity::Notice, "client %u (%s) set the debug level to %u", s.id, s.name.c_str(),
              level);
  return ZEMTA_E_NONE;
}

int32_t shellCommand(Context& ctx, Client& s, wire::Reader& in, wire::Writer&) {
  std::string line;
  if (!in.text(&line, wire::kMaxShellCommand)) return ZEMTA_E_PROTOCOL;
  // The shell's status becomes the call's status, and no reply payload is written.
  return ctx.shell.run(ctx, s, line);
}

// The command's own status travels in the reply, so its output does too.
int32_t shellCommandOutput(Context& ctx, Client& s, wire::Reader& in, wire::Writer& out) {
  std::string line;
  if (!in.text(&line, wire::kMaxShellCommand)) return ZEMTA_E_PROTOCOL;
  
  std::string text;
  // Returning ZEMTA_E_NONE whatever the command did keeps the reply, because dispatch clears the
  // reply on any other status. The output is capped at wire::kMaxShellOutput.
  int32_t status = ctx.shell.runCaptured(ctx, s, line, &text, wire::kMaxShellOutput);
  out.i32(status);
  out.text(text);
  return ZEMTA_E_NONE;
}

}  // namespace

// All seven are registered with needsReady false and without beforeRegister, so an unregistered
// client still gets ZEMTA_E_NOT_REGISTERED from them.
void addDebugHandlers(Dispatcher& d) {
  d.add(wire::Op::ComponentNameGet, componentNameGet, false);
  d.add(wire::Op::DebugComponentGet, componentGet, false);
  d.add(wire::Op::DebugComponentSet, componentSet, false);
  d.add(wire::Op::DebugLvlGet, levelGet, false);
  d.add(wire::Op::DebugLvl, levelSet, false);
  d.add(wire::Op::NeshCommand, shellCommand, false);
  d.add(wire::Op::NeshCommandOutput, shellCommandOutput, false);
}

}  // namespace zemta
