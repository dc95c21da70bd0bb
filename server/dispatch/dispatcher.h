// SPDX-License-Identifier: Apache-2.0
// The constant method table: operation -> handler. A handler decodes its
// request from the reader, works on the stores and encodes its reply; the
// dispatcher checks readiness, fault rules and that the request was read to
// its exact end.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "context/context.h"
#include "clients/client.h"
#include "dispatch/read_ahead.h"
#include "wire.h"

namespace zemta {

using Handler = int32_t (*)(Context& ctx, Client& caller, wire::Reader& in, wire::Writer& out);

struct HandlerEntry {
  Handler fn = nullptr;
  bool needsReady = true;       // answers ZEMTA_E_RPC while the data plane is down
  bool beforeRegister = false;  // may be called by a client not registered yet
  // Runs with the forwarding threads held at the gate (see holdsGate()).
  bool holdsGate = true;
};

// Whether a call holds the forwarding threads at the dataplane's gate while
// it runs. Calls that only read the tables (their names end in Get, Decode
// or Supported, and the state save) and those that add and delete flows run
// beside forwarding; every other call may change what the pipeline reads in
// place, and one added later is held by default. A state apply holds the
// gate itself, only for the swap.
bool holdsGate(wire::Op op);

// A client's yes or no to something the server does for it (the request
// is one u32): `set(on)`, and a debug line "client N (name) <yes|no> <what>".
// The event subscriptions and watch-only share it.
template <typename Set>
int32_t clientWish(Context& ctx, Client& s, wire::Reader& in, Set set, const char* yes, const char* no,
                   const char* what) {
  uint32_t on = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  set(on != 0);
  ctx.log.debug(Component::Event, "client %u (%s) %s %s", s.id, s.name.c_str(), on ? yes : no, what);
  return ZEMTA_E_NONE;
}

// Every operation code indexes the table directly.
#define ZEMTA_OP_FITS(name, code, text) \
  static_assert((code) < wire::kMaxOp, "operation code beyond the dispatch table");
ZEMTA_WIRE_OPS(ZEMTA_OP_FITS)
#undef ZEMTA_OP_FITS

class Dispatcher {
 public:
  Dispatcher();
  // Aborts on an operation code beyond the table or registered twice: a
  // programming error that would otherwise drop or replace a call.
  void add(wire::Op op, Handler fn, bool needsReady = true, bool beforeRegister = false);
  // Runs one request; the reply payload is left empty on failure.
  int32_t dispatch(Context& ctx, Client& caller, uint16_t op, const uint8_t* payload, size_t len,
                   std::vector<uint8_t>* reply) const;

 private:
  int32_t run(Context& ctx, Client& caller, uint16_t op, const uint8_t* payload, size_t len,
              std::vector<uint8_t>* reply) const;
  // Appends the answers of a walk's next steps after `key` (see read_ahead.h).
  void readAhead(Context& ctx, Client& caller, const Walk& walk, uint32_t key, uint32_t want,
                 std::vector<uint8_t>* reply) const;
  std::array<HandlerEntry, wire::kMaxOp> table_{};
};

}  // namespace zemta
