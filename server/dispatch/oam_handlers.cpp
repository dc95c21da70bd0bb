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

// Table names for the oam component's debug lines.
constexpr char kMeg[] = "MEG";
constexpr char kMep[] = "MEP";
constexpr char kMip[] = "MIP";
constexpr char kRemoteMp[] = "remote MP";
constexpr char kMlpGroup[] = "MLP group";

void traceNext(Context& ctx, const char* kind, uint32_t key, uint32_t next, int32_t rc) {
  if (rc == ZEMTA_E_NONE)
    ctx.log.debug(Component::Oam, "next %s after %u: %u", kind, key, next);
  else
    ctx.log.debug(Component::Oam, "next %s after %u -> %d", kind, key, rc);
}

template <typename Config, typename Status, GetFn<Config, Status> get, const char* kind>
int32_t getWithStatus(Context& ctx, Session&, wire::Reader& in, wire::Writer& out) {
  uint32_t key = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  Config config{};
  Status status{};
  int32_t rc = (ctx.dp.oam.*get)(key, &config, &status);
  ctx.log.debug(Component::Oam, "get %s %u -> %d", kind, key, rc);
  if (rc != ZEMTA_E_NONE) return rc;
  out.record(config);
  out.record(status);
  return ZEMTA_E_NONE;
}

template <NextFn next, const char* kind>
int32_t nextGet(Context& ctx, Session&, wire::Reader& in, wire::Writer& out) {
  uint32_t key = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  uint32_t nextKey = 0;
  int32_t rc = (ctx.dp.oam.*next)(key, &nextKey);
  traceNext(ctx, kind, key, nextKey, rc);
  if (rc == ZEMTA_E_NONE) out.u32(nextKey);
  return rc;
}

int32_t remoteMpGet(Context& ctx, Session&, wire::Reader& in, wire::Writer& out) {
  uint32_t key = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  zemtaOamRemoteMpConfig_t config{};
  int32_t rc = ctx.dp.oam.getRemoteMp(key, &config);
  ctx.log.debug(Component::Oam, "get %s %u -> %d", kRemoteMp, key, rc);
  if (rc == ZEMTA_E_NONE) out.record(config);
  return rc;
}

int32_t mepProtectionGet(Context& ctx, Session&, wire::Reader& in, wire::Writer&) {
  uint32_t mlpIndex = in.u32();
  uint32_t lmepId = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  int32_t rc = ctx.dp.oam.getMlpMember(mlpIndex, lmepId);
  ctx.log.debug(Component::Oam, "MEP %u in MLP group %u -> %d", lmepId, mlpIndex, rc);
  return rc;
}

int32_t mepProtectionNextGet(Context& ctx, Session&, wire::Reader& in, wire::Writer& out) {
  uint32_t mlpIndex = in.u32();
  uint32_t lmepId = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  uint32_t next = 0;
  int32_t rc = ctx.dp.oam.nextMlpMember(mlpIndex, lmepId, &next);
  if (rc == ZEMTA_E_NONE)
    ctx.log.debug(Component::Oam, "next MEP of MLP group %u after %u: %u", mlpIndex, lmepId, next);
  else
    ctx.log.debug(Component::Oam, "next MEP of MLP group %u after %u -> %d", mlpIndex, lmepId, rc);
  if (rc == ZEMTA_E_NONE) out.u32(next);
  return rc;
}

}  // namespace

void addOamHandlers(Dispatcher& d) {
  using wire::Op;
  d.add(Op::OamMegGet,
        getWithStatus<zemtaOamMegConfig_t, zemtaOamMegStatus_t, &OamStore::getMeg, kMeg>);
  d.add(Op::OamMegNextGet, nextGet<&OamStore::nextMeg, kMeg>);
  d.add(Op::OamMepGet,
        getWithStatus<zemtaOamMepConfig_t, zemtaOamMepStatus_t, &OamStore::getMep, kMep>);
  d.add(Op::OamMepNextGet, nextGet<&OamStore::nextMep, kMep>);
  d.add(Op::OamMipGet,
        getWithStatus<zemtaOamMipConfig_t, zemtaOamMipStatus_t, &OamStore::getMip, kMip>);
  d.add(Op::OamMipNextGet, nextGet<&OamStore::nextMip, kMip>);
  d.add(Op::OamRemoteMpGet, remoteMpGet);
  d.add(Op::OamRemoteMpNextGet, nextGet<&OamStore::nextRemoteMp, kRemoteMp>);
  d.add(Op::OamMlpGroupGet,
        getWithStatus<zemtaOamMlpGroupConfig_t, zemtaOamMlpGroupStatus_t,
                      &OamStore::getMlpGroup, kMlpGroup>);
  d.add(Op::OamMlpGroupNextGet, nextGet<&OamStore::nextMlpGroup, kMlpGroup>);
  d.add(Op::OamMepProtectionGet, mepProtectionGet);
  d.add(Op::OamMepProtectionNextGet, mepProtectionNextGet);
}

}  // namespace zemta
