// SPDX-License-Identifier: Apache-2.0
// The first, format-string decoders of flows, groups and buckets, kept for
// the decode test, the decode fuzz target and the decode benchmark, which
// hold the fast decoders to the same bytes, cuts and statuses.
#pragma once

#include <cstdint>

#include "decode.h"

namespace zemta::reference {

int32_t decodeFlow(const zemtaFlowEntry_t& flow, char* buf, int32_t size);
int32_t decodeGroup(uint32_t groupId, char* buf, int32_t size);
int32_t decodeBucket(const zemtaGroupBucketEntry_t& bucket, char* buf, int32_t size);

}  // namespace zemta::reference
