// SPDX-License-Identifier: Apache-2.0
// 1:1 protection groups and the liveness ports that follow them, and the
// API's side of the engine: state, loopback, the shell's lines.
#include <cstdio>

#include "decode.h"
#include "oam/oam_engine_parts.h"

namespace zemta::oam {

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

// Writes the new member into the store and marks the liveness routes dirty but does not rebuild
// them; the caller does that, once, after all groups are done. Clearing hold-off and
// wait-to-restore here means any timer still queued for the group finds nothing running when it
// fires.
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

// Only 1:1 groups (arch 0) with both members set are run. A group with hold-off time 0 switches in
// the same pass and pushes no deadline, because holdOffUntilUs is then nowUs and nowUs + kEarlyUs
// already passes it.
void OamEngine::evaluateGroups(uint64_t nowUs) {
  bool moved = false;
  for (auto& [index, g] : groups_) {
    if (g.config.arch != 0 || !g.working || !g.protection) continue;
    // signalFail reports failure for a MEP the engine does not have, for one whose port is down,
    // and for one with any remote MEP lost.
    bool sfW = signalFail(g.working), sfP = signalFail(g.protection);
    if (g.active == g.working) {
      g.wtr = false;
      // Stays on working unless working fails and protection is fine; if both fail, any hold-off
      // under way is dropped.
      if (!sfW || sfP) {
        g.holdOff = false;
        continue;
      }
      // Hold-off counts milliseconds: for example, 100 gives 100000 µs, so a working failure first
      // seen at t=5000000 µs switches at t=5100000 µs.
      uint64_t holdUs = uint64_t{g.config.holdOffTime} * 1000;
      // The end is fixed when the failure is first seen; later passes during the same failure do
      // not move it out.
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
      // Taken when the active member is anything but working, including no member yet.
      g.holdOff = false;
      // Protection failed while working is fine: back to working at once, with no hold-off or
      // wait-to-restore.
      if (sfP && !sfW) {
        switchTo(g, g.working, nowUs, "protection path failed");
        moved = true;
        continue;
      }
      // A non-revertive group stays on protection after working recovers; working failing again
      // cancels any wait-to-restore.
      if (sfW || !g.config.revertiveMode) {
        g.wtr = false;
        continue;
      }
      if (!g.wtr) {
        g.wtr = true;
        // Wait-to-restore counts seconds: for example, 300 gives 300000000 µs.
        g.wtrUntilUs = nowUs + uint64_t{g.config.wtrTime} * 1000000;
        if (g.config.wtrTime) push(g.wtrUntilUs, Due::Group, index);
      }
      if (nowUs + kEarlyUs >= g.wtrUntilUs) {
        switchTo(g, g.working, nowUs, "working path restored");
        moved = true;
      }
    }
  }
  // One route rebuild for all switches of this pass.
  if (moved) routeLiveness();
}

// Member MEP to group, for each group member; a MEP listed in two groups keeps whichever group the
// map visits last. Only MEPs whose liveness port id has the liveness type get a route, and a later
// MEP with the same liveness port overwrites an earlier one.
void OamEngine::routeLiveness() {
  std::unordered_map<uint32_t, uint32_t> groupOf;
  for (const auto& [index, g] : groups_) {
    if (g.working) groupOf[g.working] = index;
    if (g.protection) groupOf[g.protection] = index;
  }
  auto portOf = [&](uint32_t lmepId) { return meps_.at(lmepId).config.ifIndex; };
  routesDirty_ = false;
  // Read by the forwarding path: made aside, swapped in with the gate closed.
  decltype(tables_.liveness) liveness;
  for (const auto& [id, m] : meps_) {
    if (portid::type(m.config.livenessPortId) != ZEMTA_PORT_TYPE_LIVENESS) continue;
    Tables::LivenessRoute route;
    auto g = groupOf.find(id);
    if (g != groupOf.end()) {
      const Group& grp = groups_.at(g->second);
      // A group that is not 1:1 lists working's port, then protection's if set.
      if (grp.config.arch != 0) {
        route.ports[route.count++] = portOf(grp.working);
        if (grp.protection) route.ports[route.count++] = portOf(grp.protection);
      } else {
        // A 1:1 group routes to its active member, or to working before any member is active.
        route.ports[route.count++] = portOf(grp.active ? grp.active : grp.working);
      }
    } else {
      bool lost = false;
      for (uint32_t r : m.rmps) lost |= rmps_.at(r).state.state == ZEMTA_OAM_RMP_LOST;
      // A MEP outside any group routes to its own port only while none of its remote MEPs is lost;
      // otherwise the route has no ports.
      if (!lost) route.ports[route.count++] = m.config.ifIndex;
    }
    liveness[m.config.livenessPortId] = route;
  }
  // The previous routes land in the local and are freed after the hold ends, since locals are
  // destroyed in reverse order.
  ForwardingGate::Hold hold(tables_.gate);
  tables_.liveness.swap(liveness);
}

// ---- the API's side ----

int32_t OamEngine::mepState(uint32_t lmepId, zemtaOamMepState_t* out) {
  syncIfStale();
  auto it = meps_.find(lmepId);
  // Known to the store but not to the engine is an internal error; unknown to both is not found.
  if (it == meps_.end()) return tables_.oam.getMep(lmepId, nullptr, nullptr) == ZEMTA_E_NONE ? ZEMTA_E_INTERNAL
                                                                                     : ZEMTA_E_NOT_FOUND;
  const Mep& m = it->second;
  *out = m.state;
  // Defects are worked out at the time of asking, not kept.
  out->defects = defectsOf(m);
  out->flags = m.intervalUs && hasWire(m) ? ZEMTA_OAM_MEP_SENDING : 0;
  // RDI is shown only while the MEP sends CCMs and has a defect other than a remote one.
  if (out->flags && (out->defects & kRdiDefects)) out->flags |= ZEMTA_OAM_MEP_RDI;
  return ZEMTA_E_NONE;
}

int32_t OamEngine::remoteMpState(uint32_t rmpId, zemtaOamRemoteMpState_t* out) {
  syncIfStale();
  auto it = rmps_.find(rmpId);
  if (it == rmps_.end()) {
    // A remote MIP (or one whose MEP is gone) is never checked.
    if (tables_.oam.getRemoteMp(rmpId, nullptr) != ZEMTA_E_NONE) return ZEMTA_E_NOT_FOUND;
    *out = zemtaOamRemoteMpState_t{};
    // Zeroed state stamped with the current time.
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
  if (!hasWire(m)) return ZEMTA_E_UNAVAIL;
  uint8_t frame[kLbmFrameMax];
  // The CCM priority is capped at 7, the largest value a VLAN tag's priority can hold.
  FrameHead eth{mac, m.config.macAddr, m.vlan(), static_cast<uint8_t>(std::min<uint32_t>(m.config.ccmPriority, 7))};
  uint32_t id = m.nextTransaction++;
  size_t len = buildLbm(eth, m.level(), id, frame);
  // Remembered first: a reply can come back within the send (an up MEP's
  // message looped through this very switch).
  m.loopbacks.push_back({id, clock_.nowUs(), false, 0});
  // Only the newest 64 are kept; a reply to an older id is then answered as not found.
  if (m.loopbacks.size() > kLoopbacksKept) m.loopbacks.pop_front();
  int32_t rc = send(m.config.ifIndex, m.up(), frame, len);
  if (rc != ZEMTA_E_NONE) {
    ++counters_.sendFailures;
    // The transaction stays remembered, but no id is given back to the caller.
    return ZEMTA_E_UNAVAIL;
  }
  *transactionId = id;
  return ZEMTA_E_NONE;
}

// No sync with the store: it reads only remembered transactions. Returns EMPTY while a transaction
// awaits its reply.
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
  // snprintf truncates any line longer than the buffer.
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
  // Counted at the time of the call, from each remote MEP's state.
  for (const auto& [id, r] : rmps_) lost += r.state.state == ZEMTA_OAM_RMP_LOST;
  snprintf(buf, sizeof buf,
           "oam: remote MEPs lost %llu; frames taken %llu, dropped by level %llu, notes lost %llu, LBRs sent %llu",
           static_cast<unsigned long long>(lost), static_cast<unsigned long long>(counters_.framesTaken.get()),
           static_cast<unsigned long long>(counters_.framesDroppedByLevel.get()),
           static_cast<unsigned long long>(counters_.notesLost), static_cast<unsigned long long>(counters_.lbrsSent));
  lines.push_back(buf);
  return lines;
}

}  // namespace zemta::oam
