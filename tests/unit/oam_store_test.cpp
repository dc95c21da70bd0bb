// SPDX-License-Identifier: Apache-2.0
#include "store/oam_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "state/state_file.h"

namespace zemta {
namespace {

// Returns a value-initialized MEG config with only the type set, so every other field reads as
// zero.
zemtaOamMegConfig_t meg(uint32_t type = 0) {
  zemtaOamMegConfig_t c{};
  c.megType = type;
  return c;
}

// The role is stored as given; the counting test gives MEP 10 role 2 and MEP 11 role 1, and group
// 5 then reports 11 as active.
zemtaOamMepConfig_t mep(uint32_t megIndex, uint32_t role = 0) {
  zemtaOamMepConfig_t c{};
  c.megIndex = megIndex;
  c.mlpRole = role;
  return c;
}

zemtaOamMipConfig_t mip(uint32_t megIndex) {
  zemtaOamMipConfig_t c{};
  c.megIndex = megIndex;
  return c;
}

// The lmepId is the MEP that the remote MP hangs off, so adding one needs that MEP to exist.
zemtaOamRemoteMpConfig_t remoteMp(uint32_t lmepId) {
  zemtaOamRemoteMpConfig_t c{};
  c.lmepId = lmepId;
  return c;
}

// Reads only the status by passing nullptr for the config. EXPECT is used instead of ASSERT
// because gtest's ASSERT macros need a void function. On failure this returns the zeroed refCount.
uint32_t megRefs(const OamStore& s, uint32_t key) {
  zemtaOamMegStatus_t st{};
  EXPECT_EQ(s.getMeg(key, nullptr, &st), ZEMTA_E_NONE);
  return st.refCount;
}

uint32_t mepRefs(const OamStore& s, uint32_t key) {
  zemtaOamMepStatus_t st{};
  EXPECT_EQ(s.getMep(key, nullptr, &st), ZEMTA_E_NONE);
  return st.refCount;
}

// Returns the whole status so a caller can check memberCount, refCount and activeLmepId from a
// single lookup.
zemtaOamMlpGroupStatus_t groupStatus(const OamStore& s, uint32_t key) {
  zemtaOamMlpGroupStatus_t st{};
  EXPECT_EQ(s.getMlpGroup(key, nullptr, &st), ZEMTA_E_NONE);
  return st;
}

// An add that names a missing entry fails with ZEMTA_E_DEPENDENCY. A member add for a missing
// group fails with ZEMTA_E_NOT_FOUND instead, because the group is where the member goes, not what
// it names. Repeating a key gives ZEMTA_E_EXISTS.
TEST(OamStore, ReferencesMustNameExistingEntries) {
  OamStore s;
  EXPECT_EQ(s.addMep(1, mep(7)), ZEMTA_E_DEPENDENCY);
  EXPECT_EQ(s.addMip(1, mip(7)), ZEMTA_E_DEPENDENCY);
  EXPECT_EQ(s.addRemoteMp(1, remoteMp(1)), ZEMTA_E_DEPENDENCY);
  EXPECT_EQ(s.addMlpMember(1, 1), ZEMTA_E_NOT_FOUND);  // no such group

  ASSERT_EQ(s.addMeg(7, meg()), ZEMTA_E_NONE);
  // The key clashes even though the config differs (type 1 against 0).
  EXPECT_EQ(s.addMeg(7, meg(1)), ZEMTA_E_EXISTS);
  ASSERT_EQ(s.addMep(1, mep(7)), ZEMTA_E_NONE);
  EXPECT_EQ(s.addMep(1, mep(7)), ZEMTA_E_EXISTS);
  ASSERT_EQ(s.addMlpGroup(3, {}), ZEMTA_E_NONE);
  EXPECT_EQ(s.addMlpGroup(3, {}), ZEMTA_E_EXISTS);
  // Group 3 exists but MEP 2 does not, so the member add fails on the MEP it names.
  EXPECT_EQ(s.addMlpMember(3, 2), ZEMTA_E_DEPENDENCY);
  ASSERT_EQ(s.addMlpMember(3, 1), ZEMTA_E_NONE);
  EXPECT_EQ(s.addMlpMember(3, 1), ZEMTA_E_EXISTS);
  // A refused add leaves every count as it was.
  EXPECT_EQ(megRefs(s, 7), 1u);
  // MEP 1 counts only its single membership in group 3, and MEG 7 counts only MEP 1. The refused
  // duplicate adds left both counts at 1.
  EXPECT_EQ(mepRefs(s, 1), 1u);
}

// Each entry's refCount is the number of live entries that name it. A named entry cannot be
// removed, and removing a naming entry lowers the count of what it named.
TEST(OamStore, CountsFollowTheEntriesThatNameEachEntry) {
  OamStore s;
  ASSERT_EQ(s.addMeg(1, meg()), ZEMTA_E_NONE);
  ASSERT_EQ(s.addMeg(2, meg()), ZEMTA_E_NONE);
  ASSERT_EQ(s.addMep(10, mep(1, 2)), ZEMTA_E_NONE);
  ASSERT_EQ(s.addMep(11, mep(1, 1)), ZEMTA_E_NONE);
  ASSERT_EQ(s.addMip(20, mip(1)), ZEMTA_E_NONE);
  ASSERT_EQ(s.addMip(21, mip(2)), ZEMTA_E_NONE);
  // Both remote MPs name MEP 10, so MEP 10 gains two counts here.
  ASSERT_EQ(s.addRemoteMp(30, remoteMp(10)), ZEMTA_E_NONE);
  ASSERT_EQ(s.addRemoteMp(31, remoteMp(10)), ZEMTA_E_NONE);
  ASSERT_EQ(s.addMlpGroup(5, {}), ZEMTA_E_NONE);
  ASSERT_EQ(s.addMlpGroup(6, {}), ZEMTA_E_NONE);
  ASSERT_EQ(s.addMlpMember(5, 10), ZEMTA_E_NONE);
  ASSERT_EQ(s.addMlpMember(5, 11), ZEMTA_E_NONE);
  // MEP 10 sits in both groups, so membership adds two more counts, giving the 4 checked below.
  ASSERT_EQ(s.addMlpMember(6, 10), ZEMTA_E_NONE);

  EXPECT_EQ(megRefs(s, 1), 3u);  // two MEPs, one MIP
  EXPECT_EQ(megRefs(s, 2), 1u);
  EXPECT_EQ(mepRefs(s, 10), 4u);  // two remote MPs, two groups
  EXPECT_EQ(mepRefs(s, 11), 1u);
  zemtaOamMipStatus_t mipStatus{99};
  ASSERT_EQ(s.getMip(20, nullptr, &mipStatus), ZEMTA_E_NONE);
  EXPECT_EQ(mipStatus.refCount, 0u);  // nothing names a MIP

  zemtaOamMlpGroupStatus_t g5 = groupStatus(s, 5);
  EXPECT_EQ(g5.memberCount, 2u);
  EXPECT_EQ(g5.refCount, 2u);
  EXPECT_EQ(g5.activeLmepId, 11u);  // the primary, not the lowest member
  zemtaOamMlpGroupStatus_t g6 = groupStatus(s, 6);
  EXPECT_EQ(g6.memberCount, 1u);
  EXPECT_EQ(g6.activeLmepId, 10u);  // no primary: the first member

  // Nothing that is named can go; each removal releases what it named.
  EXPECT_EQ(s.removeMeg(1), ZEMTA_E_IN_USE);
  // MEP 10 is still named by remote MPs 30 and 31 and by groups 5 and 6.
  EXPECT_EQ(s.removeMep(10), ZEMTA_E_IN_USE);
  // Group 5 still holds members 10 and 11.
  EXPECT_EQ(s.removeMlpGroup(5), ZEMTA_E_IN_USE);
  EXPECT_EQ(s.removeRemoteMp(30), ZEMTA_E_NONE);
  EXPECT_EQ(s.removeRemoteMp(30), ZEMTA_E_NOT_FOUND);
  EXPECT_EQ(s.removeRemoteMp(31), ZEMTA_E_NONE);
  // With both remote MPs gone, MEP 10 was at 2; leaving group 5 takes it to the 1 checked below.
  EXPECT_EQ(s.removeMlpMember(5, 10), ZEMTA_E_NONE);
  EXPECT_EQ(s.removeMlpMember(5, 10), ZEMTA_E_NOT_FOUND);
  // A missing group gives the same ZEMTA_E_NOT_FOUND as a missing member.
  EXPECT_EQ(s.removeMlpMember(9, 10), ZEMTA_E_NOT_FOUND);
  EXPECT_EQ(mepRefs(s, 10), 1u);
  EXPECT_EQ(groupStatus(s, 5).memberCount, 1u);
  EXPECT_EQ(s.removeMlpMember(6, 10), ZEMTA_E_NONE);
  // MEP 10 is now named by nothing. Its removal drops MEG 1 from 3 to 2, since MEP 11 and MIP 20
  // remain.
  EXPECT_EQ(s.removeMep(10), ZEMTA_E_NONE);
  EXPECT_EQ(megRefs(s, 1), 2u);
  EXPECT_EQ(s.removeMip(20), ZEMTA_E_NONE);
  EXPECT_EQ(s.removeMip(21), ZEMTA_E_NONE);
  // MIP 21 was the only entry that named MEG 2.
  EXPECT_EQ(megRefs(s, 2), 0u);
  EXPECT_EQ(s.removeMeg(2), ZEMTA_E_NONE);
  EXPECT_EQ(s.removeMeg(2), ZEMTA_E_NOT_FOUND);
  EXPECT_EQ(s.removeMlpMember(5, 11), ZEMTA_E_NONE);
  // Group 5 lost its last member just above, so it can go now.
  EXPECT_EQ(s.removeMlpGroup(5), ZEMTA_E_NONE);
  // Group 6 lost its only member (MEP 10) earlier. An empty group reports activeLmepId 0.
  zemtaOamMlpGroupStatus_t empty = groupStatus(s, 6);
  EXPECT_EQ(empty.memberCount, 0u);
  EXPECT_EQ(empty.refCount, 0u);
  EXPECT_EQ(empty.activeLmepId, 0u);
}

// Every table and the member list walk the same way: Get of a missing key and
// NextGet past the end fail with ZEMTA_E_NOT_FOUND, NextGet from a missing key
// gives the next key.
TEST(OamStore, WalksEveryTableInKeyOrder) {
  OamStore s;
  // The keys cover both ends of the uint32_t range, plus two gaps (5 and 27 to 0xfffffffe) for
  // lookups of missing keys.
  const std::vector<uint32_t> keys = {0, 4, 26, 0xffffffff};
  for (uint32_t k : keys) ASSERT_EQ(s.addMeg(k, meg()), ZEMTA_E_NONE);
  // Every MEP names MEG 0, and every remote MP names MEP 4, which is one of the keys.
  for (uint32_t k : keys) ASSERT_EQ(s.addMep(k, mep(0)), ZEMTA_E_NONE);
  for (uint32_t k : keys) ASSERT_EQ(s.addMip(k, mip(0)), ZEMTA_E_NONE);
  for (uint32_t k : keys) ASSERT_EQ(s.addRemoteMp(k, remoteMp(4)), ZEMTA_E_NONE);
  for (uint32_t k : keys) ASSERT_EQ(s.addMlpGroup(k, {}), ZEMTA_E_NONE);
  // Group 26 gets each MEP as a member, so its member list has the same keys as the tables.
  for (uint32_t k : keys) ASSERT_EQ(s.addMlpMember(26, k), ZEMTA_E_NONE);

  // Each table's get and next are wrapped in closures so that one loop can check every table the
  // same way.
  struct Table {
    const char* name;
    std::function<int32_t(uint32_t)> get;
    std::function<int32_t(uint32_t, uint32_t*)> next;
  };
  const Table tables[] = {
      {"MEG", [&](uint32_t k) { return s.getMeg(k, nullptr, nullptr); },
       [&](uint32_t k, uint32_t* n) { return s.nextMeg(k, n); }},
      {"MEP", [&](uint32_t k) { return s.getMep(k, nullptr, nullptr); },
       [&](uint32_t k, uint32_t* n) { return s.nextMep(k, n); }},
      {"MIP", [&](uint32_t k) { return s.getMip(k, nullptr, nullptr); },
       [&](uint32_t k, uint32_t* n) { return s.nextMip(k, n); }},
      {"remote MP", [&](uint32_t k) { return s.getRemoteMp(k, nullptr); },
       [&](uint32_t k, uint32_t* n) { return s.nextRemoteMp(k, n); }},
      {"MLP group", [&](uint32_t k) { return s.getMlpGroup(k, nullptr, nullptr); },
       [&](uint32_t k, uint32_t* n) { return s.nextMlpGroup(k, n); }},
      {"members", [&](uint32_t k) { return s.getMlpMember(26, k); },
       [&](uint32_t k, uint32_t* n) { return s.nextMlpMember(26, k, n); }},
  };
  for (const Table& t : tables) {
    SCOPED_TRACE(t.name);
    for (uint32_t k : keys) EXPECT_EQ(t.get(k), ZEMTA_E_NONE) << k;
    EXPECT_EQ(t.get(5), ZEMTA_E_NOT_FOUND);
    std::vector<uint32_t> walked;
    // The walk starts from 0, which is a key, and records it first. next(k, &k) writes the
    // successor over k, and the loop stops when the call fails after 0xffffffff. For example: 0 →
    // 4 → 26 → 0xffffffff → NOT_FOUND.
    uint32_t k = 0;
    do walked.push_back(k);
    while (t.next(k, &k) == ZEMTA_E_NONE);
    EXPECT_EQ(walked, keys);
    uint32_t next = 77;
    // 5 falls between keys 4 and 26, so the next key is 26.
    EXPECT_EQ(t.next(5, &next), ZEMTA_E_NONE);  // 5 is no key
    EXPECT_EQ(next, 26u);
    next = 77;
    EXPECT_EQ(t.next(0xffffffff, &next), ZEMTA_E_NOT_FOUND);
    EXPECT_EQ(next, 77u);  // left alone at the end
  }
  uint32_t next = 0;
  // Group 4 exists but has no members; group 5 does not exist. Both fail the same way.
  EXPECT_EQ(s.getMlpMember(4, 0), ZEMTA_E_NOT_FOUND);  // a group without members
  EXPECT_EQ(s.nextMlpMember(4, 0, &next), ZEMTA_E_NOT_FOUND);
  EXPECT_EQ(s.getMlpMember(5, 0), ZEMTA_E_NOT_FOUND);  // no such group
  EXPECT_EQ(s.nextMlpMember(5, 0, &next), ZEMTA_E_NOT_FOUND);
}

TEST(OamStore, GetReturnsTheRecordsAsStored) {
  OamStore s;
  zemtaOamMegConfig_t m = meg(1);
  // Fills all 48 bytes of megId, the limit the state loader enforces below.
  for (int i = 0; i < 48; ++i) m.megId[i] = static_cast<uint8_t>(0xd0 + i);
  m.level = 7;
  m.ccmInterval = 4;
  ASSERT_EQ(s.addMeg(3, m), ZEMTA_E_NONE);
  zemtaOamMegConfig_t got{};
  ASSERT_EQ(s.getMeg(3, &got, nullptr), ZEMTA_E_NONE);
  EXPECT_EQ(memcmp(&got, &m, sizeof m), 0);

  zemtaOamRemoteMpConfig_t rmp = remoteMp(8);
  rmp.kind = 2;
  rmp.mepId = 0xffff;
  // MEP 8 must exist (on MEG 3) before a remote MP can name it.
  ASSERT_EQ(s.addMep(8, mep(3)), ZEMTA_E_NONE);
  ASSERT_EQ(s.addRemoteMp(1, rmp), ZEMTA_E_NONE);
  zemtaOamRemoteMpConfig_t gotRmp{};
  ASSERT_EQ(s.getRemoteMp(1, &gotRmp), ZEMTA_E_NONE);
  EXPECT_EQ(memcmp(&gotRmp, &rmp, sizeof rmp), 0);

  zemtaOamMlpGroupConfig_t g{1, 100, 300, 1};
  ASSERT_EQ(s.addMlpGroup(2, g), ZEMTA_E_NONE);
  zemtaOamMlpGroupConfig_t gotG{};
  ASSERT_EQ(s.getMlpGroup(2, &gotG, nullptr), ZEMTA_E_NONE);
  EXPECT_EQ(memcmp(&gotG, &g, sizeof g), 0);
}

// The state file's "oam" key.

struct Loaded {
  // ok is the loader's result; err holds its message when loading fails.
  bool ok;
  std::string err;
};

// Wraps the text as the value of the "oam" key in a one-key document named s.json. Loader errors
// therefore start with "s.json: ". A fresh FaultRules is used, and logging goes to stderr.
Loaded load(const std::string& oam, Tables& tables) {
  Log log(stderr);
  FaultRules faults;
  std::string err;
  bool ok = loadStateText(R"({"oam": )" + oam + "}", "s.json", tables, log, faults, &err);
  return {ok, err};
}

// clock is declared before tables, so it is constructed first and is ready when tables is built
// from it.
class OamStateTest : public ::testing::Test {
 protected:
  ManualClock clock;
  Tables tables{clock};
};

// The tables appear in the reverse of their dependency order (groups before the MEPs, MEPs before
// the MEG). A successful load shows that references are resolved no matter where they sit in the
// object.
TEST_F(OamStateTest, LoadsEveryTableWhateverTheKeyOrder) {
  // Group 4 lists MEP 2 before MEP 0, and group 9 has no members key at all.
  Loaded r = load(R"({
    "mlpGroups": [{"mlpIndex": 4, "arch": 1, "holdOffTime": 10, "wtrTime": 300,
                   "revertiveMode": 1, "members": [2, 0]},
                  {"mlpIndex": 9}],
    "remoteMps": [{"rmpId": 6, "lmepId": 2, "kind": 2, "mepId": 65535,
                   "mac": "00:11:22:aa:bb:cc"}],
    "mips": [{"localMpId": 3, "megIndex": 26, "ifIndex": 12, "mac": "02:00:00:00:00:03"}],
    "meps": [{"lmepId": 2, "megIndex": 26, "mepId": 101, "ifIndex": 5, "direction": 2,
              "mac": "02:00:00:00:00:02", "ccmPriority": 7, "mlpRole": 1,
              "livenessPortId": "0x10005"},
             {"lmepId": 0, "megIndex": 26}],
    "megs": [{"megIndex": 26, "type": 1, "megId": "01:02:ff 80", "level": 5,
              "mgdInstType": 3, "primVid": 100, "mipCreation": 2, "ccmInterval": 4}]
  })", tables);
  ASSERT_TRUE(r.ok) << r.err;
  const OamStore& s = tables.oam;

  zemtaOamMegConfig_t m{};
  zemtaOamMegStatus_t ms{};
  // megId is written as hex bytes separated by ':' or ' '. Bytes past the given ones stay zero, as
  // the check on byte 4 shows.
  ASSERT_EQ(s.getMeg(26, &m, &ms), ZEMTA_E_NONE);
  EXPECT_EQ(m.megType, 1u);
  EXPECT_EQ(m.megId[0], 0x01);
  EXPECT_EQ(m.megId[2], 0xff);
  EXPECT_EQ(m.megId[3], 0x80);
  EXPECT_EQ(m.megId[4], 0x00);
  EXPECT_EQ(m.level, 5);
  EXPECT_EQ(m.mgdInstType, 3);
  EXPECT_EQ(m.primVid, 100u);
  EXPECT_EQ(m.mipCreation, 2u);
  EXPECT_EQ(m.ccmInterval, 4u);
  // MEG 26 is named by MEPs 2 and 0 and by MIP 3.
  EXPECT_EQ(ms.refCount, 3u);

  zemtaOamMepConfig_t p{};
  zemtaOamMepStatus_t ps{};
  ASSERT_EQ(s.getMep(2, &p, &ps), ZEMTA_E_NONE);
  EXPECT_EQ(p.mepId, 101);
  EXPECT_EQ(p.ifIndex, 5u);
  EXPECT_EQ(p.direction, 2u);
  EXPECT_EQ(p.macAddr[5], 0x02);
  EXPECT_EQ(p.ccmPriority, 7u);
  EXPECT_EQ(p.mlpRole, 1u);
  // A numeric field also accepts a hex string, as "0x10005" shows here.
  EXPECT_EQ(p.livenessPortId, 0x10005u);
  EXPECT_EQ(ps.refCount, 2u);  // remote MP 6 and group 4

  zemtaOamRemoteMpConfig_t rmp{};
  ASSERT_EQ(s.getRemoteMp(6, &rmp), ZEMTA_E_NONE);
  EXPECT_EQ(rmp.kind, 2u);
  EXPECT_EQ(rmp.mepId, 65535);
  EXPECT_EQ(rmp.macAddr[0], 0x00);
  EXPECT_EQ(rmp.macAddr[5], 0xcc);

  zemtaOamMipConfig_t mp{};
  ASSERT_EQ(s.getMip(3, &mp, nullptr), ZEMTA_E_NONE);
  EXPECT_EQ(mp.ifIndex, 12u);
  EXPECT_EQ(mp.macAddr[5], 0x03);

  zemtaOamMlpGroupConfig_t g{};
  zemtaOamMlpGroupStatus_t gs{};
  ASSERT_EQ(s.getMlpGroup(4, &g, &gs), ZEMTA_E_NONE);
  EXPECT_EQ(g.arch, 1u);
  EXPECT_EQ(g.holdOffTime, 10u);
  EXPECT_EQ(g.wtrTime, 300u);
  EXPECT_EQ(g.revertiveMode, 1u);
  EXPECT_EQ(gs.memberCount, 2u);
  EXPECT_EQ(s.getMlpMember(4, 0), ZEMTA_E_NONE);
  // Group 9 was loaded without members, so it has none.
  EXPECT_EQ(s.getMlpMember(9, 0), ZEMTA_E_NOT_FOUND);
}

// Each bad input must fail with a path to the offending value (array indexes included) followed by
// the reason.
TEST_F(OamStateTest, RefusesBadFilesWithThePathAndReason) {
  const std::string megs = R"("megs": [{"megIndex": 1}, {"megIndex": 2}])";
  const std::string meps = megs + R"(, "meps": [{"lmepId": 1, "megIndex": 1}])";
  struct Case {
    const char* name;
    std::string oam;
    std::string error;
  };
  const Case cases[] = {
      {"not an object", "[]", "$.oam: expected an object"},
      {"unknown table", R"({"mepz": []})", "$.oam.mepz: unknown key"},
      {"table not an array", R"({"megs": {}})", "$.oam.megs: expected an array"},
      {"unknown field", R"({"megs": [{"megIndex": 1, "colour": 2}]})",
       "$.oam.megs[0].colour: unknown key"},
      {"key missing", R"({"megs": [{"type": 1}]})", "$.oam.megs[0].megIndex: missing"},
      {"MEG twice", R"({"megs": [{"megIndex": 1}, {"megIndex": 1}]})",
       "$.oam.megs[1].megIndex: MEG 1 listed twice"},
      {"MEG ID too long",
       R"({"megs": [{"megIndex": 1, "megId": ")" + std::string(98, 'a') + R"("}]})",
       "$.oam.megs[0].megId: more than 48 bytes"},
      {"level out of range", R"({"megs": [{"megIndex": 1, "level": 65536}]})",
       "$.oam.megs[0].level: out of range (at most 65535)"},
      {"MEP without MEG", "{" + megs + R"(, "meps": [{"lmepId": 1, "megIndex": 1},
                                                     {"lmepId": 2, "megIndex": 7}]})",
       "$.oam.meps[1].megIndex: MEG 7 does not exist"},
      {"MEP without MEG index", "{" + megs + R"(, "meps": [{"lmepId": 1}]})",
       "$.oam.meps[0].megIndex: missing"},
      {"MEP twice", "{" + megs + R"(, "meps": [{"lmepId": 1, "megIndex": 1},
                                               {"lmepId": 1, "megIndex": 2}]})",
       "$.oam.meps[1].lmepId: MEP 1 listed twice"},
      {"bad MAC", "{" + megs + R"(, "meps": [{"lmepId": 1, "megIndex": 1, "mac": "1:2"}]})",
       "$.oam.meps[0].mac: expected a MAC address"},
      {"MIP without MEG", "{" + megs + R"(, "mips": [{"localMpId": 1, "megIndex": 3}]})",
       "$.oam.mips[0].megIndex: MEG 3 does not exist"},
      {"remote MP without MEP", "{" + meps + R"(, "remoteMps": [{"rmpId": 1, "lmepId": 4}]})",
       "$.oam.remoteMps[0].lmepId: MEP 4 does not exist"},
      {"remote MP twice", "{" + meps + R"(, "remoteMps": [{"rmpId": 1, "lmepId": 1},
                                                         {"rmpId": 1, "lmepId": 1}]})",
       "$.oam.remoteMps[1].rmpId: remote MP 1 listed twice"},
      {"group twice", R"({"mlpGroups": [{"mlpIndex": 1}, {"mlpIndex": 1}]})",
       "$.oam.mlpGroups[1].mlpIndex: MLP group 1 listed twice"},
      {"member without MEP", "{" + meps + R"(, "mlpGroups": [{"mlpIndex": 1, "members": [1, 5]}]})",
       "$.oam.mlpGroups[0].members[1]: MEP 5 does not exist"},
      {"member twice", "{" + meps + R"(, "mlpGroups": [{"mlpIndex": 1, "members": [1, 1]}]})",
       "$.oam.mlpGroups[0].members[1]: MEP 1 listed twice"},
      {"member not a number", "{" + meps + R"(, "mlpGroups": [{"mlpIndex": 1, "members": [-1]}]})",
       "$.oam.mlpGroups[0].members[0]: expected a local MEP id"},
      {"members not an array", R"({"mlpGroups": [{"mlpIndex": 1, "members": 1}]})",
       "$.oam.mlpGroups[0].members: expected an array"},
  };
  // A fresh Tables per case keeps anything loaded by an earlier case from affecting the next one.
  for (const Case& c : cases) {
    ManualClock clk;
    Tables fresh{clk};
    Loaded r = load(c.oam, fresh);
    EXPECT_FALSE(r.ok) << c.name;
    // rfind(..., 0) == 0 is a starts-with test, so the loader may add more text after the expected
    // message.
    EXPECT_EQ(r.err.rfind("s.json: " + c.error, 0), 0u) << c.name << ": " << r.err;
  }
}

}  // namespace
}  // namespace zemta
