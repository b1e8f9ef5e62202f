// serial_bench - the caller's line under load, in one run:
//  1. a 10 MB ZMODEM send through the door (QWKDOOR.BAT via RunExternal with
//     the line lent to sz) against sz straight on the same kind of pty pair,
//     each timed until the caller's rz has closed the complete file; the
//     door's quiet wait after the transfer (from there until RunExternal
//     returns) is shown on a line of its own;
//  2. echo latency of ReadInput over a pty (a typed byte back at the caller);
//  3. CPU used by the real quilon idle at the menu with a remote caller.
// Prints one target line each (on the shared harness): the door's transfer
// takes at most 1.11 times sz's alone (90 % of its speed), echo < 5 ms, idle
// < 1 % of a core.
// QLN_BENCH_MB sets another transfer size (10 MB by default); QLN_BENCH_DEBUG
// shows what the idle door sent when it did not reach its menu.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_door.h"
#include "bench_support.h"
#include "door/door.h"
#include "door/serial/doorport.h"
#include "door/session/external.h"
#include "door/session/input.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dosfs.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/waiter.h"
#include "tests/e2e/caller_end.h"
#include "tools/gen/gen.h"

using namespace qln;
using Clk = std::chrono::steady_clock;

namespace {

double Since(Clk::time_point t0) { return std::chrono::duration<double>(Clk::now() - t0).count(); }

// rz on the caller's side, in dir.
pid_t StartRz(int conn, const std::string& dir) { return test::StartProgramOn(conn, dir, {"rz", "-q", "-y"}); }

// Ends the caller's rz (see WaitProgram).
void EndRz(pid_t pid) { test::WaitProgram(pid, 2000); }

std::string ReadFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// sz straight on the slave: seconds until the caller's rz has the whole file.
double DirectSend(const std::string& file, int64_t size, const std::string& recvDir) {
  int master, slave;
  openpty(&master, &slave, nullptr, nullptr, nullptr);
  struct termios t;
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  test::CallerBridge bridge(master);
  bench::BenchFileWatch received(recvDir);
  pid_t rz = StartRz(bridge.ProgramEnd(), recvDir);
  auto t0 = Clk::now();
  pid_t sz = test::StartProgramOn(slave, "", {"sz", "-q", file});
  double s = received.UntilComplete(std::filesystem::path(file).filename(), size, t0, rz);
  waitpid(sz, nullptr, 0);
  EndRz(rz);
  close(slave);
  close(master);
  return s;
}

// The platform a door runs on, with the caller on COM1 = the given pty slave.
struct BenchDoor {
  SystemClock clock;
  PollWaiter waiter;
  SpawnRunner runner;
  Console console;
  NullKeyboard keyboard;
  std::unique_ptr<DosFs> fs;
  Door d;
  BenchDoor(const std::string& root, const std::string& slaveName) {
    std::string err;
    fs = std::make_unique<DosFs>(DriveMap::Parse(("C=" + root).c_str(), root, &err), root);
    d.pf.clock = &clock;
    d.pf.waiter = &waiter;
    d.pf.runner = &runner;
    d.pf.console = &console;
    d.pf.keyboard = &keyboard;
    d.pf.fs = fs.get();
    d.s.ComPort = 1;
    d.s.PortSpeed = 38400;
    d.s.CallerFirstName = "Bench";
    d.s.MinutesAllowed = 600;  // time enough: the time limit must not end the input
    DateTime now = clock.Now();
    char logon[8];
    std::snprintf(logon, sizeof logon, "%02d:%02d", now.hour, now.minute);
    d.s.LogonTime = logon;
    setenv("QUILON_COM1", slaveName.c_str(), 1);
    DoorSerialReset();
    DoorOpenPort(d);
  }
  ~BenchDoor() { DoorSerialReset(); }
};

// sz through QWKDOOR.BAT as the download runs it: seconds until the
// caller's rz has the whole file; *quiet gets the seconds from then until
// RunExternal returns (the wait for the line to be quiet).
double DoorSend(const std::string& root, int64_t size, const std::string& recvDir, double* quiet) {
  int master, slave;
  openpty(&master, &slave, nullptr, nullptr, nullptr);
  BenchDoor b(root, ttyname(slave));
  close(slave);
  std::ofstream(root + "/QWKDOOR.BAT") << "sz -q C:\\PACKET.QWK\r\n";
  test::CallerBridge bridge(master);
  bench::BenchFileWatch received(recvDir);
  pid_t rz = StartRz(bridge.ProgramEnd(), recvDir);
  auto t0 = Clk::now();
  double s = -1;
  // The caller's end is watched beside the door, which runs the transfer here.
  std::thread caller([&] { s = received.UntilComplete("PACKET.QWK", size, t0, rz); });
  SaveScreen(b.d);
  RunExternal(b.d, "", "/C C:\\QWKDOOR.BAT", "C:\\QWKDOOR.BAT", ChildLine::CallerLine);
  const double returned = Since(t0);
  caller.join();
  *quiet = s < 0 ? -1 : returned - s;
  EndRz(rz);
  close(master);
  return s < 0 ? returned : s;
}

// Median milliseconds from a byte written at the caller to its echo.
double EchoLatencyMs(const std::string& root) {
  int master, slave;
  openpty(&master, &slave, nullptr, nullptr, nullptr);
  BenchDoor b(root, ttyname(slave));
  close(slave);
  std::thread input([&] { ReadAnswer(b.d, 72, false); });
  std::vector<double> ms;
  usleep(100000);
  bench::DrainPty(master);
  for (int i = 0; i < 60; ++i) {
    const double echo = bench::EchoMs(master, static_cast<char>('a' + i % 26));
    if (echo < 0) break;
    ms.push_back(echo);
    usleep(20000);
  }
  [[maybe_unused]] ssize_t n = write(master, "\r", 1);
  input.join();
  close(master);
  std::sort(ms.begin(), ms.end());
  return ms.empty() ? -1 : ms[ms.size() / 2];
}

// Share of one core the real door uses while a remote caller idles at the menu.
double IdleCpuPercent(const std::string& quilon, const std::string& root) {
  GenOptions o;
  o.dir = root;
  o.conferences = 4;
  o.messages = 5;
  o.remoteCaller = true;
  GenResult g = GenerateBbs(o);
  if (!g.ok) {
    std::fprintf(stderr, "generator: %s\n", g.error.c_str());
    return -1;
  }
  int master, slave;
  openpty(&master, &slave, nullptr, nullptr, nullptr);
  std::string slaveName = ttyname(slave);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(g.homeHost.c_str()) != 0) _exit(126);
    setenv("QUILON_DRIVES", g.drives.c_str(), 1);
    setenv("QUILON_COM1", slaveName.c_str(), 1);
    setenv("QUILON_CONSOLE", "none", 1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    setsid();
    execl(quilon.c_str(), quilon.c_str(), "QUILON.CFG", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Answer the greeting, then leave the door at its prompt.
  std::string seen;
  char buf[4096];
  auto until = [&](const char* text) {
    auto end = Clk::now() + std::chrono::seconds(10);
    while (seen.find(text) == std::string::npos && Clk::now() < end) {
      struct pollfd p = {master, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) seen.append(buf, n);
      }
    }
    return seen.find(text) != std::string::npos;
  };
  bool atMenu = until("Press (Enter)");
  [[maybe_unused]] ssize_t w = write(master, "\r", 1);
  seen.clear();
  atMenu = atMenu && until("Command");
  // Nanoseconds on a CPU, all threads (the kernel's scheduler statistics).
  auto cpu = [&] {
    double total = 0;
    for (auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
      std::string stat = ReadFile(e.path().string() + "/schedstat");
      if (!stat.empty()) total += std::stod(stat.substr(0, stat.find(' ')));
    }
    return total;
  };
  double c0 = cpu();
  auto t0 = Clk::now();
  sleep(5);
  double c1 = cpu();
  double wall = Since(t0);
  int st = 0;
  pid_t gone = waitpid(pid, &st, WNOHANG);
  if (gone && getenv("QLN_BENCH_DEBUG")) {
    until("zzz-never");
    std::fprintf(stderr, "door ended (%d) after: %s\n", st, seen.c_str());
  }
  atMenu = atMenu && gone == 0;  // still there, waiting
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(slave);
  close(master);
  if (!atMenu && getenv("QLN_BENCH_DEBUG")) std::fprintf(stderr, "seen: %s\n", seen.c_str());
  if (!atMenu) return -1;
  return (c1 - c0) / 1e9 / wall * 100.0;
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  std::string tmpl = (std::filesystem::temp_directory_path() / "qln-serial-bench-XXXXXX").string();
  std::string root = mkdtemp(tmpl.data());
  std::filesystem::create_directories(root + "/direct");
  std::filesystem::create_directories(root + "/door");
  std::string packet((getenv("QLN_BENCH_MB") ? atoi(getenv("QLN_BENCH_MB")) : 10) * 1024 * 1024, '\0');
  std::mt19937 rng(7);
  for (char& c : packet) c = static_cast<char>(rng());
  std::ofstream(root + "/PACKET.QWK", std::ios::binary) << packet;

  bool directOk = true, doorOk = true;
  const int64_t size = int64_t(packet.size());
  using namespace bench;
  BenchTimes quiet;
  BenchResult z = BenchCompare("zmodem " + std::to_string(packet.size() >> 20) + " MB through the door",
                               {"door",
                                [&] {
                                  double q = 0;
                                  double s = DoorSend(root, size, root + "/door", &q);
                                  if (q >= 0) quiet.rounds.push_back(q);
                                  doorOk = doorOk && ReadFile(root + "/door/PACKET.QWK") == packet;
                                  std::filesystem::remove(root + "/door/PACKET.QWK");
                                  return s;
                                }},
                               {"sz alone",
                                [&] {
                                  double s = DirectSend(root + "/PACKET.QWK", size, root + "/direct");
                                  directOk = directOk && ReadFile(root + "/direct/PACKET.QWK") == packet;
                                  std::filesystem::remove(root + "/direct/PACKET.QWK");
                                  return s;
                                }},
                               1 / 0.9);
  std::printf("  %.1f MB/s through the door, %.1f MB/s alone\n", packet.size() / 1048576.0 / z.work.Best(),
              packet.size() / 1048576.0 / z.base.Best());
  // Not a target: the line is the caller's again only once it has been quiet.
  char line[256];
  std::snprintf(line, sizeof line, "%-38s %s (median %s, %zu transfers) | not a target", "zmodem: quiet wait after it",
                BenchTime(quiet.Best()).c_str(), BenchTime(quiet.Median()).c_str(), quiet.rounds.size());
  BenchLine(line);
  BenchCheck("zmodem files received intact", doorOk && directOk,
             std::string("door ") + (doorOk ? "same" : "DIFFERS") + ", alone " + (directOk ? "same" : "DIFFERS"));

  double echo = EchoLatencyMs(root);
  BenchValue("echo latency (median)", echo, 5, "ms", echo >= 0);

  double idle = IdleCpuPercent(BenchProgram("door/quilon"), root + "/bbs");
  if (idle < 0) std::printf("idle at the menu: the door did not reach its menu prompt\n");
  BenchValue("remote idle at the menu, CPU", idle, 1, "% of a core", idle >= 0);

  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
