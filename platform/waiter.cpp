// waiter.cpp - PollWaiter (poll on the watched descriptors and a self-pipe) and FakeWaiter.
#include "platform/waiter.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/clock.h"
#include "platform/signals.h"

namespace qln {

namespace {
std::atomic<uint64_t> pollWaiterWaits{0};
}  // namespace

uint64_t PollWaiterWaits() { return pollWaiterWaits.load(std::memory_order_relaxed); }

// Opens the self-pipe that Wake writes to.
PollWaiter::PollWaiter() {
  int p[2];
  if (pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead_ = p[0];
    wakeWrite_ = p[1];
  }
}

PollWaiter::~PollWaiter() {
  if (wakeRead_ >= 0) close(wakeRead_);
  if (wakeWrite_ >= 0) close(wakeWrite_);
}

// Blocks in poll until a watched descriptor is readable, Wake, or the time-out.
void PollWaiter::Wait(int timeoutMs) {
  pollWaiterWaits.fetch_add(1, std::memory_order_relaxed);
  std::vector<struct pollfd> pfds;
  pfds.reserve(fds_.size() + 1);
  if (wakeRead_ >= 0) pfds.push_back({wakeRead_, POLLIN, 0});
  for (int fd : fds_) pfds.push_back({fd, POLLIN, 0});
  if (HangupFd() >= 0) pfds.push_back({HangupFd(), POLLIN, 0});  // a hang-up signal ends every wait
  int r = poll(pfds.data(), pfds.size(), timeoutMs < 0 ? -1 : timeoutMs);
  if (r > 0 && wakeRead_ >= 0 && (pfds[0].revents & POLLIN)) {
    char buf[64];
    while (read(wakeRead_, buf, sizeof buf) > 0) {
    }
  }
}

// Adds a descriptor to the watch list (once).
void PollWaiter::Watch(int fd) {
  if (fd >= 0 && std::find(fds_.begin(), fds_.end(), fd) == fds_.end()) fds_.push_back(fd);
}

// Removes a descriptor from the watch list.
void PollWaiter::Unwatch(int fd) { fds_.erase(std::remove(fds_.begin(), fds_.end(), fd), fds_.end()); }

// Ends a wait from any thread: one byte into the self-pipe (a full pipe already wakes).
void PollWaiter::Wake() {
  if (wakeWrite_ < 0) return;
  const char b = 1;
  ssize_t r;
  do {
    r = write(wakeWrite_, &b, 1);
  } while (r < 0 && errno == EINTR);
}

// Returns at once when woken or input is pending; otherwise lets the fake time pass.
void FakeWaiter::Wait(int timeoutMs) {
  ++waits;
  if (woken_) {
    woken_ = false;
    return;
  }
  if (pending && pending(pendingCtx)) return;
  int step = timeoutMs;
  if (maxStepMs > 0 && step > maxStepMs) step = maxStepMs;
  if (step > 0) clock_.Advance(step);
}

}  // namespace qln
