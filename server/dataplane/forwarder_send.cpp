// SPDX-License-Identifier: Apache-2.0
// Frames the control side hands to the forwarder: out of a port as they are
// (transmit, queueFrame), or into the pipeline as if they had arrived at a
// port (arrive), with the checks that refuse them.
#include <algorithm>

#include "dataplane/forwarder_parts.h"

namespace zemta::dp {

bool Forwarder::send(PortRecord& rec, uint32_t port, const Packet& pkt, bool withoutOuterTag) {
  Bound* b = port < byPort_.size() ? byPort_[port] : nullptr;
  if (b && !b->io->send(pkt, withoutOuterTag)) {
    ++rec.txDrops;
    return false;
  }
  // A virtual port has no wire: what it sends is counted and goes nowhere.
  ++rec.txPackets;
  rec.txBytes += pkt.wireLength() - (withoutOuterTag && pkt.tagCount ? 4 : 0);
  if (b && !b->dirty) {
    b->dirty = true;
    dirty_.push_back(b);
  }
  return true;
}

int32_t Forwarder::checkFrame(uint32_t port, uint32_t len) const {
  const PortRecord* rec = ctx_.tables.ports.get(port);
  if (!rec) return ZEMTA_E_NOT_FOUND;
  const Bound* b = port < byPort_.size() ? byPort_[port] : nullptr;
  uint32_t most = b ? std::min<uint32_t>(b->io->maxFrame(), kMaxFrame) : kMaxFrame;
  if (len < kMinFrame || len > most) return ZEMTA_E_FRAME_SIZE;
  if (!rec->up) return ZEMTA_E_PORT_DOWN;
  return ZEMTA_E_NONE;
}

int32_t Forwarder::queueFrame(uint32_t port, const uint8_t* frame, uint32_t len) {
  ForwardingGate::Hold hold(ctx_.tables.gate);
  if (int32_t rc = checkFrame(port, len); rc != ZEMTA_E_NONE) return rc;
  // Parsed only to be put back together by the port as it came: parsing
  // reads the frame and never writes it.
  Packet pkt;
  parsePacket(const_cast<uint8_t*>(frame), len, port, &pkt);
  return send(*ctx_.tables.ports.get(port), port, pkt, false) ? ZEMTA_E_NONE : ZEMTA_E_LIMIT;
}

int32_t Forwarder::checkArrival(uint32_t port, uint32_t len) const {
  const PortRecord* rec = ctx_.tables.ports.get(port);
  if (!rec) return ZEMTA_E_NOT_FOUND;
  if (len < kMinFrame || len > kMaxFrame) return ZEMTA_E_FRAME_SIZE;
  if (!rec->up) return ZEMTA_E_PORT_DOWN;
  return ZEMTA_E_NONE;
}

int32_t Forwarder::arrive(uint32_t port, uint8_t* data, uint32_t len) {
  ForwardingGate::Hold hold(ctx_.tables.gate);
  if (int32_t rc = checkArrival(port, len); rc != ZEMTA_E_NONE) return rc;
  if (collected_ == 0) nowMs_ = ctx_.clock.nowMs();
  collect(port, data, len);
  return ZEMTA_E_NONE;
}

void Forwarder::flush() {
  ForwardingGate::Hold hold(ctx_.tables.gate);
  if (collected_) runCollected();
  flushAll();
}

int32_t Forwarder::transmit(uint32_t port, const uint8_t* frame, uint32_t len) {
  ForwardingGate::Hold hold(ctx_.tables.gate);
  int32_t rc = queueFrame(port, frame, len);
  flushAll();
  return rc;
}

}  // namespace zemta::dp
