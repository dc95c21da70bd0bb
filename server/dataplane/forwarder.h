// SPDX-License-Identifier: Apache-2.0
// Moves frames between the ports bound to host interfaces and the pipeline,
// on the server's one event loop: each readable port hands over a batch of
// frames, each runs through the pipeline, and every port the batch wrote to
// is flushed once. Bounded batches keep API calls answered while frames
// pour in: a client's next call waits for at most one batch per port, so
// while clients are being served a batch is kept short (kSharedBatch), and
// only once they have been quiet for a while does it grow to kBatch, which
// saves a loop turn and a transmit kick per few frames. Also applies link
// changes learnt from rtnetlink.
//
// One thread on purpose: the stores have one writer and the pipeline reads
// them in place, so the packet path needs no lock and no snapshot; a second
// thread would buy a second core at the cost of publishing every change.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dispatch/context.h"
#include "dataplane/link_monitor.h"
#include "dataplane/oam_tap.h"
#include "dataplane/pipeline.h"
#include "dataplane/port_io.h"

namespace zemta {
class EventLoop;
}

namespace zemta::dp {

// Sets a port's link and, when that changed it, tells every subscribed
// client with a port event. The shell's port command and the link monitor
// both come here.
LinkChange setPortLink(Context& ctx, uint32_t port, bool up);

class Forwarder final : public PacketSink, public FrameOut {
 public:
  static constexpr size_t kBatch = 256;
  static constexpr size_t kSharedBatch = 16;
  // Port reads in a row with no other handler run between them before
  // batches grow again.
  static constexpr uint64_t kQuietReads = 256;

  explicit Forwarder(Context& ctx);
  ~Forwarder() override;

  // Opens every port bound to an interface or TAP device, then the link
  // monitor; false with *err naming the port and what it lacked.
  bool open(std::string* err);
  void start(EventLoop& loop);
  void stop();

  // Ports bound and let go at run time (port_binding section of
  // forwarder.cpp). bindPort opens the I/O of a port whose record names an
  // interface or TAP device, puts it on the loop and reads its link state;
  // on failure it returns the status and *why says what failed. unbindPort
  // lets the port's I/O go (a TAP device goes with it).
  int32_t bindPort(uint32_t port, std::string* why);
  void unbindPort(uint32_t port);
  // Binds every port whose record names an interface or TAP device but that
  // has no I/O yet (a state applied live binds ports); one that cannot be
  // bound is made virtual again, and the log says why.
  void bindNamed();
  // Whether the port's interface is there and in use (*ifIndex: its index).
  bool attached(uint32_t port, uint32_t* ifIndex) const;

  // A frame arriving at a port, as if read from it (the shell's traffic),
  // sent on at once. Returns the copies that left.
  uint32_t inject(uint32_t port, uint8_t* data, uint32_t len);
  Pipeline& pipeline() { return pipeline_; }
  // A frame the control side built (OAM messages, a client's frame) sent out
  // of a physical port as it is, past the pipeline; counted as the port's
  // transmit. ZEMTA_E_NOT_FOUND for no such port, ZEMTA_E_PARAM for a frame
  // that does not parse, ZEMTA_E_UNAVAIL when the port's link is down or its
  // ring is full (counted as a transmit drop).
  int32_t transmit(uint32_t port, const uint8_t* frame, uint32_t len) override;
  // A frame the control side built, run through the pipeline as if it had
  // arrived on `port` (an up MEP's messages).
  int32_t enter(uint32_t port, const uint8_t* frame, uint32_t len) override;
  // OAM frames go to the tap before the pipeline (and before they leave by
  // a port), and the tap hears when each batch is done.
  void setOamTap(OamTap* tap) { oam_ = tap; }

  void output(uint32_t port, const Packet& pkt, bool withoutOuterTag) override;
  void toCpu(const Packet& pkt, uint32_t tableId) override;

 private:
  struct Bound;
  uint32_t receive(uint32_t port, uint8_t* data, uint32_t len);
  // Counts a received frame and parses it; false if it goes no further.
  bool admit(uint32_t port, uint8_t* data, uint32_t len, Packet* pkt);
  void collect(uint32_t port, uint8_t* data, uint32_t len);
  // Writes a frame to a port's ring (or counts it on a virtual port); false
  // when it was dropped.
  bool send(uint32_t port, const Packet& pkt, bool withoutOuterTag);
  void runCollected();
  void onReadable(Bound& b);
  void flushAll();
  void linkChanged(const LinkMonitor::Link& link);
  Bound* addBound(uint32_t port, const PortRecord& rec, std::unique_ptr<PortIo> io);
  void watch(Bound& b);
  void detach(Bound& b);
  bool reattach(Bound& b, std::string* why, int* errnum = nullptr);
  void tapLost(Bound& b);
  bool openLinks(std::string* why);

  Context& ctx_;
  Pipeline pipeline_;
  OamTap* oam_ = nullptr;
  std::vector<std::unique_ptr<Bound>> bound_;
  std::vector<Bound*> byPort_;  // indexed by port number; null when virtual
  std::vector<Bound*> dirty_;
  std::unique_ptr<LinkMonitor> links_;
  EventLoop* loop_ = nullptr;
  uint64_t nowMs_ = 0;
  uint64_t ownReads_ = 0, lastHandled_ = 0, lastOwnReads_ = 0, quietReads_ = 0;
  Packet batch_[kBatch];
  size_t collected_ = 0;
};

}  // namespace zemta::dp
