// SPDX-License-Identifier: Apache-2.0
// Moves frames between the ports bound to host interfaces and the pipeline:
// each readable port hands over a batch of frames, each runs through the
// pipeline, and every port the batch wrote to is flushed once. Also applies
// link changes learnt from rtnetlink.
//
// Where it forwards is an option. On the server's event loop (the default),
// bounded batches keep API calls answered while frames pour in: a client's
// next call waits for at most one batch per port, so while clients are
// being served a batch is kept short (kSharedBatch), and only once they have
// been quiet for a while does it grow to kBatch, which saves a loop turn and
// a transmit kick per few frames. On a thread of its own (forwarder_thread.cpp)
// it always takes kBatch and calls never wait for frames: the thread reads
// the tables with no lock, each batch a read section of the dataplane's
// gate (core/gate.h): flows come and go beside it (the classifier publishes
// each change whole, and what it leaves behind is freed once the thread has
// left the section), and every other change to what it reads closes the
// gate first.
// Nothing the thread does calls into the control side: copies to the CPU and
// TAP devices lost go to the event loop through a queue and a wake-up;
// bindings, links, the shell's traffic and trace are made on the event loop
// with the gate closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "context/context.h"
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
  // runBatch takes at most kMaxBatch frames: a larger batch would leave the
  // rest, already counted as received, unforwarded.
  static_assert(kBatch <= Pipeline::kMaxBatch && kSharedBatch <= kBatch);

  explicit Forwarder(Context& ctx);
  ~Forwarder() override;

  // Forwards on a thread of its own from start() on, pinned to CPU `cpu`
  // when it is >= 0; call before start(). False, with *why, when the
  // thread's descriptors cannot be made.
  bool useThread(int cpu, std::string* why);
  bool threaded() const { return thread_ != nullptr; }

  // Opens every port bound to an interface or TAP device, then the link
  // monitor; false with *err naming the port and what it lacked. A port
  // whose interface does not exist yet waits for it, absent and down, and
  // is bound when an interface of that name appears (a container engine
  // moves a node's links in after it started), unless `requireInterfaces`
  // or the port's record says the interface must be there from the start.
  bool open(std::string* err, bool requireInterfaces = false);
  void start(EventLoop& loop);
  void stop();
  // The rings of interface ports opened from now on.
  void setRingSize(RingSize size) { rings_ = size; }

  // Ports bound and let go at run time (port_binding section of
  // forwarder.cpp). bindPort opens the I/O of a port whose record names an
  // interface or TAP device, puts it on the loop and reads its link state;
  // on failure it returns the status and *why says what failed. unbindPort
  // lets the port's I/O go (a TAP device goes with it).
  int32_t bindPort(uint32_t port, std::string* why);
  void unbindPort(uint32_t port);
  // Makes the bindings a state text applied live lists (`next`), all or
  // none: every new interface or TAP device is opened (a TAP device that
  // moves to another port goes with its descriptor) before any port lets
  // its own go. Ports whose binding stays keep their I/O; a port the text
  // leaves out stays as it is. On failure nothing changed and *why names
  // the port and the reason. The ports' links are read afterwards, once
  // the tables are swapped (refreshLinks).
  int32_t applyBindings(const std::map<uint32_t, PortRecord>& next, std::string* why);
  // Asks rtnetlink for every link again, so that bound ports show theirs.
  void refreshLinks();
  // Adds the frames each port's receive ring had no room for since the
  // last time to its receive drops; called before counters are shown.
  void countRingDrops();
  // Whether the port's interface is there and in use (*ifIndex: its index).
  bool attached(uint32_t port, uint32_t* ifIndex) const;

  // A frame arriving at a port, as if read from it (the shell's traffic),
  // sent on at once. Returns the copies that left. On the event loop only.
  uint32_t inject(uint32_t port, uint8_t* data, uint32_t len);
  Pipeline& pipeline() { return pipeline_; }

  // A frame out of a port as it is, seen by no table (a client's packet
  // send, frames the switch makes itself), sent at once and counted as the
  // port's like any other. ZEMTA_E_NOT_FOUND for no such port,
  // ZEMTA_E_PORT_DOWN while its link is down, ZEMTA_E_FRAME_SIZE for a
  // frame shorter than an Ethernet header or longer than the port carries,
  // ZEMTA_E_LIMIT when its transmit ring has no room (a transmit drop).
  int32_t transmit(uint32_t port, const uint8_t* frame, uint32_t len) override;
  // A frame the control side built, run through the pipeline as if it had
  // arrived on `port` (an up MEP's messages).
  int32_t enter(uint32_t port, const uint8_t* frame, uint32_t len) override;
  bool wired(uint32_t port) const override { return port < byPort_.size() && byPort_[port]; }
  // OAM frames go to the tap before the pipeline (and before they leave by
  // a port), and the tap hears when each batch is done.
  void setOamTap(OamTap* tap) { oam_ = tap; }
  // transmit() without the send: frames queued this way leave together at
  // flush(), so a batch costs one transmit kick.
  int32_t queueFrame(uint32_t port, const uint8_t* frame, uint32_t len);
  // What transmit() would refuse a frame of `len` bytes for, sending nothing.
  int32_t checkFrame(uint32_t port, uint32_t len) const;
  // A frame arriving at a port as if read from it (a client's frame sent
  // into the pipeline), counted as received there; it runs with the frames
  // that arrive after it up to flush(), and data must stay valid until then.
  // Refused as checkArrival() says.
  int32_t arrive(uint32_t port, uint8_t* data, uint32_t len);
  int32_t checkArrival(uint32_t port, uint32_t len) const;
  // Runs the frames that arrived and sends what is queued.
  void flush();
  // All of the above run on the event loop. With a forwarding thread they
  // hold it at the gate while they run (a few microseconds a frame), so the
  // ports' transmit rings keep one writer at a time, and a frame that
  // arrived runs with the thread held; the caller holds the gate from the
  // first arrive() to flush() (a dispatched call that writes does).

  void output(uint32_t port, const Packet& pkt, bool withoutOuterTag) override;
  void toCpu(const Packet& pkt, uint32_t tableId, uint32_t reason) override;
  uint32_t mtu(uint32_t port) const override;

 private:
  struct Bound;
  uint32_t receive(uint32_t port, uint8_t* data, uint32_t len);
  // Counts a received frame and parses it; false if it goes no further.
  bool admit(uint32_t port, uint8_t* data, uint32_t len, Packet* pkt);
  void collect(uint32_t port, uint8_t* data, uint32_t len, bool checksumPartial);
  void runCollected();
  // Hands what the pipeline queued for the bridge to learn to the learner.
  void learn();
  // Offers an OAM frame to the tap and queues what it noted: on a
  // forwarding thread in the ring to the event loop, else in oamNotes_.
  bool tapOam(uint32_t port, const Packet& pkt, bool egress);
  // On the event loop: hands the queued notes to the tap.
  void applyOam();
  void batchNoted();
  bool send(PortRecord& rec, uint32_t port, const Packet& pkt, bool withoutOuterTag);
  void onReadable(Bound& b);
  void flushAll();
  void linkChanged(const LinkMonitor::Link& link);
  Bound* addBound(uint32_t port, const PortRecord& rec, std::unique_ptr<PortIo> io);
  void watch(Bound& b);
  void detach(Bound& b);
  bool reattach(Bound& b, std::string* why, int* errnum = nullptr);
  void tapLost(Bound& b);
  bool openLinks(std::string* why);
  void unwatch(Bound& b);
  void drainLinks();
  // forwarder_thread.cpp
  struct Thread;
  void runThread();
  void threadBatch(uint32_t port, uint32_t events);
  void fromThread();
  void queueToCpu(const Packet& pkt, uint32_t tableId, uint32_t reason);
  void stopThread();

  Context& ctx_;
  Pipeline pipeline_;
  OamTap* oam_ = nullptr;
  // Notes taken on the event loop, applied after the batch; slots are
  // reused, and a deque keeps each in place while more are added.
  std::deque<OamNote> oamNotes_;
  size_t oamNoted_ = 0;
  bool applyingOam_ = false;
  Learner learner_;
  std::vector<std::unique_ptr<Bound>> bound_;
  std::vector<Bound*> byPort_;  // indexed by port number; null when virtual
  std::vector<Bound*> dirty_;
  std::unique_ptr<LinkMonitor> links_;
  RingSize rings_;
  EventLoop* loop_ = nullptr;
  uint64_t nowMs_ = 0;
  uint64_t ownReads_ = 0, lastHandled_ = 0, lastOwnReads_ = 0, quietReads_ = 0;
  Packet batch_[kBatch];
  size_t collected_ = 0;
  std::unique_ptr<Thread> thread_;
};

}  // namespace zemta::dp
