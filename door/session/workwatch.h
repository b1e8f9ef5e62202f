// workwatch.h - WorkWatch: the work directory around one child program.
//
// Every program the door runs on its work directory (the archiver, the
// transfer batch file, the extract) may leave there what the caller's data
// told it to make. Before the program runs its entries are noted; after it
// returns, and before the door opens anything it made, whatever is not a
// plain regular file (a link, a directory with all it holds, a FIFO, a
// socket, a device, a hard link) and was not there before is removed, links
// wherever they are (platform/workdir.h); the door log names what went.
// Every plain file is then given mode 0600 (the child ran with umask 077,
// but an archive keeps the modes it stored).
//
// A program that handles the caller's data (ChildWrites::CallerData: the
// extract and the receive program) is also confined to the work directory
// where the kernel offers Landlock (platform/confine.h), kept out of the
// directories the work directory must not hold (the BBS's, the door's, the
// message bases') and of the mapped drives, and bounded: it may add at most
// kCallerDataBytes and kCallerDataEntries to the whole tree below the
// directory (subdirectories too, never through a link). The bound is
// watched while it runs (it is stopped once past it) and checked again
// after it, before the sweep, whatever archiver or receiver the sysop
// configured; a directory it closed to the door counts as past the bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "door/session/external.h"
#include "platform/confine.h"
#include "platform/workdir.h"

namespace qln {

struct Door;

// A real reply packet is a few hundred kilobytes; a hub's daily packet a few
// megabytes. 64 MB is far above both and still harmless to any disk.
constexpr int64_t kCallerDataBytes = int64_t(64) << 20;
// A reply packet holds a handful of files; a hub's packet at most an index
// per conference (1024) besides its few others.
constexpr int kCallerDataEntries = 4096;

// The refusal's words for the bound passed: "its files exceed 64 MB", "it
// holds more than 4096 files".
std::string CallerDataLimitText(CallerDataLimit limit);

class WorkWatch {
 public:
  // Notes the work directory's entries.
  WorkWatch(Door& d, ChildWrites writes);
  // The confinement for the child's programs; null when it runs unconfined.
  const Confinement* ChildConfinement() const { return confine_.dir.empty() ? nullptr : &confine_; }
  // While the child runs: true once a caller-data child is past the bound
  // (looked at every 100 ms at most).
  bool PastBound();
  // After the child: the bound checked again, the sweep and its door log
  // line. The bound a caller-data child went past, if any.
  CallerDataLimit Finish();

 private:
  bool Measure();

  Door& d_;
  std::string host_;
  bool bounded_ = false;
  CallerDataLimit past_ = CallerDataLimit::None;
  std::vector<WorkEntry> before_;
  WorkTally tallyBefore_;
  Confinement confine_;
  std::chrono::steady_clock::time_point nextLook_{};
};

}  // namespace qln
