// SPDX-License-Identifier: Apache-2.0
// The decoders as they were first written, one snprintf-style call a piece:
// the reference the fast decoders in text/decode.cpp are checked against
// (byte for byte, cut and status) and measured against.
#include "decode_reference.h"

#include <cstdarg>
#include <cstdio>

namespace zemta::reference {
namespace {

// Appends formatted text to a fixed buffer, remembering whether anything was
// cut; the buffer always stays terminated.
class TextOut {
 public:
  // Sizes of zero or below are kept as 0. With a positive size the buffer starts as an empty
  // string, so a decode that adds nothing still leaves terminated text.
  TextOut(char* buf, int32_t size) : buf_(buf), size_(size > 0 ? static_cast<size_t>(size) : 0) {
    if (size_ > 0) buf_[0] = '\0';
  }
  // Argument 1 is the implicit this, so the format is argument 2 and the values start at 3; the
  // compiler then checks each call's format string against its arguments.
  __attribute__((format(printf, 2, 3))) void add(const char* fmt, ...) {
    // Once a piece has been cut, every later piece is skipped, even a short one that would fit, so
    // the text is always a prefix of the full decode.
    if (cut_) return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf_ + pos_, size_ - pos_, fmt, ap);
    va_end(ap);
    // A negative result is an encoding error: the piece is dropped without marking a cut.
    if (n < 0) return;
    // vsnprintf returns the length it wanted, not what it wrote. For example, with size 10, pos 6
    // and the piece "abcde" (n = 5, room 4), it writes "abc" and a terminator, pos_ becomes 9 and
    // the cut is recorded.
    if (static_cast<size_t>(n) >= size_ - pos_) {
      cut_ = true;
      pos_ = size_ - 1;
    } else {
      pos_ += static_cast<size_t>(n);
    }
  }
  // Prints value/mask as two six-byte colon-separated MACs, each byte as two lowercase hex digits.
  void mac(const char* label, const uint8_t* v, const uint8_t* m) {
    add(" %s = %02x:%02x:%02x:%02x:%02x:%02x/%02x:%02x:%02x:%02x:%02x:%02x", label, v[0], v[1],
        v[2], v[3], v[4], v[5], m[0], m[1], m[2], m[3], m[4], m[5]);
  }
  // The first octet is in the top byte: 0xC0A80001 prints as 192.168.0.1.
  void ip4(const char* label, uint32_t v, uint32_t m) {
    add(" %s = %u.%u.%u.%u/%u.%u.%u.%u", label, v >> 24, (v >> 16) & 0xff, (v >> 8) & 0xff,
        v & 0xff, m >> 24, (m >> 16) & 0xff, (m >> 8) & 0xff, m & 0xff);
  }
  // A cut is the only failure TextOut reports; the text written up to the cut stays in the buffer.
  int32_t status() const { return cut_ ? ZEMTA_E_FULL : ZEMTA_E_NONE; }

 private:
  char* buf_;
  size_t size_;
  size_t pos_ = 0;
  bool cut_ = false;
};

// A MAC match counts as present when any mask byte is nonzero, so a zero mask hides the value.
bool anySet(const uint8_t* m, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (m[i]) return true;
  return false;
}

void addAction(TextOut& out, const zemtaFlowAction_t& a) {
  switch (a.type) {
    case ZEMTA_ACTION_OUTPUT: out.add("output port %u", a.arg32); break;
    case ZEMTA_ACTION_SET_VLAN: out.add("set vlan %u", a.arg16); break;
    case ZEMTA_ACTION_PUSH_VLAN: out.add("push vlan tpid 0x%04x", a.arg16); break;
    case ZEMTA_ACTION_POP_VLAN: out.add("pop vlan"); break;
    case ZEMTA_ACTION_SET_DSCP: out.add("set dscp %u", a.arg16); break;
    case ZEMTA_ACTION_SET_QUEUE: out.add("set queue %u", a.arg32); break;
    case ZEMTA_ACTION_SET_METADATA: out.add("set metadata 0x%08x", a.arg32); break;
    case ZEMTA_ACTION_COPY_TO_CPU: out.add("copy to cpu"); break;
    case ZEMTA_ACTION_DROP: out.add("drop"); break;
    case ZEMTA_ACTION_SET_TUNNEL: out.add("set tunnel %u", a.arg32); break;
    case ZEMTA_ACTION_METER: out.add("meter %u", a.arg32); break;
    // Unknown action types still show their type number and both raw arguments.
    default: out.add("action %u (0x%04x, 0x%08x)", a.type, a.arg16, a.arg32); break;
  }
}

}  // namespace

// Fields come in a fixed order, and each match is printed only when its mask is nonzero. The
// result is ZEMTA_E_PARAM for a null or empty buffer, ZEMTA_E_FULL when the text was cut, else
// ZEMTA_E_NONE.
int32_t decodeFlow(const zemtaFlowEntry_t& f, char* buf, int32_t size) {
  if (buf == nullptr || size <= 0) return ZEMTA_E_PARAM;
  TextOut out(buf, size);
  out.add("tableId = %u priority = %u match:", f.tableId, f.priority);
  bool any = false;
  if (f.vlanIdMask) {
    out.add(" vlanId = 0x%04x/0x%04x", f.vlanId, f.vlanIdMask);
    any = true;
  }
  if (f.inPortMask) {
    out.add(" inPort = %u/0x%x", f.inPort, f.inPortMask);
    any = true;
  }
  if (anySet(f.destMacMask, 6)) {
    out.mac("destMac", f.destMac, f.destMacMask);
    any = true;
  }
  if (anySet(f.srcMacMask, 6)) {
    out.mac("srcMac", f.srcMac, f.srcMacMask);
    any = true;
  }
  if (f.etherTypeMask) {
    out.add(" etherType = 0x%04x/0x%04x", f.etherType, f.etherTypeMask);
    any = true;
  }
  if (f.destIp4Mask) {
    out.ip4("destIp", f.destIp4, f.destIp4Mask);
    any = true;
  }
  if (f.srcIp4Mask) {
    out.ip4("srcIp", f.srcIp4, f.srcIp4Mask);
    any = true;
  }
  if (f.ipProtoMask) {
    out.add(" ipProto = %u/0x%02x", f.ipProto, f.ipProtoMask);
    any = true;
  }
  if (f.dscpMask) {
    out.add(" dscp = %u/0x%02x", f.dscp, f.dscpMask);
    any = true;
  }
  if (f.l4SrcPortMask) {
    out.add(" l4SrcPort = %u/0x%04x", f.l4SrcPort, f.l4SrcPortMask);
    any = true;
  }
  if (f.l4DestPortMask) {
    out.add(" l4DestPort = %u/0x%04x", f.l4DestPort, f.l4DestPortMask);
    any = true;
  }
  if (f.tunnelIdMask) {
    out.add(" tunnelId = %u/0x%x", f.tunnelId, f.tunnelIdMask);
    any = true;
  }
  // A flow that matches on nothing is written as "match: any".
  if (!any) out.add(" any");
  if (f.gotoTableId) out.add(" | gotoTable = %u", f.gotoTableId);
  // The group is shown when its ID is nonzero or the valid flag is set, so group 0 with the flag
  // prints groupId = 0x00000000.
  if (f.groupId || (f.flags & ZEMTA_FLOW_FLAG_GROUP_VALID)) out.add(" | groupId = 0x%08x", f.groupId);
  if (f.flags & ZEMTA_FLOW_FLAG_CLEAR_ACTIONS) out.add(" | clear actions");
  if (f.cookie) out.add(" | cookie = 0x%llx", static_cast<unsigned long long>(f.cookie));
  out.add(" | actions:");
  // The count is capped at ZEMTA_FLOW_MAX_ACTIONS so the loop stays inside the actions array
  // whatever actionCount holds.
  uint32_t n = f.actionCount < ZEMTA_FLOW_MAX_ACTIONS ? f.actionCount : ZEMTA_FLOW_MAX_ACTIONS;
  if (n == 0) out.add(" none");
  for (uint32_t i = 0; i < n; ++i) {
    // The first action follows a space and the rest a comma, as in " actions: output port 1,
    // drop".
    out.add(i ? ", " : " ");
    addAction(out, f.actions[i]);
  }
  out.add(" | idleTime = %u hardTime = %u", f.idleTime, f.hardTime);
  return out.status();
}

// Returns nullptr for types outside the four known ones, which sends decodeGroup to its "unknown
// type" form.
static const char* typeName(uint32_t type) {
  switch (type) {
    case ZEMTA_GROUP_L2_INTERFACE: return "L2 interface";
    case ZEMTA_GROUP_L2_MULTICAST: return "L2 multicast";
    case ZEMTA_GROUP_L3_UNICAST: return "L3 unicast";
    case ZEMTA_GROUP_ECMP_SELECT: return "ECMP select";
    default: return nullptr;
  }
}

int32_t decodeGroup(uint32_t id, char* buf, int32_t size) {
  if (buf == nullptr || size <= 0) return ZEMTA_E_PARAM;
  TextOut out(buf, size);
  uint32_t type = groupid::type(id);
  const char* name = typeName(type);
  // L2 interface IDs carry a VLAN and a port in place of an index, so they are decoded
  // differently.
  if (type == ZEMTA_GROUP_L2_INTERFACE)
    out.add("%s, VLAN %u, port %u", name, groupid::vlan(id), groupid::port(id));
  else if (name)
    out.add("%s, index %u", name, groupid::index(id));
  else
    out.add("unknown type %u, index %u", type, groupid::index(id));
  return out.status();
}

int32_t decodeBucket(const zemtaGroupBucketEntry_t& b, char* buf, int32_t size) {
  if (buf == nullptr || size <= 0) return ZEMTA_E_PARAM;
  TextOut out(buf, size);
  out.add("bucket %u:", b.bucketIndex);
  switch (groupid::type(b.groupId)) {
    case ZEMTA_GROUP_L2_INTERFACE:
      // An outputPort of 0 falls back to the port taken from the bucket's group ID.
      out.add(" output port %u", b.outputPort ? b.outputPort : groupid::port(b.groupId));
      out.add(b.popVlanTag ? ", untagged" : ", tagged");
      break;
    case ZEMTA_GROUP_L2_MULTICAST:
      out.add(" group 0x%08x", b.referenceGroupId);
      break;
    case ZEMTA_GROUP_L3_UNICAST:
      out.add(" group 0x%08x, set VLAN %u, src MAC %02x:%02x:%02x:%02x:%02x:%02x,"
              " dst MAC %02x:%02x:%02x:%02x:%02x:%02x",
              b.referenceGroupId, b.vlanId, b.srcMac[0], b.srcMac[1], b.srcMac[2], b.srcMac[3],
              b.srcMac[4], b.srcMac[5], b.dstMac[0], b.dstMac[1], b.dstMac[2], b.dstMac[3],
              b.dstMac[4], b.dstMac[5]);
      // The MTU is printed only when nonzero.
      if (b.mtu) out.add(", MTU %u", b.mtu);
      break;
    case ZEMTA_GROUP_ECMP_SELECT:
      out.add(" group 0x%08x, weight %u", b.referenceGroupId, b.weight);
      break;
    // Types without a known layout show only their type number.
    default:
      out.add(" group type %u", groupid::type(b.groupId));
      break;
  }
  return out.status();
}

}  // namespace zemta::reference
