// SPDX-License-Identifier: Apache-2.0
// Answers read ahead for a walk: loaded from a NextGet reply, served to the
// calls the walk makes next, dropped by anything else.
#include <time.h>

#include <algorithm>
#include <cstring>

#include "client_state.h"

namespace zemta::client {

// The coarse clock: read once for every entry a walk is served, and a pause
// is measured against kMaxAgeNs, far longer than its tick (a few ms), while
// the fine clock costs a walk of a million flows tens of milliseconds.
int64_t readahead::nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void dropAnswers(State& s) {
  Answers& a = s.answers;
  if (a.list.empty()) return;
  // A walk that used all it was sent gets more next time; any other kind of
  // use starts small again.
  a.batch = a.pos == a.list.size() ? std::min(a.batch * 4, readahead::kMaxBatch)
                                   : readahead::kFirstBatch;
  a.list.clear();
  a.data.clear();
  a.pos = 0;
}

bool serveAnswer(State& s, wire::Op op, const Payload& req, Payload* reply, int32_t* rc) {
  Answers& a = s.answers;
  if (a.pos >= a.list.size()) return false;
  int64_t now = readahead::nowNs();
  if (now - a.usedNs > readahead::kMaxAgeNs) return false;
  for (size_t i = a.pos; i < a.list.size(); ++i) {
    const Answer& e = a.list[i];
    if (e.op != static_cast<uint16_t>(op) || e.reqLen != req.size() ||
        memcmp(e.req, req.data(), req.size()) != 0)
      continue;
    a.pos = i + 1;
    a.usedNs = now;
    if (reply) reply->assign(a.data.begin() + e.offset, a.data.begin() + e.offset + e.len);
    *rc = e.status;
    return true;
  }
  return false;
}

// Takes the answers that follow a walk's NextGet reply; false if malformed.
bool loadAnswers(State& s, wire::Reader& in) {
  Answers& a = s.answers;
  a.list.clear();
  a.data.clear();
  a.pos = 0;
  while (in.remaining() > 0) {
    Answer e{};
    uint16_t head[2];
    if (!in.bytes(head, sizeof head) || head[1] > 2) return false;
    e.op = head[0];
    e.reqLen = static_cast<uint16_t>(head[1] * 4);
    in.bytes(e.req, e.reqLen);
    e.status = in.i32();
    e.len = in.u32();
    if (!in.ok() || e.len > in.remaining()) return false;
    e.offset = static_cast<uint32_t>(a.data.size());
    a.data.resize(a.data.size() + e.len);
    in.bytes(a.data.data() + e.offset, e.len);
    a.list.push_back(e);
  }
  a.usedNs = readahead::nowNs();
  return in.done();
}

int32_t nextKey(wire::Op op, uint32_t key, uint32_t* next) {
  if (next == nullptr) return ZEMTA_E_PARAM;
  State& s = state();
  std::lock_guard lock(s.mu);
  Payload req, reply;
  wire::Writer w(&req);
  w.u32(key);
  int32_t rc;
  if (!serveAnswer(s, op, req, &reply, &rc)) {
    // Asks for the entries that follow too, with the answers to the calls
    // the walk makes on each of them.
    w.u32(s.answers.batch);
    rc = callServer(s, op, req, &reply);
    if (rc != ZEMTA_E_NONE) return rc;
    wire::Reader in(reply.data(), reply.size());
    in.u32();
    if (!in.ok() || !loadAnswers(s, in)) {
      dropAnswers(s);
      return ZEMTA_E_PROTOCOL;
    }
    reply.resize(sizeof *next);
  }
  if (rc != ZEMTA_E_NONE) return rc;
  if (reply.size() != sizeof *next) return ZEMTA_E_PROTOCOL;
  memcpy(next, reply.data(), sizeof *next);
  return ZEMTA_E_NONE;
}

}  // namespace zemta::client
