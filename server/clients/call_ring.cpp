// SPDX-License-Identifier: Apache-2.0
#include "clients/call_ring.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace zemta {

CallRing::~CallRing() {
  if (page_) munmap(page_, ring::kSize);
  if (memFd_ >= 0) close(memFd_);
  if (bellFd_ >= 0) close(bellFd_);
}

bool CallRing::create() {
  memFd_ = memfd_create("zemta-call-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (memFd_ < 0) return false;
  // Sealed at its size: a client that could shrink the memory would make
  // the server's next touch of the page a fatal SIGBUS.
  if (ftruncate(memFd_, ring::kSize) != 0 ||
      fcntl(memFd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
    return false;
  void* p = mmap(nullptr, ring::kSize, PROT_READ | PROT_WRITE, MAP_SHARED, memFd_, 0);
  if (p == MAP_FAILED) return false;
  page_ = static_cast<ring::Page*>(p);
  ring::at(page_->server.sleeping).store(1, std::memory_order_relaxed);
  // Edge-triggered in the loop, each write reports once: the count is never
  // read back, which saves a system call per doorbell.
  bellFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return bellFd_ >= 0;
}

void CallRing::releaseMemoryFd() {
  if (memFd_ >= 0) close(memFd_);
  memFd_ = -1;
}

bool CallRing::pending() const {
  return ring::at(page_->client.seq).load(std::memory_order_acquire) != taken_;
}

bool CallRing::take(uint16_t* op, std::vector<uint8_t>* request) {
  taken_ = ring::at(page_->client.seq).load(std::memory_order_acquire);
  *op = ring::at(page_->client.op).load(std::memory_order_relaxed);
  uint32_t len = ring::at(page_->client.length).load(std::memory_order_relaxed);
  if (len > sizeof page_->data) return false;
  request->resize(len);
  // The client may write on while this copies: it then gets the reply to
  // whatever mix was copied, which only it can notice.
  if (len) memcpy(request->data(), page_->data, len);
  return true;
}

void CallRing::answer(int32_t status, const std::vector<uint8_t>& reply) {
  size_t len = reply.size();
  if (len > sizeof page_->data) {
    status = ZEMTA_E_INTERNAL;
    len = 0;
  }
  if (len) memcpy(page_->data, reply.data(), len);
  ring::at(page_->server.status).store(status, std::memory_order_relaxed);
  ring::at(page_->server.length).store(static_cast<uint32_t>(len), std::memory_order_relaxed);
  ring::at(page_->server.seq).store(taken_, std::memory_order_release);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (ring::at(page_->client.sleeping).load(std::memory_order_relaxed))
    ring::futexWake(&page_->server.seq);
}

void CallRing::disarm() {
  armed_ = false;
  ring::at(page_->server.sleeping).store(0, std::memory_order_relaxed);
}

bool CallRing::armAndCheck() {
  ring::at(page_->server.sleeping).store(1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (pending()) {
    ring::at(page_->server.sleeping).store(0, std::memory_order_relaxed);
    return true;
  }
  armed_ = true;
  return false;
}

}  // namespace zemta
