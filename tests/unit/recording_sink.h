// SPDX-License-Identifier: Apache-2.0
// A PacketSink that keeps what the pipeline sent, port and bytes in order,
// and the copies it sent to the CPU; its ports take `portMtu` bytes.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "dataplane/overlay.h"
#include "dataplane/pipeline.h"

namespace zemta::dp {

struct Sent {
  uint32_t port;
  std::vector<uint8_t> bytes;
};

class RecordingSink final : public PacketSink {
 public:
  void output(uint32_t port, const Packet& pkt, bool untag) override {
    std::vector<uint8_t> b(pkt.wireLength());
    b.resize(pkt.serialize(b.data(), untag));
    sent.push_back({port, std::move(b)});
  }
  void toCpu(const Packet&, uint32_t table, uint32_t reason) override {
    ++cpu;
    cpuFrom.push_back({table, reason});
  }
  uint32_t mtu(uint32_t) const override { return portMtu; }
  std::vector<Sent> sent;
  std::vector<std::pair<uint32_t, uint32_t>> cpuFrom;  // table, reason
  int cpu = 0;
  uint32_t portMtu = kDefaultMtu;
};

}  // namespace zemta::dp
