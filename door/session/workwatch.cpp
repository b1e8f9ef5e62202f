// workwatch.cpp - WorkWatch: the entries noted before a child, the bound
// watched while it runs, the sweep and the bound checked after it.
#include "door/session/workwatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "door/door.h"
#include "platform/dosfs.h"
#include "platform/owner.h"

namespace qln {

namespace {

// The protocol's log file (DSZLOG) as a file the confined receiver may write:
// made empty when missing, so that the rule has a file to name. Empty when
// there is none or it is not a regular file.
std::string WorkDszLogFile(Door& d) {
  if (d.s.DszLogName.empty()) return {};
  DosResolved r = d.pf.fs->Resolve(d.s.DszLogName);
  if (!r.ok) return {};
  int fd = OpenCreatingOwned(r.hostPath, O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666, nullptr);
  if (fd < 0) return {};
  struct stat st;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  return regular ? r.hostPath : std::string();
}

}  // namespace

// Notes the entries and, for a caller-data child, its confinement.
WorkWatch::WorkWatch(Door& d, ChildWrites writes) : d_(d), host_(WorkDirHost(d)) {
  if (host_.empty()) return;
  before_ = WorkSnapshot(host_);
  bounded_ = writes == ChildWrites::CallerData;
  if (!bounded_) return;
  tallyBefore_ = WorkTallyTree(host_);
  confine_.dir = host_;
  confine_.fileSizeLimit = kCallerDataBytes;
  // Kept out of the BBS's and the door's directories and the mapped drives.
  confine_.hidden = d.logs.workGuard.guarded;
  for (const std::string& root : d.pf.fs->Map().roots)
    if (!root.empty()) confine_.hidden.push_back(root);
  const std::string dszLog = WorkDszLogFile(d);
  if (!dszLog.empty()) confine_.files.push_back(dszLog);
}

std::string CallerDataLimitText(CallerDataLimit limit) {
  if (limit == CallerDataLimit::Entries) return "it holds more than " + std::to_string(kCallerDataEntries) + " files";
  return "its files exceed " + std::to_string(kCallerDataBytes >> 20) + " MB";
}

// True when the tree holds more than the child may add.
bool WorkWatch::Measure() {
  const WorkTally now = WorkTallyTree(host_, tallyBefore_.entries + kCallerDataEntries);
  if (now.entries > tallyBefore_.entries + kCallerDataEntries)
    past_ = CallerDataLimit::Entries;
  else if (now.bytes - tallyBefore_.bytes > kCallerDataBytes || now.closed > tallyBefore_.closed)
    past_ = CallerDataLimit::Bytes;
  return past_ != CallerDataLimit::None;
}

// Measures at most every 100 ms while the child runs.
bool WorkWatch::PastBound() {
  if (!bounded_ || past_ != CallerDataLimit::None) return past_ != CallerDataLimit::None;
  const auto now = std::chrono::steady_clock::now();
  if (now < nextLook_) return false;
  nextLook_ = now + std::chrono::milliseconds(100);
  return Measure();
}

// The last look at the bound (before the sweep takes what was made below the
// directory away), the sweep and its door-log line, and the files made private.
CallerDataLimit WorkWatch::Finish() {
  if (host_.empty()) return CallerDataLimit::None;
  if (bounded_ && past_ == CallerDataLimit::None) Measure();
  WorkCleanup swept = WorkSweep(host_, before_);
  if (!swept.removed.empty() || !swept.failed.empty()) {
    std::string line = "Removed from the work directory (not plain files):";
    for (const std::string& name : swept.removed) line += " " + name;
    for (const std::string& name : swept.failed) line += " " + name + " (could not be removed)";
    DoorLogLine(d_, line);
  }
  // An archive keeps the modes it stored: what the child made is the door's user's alone.
  const std::vector<std::string> open = WorkMakePrivate(host_);
  if (!open.empty()) {
    std::string line = "Open to other users in the work directory (could not be changed):";
    for (const std::string& name : open) line += " " + name;
    DoorLogLine(d_, line);
  }
  return past_;
}

}  // namespace qln
