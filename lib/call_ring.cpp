// SPDX-License-Identifier: Apache-2.0
#include "call_ring.h"

#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>

namespace zemta::client {
namespace {

// Bounds of a wait's spin. The upper one is a few of the server's own
// answers to a small call; beyond it a sleep costs less than the spin.
constexpr long kMaxSpinNs = 50 * 1000;
constexpr long kMinSpinNs = 2 * 1000;
// A sleeping wait wakes this often to see whether the server is gone: the
// server cannot wake it when it dies.
constexpr long kSleepSliceNs = 20 * 1000 * 1000;

long nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000L + ts.tv_nsec;
}

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

bool CallRing::open(int memFd, int bellFd, uint32_t size) {
  close();
  struct stat st{};
  void* p = MAP_FAILED;
  if (size == ring::kSize && fstat(memFd, &st) == 0 && static_cast<size_t>(st.st_size) >= size)
    p = mmap(nullptr, ring::kSize, PROT_READ | PROT_WRITE, MAP_SHARED, memFd, 0);
  ::close(memFd);  // the mapping keeps the memory
  if (p == MAP_FAILED) {
    ::close(bellFd);
    return false;
  }
  page_ = static_cast<ring::Page*>(p);
  bellFd_ = bellFd;
  seq_ = ring::at(page_->client.seq).load(std::memory_order_relaxed);
  outstanding_ = false;
  spinNs_ = kMaxSpinNs;
  return true;
}

void CallRing::close() {
  if (page_) munmap(page_, ring::kSize);
  page_ = nullptr;
  if (bellFd_ >= 0) ::close(bellFd_);
  bellFd_ = -1;
  outstanding_ = false;
}

bool CallRing::post(uint16_t op, const uint8_t* request, size_t len) {
  if (len > sizeof page_->data) return false;
  if (len) memcpy(page_->data, request, len);
  ring::at(page_->client.op).store(op, std::memory_order_relaxed);
  ring::at(page_->client.length).store(static_cast<uint32_t>(len), std::memory_order_relaxed);
  ring::at(page_->client.seq).store(++seq_, std::memory_order_release);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (ring::at(page_->server.sleeping).load(std::memory_order_relaxed)) {
    uint64_t one = 1;
    // A full count (a doorbell rung 2^64 times) only means the server has
    // a wake-up waiting already.
    [[maybe_unused]] ssize_t n = write(bellFd_, &one, sizeof one);
  }
  outstanding_ = true;
  return true;
}

bool CallRing::answered() const {
  return ring::at(page_->server.seq).load(std::memory_order_acquire) == seq_;
}

bool CallRing::wait(int sock, CpuShare server, int timeoutSec, int32_t* status,
                    std::vector<uint8_t>* reply) {
  // Spin first, unless the server runs only while this thread sleeps. A
  // core that goes idle halts and takes far longer to wake than the server
  // takes to answer a small call.
  if (!answered() && server != CpuShare::Same) {
    long start = nowNs();
    bool got = false;
    for (unsigned i = 1;; ++i) {
      if (answered()) {
        got = true;
        break;
      }
      // On a shared core the server can only answer once this thread
      // yields; on a core of its own the yield would only invite other work.
      if (server == CpuShare::Maybe)
        sched_yield();
      else
        relax();
      if (i % 32 == 0 && nowNs() - start > spinNs_) break;
    }
    spinNs_ = got ? std::min(spinNs_ * 2, kMaxSpinNs) : std::max(spinNs_ / 2, kMinSpinNs);
  }
  // A server pinned to this core was woken by the doorbell but runs only
  // once this thread gives way: one yield hands it the core, and usually it
  // has answered when the yield returns, which spares both sides the futex.
  if (server == CpuShare::Same && !answered()) sched_yield();
  long deadline = nowNs() + timeoutSec * 1000000000L;
  uint32_t* word = &page_->server.seq;
  while (!answered()) {
    ring::at(page_->client.sleeping).store(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    uint32_t seen = ring::at(*word).load(std::memory_order_acquire);
    if (seen == seq_) break;
    ring::futexWait(word, seen, kSleepSliceNs);
    if (answered()) break;
    pollfd p{sock, 0, 0};
    if ((::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) ||
        nowNs() > deadline) {
      ring::at(page_->client.sleeping).store(0, std::memory_order_relaxed);
      return false;
    }
  }
  ring::at(page_->client.sleeping).store(0, std::memory_order_relaxed);
  outstanding_ = false;
  *status = ring::at(page_->server.status).load(std::memory_order_relaxed);
  uint32_t len = ring::at(page_->server.length).load(std::memory_order_relaxed);
  if (len > sizeof page_->data) return false;
  if (reply) reply->assign(page_->data, page_->data + len);
  return true;
}

}  // namespace zemta::client
