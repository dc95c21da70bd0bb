// SPDX-License-Identifier: Apache-2.0
// The calls that change flows, buckets, OAM and tunnel tables, and the port
// list. Each is one request; the server checks and applies it.
#include <cstring>

#include "client.h"

using zemta::client::Payload;
using zemta::wire::Op;

namespace {

// (key, record): every OAM and tunnel Add and Modify.
template <typename Config>
int32_t sendKeyed(Op op, uint32_t key, const Config* config) {
  // Null is refused here rather than in each generated Add and Modify, which hand the pointer
  // straight through.
  if (config == nullptr) return ZEMTA_E_PARAM;
  Payload req;
  zemta::wire::Writer w(&req);
  // Layout shared by every keyed Add and Modify: the u32 key, then the whole config as one record.
  w.u32(key);
  w.record(*config);
  // nullptr for the reply: the caller gets back only the status code.
  return zemta::client::call(op, req, nullptr);
}

// (owner, member): memberships and buckets.
int32_t sendPair(Op op, uint32_t owner, uint32_t member) {
  // Two u32 fields in a fixed order, owner then member; nothing is passed by pointer, so there is
  // no null check.
  Payload req;
  zemta::wire::Writer w(&req);
  w.u32(owner);
  w.u32(member);
  return zemta::client::call(op, req, nullptr);
}

// Deletes send the key alone, through callKey.
int32_t sendKey(Op op, uint32_t key) { return zemta::client::callKey(op, key, nullptr); }

}  // namespace

ZEMTA_EXPORT int32_t zemtaFlowModify(zemtaFlowEntry_t* flow) {
  // The whole request is the flow as one record, with no key in front of it, unlike the keyed
  // calls.
  if (flow == nullptr) return ZEMTA_E_PARAM;
  ZEMTA_GUARD({
    Payload req;
    zemta::wire::Writer(&req).record(*flow);
    return zemta::client::call(Op::FlowModify, req, nullptr);
  })
}

ZEMTA_EXPORT int32_t zemtaFlowFlush(uint32_t tableId, uint64_t cookie, uint64_t cookieMask,
                                    uint32_t* deleted) {
  // Request: the table ID, then cookie and mask as raw 8-byte fields. Success must bring exactly
  // four bytes, the deleted count; any other size gives ZEMTA_E_PROTOCOL, and a null deleted just
  // skips the copy.
  ZEMTA_GUARD({
    Payload req, reply;
    zemta::wire::Writer w(&req);
    w.u32(tableId);
    w.bytes(&cookie, sizeof cookie);
    w.bytes(&cookieMask, sizeof cookieMask);
    int32_t rc = zemta::client::call(Op::FlowFlush, req, &reply);
    if (rc != ZEMTA_E_NONE) return rc;
    if (reply.size() != sizeof(uint32_t)) return ZEMTA_E_PROTOCOL;
    if (deleted) memcpy(deleted, reply.data(), sizeof *deleted);
    return ZEMTA_E_NONE;
  })
}

ZEMTA_EXPORT int32_t zemtaGroupBucketEntryDelete(uint32_t groupId, uint32_t bucketIndex) {
  // The bucket is named by its group ID and bucket index, sent as a pair.
  ZEMTA_GUARD(return sendPair(Op::GroupBucketEntryDelete, groupId, bucketIndex);)
}

ZEMTA_EXPORT int32_t zemtaGroupBucketEntryModify(zemtaGroupBucketEntry_t* bucket) {
  if (bucket == nullptr) return ZEMTA_E_PARAM;
  // Like FlowModify, the whole bucket record is the request.
  ZEMTA_GUARD({
    Payload req;
    zemta::wire::Writer(&req).record(*bucket);
    return zemta::client::call(Op::GroupBucketEntryModify, req, nullptr);
  })
}

ZEMTA_EXPORT int32_t zemtaGroupBucketsReplace(uint32_t groupId,
                                              const zemtaGroupBucketEntry_t* buckets,
                                              uint32_t count) {
  // A null array is allowed only with count 0, which sends an empty list; a count above
  // ZEMTA_GROUP_MAX_REPLACE is refused before anything is built.
  if ((buckets == nullptr && count > 0) || count > ZEMTA_GROUP_MAX_REPLACE) return ZEMTA_E_PARAM;
  // Layout: group ID, count, then count records back to back; with 3 buckets that is the two u32
  // fields and three records.
  ZEMTA_GUARD({
    Payload req;
    zemta::wire::Writer w(&req);
    w.u32(groupId);
    w.u32(count);
    w.bytes(buckets, count * sizeof *buckets);
    return zemta::client::call(Op::GroupBucketsReplace, req, nullptr);
  })
}

// One Add, Modify and Delete for each OAM and tunnel table.
#define ZEMTA_KEYED_CALLS(Api, OpBase, Config)                                             \
  ZEMTA_EXPORT int32_t zemta##Api##Add(uint32_t key, const Config* config) {               \
    ZEMTA_GUARD(return sendKeyed(Op::OpBase##Add, key, config);)                           \
  }                                                                                        \
  ZEMTA_EXPORT int32_t zemta##Api##Modify(uint32_t key, const Config* config) {            \
    ZEMTA_GUARD(return sendKeyed(Op::OpBase##Modify, key, config);)                        \
  }                                                                                        \
  ZEMTA_EXPORT int32_t zemta##Api##Delete(uint32_t key) {                                  \
    ZEMTA_GUARD(return sendKey(Op::OpBase##Delete, key);)                                  \
  }

// Each line expands to Add, Modify and Delete, e.g. zemtaOamMegAdd sends Op::OamMegAdd; the API
// and op names differ for MLP groups (OamMLPGroup, OamMlpGroup) and ECMP groups
// (TunnelEcmpNextHopGroup, TunnelEcmpGroup).
ZEMTA_KEYED_CALLS(OamMeg, OamMeg, zemtaOamMegConfig_t)
ZEMTA_KEYED_CALLS(OamMep, OamMep, zemtaOamMepConfig_t)
ZEMTA_KEYED_CALLS(OamMip, OamMip, zemtaOamMipConfig_t)
ZEMTA_KEYED_CALLS(OamRemoteMp, OamRemoteMp, zemtaOamRemoteMpConfig_t)
ZEMTA_KEYED_CALLS(OamMLPGroup, OamMlpGroup, zemtaOamMlpGroupConfig_t)
ZEMTA_KEYED_CALLS(TunnelTenant, TunnelTenant, zemtaTunnelTenantConfig_t)
ZEMTA_KEYED_CALLS(TunnelPort, TunnelPort, zemtaTunnelPortConfig_t)
ZEMTA_KEYED_CALLS(TunnelNextHop, TunnelNextHop, zemtaTunnelNextHopConfig_t)
ZEMTA_KEYED_CALLS(TunnelEcmpNextHopGroup, TunnelEcmpGroup, zemtaTunnelEcmpGroupConfig_t)
#undef ZEMTA_KEYED_CALLS

ZEMTA_EXPORT int32_t zemtaOamMepProtectionAdd(uint32_t mlpIndex, uint32_t lmepId) {
  // The MLP group index goes as the owner, the MEP as the member.
  ZEMTA_GUARD(return sendPair(Op::OamMepProtectionAdd, mlpIndex, lmepId);)
}

ZEMTA_EXPORT int32_t zemtaOamMepProtectionDelete(uint32_t mlpIndex, uint32_t lmepId) {
  // Same order as the Add, so a delete names the pair exactly as the Add did.
  ZEMTA_GUARD(return sendPair(Op::OamMepProtectionDelete, mlpIndex, lmepId);)
}

ZEMTA_EXPORT int32_t zemtaTunnelPortTenantAdd(uint32_t portId, uint32_t tenantId) {
  // Port first, tenant second.
  ZEMTA_GUARD(return sendPair(Op::TunnelPortTenantAdd, portId, tenantId);)
}

ZEMTA_EXPORT int32_t zemtaTunnelPortTenantDelete(uint32_t portId, uint32_t tenantId) {
  ZEMTA_GUARD(return sendPair(Op::TunnelPortTenantDelete, portId, tenantId);)
}

ZEMTA_EXPORT int32_t zemtaTunnelEcmpNextHopGroupMemberAdd(uint32_t groupId, uint32_t nextHopId) {
  // Group first, next hop second.
  ZEMTA_GUARD(return sendPair(Op::TunnelEcmpMemberAdd, groupId, nextHopId);)
}

ZEMTA_EXPORT int32_t zemtaTunnelEcmpNextHopGroupMemberDelete(uint32_t groupId,
                                                             uint32_t nextHopId) {
  ZEMTA_GUARD(return sendPair(Op::TunnelEcmpMemberDelete, groupId, nextHopId);)
}

ZEMTA_EXPORT int32_t zemtaPortInfoGet(uint32_t portNum, zemtaPortInfo_t* info) {
  // The size is sizeof(zemtaPortInfo_t) either way; the pointer, null or not, goes on to
  // getRecords.
  ZEMTA_GUARD(return zemta::client::getRecords(Op::PortInfoGet, portNum, info,
                                               info ? sizeof *info : sizeof(zemtaPortInfo_t),
                                               nullptr, 0);)
}

// A plain request and reply: the port list is short, so no read-ahead.
ZEMTA_EXPORT int32_t zemtaPortNextGet(uint32_t portNum, uint32_t* nextPortNum) {
  if (nextPortNum == nullptr) return ZEMTA_E_PARAM;
  // portNum goes out as the key; success must carry exactly one u32, and any other size gives
  // ZEMTA_E_PROTOCOL and leaves nextPortNum untouched.
  ZEMTA_GUARD({
    Payload reply;
    int32_t rc = zemta::client::callKey(Op::PortNextGet, portNum, &reply);
    if (rc != ZEMTA_E_NONE) return rc;
    if (reply.size() != sizeof *nextPortNum) return ZEMTA_E_PROTOCOL;
    memcpy(nextPortNum, reply.data(), sizeof *nextPortNum);
    return ZEMTA_E_NONE;
  })
}
