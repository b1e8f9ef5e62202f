// replace.cpp - ReplaceFile: a new file renamed over the old one, or the old
// one rewritten in place, keeping its owner, group, mode and links.
#include "platform/replace.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/owner.h"

namespace qln {
namespace {

constexpr int kReplaceTries = 100;  // temporary names tried before giving up
constexpr int kReplaceHops = 40;    // symbolic links followed at most

// What a replacement of one file will do.
struct ReplacePlan {
  std::string target;     // the file itself, links followed
  std::string dir, base;  // its directory and name
  bool exists = false;
  struct stat st {};
  bool inPlace = false;  // rewrite the old file instead of renaming over it
  bool fileWritable = false;
};

// The directory part of a host path ("." when it has none).
std::string ReplaceDirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The system error text of errno, after a prefix naming the file.
std::string ReplaceErrno(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// Six random letters and digits for a temporary name.
std::string ReplaceRandomSuffix() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char raw[6] = {};
  if (getrandom(raw, sizeof raw, 0) != ssize_t(sizeof raw)) {
    // No entropy source: the time and the process id still differ between tries.
    const unsigned long v = (unsigned long)(clock()) ^ ((unsigned long)getpid() << 12) ^ (unsigned long)time(nullptr);
    for (size_t i = 0; i < sizeof raw; ++i) raw[i] = (unsigned char)(v >> (i * 5));
  }
  std::string s;
  for (unsigned char c : raw) s.push_back(kChars[c % (sizeof kChars - 1)]);
  return s;
}

// True when the process may give a file this group: its own or a supplementary one.
bool ReplaceInGroup(gid_t gid) {
  if (gid == getegid()) return true;
  const int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  const int got = getgroups(n, groups.data());
  for (int i = 0; i < got; ++i)
    if (groups[size_t(i)] == gid) return true;
  return false;
}

// Follows symbolic links at the name while each belongs to the process's user or root.
bool ReplaceFollow(const std::string& path, std::string* target, std::string* error) {
  std::string p = path;
  for (int hop = 0; hop < kReplaceHops; ++hop) {
    struct stat ls;
    if (lstat(p.c_str(), &ls) != 0 || !S_ISLNK(ls.st_mode)) {
      *target = p;
      return true;
    }
    if (ls.st_uid != geteuid() && ls.st_uid != 0) {
      *error = p + " is a symbolic link that belongs to another user; it is not followed";
      return false;
    }
    char buf[PATH_MAX];
    const ssize_t n = readlink(p.c_str(), buf, sizeof buf - 1);
    if (n <= 0) {
      *error = ReplaceErrno(p, errno);
      return false;
    }
    const std::string dest(buf, size_t(n));
    p = dest[0] == '/' ? dest : ReplaceDirOf(p) + "/" + dest;
  }
  *error = path + ": too many symbolic links";
  return false;
}

// Decides how the file is replaced; false with the reason when it cannot be.
bool ReplaceMakePlan(const std::string& hostPath, ReplacePlan* plan, std::string* error) {
  if (!ReplaceFollow(hostPath, &plan->target, error)) return false;
  plan->dir = ReplaceDirOf(plan->target);
  const size_t slash = plan->target.rfind('/');
  plan->base = slash == std::string::npos ? plan->target : plan->target.substr(slash + 1);
  const bool dirWritable = faccessat(AT_FDCWD, plan->dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  const bool dirMissing = !dirWritable && errno == ENOENT;
  if (lstat(plan->target.c_str(), &plan->st) != 0) {
    if (errno != ENOENT) {
      *error = ReplaceErrno(plan->target, errno);
      return false;
    }
    if (!dirWritable) {
      *error = "cannot create " + plan->target + ": its directory " + plan->dir +
               (dirMissing ? " does not exist" : " may not be written");
      return false;
    }
    return true;
  }
  plan->exists = true;
  if (!S_ISREG(plan->st.st_mode)) {
    *error = plan->target + " is not a regular file";
    return false;
  }
  const uid_t euid = geteuid();
  // A file nobody may write (root) or the process may not write is the
  // sysop's way of keeping it as it is: it is not replaced.
  if ((plan->st.st_mode & 0222) == 0 || (euid != 0 && plan->st.st_uid == euid && (plan->st.st_mode & S_IWUSR) == 0)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(plan->st.st_mode & 07777));
    *error = plan->target + " is read-only (mode " + mode + "); make it writable (chmod u+w) to save over it";
    return false;
  }
  const bool ownerKept = euid == 0 || (plan->st.st_uid == euid && ReplaceInGroup(plan->st.st_gid));
  plan->fileWritable = faccessat(AT_FDCWD, plan->target.c_str(), W_OK, AT_EACCESS) == 0;
  plan->inPlace = plan->st.st_nlink > 1 || !ownerKept || !dirWritable;
  if (plan->inPlace && !plan->fileWritable) {
    *error = "cannot write " + plan->target + ": " +
             (!dirWritable ? "neither the file nor its directory " + plan->dir + " may be written"
                           : std::string("the file may not be written"));
    return false;
  }
  return true;
}

// Writes all bytes at offset 0 of fd.
bool ReplaceWriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

// The old file, same inode: room reserved, the bytes written, cut to length, synced.
bool ReplaceInPlace(const ReplacePlan& plan, std::string_view bytes, std::string* error) {
  const int fd = open(plan.target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = ReplaceErrno("cannot write " + plan.target, errno);
    return false;
  }
  struct stat st;
  int err = 0;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) err = errno ? errno : EINVAL;
  if (!err && off_t(bytes.size()) > st.st_size) {
    const int e = posix_fallocate(fd, 0, off_t(bytes.size()));
    if (e != 0 && e != EOPNOTSUPP && e != EINVAL) err = e;
  }
  if (!err && !ReplaceWriteAll(fd, bytes)) err = errno;
  if (!err && ftruncate(fd, off_t(bytes.size())) != 0) err = errno;
  if (!err && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && !err) err = errno;
  if (err) {
    *error = ReplaceErrno("cannot write " + plan.target, err);
    return false;
  }
  return true;
}

// Syncs a directory so that a rename in it survives a crash.
void ReplaceSyncDir(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// The new file under a temporary name, given the old one's owner and mode, then
// renamed over it. Falls back to the in-place rewrite where the temporary file
// cannot be made or cannot take the old owner.
bool ReplaceByRename(ReplacePlan& plan, std::string_view bytes, std::string* error, const ReplaceSuffixFn& suffix) {
  std::string temp;
  int fd = -1;
  for (int tries = 0; tries < kReplaceTries && fd < 0; ++tries) {
    temp = (plan.dir == "/" ? "" : plan.dir) + "/." + plan.base + "." + (suffix ? suffix() : ReplaceRandomSuffix());
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, plan.exists ? 0600 : 0666);
    if (fd >= 0 || errno == EEXIST) continue;
    const int err = errno;
    if (plan.exists && plan.fileWritable && (err == EACCES || err == EPERM || err == EROFS || err == ENAMETOOLONG))
      return ReplaceInPlace(plan, bytes, error);
    *error = ReplaceErrno("cannot create a temporary file beside " + plan.target, err);
    return false;
  }
  if (fd < 0) {
    *error = "cannot create a temporary file beside " + plan.target + ": every name tried exists";
    return false;
  }
  auto fail = [&](const std::string& what, int err) {
    unlink(temp.c_str());
    *error = ReplaceErrno(what + " " + plan.target, err);
    return false;
  };
  // A new file made as root gets its directory's owner, as an old one keeps its own.
  if (!plan.exists && !AdoptDirectoryOwner(fd, temp)) {
    const int err = errno;
    close(fd);
    return fail("cannot give its directory's owner to the new", err);
  }
  if (plan.exists && (fchown(fd, plan.st.st_uid, plan.st.st_gid) != 0 || fchmod(fd, plan.st.st_mode & 07777) != 0)) {
    // The old owner cannot be given (a squashed root, a foreign group): keep the old inode.
    const int err = errno;
    close(fd);
    if (!plan.fileWritable) return fail("cannot give its owner and mode to the new", err);
    unlink(temp.c_str());
    return ReplaceInPlace(plan, bytes, error);
  }
  if (!ReplaceWriteAll(fd, bytes) || fsync(fd) != 0) {
    const int err = errno;
    close(fd);
    return fail("cannot write", err);
  }
  if (close(fd) != 0) return fail("cannot write", errno);
  if (rename(temp.c_str(), plan.target.c_str()) != 0) return fail("cannot replace", errno);
  ReplaceSyncDir(plan.dir);
  return true;
}

}  // namespace

bool ReplaceFile(const std::string& hostPath, std::string_view bytes, std::string* error,
                 const ReplaceSuffixFn& suffix) {
  std::string scratch;
  if (!error) error = &scratch;
  ReplacePlan plan;
  if (!ReplaceMakePlan(hostPath, &plan, error)) return false;
  if (plan.inPlace) return ReplaceInPlace(plan, bytes, error);
  return ReplaceByRename(plan, bytes, error, suffix);
}

bool ReplaceCheck(const std::string& hostPath, std::string* error) {
  std::string scratch;
  ReplacePlan plan;
  return ReplaceMakePlan(hostPath, &plan, error ? error : &scratch);
}

}  // namespace qln
