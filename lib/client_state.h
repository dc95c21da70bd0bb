// SPDX-License-Identifier: Apache-2.0
// The library's connection state and the steps of a call that its parts
// share: client.cpp (connection, calls, the ring), read_ahead.cpp (answers
// read ahead for walks), channels.cpp (event and packet channels) and
// call_shapes.cpp. Not for the API shims, which go through client.h.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "affinity.h"
#include "call_ring.h"
#include "client.h"

namespace zemta::client {

// Answers to the calls a walk makes next, read ahead with one of its NextGet
// calls (the server's dispatch/read_ahead.h has the format). They are served
// in order, skipping those the walk does not ask, until a call asks for
// something else (which drops them all) or the walk pauses.
struct Answer {
  uint16_t op;
  uint16_t reqLen;
  uint32_t req[2];
  int32_t status;
  uint32_t offset;  // of the reply in Answers::data
  uint32_t len;
};

struct Answers {
  std::vector<Answer> list;
  Payload data;
  size_t pos = 0;
  int64_t usedNs = 0;
  uint32_t batch = readahead::kFirstBatch;
};

// The call behind each Wish, and whether it rides on the event channel.
struct WishCall {
  wire::Op op;
  bool onEventChannel;
};
inline constexpr WishCall kWishCalls[] = {
    {wire::Op::FlowEventWatchOnly, false},
    {wire::Op::TableEventSubscribe, true},
    {wire::Op::OamEventSubscribe, true},
};
inline constexpr size_t kWishes = sizeof kWishCalls / sizeof kWishCalls[0];

struct State {
  std::mutex mu;
  int fd = -1;
  int eventFd = -1;
  int pktFd = -1;
  bool registered = false;
  bool wantEvents = false;
  bool wantPackets = false;
  bool wished[kWishes] = {};  // asked for, so asked again after a reconnection
  std::string name;
  uint32_t clientId = 0;
  uint32_t seq = 0;
  uint64_t calls = 0;
  CpuShare server = CpuShare::Maybe;  // where the server runs, against this process
  std::vector<wire::DecodeFault> decodeFaults;
  Payload buf;  // reused for every reply, so the call path does not allocate
  Answers answers;
  // A request sent ahead by sendAhead(), whose reply nobody has taken yet.
  bool ahead = false;
  bool aheadOnRing = false;
  uint32_t aheadSeq = 0;
  // Calls in shared memory beside the socket, once this registration has
  // made a few calls; never when ZEMTA_CALL_RING is 0 or the server said no.
  CallRing ring;
  bool ringWanted = true;
  bool ringRefused = false;
  uint32_t socketCalls = 0;
};

State& state();

void closeFd(int* fd);
// Connects and registers again after the connection was lost; the channels
// the program had bound are bound again to the new registration. *err holds
// the system's reason for a failed connection, if it gave one; *connected
// tells a refused registration from no connection at all.
int32_t reconnect(State& s, int* err = nullptr, bool* connected = nullptr);
// Asks again, on the new registration, for what was wished of the old one:
// those that ride on the event channel or the others.
int32_t askAgain(State& s, bool onEventChannel);
// Opens a channel (EventBind, PktBind) of the registered client into *out.
int32_t openChannel(State& s, wire::Op op, int* out);
// A call that goes to the server: whatever was read ahead is dropped first.
int32_t callServer(State& s, wire::Op op, const Payload& request, Payload* reply);

// Answers read ahead (read_ahead.cpp): dropped before any call that goes
// to the server; served in place of one that they answer.
void dropAnswers(State& s);
bool serveAnswer(State& s, wire::Op op, const Payload& req, Payload* reply, int32_t* rc);
// Takes the answers that follow a walk's NextGet reply; false if malformed.
bool loadAnswers(State& s, wire::Reader& in);

}  // namespace zemta::client
