// SPDX-License-Identifier: Apache-2.0
#include "state/state_file.h"

namespace zemta {

bool loadOam(const Json&, StateReader& r, Dataplane&) {
  return r.fail("$.oam", "not supported yet");
}

}  // namespace zemta
