// SPDX-License-Identifier: Apache-2.0
// Loads a running zemtad through the client API: N flows into one table,
// from one or several clients at once, and reports the rate.
//
//   zemta_load flows N [TABLE] [CLIENTS]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zemta_api.h"

namespace {

// Flow i of client c: a distinct VLAN/MAC pair.
void makeFlow(uint32_t table, uint32_t c, uint32_t i, zemtaFlowEntry_t* f) {
  memset(f, 0, sizeof *f);
  f->tableId = table;
  f->vlanId = static_cast<uint16_t>(0x1000 | (i % 4000 + 1));
  f->vlanIdMask = 0x1fff;
  uint32_t n = i / 4000;
  f->destMac[0] = 0x02;
  f->destMac[1] = static_cast<uint8_t>(c);
  f->destMac[2] = static_cast<uint8_t>(n >> 16);
  f->destMac[3] = static_cast<uint8_t>(n >> 8);
  f->destMac[4] = static_cast<uint8_t>(n);
  memset(f->destMacMask, 0xff, 6);
  f->gotoTableId = 60;
  f->actionCount = 1;
  f->actions[0].type = ZEMTA_ACTION_SET_QUEUE;
  f->actions[0].arg32 = i % 8;
}

int addFlows(uint32_t table, uint32_t client, uint32_t first, uint32_t count) {
  int32_t rc = zemtaClientInitialize("zemta load client");
  if (rc != 0) {
    fprintf(stderr, "zemtaClientInitialize: %d\n", rc);
    return 1;
  }
  zemtaFlowEntry_t f;
  for (uint32_t i = first; i < first + count; ++i) {
    makeFlow(table, client, i, &f);
    rc = zemtaFlowAdd(&f);
    if (rc != 0) {
      fprintf(stderr, "zemtaFlowAdd of flow %u: %d\n", i, rc);
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || strcmp(argv[1], "flows") != 0) {
    fprintf(stderr, "usage: zemta_load flows N [TABLE] [CLIENTS]\n");
    return 2;
  }
  uint32_t n = static_cast<uint32_t>(strtoul(argv[2], nullptr, 0));
  uint32_t table = argc > 3 ? static_cast<uint32_t>(strtoul(argv[3], nullptr, 0)) : 50;
  uint32_t clients = argc > 4 ? static_cast<uint32_t>(strtoul(argv[4], nullptr, 0)) : 1;
  if (clients == 0) clients = 1;
  auto start = std::chrono::steady_clock::now();
  int failed = 0;
  if (clients == 1) {
    failed = addFlows(table, 0, 0, n);
  } else {
    for (uint32_t c = 0; c < clients; ++c) {
      if (fork() == 0) _exit(addFlows(table, c + 1, 0, n / clients));
    }
    for (uint32_t c = 0; c < clients; ++c) {
      int st;
      wait(&st);
      if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) failed = 1;
    }
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (failed) return 1;
  printf("added %u flows from %u client(s) in %.3f s: %.0f flows/s\n", n, clients, s, n / s);
  return 0;
}
