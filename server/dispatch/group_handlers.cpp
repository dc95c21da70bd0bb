// SPDX-License-Identifier: Apache-2.0
// Group and bucket calls. The decode calls have no handler: the library
// decodes groups and buckets itself.
#include <vector>

#include "dispatch/dispatcher.h"
#include "dispatch/table_changes.h"

namespace zemta {
namespace {

int32_t groupAdd(Context& ctx, Client& s, wire::Reader& in, wire::Writer&) {
  zemtaGroupEntry_t g;
  if (!in.record(&g)) return ZEMTA_E_PROTOCOL;
  // Only the group id from the record is passed to the store, together with the port store.
  int32_t rc = ctx.tables.groups.add(g.groupId, ctx.tables.ports);
  ctx.log.debug(Component::Group, "add group 0x%08x -> %d", g.groupId, rc);
  // A change is recorded only when the store accepted the add, and it names just the group.
  if (rc == ZEMTA_E_NONE) recordChange(ctx, s, {ZEMTA_CHANGE_ADD, ZEMTA_OBJECT_GROUP, g.groupId});
  return rc;
}

int32_t groupDelete(Context& ctx, Client& s, wire::Reader& in, wire::Writer&) {
  uint32_t id = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  int32_t rc = ctx.tables.groups.remove(id);
  ctx.log.debug(Component::Group, "delete group 0x%08x -> %d", id, rc);
  if (rc == ZEMTA_E_NONE) recordChange(ctx, s, {ZEMTA_CHANGE_DELETE, ZEMTA_OBJECT_GROUP, id});
  return rc;
}

int32_t groupNextGet(Context& ctx, Client&, wire::Reader& in, wire::Writer& out) {
  uint32_t id = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  uint32_t next = 0;
  int32_t rc = ctx.tables.groups.findNext(id, &next);
  // On success the reply is exactly one u32, the group after `id`, which is the reply shape
  // dispatch needs to read a walk ahead.
  if (rc == ZEMTA_E_NONE) out.u32(next);
  return rc;
}

int32_t groupStatsGet(Context& ctx, Client&, wire::Reader& in, wire::Writer& out) {
  uint32_t id = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  zemtaGroupStats_t stats;
  int32_t rc = ctx.tables.groups.fillStats(id, &stats);
  // The statistics record is written only on success; otherwise the reply stays empty.
  if (rc == ZEMTA_E_NONE) out.record(stats);
  return rc;
}

int32_t bucketAdd(Context& ctx, Client& s, wire::Reader& in, wire::Writer&) {
  zemtaGroupBucketEntry_t b;
  if (!in.record(&b)) return ZEMTA_E_PROTOCOL;
  // The port store is passed along with the bucket. The change is recorded before the debug line
  // and carries the group id and the bucket index.
  int32_t rc = ctx.tables.groups.addBucket(b, ctx.tables.ports);
  if (rc == ZEMTA_E_NONE)
    recordChange(ctx, s, {ZEMTA_CHANGE_ADD, ZEMTA_OBJECT_BUCKET, b.groupId, b.bucketIndex});
  ctx.log.debug(Component::Group, "add bucket %u to group 0x%08x -> %d", b.bucketIndex, b.groupId,
                rc);
  return rc;
}

int32_t bucketFirstGet(Context& ctx, Client&, wire::Reader& in, wire::Writer& out) {
  uint32_t id = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  zemtaGroupBucketEntry_t b;
  // Returns the group's first bucket. bucketNextGet then steps from a group id and bucket index to
  // the bucket after it.
  int32_t rc = ctx.tables.groups.firstBucket(id, &b);
  if (rc == ZEMTA_E_NONE) out.record(b);
  return rc;
}

int32_t bucketNextGet(Context& ctx, Client&, wire::Reader& in, wire::Writer& out) {
  uint32_t id = in.u32();
  uint32_t index = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  zemtaGroupBucketEntry_t b;
  int32_t rc = ctx.tables.groups.nextBucket(id, index, &b);
  if (rc == ZEMTA_E_NONE) out.record(b);
  return rc;
}

int32_t bucketDelete(Context& ctx, Client& s, wire::Reader& in, wire::Writer&) {
  // The request is two words: the group id first, then the bucket index.
  uint32_t id = in.u32(), index = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  int32_t rc = ctx.tables.groups.removeBucket(id, index);
  ctx.log.debug(Component::Group, "delete bucket %u of group 0x%08x -> %d", index, id, rc);
  if (rc == ZEMTA_E_NONE) recordChange(ctx, s, {ZEMTA_CHANGE_DELETE, ZEMTA_OBJECT_BUCKET, id, index});
  return rc;
}

int32_t bucketModify(Context& ctx, Client& s, wire::Reader& in, wire::Writer&) {
  zemtaGroupBucketEntry_t b;
  if (!in.record(&b)) return ZEMTA_E_PROTOCOL;
  int32_t rc = ctx.tables.groups.modifyBucket(b, ctx.tables.ports);
  ctx.log.debug(Component::Group, "modify bucket %u of group 0x%08x -> %d", b.bucketIndex,
                b.groupId, rc);
  if (rc == ZEMTA_E_NONE)
    recordChange(ctx, s, {ZEMTA_CHANGE_MODIFY, ZEMTA_OBJECT_BUCKET, b.groupId, b.bucketIndex});
  return rc;
}

int32_t bucketsReplace(Context& ctx, Client& s, wire::Reader& in, wire::Writer&) {
  uint32_t id = in.u32(), count = in.u32();
  // The count is capped before the vector is sized. A count above ZEMTA_GROUP_MAX_REPLACE is
  // refused as ZEMTA_E_PROTOCOL without reading any record or allocating.
  if (!in.ok() || count > ZEMTA_GROUP_MAX_REPLACE) return ZEMTA_E_PROTOCOL;
  std::vector<zemtaGroupBucketEntry_t> buckets(count);
  // Every record must read whole. A short request fails with ZEMTA_E_PROTOCOL before the store is
  // touched.
  for (auto& b : buckets)
    if (!in.record(&b)) return ZEMTA_E_PROTOCOL;
  // All the decoded buckets go to the store in one call, which returns a single status for the
  // whole replacement.
  int32_t rc = ctx.tables.groups.replaceBuckets(id, buckets.data(), buckets.size(), ctx.tables.ports);
  ctx.log.debug(Component::Group, "replace the buckets of group 0x%08x by %u -> %d", id, count, rc);
  if (rc == ZEMTA_E_NONE)
    recordChange(ctx, s, {ZEMTA_CHANGE_MODIFY, ZEMTA_OBJECT_GROUP, id, 0, count});
  return rc;
}

}  // namespace

void addGroupHandlers(Dispatcher& d) {
  // Each group call needs the data plane ready and is refused before registration. Whether it
  // holds the gate follows from its wire name.
  d.add(wire::Op::GroupAdd, groupAdd);
  d.add(wire::Op::GroupDelete, groupDelete);
  d.add(wire::Op::GroupNextGet, groupNextGet);
  d.add(wire::Op::GroupStatsGet, groupStatsGet);
  d.add(wire::Op::GroupBucketEntryAdd, bucketAdd);
  d.add(wire::Op::GroupBucketEntryFirstGet, bucketFirstGet);
  d.add(wire::Op::GroupBucketEntryNextGet, bucketNextGet);
  d.add(wire::Op::GroupBucketEntryDelete, bucketDelete);
  d.add(wire::Op::GroupBucketEntryModify, bucketModify);
  d.add(wire::Op::GroupBucketsReplace, bucketsReplace);
}

}  // namespace zemta
