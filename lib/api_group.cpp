// SPDX-License-Identifier: Apache-2.0
#include <cstring>

#include "client.h"
#include "decode.h"

using zemta::client::Payload;
using zemta::wire::Op;
namespace gid = zemta::groupid;

namespace {

// Passes a failed call's code straight back. Otherwise it accepts only a reply exactly one bucket
// record long and copies its bytes as they are, so a reply one byte short or long gives
// ZEMTA_E_PROTOCOL and leaves *out untouched.
int32_t replyBucket(int32_t rc, const Payload& reply, zemtaGroupBucketEntry_t* out) {
  if (rc != ZEMTA_E_NONE) return rc;
  if (reply.size() != sizeof *out) return ZEMTA_E_PROTOCOL;
  memcpy(out, reply.data(), sizeof *out);
  return ZEMTA_E_NONE;
}

}  // namespace

// The ID setters and getter work on the ID alone, without the server.
ZEMTA_EXPORT int32_t zemtaGroupTypeSet(uint32_t* groupId, uint32_t type) {
  // A type above kTypeMask is refused rather than truncated. The old type bits are masked out
  // before the new ones are ORed in, so calling this twice keeps only the second type, and the
  // VLAN and port fields stay as they were.
  if (groupId == nullptr || type > gid::kTypeMask) return ZEMTA_E_PARAM;
  *groupId = (*groupId & ~(gid::kTypeMask << gid::kTypeShift)) | (type << gid::kTypeShift);
  return ZEMTA_E_NONE;
}

ZEMTA_EXPORT int32_t zemtaGroupVlanSet(uint32_t* groupId, uint32_t vlanId) {
  if (groupId == nullptr || vlanId > gid::kVlanMask) return ZEMTA_E_PARAM;
  *groupId = (*groupId & ~(gid::kVlanMask << gid::kVlanShift)) | (vlanId << gid::kVlanShift);
  return ZEMTA_E_NONE;
}

ZEMTA_EXPORT int32_t zemtaGroupPortIdSet(uint32_t* groupId, uint32_t portId) {
  // The port field occupies the low bits, so it is masked and ORed in without a shift.
  if (groupId == nullptr || portId > gid::kPortMask) return ZEMTA_E_PARAM;
  *groupId = (*groupId & ~gid::kPortMask) | portId;
  return ZEMTA_E_NONE;
}

ZEMTA_EXPORT int32_t zemtaGroupTypeGet(uint32_t groupId, uint32_t* type) {
  // Only the output pointer is checked: any groupId decodes, whether or not such a group exists.
  if (type == nullptr) return ZEMTA_E_PARAM;
  *type = gid::type(groupId);
  return ZEMTA_E_NONE;
}

ZEMTA_EXPORT int32_t zemtaGroupAdd(zemtaGroupEntry_t* group) {
  if (group == nullptr) return ZEMTA_E_PARAM;
  // The whole record is serialised as the request, and the null reply pointer means only the
  // call's status comes back.
  ZEMTA_GUARD({
    Payload req;
    zemta::wire::Writer(&req).record(*group);
    return zemta::client::call(Op::GroupAdd, req, nullptr);
  })
}

ZEMTA_EXPORT int32_t zemtaGroupDelete(uint32_t groupId) {
  ZEMTA_GUARD(return zemta::client::callKey(Op::GroupDelete, groupId, nullptr);)
}

// Walks the group table by key: pass each returned ID back in to get the one after it.
ZEMTA_EXPORT int32_t zemtaGroupNextGet(uint32_t groupId, uint32_t* nextGroupId) {
  ZEMTA_GUARD(return zemta::client::nextKey(Op::GroupNextGet, groupId, nextGroupId);)
}

ZEMTA_EXPORT int32_t zemtaGroupStatsGet(uint32_t groupId, zemtaGroupStats_t* stats) {
  ZEMTA_GUARD(return zemta::client::getRecords(Op::GroupStatsGet, groupId, stats, sizeof *stats,
                                               nullptr, 0);)
}

ZEMTA_EXPORT int32_t zemtaGroupDecode(uint32_t groupId, char* buf, int32_t bufSize) {
  if (buf == nullptr || bufSize <= 0) return ZEMTA_E_PARAM;
  // The group is decoded locally first. If a decode fault is registered for this op and group, it
  // overwrites buf and its code replaces the local result.
  ZEMTA_GUARD({
    int32_t rc = zemta::decodeGroup(groupId, buf, bufSize);
    zemta::wire::DecodeFault f;
    if (zemta::client::findDecodeFault(Op::GroupDecode, groupId, 0, &f))
      return zemta::client::applyDecodeFault(f, buf, bufSize);
    return rc;
  })
}

ZEMTA_EXPORT int32_t zemtaGroupBucketEntryAdd(zemtaGroupBucketEntry_t* bucket) {
  if (bucket == nullptr) return ZEMTA_E_PARAM;
  ZEMTA_GUARD({
    Payload req;
    zemta::wire::Writer(&req).record(*bucket);
    return zemta::client::call(Op::GroupBucketEntryAdd, req, nullptr);
  })
}

ZEMTA_EXPORT int32_t zemtaGroupBucketEntryFirstGet(uint32_t groupId,
                                                   zemtaGroupBucketEntry_t* firstBucket) {
  if (firstBucket == nullptr) return ZEMTA_E_PARAM;
  ZEMTA_GUARD({
    Payload reply;
    int32_t rc = zemta::client::callKey(Op::GroupBucketEntryFirstGet, groupId, &reply);
    return replyBucket(rc, reply, firstBucket);
  })
}

// Buckets are walked per group: FirstGet takes the group alone, then each NextGet takes the group
// and the index of the bucket last returned.
ZEMTA_EXPORT int32_t zemtaGroupBucketEntryNextGet(uint32_t groupId, uint32_t bucketIndex,
                                                  zemtaGroupBucketEntry_t* nextBucket) {
  if (nextBucket == nullptr) return ZEMTA_E_PARAM;
  ZEMTA_GUARD({
    Payload req, reply;
    zemta::wire::Writer w(&req);
    w.u32(groupId);
    w.u32(bucketIndex);
    int32_t rc = zemta::client::call(Op::GroupBucketEntryNextGet, req, &reply);
    return replyBucket(rc, reply, nextBucket);
  })
}

ZEMTA_EXPORT int32_t zemtaGroupBucketEntryDecode(zemtaGroupBucketEntry_t* bucket, char* buf,
                                                 int32_t bufSize) {
  if (bucket == nullptr || buf == nullptr || bufSize <= 0) return ZEMTA_E_PARAM;
  // The fault lookup here is keyed by both the group and the bucket index.
  ZEMTA_GUARD({
    int32_t rc = zemta::decodeBucket(*bucket, buf, bufSize);
    zemta::wire::DecodeFault f;
    if (zemta::client::findDecodeFault(Op::GroupBucketEntryDecode, bucket->groupId,
                                       bucket->bucketIndex, &f))
      return zemta::client::applyDecodeFault(f, buf, bufSize);
    return rc;
  })
}
