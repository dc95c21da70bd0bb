// SPDX-License-Identifier: Apache-2.0
#include "decode.h"

#include "actions.h"
#include "flow_fields.h"

#include <array>
#include <charconv>
#include <cstring>
#include <iterator>
#include <utility>

namespace zemta {
namespace {

// Renders flow entries, group IDs and group buckets as text into caller buffers, cutting long text
// the way snprintf does. Each public decode call hands a writer lambda to decodeInto. decodeInto
// runs it straight into the caller's buffer when that buffer can hold the record's longest text,
// and into a stack scratch buffer otherwise. The writers append through TextOut, which never
// checks bounds, so each bound constant must cover the longest text its writer can produce. Flow
// match fields are printed by a fold over the indices of the flowfields table, so each field's
// offsets and formats are fixed at compile time.
constexpr size_t kFlowTextMax = kFlowTextBase + kFlowTextPerAction * ZEMTA_FLOW_MAX_ACTIONS;

// Two lowercase hex digits for every byte value, so a byte is one copy.
constexpr std::array<char, 512> kHexPairs = [] {
  // Byte v's two digits sit at 2v and 2v+1; for example 0xab (171) is at 342 and 343 as 'a', 'b'.
  std::array<char, 512> t{};
  constexpr char digits[] = "0123456789abcdef";
  for (int i = 0; i < 256; ++i) {
    t[2 * i] = digits[i >> 4];
    t[2 * i + 1] = digits[i & 15];
  }
  return t;
}();

// Writes text forward from a pointer that the caller has given room for the
// longest text (the bounds above): no format strings, no checks per
// piece. The cut to the caller's buffer happens once, at the end.
class TextOut {
 public:
  explicit TextOut(char* p) : p_(p), start_(p) {}

  template <size_t N>
  void lit(const char (&s)[N]) {
    // N - 1 leaves out the literal's terminating NUL, so the text stays unterminated until
    // decodeInto adds one.
    memcpy(p_, s, N - 1);
    p_ += N - 1;
  }
  void str(const char* s) { str(s, strlen(s)); }
  void str(const char* s, size_t n) {
    memcpy(p_, s, n);
    p_ += n;
  }
  // 20 characters hold the longest uint64_t, 18446744073709551615, so to_chars always has room.
  void dec(uint64_t v) { p_ = std::to_chars(p_, p_ + 20, v).ptr; }
  void hexByte(uint8_t v) {
    memcpy(p_, &kHexPairs[2u * v], 2);
    p_ += 2;
  }
  // Zero-padded to `bytes` bytes, like %0*x.
  void hexFixed(uint32_t v, int bytes) {
    // bytes counts bytes, not digits, and the most significant byte comes first: hexFixed(0x1a, 2)
    // writes 00 then 1a, giving 001a.
    for (int i = bytes - 1; i >= 0; --i) hexByte(static_cast<uint8_t>(v >> (8 * i)));
  }
  void hex16(uint32_t v) { hexFixed(v, 2); }
  void hex32(uint32_t v) { hexFixed(v, 4); }
  // Without padding, like %x.
  void hex(uint64_t v) { p_ = std::to_chars(p_, p_ + 16, v, 16).ptr; }
  void mac(const uint8_t* m) {
    hexByte(m[0]);
    for (int i = 1; i < 6; ++i) {
      *p_++ = ':';
      hexByte(m[i]);
    }
  }
  void ip4(uint32_t v) {
    // The top byte comes first, so 0xc0000201 prints as 192.0.2.1.
    dec(v >> 24);
    *p_++ = '.';
    dec((v >> 16) & 0xff);
    *p_++ = '.';
    dec((v >> 8) & 0xff);
    *p_++ = '.';
    dec(v & 0xff);
  }

  size_t length() const { return static_cast<size_t>(p_ - start_); }

 private:
  char* p_;
  char* start_;
};

// Decodes into buf directly when it can hold the longest text this record
// can give (`bound`), otherwise into a scratch buffer, then keeps what fits,
// as snprintf would: the text is cut, stays terminated, and the cut is
// reported.
template <size_t Max, typename Write>
int32_t decodeInto(char* buf, int32_t size, size_t bound, Write&& write) {
  if (buf == nullptr || size <= 0) return ZEMTA_E_PARAM;
  size_t room = static_cast<size_t>(size);
  // On this path the writer goes straight into buf, and the terminator goes right after the text.
  if (room >= bound) {
    TextOut out(buf);
    write(out);
    buf[out.length()] = '\0';
    return ZEMTA_E_NONE;
  }
  // Max sizes the scratch buffer. For flows it is the bound at the full action count, which the
  // clamped count never exceeds.
  char scratch[Max];
  TextOut out(scratch);
  write(out);
  size_t len = out.length();
  // The test len < room leaves a byte for the terminator. With size 10, a 9-character text is kept
  // whole. A 10- or 12-character text keeps its first 9 characters and returns ZEMTA_E_FULL.
  if (len < room) {
    memcpy(buf, scratch, len);
    buf[len] = '\0';
    return ZEMTA_E_NONE;
  }
  memcpy(buf, scratch, room - 1);
  buf[room - 1] = '\0';
  return ZEMTA_E_FULL;
}

uint32_t actionCount(const zemtaFlowEntry_t& f) {
  // Clamping keeps the action loop inside the actions array and keeps decodeFlow's bound at or
  // below kFlowTextMax.
  return f.actionCount < ZEMTA_FLOW_MAX_ACTIONS ? f.actionCount : ZEMTA_FLOW_MAX_ACTIONS;
}

void addAction(TextOut& out, const zemtaFlowAction_t& a) {
  const ActionName* n = actionByType(a.type);
  // An action type with no entry in the action table prints its number and both raw arguments as
  // fixed-width hex.
  if (!n) {
    out.lit("action ");
    out.dec(a.type);
    out.lit(" (0x");
    out.hex16(a.arg16);
    out.lit(", 0x");
    out.hex32(a.arg32);
    out.lit(")");
    return;
  }
  out.str(n->words);
  // Actions without an argument print their words alone. For the rest, the value actionArg
  // extracts is printed in the format the entry's ArgText names.
  if (n->arg == ActionArg::None) return;
  uint32_t v = actionArg(*n, a);
  switch (n->text) {
    case ArgText::Dec: out.lit(" "); out.dec(v); break;
    case ArgText::Hex16: out.lit(" 0x"); out.hex16(v); break;
    case ArgText::Hex32: out.lit(" 0x"); out.hex32(v); break;
  }
}

// One match field of the table, with its offsets, kind and formats known
// at compile time: the walk prints millions of flows, and a loop that looked
// each of them up would cost twice the time of the text itself.
template <size_t I, bool kMask>
[[gnu::always_inline]] inline void writeMatchPart(TextOut& out, const zemtaFlowEntry_t& f) {
  using flowfields::Text;
  static constexpr const flowfields::MatchField& M = flowfields::kMatchFields[I];
  // kMask picks the mask's offset and format instead of the value's, so one template prints both
  // halves of "value/mask".
  constexpr uint16_t offset = kMask ? M.mask : M.value;
  constexpr Text text = kMask ? M.maskText : M.valueText;
  if constexpr (M.kind == flowfields::Kind::Mac) {
    out.mac(flowfields::bytes(f, offset));
  } else {
    uint32_t v = flowfields::number(f, offset, M.kind);
    if constexpr (text == Text::Dec) {
      out.dec(v);
    } else if constexpr (text == Text::Address) {
      out.ip4(v);
    } else {
      out.lit("0x");
      if constexpr (text == Text::Hex) out.hex(v);
      if constexpr (text == Text::Hex8) out.hexByte(static_cast<uint8_t>(v));
      if constexpr (text == Text::Hex16) out.hex16(v);
    }
  }
}

template <size_t I>
[[gnu::always_inline]] inline bool writeMatch(TextOut& out, const zemtaFlowEntry_t& f) {
  static constexpr const flowfields::MatchField& M = flowfields::kMatchFields[I];
  // A field the entry does not match on prints nothing and does not count toward any.
  if (!flowfields::matches(f, M)) return false;
  out.lit(" ");
  out.str(M.name, M.nameLength);
  out.lit(" = ");
  writeMatchPart<I, false>(out, f);
  out.lit("/");
  writeMatchPart<I, true>(out, f);
  return true;
}

template <size_t... I>
bool writeMatches(TextOut& out, const zemtaFlowEntry_t& f, std::index_sequence<I...>) {
  // writeMatch sits to the left of || so it still runs for every field once any is already true.
  bool any = false;
  ((any = writeMatch<I>(out, f) || any), ...);  // the comma keeps the table's order
  return any;
}

void writeFlow(TextOut& out, const zemtaFlowEntry_t& f) {
  out.lit("tableId = ");
  out.dec(f.tableId);
  out.lit(" priority = ");
  out.dec(f.priority);
  out.lit(" match:");
  bool any = writeMatches(out, f, std::make_index_sequence<std::size(flowfields::kMatchFields)>());
  // An entry with no match fields prints "match: any".
  if (!any) out.lit(" any");
  if (f.gotoTableId) {
    out.lit(" | gotoTable = ");
    out.dec(f.gotoTableId);
  }
  // Group 0 still prints when the flag marks it valid.
  if (f.groupId || (f.flags & ZEMTA_FLOW_FLAG_GROUP_VALID)) {
    out.lit(" | groupId = 0x");
    out.hex32(f.groupId);
  }
  if (f.flags & ZEMTA_FLOW_FLAG_CLEAR_ACTIONS) out.lit(" | clear actions");
  if (f.cookie) {
    out.lit(" | cookie = 0x");
    out.hex(f.cookie);
  }
  out.lit(" | actions:");
  uint32_t n = actionCount(f);
  if (n == 0) out.lit(" none");
  for (uint32_t i = 0; i < n; ++i) {
    // Actions are joined as " a, b, c": a space before the first action, and a comma and space
    // before each of the rest.
    if (i)
      out.lit(", ");
    else
      out.lit(" ");
    addAction(out, f.actions[i]);
  }
  out.lit(" | idleTime = ");
  out.dec(f.idleTime);
  out.lit(" hardTime = ");
  out.dec(f.hardTime);
}

void writeGroup(TextOut& out, uint32_t id) {
  uint32_t type = groupid::type(id);
  const char* name = groupTypeName(type);
  // An L2 interface group prints the VLAN and port taken from its ID, with no index. Any other
  // type prints its index, and its type by number when groupTypeName has no name for it.
  if (type == ZEMTA_GROUP_L2_INTERFACE) {
    out.str(name);
    out.lit(", VLAN ");
    out.dec(groupid::vlan(id));
    out.lit(", port ");
    out.dec(groupid::port(id));
    return;
  }
  if (name) {
    out.str(name);
  } else {
    out.lit("unknown type ");
    out.dec(type);
  }
  out.lit(", index ");
  out.dec(groupid::index(id));
}

void writeBucket(TextOut& out, const zemtaGroupBucketEntry_t& b) {
  out.lit("bucket ");
  out.dec(b.bucketIndex);
  out.lit(":");
  switch (groupid::type(b.groupId)) {
    case ZEMTA_GROUP_L2_INTERFACE:
      out.lit(" output port ");
      // An output port of 0 falls back to the port encoded in the group ID.
      out.dec(b.outputPort ? b.outputPort : groupid::port(b.groupId));
      if (b.popVlanTag)
        out.lit(", untagged");
      else
        out.lit(", tagged");
      break;
    case ZEMTA_GROUP_L2_MULTICAST:
      out.lit(" group 0x");
      out.hex32(b.referenceGroupId);
      break;
    case ZEMTA_GROUP_L3_UNICAST:
      out.lit(" group 0x");
      out.hex32(b.referenceGroupId);
      out.lit(", set VLAN ");
      out.dec(b.vlanId);
      out.lit(", src MAC ");
      out.mac(b.srcMac);
      out.lit(", dst MAC ");
      out.mac(b.dstMac);
      // An MTU of 0 is left out of the text.
      if (b.mtu) {
        out.lit(", MTU ");
        out.dec(b.mtu);
      }
      break;
    case ZEMTA_GROUP_ECMP_SELECT:
      out.lit(" group 0x");
      out.hex32(b.referenceGroupId);
      out.lit(", weight ");
      out.dec(b.weight);
      break;
    default:
      out.lit(" group type ");
      out.dec(groupid::type(b.groupId));
      break;
  }
}

}  // namespace

int32_t decodeFlow(const zemtaFlowEntry_t& f, char* buf, int32_t size) {
  // The bound grows with the clamped action count, so a flow with few actions is written straight
  // into a buffer shorter than kFlowTextMax.
  return decodeInto<kFlowTextMax>(buf, size, kFlowTextBase + kFlowTextPerAction * actionCount(f),
                                  [&](TextOut& out) { writeFlow(out, f); });
}

const char* groupTypeName(uint32_t type) {
  switch (type) {
    case ZEMTA_GROUP_L2_INTERFACE: return "L2 interface";
    case ZEMTA_GROUP_L2_MULTICAST: return "L2 multicast";
    case ZEMTA_GROUP_L3_UNICAST: return "L3 unicast";
    case ZEMTA_GROUP_ECMP_SELECT: return "ECMP select";
    // Unknown types give nullptr, and writeGroup then prints the type by number.
    default: return nullptr;
  }
}

int32_t decodeGroup(uint32_t id, char* buf, int32_t size) {
  // Group and bucket texts use their maximum as the bound, so the scratch buffer is used only when
  // the caller's buffer is shorter than that.
  return decodeInto<kGroupTextMax>(buf, size, kGroupTextMax,
                                   [&](TextOut& out) { writeGroup(out, id); });
}

int32_t decodeBucket(const zemtaGroupBucketEntry_t& b, char* buf, int32_t size) {
  return decodeInto<kBucketTextMax>(buf, size, kBucketTextMax,
                                    [&](TextOut& out) { writeBucket(out, b); });
}

}  // namespace zemta
