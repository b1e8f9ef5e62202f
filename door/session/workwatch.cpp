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
  for (const WorkEntry& e : before_)
    if (S_ISREG(e.mode)) bytesBefore_ += e.size;
  bounded_ = writes == ChildWrites::CallerData;
  if (!bounded_) return;
  confine_.dir = host_;
  confine_.fileSizeLimit = kCallerDataBytes;
  // Kept out of the BBS's and the door's directories and the mapped drives.
  confine_.hidden = d.logs.workGuard.guarded;
  for (const std::string& root : d.pf.fs->Map().roots)
    if (!root.empty()) confine_.hidden.push_back(root);
  const std::string dszLog = WorkDszLogFile(d);
  if (!dszLog.empty()) confine_.files.push_back(dszLog);
}

// True when the directory holds more than the child may add.
bool WorkWatch::Measure() {
  const std::vector<WorkEntry> now = WorkSnapshot(host_);
  int64_t bytes = 0;
  for (const WorkEntry& e : now)
    if (S_ISREG(e.mode)) bytes += e.size;
  if (bytes - bytesBefore_ > kCallerDataBytes || now.size() > before_.size() + kCallerDataEntries) past_ = true;
  return past_;
}

// Measures at most every 100 ms while the child runs.
bool WorkWatch::PastBound() {
  if (!bounded_ || past_) return past_;
  const auto now = std::chrono::steady_clock::now();
  if (now < nextLook_) return false;
  nextLook_ = now + std::chrono::milliseconds(100);
  return Measure();
}

// The sweep, its door-log line, and the last look at the bound.
bool WorkWatch::Finish() {
  if (host_.empty()) return true;
  WorkCleanup swept = WorkSweep(host_, before_);
  if (!swept.removed.empty() || !swept.failed.empty()) {
    std::string line = "Removed from the work directory (not plain files):";
    for (const std::string& name : swept.removed) line += " " + name;
    for (const std::string& name : swept.failed) line += " " + name + " (could not be removed)";
    DoorLogLine(d_, line);
  }
  if (bounded_ && !past_) Measure();
  return !past_;
}

}  // namespace qln
