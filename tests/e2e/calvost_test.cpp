// SPDX-License-Identifier: Apache-2.0
// calvost against a real server: list, single-table and all-tables modes,
// the entry budget, and every error path.
#include <cstdio>
#include <string>

#include "harness.h"

namespace zemta::test {
namespace {

// Tables 10, 12, 20, 30 and 70 start empty; 50 holds three flows and 60 ten.
std::string flowState(const std::string& extraFlows = "", const std::string& faults = "[]") {
  // flows collects comma-terminated JSON objects: table 50 gets VLANs 100 to 102 and table 60 gets
  // VLANs 200 to 209, which is what table50() and table60() expect below.
  std::string flows;
  for (int v : {100, 101, 102}) flows += R"({"table": 50, "vlanId": )" + std::to_string(v) + "},";
  for (int v = 200; v < 210; ++v) flows += R"({"table": 60, "vlanId": )" + std::to_string(v) + "},";
  // A caller's extra flows go after the fixed ones and must already be comma-separated among
  // themselves.
  flows += extraFlows;
  // Removes the comma left after the last object so the array stays valid JSON; the thirteen fixed
  // flows mean flows is never empty here.
  if (flows.back() == ',') flows.pop_back();
  // The table capacities set here are the "Max entries" values the header() calls below expect,
  // e.g. 1000 for table 50 and 10 for table 12; faults is spliced in as raw JSON.
  return R"({
    // comments are allowed
    "flowTables": [
      {"id": 10, "name": "VLAN", "capacity": 100}, {"id": 12, "name": "Twelve", "capacity": 10},
      {"id": 20, "name": "MAC", "capacity": 100}, {"id": 30, "name": "Routes", "capacity": 100},
      {"id": 50, "name": "Bridging", "capacity": 1000}, {"id": 60, "name": "Policy", "capacity": 200},
      {"id": 70, "name": "Egress", "capacity": 100}],
    "flows": [)" + flows + R"(],
    "faults": )" + faults + "}";
}

// entry builds the exact line calvost prints for a flow that matches only a VLAN; the VLAN is four
// hex digits under mask 0x1fff, so entry(50, 100) reads "vlanId = 0x0064/0x1fff".
std::string entry(int table, int vlan) {
  // 200 bytes holds these fixed-format lines; a longer line would be cut by snprintf rather than
  // overflow.
  char line[200];
  snprintf(line, sizeof line,
           "-- tableId = %d priority = 0 match: vlanId = 0x%04x/0x1fff | actions: none | "
           "idleTime = 0 hardTime = 0\r\n",
           table, vlan);
  return line;
}

// header is the per-table line; phrase is "all entries", "up to 1 entry" or "up to N entries"; max
// is the table capacity and cur the table's current flow count, not the number printed.
std::string header(int table, const char* name, const char* phrase, int max, int cur) {
  char line[200];
  snprintf(line, sizeof line,
           "Table ID %d (%s):   Retrieving %s. Max entries = %d, Current entries = %d.\r\n", table,
           name, phrase, max, cur);
  return line;
}

// The full dump of table 50: header with capacity 1000 and 3 entries, its three VLAN lines in
// ascending order, then the empty CRLF line that closes every printed table.
std::string table50(const char* phrase = "all entries") {
  return header(50, "Bridging", phrase, 1000, 3) + entry(50, 100) + entry(50, 101) +
         entry(50, 102) + "\r\n";
}

// Only the first count VLANs of table 60 are printed, but the header still says Current entries =
// 10; table60("up to 2 entries", 2) gives VLANs 200 and 201.
std::string table60(const char* phrase, int count) {
  std::string s = header(60, "Policy", phrase, 200, 10);
  for (int v = 200; v < 200 + count; ++v) s += entry(60, v);
  return s + "\r\n";
}

class Calvost : public ServerTest {};

TEST_F(Calvost, ListModePrintsSupportedTables) {
  ASSERT_TRUE(server.start(flowState()));
  // The list gives every table of flowState in ascending ID order, empty ones included, and ends
  // with an empty line.
  Result r = server.tool("calvost", {"--list"});
  EXPECT_EQ(r.out,
            "Valid flow table IDs:\r\n  10 - VLAN\r\n  12 - Twelve\r\n  20 - MAC\r\n"
            "  30 - Routes\r\n  50 - Bridging\r\n  60 - Policy\r\n  70 - Egress\r\n\r\n");
  EXPECT_EQ(r.status, 0);
  // A table ID given with --list is still checked, then only the list shows.
  EXPECT_EQ(server.tool("calvost", {"-l", "60"}).out, r.out);
  // 61 is not a table in flowState, so the check still fails with status 64 even though --list
  // would print no table content.
  EXPECT_EQ(server.tool("calvost", {"-l", "61"}).status, 64);
}

TEST_F(Calvost, SingleTableAcceptsEveryNumberForm) {
  ASSERT_TRUE(server.start(flowState()));
  // 0x32 (hex) and 062 (octal) are both 50, so all three forms must produce the same dump.
  for (const char* id : {"50", "0x32", "062"}) {
    Result r = server.tool("calvost", {id});
    EXPECT_EQ(r.out, table50()) << id;
    EXPECT_EQ(r.status, 0);
  }
  // Trailing characters are ignored; the last of several IDs is printed.
  EXPECT_EQ(server.tool("calvost", {"60", "50abc"}).out, table50());
  // "12abc" parses as table 12, which exists but is empty; without --verbose a single empty table
  // prints only the not-found line.
  Result twelve = server.tool("calvost", {"12abc"});
  EXPECT_EQ(twelve.out, "No flow entries found.\r\n");
}

TEST_F(Calvost, AllTablesSkipsEmptyOnesUnlessVerbose) {
  ASSERT_TRUE(server.start(flowState()));
  // With no argument every table is walked, and empty ones are left out entirely, so only tables
  // 50 and 60 appear.
  Result r = server.tool("calvost");
  EXPECT_EQ(r.out, table50() + table60("all entries", 10));
  EXPECT_EQ(r.status, 0);

  // An empty table's header with 0 current entries; table 12's capacity is 10, every other empty
  // table here has 100.
  auto empty = [](int id, const char* name) {
    return header(id, name, "all entries", id == 12 ? 10 : 100, 0) + "\r\n";
  };
  // --verbose prints all seven tables in ID order, empty ones as a header and an empty line.
  Result v = server.tool("calvost", {"--verbose"});
  EXPECT_EQ(v.out, empty(10, "VLAN") + empty(12, "Twelve") + empty(20, "MAC") +
                       empty(30, "Routes") + table50() + table60("all entries", 10) +
                       empty(70, "Egress"));
}

TEST_F(Calvost, BudgetSpansTables) {
  ASSERT_TRUE(server.start(flowState()));
  // The budget carries across tables: table 50 uses 3 of 5, so table 60 is announced as "up to 2
  // entries" and shows VLANs 200 and 201.
  EXPECT_EQ(server.tool("calvost", {"-c", "5"}).out,
            table50("up to 5 entries") + table60("up to 2 entries", 2));
  // With a budget of 1 the phrase is singular, and table 60 is not printed at all once table 50
  // has used the budget.
  EXPECT_EQ(server.tool("calvost", {"--count=1"}).out,
            header(50, "Bridging", "up to 1 entry", 1000, 3) + entry(50, 100) + "\r\n");
  // Empty tables shown with --verbose do not use up the budget.
  EXPECT_EQ(server.tool("calvost", {"-v", "-c", "1"}).out,
            header(10, "VLAN", "up to 1 entry", 100, 0) + "\r\n" +
                header(12, "Twelve", "up to 1 entry", 10, 0) + "\r\n" +
                header(20, "MAC", "up to 1 entry", 100, 0) + "\r\n" +
                header(30, "Routes", "up to 1 entry", 100, 0) + "\r\n" +
                header(50, "Bridging", "up to 1 entry", 1000, 3) + entry(50, 100) + "\r\n");
  // A count of 0 means no limit, giving the same output as no option.
  EXPECT_EQ(server.tool("calvost", {"-c", "0"}).out, table50() + table60("all entries", 10));
  // In single-table mode the budget applies to that table alone.
  EXPECT_EQ(server.tool("calvost", {"-c", "2", "60"}).out, table60("up to 2 entries", 2));
}

TEST_F(Calvost, NegativeBudgetPrintsNothing) {
  ASSERT_TRUE(server.start(flowState()));
  // Both strings are taken as a negative budget, so no table prints anything and the status stays
  // 0.
  for (const char* c : {"-1", "4294967295"}) {
    Result r = server.tool("calvost", {"-c", c});
    EXPECT_EQ(r.out, "No flow entries found.\r\n") << c;
    EXPECT_EQ(r.status, 0);
  }
  // Single-table mode still shows the header, then no entry.
  EXPECT_EQ(server.tool("calvost", {"-c", "-1", "50"}).out,
            header(50, "Bridging", "up to -1 entries", 1000, 3) + "\r\n" +
                "No flow entries found.\r\n");
  // A count beyond the accepted numeric range is rejected with status 64 and the original text
  // quoted on stderr.
  Result big = server.tool("calvost", {"-c", "99999999999999999999999"});
  EXPECT_EQ(big.status, 64);
  EXPECT_NE(big.err.find("Invalid count \"99999999999999999999999\""), std::string::npos);
}

TEST_F(Calvost, EmptyTableAloneAndVerbose) {
  ASSERT_TRUE(server.start(flowState()));
  // Table 70 is empty: alone it gives only the not-found line, with -v its header with 0 entries
  // and an empty line.
  EXPECT_EQ(server.tool("calvost", {"70"}).out, "No flow entries found.\r\n");
  EXPECT_EQ(server.tool("calvost", {"-v", "70"}).out,
            header(70, "Egress", "all entries", 100, 0) + "\r\n");
}

TEST_F(Calvost, CatchAllFlowAtTheStartKeyComesFirst) {
  // The extra flow in table 50 has no VLAN match, so the header now counts 4 entries and its
  // "match: any" line comes before the VLAN lines.
  ASSERT_TRUE(server.start(flowState(R"({"table": 50, "gotoTable": 60})")));
  Result r = server.tool("calvost", {"50"});
  // The walk prints the start key itself, which carries no content.
  EXPECT_EQ(r.out, header(50, "Bridging", "all entries", 1000, 4) +
                       "-- tableId = 50 priority = 0 match: any | actions: none"
                       " | idleTime = 0 hardTime = 0\r\n" +
                       entry(50, 100) + entry(50, 101) + entry(50, 102) + "\r\n");
}

TEST_F(Calvost, LongEntryIsCutWithSuffix) {
  // Nineteen setMetadata actions, together with the match fields below, make a line longer than
  // calvost's entry text buffer.
  std::string actions;
  for (int i = 0; i < 19; ++i)
    actions += std::string(i ? "," : "") + R"({"type": "setMetadata", "metadata": 4000000000})";
  ASSERT_TRUE(server.start(flowState(
      R"({"table": 70, "vlanId": 5, "destMac": "00:11:22:33:44:55", "srcMac": "66:77:88:99:aa:bb",
          "destIp": "10.1.2.3", "srcIp": "192.168.1.1", "cookie": 1234, "actions": [)" +
      actions + "]}")));
  Result r = server.tool("calvost", {"70"});
  const std::string suffix = " -- OUTPUT TRUNCATED! --\r\n";
  ASSERT_GT(r.out.size(), suffix.size());
  // line points at the first entry's "-- ": the search finds the header's CRLF, and +2 skips it.
  size_t line = r.out.find("\r\n-- ") + 2;
  size_t end = r.out.find(suffix);
  ASSERT_NE(end, std::string::npos) << r.out;
  EXPECT_EQ(end - line, 3u + 699u);  // "-- " and a full 700-byte buffer less its NUL
  // After the suffix only the table's closing empty line follows, so nothing of the long entry is
  // printed past the cut.
  EXPECT_EQ(r.out.substr(end), suffix + "\r\n");
}

TEST_F(Calvost, DecodeFaultCutsTheText) {
  // The decode of each table 50 entry returns -24 with its text cut at 20 bytes: "tableId = 50
  // priorit" is those 20 bytes, after calvost's "-- " prefix.
  ASSERT_TRUE(server.start(flowState(
      "", R"([{"call": "zemtaFlowEntryDecode", "table": 50, "status": -24, "cutAt": 20}])")));
  Result r = server.tool("calvost", {"50"});
  std::string cut = "-- tableId = 50 priorit -- OUTPUT TRUNCATED! --\r\n";
  // Each of the three entries gets the same cut line, so a failing decode does not stop the walk.
  EXPECT_EQ(r.out, header(50, "Bridging", "all entries", 1000, 3) + cut + cut + cut + "\r\n");
}

TEST_F(Calvost, FailingInfoCallIsSkippedOrReported) {
  // Only the table-info call for table 50 fails, with status -1; the flows remain readable.
  ASSERT_TRUE(server.start(flowState(
      "", R"([{"call": "zemtaFlowTableInfoGet", "table": 50, "status": -1}])")));
  // Without -v a table whose info call fails is skipped, so the single-table run reports no
  // entries.
  EXPECT_EQ(server.tool("calvost", {"50"}).out, "No flow entries found.\r\n");
  // With -v the header's counts are replaced by the error text with its rc, and the entries are
  // still listed after it.
  EXPECT_EQ(server.tool("calvost", {"-v", "50"}).out,
            "Table ID 50 (Bridging):   Retrieving all entries. Could not retrieve ZEMTA table "
            "info with ID 50. (rc = -1)\r\n" +
                entry(50, 100) + entry(50, 101) + entry(50, 102) + "\r\n");
}

TEST_F(Calvost, FailingInitEndsThatTableOnly) {
  ASSERT_TRUE(server.start(flowState(
      "", R"([{"call": "zemtaFlowEntryInit", "table": 50, "status": -4}])")));
  // In all-tables mode the init failure ends table 50 after its header, with no closing empty
  // line, then table 60 prints in full and the status stays 0.
  Result r = server.tool("calvost");
  EXPECT_EQ(r.out, header(50, "Bridging", "all entries", 1000, 3) +
                       "Bad return code trying to initialize flow. rc = -4.\r\n" +
                       table60("all entries", 10));
  EXPECT_EQ(r.status, 0);
}

TEST_F(Calvost, UnsupportedTableIsAnArgumentError) {
  ASSERT_TRUE(server.start(flowState()));
  // 51 is not among flowState's tables; the support check returns -4, quoted in the message, and
  // nothing reaches stdout.
  Result r = server.tool("calvost", {"51"});
  EXPECT_EQ(r.status, 64);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Unsupported table ID (51) (zemtaFlowTableSupported() returns -4)"),
            std::string::npos)
      << r.err;
  // A 20-digit ID is out of range; the expected message has no space before the quote and is
  // matched exactly as printed.
  Result bad = server.tool("calvost", {"99999999999999999999"});
  EXPECT_EQ(bad.status, 64);
  EXPECT_NE(bad.err.find("Invalid table ID argument\"99999999999999999999\""), std::string::npos);
}

TEST_F(Calvost, HelpNeedsTheServer) {
  ASSERT_TRUE(server.start(flowState()));
  // With the server up, --help succeeds and shows the default count of 0.
  Result help = server.tool("calvost", {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Default values:\n"), std::string::npos);
  EXPECT_NE(help.out.find("COUNT     = 0\n"), std::string::npos);
  EXPECT_EQ(server.tool("calvost", {"--version"}).out, "calvost v1.1\n");
  // Once the server is stopped, even --help, --version and -l print nothing and exit with 236, so
  // these options depend on reaching the server.
  server.stop();
  for (auto args : {std::vector<std::string>{}, {"--help"}, {"--version"}, {"-l"}}) {
    Result r = server.tool("calvost", args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 236);  // -20: the server does not answer
  }
}

// The whole help and usage text as argp lays out the option table: option order, the
// doc text split at its vertical tab, and the default count below the options.
TEST_F(Calvost, HelpAndUsageAreTheOptionTableExactly) {
  // The exact argp layout: the doc text before and after its vertical tab, the options in table
  // order, then the default values block.
  ASSERT_TRUE(server.start(flowState()));
  Result help = server.tool("calvost", {"--help"});
  EXPECT_EQ(help.out,
            "Usage: calvost [OPTION...] [table_ID]\n"
            "Prints entries in the ZEMTA flow tables. Specify table ID to print content of a\n"
            "single table. If no argument given, content of all tables are printed.\n"
            "\n"
            "  -c, --count=COUNT          Number of entries from start of table. (0 for\n"
            "                             all)\n"
            "  -l, --list                 Lists table IDs for supported flow tables and\n"
            "                             exits.\n"
            "  -v, --verbose              Print stats for empty flow tables.\n"
            "  -?, --help                 Give this help list\n"
            "      --usage                Give a short usage message\n"
            "  -V, --version              Print program version\n"
            "\n"
            "Mandatory or optional arguments to long options are also mandatory or optional\n"
            "for any corresponding short options.\n"
            "\n"
            "Default values:\n"
            "COUNT     = 0\n"
            "\n");
  EXPECT_EQ(help.status, 0);
  // --usage groups the short flags without arguments into one bracket and wraps at argp's line
  // width.
  Result usage = server.tool("calvost", {"--usage"});
  EXPECT_EQ(usage.out,
            "Usage: calvost [-lv?V] [-c COUNT] [--count=COUNT] [--list] [--verbose] [--help]\n"
            "            [--usage] [--version] [table_ID]\n");
  EXPECT_EQ(usage.status, 0);
}

TEST_F(Calvost, DataPlaneNotReadyFailsTableCalls) {
  // Per the comment below, the server comes up with --ready-after 60 so the data plane is not yet
  // ready when calvost queries table 50.
  ASSERT_TRUE(server.start(flowState(), {"--ready-after", "60"}));
  // Registration works; the support check answers -20, which is no argument
  // error but a server that does not answer.
  Result r = server.tool("calvost", {"50"});
  EXPECT_EQ(r.out,
            "Error: the ZEMTA RPC server does not answer (rc = -20); the output is incomplete.\r\n");
  // The incomplete-output message goes to stdout, nothing to stderr, and 236 is the exit status
  // for -20.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 236);
}

}  // namespace
}  // namespace zemta::test
