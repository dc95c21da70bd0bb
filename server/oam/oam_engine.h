// SPDX-License-Identifier: Apache-2.0
// The OAM tables at work (zemta-pipeline(7), OAM): every MEP sends CCMs at
// its MEG's interval and checks those of its remote MEPs, MEPs and MIPs
// answer loopback messages, and 1:1 protection groups pick their active
// member, which liveness ports follow.
//
// The tables stay the store's (configuration only); what the engine learns
// lives here beside them, rebuilt whenever the store's generation moved and
// kept for every entry whose configuration did not change. The forwarding
// path (the event loop's or a forwarding thread's) offers OAM frames through
// take(), which only sorts them by level and notes what they carry; the
// forwarder queues the notes and hands them to apply() on the control side
// after the batch. What take() reads (points_) and what the pipeline reads
// (the liveness routes) are made aside and swapped in with the forwarding
// gate closed. Time is the server clock in microseconds; every
// deadline (CCM to send, remote MEP to declare lost, defect to clear,
// hold-off and wait-to-restore) sits in one min-heap with lazy invalidation,
// and one loop timer is armed for the earliest, so the cost per interval is
// one heap operation per MEP and per remote MEP, whatever the table sizes.
// Apart from take(), used only from the event loop, so it takes no locks.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/counter.h"
#include "core/event_loop.h"
#include "core/log.h"
#include "dataplane/oam_tap.h"
#include "events/event_hub.h"
#include "oam/cfm_frame.h"
#include "store/tables.h"
#include "zemta_api.h"

namespace zemta::oam {

// How late CCMs left, against the deadline they were due at (the speed
// goal is about its 99th percentile): 100 µs buckets up to 50 ms.
struct Lateness {
  static constexpr size_t kBuckets = 500;
  static constexpr uint64_t kBucketUs = 100;
  std::array<uint64_t, kBuckets + 1> counts{};
  uint64_t maxUs = 0;
  uint64_t samples = 0;
  void note(uint64_t us) {
    ++counts[std::min<uint64_t>(us / kBucketUs, kBuckets)];
    maxUs = std::max(maxUs, us);
    ++samples;
  }
  // The upper bound of the bucket holding the given fraction of samples.
  uint64_t percentileUs(double fraction) const;
};

struct EngineCounters {
  uint64_t ccmsSent = 0, ccmsReceived = 0, sendFailures = 0, lbrsSent = 0;
  uint64_t notesApplied = 0, notesLost = 0, rebuilds = 0;
  // Moved on the forwarding path (core/counter.h).
  Counter framesTaken = 0, framesDroppedByLevel = 0;
};

class OamEngine final : public dp::OamTap {
 public:
  OamEngine(const Clock& clock, Tables& tables, EventHub& events, Log& log, EventLoop& loop);
  OamEngine(const OamEngine&) = delete;
  OamEngine& operator=(const OamEngine&) = delete;
  ~OamEngine() override;

  // Where frames leave; without one (unit tests without ports) nothing is
  // sent and sends count as failures.
  void setOutput(dp::FrameOut* out) { out_ = out; }
  // Arms the loop timer; before it, poll() is the only way time moves.
  void start();
  // The tables may have changed (an API call, a state applied): brought in
  // at once, so a new MEP starts sending now.
  void tablesChanged() { poll(); }
  // Runs what is due by now and arms the loop timer for what comes next.
  void poll();

  bool take(uint32_t port, const dp::Packet& pkt, bool egress, dp::OamNote* note, bool* noted) override;
  void apply(const dp::OamNote& note) override;
  void batchDone() override;
  void notesLost(uint64_t count) override;

  [[nodiscard]] int32_t mepState(uint32_t lmepId, zemtaOamMepState_t* out);
  [[nodiscard]] int32_t remoteMpState(uint32_t rmpId, zemtaOamRemoteMpState_t* out);
  [[nodiscard]] int32_t loopbackSend(uint32_t lmepId, const uint8_t mac[6], uint32_t* transactionId);
  [[nodiscard]] int32_t loopbackReply(uint32_t lmepId, uint32_t transactionId, uint32_t* rttUs);

  const EngineCounters& counters() const { return counters_; }
  const Lateness& lateness() const { return lateness_; }
  // Lines for the shell's "show oam".
  std::vector<std::string> describe();

 private:
  struct Mep;
  struct Rmp;
  struct Group;
  struct Point;
  enum class Due : uint8_t { Send, Loss, Expire, Group };
  struct Deadline {
    uint64_t atUs;
    uint64_t epoch;
    uint32_t id;
    Due what;
    bool operator>(const Deadline& o) const { return atUs > o.atUs; }
  };

  void syncIfStale();
  void rebuild();
  void push(uint64_t atUs, Due what, uint32_t id);
  void runDue(uint64_t nowUs);
  void arm(uint64_t nowUs);
  void sendCcm(Mep& m, uint64_t dueUs, uint64_t nowUs);
  void checkLoss(Rmp& r, uint64_t nowUs);
  void expireDefects(Mep& m, uint64_t nowUs);
  void timedDefect(Mep& m, uint32_t bit, uint64_t nowUs);
  void raise(uint32_t kind, uint32_t lmepId, uint32_t rmpId, uint32_t defect, uint16_t remoteMepId,
             uint64_t nowUs);
  uint32_t defectsOf(const Mep& m) const;
  bool signalFail(uint32_t lmepId) const;
  void evaluateGroups(uint64_t nowUs);
  void switchTo(Group& g, uint32_t lmepId, uint64_t nowUs, const char* why);
  void routeLiveness();
  int32_t send(uint32_t port, bool up, const uint8_t* frame, size_t len);
  bool hasWire(const Mep& m) const;
  const Point* levelPoint(const std::vector<Point>& points, uint8_t level, bool mepsOnly) const;

  const Clock& clock_;
  Tables& tables_;
  EventHub& events_;
  Log& log_;
  EventLoop& loop_;
  dp::FrameOut* out_ = nullptr;
  bool started_ = false;
  bool polling_ = false;

  uint64_t seenGeneration_ = UINT64_MAX;
  uint64_t epoch_ = 0;
  std::unordered_map<uint32_t, Mep> meps_;
  std::unordered_map<uint32_t, Rmp> rmps_;
  std::unordered_map<uint32_t, Group> groups_;
  // Where OAM frames stop, by (port, VLAN, direction): the MEPs and MIPs
  // sitting there.
  std::unordered_map<uint64_t, std::vector<Point>> points_;
  std::priority_queue<Deadline, std::vector<Deadline>, std::greater<Deadline>> due_;
  // Liveness ports follow remote MEPs lost and found and protection
  // switches; worked out again only after one.
  bool routesDirty_ = true;
  EventLoop::TimerId timer_ = 0;
  uint64_t timerAtUs_ = UINT64_MAX;

  EngineCounters counters_;
  Lateness lateness_;
};

}  // namespace zemta::oam
