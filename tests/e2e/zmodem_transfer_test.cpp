// zmodem_transfer_test.cpp - real ZMODEM (sz/rz) between the door and a caller
// over a pseudo-terminal pair, run through QWKDOOR.BAT as the door runs it.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "door/door.h"
#include "door/serial/doorport.h"
#include "door/session/external.h"
#include "door/support/harness.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace qln {
namespace {

// The caller's terminal program: copies between the pty master and a socket
// its transfer program uses, as a telnet daemon would (the program must not
// see the pty itself, or its terminal settings would land on the door's side).
class CallerBridge {
 public:
  explicit CallerBridge(int master) : master_(master) {
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv_);
    pipe(stop_);
    thread_ = std::thread([this] { Loop(); });
  }
  ~CallerBridge() {
    [[maybe_unused]] ssize_t n = write(stop_[1], "x", 1);
    thread_.join();
    for (int fd : {sv_[0], sv_[1], stop_[0], stop_[1]}) close(fd);
  }
  int ProgramEnd() const { return sv_[1]; }

 private:
  void Loop() {
    char buf[8192];
    for (;;) {
      struct pollfd p[3] = {{master_, POLLIN, 0}, {sv_[0], POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(p, 3, -1) < 0) continue;
      if (p[2].revents) return;
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & POLLIN)) continue;
        ssize_t n = read(p[i].fd, buf, sizeof buf);
        int to = i == 0 ? sv_[0] : master_;
        for (ssize_t done = 0; n > 0 && done < n;) {
          ssize_t w = write(to, buf + done, n - done);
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

// The caller's end: a program on the caller's connection, in its own directory.
pid_t StartCaller(int conn, const std::string& dir, std::vector<std::string> argv) {
  pid_t pid = fork();
  if (pid == 0) {
    dup2(conn, 0);
    dup2(conn, 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    args.push_back(const_cast<char*>("timeout"));
    args.push_back(const_cast<char*>("40"));
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp("timeout", args.data());
    _exit(127);
  }
  return pid;
}

// Waits for the caller's program; its exit status, or -1 when it was still
// running after ms and had to be ended.
int WaitCaller(pid_t pid, int ms = 30000) {
  int status = 0;
  for (int t = 0; t < ms; t += 10) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    usleep(10000);
  }
  kill(pid, SIGTERM);  // timeout passes it on to the program
  waitpid(pid, &status, 0);
  return -1;
}

std::string RandomBytes(size_t n) {
  std::mt19937 rng(42);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  // The bytes ZMODEM must escape, in a run.
  s.replace(1000, 6, "\x18\x11\x13\x91\x93\r");
  return s;
}

struct ZmodemRig : test::DoorHarness {
  SystemClock sysClock;
  SpawnRunner spawn;
  int master = -1;
  ZmodemRig() {
    int slave;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    setenv("QUILON_COM1", ttyname(slave), 1);
    close(slave);
    DoorSerialReset();
    d.pf.clock = &sysClock;
    d.pf.runner = &spawn;
    d.pf.line = nullptr;
    d.s.ComPort = 1;
    d.s.PortSpeed = 38400;
    DoorOpenPort(d);
    dir.Dir("CALLER");
    dir.Dir("WORK");
  }
  ~ZmodemRig() {
    DoorSerialReset();
    close(master);
    unsetenv("QUILON_COM1");
  }
  // The transfer as the download and upload run it.
  void RunBatch(const std::string& line) {
    Put("C:\\NODE\\QWKDOOR.BAT", line + "\r\n");
    SaveScreen(d);
    RunExternal(d, d.s.ComSpec, "/C C:\\NODE\\QWKDOOR.BAT", "C:\\NODE\\QWKDOOR.BAT", ChildLine::CallerLine);
  }
  // The session goes on: bytes both ways on the same line.
  void ExpectLineStillUp() {
    ASSERT_TRUE(d.pf.line->Carrier());
    d.pf.line->Write("still here");
    std::string got;
    for (int i = 0; i < 100 && got.size() < 10; ++i) {
      struct pollfd p = {master, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        char buf[64];
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) got.append(buf, n);
      }
    }
    EXPECT_EQ(got, "still here");
    ASSERT_EQ(write(master, "menu", 4), 4);
    // A caller program that was ended may have sent its cancel bytes first.
    std::string in;
    for (int i = 0; i < 300 && in.find("menu") == std::string::npos; ++i) {
      usleep(10000);
      in += d.pf.line->Read(100);
    }
    EXPECT_EQ(in.substr(in.find_first_not_of('\x18')), "menu");
  }
};

TEST(Zmodem, DoorSendsAPacketTheCallerReceives) {
  ZmodemRig h;
  std::string packet = RandomBytes(300000);
  h.Put("C:\\WORK\\TESTPKT.QWK", packet);
  h.d.s.SwapEnabled = 0;  // the port stays open; the line is lent to sz
  {
    CallerBridge bridge(h.master);
    pid_t caller = StartCaller(bridge.ProgramEnd(), h.dir.path + "/CALLER", {"rz", "-q", "-y"});
    h.RunBatch("timeout 40 sz -q C:\\WORK\\TESTPKT.QWK");
    // rz has the whole file once sz is done; when sz's closing "OO" does not
    // reach it (lrzsz's sz on a pseudo-terminal sometimes loses it, with or
    // without the door), rz waits 30 s for it: end it then.
    int status = WaitCaller(caller, 3000);
    EXPECT_TRUE(status == 0 || status == -1) << status;
    h.d.pf.line->Flush();  // rz's repeated ZFIN, if any
  }
  EXPECT_TRUE(h.dir.Get("CALLER/TESTPKT.QWK") == packet) << h.dir.Get("CALLER/TESTPKT.QWK").size();
  h.ExpectLineStillUp();
}

TEST(Zmodem, CallerSendsAReplyTheDoorReceives) {
  ZmodemRig h;
  std::string reply = RandomBytes(120000);
  h.dir.Put("CALLER/TESTPKT.REP", reply);
  h.d.s.SwapEnabled = -1;  // the port is closed keeping the lines; rz runs directly
  ASSERT_TRUE(h.fs->ChangeDir("C:\\WORK"));
  {
    CallerBridge bridge(h.master);
    pid_t caller = StartCaller(bridge.ProgramEnd(), h.dir.path + "/CALLER", {"sz", "-q", "TESTPKT.REP"});
    h.RunBatch("timeout 40 rz -q -y");
    EXPECT_EQ(WaitCaller(caller), 0);
  }
  EXPECT_TRUE(h.Get("C:\\WORK\\TESTPKT.REP") == reply) << h.Get("C:\\WORK\\TESTPKT.REP").size();
  h.ExpectLineStillUp();
}

}  // namespace
}  // namespace qln
