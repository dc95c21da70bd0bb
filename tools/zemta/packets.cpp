// SPDX-License-Identifier: Apache-2.0
// zemta monitor packets: the frames that copy-to-CPU hands to this client,
// one line each (or one JSON object), read from the packet channel.
#include <unistd.h>

#include "frame_text.h"
#include "zemta.h"

namespace zemta::cli {
namespace {

// Turns frames copied to the CPU into one output line each, as text or as a JSON object, written
// straight to standard output. printPackets waits on zemtaPacketReceive for the first frame with
// the caller's timeout, then drains whatever else is queued with a timeout of 0, handing each
// header and its captured bytes to printPacket. printPacket parses the frame with summarizeFrame
// and, when that fails, prints the text "runt frame" or leaves the parsed fields out of JSON.
// bindPackets binds the channel once and reports a failure, while rebindPackets polls once a
// second after the channel is lost.
const char* reasonName(uint32_t r) {
  switch (r) {
    case ZEMTA_PACKET_IN_ACTION: return "action";
    case ZEMTA_PACKET_IN_MISS: return "miss";
    default: return "other";
  }
}

void printPacket(const Options& o, const zemtaPacketIn_t& in, const uint8_t* frame) {
  FrameSummary s;
  bool parsed = summarizeFrame(frame, in.capturedLength, &s);
  fmt::memory_buffer b;
  auto it = std::back_inserter(b);
  if (o.json) {
    fmt::format_to(it,
                   "{{\"event\":\"packet\",\"portNum\":{},\"tableId\":{},\"reason\":\"{}\",\"length\":{},"
                   "\"capturedLength\":{},\"dropped\":{},\"timestampNs\":{}",
                   in.portNum, in.tableId, reasonName(in.reason), in.length, in.capturedLength,
                   in.dropped, in.timestampNs);
    if (parsed) {
      fmt::format_to(it, ",\"src\":\"{}\",\"dst\":\"{}\",\"vlans\":[", zemta::macText(s.src),
                     zemta::macText(s.dst));
      for (uint8_t i = 0; i < s.tagCount; ++i)
        fmt::format_to(it, "{}{{\"vid\":{},\"pcp\":{},\"tpid\":{}}}", i ? "," : "",
                       s.tags[i].tci & 0x0fff, s.tags[i].tci >> 13, s.tags[i].tpid);
      fmt::format_to(it, "],\"etherType\":{}", s.etherType);
      if (s.ipv4) {
        fmt::format_to(it, ",\"ipv4\":{{\"src\":\"{}\",\"dst\":\"{}\",\"proto\":{},\"dscp\":{},\"ttl\":{}",
                       zemta::ip4Text(s.srcIp), zemta::ip4Text(s.dstIp), s.ipProto, s.dscp, s.ttl);
        // When both ports are zero, the two port fields are left out.
        if (s.l4Src || s.l4Dst) fmt::format_to(it, ",\"srcPort\":{},\"dstPort\":{}", s.l4Src, s.l4Dst);
        b.push_back('}');
      }
    }
    fmt::format_to(it, ",\"frame\":\"");
    // Only the captured bytes are dumped, so a truncated frame's hex is shorter than "length".
    for (uint32_t i = 0; i < in.capturedLength; ++i) fmt::format_to(it, "{:02x}", frame[i]);
    b.append(std::string_view("\"}"));
  } else {
    fmt::format_to(it, "packet port {} table {} {} {} bytes", in.portNum, in.tableId,
                   reasonName(in.reason), in.length);
    if (in.capturedLength < in.length) fmt::format_to(it, " (first {})", in.capturedLength);
    fmt::format_to(it, ": {}", parsed ? describeFrame(s) : std::string("runt frame"));
    if (in.dropped) fmt::format_to(it, " [{} dropped before]", in.dropped);
  }
  b.push_back('\n');
  fwrite(b.data(), 1, b.size(), stdout);
}

}  // namespace

int32_t bindPackets() {
  int32_t rc = zemtaClientPktSockBind();
  if (rc != ZEMTA_E_NONE) callFailed("zemtaClientPktSockBind", rc);
  return rc;
}

int32_t rebindPackets() {
  for (;;) {
    // The sleep comes first, so even the first attempt is a second after the loss.
    sleep(1);
    // An ordinary call reconnects once the server answers, and binds the
    // packet channel again with the new registration.
    if (zemtaDebugLvlGet() < 0) continue;
    zemtaPacketIn_t info;
    zemtaBuffDesc_t none{0, nullptr};
    // A zero-sized buffer with timeout 0 only probes whether the channel works.
    int32_t rc = zemtaPacketReceive(&info, &none, 0);
    if (rc == ZEMTA_E_RPC || rc == ZEMTA_E_NOT_BOUND || rc == ZEMTA_E_PROTOCOL)
      rc = zemtaClientPktSockBind();
    // Any other status, a timeout included, ends the wait as a success.
    if (rc != ZEMTA_E_RPC && rc != ZEMTA_E_NOT_BOUND && rc != ZEMTA_E_NOT_REGISTERED) return ZEMTA_E_NONE;
  }
}

int32_t printPackets(const Options& o, int32_t timeoutMs) {
  uint8_t frame[ZEMTA_PACKET_IN_MAX_BYTES];
  for (;;) {
    zemtaPacketIn_t info;
    zemtaBuffDesc_t d{sizeof frame, reinterpret_cast<char*>(frame)};
    int32_t rc = zemtaPacketReceive(&info, &d, timeoutMs);
    // A timeout just means nothing (more) was waiting.
    if (rc != ZEMTA_E_NONE) return rc == ZEMTA_E_TIMEOUT ? ZEMTA_E_NONE : rc;
    printPacket(o, info, frame);
    timeoutMs = 0;  // take what else is waiting, then go back to the caller
  }
}

}  // namespace zemta::cli
