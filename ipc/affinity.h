// SPDX-License-Identifier: Apache-2.0
// Where a peer process may run, from its CPU affinity and this thread's, so
// that a side waiting for the other's answer can wait the cheapest way:
// pinned to one and the same CPU, only one of the two runs at a time and the
// waiter should sleep at once; on CPUs apart, it may poll without yielding
// (no yield can help the peer); otherwise it polls and yields.
#pragma once

#include <sys/types.h>

namespace zemta {

enum class CpuShare { Same, Apart, Maybe };

CpuShare cpuShare(pid_t peer);  // Maybe when either affinity cannot be read
// The peer's process ID behind a connected Unix socket, or 0.
pid_t socketPeer(int fd);

}  // namespace zemta
