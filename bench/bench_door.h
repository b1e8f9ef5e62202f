// bench_door.h - BenchCaller: the real quilon started for a remote caller on
// COM1 (a pseudo-terminal), with the caller's end for the benchmarks: wait
// for a text, type, hang up. QLN_BENCH_DEBUG leaves the program's standard
// error on the benchmark's.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "bench_support.h"

namespace qln::bench {

class BenchCaller {
 public:
  // Starts program (quilon, or anything that writes to the line named by
  // QUILON_COM1) in dir with the given drives and arguments; stdio is /dev/null.
  BenchCaller(const std::string& program, const std::string& dir, const std::string& drives,
              const std::vector<std::string>& args) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    const int slave = slave_;
    termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    const std::string slaveName = ttyname(slave);
    started_ = Clock::now();
    pid_ = fork();
    if (pid_ == 0) {
      close(master_);  // the program holds only the name of the line: a hang-up reaches it
      close(slave);
      if (chdir(dir.c_str()) != 0) _exit(126);
      setenv("QUILON_DRIVES", drives.c_str(), 1);
      setenv("QUILON_COM1", slaveName.c_str(), 1);
      setenv("QUILON_CONSOLE", "none", 1);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      if (!std::getenv("QLN_BENCH_DEBUG")) dup2(null, 2);
      setsid();
      std::vector<char*> argv = {const_cast<char*>(program.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
  }
  ~BenchCaller() { End(); }
  BenchCaller(const BenchCaller&) = delete;
  BenchCaller& operator=(const BenchCaller&) = delete;

  // Reads the line until text has come (or seconds have passed); true when it came.
  bool Expect(const std::string& text, double seconds = 20) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    char buf[65536];
    while (seen_.find(text, from_) == std::string::npos && Clock::now() < end) {
      pollfd p = {master_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return false;
      const double at = BenchSince(started_);
      if (at - lastOutput_ > longestGap_) {
        longestGap_ = at - lastOutput_;
        gapEnd_ = at;
      }
      lastOutput_ = at;
      seen_.append(buf, size_t(n));
    }
    const size_t at = seen_.find(text, from_);
    if (at == std::string::npos) return false;
    from_ = at + text.size();
    return true;
  }
  // Types keys at the caller.
  void Send(const std::string& keys) {
    for (size_t done = 0; done < keys.size();) {
      ssize_t n = write(master_, keys.data() + done, keys.size() - done);
      if (n <= 0) return;
      done += size_t(n);
    }
  }
  // Hangs up and waits for the program (ended after 5 s).
  void End() {
    for (int* fd : {&master_, &slave_}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    if (pid_ <= 0) return;
    int status = 0;
    for (int t = 0; t < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++t) usleep(10000);
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  // Seconds since the program was started.
  double Elapsed() const { return BenchSince(started_); }
  // The longest pause in the program's output so far and when it ended (seconds since the start).
  double LongestGap() const { return longestGap_; }
  double GapEnd() const { return gapEnd_; }
  int Master() const { return master_; }
  pid_t Pid() const { return pid_; }
  const std::string& Seen() const { return seen_; }

 private:
  int master_ = -1, slave_ = -1;  // the slave stays open here: the line lives until the hang-up
  pid_t pid_ = -1;
  Clock::time_point started_;
  std::string seen_;
  size_t from_ = 0;
  double lastOutput_ = 0, longestGap_ = 0, gapEnd_ = 0;
};

}  // namespace qln::bench
