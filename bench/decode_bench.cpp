// SPDX-License-Identifier: Apache-2.0
// The text decoders against the reference (format-string) decoders they
// replaced, on the records the dump tools print: an L2 flow as the benchmarks
// load it, a flow with many match fields and actions, an L2 interface group
// and an L3 unicast bucket. Buffers are the tools' sizes.
//
//   decode_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstring>

#include "decode.h"
#include "decode_reference.h"
#include "flowgen.h"

namespace {

zemtaFlowEntry_t l2Flow() {
  zemtaFlowEntry_t f;
  makeBenchFlow(50, 0, 12345, &f);
  return f;
}

zemtaFlowEntry_t richFlow() {
  zemtaFlowEntry_t f = l2Flow();
  f.tableId = 60;
  f.priority = 1000;
  f.inPort = 12;
  f.inPortMask = 0xffffffff;
  f.etherType = 0x0800;
  f.etherTypeMask = 0xffff;
  f.destIp4 = 0xc0a80a01;
  f.destIp4Mask = 0xffffff00;
  f.ipProto = 6;
  f.ipProtoMask = 0xff;
  f.l4DestPort = 443;
  f.l4DestPortMask = 0xffff;
  f.cookie = 0x1234abcd;
  f.actionCount = 4;
  f.actions[0] = {ZEMTA_ACTION_SET_VLAN, 200, 0};
  f.actions[1] = {ZEMTA_ACTION_SET_DSCP, 46, 0};
  f.actions[2] = {ZEMTA_ACTION_SET_METADATA, 0, 0xfeed};
  f.actions[3] = {ZEMTA_ACTION_OUTPUT, 0, 7};
  f.idleTime = 300;
  return f;
}

zemtaGroupBucketEntry_t l3Bucket() {
  zemtaGroupBucketEntry_t b{};
  b.groupId = 0x20000011;
  b.bucketIndex = 0;
  b.referenceGroupId = 0x00640001;
  b.vlanId = 100;
  const uint8_t src[6] = {0x02, 0, 0, 0, 0, 1}, dst[6] = {0x02, 0, 0, 0, 0x12, 0x34};
  memcpy(b.srcMac, src, 6);
  memcpy(b.dstMac, dst, 6);
  b.mtu = 1500;
  return b;
}

using FlowDecoder = int32_t (*)(const zemtaFlowEntry_t&, char*, int32_t);
using GroupDecoder = int32_t (*)(uint32_t, char*, int32_t);
using BucketDecoder = int32_t (*)(const zemtaGroupBucketEntry_t&, char*, int32_t);

void flow(benchmark::State& state, FlowDecoder decode, zemtaFlowEntry_t f) {
  char buf[700];  // calvost's buffer
  for (auto _ : state) {
    benchmark::DoNotOptimize(decode(f, buf, sizeof buf));
    benchmark::ClobberMemory();
  }
}

void group(benchmark::State& state, GroupDecoder decode) {
  char buf[400];  // dremmil's buffer
  for (auto _ : state) {
    benchmark::DoNotOptimize(decode(0x00640001, buf, sizeof buf));
    benchmark::ClobberMemory();
  }
}

void bucket(benchmark::State& state, BucketDecoder decode) {
  char buf[400];
  zemtaGroupBucketEntry_t b = l3Bucket();
  for (auto _ : state) {
    benchmark::DoNotOptimize(decode(b, buf, sizeof buf));
    benchmark::ClobberMemory();
  }
}

BENCHMARK_CAPTURE(flow, l2_reference, zemta::reference::decodeFlow, l2Flow());
BENCHMARK_CAPTURE(flow, l2, zemta::decodeFlow, l2Flow());
BENCHMARK_CAPTURE(flow, rich_reference, zemta::reference::decodeFlow, richFlow());
BENCHMARK_CAPTURE(flow, rich, zemta::decodeFlow, richFlow());
BENCHMARK_CAPTURE(group, l2_interface_reference, zemta::reference::decodeGroup);
BENCHMARK_CAPTURE(group, l2_interface, zemta::decodeGroup);
BENCHMARK_CAPTURE(bucket, l3_unicast_reference, zemta::reference::decodeBucket);
BENCHMARK_CAPTURE(bucket, l3_unicast, zemta::decodeBucket);

}  // namespace

BENCHMARK_MAIN();
