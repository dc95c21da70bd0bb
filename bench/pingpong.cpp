// SPDX-License-Identifier: Apache-2.0
// The floors a synchronous call is measured against: two threads, each
// pinned to a CPU, bounce a small message N times and report the round
// trips a second.
//
//   pingpong MODE CPU_A CPU_B [N]
//
//   seqpacket       an AF_UNIX SOCK_SEQPACKET pair, blocking receives: the
//                   transport the library uses, with both sides asleep
//                   while they wait
//   seqpacket-poll  the same pair, both sides polling with MSG_DONTWAIT
//                   (and yielding, for the other thread on a shared core)
//   shm             one cache line, both sides spinning on it (yielding
//                   likewise): the cost of moving the line between cores,
//                   and the floor of the call ring while both sides spin
//   futex           the same line, but each side sleeps on it (a futex)
//                   at once and is woken by the other: the floor of the
//                   call ring on one core, where neither side may spin
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

// The size of a flow add request: the message the floor stands for.
constexpr size_t kMessage = 16 + 280;

void pin(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0) {
    fprintf(stderr, "pingpong: cannot pin to CPU %d\n", cpu);
    exit(1);
  }
}

// Spins until `ready` is true, yielding now and then so that a thread on
// the same core gets to run.
template <typename F>
void spinUntil(F ready) {
  for (unsigned i = 1; !ready(); ++i)
    if (i % 64 == 0) sched_yield();
}

struct alignas(64) Line {
  std::atomic<long> turn{0};
};

// A turn word each side sleeps on; a side wakes the other only when it said
// it sleeps, as the call ring does.
struct alignas(64) Sleeper {
  std::atomic<uint32_t> turn{0};
  std::atomic<uint32_t> sleeping{0};
};

void futexWait(std::atomic<uint32_t>* w, uint32_t v) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(w), FUTEX_WAIT, v, nullptr, nullptr, 0);
}
void futexWake(std::atomic<uint32_t>* w) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(w), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}
void give(Sleeper& s, uint32_t turn) {
  s.turn.store(turn, std::memory_order_seq_cst);
  if (s.sleeping.load(std::memory_order_seq_cst)) futexWake(&s.turn);
}
void await(Sleeper& s, uint32_t turn) {
  for (;;) {
    uint32_t seen = s.turn.load(std::memory_order_acquire);
    if (seen == turn) return;
    s.sleeping.store(1, std::memory_order_seq_cst);
    seen = s.turn.load(std::memory_order_seq_cst);
    if (seen != turn) futexWait(&s.turn, seen);
    s.sleeping.store(0, std::memory_order_relaxed);
  }
}

void recvAll(int fd, char* buf, bool poll) {
  for (;;) {
    ssize_t n = recv(fd, buf, kMessage, poll ? MSG_DONTWAIT : 0);
    if (n == static_cast<ssize_t>(kMessage)) return;
    if (n < 0 && poll && errno == EAGAIN) {
      sched_yield();
      continue;
    }
    perror("pingpong: recv");
    exit(1);
  }
}

void sendAll(int fd, const char* buf) {
  if (send(fd, buf, kMessage, 0) != static_cast<ssize_t>(kMessage)) {
    perror("pingpong: send");
    exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: pingpong seqpacket|seqpacket-poll|shm|futex CPU_A CPU_B [N]\n");
    return 2;
  }
  std::string mode = argv[1];
  int cpuA = atoi(argv[2]), cpuB = atoi(argv[3]);
  long n = argc > 4 ? atol(argv[4]) : 200000;
  std::function<void()> sideA, sideB;
  int fds[2] = {-1, -1};
  Line line;
  if (mode == "seqpacket" || mode == "seqpacket-poll") {
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) {
      perror("pingpong: socketpair");
      return 1;
    }
    bool poll = mode == "seqpacket-poll";
    sideA = [&, poll] {
      char buf[kMessage] = {};
      for (long i = 0; i < n; ++i) {
        sendAll(fds[0], buf);
        recvAll(fds[0], buf, poll);
      }
    };
    sideB = [&, poll] {
      char buf[kMessage];
      for (long i = 0; i < n; ++i) {
        recvAll(fds[1], buf, poll);
        sendAll(fds[1], buf);
      }
    };
  } else if (mode == "shm") {
    sideA = [&] {
      for (long i = 0; i < n; ++i) {
        line.turn.store(2 * i + 1, std::memory_order_release);
        spinUntil([&] { return line.turn.load(std::memory_order_acquire) == 2 * i + 2; });
      }
    };
    sideB = [&] {
      for (long i = 0; i < n; ++i) {
        spinUntil([&] { return line.turn.load(std::memory_order_acquire) == 2 * i + 1; });
        line.turn.store(2 * i + 2, std::memory_order_release);
      }
    };
  } else if (mode == "futex") {
    static Sleeper toB, toA;
    sideA = [&] {
      for (long i = 0; i < n; ++i) {
        give(toB, static_cast<uint32_t>(i + 1));
        await(toA, static_cast<uint32_t>(i + 1));
      }
    };
    sideB = [&] {
      for (long i = 0; i < n; ++i) {
        await(toB, static_cast<uint32_t>(i + 1));
        give(toA, static_cast<uint32_t>(i + 1));
      }
    };
  } else {
    fprintf(stderr, "pingpong: unknown mode %s\n", mode.c_str());
    return 2;
  }
  std::thread b([&] {
    pin(cpuB);
    sideB();
  });
  pin(cpuA);
  auto start = std::chrono::steady_clock::now();
  sideA();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  b.join();
  printf("%s CPU %d <-> CPU %d: %ld round trips in %.3f s: %.0f/s, %.2f us each\n", mode.c_str(),
         cpuA, cpuB, n, s, n / s, s * 1e6 / n);
  return 0;
}
