// run.h - running the real programs and the terminal scripts from a test.
//
// A script under tests/ (python3 with pyte, on tests/support/qlnterm.py)
// ends with 0 when every step passed, 1 when one failed, 77 when a program
// it needs is missing. A test checks its programs with MissingPrograms before
// it starts and then requires status 0. Those missing programs, and a small
// file system that cannot be mounted (SmallDisk: a tmpfs needs root), are the
// only reasons a test may skip; it skips with the reason, never passes quietly.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace qln::test {

struct RunResult {
  int status = -1;  // the exit status; -1 when it did not exit normally
  std::string out;  // standard output and error together
};

// A word for a command line run by the shell.
inline std::string ShellQuote(const std::string& s) {
  std::string q(1, '\'');
  for (char c : s) {
    if (c == '\'')
      q.append("'\\''");
    else
      q.push_back(c);
  }
  q.push_back('\'');
  return q;
}

// Runs a shell command line to its end; its output and exit status.
inline RunResult RunCommand(const std::string& command) {
  RunResult r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Runs argv (each word quoted), with an optional environment prefix such as "SHELL=/bin/sh".
inline RunResult RunArgs(const std::vector<std::string>& argv, const std::string& envPrefix = "") {
  std::string cmd = envPrefix;
  for (const std::string& word : argv) {
    if (!cmd.empty()) cmd += ' ';
    cmd += ShellQuote(word);
  }
  return RunCommand(cmd);
}

// Runs a script of tests/ (a path under tests/, e.g. "e2e/remote_session.py") with python3.
inline RunResult RunPython(const std::string& script, std::vector<std::string> args,
                           const std::string& envPrefix = "") {
  args.insert(args.begin(), {"/usr/bin/python3", std::string(QLN_SOURCE_DIR) + "/tests/" + script});
  return RunArgs(args, envPrefix);
}

// The programs of the list that are not on PATH, and pyte when the terminal
// scripts need it; empty when everything is there.
inline std::string MissingPrograms(std::initializer_list<const char*> programs, bool pyte = true) {
  std::string missing;
  for (const char* p : programs)
    if (std::system(("command -v " + ShellQuote(p) + " >/dev/null 2>&1").c_str()) != 0) missing += std::string(" ") + p;
  if (pyte && std::system("/usr/bin/python3 -c 'import pyte' >/dev/null 2>&1") != 0) missing += " python3-pyte";
  return missing.empty() ? missing : "not installed:" + missing;
}

// A small file system of its own in a fresh temporary directory (a tmpfs of
// the given size, such as "3m"), so that a trial fills a real disk: every file
// on it competes for the same room. Unmounted and removed when it goes.
// Skipped() is why none could be mounted (not root, no tmpfs), for
// GTEST_SKIP; empty when it is there.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& size) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qlndisk-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      why_ = std::string("cannot make a directory for a tmpfs: ") + std::strerror(errno);
      return;
    }
    dir_ = tmpl;
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()) == 0)
      mounted_ = true;
    else
      why_ = "cannot mount a " + size + " tmpfs on " + dir_ + " (" + std::strerror(errno) + "; it needs root)";
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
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
  std::string dir_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace qln::test
