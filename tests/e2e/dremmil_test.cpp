// SPDX-License-Identifier: Apache-2.0
// dremmil against a real server: the whole table, the type filter and where
// it stops, the group count, and each error path of stats and bucket decode.
#include <cstdio>
#include <string>

#include "harness.h"

namespace zemta::test {
namespace {

// Two L2 interface groups on VLAN 100 and one without buckets on VLAN 101,
// then a multicast, an L3 unicast and an ECMP group chained down to them.
// Flows point at 0x00640001 and at the ECMP group.
std::string groupState(const std::string& faults = "[]", const std::string& extraGroups = "") {
  // extraGroups is placed before the fixed groups and must end with its own comma.
  return R"({
    "groups": [)" + extraGroups + R"(
      {"type": "l2Interface", "vlan": 100, "port": 1, "buckets": [{"index": 0}]},
      {"type": "l2Interface", "vlan": 100, "port": 2,
       "buckets": [{"index": 0, "popVlanTag": true}, {"index": 1, "outputPort": 4}]},
      {"type": "l2Interface", "vlan": 101, "port": 3},
      {"type": "l2Multicast", "index": 1,
       "buckets": [{"index": 1, "group": "0x00640001"}, {"index": 2, "group": "0x00640002"},
                   {"index": 3, "group": "0x00640001"}]},
      {"type": "l3Unicast", "index": 1,
       "buckets": [{"index": 0, "group": "0x00640001", "vlan": 100, "srcMac": "02:00:00:00:00:01",
                    "dstMac": "00:00:5e:00:53:01", "mtu": 1500}]},
      {"type": "ecmpSelect", "index": 1, "buckets": [{"index": 0, "group": "0x20000001", "weight": 2}]}
    ],
    "flows": [{"table": 50, "vlanId": 100, "group": "0x00640001"},
              {"table": 60, "etherType": "0x0800", "group": "0x30000001"}],
    "faults": )" + faults + "}";
}

// 0x00640001 carries VLAN 100 (0x64) and port 1; refCount 4 counts the table 50 flow, multicast
// buckets 1 and 3 and the L3 bucket; a bucket with no popVlanTag is printed as tagged.
const std::string kL2a =
    "groupId = 0x00640001 (L2 interface, VLAN 100, port 1): duration: 0, refCount:4\r\n"
    "\tbucket 0: output port 1, tagged\r\n";
// refCount 1 comes from multicast bucket 2; popVlanTag makes bucket 0 untagged, and bucket 1
// outputs on port 4.
const std::string kL2b =
    "groupId = 0x00640002 (L2 interface, VLAN 100, port 2): duration: 0, refCount:1\r\n"
    "\tbucket 0: output port 2, untagged\r\n"
    "\tbucket 1: output port 4, tagged\r\n";
// A group with no buckets prints only its line; nothing references it, so refCount is 0.
const std::string kL2c =
    "groupId = 0x00650003 (L2 interface, VLAN 101, port 3): duration: 0, refCount:0\r\n";
// The multicast line is kept apart from its buckets because some tests replace only the line.
const std::string kMcastLine =
    "groupId = 0x10000001 (L2 multicast, index 1): duration: 0, refCount:0\r\n";
const std::string kMcastBuckets =
    "\tbucket 1: group 0x00640001\r\n"
    "\tbucket 2: group 0x00640002\r\n"
    "\tbucket 3: group 0x00640001\r\n";
// refCount 1 comes from the ECMP group's bucket.
const std::string kL3 =
    "groupId = 0x20000001 (L3 unicast, index 1): duration: 0, refCount:1\r\n"
    "\tbucket 0: group 0x00640001, set VLAN 100, src MAC 02:00:00:00:00:01,"
    " dst MAC 00:00:5e:00:53:01, MTU 1500\r\n";
// refCount 1 comes from the table 60 flow that points at the ECMP group.
const std::string kEcmp =
    "groupId = 0x30000001 (ECMP select, index 1): duration: 0, refCount:1\r\n"
    "\tbucket 0: group 0x20000001, weight 2\r\n";
// All groups in ascending group ID order, each followed by its buckets.
const std::string kAll = kL2a + kL2b + kL2c + kMcastLine + kMcastBuckets + kL3 + kEcmp;
const std::string kNone = "No entries found.\r\n";

class Dremmil : public ServerTest {
 protected:
  // Output goes through zeroDurations so expected strings can carry "duration: 0" whatever time
  // has passed.
  Result run(const std::vector<std::string>& args = {}) {
    Result r = server.tool("dremmil", args);
    r.out = zeroDurations(r.out);
    return r;
  }
};

TEST_F(Dremmil, WithoutOptionsPrintsEveryGroupAndBucket) {
  ASSERT_TRUE(server.start(groupState()));
  Result r = run();
  EXPECT_EQ(r.out, kAll);
  EXPECT_EQ(r.status, 0);
  // Positional arguments are accepted and change nothing; so is a count of 0.
  EXPECT_EQ(run({"extra", "words"}).out, kAll);
  EXPECT_EQ(run({"-c", "0"}).out, kAll);
}

TEST_F(Dremmil, TypeFilterListsOneTypeAndStopsAtTheNext) {
  ASSERT_TRUE(server.start(groupState()));
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      // Type 0 turns the filter on: the walk ends at the multicast group.
      {{"--type", "0"}, kL2a + kL2b + kL2c},
      {{"-t", "1"}, kMcastLine + kMcastBuckets},
      {{"--type=0x2"}, kL3},
      {{"-t", "3"}, kEcmp},
      // Nothing at or above type 4: NextGet from the start key fails.
      {{"-t", "4"}, kNone},
      // Only the low 32 bits count, and trailing characters are ignored.
      {{"-t", "0x100000001"}, kMcastLine + kMcastBuckets},
      {{"-t", "2xyz", "-c", "5"}, kL3},
  };
  for (const auto& c : cases) {
    Result r = run(c.args);
    EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args.back();
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(Dremmil, TypeWithoutGroupsPrintsNoEntriesEvenWithOthersAfterIt) {
  // No multicast group: the walk from 0x10000000 lands on the L3 group.
  ASSERT_TRUE(server.start(R"({"groups": [{"type": "l2Interface", "vlan": 5, "port": 1},
                                          {"type": "l3Unicast", "index": 7}]})"));
  // The type 1 walk finds the L3 group first, yet still prints only the not-found line.
  Result r = run({"--type", "1"});
  EXPECT_EQ(r.out, kNone);
  EXPECT_EQ(r.status, 0);
  // Type 2 does find the L3 group, index 7, as 0x20000007 with refCount 0.
  EXPECT_EQ(run({"--type", "2"}).out,
            "groupId = 0x20000007 (L3 unicast, index 7): duration: 0, refCount:0\r\n");
}

TEST_F(Dremmil, GroupAtTheStartKeyIsListedFirst) {
  // Multicast index 0 is the key that --type 1 starts from.
  ASSERT_TRUE(server.start(
      groupState("[]", R"({"type": "l2Multicast", "index": 0, "buckets": [{"index": 9,
                           "group": "0x00650003"}]},)")));
  // Multicast index 0 has ID 0x10000000, the exact key the type 1 walk starts from.
  std::string mcast0 =
      "groupId = 0x10000000 (L2 multicast, index 0): duration: 0, refCount:0\r\n"
      "\tbucket 9: group 0x00650003\r\n";
  EXPECT_EQ(run({"-t", "1"}).out, mcast0 + kMcastLine + kMcastBuckets);
  std::string l2c = kL2c;
  // The added multicast bucket points at 0x00650003, so that group's refCount rises from 0 to 1;
  // 10 is the length of "refCount:0".
  l2c.replace(l2c.find("refCount:0"), 10, "refCount:1");
  EXPECT_EQ(run({"-t", "0"}).out, kL2a + kL2b + l2c);
}

TEST_F(Dremmil, CountLimitsGroupsNeverBuckets) {
  ASSERT_TRUE(server.start(groupState()));
  struct Case {
    const char* count;
    std::string out;
  } cases[] = {
      {"2", kL2a + kL2b},
      {"1", kL2a},
      {"7", kAll},
      // Negative counts stop after the first group.
      {"-1", kL2a},
      {"4294967295", kL2a},
      {"0x80000000", kL2a},
  };
  for (const auto& c : cases) EXPECT_EQ(run({"--count", c.count}).out, c.out) << c.count;
  // A count of 1 with type 1 still prints all three multicast buckets: only groups are counted.
  EXPECT_EQ(run({"-t", "1", "-c", "1"}).out, kMcastLine + kMcastBuckets);
  // The order of -c and -t does not change the result.
  EXPECT_EQ(run({"-c", "2", "-t", "0"}).out, kL2a + kL2b);
}

TEST_F(Dremmil, BadNumbersAreArgumentErrors) {
  ASSERT_TRUE(server.start(groupState()));
  // Counts and types beyond the accepted numeric range fail with status 64, print nothing to
  // stdout, and quote the argument on stderr.
  Result count = run({"-c", "99999999999999999999"});
  EXPECT_EQ(count.status, 64);
  EXPECT_EQ(count.out, "");
  EXPECT_NE(count.err.find("Invalid count \"99999999999999999999\""), std::string::npos)
      << count.err;
  Result type = run({"--type", "99999999999999999999"});
  EXPECT_EQ(type.status, 64);
  EXPECT_EQ(type.out, "");
  EXPECT_NE(type.err.find("Invalid group type \"99999999999999999999\""), std::string::npos)
      << type.err;
}

TEST_F(Dremmil, DecodeFaultsCutOrReplaceOneBucketLine) {
  // Group 268435457 is 0x10000001, the multicast group: its bucket 1 decode is cut with -24 at 10
  // bytes, bucket 2 fails with -1, and the L3 group's own decode fails with -1.
  ASSERT_TRUE(server.start(groupState(R"([
      {"call": "zemtaGroupBucketEntryDecode", "group": 268435457, "bucket": 1, "status": -24,
       "cutAt": 10},
      {"call": "zemtaGroupBucketEntryDecode", "group": 268435457, "bucket": 2, "status": -1},
      {"call": "zemtaGroupDecode", "group": "0x20000001", "status": -1}])")));
  std::string l3 = kL3;
  // A failed group decode leaves only "()" in the group line; 21 is the length of "(L3 unicast,
  // index 1)".
  l3.replace(l3.find("(L3 unicast, index 1)"), 21, "()");
  Result r = run();
  // The cut bucket keeps its "bucket 1:" prefix before the marker, the failed bucket's line
  // becomes an error line, bucket 3 and the rest print normally, and the status stays 0.
  EXPECT_EQ(r.out, kL2a + kL2b + kL2c + kMcastLine +
                       "\tbucket 1:  (** TRUNCATED OUTPUT **)\r\n"
                       "\tError decoding bucketEntry\r\n"
                       "\tbucket 3: group 0x00640001\r\n" +
                       l3 + kEcmp);
  EXPECT_EQ(r.status, 0);
}

TEST_F(Dremmil, FailingStatsAreReportedAndTheWalkGoesOn) {
  // Stats fail with -5 for the multicast group only.
  ASSERT_TRUE(server.start(groupState(
      R"([{"call": "zemtaGroupStatsGet", "group": 268435457, "status": -5}])")));
  // The failing stats call replaces the duration and refCount part of the group's line with the
  // error and its rc.
  const std::string failed =
      "groupId = 0x10000001 (L2 multicast, index 1): "
      "Error retrieving group entry stats. (rc = -5)\r\n";
  Result r = run();
  // The failed group's buckets still follow, and the walk goes on to the L3 and ECMP groups.
  EXPECT_EQ(r.out, kL2a + kL2b + kL2c + failed + kMcastBuckets + kL3 + kEcmp);
  EXPECT_EQ(r.status, 0);
  // As the start key of --type 1 it does not exist, so NextGet finds it.
  EXPECT_EQ(run({"-t", "1"}).out, failed + kMcastBuckets);
}

TEST_F(Dremmil, EmptyTablePrintsNoEntries) {
  ASSERT_TRUE(server.start(R"({"groups": []})"));
  // With no groups the plain walk and both type filters print only the not-found line.
  for (auto args : {std::vector<std::string>{}, {"-t", "0"}, {"-t", "3"}}) {
    Result r = run(args);
    EXPECT_EQ(r.out, kNone);
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(Dremmil, DurationCountsServerSeconds) {
  // Calls server.tool directly so the duration is not zeroed; with --time-scale 1000 it must
  // already read at least 1.
  ASSERT_TRUE(server.start(groupState(), {"--time-scale", "1000"}));
  Result r = server.tool("dremmil", {"-c", "1"});
  unsigned duration = 0;
  ASSERT_EQ(sscanf(r.out.c_str(), "groupId = 0x00640001 (L2 interface, VLAN 100, port 1): "
                                  "duration: %u,", &duration), 1) << r.out;
  EXPECT_GE(duration, 1u);
}

TEST_F(Dremmil, HelpAndVersionNeedNoServer) {
  // Never started: the socket path leads nowhere.
  Result version = run({"--version"});
  EXPECT_EQ(version.out, "dremmil v1.0\n");
  EXPECT_EQ(version.status, 0);
  Result help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* text : {"Usage: dremmil [OPTION...]", "\nLists group entries.\n",
                           "-c, --count=COUNT", "Number of entries to display.",
                           "-t, --type=GROUPTYPE", "Group entry type to list."})
    EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;
  // A real run needs the server, so with none it prints nothing and exits with 236, with or
  // without options.
  Result r = run();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 236);  // -20: the server does not answer
  EXPECT_EQ(run({"-t", "1", "-c", "2"}).status, 236);
}

// The whole help and usage text as argp lays out the option table; no server needed.
TEST_F(Dremmil, HelpAndUsageAreTheOptionTableExactly) {
  // The exact argp help: no vertical-tab split here, so the doc line stands alone between empty
  // lines, and there is no default values block.
  Result help = run({"--help"});
  EXPECT_EQ(help.out,
            "Usage: dremmil [OPTION...]\n"
            "\n"
            "Lists group entries.\n"
            "\n"
            "  -c, --count=COUNT          Number of entries to display. If not specified or\n"
            "                             set to 0, all entries displayed.\n"
            "  -t, --type=GROUPTYPE       Group entry type to list. If not specified, all\n"
            "                             types displayed.\n"
            "  -?, --help                 Give this help list\n"
            "      --usage                Give a short usage message\n"
            "  -V, --version              Print program version\n"
            "\n"
            "Mandatory or optional arguments to long options are also mandatory or optional\n"
            "for any corresponding short options.\n");
  EXPECT_EQ(help.status, 0);
  // --usage puts -? and -V in one bracket, then each option with an argument in short and long
  // form.
  Result usage = run({"--usage"});
  EXPECT_EQ(usage.out,
            "Usage: dremmil [-?V] [-c COUNT] [-t GROUPTYPE] [--count=COUNT]\n"
            "            [--type=GROUPTYPE] [--help] [--usage] [--version]\n");
  EXPECT_EQ(usage.status, 0);
}

}  // namespace
}  // namespace zemta::test
