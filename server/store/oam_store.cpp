// SPDX-License-Identifier: Apache-2.0
#include "store/oam_store.h"

namespace zemta {
namespace {

// The mlpRole value that getMlpGroup looks for when picking a primary member.
constexpr uint32_t kMlpRolePrimary = 1;

// Get as the OAM tables answer it: the configuration, and a status
// carrying the reference count.
template <typename Entry, typename Status>
int32_t getEntry(const RefTable<Entry>& table, uint32_t key, typename Entry::ConfigType* config,
                 Status* status) {
  const Entry* e = table.read(key, config);
  if (!e) return ZEMTA_E_NOT_FOUND;
  // The status is optional; it is zeroed first so that every field other than refCount reads 0.
  if (status) {
    *status = Status{};
    status->refCount = e->refCount;
  }
  return ZEMTA_E_NONE;
}

}  // namespace

int32_t OamStore::addMeg(uint32_t megIndex, const zemtaOamMegConfig_t& config) {
  // Bumped before the outcome is known, so a call that fails still advances the generation. The
  // same holds for every mutator below.
  ++generation_;
  return megs_.add(megIndex, config);
}

int32_t OamStore::removeMeg(uint32_t megIndex) {
  ++generation_;
  return megs_.remove(megIndex);
}

int32_t OamStore::addMep(uint32_t lmepId, const zemtaOamMepConfig_t& config) {
  ++generation_;
  // The duplicate check runs before the MEG check, so a taken key reports ZEMTA_E_EXISTS even when
  // the MEG is also missing.
  if (meps_.contains(lmepId)) return ZEMTA_E_EXISTS;
  if (!megs_.contains(config.megIndex)) return ZEMTA_E_DEPENDENCY;
  int32_t rc = meps_.add(lmepId, config);
  // The MEG is held only after the add succeeded, so a refused add leaves no stray count on it.
  if (rc == ZEMTA_E_NONE) megs_.hold(config.megIndex);
  return rc;
}

int32_t OamStore::removeMep(uint32_t lmepId) {
  ++generation_;
  // The callback receives the entry being removed and drops the hold its configuration had on the
  // MEG.
  return meps_.remove(lmepId, [this](const auto& e) { megs_.release(e.config.megIndex); });
}

int32_t OamStore::addMip(uint32_t localMpId, const zemtaOamMipConfig_t& config) {
  ++generation_;
  if (mips_.contains(localMpId)) return ZEMTA_E_EXISTS;
  if (!megs_.contains(config.megIndex)) return ZEMTA_E_DEPENDENCY;
  int32_t rc = mips_.add(localMpId, config);
  if (rc == ZEMTA_E_NONE) megs_.hold(config.megIndex);
  return rc;
}

int32_t OamStore::removeMip(uint32_t localMpId) {
  ++generation_;
  return mips_.remove(localMpId, [this](const auto& e) { megs_.release(e.config.megIndex); });
}

int32_t OamStore::addRemoteMp(uint32_t rmpId, const zemtaOamRemoteMpConfig_t& config) {
  ++generation_;
  if (remoteMps_.contains(rmpId)) return ZEMTA_E_EXISTS;
  if (!meps_.contains(config.lmepId)) return ZEMTA_E_DEPENDENCY;
  // Remote MPs sit in a plain OrderedTable, so nothing counts references to them and they can
  // always be removed. The insert result can be ignored because contains() already ruled out a
  // duplicate.
  remoteMps_.insert(rmpId, config);
  meps_.hold(config.lmepId);
  return ZEMTA_E_NONE;
}

int32_t OamStore::removeRemoteMp(uint32_t rmpId) {
  ++generation_;
  const zemtaOamRemoteMpConfig_t* c = remoteMps_.get(rmpId);
  if (!c) return ZEMTA_E_NOT_FOUND;
  // The hold is released before the erase, because c points into remoteMps_ and would dangle once
  // the entry is erased.
  meps_.release(c->lmepId);
  remoteMps_.erase(rmpId);
  return ZEMTA_E_NONE;
}

int32_t OamStore::addMlpGroup(uint32_t mlpIndex, const zemtaOamMlpGroupConfig_t& config) {
  ++generation_;
  OamMlpGroup g;
  g.config = config;
  // A group names no other entry, so creating one only fails on a taken key, reported when insert
  // returns false.
  return mlpGroups_.insert(mlpIndex, g) ? ZEMTA_E_NONE : ZEMTA_E_EXISTS;
}

int32_t OamStore::removeMlpGroup(uint32_t mlpIndex) {
  ++generation_;
  const OamMlpGroup* g = mlpGroups_.get(mlpIndex);
  if (!g) return ZEMTA_E_NOT_FOUND;
  // Each membership holds a reference on its MEP, not on the group. Members must therefore be
  // removed first, or their MEP holds would never be released.
  if (!g->members.empty()) return ZEMTA_E_IN_USE;
  mlpGroups_.erase(mlpIndex);
  return ZEMTA_E_NONE;
}

int32_t OamStore::addMlpMember(uint32_t mlpIndex, uint32_t lmepId) {
  ++generation_;
  OamMlpGroup* g = mlpGroups_.get(mlpIndex);
  if (!g) return ZEMTA_E_NOT_FOUND;
  if (!meps_.contains(lmepId)) return ZEMTA_E_DEPENDENCY;
  // A false from insert means the MEP is already a member. Holding only after a successful insert
  // keeps exactly one hold per membership, so a MEP in groups 1 and 2 carries two.
  if (!g->members.insert(lmepId, true)) return ZEMTA_E_EXISTS;
  meps_.hold(lmepId);
  return ZEMTA_E_NONE;
}

int32_t OamStore::removeMlpMember(uint32_t mlpIndex, uint32_t lmepId) {
  ++generation_;
  OamMlpGroup* g = mlpGroups_.get(mlpIndex);
  // A missing group and a MEP that is not a member give the same ZEMTA_E_NOT_FOUND.
  if (!g || !g->members.erase(lmepId)) return ZEMTA_E_NOT_FOUND;
  meps_.release(lmepId);
  return ZEMTA_E_NONE;
}

int32_t OamStore::getMeg(uint32_t megIndex, zemtaOamMegConfig_t* config,
                         zemtaOamMegStatus_t* status) const {
  return getEntry(megs_, megIndex, config, status);
}

int32_t OamStore::nextMeg(uint32_t megIndex, uint32_t* next) const {
  return megs_.nextKey(megIndex, next);
}

int32_t OamStore::getMep(uint32_t lmepId, zemtaOamMepConfig_t* config,
                         zemtaOamMepStatus_t* status) const {
  return getEntry(meps_, lmepId, config, status);
}

int32_t OamStore::nextMep(uint32_t lmepId, uint32_t* next) const {
  return meps_.nextKey(lmepId, next);
}

int32_t OamStore::getMip(uint32_t localMpId, zemtaOamMipConfig_t* config,
                         zemtaOamMipStatus_t* status) const {
  return getEntry(mips_, localMpId, config, status);
}

int32_t OamStore::nextMip(uint32_t localMpId, uint32_t* next) const {
  return mips_.nextKey(localMpId, next);
}

int32_t OamStore::getRemoteMp(uint32_t rmpId, zemtaOamRemoteMpConfig_t* config) const {
  const zemtaOamRemoteMpConfig_t* c = remoteMps_.get(rmpId);
  if (!c) return ZEMTA_E_NOT_FOUND;
  if (config) *config = *c;
  return ZEMTA_E_NONE;
}

int32_t OamStore::nextRemoteMp(uint32_t rmpId, uint32_t* next) const {
  return remoteMps_.nextKey(rmpId, next);
}

int32_t OamStore::getMlpGroup(uint32_t mlpIndex, zemtaOamMlpGroupConfig_t* config,
                              zemtaOamMlpGroupStatus_t* status) const {
  const OamMlpGroup* g = mlpGroups_.get(mlpIndex);
  if (!g) return ZEMTA_E_NOT_FOUND;
  if (config) *config = g->config;
  if (status) {
    *status = zemtaOamMlpGroupStatus_t{};
    status->memberCount = static_cast<uint32_t>(g->members.size());
    status->refCount = status->memberCount;
    // Fallback order, traced for members {3,5,8}: activeLmepId starts as 3. If active is 8, 8 is
    // returned at once. If active is 0, or names a removed member, the loop picks 5 when MEP 5 is
    // primary; otherwise 3 stays.
    if (!g->members.empty()) status->activeLmepId = g->members.begin()->first;
    if (g->active && g->members.contains(g->active)) {
      status->activeLmepId = g->active;
      return ZEMTA_E_NONE;
    }
    for (const auto& [lmepId, unused] : g->members) {
      const RefEntry<zemtaOamMepConfig_t>* mep = meps_.get(lmepId);
      if (mep && mep->config.mlpRole == kMlpRolePrimary) {
        status->activeLmepId = lmepId;
        break;
      }
    }
  }
  return ZEMTA_E_NONE;
}

int32_t OamStore::nextMlpGroup(uint32_t mlpIndex, uint32_t* next) const {
  return mlpGroups_.nextKey(mlpIndex, next);
}

int32_t OamStore::getMlpMember(uint32_t mlpIndex, uint32_t lmepId) const {
  const OamMlpGroup* g = mlpGroups_.get(mlpIndex);
  return g && g->members.contains(lmepId) ? ZEMTA_E_NONE : ZEMTA_E_NOT_FOUND;
}

int32_t OamStore::nextMlpMember(uint32_t mlpIndex, uint32_t lmepId, uint32_t* next) const {
  const OamMlpGroup* g = mlpGroups_.get(mlpIndex);
  if (!g) return ZEMTA_E_NOT_FOUND;
  return g->members.nextKey(lmepId, next);
}

namespace {

// An entry that names one in `table` now names `to` instead of `from`: the
// reference moves with it.
template <typename Entry>
int32_t moveRef(RefTable<Entry>& table, uint32_t from, uint32_t to) {
  // When the entry keeps naming the same target, nothing moves. This also skips the existence
  // check, which the already-held target passes anyway.
  if (from == to) return ZEMTA_E_NONE;
  if (!table.contains(to)) return ZEMTA_E_DEPENDENCY;
  // Only reached once the new target is known to exist, so a refused move changes no count.
  table.release(from);
  table.hold(to);
  return ZEMTA_E_NONE;
}

// A MEP or MIP takes a new configuration, its MEG reference moving with it.
template <typename Entry, typename Meg>
int32_t modifyUnderMeg(RefTable<Entry>& table, RefTable<Meg>& megs, uint32_t key,
                       const decltype(Entry::config)& config) {
  auto* e = table.get(key);
  if (!e) return ZEMTA_E_NOT_FOUND;
  int32_t rc = moveRef(megs, e->config.megIndex, config.megIndex);
  // The configuration is replaced only after the reference moved. On ZEMTA_E_DEPENDENCY, both the
  // entry and the counts stay as they were.
  if (rc == ZEMTA_E_NONE) e->config = config;
  return rc;
}

}  // namespace

int32_t OamStore::modifyMeg(uint32_t megIndex, const zemtaOamMegConfig_t& config) {
  ++generation_;
  // A MEG names no other entry, so replacing its configuration moves no reference.
  return megs_.replace(megIndex, config);
}

int32_t OamStore::modifyMep(uint32_t lmepId, const zemtaOamMepConfig_t& config) {
  ++generation_;
  return modifyUnderMeg(meps_, megs_, lmepId, config);
}

int32_t OamStore::modifyMip(uint32_t localMpId, const zemtaOamMipConfig_t& config) {
  ++generation_;
  return modifyUnderMeg(mips_, megs_, localMpId, config);
}

int32_t OamStore::modifyRemoteMp(uint32_t rmpId, const zemtaOamRemoteMpConfig_t& config) {
  ++generation_;
  auto* c = remoteMps_.get(rmpId);
  if (!c) return ZEMTA_E_NOT_FOUND;
  // The remote MP's hold moves between MEPs in the same way that modifyUnderMeg moves a MEG hold.
  int32_t rc = moveRef(meps_, c->lmepId, config.lmepId);
  if (rc == ZEMTA_E_NONE) *c = config;
  return rc;
}

int32_t OamStore::modifyMlpGroup(uint32_t mlpIndex, const zemtaOamMlpGroupConfig_t& config) {
  ++generation_;
  auto* g = mlpGroups_.get(mlpIndex);
  if (!g) return ZEMTA_E_NOT_FOUND;
  // The group configuration names no entry, so it is overwritten directly; members and the active
  // choice are kept.
  g->config = config;
  return ZEMTA_E_NONE;
}

}  // namespace zemta
