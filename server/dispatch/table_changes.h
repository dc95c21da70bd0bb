// SPDX-License-Identifier: Apache-2.0
// What every change made through the API leaves behind: a notice in the log
// naming the client (name and pid), and a table-change event for the
// clients that asked for them. A client that changes hundreds of entries a
// second gets its first changes of each second logged one by one and the
// rest counted, and the count is logged with its next change after that
// second, so a bulk load does not drown the log (or slow down) while no
// change goes unmentioned.
#pragma once

#include <cstdint>

#include "context/context.h"
#include "clients/client.h"

namespace zemta {

struct TableChange {
  uint32_t change = 0;  // ZEMTA_CHANGE_*
  uint32_t object = 0;  // zemtaObjectType_t
  uint32_t key = 0;
  uint32_t subKey = 0;
  uint32_t count = 1;
  const zemtaFlowEntry_t* flow = nullptr;
};

// Logs and announces a change that `who` made (and that succeeded).
void recordChange(Context& ctx, Client& who, const TableChange& change);

// The object's name in messages ("flow", "bucket", "tunnel next hop").
const char* objectName(uint32_t object);

}  // namespace zemta
