// SPDX-License-Identifier: Apache-2.0
// The floor a flow dump is measured against: prints the lines calvost prints
// for N flows of one table, from memory, with the same decoder and the same
// printf calls, and no server. With --reference it decodes with the first,
// format-string decoder instead, the floor as it was before.
//
//   print_floor [--reference] N [TABLE]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <cstring>

#include "decode.h"
#include "decode_reference.h"
#include "flowgen.h"

int main(int argc, char** argv) {
  auto decode = zemta::decodeFlow;
  if (argc > 1 && strcmp(argv[1], "--reference") == 0) {
    decode = zemta::reference::decodeFlow;
    --argc;
    ++argv;
  }
  if (argc < 2) {
    fprintf(stderr, "usage: print_floor [--reference] N [TABLE]\n");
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
    int32_t rc = decode(f, buf, sizeof buf);
    printf("-- %s%s\r\n", buf, rc == ZEMTA_E_FULL ? " -- OUTPUT TRUNCATED! --" : "");
  }
  puts("\r");
  return 0;
}
