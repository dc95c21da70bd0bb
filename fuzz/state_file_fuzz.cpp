// SPDX-License-Identifier: Apache-2.0
// The state file loader: arbitrary text as a state file. A file is loaded
// whole or refused with a reason; either way nothing may crash, and a refusal
// must say which file and where.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/clock.h"
#include "state/state_file.h"

namespace {

FILE* gNull;

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "state file fuzz: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gNull = fopen("/dev/null", "w");
  return gNull ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zemta;
  ManualClock clock;
  Log log(gNull);
  Tables tables(clock);
  tables.defineDefaults();
  FaultRules faults;
  std::string err;
  std::string text(reinterpret_cast<const char*>(data), size);
  if (!loadStateText(text, "fuzz.json", tables, log, faults, &err)) {
    // Where: a JSON path, or for text that is no JSON, a line and column.
    check(err.rfind("fuzz.json: $", 0) == 0 || err.rfind("fuzz.json: line ", 0) == 0,
          "refusal without the file and a JSON path or place");
    return 0;
  }
  check(err.empty(), "an error text for a file that loaded");
  // What loaded must be consistent with the table definitions.
  for (const auto& [id, t] : tables.flows.tables()) check(t.count <= t.capacity, "table over capacity");
  return 0;
}
