// SPDX-License-Identifier: Apache-2.0
#include "dispatch/dispatcher.h"

namespace zemta {

void addOamHandlers(Dispatcher&) {}

}  // namespace zemta
