// SPDX-License-Identifier: Apache-2.0
#include "events/ageing.h"

#include <algorithm>
#include <limits>

#include "decode.h"
#include "events/switch_change.h"
#include "frame_text.h"

namespace zemta {
namespace {

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
// A burst of flows that age together with nobody subscribed would flood the
// log; past this many lines in one pass, one line gives the rest's number.
constexpr size_t kMaxRemovedLinesPerPass = 16;

}  // namespace

Expiry expiryOf(const FlowSlot& slot) {
  const zemtaFlowEntry_t& f = slot.entry;
  uint64_t hard = f.hardTime ? slot.addedMs + uint64_t{f.hardTime} * 1000 : kNever;
  uint64_t idle = f.idleTime ? slot.lastHitMs + uint64_t{f.idleTime} * 1000 : kNever;
  if (hard <= idle) return {hard, ZEMTA_FLOW_EVENT_HARD_TIMEOUT};
  return {idle, ZEMTA_FLOW_EVENT_IDLE_TIMEOUT};
}

size_t Ageing::KeyHash::operator()(const FlowKey& k) const {
  // FNV-1a over the key's words: cheap, and the match fields vary in many
  // words (VLAN, MAC, addresses), so no single word makes a good hash.
  uint64_t h = 1469598103934665603ull;
  for (uint32_t w : k.w) {
    h ^= w;
    h *= 1099511628211ull;
  }
  return static_cast<size_t>(h ^ (h >> 32));
}

Ageing::~Ageing() {
  cancelTimer();
  if (started_) flows_.setListener(nullptr);
}

void Ageing::start() {
  if (started_) return;
  started_ = true;
  flows_.setListener(this);
  for (const auto& slot : flows_.flows()) flowAdded(makeFlowKey(slot.entry), slot);
}

void Ageing::flowAdded(const FlowKey& key, const FlowSlot& slot) {
  Expiry e = expiryOf(slot);
  if (e.atMs == kNever) return;
  uint64_t seq = ++nextSeq_;
  timed_[key] = seq;
  push(key, seq, e.atMs);
  armTimer();
}

void Ageing::flowRemoved(const FlowKey& key, const FlowSlot& slot) {
  events_.flowRemoved(slot);
  // Its heap entry stays and is dropped when it comes up.
  if (timed_.erase(key)) compactIfStale();
}

void Ageing::push(const FlowKey& key, uint64_t seq, uint64_t atMs) {
  heap_.push_back(Due{atMs, seq, key});
  std::push_heap(heap_.begin(), heap_.end(), Later{});
}

// Entries of removed flows would otherwise pile up when clients add and
// delete flows with long ageing times; rebuilding once they outnumber the
// live ones keeps the heap within twice the timed flows, at O(1) amortised.
void Ageing::compactIfStale() {
  if (heap_.size() < 64 || heap_.size() <= 2 * timed_.size()) return;
  auto stale = [this](const Due& d) {
    auto it = timed_.find(d.key);
    return it == timed_.end() || it->second != d.seq;
  };
  heap_.erase(std::remove_if(heap_.begin(), heap_.end(), stale), heap_.end());
  std::make_heap(heap_.begin(), heap_.end(), Later{});
}

size_t Ageing::ageFlows() {
  uint64_t now = clock_.nowMs();
  size_t aged = 0;
  size_t logged = 0;  // flows removed in this pass for want of a subscriber
  size_t learnedLogged = 0;
  while (!heap_.empty() && heap_.front().atMs <= now) {
    std::pop_heap(heap_.begin(), heap_.end(), Later{});
    Due d = heap_.back();
    heap_.pop_back();
    auto it = timed_.find(d.key);
    if (it == timed_.end() || it->second != d.seq) continue;  // removed, or re-added since
    const FlowSlot* slot = flows_.findKey(d.key);
    if (!slot) {  // the tables were cleared without telling us
      timed_.erase(it);
      continue;
    }
    Expiry e = expiryOf(*slot);
    if (e.atMs > now) {  // traffic moved its idle deadline
      ++counters_.refreshed;
      push(d.key, d.seq, e.atMs);
      continue;
    }
    timed_.erase(it);
    ++(e.eventMask == ZEMTA_FLOW_EVENT_HARD_TIMEOUT ? counters_.hardAged : counters_.idleAged);
    log_.debug(Component::Flow, "flow of table %u (vlan 0x%04x) aged: %s timeout",
               slot->entry.tableId, slot->entry.vlanId,
               e.eventMask == ZEMTA_FLOW_EVENT_HARD_TIMEOUT ? "hard" : "idle");
    if (isLearnedFlow(slot->entry))
      removeLearned(d.key, slot->entry, &learnedLogged);
    else if (events_.publishAgedFlow(*slot, e.eventMask) == 0)
      removeUnclaimed(d.key, slot->entry, e.eventMask, &logged);
    ++aged;
  }
  if (logged > kMaxRemovedLinesPerPass)
    log_.msg(Severity::Notice,
                 "%zu more aged flows removed: no client subscribed to flow events",
                 logged - kMaxRemovedLinesPerPass);
  if (learnedLogged > kMaxRemovedLinesPerPass)
    log_.msg(Severity::Info, "bridge: %zu more learned addresses aged", learnedLogged - kMaxRemovedLinesPerPass);
  return aged;
}

void Ageing::removeUnclaimed(const FlowKey& key, const zemtaFlowEntry_t& flow, uint32_t eventMask,
                             size_t* logged) {
  zemtaFlowEntry_t entry = flow;  // `flow` goes with the removal
  if (tables_.removeFlowKey(key, nullptr) != ZEMTA_E_NONE) return;
  ++counters_.removed;
  if (++*logged > kMaxRemovedLinesPerPass) return;
  char text[700];
  decodeFlow(entry, text, sizeof text);
  log_.msg(Severity::Notice,
           "aged flow removed (%s timeout), no client subscribed to flow events: %s",
           eventMask == ZEMTA_FLOW_EVENT_HARD_TIMEOUT ? "hard" : "idle", text);
}

// What the bridge learned it also forgets: no client is asked to delete a
// flow it never added, so a learned flow that ages goes at once, told as a
// delete made by the switch.
void Ageing::removeLearned(const FlowKey& key, const zemtaFlowEntry_t& flow, size_t* logged) {
  zemtaFlowEntry_t entry = flow;  // `flow` goes with the removal
  if (tables_.removeFlowKey(key, nullptr) != ZEMTA_E_NONE) return;
  ++counters_.learnedAged;
  publishSwitchChange(events_, ZEMTA_CHANGE_DELETE, entry);
  if (++*logged > kMaxRemovedLinesPerPass) return;
  log_.msg(Severity::Info, "bridge: VLAN %u %s at port %u aged (idle %u s)", entry.vlanId & 0x0fff,
           macText(entry.destMac).c_str(), entry.groupId & 0xffff, entry.idleTime);
}

std::optional<uint64_t> Ageing::nextDeadline() const {
  if (heap_.empty()) return std::nullopt;
  return heap_.front().atMs;
}

void Ageing::armTimer() {
  if (heap_.empty()) {
    cancelTimer();
    return;
  }
  uint64_t at = heap_.front().atMs;
  if (timer_ != 0 && timerAtMs_ <= at) return;  // armed for this one or an earlier one
  cancelTimer();
  uint64_t now = clock_.nowMs();
  uint64_t delay = at > now ? clock_.toRealMs(at - now) : 0;
  timerAtMs_ = at;
  timer_ = loop_.addTimer(delay + kBatchRealMs, [this] {
    timer_ = 0;
    // Aged flows leave beside the forwarding threads: the flow store
    // retires them through the gate.
    ageFlows();
    armTimer();
  });
}

void Ageing::cancelTimer() {
  if (timer_ != 0) loop_.cancelTimer(timer_);
  timer_ = 0;
}

}  // namespace zemta
