// SPDX-License-Identifier: Apache-2.0
#include "affinity.h"

#include <sched.h>
#include <sys/socket.h>

namespace zemta {

CpuShare cpuShare(pid_t peer) {
  cpu_set_t mine, theirs, both;
  // A pid of 0 or less is refused before the call, since sched_getaffinity with pid 0 would read
  // this thread's own set and call any peer Same.
  if (peer <= 0 || sched_getaffinity(0, sizeof mine, &mine) != 0 ||
      sched_getaffinity(peer, sizeof theirs, &theirs) != 0)
    return CpuShare::Maybe;
  if (CPU_COUNT(&mine) == 1 && CPU_EQUAL(&mine, &theirs)) return CpuShare::Same;
  CPU_AND(&both, &mine, &theirs);
  return CPU_COUNT(&both) == 0 ? CpuShare::Apart : CpuShare::Maybe;
}

pid_t socketPeer(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // A failed query leaves 0, which cpuShare takes as Maybe.
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 ? cred.pid : 0;
}

}  // namespace zemta
