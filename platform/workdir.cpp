// workdir.cpp - clearing and sweeping a directory judged by lstat, and the
// removal of a directory tree that follows no link and stays on one file system.
#include "platform/workdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>
#include <utility>

namespace qln {

namespace {

constexpr int kDirOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names in the directory open as fd (its position rewound first).
std::vector<std::string> WorkNames(int fd) {
  std::vector<std::string> names;
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return names;
  DIR* dir = fdopendir(copy);
  if (!dir) {
    close(copy);
    return names;
  }
  rewinddir(dir);
  while (dirent* e = readdir(dir)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// The entry name of the directory fd as lstat sees it.
bool WorkStatAt(int fd, const std::string& name, WorkEntry* out) {
  struct stat st;
  if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  out->name = name;
  out->dev = st.st_dev;
  out->ino = st.st_ino;
  out->mode = st.st_mode;
  out->links = st.st_nlink;
  out->size = st.st_size;
  return true;
}

// The entries of the directory open as fd.
std::vector<WorkEntry> WorkEntriesAt(int fd) {
  std::vector<WorkEntry> out;
  for (const std::string& n : WorkNames(fd)) {
    WorkEntry e;
    if (WorkStatAt(fd, n, &e)) out.push_back(std::move(e));
  }
  return out;
}

// Removes one entry of the directory fd: a directory with its tree, anything else unlinked.
bool WorkRemoveEntry(int fd, const WorkEntry& e) {
  if (S_ISDIR(e.mode)) return WorkRemoveTree(fd, e.name);
  return unlinkat(fd, e.name.c_str(), 0) == 0;
}

// Opens a directory that is about to be removed, giving it back the access a
// program may have taken away (it is going anyway); -1 when it cannot be.
int WorkOpenDoomedDir(int parentFd, const std::string& name) {
  int fd = openat(parentFd, name.c_str(), kDirOpenFlags);
  if (fd < 0 && errno == EACCES && fchmodat(parentFd, name.c_str(), 0700, AT_SYMLINK_NOFOLLOW) == 0)
    fd = openat(parentFd, name.c_str(), kDirOpenFlags);
  if (fd >= 0) fchmod(fd, 0700);
  return fd;
}

}  // namespace

std::vector<WorkEntry> WorkSnapshot(const std::string& hostDir, bool* ok) {
  int fd = open(hostDir.c_str(), kDirOpenFlags);
  if (ok) *ok = fd >= 0;
  if (fd < 0) return {};
  std::vector<WorkEntry> out = WorkEntriesAt(fd);
  close(fd);
  return out;
}

bool WorkIsPlainFile(const WorkEntry& e) { return S_ISREG(e.mode) && e.links == 1; }

WorkCleanup WorkClear(const std::string& hostDir, const std::vector<std::string>& keep) {
  WorkCleanup c;
  int fd = open(hostDir.c_str(), kDirOpenFlags);
  if (fd < 0) return c;
  for (const WorkEntry& e : WorkEntriesAt(fd)) {
    if (WorkIsPlainFile(e) && std::find(keep.begin(), keep.end(), e.name) != keep.end()) continue;
    if (!S_ISREG(e.mode) && !S_ISLNK(e.mode)) {
      c.kept.push_back(e.name);
    } else if (unlinkat(fd, e.name.c_str(), 0) == 0) {
      c.removed.push_back(e.name);
    } else {
      c.failed.push_back(e.name);
    }
  }
  close(fd);
  return c;
}

WorkCleanup WorkSweep(const std::string& hostDir, const std::vector<WorkEntry>& before) {
  WorkCleanup c;
  int fd = open(hostDir.c_str(), kDirOpenFlags);
  if (fd < 0) return c;
  std::set<std::pair<std::string, std::pair<dev_t, ino_t>>> old;
  for (const WorkEntry& e : before) old.insert({e.name, {e.dev, e.ino}});
  for (const WorkEntry& e : WorkEntriesAt(fd)) {
    if (WorkIsPlainFile(e)) continue;
    const bool wasThere = old.count({e.name, {e.dev, e.ino}}) > 0;
    if (wasThere && !S_ISLNK(e.mode)) {
      c.kept.push_back(e.name);
      continue;
    }
    (WorkRemoveEntry(fd, e) ? c.removed : c.failed).push_back(e.name);
  }
  close(fd);
  return c;
}

// Walks down holding one descriptor at a time (a tree deeper than the
// descriptor limit is removed too) and climbs back by "..", checking that
// each parent is the directory it came from.
bool WorkRemoveTree(int parentFd, const std::string& name) {
  struct stat top;
  if (fstatat(parentFd, name.c_str(), &top, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(top.st_mode)) return false;
  struct Level {
    std::string name;
    dev_t dev;
    ino_t ino;
  };
  std::vector<Level> path = {{name, top.st_dev, top.st_ino}};
  std::set<std::pair<dev_t, ino_t>> stuck;  // directories that cannot be emptied
  int fd = WorkOpenDoomedDir(parentFd, name);
  if (fd < 0) return false;
  const dev_t device = top.st_dev;
  while (true) {
    struct stat here;
    if (fstat(fd, &here) != 0 || here.st_dev != path.back().dev || here.st_ino != path.back().ino) break;
    // Everything but directories goes; the first directory that can still be emptied is entered.
    std::string sub;
    WorkEntry subEntry;
    for (const WorkEntry& e : WorkEntriesAt(fd)) {
      if (!S_ISDIR(e.mode)) {
        unlinkat(fd, e.name.c_str(), 0);
      } else if (sub.empty() && e.dev == device && !stuck.count({e.dev, e.ino})) {
        sub = e.name;
        subEntry = e;
      }
    }
    if (!sub.empty()) {
      int down = WorkOpenDoomedDir(fd, sub);
      if (down < 0) {
        stuck.insert({subEntry.dev, subEntry.ino});
        continue;
      }
      close(fd);
      fd = down;
      path.push_back({sub, subEntry.dev, subEntry.ino});
      continue;
    }
    // Nothing left to enter: this directory is as empty as it gets.
    const Level done = path.back();
    path.pop_back();
    if (path.empty()) {
      close(fd);
      return unlinkat(parentFd, done.name.c_str(), AT_REMOVEDIR) == 0;
    }
    int up = openat(fd, "..", kDirOpenFlags);
    close(fd);
    fd = up;
    struct stat parent;
    if (fd < 0 || fstat(fd, &parent) != 0 || parent.st_dev != path.back().dev || parent.st_ino != path.back().ino)
      break;
    if (unlinkat(fd, done.name.c_str(), AT_REMOVEDIR) != 0) stuck.insert({done.dev, done.ino});
  }
  // The tree moved under the walk: stop rather than remove something else.
  if (fd >= 0) close(fd);
  return false;
}

// Walks down holding one descriptor at a time, as WorkRemoveTree does, each
// level's subdirectories noted when it is entered; climbs back by "..".
WorkTally WorkTallyTree(const std::string& hostDir, int64_t stopAfter) {
  WorkTally t;
  int fd = open(hostDir.c_str(), kDirOpenFlags);
  struct stat top;
  if (fd < 0 || fstat(fd, &top) != 0) {
    if (fd >= 0) close(fd);
    return t;
  }
  struct Level {
    dev_t dev;
    ino_t ino;
    std::vector<std::string> subdirs;
    size_t next = 0;
  };
  std::vector<Level> path;
  auto enter = [&](const struct stat& here) {
    Level level{here.st_dev, here.st_ino, {}, 0};
    for (const WorkEntry& e : WorkEntriesAt(fd)) {
      ++t.entries;
      if (S_ISREG(e.mode)) t.bytes += e.size;
      if (S_ISDIR(e.mode) && e.dev == top.st_dev) level.subdirs.push_back(e.name);
    }
    path.push_back(std::move(level));
  };
  enter(top);
  while (!path.empty() && (stopAfter < 0 || t.entries <= stopAfter)) {
    Level& level = path.back();
    if (level.next < level.subdirs.size()) {
      const std::string name = level.subdirs[level.next++];
      const int down = openat(fd, name.c_str(), kDirOpenFlags);
      struct stat here;
      if (down < 0) {
        if (errno == EACCES) ++t.closed;
        continue;
      }
      if (fstat(down, &here) != 0 || here.st_dev != top.st_dev) {
        close(down);
        continue;
      }
      close(fd);
      fd = down;
      enter(here);
      continue;
    }
    path.pop_back();
    if (path.empty()) break;
    const int up = openat(fd, "..", kDirOpenFlags);
    close(fd);
    fd = up;
    struct stat parent;
    if (fd < 0 || fstat(fd, &parent) != 0 || parent.st_dev != path.back().dev || parent.st_ino != path.back().ino)
      break;  // the tree moved under the walk: what was counted stands
  }
  if (fd >= 0) close(fd);
  return t;
}

std::vector<std::string> WorkMakePrivate(const std::string& hostDir) {
  std::vector<std::string> failed;
  int fd = open(hostDir.c_str(), kDirOpenFlags);
  if (fd < 0) return failed;
  for (const WorkEntry& e : WorkEntriesAt(fd)) {
    if (!WorkIsPlainFile(e) || (e.mode & 07777) == 0600) continue;
    // A link in the name's place since the look is refused, never followed.
    if (fchmodat(fd, e.name.c_str(), 0600, AT_SYMLINK_NOFOLLOW) != 0) failed.push_back(e.name);
  }
  close(fd);
  return failed;
}

std::string WorkRealPath(const std::string& hostPath) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < hostPath.size()) {
    size_t j = hostPath.find('/', i);
    if (j == std::string::npos) j = hostPath.size();
    std::string part = hostPath.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  // The longest existing head is resolved; what does not exist yet follows it.
  for (size_t keep = parts.size() + 1; keep-- > 0;) {
    std::string head = "/";
    for (size_t k = 0; k < keep; ++k) head += (k ? "/" : "") + parts[k];
    char buf[PATH_MAX];
    if (!realpath(head.c_str(), buf)) continue;
    std::string out = buf;
    for (size_t k = keep; k < parts.size(); ++k) out += (out == "/" ? "" : "/") + parts[k];
    return out;
  }
  return hostPath;
}

bool WorkPathHolds(const std::string& outer, const std::string& inner) {
  if (outer.empty() || inner.empty()) return false;
  if (outer == inner || outer == "/") return true;
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

int64_t WorkFileBytes(const std::string& hostDir) {
  int64_t total = 0;
  for (const WorkEntry& e : WorkSnapshot(hostDir))
    if (S_ISREG(e.mode)) total += e.size;
  return total;
}

}  // namespace qln
