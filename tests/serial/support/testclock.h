// testclock.h - StepClock: a clock for the serial tests that moves only when slept on.
#pragma once

#include <atomic>

#include "platform/clock.h"

namespace qln::test {

class StepClock : public Clock {
 public:
  DateTime Now() override {
    DateTime t{2026, 12, 22, 12, 0, 0};
    int64_t s = ms_ / 1000;
    t.hour = static_cast<int>(12 + s / 3600 % 12), t.minute = static_cast<int>(s / 60 % 60),
    t.second = static_cast<int>(s % 60);
    return t;
  }
  int64_t MonotonicMs() override { return ms_; }
  void SleepMs(int ms) override { ms_ += ms; }
  std::atomic<int64_t> ms_{1000000};
};

}  // namespace qln::test
