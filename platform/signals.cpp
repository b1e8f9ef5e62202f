// signals.cpp - the hang-up flag, its self-pipe and the signal handlers.
#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace qln {

namespace {

std::atomic<bool> hangup{false};
int hangupPipe[2] = {-1, -1};

// SIGHUP and SIGTERM: the flag, and a byte that wakes the waits.
void NoteHangup(int) {
  int saved = errno;
  hangup.store(true);
  if (hangupPipe[1] >= 0) [[maybe_unused]]
    ssize_t n = write(hangupPipe[1], "h", 1);
  errno = saved;
}

}  // namespace

// Creates the pipe and installs the handlers.
void InstallHangupSignals() {
  if (hangupPipe[0] >= 0) return;
  if (pipe2(hangupPipe, O_CLOEXEC | O_NONBLOCK) != 0) hangupPipe[0] = hangupPipe[1] = -1;
  struct sigaction sa = {};
  sa.sa_handler = NoteHangup;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

bool HangupSignalled() { return hangup.load(); }

int HangupFd() { return hangupPipe[0]; }

// The handler's work without a signal, or the state before any.
void SetHangupForTest(bool on) {
  InstallHangupSignals();
  if (on) {
    NoteHangup(SIGHUP);
    return;
  }
  hangup.store(false);
  char buf[64];
  while (read(hangupPipe[0], buf, sizeof buf) > 0) {
  }
}

}  // namespace qln
