// SPDX-License-Identifier: Apache-2.0
// Flows: the text decodeFlow writes and the short form.
#include <charconv>
#include <cstddef>
#include <cstring>

#include "actions.h"
#include "decode.h"
#include "flow_fields.h"
#include "parse_common.h"

namespace zemta {
namespace {

using namespace parsing;

// The mask used when a MAC address has no "/mask", so the value alone matches all 48 bits.
constexpr uint8_t kFullMac[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// ---- match fields (flow_fields.h): the decoded text and the short form ----

using flowfields::Kind;
using flowfields::MatchField;
using flowfields::kMatchFields;

// Looks up by pointer and length, so the key needs no NUL after it.
const MatchField* findMatchField(std::string_view key) { return flowfields::find(key.data(), key.size()); }

// "value" or "value/mask" into the field of `flow`.
bool setMatch(const MatchField& f, std::string_view text, zemtaFlowEntry_t* flow,
              std::string* err) {
  std::string_view value = text, mask;
  bool hasMask = false;
  if (size_t slash = text.find('/'); slash != std::string_view::npos) {
    value = text.substr(0, slash);
    mask = text.substr(slash + 1);
    hasMask = true;
  }
  switch (f.kind) {
    case Kind::Mac: {
      uint8_t v[6], m[6];
      memcpy(m, kFullMac, 6);
      if (!parseMac(value, v) || (hasMask && !parseMac(mask, m)))
        return fail(err, std::string("bad MAC address for ") + f.name + ":", text);
      // The bytes go into the flow at the field's value and mask members, as flowfields gives
      // them.
      memcpy(flowfields::bytes(flow, f.value), v, 6);
      memcpy(flowfields::bytes(flow, f.mask), m, 6);
      return true;
    }
    case Kind::Ip4: {
      uint32_t v, m = 0xffffffffu;
      if (!parseIp4(value, &v) || (hasMask && !parseIp4(mask, &m)))
        return fail(err, std::string("bad IPv4 address for ") + f.name + ":", text);
      flowfields::setNumber(flow, f.value, f.kind, v);
      flowfields::setNumber(flow, f.mask, f.kind, m);
      return true;
    }
    default: {
      // f.full is the field's mask for an exact match, used when no "/mask" is given.
      uint64_t v, m = f.full;
      // The limit follows the field width: 255 for U8, 65535 for U16 and 32 bits otherwise, so the
      // casts below keep every bit.
      uint64_t max = f.kind == Kind::U8 ? 0xff : f.kind == Kind::U16 ? 0xffff : 0xffffffffu;
      if (!parseNumber(value, max, &v) || (hasMask && !parseNumber(mask, max, &m)))
        return fail(err, std::string("bad value for ") + f.name + ":", text);
      flowfields::setNumber(flow, f.value, f.kind, static_cast<uint32_t>(v));
      flowfields::setNumber(flow, f.mask, f.kind, static_cast<uint32_t>(m));
      return true;
    }
  }
}

// ---- actions ----

bool setArg(const ActionName& s, std::string_view argText, zemtaFlowAction_t* a) {
  *a = zemtaFlowAction_t{s.type, 0, 0};
  // An action without an argument succeeds only when no argument text is given; "pop_vlan:1" fails
  // here.
  if (s.arg == ActionArg::None) return argText.empty();
  uint64_t v;
  if (!parseNumber(argText, s.arg == ActionArg::A16 ? 0xffff : 0xffffffffu, &v)) return false;
  if (s.arg == ActionArg::A16)
    a->arg16 = static_cast<uint16_t>(v);
  else
    a->arg32 = static_cast<uint32_t>(v);
  return true;
}

// "unknown action "x" (output, setVlan, ...)": the names every action has.
bool unknownAction(std::string* err, std::string_view item) {
  // fail writes the message first; the list of names is added after it.
  fail(err, "unknown action", item);
  if (err) {
    *err += " (actions:";
    for (const auto& a : kActionNames) {
      *err += ' ';
      *err += a.name;
      // ":N" marks the names that take a number, matching the "name:N" short form.
      if (a.arg != ActionArg::None) *err += ":N";
    }
    *err += ")";
  }
  return false;
}

bool addAction(zemtaFlowEntry_t* flow, const zemtaFlowAction_t& a, std::string* err) {
  // Once the action array is full the flow is rejected, and the quoted word in the message is
  // empty.
  if (flow->actionCount >= ZEMTA_FLOW_MAX_ACTIONS)
    return fail(err, "more than 19 actions at", "");
  flow->actions[flow->actionCount++] = a;
  return true;
}

// One action as decodeFlow prints it: "output port 3", "pop vlan",
// "action 12 (0x0000, 0x00000000)".
bool parseDecodedAction(std::string_view text, zemtaFlowAction_t* a) {
  // The first entry whose words start the text and are followed by the end (no argument) or a
  // blank (argument) wins, so entries are tried in table order.
  for (const auto& s : kActionNames) {
    std::string_view words = s.words;
    if (!startsWith(text, words)) continue;
    std::string_view rest = text.substr(words.size());
    if (s.arg == ActionArg::None) {
      if (!rest.empty()) continue;
      return setArg(s, rest, a);
    }
    if (rest.empty() || rest[0] != ' ') continue;
    return setArg(s, rest.substr(1), a);
  }
  // An action type the decoder does not name: its raw fields.
  if (!startsWith(text, "action ")) return false;
  // 7 is the length of "action ", so rest starts at the type number.
  std::string_view rest = text.substr(7);
  // For "12 (0x0000, 0x00000000)": open is 2, comma 10 and close 22, which gives "12", "0x0000"
  // and "0x00000000"; close must be the last character.
  size_t open = rest.find(" (0x"), comma = rest.find(", 0x"), close = rest.rfind(')');
  if (open == std::string_view::npos || comma == std::string_view::npos || close + 1 != rest.size())
    return false;
  uint64_t type, a16, a32;
  if (!parseNumber(rest.substr(0, open), 0xffff, &type) ||
      !parseNumber(rest.substr(open + 2, comma - open - 2), 0xffff, &a16) ||
      !parseNumber(rest.substr(comma + 2, close - comma - 2), 0xffffffffu, &a32))
    return false;
  *a = zemtaFlowAction_t{static_cast<uint16_t>(type), static_cast<uint16_t>(a16),
                         static_cast<uint32_t>(a32)};
  return true;
}

// "output:3,set_vlan:100,pop_vlan" (or "none").
bool parseShortActions(std::string_view list, zemtaFlowEntry_t* flow, std::string* err) {
  // "none" gives a flow with no actions.
  if (list == "none") return true;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    // A trailing comma leaves an empty list and ends the loop; each item splits at its first ':'
    // into name and argument.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    size_t colon = item.find(':');
    std::string_view name = item.substr(0, colon);
    std::string_view arg = colon == std::string_view::npos ? std::string_view() : item.substr(colon + 1);
    const ActionName* action = actionByName(name);
    zemtaFlowAction_t a;
    if (!action) return unknownAction(err, item);
    if (!setArg(*action, arg, &a)) return fail(err, "bad argument of action", item);
    if (!addAction(flow, a, err)) return false;
  }
  return true;
}

// ---- the decoded flow text ----

bool parseDecodedFlow(std::string_view text, zemtaFlowEntry_t* f, std::string* err) {
  // The sections are read in the order decodeFlow writes them, and each optional one is tried
  // once, so a reordered text fails at the next required literal.
  Cursor c{text};
  uint64_t v;
  if (!c.literal("tableId = ") || !c.number(0xffffffffu, &v))
    return fail(err, "bad table ID in", text.substr(0, 24));
  f->tableId = static_cast<uint32_t>(v);
  if (!c.literal(" priority = ") || !c.number(0xffffffffu, &v))
    return fail(err, "bad priority in", text.substr(0, 40));
  f->priority = static_cast<uint32_t>(v);
  if (!c.literal(" match:")) return fail(err, "no \"match:\" in", text.substr(0, 40));
  // " any" stands for a flow with no match fields.
  if (!c.literal(" any")) {
    while (c.literal(" ")) {
      std::string_view name = c.word();
      const MatchField* mf = findMatchField(name);
      if (!mf || !c.literal(" = ")) return fail(err, "unknown match field", name);
      if (!setMatch(*mf, c.word(), f, err)) return false;
      // Without this break the next literal(" ") would take the blank before "|" and read "|" as a
      // match field name.
      if (startsWith(c.s, " |")) break;
    }
  }
  if (c.literal(" | gotoTable = ")) {
    if (!c.number(0xffffffffu, &v)) return fail(err, "bad gotoTable in", text);
    f->gotoTableId = static_cast<uint32_t>(v);
  }
  if (c.literal(" | groupId = ")) {
    if (!c.number(0xffffffffu, &v)) return fail(err, "bad groupId in", text);
    f->groupId = static_cast<uint32_t>(v);
    f->flags |= ZEMTA_FLOW_FLAG_GROUP_VALID;
  }
  // A bare marker, with no value; only the flag is set.
  if (c.literal(" | clear actions")) f->flags |= ZEMTA_FLOW_FLAG_CLEAR_ACTIONS;
  if (c.literal(" | cookie = ")) {
    if (!c.number(~0ull, &v)) return fail(err, "bad cookie in", text);
    f->cookie = v;
  }
  if (!c.literal(" | actions: ")) return fail(err, "no \"| actions:\" in", text);
  size_t end = c.s.find(" | idleTime = ");
  if (end == std::string_view::npos) return fail(err, "no \"| idleTime =\" in", text);
  std::string_view actions = c.s.substr(0, end);
  // 14 is the length of " | idleTime = ", so the cursor stops at the idle time number.
  c.s.remove_prefix(end + 14);
  if (actions != "none") {
    while (!actions.empty()) {
      // A raw action's text has a comma of its own: "action 12 (0x0000, 0x00000000)".
      size_t from = startsWith(actions, "action ") ? actions.find(')') : 0;
      size_t comma = from == std::string_view::npos ? from : actions.find(", ", from);
      std::string_view item = actions.substr(0, comma);
      actions = comma == std::string_view::npos ? std::string_view() : actions.substr(comma + 2);
      zemtaFlowAction_t a;
      if (!parseDecodedAction(item, &a)) return fail(err, "unknown action", item);
      if (!addAction(f, a, err)) return false;
    }
  }
  if (!c.number(0xffffffffu, &v)) return fail(err, "bad idleTime in", text);
  f->idleTime = static_cast<uint32_t>(v);
  // Text after the hard time fails the parse, so a line must end at the number.
  if (!c.literal(" hardTime = ") || !c.number(0xffffffffu, &v) || !c.s.empty())
    return fail(err, "bad hardTime in", text);
  f->hardTime = static_cast<uint32_t>(v);
  return true;
}

// ---- the short flow form ----

bool setU32(std::string_view value, uint32_t* out, std::string_view word, std::string* err) {
  uint64_t v;
  if (!parseNumber(value, 0xffffffffu, &v)) return fail(err, "bad number in", word);
  *out = static_cast<uint32_t>(v);
  return true;
}

// Words may come in any order. A repeated key overwrites its field, while actions pile up in the
// order they are given.
bool parseShortFlow(std::string_view text, zemtaFlowEntry_t* f, std::string* err) {
  KeyValue kv;
  bool haveTable = false;
  while (nextWord(&text, &kv)) {
    std::string_view k = kv.key, val = kv.value;
    // key and value point into the same text, so this view runs from the key to the end of the
    // value; "vlan=5000" is quoted whole in an error.
    std::string_view word(k.data(), kv.hasValue ? static_cast<size_t>(val.data() + val.size() - k.data())
                                                : k.size());
    if (!kv.hasValue) {
      if (k == "clear" || k == "clear_actions") {
        f->flags |= ZEMTA_FLOW_FLAG_CLEAR_ACTIONS;
        continue;
      }
      zemtaFlowAction_t a;
      bool found = false;
      // A bare word counts as an action only when that action takes no argument.
      if (const ActionName* s = actionByName(k); s && s->arg == ActionArg::None) {
        setArg(*s, {}, &a);
        found = true;
      }
      if (!found) return fail(err, "unknown word", word);
      if (!addAction(f, a, err)) return false;
      continue;
    }
    bool ok = true;
    if (k == "table" || k == "tableId") {
      ok = setU32(val, &f->tableId, word, err);
      // table= is the one required key; the check comes after the loop.
      haveTable = true;
    } else if (k == "priority" || k == "prio") {
      ok = setU32(val, &f->priority, word, err);
    } else if (k == "vlan") {
      // A VLAN number matches frames tagged with it; "none" untagged ones.
      uint64_t vlan;
      if (val == "none") {
        f->vlanId = 0;
        f->vlanIdMask = 0x1000;
      } else if (parseNumber(val, 4095, &vlan)) {
        // vlan=100 gives the value 0x1064 under the mask 0x1fff; "none" gives 0 under 0x1000, so
        // only that bit is compared.
        f->vlanId = static_cast<uint16_t>(0x1000 | vlan);
        f->vlanIdMask = 0x1fff;
      } else {
        return fail(err, "bad VLAN (0-4095 or none) in", word);
      }
    } else if (k == "port") {
      // "port" is read as the match field in the second entry of kMatchFields.
      ok = setMatch(kMatchFields[1], val, f, err);
    } else if (k == "goto" || k == "gotoTable") {
      ok = setU32(val, &f->gotoTableId, word, err);
    } else if (k == "group" || k == "groupId") {
      ok = setU32(val, &f->groupId, word, err);
      f->flags |= ZEMTA_FLOW_FLAG_GROUP_VALID;
    } else if (k == "cookie") {
      uint64_t v;
      if (!parseNumber(val, ~0ull, &v)) return fail(err, "bad cookie in", word);
      f->cookie = v;
    } else if (k == "idle" || k == "idleTime") {
      ok = setU32(val, &f->idleTime, word, err);
    } else if (k == "hard" || k == "hardTime") {
      ok = setU32(val, &f->hardTime, word, err);
    } else if (k == "actions") {
      ok = parseShortActions(val, f, err);
    } else if (const MatchField* mf = findMatchField(k)) {
      ok = setMatch(*mf, val, f, err);
    } else {
      // "output=3" for "actions=output:3", and so on for each action.
      const ActionName* action = actionByName(k);
      // Actions with no argument are bare words, so "pop_vlan=1" is reported as an unknown key.
      if (action && action->arg == ActionArg::None) action = nullptr;
      zemtaFlowAction_t a;
      if (!action) return fail(err, "unknown key", word);
      if (!setArg(*action, val, &a)) return fail(err, "bad argument in", word);
      ok = addAction(f, a, err);
    }
    if (!ok) return false;
  }
  // Without table= the flow is rejected, and the quoted word in the message is empty.
  if (!haveTable) return fail(err, "no table= in", "");
  return true;
}

}  // namespace

bool parseFlow(std::string_view text, zemtaFlowEntry_t* flow, std::string* err) {
  // Zeroes the flow so that fields the text leaves out stay 0, and actionCount starts at 0 for
  // addAction.
  memset(flow, 0, sizeof *flow);
  text = trim(text);
  if (startsWith(text, "-- ")) text.remove_prefix(3);  // a line as calvost prints it
  // Only the decoded text starts with "tableId = "; anything else is read as the short form.
  if (startsWith(text, "tableId = ")) return parseDecodedFlow(text, flow, err);
  return parseShortFlow(text, flow, err);
}

}  // namespace zemta
