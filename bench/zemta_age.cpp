// SPDX-License-Identifier: Apache-2.0
// Ageing benchmarks against a running zemtad (clock at scale 1):
//
//   zemta_age idle N HARD   adds N flows that age HARD seconds after they are
//                           added, then exits (the caller watches the server's
//                           CPU while none is due)
//   zemta_age late N HARD   the same, with an event channel, then waits for
//                           the N aged-flow events and prints how late each
//                           arrived after its flow was due (ms)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "flowgen.h"
#include "zemta_api.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (strcmp(argv[1], "idle") != 0 && strcmp(argv[1], "late") != 0)) {
    fprintf(stderr, "usage: zemta_age idle|late N HARD\n");
    return 2;
  }
  bool late = strcmp(argv[1], "late") == 0;
  uint32_t n = static_cast<uint32_t>(strtoul(argv[2], nullptr, 0));
  uint32_t hard = static_cast<uint32_t>(strtoul(argv[3], nullptr, 0));
  if (zemtaClientInitialize("zemta ageing bench") != 0 ||
      (late && zemtaClientEventSockBind() != 0)) {
    fprintf(stderr, "cannot register\n");
    return 1;
  }
  Clock::time_point start = Clock::now();
  std::vector<double> addedMs(n);
  zemtaFlowEntry_t f;
  for (uint32_t i = 0; i < n; ++i) {
    makeBenchFlow(50, 0, i, &f);
    f.hardTime = hard;
    addedMs[i] = msSince(start);
    if (zemtaFlowAdd(&f) != 0) {
      fprintf(stderr, "zemtaFlowAdd %u failed\n", i);
      return 1;
    }
  }
  printf("added %u flows with hard time %u s in %.0f ms\n", n, hard, msSince(start));
  if (!late) return 0;

  std::vector<double> lateness;
  lateness.reserve(n);
  timeval wait{static_cast<time_t>(hard) + 10, 0};
  while (lateness.size() < n && zemtaEventReceive(&wait) == 0) {
    zemtaFlowEvent_t ev{};
    ev.flowMatch.tableId = 50;
    while (zemtaFlowEventNextGet(&ev) == 0) {
      double now = msSince(start);
      // The flow's number from its VLAN and MAC, as the generator made them.
      uint32_t blk = ev.flowMatch.destMac[2] << 16 | ev.flowMatch.destMac[3] << 8 |
                     ev.flowMatch.destMac[4];
      uint32_t i = blk * 4000 + (ev.flowMatch.vlanId & 0xfff) - 1;
      if (i < n) lateness.push_back(now - (addedMs[i] + hard * 1000.0));
      zemtaFlowDelete(&ev.flowMatch);
    }
  }
  if (lateness.empty()) {
    fprintf(stderr, "no event arrived\n");
    return 1;
  }
  std::sort(lateness.begin(), lateness.end());
  auto at = [&](double q) { return lateness[static_cast<size_t>(q * (lateness.size() - 1))]; };
  printf("%zu of %u events: late by median %.1f ms, min %.1f ms, p99 %.1f ms, max %.1f ms\n",
         lateness.size(), n, at(0.5), lateness.front(), at(0.99), lateness.back());
  return 0;
}
