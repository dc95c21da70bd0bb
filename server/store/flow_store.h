// SPDX-License-Identifier: Apache-2.0
// The flow tables: which tables the switch supports, and each table's flows
// ordered by their canonical match key. A flow's identity is its table,
// priority and masked match fields; everything else is its content.
// Changed only from the event loop, so it takes no locks; forwarding
// threads read flows through the classifier, never through this set.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/counter.h"
#include "core/gate.h"
#include "store/l2_index.h"
#include "store/ordered_table.h"
#include "store/vlan_table.h"
#include "zemta_api.h"

namespace zemta {

struct FlowTableDef {
  uint32_t id = 0;
  std::string name;
  uint32_t capacity = 0;
  uint32_t count = 0;  // current entries
  Counter lookups = 0;  // moved by forwarding
  Counter matches = 0;
  uint32_t miss = ZEMTA_TABLE_MISS_DEFAULT;  // what a miss does, if not the table's own rule
};

// Table ID first, so one table's flows are contiguous and a key with only the
// table ID set sorts before every flow of that table.
struct FlowKey {
  std::array<uint32_t, 21> w{};
  auto operator<=>(const FlowKey&) const = default;
  uint32_t tableId() const { return w[0]; }
};

// A flow's key: table, priority, then the match fields as 32-bit words read
// in place. The match fields are two runs of the record: VLAN up to the goto
// table, and source MAC up to the flags (goto table and group are content,
// not identity).
namespace flowkey {
constexpr size_t kRunA = offsetof(zemtaFlowEntry_t, vlanId);
constexpr size_t kRunAEnd = offsetof(zemtaFlowEntry_t, gotoTableId);
constexpr size_t kRunB = offsetof(zemtaFlowEntry_t, srcMac);
constexpr size_t kRunBEnd = offsetof(zemtaFlowEntry_t, flags);
constexpr size_t kRunAWords = (kRunAEnd - kRunA) / 4;
constexpr size_t kRunBWords = (kRunBEnd - kRunB) / 4;
static_assert(offsetof(zemtaFlowEntry_t, tableId) == 0 && offsetof(zemtaFlowEntry_t, priority) == 4,
              "table and priority lead the key");
static_assert((kRunAEnd - kRunA) % 4 == 0 && (kRunBEnd - kRunB) % 4 == 0,
              "match runs are whole words");
static_assert(2 + kRunAWords + kRunBWords == std::tuple_size_v<decltype(FlowKey::w)>,
              "FlowKey holds exactly the key words");
}  // namespace flowkey

FlowKey makeFlowKey(const zemtaFlowEntry_t& flow);
// Clears match bits outside their masks, so equal matches compare equal.
void canonicalizeFlow(zemtaFlowEntry_t* flow);

// A flow names a group when the valid flag says so or the ID is non-zero.
inline bool flowNamesGroup(const zemtaFlowEntry_t& f) {
  return (f.flags & ZEMTA_FLOW_FLAG_GROUP_VALID) || f.groupId != 0;
}

// What a hit on a flow does besides its actions, read from the entry when
// the flow enters or changes and kept beside the counters: a frame's hit on
// a flow without actions (the bulk of a bridge's and a router's) then reads
// and writes one cache line of the flow, where the entry alone would take
// three (the next table, the group and the flags lie far apart in it).
struct HitPlan {
  static constexpr uint8_t kClearActions = 1;  // ZEMTA_FLOW_FLAG_CLEAR_ACTIONS
  static constexpr uint8_t kNamesGroup = 2;    // flowNamesGroup()
  static constexpr uint8_t kActions = 4;       // the entry has actions to run
  static constexpr uint16_t kGotoInEntry = 0xffff;  // a table ID this does not hold
  uint32_t groupId = 0;
  uint16_t gotoTableId = 0;  // 0: none
  uint8_t bits = 0;
  uint8_t unused = 0;
  static HitPlan of(const zemtaFlowEntry_t& f);
  uint32_t gotoTable(const zemtaFlowEntry_t& f) const {
    return gotoTableId == kGotoInEntry ? f.gotoTableId : gotoTableId;
  }
};
static_assert(sizeof(HitPlan) == 8);

// A flow: its canonical entry, which is also its key (the match part), and
// what traffic did to it. The traffic counters move while the flow sits in
// its ordered set, from the forwarding thread while the control side reads
// them (stats, idle ageing, show): they are Counters, written through the
// const slot the data path sees; the entry never changes there. The
// counters and the hit plan come first, 32 bytes that a frame's hit reads
// and writes; `plan` is rewritten whenever the entry is (planFromEntry()),
// never apart from it.
struct FlowSlot {
  Counter lastHitMs = 0;
  Counter packets = 0;
  Counter bytes = 0;
  HitPlan plan;
  uint64_t addedMs = 0;    // server clock
  zemtaFlowEntry_t entry;  // canonical
  void planFromEntry() { plan = HitPlan::of(entry); }
};
static_assert(offsetof(FlowSlot, plan) + sizeof(HitPlan) == 32);

// Orders flows by their key words read in place from the entry, in the same
// order as FlowKey, so a flow's key is not stored a second time next to it
// (at a million flows that is most of the memory a key would cost).
struct FlowOrder {
  using is_transparent = void;
  // Inline: every insert and lookup of a million flows compares often.
  static uint32_t word(const zemtaFlowEntry_t& e, size_t i) {
    if (i == 0) return e.tableId;
    if (i == 1) return e.priority;
    using namespace flowkey;
    const auto* b = reinterpret_cast<const uint8_t*>(&e);
    size_t at = i < 2 + kRunAWords ? kRunA + (i - 2) * 4 : kRunB + (i - 2 - kRunAWords) * 4;
    uint32_t w;
    memcpy(&w, b + at, sizeof w);
    return w;
  }
  static uint32_t word(const FlowKey& k, size_t i) { return k.w[i]; }
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    for (size_t i = 0; i < std::tuple_size_v<decltype(FlowKey::w)>; ++i) {
      uint32_t x = word(view(a), i), y = word(view(b), i);
      if (x != y) return x < y;
    }
    return false;
  }

 private:
  static const zemtaFlowEntry_t& view(const FlowSlot& s) { return s.entry; }
  static const FlowKey& view(const FlowKey& k) { return k; }
};
using FlowSet = std::set<FlowSlot, FlowOrder>;

// Told about every flow that enters or leaves a table (ageing keeps timers).
class FlowListener {
 public:
  virtual ~FlowListener() = default;
  virtual void flowAdded(const FlowKey& key, const FlowSlot& slot) = 0;
  virtual void flowRemoved(const FlowKey& key, const FlowSlot& slot) = 0;
};

// An index over the flows (the data plane's classifier): told of every flow
// right after it enters its table and right before it leaves, while its slot
// is still valid, so it can hold pointers to slots.
class FlowIndex {
 public:
  virtual ~FlowIndex() = default;
  virtual void flowIndexed(const FlowSlot& slot) = 0;
  virtual void flowUnindexed(const FlowSlot& slot) = 0;
  virtual void indexCleared() = 0;
};

class FlowStore {
 public:
  explicit FlowStore(const Clock& clock) : clock_(clock) {}
  // The table lookup below points into this store's own definitions.
  FlowStore(const FlowStore&) = delete;
  FlowStore& operator=(const FlowStore&) = delete;

  // Table definitions; a table may be defined once.
  bool defineTable(uint32_t id, std::string name, uint32_t capacity);
  void defineDefaultTables();
  // Every frame looks up a definition per table it visits: the usual IDs
  // go straight to it.
  const FlowTableDef* table(uint32_t id) const {
    return id < kDirectTables ? direct_[id] : otherTable(id);
  }
  FlowTableDef* table(uint32_t id) { return id < kDirectTables ? direct_[id] : otherTable(id); }
  const std::map<uint32_t, FlowTableDef>& tables() const { return tables_; }

  // Checks a flow for add: supported table, well-formed fields.
  [[nodiscard]] int32_t validate(const zemtaFlowEntry_t& flow) const;
  // Adds a validated flow (caller checks group references first).
  [[nodiscard]] int32_t add(const zemtaFlowEntry_t& flow);
  // Removes the flow with this match; its slot is copied to *removed.
  [[nodiscard]] int32_t remove(const zemtaFlowEntry_t& flow, FlowSlot* removed);
  [[nodiscard]] int32_t removeKey(const FlowKey& key, FlowSlot* removed);
  // Replaces the instructions and timeouts of the flow with this match,
  // keeping its counters and age; *old receives the flow as it was.
  // ZEMTA_E_NOT_FOUND if there is none.
  [[nodiscard]] int32_t modify(const zemtaFlowEntry_t& flow, zemtaFlowEntry_t* old);
  // Trades flows and table definitions with another store (a state file
  // applied whole), telling the listener of every flow that leaves and
  // enters, and each store's index of the flows it now holds (unless the
  // caller detached both listener and indexes to trade those itself).
  void swapContents(FlowStore& other);
  void clear();
  void removeAllTables() {
    clear();
    tables_.clear();
    pointTables();
  }

  const FlowSlot* find(const zemtaFlowEntry_t& flow) const;
  const FlowSlot* findKey(const FlowKey& key) const;
  // Up to `max` flows that follow `after` in its table, in key order, into
  // out[]; how many. Consecutive at the moment they are read.
  size_t nextBatch(const zemtaFlowEntry_t& after, size_t max, const FlowSlot** out) const;
  void fillStats(const FlowSlot& slot, zemtaFlowStats_t* stats) const;
  // Counts `packets` of `bytesEach` on every flow whose VLAN and destination
  // MAC cover the packet's and restarts their idle time; how many were hit.
  // The ageing heap is not touched: it finds a flow's new idle deadline when
  // the old one comes up.
  size_t hit(uint16_t vlanField, const uint8_t mac[6], uint64_t packets, uint64_t bytesEach);
  size_t size() const { return flows_.size(); }
  // Flows the bridge learned (isLearnedFlow) in a VLAN, and in all: kept
  // here, where every flow enters and leaves, so that the bridge's limits
  // hold whoever adds or removes them (ageing, a flush, a state file).
  uint32_t learnedIn(uint32_t vid) const { return learned_[vid & 0xfff]; }
  uint32_t learnedTotal() const { return learnedTotal_; }

  void setListener(FlowListener* l) { listener_ = l; }
  FlowListener* listener() const { return listener_; }
  void setIndex(FlowIndex* index) { index_ = index; }
  // Where removed flows go until no forwarding thread can be reading them;
  // without one they are freed at once. Stays with this store when the
  // contents are swapped.
  void setGate(ForwardingGate* gate) { gate_ = gate; }
  // Every flow of every table, in key order (tables one after the other).
  const FlowSet& flows() const { return flows_; }

 private:
  const Clock& clock_;
  std::map<uint32_t, FlowTableDef> tables_;
  static constexpr uint32_t kDirectTables = 256;
  std::array<FlowTableDef*, kDirectTables> direct_{};
  // Points direct_ at the definitions tables_ holds now.
  void pointTables();
  FlowTableDef* otherTable(uint32_t id) const;
  FlowSet flows_;
  FlowListener* listener_ = nullptr;
  L2Index l2_;
  bool l2Built_ = false;
  FlowIndex* index_ = nullptr;
  ForwardingGate* gate_ = nullptr;
  void countLearned(const zemtaFlowEntry_t& f, int delta);
  void recountLearned();
  std::array<uint32_t, 4096> learned_{};
  uint32_t learnedTotal_ = 0;
};

}  // namespace zemta
