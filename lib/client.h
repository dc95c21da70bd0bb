// SPDX-License-Identifier: Apache-2.0
// The library's one connection to zemtad: registration, request/reply, the
// event channel. Every exported call goes through call(); nothing here throws.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "wire.h"

namespace zemta::client {

using Payload = std::vector<uint8_t>;

// Sends one request and waits for its reply. Returns the reply's status, or
// ZEMTA_E_RPC when the server cannot be reached or the connection broke (the
// next call reconnects and registers again), or ZEMTA_E_NOT_REGISTERED before
// zemtaClientInitialize.
int32_t call(wire::Op op, const Payload& request, Payload* reply);

// Counts the requests this process has sent; read-ahead caches use it to
// notice that any other call came between two steps of a walk.
uint64_t callCount();

// The library's lock, for state the shims keep between calls (not held
// across call(), which takes it itself).
std::mutex& libraryLock();

// Shapes shared by many calls.
int32_t callKey(wire::Op op, uint32_t key, Payload* reply);
// Get: copies the reply into the caller's records, each may be null.
int32_t getRecords(wire::Op op, uint32_t key, void* a, size_t aLen, void* b, size_t bLen);
// NextGet over a u32-keyed table, or over a sub-list keyed by (owner, key).
int32_t nextKey(wire::Op op, uint32_t key, uint32_t* next);
int32_t nextSubKey(wire::Op op, uint32_t owner, uint32_t key, uint32_t* next);

// The decode fault rule for (op, key, subKey), if any; the library applies
// them itself because decoding does not go to the server.
bool findDecodeFault(wire::Op op, uint32_t key, uint32_t subKey, wire::DecodeFault* out);
// Applies a decode fault rule to a text already written into buf.
int32_t applyDecodeFault(const wire::DecodeFault& f, char* buf, int32_t size);

}  // namespace zemta::client

#define ZEMTA_EXPORT extern "C" __attribute__((visibility("default")))

// Runs `body` and turns any exception into a status, so none crosses into C.
#define ZEMTA_GUARD(...)                  \
  try {                                   \
    __VA_ARGS__                           \
  } catch (const std::bad_alloc&) {       \
    return ZEMTA_E_MEMORY;                \
  } catch (...) {                         \
    return ZEMTA_E_INTERNAL;              \
  }

namespace zemta::client {
int32_t initialize(const char* name);
// Opens the event (EventBind) or packet (PktBind) channel of this client.
int32_t bindChannel(wire::Op op);
int32_t receiveEvent(const struct timeval* timeout);
}  // namespace zemta::client
