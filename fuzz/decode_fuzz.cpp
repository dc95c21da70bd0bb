// SPDX-License-Identifier: Apache-2.0
// The text decoders of flows, groups and buckets, which the library runs on
// records as the server sent them: any record, any buffer size. The text must
// stay inside the buffer and end in a NUL, a cut must be reported as such,
// and text and status must be those of the reference (format-string)
// decoders, byte for byte.
//
// Input: [size u16 LE][flow record][bucket record], short input zero-filled.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decode.h"
#include "decode_reference.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "decode fuzz: %s\n", what);
    abort();
  }
}

// Decodes into a heap buffer of exactly `size` bytes, so a write past it is
// caught, and checks the text against what the same decoder writes with
// ample room and against what the reference writes into the same size.
template <typename F, typename R>
void decodeInto(int32_t size, F&& decode, R&& reference) {
  std::vector<char> room(4096);
  int32_t full = decode(room.data(), static_cast<int32_t>(room.size()));
  check(full == 0, "a text does not fit in 4096 bytes");
  size_t len = strlen(room.data());
  char* buf = new char[static_cast<size_t>(size)];
  int32_t rc = decode(buf, size);
  size_t got = strnlen(buf, static_cast<size_t>(size));
  check(got < static_cast<size_t>(size), "text not terminated inside the buffer");
  check(memcmp(buf, room.data(), got) == 0, "cut text is not a prefix of the whole");
  check(rc == (got < len ? ZEMTA_E_FULL : 0), "cut not reported, or reported without a cut");
  std::vector<char> ref(static_cast<size_t>(size));
  check(reference(ref.data(), size) == rc, "status differs from the reference");
  check(strcmp(ref.data(), buf) == 0, "text differs from the reference");
  delete[] buf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t in[2 + sizeof(zemtaFlowEntry_t) + sizeof(zemtaGroupBucketEntry_t)] = {};
  memcpy(in, data, size < sizeof in ? size : sizeof in);
  int32_t bufSize = 1 + ((in[0] | in[1] << 8) % 1024);
  zemtaFlowEntry_t flow;
  zemtaGroupBucketEntry_t bucket;
  memcpy(&flow, in + 2, sizeof flow);
  memcpy(&bucket, in + 2 + sizeof flow, sizeof bucket);
  decodeInto(
      bufSize, [&](char* b, int32_t n) { return zemta::decodeFlow(flow, b, n); },
      [&](char* b, int32_t n) { return zemta::reference::decodeFlow(flow, b, n); });
  decodeInto(
      bufSize, [&](char* b, int32_t n) { return zemta::decodeGroup(bucket.groupId, b, n); },
      [&](char* b, int32_t n) { return zemta::reference::decodeGroup(bucket.groupId, b, n); });
  decodeInto(
      bufSize, [&](char* b, int32_t n) { return zemta::decodeBucket(bucket, b, n); },
      [&](char* b, int32_t n) { return zemta::reference::decodeBucket(bucket, b, n); });
  return 0;
}
