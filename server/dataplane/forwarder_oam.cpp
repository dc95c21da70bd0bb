// SPDX-License-Identifier: Apache-2.0
// OAM frames on the forwarding path: the engine only notes what a frame
// means there (tapOam), and the notes are applied on the control side after
// each batch, on the event loop whichever thread forwarded.
#include "dataplane/forwarder_parts.h"

namespace zemta::dp {

bool Forwarder::tapOam(uint32_t port, const Packet& pkt, bool egress) {
  bool noted = false;
  if (thread_ && thread_->onThread()) {
    Thread& t = *thread_;
    OamNote* slot = t.oamNotes.reserve();
    bool taken = oam_->take(port, pkt, egress, slot ? slot : &t.spareNote, &noted);
    if (noted) {
      t.pending = true;
      if (slot) t.oamNotes.commit();
      else t.oamNotesLost.add(1);
    }
    return taken;
  }
  if (oamNoted_ == oamNotes_.size()) oamNotes_.emplace_back();
  bool taken = oam_->take(port, pkt, egress, &oamNotes_[oamNoted_], &noted);
  if (noted) ++oamNoted_;
  return taken;
}

void Forwarder::applyOam() {
  // Applying a note may send a frame that runs through the pipeline here
  // (an up MEP's reply) and brings a note of its own: it joins the end and
  // the loop below applies it in turn.
  if (!oam_ || applyingOam_) return;
  applyingOam_ = true;
  bool any = false;
  if (thread_) {
    while (const OamNote* n = thread_->oamNotes.front()) {
      oam_->apply(*n);
      thread_->oamNotes.pop();
      any = true;
    }
    uint64_t lost = thread_->oamNotesLost.get();
    if (lost != thread_->oamNotesLostSeen) {
      oam_->notesLost(lost - thread_->oamNotesLostSeen);
      thread_->oamNotesLostSeen = lost;
    }
  }
  for (size_t i = 0; i < oamNoted_; ++i) oam_->apply(oamNotes_[i]);
  any |= oamNoted_ > 0;
  oamNoted_ = 0;
  applyingOam_ = false;
  if (any) oam_->batchDone();
}

// After a batch on the event loop, what it noted applies at once; a
// forwarding thread leaves it to the event loop (fromThread).
void Forwarder::batchNoted() {
  if (thread_ && thread_->onThread()) return;
  applyOam();
}

}  // namespace zemta::dp
