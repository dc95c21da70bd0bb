// SPDX-License-Identifier: Apache-2.0
// The text parsers against the decoders: whatever the decoders print parses
// back to a record that prints the same, and the short forms mean what they say.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "decode.h"
#include "parse.h"

namespace zemta {
namespace {

// Decodes the flow into a 1024-byte buffer and records a test failure unless decodeFlow returns 0.
// The returned text is what the round-trip tests parse and compare.
std::string flowText(const zemtaFlowEntry_t& f) {
  char buf[1024];
  EXPECT_EQ(decodeFlow(f, buf, sizeof buf), 0);
  return buf;
}

// Same as flowText, but for a group bucket and with a 256-byte buffer.
std::string bucketText(const zemtaGroupBucketEntry_t& b) {
  char buf[256];
  EXPECT_EQ(decodeBucket(b, buf, sizeof buf), 0);
  return buf;
}

// A flow with a random subset of match fields, masks, instructions and
// actions, canonical as the server stores it (values inside their masks).
zemtaFlowEntry_t randomFlow(std::mt19937& rng) {
  // Keeps the low n bits of one draw; for example, bits(13) masks with 0x1fff. The n >= 32 branch
  // keeps the whole value, because 1u << 32 would be undefined.
  auto bits = [&](uint32_t n) { return static_cast<uint32_t>(rng()) & ((n >= 32) ? ~0u : (1u << n) - 1); };
  // True for about one draw in three, so each optional field below appears in roughly a third of
  // the flows.
  auto maybe = [&]() { return rng() % 3 == 0; };
  // Value-initialised, so every field not chosen below keeps a zero value and a zero mask.
  zemtaFlowEntry_t f{};
  f.tableId = bits(8);
  f.priority = bits(16);
  // OR-ing 1 into the mask makes it nonzero, so the field really takes part. AND-ing the value
  // with that mask keeps the flow canonical; for example, mask 0x0a01 with drawn value 0x1fff
  // stores vlanId 0x0a01.
  if (maybe()) { f.vlanIdMask = static_cast<uint16_t>(bits(13) | 1); f.vlanId = static_cast<uint16_t>(bits(13) & f.vlanIdMask); }
  if (maybe()) { f.inPortMask = bits(32) | 1; f.inPort = bits(32) & f.inPortMask; }
  if (maybe()) for (int i = 0; i < 6; ++i) { f.destMacMask[i] = static_cast<uint8_t>(bits(8) | 1); f.destMac[i] = static_cast<uint8_t>(bits(8) & f.destMacMask[i]); }
  // The source MAC always uses a full mask, while the destination MAC above gets a random partial
  // mask for each byte.
  if (maybe()) for (int i = 0; i < 6; ++i) { f.srcMacMask[i] = 0xff; f.srcMac[i] = static_cast<uint8_t>(bits(8)); }
  if (maybe()) { f.etherTypeMask = 0xffff; f.etherType = static_cast<uint16_t>(bits(16)); }
  // A fixed /24 mask; the low octet of destIp4 is cleared so the value stays inside it.
  if (maybe()) { f.destIp4Mask = 0xffffff00u; f.destIp4 = bits(32) & f.destIp4Mask; }
  if (maybe()) { f.srcIp4Mask = bits(32) | 1; f.srcIp4 = bits(32) & f.srcIp4Mask; }
  if (maybe()) { f.ipProtoMask = 0xff; f.ipProto = static_cast<uint8_t>(bits(8)); }
  if (maybe()) { f.dscpMask = 0x3f; f.dscp = static_cast<uint8_t>(bits(6)); }
  if (maybe()) { f.l4SrcPortMask = 0xffff; f.l4SrcPort = static_cast<uint16_t>(bits(16)); }
  // A partial 16-bit mask with only the high byte set; the value is cut to that byte.
  if (maybe()) { f.l4DestPortMask = 0xff00; f.l4DestPort = static_cast<uint16_t>(bits(16) & 0xff00); }
  if (maybe()) { f.tunnelIdMask = bits(32) | 1; f.tunnelId = bits(32) & f.tunnelIdMask; }
  // OR 1 keeps the goto table nonzero whenever this field is chosen.
  if (maybe()) f.gotoTableId = bits(8) | 1;
  // The group counts only through ZEMTA_FLOW_FLAG_GROUP_VALID, so a drawn groupId of 0 is still a
  // group; the short form group=0 below prints groupId = 0x00000000.
  if (maybe()) { f.groupId = bits(32); f.flags |= ZEMTA_FLOW_FLAG_GROUP_VALID; }
  if (maybe()) f.flags |= ZEMTA_FLOW_FLAG_CLEAR_ACTIONS;
  // Each mt19937 draw gives 32 bits, so two draws fill the 64-bit cookie.
  if (maybe()) f.cookie = (static_cast<uint64_t>(rng()) << 32) | rng();
  // Between 0 and 4 actions.
  f.actionCount = bits(32) % 5;
  for (uint32_t i = 0; i < f.actionCount; ++i) {
    f.actions[i].type = static_cast<uint16_t>(1 + bits(32) % 12);  // 12: no name, raw form
    f.actions[i].arg16 = static_cast<uint16_t>(bits(16));
    f.actions[i].arg32 = bits(32);
  }
  // Idle time is limited to 0..1023 and hard time to 0..4095.
  f.idleTime = bits(10);
  f.hardTime = bits(12);
  return f;
}

// Fixed seed, so a failing flow comes back on every run. The check compares decoded text rather
// than structs, so anything the decoder omits is not checked here.
TEST(Parse_Flow, DecodedTextRoundTrips) {
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    zemtaFlowEntry_t f = randomFlow(rng);
    std::string text = flowText(f);
    zemtaFlowEntry_t back;
    std::string err;
    // On failure, prints the text that did not parse together with the parser's reason.
    ASSERT_TRUE(parseFlow(text, &back, &err)) << text << ": " << err;
    EXPECT_EQ(flowText(back), text);
    // As calvost prints it, with its line end.
    ASSERT_TRUE(parseFlow("-- " + text + "\r\n", &back, &err)) << err;
    // The same text with a leading "-- " and a CRLF ending must give the same flow.
    EXPECT_EQ(flowText(back), text);
  }
}

TEST(Parse_Flow, ShortForm) {
  // Each case pairs a short form with the exact text decodeFlow prints for its parse. For example,
  // vlan=100 becomes vlanId 0x1064/0x1fff (0x1000 plus 100 = 0x64), vlan=none becomes
  // 0x0000/0x1000, and a key written without a mask, such as port=3, gets the field's full mask.
  // The cases also cover camel-case keys such as tableId=, bare action keys such as output=2, and
  // surrounding spaces and tabs.
  struct Case {
    const char* shortForm;
    const char* decoded;
  } cases[] = {
      {"table=50 priority=10 vlan=100 dst=00:00:5e:00:53:01 group=0x00640001 idle=30",
       "tableId = 50 priority = 10 match: vlanId = 0x1064/0x1fff destMac = "
       "00:00:5e:00:53:01/ff:ff:ff:ff:ff:ff | groupId = 0x00640001 | actions: none | idleTime = 30 "
       "hardTime = 0"},
      {"table=60 vlan=none port=3 ip_dst=192.0.2.0/255.255.255.0 proto=6 dport=80 cookie=0x2a "
       "actions=output:5,set_vlan:7,pop_vlan drop hard=9",
       "tableId = 60 priority = 0 match: vlanId = 0x0000/0x1000 inPort = 3/0xffffffff destIp = "
       "192.0.2.0/255.255.255.0 ipProto = 6/0xff l4DestPort = 80/0xffff | cookie = 0x2a | actions: "
       "output port 5, set vlan 7, pop vlan, drop | idleTime = 0 hardTime = 9"},
      {"tableId=10 inPort=4/0xff goto=20 clear output=2 set_metadata=0x10",
       "tableId = 10 priority = 0 match: inPort = 4/0xff | gotoTable = 20 | clear actions | "
       "actions: output port 2, set metadata 0x00000010 | idleTime = 0 hardTime = 0"},
      {"table=50", "tableId = 50 priority = 0 match: any | actions: none | idleTime = 0 hardTime = 0"},
      // Partial masks stay as given, the 8-bit ones too.
      {"table=60 proto=6/0xfe dscp=8/0x3c src=02:00:00:00:00:01/ff:ff:ff:00:00:00 sport=1000/0xff00",
       "tableId = 60 priority = 0 match: srcMac = 02:00:00:00:00:01/ff:ff:ff:00:00:00 ipProto = 6/0xfe "
       "dscp = 8/0x3c l4SrcPort = 1000/0xff00 | actions: none | idleTime = 0 hardTime = 0"},
      {"table=60 ipProto=17/0x0f dscp=1/0x01 srcMac=00:00:00:00:00:00/00:00:00:00:00:01 l4SrcPort=0/0x1",
       "tableId = 60 priority = 0 match: srcMac = 00:00:00:00:00:00/00:00:00:00:00:01 ipProto = 17/0x0f "
       "dscp = 1/0x01 l4SrcPort = 0/0x0001 | actions: none | idleTime = 0 hardTime = 0"},
      // Every action by the name the state file and --json use, and by the
      // short form's older word.
      {"table=60 actions=output:1,setVlan:2,pushVlan:0x88a8,popVlan,setDscp:3,setQueue:4,setMetadata:5,"
       "copyToCpu,drop,setTunnel:6,meter:7",
       "tableId = 60 priority = 0 match: any | actions: output port 1, set vlan 2, push vlan tpid 0x88a8, "
       "pop vlan, set dscp 3, set queue 4, set metadata 0x00000005, copy to cpu, drop, set tunnel 6, meter 7 "
       "| idleTime = 0 hardTime = 0"},
      {"table=60 copy_to_cpu copyToCpu set_tunnel=6 setTunnel=6",
       "tableId = 60 priority = 0 match: any | actions: copy to cpu, copy to cpu, set tunnel 6, set tunnel 6 "
       "| idleTime = 0 hardTime = 0"},
      {"  table=0\tgroup=0  ", "tableId = 0 priority = 0 match: any | groupId = 0x00000000 | "
                               "actions: none | idleTime = 0 hardTime = 0"},
  };
  // ASSERT stops at the first case that fails to parse, since the case's expected text would then
  // compare against an unfilled flow.
  for (const auto& c : cases) {
    zemtaFlowEntry_t f;
    std::string err;
    ASSERT_TRUE(parseFlow(c.shortForm, &f, &err)) << c.shortForm << ": " << err;
    EXPECT_EQ(flowText(f), c.decoded) << c.shortForm;
  }
}

TEST(Parse_Flow, RefusesWhatItCannotRead) {
  // Short forms fail on a missing table, an out-of-range value, a malformed address, an unknown
  // word or trailing characters. Each decoded-form line is a valid line with one defect: an
  // unknown match field, a missing hardTime, or an extra word at the end.
  const char* bad[] = {
      "",                                    // no table
      "priority=3",                          // no table
      "table=50 vlan=4096",                  // VLAN out of range
      "table=50 dst=00:00:5e:00:53",         // short MAC
      "table=50 ip_dst=192.0.2.256",         // octet out of range
      "table=50 colour=red",                 // unknown key
      "table=50 actions=teleport:1",         // unknown action
      "table=50 output=x",                   // bad argument
      "table=0x1_0",                         // trailing characters
      "table=-1",                            // sign
      "tableId = 50 priority = 1 match: bogus = 1 | actions: none | idleTime = 0 hardTime = 0",
      "tableId = 50 priority = 1 match: any | actions: none | idleTime = 0",
      "tableId = 50 priority = 1 match: any | actions: none | idleTime = 0 hardTime = 0 extra",
      "table=50 OUTPUT TRUNCATED",
  };
  for (const char* text : bad) {
    zemtaFlowEntry_t f;
    std::string err;
    EXPECT_FALSE(parseFlow(text, &f, &err)) << text;
    // A refusal must always come with a reason in err.
    EXPECT_FALSE(err.empty()) << text;
  }
  zemtaFlowEntry_t f;
  std::string err;
  // An unknown action names the known ones.
  EXPECT_FALSE(parseFlow("table=50 actions=teleport:1", &f, &err));
  // The refusal message quotes the whole offending token and lists every action by its camel-case
  // name, with :N marking the ones that take an argument.
  EXPECT_EQ(err,
            "unknown action \"teleport:1\" (actions: output:N setVlan:N pushVlan:N popVlan setDscp:N "
            "setQueue:N setMetadata:N copyToCpu drop setTunnel:N meter:N)");
  // ZEMTA_FLOW_MAX_ACTIONS + 1 drops, which is one more action than a flow can hold, so the parse
  // must fail.
  std::string many = "table=50 actions=drop";
  for (int i = 0; i < ZEMTA_FLOW_MAX_ACTIONS; ++i) many += ",drop";
  EXPECT_FALSE(parseFlow(many, &f, &err));
}

TEST(Parse_Group, DecodedAndShortForms) {
  // The IDs span several group types. The cases below show the type in the top four bits; an L2
  // interface ID holds the VLAN in bits 16 to 27 and the port in the low 16 bits. For example,
  // 0x0ffeffff is VLAN 0xffe, port 0xffff.
  uint32_t ids[] = {0x00640001, 0x0ffeffff, 0x10000007, 0x2fffffff, 0x30000001, 0x70000003};
  for (uint32_t id : ids) {
    char text[128];
    decodeGroup(id, text, sizeof text);
    uint32_t back = 0;
    std::string err;
    ASSERT_TRUE(parseGroup(text, &back, &err)) << text << ": " << err;
    EXPECT_EQ(back, id) << text;
  }
  struct Case {
    const char* text;
    uint32_t id;
  } cases[] = {
      {"0x00640001", 0x00640001},
      {"type=l2-interface vlan=100 port=1", 0x00640001},
      {"type=l2Multicast index=7", 0x10000007},
      {"type=ecmp index=2", 0x30000002},
      {"id=0x20000005", 0x20000005},
  };
  for (const auto& c : cases) {
    uint32_t id = 0;
    std::string err;
    ASSERT_TRUE(parseGroup(c.text, &id, &err)) << c.text << ": " << err;
    EXPECT_EQ(id, c.id) << c.text;
  }
  // Refused: empty text, an unknown type, an index that does not fit below the type's four bits
  // (0x10000000), a VLAN with no type, and a raw id combined with a type.
  for (const char* text : {"", "type=star index=1", "type=ecmp index=0x10000000", "vlan=3",
                           "id=1 type=ecmp"}) {
    uint32_t id;
    std::string err;
    EXPECT_FALSE(parseGroup(text, &id, &err)) << text;
  }
}

TEST(Parse_Bucket, DecodedTextRoundTripsForEveryType) {
  // One bucket of each kind, told apart by the type in the top bits of groupId. Fields left out
  // stay zero from value-initialisation.
  zemtaGroupBucketEntry_t l2{}, mc{}, l3{}, l3mtu{}, ecmp{};
  l2.groupId = 0x00640001;
  l2.bucketIndex = 3;
  l2.outputPort = 7;
  l2.popVlanTag = 1;
  mc.groupId = 0x10000001;
  mc.referenceGroupId = 0x00640002;
  l3.groupId = 0x20000001;
  l3.bucketIndex = 1;
  l3.referenceGroupId = 0x00640001;
  l3.vlanId = 100;
  const uint8_t src[6] = {0, 0, 0x5e, 0, 0x53, 1}, dst[6] = {2, 0, 0, 0, 0, 0xfe};
  memcpy(l3.srcMac, src, 6);
  memcpy(l3.dstMac, dst, 6);
  // A copy of the L3 bucket, differing only in a nonzero mtu, so the text that names the MTU
  // round-trips as well.
  l3mtu = l3;
  l3mtu.mtu = 1500;
  ecmp.groupId = 0x30000001;
  ecmp.bucketIndex = 9;
  ecmp.referenceGroupId = 0x20000001;
  ecmp.weight = 4;
  for (const auto& b : {l2, mc, l3, l3mtu, ecmp}) {
    std::string text = bucketText(b);
    zemtaGroupBucketEntry_t back;
    std::string err;
    // The decoded text gets a leading tab and a CRLF ending, which the parser must strip.
    // b.groupId is passed as the group to use when the text names none.
    ASSERT_TRUE(parseBucket("\t" + text + "\r\n", b.groupId, &back, &err)) << text << ": " << err;
    // back is left uninitialised, so the whole-struct memcmp also requires parseBucket to fill
    // every field.
    EXPECT_EQ(memcmp(&back, &b, sizeof b), 0) << text;
  }
  zemtaGroupBucketEntry_t b;
  std::string err;
  // Here the group comes from the text and the default is 0; the result must equal the ECMP bucket
  // built above.
  ASSERT_TRUE(parseBucket("group=0x30000001 index=9 ref=0x20000001 weight=4", 0, &b, &err)) << err;
  EXPECT_EQ(memcmp(&b, &ecmp, sizeof b), 0);
  // Here the group comes from the argument. The bare word untagged sets popVlanTag to 1, which
  // reproduces the L2 bucket.
  ASSERT_TRUE(parseBucket("index=3 port=7 untagged", 0x00640001, &b, &err)) << err;
  EXPECT_EQ(memcmp(&b, &l2, sizeof b), 0);
  // 0 as the default group means there is none, so a text without group= is refused.
  EXPECT_FALSE(parseBucket("index=1 weight=2", 0, &b, &err));  // no group
  // A line written like a decoded ECMP member bucket but without a weight must be refused.
  EXPECT_FALSE(parseBucket("bucket 1: group 0x20000001", 0x30000001, &b, &err));  // no weight
  EXPECT_FALSE(parseBucket("group=1 colour=red", 0, &b, &err));
}

// The one MAC reader that flows, the state file and the shell's frames use.
TEST(Parse_Mac, OneOrTwoHexDigitsPerByteAndNothingElse) {
  // Valid MACs have six colon-separated bytes of one or two hex digits each, in either letter
  // case. Refused: five or seven bytes, a trailing colon, three digits, leading space, a sign,
  // dashes, an empty byte, an 0x prefix, and empty text.
  struct Case {
    const char* text;
    bool ok;
    uint8_t mac[6];
  } cases[] = {
      {"00:11:22:aa:BB:ff", true, {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xff}},
      {"0:1:2:a:b:f", true, {0, 1, 2, 0xa, 0xb, 0xf}},
      {"00:11:22:33:44", false, {}},
      {"00:11:22:33:44:55:", false, {}},
      {"00:11:22:33:44:55:66", false, {}},
      {"000:11:22:33:44:55", false, {}},
      {" 0:11:22:33:44:55", false, {}},
      {"+1:11:22:33:44:55", false, {}},
      {"00-11-22-33-44-55", false, {}},
      {"00::22:33:44:55", false, {}},
      {"0x:11:22:33:44:55", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    // Pre-filled with 9s so a write on refusal shows. Only the first byte is checked after a
    // refusal.
    uint8_t mac[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(parseMac(c.text, mac), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(memcmp(mac, c.mac, 6), 0) << c.text;
    else EXPECT_EQ(mac[0], 9) << c.text << ": written though refused";
  }
}

}  // namespace
}  // namespace zemta
