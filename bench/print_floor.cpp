// SPDX-License-Identifier: Apache-2.0
// The floor a flow dump is measured against: prints the lines calvost prints
// for N flows of one table, from memory, with the same decoder and the same
// printf calls, and no server.
//
//   print_floor N [TABLE]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "decode.h"
#include "flowgen.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: print_floor N [TABLE]\n");
    return 2;
  }
  uint32_t n = static_cast<uint32_t>(strtoul(argv[1], nullptr, 0));
  uint32_t table = argc > 2 ? static_cast<uint32_t>(strtoul(argv[2], nullptr, 0)) : 50;
  std::vector<zemtaFlowEntry_t> flows(n);
  for (uint32_t i = 0; i < n; ++i) makeBenchFlow(table, 0, i, &flows[i]);
  char buf[700];
  printf("Table ID %d (%s): ", table, "L2 Forwarding");
  printf("  Retrieving %s. ", "all entries");
  printf("Max entries = %d, Current entries = %d.\r\n", 2097152, n);
  for (const auto& f : flows) {
    int32_t rc = zemta::decodeFlow(f, buf, sizeof buf);
    printf("-- %s%s\r\n", buf, rc == ZEMTA_E_FULL ? " -- OUTPUT TRUNCATED! --" : "");
  }
  puts("\r");
  return 0;
}
