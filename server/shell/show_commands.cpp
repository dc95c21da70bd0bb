// SPDX-License-Identifier: Apache-2.0
#include "shell/shell.h"

namespace zemta {

void addShowShellCommands(Shell&) {}

}  // namespace zemta
