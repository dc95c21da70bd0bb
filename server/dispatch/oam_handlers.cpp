// SPDX-License-Identifier: Apache-2.0
// The OAM calls: read-only Get/NextGet over the five tables and the members
// of each MLP group. A Get replies with its configuration record followed by
// its status record (the remote MP Get has none); a NextGet with the next key.
#include "dispatch/dispatcher.h"

namespace zemta {
namespace {

template <typename Config, typename Status>
using GetFn = int32_t (OamStore::*)(uint32_t, Config*, Status*) const;
using NextFn = int32_t (OamStore::*)(uint32_t, uint32_t*) const;

template <typename Config, typename Status, GetFn<Config, Status> get>
int32_t getWithStatus(Context& ctx, Session&, wire::Reader& in, wire::Writer& out) {
  uint32_t key = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  Config config{};
  Status status{};
  int32_t rc = (ctx.dp.oam.*get)(key, &config, &status);
  if (rc != ZEMTA_E_NONE) return rc;
  out.record(config);
  out.record(status);
  return ZEMTA_E_NONE;
}

template <NextFn next>
int32_t nextGet(Context& ctx, Session&, wire::Reader& in, wire::Writer& out) {
  uint32_t key = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  uint32_t nextKey = 0;
  int32_t rc = (ctx.dp.oam.*next)(key, &nextKey);
  if (rc == ZEMTA_E_NONE) out.u32(nextKey);
  return rc;
}

int32_t remoteMpGet(Context& ctx, Session&, wire::Reader& in, wire::Writer& out) {
  uint32_t key = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  zemtaOamRemoteMpConfig_t config{};
  int32_t rc = ctx.dp.oam.getRemoteMp(key, &config);
  if (rc == ZEMTA_E_NONE) out.record(config);
  return rc;
}

int32_t mepProtectionGet(Context& ctx, Session&, wire::Reader& in, wire::Writer&) {
  uint32_t mlpIndex = in.u32();
  uint32_t lmepId = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  return ctx.dp.oam.getMlpMember(mlpIndex, lmepId);
}

int32_t mepProtectionNextGet(Context& ctx, Session&, wire::Reader& in, wire::Writer& out) {
  uint32_t mlpIndex = in.u32();
  uint32_t lmepId = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  uint32_t next = 0;
  int32_t rc = ctx.dp.oam.nextMlpMember(mlpIndex, lmepId, &next);
  if (rc == ZEMTA_E_NONE) out.u32(next);
  return rc;
}

}  // namespace

void addOamHandlers(Dispatcher& d) {
  using wire::Op;
  d.add(Op::OamMegGet,
        getWithStatus<zemtaOamMegConfig_t, zemtaOamMegStatus_t, &OamStore::getMeg>);
  d.add(Op::OamMegNextGet, nextGet<&OamStore::nextMeg>);
  d.add(Op::OamMepGet,
        getWithStatus<zemtaOamMepConfig_t, zemtaOamMepStatus_t, &OamStore::getMep>);
  d.add(Op::OamMepNextGet, nextGet<&OamStore::nextMep>);
  d.add(Op::OamMipGet,
        getWithStatus<zemtaOamMipConfig_t, zemtaOamMipStatus_t, &OamStore::getMip>);
  d.add(Op::OamMipNextGet, nextGet<&OamStore::nextMip>);
  d.add(Op::OamRemoteMpGet, remoteMpGet);
  d.add(Op::OamRemoteMpNextGet, nextGet<&OamStore::nextRemoteMp>);
  d.add(Op::OamMlpGroupGet,
        getWithStatus<zemtaOamMlpGroupConfig_t, zemtaOamMlpGroupStatus_t,
                      &OamStore::getMlpGroup>);
  d.add(Op::OamMlpGroupNextGet, nextGet<&OamStore::nextMlpGroup>);
  d.add(Op::OamMepProtectionGet, mepProtectionGet);
  d.add(Op::OamMepProtectionNextGet, mepProtectionNextGet);
}

}  // namespace zemta
