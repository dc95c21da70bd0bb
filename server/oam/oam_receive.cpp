// SPDX-License-Identifier: Apache-2.0
// OAM frames in: sorted on the forwarding path (take), applied on the
// control side (apply), and the defects they and their absence raise.
#include "oam/oam_engine_parts.h"

#include "frame_text.h"

namespace zemta::oam {
namespace {

// Text for log lines; any bit not listed reads as plain "defect".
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

// ---- the forwarding path's side ----

const OamEngine::Point* OamEngine::levelPoint(const std::vector<Point>& points, uint8_t level,
                                              bool mepsOnly) const {
  // The first point in the vector wins when several share a level; mepsOnly skips MIPs.
  for (const Point& p : points)
    if (p.level == level && (p.mep || !mepsOnly)) return &p;
  return nullptr;
}

// Reads what the last rebuild left: the forwarding path never rebuilds
// (every change of the tables brings the engine in line at once).
bool OamEngine::take(uint32_t port, const dp::Packet& pkt, bool egress, dp::OamNote* out, bool* noted) {
  // True means the frame stops here and is not forwarded; *noted is set only when a note was
  // written.
  if (points_.empty()) return false;
  // The outer tag's VLAN id (low 12 bits of the TCI), or 0 for an untagged frame, as pointKey
  // expects.
  uint16_t vlan = pkt.tagCount ? static_cast<uint16_t>(pkt.tags[0].tci & 0x0fff) : 0;
  auto it = points_.find(pointKey(port, vlan, egress));
  if (it == points_.end()) return false;
  const uint8_t* pdu = pkt.data + pkt.payloadOffset;
  size_t len = pkt.len - pkt.payloadOffset;
  CfmHeader h;
  // A frame that is not a readable CFM frame goes on being forwarded.
  if (!parseCfmHeader(pdu, len, &h)) return false;
  const std::vector<Point>& points = it->second;
  // Only the header is written: the frame's bytes only for a reply.
  auto note = [&](NoteKind kind, const Point& p) -> dp::OamNote& {
    dp::OamNote& n = *out;
    *noted = true;
    n.kind = kind;
    n.mep = p.mep;
    n.maidMatches = false;
    n.flags = h.flags;
    n.mepId = 0;
    n.frameLen = n.pduOffset = 0;
    n.id = p.id;
    n.port = port;
    n.sequence = 0;
    memcpy(n.src, pkt.src, 6);
    n.atUs = clock_.nowUs();
    return n;
  };
  auto keepFrame = [&](dp::OamNote& n) {
    n.frameLen = static_cast<uint16_t>(pkt.serialize(n.frame));
    // The PDU's place in the copied frame: 14 plus 4 per tag, so one tag gives 18.
    n.pduOffset = static_cast<uint16_t>(14 + 4u * pkt.tagCount);
  };
  // A MEP at the frame's exact level consumes every opcode, even a CCM that fails to parse or an
  // LBM not meant for it; those leave no note.
  if (const Point* mep = levelPoint(points, h.level, true)) {
    ++counters_.framesTaken;
    switch (h.opcode) {
      case kOpCcm: {
        CcmFields f;
        if (!parseCcm(pdu, len, h, &f)) break;
        dp::OamNote& n = note(kNoteCcm, *mep);
        n.sequence = f.sequence;
        n.mepId = f.mepId;
        // The MAID is compared here so that apply needs only the yes or no.
        n.maidMatches = memcmp(f.maid, mep->maid, kMaidLen) == 0;
        break;
      }
      case kOpLbm:
        // An LBM is answered only if it is sent to this MEP's MAC or to the CFM group address of
        // its level, and fits the note's frame buffer.
        if ((memcmp(pkt.dst, mep->mac, 6) == 0 || isCfmGroupMac(pkt.dst, h.level)) &&
            pkt.wireLength() <= kMaxLoopbackFrame)
          keepFrame(note(kNoteLbm, *mep));
        break;
      case kOpLbr: {
        uint32_t id;
        // An LBR must be sent to this MEP's MAC; its transaction id travels in the note's sequence
        // field.
        if (memcmp(pkt.dst, mep->mac, 6) == 0 && parseLoopbackId(pdu, len, h, &id))
          note(kNoteLbr, *mep).sequence = id;
        break;
      }
      default: break;  // consumed: this MEP handles no other message
    }
    return true;
  }
  // A frame below the level of a MEP here leaked out of a lower domain.
  const Point* lowest = nullptr;
  // The lowest MEP above the frame's level takes the blame. For example, with MEPs at levels 3 and
  // 5, a level-2 CCM is charged to the level-3 MEP.
  for (const Point& p : points)
    if (p.mep && p.level > h.level && (!lowest || p.level < lowest->level)) lowest = &p;
  if (lowest) {
    ++counters_.framesDroppedByLevel;
    // Any leaked frame is consumed, but only a CCM raises the level cross-connect.
    if (h.opcode == kOpCcm) note(kNoteLowerCcm, *lowest);
    return true;
  }
  // With no MEP at or above the frame's level, only an LBM sent to a MIP's MAC at that level stops
  // here; an oversized one is consumed without reply, and everything else is forwarded.
  if (h.opcode == kOpLbm) {
    for (const Point& p : points) {
      if (p.mep || p.level != h.level || memcmp(pkt.dst, p.mac, 6) != 0) continue;
      if (pkt.wireLength() > kMaxLoopbackFrame) return true;
      ++counters_.framesTaken;
      keepFrame(note(kNoteLbm, p));
      return true;
    }
  }
  return false;
}

void OamEngine::batchDone() {
  // Skips the work while the polling flag is set, so it cannot re-enter a run already under way.
  if (polling_) return;
  polling_ = true;
  uint64_t now = clock_.nowUs();
  // Groups are evaluated once per batch, not per note; arm then covers any deadlines the notes
  // pushed.
  evaluateGroups(now);
  if (routesDirty_) routeLiveness();
  arm(now);
  polling_ = false;
}

void OamEngine::notesLost(uint64_t count) { counters_.notesLost += count; }

void OamEngine::apply(const dp::OamNote& n) {
  ++counters_.notesApplied;
  const uint64_t nowUs = clock_.nowUs();
  // LBMs come first because the point may be a MIP, which has no entry in meps_.
  if (n.kind == kNoteLbm) {
    uint8_t self[6];
    uint32_t port = n.port;
    // The reply leaves by the port the message arrived on; a MIP replies as a down point.
    bool up = false;
    if (n.mep) {
      auto it = meps_.find(n.id);
      if (it == meps_.end()) return;
      memcpy(self, it->second.config.macAddr, 6);
      up = it->second.up();
      // Counted on the MEP before the send, whatever its outcome.
      ++it->second.state.lbrsSent;
    } else {
      zemtaOamMipConfig_t c;
      if (tables_.oam.getMip(n.id, &c, nullptr) != ZEMTA_E_NONE) return;
      memcpy(self, c.macAddr, 6);
    }
    uint8_t reply[dp::OamNote::kMaxFrame];
    // The reply has the same length as the message.
    buildLbr(n.frame, n.frameLen, n.pduOffset, self, reply);
    if (send(port, up, reply, n.frameLen) == ZEMTA_E_NONE) ++counters_.lbrsSent;
    else ++counters_.sendFailures;
    return;
  }
  auto it = meps_.find(n.id);
  // A note for a MEP removed since take() is dropped.
  if (it == meps_.end()) return;
  Mep& m = it->second;
  switch (n.kind) {
    case kNoteLowerCcm:
      ++m.state.crossConnectCcms;
      timedDefect(m, ZEMTA_OAM_DEFECT_XCON_LEVEL, nowUs);
      return;
    case kNoteLbr:
      for (auto& lb : m.loopbacks)
        if (lb.id == n.sequence && !lb.replied) {
          lb.replied = true;
          // Round trip from the note's time, taken on the forwarding path, back to the send time,
          // kept between 0 and UINT32_MAX; an id already replied to is not touched again.
          lb.rttUs = static_cast<uint32_t>(std::min<uint64_t>(n.atUs - std::min(n.atUs, lb.sentUs), UINT32_MAX));
          ++m.state.lbrsReceived;
        }
      return;
    default: break;
  }
  // A CCM at the MEP's level.
  ++m.state.ccmsReceived;
  ++counters_.ccmsReceived;
  // A CCM from another MAID is counted and checked no further.
  if (!n.maidMatches) {
    ++m.state.crossConnectCcms;
    timedDefect(m, ZEMTA_OAM_DEFECT_XCON_MAID, nowUs);
    return;
  }
  Rmp* r = nullptr;
  // A CCM carrying the MEP's own id counts as unknown, even if a remote MEP has that id.
  for (uint32_t id : m.rmps)
    if (rmps_.at(id).mepId == n.mepId) r = &rmps_.at(id);
  if (!r || n.mepId == m.config.mepId) {
    ++m.state.errorCcms;
    timedDefect(m, ZEMTA_OAM_DEFECT_UNKNOWN_MEP, nowUs);
    return;
  }
  // A wrong interval raises its defect but the CCM still counts as heard.
  if ((n.flags & 7) != (m.meg.ccmInterval & 7) || m.meg.ccmInterval > 7) {
    ++m.state.errorCcms;
    timedDefect(m, ZEMTA_OAM_DEFECT_INTERVAL, nowUs);
  }
  ++r->state.ccmsReceived;
  // Only exactly one more than the last is in order: last 41, then 43 makes one error. Unsigned
  // wrap makes 0 follow 4294967295. haveSequence stays set through a loss, so the gap is counted
  // when the remote MEP returns.
  if (r->haveSequence && n.sequence != r->state.lastSequence + 1) {
    ++r->state.sequenceErrors;
    ++m.state.sequenceErrors;
  }
  r->haveSequence = true;
  r->state.lastSequence = n.sequence;
  r->sinceUs = n.atUs;
  // At least 1, so 0 can stand for never heard.
  r->state.lastHeardMs = std::max<uint64_t>(n.atUs / 1000, 1);
  memcpy(r->state.macAddr, n.src, 6);
  if (r->state.state != ZEMTA_OAM_RMP_UP) {
    bool wasLost = r->state.state == ZEMTA_OAM_RMP_LOST;
    r->state.state = ZEMTA_OAM_RMP_UP;
    // The new route is worked out in batchDone, after the batch.
    routesDirty_ = true;
    log_.msg(Severity::Notice, "OAM: MEP %u hears remote MEP %u (rmp %u, %s)", m.lmepId, r->mepId,
             r->rmpId, macText(n.src).c_str());
    // A lost remote MEP has no deadline left; a waiting one keeps its own.
    if (wasLost) {
      raise(ZEMTA_OAM_EVENT_CLEARED, m.lmepId, r->rmpId, ZEMTA_OAM_DEFECT_LOC, r->mepId, nowUs);
      // The loss deadline counts from this CCM's time.
      if (m.intervalUs) push(r->sinceUs + lossAfterUs(m.intervalUs), Due::Loss, r->rmpId);
    }
  }
  bool rdi = (n.flags & kFlagRdi) != 0;
  // Only a change raises an event, not every CCM carrying RDI.
  if (rdi != (r->state.rdi != 0)) {
    r->state.rdi = rdi;
    log_.msg(rdi ? Severity::Warning : Severity::Notice, "OAM: MEP %u: remote MEP %u %s RDI", m.lmepId,
             r->mepId, rdi ? "sends" : "no longer sends");
    raise(rdi ? ZEMTA_OAM_EVENT_RAISED : ZEMTA_OAM_EVENT_CLEARED, m.lmepId, r->rmpId,
          ZEMTA_OAM_DEFECT_RDI, r->mepId, nowUs);
  }
}

// ---- defects ----

void OamEngine::checkLoss(Rmp& r, uint64_t nowUs) {
  Mep& m = meps_.at(r.lmepId);
  // A MEP that sends no CCMs never declares its remote MEPs lost.
  if (!m.intervalUs) return;
  uint64_t deadline = r.sinceUs + lossAfterUs(m.intervalUs);
  // Heard since this deadline was pushed: a new deadline is pushed from the last hearing. For
  // example, with a 10000 µs interval, heard at 110000 gives 145000.
  if (nowUs + kEarlyUs < deadline) {
    push(deadline, Due::Loss, r.rmpId);  // heard meanwhile
    return;
  }
  // An already lost remote MEP gets no new deadline here; apply pushes one when it is heard again.
  if (r.state.state == ZEMTA_OAM_RMP_LOST) return;
  bool hadRdi = r.state.rdi != 0;
  r.state.state = ZEMTA_OAM_RMP_LOST;
  // No CCM is arriving to carry RDI, so it is cleared along with the loss.
  r.state.rdi = 0;
  log_.msg(Severity::Warning, "OAM: MEP %u lost remote MEP %u (rmp %u): not heard for 3.5 intervals",
           m.lmepId, r.mepId, r.rmpId);
  raise(ZEMTA_OAM_EVENT_RAISED, m.lmepId, r.rmpId, ZEMTA_OAM_DEFECT_LOC, r.mepId, nowUs);
  if (hadRdi) raise(ZEMTA_OAM_EVENT_CLEARED, m.lmepId, r.rmpId, ZEMTA_OAM_DEFECT_RDI, r.mepId, nowUs);
  routesDirty_ = true;
  evaluateGroups(nowUs);
  // Routes are rebuilt even when no group switched, because an ungrouped MEP's route depends on
  // its remote MEPs' loss alone.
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
  // 3.5 intervals, or 3.5 times the interval of code 4 when the MEP sends no CCMs.
  uint64_t span = lossAfterUs(m.intervalUs ? m.intervalUs : ccmIntervalUs(4));
  for (size_t i = 0; i < std::size(kTimedDefects); ++i) {
    if (kTimedDefects[i] != bit) continue;
    bool fresh = m.timedUntilUs[i] == 0;
    m.timedUntilUs[i] = nowUs + span;
    // Each renewal pushes a new deadline; earlier ones for the same MEP then find a later end and
    // clear nothing.
    push(nowUs + span, Due::Expire, m.lmepId);
    if (fresh) {
      log_.msg(Severity::Warning, "OAM: MEP %u: %s", m.lmepId, defectName(bit));
      raise(ZEMTA_OAM_EVENT_RAISED, m.lmepId, 0, bit, 0, nowUs);
    }
  }
}

void OamEngine::expireDefects(Mep& m, uint64_t nowUs) {
  for (size_t i = 0; i < std::size(kTimedDefects); ++i) {
    // Due within kEarlyUs counts as passed; renewed defects are left on.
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
  // The event carries milliseconds, truncated from microseconds.
  ev.timeMs = nowUs / 1000;
  events_.publishOamEvent(ev);
}

}  // namespace zemta::oam
