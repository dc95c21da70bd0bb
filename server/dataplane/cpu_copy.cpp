// SPDX-License-Identifier: Apache-2.0
#include "dataplane/cpu_copy.h"

namespace zemta::dp {

void copyToCpu(Context& ctx, const Packet& pkt, uint32_t tableId, uint32_t reason) {
  ctx.log.debug(Component::Flow, "copy to CPU: port %u, table %u, %u bytes", pkt.inPort, tableId,
                pkt.wireLength());
  if (!ctx.packets.admit()) return;
  // Room for the largest frame with both tags pushed by actions.
  static uint8_t frame[kMaxFrame + 4 * kMaxTags];
  uint32_t len = pkt.serialize(frame);
  ctx.packets.deliver(pkt.inPort, tableId, reason, frame, len);
}

}  // namespace zemta::dp
