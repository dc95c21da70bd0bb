// SPDX-License-Identifier: Apache-2.0
#include "oam/oam_engine.h"

#include <algorithm>
#include <cstring>

#include "decode.h"
#include "frame_text.h"

namespace zemta::oam {
namespace {

constexpr uint32_t kDirectionUp = 2;
constexpr uint32_t kRolePrimary = 1, kRoleBackup = 2;
// Defects that set RDI in the CCMs a MEP sends: all but a remote defect,
// which would keep two MEPs' RDI set for ever once either had set it.
constexpr uint32_t kRdiDefects = ~ZEMTA_OAM_DEFECT_RDI;
// Defects that come and go with single frames: each clears itself after
// 3.5 intervals without a frame renewing it.
constexpr uint32_t kTimedDefects[] = {ZEMTA_OAM_DEFECT_XCON_MAID, ZEMTA_OAM_DEFECT_XCON_LEVEL,
                                      ZEMTA_OAM_DEFECT_UNKNOWN_MEP, ZEMTA_OAM_DEFECT_INTERVAL};
// Deadlines this close count as due: the loop's timers have millisecond
// steps, and a CCM sent a little early is better than one sent a step late.
constexpr uint64_t kEarlyUs = 300;
// Loopback transactions a MEP remembers.
constexpr size_t kLoopbacksKept = 64;

uint64_t pointKey(uint32_t port, uint16_t vlan, bool egress) {
  return uint64_t{port} << 20 | uint64_t{vlan} << 1 | (egress ? 1 : 0);
}

uint64_t lossAfterUs(uint64_t intervalUs) { return intervalUs * 7 / 2; }

const char* defectName(uint32_t bit) {
  switch (bit) {
    case ZEMTA_OAM_DEFECT_LOC: return "loss of continuity";
    case ZEMTA_OAM_DEFECT_RDI: return "remote defect";
    case ZEMTA_OAM_DEFECT_XCON_MAID: return "cross-connect (wrong MAID)";
    case ZEMTA_OAM_DEFECT_XCON_LEVEL: return "cross-connect (wrong level)";
    case ZEMTA_OAM_DEFECT_UNKNOWN_MEP: return "unknown MEP ID";
    case ZEMTA_OAM_DEFECT_INTERVAL: return "wrong interval";
    default: return "defect";
  }
}

}  // namespace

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

// A MEP, as configured and as it runs.
struct OamEngine::Mep {
  uint32_t lmepId = 0;
  zemtaOamMepConfig_t config{};
  zemtaOamMegConfig_t meg{};
  uint64_t intervalUs = 0;  // 0: no CCMs
  uint32_t sequence = 0;
  uint64_t startedUs = 0;
  uint64_t nextSendUs = 0;  // 0 until its first CCM
  std::vector<uint32_t> rmps;                 // its remote MEPs (kind 0)
  uint64_t timedUntilUs[4] = {0, 0, 0, 0};    // per kTimedDefects entry
  zemtaOamMepState_t state{};
  uint32_t nextTransaction = 1;
  // Loopback transactions: id -> sent at (then the round trip, once replied).
  struct Loopback {
    uint32_t id;
    uint64_t sentUs;
    bool replied;
    uint32_t rttUs;
  };
  std::deque<Loopback> loopbacks;
  bool up() const { return config.direction == kDirectionUp; }
  uint8_t level() const { return static_cast<uint8_t>(std::min<uint32_t>(meg.level, kMaxLevel)); }
  uint16_t vlan() const { return static_cast<uint16_t>(meg.primVid & 0x0fff); }
};

struct OamEngine::Rmp {
  uint32_t rmpId = 0;
  uint32_t lmepId = 0;
  uint16_t mepId = 0;
  uint64_t sinceUs = 0;  // last heard, or when waiting began
  zemtaOamRemoteMpState_t state{};
  bool haveSequence = false;
};

struct OamEngine::Group {
  uint32_t mlpIndex = 0;
  zemtaOamMlpGroupConfig_t config{};
  uint32_t working = 0, protection = 0;
  uint32_t active = 0;
  bool holdOff = false, wtr = false;
  uint64_t holdOffUntilUs = 0, wtrUntilUs = 0;
};

// A MEP or MIP where OAM frames stop.
struct OamEngine::Point {
  bool mep;
  uint32_t id;  // lmepId or localMpId
  uint8_t level;
  uint8_t mac[6];
  uint8_t maid[kMaidLen];
};

// What the forwarding path saw, to apply after the batch.
struct OamEngine::Note {
  enum Kind : uint8_t { Ccm, LowerCcm, Lbm, Lbr } kind = Ccm;
  bool mep = false;
  bool maidMatches = false;
  uint8_t flags = 0;
  uint32_t id = 0;  // lmepId, or the MIP's localMpId
  uint32_t port = 0;
  uint32_t sequence = 0;
  uint16_t mepId = 0;
  uint8_t src[6]{};
  uint64_t atUs = 0;
  std::vector<uint8_t> frame;  // an LBM, as it stood, for its reply
  size_t pduOffset = 0;
};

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

  points_.clear();
  for (auto& [id, m] : meps_) {
    Point p{true, id, m.level(), {}, {}};
    memcpy(p.mac, m.config.macAddr, 6);
    memcpy(p.maid, m.meg.megId, kMaidLen);
    points_[pointKey(m.config.ifIndex, m.vlan(), m.up())].push_back(p);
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
            points_[pointKey(c.ifIndex, static_cast<uint16_t>(meg.primVid & 0x0fff), false)].push_back(p);
          });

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
  drainNotes(now);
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
  if (send(m.config.ifIndex, m.up(), frame, len) == ZEMTA_E_NONE) {
    ++m.sequence;
    ++m.state.ccmsSent;
    ++counters_.ccmsSent;
  } else {
    ++counters_.sendFailures;
  }
  m.state.flags = ZEMTA_OAM_MEP_SENDING | (rdi ? ZEMTA_OAM_MEP_RDI : 0);
  // A MEP's first CCM has no phase to keep, so no deadline to miss.
  if (m.nextSendUs) lateness_.note(nowUs > dueUs ? nowUs - dueUs : 0);
  // Keep the phase; a MEP that fell more than an interval behind (a stalled
  // loop) starts again from now instead of sending a burst.
  uint64_t next = dueUs + m.intervalUs;
  if (next + m.intervalUs <= nowUs) next = nowUs + m.intervalUs;
  m.nextSendUs = next;
  push(next, Due::Send, m.lmepId);
}

void OamEngine::checkLoss(Rmp& r, uint64_t nowUs) {
  Mep& m = meps_.at(r.lmepId);
  if (!m.intervalUs) return;
  uint64_t deadline = r.sinceUs + lossAfterUs(m.intervalUs);
  if (nowUs + kEarlyUs < deadline) {
    push(deadline, Due::Loss, r.rmpId);  // heard meanwhile
    return;
  }
  if (r.state.state == ZEMTA_OAM_RMP_LOST) return;
  bool hadRdi = r.state.rdi != 0;
  r.state.state = ZEMTA_OAM_RMP_LOST;
  r.state.rdi = 0;
  log_.msg(Severity::Warning, "OAM: MEP %u lost remote MEP %u (rmp %u): not heard for 3.5 intervals",
           m.lmepId, r.mepId, r.rmpId);
  raise(ZEMTA_OAM_EVENT_RAISED, m.lmepId, r.rmpId, ZEMTA_OAM_DEFECT_LOC, r.mepId, nowUs);
  if (hadRdi) raise(ZEMTA_OAM_EVENT_CLEARED, m.lmepId, r.rmpId, ZEMTA_OAM_DEFECT_RDI, r.mepId, nowUs);
  routesDirty_ = true;
  evaluateGroups(nowUs);
  routeLiveness();
}

uint32_t OamEngine::defectsOf(const Mep& m) const {
  uint32_t d = 0;
  for (uint32_t id : m.rmps) {
    const Rmp& r = rmps_.at(id);
    if (r.state.state == ZEMTA_OAM_RMP_LOST) d |= ZEMTA_OAM_DEFECT_LOC;
    if (r.state.rdi) d |= ZEMTA_OAM_DEFECT_RDI;
  }
  for (size_t i = 0; i < std::size(kTimedDefects); ++i)
    if (m.timedUntilUs[i]) d |= kTimedDefects[i];
  return d;
}

void OamEngine::timedDefect(Mep& m, uint32_t bit, uint64_t nowUs) {
  uint64_t span = lossAfterUs(m.intervalUs ? m.intervalUs : ccmIntervalUs(4));
  for (size_t i = 0; i < std::size(kTimedDefects); ++i) {
    if (kTimedDefects[i] != bit) continue;
    bool fresh = m.timedUntilUs[i] == 0;
    m.timedUntilUs[i] = nowUs + span;
    push(nowUs + span, Due::Expire, m.lmepId);
    if (fresh) {
      log_.msg(Severity::Warning, "OAM: MEP %u: %s", m.lmepId, defectName(bit));
      raise(ZEMTA_OAM_EVENT_RAISED, m.lmepId, 0, bit, 0, nowUs);
    }
  }
}

void OamEngine::expireDefects(Mep& m, uint64_t nowUs) {
  for (size_t i = 0; i < std::size(kTimedDefects); ++i) {
    if (!m.timedUntilUs[i] || m.timedUntilUs[i] > nowUs + kEarlyUs) continue;
    m.timedUntilUs[i] = 0;
    log_.msg(Severity::Notice, "OAM: MEP %u: %s cleared", m.lmepId, defectName(kTimedDefects[i]));
    raise(ZEMTA_OAM_EVENT_CLEARED, m.lmepId, 0, kTimedDefects[i], 0, nowUs);
  }
}

void OamEngine::raise(uint32_t kind, uint32_t lmepId, uint32_t rmpId, uint32_t defect,
                      uint16_t remoteMepId, uint64_t nowUs) {
  zemtaOamEvent_t ev{};
  ev.kind = kind;
  ev.lmepId = lmepId;
  ev.rmpId = rmpId;
  ev.defect = defect;
  ev.remoteMepId = remoteMepId;
  ev.timeMs = nowUs / 1000;
  events_.publishOamEvent(ev);
}

// ---- the forwarding path's side ----

const OamEngine::Point* OamEngine::levelPoint(const std::vector<Point>& points, uint8_t level,
                                              bool mepsOnly) const {
  for (const Point& p : points)
    if (p.level == level && (p.mep || !mepsOnly)) return &p;
  return nullptr;
}

// Reads what the last rebuild left: the forwarding path never rebuilds
// (every change of the tables brings the engine in line at once).
bool OamEngine::take(uint32_t port, const dp::Packet& pkt, bool egress) {
  if (points_.empty()) return false;
  uint16_t vlan = pkt.tagCount ? static_cast<uint16_t>(pkt.tags[0].tci & 0x0fff) : 0;
  auto it = points_.find(pointKey(port, vlan, egress));
  if (it == points_.end()) return false;
  const uint8_t* pdu = pkt.data + pkt.payloadOffset;
  size_t len = pkt.len - pkt.payloadOffset;
  CfmHeader h;
  if (!parseCfmHeader(pdu, len, &h)) return false;
  const std::vector<Point>& points = it->second;
  uint64_t now = clock_.nowUs();
  auto note = [&](Note::Kind kind, const Point& p) -> Note& {
    notes_.emplace_back();
    Note& n = notes_.back();
    n.kind = kind;
    n.mep = p.mep;
    n.flags = h.flags;
    n.id = p.id;
    n.port = port;
    memcpy(n.src, pkt.src, 6);
    n.atUs = now;
    return n;
  };
  auto keepFrame = [&](Note& n) {
    n.frame.resize(pkt.wireLength());
    n.frame.resize(pkt.serialize(n.frame.data()));
    n.pduOffset = 14 + 4u * pkt.tagCount;
  };
  if (const Point* mep = levelPoint(points, h.level, true)) {
    ++counters_.framesTaken;
    switch (h.opcode) {
      case kOpCcm: {
        CcmFields f;
        if (!parseCcm(pdu, len, h, &f)) break;
        Note& n = note(Note::Ccm, *mep);
        n.sequence = f.sequence;
        n.mepId = f.mepId;
        n.maidMatches = memcmp(f.maid, mep->maid, kMaidLen) == 0;
        break;
      }
      case kOpLbm:
        if ((memcmp(pkt.dst, mep->mac, 6) == 0 || isCfmGroupMac(pkt.dst, h.level)) &&
            pkt.wireLength() <= kMaxLoopbackFrame)
          keepFrame(note(Note::Lbm, *mep));
        break;
      case kOpLbr: {
        uint32_t id;
        if (memcmp(pkt.dst, mep->mac, 6) == 0 && parseLoopbackId(pdu, len, h, &id))
          note(Note::Lbr, *mep).sequence = id;
        break;
      }
      default: break;  // consumed: this MEP handles no other message
    }
    return true;
  }
  // A frame below the level of a MEP here leaked out of a lower domain.
  const Point* lowest = nullptr;
  for (const Point& p : points)
    if (p.mep && p.level > h.level && (!lowest || p.level < lowest->level)) lowest = &p;
  if (lowest) {
    ++counters_.framesDroppedByLevel;
    if (h.opcode == kOpCcm) note(Note::LowerCcm, *lowest);
    return true;
  }
  if (h.opcode == kOpLbm) {
    for (const Point& p : points) {
      if (p.mep || p.level != h.level || memcmp(pkt.dst, p.mac, 6) != 0) continue;
      if (pkt.wireLength() > kMaxLoopbackFrame) return true;
      ++counters_.framesTaken;
      keepFrame(note(Note::Lbm, p));
      return true;
    }
  }
  return false;
}

void OamEngine::batchDone() {
  if (notes_.empty() || polling_) return;
  polling_ = true;
  uint64_t now = clock_.nowUs();
  drainNotes(now);
  evaluateGroups(now);
  if (routesDirty_) routeLiveness();
  arm(now);
  polling_ = false;
}

// Applying may send frames that come back to us (an up MEP's reply runs
// through the pipeline): those notes join the queue and apply in turn.
void OamEngine::drainNotes(uint64_t nowUs) {
  for (size_t i = 0; i < notes_.size(); ++i) {
    Note n = std::move(notes_[i]);
    apply(n, nowUs);
  }
  notes_.clear();
}

void OamEngine::apply(Note& n, uint64_t nowUs) {
  ++counters_.notesApplied;
  if (n.kind == Note::Lbm) {
    uint8_t self[6];
    uint32_t port = n.port;
    bool up = false;
    if (n.mep) {
      auto it = meps_.find(n.id);
      if (it == meps_.end()) return;
      memcpy(self, it->second.config.macAddr, 6);
      up = it->second.up();
      ++it->second.state.lbrsSent;
    } else {
      zemtaOamMipConfig_t c;
      if (tables_.oam.getMip(n.id, &c, nullptr) != ZEMTA_E_NONE) return;
      memcpy(self, c.macAddr, 6);
    }
    std::vector<uint8_t> reply(n.frame.size());
    buildLbr(n.frame.data(), n.frame.size(), n.pduOffset, self, reply.data());
    if (send(port, up, reply.data(), reply.size()) == ZEMTA_E_NONE) ++counters_.lbrsSent;
    else ++counters_.sendFailures;
    return;
  }
  auto it = meps_.find(n.id);
  if (it == meps_.end()) return;
  Mep& m = it->second;
  switch (n.kind) {
    case Note::LowerCcm:
      ++m.state.crossConnectCcms;
      timedDefect(m, ZEMTA_OAM_DEFECT_XCON_LEVEL, nowUs);
      return;
    case Note::Lbr:
      for (auto& lb : m.loopbacks)
        if (lb.id == n.sequence && !lb.replied) {
          lb.replied = true;
          lb.rttUs = static_cast<uint32_t>(std::min<uint64_t>(n.atUs - std::min(n.atUs, lb.sentUs), UINT32_MAX));
          ++m.state.lbrsReceived;
        }
      return;
    default: break;
  }
  // A CCM at the MEP's level.
  ++m.state.ccmsReceived;
  ++counters_.ccmsReceived;
  if (!n.maidMatches) {
    ++m.state.crossConnectCcms;
    timedDefect(m, ZEMTA_OAM_DEFECT_XCON_MAID, nowUs);
    return;
  }
  Rmp* r = nullptr;
  for (uint32_t id : m.rmps)
    if (rmps_.at(id).mepId == n.mepId) r = &rmps_.at(id);
  if (!r || n.mepId == m.config.mepId) {
    ++m.state.errorCcms;
    timedDefect(m, ZEMTA_OAM_DEFECT_UNKNOWN_MEP, nowUs);
    return;
  }
  if ((n.flags & 7) != (m.meg.ccmInterval & 7) || m.meg.ccmInterval > 7) {
    ++m.state.errorCcms;
    timedDefect(m, ZEMTA_OAM_DEFECT_INTERVAL, nowUs);
  }
  ++r->state.ccmsReceived;
  if (r->haveSequence && n.sequence != r->state.lastSequence + 1) {
    ++r->state.sequenceErrors;
    ++m.state.sequenceErrors;
  }
  r->haveSequence = true;
  r->state.lastSequence = n.sequence;
  r->sinceUs = n.atUs;
  r->state.lastHeardMs = std::max<uint64_t>(n.atUs / 1000, 1);
  memcpy(r->state.macAddr, n.src, 6);
  if (r->state.state != ZEMTA_OAM_RMP_UP) {
    bool wasLost = r->state.state == ZEMTA_OAM_RMP_LOST;
    r->state.state = ZEMTA_OAM_RMP_UP;
    routesDirty_ = true;
    log_.msg(Severity::Notice, "OAM: MEP %u hears remote MEP %u (rmp %u, %s)", m.lmepId, r->mepId,
             r->rmpId, macText(n.src).c_str());
    // A lost remote MEP has no deadline left; a waiting one keeps its own.
    if (wasLost) {
      raise(ZEMTA_OAM_EVENT_CLEARED, m.lmepId, r->rmpId, ZEMTA_OAM_DEFECT_LOC, r->mepId, nowUs);
      if (m.intervalUs) push(r->sinceUs + lossAfterUs(m.intervalUs), Due::Loss, r->rmpId);
    }
  }
  bool rdi = (n.flags & kFlagRdi) != 0;
  if (rdi != (r->state.rdi != 0)) {
    r->state.rdi = rdi;
    log_.msg(rdi ? Severity::Warning : Severity::Notice, "OAM: MEP %u: remote MEP %u %s RDI", m.lmepId,
             r->mepId, rdi ? "sends" : "no longer sends");
    raise(rdi ? ZEMTA_OAM_EVENT_RAISED : ZEMTA_OAM_EVENT_CLEARED, m.lmepId, r->rmpId,
          ZEMTA_OAM_DEFECT_RDI, r->mepId, nowUs);
  }
}

// ---- protection and liveness ports ----

bool OamEngine::signalFail(uint32_t lmepId) const {
  auto it = meps_.find(lmepId);
  if (it == meps_.end()) return true;
  const Mep& m = it->second;
  if (!tables_.ports.isUp(m.config.ifIndex)) return true;
  for (uint32_t id : m.rmps)
    if (rmps_.at(id).state.state == ZEMTA_OAM_RMP_LOST) return true;
  return false;
}

void OamEngine::switchTo(Group& g, uint32_t lmepId, uint64_t nowUs, const char* why) {
  uint32_t before = g.active;
  g.active = lmepId;
  g.holdOff = g.wtr = false;
  tables_.oam.setActiveMember(g.mlpIndex, lmepId);
  routesDirty_ = true;
  log_.msg(Severity::Warning, "OAM: protection group %u switched from MEP %u to MEP %u (%s)", g.mlpIndex,
           before, lmepId, why);
  zemtaOamEvent_t ev{};
  ev.kind = ZEMTA_OAM_EVENT_SWITCH;
  ev.lmepId = lmepId;
  ev.mlpIndex = g.mlpIndex;
  ev.previousLmepId = before;
  ev.timeMs = nowUs / 1000;
  events_.publishOamEvent(ev);
}

void OamEngine::evaluateGroups(uint64_t nowUs) {
  bool moved = false;
  for (auto& [index, g] : groups_) {
    if (g.config.arch != 0 || !g.working || !g.protection) continue;
    bool sfW = signalFail(g.working), sfP = signalFail(g.protection);
    if (g.active == g.working) {
      g.wtr = false;
      if (!sfW || sfP) {
        g.holdOff = false;
        continue;
      }
      uint64_t holdUs = uint64_t{g.config.holdOffTime} * 1000;
      if (!g.holdOff) {
        g.holdOff = true;
        g.holdOffUntilUs = nowUs + holdUs;
        if (holdUs) push(g.holdOffUntilUs, Due::Group, index);
      }
      if (nowUs + kEarlyUs >= g.holdOffUntilUs) {
        switchTo(g, g.protection, nowUs, "working path failed");
        moved = true;
      }
    } else {
      g.holdOff = false;
      if (sfP && !sfW) {
        switchTo(g, g.working, nowUs, "protection path failed");
        moved = true;
        continue;
      }
      if (sfW || !g.config.revertiveMode) {
        g.wtr = false;
        continue;
      }
      if (!g.wtr) {
        g.wtr = true;
        g.wtrUntilUs = nowUs + uint64_t{g.config.wtrTime} * 1000000;
        if (g.config.wtrTime) push(g.wtrUntilUs, Due::Group, index);
      }
      if (nowUs + kEarlyUs >= g.wtrUntilUs) {
        switchTo(g, g.working, nowUs, "working path restored");
        moved = true;
      }
    }
  }
  if (moved) routeLiveness();
}

void OamEngine::routeLiveness() {
  std::unordered_map<uint32_t, uint32_t> groupOf;
  for (const auto& [index, g] : groups_) {
    if (g.working) groupOf[g.working] = index;
    if (g.protection) groupOf[g.protection] = index;
  }
  auto portOf = [&](uint32_t lmepId) { return meps_.at(lmepId).config.ifIndex; };
  routesDirty_ = false;
  tables_.liveness.clear();
  for (const auto& [id, m] : meps_) {
    if (portid::type(m.config.livenessPortId) != ZEMTA_PORT_TYPE_LIVENESS) continue;
    Tables::LivenessRoute route;
    auto g = groupOf.find(id);
    if (g != groupOf.end()) {
      const Group& grp = groups_.at(g->second);
      if (grp.config.arch != 0) {
        route.ports[route.count++] = portOf(grp.working);
        if (grp.protection) route.ports[route.count++] = portOf(grp.protection);
      } else {
        route.ports[route.count++] = portOf(grp.active ? grp.active : grp.working);
      }
    } else {
      bool lost = false;
      for (uint32_t r : m.rmps) lost |= rmps_.at(r).state.state == ZEMTA_OAM_RMP_LOST;
      if (!lost) route.ports[route.count++] = m.config.ifIndex;
    }
    tables_.liveness[m.config.livenessPortId] = route;
  }
}

// ---- the API's side ----

int32_t OamEngine::mepState(uint32_t lmepId, zemtaOamMepState_t* out) {
  syncIfStale();
  auto it = meps_.find(lmepId);
  if (it == meps_.end()) return tables_.oam.getMep(lmepId, nullptr, nullptr) == ZEMTA_E_NONE ? ZEMTA_E_INTERNAL
                                                                                     : ZEMTA_E_NOT_FOUND;
  const Mep& m = it->second;
  *out = m.state;
  out->defects = defectsOf(m);
  out->flags = m.intervalUs ? ZEMTA_OAM_MEP_SENDING : 0;
  if (m.intervalUs && (out->defects & kRdiDefects)) out->flags |= ZEMTA_OAM_MEP_RDI;
  return ZEMTA_E_NONE;
}

int32_t OamEngine::remoteMpState(uint32_t rmpId, zemtaOamRemoteMpState_t* out) {
  syncIfStale();
  auto it = rmps_.find(rmpId);
  if (it == rmps_.end()) {
    // A remote MIP (or one whose MEP is gone) is never checked.
    if (tables_.oam.getRemoteMp(rmpId, nullptr) != ZEMTA_E_NONE) return ZEMTA_E_NOT_FOUND;
    *out = zemtaOamRemoteMpState_t{};
    out->nowMs = clock_.nowMs();
    return ZEMTA_E_NONE;
  }
  *out = it->second.state;
  out->nowMs = clock_.nowMs();
  return ZEMTA_E_NONE;
}

int32_t OamEngine::loopbackSend(uint32_t lmepId, const uint8_t mac[6], uint32_t* transactionId) {
  syncIfStale();
  auto it = meps_.find(lmepId);
  if (it == meps_.end()) return ZEMTA_E_NOT_FOUND;
  Mep& m = it->second;
  uint8_t frame[kLbmFrameMax];
  FrameHead eth{mac, m.config.macAddr, m.vlan(), static_cast<uint8_t>(std::min<uint32_t>(m.config.ccmPriority, 7))};
  uint32_t id = m.nextTransaction++;
  size_t len = buildLbm(eth, m.level(), id, frame);
  // Remembered first: a reply can come back within the send (an up MEP's
  // message looped through this very switch).
  m.loopbacks.push_back({id, clock_.nowUs(), false, 0});
  if (m.loopbacks.size() > kLoopbacksKept) m.loopbacks.pop_front();
  int32_t rc = send(m.config.ifIndex, m.up(), frame, len);
  if (rc != ZEMTA_E_NONE) {
    ++counters_.sendFailures;
    return ZEMTA_E_UNAVAIL;
  }
  *transactionId = id;
  return ZEMTA_E_NONE;
}

int32_t OamEngine::loopbackReply(uint32_t lmepId, uint32_t transactionId, uint32_t* rttUs) {
  auto it = meps_.find(lmepId);
  if (it == meps_.end()) return ZEMTA_E_NOT_FOUND;
  for (const auto& lb : it->second.loopbacks) {
    if (lb.id != transactionId) continue;
    if (!lb.replied) return ZEMTA_E_EMPTY;
    *rttUs = lb.rttUs;
    return ZEMTA_E_NONE;
  }
  return ZEMTA_E_NOT_FOUND;
}

std::vector<std::string> OamEngine::describe() {
  syncIfStale();
  std::vector<std::string> lines;
  char buf[256];
  snprintf(buf, sizeof buf,
           "oam: %zu MEPs, %zu remote MEPs, %zu protection groups; CCMs sent %llu received %llu, send failures %llu",
           meps_.size(), rmps_.size(), groups_.size(), static_cast<unsigned long long>(counters_.ccmsSent),
           static_cast<unsigned long long>(counters_.ccmsReceived),
           static_cast<unsigned long long>(counters_.sendFailures));
  lines.push_back(buf);
  snprintf(buf, sizeof buf, "oam: CCM lateness p50 %llu us, p99 %llu us, max %llu us over %llu CCMs",
           static_cast<unsigned long long>(lateness_.percentileUs(0.5)),
           static_cast<unsigned long long>(lateness_.percentileUs(0.99)),
           static_cast<unsigned long long>(lateness_.maxUs), static_cast<unsigned long long>(lateness_.samples));
  lines.push_back(buf);
  uint64_t lost = 0;
  for (const auto& [id, r] : rmps_) lost += r.state.state == ZEMTA_OAM_RMP_LOST;
  snprintf(buf, sizeof buf, "oam: remote MEPs lost %llu; frames taken %llu, dropped by level %llu, LBRs sent %llu",
           static_cast<unsigned long long>(lost), static_cast<unsigned long long>(counters_.framesTaken),
           static_cast<unsigned long long>(counters_.framesDroppedByLevel),
           static_cast<unsigned long long>(counters_.lbrsSent));
  lines.push_back(buf);
  return lines;
}

}  // namespace zemta::oam
