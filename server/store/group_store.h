// SPDX-License-Identifier: Apache-2.0
// The group table and each group's buckets, ordered by group ID, with the
// references that flows and other groups' buckets hold on each group.
// A group with references cannot be deleted; chains only run from multicast,
// L3 unicast and ECMP buckets down to lower group types, so they never loop.
// Used only from the event loop, so it takes no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/clock.h"
#include "store/ordered_table.h"
#include "store/port_table.h"
#include "zemta_api.h"

namespace zemta {

struct GroupRecord {
  uint64_t addedMs = 0;
  uint32_t refCount = 0;  // flows and buckets of other groups that point here
  OrderedTable<uint32_t, zemtaGroupBucketEntry_t> buckets;  // by bucket index
};

class GroupStore {
 public:
  // The table's bounds, so that clients cannot make the server grow without
  // limit: groups, and buckets of all groups together.
  static constexpr size_t kMaxGroups = 65536;
  static constexpr size_t kMaxBuckets = 262144;

  explicit GroupStore(const Clock& clock, size_t maxGroups = kMaxGroups,
                      size_t maxBuckets = kMaxBuckets)
      : clock_(clock), maxGroups_(maxGroups), maxBuckets_(maxBuckets) {}

  // ZEMTA_E_EXISTS for a duplicate; ZEMTA_E_PARAM for an ID that is not well
  // formed (unknown type, L2 interface with port 0 or VLAN 0 or 4095);
  // ZEMTA_E_DEPENDENCY for an L2 interface on a port the switch lacks;
  // ZEMTA_E_TABLE_FULL when the table holds its maximum of groups.
  [[nodiscard]] int32_t add(uint32_t groupId, const PortTable& ports);
  // ZEMTA_E_NOT_FOUND if absent, ZEMTA_E_IN_USE while referenced. Drops the
  // references its buckets held on other groups.
  [[nodiscard]] int32_t remove(uint32_t groupId);
  const GroupRecord* get(uint32_t groupId) const { return groups_.get(groupId); }
  // The first group above groupId, which need not exist; ZEMTA_E_NOT_FOUND at the end.
  [[nodiscard]] int32_t findNext(uint32_t groupId, uint32_t* nextId) const;
  [[nodiscard]] int32_t fillStats(uint32_t groupId, zemtaGroupStats_t* stats) const;

  // ZEMTA_E_NOT_FOUND without the bucket's group, ZEMTA_E_EXISTS for a taken
  // index, ZEMTA_E_PARAM for fields that do not suit the group's type,
  // ZEMTA_E_DEPENDENCY for a missing output port or referenced group,
  // ZEMTA_E_TABLE_FULL when all groups together hold the maximum of buckets.
  [[nodiscard]] int32_t addBucket(const zemtaGroupBucketEntry_t& bucket, const PortTable& ports);
  // The group's bucket with the lowest index, or the first above bucketIndex.
  [[nodiscard]] int32_t firstBucket(uint32_t groupId, zemtaGroupBucketEntry_t* out) const;
  [[nodiscard]] int32_t nextBucket(uint32_t groupId, uint32_t bucketIndex,
                                   zemtaGroupBucketEntry_t* out) const;

  // ZEMTA_E_NOT_FOUND without that bucket; drops the reference it held.
  [[nodiscard]] int32_t removeBucket(uint32_t groupId, uint32_t bucketIndex);
  // Replaces an existing bucket under the rules of addBucket.
  [[nodiscard]] int32_t modifyBucket(const zemtaGroupBucketEntry_t& bucket, const PortTable& ports);
  // Replaces all of a group's buckets at once: every new bucket is checked
  // (with distinct indices, each naming the group) before anything changes.
  [[nodiscard]] int32_t replaceBuckets(uint32_t groupId, const zemtaGroupBucketEntry_t* buckets,
                                       size_t count, const PortTable& ports);
  // Trades contents with another store (a state file applied whole).
  void swapContents(GroupStore& other) {
    std::swap(groups_, other.groups_);
    std::swap(buckets_, other.buckets_);
  }

  bool exists(uint32_t groupId) const { return groups_.contains(groupId); }
  // References held by flows (and chained buckets) on a group that exists.
  void addRef(uint32_t groupId);
  void release(uint32_t groupId);

  size_t size() const { return groups_.size(); }
  size_t bucketCount() const { return buckets_; }
  void clear() {
    groups_.clear();
    buckets_ = 0;
  }
  const OrderedTable<uint32_t, GroupRecord>& groups() const { return groups_; }

 private:
  int32_t checkBucket(const zemtaGroupBucketEntry_t& b, const PortTable& ports) const;

  const Clock& clock_;
  size_t maxGroups_;
  size_t maxBuckets_;
  size_t buckets_ = 0;
  OrderedTable<uint32_t, GroupRecord> groups_;
};

}  // namespace zemta
