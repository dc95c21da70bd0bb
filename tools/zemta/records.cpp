// SPDX-License-Identifier: Apache-2.0
// zemta oam ... and zemta tunnel ...: each table's record as record_fields.h
// describes it (the state file's names), printed as text or JSON and read
// from key=value words.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>

#include "parse.h"
#include "record_fields.h"
#include "zemta.h"

namespace zemta::cli {
namespace {

namespace rf = zemta::records;

// One table: its name on the command line, its key, record and calls. The
// calls are wrapped to one shape so the table below can hold them all.
struct Table {
  const rf::Record& r;
  int32_t (*get)(uint32_t, void*);
  int32_t (*next)(uint32_t, uint32_t*);
  int32_t (*add)(uint32_t, const void*);
  int32_t (*mod)(uint32_t, const void*);
  int32_t (*del)(uint32_t);
  const char* addName;
  const char* modName;
  const char* delName;
  // Members: (owner, member) lists walked from 0, if the table has them.
  int32_t (*nextMember)(uint32_t, uint32_t, uint32_t*) = nullptr;
  int32_t (*addMember)(uint32_t, uint32_t) = nullptr;
  int32_t (*delMember)(uint32_t, uint32_t) = nullptr;
};

template <typename C, typename S, int32_t (*G)(uint32_t, C*, S*)>
int32_t getWith(uint32_t k, void* c) {
  return G(k, static_cast<C*>(c), nullptr);
}
int32_t getRmp(uint32_t k, void* c) { return zemtaOamRemoteMpGet(k, static_cast<zemtaOamRemoteMpConfig_t*>(c)); }
template <typename C, int32_t (*A)(uint32_t, const C*)>
int32_t putWith(uint32_t k, const void* c) {
  return A(k, static_cast<const C*>(c));
}
int32_t nextMlpMember(uint32_t g, uint32_t m, uint32_t* n) { return zemtaOamMepProtectionNextGet(g, m, n); }

#define TABLE(r, C, S, Api, ApiGet)                                                                   \
  r, getWith<C, S, zemta##ApiGet##Get>,                                                              \
      zemta##ApiGet##NextGet, putWith<C, zemta##Api##Add>, putWith<C, zemta##Api##Modify>,          \
      zemta##Api##Delete, "zemta" #Api "Add", "zemta" #Api "Modify", "zemta" #Api "Delete"

const Table kOamTables[] = {
    {TABLE(rf::kMeg, zemtaOamMegConfig_t, zemtaOamMegStatus_t, OamMeg, OamMeg)},
    {TABLE(rf::kMep, zemtaOamMepConfig_t, zemtaOamMepStatus_t, OamMep, OamMep)},
    {TABLE(rf::kMip, zemtaOamMipConfig_t, zemtaOamMipStatus_t, OamMip, OamMip)},
    {rf::kRemoteMp, getRmp, zemtaOamRemoteMpNextGet, putWith<zemtaOamRemoteMpConfig_t, zemtaOamRemoteMpAdd>,
     putWith<zemtaOamRemoteMpConfig_t, zemtaOamRemoteMpModify>, zemtaOamRemoteMpDelete, "zemtaOamRemoteMpAdd",
     "zemtaOamRemoteMpModify", "zemtaOamRemoteMpDelete"},
    {TABLE(rf::kMlpGroup, zemtaOamMlpGroupConfig_t, zemtaOamMlpGroupStatus_t, OamMLPGroup, OamMLPGroup),
     nextMlpMember, zemtaOamMepProtectionAdd, zemtaOamMepProtectionDelete},
};

// In the state file's order: what an entry names comes before it.
const Table kTunnelTables[] = {
    {TABLE(rf::kNextHop, zemtaTunnelNextHopConfig_t, zemtaTunnelNextHopStatus_t, TunnelNextHop,
           TunnelNextHop)},
    {TABLE(rf::kEcmpGroup, zemtaTunnelEcmpGroupConfig_t, zemtaTunnelEcmpGroupStatus_t,
           TunnelEcmpNextHopGroup, TunnelEcmpNextHopGroup),
     zemtaTunnelEcmpNextHopGroupMemberNextGet, zemtaTunnelEcmpNextHopGroupMemberAdd,
     zemtaTunnelEcmpNextHopGroupMemberDelete},
    {TABLE(rf::kTenant, zemtaTunnelTenantConfig_t, zemtaTunnelTenantStatus_t, TunnelTenant, TunnelTenant)},
    {TABLE(rf::kTunnelPort, zemtaTunnelPortConfig_t, zemtaTunnelPortStatus_t, TunnelPort, TunnelPort),
     zemtaTunnelPortTenantNextGet, zemtaTunnelPortTenantAdd, zemtaTunnelPortTenantDelete},
};
#undef TABLE
// A record described for the state file is a table of zemta's too: a family
// whose calls are missing here does not build.
static_assert(std::size(kOamTables) == std::size(rf::kOamRecords));
static_assert(std::size(kTunnelTables) == std::size(rf::kTunnelRecords));

// One object of tables: "oam" is the state file's "oam", "tunnel" its
// "tunnels"; --json prints what the state file holds under that key.
struct Family {
  const char* object;
  const char* stateKey;
  const Table* tables;
  size_t count;
};
const Family kOam{"oam", "oam", kOamTables, std::size(kOamTables)};
const Family kTunnel{"tunnel", "tunnels", kTunnelTables, std::size(kTunnelTables)};

bool isPortTable(const Table& t) { return &t.r == &rf::kTunnelPort; }

std::vector<uint32_t> membersOf(const Table& t, uint32_t key) {
  std::vector<uint32_t> out;
  uint32_t m = 0;
  while (t.nextMember && t.nextMember(key, m, &m) == ZEMTA_E_NONE) out.push_back(m);
  return out;
}

// The key as the entry's first word: a tunnel port is known by its index
// (its type is a field of its own).
uint32_t keyWord(const Table& t, uint32_t key) { return isPortTable(t) ? key & 0xffffu : key; }

// What a tunnel port carried, for `tunnel port stats`: never read back, so
// under "stats" in JSON (as a flow's counters) and after " | " in text.
void printTunnelPortCounters(fmt::memory_buffer& b, bool json, uint32_t key) {
  zemtaTunnelPortStats_t s{};
  if (zemtaTunnelPortStatsGet(key, &s) != ZEMTA_E_NONE) return;
  const rf::Record& r = rf::kTunnelPortStats;
  const auto* rec = reinterpret_cast<const uint8_t*>(&s);
  auto it = std::back_inserter(b);
  if (json) fmt::format_to(it, ",\"{}\":{{", r.collection);
  else fmt::format_to(it, " |");
  for (size_t i = 0; i < r.fieldCount; ++i) {
    const rf::Field& f = r.fields[i];
    if (json) fmt::format_to(it, "{}\"{}\":{}", i ? "," : "", f.name, rf::json(f, rec));
    else fmt::format_to(it, " {}={}", f.name, rf::text(f, rec));
  }
  if (json) b.push_back('}');
}

// One entry as a line of words, or as a JSON object; false if it is absent.
bool printEntry(fmt::memory_buffer& b, const Options& o, const Family& fam, const Table& t, uint32_t key,
                bool stats = false) {
  std::vector<uint8_t> rec(t.r.size);
  if (t.get(key, rec.data()) != ZEMTA_E_NONE) return false;
  auto it = std::back_inserter(b);
  if (o.json) fmt::format_to(it, "{{\"{}\":{}", t.r.key, keyWord(t, key));
  else fmt::format_to(it, "{} {} {}={}", fam.object, t.r.table, t.r.key, keyWord(t, key));
  for (size_t i = 0; i < t.r.fieldCount; ++i) {
    const rf::Field& f = t.r.fields[i];
    if (!rf::shown(f, rec.data())) continue;
    if (o.json) fmt::format_to(it, ",\"{}\":{}", f.name, rf::json(f, rec.data()));
    else fmt::format_to(it, " {}={}", f.name, rf::text(f, rec.data()));
  }
  if (t.r.members) {
    auto members = membersOf(t, key);
    if (o.json) fmt::format_to(it, ",\"{}\":[{}]", t.r.members, fmt::join(members, ","));
    else fmt::format_to(it, " {}={}", t.r.members, fmt::join(members, ","));
  }
  if (stats && isPortTable(t)) printTunnelPortCounters(b, o.json, key);
  b.push_back(o.json ? '}' : '\n');
  return true;
}

// Every entry of a table, or the one `only` names.
int showTable(Out& out, const Options& o, const Family& fam, const Table& t, std::optional<uint32_t> only,
              bool stats) {
  if (o.json) out.print("\"{}\":[", t.r.collection);
  bool first = true;
  fmt::memory_buffer entry;
  auto emit = [&](uint32_t key) {
    entry.clear();
    if (!printEntry(entry, o, fam, t, key, stats)) return false;
    if (o.json) out.print("{}", first ? "\n" : ",\n");
    out.buf().append(entry);
    out.maybeFlush();
    first = false;
    return true;
  };
  int status = kExitOk;
  if (only) {
    if (!emit(*only)) {
      fflush(stdout);
      fmt::print(stderr, "zemta: {} {} {}={} does not exist\n", fam.object, t.r.table, t.r.key, keyWord(t, *only));
      status = kExitFailed;
    }
  } else {
    emit(0);
    uint32_t key = 0;
    while (t.next(key, &key) == ZEMTA_E_NONE) emit(key);
  }
  if (o.json) out.print("{}]", first ? "" : "\n");
  return status;
}

int show(const Options& o, const Family& fam, const Table* one, std::optional<uint32_t> only,
         bool stats = false) {
  Out out;
  int status = kExitOk;
  if (o.json) out.print("{{\"{}\":{{", fam.stateKey);
  for (size_t i = 0; i < fam.count; ++i) {
    const Table& t = fam.tables[i];
    if (one && one != &t) continue;
    if (o.json && !one && i) out.print(",\n");
    status |= showTable(out, o, fam, t, only, stats);
  }
  if (o.json) out.print("}}}}\n");
  return status;
}

// The words of a command line, as a source of field values.
class Words : public rf::Source {
 public:
  Words(const Table& t, std::vector<std::pair<std::string_view, std::string_view>> words)
      : t_(t), words_(std::move(words)) {}
  bool has(const rf::Field& f) override { return find(f) != nullptr; }
  bool read(const rf::Field& f, uint8_t* rec) override {
    const auto* w = find(f);
    if (rf::setText(f, w->second, rec)) return true;
    return fail(f, fmt::format("bad value \"{}\"", w->second));
  }
  bool fail(const rf::Field& f, const std::string& why) override {
    usage(fmt::format("{} {}: {}", t_.r.table, f.name, why));
    return false;
  }

 private:
  const std::pair<std::string_view, std::string_view>* find(const rf::Field& f) const {
    const std::pair<std::string_view, std::string_view>* last = nullptr;
    for (const auto& w : words_)
      if (w.first == f.name || (f.alias && w.first == f.alias)) last = &w;
    return last;
  }
  const Table& t_;
  std::vector<std::pair<std::string_view, std::string_view>> words_;
};

// The key a command names: a bare number, KEY=N or id=N (a tunnel port:
// index=N with type=T, or its whole ID as id=N or portId=N). Leaves the
// field words in *fields.
bool readKey(const Table& t, const Args& args, size_t from, std::optional<uint32_t>* key,
             std::vector<std::pair<std::string_view, std::string_view>>* fields, std::vector<uint32_t>* members,
             bool* haveMembers, std::string* err) {
  std::optional<uint32_t> index, type;
  for (size_t i = from; i < args.size(); ++i) {
    std::string_view w = args[i];
    size_t eq = w.find('=');
    std::string_view k = w.substr(0, eq), v = eq == std::string_view::npos ? "" : w.substr(eq + 1);
    uint64_t n;
    if (eq == std::string_view::npos) {
      if (key->has_value() || index || !parseNumber(w, 0xffffffffu, &n)) {
        *err = fmt::format("{}: unknown word \"{}\"", t.r.table, w);
        return false;
      }
      if (isPortTable(t)) index = static_cast<uint32_t>(n);
      else *key = static_cast<uint32_t>(n);
      continue;
    }
    bool wholeId = k == "id" || (t.r.keyAlias && k == t.r.keyAlias) || (isPortTable(t) && k == "portId");
    if (k == t.r.key || wholeId) {
      if (!parseNumber(v, isPortTable(t) && !wholeId ? 0xffff : 0xffffffffu, &n)) {
        *err = fmt::format("bad {} \"{}\"", t.r.key, w);
        return false;
      }
      if (isPortTable(t) && !wholeId) index = static_cast<uint32_t>(n);
      else *key = static_cast<uint32_t>(n);
      continue;
    }
    if (t.r.members && k == t.r.members) {
      *haveMembers = true;
      while (!v.empty()) {
        size_t comma = v.find(',');
        if (!parseNumber(v.substr(0, comma), 0xffffffffu, &n)) {
          *err = fmt::format("bad member in \"{}\"", w);
          return false;
        }
        members->push_back(static_cast<uint32_t>(n));
        v = comma == std::string_view::npos ? std::string_view() : v.substr(comma + 1);
      }
      continue;
    }
    const rf::Field* f = rf::findField(t.r, k);
    if (!f) {
      *err = fmt::format("{}: unknown word \"{}\"", t.r.table, w);
      return false;
    }
    if (isPortTable(t) && f->name == std::string_view("type")) {
      zemtaTunnelPortConfig_t c{};
      if (rf::setText(*f, v, reinterpret_cast<uint8_t*>(&c))) type = c.type;
    }
    fields->emplace_back(k, v);
  }
  if (index) {
    if (!type && !key->has_value()) {
      *err = fmt::format("port: give type= with index=");
      return false;
    }
    *key = rf::tunnelPortId(type ? *type : **key >> 16, *index);
  }
  return true;
}

// Members of an entry made to be `members`.
int setMembers(const Table& t, uint32_t key, const std::vector<uint32_t>& members, const std::string& where) {
  std::vector<uint32_t> now = membersOf(t, key);
  for (uint32_t m : now)
    if (std::find(members.begin(), members.end(), m) == members.end()) {
      int32_t rc = t.delMember(key, m);
      if (rc != ZEMTA_E_NONE) return callFailed("member delete", rc, where);
    }
  for (uint32_t m : members)
    if (std::find(now.begin(), now.end(), m) == now.end()) {
      int32_t rc = t.addMember(key, m);
      if (rc != ZEMTA_E_NONE) return callFailed("member add", rc, fmt::format("{} member {}", where, m));
    }
  return kExitOk;
}

// add/mod KEY=N field=value... [members=a,b]; del KEY=N (or the bare number).
int change(const Options& o, const Family& fam, const Table& t, const std::string& verb, const Args& args) {
  std::optional<uint32_t> key;
  std::vector<std::pair<std::string_view, std::string_view>> words;
  std::vector<uint32_t> members;
  bool haveMembers = false;
  std::string err;
  if (!readKey(t, args, 2, &key, &words, &members, &haveMembers, &err)) return usage(err);
  if (!key) return usage(fmt::format("{} {}: give {}=N", t.r.table, verb, t.r.key));
  std::string where = fmt::format("{} {}", t.r.table, keyWord(t, *key));
  if (verb == "del") {
    if (!words.empty() || haveMembers)
      return usage(fmt::format("{}: unknown word \"{}\"", t.r.table, words.empty() ? t.r.members : words[0].first));
    // Members go first: a table entry with members is still in use.
    for (uint32_t m : membersOf(t, *key)) {
      int32_t rc = t.delMember(*key, m);
      if (rc != ZEMTA_E_NONE) return callFailed("member delete", rc, where);
    }
    int32_t rc = t.del(*key);
    return rc ? callFailed(t.delName, rc, where) : kExitOk;
  }
  std::vector<uint8_t> rec(t.r.size, 0);
  // A tunnel port added by its whole ID has the type the ID carries.
  std::string typeText = std::to_string(*key >> 16);
  if (isPortTable(t) && verb == "add" &&
      std::none_of(words.begin(), words.end(), [](const auto& w) { return w.first == "type"; }))
    words.emplace_back("type", typeText);
  Words source(t, words);
  if (verb == "mod") {
    // Fields not given keep their values.
    int32_t rc = t.get(*key, rec.data());
    if (rc != ZEMTA_E_NONE) return callFailed("Get", rc, where);
    if (!rf::fill(t.r, source, rec.data(), false)) return kExitUsage;
    rc = t.mod(*key, rec.data());
    if (rc != ZEMTA_E_NONE) return callFailed(t.modName, rc, where);
  } else {
    if (!rf::fill(t.r, source, rec.data(), true)) return kExitUsage;
    int32_t rc = t.add(*key, rec.data());
    if (rc != ZEMTA_E_NONE) return callFailed(t.addName, rc, where);
  }
  if (haveMembers && t.nextMember) {
    int status = setMembers(t, *key, members, where);
    if (status != kExitOk) return status;
  }
  if (o.quiet) return kExitOk;
  // What the switch holds now, in the form show prints.
  Out out;
  if (printEntry(out.buf(), o, fam, t, *key) && o.json) out.buf().push_back('\n');
  return kExitOk;
}

int familyCommand(const Options& o, const Args& args, const Family& fam) {
  if (args.empty()) return show(o, fam, nullptr, std::nullopt);
  for (size_t i = 0; i < fam.count; ++i) {
    const Table& t = fam.tables[i];
    if (args[0] != t.r.table) continue;
    std::string verb = args.size() > 1 ? args[1] : "show";
    // A tunnel port's counters come with `stats`, never with `show`, whose
    // output adds back as it is.
    bool stats = verb == "stats" && isPortTable(t);
    if (verb == "show" || stats) {
      std::optional<uint32_t> key;
      std::vector<std::pair<std::string_view, std::string_view>> words;
      std::vector<uint32_t> members;
      bool haveMembers = false;
      std::string err;
      if (!readKey(t, args, 2, &key, &words, &members, &haveMembers, &err)) return usage(err);
      // A tunnel port is known by its index and type.
      for (const auto& w : words)
        if (!isPortTable(t) || w.first != "type") haveMembers = true;
      if (haveMembers)
        return usage(fmt::format("{} {} {}: give {}=N or nothing", fam.object, t.r.table, verb, t.r.key));
      return show(o, fam, &t, key, stats);
    }
    if (verb == "add" || verb == "mod" || verb == "del") return change(o, fam, t, verb, args);
    return unknownVerb(fam.object, std::string(t.r.table) + " " + verb);
  }
  std::string names;
  for (size_t i = 0; i < fam.count; ++i) names += std::string(i ? ", " : "") + fam.tables[i].r.table;
  return usage(fmt::format("unknown table \"{} {}\" ({})", fam.object, args[0], names));
}

const Family* familyOf(std::string_view object) {
  if (object == kOam.object) return &kOam;
  if (object == kTunnel.object) return &kTunnel;
  return nullptr;
}

}  // namespace

std::vector<std::string> tablesOf(std::string_view object) {
  std::vector<std::string> out;
  if (const Family* fam = familyOf(object))
    for (size_t i = 0; i < fam->count; ++i) out.emplace_back(fam->tables[i].r.table);
  return out;
}

std::vector<std::string> fieldWords(std::string_view object, std::string_view table) {
  std::vector<std::string> out;
  const Family* fam = familyOf(object);
  for (size_t i = 0; fam && i < fam->count; ++i) {
    const rf::Record& r = fam->tables[i].r;
    if (table != r.table) continue;
    out.push_back(std::string(r.key) + "=");
    for (size_t j = 0; j < r.fieldCount; ++j)
      if (!r.fields[j].legacy) out.push_back(std::string(r.fields[j].name) + "=");
    if (r.members) out.push_back(std::string(r.members) + "=");
  }
  return out;
}

int oamCommand(const Options& o, const Args& args) {
  if (!args.empty() && args[0] == "ping") return oamPing(args);
  if (args.size() > 1 && args[1] == "status") return oamStatus(o, args);
  return familyCommand(o, args, kOam);
}
int tunnelCommand(const Options& o, const Args& args) { return familyCommand(o, args, kTunnel); }

}  // namespace zemta::cli
