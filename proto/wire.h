// SPDX-License-Identifier: Apache-2.0
// The wire format shared by the client library and zemtad: one message per
// SOCK_SEQPACKET datagram, a fixed header followed by the payload. Integers are
// in host byte order (both ends always share one machine).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "zemta_api.h"

namespace zemta::wire {

constexpr uint16_t kVersion = 1;
// Largest payload either side sends; a bigger datagram is a protocol error.
constexpr size_t kMaxPayload = 128 * 1024;
constexpr size_t kMaxClientName = 64;
constexpr size_t kMaxShellCommand = 4096;
// Shell output one NeshCommandOutput reply carries; more is cut.
constexpr size_t kMaxShellOutput = 64 * 1024;
// State text in one StateSave reply or StateApply request; longer texts go in
// pieces.
constexpr size_t kStateChunk = 96 * 1024;
// A state text applied live is held by the server until it is whole.
constexpr size_t kMaxStateText = 64u << 20;
// Flows one FlowNextGet reply may carry (count word plus records).
constexpr uint32_t kMaxFlowBatch =
    static_cast<uint32_t>((kMaxPayload - sizeof(uint32_t)) / sizeof(zemtaFlowEntry_t));

struct Header {
  uint16_t version;
  uint16_t op;
  uint32_t seq;
  int32_t status;   // replies only; 0 in requests
  uint32_t length;  // payload bytes after the header
};
static_assert(sizeof(Header) == 16);

// X-macro: operation code, API name (used by fault rules and the RPC log).
#define ZEMTA_WIRE_OPS(X)                                                  \
  X(Register, 1, "zemtaClientInitialize")                                  \
  X(EventBind, 2, "zemtaClientEventSockBind")                              \
  X(PktBind, 3, "zemtaClientPktSockBind")                                  \
  X(EventNotify, 4, "eventNotify")                                         \
  X(FlowEventNextGet, 5, "zemtaFlowEventNextGet")                          \
  X(PortEventNextGet, 6, "zemtaPortEventNextGet")                          \
  X(FlowTableSupported, 10, "zemtaFlowTableSupported")                     \
  X(FlowTableNameGet, 11, "zemtaFlowTableNameGet")                         \
  X(FlowTableInfoGet, 12, "zemtaFlowTableInfoGet")                         \
  X(FlowEntryInit, 13, "zemtaFlowEntryInit")                               \
  X(FlowAdd, 14, "zemtaFlowAdd")                                           \
  X(FlowDelete, 15, "zemtaFlowDelete")                                     \
  X(FlowNextGet, 16, "zemtaFlowNextGet")                                   \
  X(FlowStatsGet, 17, "zemtaFlowStatsGet")                                 \
  X(FlowEntryDecode, 18, "zemtaFlowEntryDecode")                           \
  X(GroupAdd, 30, "zemtaGroupAdd")                                         \
  X(GroupDelete, 31, "zemtaGroupDelete")                                   \
  X(GroupNextGet, 32, "zemtaGroupNextGet")                                 \
  X(GroupStatsGet, 33, "zemtaGroupStatsGet")                               \
  X(GroupDecode, 34, "zemtaGroupDecode")                                   \
  X(GroupBucketEntryAdd, 35, "zemtaGroupBucketEntryAdd")                   \
  X(GroupBucketEntryFirstGet, 36, "zemtaGroupBucketEntryFirstGet")         \
  X(GroupBucketEntryNextGet, 37, "zemtaGroupBucketEntryNextGet")           \
  X(GroupBucketEntryDecode, 38, "zemtaGroupBucketEntryDecode")             \
  X(OamMegGet, 50, "zemtaOamMegGet")                                       \
  X(OamMegNextGet, 51, "zemtaOamMegNextGet")                               \
  X(OamMepGet, 52, "zemtaOamMepGet")                                       \
  X(OamMepNextGet, 53, "zemtaOamMepNextGet")                               \
  X(OamMipGet, 54, "zemtaOamMipGet")                                       \
  X(OamMipNextGet, 55, "zemtaOamMipNextGet")                               \
  X(OamRemoteMpGet, 56, "zemtaOamRemoteMpGet")                             \
  X(OamRemoteMpNextGet, 57, "zemtaOamRemoteMpNextGet")                     \
  X(OamMlpGroupGet, 58, "zemtaOamMLPGroupGet")                             \
  X(OamMlpGroupNextGet, 59, "zemtaOamMLPGroupNextGet")                     \
  X(OamMepProtectionGet, 60, "zemtaOamMepProtectionGet")                   \
  X(OamMepProtectionNextGet, 61, "zemtaOamMepProtectionNextGet")           \
  X(TunnelTenantGet, 70, "zemtaTunnelTenantGet")                           \
  X(TunnelTenantNextGet, 71, "zemtaTunnelTenantNextGet")                   \
  X(TunnelPortGet, 72, "zemtaTunnelPortGet")                               \
  X(TunnelPortNextGet, 73, "zemtaTunnelPortNextGet")                       \
  X(TunnelNextHopGet, 74, "zemtaTunnelNextHopGet")                         \
  X(TunnelNextHopNextGet, 75, "zemtaTunnelNextHopNextGet")                 \
  X(TunnelEcmpGroupGet, 76, "zemtaTunnelEcmpNextHopGroupGet")              \
  X(TunnelEcmpGroupNextGet, 77, "zemtaTunnelEcmpNextHopGroupNextGet")      \
  X(TunnelPortTenantNextGet, 78, "zemtaTunnelPortTenantNextGet")           \
  X(TunnelEcmpMemberNextGet, 79, "zemtaTunnelEcmpNextHopGroupMemberNextGet") \
  X(ComponentNameGet, 90, "zemtaComponentNameGet")                         \
  X(DebugComponentGet, 91, "zemtaDebugComponentGet")                       \
  X(DebugComponentSet, 92, "zemtaDebugComponentSet")                       \
  X(DebugLvlGet, 93, "zemtaDebugLvlGet")                                   \
  X(DebugLvl, 94, "zemtaDebugLvl")                                         \
  X(NeshCommand, 95, "zemtaNeshCommand")                                   \
  ZEMTA_WIRE_CHANGE_OPS(X)

// The calls that change every table, list ports, carry table-change events,
// return shell output and save or apply state.
#define ZEMTA_WIRE_CHANGE_OPS(X)                                           \
  X(FlowModify, 19, "zemtaFlowModify")                                     \
  X(FlowFlush, 20, "zemtaFlowFlush")                                       \
  X(GroupBucketEntryDelete, 39, "zemtaGroupBucketEntryDelete")             \
  X(GroupBucketEntryModify, 40, "zemtaGroupBucketEntryModify")             \
  X(GroupBucketsReplace, 41, "zemtaGroupBucketsReplace")                   \
  X(OamMegAdd, 62, "zemtaOamMegAdd")                                       \
  X(OamMegModify, 63, "zemtaOamMegModify")                                 \
  X(OamMegDelete, 64, "zemtaOamMegDelete")                                 \
  X(OamMepAdd, 65, "zemtaOamMepAdd")                                       \
  X(OamMepModify, 66, "zemtaOamMepModify")                                 \
  X(OamMepDelete, 67, "zemtaOamMepDelete")                                 \
  X(OamMipAdd, 68, "zemtaOamMipAdd")                                       \
  X(OamMipModify, 69, "zemtaOamMipModify")                                 \
  X(OamMipDelete, 100, "zemtaOamMipDelete")                                \
  X(OamRemoteMpAdd, 101, "zemtaOamRemoteMpAdd")                            \
  X(OamRemoteMpModify, 102, "zemtaOamRemoteMpModify")                      \
  X(OamRemoteMpDelete, 103, "zemtaOamRemoteMpDelete")                      \
  X(OamMlpGroupAdd, 104, "zemtaOamMLPGroupAdd")                            \
  X(OamMlpGroupModify, 105, "zemtaOamMLPGroupModify")                      \
  X(OamMlpGroupDelete, 106, "zemtaOamMLPGroupDelete")                      \
  X(OamMepProtectionAdd, 107, "zemtaOamMepProtectionAdd")                  \
  X(OamMepProtectionDelete, 108, "zemtaOamMepProtectionDelete")            \
  X(TunnelTenantAdd, 80, "zemtaTunnelTenantAdd")                           \
  X(TunnelTenantModify, 81, "zemtaTunnelTenantModify")                     \
  X(TunnelTenantDelete, 82, "zemtaTunnelTenantDelete")                     \
  X(TunnelPortAdd, 83, "zemtaTunnelPortAdd")                               \
  X(TunnelPortModify, 84, "zemtaTunnelPortModify")                         \
  X(TunnelPortDelete, 85, "zemtaTunnelPortDelete")                         \
  X(TunnelPortTenantAdd, 86, "zemtaTunnelPortTenantAdd")                   \
  X(TunnelPortTenantDelete, 87, "zemtaTunnelPortTenantDelete")             \
  X(TunnelNextHopAdd, 88, "zemtaTunnelNextHopAdd")                         \
  X(TunnelNextHopModify, 89, "zemtaTunnelNextHopModify")                   \
  X(TunnelNextHopDelete, 110, "zemtaTunnelNextHopDelete")                  \
  X(TunnelEcmpGroupAdd, 111, "zemtaTunnelEcmpNextHopGroupAdd")             \
  X(TunnelEcmpGroupModify, 112, "zemtaTunnelEcmpNextHopGroupModify")       \
  X(TunnelEcmpGroupDelete, 113, "zemtaTunnelEcmpNextHopGroupDelete")       \
  X(TunnelEcmpMemberAdd, 114, "zemtaTunnelEcmpNextHopGroupMemberAdd")      \
  X(TunnelEcmpMemberDelete, 115, "zemtaTunnelEcmpNextHopGroupMemberDelete") \
  X(PortInfoGet, 120, "zemtaPortInfoGet")                                  \
  X(PortNextGet, 121, "zemtaPortNextGet")                                  \
  X(TableEventSubscribe, 122, "zemtaTableEventSubscribe")                  \
  X(TableEventNextGet, 123, "zemtaTableEventNextGet")                      \
  X(FlowEventWatchOnly, 116, "zemtaFlowEventWatchOnly")                    \
  X(NeshCommandOutput, 124, "zemtaNeshCommandOutput")                      \
  X(StateSave, 125, "zemtaStateSave")                                      \
  X(StateApply, 126, "zemtaStateApply")                                    \
  X(PacketIn, 127, "packetIn")                                             \
  X(PortAdd, 130, "zemtaPortAdd")                                          \
  X(PortDelete, 131, "zemtaPortDelete")                                    \
  X(PortBindingGet, 132, "zemtaPortBindingGet")                            \
  X(TunnelPortStatsGet, 133, "zemtaTunnelPortStatsGet")                    \
  X(CallRingOpen, 140, "callRingOpen")                                     \
  X(PacketSend, 141, "zemtaPacketSend")                                    \
  X(FlowTableMissSet, 142, "zemtaFlowTableMissSet")                        \
  X(FlowTableMissGet, 143, "zemtaFlowTableMissGet")                        \
  X(VlanConfigSet, 144, "zemtaVlanConfigSet")                              \
  X(VlanConfigGet, 145, "zemtaVlanConfigGet")                              \
  X(OamEventSubscribe, 146, "zemtaOamEventSubscribe")                      \
  X(OamEventNextGet, 147, "zemtaOamEventNextGet")                          \
  X(OamMepStateGet, 148, "zemtaOamMepStateGet")                            \
  X(OamRemoteMpStateGet, 149, "zemtaOamRemoteMpStateGet")                  \
  X(OamLoopback, 150, "zemtaOamLoopbackSend")

enum class Op : uint16_t {
#define ZEMTA_WIRE_ENUM(name, code, api) name = code,
  ZEMTA_WIRE_OPS(ZEMTA_WIRE_ENUM)
#undef ZEMTA_WIRE_ENUM
};

constexpr uint16_t kMaxOp = 160;

// The API name of an operation, or nullptr for a code that is not one.
const char* opName(uint16_t op);
// The operation whose API name is `name`; false if none.
bool opFromName(std::string_view name, Op* op);

// Reply to Register: the client's id (for the event channel) and the decode
// fault rules, which the library applies itself because decoding is local.
struct DecodeFault {
  uint16_t op;       // FlowEntryDecode, GroupDecode or GroupBucketEntryDecode
  uint16_t match;    // bit 0: key valid, bit 1: sub-key valid
  uint32_t key;      // table ID (flows) or group ID
  uint32_t subKey;   // bucket index
  int32_t status;
  uint32_t cutAt;    // with ZEMTA_E_FULL: characters kept (0 = half the text)
};
static_assert(sizeof(DecodeFault) == 20);

// Appends fixed-width values to a payload.
class Writer {
 public:
  explicit Writer(std::vector<uint8_t>* out) : out_(out) {}
  void bytes(const void* p, size_t n) {
    if (n == 0) return;
    size_t old = out_->size();
    out_->resize(old + n);
    std::memcpy(out_->data() + old, p, n);
  }
  void u32(uint32_t v) { bytes(&v, sizeof v); }
  void i32(int32_t v) { bytes(&v, sizeof v); }
  template <typename T>
  void record(const T& r) { bytes(&r, sizeof r); }
  // Length-prefixed text, no NUL on the wire.
  void text(std::string_view s) {
    u32(static_cast<uint32_t>(s.size()));
    bytes(s.data(), s.size());
  }

 private:
  std::vector<uint8_t>* out_;
};

// Reads fixed-width values from a payload; every read is bounds-checked and a
// failed read leaves the reader failed, so handlers check ok() once at the end.
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool bytes(void* dst, size_t n) {
    if (!ok_ || n > n_ - pos_) {
      ok_ = false;
      return false;
    }
    if (n > 0) std::memcpy(dst, p_ + pos_, n);  // dst may be null for nothing
    pos_ += n;
    return true;
  }
  uint32_t u32() {
    uint32_t v = 0;
    bytes(&v, sizeof v);
    return v;
  }
  int32_t i32() {
    int32_t v = 0;
    bytes(&v, sizeof v);
    return v;
  }
  template <typename T>
  bool record(T* r) { return bytes(r, sizeof *r); }
  bool text(std::string* s, size_t maxLen) {
    uint32_t len = u32();
    if (!ok_ || len > maxLen || len > n_ - pos_) {
      ok_ = false;
      return false;
    }
    s->assign(reinterpret_cast<const char*>(p_ + pos_), len);
    pos_ += len;
    return true;
  }
  bool ok() const { return ok_; }
  // True when everything was read and nothing is left over.
  bool done() const { return ok_ && pos_ == n_; }
  size_t remaining() const { return ok_ ? n_ - pos_ : 0; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace zemta::wire
