// SPDX-License-Identifier: Apache-2.0
// Frames the control side sends out of a port, past the pipeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dataplane/forwarder.h"
#include "server_fixture.h"

namespace zemta {
namespace {

// Builds a zero-filled frame of exactly len bytes that starts with a fixed header, so the cases
// differ only in length.
std::vector<uint8_t> frameOf(size_t len) {
  std::vector<uint8_t> f(len, 0);
  const uint8_t head[] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x35, 0x02, 0, 0, 0, 0, 1, 0x89, 0x02};
  // The runt case is shorter than the header: copy what fits.
  std::copy_n(std::begin(head), std::min(len, sizeof head), f.begin());
  return f;
}

// Each case gets a fresh fixture and forwarder, so no counters carry over between cases; port 3's
// counters are read even in the port-999 case, which shows a refused send counts nothing there.
TEST(ForwarderTransmit, Transmit_CountsOrRefuses) {
  struct Case {
    const char* name;
    uint32_t port;
    bool linkUp;
    size_t len;
    int32_t status;
    uint64_t txPackets, txDrops;
  };
  // Lengths 10 and 9217 are refused as wrong frame sizes, while 89 is sent.
  const Case cases[] = {
      {"sent on a virtual port", 3, true, 89, ZEMTA_E_NONE, 1, 0},
      {"link down", 3, false, 89, ZEMTA_E_PORT_DOWN, 0, 0},
      {"no such port", 999, true, 89, ZEMTA_E_NOT_FOUND, 0, 0},
      {"runt", 3, true, 10, ZEMTA_E_FRAME_SIZE, 0, 0},
      {"too long", 3, true, 9217, ZEMTA_E_FRAME_SIZE, 0, 0},
  };
  for (const Case& c : cases) {
    test::GraphFixture f;
    dp::Forwarder fwd(f.server().ctx);
    // The link is set before transmitting, so the link-down case is refused without being counted.
    f.server().tables.ports.setLink(3, c.linkUp);
    std::vector<uint8_t> frame = frameOf(c.len);
    std::vector<uint8_t> before = frame;
    EXPECT_EQ(fwd.transmit(c.port, frame.data(), static_cast<uint32_t>(frame.size())), c.status) << c.name;
    EXPECT_EQ(frame, before) << c.name << ": the caller's frame is left alone";
    const PortCounters& pc = f.server().tables.ports.counters(3);
    EXPECT_EQ(pc.txPackets, c.txPackets) << c.name;
    EXPECT_EQ(pc.txDrops, c.txDrops) << c.name;
    // txBytes is checked only when a frame went out; it must equal the case's 89 bytes.
    if (c.txPackets) {
      EXPECT_EQ(pc.txBytes, c.len) << c.name;
    }
    EXPECT_EQ(pc.rxPackets, 0u) << c.name << ": not counted as received";
  }
}

}  // namespace
}  // namespace zemta
