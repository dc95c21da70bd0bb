// SPDX-License-Identifier: Apache-2.0
#include "store/group_store.h"

#include "decode.h"

namespace zemta {
namespace {

namespace gid = groupid;

// 0 means "no VLAN" in a tag and 4095 is reserved, so neither names a VLAN.
constexpr bool validVlan(uint32_t vlan) { return vlan >= 1 && vlan <= 4094; }

// The group type that a bucket of a chaining group type must point at:
// replication and next hops end in L2 interface groups, ECMP picks next hops.
constexpr uint32_t referencedType(uint32_t type) {
  return type == ZEMTA_GROUP_ECMP_SELECT ? ZEMTA_GROUP_L3_UNICAST : ZEMTA_GROUP_L2_INTERFACE;
}

}  // namespace

int32_t GroupStore::add(uint32_t groupId, const PortTable& ports) {
  uint32_t type = gid::type(groupId);
  if (type > ZEMTA_GROUP_TYPE_MAX) return ZEMTA_E_PARAM;
  if (type == ZEMTA_GROUP_L2_INTERFACE) {
    if (!validVlan(gid::vlan(groupId)) || gid::port(groupId) == 0) return ZEMTA_E_PARAM;
    if (!ports.exists(gid::port(groupId))) return ZEMTA_E_DEPENDENCY;
  }
  if (groups_.contains(groupId)) return ZEMTA_E_EXISTS;
  if (groups_.size() >= maxGroups_) return ZEMTA_E_TABLE_FULL;
  GroupRecord rec;
  rec.addedMs = clock_.nowMs();
  groups_.insert(groupId, rec);
  return ZEMTA_E_NONE;
}

int32_t GroupStore::remove(uint32_t groupId) {
  const GroupRecord* g = groups_.get(groupId);
  if (!g) return ZEMTA_E_NOT_FOUND;
  if (g->refCount > 0) return ZEMTA_E_IN_USE;
  // A group never references itself (references only go to lower types), so
  // releasing cannot touch the record being erased.
  if (gid::type(groupId) != ZEMTA_GROUP_L2_INTERFACE)
    for (const auto& [index, b] : g->buckets) release(b.referenceGroupId);
  buckets_ -= g->buckets.size();
  groups_.erase(groupId);
  return ZEMTA_E_NONE;
}

int32_t GroupStore::findNext(uint32_t groupId, uint32_t* nextId) const {
  return groups_.nextKey(groupId, nextId);
}

int32_t GroupStore::fillStats(uint32_t groupId, zemtaGroupStats_t* stats) const {
  const GroupRecord* g = groups_.get(groupId);
  if (!g) return ZEMTA_E_NOT_FOUND;
  *stats = zemtaGroupStats_t{};
  stats->refCount = g->refCount;
  stats->duration = static_cast<uint32_t>((clock_.nowMs() - g->addedMs) / 1000);
  stats->bucketCount = static_cast<uint32_t>(g->buckets.size());
  return ZEMTA_E_NONE;
}

int32_t GroupStore::checkBucket(const zemtaGroupBucketEntry_t& b, const PortTable& ports) const {
  uint32_t type = gid::type(b.groupId);
  if (type == ZEMTA_GROUP_L2_INTERFACE) {
    if (b.referenceGroupId != 0 || b.popVlanTag > 1) return ZEMTA_E_PARAM;
    // Port 0 stands for the group's own port, which add() checked.
    if (b.outputPort != 0 && !ports.exists(b.outputPort)) return ZEMTA_E_DEPENDENCY;
    return ZEMTA_E_NONE;
  }
  const GroupRecord* ref = groups_.get(b.referenceGroupId);
  if (gid::type(b.referenceGroupId) != referencedType(type)) return ZEMTA_E_PARAM;
  if (!ref) return ZEMTA_E_DEPENDENCY;
  // An L3 unicast bucket tags the frame for the L2 interface group it hands
  // it to; any other VLAN would leave on the wrong one. 0 keeps that VLAN.
  if (type == ZEMTA_GROUP_L3_UNICAST && b.vlanId != 0 && b.vlanId != gid::vlan(b.referenceGroupId))
    return ZEMTA_E_PARAM;
  return ZEMTA_E_NONE;
}

int32_t GroupStore::addBucket(const zemtaGroupBucketEntry_t& b, const PortTable& ports) {
  GroupRecord* g = groups_.get(b.groupId);
  if (!g) return ZEMTA_E_NOT_FOUND;
  if (g->buckets.contains(b.bucketIndex)) return ZEMTA_E_EXISTS;
  int32_t rc = checkBucket(b, ports);
  if (rc != ZEMTA_E_NONE) return rc;
  if (buckets_ >= maxBuckets_) return ZEMTA_E_TABLE_FULL;
  g->buckets.insert(b.bucketIndex, b);
  ++buckets_;
  if (gid::type(b.groupId) != ZEMTA_GROUP_L2_INTERFACE) addRef(b.referenceGroupId);
  return ZEMTA_E_NONE;
}

int32_t GroupStore::firstBucket(uint32_t groupId, zemtaGroupBucketEntry_t* out) const {
  const GroupRecord* g = groups_.get(groupId);
  if (!g || g->buckets.empty()) return ZEMTA_E_NOT_FOUND;
  *out = g->buckets.begin()->second;
  return ZEMTA_E_NONE;
}

int32_t GroupStore::nextBucket(uint32_t groupId, uint32_t bucketIndex,
                               zemtaGroupBucketEntry_t* out) const {
  const GroupRecord* g = groups_.get(groupId);
  if (!g) return ZEMTA_E_NOT_FOUND;
  const auto* next = g->buckets.findNext(bucketIndex);
  if (!next) return ZEMTA_E_NOT_FOUND;
  *out = next->second;
  return ZEMTA_E_NONE;
}

void GroupStore::addRef(uint32_t groupId) {
  if (GroupRecord* g = groups_.get(groupId)) ++g->refCount;
}

void GroupStore::release(uint32_t groupId) {
  if (GroupRecord* g = groups_.get(groupId); g && g->refCount > 0) --g->refCount;
}

namespace {

bool chains(uint32_t groupId) { return gid::type(groupId) != ZEMTA_GROUP_L2_INTERFACE; }

}  // namespace

int32_t GroupStore::removeBucket(uint32_t groupId, uint32_t bucketIndex) {
  GroupRecord* g = groups_.get(groupId);
  const zemtaGroupBucketEntry_t* b = g ? g->buckets.get(bucketIndex) : nullptr;
  if (!b) return ZEMTA_E_NOT_FOUND;
  if (chains(groupId)) release(b->referenceGroupId);
  g->buckets.erase(bucketIndex);
  --buckets_;
  return ZEMTA_E_NONE;
}

int32_t GroupStore::modifyBucket(const zemtaGroupBucketEntry_t& b, const PortTable& ports) {
  GroupRecord* g = groups_.get(b.groupId);
  zemtaGroupBucketEntry_t* old = g ? g->buckets.get(b.bucketIndex) : nullptr;
  if (!old) return ZEMTA_E_NOT_FOUND;
  int32_t rc = checkBucket(b, ports);
  if (rc != ZEMTA_E_NONE) return rc;
  if (chains(b.groupId)) {
    addRef(b.referenceGroupId);
    release(old->referenceGroupId);
  }
  *old = b;
  return ZEMTA_E_NONE;
}

int32_t GroupStore::replaceBuckets(uint32_t groupId, const zemtaGroupBucketEntry_t* buckets,
                                   size_t count, const PortTable& ports) {
  GroupRecord* g = groups_.get(groupId);
  if (!g) return ZEMTA_E_NOT_FOUND;
  OrderedTable<uint32_t, zemtaGroupBucketEntry_t> next;
  for (size_t i = 0; i < count; ++i) {
    const auto& b = buckets[i];
    if (b.groupId != groupId) return ZEMTA_E_PARAM;
    int32_t rc = checkBucket(b, ports);
    if (rc != ZEMTA_E_NONE) return rc;
    if (!next.insert(b.bucketIndex, b)) return ZEMTA_E_EXISTS;
  }
  if (buckets_ - g->buckets.size() + count > maxBuckets_) return ZEMTA_E_TABLE_FULL;
  // Take the new references before dropping the old, so a group named by
  // both sets never passes through zero.
  if (chains(groupId)) {
    for (const auto& [index, b] : next) addRef(b.referenceGroupId);
    for (const auto& [index, b] : g->buckets) release(b.referenceGroupId);
  }
  buckets_ = buckets_ - g->buckets.size() + count;
  g->buckets = std::move(next);
  return ZEMTA_E_NONE;
}

}  // namespace zemta
