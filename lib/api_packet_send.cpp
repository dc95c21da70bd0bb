// SPDX-License-Identifier: Apache-2.0
// Frames sent from a client: one request carries as many frames for one port
// as fit in a message, so a stream of small frames costs one call (over the
// call ring, when open) per hundreds of them.
#include "client.h"

using zemta::client::Payload;
using zemta::wire::Op;

namespace {

constexpr size_t kHead = 3 * sizeof(uint32_t);  // port, flags, count

int32_t sendRequest(uint32_t port, uint32_t flags, const zemtaBuffDesc_t* frames, uint32_t count,
                    Payload* req) {
  req->clear();
  zemta::wire::Writer w(req);
  w.u32(port);
  w.u32(flags);
  w.u32(count);
  for (uint32_t i = 0; i < count; ++i) {
    w.u32(frames[i].size);
    w.bytes(frames[i].pstart, frames[i].size);
  }
  Payload reply;
  int32_t rc = zemta::client::call(Op::PacketSend, *req, &reply);
  if (rc != ZEMTA_E_NONE) return rc;
  return reply.size() == sizeof(uint32_t) ? ZEMTA_E_NONE : ZEMTA_E_PROTOCOL;
}

}  // namespace

ZEMTA_EXPORT int32_t zemtaPacketSendBatch(uint32_t portNum, uint32_t flags,
                                          const zemtaBuffDesc_t* frames, uint32_t count,
                                          uint32_t* sent) {
  if (sent) *sent = 0;
  if (frames == nullptr && count > 0) return ZEMTA_E_PARAM;
  for (uint32_t i = 0; i < count; ++i)
    if (frames[i].size && frames[i].pstart == nullptr) return ZEMTA_E_PARAM;
  ZEMTA_GUARD({
    Payload req;
    uint32_t done = 0;
    while (done < count) {
      // As many frames as fit; one longer than any message could carry is
      // far beyond the largest frame a port takes.
      uint32_t n = 0;
      size_t bytes = kHead;
      while (done + n < count) {
        size_t more = sizeof(uint32_t) + frames[done + n].size;
        if (bytes + more > zemta::wire::kMaxPayload) {
          if (n == 0) return ZEMTA_E_FRAME_SIZE;
          break;
        }
        bytes += more;
        ++n;
      }
      int32_t rc = sendRequest(portNum, flags, frames + done, n, &req);
      if (rc != ZEMTA_E_NONE) return rc;
      done += n;
      if (sent) *sent = done;
    }
    return ZEMTA_E_NONE;
  })
}

ZEMTA_EXPORT int32_t zemtaPacketSend(uint32_t portNum, uint32_t flags, const uint8_t* frame,
                                     uint32_t length) {
  if (frame == nullptr && length > 0) return ZEMTA_E_PARAM;
  zemtaBuffDesc_t d{length, const_cast<char*>(reinterpret_cast<const char*>(frame))};
  return zemtaPacketSendBatch(portNum, flags, &d, 1, nullptr);
}
