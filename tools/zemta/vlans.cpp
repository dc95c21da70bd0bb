// SPDX-License-Identifier: Apache-2.0
// zemta vlan: the bridge's learning, flooding and limits per VLAN, with
// their counters; VLAN 0 is the whole switch.
#include "bridge_names.h"
#include "parse.h"
#include "zemta.h"

namespace zemta::cli {
namespace {

// Shows and sets each VLAN's bridge settings (learning, flood group, learned-address limit and
// idle time) along with its counters. setVlan reads the current settings, applies the key=value
// words over that copy and writes the whole record back, so words not given keep their values.
// showVlans asks for every VLAN from 0 to ZEMTA_VLAN_MAX, or just the one named, and skips the
// quiet ones in a full listing. It prints text or JSON through one Out buffer.
const char* kForm = "vlan set VLAN [learning=on|off] [flood=GROUP|none] [max=N] [idle=SECONDS]";
using namespace vlanword;

bool number32(std::string_view text, uint32_t* out) {
  uint64_t v;
  if (!parseNumber(text, 0xffffffffu, &v)) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

int setVlan(const Args& args) {
  uint32_t vid = 0;
  // args[0] is "set", so at least one word must follow the VLAN: "vlan set 10" alone is a usage
  // error.
  if (args.size() < 3 || !number32(args[1], &vid)) return usage(kForm);
  zemtaVlanConfig_t c{};
  // Words not given keep what is set.
  int32_t rc = zemtaVlanConfigGet(vid, &c, nullptr);
  if (rc != ZEMTA_E_NONE) return callFailed("zemtaVlanConfigGet", rc, fmt::format("VLAN {}", vid));
  for (size_t i = 2; i < args.size(); ++i) {
    std::string_view w = args[i];
    size_t eq = w.find('=');
    // A word without '=' gets an empty value and ok false, so it is refused.
    std::string_view k = w.substr(0, eq), v = eq == std::string_view::npos ? "" : w.substr(eq + 1);
    bool ok = eq != std::string_view::npos;
    if (ok && k == kLearning) {
      ok = v == "on" || v == "off";
      // A value other than on or off sets learning off here, but ok is false and the command stops
      // before the set.
      c.learning = v == "on";
    } else if (ok && k == kFlood) {
      if (v == "none") c.floodGroupId = 0;
      else ok = number32(v, &c.floodGroupId);
    } else if (ok && (k == "max" || k == kMaxLearned)) {
      ok = number32(v, &c.maxLearned);
    } else if (ok && (k == "idle" || k == kIdleTime)) {
      ok = number32(v, &c.idleTime);
    } else {
      ok = false;
    }
    // The first bad word stops the command before zemtaVlanConfigSet, so nothing is changed on the
    // switch.
    if (!ok) return usage(fmt::format("bad word \"{}\": {}", w, kForm));
  }
  rc = zemtaVlanConfigSet(vid, &c);
  if (rc != ZEMTA_E_NONE) return callFailed("zemtaVlanConfigSet", rc, fmt::format("VLAN {}", vid));
  return kExitOk;
}

bool worthShowing(uint32_t vid, const zemtaVlanConfig_t& c, const zemtaVlanStatus_t& s) {
  // VLAN 0 is always listed; another VLAN is listed only if one of these settings or counters is
  // nonzero.
  return vid == 0 || c.learning || c.floodGroupId || c.maxLearned || c.idleTime || s.learnedCount ||
         s.learned || s.flooded || s.notLearned;
}

void printVlan(const Options& o, Out& out, bool first, uint32_t vid, const zemtaVlanConfig_t& c,
               const zemtaVlanStatus_t& s) {
  if (o.json) {
    // The settings under the state file's names, the counters under
    // "stats", as groups have them: without "stats" this is a state file's
    // "vlans" entry.
    std::string flood = c.floodGroupId ? fmt::format(",\"{}\":\"0x{:08x}\"", kFlood, c.floodGroupId) : "";
    out.print("{}\n{{\"{}\":{},\"{}\":{}{},\"{}\":{},\"{}\":{},"
              "\"stats\":{{\"learnedCount\":{},\"learned\":{},\"moved\":{},\"movesLimited\":{},"
              "\"notLearned\":{},\"flooded\":{}}}}}",
              first ? "" : ",", kVlan, vid, kLearning, c.learning ? "true" : "false", flood, kMaxLearned,
              c.maxLearned, kIdleTime, c.idleTime, s.learnedCount, s.learned, s.moved, s.movesLimited,
              s.notLearned, s.flooded);
    return;
  }
  if (vid == 0)
    out.print("switch: {} learned now, at most {}", s.learnedCount, c.maxLearned);
  else
    out.print("vlan {}: learning {}, flood {}, {} learned now, {}, idle {}s", vid,
              c.learning ? "on" : "off",
              c.floodGroupId ? fmt::format("0x{:08x}", c.floodGroupId) : std::string("none"),
              s.learnedCount, c.maxLearned ? fmt::format("at most {}", c.maxLearned) : std::string("no limit"),
              c.idleTime ? c.idleTime : 300);
  out.print("; learned {}, moved {}, moves held back {}, not learned {}, flooded {}\n", s.learned,
            s.moved, s.movesLimited, s.notLearned, s.flooded);
}

int showVlans(const Options& o, const Args& args) {
  uint32_t only = 0;
  bool one = args.size() == 2;
  // "vlan show 5 6" or a non-number VLAN is a usage error.
  if (args.size() > 2 || (one && !number32(args[1], &only))) return usage("vlan show [VLAN]");
  Out out;
  if (o.json) out.print("{{\"vlans\":[");
  bool first = true;
  for (uint32_t vid = one ? only : 0; vid <= (one ? only : ZEMTA_VLAN_MAX); ++vid) {
    zemtaVlanConfig_t c;
    zemtaVlanStatus_t s;
    int32_t rc = zemtaVlanConfigGet(vid, &c, &s);
    // A failed read ends the whole listing; what was already buffered is still written when out is
    // destroyed.
    if (rc != ZEMTA_E_NONE) return callFailed("zemtaVlanConfigGet", rc, fmt::format("VLAN {}", vid));
    if (!one && !worthShowing(vid, c, s)) continue;
    printVlan(o, out, first, vid, c, s);
    first = false;
  }
  // The closing bracket gets its own line only when at least one VLAN was printed.
  if (o.json) out.print("{}]}}\n", first ? "" : "\n");
  return kExitOk;
}

}  // namespace

int vlanCommand(const Options& o, const Args& args) {
  if (args.empty() || args[0] == "show") {
    // A bare "vlan" is treated as "vlan show", listing every VLAN worth showing.
    Args a = args.empty() ? Args{"show"} : args;
    return showVlans(o, a);
  }
  if (args[0] == "set") return setVlan(args);
  return usage(fmt::format("unknown verb \"vlan {}\" ({})", args[0], fmt::join(verbsOf("vlan"), ", ")));
}

}  // namespace zemta::cli
