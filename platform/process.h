// process.h - starting child programs with chosen standard streams.
//
// Children are executed directly (execve after a PATH look-up), never through
// /bin/sh, so no argument is reinterpreted by a shell. A child inherits only
// its three standard streams (every other descriptor is closed at exec), the
// default signal dispositions, an empty signal mask and a PATH without its
// relative entries (no program of a child is looked for in its current
// directory either).
//
// Running a program "swapped out" has no meaning on Linux: there is no memory
// to give up. The door's swap path runs the program directly with Run; Run
// returns -1 exactly when the program cannot be started (not found, not
// executable, bad working directory), so the door then runs its fallback
// command through the command interpreter as it would after a failed swap.
// A hang-up signal (signals.h) ends the running child (after hangupGraceMs):
// SIGTERM, then SIGKILL a second later.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/confine.h"

namespace qln {

// Where a child's standard streams go: an open descriptor, or -1 for /dev/null.
struct ChildStdio {
  int in = -1, out = -1, err = -1;
};

struct ProcessSpec {
  std::string program;            // host path, or a name looked up on PATH
  std::vector<std::string> args;  // argv[1..]
  std::string cwd;                // host directory; empty = the current one
  ChildStdio stdio;
  std::vector<std::string> extraEnv;  // "NAME=value" added to the environment
  int umask = -1;                     // the child's umask; -1: the door's own
  // Set: the child is kept to its directory, the system's programs and its
  // own (confine.h); when the kernel has Landlock but the rules cannot be
  // made, the child does not start.
  std::optional<Confinement> confine;
};

// Finds a program on PATH (a name with a slash is taken as it is); empty when
// not found. The exact name is tried on the whole PATH first, then the same
// name in any case (an upper-cased "ZIP" finds zip). Relative entries of PATH
// (empty, ".") are skipped: they would search the current directory.
std::string FindProgram(const std::string& name);

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs the program and waits for it. Returns its exit status (128 + signal
  // when killed), or -1 when it could not be started (error in *error).
  // argv[0] is the program name as given (its found file name when looked up).
  virtual int Run(const ProcessSpec& child, std::string* error) = 0;
};

// Runs the child and waits, calling pump (if set) while it runs so that the
// caller can move its output into a console window and keys into it.
class SpawnRunner : public ProcessRunner {
 public:
  int Run(const ProcessSpec& child, std::string* error) override;
  // Called repeatedly until the child ends; it must block (poll) for a short
  // time itself, or the wait spins. Empty: the runner blocks in waitpid.
  // The process must not ignore SIGCHLD, or the exit status is lost (Run then
  // returns 1 with a message).
  std::function<void()> pump;
  // How long a child may go on after a hang-up signal before it is ended (0:
  // at once); the door's extract after a caller hung up on a whole packet.
  int hangupGraceMs = 0;
  // The child that Run is waiting for (0 when none), for a pump that must stop it.
  pid_t Running() const { return running_; }

 private:
  pid_t running_ = 0;
};

}  // namespace qln
