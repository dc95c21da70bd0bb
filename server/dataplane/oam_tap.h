// SPDX-License-Identifier: Apache-2.0
// Where the forwarding path meets OAM without knowing it: Ethernet OAM
// frames (EtherType 0x8902) are offered to a tap before the pipeline sees
// them (and, for MEPs that face into the switch, before they leave by a
// port); the tap says whether it took the frame. The tap only sorts and
// notes what it saw: what that changes is applied when the forwarder says
// the batch is done, outside the pipeline walk. The OAM engine is the tap;
// the forwarder is its way out.
#pragma once

#include <cstdint>

#include "dataplane/packet.h"

namespace zemta::dp {

class OamTap {
 public:
  virtual ~OamTap() = default;
  // An OAM frame arriving on `port` (egress: about to leave by it). True
  // when the tap took it (consumed or dropped): it goes no further. The
  // frame's bytes are valid only during the call.
  virtual bool take(uint32_t port, const Packet& pkt, bool egress) = 0;
  // The frames of a batch have run; what the tap noted may now apply.
  virtual void batchDone() = 0;
};

// Frames built on the control side: sent out of a port as they are, or
// run through the pipeline as if received on a port. Both return a ZEMTA
// status.
class FrameOut {
 public:
  virtual ~FrameOut() = default;
  virtual int32_t transmit(uint32_t port, const uint8_t* frame, uint32_t len) = 0;
  virtual int32_t enter(uint32_t port, const uint8_t* frame, uint32_t len) = 0;
};

}  // namespace zemta::dp
