// SPDX-License-Identifier: Apache-2.0
// Whether a peer process is pinned to the one CPU this thread is pinned to.
// Then only one of the two can run at a time, so polling for the other's
// answer only delays it: a side that waits should sleep at once.
#pragma once

#include <sys/types.h>

namespace zemta {

bool pinnedToSameCpu(pid_t peer);
// The peer's process ID behind a connected Unix socket, or 0.
pid_t socketPeer(int fd);

}  // namespace zemta
