// SPDX-License-Identifier: Apache-2.0
// The server's clock: monotonic milliseconds since start, running `scale`
// times faster than real time so tests can age flows quickly. Tests inject a
// manual clock instead.
#pragma once

#include <cstdint>
#include <ctime>

namespace zemta {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t nowMs() const = 0;            // server time
  // Server time finer than a millisecond, for timers that need it (CCMs
  // every 3.33 ms); a clock that only counts milliseconds gives those.
  virtual uint64_t nowUs() const { return nowMs() * 1000; }
  virtual uint64_t toRealMs(uint64_t serverMs) const = 0;  // a server span in real ms
};

class ScaledClock final : public Clock {
 public:
  explicit ScaledClock(uint32_t scale = 1) : scale_(scale ? scale : 1), start_(realMs()) {}
  uint64_t nowMs() const override { return (realMs() - start_) * scale_; }
  uint64_t nowUs() const override { return (realUs() - start_ * 1000) * scale_; }
  uint64_t toRealMs(uint64_t serverMs) const override {
    return (serverMs + scale_ - 1) / scale_;
  }
  uint32_t scale() const { return scale_; }

 private:
  static uint64_t realUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
  }
  static uint64_t realMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
  }
  uint32_t scale_;
  uint64_t start_;
};

class ManualClock final : public Clock {
 public:
  uint64_t nowMs() const override { return now_; }
  uint64_t toRealMs(uint64_t serverMs) const override { return serverMs; }
  void advance(uint64_t ms) { now_ += ms; }

 private:
  uint64_t now_ = 0;
};

}  // namespace zemta
