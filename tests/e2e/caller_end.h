// caller_end.h - CallerBridge and caller programs: the caller's side of a
// pseudo-terminal pair for the transfer tests and the serial benchmark.
//
// The bridge copies between the pty master and a socket, as a telnet daemon
// or terminal program would, so that a transfer program at the caller never
// sees the pty itself (its terminal settings would land on the door's side).
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace qln::test {

class CallerBridge {
 public:
  explicit CallerBridge(int master) : master_(master) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv_) != 0 || pipe(stop_) != 0) return;
    thread_ = std::thread([this] { Loop(); });
  }
  ~CallerBridge() {
    [[maybe_unused]] ssize_t n = write(stop_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    for (int fd : {sv_[0], sv_[1], stop_[0], stop_[1]})
      if (fd >= 0) close(fd);
  }
  CallerBridge(const CallerBridge&) = delete;
  CallerBridge& operator=(const CallerBridge&) = delete;
  // The descriptor the caller's program uses as its standard input and output.
  int ProgramEnd() const { return sv_[1]; }

 private:
  void Loop() {
    std::vector<char> buf(65536);
    for (;;) {
      struct pollfd p[3] = {{master_, POLLIN, 0}, {sv_[0], POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(p, 3, -1) < 0) continue;
      if (p[2].revents) return;
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & POLLIN)) continue;
        ssize_t n = read(p[i].fd, buf.data(), buf.size());
        int to = i == 0 ? sv_[0] : master_;
        for (ssize_t done = 0; n > 0 && done < n;) {
          ssize_t w = write(to, buf.data() + done, n - done);
          if (w <= 0) break;
          done += w;
        }
      }
    }
  }
  int master_;
  int sv_[2] = {-1, -1}, stop_[2] = {-1, -1};
  std::thread thread_;
};

// Starts argv with conn as its standard input and output, in dir, messages
// discarded; the program is looked up on PATH.
inline pid_t StartProgramOn(int conn, const std::string& dir, std::vector<std::string> argv) {
  pid_t pid = fork();
  if (pid == 0) {
    dup2(conn, 0);
    dup2(conn, 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Waits for a program; its exit status, or -1 when it still ran after ms and
// was ended with endWith (lrzsz's rz may wait 30 s for a closing "OO" that sz
// on a pseudo-terminal sometimes loses, the whole file already written;
// SIGTERM makes lrzsz send its cancel first, SIGKILL ends it silently). The
// wait blocks on the program's pidfd (in 10 ms naps where the kernel has none).
inline int WaitProgram(pid_t pid, int ms, int endWith = SIGTERM) {
  int status = 0;
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    struct pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, ms) < 0 && errno == EINTR) {
    }
    close(fd);
  } else {
    siginfo_t info{};
    for (int t = 0; t < ms; t += 10) {
      info.si_pid = 0;
      if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
      usleep(10000);
    }
  }
  if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  kill(pid, endWith);
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace qln::test
