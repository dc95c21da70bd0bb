// SPDX-License-Identifier: Apache-2.0
// Registration and channel binding: the calls a client makes before it is
// registered. They go through the table like every other call, so fault
// rules and debug lines cover them too; the transport carries them out.
#include "dispatch/dispatcher.h"

namespace zemta {
namespace {

int32_t clientRegister(Context& ctx, Client& caller, wire::Reader& in, wire::Writer& out) {
  std::string name;
  if (!in.text(&name, wire::kMaxClientName) || !in.done()) return ZEMTA_E_PROTOCOL;
  if (int32_t rc = ctx.clients.registerClient(caller, name); rc != ZEMTA_E_NONE) return rc;
  out.u32(caller.id);
  auto faults = ctx.faults.decodeFaults();
  out.u32(static_cast<uint32_t>(faults.size()));
  for (const auto& f : faults) out.record(f);
  return ZEMTA_E_NONE;
}

template <ChannelRole role>
int32_t channelBind(Context& ctx, Client& caller, wire::Reader& in, wire::Writer&) {
  uint32_t id = in.u32();
  if (!in.done()) return ZEMTA_E_PROTOCOL;
  return ctx.clients.bindChannel(caller, id, role);
}

int32_t callRingOpen(Context& ctx, Client& caller, wire::Reader& in, wire::Writer& out) {
  if (!in.done()) return ZEMTA_E_PROTOCOL;
  return ctx.clients.openCallRing(caller, out);
}

}  // namespace

void addClientHandlers(Dispatcher& d) {
  d.add(wire::Op::Register, clientRegister, false, true);
  d.add(wire::Op::EventBind, channelBind<ChannelRole::Event>, false, true);
  d.add(wire::Op::PktBind, channelBind<ChannelRole::Packet>, false, true);
  d.add(wire::Op::CallRingOpen, callRingOpen, false);
}

}  // namespace zemta
