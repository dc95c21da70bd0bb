// SPDX-License-Identifier: Apache-2.0
#include "events/switch_change.h"

#include <unistd.h>

#include <cstring>

namespace zemta {

void publishSwitchChange(EventHub& events, uint32_t change, const zemtaFlowEntry_t& flow) {
  zemtaTableEvent_t ev{};
  ev.change = change;
  ev.object = ZEMTA_OBJECT_FLOW;
  ev.key = flow.tableId;
  ev.count = 1;
  ev.clientPid = static_cast<int32_t>(getpid());
  // Names the server itself by its pid; strncpy copies at most size minus one bytes, so the zero
  // from ev{} keeps the name terminated.
  strncpy(ev.clientName, "zemtad", sizeof ev.clientName - 1);
  ev.flow = flow;
  events.publishTableEvent(ev);
}

}  // namespace zemta
