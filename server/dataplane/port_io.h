// SPDX-License-Identifier: Apache-2.0
// Frame I/O of a port bound to the host: an AF_PACKET socket with a mapped
// receive ring and transmit ring on an existing interface (PACKET_MMAP,
// TPACKET_V2), or a TAP device that the server creates and owns.
//
// Why PACKET_MMAP: one poll wake hands over every frame queued in the ring
// with no copy and no system call per frame, and one send() pushes a whole
// batch from the transmit ring (with the qdisc bypassed). AF_XDP would need
// an XDP program and driver support that veth only gives in generic mode,
// where it copies anyway; bench/RESULTS.md has the figures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "dataplane/packet.h"

namespace zemta::dp {

class FrameHandler {
 public:
  virtual ~FrameHandler() = default;
  // data stays valid, and may be changed, until batchDone() returns.
  virtual void frame(uint8_t* data, uint32_t len) = 0;
  // Every frame handed over since the last call may now be processed; their
  // buffers go back to the port when this returns.
  virtual void batchDone() {}
  // A frame that could not be taken whole (larger than a ring slot or than
  // kMaxFrame); `len` is its length as it arrived.
  virtual void badFrame(uint32_t len) = 0;
};

class PortIo {
 public:
  virtual ~PortIo() = default;
  virtual int fd() const = 0;
  // Hands at most `budget` received frames to h; returns how many.
  virtual size_t receive(size_t budget, FrameHandler& h) = 0;
  // Queues the frame as it stands for sending; false when no room (counted
  // by the caller as a transmit drop).
  virtual bool send(const Packet& pkt, bool withoutOuterTag) = 0;
  // Starts sending what was queued.
  virtual void flush() = 0;
  // Frames the system dropped since the last call because the receive ring
  // was full: never read, so counted only as receive drops.
  virtual uint64_t takeRingDrops() { return 0; }
  // The longest frame send() takes (without FCS).
  virtual uint32_t maxFrame() const = 0;
};

// Slots of an interface port's rings, 2048 bytes each. The receive ring is
// sized for speed: a burst of a few milliseconds at line rate waits there
// while the loop is busy elsewhere. A lab of hundreds of switches that pass
// a ping now and then is better served by kLabReceiveSlots: memory, not
// bursts, is what runs short there.
struct RingSize {
  static constexpr uint32_t kDefaultReceiveSlots = 2048;
  static constexpr uint32_t kLabReceiveSlots = 128;
  static constexpr uint32_t kMinSlots = 32;      // one block of the ring
  static constexpr uint32_t kMaxSlots = 65536;
  uint32_t receiveSlots = kDefaultReceiveSlots;
  // A quarter of the receive ring, and no less than one block: what one
  // batch sends fits either way.
  uint32_t transmitSlots() const { return receiveSlots / 4 > kMinSlots ? receiveSlots / 4 : kMinSlots; }
  // A power of two from kMinSlots to kMaxSlots.
  static bool valid(uint32_t slots) {
    return slots >= kMinSlots && slots <= kMaxSlots && (slots & (slots - 1)) == 0;
  }
};

// Opens the port; nullptr with *err saying what failed and, on EPERM, which
// capability the server lacks, and *errnum (if given) the system's error.
// A TAP device is created anew: a device of that name that exists already
// (even a TAP device) is refused with EBUSY, so that what zemtad removes is
// always its own.
std::unique_ptr<PortIo> openInterfacePort(const std::string& ifName, std::string* err,
                                          int* errnum = nullptr, RingSize rings = {});
std::unique_ptr<PortIo> openTapPort(const std::string& tapName, std::string* err,
                                    int* errnum = nullptr);

}  // namespace zemta::dp
