// SPDX-License-Identifier: Apache-2.0
#include <cstring>
#include <map>
#include <string>

#include "client.h"
#include "decode.h"

using zemta::client::Payload;
using zemta::wire::Op;

namespace {

int32_t sendFlow(Op op, const zemtaFlowEntry_t* flow, Payload* reply) {
  Payload req;
  zemta::wire::Writer(&req).record(*flow);
  return zemta::client::call(op, req, reply);
}

}  // namespace

ZEMTA_EXPORT int32_t zemtaFlowTableSupported(uint32_t tableId) {
  ZEMTA_GUARD(return zemta::client::callKey(Op::FlowTableSupported, tableId, nullptr);)
}

ZEMTA_EXPORT const char* zemtaFlowTableNameGet(uint32_t tableId) {
  // The names live as long as the process: callers print them after the call.
  static auto* names = new std::map<uint32_t, std::string>;
  try {
    Payload reply;
    if (zemta::client::callKey(Op::FlowTableNameGet, tableId, &reply) != ZEMTA_E_NONE) return "";
    std::string name;
    zemta::wire::Reader in(reply.data(), reply.size());
    if (!in.text(&name, 256) || !in.done()) return "";
    std::string& slot = (*names)[tableId];
    if (slot != name) slot = std::move(name);
    return slot.c_str();
  } catch (...) {
    return "";
  }
}

ZEMTA_EXPORT int32_t zemtaFlowTableInfoGet(uint32_t tableId, zemtaFlowTableInfo_t* info) {
  ZEMTA_GUARD(return zemta::client::getRecords(Op::FlowTableInfoGet, tableId, info, sizeof *info,
                                               nullptr, 0);)
}

ZEMTA_EXPORT int32_t zemtaFlowEntryInit(uint32_t tableId, zemtaFlowEntry_t* flow) {
  if (flow == nullptr) return ZEMTA_E_PARAM;
  ZEMTA_GUARD({
    int32_t rc = zemta::client::callKey(Op::FlowEntryInit, tableId, nullptr);
    if (rc != ZEMTA_E_NONE) return rc;
    memset(flow, 0, sizeof *flow);
    flow->tableId = tableId;
    return ZEMTA_E_NONE;
  })
}

ZEMTA_EXPORT int32_t zemtaFlowAdd(zemtaFlowEntry_t* flow) {
  if (flow == nullptr) return ZEMTA_E_PARAM;
  ZEMTA_GUARD(return sendFlow(Op::FlowAdd, flow, nullptr);)
}

ZEMTA_EXPORT int32_t zemtaFlowDelete(zemtaFlowEntry_t* flow) {
  if (flow == nullptr) return ZEMTA_E_PARAM;
  ZEMTA_GUARD(return sendFlow(Op::FlowDelete, flow, nullptr);)
}

ZEMTA_EXPORT int32_t zemtaFlowNextGet(zemtaFlowEntry_t* flow, zemtaFlowEntry_t* nextFlow) {
  if (flow == nullptr || nextFlow == nullptr) return ZEMTA_E_PARAM;
  ZEMTA_GUARD({
    Payload reply;
    int32_t rc = sendFlow(Op::FlowNextGet, flow, &reply);
    if (rc != ZEMTA_E_NONE) return rc;
    if (reply.size() != sizeof *nextFlow) return ZEMTA_E_PROTOCOL;
    memcpy(nextFlow, reply.data(), sizeof *nextFlow);
    return ZEMTA_E_NONE;
  })
}

ZEMTA_EXPORT int32_t zemtaFlowStatsGet(zemtaFlowEntry_t* flow, zemtaFlowStats_t* stats) {
  if (flow == nullptr) return ZEMTA_E_PARAM;
  ZEMTA_GUARD({
    Payload reply;
    int32_t rc = sendFlow(Op::FlowStatsGet, flow, &reply);
    if (rc != ZEMTA_E_NONE) return rc;
    if (reply.size() != sizeof(zemtaFlowStats_t)) return ZEMTA_E_PROTOCOL;
    if (stats) memcpy(stats, reply.data(), sizeof *stats);
    return ZEMTA_E_NONE;
  })
}

ZEMTA_EXPORT int32_t zemtaFlowEntryDecode(zemtaFlowEntry_t* flow, char* buf, int32_t bufSize) {
  if (flow == nullptr || buf == nullptr || bufSize <= 0) return ZEMTA_E_PARAM;
  ZEMTA_GUARD({
    int32_t rc = zemta::decodeFlow(*flow, buf, bufSize);
    zemta::wire::DecodeFault f;
    if (zemta::client::findDecodeFault(Op::FlowEntryDecode, flow->tableId, 0, &f))
      return zemta::client::applyDecodeFault(f, buf, bufSize);
    return rc;
  })
}
