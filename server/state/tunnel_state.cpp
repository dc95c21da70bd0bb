// SPDX-License-Identifier: Apache-2.0
#include "state/state_file.h"

namespace zemta {

bool loadTunnels(const Json&, StateReader& r, Dataplane&) {
  return r.fail("$.tunnels", "not supported yet");
}

}  // namespace zemta
