// SPDX-License-Identifier: Apache-2.0
// Table changes the switch makes by itself (the bridge learning or moving an
// address, a learned flow ageing), announced to the clients that asked for
// table-change events as made by "zemtad" (its pid, client ID 0).
#pragma once

#include <cstdint>

#include "events/event_hub.h"

namespace zemta {

void publishSwitchChange(EventHub& events, uint32_t change, const zemtaFlowEntry_t& flow);

}  // namespace zemta
