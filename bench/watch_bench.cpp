// watch_bench - a watcher that stops reading must not slow the caller.
//
// A door reads a line (ReadInput) from a caller on a pseudo-terminal, its
// console mirrored to watchers on a socket. The caller types one key at a
// time and waits for its echo. Measured three ways: no watcher; a watcher
// that keeps up; a watcher that stopped reading (its socket full, after
// screens of changes). Prints the median echo latency of each and whether the
// stuck watcher's is within 1 ms of the latency without one.
// usage: watch_bench [keys]
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "door/door.h"
#include "door/serial/doorport.h"
#include "door/session/input.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/waiter.h"
#include "platform/watch.h"

using namespace qln;
using Clk = std::chrono::steady_clock;

namespace {

enum class Watcher { None, Live, Stuck };

// Median milliseconds from a key typed at the caller to its echo, with the given watcher.
double EchoLatencyMs(const std::string& dir, Watcher kind, int keys) {
  int master, slave;
  openpty(&master, &slave, nullptr, nullptr, nullptr);
  SystemClock clock;
  PollWaiter waiter;
  Console console;
  NullKeyboard local;
  WatchServer server;
  WatchKeyboard keyboard(local, server);
  console.SetMirror(&server);
  std::string error;
  if (!server.Listen(dir + "/node1.sock", &error)) {
    std::fprintf(stderr, "watch_bench: %s\n", error.c_str());
    std::exit(1);
  }
  Door d;
  d.pf.clock = &clock;
  d.pf.waiter = &waiter;
  d.pf.console = &console;
  d.pf.keyboard = &keyboard;
  d.pf.watch = &server;
  d.s.ComPort = 1;
  d.s.PortSpeed = 38400;
  d.s.MinutesAllowed = 600;  // time enough: the time limit must not end the input
  DateTime now = clock.Now();
  char logon[8];
  std::snprintf(logon, sizeof logon, "%02d:%02d", now.hour, now.minute);
  d.s.LogonTime = logon;
  setenv("QUILON_COM1", ttyname(slave), 1);
  DoorSerialReset();
  DoorOpenPort(d);
  close(slave);

  WatchClient client;
  std::atomic<bool> done{false};
  std::thread reader;
  if (kind != Watcher::None) {
    if (!client.Connect(dir + "/node1.sock", &error)) {
      std::fprintf(stderr, "watch_bench: %s\n", error.c_str());
      std::exit(1);
    }
    int small = 4096;
    setsockopt(client.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    server.Service();
    // Screens of changes: more than a stuck watcher's socket holds.
    for (int frame = 0; frame < 200; ++frame) {
      for (int r = 1; r <= 23; ++r)
        console.PutText(r, 1, std::string(80, static_cast<char>('A' + (frame + r) % 26)), static_cast<uint8_t>(frame));
      console.Refresh();
      server.Service();
    }
    console.Clear(1, 1, 25, 80, 0x07);
    console.SetCursor(1, 1);
    console.Refresh();
    if (kind == Watcher::Stuck)
      std::printf("the stuck watcher's socket is full: %zu bytes of a frame held back\n", server.UnsentBytes());
    if (kind == Watcher::Live)
      reader = std::thread([&] {
        ScreenBuffer seen;
        int beeps = 0;
        while (!done) {
          struct pollfd p = {client.Fd(), POLLIN, 0};
          poll(&p, 1, 50);
          if (!client.Receive(seen, &beeps)) break;
        }
      });
  }

  std::thread input([&] {
    for (int i = 0; i < 3 && !done; ++i) ReadAnswer(d, 250, false);
  });
  std::vector<double> ms;
  usleep(100000);
  bench::DrainPty(master);
  for (int i = 0; i < keys; ++i) {
    const double echo = bench::EchoMs(master, static_cast<char>('a' + i % 26));
    if (echo < 0) break;
    ms.push_back(echo);
    if (i % 200 == 199) [[maybe_unused]]
      ssize_t w = write(master, "\r", 1);  // a fresh line now and then
    usleep(5000);
  }
  done = true;
  for (int i = 0; i < 3; ++i) {
    [[maybe_unused]] ssize_t w = write(master, "\r", 1);
  }
  input.join();
  if (reader.joinable()) reader.join();
  DoorSerialReset();
  close(master);
  std::sort(ms.begin(), ms.end());
  return ms.empty() ? -1 : ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const int keys = argc > 1 ? std::atoi(argv[1]) : 300;
  std::string tmpl = (std::filesystem::temp_directory_path() / "qln-watch-bench-XXXXXX").string();
  std::string dir = mkdtemp(tmpl.data());
  const double none = EchoLatencyMs(dir, Watcher::None, keys);
  const double live = EchoLatencyMs(dir, Watcher::Live, keys);
  const double stuck = EchoLatencyMs(dir, Watcher::Stuck, keys);
  std::filesystem::remove_all(dir);
  std::printf("echo latency, median of %d keys: no watcher %.3f ms, live watcher %.3f ms, stuck watcher %.3f ms\n",
              keys, none, live, stuck);
  const bool ok =
      qln::bench::BenchValue("echo, stuck watcher less none", stuck - none, 1.0, "ms", none >= 0 && stuck >= 0);
  return ok ? 0 : 1;
}
