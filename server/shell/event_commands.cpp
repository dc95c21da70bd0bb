// SPDX-License-Identifier: Apache-2.0
#include "shell/shell.h"

namespace zemta {

void addEventShellCommands(Shell&) {}

}  // namespace zemta
