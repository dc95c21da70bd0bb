// SPDX-License-Identifier: Apache-2.0
// veskar against a real server: every table's block, the walks from and
// without key 0, failing Gets, NextGets and member walks, and registration.
#include <string>

#include "harness.h"

namespace zemta::test {
namespace {

// The output when the server holds no OAM state: the five tables in a fixed order, each a header
// followed by a not-found line. These lines end in "\n", while entry lines in the constants below
// mostly end in "\r\n".
const std::string kEmptyTables =
    "--- MEG Table ---\nNo MEG entries found.\n"
    "--- MEP Table ---\nNo MEP entries found.\n"
    "--- MIP Table ---\nNo MIP entries found.\n"
    "--- Remote MP Table ---\nNo Remote MP entries found.\n"
    "--- MLP Group Table ---\nNo MLP Group entries found.\n";

// The MEG table holds only key 0; the MIP, remote MP and MLP group tables
// start above 0. MEPs 0 and 4 are the members of group 2.
std::string oamState(const std::string& faults = "[]") {
  // The faults text is spliced raw in as the value of "faults", so it must be a JSON array. Each
  // fault names a call, a key, an optional subKey and the status to return. The arrays list
  // entries out of key order (MEPs 9, 0, 4; members 4, 0), and the expected output still comes
  // back sorted.
  return R"({
    "oam": {
      "megs": [{"megIndex": 0, "type": 0, "megId": "01 02 03", "level": 3, "mgdInstType": 1,
                "primVid": 100, "mipCreation": 1, "ccmInterval": 4}],
      "meps": [
        {"lmepId": 9, "megIndex": 0, "mepId": 9, "ifIndex": 3, "direction": 1,
         "mac": "02:00:00:00:00:09", "ccmPriority": 0, "mlpRole": 5},
        {"lmepId": 0, "megIndex": 0, "mepId": 100, "ifIndex": 1, "direction": 0,
         "mac": "00:11:22:33:44:55", "ccmPriority": 7, "mlpRole": 0},
        {"lmepId": 4, "megIndex": 0, "mepId": 65535, "ifIndex": 2, "direction": 2,
         "mac": "aa:bb:cc:dd:ee:ff", "ccmPriority": 3, "mlpRole": 2,
         "livenessPortId": "0x10004"}],
      "mips": [{"localMpId": 8, "megIndex": 0, "ifIndex": 6, "mac": "02:00:00:00:00:08"},
               {"localMpId": 6, "megIndex": 0, "ifIndex": 5, "mac": "02:00:00:00:00:06"}],
      "remoteMps": [{"rmpId": 2, "lmepId": 4, "kind": 2, "mepId": 200, "mac": "02:00:00:00:01:02"},
                    {"rmpId": 3, "lmepId": 0, "kind": 0, "mepId": 201, "mac": "02:00:00:00:01:03"}],
      "mlpGroups": [{"mlpIndex": 1, "arch": 0, "holdOffTime": 0, "wtrTime": 5, "revertiveMode": 0},
                    {"mlpIndex": 2, "arch": 1, "holdOffTime": 100, "wtrTime": 300,
                     "revertiveMode": 1, "members": [4, 0]}]
    },
    "faults": )" + faults + "}";
}

// The 3-byte megId is padded with zeros to 48 bytes and printed as three rows of 16. Type 0 prints
// as Ethernet. The reference count of 5 matches the three MEPs and two MIPs that name MEG 0 in
// oamState.
const std::string kMegTable =
    "--- MEG Table ---\n"
    "MEG Index = 0\r\n"
    "\tType          = Ethernet\r\n"
    "\tMEG ID        = 01 02 03 00 00 00 00 00 00 00 00 00 00 00 00 00 \r\n"
    "\t                00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \r\n"
    "\t                00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \r\n"
    "\tLevel         = 3\r\n"
    "\tMgd Inst Type = 1\r\n"
    "\tPrim VID      = 100\r\n"
    "\tMIP creation  = 1\r\n"
    "\tCCM interval  = 4\r\n"
    "\tStatus:\n"
    "\t\tReference count = 5\n";

// When mlpRole is 0, no MLP Configuration block is printed. Direction 0 prints as UNKNOWN (0). The
// count of 2 matches remote MP 3 plus membership in group 2.
const std::string kMep0 =
    "LMEP_ID = 0\r\n"
    "\tMEG Index       = 0\r\n"
    "\tMEP ID          = 100\r\n"
    "\tifIndex         = 1\r\n"
    "\tdirection       = UNKNOWN (0)\r\n"
    "\tMAC: 00:11:22:33:44:55\n"
    "\tCCM Priority    = 7\r\n"
    "\tStatus:\n"
    "\t\tReference count  = 2\n";

// The MAC is printed in upper case even though it was given in lower case. Direction 2 prints as
// UP and mlpRole 2 as BACKUP.
const std::string kMep4 =
    "LMEP_ID = 4\r\n"
    "\tMEG Index       = 0\r\n"
    "\tMEP ID          = 65535\r\n"
    "\tifIndex         = 2\r\n"
    "\tdirection       = UP (2)\r\n"
    "\tMAC: AA:BB:CC:DD:EE:FF\n"
    "\tCCM Priority    = 3\r\n"
    "\tMLP Configuration:\r\n"
    "\t\tMLP Role        = BACKUP (2)\r\n"
    "\t\tlivenessPortId  = 0x10004\r\n"
    "\tStatus:\n"
    "\t\tReference count  = 2\n";

// A role with no name (5) prints as UNKNOWN (5). With no livenessPortId given, it prints 0x0. No
// remote MP or group refers to this MEP, so its count is 0.
const std::string kMep9 =
    "LMEP_ID = 9\r\n"
    "\tMEG Index       = 0\r\n"
    "\tMEP ID          = 9\r\n"
    "\tifIndex         = 3\r\n"
    "\tdirection       = DOWN (1)\r\n"
    "\tMAC: 02:00:00:00:00:09\n"
    "\tCCM Priority    = 0\r\n"
    "\tMLP Configuration:\r\n"
    "\t\tMLP Role        = UNKNOWN (5)\r\n"
    "\t\tlivenessPortId  = 0x0\r\n"
    "\tStatus:\n"
    "\t\tReference count  = 0\n";

const std::string kMip6 =
    "MIP_ID = 6\r\n"
    "\tMEG Index       = 0\r\n"
    "\tifIndex         = 5\r\n"
    "\tMAC: 02:00:00:00:00:06\n";

const std::string kMip8 =
    "MIP_ID = 8\r\n"
    "\tMEG Index       = 0\r\n"
    "\tifIndex         = 6\r\n"
    "\tMAC: 02:00:00:00:00:08\n";

// Remote MP kind 2 prints as MIP and kind 0 as MEP.
const std::string kRmp2 =
    "rmpId = 2\r\n"
    "\tLMEP_ID = 4\r\n"
    "\ttype = MIP\r\n"
    "\tMEP ID = 200\r\n"
    "\tMAC: 02:00:00:00:01:02\n";

const std::string kRmp3 =
    "rmpId = 3\r\n"
    "\tLMEP_ID = 0\r\n"
    "\ttype = MEP\r\n"
    "\tMEP ID = 201\r\n"
    "\tMAC: 02:00:00:00:01:03\n";

// Arch 0 prints as 1:1 and revertiveMode 0 as FALSE. A group with no members gets no lmepId line.
const std::string kGroup1 =
    "mlpIndex = 1 - arch = 1:1\r\n"
    "\tholdOffTime = 0, wtrTime = 5, revertiveMode = FALSE\r\n"
    "\tStatus: refCount = 0\r\n";

// The member line is left out because tests vary it. The refCount of 2 matches the two members.
const std::string kGroup2Head =
    "mlpIndex = 2 - arch = 1+1\r\n"
    "\tholdOffTime = 100, wtrTime = 300, revertiveMode = TRUE\r\n"
    "\tStatus: refCount = 2\r\n";

// Each table is assembled in ascending key order, which is the order a walk returns them, not the
// order they appear in the JSON.
const std::string kMepTable = "--- MEP Table ---\n" + kMep0 + kMep4 + kMep9;
const std::string kMipTable = "--- MIP Table ---\n" + kMip6 + kMip8;
const std::string kRmpTable = "--- Remote MP Table ---\n" + kRmp2 + kRmp3;
const std::string kGroupHeader = "--- MLP Group Table ---\n";

class Veskar : public ServerTest {};

TEST_F(Veskar, AllTablesEmpty) {
  ASSERT_TRUE(server.start());
  Result r = server.tool("veskar");
  EXPECT_EQ(r.out, kEmptyTables);
  EXPECT_EQ(r.status, 0);
}

TEST_F(Veskar, PrintsEveryTableFromKeyZeroOrTheKeyAfterIt) {
  ASSERT_TRUE(server.start(oamState()));
  // The extra arguments, "--help" among them, change nothing; the output is the same as a bare
  // run.
  Result r = server.tool("veskar", {"ignored", "--help"});
  // The members of group 2 print sorted as "0, 4", although the state lists them as [4, 0].
  EXPECT_EQ(r.out, kMegTable + kMepTable + kMipTable + kRmpTable + kGroupHeader + kGroup1 +
                       kGroup2Head + "\t\tlmepId: 0, 4\r\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(Veskar, FailedGetIsReportedBetweenItsNeighbours) {
  // 48 bytes: the first row climbs through 0x7f into 0x80..0xff, the others
  // stay above 0x7f.
  const char* megId =
      "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff "
      "ff ee dd cc bb aa 99 88 77 66 55 44 33 22 11 00 "
      "80 81 82 83 84 85 86 87 88 89 8a 8b 8c 8d 8e 8f";
  // MEG 26 sets only its type and MEG 27 only type and level. Every field left out prints as 0,
  // and the ID as 48 zero bytes. Type 2 prints as Unknown and type 1 as MPLS-TP.
  ASSERT_TRUE(server.start(std::string(R"({"oam": {"megs": [
      {"megIndex": 25, "type": 2, "megId": ")") + megId + R"(", "level": 7, "mgdInstType": 65535,
       "primVid": 4095, "mipCreation": 0, "ccmInterval": 1},
      {"megIndex": 26, "type": 1},
      {"megIndex": 27, "type": 1, "level": 1}]},
    "faults": [{"call": "zemtaOamMegGet", "key": 26, "status": -5}]})"));
  Result r = server.tool("veskar");
  // The failed key is printed in hex and the rc in decimal: 26 becomes "1a". The walk then goes on
  // past the failed entry to 27.
  EXPECT_EQ(r.out,
            "--- MEG Table ---\n"
            "MEG Index = 25\r\n"
            "\tType          = Unknown\r\n"
            "\tMEG ID        = 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff \r\n"
            "\t                ff ee dd cc bb aa 99 88 77 66 55 44 33 22 11 00 \r\n"
            "\t                80 81 82 83 84 85 86 87 88 89 8a 8b 8c 8d 8e 8f \r\n"
            "\tLevel         = 7\r\n"
            "\tMgd Inst Type = 65535\r\n"
            "\tPrim VID      = 4095\r\n"
            "\tMIP creation  = 0\r\n"
            "\tCCM interval  = 1\r\n"
            "\tStatus:\n"
            "\t\tReference count = 0\n"
            "Error retrieving data for MEG entry. (index = 1a, rc = -5)\n"
            "MEG Index = 27\r\n"
            "\tType          = MPLS-TP\r\n"
            "\tMEG ID        = 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \r\n"
            "\t                00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \r\n"
            "\t                00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \r\n"
            "\tLevel         = 1\r\n"
            "\tMgd Inst Type = 0\r\n"
            "\tPrim VID      = 0\r\n"
            "\tMIP creation  = 0\r\n"
            "\tCCM interval  = 0\r\n"
            "\tStatus:\n"
            "\t\tReference count = 0\n"
            "--- MEP Table ---\nNo MEP entries found.\n"
            "--- MIP Table ---\nNo MIP entries found.\n"
            "--- Remote MP Table ---\nNo Remote MP entries found.\n"
            "--- MLP Group Table ---\nNo MLP Group entries found.\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(Veskar, FailedGetsOfTheOtherTablesAreReportedToo) {
  ASSERT_TRUE(server.start(oamState(R"([
      {"call": "zemtaOamMepGet", "key": 4, "status": -1},
      {"call": "zemtaOamMipGet", "key": 8, "status": -8},
      {"call": "zemtaOamRemoteMpGet", "key": 2, "status": -4},
      {"call": "zemtaOamMLPGroupGet", "key": 2, "status": -2}])")));
  Result r = server.tool("veskar");
  // A failed Get prints one error line in that entry's place, and the walk continues with the next
  // key. For group 2, the failure also suppresses its member line.
  EXPECT_EQ(r.out, kMegTable + "--- MEP Table ---\n" + kMep0 +
                       "Error retrieving data for MEP entry. (lmepId = 4, rc = -1)\n" + kMep9 +
                       "--- MIP Table ---\n" + kMip6 +
                       "Error retrieving data for MIP entry. (localMpId = 8, rc = -8)\n" +
                       "--- Remote MP Table ---\n" +
                       "Error retrieving data for Remote MP entry. (rmId = 2, rc = -4)\n" +
                       kRmp3 + kGroupHeader + kGroup1 +
                       "Error retrieving data for MLP entry. (mlpIndex = 2, rc = -2)\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(Veskar, FailedNextGetEndsOnlyThatWalk) {
  ASSERT_TRUE(server.start(oamState(R"([
      {"call": "zemtaOamMepNextGet", "key": 0, "status": -1},
      {"call": "zemtaOamMipNextGet", "key": 0, "status": -1},
      {"call": "zemtaOamRemoteMpGet", "key": 0, "status": -1},
      {"call": "zemtaOamMLPGroupNextGet", "key": 1, "status": -13}])")));
  // MLP groups: NextGet from group 1 fails with -13, so group 2 never prints.
  Result r = server.tool("veskar");
  // MEPs: key 0 exists, so the walk prints it and ends at the failing NextGet.
  // MIPs: both probes fail, which looks like an empty table. Remote MPs: a
  // failing probe of key 0 falls back to NextGet.
  EXPECT_EQ(r.out, kMegTable + "--- MEP Table ---\n" + kMep0 + "--- MIP Table ---\n" +
                       "No MIP entries found.\n" + kRmpTable + kGroupHeader + kGroup1);
  // Failed NextGets only end their walks, so the exit status stays 0, unlike the -20 case further
  // down.
  EXPECT_EQ(r.status, 0);
}

TEST_F(Veskar, MemberWalkStartsFromZeroAndStopsAtAFailure) {
  struct Case {
    const char* name;
    std::string faults;
    std::string memberLine;
  };
  // Each case injects faults into group 2's member walk and gives the member line expected in
  // return. An empty line means no members are shown at all.
  const Case cases[] = {
      // Member 0 is not probed successfully, so NextGet from 0 finds 4 first.
      {"probe of member 0 fails",
       R"([{"call": "zemtaOamMepProtectionGet", "key": 2, "subKey": 0, "status": -1}])",
       "\t\tlmepId: 4\r\n"},
      {"NextGet after member 0 fails",
       R"([{"call": "zemtaOamMepProtectionNextGet", "key": 2, "subKey": 0, "status": -1}])",
       "\t\tlmepId: 0\r\n"},
      {"both probes fail",
       R"([{"call": "zemtaOamMepProtectionGet", "key": 2, "status": -1},
           {"call": "zemtaOamMepProtectionNextGet", "key": 2, "subKey": 0, "status": -1}])",
       ""},
  };
  // Each case needs its own fault list at start-up, so each one starts a separate Server rather
  // than the fixture's. A failing ASSERT returns from the test and skips the remaining cases.
  for (const Case& c : cases) {
    Server s;
    ASSERT_TRUE(s.start(oamState(c.faults))) << c.name;
    Result r = s.tool("veskar");
    EXPECT_EQ(r.out, kMegTable + kMepTable + kMipTable + kRmpTable + kGroupHeader + kGroup1 +
                         kGroup2Head + c.memberLine)
        << c.name;
    EXPECT_EQ(r.status, 0);
  }
}

// The server does not answer table calls yet: that is not an empty table.
TEST_F(Veskar, DataPlaneNotReadyEndsTheRunWithMinus20) {
  // With --ready-after 60, table calls go unanswered for the whole run. The MEG header is printed,
  // then the run stops with an error instead of reporting an empty table.
  ASSERT_TRUE(server.start(oamState(), {"--ready-after", "60"}));
  Result r = server.tool("veskar");
  EXPECT_EQ(r.out,
            "--- MEG Table ---\n"
            "Error: the ZEMTA RPC server does not answer (rc = -20); the output is incomplete.\r\n");
  // The exit status carries rc -20 reduced to eight bits: 256 - 20 = 236.
  EXPECT_EQ(r.status, 236);
}

// The fixture's server is never started here, so the tool finds nothing listening.
TEST_F(Veskar, RegistrationFailing) {
  // No server on the socket: -20, whose low eight bits are 236.
  Result r = server.tool("veskar");
  // No table header is printed and there is no trailing newline; the run ends at the failed
  // initialisation.
  EXPECT_EQ(r.out, "Error from zemtaClientInitialize(). (rc == -20)");
  EXPECT_EQ(r.status, 236);
}

}  // namespace
}  // namespace zemta::test
