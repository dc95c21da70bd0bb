// SPDX-License-Identifier: Apache-2.0
// The pipeline's copy to the CPU: the frame as it stands at that point (after
// the actions before it) goes to every client with a packet channel.
#pragma once

#include <cstdint>

#include "dataplane/packet.h"
#include "context/context.h"

namespace zemta::dp {

// reason: ZEMTA_PACKET_IN_ACTION or ZEMTA_PACKET_IN_MISS.
void copyToCpu(Context& ctx, const Packet& pkt, uint32_t tableId, uint32_t reason);

}  // namespace zemta::dp
