// SPDX-License-Identifier: Apache-2.0
// Where the forwarding path meets OAM without knowing it: Ethernet OAM
// frames (EtherType 0x8902) are offered to a tap before the pipeline sees
// them (and, for MEPs that face into the switch, before they leave by a
// port); the tap says whether it took the frame. On the forwarding path the
// tap only sorts the frame and notes what it carries; the forwarder queues
// the note and hands it back to the tap on the control side after the batch
// (from a forwarding thread, through a ring to the event loop), which is
// where the note changes anything. The OAM engine is the tap; the forwarder
// is its way out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dataplane/packet.h"

namespace zemta::dp {

// What the tap saw in one frame it took, for the control side. Of a fixed
// size, so that it crosses from a forwarding thread in a ring with nothing
// allocated; only the header fields are written per frame.
struct OamNote {
  // Frames an LBR may echo; longer LBMs are not answered.
  static constexpr size_t kMaxFrame = 1522;
  uint8_t kind;        // the tap's own codes
  bool mep;            // noted for a MEP (else a MIP)
  bool maidMatches;
  uint8_t flags;
  uint16_t mepId;
  uint16_t frameLen;   // of `frame`: 0 unless the reply needs the frame
  uint16_t pduOffset;  // where the PDU starts in `frame`
  uint32_t id;         // the MEP's or MIP's key
  uint32_t port;
  uint32_t sequence;
  uint8_t src[6];
  uint64_t atUs;       // server time it was seen
  uint8_t frame[kMaxFrame];
};

class OamTap {
 public:
  virtual ~OamTap() = default;
  // An OAM frame arriving on `port` (egress: about to leave by it), on the
  // forwarding path: the event loop's, or a forwarding thread's inside its
  // read section, so the tap reads only what the control side changes with
  // the gate closed. True when the tap took it (consumed or dropped): it
  // goes no further. When there is something to apply, the tap fills *note
  // and sets *noted. The frame's bytes are valid only during the call.
  virtual bool take(uint32_t port, const Packet& pkt, bool egress, OamNote* note, bool* noted) = 0;
  // On the control side, after the batch: each note in turn (applying one
  // may send frames that bring more), then batchDone() once.
  virtual void apply(const OamNote& note) = 0;
  virtual void batchDone() = 0;
  // Notes a forwarding thread could not queue (the ring was full).
  virtual void notesLost(uint64_t count) = 0;
};

// Frames built on the control side: sent out of a port as they are, or
// run through the pipeline as if received on a port. Both return a ZEMTA
// status.
class FrameOut {
 public:
  virtual ~FrameOut() = default;
  virtual int32_t transmit(uint32_t port, const uint8_t* frame, uint32_t len) = 0;
  virtual int32_t enter(uint32_t port, const uint8_t* frame, uint32_t len) = 0;
  // Whether the port has a wire (an interface or TAP device, there or
  // awaited): frames the switch makes itself for a port without one would
  // only move its counters.
  virtual bool wired(uint32_t port) const = 0;
};

}  // namespace zemta::dp
