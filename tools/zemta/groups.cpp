// SPDX-License-Identifier: Apache-2.0
// zemta group ... and zemta bucket ...
// Text output has dremmil's layout (a group line, then a tab and one line per
// bucket), so that `zemta group show` and `dremmil` both feed `group add -`.
#include <cstring>
#include <functional>
#include <optional>

#include "bucket_fields.h"
#include "parse.h"
#include "zemta.h"

namespace zemta::cli {
namespace {

// One group header, with the buckets that followed it in the input, in input order.
struct GroupInput {
  uint32_t groupId = 0;
  std::vector<zemtaGroupBucketEntry_t> buckets;
};

std::string trimmed(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  // An all-whitespace string trims to empty, which callers treat as a line to skip.
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(a, b - a + 1));
}

// Groups and their buckets from dremmil's text or short forms: a line that
// starts with a tab or "bucket" is a bucket of the group above it.
bool parseGroups(const std::vector<std::string>& lines, std::vector<GroupInput>* out) {
  std::string err;
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string& raw = lines[n];
    std::string line = trimmed(raw);
    // Line numbers in messages are n+1, counting from 1 and including skipped lines.
    if (line.empty() || line[0] == '#' || line.rfind("No entries found", 0) == 0) continue;
    // The tab test looks at the raw line before trimming; it is never empty here, because a line
    // that trims to empty was already skipped.
    bool isBucket = raw[0] == '\t' || line.rfind("bucket ", 0) == 0 || line.rfind("index=", 0) == 0;
    if (isBucket) {
      // The comma expression prints the usage message and then returns false to the caller.
      if (out->empty()) return usage(fmt::format("line {}: a bucket before any group", n + 1)), false;
      zemtaGroupBucketEntry_t b;
      // Each bucket is parsed under the ID of the most recent group line.
      if (!parseBucket(line, out->back().groupId, &b, &err))
        return usage(fmt::format("line {}: {}", n + 1, err)), false;
      out->back().buckets.push_back(b);
      continue;
    }
    // zemta bucket show: "group 0x00640001 bucket 0: output port 1, tagged"
    if (line.rfind("group 0x", 0) == 0 && line.find(" bucket ") == 16) {
      uint64_t v;
      zemtaGroupBucketEntry_t b;
      if (!parseNumber(std::string_view(line).substr(6, 10), 0xffffffffu, &v) ||
          !parseBucket(std::string_view(line).substr(17), static_cast<uint32_t>(v), &b, &err))
        return usage(fmt::format("line {}: {}", n + 1, err.empty() ? "bad bucket" : err)), false;
      // A new group entry is opened only when the ID changes, so consecutive bucket lines of one
      // group gather under a single entry.
      if (out->empty() || out->back().groupId != v) out->push_back(GroupInput{static_cast<uint32_t>(v), {}});
      out->back().buckets.push_back(b);
      continue;
    }
    GroupInput g;
    // dremmil: "groupId = 0x00640001 (L2 interface, VLAN 100, port 1): duration: 5, refCount:0"
    if (line.rfind("groupId = ", 0) == 0) {
      uint64_t v;
      // Only the ten characters after "groupId = " are read; the description, duration and
      // reference count that follow are ignored.
      if (!parseNumber(std::string_view(line).substr(10, 10), 0xffffffffu, &v))
        return usage(fmt::format("line {}: bad group ID", n + 1)), false;
      g.groupId = static_cast<uint32_t>(v);
    } else if (!parseGroup(line, &g.groupId, &err)) {
      return usage(fmt::format("line {}: {}", n + 1, err)), false;
    }
    out->push_back(std::move(g));
  }
  return true;
}

int32_t walkGroups(const std::function<void(uint32_t)>& use) {
  uint32_t id = 0;
  zemtaGroupStats_t stats;
  // Group 0 is probed through its stats, because the walk below returns only IDs after the one
  // given and would therefore skip 0.
  if (zemtaGroupStatsGet(0, &stats) == ZEMTA_E_NONE) use(0);
  while (zemtaGroupNextGet(id, &id) == ZEMTA_E_NONE) use(id);
  return ZEMTA_E_NONE;
}

std::vector<zemtaGroupBucketEntry_t> bucketsOf(uint32_t id) {
  std::vector<zemtaGroupBucketEntry_t> out;
  zemtaGroupBucketEntry_t b;
  // A group with no buckets, or whose first bucket cannot be read, gives an empty list.
  if (zemtaGroupBucketEntryFirstGet(id, &b) != ZEMTA_E_NONE) return out;
  do out.push_back(b);
  while (zemtaGroupBucketEntryNextGet(id, b.bucketIndex, &b) == ZEMTA_E_NONE);
  return out;
}

// A bucket in the state file's form: the keys of its group's type, group
// IDs in hex, and an L2 interface bucket's port as the text shows it (0
// stands for the group's own port).
void bucketJson(fmt::memory_buffer& buf, const zemtaGroupBucketEntry_t& b, bool withOwner) {
  auto it = std::back_inserter(buf);
  buf.push_back('{');
  // The owner's ID is added only where buckets of many groups share one list.
  if (withOwner) fmt::format_to(it, "\"groupId\":\"0x{:08x}\",", b.groupId);
  fmt::format_to(it, "\"index\":{}", b.bucketIndex);
  // Every field of its group's type, as the text shows it (an L2 interface
  // bucket's port 0 is its group's port).
  using namespace bucketfields;
  for (const BucketField& f : kBucketFields) {
    // The top four bits of the group ID select which fields belong to the group's type.
    if (!belongs(f, b.groupId >> 28)) continue;
    fmt::format_to(it, ",\"{}\":", f.name);
    switch (f.kind) {
      // Port 0 stands for the group's own port, held in the ID's low 16 bits: for group 0x00640001
      // it is written as 1.
      case Kind::Port: fmt::format_to(it, "{}", b.outputPort ? b.outputPort : b.groupId & 0xffff); break;
      // Flags are written as JSON true or false.
      case Kind::Flag: fmt::format_to(it, "{}", number(b, f) != 0); break;
      case Kind::GroupRef: fmt::format_to(it, "\"0x{:08x}\"", number(b, f)); break;
      case Kind::Mac: fmt::format_to(it, "\"{}\"", macText(mac(b, f))); break;
      default: fmt::format_to(it, "{}", number(b, f)); break;
    }
  }
  buf.push_back('}');
}

std::string bucketText(const zemtaGroupBucketEntry_t& b) {
  char text[256];
  // The decoder takes a non-const entry, hence the cast; the text is limited to the 256-byte
  // buffer.
  zemtaGroupBucketEntryDecode(const_cast<zemtaGroupBucketEntry_t*>(&b), text, sizeof text);
  return text;
}

// group=ID or a bare ID; type=NAME.
int showGroups(const Options& o, const Args& args, bool bucketsOnly) {
  std::optional<uint32_t> only;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view w = args[i];
    if (w.rfind("group=", 0) == 0) w.remove_prefix(6);
    uint32_t id;
    std::string err;
    // Every argument is read as a group, with or without a "group=" prefix, and the last one given
    // wins.
    if (!parseGroup(w, &id, &err)) return usage(fmt::format("bad group \"{}\"", args[i]));
    only = id;
  }
  Out out;
  bool first = true;
  if (o.json) out.print("{{\"{}\":[", bucketsOnly ? "buckets" : "groups");
  int status = kExitOk;
  auto show = [&](uint32_t id) {
    // During a full walk every group is shown; with a group named, all others are skipped.
    if (only && id != *only) return;
    zemtaGroupStats_t stats;
    int32_t rc = zemtaGroupStatsGet(id, &stats);
    // A group whose stats fail is recorded in status, and the walk goes on with the rest.
    if (rc != ZEMTA_E_NONE) {
      status = callFailed("zemtaGroupStatsGet", rc, fmt::format("group 0x{:08x}", id));
      return;
    }
    auto buckets = bucketsOf(id);
    char text[128];
    zemtaGroupDecode(id, text, sizeof text);
    // The bucket listing is flat, so each bucket carries its owner's ID.
    if (o.json && bucketsOnly) {
      for (const auto& b : buckets) {
        out.buf().append(std::string_view(first ? "\n" : ",\n"));
        bucketJson(out.buf(), b, true);
        first = false;
      }
    } else if (o.json) {
      // The state file's form, with the counters under "stats".
      out.print("{}\n{{\"id\":\"0x{:08x}\",\"buckets\":[", first ? "" : ",", id);
      for (size_t i = 0; i < buckets.size(); ++i) {
        if (i) out.buf().push_back(',');
        bucketJson(out.buf(), buckets[i], false);
      }
      out.print("],\"stats\":{{\"refCount\":{},\"duration\":{},\"bucketCount\":{}}}}}", stats.refCount,
                stats.duration, stats.bucketCount);
      first = false;
    } else {
      if (!bucketsOnly)
        out.print("groupId = 0x{:08x} ({}): duration: {}, refCount:{}\n", id, text, stats.duration,
                  stats.refCount);
      for (const auto& b : buckets) {
        if (bucketsOnly)
          out.print("group 0x{:08x} {}\n", id, bucketText(b));
        else
          out.print("\t{}\n", bucketText(b));
      }
    }
    out.maybeFlush();
  };
  if (only) {
    zemtaGroupStats_t stats;
    // A named group is checked first, so a missing one returns its failure directly instead of
    // through status.
    int32_t rc = zemtaGroupStatsGet(*only, &stats);
    if (rc != ZEMTA_E_NONE) return callFailed("zemtaGroupStatsGet", rc, fmt::format("group 0x{:08x}", *only));
    show(*only);
  } else {
    walkGroups(show);
  }
  if (o.json) out.print("{}]}}\n", first ? "" : "\n");
  return status;
}

int addGroups(const Options& o, const Args& args) {
  std::vector<std::string> lines;
  if (!readInput(args, 1, &lines)) return usage("group add: give a group, or - to read groups and buckets");
  std::vector<GroupInput> groups;
  // Every line is parsed before anything is added, so a syntax error changes nothing.
  if (!parseGroups(lines, &groups)) return kExitUsage;
  int status = kExitOk;
  for (auto& g : groups) {
    // The group is created with only its ID, the rest of the entry zeroed; its buckets are added
    // one by one afterwards.
    zemtaGroupEntry_t e{};
    e.groupId = g.groupId;
    int32_t rc = zemtaGroupAdd(&e);
    if (rc != ZEMTA_E_NONE) {
      status = callFailed("zemtaGroupAdd", rc, fmt::format("group 0x{:08x}", g.groupId));
      sayMissingOfGroup(rc, fmt::format("group 0x{:08x}", g.groupId), g.groupId);
      // The buckets of a group that could not be added are skipped.
      continue;
    }
    // The new group's ID, which a short form leaves to be worked out.
    if (!o.quiet) {
      if (o.json) fmt::print("{{\"id\":\"0x{:08x}\"}}\n", g.groupId);
      else fmt::print("group 0x{:08x}\n", g.groupId);
    }
    for (auto& b : g.buckets) {
      rc = zemtaGroupBucketEntryAdd(&b);
      std::string where = fmt::format("group 0x{:08x} bucket {}", g.groupId, b.bucketIndex);
      if (rc != ZEMTA_E_NONE) {
        // A failed bucket is reported, and the remaining buckets are still tried.
        status = callFailed("zemtaGroupBucketEntryAdd", rc, where);
        sayMissing(rc, where, b);
      }
    }
  }
  return status;
}

// group mod GROUP BUCKET... (each bucket one argument) or group mod GROUP -.
int modifyGroup(const Args& args) {
  if (args.size() < 2) return usage("group mod: give the group and its new buckets");
  uint32_t id;
  std::string err;
  if (!parseGroup(args[1], &id, &err)) return usage(err);
  std::vector<std::string> lines;
  // "-" as the only bucket argument reads the buckets from standard input instead.
  if (args.size() == 3 && args[2] == "-") {
    readInput(args, 2, &lines);
  } else {
    lines.assign(args.begin() + 2, args.end());
  }
  std::vector<zemtaGroupBucketEntry_t> buckets;
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string line = trimmed(lines[n]);
    if (line.empty() || line[0] == '#') continue;
    zemtaGroupBucketEntry_t b;
    // Bucket numbers in messages count from 1 and include skipped lines.
    if (!parseBucket(line, id, &b, &err)) return usage(fmt::format("bucket {}: {}", n + 1, err));
    buckets.push_back(b);
  }
  // All the parsed buckets are handed over in one call, so none are sent when any line fails to
  // parse.
  int32_t rc = zemtaGroupBucketsReplace(id, buckets.data(), static_cast<uint32_t>(buckets.size()));
  if (rc != ZEMTA_E_NONE) return callFailed("zemtaGroupBucketsReplace", rc, fmt::format("group 0x{:08x}", id));
  return kExitOk;
}

int deleteGroups(const Args& args) {
  if (args.size() < 2) return usage("group del: give the groups to delete");
  int status = kExitOk;
  for (size_t i = 1; i < args.size(); ++i) {
    uint32_t id;
    std::string err;
    // A bad ID stops the loop, but the groups before it have already been deleted.
    if (!parseGroup(args[i], &id, &err)) return usage(err);
    int32_t rc = zemtaGroupDelete(id);
    if (rc != ZEMTA_E_NONE) status = callFailed("zemtaGroupDelete", rc, fmt::format("group 0x{:08x}", id));
  }
  return status;
}

// Buckets: short forms (group= index= ...) on the command line, or lines of
// dremmil's text (group lines, then tab-indented buckets) from "-".
int changeBuckets(const Args& args, bool modify) {
  std::vector<std::string> lines;
  if (!readInput(args, 1, &lines))
    return usage(fmt::format("bucket {}: give a bucket (group= index= ...), or -", args[0]));
  std::vector<zemtaGroupBucketEntry_t> buckets;
  std::string err;
  // From "-", buckets of every group are flattened into one list, each keeping the group ID it was
  // parsed under.
  if (args.size() == 2 && args[1] == "-") {
    std::vector<GroupInput> groups;
    if (!parseGroups(lines, &groups)) return kExitUsage;
    for (auto& g : groups) buckets.insert(buckets.end(), g.buckets.begin(), g.buckets.end());
  } else {
    zemtaGroupBucketEntry_t b;
    // Only the first line is used, and group 0 is passed, unlike parseGroups, which passes the
    // enclosing group's ID.
    if (!parseBucket(lines[0], 0, &b, &err)) return usage(err);
    buckets.push_back(b);
  }
  int status = kExitOk;
  for (auto& b : buckets) {
    // Every bucket is tried, and each failure is reported with its group and index.
    int32_t rc = modify ? zemtaGroupBucketEntryModify(&b) : zemtaGroupBucketEntryAdd(&b);
    if (rc != ZEMTA_E_NONE) {
      std::string where = fmt::format("group 0x{:08x} bucket {}", b.groupId, b.bucketIndex);
      status = callFailed(modify ? "zemtaGroupBucketEntryModify" : "zemtaGroupBucketEntryAdd", rc, where);
      sayMissing(rc, where, b);
    }
  }
  return status;
}

int deleteBucket(const Args& args) {
  std::vector<std::string> lines;
  zemtaGroupBucketEntry_t b;
  std::string err;
  // Exactly one line is accepted, with group 0 passed to the parser just as changeBuckets does.
  if (!readInput(args, 1, &lines) || lines.size() != 1 || !parseBucket(lines[0], 0, &b, &err))
    return usage("bucket del: give group=ID index=N");
  int32_t rc = zemtaGroupBucketEntryDelete(b.groupId, b.bucketIndex);
  if (rc != ZEMTA_E_NONE)
    return callFailed("zemtaGroupBucketEntryDelete", rc,
                      fmt::format("group 0x{:08x} bucket {}", b.groupId, b.bucketIndex));
  return kExitOk;
}

}  // namespace

int groupCommand(const Options& o, const Args& args) {
  // With no arguments the command behaves as "show".
  Args a = args.empty() ? Args{"show"} : args;
  const std::string& verb = a[0];
  if (verb == "show") return showGroups(o, a, false);
  if (verb == "add") return addGroups(o, a);
  if (verb == "mod") return modifyGroup(a);
  if (verb == "del") return deleteGroups(a);
  return unknownVerb("group", verb);
}

int bucketCommand(const Options& o, const Args& args) {
  Args a = args.empty() ? Args{"show"} : args;
  const std::string& verb = a[0];
  // Bucket show shares the group walk and prints buckets alone, one line or record per bucket.
  if (verb == "show") return showGroups(o, a, true);
  if (verb == "add") return changeBuckets(a, false);
  if (verb == "mod") return changeBuckets(a, true);
  if (verb == "del") return deleteBucket(a);
  return unknownVerb("bucket", verb);
}

}  // namespace zemta::cli
