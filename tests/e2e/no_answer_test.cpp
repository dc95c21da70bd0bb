// SPDX-License-Identifier: Apache-2.0
// The four dump tools when the server stops answering after registration:
// with the data plane down, and with the server killed in the middle of a
// large walk. Either way a call returns -20, and the tool must say that its
// output is incomplete and end with that status instead of printing an
// empty or cut table as if it were whole.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"

namespace zemta::test {
namespace {

const std::string kNoAnswer =
    "Error: the ZEMTA RPC server does not answer (rc = -20); the output is incomplete.\r\n";

// `n` array items made by `item` from 0 to n - 1, comma-separated.
template <typename Item>
std::string items(int n, Item item) {
  std::string all;
  char text[200];
  for (int i = 0; i < n; ++i) {
    item(text, sizeof text, i);
    if (i) all += ",";
    all += text;
  }
  return all;
}

// A state large enough that each tool's output fills the pipe many times over.
std::string largeState() {
  std::string flows = items(20000, [](char* t, size_t size, int i) {
    snprintf(t, size, R"({"table": 50, "vlanId": "0x1064", "destMac": "00:00:00:00:%02x:%02x"})",
             i / 256, i % 256);
  });
  std::string groups = items(4000, [](char* t, size_t size, int i) {
    snprintf(t, size, R"({"type": "l2Interface", "vlan": %d, "port": %d, "buckets": [{"index": 0}]})",
             i / 4 + 1, i % 4 + 1);
  });
  std::string megs = items(2000, [](char* t, size_t size, int i) {
    snprintf(t, size, R"({"megIndex": %d, "level": %d, "primVid": %d})", i + 1, i % 8, i);
  });
  std::string tenants = items(4000, [](char* t, size_t size, int i) {
    snprintf(t, size, R"({"id": %d, "vnid": %d, "mcastGroup": "239.1.%d.%d"})", i + 1, i + 1000,
             i / 256, i % 256);
  });
  return R"({"flowTables": [{"id": 50, "name": "Bridging", "capacity": 100000},
                            {"id": 60, "name": "Policy", "capacity": 100}],
             "flows": [)" + flows + R"(], "groups": [)" + groups + R"(],
             "oam": {"megs": [)" + megs + R"(]}, "tunnels": {"tenants": [)" + tenants + "]}}";
}

// The tools and the argument lists that walk the large tables.
struct Walk {
  const char* tool;
  std::vector<std::string> args;
  std::string firstHeader;  // printed before the first table call
};

const std::vector<Walk>& walks() {
  static const std::vector<Walk> w = {
      {"calvost", {"50"}, ""},
      {"calvost", {}, ""},
      {"calvost", {"--list"}, "Valid flow table IDs:\r\n"},
      {"dremmil", {}, ""},
      {"veskar", {}, "--- MEG Table ---\n"},
      {"brunith", {}, "--- Tunnel Tenant Table ---\n"},
  };
  return w;
}

std::string name(const Walk& w) {
  std::string n = w.tool;
  for (const auto& a : w.args) n += " " + a;
  return n;
}

// Group durations are seconds since the group was added: the one volatile
// field of these dumps.
std::string withoutDurations(std::string s) {
  const std::string tag = "duration: ";
  for (size_t pos = s.find(tag); pos != std::string::npos; pos = s.find(tag, pos)) {
    pos += tag.size();
    size_t end = pos;
    while (end < s.size() && isdigit(static_cast<unsigned char>(s[end]))) ++end;
    s.replace(pos, end - pos, "N");
  }
  return s;
}

// A run that was cut by -20: what it printed before the message is the
// start of the whole dump, up to a line end of the tool's own if the message
// had to begin a line of its own.
bool cutCleanly(const std::string& wholeDump, const std::string& cutDump) {
  const std::string full = withoutDurations(wholeDump), out = withoutDurations(cutDump);
  if (out.size() < kNoAnswer.size() ||
      out.compare(out.size() - kNoAnswer.size(), kNoAnswer.size(), kNoAnswer) != 0)
    return false;
  std::string before = out.substr(0, out.size() - kNoAnswer.size());
  if (full.compare(0, before.size(), before) == 0) return before.size() < full.size();
  for (const std::string lineEnd : {"\r\n", "\n"}) {
    if (before.size() >= lineEnd.size() &&
        before.compare(before.size() - lineEnd.size(), lineEnd.size(), lineEnd) == 0) {
      std::string begun = before.substr(0, before.size() - lineEnd.size());
      if (full.compare(0, begun.size(), begun) == 0) return true;
    }
  }
  return false;
}

class NoAnswer : public ServerTest {};

TEST_F(NoAnswer, DataPlaneNotReadyEndsTheToolWithMinus20) {
  ASSERT_TRUE(server.start(largeState(), {"--ready-after", "60"}));
  for (const Walk& w : walks()) {
    Result r = server.tool(w.tool, w.args);
    EXPECT_EQ(r.out, w.firstHeader + kNoAnswer) << name(w);
    EXPECT_EQ(r.status, 236) << name(w);
  }
  // Options that work without table calls are not affected.
  EXPECT_EQ(server.tool("dremmil", {"--version"}).status, 0);
  EXPECT_EQ(server.tool("calvost", {"--version"}).out, "calvost v1.1\n");
}

TEST_F(NoAnswer, DataPlaneTakenDownEndsTheToolAndUpAgainRestoresIt) {
  ASSERT_TRUE(server.start(largeState()));
  std::vector<std::string> full;
  for (const Walk& w : walks()) full.push_back(server.tool(w.tool, w.args).out);
  ASSERT_EQ(server.shell("dataplane down"), 0);
  for (const Walk& w : walks()) {
    Result r = server.tool(w.tool, w.args);
    EXPECT_EQ(r.out, w.firstHeader + kNoAnswer) << name(w);
    EXPECT_EQ(r.status, 236) << name(w);
  }
  ASSERT_EQ(server.shell("dataplane up"), 0);
  for (size_t i = 0; i < walks().size(); ++i) {
    Result r = server.tool(walks()[i].tool, walks()[i].args);
    EXPECT_EQ(withoutDurations(r.out), withoutDurations(full[i])) << name(walks()[i]);
    EXPECT_EQ(r.status, 0) << name(walks()[i]);
  }
}

// Other statuses keep their meaning: a NextGet failing with anything but
// -20 still ends its table silently, and the run still ends with 0.
TEST_F(NoAnswer, OtherStatusesStillEndOnlyTheWalk) {
  ASSERT_TRUE(server.start(R"({"oam": {"megs": [{"megIndex": 1}, {"megIndex": 2}]},
      "faults": [{"call": "zemtaOamMegNextGet", "key": 1, "status": -13}]})"));
  Result r = server.tool("veskar");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("MEG Index = 2"), std::string::npos);
  EXPECT_EQ(r.out.find("Error:"), std::string::npos);
  EXPECT_NE(r.out.find("--- MLP Group Table ---\nNo MLP Group entries found.\n"), std::string::npos);
}

// A fault rule may answer -20 for one key: the tool ends there, after what
// it printed before, also when the call comes in the middle of a line.
TEST_F(NoAnswer, OneCallAnsweringMinus20EndsTheRunThere) {
  struct Case {
    const char* tool;
    const char* faults;
    std::string tail;  // the output's end
  } cases[] = {
      {"veskar", R"([{"call": "zemtaOamMegNextGet", "key": 1, "status": -20}])",
       "\t\tReference count = 0\n" + kNoAnswer},
      {"brunith", R"([{"call": "zemtaTunnelPortTenantNextGet", "status": -20}])",
       "\t\tTenant count = 1 (tenant IDs:\n" + kNoAnswer},
      {"dremmil", R"([{"call": "zemtaGroupBucketEntryNextGet", "status": -20}])",
       "\r\n" + kNoAnswer},
      {"calvost", R"([{"call": "zemtaFlowTableInfoGet", "table": 60, "status": -20}])",
       "\r\n\r\n" + kNoAnswer},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(server.start(std::string(R"({
        "flowTables": [{"id": 50, "name": "Bridging", "capacity": 10},
                       {"id": 60, "name": "Policy", "capacity": 10}],
        "flows": [{"table": 50, "vlanId": "0x1064", "destMac": "00:00:00:00:00:01"},
                  {"table": 60, "priority": 1}],
        "groups": [{"type": "l2Interface", "vlan": 1, "port": 1, "buckets": [{"index": 0}]}],
        "oam": {"megs": [{"megIndex": 1}, {"megIndex": 2}]},
        "tunnels": {"tenants": [{"id": 7, "vnid": 7}],
                    "ports": [{"type": "access", "index": 1, "port": 1, "vlan": 1,
                               "tenants": [7]}]},
        "faults": )") + c.faults + "}"))
        << c.tool;
    Result r = server.tool(c.tool);
    EXPECT_EQ(r.status, 236) << c.tool;
    ASSERT_GE(r.out.size(), c.tail.size()) << c.tool << ": " << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail) << c.tool << ": " << r.out;
    server.stop();
  }
}

TEST_F(NoAnswer, ServerKilledInTheMiddleOfALargeWalk) {
  for (const Walk& w : walks()) {
    if (w.args == std::vector<std::string>{"--list"}) continue;  // too short to cut
    ASSERT_TRUE(server.start(largeState())) << name(w);
    Result full = server.tool(w.tool, w.args);
    ASSERT_EQ(full.status, 0) << name(w);
    ASSERT_GT(full.out.size(), 200000u) << name(w);

    Background walk(server.socket(), w.tool, w.args);
    // The tool is now blocked on its full output pipe, some way into the walk.
    ASSERT_TRUE(walk.readAtLeast(8192, 10000)) << name(w);
    server.kill9();
    auto start = std::chrono::steady_clock::now();
    Result cut = walk.finish(20);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << name(w);
    EXPECT_EQ(cut.status, 236) << name(w);
    EXPECT_TRUE(cutCleanly(full.out, cut.out))
        << name(w) << ": ..." << cut.out.substr(cut.out.size() > 300 ? cut.out.size() - 300 : 0);
  }
}

}  // namespace
}  // namespace zemta::test
