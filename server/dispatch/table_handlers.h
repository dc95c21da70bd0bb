// SPDX-License-Identifier: Apache-2.0
// Handlers shared by the read-only u32-keyed tables (OAM, tunnels): a Get
// that replies the configuration then the status record, a NextGet, and a
// NextGet over a sub-list keyed by (owner, key). Each is instantiated with
// the store (a member of Tables), the store's method, the debug component
// and the table's name for debug lines.
#pragma once

#include "dispatch/dispatcher.h"

namespace zemta::handlers {

template <typename>
struct GetArgs;
template <typename Store, typename C, typename S>
struct GetArgs<int32_t (Store::*)(uint32_t, C*, S*) const> {
  using Config = C;
  using Status = S;
};

template <auto store, auto get, Component component, const char* kind>
int32_t getPair(Context& ctx, Client&, wire::Reader& in, wire::Writer& out) {
  using Args = GetArgs<decltype(get)>;
  uint32_t key = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  typename Args::Config config{};
  typename Args::Status status{};
  int32_t rc = ((ctx.tables.*store).*get)(key, &config, &status);
  ctx.log.debug(component, "get %s %u (0x%x) -> %d", kind, key, key, rc);
  if (rc != ZEMTA_E_NONE) return rc;
  out.record(config);
  out.record(status);
  return ZEMTA_E_NONE;
}

template <auto store, auto next, Component component, const char* kind>
int32_t nextKey(Context& ctx, Client&, wire::Reader& in, wire::Writer& out) {
  uint32_t key = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  uint32_t following = 0;
  int32_t rc = ((ctx.tables.*store).*next)(key, &following);
  ctx.log.debug(component, "next %s after %u (0x%x): %u -> %d", kind, key, key,
                rc == ZEMTA_E_NONE ? following : 0, rc);
  if (rc != ZEMTA_E_NONE) return rc;
  out.u32(following);
  return ZEMTA_E_NONE;
}

template <auto store, auto next, Component component, const char* kind>
int32_t nextSubKey(Context& ctx, Client&, wire::Reader& in, wire::Writer& out) {
  uint32_t owner = in.u32();
  uint32_t key = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  uint32_t following = 0;
  int32_t rc = ((ctx.tables.*store).*next)(owner, key, &following);
  ctx.log.debug(component, "next %s %u (0x%x) after %u: %u -> %d", kind, owner, owner, key,
                rc == ZEMTA_E_NONE ? following : 0, rc);
  if (rc != ZEMTA_E_NONE) return rc;
  out.u32(following);
  return ZEMTA_E_NONE;
}

}  // namespace zemta::handlers
