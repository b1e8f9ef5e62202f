// dosfile.cpp - DosFile: one open host file with positional, sequential and
// record access, atomic appends and bounded-wait byte-range locks.
#include "platform/dosfile.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/dosfs.h"
#include "platform/fstype.h"
#include "platform/owner.h"

namespace qln {

// A local DosFile gives its descriptor back on every return path this way, which ReadWhole,
// WriteWhole and WriteFresh rely on.
DosFile::~DosFile() { Close(); }

DosFile::DosFile(DosFile&& other) noexcept
    : fd_(other.fd_),
      pos_(other.pos_),
      openedLength_(other.openedLength_),
      readOnly_(other.readOnly_),
      append_(other.append_),
      shared_(other.shared_),
      device_(other.device_),
      dirty_(other.dirty_),
      hostPath_(std::move(other.hostPath_)),
      error_(std::move(other.error_)) {
  other.fd_ = -1;
  other.pos_ = 0;
}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    pos_ = other.pos_;
    openedLength_ = other.openedLength_;
    readOnly_ = other.readOnly_;
    append_ = other.append_;
    shared_ = other.shared_;
    device_ = other.device_;
    dirty_ = other.dirty_;
    hostPath_ = std::move(other.hostPath_);
    error_ = std::move(other.error_);
    other.fd_ = -1;
    other.pos_ = 0;
  }
  return *this;
}

bool DosFile::Open(const DosFs& fs, std::string_view name, DosOpenMode mode, bool regularOnly) {
  Close();
  // A file that must exist is opened as written first, in the directory
  // resolved before (an open that may create one needs the lookup first,
  // or it would make a second spelling beside an existing file).
  const bool existing = mode == DosOpenMode::Read || mode == DosOpenMode::ReadWrite;
  DosResolved r = existing ? fs.ResolveToOpen(name) : fs.Resolve(name);
  if (!r.ok) {
    error_ = r.error;
    return false;
  }
  // A name that is known not to exist cannot be opened without creating it.
  if (r.knownMissing && (mode == DosOpenMode::Read || mode == DosOpenMode::ReadWrite)) {
    errno = ENOENT;
    hostPath_ = r.hostPath;
    error_ = std::string(name) + ": " + std::strerror(ENOENT);
    return false;
  }
  // The mode of a new file is worked out only for an open that may make one (it follows links).
  auto createMode = [&](const std::string& hostPath) { return existing ? 0666u : fs.CreateModeFor(hostPath); };
  if (!OpenHost(r.hostPath, mode, regularOnly, createMode(r.hostPath))) {
    // A name taken as written may be spelt otherwise on the host, and one
    // resolved from the cache may be out of date: resolve it afresh once.
    const int err = errno;
    if ((r.unlooked || r.fromCache) && (err == ENOENT || err == ENOTDIR)) {
      if (r.fromCache) fs.ForgetResolved(name);
      DosResolved again = fs.Resolve(name);
      if (again.ok && again.hostPath != r.hostPath &&
          OpenHost(again.hostPath, mode, regularOnly, createMode(again.hostPath)))
        return true;
    }
    error_ = std::string(name) + ": " + error_;
    return false;
  }
  return true;
}

bool DosFile::OpenHost(const std::string& hostPath, DosOpenMode mode, bool regularOnly, unsigned createMode) {
  Close();
  hostPath_ = hostPath;
  error_.clear();
  int flags = O_CLOEXEC;
  switch (mode) {
    case DosOpenMode::Read:
      flags |= O_RDONLY;
      break;
    case DosOpenMode::ReadWrite:
      flags |= O_RDWR;
      break;
    case DosOpenMode::Create:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
    case DosOpenMode::OpenAlways:
      flags |= O_RDWR | O_CREAT;
      break;
    case DosOpenMode::Append:
      flags |= O_RDWR | O_CREAT | O_APPEND;
      break;
    case DosOpenMode::CreateFresh:
      flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
      break;
  }
  // Untrusted names: no symbolic link as the last component, and no waiting
  // on a FIFO or device while opening it.
  if (regularOnly) flags |= O_NOFOLLOW | O_NONBLOCK;
  // (An open that follows no link at the name needs no look first.)
  if (mode != DosOpenMode::Read && !(flags & O_NOFOLLOW) && ForeignLinkAsRoot(hostPath)) {
    errno = EPERM;
    error_ = "a symbolic link another user made; root does not write through it";
    return false;
  }
  // A file made here (as root) gets its directory's owner, so the door's user keeps it.
  auto openFile = [&] {
    return flags & O_CREAT ? OpenCreatingOwned(hostPath, flags, createMode, nullptr) : ::open(hostPath.c_str(), flags);
  };
  int fd = openFile();
  // A fresh file replaces only a regular file: its name is unlinked (a hard
  // link elsewhere keeps its bytes), and the exclusive create then fails on
  // anything that took the name meanwhile.
  if (fd < 0 && errno == EEXIST && mode == DosOpenMode::CreateFresh) {
    struct stat old;
    if (lstat(hostPath.c_str(), &old) == 0 && !S_ISREG(old.st_mode)) {
      error_ = S_ISLNK(old.st_mode) ? "not a regular file (symbolic link)" : "not a regular file";
      return false;
    }
    if (unlink(hostPath.c_str()) != 0 && errno != ENOENT) {
      error_ = std::strerror(errno);
      return false;
    }
    fd = openFile();
  }
  if (fd < 0) {
    error_ = errno == ELOOP && regularOnly ? "not a regular file (symbolic link)" : std::strerror(errno);
    return false;
  }
  if (mode == DosOpenMode::CreateFresh) {  // made just now by this open: an empty regular file
    if (regularOnly) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = fd;
    readOnly_ = append_ = false;
    pos_ = openedLength_ = 0;
    return true;
  }
  struct stat st;
  bool statOk = fstat(fd, &st) == 0;
  if (!statOk || S_ISDIR(st.st_mode) || (regularOnly && !S_ISREG(st.st_mode))) {
    error_ = !statOk ? std::strerror(errno) : S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
    ::close(fd);
    return false;
  }
  if (regularOnly) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  readOnly_ = mode == DosOpenMode::Read;
  append_ = mode == DosOpenMode::Append;
  pos_ = mode == DosOpenMode::Append ? st.st_size : 0;
  openedLength_ = st.st_size;
  device_ = uint64_t(st.st_dev);
  return true;
}

void DosFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pos_ = 0;
  shared_ = -1;
  device_ = 0;
  dirty_ = false;
}

int64_t DosFile::Length() const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

bool DosFile::SetLength(int64_t length) {
  if (fd_ < 0 || length < 0 || ftruncate(fd_, length) != 0) {
    error_ = fd_ < 0 ? "file not open" : std::strerror(errno);
    return false;
  }
  dirty_ = true;
  return true;
}

// fallocate with FALLOC_FL_KEEP_SIZE; the file-size limit is looked at first,
// since the kernel checks it only when the write comes.
int DosFile::Reserve(int64_t offset, int64_t len) {
  if (fd_ < 0 || offset < 0 || len <= 0) {
    error_ = fd_ < 0 ? "file not open" : "bad offset";
    errno = EINVAL;
    return -1;
  }
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      uint64_t(offset + len) > uint64_t(limit.rlim_cur)) {
    errno = EFBIG;
    error_ = std::strerror(errno);
    return -1;
  }
  if (fallocate(fd_, FALLOC_FL_KEEP_SIZE, offset, len) == 0) return 1;
  if (errno == EOPNOTSUPP || errno == ENOSYS) return 0;
  error_ = std::strerror(errno);
  return -1;
}

int64_t DosFile::ReadAt(int64_t offset, void* buf, int64_t len) { return ReadAtLeast(offset, buf, len, len); }

int64_t DosFile::ReadAtLeast(int64_t offset, void* buf, int64_t need, int64_t len) {
  if (fd_ < 0 || offset < 0 || len < 0) {
    error_ = fd_ < 0 ? "file not open" : "bad offset";
    return -1;
  }
  int64_t done = 0;
  auto* p = static_cast<char*>(buf);
  while (done < len && (done == 0 || done < need)) {
    ssize_t n = pread(fd_, p + done, size_t(len - done), offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = std::strerror(errno);
      return done > 0 ? done : -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

bool DosFile::WriteAt(int64_t offset, const void* buf, int64_t len) {
  if (fd_ < 0 || offset < 0 || len < 0) {
    error_ = fd_ < 0 ? "file not open" : "bad offset";
    return false;
  }
  int64_t done = 0;
  auto* p = static_cast<const char*>(buf);
  while (done < len) {
    ssize_t n = pwrite(fd_, p + done, size_t(len - done), offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? std::strerror(errno) : "nothing written";
      return false;
    }
    done += n;
    dirty_ = true;
  }
  return true;
}

// An error and the end of the file both give an empty string here; the other overload tells them
// apart.
std::string DosFile::ReadAt(int64_t offset, int64_t len) {
  std::string out;
  if (len <= 0) return out;
  out.resize(size_t(len));
  int64_t n = ReadAt(offset, out.data(), len);
  out.resize(n > 0 ? size_t(n) : 0);
  return out;
}

int64_t DosFile::Read(void* buf, int64_t len) {
  int64_t n = ReadAt(pos_, buf, len);
  if (n > 0) pos_ += n;
  return n;
}

bool DosFile::Write(const void* buf, int64_t len) {
  if (fd_ >= 0 && append_) {
    // An append-mode file writes at its end whatever the position.
    if (!Append(std::string_view(static_cast<const char*>(buf), size_t(len)))) return false;
    pos_ = Length();
    return true;
  }
  // On failure the position stays put, even when part of the data was written.
  if (!WriteAt(pos_, buf, len)) return false;
  pos_ += len;
  return true;
}

bool DosFile::Append(std::string_view bytes) {
  if (fd_ < 0) {
    error_ = "file not open";
    return false;
  }
  // O_APPEND makes every write land at the end, even when other nodes append too.
  const bool had = append_;
  const int flags = had ? 0 : fcntl(fd_, F_GETFL);
  if (!had && fcntl(fd_, F_SETFL, flags | O_APPEND) != 0) {
    error_ = std::strerror(errno);
    return false;
  }
  size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? std::strerror(errno) : "nothing written";
      ok = false;
      break;
    }
    done += size_t(n);
    dirty_ = true;
  }
  if (!had) fcntl(fd_, F_SETFL, flags);
  return ok;
}

bool DosFile::ReadRecord(int64_t n, int len, void* buf) {
  if (len <= 0) return false;
  // Cleared before the record number is checked, so the buffer is defined even when that is bad.
  std::memset(buf, 0, size_t(len));
  if (n < 1) {
    error_ = "bad record number";
    return false;
  }
  // With len 128, record 1 starts at offset 0 and record 3 at 256.
  return ReadAt((n - 1) * len, buf, len) == len;
}

bool DosFile::WriteRecord(int64_t n, int len, const void* buf) {
  if (n < 1 || len <= 0) {
    error_ = "bad record number";
    return false;
  }
  return WriteAt((n - 1) * len, buf, len);
}

bool DosFile::LockRange(int64_t offset, int64_t len, int timeoutMs) {
  if (fd_ < 0) {
    error_ = "file not open";
    return false;
  }
  // Open-file-description locks: two opens contend even within one process.
  // A file open for reading only takes a shared lock.
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = readOnly_ ? F_RDLCK : F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = len;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (true) {
    if (fcntl(fd_, F_OFD_SETLK, &fl) == 0) {
      Refresh();
      return true;
    }
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
      error_ = std::string("lock failed: ") + std::strerror(errno);
      return false;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t waited = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (waited >= timeoutMs) {
      error_ = "locked by another user";
      return false;
    }
    // The holder is another process or open: sleep briefly and try again.
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

void DosFile::UnlockRange(int64_t offset, int64_t len) {
  if (fd_ < 0) return;
  Sync();  // the next holder, on another host, reads from the server
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = len;
  fcntl(fd_, F_OFD_SETLK, &fl);
}

// Asked of the file's device once per process (fstype.h), so a file opened
// again and again costs no call.
bool DosFile::Shared() {
  if (fd_ < 0) return false;
  if (shared_ < 0) {
    struct stat st {};
    if (device_ == 0 && fstat(fd_, &st) == 0) device_ = uint64_t(st.st_dev);
    shared_ = FsSharedDevice(device_, fd_) ? 1 : 0;
  }
  return shared_ == 1;
}

// Attributes from the server (the length another host left) and no cached page.
void DosFile::Refresh() {
  if (!Shared()) return;
  struct statx sx {};
  statx(fd_, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE | STATX_MTIME, &sx);
  posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
}

// fdatasync of what was written since the last one, on a shared file system only.
bool DosFile::Sync() {
  if (fd_ < 0 || !dirty_) return true;
  if (!Shared()) {
    dirty_ = false;
    return true;
  }
  while (fdatasync(fd_) != 0) {
    if (errno == EINTR) continue;
    error_ = std::string("cannot sync: ") + std::strerror(errno);
    return false;
  }
  dirty_ = false;
  return true;
}

// Reads until a zero count instead of trusting a length taken beforehand, so a file that grows
// meanwhile is still read to its end. After a read error, out keeps what came before it.
bool DosFile::ReadWhole(const DosFs& fs, std::string_view name, std::string* out) {
  DosFile f;
  out->clear();
  if (!f.Open(fs, name, DosOpenMode::Read)) return false;
  char buf[65536];
  while (true) {
    int64_t n = f.Read(buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, size_t(n));
  }
}

// The old contents are gone once the open succeeds, so a failed write leaves the file empty or cut
// short.
bool DosFile::WriteWhole(const DosFs& fs, std::string_view name, std::string_view bytes) {
  DosFile f;
  return f.Open(fs, name, DosOpenMode::Create) && f.Write(bytes);
}

// Programs that already have the old file open keep its old bytes, whereas WriteWhole changes the
// file under them.
bool DosFile::WriteFresh(const DosFs& fs, std::string_view name, std::string_view bytes) {
  DosFile f;
  return f.Open(fs, name, DosOpenMode::CreateFresh) && f.Write(bytes);
}

}  // namespace qln
