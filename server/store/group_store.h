// SPDX-License-Identifier: Apache-2.0
// The group table and each group's buckets, ordered by group ID, with the
// references that flows and other groups hold on each group.
// Used only from the event loop, so it takes no locks.
#pragma once

#include <cstdint>

#include "core/clock.h"
#include "store/ordered_table.h"
#include "zemta_api.h"

namespace zemta {

struct GroupRecord {
  uint64_t addedMs = 0;
  uint32_t refCount = 0;
  OrderedTable<uint32_t, zemtaGroupBucketEntry_t> buckets;
};

class GroupStore {
 public:
  explicit GroupStore(const Clock& clock) : clock_(clock) {}

  bool exists(uint32_t groupId) const { return groups_.contains(groupId); }
  // References held by flows (and chained groups) on a group that exists.
  void addRef(uint32_t groupId);
  void release(uint32_t groupId);

  const OrderedTable<uint32_t, GroupRecord>& groups() const { return groups_; }
  OrderedTable<uint32_t, GroupRecord>& groups() { return groups_; }

 private:
  const Clock& clock_;
  OrderedTable<uint32_t, GroupRecord> groups_;
};

}  // namespace zemta
