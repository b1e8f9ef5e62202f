// confine.cpp - Landlock rules that keep a child's writes in one directory,
// and the per-file size limit.
#include "platform/confine.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

// Rights newer than the installed header knows (the kernel says which it has).
#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

namespace qln {

namespace {

constexpr uint64_t kMakeAnything = LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR |
                                   LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK |
                                   LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
                                   LANDLOCK_ACCESS_FS_MAKE_SYM;

// Every right that changes the file system, as far as the ABI knows them.
uint64_t ConfineHandled(int abi) {
  uint64_t r =
      LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE | kMakeAnything;
  if (abi >= 2) r |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) r |= LANDLOCK_ACCESS_FS_TRUNCATE;
  return r;
}

// Writing an existing file: what a device or log file is allowed.
uint64_t ConfineFileRights(int abi) {
  return LANDLOCK_ACCESS_FS_WRITE_FILE | (abi >= 3 ? LANDLOCK_ACCESS_FS_TRUNCATE : 0);
}

// Allows rights beneath (or on) path; false when it cannot be opened or the kernel refuses.
bool ConfineAllow(int ruleset, const std::string& path, uint64_t rights, std::string* error) {
  int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  landlock_path_beneath_attr rule = {};
  rule.allowed_access = rights;
  rule.parent_fd = fd;
  long r = syscall(__NR_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
  int saved = errno;
  close(fd);
  if (r != 0) *error = "Landlock rule for " + path + ": " + std::strerror(saved);
  return r == 0;
}

// The device path behind a descriptor (a terminal, the caller's serial line); empty otherwise.
std::string ConfineDevicePath(int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return {};
  char link[64], target[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0 || target[0] != '/') return {};
  target[n] = 0;
  return target;
}

}  // namespace

int LandlockAbi() {
  static const int abi = [] {
    const char* setting = std::getenv("QUILON_LANDLOCK");
    if (setting && std::strcmp(setting, "off") == 0) return 0;
    long v = syscall(__NR_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return v > 0 ? int(v) : 0;
  }();
  return abi;
}

ConfinementRules::~ConfinementRules() {
  if (fd_ >= 0) close(fd_);
}

bool ConfinementRules::Prepare(const WriteConfinement& c, const int stdioFds[3], std::string* error) {
  fileSizeLimit_ = c.fileSizeLimit;
  const int abi = LandlockAbi();
  if (abi == 0) return true;
  landlock_ruleset_attr attr = {};
  attr.handled_access_fs = ConfineHandled(abi);
  int ruleset = int(syscall(__NR_landlock_create_ruleset, &attr, sizeof attr, 0));
  if (ruleset < 0) {
    *error = std::string("Landlock ruleset: ") + std::strerror(errno);
    return false;
  }
  // The directory: its regular files only (made, written, emptied, removed).
  const uint64_t dirRights = LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_REMOVE_FILE | ConfineFileRights(abi);
  bool ok = ConfineAllow(ruleset, c.dir, dirRights, error);
  std::vector<std::string> files = c.files;
  files.push_back("/dev/null");
  if (access("/dev/tty", F_OK) == 0) files.push_back("/dev/tty");
  for (int i = 0; i < 3; ++i) {
    std::string device = ConfineDevicePath(stdioFds[i]);
    if (!device.empty()) files.push_back(device);
  }
  for (const std::string& f : files) ok = ok && ConfineAllow(ruleset, f, ConfineFileRights(abi), error);
  if (!ok) {
    close(ruleset);
    return false;
  }
  fd_ = ruleset;
  return true;
}

bool ConfinementRules::ApplyInChild() const {
  if (fileSizeLimit_ > 0) {
    // A file past the limit ends the program (SIGXFSZ) without a core file in
    // its directory. Never above the limit the door has: a hard limit cannot
    // be raised, and asking for more would keep the program from starting.
    struct rlimit lim = {rlim_t(fileSizeLimit_), rlim_t(fileSizeLimit_)};
    struct rlimit had;
    if (getrlimit(RLIMIT_FSIZE, &had) == 0) {
      lim.rlim_cur = std::min(lim.rlim_cur, had.rlim_cur);
      lim.rlim_max = std::min(lim.rlim_max, had.rlim_max);
    }
    struct rlimit none = {0, 0};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0 || setrlimit(RLIMIT_CORE, &none) != 0) return false;
  }
  if (fd_ < 0) return true;
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return syscall(__NR_landlock_restrict_self, fd_, 0) == 0;
}

}  // namespace qln
