// SPDX-License-Identifier: Apache-2.0
#include "dispatch/read_ahead.h"

#include <array>

namespace zemta {
namespace {

using wire::Op;

// The calls the dump tools make for each entry of each table, in their order.
constexpr std::array kWalks = {
    Walk{Component::Group, Op::GroupNextGet, Op::GroupStatsGet, Op{}, Op::GroupBucketEntryFirstGet,
         Op::GroupBucketEntryNextGet, offsetof(zemtaGroupBucketEntry_t, bucketIndex)},
    Walk{Component::Oam, Op::OamMegNextGet, Op::OamMegGet},
    Walk{Component::Oam, Op::OamMepNextGet, Op::OamMepGet},
    Walk{Component::Oam, Op::OamMipNextGet, Op::OamMipGet},
    Walk{Component::Oam, Op::OamRemoteMpNextGet, Op::OamRemoteMpGet},
    Walk{Component::Oam, Op::OamMlpGroupNextGet, Op::OamMlpGroupGet, Op::OamMepProtectionGet,
         Op{}, Op::OamMepProtectionNextGet, 0},
    Walk{Component::Tunnel, Op::TunnelTenantNextGet, Op::TunnelTenantGet},
    Walk{Component::Tunnel, Op::TunnelPortNextGet, Op::TunnelPortGet, Op{}, Op{},
         Op::TunnelPortTenantNextGet, 0},
    Walk{Component::Tunnel, Op::TunnelNextHopNextGet, Op::TunnelNextHopGet},
    Walk{Component::Tunnel, Op::TunnelEcmpGroupNextGet, Op::TunnelEcmpGroupGet, Op{}, Op{},
         Op::TunnelEcmpMemberNextGet, 0},
};

}  // namespace

// Linear search over the ten walks, matched on their NextGet op, each of which appears only once.
// OamMepNextGet yields the walk whose get is OamMepGet. Any op that is no walk's NextGet,
// OamMepGet itself included, yields nullptr.
const Walk* walkOf(uint16_t op) {
  for (const Walk& w : kWalks)
    if (static_cast<uint16_t>(w.next) == op) return &w;
  return nullptr;
}

}  // namespace zemta
