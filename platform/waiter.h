// waiter.h - blocking until input or a deadline, never busy.
//
// Every wait of the programs goes through a Waiter: it sleeps in the kernel
// (poll) until a watched descriptor is readable, Wake() is called from another
// thread (the caller line's receive thread), a hang-up signal has arrived
// (signals.h), or the time-out passes.
#pragma once

#include <cstdint>
#include <vector>

namespace qln {

class Clock;
class FakeClock;

class Waiter {
 public:
  virtual ~Waiter() = default;
  // Returns when input may be waiting or timeoutMs passed (0: just look,
  // negative: no time-out). It may return early; callers check what they wait for.
  virtual void Wait(int timeoutMs) = 0;
  virtual void Watch(int fd) = 0;
  virtual void Unwatch(int fd) = 0;
  // Ends a Wait in progress (safe from any thread).
  virtual void Wake() = 0;
};

// How many PollWaiter waits this process has begun: a reader that finds the
// count unchanged knows that nobody has slept since it last looked.
uint64_t PollWaiterWaits();

class PollWaiter : public Waiter {
 public:
  PollWaiter();
  ~PollWaiter() override;
  void Wait(int timeoutMs) override;
  void Watch(int fd) override;
  void Unwatch(int fd) override;
  void Wake() override;

 private:
  std::vector<int> fds_;
  int wakeRead_ = -1, wakeWrite_ = -1;
};

// For tests: a wait with nothing pending moves the fake clock on by the time-out
// (at most maxStepMs at a time), so time-outs happen at once. A pending check
// tells whether input is waiting (set by the test harness).
class FakeWaiter : public Waiter {
 public:
  explicit FakeWaiter(FakeClock& clock) : clock_(clock) {}
  void Wait(int timeoutMs) override;
  void Watch(int) override {}
  void Unwatch(int) override {}
  void Wake() override { woken_ = true; }
  // Returns true when input is pending; the wait then returns at once.
  bool (*pending)(void* ctx) = nullptr;
  void* pendingCtx = nullptr;
  int waits = 0;      // how many waits happened
  int maxStepMs = 0;  // largest step of the clock per wait; 0 = the whole time-out

 private:
  FakeClock& clock_;
  bool woken_ = false;
};

}  // namespace qln
