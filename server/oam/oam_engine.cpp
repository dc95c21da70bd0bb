// SPDX-License-Identifier: Apache-2.0
// The OAM engine's core: the tables brought in, deadlines and the loop
// timer, CCMs sent.
#include "oam/oam_engine_parts.h"

namespace zemta::oam {

uint64_t Lateness::percentileUs(double fraction) const {
  if (samples == 0) return 0;
  uint64_t want = static_cast<uint64_t>(fraction * static_cast<double>(samples) + 0.999999);
  uint64_t seen = 0;
  for (size_t i = 0; i <= kBuckets; ++i) {
    seen += counts[i];
    if (seen >= want) return i == kBuckets ? maxUs : (i + 1) * kBucketUs;
  }
  return maxUs;
}

OamEngine::OamEngine(const Clock& clock, Tables& tables, EventHub& events, Log& log, EventLoop& loop)
    : clock_(clock), tables_(tables), events_(events), log_(log), loop_(loop) {}

OamEngine::~OamEngine() {
  if (timer_) loop_.cancelTimer(timer_);
}

// Again from scratch: every MEP starts now, and each remote MEP gets its
// 3.5 intervals to be heard from now. zemtad starts the engine once more
// when its ports carry frames, so that the time spent opening them counts
// against no one.
void OamEngine::start() {
  meps_.clear();
  rmps_.clear();
  groups_.clear();
  seenGeneration_ = UINT64_MAX;
  started_ = true;
  poll();
}

void OamEngine::syncIfStale() {
  if (tables_.oam.generation() != seenGeneration_) rebuild();
}

// Brings the engine in line with the tables: entries whose configuration
// (and MEG) did not change keep what they learnt; the rest start afresh.
void OamEngine::rebuild() {
  seenGeneration_ = tables_.oam.generation();
  ++epoch_;
  ++counters_.rebuilds;
  const uint64_t now = clock_.nowUs();
  const OamStore& store = tables_.oam;
  std::unordered_map<uint32_t, Mep> meps;
  auto eachKey = [](auto get, auto next, auto fn) {
    uint32_t key = 0;
    bool have = get(0) == ZEMTA_E_NONE || next(0, &key) == ZEMTA_E_NONE;
    while (have) {
      fn(key);
      have = next(key, &key) == ZEMTA_E_NONE;
    }
  };
  eachKey([&](uint32_t k) { return store.getMep(k, nullptr, nullptr); },
          [&](uint32_t k, uint32_t* n) { return store.nextMep(k, n); },
          [&](uint32_t key) {
            Mep m;
            m.lmepId = key;
            if (store.getMep(key, &m.config, nullptr) != ZEMTA_E_NONE ||
                store.getMeg(m.config.megIndex, &m.meg, nullptr) != ZEMTA_E_NONE)
              return;
            auto old = meps_.find(key);
            if (old != meps_.end() && memcmp(&old->second.config, &m.config, sizeof m.config) == 0 &&
                memcmp(&old->second.meg, &m.meg, sizeof m.meg) == 0) {
              m = std::move(old->second);
              m.rmps.clear();
            } else {
              m.intervalUs = ccmIntervalUs(m.meg.ccmInterval);
              m.startedUs = now;
            }
            meps.emplace(key, std::move(m));
          });
  meps_ = std::move(meps);

  std::unordered_map<uint32_t, Rmp> rmps;
  eachKey([&](uint32_t k) { return store.getRemoteMp(k, nullptr); },
          [&](uint32_t k, uint32_t* n) { return store.nextRemoteMp(k, n); },
          [&](uint32_t key) {
            zemtaOamRemoteMpConfig_t c;
            if (store.getRemoteMp(key, &c) != ZEMTA_E_NONE || c.kind != 0) return;
            auto mep = meps_.find(c.lmepId);
            if (mep == meps_.end()) return;
            Rmp r;
            auto old = rmps_.find(key);
            if (old != rmps_.end() && old->second.lmepId == c.lmepId && old->second.mepId == c.mepId &&
                old->second.sinceUs >= mep->second.startedUs) {
              r = old->second;
            } else {
              r.rmpId = key;
              r.lmepId = c.lmepId;
              r.mepId = c.mepId;
              r.sinceUs = std::max(now, mep->second.startedUs);
              r.state.state = ZEMTA_OAM_RMP_WAITING;
            }
            mep->second.rmps.push_back(key);
            rmps.emplace(key, r);
          });
  rmps_ = std::move(rmps);

  std::unordered_map<uint32_t, Group> groups;
  eachKey([&](uint32_t k) { return store.getMlpGroup(k, nullptr, nullptr); },
          [&](uint32_t k, uint32_t* n) { return store.nextMlpGroup(k, n); },
          [&](uint32_t key) {
            Group g;
            g.mlpIndex = key;
            if (store.getMlpGroup(key, &g.config, nullptr) != ZEMTA_E_NONE) return;
            uint32_t member = 0;
            std::vector<uint32_t> members;
            if (store.getMlpMember(key, 0) == ZEMTA_E_NONE) members.push_back(0);
            while (store.nextMlpMember(key, member, &member) == ZEMTA_E_NONE) members.push_back(member);
            for (uint32_t id : members) {
              auto m = meps_.find(id);
              uint32_t role = m == meps_.end() ? 0 : m->second.config.mlpRole;
              if (role == kRolePrimary && !g.working) g.working = id;
              else if (role == kRoleBackup && !g.protection) g.protection = id;
            }
            // Members without roles fill the places left, in key order.
            for (uint32_t id : members) {
              if (id == g.working || id == g.protection) continue;
              if (!g.working) g.working = id;
              else if (!g.protection) g.protection = id;
            }
            auto old = groups_.find(key);
            if (old != groups_.end() && old->second.working == g.working &&
                old->second.protection == g.protection &&
                memcmp(&old->second.config, &g.config, sizeof g.config) == 0) {
              g = old->second;
            } else {
              g.active = g.working;
            }
            tables_.oam.setActiveMember(key, g.active);
            groups.emplace(key, g);
          });
  groups_ = std::move(groups);

  // Where frames stop is read by the forwarding path: made aside, swapped
  // in with the gate closed.
  std::unordered_map<uint64_t, std::vector<Point>> points;
  for (auto& [id, m] : meps_) {
    Point p{true, id, m.level(), {}, {}};
    memcpy(p.mac, m.config.macAddr, 6);
    memcpy(p.maid, m.meg.megId, kMaidLen);
    points[pointKey(m.config.ifIndex, m.vlan(), m.up())].push_back(p);
  }
  eachKey([&](uint32_t k) { return store.getMip(k, nullptr, nullptr); },
          [&](uint32_t k, uint32_t* n) { return store.nextMip(k, n); },
          [&](uint32_t key) {
            zemtaOamMipConfig_t c;
            zemtaOamMegConfig_t meg;
            if (store.getMip(key, &c, nullptr) != ZEMTA_E_NONE ||
                store.getMeg(c.megIndex, &meg, nullptr) != ZEMTA_E_NONE)
              return;
            Point p{false, key, static_cast<uint8_t>(std::min<uint32_t>(meg.level, kMaxLevel)), {}, {}};
            memcpy(p.mac, c.macAddr, 6);
            memcpy(p.maid, meg.megId, kMaidLen);
            points[pointKey(c.ifIndex, static_cast<uint16_t>(meg.primVid & 0x0fff), false)].push_back(p);
          });
  {
    ForwardingGate::Hold hold(tables_.gate);
    points_.swap(points);
  }

  // Every deadline anew; entries of the earlier epoch are dropped as they come up.
  due_ = {};
  // MEPs that start together spread their CCMs over the interval, so that
  // a thousand of them do not all fall due in one loop turn; one alone
  // sends at once.
  size_t starting = 0, started = 0;
  for (auto& [id, m] : meps_) starting += m.intervalUs && !m.nextSendUs;
  for (auto& [id, m] : meps_) {
    if (!m.intervalUs) continue;
    // One that runs on keeps its phase.
    uint64_t first = m.nextSendUs ? std::max(m.nextSendUs, now) : now;
    if (!m.nextSendUs && starting > 1) first += m.intervalUs * started++ / starting;
    push(first, Due::Send, id);
    push(now, Due::Expire, id);
  }
  for (auto& [id, r] : rmps_) {
    const Mep& m = meps_.at(r.lmepId);
    if (m.intervalUs) push(r.sinceUs + lossAfterUs(m.intervalUs), Due::Loss, id);
  }
  // Hold-off and wait-to-restore under way run on.
  for (auto& [index, g] : groups_) {
    if (g.holdOff) push(g.holdOffUntilUs, Due::Group, index);
    if (g.wtr) push(g.wtrUntilUs, Due::Group, index);
  }
  routesDirty_ = true;
  evaluateGroups(now);
  routeLiveness();
}

void OamEngine::push(uint64_t atUs, Due what, uint32_t id) { due_.push({atUs, epoch_, id, what}); }

void OamEngine::poll() {
  if (polling_) return;
  polling_ = true;
  syncIfStale();
  uint64_t now = clock_.nowUs();
  runDue(now);
  evaluateGroups(now);
  if (routesDirty_) routeLiveness();
  arm(now);
  polling_ = false;
}

void OamEngine::runDue(uint64_t nowUs) {
  while (!due_.empty() && due_.top().atUs <= nowUs + kEarlyUs) {
    Deadline d = due_.top();
    due_.pop();
    if (d.epoch != epoch_) continue;
    switch (d.what) {
      case Due::Send: {
        auto it = meps_.find(d.id);
        if (it != meps_.end()) sendCcm(it->second, d.atUs, nowUs);
        break;
      }
      case Due::Loss: {
        auto it = rmps_.find(d.id);
        if (it != rmps_.end()) checkLoss(it->second, nowUs);
        break;
      }
      case Due::Expire: {
        auto it = meps_.find(d.id);
        if (it != meps_.end()) expireDefects(it->second, nowUs);
        break;
      }
      case Due::Group: evaluateGroups(nowUs); break;
    }
  }
}

void OamEngine::arm(uint64_t nowUs) {
  if (!started_ || due_.empty()) return;
  uint64_t at = due_.top().atUs;
  if (timer_ && at >= timerAtUs_) return;
  if (timer_) loop_.cancelTimer(timer_);
  uint64_t spanUs = at > nowUs ? at - nowUs : 0;
  uint64_t delayMs = clock_.toRealMs((spanUs + 999) / 1000);
  timerAtUs_ = at;
  timer_ = loop_.addTimer(delayMs, [this] {
    timer_ = 0;
    timerAtUs_ = UINT64_MAX;
    poll();
  });
}

bool OamEngine::hasWire(const Mep& m) const { return !out_ || out_->wired(m.config.ifIndex); }

int32_t OamEngine::send(uint32_t port, bool up, const uint8_t* frame, size_t len) {
  if (!out_) return ZEMTA_E_UNAVAIL;
  return up ? out_->enter(port, frame, static_cast<uint32_t>(len))
            : out_->transmit(port, frame, static_cast<uint32_t>(len));
}

void OamEngine::sendCcm(Mep& m, uint64_t dueUs, uint64_t nowUs) {
  uint8_t frame[kCcmFrameMax];
  uint8_t dst[6];
  cfmGroupMac(m.level(), dst);
  FrameHead eth{dst, m.config.macAddr, m.vlan(), static_cast<uint8_t>(std::min<uint32_t>(m.config.ccmPriority, 7))};
  bool rdi = (defectsOf(m) & kRdiDefects) != 0;
  CcmSpec ccm{m.level(), static_cast<uint8_t>(m.meg.ccmInterval), rdi, m.sequence, m.config.mepId,
              m.meg.megId};
  size_t len = buildCcm(eth, ccm, frame);
  // A MEP on a port without a wire keeps its deadlines, so that it sends
  // from the moment its port is bound, but sends nothing meanwhile.
  const bool wired = hasWire(m);
  int32_t rc = wired ? send(m.config.ifIndex, m.up(), frame, len) : ZEMTA_E_NONE;
  if (rc != ZEMTA_E_NONE) {
    ++counters_.sendFailures;
  } else if (wired) {
    ++m.sequence;
    ++m.state.ccmsSent;
    ++counters_.ccmsSent;
  }
  m.state.flags = wired ? ZEMTA_OAM_MEP_SENDING | (rdi ? ZEMTA_OAM_MEP_RDI : 0) : 0;
  // A MEP's first CCM has no phase to keep, so no deadline to miss.
  if (m.nextSendUs) lateness_.note(nowUs > dueUs ? nowUs - dueUs : 0);
  // Keep the phase; a MEP that fell more than an interval behind (a stalled
  // loop) starts again from now instead of sending a burst.
  uint64_t next = dueUs + m.intervalUs;
  if (next + m.intervalUs <= nowUs) next = nowUs + m.intervalUs;
  m.nextSendUs = next;
  push(next, Due::Send, m.lmepId);
}

}  // namespace zemta::oam
