// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "client.h"
#include "decode.h"

using zemta::client::Payload;
using zemta::wire::Op;

namespace {

int32_t sendFlow(Op op, const zemtaFlowEntry_t* flow, Payload* reply) {
  // Reused, so that adding a million flows does not allocate a million times.
  static thread_local Payload req;
  req.clear();
  zemta::wire::Writer(&req).record(*flow);
  return zemta::client::call(op, req, reply);
}

// Flows that came with the last FlowNextGet reply, served to the same walk
// without a round trip. The rule: a flow that exists for the whole walk is
// seen exactly once; one added or deleted meanwhile may or may not be seen,
// never twice. What was read ahead is dropped as soon as this process makes
// any other call (a change of its own must show at once) and after a pause.
//
// The request for the next batch goes out ahead, starting after the batch's
// last flow, so that the server builds it while the walk goes on; the walk
// takes its reply only if it reaches the end of the batch under the same
// rule, and otherwise it is passed over. A walk that has used a whole batch
// asks as soon as it takes the next one (the server then has the whole
// batch's time to build the one after, which it needs when it runs on
// another core: its share of a batch, the tree walk and the copy, takes
// about as long as the walk's printing of half a batch); a walk that has
// not asks halfway, so that a short one costs the server little.
struct ReadAhead {
  static constexpr uint32_t kFirstBatch = zemta::client::readahead::kFirstBatch;
  static constexpr int64_t kMaxAgeNs = zemta::client::readahead::kMaxAgeNs;

  std::mutex mu;
  std::vector<zemtaFlowEntry_t> entries;
  size_t pos = 0;
  zemtaFlowEntry_t last{};  // the flow handed out last: the key the walk asks next
  uint64_t callsAtFill = 0;
  int64_t usedNs = 0;
  uint32_t batch = kFirstBatch;  // grows while walks go on, so short walks stay cheap
  bool pending = false;          // the next batch was asked for ahead
  bool proven = false;           // this batch was the walk's reply taken ahead

  static int64_t nowNs() { return zemta::client::readahead::nowNs(); }
  // True while the walk goes on: no other call, no pause, the key it was given.
  bool continues(const zemtaFlowEntry_t& key, int64_t now) const {
    return zemta::client::callCount() == callsAtFill && now - usedNs <= kMaxAgeNs &&
           memcmp(&key, &last, sizeof key) == 0;
  }
  bool serve(const zemtaFlowEntry_t& key, zemtaFlowEntry_t* out) {
    if (pos >= entries.size()) return false;
    int64_t now = nowNs();
    if (!continues(key, now)) return false;
    *out = last = entries[pos++];
    usedNs = now;
    if (!pending && entries.size() >= 2 && pos == (proven ? 1 : (entries.size() + 1) / 2))
      askAhead();
    if (pos == entries.size() && !pending) grow();
    return true;
  }
  void grow() { batch = std::min(batch * 4, zemta::wire::kMaxFlowBatch); }
  void askAhead() {
    grow();
    Payload req;
    zemta::wire::Writer w(&req);
    w.record(entries.back());
    w.u32(batch);
    pending = zemta::client::sendAhead(Op::FlowNextGet, req);
  }
  // The reply to the request sent ahead, if the walk reached the end of the
  // batch under the rule; false if there is none to take.
  bool collect(const zemtaFlowEntry_t& key, Payload* reply, int32_t* rc) {
    if (!pending || pos < entries.size() || !continues(key, nowNs())) return false;
    pending = false;
    entries.clear();
    pos = 0;
    proven = zemta::client::collectAhead(reply, rc) && *rc != ZEMTA_E_RPC;
    return proven;
  }
  void drop() {
    proven = false;
    if (pos < entries.size() || entries.empty()) batch = kFirstBatch;
    entries.clear();
    pos = 0;
    if (pending) zemta::client::dropAhead();
    pending = false;
  }
  void fill(zemta::wire::Reader& in, uint32_t count, const zemtaFlowEntry_t& first) {
    // Appended rather than resized: a batch is a megabyte, not worth
    // zeroing just before it is overwritten.
    entries.clear();
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      zemtaFlowEntry_t e;
      in.record(&e);
      entries.push_back(e);
    }
    pos = 0;
    last = first;
    callsAtFill = zemta::client::callCount();
    usedNs = nowNs();
  }
};

ReadAhead& readAhead() {
  static auto* ra = new ReadAhead;  // never destroyed: calls may come from atexit handlers
  return *ra;
}

}  // namespace

ZEMTA_EXPORT int32_t zemtaFlowTableSupported(uint32_t tableId) {
  ZEMTA_GUARD(return zemta::client::callKey(Op::FlowTableSupported, tableId, nullptr);)
}

ZEMTA_EXPORT const char* zemtaFlowTableNameGet(uint32_t tableId) {
  // The names live as long as the process: callers print them after the call.
  static auto* names = new std::map<uint32_t, std::string>;
  try {
    Payload reply;
    if (zemta::client::callKey(Op::FlowTableNameGet, tableId, &reply) != ZEMTA_E_NONE) return "";
    std::string name;
    zemta::wire::Reader in(reply.data(), reply.size());
    if (!in.text(&name, 256) || !in.done()) return "";
    // Threads may ask at once; a name another thread holds must not change
    // under it, so an unchanged name keeps its string.
    std::lock_guard lock(zemta::client::libraryLock());
    std::string& slot = (*names)[tableId];
    if (slot != name) slot = std::move(name);
    return slot.c_str();
  } catch (...) {
    return "";
  }
}

ZEMTA_EXPORT int32_t zemtaFlowTableInfoGet(uint32_t tableId, zemtaFlowTableInfo_t* info) {
  ZEMTA_GUARD(return zemta::client::getRecords(Op::FlowTableInfoGet, tableId, info, sizeof *info,
                                               nullptr, 0);)
}

ZEMTA_EXPORT int32_t zemtaFlowEntryInit(uint32_t tableId, zemtaFlowEntry_t* flow) {
  if (flow == nullptr) return ZEMTA_E_PARAM;
  ZEMTA_GUARD({
    int32_t rc = zemta::client::callKey(Op::FlowEntryInit, tableId, nullptr);
    if (rc != ZEMTA_E_NONE) return rc;
    memset(flow, 0, sizeof *flow);
    flow->tableId = tableId;
    return ZEMTA_E_NONE;
  })
}

ZEMTA_EXPORT int32_t zemtaFlowAdd(zemtaFlowEntry_t* flow) {
  if (flow == nullptr) return ZEMTA_E_PARAM;
  ZEMTA_GUARD(return sendFlow(Op::FlowAdd, flow, nullptr);)
}

ZEMTA_EXPORT int32_t zemtaFlowDelete(zemtaFlowEntry_t* flow) {
  if (flow == nullptr) return ZEMTA_E_PARAM;
  ZEMTA_GUARD(return sendFlow(Op::FlowDelete, flow, nullptr);)
}

ZEMTA_EXPORT int32_t zemtaFlowNextGet(zemtaFlowEntry_t* flow, zemtaFlowEntry_t* nextFlow) {
  if (flow == nullptr || nextFlow == nullptr) return ZEMTA_E_PARAM;
  ZEMTA_GUARD({
    ReadAhead& ra = readAhead();
    std::lock_guard lock(ra.mu);
    if (ra.serve(*flow, nextFlow)) return ZEMTA_E_NONE;
    Payload reply;
    int32_t rc;
    if (!ra.collect(*flow, &reply, &rc)) {
      ra.drop();
      Payload req;
      zemta::wire::Writer w(&req);
      w.record(*flow);
      w.u32(ra.batch);
      rc = zemta::client::call(Op::FlowNextGet, req, &reply);
    }
    if (rc != ZEMTA_E_NONE) return rc;
    zemta::wire::Reader in(reply.data(), reply.size());
    uint32_t count = in.u32();
    if (!in.ok() || count == 0 || in.remaining() != count * sizeof(zemtaFlowEntry_t))
      return ZEMTA_E_PROTOCOL;
    in.record(nextFlow);
    ra.fill(in, count - 1, *nextFlow);
    return ZEMTA_E_NONE;
  })
}

ZEMTA_EXPORT int32_t zemtaFlowStatsGet(zemtaFlowEntry_t* flow, zemtaFlowStats_t* stats) {
  if (flow == nullptr) return ZEMTA_E_PARAM;
  ZEMTA_GUARD({
    Payload reply;
    int32_t rc = sendFlow(Op::FlowStatsGet, flow, &reply);
    if (rc != ZEMTA_E_NONE) return rc;
    if (reply.size() != sizeof(zemtaFlowStats_t)) return ZEMTA_E_PROTOCOL;
    if (stats) memcpy(stats, reply.data(), sizeof *stats);
    return ZEMTA_E_NONE;
  })
}

ZEMTA_EXPORT int32_t zemtaFlowEntryDecode(zemtaFlowEntry_t* flow, char* buf, int32_t bufSize) {
  if (flow == nullptr || buf == nullptr || bufSize <= 0) return ZEMTA_E_PARAM;
  ZEMTA_GUARD({
    int32_t rc = zemta::decodeFlow(*flow, buf, bufSize);
    zemta::wire::DecodeFault f;
    if (zemta::client::findDecodeFault(Op::FlowEntryDecode, flow->tableId, 0, &f))
      return zemta::client::applyDecodeFault(f, buf, bufSize);
    return rc;
  })
}
