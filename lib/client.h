// SPDX-License-Identifier: Apache-2.0
// The library's one connection to zemtad: registration, request/reply, the
// event channel. Every exported call goes through call(); nothing here throws.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "wire.h"

namespace zemta::client {

using Payload = std::vector<uint8_t>;

// Sends one request and waits for its reply. Returns the reply's status, or
// ZEMTA_E_RPC when the server cannot be reached or the connection broke (the
// next call reconnects and registers again), or ZEMTA_E_NOT_REGISTERED before
// zemtaClientInitialize.
int32_t call(wire::Op op, const Payload& request, Payload* reply);

// A request whose reply is taken later, so that the server answers it while
// the caller works: sendAhead() sends it (false if it could not, or another
// is outstanding) without counting it as a call. collectAhead() waits for its
// reply; false if there is none to take, because any call() since passed it
// over. dropAhead() forgets it (the next call passes its reply over).
bool sendAhead(wire::Op op, const Payload& request);
bool collectAhead(Payload* reply, int32_t* rc);
void dropAhead();

// Counts the requests this process has sent; read-ahead caches use it to
// notice that any other call came between two steps of a walk.
uint64_t callCount();

// The library's lock, for state the shims keep between calls (not held
// across call(), which takes it itself).
std::mutex& libraryLock();

// Read-ahead of walks, shared by the flow walk and the walks of the u32-keyed
// tables: the first batch is small so that short walks stay cheap, it grows
// while walks use all of it, and what was read ahead is trusted only while
// the walk goes on without a pause longer than kMaxAgeNs.
namespace readahead {
constexpr uint32_t kFirstBatch = 16;
constexpr uint32_t kMaxBatch = 4096;
constexpr int64_t kMaxAgeNs = 50 * 1000 * 1000;
int64_t nowNs();  // CLOCK_MONOTONIC_COARSE
}  // namespace readahead

// Shapes shared by many calls.
int32_t callKey(wire::Op op, uint32_t key, Payload* reply);
// Get: copies the reply into the caller's records, each may be null.
int32_t getRecords(wire::Op op, uint32_t key, void* a, size_t aLen, void* b, size_t bLen);
// NextGet over a u32-keyed table, or over a sub-list keyed by (owner, key).
// A table's NextGet reads ahead: the replies to the calls a walk makes on the
// following entries come with it, and call() serves them.
int32_t nextKey(wire::Op op, uint32_t key, uint32_t* next);
int32_t nextSubKey(wire::Op op, uint32_t owner, uint32_t key, uint32_t* next);

// Copies text into a caller's buffer, always terminated; size becomes the
// whole text's length. ZEMTA_E_FULL when it was cut.
int32_t fillBuffer(const std::string& text, zemtaBuffDesc_t* buf);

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

// The Get (configuration and status records) and NextGet of a u32-keyed
// table, as every OAM and tunnel table has them.
#define ZEMTA_TABLE_READS(Api, OpBase, Config, Status)                                        \
  ZEMTA_EXPORT int32_t zemta##Api##Get(uint32_t key, Config* config, Status* status) {       \
    ZEMTA_GUARD(return zemta::client::getRecords(zemta::wire::Op::OpBase##Get, key, config,   \
                                                 sizeof *config, status, sizeof *status);)   \
  }                                                                                         \
  ZEMTA_EXPORT int32_t zemta##Api##NextGet(uint32_t key, uint32_t* next) {                   \
    ZEMTA_GUARD(return zemta::client::nextKey(zemta::wire::Op::OpBase##NextGet, key, next);) \
  }

namespace zemta::client {
int32_t initialize(const char* name);
// Opens the event (EventBind) or packet (PktBind) channel of this client.
int32_t bindChannel(wire::Op op);
int32_t receiveEvent(const struct timeval* timeout);
// The packet channel, for a read: ZEMTA_E_NOT_BOUND before it was bound,
// ZEMTA_E_RPC once it was lost. closePacketChannel() drops it after a bad
// read (the next call that reconnects binds it anew).
int32_t packetChannel(int* fd);
void closePacketChannel(int fd);
// What a registration asks of the server with a call that takes on or off:
// remembered, so that a reconnection asks again. Event kinds come on the
// event channel, so they are asked for again once it is bound anew.
enum class Wish : uint8_t {
  WatchOnly,    // this client prints aged flows but does not delete them
  TableEvents,  // table changes
  OamEvents,    // OAM defects and recoveries
};
int32_t ask(Wish wish, bool on);
}  // namespace zemta::client
