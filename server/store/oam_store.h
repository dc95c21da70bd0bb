// SPDX-License-Identifier: Apache-2.0
// The OAM tables: MEG, MEP, MIP, remote MP, MLP groups and their members.
// Every reference names an entry that exists (a MEP or MIP its MEG, a remote
// MP its local MEP, a membership its MEP), and each entry counts the entries
// that name it, so nothing referenced can be removed. The API and the state
// loader change them through the same methods, so both check alike.
// Used only from the event loop, so it takes no locks.
#pragma once

#include <algorithm>
#include <cstdint>

#include "store/ordered_table.h"
#include "store/ref_table.h"
#include "zemta_api.h"

namespace zemta {

struct OamMlpGroup {
  zemtaOamMlpGroupConfig_t config{};
  // Member MEPs by local MEP id; each holds a reference on its MEP.
  OrderedTable<uint32_t, bool> members;
  // The member traffic goes to, as protection decided; 0 until it has.
  uint32_t active = 0;
};

class OamStore {
 public:
  // Each add fails with ZEMTA_E_EXISTS for a key in use and with
  // ZEMTA_E_DEPENDENCY when a named entry is missing; each remove with
  // ZEMTA_E_NOT_FOUND for a missing key and ZEMTA_E_IN_USE while other
  // entries name it.
  [[nodiscard]] int32_t addMeg(uint32_t megIndex, const zemtaOamMegConfig_t& config);
  [[nodiscard]] int32_t removeMeg(uint32_t megIndex);
  [[nodiscard]] int32_t addMep(uint32_t lmepId, const zemtaOamMepConfig_t& config);
  [[nodiscard]] int32_t removeMep(uint32_t lmepId);
  [[nodiscard]] int32_t addMip(uint32_t localMpId, const zemtaOamMipConfig_t& config);
  [[nodiscard]] int32_t removeMip(uint32_t localMpId);
  [[nodiscard]] int32_t addRemoteMp(uint32_t rmpId, const zemtaOamRemoteMpConfig_t& config);
  [[nodiscard]] int32_t removeRemoteMp(uint32_t rmpId);
  // A group is removed only once its members are.
  [[nodiscard]] int32_t addMlpGroup(uint32_t mlpIndex, const zemtaOamMlpGroupConfig_t& config);
  [[nodiscard]] int32_t removeMlpGroup(uint32_t mlpIndex);
  // ZEMTA_E_NOT_FOUND when the group is missing, ZEMTA_E_DEPENDENCY when the
  // MEP is, ZEMTA_E_EXISTS when it is a member already.
  [[nodiscard]] int32_t addMlpMember(uint32_t mlpIndex, uint32_t lmepId);
  // Replace an entry's configuration, keeping the references held on it; a
  // reference the configuration makes moves to the entry it now names.
  // ZEMTA_E_NOT_FOUND for a missing key, ZEMTA_E_DEPENDENCY for a missing
  // named entry (and then nothing changed).
  [[nodiscard]] int32_t modifyMeg(uint32_t megIndex, const zemtaOamMegConfig_t& config);
  [[nodiscard]] int32_t modifyMep(uint32_t lmepId, const zemtaOamMepConfig_t& config);
  [[nodiscard]] int32_t modifyMip(uint32_t localMpId, const zemtaOamMipConfig_t& config);
  [[nodiscard]] int32_t modifyRemoteMp(uint32_t rmpId, const zemtaOamRemoteMpConfig_t& config);
  [[nodiscard]] int32_t modifyMlpGroup(uint32_t mlpIndex, const zemtaOamMlpGroupConfig_t& config);
  [[nodiscard]] int32_t removeMlpMember(uint32_t mlpIndex, uint32_t lmepId);

  // Get: ZEMTA_E_NOT_FOUND for a missing key; null outputs are left alone.
  // NextGet: the first key above `key`, which need not exist;
  // ZEMTA_E_NOT_FOUND at the end.
  [[nodiscard]] int32_t getMeg(uint32_t megIndex, zemtaOamMegConfig_t* config,
                               zemtaOamMegStatus_t* status) const;
  [[nodiscard]] int32_t nextMeg(uint32_t megIndex, uint32_t* next) const;
  [[nodiscard]] int32_t getMep(uint32_t lmepId, zemtaOamMepConfig_t* config,
                               zemtaOamMepStatus_t* status) const;
  [[nodiscard]] int32_t nextMep(uint32_t lmepId, uint32_t* next) const;
  [[nodiscard]] int32_t getMip(uint32_t localMpId, zemtaOamMipConfig_t* config,
                               zemtaOamMipStatus_t* status) const;
  [[nodiscard]] int32_t nextMip(uint32_t localMpId, uint32_t* next) const;
  [[nodiscard]] int32_t getRemoteMp(uint32_t rmpId, zemtaOamRemoteMpConfig_t* config) const;
  [[nodiscard]] int32_t nextRemoteMp(uint32_t rmpId, uint32_t* next) const;
  // Status: memberCount counts the members; refCount counts the references
  // held on the group, which are its memberships (nothing else names a
  // group); activeLmepId is the member protection made active, else the
  // first member whose MEP has the primary role, else the first member, 0
  // without members.
  [[nodiscard]] int32_t getMlpGroup(uint32_t mlpIndex, zemtaOamMlpGroupConfig_t* config,
                                    zemtaOamMlpGroupStatus_t* status) const;
  [[nodiscard]] int32_t nextMlpGroup(uint32_t mlpIndex, uint32_t* next) const;
  // 0 when the MEP is a member of the group; ZEMTA_E_NOT_FOUND otherwise,
  // also when the group is missing.
  [[nodiscard]] int32_t getMlpMember(uint32_t mlpIndex, uint32_t lmepId) const;
  [[nodiscard]] int32_t nextMlpMember(uint32_t mlpIndex, uint32_t lmepId, uint32_t* next) const;

  // Grows with every change made through the methods above, so that who
  // keeps state beside the tables (the OAM engine) sees that they moved.
  uint64_t generation() const { return generation_; }
  // After the tables were swapped for others: newer than both were.
  void succeed(const OamStore& previous) {
    generation_ = std::max(generation_, previous.generation_) + 1;
  }
  // The protection's choice of member (not a change of the tables).
  void setActiveMember(uint32_t mlpIndex, uint32_t lmepId) {
    if (OamMlpGroup* g = mlpGroups_.get(mlpIndex)) g->active = lmepId;
  }

 private:
  RefTable<RefEntry<zemtaOamMegConfig_t>> megs_;
  RefTable<RefEntry<zemtaOamMepConfig_t>> meps_;
  // Nothing names a MIP, so its count stays 0.
  RefTable<RefEntry<zemtaOamMipConfig_t>> mips_;
  OrderedTable<uint32_t, zemtaOamRemoteMpConfig_t> remoteMps_;
  OrderedTable<uint32_t, OamMlpGroup> mlpGroups_;
  uint64_t generation_ = 0;
};

}  // namespace zemta
