// SPDX-License-Identifier: Apache-2.0
// The bridge's learning, control side. The pipeline only notices a source
// address that table 50 does not send back to the port it came in at, and
// queues it (Discovery); after each batch the forwarder hands the queue
// here, and only here are flows added or moved: the tables are never
// written from inside a pipeline walk. Each discovery is looked at afresh
// against the tables as they are now, so a queue that is late or holds the
// same address twice does no harm.
//
// A learned flow: table 50, priority kLearnedPriority, the VLAN and the MAC
// matched exactly, the L2 interface group of the VLAN and ingress port, the
// learned cookie, and the VLAN's idle time. Static flows are never
// overwritten: an address that a static flow of table 50 names in full is
// not learned. Each change is announced as a table-change event with the
// switch as the one who made it, and logged at info (the first ones of each
// second one by one, the rest counted).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zemta {
struct Context;
}

namespace zemta::dp {

struct Discovery {
  uint64_t mac;   // 48 bits, first byte highest
  uint16_t vid;
  uint32_t port;
};

class Learner {
 public:
  explicit Learner(Context& ctx) : ctx_(ctx) {}
  void apply(const Discovery* d, size_t n);

 private:
  void learnOne(const Discovery& d, uint64_t nowMs);
  void logLine(uint64_t nowMs, const char* what, const Discovery& d, uint32_t from);

  Context& ctx_;
  uint64_t logWindowMs_ = 0;
  uint32_t logged_ = 0;
  uint64_t notLogged_ = 0;
};

}  // namespace zemta::dp
