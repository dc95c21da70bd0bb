// SPDX-License-Identifier: Apache-2.0
// The constant method table: operation -> handler. A handler decodes its
// request from the reader, works on the stores and encodes its reply; the
// dispatcher checks readiness, fault rules and that the request was read to
// its exact end.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/context.h"
#include "dispatch/read_ahead.h"
#include "wire.h"

namespace zemta {

using Handler = int32_t (*)(Context& ctx, Session& session, wire::Reader& in, wire::Writer& out);

struct HandlerEntry {
  Handler fn = nullptr;
  bool needsReady = true;  // answers ZEMTA_E_RPC while the data plane is down
};

class Dispatcher {
 public:
  Dispatcher();
  void add(wire::Op op, Handler fn, bool needsReady = true);
  // Runs one request; the reply payload is left empty on failure.
  int32_t dispatch(Context& ctx, Session& session, uint16_t op, const uint8_t* payload, size_t len,
                   std::vector<uint8_t>* reply) const;

 private:
  int32_t run(Context& ctx, Session& session, uint16_t op, const uint8_t* payload, size_t len,
              std::vector<uint8_t>* reply) const;
  // Appends the answers of a walk's next steps after `key` (see read_ahead.h).
  void readAhead(Context& ctx, Session& session, const Walk& walk, uint32_t key, uint32_t want,
                 std::vector<uint8_t>* reply) const;
  std::array<HandlerEntry, wire::kMaxOp> table_{};
};

// Each family registers its handlers from its own file.
void addFlowHandlers(Dispatcher& d);
void addGroupHandlers(Dispatcher& d);
void addOamHandlers(Dispatcher& d);
void addTunnelHandlers(Dispatcher& d);
void addDebugHandlers(Dispatcher& d);
void addEventHandlers(Dispatcher& d);
void addChangeHandlers(Dispatcher& d);
void addOamTunnelChangeHandlers(Dispatcher& d);
void addStateHandlers(Dispatcher& d);

}  // namespace zemta
