// idle_bench.cpp - the CPU a local door session uses while it idles at the main menu.
//
// Generates a small BBS, starts the real quilon (QUILON.CFG /L) on a
// pseudo-terminal, answers the greeting, then measures the door's user and
// system time over a period of idling at the menu prompt. The target is well
// under 1% of a core: each turn of the line input blocks in the kernel.
// usage: idle_bench [seconds] [path of quilon]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench_support.h"
#include "tools/gen/gen.h"

namespace {

// Reads and discards what the door draws for ms milliseconds.
void Drain(int fd, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char buf[65536];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) > 0 && read(fd, buf, sizeof buf) <= 0) return;
  }
}

// User plus system clock ticks of a process.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return utime + stime;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  std::string quilon = argc > 2 ? argv[2] : qln::bench::BenchProgram("door/quilon");
  quilon = std::filesystem::absolute(quilon).string();  // the child changes directory
  std::string root = (std::filesystem::temp_directory_path() / ("qlnidle-" + std::to_string(getpid()))).string();
  qln::GenOptions o;
  o.dir = root;
  o.conferences = 4;
  o.messages = 5;
  o.remoteCaller = false;
  qln::GenResult gen = qln::GenerateBbs(o);
  if (!gen.ok) {
    std::fprintf(stderr, "idle_bench: %s\n", gen.error.c_str());
    return 1;
  }
  winsize ws{25, 80, 0, 0};
  int fd = -1;
  pid_t pid = forkpty(&fd, nullptr, nullptr, &ws);
  if (pid == 0) {
    if (chdir(gen.homeHost.c_str()) != 0) _exit(127);
    setenv("TERM", "xterm", 1);
    setenv("QUILON_DRIVES", gen.drives.c_str(), 1);
    unsetenv("QUILON_CONSOLE");
    execl(quilon.c_str(), quilon.c_str(), "QUILON.CFG", "/L", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return 1;
  Drain(fd, 1500);
  if (write(fd, "\r", 1) != 1) return 1;  // the greeting's "Press (Enter)"
  Drain(fd, 1000);
  long before = CpuTicks(pid);
  auto start = std::chrono::steady_clock::now();
  Drain(fd, seconds * 1000);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long used = CpuTicks(pid) - before;
  double percent = 100.0 * double(used) / double(sysconf(_SC_CLK_TCK)) / wall;
  if (write(fd, "G\r", 2) != 2) return 1;
  Drain(fd, 1500);
  int status = 0;
  waitpid(pid, &status, 0);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  std::printf("idle at the menu for %.1f s: %ld ticks; door exit %d\n", wall, used,
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return qln::bench::BenchValue("local idle at the menu, CPU", percent, 1, "% of a core") ? 0 : 1;
}
