// SPDX-License-Identifier: Apache-2.0
#include "parse.h"

#include <charconv>
#include <cstddef>
#include <cstring>

#include "actions.h"
#include "decode.h"

namespace zemta {
namespace {

// The exact-match mask that a MAC field gets when its text has no "/mask" part. setMatch copies it
// in before parsing, so a value given alone matches all 48 bits.
constexpr uint8_t kFullMac[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// True when s begins with p. substr clamps to s's length, so a prefix longer than s simply
// compares unequal and does not throw.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Always returns false, so a parser can end with return fail(...). When err is given it is
// overwritten as what "word"; for example, fail(err, "bad number in", "idle=x") gives bad number
// in "idle=x".
bool fail(std::string* err, std::string_view what, std::string_view word) {
  if (err) {
    err->assign(what);
    err->append(" \"");
    err->append(word);
    err->append("\"");
  }
  return false;
}

// Strips leading blanks and tabs, and trailing blanks, tabs, CR and LF. A line read with its
// newline or a CRLF ending therefore parses like the bare text, and inner whitespace is kept.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// ---- match fields: one table for the decoded text and the short form ----

enum class Kind { U8, U16, U32, Mac, Ip4 };

// One match field as the parser sees it: the names it is looked up by, its width, and the byte
// offsets of its value and mask inside zemtaFlowEntry_t.
struct MatchField {
  const char* name;   // as decodeFlow prints it, and the API record's name
  const char* alias;  // the short form's name; nullptr if none
  Kind kind;
  size_t value;
  size_t mask;
  // Used as the mask when a numeric field is given without "/mask". The Mac and Ip4 cases of
  // setMatch do not read it.
  uint32_t full;  // the exact-match mask of a numeric field
};

#define ZEMTA_FIELD(name, alias, kind, v, m, full) \
  {name, alias, Kind::kind, offsetof(zemtaFlowEntry_t, v), offsetof(zemtaFlowEntry_t, m), full}
// Order matters here: the short form's "port=" key takes entry 1 (inPort) by index, so a line
// inserted before it changes what that key sets.
const MatchField kMatchFields[] = {
    ZEMTA_FIELD("vlanId", nullptr, U16, vlanId, vlanIdMask, 0x1fff),
    ZEMTA_FIELD("inPort", "in_port", U32, inPort, inPortMask, 0xffffffffu),
    ZEMTA_FIELD("destMac", "dst", Mac, destMac, destMacMask, 0),
    ZEMTA_FIELD("srcMac", "src", Mac, srcMac, srcMacMask, 0),
    ZEMTA_FIELD("etherType", "eth_type", U16, etherType, etherTypeMask, 0xffff),
    ZEMTA_FIELD("destIp", "ip_dst", Ip4, destIp4, destIp4Mask, 0),
    ZEMTA_FIELD("srcIp", "ip_src", Ip4, srcIp4, srcIp4Mask, 0),
    ZEMTA_FIELD("ipProto", "proto", U8, ipProto, ipProtoMask, 0xff),
    ZEMTA_FIELD("dscp", nullptr, U8, dscp, dscpMask, 0x3f),
    ZEMTA_FIELD("l4SrcPort", "sport", U16, l4SrcPort, l4SrcPortMask, 0xffff),
    ZEMTA_FIELD("l4DestPort", "dport", U16, l4DestPort, l4DestPortMask, 0xffff),
    ZEMTA_FIELD("tunnelId", "tunnel", U32, tunnelId, tunnelIdMask, 0xffffffffu),
};
#undef ZEMTA_FIELD

// A linear search by the decoded name or the short alias; for example, "dst" and "destMac" both
// give the destMac field. Returns nullptr when neither matches.
const MatchField* findMatchField(std::string_view key) {
  for (const auto& f : kMatchFields)
    if (key == f.name || (f.alias && key == f.alias)) return &f;
  return nullptr;
}

// Writes v's bytes at a byte offset with memcpy, which works whatever the field's alignment. T
// fixes how many bytes are written.
template <typename T>
void store(zemtaFlowEntry_t* flow, size_t offset, T v) {
  memcpy(reinterpret_cast<uint8_t*>(flow) + offset, &v, sizeof v);
}

// "value" or "value/mask" into the field of `flow`.
bool setMatch(const MatchField& f, std::string_view text, zemtaFlowEntry_t* flow,
              std::string* err) {
  // Only the first slash splits the value from the mask. "10/0x1f/2" gives the mask text "0x1f/2",
  // which then fails to parse.
  std::string_view value = text, mask;
  bool hasMask = false;
  if (size_t slash = text.find('/'); slash != std::string_view::npos) {
    value = text.substr(0, slash);
    mask = text.substr(slash + 1);
    hasMask = true;
  }
  auto* base = reinterpret_cast<uint8_t*>(flow);
  switch (f.kind) {
    case Kind::Mac: {
      uint8_t v[6], m[6];
      // The mask is set to all ones before parsing, so an absent mask means an exact match. When a
      // mask is given, parseMac overwrites it.
      memcpy(m, kFullMac, 6);
      // Nothing is written into the flow until both parts parse, so a bad mask leaves the field's
      // earlier value and mask as they were.
      if (!parseMac(value, v) || (hasMask && !parseMac(mask, m)))
        return fail(err, std::string("bad MAC address for ") + f.name + ":", text);
      memcpy(base + f.value, v, 6);
      memcpy(base + f.mask, m, 6);
      return true;
    }
    case Kind::Ip4: {
      // Value and mask are the numbers parseIp4 builds, with the first octet in the top byte. Both
      // default to an exact 32-bit match.
      uint32_t v, m = 0xffffffffu;
      if (!parseIp4(value, &v) || (hasMask && !parseIp4(mask, &m)))
        return fail(err, std::string("bad IPv4 address for ") + f.name + ":", text);
      store(flow, f.value, v);
      store(flow, f.mask, m);
      return true;
    }
    default: {
      // The mask defaults to the field's full mask. For example, dscp=10 stores value 10 with mask
      // 0x3f, and vlanId=5 stores mask 0x1fff.
      uint64_t v, m = f.full;
      // The range follows the field's width, so ipProto=256, or 0x10000 for a U16 field, is
      // refused rather than cut short. The mask has the same width bound, not the full-mask bound.
      uint64_t max = f.kind == Kind::U8 ? 0xff : f.kind == Kind::U16 ? 0xffff : 0xffffffffu;
      if (!parseNumber(value, max, &v) || (hasMask && !parseNumber(mask, max, &m)))
        return fail(err, std::string("bad value for ") + f.name + ":", text);
      // The casts lose nothing, because parseNumber has already kept both numbers within max.
      if (f.kind == Kind::U8) {
        store(flow, f.value, static_cast<uint8_t>(v));
        store(flow, f.mask, static_cast<uint8_t>(m));
      } else if (f.kind == Kind::U16) {
        store(flow, f.value, static_cast<uint16_t>(v));
        store(flow, f.mask, static_cast<uint16_t>(m));
      } else {
        store(flow, f.value, static_cast<uint32_t>(v));
        store(flow, f.mask, static_cast<uint32_t>(m));
      }
      return true;
    }
  }
}

// ---- actions ----

bool setArg(const ActionName& s, std::string_view argText, zemtaFlowAction_t* a) {
  *a = zemtaFlowAction_t{s.type, 0, 0};
  // At this point *a holds the type with both arguments 0. An action without an argument is
  // accepted only when no argument text was given, so "pop_vlan:1" fails.
  if (s.arg == ActionArg::None) return argText.empty();
  uint64_t v;
  // A16 actions take 0..0xffff and A32 actions take 0..0xffffffff, in decimal or 0x hex, so
  // "set_vlan:70000" fails here.
  if (!parseNumber(argText, s.arg == ActionArg::A16 ? 0xffff : 0xffffffffu, &v)) return false;
  if (s.arg == ActionArg::A16)
    a->arg16 = static_cast<uint16_t>(v);
  else
    a->arg32 = static_cast<uint32_t>(v);
  return true;
}

// "unknown action "x" (output, setVlan, ...)": the names every action has.
bool unknownAction(std::string* err, std::string_view item) {
  // fail writes the first part of the message. The loop then appends each action's state-file
  // name, with ":N" after each one that takes an argument.
  fail(err, "unknown action", item);
  if (err) {
    *err += " (actions:";
    for (const auto& a : kActionNames) {
      *err += ' ';
      *err += a.name;
      if (a.arg != ActionArg::None) *err += ":N";
    }
    *err += ")";
  }
  return false;
}

bool addAction(zemtaFlowEntry_t* flow, const zemtaFlowAction_t& a, std::string* err) {
  // Refuses to write past the flow's fixed action array. When it refuses, the actions already
  // added stay as they were.
  if (flow->actionCount >= ZEMTA_FLOW_MAX_ACTIONS)
    return fail(err, "more than 19 actions at", "");
  flow->actions[flow->actionCount++] = a;
  return true;
}

// One action as decodeFlow prints it: "output port 3", "pop vlan",
// "action 12 (0x0000, 0x00000000)".
bool parseDecodedAction(std::string_view text, zemtaFlowAction_t* a) {
  // Each table entry's words must be followed either by the end of the text (an action without an
  // argument) or by one blank and the argument. An entry whose words only prefix the text in some
  // other way is passed over, not misread.
  for (const auto& s : kActionNames) {
    std::string_view words = s.words;
    if (!startsWith(text, words)) continue;
    std::string_view rest = text.substr(words.size());
    if (s.arg == ActionArg::None) {
      // An action without an argument must be the whole text, so "drop 3" falls through to the
      // other entries and finally to the raw form.
      if (!rest.empty()) continue;
      return setArg(s, rest, a);
    }
    // Exactly one blank must come before the argument. setArg parses what follows, so a hex
    // argument such as "0x8100" also reads back.
    if (rest.empty() || rest[0] != ' ') continue;
    return setArg(s, rest.substr(1), a);
  }
  // An action type the decoder does not name: its raw fields.
  if (!startsWith(text, "action ")) return false;
  // 7 skips "action ". The rest must look like "12 (0x0000, 0x00000000)", with the closing
  // parenthesis as its last character.
  std::string_view rest = text.substr(7);
  // rfind takes the last ')', so close + 1 equals rest.size() only when that parenthesis ends the
  // text.
  size_t open = rest.find(" (0x"), comma = rest.find(", 0x"), close = rest.rfind(')');
  if (open == std::string_view::npos || comma == std::string_view::npos || close + 1 != rest.size())
    return false;
  uint64_t type, a16, a32;
  // Traced on "12 (0x0000, 0x00000000)": open is 2, so the type is "12". The second field starts
  // at 4 and has length 10-2-2, giving "0x0000". The third starts at 12 and has length 22-10-2,
  // giving "0x00000000". Any 16-bit type is taken, including one the table names.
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
  // "none" means no actions and adds nothing; an empty list also adds nothing.
  if (list == "none") return true;
  while (!list.empty()) {
    // A leading or doubled comma gives an empty item, which no action is named, so it is reported
    // as unknown. A single trailing comma leaves an empty rest and ends the loop.
    size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    // The text after the first colon is the argument: "set_vlan:100" gives the name set_vlan and
    // the argument 100. Without a colon the argument is empty, which only actions without an
    // argument accept.
    size_t colon = item.find(':');
    std::string_view name = item.substr(0, colon);
    std::string_view arg = colon == std::string_view::npos ? std::string_view() : item.substr(colon + 1);
    const ActionName* spec = actionByName(name);
    zemtaFlowAction_t a;
    if (!spec) return unknownAction(err, item);
    if (!setArg(*spec, arg, &a)) return fail(err, "bad argument of action", item);
    if (!addAction(flow, a, err)) return false;
  }
  return true;
}

// ---- the decoded flow text ----

// A cursor over decodeFlow's text, which has single blanks between words.
struct Cursor {
  // The unread rest of the text. Each step that succeeds removes what it consumed; a failed
  // literal leaves the text untouched.
  std::string_view s;
  bool literal(std::string_view lit) {
    if (!startsWith(s, lit)) return false;
    s.remove_prefix(lit.size());
    return true;
  }
  // Returns the text up to the next blank without consuming that blank, so the caller's next
  // literal must start with " ". At the end of the text it returns and consumes all that is left.
  std::string_view word() {
    size_t end = s.find(' ');
    std::string_view w = s.substr(0, end);
    s.remove_prefix(end == std::string_view::npos ? s.size() : end);
    return w;
  }
  // Reads one word as a number. The word is consumed even when parsing fails.
  bool number(uint64_t max, uint64_t* v) { return parseNumber(word(), max, v); }
};

// Parses in a fixed order: table and priority, then the match list or " any", then the optional
// gotoTable, groupId, clear actions and cookie sections in that order, then the actions, idleTime
// and hardTime. hardTime must end the text.
bool parseDecodedFlow(std::string_view text, zemtaFlowEntry_t* f, std::string* err) {
  Cursor c{text};
  uint64_t v;
  // Each error quotes only the start of the text: at most 24 characters here, and 40 for the
  // priority and match checks.
  if (!c.literal("tableId = ") || !c.number(0xffffffffu, &v))
    return fail(err, "bad table ID in", text.substr(0, 24));
  f->tableId = static_cast<uint32_t>(v);
  if (!c.literal(" priority = ") || !c.number(0xffffffffu, &v))
    return fail(err, "bad priority in", text.substr(0, 40));
  f->priority = static_cast<uint32_t>(v);
  if (!c.literal(" match:")) return fail(err, "no \"match:\" in", text.substr(0, 40));
  // " any" stands for a flow that matches no field. Otherwise each field is " name = value" or "
  // name = value/mask", and the loop ends at the first " |" or when no blank follows.
  if (!c.literal(" any")) {
    while (c.literal(" ")) {
      std::string_view name = c.word();
      const MatchField* mf = findMatchField(name);
      // A known name that is not followed by " = " is also reported as an unknown match field.
      if (!mf || !c.literal(" = ")) return fail(err, "unknown match field", name);
      if (!setMatch(*mf, c.word(), f, err)) return false;
      // Stops before the section separator so the optional sections below can consume " | ...".
      // Without the break, literal(" ") would eat the blank and the next word read would be "|".
      if (startsWith(c.s, " |")) break;
    }
  }
  // Each optional section is tried once, in this order. A section that appears out of order is not
  // consumed, and the check for "| actions:" then fails.
  if (c.literal(" | gotoTable = ")) {
    if (!c.number(0xffffffffu, &v)) return fail(err, "bad gotoTable in", text);
    f->gotoTableId = static_cast<uint32_t>(v);
  }
  if (c.literal(" | groupId = ")) {
    if (!c.number(0xffffffffu, &v)) return fail(err, "bad groupId in", text);
    f->groupId = static_cast<uint32_t>(v);
    // Finding the section is what sets the valid flag, so "groupId = 0" still marks the group as
    // valid.
    f->flags |= ZEMTA_FLOW_FLAG_GROUP_VALID;
  }
  if (c.literal(" | clear actions")) f->flags |= ZEMTA_FLOW_FLAG_CLEAR_ACTIONS;
  if (c.literal(" | cookie = ")) {
    // The cookie is the only 64-bit field, so its bound is the whole uint64_t range.
    if (!c.number(~0ull, &v)) return fail(err, "bad cookie in", text);
    f->cookie = v;
  }
  if (!c.literal(" | actions: ")) return fail(err, "no \"| actions:\" in", text);
  // The action list is cut at " | idleTime = " rather than read word by word, because action texts
  // contain blanks and commas. 14 is that marker's length.
  size_t end = c.s.find(" | idleTime = ");
  if (end == std::string_view::npos) return fail(err, "no \"| idleTime =\" in", text);
  std::string_view actions = c.s.substr(0, end);
  c.s.remove_prefix(end + 14);
  if (actions != "none") {
    while (!actions.empty()) {
      // A raw action's text has a comma of its own: "action 12 (0x0000, 0x00000000)".
      size_t from = startsWith(actions, "action ") ? actions.find(')') : 0;
      size_t comma = from == std::string_view::npos ? from : actions.find(", ", from);
      std::string_view item = actions.substr(0, comma);
      // Items are separated by ", ", and adding 2 skips both characters.
      actions = comma == std::string_view::npos ? std::string_view() : actions.substr(comma + 2);
      zemtaFlowAction_t a;
      if (!parseDecodedAction(item, &a)) return fail(err, "unknown action", item);
      if (!addAction(f, a, err)) return false;
    }
  }
  // The idleTime marker was removed together with the actions, so only the number is read here.
  if (!c.number(0xffffffffu, &v)) return fail(err, "bad idleTime in", text);
  f->idleTime = static_cast<uint32_t>(v);
  // hardTime must be the last thing in the text; any trailing text makes the whole flow fail.
  if (!c.literal(" hardTime = ") || !c.number(0xffffffffu, &v) || !c.s.empty())
    return fail(err, "bad hardTime in", text);
  f->hardTime = static_cast<uint32_t>(v);
  return true;
}

// ---- the short flow form ----

bool setU32(std::string_view value, uint32_t* out, std::string_view word, std::string* err) {
  // Parses up to 32 bits into out. On failure out is left as it was, and the error quotes the
  // whole key=value word.
  uint64_t v;
  if (!parseNumber(value, 0xffffffffu, &v)) return fail(err, "bad number in", word);
  *out = static_cast<uint32_t>(v);
  return true;
}

// Reads words separated by blanks. Bare words are flags or actions without an argument, and
// key=value words set fields, matches or actions. Words may come in any order, and a later word
// overwrites an earlier one, except actions, which append. table= is the only required word.
bool parseShortFlow(std::string_view text, zemtaFlowEntry_t* f, std::string* err) {
  KeyValue kv;
  bool haveTable = false;
  while (nextWord(&text, &kv)) {
    std::string_view k = kv.key, val = kv.value;
    // Both of nextWord's views point into the same text, so this spans from the key's start to the
    // value's end, that is, the whole "key=value". It is used only in error messages.
    std::string_view word(k.data(), kv.hasValue ? static_cast<size_t>(val.data() + val.size() - k.data())
                                                : k.size());
    if (!kv.hasValue) {
      if (k == "clear" || k == "clear_actions") {
        f->flags |= ZEMTA_FLOW_FLAG_CLEAR_ACTIONS;
        continue;
      }
      zemtaFlowAction_t a;
      bool found = false;
      // A bare word is an action only if that action takes no argument, so "output" alone is
      // unknown while "drop" adds a drop action.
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
      haveTable = true;
    } else if (k == "priority" || k == "prio") {
      ok = setU32(val, &f->priority, word, err);
    } else if (k == "vlan") {
      // A VLAN number matches frames tagged with it; "none" untagged ones.
      uint64_t vlan;
      // "none" compares only the 0x1000 bit and requires it to be clear. A number sets that bit as
      // well: vlan=100 stores vlanId 0x1064 with mask 0x1fff, so both the bit and the 12-bit ID
      // must match.
      if (val == "none") {
        f->vlanId = 0;
        f->vlanIdMask = 0x1000;
      } else if (parseNumber(val, 4095, &vlan)) {
        f->vlanId = static_cast<uint16_t>(0x1000 | vlan);
        f->vlanIdMask = 0x1fff;
      } else {
        return fail(err, "bad VLAN (0-4095 or none) in", word);
      }
    } else if (k == "port") {
      // port= is a short key for the inPort match, entry 1 of kMatchFields, and takes a value/mask
      // just as in_port= does.
      ok = setMatch(kMatchFields[1], val, f, err);
    } else if (k == "goto" || k == "gotoTable") {
      ok = setU32(val, &f->gotoTableId, word, err);
    } else if (k == "group" || k == "groupId") {
      ok = setU32(val, &f->groupId, word, err);
      f->flags |= ZEMTA_FLOW_FLAG_GROUP_VALID;
    } else if (k == "cookie") {
      uint64_t v;
      // The cookie takes the whole 64-bit range.
      if (!parseNumber(val, ~0ull, &v)) return fail(err, "bad cookie in", word);
      f->cookie = v;
    } else if (k == "idle" || k == "idleTime") {
      ok = setU32(val, &f->idleTime, word, err);
    } else if (k == "hard" || k == "hardTime") {
      ok = setU32(val, &f->hardTime, word, err);
    } else if (k == "actions") {
      // actions= may appear more than once. Each list appends to the actions already added by bare
      // words or by earlier keys.
      ok = parseShortActions(val, f, err);
    } else if (const MatchField* mf = findMatchField(k)) {
      ok = setMatch(*mf, val, f, err);
    } else {
      // "output=3" for "actions=output:3", and so on for each action.
      const ActionName* spec = actionByName(k);
      // Actions without an argument are refused in key=value form, so "drop=1" is reported as an
      // unknown key.
      if (spec && spec->arg == ActionArg::None) spec = nullptr;
      zemtaFlowAction_t a;
      if (!spec) return fail(err, "unknown key", word);
      if (!setArg(*spec, val, &a)) return fail(err, "bad argument in", word);
      ok = addAction(f, a, err);
    }
    if (!ok) return false;
  }
  // On this and every other failure the flow is left partly filled, so the caller must not use it
  // when false is returned.
  if (!haveTable) return fail(err, "no table= in", "");
  return true;
}

// ---- groups and buckets ----

struct GroupTypeName {
  uint32_t type;
  const char* name;
  const char* alias;
};
// type= accepts either spelling of a group type, for example "ecmp" or "ecmpSelect".
const GroupTypeName kGroupTypes[] = {
    {ZEMTA_GROUP_L2_INTERFACE, "l2-interface", "l2Interface"},
    {ZEMTA_GROUP_L2_MULTICAST, "l2-multicast", "l2Multicast"},
    {ZEMTA_GROUP_L3_UNICAST, "l3-unicast", "l3Unicast"},
    {ZEMTA_GROUP_ECMP_SELECT, "ecmp", "ecmpSelect"},
};

// Packs a group ID: the type goes at groupid::kTypeShift, an L2 interface group adds its VLAN and
// port, and any other type adds only its index. Returns false when a part exceeds its mask,
// leaving *id unchanged.
bool makeGroupId(uint32_t type, uint64_t vlan, uint64_t port, uint64_t index, uint32_t* id) {
  namespace gid = groupid;
  if (type == ZEMTA_GROUP_L2_INTERFACE) {
    if (vlan > gid::kVlanMask || port > gid::kPortMask) return false;
    *id = type << gid::kTypeShift | static_cast<uint32_t>(vlan) << gid::kVlanShift |
          static_cast<uint32_t>(port);
  } else {
    if (index > gid::kIndexMask) return false;
    *id = type << gid::kTypeShift | static_cast<uint32_t>(index);
  }
  return true;
}

// decodeGroup's text: "L2 interface, VLAN 100, port 1", "ECMP select, index 7".
bool parseDecodedGroup(std::string_view text, uint32_t* id) {
  // Tries each type's name as a prefix that must be followed by ", ". Only the L2 interface type
  // carries a VLAN and a port; every other type carries an index.
  for (uint32_t type = 0; type <= ZEMTA_GROUP_TYPE_MAX; ++type) {
    std::string_view name = groupTypeName(type);
    if (!startsWith(text, name) || !startsWith(text.substr(name.size()), ", ")) continue;
    Cursor c{text.substr(name.size())};
    uint64_t a, b = 0;
    if (type == ZEMTA_GROUP_L2_INTERFACE) {
      // The VLAN runs up to the next comma and must fit in 12 bits. The cursor then moves to that
      // comma so that ", port " can follow.
      if (!c.literal(", VLAN ") || !parseNumber(c.s.substr(0, c.s.find(',')), 0xfff, &a)) return false;
      c.s.remove_prefix(c.s.find(',') == std::string_view::npos ? c.s.size() : c.s.find(','));
      if (!c.literal(", port ") || !parseNumber(c.s, 0xffff, &b)) return false;
      return makeGroupId(type, a, b, 0, id);
    }
    if (!c.literal(", index ") || !parseNumber(c.s, groupid::kIndexMask, &a)) return false;
    return makeGroupId(type, 0, 0, a, id);
  }
  // Types the loop does not name are read as "unknown type T, index I". T is limited to 4 bits and
  // packed directly with the index.
  if (startsWith(text, "unknown type ")) {
    Cursor c{text.substr(13)};
    size_t comma = c.s.find(',');
    uint64_t type, index;
    if (comma == std::string_view::npos || !parseNumber(c.s.substr(0, comma), 0xf, &type)) return false;
    c.s.remove_prefix(comma);
    if (!c.literal(", index ") || !parseNumber(c.s, groupid::kIndexMask, &index)) return false;
    *id = static_cast<uint32_t>(type) << groupid::kTypeShift | static_cast<uint32_t>(index);
    return true;
  }
  return false;
}

// decodeBucket's text for a bucket of group `groupId`.
bool parseDecodedBucket(std::string_view text, uint32_t groupId, zemtaGroupBucketEntry_t* b,
                        std::string* err) {
  Cursor c{text};
  uint64_t v;
  // Reads "bucket N:" and then the fields for the group's type, which is taken from groupId. The
  // fields must come in order and nothing may follow them.
  if (!c.literal("bucket ")) return fail(err, "not a bucket:", text);
  size_t colon = c.s.find(':');
  if (colon == std::string_view::npos || !parseNumber(c.s.substr(0, colon), 0xffffffffu, &v))
    return fail(err, "bad bucket index in", text);
  b->groupId = groupId;
  b->bucketIndex = static_cast<uint32_t>(v);
  c.s.remove_prefix(colon + 1);
  // num consumes a lead literal and the number that runs up to the next comma (or the end). It
  // leaves the cursor on that comma, ready for the next lead.
  auto num = [&](std::string_view lead, uint64_t max, uint64_t* out) {
    if (!c.literal(lead)) return false;
    size_t end = c.s.find(',');
    bool ok = parseNumber(c.s.substr(0, end), max, out);
    c.s.remove_prefix(end == std::string_view::npos ? c.s.size() : end);
    return ok;
  };
  // mac takes exactly 17 characters: six two-digit groups and five colons.
  auto mac = [&](std::string_view lead, uint8_t* out) {
    if (!c.literal(lead) || c.s.size() < 17) return false;
    bool ok = parseMac(c.s.substr(0, 17), out);
    c.s.remove_prefix(17);
    return ok;
  };
  bool ok = false;
  switch (groupid::type(groupId)) {
    case ZEMTA_GROUP_L2_INTERFACE:
      ok = num(" output port ", 0xffffffffu, &v);
      b->outputPort = static_cast<uint32_t>(v);
      // The text must end in ", untagged" or ", tagged". Untagged sets popVlanTag; tagged leaves
      // it 0.
      if (ok && c.literal(", untagged"))
        b->popVlanTag = 1;
      else
        ok = ok && c.literal(", tagged");
      break;
    case ZEMTA_GROUP_L2_MULTICAST:
    case ZEMTA_GROUP_ECMP_SELECT:
      ok = num(" group ", 0xffffffffu, &v);
      b->referenceGroupId = static_cast<uint32_t>(v);
      // Multicast and ECMP buckets both carry the group reference; only ECMP adds ", weight N".
      if (ok && groupid::type(groupId) == ZEMTA_GROUP_ECMP_SELECT) {
        ok = num(", weight ", 0xffffffffu, &v);
        b->weight = static_cast<uint32_t>(v);
      }
      break;
    case ZEMTA_GROUP_L3_UNICAST:
      ok = num(" group ", 0xffffffffu, &v);
      b->referenceGroupId = static_cast<uint32_t>(v);
      ok = ok && num(", set VLAN ", 0xffff, &v);
      b->vlanId = static_cast<uint16_t>(v);
      ok = ok && mac(", src MAC ", b->srcMac) && mac(", dst MAC ", b->dstMac);
      // The MTU is optional and is read only when its lead is present.
      if (ok && startsWith(c.s, ", MTU ")) {
        ok = num(", MTU ", 0xffffffffu, &v);
        b->mtu = static_cast<uint32_t>(v);
      }
      break;
    default:
      return fail(err, "bucket of a group of unknown type:", text);
  }
  if (!ok || !c.s.empty()) return fail(err, "bad bucket text", text);
  return true;
}

}  // namespace

// Skips leading whitespace, takes the next run of non-whitespace characters and splits it at its
// first '='. Returns false only when nothing but whitespace is left. key and value are views into
// *rest's text and live only as long as that text.
bool nextWord(std::string_view* rest, KeyValue* kv) {
  std::string_view& s = *rest;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  if (s.empty()) return false;
  size_t end = 0;
  while (end < s.size() && s[end] != ' ' && s[end] != '\t' && s[end] != '\r' && s[end] != '\n') ++end;
  std::string_view word = s.substr(0, end);
  s.remove_prefix(end);
  size_t eq = word.find('=');
  // "vlan=" has an empty value, while "vlan" has none. "a=b=c" gives the key a and the value
  // "b=c".
  kv->hasValue = eq != std::string_view::npos;
  kv->key = word.substr(0, eq);
  kv->value = kv->hasValue ? word.substr(eq + 1) : std::string_view();
  return true;
}

// Accepts decimal, or hex with a 0x or 0X prefix. No sign, blanks or trailing text are allowed,
// and the result must not exceed max.
bool parseNumber(std::string_view text, uint64_t max, uint64_t* out) {
  int base = 10;
  // The prefix counts only when at least one digit follows it, so "0x" alone stays in base 10 and
  // fails at the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return false;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  // from_chars reports values above 64 bits as out of range, and v > max narrows the result to the
  // caller's width: parseNumber("256", 255, ...) fails.
  if (ec != std::errc() || p != text.data() + text.size() || v > max) return false;
  *out = v;
  return true;
}

bool parseMac(std::string_view text, uint8_t out[6]) {
  // Six groups of one or two hex digits joined by colons, nothing else (no
  // blanks or signs, which a scanf conversion would let through).
  uint8_t b[6];
  size_t pos = 0;
  for (int i = 0; i < 6; ++i) {
    // A colon must come between each two groups.
    if (i > 0 && (pos >= text.size() || text[pos++] != ':')) return false;
    int value = 0, digits = 0;
    // A group has at most two hex digits, so "123:..." stops after "12" and then fails where it
    // expects a colon.
    for (; pos < text.size() && digits < 2; ++pos, ++digits) {
      char c = text[pos];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) break;
      value = value * 16 + d;
    }
    if (digits == 0) return false;
    b[i] = static_cast<uint8_t>(value);
  }
  // Any text after the sixth group rejects the whole address; out is written only on success.
  if (pos != text.size()) return false;
  memcpy(out, b, sizeof b);
  return true;
}

bool parseIp4(std::string_view text, uint32_t* out) {
  uint32_t ip = 0;
  for (int i = 0; i < 4; ++i) {
    // The first three octets end at the next dot and the fourth at the end of the text, so
    // "1.2.3.4.5" leaves a last part "4.5", which fails to parse.
    size_t dot = i < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return false;
    uint64_t octet;
    std::string_view part = text.substr(0, dot);
    // Octets have up to three decimal digits and must be 0..255. A "0x" part is refused here
    // because parseNumber would read it as hex. Leading zeros are read as decimal: "010" is 10.
    if (part.size() > 3 || startsWith(part, "0x") || !parseNumber(part, 255, &octet)) return false;
    ip = ip << 8 | static_cast<uint32_t>(octet);
    text.remove_prefix(i < 3 ? dot + 1 : dot);
  }
  *out = ip;
  return true;
}

// Sets one match field by name or alias. *known tells the caller whether the key was a match field
// at all, so a false return with known false means the key belongs elsewhere, not that its value
// was bad.
bool parseFlowMatchField(std::string_view key, std::string_view value, zemtaFlowEntry_t* flow,
                         bool* known, std::string* err) {
  const MatchField* mf = findMatchField(key);
  *known = mf != nullptr;
  return mf && setMatch(*mf, value, flow, err);
}

bool parseFlow(std::string_view text, zemtaFlowEntry_t* flow, std::string* err) {
  // The flow is zeroed first, so every mask the text does not set is 0 and its field is not
  // matched.
  memset(flow, 0, sizeof *flow);
  text = trim(text);
  if (startsWith(text, "-- ")) text.remove_prefix(3);  // a line as calvost prints it
  // Text that starts with "tableId = " is read as the decoded form, strictly; anything else is
  // read as the short key=value form.
  if (startsWith(text, "tableId = ")) return parseDecodedFlow(text, flow, err);
  return parseShortFlow(text, flow, err);
}

// Tries three forms in turn: the decoded group text, a bare number taken as the whole ID, and then
// key=value words.
bool parseGroup(std::string_view text, uint32_t* groupId, std::string* err) {
  text = trim(text);
  if (parseDecodedGroup(text, groupId)) return true;
  uint64_t v;
  if (parseNumber(text, 0xffffffffu, &v)) {
    *groupId = static_cast<uint32_t>(v);
    return true;
  }
  KeyValue kv;
  const GroupTypeName* type = nullptr;
  uint64_t vlan = 0, port = 0, index = 0;
  bool haveId = false;
  std::string_view all = text;
  while (nextWord(&text, &kv)) {
    bool ok = kv.hasValue;
    // id= or group= gives the ID outright and may not be combined with type=; the checks after the
    // loop enforce this.
    if (kv.key == "id" || kv.key == "group") {
      ok = ok && parseNumber(kv.value, 0xffffffffu, &v);
      *groupId = static_cast<uint32_t>(v);
      haveId = true;
    } else if (kv.key == "type") {
      for (const auto& t : kGroupTypes)
        if (kv.value == t.name || kv.value == t.alias) type = &t;
      // An unknown type name leaves type null, so the word fails.
      ok = ok && type;
    } else if (kv.key == "vlan") {
      ok = ok && parseNumber(kv.value, groupid::kVlanMask, &vlan);
    } else if (kv.key == "port") {
      ok = ok && parseNumber(kv.value, groupid::kPortMask, &port);
    } else if (kv.key == "index") {
      ok = ok && parseNumber(kv.value, groupid::kIndexMask, &index);
    } else {
      ok = false;
    }
    if (!ok) return fail(err, "bad group word", kv.key);
  }
  // An ID alone is accepted as it stands. type= with vlan= and port= (L2 interface) or with index=
  // builds the ID. Giving both an ID and a type, or neither, is an error.
  if (haveId && !type) return true;
  if (!type || haveId) return fail(err, "give a group ID or type= with its fields:", all);
  if (!makeGroupId(type->type, vlan, port, index, groupId)) return fail(err, "bad group", all);
  return true;
}

bool parseBucket(std::string_view text, uint32_t groupId, zemtaGroupBucketEntry_t* b,
                 std::string* err) {
  // Zeroed first, so any field the text leaves out is 0, including popVlanTag, which then means
  // tagged.
  memset(b, 0, sizeof *b);
  text = trim(text);
  // The decoded bucket text does not carry its group, so it depends on the groupId the caller
  // passes.
  if (startsWith(text, "bucket ")) {
    if (groupId == 0 && groupid::type(groupId) == ZEMTA_GROUP_L2_INTERFACE)
      return fail(err, "a bucket text needs its group:", text);
    return parseDecodedBucket(text, groupId, b, err);
  }
  b->groupId = groupId;
  KeyValue kv;
  // A nonzero groupId from the caller counts as the group; otherwise a group= word is required.
  bool haveGroup = groupId != 0;
  while (nextWord(&text, &kv)) {
    uint64_t v = 0;
    bool ok = true;
    if (!kv.hasValue) {
      // Bare flags: untagged or pop sets popVlanTag and tagged clears it. The last one given wins.
      if (kv.key == "untagged" || kv.key == "pop") {
        b->popVlanTag = 1;
      } else if (kv.key == "tagged") {
        b->popVlanTag = 0;
      } else {
        ok = false;
      }
    } else if (kv.key == "group") {
      ok = parseNumber(kv.value, 0xffffffffu, &v);
      b->groupId = static_cast<uint32_t>(v);
      haveGroup = true;
    } else if (kv.key == "index" || kv.key == "bucket") {
      ok = parseNumber(kv.value, 0xffffffffu, &v);
      b->bucketIndex = static_cast<uint32_t>(v);
    } else if (kv.key == "port" || kv.key == "output") {
      ok = parseNumber(kv.value, 0xffffffffu, &v);
      b->outputPort = static_cast<uint32_t>(v);
    } else if (kv.key == "ref") {
      ok = parseNumber(kv.value, 0xffffffffu, &v);
      b->referenceGroupId = static_cast<uint32_t>(v);
    } else if (kv.key == "vlan") {
      // The bucket's VLAN takes any 16-bit number, unlike the 0..4095 that the short flow form
      // allows.
      ok = parseNumber(kv.value, 0xffff, &v);
      b->vlanId = static_cast<uint16_t>(v);
    } else if (kv.key == "src") {
      ok = parseMac(kv.value, b->srcMac);
    } else if (kv.key == "dst") {
      ok = parseMac(kv.value, b->dstMac);
    } else if (kv.key == "mtu") {
      ok = parseNumber(kv.value, 0xffffffffu, &v);
      b->mtu = static_cast<uint32_t>(v);
    } else if (kv.key == "weight") {
      ok = parseNumber(kv.value, 0xffffffffu, &v);
      b->weight = static_cast<uint32_t>(v);
    } else {
      ok = false;
    }
    if (!ok) return fail(err, "bad bucket word", kv.key);
  }
  if (!haveGroup) return fail(err, "no group= in bucket", "");
  return true;
}

}  // namespace zemta
