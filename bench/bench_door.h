// bench_door.h - BenchCaller: the real quilon started for a remote caller on
// COM1 (a pseudo-terminal), with the caller's end for the benchmarks: wait
// for a text, type, hang up. Beside it the pieces the door benchmarks share:
// the files a session writes back (BenchFiles), the day's message limit
// lifted, and the wait for a received file to be complete (BenchFileWatch).
// QLN_BENCH_DEBUG leaves the program's standard error on the benchmark's.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"

namespace qln::bench {

class BenchCaller {
 public:
  // Starts program (quilon, or anything that writes to the line named by
  // QUILON_COM1) in dir with the given drives, arguments and further
  // environment; stdio is /dev/null.
  BenchCaller(const std::string& program, const std::string& dir, const std::string& drives,
              const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env = {}) {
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
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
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
    // Only what came since the last look is searched (with the text's length
    // before it): a long listing is not searched again and again.
    size_t look = from_;
    while (seen_.find(text, look) == std::string::npos && Clock::now() < end) {
      look = std::max(from_, seen_.size() >= text.size() ? seen_.size() - text.size() + 1 : 0);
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
  // Answers the greeting and waits for the menu's prompt; true when it came.
  // An Enter typed before the door reads its line may be dropped as
  // type-ahead: it is typed again.
  bool ToMenu() {
    if (!Expect("Press (Enter) ")) return false;
    for (int i = 0; i < 10; ++i) {
      Send("\r");
      if (Expect("Command? ", 2)) return true;
    }
    return false;
  }
  // Types keys at the caller.
  void Send(const std::string& keys) {
    for (size_t done = 0; done < keys.size();) {
      ssize_t n = write(master_, keys.data() + done, keys.size() - done);
      if (n <= 0) return;
      done += size_t(n);
    }
  }
  // Hangs up the line; End waits for the program.
  void HangUp() {
    for (int* fd : {&master_, &slave_}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }
  // Hangs up and waits for the program (ended after 5 s).
  void End() {
    HangUp();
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

// Files a session writes back (the caller's records, PCBOARD.SYS), kept as
// they were so that every run starts the same call.
class BenchFiles {
 public:
  // Keeps path's bytes (a missing file is not restored).
  void Keep(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (in) kept_.emplace_back(path, std::string(std::istreambuf_iterator<char>(in), {}));
  }
  // Writes every kept file back as it was.
  void Restore() const {
    for (const auto& [path, bytes] : kept_) std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }

 private:
  std::vector<std::pair<std::string, std::string>> kept_;
};

// Lifts the day's message limit of a generated configuration: its lines 19
// to 24 (messages per day by connect speed) become 32000.
inline void BenchNoDailyLimit(const std::string& configHost) {
  std::ifstream in(configHost, std::ios::binary);
  std::string cfg(std::istreambuf_iterator<char>(in), {}), out;
  size_t line = 1;
  for (size_t i = 0; i < cfg.size(); ++line) {
    size_t end = cfg.find("\r\n", i);
    end = end == std::string::npos ? cfg.size() : end + 2;
    out += line >= 19 && line <= 24 ? std::string("32000\r\n") : cfg.substr(i, end - i);
    i = end;
  }
  in.close();
  std::ofstream(configHost, std::ios::binary | std::ios::trunc) << out;
}

// A directory a receiver writes into, watched so that the moment a file of
// it is complete is known without looking again and again: the receiver's
// close of the file, at the size sent, ends the wait.
class BenchFileWatch {
 public:
  explicit BenchFileWatch(const std::string& dir) : dir_(dir), fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_WRITE);
  }
  ~BenchFileWatch() {
    if (fd_ >= 0) close(fd_);
  }
  BenchFileWatch(const BenchFileWatch&) = delete;
  BenchFileWatch& operator=(const BenchFileWatch&) = delete;

  // Seconds from t0 until name is closed at size bytes or more; -1 when the
  // receiver (pid, when given) ends before or seconds pass.
  double UntilComplete(const std::string& name, int64_t size, Clock::time_point t0, pid_t receiver = -1,
                       double seconds = 60) {
    const int pidfd = receiver > 0 ? int(syscall(SYS_pidfd_open, receiver, 0)) : -1;
    const std::string path = dir_ + "/" + name;
    double done = -1;
    for (;;) {
      struct stat st;
      if (stat(path.c_str(), &st) == 0 && st.st_size >= size && Closed(name)) {
        done = BenchSince(t0);
        break;
      }
      const double left = seconds - BenchSince(t0);
      if (left <= 0) break;
      pollfd p[2] = {{fd_, POLLIN, 0}, {pidfd, POLLIN, 0}};
      if (poll(p, pidfd >= 0 ? 2 : 1, int(left * 1000) + 1) <= 0) break;
      if (pidfd >= 0 && (p[1].revents & POLLIN) && !(p[0].revents & POLLIN)) {
        if (stat(path.c_str(), &st) == 0 && st.st_size >= size) done = BenchSince(t0);
        break;
      }
    }
    if (pidfd >= 0) close(pidfd);
    closed_.clear();
    return done;
  }

 private:
  // True when a close of name was seen (the events read so far are kept).
  bool Closed(const std::string& name) {
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;)
      for (char* p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len) {
        const inotify_event* e = reinterpret_cast<inotify_event*>(p);
        if (e->len) closed_.emplace_back(e->name);
      }
    for (const std::string& c : closed_)
      if (c == name) return true;
    return false;
  }
  std::string dir_;
  int fd_;
  std::vector<std::string> closed_;
};

}  // namespace qln::bench
