// owner.cpp - entries made as root get the owner and group of their directory (see owner.h).
#include "platform/owner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qln {

namespace {

constexpr int kOpenTries = 8;  // an entry that keeps coming and going between the two opens

// The directory part of a host path ("." when it has none).
std::string OwnerDirOf(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool OwnerAdoptionActive() { return geteuid() == 0; }

bool AdoptDirectoryOwner(int fd, const std::string& hostPath) {
  if (!OwnerAdoptionActive()) return true;
  struct stat dir {};
  if (stat(OwnerDirOf(hostPath).c_str(), &dir) != 0) return false;
  struct stat self {};
  if (fstat(fd, &self) != 0) return false;
  if (self.st_uid == dir.st_uid && self.st_gid == dir.st_gid) return true;
  return fchown(fd, dir.st_uid, dir.st_gid) == 0;
}

bool MakeDirectoryOwned(const std::string& hostPath, mode_t mode) {
  if (mkdir(hostPath.c_str(), mode) != 0) return false;
  if (!OwnerAdoptionActive()) return true;
  // Opened without following a link, and changed only while it is still the
  // empty directory root just made: an entry put there meanwhile keeps its owner.
  const int fd = open(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return true;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && st.st_nlink == 2)
    AdoptDirectoryOwner(fd, hostPath);
  close(fd);
  return true;
}

bool ForeignLinkAsRoot(const std::string& hostPath) {
  if (!OwnerAdoptionActive()) return false;
  struct stat st {};
  return lstat(hostPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid != 0;
}

int OpenCreatingOwned(const std::string& hostPath, int flags, mode_t mode, bool* created) {
  bool scratch = false;
  if (!created) created = &scratch;
  *created = false;
  if (!OwnerAdoptionActive()) return open(hostPath.c_str(), flags | O_CREAT, mode);
  if (flags & O_EXCL) {
    const int fd = open(hostPath.c_str(), flags | O_CREAT, mode);
    if (fd >= 0) {
      *created = true;
      AdoptDirectoryOwner(fd, hostPath);
    }
    return fd;
  }
  // Made here only when the exclusive create succeeds; an existing entry is
  // opened as it is (a link at the name that leads nowhere is not followed
  // to create its target as root).
  for (int tries = 0; tries < kOpenTries; ++tries) {
    int fd = open(hostPath.c_str(), (flags & ~O_TRUNC) | O_CREAT | O_EXCL, mode);
    if (fd >= 0) {
      *created = true;
      AdoptDirectoryOwner(fd, hostPath);
      return fd;
    }
    if (errno != EEXIST) return -1;
    fd = open(hostPath.c_str(), flags & ~O_CREAT, mode);
    if (fd >= 0 || errno != ENOENT) return fd;
    struct stat st {};
    if (lstat(hostPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return -1;
  }
  return -1;
}

}  // namespace qln
