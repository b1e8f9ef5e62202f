// signals.h - the signals that end a session: SIGHUP and SIGTERM as a hang-up.
//
// A handler only sets a flag and writes one byte into a self-pipe, so that
// every wait (the Waiter, the caller line's receive thread, the wait for a
// child program) notices at once; the work happens in the waits. The pipe
// stays readable from then on. SIGPIPE and SIGXFSZ are ignored: a write to a
// vanished caller fails with EPIPE, a write past the file-size limit with
// EFBIG, and both are handled as the failed writes they are.
#pragma once

namespace qln {

// Installs the handlers (once; later calls do nothing).
void InstallHangupSignals();
// True once SIGHUP or SIGTERM arrived.
bool HangupSignalled();
// Readable once SIGHUP or SIGTERM arrived; -1 before InstallHangupSignals.
int HangupFd();
// For tests: acts as if the signal had arrived (installs first), or forgets it.
void SetHangupForTest(bool on);

}  // namespace qln
