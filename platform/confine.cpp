// confine.cpp - Landlock rules that keep a child to its directory, the
// system's programs and its terminals, and the per-file size limit.
#include "platform/confine.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/workdir.h"

// Rights newer than the installed header knows (the kernel says which it has).
#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif

namespace qln {

namespace {

// The ruleset's attributes as the newest ABI this code knows has them; an
// older kernel is given the leading part it knows.
struct ConfineRulesetAttr {
  uint64_t handledFs = 0;
  uint64_t handledNet = 0;  // ABI 4
  uint64_t scoped = 0;      // ABI 6
};

constexpr uint64_t kMakeAnything = LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR |
                                   LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK |
                                   LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
                                   LANDLOCK_ACCESS_FS_MAKE_SYM;
constexpr uint64_t kRead = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
constexpr uint64_t kRun = LANDLOCK_ACCESS_FS_EXECUTE;
// The rights a rule on a file (not a directory) may hold.
constexpr uint64_t kFileOnly = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                               LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_TRUNCATE;

// The system's directories: read and run, and /etc read only.
const struct {
  const char* path;
  uint64_t rights;
} kSystemDirs[] = {{"/usr", kRead | kRun},   {"/lib", kRead | kRun},    {"/lib32", kRead | kRun},
                   {"/lib64", kRead | kRun}, {"/libx32", kRead | kRun}, {"/bin", kRead | kRun},
                   {"/sbin", kRead | kRun},  {"/opt", kRead | kRun},    {"/etc", kRead}};

// Every file-system right the ABI knows: reading, running and every change.
uint64_t ConfineHandled(int abi) {
  uint64_t r = kRead | kRun | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
               LANDLOCK_ACCESS_FS_REMOVE_FILE | kMakeAnything;
  if (abi >= 2) r |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) r |= LANDLOCK_ACCESS_FS_TRUNCATE;
  return r;
}

// Writing an existing file: what a log file is allowed.
uint64_t ConfineFileRights(int abi) {
  return LANDLOCK_ACCESS_FS_WRITE_FILE | (abi >= 3 ? LANDLOCK_ACCESS_FS_TRUNCATE : 0);
}

// Allows rights beneath (or on) path, those a file may hold when it is one;
// false when it cannot be opened or the kernel refuses.
bool ConfineAllow(int ruleset, const std::string& path, uint64_t rights, std::string* error) {
  int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode)) rights &= kFileOnly;
  landlock_path_beneath_attr rule = {};
  rule.allowed_access = rights;
  rule.parent_fd = fd;
  long r = syscall(__NR_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
  int saved = errno;
  close(fd);
  if (r != 0) *error = "Landlock rule for " + path + ": " + std::strerror(saved);
  return r == 0;
}

// Allows rights beneath the real directory path but below none of hidden (real
// paths): a hidden one is left out, one that holds a hidden one is allowed
// entry by entry (links skipped: what they lead to is reached by its own
// path), any other gets one rule. An entry that goes meanwhile is passed over.
bool ConfineAllowAround(int ruleset, const std::string& path, uint64_t rights, const std::vector<std::string>& hidden,
                        std::string* error) {
  bool holds = false;
  for (const std::string& h : hidden) {
    if (h == path) return true;
    holds = holds || WorkPathHolds(path, h);
  }
  if (!holds) return ConfineAllow(ruleset, path, rights, error);
  DIR* dir = opendir(path.c_str());
  if (!dir) return true;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  closedir(dir);
  bool ok = true;
  for (const std::string& name : names) {
    const std::string entry = (path == "/" ? "" : path) + "/" + name;
    struct stat st;
    if (lstat(entry.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode))
      ok = ConfineAllowAround(ruleset, entry, rights, hidden, error) && ok;
    else if (S_ISREG(st.st_mode))
      ok = ConfineAllow(ruleset, entry, rights, error) && ok;
  }
  return ok;
}

// The system call filter a confined child gets beside Landlock, which does
// not cover Unix sockets: socket(AF_UNIX) fails with EACCES, so the child
// reaches no program of the door's user through one (another node's watch
// socket, whose F5 would open a shell outside the confinement). A call of
// another architecture's (or x32's) numbering, which the filter cannot
// judge, fails too.
#if defined(__x86_64__)
constexpr uint32_t kNativeArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kNativeArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kNativeArch = 0;  // no filter
#endif
constexpr uint32_t kX32Bit = 0x40000000;
const struct sock_filter kNoUnixSockets[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kNativeArch, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, kX32Bit, 3, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
};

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

std::string LandlockGives() {
  const int abi = LandlockAbi();
  if (abi == 0)
    return "no Landlock (the kernel lacks it, or QUILON_LANDLOCK=off): the extract and the receive program run "
           "unconfined, and the sweep and the bound of the work directory alone hold";
  std::string text = "Landlock ABI " + std::to_string(abi) +
                     ": the extract and the receive program may write only in the work directory, read and run "
                     "only the system's directories and their own, and make no Unix socket";
  text += abi >= 4 ? "; they can open no TCP connection" : "; they may still open TCP connections (ABI 4 stops them)";
  if (abi >= 6) text += ", reach no abstract Unix socket and signal no other process";
  return text;
}

ConfinementRules::~ConfinementRules() {
  if (fd_ >= 0) close(fd_);
}

bool ConfinementRules::Prepare(const Confinement& c, const std::string& program, const int stdioFds[3],
                               std::string* error) {
  fileSizeLimit_ = c.fileSizeLimit;
  const int abi = LandlockAbi();
  if (abi == 0) return true;
  ConfineRulesetAttr attr;
  attr.handledFs = ConfineHandled(abi);
  if (abi >= 4) attr.handledNet = LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
  if (abi >= 6) attr.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
  const size_t size = abi >= 6 ? sizeof attr : abi >= 4 ? 2 * sizeof(uint64_t) : sizeof(uint64_t);
  int ruleset = int(syscall(__NR_landlock_create_ruleset, &attr, size, 0));
  if (ruleset < 0) {
    *error = std::string("Landlock ruleset: ") + std::strerror(errno);
    return false;
  }
  // The directory: read, and its regular files made, written, emptied, removed; nothing run.
  const std::string dir = WorkRealPath(c.dir);
  const uint64_t dirRights =
      kRead | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_REMOVE_FILE | ConfineFileRights(abi);
  bool ok = ConfineAllow(ruleset, dir, dirRights, error);
  // What may be read and run: the system's directories and the program's,
  // around the hidden ones and the directory itself (whose rule gives no running).
  std::vector<std::string> hidden = {dir};
  std::set<std::string> system;
  for (const auto& s : kSystemDirs)
    if (access(s.path, F_OK) == 0) system.insert(WorkRealPath(s.path));
  for (const std::string& h : c.hidden) {
    const std::string real = WorkRealPath(h);
    // A directory that holds a system one (a drive mapped to "/") cannot be kept out.
    if (std::none_of(system.begin(), system.end(), [&](const std::string& s) { return WorkPathHolds(real, s); }))
      hidden.push_back(real);
  }
  std::set<std::string> done;
  for (const auto& s : kSystemDirs) {
    if (access(s.path, F_OK) != 0) continue;
    const std::string real = WorkRealPath(s.path);
    if (done.insert(real).second) ok = ok && ConfineAllowAround(ruleset, real, s.rights, hidden, error);
  }
  const std::string prog = WorkRealPath(program);
  const size_t slash = prog.rfind('/');
  const std::string progDir = slash == std::string::npos || slash == 0 ? "/" : prog.substr(0, slash);
  if (!WorkPathHolds(dir, progDir)) {
    const bool covered =
        std::any_of(done.begin(), done.end(), [&](const std::string& s) { return WorkPathHolds(s, progDir); });
    if (!covered) ok = ok && ConfineAllowAround(ruleset, progDir, kRead | kRun, hidden, error);
    ok = ok && ConfineAllow(ruleset, prog, kRead | kRun, error);
  }
  // The terminals and devices: read and written; the files given: written.
  std::vector<std::string> devices = {"/dev/null"};
  if (access("/dev/tty", F_OK) == 0) devices.push_back("/dev/tty");
  for (int i = 0; i < 3; ++i) {
    std::string device = ConfineDevicePath(stdioFds[i]);
    if (!device.empty()) devices.push_back(device);
  }
  for (const std::string& f : devices)
    ok = ok && ConfineAllow(ruleset, f, LANDLOCK_ACCESS_FS_READ_FILE | ConfineFileRights(abi), error);
  for (const std::string& f : c.files) ok = ok && ConfineAllow(ruleset, f, ConfineFileRights(abi), error);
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
  if (syscall(__NR_landlock_restrict_self, fd_, 0) != 0) return false;
  if (kNativeArch == 0) return true;
  struct sock_fprog filter = {static_cast<unsigned short>(sizeof kNoUnixSockets / sizeof kNoUnixSockets[0]),
                              const_cast<struct sock_filter*>(kNoUnixSockets)};
  // A kernel without system call filters (EINVAL) still has Landlock's rules.
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) == 0 || errno == EINVAL;
}

}  // namespace qln
