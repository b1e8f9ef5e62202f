// clock.cpp - the host's clock and the fake clock's date arithmetic.
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace qln {

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The civil date of a day count since 1970-01-01.
void CivilFromDays(int64_t z, DateTime* t) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t->year = static_cast<int>(yoe + era * 400 + (m <= 2));
  t->month = m;
  t->day = d;
}

}  // namespace

// Local date and time of the host.
DateTime SystemClock::Now() {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  DateTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second counts as :59
  return t;
}

// Milliseconds of CLOCK_MONOTONIC.
int64_t SystemClock::MonotonicMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Sleeps ms milliseconds, resuming after signals.
void SystemClock::SleepMs(int ms) {
  if (ms <= 0) return;
  struct timespec req {
    ms / 1000, static_cast<long>(ms % 1000) * 1000000L
  };
  struct timespec rem {};
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

// Moves the fake time on; whole seconds carry into the date (midnight, month, year).
void FakeClock::Advance(int64_t ms) {
  if (ms <= 0) return;
  ms_ += ms;
  subMs_ += ms;
  const int64_t secs = subMs_ / 1000;
  subMs_ %= 1000;
  if (secs == 0) return;
  int64_t total = SecondsOfDay(now_) + secs;
  int64_t days = DaysFromCivil(now_.year, now_.month, now_.day) + total / 86400;
  total %= 86400;
  CivilFromDays(days, &now_);
  now_.hour = static_cast<int>(total / 3600);
  now_.minute = static_cast<int>(total / 60 % 60);
  now_.second = static_cast<int>(total % 60);
}

}  // namespace qln
