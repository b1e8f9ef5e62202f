// clock.h - local date and time, the PC's tick counter and sleeps.
//
// The real clock reads the host's local time; FakeClock lets tests step through
// time limits, idle time-outs and midnight without waiting.
#pragma once

#include <cstdint>

namespace qln {

struct DateTime {
  int year = 1980, month = 1, day = 1;  // full year
  int hour = 0, minute = 0, second = 0;
};

// Hours x 3600 + minutes x 60 + seconds.
inline int32_t SecondsOfDay(const DateTime& t) { return t.hour * 3600 + t.minute * 60 + t.second; }

class Clock {
 public:
  virtual ~Clock() = default;
  virtual DateTime Now() = 0;
  // Milliseconds on a clock that never goes back (for deadlines and tick counts).
  virtual int64_t MonotonicMs() = 0;
  // The PC's tick counter: about 18.2 ticks per second (65536 / 3600 per second).
  uint32_t Ticks() { return static_cast<uint32_t>(MonotonicMs() * 1193182 / 65536 / 1000); }
  virtual void SleepMs(int ms) = 0;
};

class SystemClock : public Clock {
 public:
  DateTime Now() override;
  int64_t MonotonicMs() override;
  void SleepMs(int ms) override;
};

// A clock that moves only when told to (or when something sleeps on it).
class FakeClock : public Clock {
 public:
  explicit FakeClock(DateTime start = {2026, 12, 22, 12, 0, 0}) : now_(start) {}
  DateTime Now() override { return now_; }
  int64_t MonotonicMs() override { return ms_; }
  void SleepMs(int ms) override { Advance(ms); }
  // Moves the time forward by ms milliseconds (whole seconds roll the date over midnight).
  void Advance(int64_t ms);
  void Set(const DateTime& t) {
    now_ = t;
    subMs_ = 0;
  }

 private:
  DateTime now_;
  int64_t ms_ = 1000000;  // monotonic
  int64_t subMs_ = 0;     // milliseconds not yet added to now_
};

}  // namespace qln
