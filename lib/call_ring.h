// SPDX-License-Identifier: Apache-2.0
// The library's end of the call ring (ipc/ring_page.h): calls posted in
// shared memory beside the socket, which stays for registration, events,
// packets, and every call while there is no ring. Used under the library's
// lock, one call at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "affinity.h"
#include "ring_page.h"

namespace zemta::client {

class CallRing {
 public:
  CallRing() = default;
  ~CallRing() { close(); }
  CallRing(const CallRing&) = delete;
  CallRing& operator=(const CallRing&) = delete;

  // Takes over the descriptors of a CallRingOpen reply; false (closing
  // them) if they are not a ring of the expected size.
  bool open(int memFd, int bellFd, uint32_t size);
  void close();
  bool isOpen() const { return page_ != nullptr; }

  // Posts one call; false if it does not fit (it then goes on the socket).
  bool post(uint16_t op, const uint8_t* request, size_t len);
  // Whether the call posted last is still unanswered.
  bool outstanding() const { return outstanding_; }
  // Waits for the answer to the call posted last, as the server's place
  // (`server`) allows; `sock` is the main connection, watched for the
  // server's end. False if the server went away or did not answer within
  // timeoutSec; else *status is the answer's and *reply (if not null) its
  // payload.
  bool wait(int sock, CpuShare server, int timeoutSec, int32_t* status,
            std::vector<uint8_t>* reply);

 private:
  bool answered() const;

  ring::Page* page_ = nullptr;
  int bellFd_ = -1;
  uint32_t seq_ = 0;
  bool outstanding_ = false;
  // How long a wait spins before it sleeps: halved after each spin that
  // found nothing, doubled after each that did, within its bounds, so that
  // calls the server takes long over do not cost a spin each.
  long spinNs_ = 0;
};

}  // namespace zemta::client
