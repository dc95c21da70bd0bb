// SPDX-License-Identifier: Apache-2.0
// Frames a client sends: out of a port as they are, or into the pipeline as
// if they had arrived at a port. One request carries one frame or a batch of
// them for the same port; every frame is checked before any leaves, so a
// refused request sends nothing (only a transmit ring that runs out of room
// stops a batch half-way).
#include <cstring>
#include <vector>

#include "dataplane/forwarder.h"
#include "dataplane/packet.h"
#include "dispatch/dispatcher.h"

namespace zemta {
namespace {

struct Frame {
  uint8_t* data;
  uint32_t len;
};

int32_t packetSend(Context& ctx, Client& s, wire::Reader& in, wire::Writer& out) {
  uint32_t port = in.u32(), flags = in.u32(), count = in.u32();
  if (!in.ok() || count == 0 || count > wire::kMaxPayload / 4) return ZEMTA_E_PROTOCOL;
  // The frames stay in the request, which the pipeline may rewrite in place.
  std::vector<uint8_t> copy(in.remaining());
  in.bytes(copy.data(), copy.size());
  std::vector<Frame> frames;
  frames.reserve(count);
  size_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t len;
    if (copy.size() - at < sizeof len) return ZEMTA_E_PROTOCOL;
    memcpy(&len, copy.data() + at, sizeof len);
    at += sizeof len;
    if (len > copy.size() - at) return ZEMTA_E_PROTOCOL;
    frames.push_back({copy.data() + at, len});
    at += len;
  }
  if (at != copy.size()) return ZEMTA_E_PROTOCOL;
  bool pipeline = flags & ZEMTA_PACKET_SEND_PIPELINE;
  int32_t rc = ZEMTA_E_NONE;
  if (flags & ~ZEMTA_PACKET_SEND_PIPELINE) {
    rc = ZEMTA_E_PARAM;
  } else if (!s.packet) {
    rc = ZEMTA_E_NOT_BOUND;
  } else if (!ctx.forwarder) {
    rc = ZEMTA_E_UNAVAIL;
  } else {
    for (const Frame& f : frames) {
      rc = pipeline ? ctx.forwarder->checkArrival(port, f.len) : ctx.forwarder->checkFrame(port, f.len);
      if (rc != ZEMTA_E_NONE) break;
    }
  }
  uint32_t sent = 0;
  if (rc == ZEMTA_E_NONE) {
    for (const Frame& f : frames) {
      rc = pipeline ? ctx.forwarder->arrive(port, f.data, f.len)
                    : ctx.forwarder->queueFrame(port, f.data, f.len);
      if (rc != ZEMTA_E_NONE) break;
      ++sent;
    }
    ctx.forwarder->flush();
  }
  ctx.log.debug(Component::Flow, "client %u (%s) sends %u of %u frames %s port %u -> %d", s.id,
                s.name.c_str(), sent, count, pipeline ? "in at" : "out of", port, rc);
  if (rc == ZEMTA_E_NONE) out.u32(sent);
  return rc;
}

}  // namespace

void addPacketHandlers(Dispatcher& d) { d.add(wire::Op::PacketSend, packetSend); }

}  // namespace zemta
