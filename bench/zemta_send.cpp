// SPDX-License-Identifier: Apache-2.0
// Sends frames from one client through a running zemtad and reports the rate.
//
//   zemta_send PORT COUNT [BATCH] [pipeline]
//
// COUNT frames of 64 bytes out of PORT (or, with "pipeline", in at PORT),
// BATCH frames to a call (zemtaPacketSendBatch; 1: one zemtaPacketSend per
// frame). Prints "sent N frames in S s: R frames/s".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zemta_api.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: zemta_send PORT COUNT [BATCH] [pipeline]\n");
    return 2;
  }
  uint32_t port = static_cast<uint32_t>(strtoul(argv[1], nullptr, 0));
  uint32_t count = static_cast<uint32_t>(strtoul(argv[2], nullptr, 0));
  uint32_t batch = argc > 3 ? static_cast<uint32_t>(strtoul(argv[3], nullptr, 0)) : 256;
  uint32_t flags = argc > 4 && !strcmp(argv[4], "pipeline") ? ZEMTA_PACKET_SEND_PIPELINE : 0;
  if (batch == 0) batch = 1;
  int32_t rc = zemtaClientInitialize("zemta send bench");
  if (rc == 0) rc = zemtaClientPktSockBind();
  if (rc != 0) {
    fprintf(stderr, "zemta_send: registering: %d\n", rc);
    return 1;
  }
  // One frame per slot of a batch, each with its own UDP source port so
  // that a receiver could tell them apart.
  std::vector<uint8_t> frames(size_t{batch} * 64);
  std::vector<zemtaBuffDesc_t> descs(batch);
  for (uint32_t i = 0; i < batch; ++i) {
    uint8_t* f = &frames[size_t{i} * 64];
    const uint8_t head[] = {0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01, 0x08, 0x00,
                            0x45, 0, 0, 50, 0, 0, 0, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
    memcpy(f, head, sizeof head);
    f[34] = static_cast<uint8_t>(i >> 8);
    f[35] = static_cast<uint8_t>(i);
    descs[i] = {64, reinterpret_cast<char*>(f)};
  }
  auto start = std::chrono::steady_clock::now();
  uint32_t sent = 0;
  while (sent < count) {
    uint32_t n = count - sent < batch ? count - sent : batch;
    uint32_t done = 0;
    rc = batch == 1 ? zemtaPacketSend(port, flags, reinterpret_cast<uint8_t*>(descs[0].pstart), 64)
                    : zemtaPacketSendBatch(port, flags, descs.data(), n, &done);
    if (rc != 0) {
      fprintf(stderr, "zemta_send: after %u frames: %d\n", sent, rc);
      return 1;
    }
    sent += n;
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("sent %u frames in %.3f s: %.0f frames/s\n", sent, s, sent / s);
  return 0;
}
