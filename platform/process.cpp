// process.cpp - SpawnRunner: vfork and execve a child with chosen standard
// streams, report a failed start through a close-on-exec pipe, and wait.
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/signals.h"

extern char** environ;

// Sanitizer builds (gcc's macros, clang's features) start children with fork.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QLN_SANITIZED_PROCESS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QLN_SANITIZED_PROCESS 1
#endif
#endif
#ifndef QLN_SANITIZED_PROCESS
#define QLN_SANITIZED_PROCESS 0
#endif

namespace qln {

namespace {

// True when path is a regular file this process may execute.
bool ProcIsExecutable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool ProcEqualFold(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] && i < b.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return a[i] == 0 && i == b.size();
}

// PATH's directories but its relative entries (an empty one, ".", "bin"): those
// name the current directory, which may hold what a caller sent.
std::vector<std::string> ProcPathDirs() {
  const char* env = std::getenv("PATH");
  std::string path = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
  std::vector<std::string> dirs;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find(':', i);
    if (j == std::string::npos) j = path.size();
    if (j > i && path[i] == '/') dirs.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return dirs;
}

// The PATH a child gets: the same directories without the relative entries.
std::string ProcChildPath() {
  std::string out = "PATH=";
  for (const std::string& d : ProcPathDirs()) out += (out.size() > 5 ? ":" : "") + d;
  return out;
}

// Writes errno into the pipe and ends the child without running the parent's exit handlers.
[[noreturn]] void ProcChildFail(int pipeFd) {
  int e = errno;
  ssize_t ignored = write(pipeFd, &e, sizeof e);
  (void)ignored;
  _exit(127);
}

// What the child of Run needs, all made before it starts.
struct ChildExec {
  const char* program;
  char* const* argv;
  char* const* envp;
  const int* wanted;  // the three standard streams, -1 for /dev/null
  int devNull;
  int reportFd;     // the failure pipe's write end
  const char* cwd;  // nullptr: the parent's
  int umask;        // -1: the parent's
  long maxFd;
  const ConfinementRules* rules;  // nullptr: not confined
  pid_t parent;                   // the door: the child dies with it
};

// The child between vfork and exec: it shares the parent's memory, so it
// writes only to its own frame and makes no call but system calls.
[[noreturn]] __attribute__((noinline)) void ProcExecChild(const ChildExec& c) {
  // Copy the chosen streams above 2 first so that dup2 cannot overwrite a
  // source that is itself 0, 1 or 2.
  int src[3];
  for (int i = 0; i < 3; ++i) {
    src[i] = fcntl(c.wanted[i] >= 0 ? c.wanted[i] : c.devNull, F_DUPFD_CLOEXEC, 3);
    if (src[i] < 0) ProcChildFail(c.reportFd);
  }
  for (int i = 0; i < 3; ++i)
    if (dup2(src[i], i) < 0) ProcChildFail(c.reportFd);
  // No other descriptor of the parent reaches the program.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
    for (int fd = 3; fd < c.maxFd; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
  // Dispositions and the mask the parent set (SIGPIPE ignored, say) are not
  // the child's; the mask is emptied only once no handler is left.
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (c.cwd && chdir(c.cwd) != 0) ProcChildFail(c.reportFd);
  if (c.umask >= 0) ::umask(static_cast<mode_t>(c.umask));
  if (c.rules && !c.rules->ApplyInChild()) ProcChildFail(c.reportFd);
  // A door killed outright (kill -9) takes the child with it: nothing is left
  // unpacking past the bound that only the door watches. A door already gone
  // by now has handed the child to another parent.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != c.parent) ProcChildFail(c.reportFd);
  execve(c.program, c.argv, c.envp);
  ProcChildFail(c.reportFd);
}

// Blocks until the child may have ended, a hang-up signal came (unless one
// came already: the pipe stays readable) or ms passed (the child's pidfd
// where the kernel has them, else a short sleep).
void ProcWaitChild(int pidFd, int ms) {
  struct pollfd p[2] = {{pidFd, POLLIN, 0}, {HangupSignalled() ? -1 : HangupFd(), POLLIN, 0}};
  if (pidFd < 0 && (ms < 0 || ms > 20)) ms = 20;
  poll(p, 2, ms);
}

// Ends a child after a hang-up: SIGTERM, and SIGKILL when it is still there a
// second later. Returns waitpid's result.
pid_t ProcEndChild(pid_t pid, int pidFd, int* status) {
  kill(pid, SIGTERM);
  for (int waited = 0; waited < 1000; waited += 20) {
    pid_t r = waitpid(pid, status, WNOHANG);
    if (r != 0) return r;
    struct pollfd p = {pidFd, POLLIN, 0};
    poll(&p, pidFd >= 0 ? 1 : 0, 20);
  }
  kill(pid, SIGKILL);
  pid_t r;
  do r = waitpid(pid, status, 0);
  while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

std::string FindProgram(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return name;
  std::vector<std::string> dirs = ProcPathDirs();
  // The exact name first on the whole PATH, then (command lines are often
  // upper-cased) the same name in any case.
  for (const auto& d : dirs) {
    std::string p = d + "/" + name;
    if (ProcIsExecutable(p)) return p;
  }
  for (const auto& d : dirs) {
    DIR* dir = opendir(d.c_str());
    if (!dir) continue;
    std::string best;
    while (dirent* e = readdir(dir)) {
      if (ProcEqualFold(e->d_name, name) && (best.empty() || best > e->d_name) && ProcIsExecutable(d + "/" + e->d_name))
        best = e->d_name;
    }
    closedir(dir);
    if (!best.empty()) return d + "/" + best;
  }
  return {};
}

int SpawnRunner::Run(const ProcessSpec& child, std::string* error) {
  std::string program = FindProgram(child.program);
  if (program.empty()) {
    if (error) *error = "Program not found: " + child.program;
    return -1;
  }
  // The child changes directory before exec: a relative path means the parent's.
  if (program[0] != '/') {
    char here[4096];
    if (getcwd(here, sizeof here)) program = std::string(here) + "/" + program;
  }

  // Everything the child needs is built before fork: after it only
  // async-signal-safe calls are made.
  std::vector<std::string> argStore;
  argStore.push_back(child.program.find('/') != std::string::npos ? child.program
                                                                  : program.substr(program.rfind('/') + 1));
  argStore.insert(argStore.end(), child.args.begin(), child.args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry = *e;
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& x : child.extraEnv)
      if (x.compare(0, name.size() + 1, std::string(name) + "=") == 0) replaced = true;
    if (replaced) continue;
    if (name == "PATH")
      envStore.push_back(ProcChildPath());
    else
      envStore.emplace_back(entry);
  }
  envStore.insert(envStore.end(), child.extraEnv.begin(), child.extraEnv.end());
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  ConfinementRules rules;
  if (child.confine) {
    const int fds[3] = {child.stdio.in, child.stdio.out, child.stdio.err};
    std::string why;
    if (!rules.Prepare(*child.confine, program, fds, &why)) {
      if (error) *error = "Cannot confine " + child.program + ": " + why;
      return -1;
    }
  }

  int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  int report[2];
  if (devNull < 0 || pipe2(report, O_CLOEXEC) != 0) {
    if (error) *error = std::string("Cannot start ") + child.program + ": " + std::strerror(errno);
    if (devNull >= 0) close(devNull);
    return -1;
  }
  const int wanted[3] = {child.stdio.in, child.stdio.out, child.stdio.err};
  const char* cwd = child.cwd.empty() ? nullptr : child.cwd.c_str();
  long maxFd = sysconf(_SC_OPEN_MAX);
  if (maxFd < 0 || maxFd > 65536) maxFd = 65536;

  // vfork: the door's pages are neither copied nor made copy-on-write for a
  // child that only sets up its streams and execs. Every signal stays blocked
  // until the child has its default dispositions, so no handler of the door
  // runs in the child on the door's memory.
  const ChildExec exec = {program.c_str(), argv.data(), envp.data(), wanted, devNull,
                          report[1],       cwd,         child.umask, maxFd,  child.confine ? &rules : nullptr,
                          getpid()};
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
#if QLN_SANITIZED_PROCESS
  pid_t pid = fork();  // the sanitizers' interceptors are not made for a child on the parent's memory
#else
  pid_t pid = vfork();
#endif
  if (pid == 0) ProcExecChild(exec);
  int forkErrno = errno;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  close(report[1]);
  close(devNull);
  if (pid < 0) {
    close(report[0]);
    if (error) *error = std::string("Cannot start ") + child.program + ": " + std::strerror(forkErrno);
    return -1;
  }

  // The pipe closes at a successful exec; otherwise it carries the child's errno.
  int childErrno = 0;
  ssize_t n;
  do n = read(report[0], &childErrno, sizeof childErrno);
  while (n < 0 && errno == EINTR);
  close(report[0]);

  int status = 0;
  auto reap = [&](int flags) {
    while (true) {
      pid_t r = waitpid(pid, &status, flags);
      if (r < 0 && errno == EINTR) continue;
      return r;
    }
  };
  if (n == (ssize_t)sizeof childErrno) {
    reap(0);
    if (error) *error = std::string("Cannot start ") + program + ": " + std::strerror(childErrno);
    return -1;
  }
  // The wait ends with the child, or ends the child when the door is hung up.
  int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  pid_t done;
  running_ = pid;
  const auto noDeadline = std::chrono::steady_clock::time_point::max();
  auto endBy = noDeadline;  // set at the hang-up: the end of the child's grace
  while ((done = reap(WNOHANG)) == 0) {
    int waitMs = -1;
    if (HangupSignalled()) {
      const auto now = std::chrono::steady_clock::now();
      if (endBy == noDeadline) endBy = now + std::chrono::milliseconds(hangupGraceMs);
      if (now >= endBy) {
        done = ProcEndChild(pid, pidFd, &status);
        break;
      }
      waitMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(endBy - now).count()) + 1;
    }
    if (pump)
      pump();
    else
      ProcWaitChild(pidFd, waitMs);
  }
  if (pidFd >= 0) close(pidFd);
  running_ = 0;
  if (done < 0) {
    // Someone else reaped it (SIGCHLD ignored): it ran, its status is unknown.
    if (error) *error = program + ": exit status lost (" + std::strerror(errno) + ")";
    return 1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace qln
