// SPDX-License-Identifier: Apache-2.0
#include "shell/shell.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "server_fixture.h"

namespace zemta {
namespace {

TEST(ShellSplit, Split_WordsQuotesAndEscapes) {
  struct Row {
    const char* name;
    std::string line;
    ShellArgs words;
  };
  // A backslash escapes a blank or quote outside quotes, but inside double quotes only a double
  // quote. Inside single quotes it stays as is, and a trailing one is kept. Quoted and bare text
  // that touch form one word, and "" alone still makes an empty word.
  const Row rows[] = {
      {"empty", "", {}},
      {"blanks only", " \t \r\n", {}},
      {"trailing blank as taldrin sends it", "ps ", {"ps"}},
      {"runs of blanks", "  port\t 3   down ", {"port", "3", "down"}},
      {"double quotes keep blanks", R"(say "a  b" c)", {"say", "a  b", "c"}},
      {"single quotes keep blanks", "say 'a b'", {"say", "a b"}},
      {"quotes join a word", R"(a"b c"d)", {"ab cd"}},
      {"empty quotes are a word", R"(x "" y)", {"x", "", "y"}},
      {"escaped blank", R"(a\ b)", {"a b"}},
      {"escaped quote outside quotes", R"(a\"b)", {"a\"b"}},
      {"escaped quote inside double quotes", R"("a\"b")", {"a\"b"}},
      {"backslash kept inside single quotes", R"('a\b')", {"a\\b"}},
      {"other escape inside double quotes kept", R"("a\nb")", {"a\\nb"}},
      {"other quote inside quotes", R"("it's" 'say "hi"')", {"it's", "say \"hi\""}},
      {"backslash at the end stays", "a\\", {"a\\"}},
  };
  for (const Row& row : rows) {
    // The output starts with a stale word, so equality shows split replaces the contents rather
    // than appending.
    ShellArgs words{"stale"};
    EXPECT_TRUE(Shell::split(row.line, &words)) << row.name;
    EXPECT_EQ(words, row.words) << row.name;
  }
}

TEST(ShellSplit, Split_RefusesUnterminatedQuotes) {
  // In the last line the backslash escapes the closing double quote, so the quote never ends.
  for (const char* line : {"say \"a b", "say 'a", "\"", R"("a\")"}) {
    ShellArgs words;
    EXPECT_FALSE(Shell::split(line, &words)) << line;
  }
}

TEST(ShellParse, ParseU32_AcceptsOnlyWholeNumbers) {
  struct Row {
    const char* text;
    bool ok;
    uint32_t value;
  };
  // Decimal and 0x hex are accepted across the whole 32-bit range. Refused are a sign, any
  // trailing text (a blank included), the empty string, and 4294967296, one past the largest
  // value.
  const Row rows[] = {
      {"0", true, 0},          {"17", true, 17},       {"0x10", true, 16},
      {"4294967295", true, 0xffffffffu},               {"4294967296", false, 0},
      {"", false, 0},          {"-1", false, 0},       {"+1", false, 0},
      {"3x", false, 0},        {"x", false, 0},        {"1 ", false, 0},
  };
  for (const Row& row : rows) {
    // The value is checked only when parsing succeeds, so what a failed parse leaves in `v` is not
    // pinned.
    uint32_t v = 12345;
    EXPECT_EQ(parseU32(row.text, &v), row.ok) << row.text;
    if (row.ok) {
      EXPECT_EQ(v, row.value) << row.text;
    }
  }
}

// A whole server context whose log writes into memory, so a test reads the
// shell's output as an operator would.
class ShellTest : public ::testing::Test {
 protected:
  // Members initialize in declaration order. buf_ and len_ come before out_, so open_memstream
  // gets their addresses, and out_ exists before the fixture's log is pointed at it.
  ShellTest()
      : out_(open_memstream(&buf_, &len_)),
        fixture_(std::make_unique<test::GraphFixture>(out_)),
        graph(fixture_->server()),
        log(graph.log),
        tables(graph.tables),
        events(graph.events),
        ctx(graph.ctx),
        shell(graph.shell),
        caller(fixture_->addClient("test client", false).client) {}
  ~ShellTest() override {
    fixture_.reset();  // it logs as it goes
    // fclose runs after the fixture is gone and flushes the stream. The buffer it leaves behind
    // must then be freed by the caller.
    fclose(out_);
    free(buf_);
  }
  // The shell lines written since the last call, without timestamps.
  std::string take() {
    // open_memstream updates buf_ and len_ only on fflush or fclose, so they must be flushed
    // before reading.
    fflush(out_);
    std::string all(buf_, len_), lines;
    // Scanning starts at seen_, the end of text already returned, so each call yields only new
    // lines.
    for (size_t pos = seen_; pos < all.size();) {
      size_t end = all.find('\n', pos);
      std::string line = all.substr(pos, end - pos);
      // Only lines carrying the " zemtad shell: " tag are kept. Everything up to the end of the
      // tag's 15 characters is cut, which drops the timestamp; other log lines are skipped.
      size_t tag = line.find(" zemtad shell: ");
      if (tag != std::string::npos) lines += line.substr(tag + 15) + "\n";
      pos = end + 1;
    }
    seen_ = all.size();
    return lines;
  }
  // Every line runs in the server context on behalf of the registered caller.
  int32_t run(const std::string& line) { return shell.run(ctx, *caller, line); }

  char* buf_ = nullptr;
  size_t len_ = 0;
  size_t seen_ = 0;
  FILE* out_;
  std::unique_ptr<test::GraphFixture> fixture_;
  ServerGraph& graph;
  Log& log;
  Tables& tables;
  EventHub& events;
  Context& ctx;
  Shell& shell;
  Client* caller;
};

// Empty and blank lines succeed and print nothing. An unknown first word is NOT_FOUND, and a line
// that fails to split is PARAM, with the whole line echoed in quotes.
TEST_F(ShellTest, Run_StatusOfUnknownEmptyAndBadLines) {
  EXPECT_EQ(run(""), ZEMTA_E_NONE);
  EXPECT_EQ(run("   "), ZEMTA_E_NONE);
  EXPECT_EQ(take(), "");
  EXPECT_EQ(run("frobnicate now"), ZEMTA_E_NOT_FOUND);
  EXPECT_EQ(take(), "unknown command \"frobnicate\"; try \"help\"\n");
  EXPECT_EQ(run("show \"ports"), ZEMTA_E_PARAM);
  EXPECT_EQ(take(), "unterminated quote in \"show \"ports\"\n");
}

TEST_F(ShellTest, Help_ListsEveryCommandWithItsHelp) {
  ASSERT_EQ(run("help"), ZEMTA_E_NONE);
  std::string text = take();
  // Checked against shell.commands() itself, so every command in that table must appear in the
  // listing with its help text.
  for (const auto& cmd : shell.commands()) {
    EXPECT_NE(text.find(cmd.name), std::string::npos) << cmd.name;
    EXPECT_NE(text.find(cmd.help), std::string::npos) << cmd.name;
  }
  EXPECT_EQ(run("help show"), ZEMTA_E_NONE);
  EXPECT_NE(take().find("show the switch or the server"), std::string::npos);
  // A bare "show" lists its subjects rather than showing any one of them.
  EXPECT_EQ(run("show"), ZEMTA_E_NONE);
  text = take();
  for (const char* subject : {"ports", "tables", "groups", "clients", "counters"})
    EXPECT_NE(text.find(std::string("show ") + subject), std::string::npos) << subject;
}

TEST_F(ShellTest, ShowPorts_AllOrOne) {
  // Removing the default ports leaves exactly the three defined below.
  tables.ports.ports().clear();
  tables.ports.define(1, true);
  tables.ports.define(2, false);
  PortRecord& bound = tables.ports.define(7, true);
  bound.binding = PortBinding::Interface;
  bound.ifName = "veth7";
  bound.rxPackets = 3;
  bound.txBytes = 128;
  ASSERT_EQ(run("show ports"), ZEMTA_E_NONE);
  // Only the port bound to an interface prints its name and counters. The summary counts ports and
  // those with link up: here 1 and 7.
  EXPECT_EQ(take(), "port 1: link up\nport 2: link down\n"
                        "port 7 on veth7: link up, rx 3 packets 0 bytes 0 dropped, tx 0 packets "
                        "128 bytes 0 dropped\nports: 3, up: 2\n");
  ASSERT_EQ(run("show ports 2"), ZEMTA_E_NONE);
  EXPECT_EQ(take(), "port 2: link down\n");
  // Port 3 was never defined after the clear.
  EXPECT_EQ(run("show ports 3"), ZEMTA_E_NOT_FOUND);
  EXPECT_EQ(take(), "no port 3\n");
}

TEST_F(ShellTest, ShowTables_CountsFollowTheFlows) {
  tables.flows.removeAllTables();
  // The third argument is the entry limit shown as "of 100".
  ASSERT_TRUE(tables.flows.defineTable(50, "Bridging", 100));
  ASSERT_TRUE(tables.flows.defineTable(60, "Policy", 10));
  for (uint16_t vlan : {1, 2}) {
    zemtaFlowEntry_t f{};
    f.tableId = 50;
    f.vlanId = vlan;
    // The two flows differ only in VLAN, so both are added and counted.
    f.vlanIdMask = 0x1fff;
    ASSERT_EQ(tables.addFlow(f), ZEMTA_E_NONE);
  }
  ASSERT_EQ(run("show tables"), ZEMTA_E_NONE);
  EXPECT_EQ(take(),
            "table 50 (Bridging): 2 of 100 entries, 0 lookups, 0 matches\n"
            "table 60 (Policy): 0 of 10 entries, 0 lookups, 0 matches\n"
            "flow tables: 2, flows: 2\n");
  // Table ids are parsed as numbers, so 0x3c names table 60.
  ASSERT_EQ(run("show tables 0x3c"), ZEMTA_E_NONE);
  EXPECT_EQ(take(), "table 60 (Policy): 0 of 10 entries, 0 lookups, 0 matches\n");
  EXPECT_EQ(run("show tables 61"), ZEMTA_E_NOT_FOUND);
  EXPECT_EQ(take(), "no flow table 61\n");
}

TEST_F(ShellTest, ShowGroups_CountsAndOneGroupsBuckets) {
  const uint32_t l2 = 100u << 16 | 3;  // L2 interface, VLAN 100, port 3
  // ZEMTA_GROUP_L2_MULTICAST shifted to the top 4 bits, plus index 7, prints as 0x10000007.
  const uint32_t mcast = uint32_t{ZEMTA_GROUP_L2_MULTICAST} << 28 | 7;
  ASSERT_EQ(tables.groups.add(l2, tables.ports), ZEMTA_E_NONE);
  ASSERT_EQ(tables.groups.add(mcast, tables.ports), ZEMTA_E_NONE);
  zemtaGroupBucketEntry_t b{};
  b.groupId = mcast;
  b.bucketIndex = 2;
  b.referenceGroupId = l2;
  // This bucket gives the multicast group buckets: 1 and the L2 group references: 1.
  ASSERT_EQ(tables.groups.addBucket(b, tables.ports), ZEMTA_E_NONE);
  ASSERT_EQ(run("show groups"), ZEMTA_E_NONE);
  EXPECT_EQ(take(),
            "group 0x00640003 (L2 interface, VLAN 100, port 3): buckets: 0, references: 1\n"
            "group 0x10000007 (L2 multicast, index 7): buckets: 1, references: 0\n"
            "groups: 2\n");
  // Naming one group also lists its buckets, indented.
  ASSERT_EQ(run("show groups 0x10000007"), ZEMTA_E_NONE);
  EXPECT_EQ(take(),
            "group 0x10000007 (L2 multicast, index 7): buckets: 1, references: 0\n"
            "  bucket 2: group 0x00640003\n");
  EXPECT_EQ(run("show groups 0x10000008"), ZEMTA_E_NOT_FOUND);
  EXPECT_EQ(take(), "no group 0x10000008\n");
}

TEST_F(ShellTest, ShowCounters_ReportsCallsClientsAndEvents) {
  // take() discards the log lines written while the listener registered.
  Client& other = *fixture_->addClient("listener", true).client;
  take();
  ctx.counters.calls = 12;
  ctx.counters.failedCalls = 3;
  // The counters are set directly, so the report's figures are known without making that many
  // calls.
  ctx.counters.walksEnded = 5;
  zemtaPortEvent_t ev{};
  ev.portNum = 4;
  // Two events reach the listener, so it queued 2. Popping one gives delivered 1, waiting 1. The
  // test client has no event channel and stays at zero.
  events.publishPortEvent(ev);
  events.publishPortEvent(ev);
  zemtaPortEvent_t got;
  ASSERT_TRUE(events.popPortEvent(other.events, &got));
  ASSERT_EQ(run("show counters"), ZEMTA_E_NONE);
  // Three connections: each client's main channel and the listener's event channel.
  EXPECT_EQ(take(),
            "clients: 2 registered, 1 with an event channel; connections accepted 3, refused 0\n"
            "calls: 12, failed 3, walks ended 5, faults injected 0, protocol errors 0, through call rings 0\n"
            "events: queued 2, delivered 1, dropped 0, waiting 1 (held: 0 aged flows, 1 port "
            "events)\n"
            "frames to CPU: 0 copied to 0 clients with a packet channel, delivered 0, dropped 0\n");
  ASSERT_EQ(run("show clients"), ZEMTA_E_NONE);
  // Both clients connect from this test process, so each reports its pid.
  std::string pid = std::to_string(getpid());
  EXPECT_EQ(take(),
            "client 1 (test client): pid " + pid +
                ", no event channel, events queued 0, delivered 0, dropped 0, waiting 0\n"
                "client 2 (listener): pid " + pid +
                ", event channel bound, events queued 2, delivered 1, dropped 0, waiting 1\n"
                "clients: 2\n");
}

TEST_F(ShellTest, Show_RefusesBadSubjectsAndKeys) {
  struct Row {
    const char* line;
    int32_t status;
  };
  const Row rows[] = {
      {"show nothing", ZEMTA_E_NOT_FOUND}, {"show ports x", ZEMTA_E_PARAM},
      {"show ports 1 2", ZEMTA_E_PARAM},   {"show tables -1", ZEMTA_E_PARAM},
      {"show groups 0xg", ZEMTA_E_PARAM},  {"show counters 1", ZEMTA_E_PARAM},
      {"show clients all", ZEMTA_E_PARAM}, {"Show ports", ZEMTA_E_NOT_FOUND},
  };
  // A bad subject is NOT_FOUND, like an unknown command; a bad or extra argument is PARAM. Command
  // names are case sensitive, so "Show" is unknown.
  for (const Row& row : rows) EXPECT_EQ(run(row.line), row.status) << row.line;
}

TEST_F(ShellTest, Run_ShellComponentTracesEachLine) {
  // With the shell component on, each line is traced before it runs and again with its status.
  // Here -5 is the value NOT_FOUND returns.
  ASSERT_TRUE(log.setComponentEnabled(static_cast<uint32_t>(Component::Shell), true));
  EXPECT_EQ(run("nope"), ZEMTA_E_NOT_FOUND);
  fflush(out_);
  // Reads the raw log, not take(), because the debug lines are wanted with their own prefixes.
  std::string all(buf_, len_);
  EXPECT_NE(all.find("debug[shell]: client 1 (test client) runs \"nope\""), std::string::npos)
      << all;
  EXPECT_NE(all.find("debug[shell]: \"nope\" -> -5"), std::string::npos) << all;
}

}  // namespace
}  // namespace zemta

namespace zemta {
namespace {

// A miss in table 0 admits nothing; one flow admitting port 1 straight to a
// group shows the whole way. Trace counts nothing, traffic counts all.
TEST_F(ShellTest, TraceShowsTheWayAndTrafficCountsIt) {
  // An L2 interface group for VLAN 100 (0x0064) and port 2.
  ASSERT_EQ(tables.groups.add(0x00640002, tables.ports), ZEMTA_E_NONE);
  ASSERT_EQ(run("trace 1 dst=02:00:00:00:02:02 vlan=100 len=70"), ZEMTA_E_NONE);
  EXPECT_EQ(take(),
            "trace: port 1: 02:00:00:00:00:01 > 02:00:00:00:02:02 vlan 100 (0x8100) type 0x0800 "
            "10.0.0.1 > 10.0.0.2 proto 17 dscp 0 ports 1024 > 80 ttl 64, 70 bytes\n"
            "table 0 (Port Admission): miss: drop (port not admitted)\n"
            "result: 0 copies\n");
  zemtaFlowEntry_t f{};
  f.inPort = 1;
  f.inPortMask = 0xffffffff;
  // The flow matches only port 1 and sends straight to the group with no actions.
  f.groupId = 0x00640002;
  ASSERT_EQ(tables.addFlow(f), ZEMTA_E_NONE);
  // With a non-IP type the line stops at the EtherType, and without len the frame is 64 bytes.
  ASSERT_EQ(run("trace 1 dst=02:00:00:00:02:02 vlan=100 type=0x88cc"), ZEMTA_E_NONE);
  EXPECT_EQ(take(),
            "trace: port 1: 02:00:00:00:00:01 > 02:00:00:00:02:02 vlan 100 (0x8100) type 0x88cc, 64 bytes\n"
            "table 0 (Port Admission): hit: tableId = 0 priority = 0 match: inPort = 1/0xffffffff | "
            "groupId = 0x00640002 | actions: none | idleTime = 0 hardTime = 0\n"
            "group L2 interface, VLAN 100, port 2\n"
            "output: port 2\n"
            "  leaves as: 02:00:00:00:00:01 > 02:00:00:00:02:02 vlan 100 (0x8100) type 0x88cc\n"
            "result: 1 copy\n");
  // Trace leaves table 0's lookup count at 0, even after a hit.
  EXPECT_EQ(tables.flows.table(0)->lookups, 0u);
  // Traffic sends the frames through the pipeline for real, so table 0's matches and port 2's
  // transmitted packets each reach 3.
  ASSERT_EQ(run("traffic 1 dst=02:00:00:00:02:02 count=3"), ZEMTA_E_NONE);
  EXPECT_EQ(take(), "traffic: 3 frames of 64 bytes in at port 1, 3 copies out\n");
  EXPECT_EQ(tables.flows.table(0)->matches, 3u);
  EXPECT_EQ(tables.ports.get(2)->txPackets, 3u);
  // Port 99 is not defined.
  EXPECT_EQ(run("trace 99"), ZEMTA_E_NOT_FOUND);
  // Refused: no port, a MAC with only two parts, an unknown key, a count of 0, and a ttl of 300.
  for (const char* bad : {"trace", "trace 1 dst=1:2", "trace 1 colour=red",
                          "traffic 1 count=0", "traffic 1 ttl=300"})
    EXPECT_EQ(run(bad), ZEMTA_E_PARAM) << bad;
}

}  // namespace
}  // namespace zemta
