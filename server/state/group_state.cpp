// SPDX-License-Identifier: Apache-2.0
#include "state/state_file.h"

namespace zemta {

bool loadGroups(const Json&, StateReader& r, Dataplane&) {
  return r.fail("$.groups", "not supported yet");
}

}  // namespace zemta
