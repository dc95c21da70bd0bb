// SPDX-License-Identifier: Apache-2.0
// zemta flow ... and zemta table ...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "actions.h"
#include "bridge_names.h"
#include "flow_fields.h"
#include "parse.h"
#include "zemta.h"

namespace zemta::cli {
namespace {

// Which flows a show, stats or flush is about.
struct FlowFilter {
  std::optional<uint32_t> table, vlan, port, group;
  uint64_t cookie = 0, cookieMask = 0;

  bool matches(const zemtaFlowEntry_t& f) const {
    if (table && f.tableId != *table) return false;
    // A flow whose VLAN mask has none of the low 12 bits set wildcards the VLAN, so it never
    // passes a vlan= filter; only the 12-bit VLAN ID is compared, e.g. vlanId 0x1064 and filter
    // 100 match.
    if (vlan && (!(f.vlanIdMask & 0x0fff) || (f.vlanId & 0x0fff) != *vlan)) return false;
    // Group 0 counts only when the flow marks its group valid: with group=0, a flow whose groupId
    // is 0 and lacks ZEMTA_FLOW_FLAG_GROUP_VALID is rejected, and one with the flag passes.
    if (group && (f.groupId != *group ||
                  !(f.groupId || (f.flags & ZEMTA_FLOW_FLAG_GROUP_VALID))))
      return false;
    if (port) {
      // A port is used when the flow matches it as the input port (with a nonzero mask) or when
      // any output action sends to it; the loop stops at the smaller of actionCount and the
      // array's size.
      bool uses = f.inPortMask && f.inPort == *port;
      for (uint32_t i = 0; i < f.actionCount && i < ZEMTA_FLOW_MAX_ACTIONS; ++i)
        uses = uses || (f.actions[i].type == ZEMTA_ACTION_OUTPUT && f.actions[i].arg32 == *port);
      if (!uses) return false;
    }
    // Only the bits set in cookieMask are compared: cookie=0x10/0xf0 passes cookies 0x10 and 0x1f
    // but not 0x20.
    return (f.cookie & cookieMask) == (cookie & cookieMask);
  }
};

bool number32(std::string_view text, uint32_t* out) {
  uint64_t v;
  // Values above 32 bits are refused here, so callers can narrow to uint32_t without losing bits.
  if (!parseNumber(text, 0xffffffffu, &v)) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// table=, vlan=, port=, group=, cookie=VALUE[/MASK].
bool parseFilter(const Args& args, size_t from, FlowFilter* f, std::string* err) {
  for (size_t i = from; i < args.size(); ++i) {
    std::string_view w = args[i];
    // The flows the bridge learned.
    if (w == "learned") {
      // "learned" sets table 50 and the learned cookie and mask together, and may be combined with
      // the other words; a later table= or cookie= word overrides it.
      f->table = 50;
      f->cookie = ZEMTA_FLOW_COOKIE_LEARNED;
      f->cookieMask = ZEMTA_FLOW_COOKIE_LEARNED_MASK;
      continue;
    }
    size_t eq = w.find('=');
    // A word with no '=' gets an empty value and fails as a bad filter.
    std::string_view k = w.substr(0, eq), v = eq == std::string_view::npos ? "" : w.substr(eq + 1);
    uint32_t n = 0;
    bool ok = eq != std::string_view::npos;
    if (ok && k == "cookie") {
      size_t slash = v.find('/');
      ok = parseNumber(v.substr(0, slash), ~0ull, &f->cookie);
      // Without "/MASK" the mask is all ones, so the cookie must match exactly.
      f->cookieMask = ~0ull;
      if (ok && slash != std::string_view::npos) ok = parseNumber(v.substr(slash + 1), ~0ull, &f->cookieMask);
    } else if (ok && number32(v, &n)) {
      if (k == "table") f->table = n;
      else if (k == "vlan") f->vlan = n & 0x0fff;
      else if (k == "port") f->port = n;
      else if (k == "group") f->group = n;
      else ok = false;
    } else {
      ok = false;
    }
    if (!ok) {
      *err = fmt::format("bad filter \"{}\" (table=, vlan=, port=, group=, cookie=VALUE[/MASK], learned)", w);
      return false;
    }
  }
  return true;
}

// Calls `use` for each flow of a table, in order, as the dump tools walk it.
template <typename Use>
int32_t walkTable(uint32_t table, Use use) {
  zemtaFlowEntry_t f;
  // The walk starts from the table's all-zero key that zemtaFlowEntryInit fills in.
  int32_t rc = zemtaFlowEntryInit(table, &f);
  if (rc != ZEMTA_E_NONE) return rc;
  // The all-zero key is a flow of its own (priority 0, matching anything).
  zemtaFlowStats_t stats;
  // The stats call only tests whether that starting key exists as a flow; the counters themselves
  // are discarded.
  if (zemtaFlowStatsGet(&f, &stats) == ZEMTA_E_NONE) use(f);
  while (zemtaFlowNextGet(&f, &f) == ZEMTA_E_NONE) use(f);
  return ZEMTA_E_NONE;
}

// A line of input that is not a flow: blank, a comment, or the dump tool's
// headers around its flows.
bool skipLine(std::string_view line) {
  size_t i = line.find_first_not_of(" \t\r\n");
  // A line of only whitespace counts as blank.
  if (i == std::string_view::npos) return true;
  line.remove_prefix(i);
  // Each header is tested as a prefix of the line after its leading whitespace.
  for (std::string_view head : {"#", "Table ID ", "No flow entries", "Valid flow table IDs",
                                "Could not retrieve", "Bad return code"})
    if (line.substr(0, head.size()) == head) return true;
  return false;
}

// Runs one API call per flow of the input; reports every refused line and
// goes on, so one bad line does not hide the others. Standard input is read
// a line at a time, so a million flows start going in at once and never sit
// in memory together.
int changeFlows(const Options& o, const Args& args, const char* callName, int32_t (*call)(zemtaFlowEntry_t*)) {
  // Standard input is read only when "-" is the sole argument after the verb; "-" next to other
  // words is part of a flow.
  bool fromInput = args.size() == 2 && args[1] == "-";
  if (args.size() < 2)
    return usage(fmt::format("flow {}: give a flow, or - to read flows from standard input", args[0]));
  std::string joined;
  // Flow text split across arguments is joined with single spaces and parsed as one line.
  for (size_t i = 1; !fromInput && i < args.size(); ++i) joined += (i > 1 ? " " : "") + args[i];
  int status = kExitOk;
  std::string err;
  zemtaFlowEntry_t f;
  size_t done = 0;
  // `f` and `err` live outside this lambda, so after a single flow the printout below shows the
  // entry as the call left it.
  auto one = [&](std::string_view line, size_t n) {
    if (skipLine(line)) return;
    std::string where = fromInput ? fmt::format("line {}", n) : std::string();
    if (line.find("-- OUTPUT TRUNCATED!") != std::string_view::npos) {
      fmt::print(stderr, "zemta: {}{}the flow text was cut short; it cannot be read back\n", where,
                 fromInput ? ": " : "");
      // A usage status overwrites a failed one, and a later call failure does not lower it back.
      status = kExitUsage;
      return;
    }
    if (!parseFlow(line, &f, &err)) {
      fmt::print(stderr, "zemta: {}{}{}\n", where, fromInput ? ": " : "", err);
      status = kExitUsage;
      return;
    }
    int32_t rc = call(&f);
    if (rc != ZEMTA_E_NONE) {
      // `where` is empty for a flow from the command line, so messages carry no line number.
      callFailed(callName, rc, where);
      sayMissing(rc, where, f);
      // Failed calls set kExitFailed only while the status is still ok, so an earlier usage error
      // keeps its own code.
      if (status == kExitOk) status = kExitFailed;
    } else {
      ++done;
    }
  };
  if (!fromInput) {
    one(joined, 1);
    // What was made: the flow as show prints it (-q: nothing).
    if (done && !o.quiet && args[0] != "del") {
      fmt::memory_buffer b;
      if (o.json) flowJson(b, f, nullptr);
      else b.append(flowText(f));
      b.push_back('\n');
      fwrite(b.data(), 1, b.size(), stdout);
    }
    return status;
  }
  std::string line;
  // Lines are numbered from 1, so errors point at the same line an editor shows.
  for (size_t n = 1; readLine(stdin, n, &line); ++n) one(line, n);
  // A count, not a line per flow: a million flows may come this way.
  static const char* const kDone[][2] = {{"add", "added"}, {"mod", "modified"}, {"del", "deleted"}};
  const char* what = "changed";
  for (const auto& d : kDone)
    if (args[0] == d[0]) what = d[1];
  if (!o.quiet) {
    // JSON output is a single object, e.g. {"added":3}.
    if (o.json) fmt::print("{{\"{}\":{}}}\n", what, done);
    else fmt::print("{} {} flow{}\n", what, done, done == 1 ? "" : "s");
  }
  return status;
}

int showFlows(const Options& o, const Args& args, bool withStats) {
  FlowFilter filter;
  std::string err;
  if (!parseFilter(args, 1, &filter, &err)) return usage(err);
  std::vector<uint32_t> tables;
  // A named table is checked first, so a table that does not exist fails before any output is
  // written.
  if (filter.table) {
    int32_t rc = zemtaFlowTableSupported(*filter.table);
    if (rc != ZEMTA_E_NONE) return callFailed("zemtaFlowTableSupported", rc);
    tables.push_back(*filter.table);
  } else {
    tables = flowTables();
  }
  Out out;
  bool first = true;
  auto print = [&](const zemtaFlowEntry_t& f) {
    zemtaFlowStats_t stats{};
    // The stats API takes a non-const entry, hence the cast; a flow whose counters cannot be read
    // is printed without them.
    bool haveStats = withStats && zemtaFlowStatsGet(const_cast<zemtaFlowEntry_t*>(&f), &stats) == 0;
    if (o.json) {
      // Every record after the first is preceded by a comma, keeping the JSON array valid.
      out.buf().append(std::string_view(first ? "\n" : ",\n"));
      flowJson(out.buf(), f, haveStats ? &stats : nullptr);
    } else {
      out.buf().append(flowText(f));
      if (haveStats)
        fmt::format_to(std::back_inserter(out.buf()), " | packets = {} bytes = {} duration = {}s idle = {}s",
                       stats.packetCount, stats.byteCount, stats.durationSec, stats.idleSec);
      out.buf().push_back('\n');
    }
    first = false;
    // Output is buffered and written in pieces, so large tables do not build up in memory.
    out.maybeFlush();
  };
  // A counter asked between two steps of a walk would drop what the walk
  // read ahead, so each step would cost a round trip: with stats, a chunk
  // of flows is walked first and their counters are asked afterwards.
  constexpr size_t kChunk = 4096;
  std::vector<zemtaFlowEntry_t> chunk;
  auto printChunk = [&] {
    // Each stored flow gets its counter query only now, after the walk that collected it has moved
    // on.
    for (const auto& f : chunk) print(f);
    chunk.clear();
  };
  if (o.json) out.print("{{\"flows\":[");
  for (uint32_t table : tables) {
    int32_t rc = walkTable(table, [&](const zemtaFlowEntry_t& f) {
      if (!filter.matches(f)) return;
      // Without stats, each flow is printed during the walk and nothing is stored in the chunk.
      if (!withStats) return print(f);
      chunk.push_back(f);
      if (chunk.size() == kChunk) printChunk();
    });
    // The flows gathered so far are printed before a walk error is reported, so what was read is
    // not lost.
    printChunk();
    if (rc != ZEMTA_E_NONE) return callFailed("zemtaFlowEntryInit", rc, fmt::format("table {}", table));
  }
  // A newline goes before "]" only when a flow was printed, so an empty result is {"flows":[]}.
  if (o.json) out.print("{}]}}\n", first ? "" : "\n");
  return kExitOk;
}

int flushFlows(const Args& args) {
  FlowFilter filter;
  std::string err;
  if (!parseFilter(args, 1, &filter, &err)) return usage(err);
  // Flush filters only by table and cookie, so the other filters are refused rather than ignored;
  // "learned" is accepted, since it sets only those two.
  if (filter.vlan || filter.port || filter.group)
    return usage("flow flush takes table= and cookie=VALUE[/MASK] only");
  uint32_t deleted = 0;
  // Without table= every table is flushed; the cookie and mask default to 0.
  int32_t rc = zemtaFlowFlush(filter.table.value_or(ZEMTA_FLOW_TABLE_ALL), filter.cookie,
                              filter.cookieMask, &deleted);
  if (rc != ZEMTA_E_NONE) return callFailed("zemtaFlowFlush", rc);
  fmt::print("deleted {} flow{}\n", deleted, deleted == 1 ? "" : "s");
  return kExitOk;
}

}  // namespace

std::vector<uint32_t> flowTables() {
  std::vector<uint32_t> ids;
  // Table IDs are eight bits wide (the state file's limit too).
  for (uint32_t id = 0; id <= 255; ++id)
    if (zemtaFlowTableSupported(id) == ZEMTA_E_NONE) ids.push_back(id);
  return ids;
}

std::string flowText(const zemtaFlowEntry_t& f) {
  char text[1024];
  // The decoder takes a non-const entry, hence the cast; the text is limited to the 1024-byte
  // buffer.
  zemtaFlowEntryDecode(const_cast<zemtaFlowEntry_t*>(&f), text, sizeof text);
  return text;
}

// The state file's form of a flow (its keys, actions by name, the group
// ID and cookie in hex as the text shows them), and its counters.
void flowJson(fmt::memory_buffer& b, const zemtaFlowEntry_t& f, const zemtaFlowStats_t* stats) {
  auto it = std::back_inserter(b);
  fmt::format_to(it, "{{\"table\":{},\"priority\":{}", f.tableId, f.priority);
  // Only fields the flow actually matches on are written, each paired with its mask under the
  // field's mask key.
  for (const flowfields::MatchField& m : flowfields::kMatchFields) {
    if (!flowfields::matches(f, m)) continue;
    // MAC and IPv4 fields are written as quoted text, and all other fields as plain numbers.
    if (m.kind == flowfields::Kind::Mac)
      fmt::format_to(it, ",\"{}\":\"{}\",\"{}\":\"{}\"", m.name, macText(flowfields::bytes(f, m.value)),
                     m.maskName, macText(flowfields::bytes(f, m.mask)));
    else if (m.kind == flowfields::Kind::Ip4)
      fmt::format_to(it, ",\"{}\":\"{}\",\"{}\":\"{}\"", m.name,
                     ip4Text(flowfields::number(f, m.value, m.kind)), m.maskName,
                     ip4Text(flowfields::number(f, m.mask, m.kind)));
    else
      fmt::format_to(it, ",\"{}\":{},\"{}\":{}", m.name, flowfields::number(f, m.value, m.kind), m.maskName,
                     flowfields::number(f, m.mask, m.kind));
  }
  // A goto table of 0 is left out, like a group without the valid flag and a zero cookie.
  if (f.gotoTableId) fmt::format_to(it, ",\"gotoTable\":{}", f.gotoTableId);
  if (f.flags & ZEMTA_FLOW_FLAG_GROUP_VALID) fmt::format_to(it, ",\"group\":\"0x{:08x}\"", f.groupId);
  if (f.flags & ZEMTA_FLOW_FLAG_CLEAR_ACTIONS) fmt::format_to(it, ",\"clearActions\":true");
  if (f.cookie) fmt::format_to(it, ",\"cookie\":\"0x{:x}\"", f.cookie);
  fmt::format_to(it, ",\"actions\":[");
  for (uint32_t i = 0; i < f.actionCount && i < ZEMTA_FLOW_MAX_ACTIONS; ++i) {
    const zemtaFlowAction_t& a = f.actions[i];
    const ActionName* n = actionByType(a.type);
    if (i) b.push_back(',');
    // An action type with no known name still round-trips through its raw type and arguments.
    if (!n)  // a type this zemta does not know: its raw fields
      fmt::format_to(it, "{{\"type\":{},\"arg16\":{},\"arg32\":{}}}", a.type, a.arg16, a.arg32);
    else if (n->argKey)
      fmt::format_to(it, "{{\"type\":\"{}\",\"{}\":{}}}", n->name, n->argKey, actionArg(*n, a));
    else
      fmt::format_to(it, "{{\"type\":\"{}\"}}", n->name);
  }
  // The two timeouts are always written, even when they are 0.
  fmt::format_to(it, "],\"idleTime\":{},\"hardTime\":{}", f.idleTime, f.hardTime);
  if (stats)
    fmt::format_to(it, ",\"stats\":{{\"packetCount\":{},\"byteCount\":{},\"durationSec\":{},\"idleSec\":{}}}",
                   stats->packetCount, stats->byteCount, stats->durationSec, stats->idleSec);
  b.push_back('}');
}

int flowCommand(const Options& o, const Args& args) {
  // With no arguments the command behaves as "show".
  std::string verb = args.empty() ? "show" : args[0];
  Args a = args.empty() ? Args{"show"} : args;
  // Filters may follow the object directly: "zemta flow table=50".
  if (verb.find('=') != std::string::npos) {
    // A leading key=value word makes the whole argument list a show filter, so the verb is
    // inserted before it.
    a.insert(a.begin(), "show");
    verb = "show";
  }
  if (verb == "show") return showFlows(o, a, false);
  if (verb == "stats") return showFlows(o, a, true);
  if (verb == "add") return changeFlows(o, a, "zemtaFlowAdd", zemtaFlowAdd);
  if (verb == "mod") return changeFlows(o, a, "zemtaFlowModify", zemtaFlowModify);
  if (verb == "del") return changeFlows(o, a, "zemtaFlowDelete", zemtaFlowDelete);
  if (verb == "flush") return flushFlows(a);
  return unknownVerb("flow", verb);
}

// table set TABLE miss=WORD
int setTable(const Args& args) {
  uint32_t table = 0, miss = 0;
  // Exactly three words are needed; rfind(...,0) tests that the third starts with "miss=", and the
  // rest of that word must name a miss action.
  if (args.size() != 3 || !number32(args[1], &table) || args[2].rfind("miss=", 0) != 0 ||
      !missFromName(std::string_view(args[2]).substr(5), &miss))
    return usage(fmt::format("table set TABLE miss=WORD ({})", kMissWords));
  int32_t rc = zemtaFlowTableMissSet(table, miss);
  if (rc != ZEMTA_E_NONE) return callFailed("zemtaFlowTableMissSet", rc, fmt::format("table {}", table));
  return kExitOk;
}

// table [show] [ID | table=ID]: every table, or the one named.
int tableCommand(const Options& o, const Args& given) {
  if (!given.empty() && given[0] == "set") return setTable(given);
  Args args = given;
  uint32_t id0;
  // A bare number or table=ID as the first word means "show", so the verb is inserted.
  if (!args.empty() && (number32(args[0], &id0) || args[0].rfind("table=", 0) == 0)) args.insert(args.begin(), "show");
  if (!args.empty() && args[0] != "show") return unknownVerb("table", args[0]);
  std::vector<uint32_t> ids;
  if (args.size() > 2) return usage("table show: give one table ID, or none");
  if (args.size() == 2) {
    std::string_view w = args[1];
    if (w.substr(0, 6) == "table=") w.remove_prefix(6);
    uint32_t id;
    if (!number32(w, &id)) return usage(fmt::format("table show: bad table ID \"{}\"", args[1]));
    // An unknown table is reported with kExitFailed instead of as a usage error, because the ID
    // itself parsed.
    if (zemtaFlowTableSupported(id) != ZEMTA_E_NONE) {
      fmt::print(stderr, "zemta: table {} does not exist\n", id);
      return kExitFailed;
    }
    ids.push_back(id);
  } else {
    ids = flowTables();
  }
  Out out;
  if (o.json) out.print("{{\"tables\":[");
  bool first = true;
  for (uint32_t id : ids) {
    zemtaFlowTableInfo_t info;
    int32_t rc = zemtaFlowTableInfoGet(id, &info);
    // The first table whose info, name or miss action cannot be read ends the command, leaving the
    // tables already printed.
    if (rc != ZEMTA_E_NONE) return callFailed("zemtaFlowTableInfoGet", rc, fmt::format("table {}", id));
    const char* name = zemtaFlowTableNameGet(id);
    uint32_t miss = 0;
    rc = zemtaFlowTableMissGet(id, &miss);
    if (rc != ZEMTA_E_NONE) return callFailed("zemtaFlowTableMissGet", rc, fmt::format("table {}", id));
    // A miss value with no name is shown as "?" instead of failing the command.
    const char* missWord = missName(miss) ? missName(miss) : "?";
    if (o.json)
      out.print("{}\n{{\"tableId\":{},\"name\":\"{}\",\"numEntries\":{},\"maxEntries\":{},"
                "\"lookupCount\":{},\"matchedCount\":{},\"miss\":\"{}\"}}",
                first ? "" : ",", id, jsonEscape(name), info.numEntries, info.maxEntries,
                info.lookupCount, info.matchedCount, missWord);
    else
      out.print("table {} ({}): {} of {} entries, {} lookups, {} matched, miss {}\n", id, name,
                info.numEntries, info.maxEntries, info.lookupCount, info.matchedCount, missWord);
    first = false;
  }
  // As with flows, the newline before "]" is written only when at least one table was printed.
  if (o.json) out.print("{}]}}\n", first ? "" : "\n");
  return kExitOk;
}

}  // namespace zemta::cli
