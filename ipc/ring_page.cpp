// SPDX-License-Identifier: Apache-2.0
#include "ring_page.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace zemta::ring {

void futexWait(uint32_t* word, uint32_t expected, long timeoutNs) {
  // Splits the relative timeout into seconds and nanoseconds, e.g. 1500000000 ns gives {1,
  // 500000000}.
  timespec ts{timeoutNs / 1000000000L, timeoutNs % 1000000000L};
  syscall(SYS_futex, word, FUTEX_WAIT, expected, &ts, nullptr, 0);
}

// INT_MAX as the count wakes every waiter.
void futexWake(uint32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

}  // namespace zemta::ring
