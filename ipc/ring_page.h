// SPDX-License-Identifier: Apache-2.0
// The call ring: one page of shared memory per client beside its socket, in
// which the library posts a call and zemtad writes the reply in place, so
// that a call costs no system call while both sides are awake. Calls stay
// synchronous, so the ring holds one slot.
//
// The server creates the memory (a sealed memfd, so that the client can
// neither shrink it under the server nor grow it) and the client's doorbell
// (an eventfd the server's loop watches), and hands both over with the reply
// to CallRingOpen. Each side writes only its own line:
//
//   client line: seq of the call posted, op, request length, "I sleep"
//   server line: seq of the call answered, status, reply length, "I sleep"
//
// Posting: request bytes, op and length, then seq (release); a full fence;
// then, if the server said it sleeps, one write to the doorbell. Before the
// server sleeps it says so, fences, and looks at seq once more: of two sides
// that each store and then load, at least one sees the other's store, so no
// call is left unseen. The reply goes the same way with a futex on the
// server's seq word.
//
// The server trusts nothing in the page: it copies the request out before
// reading it, bounds its length, and never reads back its own line.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "wire.h"

namespace zemta::ring {

struct alignas(64) ClientLine {
  uint32_t seq;       // the call posted last
  uint16_t op;
  uint16_t unused;
  uint32_t length;    // request bytes in data
  uint32_t sleeping;  // 1 while the client may sleep on the server's seq
};

struct alignas(64) ServerLine {
  uint32_t seq;       // the call answered last: the futex word
  int32_t status;
  uint32_t length;    // reply bytes in data
  uint32_t sleeping;  // 1 while the server may sleep: ring the doorbell
};

struct Page {
  ClientLine client;
  ServerLine server;
  uint8_t data[wire::kMaxPayload];  // the request, then the reply in its place
};

// The memfd's size: the page rounded up to whole pages.
constexpr size_t kSize = (sizeof(Page) + 4095) & ~size_t{4095};
// Reply to CallRingOpen: this version and kSize, then the two descriptors
// (memory, doorbell) as SCM_RIGHTS.
constexpr uint32_t kVersion = 1;

template <typename T>
inline std::atomic_ref<T> at(T& field) {
  return std::atomic_ref<T>(field);
}

// Futex on a word of shared memory (never the private kind: the two sides
// are different processes). wait() returns at a wake, a change of the word,
// a signal or after timeoutNs; wake() wakes every waiter.
void futexWait(uint32_t* word, uint32_t expected, long timeoutNs);
void futexWake(uint32_t* word);

}  // namespace zemta::ring
