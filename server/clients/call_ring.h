// SPDX-License-Identifier: Apache-2.0
// The server's end of one client's call ring (ipc/ring_page.h): the
// shared page, mapped here, and the doorbell the loop watches. Nothing read
// from the page is trusted: a request is copied out and bounded before
// anything looks at it, so a client that scribbles on its page can only
// confuse its own calls.
#pragma once

#include <cstdint>
#include <vector>

#include "ring_page.h"

namespace zemta {

class CallRing {
 public:
  CallRing() = default;
  ~CallRing();
  CallRing(const CallRing&) = delete;
  CallRing& operator=(const CallRing&) = delete;

  // Creates the memory and the doorbell; false (with errno) if the system
  // refused either.
  bool create();
  int memoryFd() const { return memFd_; }
  // Closes the memory's descriptor once the client has its own: the page
  // stays mapped, and the ring costs the server only its doorbell.
  void releaseMemoryFd();
  int doorbellFd() const { return bellFd_; }

  // Whether a call was posted that has not been answered.
  bool pending() const;
  // Copies the posted call out into *request; false if its length is out of
  // bounds (the call is answered with ZEMTA_E_PROTOCOL by the caller).
  bool take(uint16_t* op, std::vector<uint8_t>* request);
  // Answers the call taken last, waking the client if it sleeps.
  void answer(int32_t status, const std::vector<uint8_t>& reply);

  // Whether the client must ring the doorbell for the server to see a call.
  // Armed, the server may sleep; unarmed, it looks at the page on its own.
  bool armed() const { return armed_; }
  void disarm();
  // Arms the doorbell; true if a call came in before the client could see
  // it armed (the ring is then left unarmed, to be looked at).
  bool armAndCheck();

 private:
  ring::Page* page_ = nullptr;
  int memFd_ = -1;
  int bellFd_ = -1;
  uint32_t taken_ = 0;  // the seq of the call taken last
  bool armed_ = true;
};

}  // namespace zemta
