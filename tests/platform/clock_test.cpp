// clock_test.cpp - the fake clock's date arithmetic and the waiters.
#include "platform/clock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/waiter.h"

namespace qln {
namespace {

// Compares down to the second, the finest field the cases set, and yields a bare bool, so the
// caller has to add the expected date to a failure message.
bool Same(const DateTime& a, const DateTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second;
}

TEST(FakeClock, AdvanceRollsTheDate) {
  struct Case {
    DateTime start;
    int64_t ms;
    DateTime expect;
  } cases[] = {
      {{2026, 12, 22, 23, 59, 59}, 1000, {2026, 12, 23, 0, 0, 0}},  // midnight
      {{2026, 12, 31, 23, 59, 30}, 45000, {2027, 1, 1, 0, 0, 15}},  // year end
      {{2026, 4, 30, 12, 0, 0}, 86400000, {2026, 5, 1, 12, 0, 0}},  // 30-day month
      {{2028, 2, 28, 23, 0, 0}, 3600000, {2028, 2, 29, 0, 0, 0}},   // leap day
      {{2027, 2, 28, 23, 0, 0}, 3600000, {2027, 3, 1, 0, 0, 0}},    // no leap day
      {{2026, 1, 1, 10, 20, 30}, 999, {2026, 1, 1, 10, 20, 30}},    // under a second
  };
  for (const Case& c : cases) {
    // A new clock for each case keeps a sub-second remainder, such as the 999 ms one, out of the
    // next.
    FakeClock clock(c.start);
    clock.Advance(c.ms);
    EXPECT_TRUE(Same(clock.Now(), c.expect)) << c.expect.year << "-" << c.expect.month << "-" << c.expect.day;
  }
}

TEST(FakeClock, KeepsTheSubSecondRemainderAndTicks) {
  FakeClock clock({2026, 12, 22, 12, 0, 0});
  const int64_t m0 = clock.MonotonicMs();
  const uint32_t t0 = clock.Ticks();
  // Each step is under a second, so the seconds move only if remainders add up: 4 x 300 = 1200 ms
  // gives second 1 with 200 ms left, which the later 800 completes to second 2.
  for (int i = 0; i < 4; ++i) clock.Advance(300);
  EXPECT_EQ(clock.Now().second, 1);  // 1200 ms
  clock.Advance(800);
  EXPECT_EQ(clock.Now().second, 2);  // 2000 ms
  EXPECT_EQ(clock.MonotonicMs() - m0, 2000);
  // The PC timer runs at about 18.2 ticks a second, so 2 s make 36.4; the tolerance allows for
  // whole ticks.
  EXPECT_NEAR(static_cast<double>(clock.Ticks() - t0), 36.4, 1.0);
  clock.SleepMs(60000);
  EXPECT_EQ(clock.Now().minute, 1);
}

TEST(SystemClock, MonotonicAdvancesAcrossASleep) {
  SystemClock clock;
  const int64_t t0 = clock.MonotonicMs();
  clock.SleepMs(20);
  EXPECT_GE(clock.MonotonicMs() - t0, 20);
  const DateTime now = clock.Now();
  EXPECT_GE(now.year, 2024);
  EXPECT_LT(SecondsOfDay(now), 86400);
}

TEST(PollWaiter, WakesOnDescriptorOnWakeAndTimesOut) {
  SystemClock clock;
  PollWaiter w;
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  w.Watch(p[0]);

  int64_t t0 = clock.MonotonicMs();
  w.Wait(40);  // nothing: the full time-out passes
  EXPECT_GE(clock.MonotonicMs() - t0, 40);

  // The byte is never read, so the descriptor stays readable for the Unwatch step below.
  ASSERT_EQ(write(p[1], "k", 1), 1);
  t0 = clock.MonotonicMs();
  w.Wait(5000);
  EXPECT_LT(clock.MonotonicMs() - t0, 1000);

  w.Unwatch(p[0]);  // still readable, but no longer watched
  t0 = clock.MonotonicMs();
  std::thread waker([&] {
    clock.SleepMs(30);
    w.Wake();
  });
  w.Wait(5000);
  EXPECT_LT(clock.MonotonicMs() - t0, 2000);
  // Were the pipe still watched, the wait would return at once and miss this lower bound; the
  // waker sleeps 30 ms.
  EXPECT_GE(clock.MonotonicMs() - t0, 25);
  waker.join();

  // A Wake before the wait ends the next wait at once, and only that one.
  w.Wake();
  w.Wait(5000);
  t0 = clock.MonotonicMs();
  // A wake still pending from above would cut this wait short of 30 ms.
  w.Wait(30);
  EXPECT_GE(clock.MonotonicMs() - t0, 30);
  close(p[0]);
  close(p[1]);
}

TEST(FakeWaiter, PendingInputReturnsAtOnceOtherwiseTimePasses) {
  FakeClock clock;
  FakeWaiter w(clock);
  bool input = false;
  // The lambda captures nothing and reaches the flag through the context pointer, so later changes
  // to input are seen.
  w.pending = [](void* ctx) { return *static_cast<bool*>(ctx); };
  w.pendingCtx = &input;
  const int64_t t0 = clock.MonotonicMs();
  w.Wait(500);
  EXPECT_EQ(clock.MonotonicMs() - t0, 500);
  input = true;
  w.Wait(500);
  EXPECT_EQ(clock.MonotonicMs() - t0, 500);
  input = false;
  // Caps the time one wait lets pass: of the 500 ms asked for, 100 go by, taking the total from
  // 500 to 600.
  w.maxStepMs = 100;
  w.Wait(500);
  EXPECT_EQ(clock.MonotonicMs() - t0, 600);
  w.Wake();
  w.Wait(500);
  EXPECT_EQ(clock.MonotonicMs() - t0, 600);
  // Waits that returned at once count too.
  EXPECT_EQ(w.waits, 4);
}

}  // namespace
}  // namespace qln
