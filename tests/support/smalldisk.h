// smalldisk.h - SmallDisk: a real small file system for the fault trials.
//
// A tmpfs of its own that a trial fills to a chosen number of free pages, so
// that every file on it competes for the same room as on a full disk (a
// file-size limit only limits each file alone). Mounting needs root; where it
// cannot be mounted the test skips with the reason (run.h).
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace qln::test {

// A small file system of its own (a tmpfs of the given size, such as "3m"),
// so that a trial fills a real disk: every file on it competes for the same
// room. On an empty directory the owner removes later, or on a fresh
// temporary directory removed with it; unmounted when it goes. Skipped() is
// why none could be mounted (not root, no tmpfs), for GTEST_SKIP; empty when
// it is there.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& size, const std::string& on = "") : own_(on.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qlndisk-XXXXXX").string();
    if (own_ && !mkdtemp(tmpl.data())) {
      why_ = std::string("cannot make a directory for a tmpfs: ") + std::strerror(errno);
      return;
    }
    dir_ = own_ ? tmpl : on;
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()) == 0)
      mounted_ = true;
    else
      why_ = "cannot mount a " + size + " tmpfs on " + dir_ + " (" + std::strerror(errno) + "; it needs root)";
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    std::error_code ec;
    if (own_ && !dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  const std::string& Skipped() const { return why_; }
  const std::string& Dir() const { return dir_; }
  // The bytes still free on it.
  int64_t Free() const {
    struct statvfs v {};
    return ::statvfs(dir_.c_str(), &v) == 0 ? int64_t(v.f_bavail) * int64_t(v.f_frsize) : -1;
  }
  // Fills it until exactly room bytes (whole pages) are left, with the file
  // name of its top directory. False when it cannot be filled that far.
  bool LeaveFree(const std::string& name, int64_t room) const {
    const int64_t fill = Free() - room;
    if (fill < 0) return false;
    if (fill == 0) return true;
    const int fd = ::open((dir_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = ::posix_fallocate(fd, 0, fill) == 0;
    ::close(fd);
    return ok && Free() == room;
  }
  // Removes that file again: the room is back.
  void Empty(const std::string& name) const {
    std::error_code ec;
    std::filesystem::remove(dir_ + "/" + name, ec);
  }

 private:
  bool own_;
  std::string dir_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace qln::test
