// SPDX-License-Identifier: Apache-2.0
// The OAM engine on a manual clock: the CCMs it sends byte for byte, what
// received CCMs and loopback messages do, loss of continuity, and 1:1
// protection steering liveness ports.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "dataplane/pipeline.h"
#include "oam/cfm_frame.h"
#include "oam/oam_engine.h"
#include "server_fixture.h"

namespace zemta {
namespace {

// One frame handed to FakeOut. `up` is true when the engine used enter(), injecting the frame as
// if received on the port, and false for transmit() out of it.
struct Sent {
  uint32_t port;
  bool up;
  std::vector<uint8_t> frame;
};

// Frame output that records each frame instead of sending it. Every port counts as wired unless it
// is listed in `unwired`.
class FakeOut final : public dp::FrameOut {
 public:
  int32_t transmit(uint32_t port, const uint8_t* f, uint32_t len) override {
    sent.push_back({port, false, {f, f + len}});
    return ZEMTA_E_NONE;
  }
  int32_t enter(uint32_t port, const uint8_t* f, uint32_t len) override {
    sent.push_back({port, true, {f, f + len}});
    return ZEMTA_E_NONE;
  }
  bool wired(uint32_t port) const override { return !unwired.count(port); }
  std::vector<Sent> sent;
  std::set<uint32_t> unwired;  // ports without an interface
};

// Event sink that always reports events waiting; it backs the rig's EventQueue.
class AlwaysTold final : public EventSink {
 public:
  bool eventsWaiting() override { return true; }
};

// 48-byte MAID; the bytes past those listed are zero by aggregate initialisation.
const uint8_t kMaid[48] = {0x04, 0x03, 'o', 'v', 's', 0x02, 0x03, 'o', 'v', 's'};
const uint8_t kMepMac[6] = {0x02, 0, 0, 0, 0x10, 0x01};
const uint8_t kPeerMac[6] = {0x02, 0, 0, 0, 0x20, 0x01};
// Liveness port IDs named by the protection MEPs; route() resolves them through the liveness
// table.
constexpr uint32_t kLive1 = 0x30001, kLive2 = 0x30002;

// A switch with MEG 1 (level 5, VLAN 100, 100 ms CCMs), MEP 1 on port 1
// (MEP ID 10) and its remote MEP 1 (MEP ID 20).
class OamRig {
 public:
  // The output goes in before any table change, so the CCM sent on tablesChanged is recorded. The
  // queue subscribes and asks for OAM events so events() can drain them.
  OamRig() {
    engine().setOutput(&out);
    queue_ = std::make_unique<EventQueue>(told_);
    f.server().events.subscribe(*queue_);
    f.server().events.wantOamEvents(*queue_, true);
  }
  // The body runs before the members are destroyed, so the server's event hub drops the queue
  // while queue_ and f still exist.
  ~OamRig() { f.server().events.unsubscribe(*queue_); }
  oam::OamEngine& engine() { return f.server().oam; }
  OamStore& store() { return f.server().tables.oam; }

  // `interval` is a CCM interval code, not milliseconds. The rig uses code 3, which gives one CCM
  // per 100 ms as Ccm_IntervalAndSequence shows.
  void addMeg(uint32_t index, uint16_t level, uint32_t vid, uint32_t interval) {
    zemtaOamMegConfig_t g{};
    memcpy(g.megId, kMaid, sizeof kMaid);
    g.level = level;
    g.primVid = vid;
    g.ccmInterval = interval;
    ASSERT_EQ(store().addMeg(index, g), ZEMTA_E_NONE);
  }
  // The MEP's MAC is kMepMac with its last byte set to the local MEP index, so tests can rebuild
  // it (MEP 1 ends in 0x01). `role` and `liveness` stay 0 for MEPs outside protection.
  void addMep(uint32_t lmep, uint32_t meg, uint16_t mepId, uint32_t port, uint32_t role = 0,
              uint32_t liveness = 0, uint32_t direction = 1) {
    zemtaOamMepConfig_t m{};
    m.megIndex = meg;
    m.mepId = mepId;
    m.ifIndex = port;
    m.direction = direction;
    memcpy(m.macAddr, kMepMac, 6);
    m.macAddr[5] = static_cast<uint8_t>(lmep);
    m.ccmPriority = 6;
    m.mlpRole = role;
    m.livenessPortId = liveness;
    ASSERT_EQ(store().addMep(lmep, m), ZEMTA_E_NONE);
  }
  void addRmp(uint32_t rmp, uint32_t lmep, uint16_t mepId) {
    zemtaOamRemoteMpConfig_t r{};
    r.lmepId = lmep;
    r.mepId = mepId;
    ASSERT_EQ(store().addRemoteMp(rmp, r), ZEMTA_E_NONE);
  }
  // The engine acts on store changes when tablesChanged is called. Tests call it after each
  // change, and the first CCM goes out from that call before any time passes.
  void standard() {
    addMeg(1, 5, 100, 3);
    addMep(1, 1, 10, 1);
    addRmp(1, 1, 20);
    engine().tablesChanged();
  }
  // Steps of 10 ms with a poll after each, so timers fire within 10 ms of their time. A remainder
  // becomes a shorter last step, e.g. 25 ms runs as 10, 10, 5.
  void advance(uint64_t ms) {
    // In steps, as the loop timer would run it.
    for (uint64_t t = 0; t < ms; t += 10) {
      f.clock.advance(std::min<uint64_t>(10, ms - t));
      engine().poll();
    }
  }
  // A CCM as a peer would send it, offered on `port` as received.
  struct Ccm {
    uint8_t level = 5;
    uint16_t vlan = 100;
    uint16_t mepId = 20;
    uint8_t interval = 3;
    bool rdi = false;
    uint32_t seq = 0;
    const uint8_t* maid = kMaid;
  };
  // The destination is the CFM group address for the CCM's level; the source is the peer's MAC.
  bool receive(const Ccm& c, uint32_t port = 1) {
    uint8_t dst[6];
    oam::cfmGroupMac(c.level, dst);
    uint8_t frame[oam::kCcmFrameMax];
    size_t len = oam::buildCcm({dst, kPeerMac, c.vlan, 0},
                               {c.level, c.interval, c.rdi, c.seq, c.mepId, c.maid}, frame);
    return offer(frame, len, port);
  }
  // Returns whether the engine took the frame. False means it passes on, as frames at a higher
  // level or on another VLAN do. apply runs only when take left a note, and batchDone closes the
  // batch either way.
  bool offer(uint8_t* frame, size_t len, uint32_t port, bool egress = false) {
    dp::Packet pkt;
    EXPECT_TRUE(dp::parsePacket(frame, static_cast<uint32_t>(len), port, &pkt));
    // As the forwarder does: sorted on the forwarding path, applied after.
    auto note = std::make_unique<dp::OamNote>();
    bool noted = false;
    bool taken = engine().take(port, pkt, egress, note.get(), &noted);
    if (noted) engine().apply(*note);
    engine().batchDone();
    return taken;
  }
  // Zero-initialised, so a failed lookup (already flagged by EXPECT) reads as all zeros.
  zemtaOamMepState_t mep(uint32_t id = 1) {
    zemtaOamMepState_t s{};
    EXPECT_EQ(engine().mepState(id, &s), ZEMTA_E_NONE);
    return s;
  }
  zemtaOamRemoteMpState_t rmp(uint32_t id = 1) {
    zemtaOamRemoteMpState_t s{};
    EXPECT_EQ(engine().remoteMpState(id, &s), ZEMTA_E_NONE);
    return s;
  }
  // Drains the queue, so each call sees only events raised since the previous call.
  std::vector<zemtaOamEvent_t> events() {
    std::vector<zemtaOamEvent_t> out;
    zemtaOamEvent_t ev;
    while (f.server().events.popOamEvent(*queue_, &ev)) out.push_back(ev);
    return out;
  }
  // The flags byte of the last CCM sent.
  uint8_t lastFlags() {
    EXPECT_FALSE(out.sent.empty());
    const auto& fr = out.sent.back().frame;
    // Offset 18 assumes a tagged frame, as the standard MEG's VLAN 100 gives. The flags byte is
    // PDU byte 2, after the level/version byte and the opcode.
    return fr[18 + 2];
  }

  test::GraphFixture f;
  FakeOut out;
  AlwaysTold told_;
  std::unique_ptr<EventQueue> queue_;
};

// Each case gets a fresh fixture and must match byte for byte. The untagged frame is 14 header +
// 10 PDU + 48 MAID + 17 = 89 bytes; the VLAN tag adds 4 for 93.
TEST(OamEngine, Ccm_FrameBytes) {
  struct Case {
    const char* name;
    uint32_t vid;
    uint16_t level;
    uint32_t interval;
    std::vector<uint8_t> head;  // up to and including the EtherType
  };
  const Case cases[] = {
      {"tagged", 100, 5, 3,
       {0x01, 0x80, 0xc2, 0x00, 0x00, 0x35, 0x02, 0, 0, 0, 0x10, 0x01, 0x81, 0x00, 0xc0, 0x64, 0x89, 0x02}},
      {"untagged", 0, 7, 1, {0x01, 0x80, 0xc2, 0x00, 0x00, 0x37, 0x02, 0, 0, 0, 0x10, 0x01, 0x89, 0x02}},
  };
  for (const Case& c : cases) {
    test::GraphFixture g;
    FakeOut o;
    g.server().oam.setOutput(&o);
    zemtaOamMegConfig_t meg{};
    memcpy(meg.megId, kMaid, sizeof kMaid);
    // A non-zero last byte catches a MAID cut short or re-padded on the way out.
    meg.megId[47] = 0xee;  // the MAID goes out as stored, to its last byte
    meg.level = c.level;
    meg.primVid = c.vid;
    meg.ccmInterval = c.interval;
    ASSERT_EQ(g.server().tables.oam.addMeg(1, meg), ZEMTA_E_NONE);
    zemtaOamMepConfig_t m{};
    m.megIndex = 1;
    m.mepId = 0x1abc;
    m.ifIndex = 4;
    m.direction = 1;
    memcpy(m.macAddr, kMepMac, 6);
    m.ccmPriority = 6;
    ASSERT_EQ(g.server().tables.oam.addMep(1, m), ZEMTA_E_NONE);
    g.server().oam.tablesChanged();
    ASSERT_EQ(o.sent.size(), 1u) << c.name;
    EXPECT_EQ(o.sent[0].port, 4u);
    EXPECT_FALSE(o.sent[0].up);
    std::vector<uint8_t> want = c.head;
    // Level in the top three bits, opcode 1, then the interval code in the flags. 70 is the offset
    // to the first TLV: 4 sequence + 2 MEP ID + 48 MAID + 16 counters. The first CCM carries
    // sequence 0, and the MEP ID 0x1abc is big-endian.
    const uint8_t pdu[] = {static_cast<uint8_t>(c.level << 5), 1, static_cast<uint8_t>(c.interval), 70,
                           0, 0, 0, 0, 0x1a, 0xbc};
    want.insert(want.end(), std::begin(pdu), std::end(pdu));
    want.insert(want.end(), meg.megId, meg.megId + 48);
    want.insert(want.end(), 16 + 1, 0);  // ITU-T counters, End TLV
    EXPECT_EQ(o.sent[0].frame, want) << c.name;
    EXPECT_EQ(o.sent[0].frame.size(), c.vid ? 93u : 89u) << c.name;
  }
}

// One CCM at tablesChanged, then ten more over 1000 ms at 100 ms each, for 11 in all. The sequence
// is big-endian at offsets 22 to 25 (PDU bytes 4 to 7) and counts 0, 1, 2 and on.
TEST(OamEngine, Ccm_IntervalAndSequence) {
  OamRig t;
  t.standard();
  ASSERT_EQ(t.out.sent.size(), 1u);
  t.advance(1000);
  ASSERT_EQ(t.out.sent.size(), 11u) << "one every 100 ms";
  for (size_t i = 0; i < t.out.sent.size(); ++i) {
    const auto& fr = t.out.sent[i].frame;
    uint32_t seq = uint32_t{fr[22]} << 24 | fr[23] << 16 | fr[24] << 8 | fr[25];
    EXPECT_EQ(seq, i);
  }
  EXPECT_EQ(t.mep().ccmsSent, 11u);
  // Interval code 0 sends nothing and checks nothing.
  zemtaOamMegConfig_t meg;
  ASSERT_EQ(t.store().getMeg(1, &meg, nullptr), ZEMTA_E_NONE);
  meg.ccmInterval = 0;
  ASSERT_EQ(t.store().modifyMeg(1, meg), ZEMTA_E_NONE);
  t.engine().tablesChanged();
  size_t before = t.out.sent.size();
  t.advance(1000);
  EXPECT_EQ(t.out.sent.size(), before);
  // With nothing checked, the remote MEP stays WAITING rather than going LOST after 3.5 intervals.
  EXPECT_EQ(t.rmp().state, ZEMTA_OAM_RMP_WAITING);
}

// A MEP on a port without an interface sends nothing (no CCM, no loopback
// message), says so, and starts on time once its port has one.
TEST(OamEngine, PortWithoutWire_SendsNothingUntilItHasOne) {
  OamRig t;
  t.out.unwired.insert(1);
  t.standard();
  t.advance(500);
  EXPECT_TRUE(t.out.sent.empty());
  EXPECT_EQ(t.mep().ccmsSent, 0u);
  EXPECT_EQ(t.mep().flags & ZEMTA_OAM_MEP_SENDING, 0u);
  // sendFailures stays 0 because an unwired port is skipped, not tried.
  EXPECT_EQ(t.engine().counters().sendFailures, 0u) << "not a failure: nothing to send on";
  uint32_t id = 0;
  EXPECT_EQ(t.engine().loopbackSend(1, kPeerMac, &id), ZEMTA_E_UNAVAIL);
  EXPECT_TRUE(t.out.sent.empty());
  t.out.unwired.clear();
  // Once the port is wired, the first CCM goes out within the next 100 ms.
  t.advance(100);
  ASSERT_EQ(t.out.sent.size(), 1u);
  EXPECT_EQ(t.mep().flags & ZEMTA_OAM_MEP_SENDING, ZEMTA_OAM_MEP_SENDING);
  EXPECT_EQ(t.engine().loopbackSend(1, kPeerMac, &id), ZEMTA_E_NONE);
}

// Each case runs on a fresh rig. A wrong MAID, an unknown or own MEP ID, or a lower level leaves
// the remote MEP WAITING. A wrong interval and RDI still bring it UP. Every defect except RDI
// makes our next CCM carry RDI; a higher level or another VLAN is not taken and changes nothing.
TEST(OamEngine, Receive_DefectsByCcm) {
  using Ccm = OamRig::Ccm;
  uint8_t otherMaid[48] = {0x04, 0x03, 'x', 'y', 'z'};
  struct Case {
    const char* name;
    Ccm ccm;
    bool taken;
    uint32_t defects;
    uint32_t rmpState;
    bool rdiSent;
  };
  Ccm plain;
  Ccm wrongMaid = plain;
  wrongMaid.maid = otherMaid;
  Ccm unknown = plain;
  unknown.mepId = 21;
  Ccm own = plain;
  own.mepId = 10;
  Ccm interval = plain;
  interval.interval = 4;
  Ccm rdi = plain;
  rdi.rdi = true;
  Ccm lower = plain;
  lower.level = 3;
  Ccm higher = plain;
  higher.level = 6;
  Ccm otherVlan = plain;
  otherVlan.vlan = 101;
  const Case cases[] = {
      {"good", plain, true, 0, ZEMTA_OAM_RMP_UP, false},
      {"wrong MAID", wrongMaid, true, ZEMTA_OAM_DEFECT_XCON_MAID, ZEMTA_OAM_RMP_WAITING, true},
      {"unknown MEP ID", unknown, true, ZEMTA_OAM_DEFECT_UNKNOWN_MEP, ZEMTA_OAM_RMP_WAITING, true},
      {"own MEP ID", own, true, ZEMTA_OAM_DEFECT_UNKNOWN_MEP, ZEMTA_OAM_RMP_WAITING, true},
      {"wrong interval", interval, true, ZEMTA_OAM_DEFECT_INTERVAL, ZEMTA_OAM_RMP_UP, true},
      {"RDI", rdi, true, ZEMTA_OAM_DEFECT_RDI, ZEMTA_OAM_RMP_UP, false},
      {"lower level", lower, true, ZEMTA_OAM_DEFECT_XCON_LEVEL, ZEMTA_OAM_RMP_WAITING, true},
      {"higher level passes", higher, false, 0, ZEMTA_OAM_RMP_WAITING, false},
      {"another VLAN passes", otherVlan, false, 0, ZEMTA_OAM_RMP_WAITING, false},
  };
  for (const Case& c : cases) {
    OamRig t;
    t.standard();
    EXPECT_EQ(t.receive(c.ccm), c.taken) << c.name;
    EXPECT_EQ(t.mep().defects, c.defects) << c.name;
    EXPECT_EQ(t.rmp().state, c.rmpState) << c.name;
    t.advance(100);  // the next CCM carries the MEP's view
    EXPECT_EQ((t.lastFlags() & oam::kFlagRdi) != 0, c.rdiSent) << c.name;
    auto evs = t.events();
    // Each defect case raises exactly one event, of that defect.
    if (c.defects) {
      ASSERT_EQ(evs.size(), 1u) << c.name;
      EXPECT_EQ(evs[0].kind, ZEMTA_OAM_EVENT_RAISED) << c.name;
      EXPECT_EQ(evs[0].defect, c.defects) << c.name;
    } else {
      EXPECT_TRUE(evs.empty()) << c.name;
    }
  }
}

// The defect is held for 3.5 intervals (350 ms) from the offending CCM: still set at 300 ms, gone
// at 360 ms, giving RAISED then CLEARED.
TEST(OamEngine, Receive_DefectsClearAfterThreeAndAHalfIntervals) {
  OamRig t;
  t.standard();
  using Ccm = OamRig::Ccm;
  Ccm c;
  c.mepId = 21;
  t.receive(c);
  t.advance(300);
  EXPECT_EQ(t.mep().defects & ZEMTA_OAM_DEFECT_UNKNOWN_MEP, ZEMTA_OAM_DEFECT_UNKNOWN_MEP);
  t.advance(60);
  EXPECT_EQ(t.mep().defects & ZEMTA_OAM_DEFECT_UNKNOWN_MEP, 0u);
  std::vector<uint32_t> kinds;
  for (const auto& e : t.events())
    if (e.defect == ZEMTA_OAM_DEFECT_UNKNOWN_MEP) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<uint32_t>{ZEMTA_OAM_EVENT_RAISED, ZEMTA_OAM_EVENT_CLEARED}));
}

// The remote MEP's clock starts at tablesChanged, time 0, so it is still WAITING at 340 ms and
// LOST at 360 ms.
TEST(OamEngine, LossOfContinuity_AndBack) {
  OamRig t;
  t.standard();
  using Ccm = OamRig::Ccm;
  // Never heard: lost 3.5 intervals after the MEP started.
  t.advance(340);
  EXPECT_EQ(t.rmp().state, ZEMTA_OAM_RMP_WAITING);
  t.advance(20);
  EXPECT_EQ(t.rmp().state, ZEMTA_OAM_RMP_LOST);
  EXPECT_EQ(t.mep().defects, ZEMTA_OAM_DEFECT_LOC);
  t.advance(100);
  EXPECT_TRUE(t.lastFlags() & oam::kFlagRdi);
  // Heard again: up, LOC cleared; then CCMs every 100 ms keep it up and
  // count no sequence error.
  Ccm c;
  // Ten CCMs 100 ms apart with consecutive sequence numbers bring the remote MEP back with no
  // sequence error.
  for (uint32_t seq = 0; seq < 10; ++seq) {
    c.seq = seq;
    t.receive(c);
    t.advance(100);
  }
  EXPECT_EQ(t.rmp().state, ZEMTA_OAM_RMP_UP);
  EXPECT_EQ(t.rmp().sequenceErrors, 0u);
  EXPECT_EQ(t.rmp().ccmsReceived, 10u);
  EXPECT_EQ(t.mep().defects, 0u);
  EXPECT_FALSE(t.lastFlags() & oam::kFlagRdi);
  // A gap in the sequence is counted once per gap.
  c.seq = 12;
  t.receive(c);
  EXPECT_EQ(t.rmp().sequenceErrors, 1u);
  // Silent again: lost once 3.5 intervals passed since the last CCM.
  t.advance(340);
  EXPECT_EQ(t.rmp().state, ZEMTA_OAM_RMP_UP);
  t.advance(20);
  EXPECT_EQ(t.rmp().state, ZEMTA_OAM_RMP_LOST);
  auto evs = t.events();
  std::vector<uint32_t> kinds;
  for (const auto& e : evs)
    if (e.defect == ZEMTA_OAM_DEFECT_LOC) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<uint32_t>{ZEMTA_OAM_EVENT_RAISED, ZEMTA_OAM_EVENT_CLEARED,
                                          ZEMTA_OAM_EVENT_RAISED}));
  // The last event names the remote MEP by its index 1 and its MEP ID 20.
  EXPECT_EQ(evs.back().rmpId, 1u);
  EXPECT_EQ(evs.back().remoteMepId, 20u);
}

// An LBM is short: padded to the Ethernet minimum, tagged or not, with the
// PDU (transaction ID, End TLV) in place before the zeros.
TEST(CfmFrame, LbmPaddedToTheEthernetMinimum) {
  // 60 bytes is the Ethernet minimum without FCS. Filling with 0xaa first proves the padding zeros
  // are written. The PDU starts at 14 untagged and at 18 tagged.
  for (uint16_t vlan : {0, 100}) {
    uint8_t frame[oam::kLbmFrameMax];
    memset(frame, 0xaa, sizeof frame);
    size_t len = oam::buildLbm({kPeerMac, kMepMac, vlan, 3}, 5, 0x01020304, frame);
    ASSERT_EQ(len, 60u) << vlan;
    size_t pdu = vlan ? 18 : 14;
    // Level 5 in the top bits, LBM opcode, flags 0, and first TLV offset 4, which covers just the
    // transaction ID. Then the big-endian transaction ID and the End TLV.
    const uint8_t want[] = {5 << 5, oam::kOpLbm, 0, 4, 1, 2, 3, 4, 0};
    EXPECT_EQ(std::vector<uint8_t>(frame + pdu, frame + pdu + sizeof want),
              std::vector<uint8_t>(want, want + sizeof want)) << vlan;
    for (size_t i = pdu + sizeof want; i < len; ++i) EXPECT_EQ(frame[i], 0) << vlan << " byte " << i;
    dp::Packet pkt;
    ASSERT_TRUE(dp::parsePacket(frame, static_cast<uint32_t>(len), 1, &pkt));
    uint32_t id = 0;
    oam::CfmHeader h;
    // Parsing the built frame back must give the same transaction ID.
    ASSERT_TRUE(oam::parseCfmHeader(frame + pdu, len - pdu, &h));
    ASSERT_TRUE(oam::parseLoopbackId(frame + pdu, len - pdu, h, &id));
    EXPECT_EQ(id, 0x01020304u);
  }
}

// A MIP is added on port 2 in the same MEG. The MEP answers its own MAC and its level's group
// address, and takes other unicast at its level without answering. The MIP answers only its own
// MAC at the MEG level; everything else passes on.
TEST(OamEngine, Loopback_Answers) {
  OamRig t;
  t.standard();
  zemtaOamMipConfig_t mip{};
  mip.megIndex = 1;
  mip.ifIndex = 2;
  const uint8_t mipMac[6] = {0x02, 0, 0, 0, 0x30, 0x01};
  memcpy(mip.macAddr, mipMac, 6);
  ASSERT_EQ(t.store().addMip(1, mip), ZEMTA_E_NONE);
  t.engine().tablesChanged();
  uint8_t mepMac[6];
  memcpy(mepMac, kMepMac, 6);
  // Rebuilds MEP 1's address the way addMep derives it.
  mepMac[5] = 1;
  uint8_t group[6];
  oam::cfmGroupMac(5, group);
  const uint8_t stranger[6] = {0x02, 9, 9, 9, 9, 9};
  struct Case {
    const char* name;
    const uint8_t* dst;
    uint32_t port;
    uint8_t level;
    bool taken;
    bool replied;
  };
  const Case cases[] = {
      {"to the MEP", mepMac, 1, 5, true, true},
      {"to the level's group address", group, 1, 5, true, true},
      {"to another MAC at the MEP's level", stranger, 1, 5, true, false},
      {"to the MIP", mipMac, 2, 5, true, true},
      {"to the MIP at another level", mipMac, 2, 4, false, false},
      {"to another MAC past the MIP", stranger, 2, 5, false, false},
  };
  for (const Case& c : cases) {
    t.out.sent.clear();
    uint8_t lbm[oam::kLbmFrameMax];
    size_t len = oam::buildLbm({c.dst, kPeerMac, 100, 3}, c.level, 77, lbm);
    std::vector<uint8_t> asSent(lbm, lbm + len);
    EXPECT_EQ(t.offer(lbm, len, c.port), c.taken) << c.name;
    if (!c.replied) {
      EXPECT_TRUE(t.out.sent.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(t.out.sent.size(), 1u) << c.name;
    EXPECT_EQ(t.out.sent[0].port, c.port) << c.name;
    // The expected reply is the LBM unchanged apart from addresses and opcode. The destination
    // becomes the sender, the source becomes the answering point's MAC, and the opcode becomes
    // LBR.
    std::vector<uint8_t> want = asSent;
    memcpy(want.data(), kPeerMac, 6);
    memcpy(want.data() + 6, c.port == 2 ? mipMac : mepMac, 6);
    want[18 + 1] = oam::kOpLbr;
    EXPECT_EQ(t.out.sent[0].frame, want) << c.name;
  }
  // Our own LBM and the reply to it.
  t.out.sent.clear();
  // Our own LBM: loopbackReply reports EMPTY until the LBR arrives. After 3 ms on the clock the
  // round trip reads 3000, so it is in microseconds. An ID never issued gives NOT_FOUND.
  uint32_t id = 0, rtt = 0;
  ASSERT_EQ(t.engine().loopbackSend(1, kPeerMac, &id), ZEMTA_E_NONE);
  ASSERT_EQ(t.out.sent.size(), 1u);
  EXPECT_EQ(t.engine().loopbackReply(1, id, &rtt), ZEMTA_E_EMPTY);
  std::vector<uint8_t> lbm = t.out.sent[0].frame;
  EXPECT_EQ(lbm[18 + 1], oam::kOpLbm);
  t.f.clock.advance(3);
  std::vector<uint8_t> lbr(lbm.size());
  // The LBR is built from our LBM, with its PDU at offset 18 and kPeerMac as the responder.
  oam::buildLbr(lbm.data(), lbm.size(), 18, kPeerMac, lbr.data());
  EXPECT_TRUE(t.offer(lbr.data(), lbr.size(), 1));
  EXPECT_EQ(t.engine().loopbackReply(1, id, &rtt), ZEMTA_E_NONE);
  EXPECT_EQ(rtt, 3000u);
  EXPECT_EQ(t.engine().loopbackReply(1, id + 100, &rtt), ZEMTA_E_NOT_FOUND);
  EXPECT_EQ(t.mep().lbrsReceived, 1u);
}

// Working MEP 1 on port 1, protection MEP 2 on port 2, each with a remote
// MEP; both liveness ports follow the group's active member.
class ProtectionRig : public OamRig {
 public:
  // MEP 1 (role 1, port 1, ID 10, kLive1) and MEP 2 (role 2, port 2, ID 11, kLive2) in one MEG,
  // with remote IDs 20 and 21. The parameters go into the group config in the order given, after a
  // leading 0.
  void build(uint32_t holdOffMs, uint32_t wtrSec, uint32_t revertive) {
    addMeg(1, 5, 100, 3);
    addMep(1, 1, 10, 1, 1, kLive1);
    addMep(2, 1, 11, 2, 2, kLive2);
    addRmp(1, 1, 20);
    addRmp(2, 2, 21);
    zemtaOamMlpGroupConfig_t g{0, holdOffMs, wtrSec, revertive};
    ASSERT_EQ(store().addMlpGroup(1, g), ZEMTA_E_NONE);
    ASSERT_EQ(store().addMlpMember(1, 1), ZEMTA_E_NONE);
    ASSERT_EQ(store().addMlpMember(1, 2), ZEMTA_E_NONE);
    engine().tablesChanged();
  }
  // Both remote MEPs send, or only the protection one, for `ms`.
  void run(uint64_t ms, bool working) {
    // Every 100 ms of this run the protection peer sends on port 2, and the working peer on port 1
    // only when `working` is set. seq_ carries across calls, so the sequences stay consecutive.
    for (uint64_t t = 0; t < ms; t += 10) {
      if (t % 100 == 0) {
        Ccm c;
        c.seq = seq_;
        if (working) receive(c, 1);
        // Set after the port 1 receive, so port 1 gets MEP ID 20 and port 2 gets 21.
        c.mepId = 21;
        receive(c, 2);
        ++seq_;
      }
      advance(10);
    }
  }
  uint32_t active() {
    zemtaOamMlpGroupStatus_t st;
    EXPECT_EQ(store().getMlpGroup(1, nullptr, &st), ZEMTA_E_NONE);
    return st.activeLmepId;
  }
  // Returns 0 when the liveness port is absent or resolves to anything but exactly one port.
  uint32_t route(uint32_t live) {
    auto it = f.server().tables.liveness.find(live);
    if (it == f.server().tables.liveness.end() || it->second.count != 1) return 0;
    return it->second.ports[0];
  }
  uint32_t seq_ = 0;
};


// Hold-off 0, wait-to-restore 1 s, revertive. The liveness ports follow the active member, so
// kLive1 points to port 2 after the switch and kLive2 to port 1 after the revert. Switch events
// record (previous, new) as (1, 2) then (2, 1).
TEST(OamProtection, SwitchAndRevert) {
  ProtectionRig t;
  t.build(0, 1, 1);
  t.run(500, true);
  EXPECT_EQ(t.active(), 1u);
  EXPECT_EQ(t.route(kLive1), 1u);
  EXPECT_EQ(t.route(kLive2), 1u);
  // The working path goes quiet (its last CCM came at 400 ms): lost after
  // 3.5 intervals, at 750 ms, and switched at once.
  t.run(200, false);
  EXPECT_EQ(t.active(), 1u);
  t.run(100, false);
  EXPECT_EQ(t.active(), 2u);
  EXPECT_EQ(t.route(kLive1), 2u);
  // Back: wait-to-restore (1 s), then revert.
  t.run(900, true);
  EXPECT_EQ(t.active(), 2u);
  t.run(200, true);
  EXPECT_EQ(t.active(), 1u);
  EXPECT_EQ(t.route(kLive2), 1u);
  std::vector<std::pair<uint32_t, uint32_t>> switches;
  for (const auto& e : t.events())
    if (e.kind == ZEMTA_OAM_EVENT_SWITCH) switches.emplace_back(e.previousLmepId, e.lmepId);
  EXPECT_EQ(switches, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 2}, {2, 1}}));
}

TEST(OamProtection, HoldOffAndNonRevertive) {
  ProtectionRig t;
  // Hold-off 300 ms, no wait-to-restore, non-revertive.
  t.build(300, 0, 0);
  t.run(500, true);
  t.run(360, false);  // lost at 350 ms, hold-off runs 300 ms more
  EXPECT_EQ(t.active(), 1u);
  t.run(300, false);
  EXPECT_EQ(t.active(), 2u);
  t.run(2000, true);
  EXPECT_EQ(t.active(), 2u) << "non-revertive: stays on protection";
}

// A table-60 flow outputs to kLive1, and the pipeline sends the packet to the port the liveness
// entry resolves to. That is port 1 first, then port 2 once the working path is lost.
TEST(OamProtection, LivenessPortSteersFlows) {
  ProtectionRig t;
  t.build(0, 0, 1);
  t.run(200, true);
  zemtaFlowEntry_t fl{};
  fl.tableId = 60;
  fl.priority = 1;
  fl.actionCount = 1;
  fl.actions[0] = {ZEMTA_ACTION_OUTPUT, 0, kLive1};
  ASSERT_EQ(t.f.server().tables.addFlow(fl), ZEMTA_E_NONE);
  struct Recorder final : dp::PacketSink {
    std::vector<uint32_t> ports;
    void output(uint32_t port, const dp::Packet&, bool) override { ports.push_back(port); }
    void toCpu(const dp::Packet&, uint32_t, uint32_t) override {}
  } sink;
  dp::Pipeline pipe(t.f.server().tables);
  auto sendOne = [&] {
    // Minimal 60-byte frame: destination, source and EtherType, the rest zero.
    uint8_t frame[60] = {0x02, 0, 0, 0, 0, 9, 0x02, 0, 0, 0, 0, 8, 0x08, 0x06};
    dp::Packet pkt;
    EXPECT_TRUE(dp::parsePacket(frame, sizeof frame, 7, &pkt));
    sink.ports.clear();
    pipe.run(pkt, sink, 0);
    return sink.ports;
  };
  // Table 60 is reached by a miss of the earlier tables only if they pass
  // it on; run it from table 60 by giving table 0 a flow that goes there.
  zemtaFlowEntry_t to60{};
  to60.tableId = 0;
  to60.gotoTableId = 60;
  ASSERT_EQ(t.f.server().tables.addFlow(to60), ZEMTA_E_NONE);
  EXPECT_EQ(sendOne(), std::vector<uint32_t>{1});
  // The working path's last CCM came at 100 ms, so it is lost by 450 ms. At 600 ms protection is
  // active and stays so, with no working CCMs to restore it.
  t.run(400, false);
  EXPECT_EQ(sendOne(), std::vector<uint32_t>{2});
  // A liveness port nobody names sends nowhere.
  fl.actions[0].arg32 = 0x30009;
  fl.priority = 2;
  // Priority 2 outranks the first flow's 1, so the unnamed liveness port decides the output.
  ASSERT_EQ(t.f.server().tables.addFlow(fl), ZEMTA_E_NONE);
  EXPECT_TRUE(sendOne().empty());
}

}  // namespace
}  // namespace zemta
