// SPDX-License-Identifier: Apache-2.0
// The tunnel tables: tenants, tunnel ports, next hops and ECMP next hop
// groups. Used only from the event loop, so it takes no locks.
#pragma once

#include "store/ordered_table.h"
#include "zemta_api.h"

namespace zemta {

class TunnelStore {
 public:
};

}  // namespace zemta
