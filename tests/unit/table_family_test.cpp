// SPDX-License-Identifier: Apache-2.0
// A table family is whole or it fails here. Each u32-keyed table (the OAM
// and tunnel families, and any family added the same way) is one row below;
// for every row the server must answer its calls, read its walk ahead,
// name it in change messages, save it, load it back and replace it with a
// state applied live. And every NextGet operation and every object type
// must belong to a row or be named as handled elsewhere, so a new family's
// operations fail this test until the family has its row.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

#include "decode.h"
#include "record_fields.h"
#include "dispatch/read_ahead.h"
#include "dispatch/table_changes.h"
#include "server_fixture.h"
#include "state/state_file.h"

namespace zemta {
namespace {

using wire::Op;

struct Family {
  const char* table;
  uint32_t object;
  Op get, next, add, modify, del;
  // Keys of the entry the state text below holds for k = 1 and k = 7.
  uint32_t (*key)(uint32_t k);
  // A sub-list (members of the entry), or Op{} when it has none.
  Op subNext = Op{};
  uint32_t subObject = 0;
  Op subAdd = Op{}, subDel = Op{};
};

uint32_t same(uint32_t k) { return k; }
uint32_t accessPort(uint32_t k) { return portid::make(ZEMTA_PORT_TYPE_TUNNEL_ACCESS, k); }

const Family kFamilies[] = {
    {"OAM MEG", ZEMTA_OBJECT_OAM_MEG, Op::OamMegGet, Op::OamMegNextGet, Op::OamMegAdd,
     Op::OamMegModify, Op::OamMegDelete, same},
    {"OAM MEP", ZEMTA_OBJECT_OAM_MEP, Op::OamMepGet, Op::OamMepNextGet, Op::OamMepAdd,
     Op::OamMepModify, Op::OamMepDelete, same},
    {"OAM MIP", ZEMTA_OBJECT_OAM_MIP, Op::OamMipGet, Op::OamMipNextGet, Op::OamMipAdd,
     Op::OamMipModify, Op::OamMipDelete, same},
    {"OAM remote MP", ZEMTA_OBJECT_OAM_RMP, Op::OamRemoteMpGet, Op::OamRemoteMpNextGet,
     Op::OamRemoteMpAdd, Op::OamRemoteMpModify, Op::OamRemoteMpDelete, same},
    {"OAM MLP group", ZEMTA_OBJECT_OAM_MLP, Op::OamMlpGroupGet, Op::OamMlpGroupNextGet,
     Op::OamMlpGroupAdd, Op::OamMlpGroupModify, Op::OamMlpGroupDelete, same,
     Op::OamMepProtectionNextGet, ZEMTA_OBJECT_OAM_MLP_MEMBER, Op::OamMepProtectionAdd,
     Op::OamMepProtectionDelete},
    {"tunnel tenant", ZEMTA_OBJECT_TUNNEL_TENANT, Op::TunnelTenantGet, Op::TunnelTenantNextGet,
     Op::TunnelTenantAdd, Op::TunnelTenantModify, Op::TunnelTenantDelete, same},
    {"tunnel port", ZEMTA_OBJECT_TUNNEL_PORT, Op::TunnelPortGet, Op::TunnelPortNextGet,
     Op::TunnelPortAdd, Op::TunnelPortModify, Op::TunnelPortDelete, accessPort,
     Op::TunnelPortTenantNextGet, ZEMTA_OBJECT_TUNNEL_PORT_TENANT, Op::TunnelPortTenantAdd,
     Op::TunnelPortTenantDelete},
    {"tunnel next hop", ZEMTA_OBJECT_TUNNEL_NEXT_HOP, Op::TunnelNextHopGet,
     Op::TunnelNextHopNextGet, Op::TunnelNextHopAdd, Op::TunnelNextHopModify,
     Op::TunnelNextHopDelete, same},
    {"tunnel ECMP group", ZEMTA_OBJECT_TUNNEL_ECMP, Op::TunnelEcmpGroupGet,
     Op::TunnelEcmpGroupNextGet, Op::TunnelEcmpGroupAdd, Op::TunnelEcmpGroupModify,
     Op::TunnelEcmpGroupDelete, same, Op::TunnelEcmpMemberNextGet,
     ZEMTA_OBJECT_TUNNEL_ECMP_MEMBER, Op::TunnelEcmpMemberAdd, Op::TunnelEcmpMemberDelete},
};

// zemta's side of each family: the record description that gives its words,
// its --json keys and its completion (record_fields.h).
const std::pair<std::string_view, const records::Record*> kZemtaRecords[] = {
    {"OAM MEG", &records::kMeg},           {"OAM MEP", &records::kMep},
    {"OAM MIP", &records::kMip},           {"OAM remote MP", &records::kRemoteMp},
    {"OAM MLP group", &records::kMlpGroup}, {"tunnel tenant", &records::kTenant},
    {"tunnel port", &records::kTunnelPort}, {"tunnel next hop", &records::kNextHop},
    {"tunnel ECMP group", &records::kEcmpGroup},
};

// Walks and objects that are not u32-keyed tables, each with its own tests.
const std::set<std::string_view> kOtherWalks = {
    "FlowNextGet",       "GroupNextGet",     "GroupBucketEntryNextGet", "PortNextGet",
    "FlowEventNextGet", "PortEventNextGet", "TableEventNextGet", "OamEventNextGet",
};
// A flow table's miss rule and a VLAN's bridge settings are settings of
// objects that always exist, not entries added to a table: no walk, no row.
const std::set<uint32_t> kOtherObjects = {ZEMTA_OBJECT_FLOW,       ZEMTA_OBJECT_GROUP,
                                          ZEMTA_OBJECT_BUCKET,     ZEMTA_OBJECT_STATE,
                                          ZEMTA_OBJECT_PORT,       ZEMTA_OBJECT_FLOW_TABLE,
                                          ZEMTA_OBJECT_VLAN};

// One entry in every table (and one member in every sub-list), keyed by k.
std::string stateText(uint32_t k) {
  std::string K = std::to_string(k);
  return R"({"tunnels": {
    "nextHops": [{"id": )" + K + R"(, "srcMac": "02:00:00:00:00:01", "dstMac": "00:00:5e:00:53:a1",
                  "port": 5, "vlan": 10}],
    "ecmpGroups": [{"id": )" + K + R"(, "members": [)" + K + R"(]}],
    "tenants": [{"id": )" + K + R"(, "vnid": )" + std::to_string(1000 + k) + R"(}],
    "ports": [{"type": "access", "index": )" + K + R"(, "port": 1, "vlan": 100, "tenants": [)" + K +
         R"(]}]},
  "oam": {
    "megs": [{"megIndex": )" + K + R"(, "type": 0, "level": 5, "primVid": 100, "ccmInterval": 4,
              "megId": "01 04 64 65 6d 6f 02 07 76 6c 61 6e 31 30 30"}],
    "meps": [{"lmepId": )" + K + R"(, "megIndex": )" + K + R"(, "mepId": 10, "ifIndex": 1,
              "direction": 1, "mac": "02:00:00:00:10:01"}],
    "mips": [{"localMpId": )" + K + R"(, "megIndex": )" + K + R"(, "ifIndex": 3,
              "mac": "02:00:00:00:20:01"}],
    "remoteMps": [{"rmpId": )" + K + R"(, "lmepId": )" + K + R"(, "kind": 0, "mepId": 110,
                   "mac": "02:00:00:00:30:01"}],
    "mlpGroups": [{"mlpIndex": )" + K + R"(, "arch": 0, "wtrTime": 300, "members": [)" + K + R"(]}]}})";
}

class TableFamilyTest : public ::testing::Test {
 protected:
  void SetUp() override { peer = fixture.addClient("family", false); }
  std::vector<uint8_t> words(std::initializer_list<uint32_t> ws) {
    std::vector<uint8_t> out;
    wire::Writer w(&out);
    for (uint32_t v : ws) w.u32(v);
    return out;
  }
  int32_t get(const Family& f, uint32_t key) { return fixture.call(peer.main, f.get, words({key})); }
  // The first member of the entry's sub-list, or the status that says why none.
  int32_t firstMember(const Family& f, uint32_t key, uint32_t* member) {
    std::vector<uint8_t> out;
    int32_t rc = fixture.call(peer.main, f.subNext, words({key, 0}), &out);
    if (rc == ZEMTA_E_NONE && out.size() == 4) memcpy(member, out.data(), 4);
    return rc;
  }
  void apply(const std::string& text) {
    std::string err;
    ASSERT_EQ(applyStateText(text, fixture.server().tables, fixture.clock, &err), ZEMTA_E_NONE)
        << err;
  }
  test::GraphFixture fixture;
  test::GraphFixture::Peer peer;
};

TEST_F(TableFamilyTest, EveryWalkAndObjectBelongsToAFamilyOrIsNamedElsewhere) {
  std::set<Op> walks;
  std::set<uint32_t> objects;
  for (const Family& f : kFamilies) {
    walks.insert(f.next);
    objects.insert(f.object);
    if (f.subNext != Op{}) {
      walks.insert(f.subNext);
      objects.insert(f.subObject);
    }
  }
  struct Named {
    Op op;
    std::string_view name;
  };
#define ZEMTA_NAMED(name, code, text) Named{Op::name, #name},
  for (const Named& op : {ZEMTA_WIRE_OPS(ZEMTA_NAMED)}) {
    if (op.name.ends_with("NextGet")) {
      EXPECT_TRUE(walks.count(op.op) || kOtherWalks.count(op.name))
          << op.name << " walks a table no row of kFamilies describes";
    }
  }
#undef ZEMTA_NAMED
  for (uint32_t object = 1; object <= ZEMTA_OBJECT_MAX; ++object)
    EXPECT_TRUE(objects.count(object) || kOtherObjects.count(object))
        << "object " << object << " is in no row of kFamilies";
}

TEST_F(TableFamilyTest, EveryFamilyIsServedReadAheadAndNamed) {
  std::set<std::string> names;
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.table);
    // A call with no handler answers ZEMTA_E_UNAVAIL; one with a handler
    // refuses an empty request as malformed.
    for (Op op : {f.get, f.next, f.add, f.modify, f.del, f.subNext, f.subAdd, f.subDel}) {
      if (op == Op{}) continue;
      EXPECT_EQ(fixture.call(peer.main, op), ZEMTA_E_PROTOCOL)
          << wire::opName(static_cast<uint16_t>(op));
    }
    EXPECT_NE(walkOf(static_cast<uint16_t>(f.next)), nullptr) << "no read-ahead for its walk";
    for (uint32_t object : {f.object, f.subObject}) {
      if (object == 0) continue;
      std::string name = objectName(object);
      EXPECT_NE(name, objectName(0)) << "change messages do not name object " << object;
      EXPECT_TRUE(names.insert(name).second) << name << " names two objects";
    }
  }
}

TEST_F(TableFamilyTest, EveryFamilyLoadsSavesAndIsReplacedByAnAppliedState) {
  apply(stateText(1));
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.table);
    EXPECT_EQ(get(f, f.key(1)), ZEMTA_E_NONE) << "not loaded from the state text";
    uint32_t member = 0;
    if (f.subNext != Op{}) {
      EXPECT_EQ(firstMember(f, f.key(1), &member), ZEMTA_E_NONE);
      EXPECT_EQ(member, 1u);
    }
  }

  // What is saved loads back to the same tables, whose save is the same text.
  std::string saved = saveStateText(fixture.server().tables);
  Tables reloaded(fixture.clock);
  reloaded.defineDefaults();
  Log quiet(stderr);
  quiet.setLevel(0);
  FaultRules faults;
  std::string err;
  ASSERT_TRUE(loadStateText(saved, "saved", reloaded, quiet, faults, &err)) << err;
  EXPECT_EQ(saveStateText(reloaded), saved);

  // A state applied live takes the place of every family's entries: none of
  // the old ones stays behind.
  apply(stateText(7));
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.table);
    EXPECT_EQ(get(f, f.key(1)), ZEMTA_E_NOT_FOUND) << "kept across a state applied live";
    EXPECT_EQ(get(f, f.key(7)), ZEMTA_E_NONE) << "not taken from a state applied live";
    uint32_t member = 0;
    if (f.subNext != Op{}) {
      EXPECT_EQ(firstMember(f, f.key(7), &member), ZEMTA_E_NONE);
      EXPECT_EQ(member, 7u);
    }
  }

  // And the saved text, applied, brings every family's entries back.
  apply(saved);
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.table);
    EXPECT_EQ(get(f, f.key(1)), ZEMTA_E_NONE) << "not saved";
    EXPECT_EQ(get(f, f.key(7)), ZEMTA_E_NOT_FOUND);
  }
}

std::string page(const char* name) {
  std::ifstream f(std::string(ZEMTA_SOURCE_DIR) + "/docs/" + name);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The keys of the table under a collection's heading ("*mips*, ..."), up to
// the next heading: a row names one key or several ("|  srcMac, dstMac").
std::set<std::string> keyRows(const std::string& text, const std::string& collection) {
  std::set<std::string> keys;
  size_t at = text.find("\n*" + collection + "*");
  if (at == std::string::npos) return keys;
  size_t end = text.find("\n*", at + 1);
  std::string section = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  for (size_t row = section.find("\n|  "); row != std::string::npos; row = section.find("\n|  ", row + 1)) {
    std::string line = section.substr(row + 4, section.find('\n', row + 1) - row - 4);
    for (size_t from = 0; from <= line.size();) {
      size_t comma = line.find(", ", from);
      keys.insert(line.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
      if (comma == std::string::npos) break;
      from = comma + 2;
    }
  }
  return keys;
}

// The zemta half of the checklist: a family's record is what zemta and the
// state file read and write, and the pages name its table, its collection
// and every field it writes.
TEST(TableFamilyPages, EveryFamilyHasItsRecordAndThePagesNameIt) {
  std::string zemta = page("zemta.8.scd"), state = page("zemta-state.5.scd");
  ASSERT_FALSE(zemta.empty());
  ASSERT_FALSE(state.empty());
  std::set<const records::Record*> unclaimed(std::begin(records::kOamRecords), std::end(records::kOamRecords));
  unclaimed.insert(std::begin(records::kTunnelRecords), std::end(records::kTunnelRecords));
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.table);
    const records::Record* r = nullptr;
    for (const auto& [table, record] : kZemtaRecords)
      if (table == f.table) r = record;
    ASSERT_NE(r, nullptr) << "no record description: zemta cannot show, add or complete it";
    EXPECT_EQ(unclaimed.erase(r), 1u) << "its record is not listed for the state file and zemta";
    EXPECT_NE(zemta.find(std::string("*") + r->table + "*"), std::string::npos) << "zemta(8) does not name it";
    EXPECT_NE(state.find(std::string("*") + r->collection + "*"), std::string::npos)
        << "zemta-state(5) does not name " << r->collection;
    std::set<std::string> rows = keyRows(state, r->collection);
    for (size_t i = 0; i < r->fieldCount; ++i) {
      const records::Field& field = r->fields[i];
      if (field.legacy) continue;
      EXPECT_TRUE(rows.count(field.name)) << "zemta-state(5) has no row for " << r->collection << "." << field.name;
    }
  }
  for (const records::Record* r : unclaimed) ADD_FAILURE() << r->table << ": a record of no family";
}

}  // namespace
}  // namespace zemta
