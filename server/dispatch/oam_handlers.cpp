// SPDX-License-Identifier: Apache-2.0
// The OAM calls: read-only Get/NextGet over the five tables and the members
// of each MLP group. A Get replies with its configuration record followed by
// its status record (the remote MP Get has none); a NextGet with the next key.
#include "dispatch/table_handlers.h"

namespace zemta {
namespace {

// Table names for the oam component's debug lines.
constexpr char kMeg[] = "MEG";
constexpr char kMep[] = "MEP";
constexpr char kMip[] = "MIP";
constexpr char kRemoteMp[] = "remote MP";
constexpr char kMlpGroup[] = "MLP group";
constexpr char kMlpMember[] = "MEP of MLP group";

int32_t remoteMpGet(Context& ctx, Client&, wire::Reader& in, wire::Writer& out) {
  uint32_t key = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  zemtaOamRemoteMpConfig_t config{};
  int32_t rc = ctx.tables.oam.getRemoteMp(key, &config);
  ctx.log.debug(Component::Oam, "get %s %u -> %d", kRemoteMp, key, rc);
  if (rc == ZEMTA_E_NONE) out.record(config);
  return rc;
}

int32_t mepProtectionGet(Context& ctx, Client&, wire::Reader& in, wire::Writer&) {
  uint32_t mlpIndex = in.u32();
  uint32_t lmepId = in.u32();
  if (!in.ok()) return ZEMTA_E_PROTOCOL;
  int32_t rc = ctx.tables.oam.getMlpMember(mlpIndex, lmepId);
  ctx.log.debug(Component::Oam, "MEP %u in MLP group %u -> %d", lmepId, mlpIndex, rc);
  return rc;
}

}  // namespace

void addOamHandlers(Dispatcher& d) {
  using wire::Op;
  using S = OamStore;
  constexpr auto oam = &Tables::oam;
  constexpr auto c = Component::Oam;
  d.add(Op::OamMegGet, handlers::getPair<oam, &S::getMeg, c, kMeg>);
  d.add(Op::OamMegNextGet, handlers::nextKey<oam, &S::nextMeg, c, kMeg>);
  d.add(Op::OamMepGet, handlers::getPair<oam, &S::getMep, c, kMep>);
  d.add(Op::OamMepNextGet, handlers::nextKey<oam, &S::nextMep, c, kMep>);
  d.add(Op::OamMipGet, handlers::getPair<oam, &S::getMip, c, kMip>);
  d.add(Op::OamMipNextGet, handlers::nextKey<oam, &S::nextMip, c, kMip>);
  d.add(Op::OamRemoteMpGet, remoteMpGet);
  d.add(Op::OamRemoteMpNextGet, handlers::nextKey<oam, &S::nextRemoteMp, c, kRemoteMp>);
  d.add(Op::OamMlpGroupGet, handlers::getPair<oam, &S::getMlpGroup, c, kMlpGroup>);
  d.add(Op::OamMlpGroupNextGet, handlers::nextKey<oam, &S::nextMlpGroup, c, kMlpGroup>);
  d.add(Op::OamMepProtectionGet, mepProtectionGet);
  d.add(Op::OamMepProtectionNextGet,
        handlers::nextSubKey<oam, &S::nextMlpMember, c, kMlpMember>);
}

}  // namespace zemta
