// zmodem_transfer_test.cpp - real ZMODEM (sz/rz) between the door and a caller
// over a pseudo-terminal pair, run through QWKDOOR.BAT as the door runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <random>
#include <string>
#include <thread>

#include "door/door.h"
#include "door/serial/doorport.h"
#include "door/session/external.h"
#include "door/support/harness.h"
#include "e2e/caller_end.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace qln {
namespace {

// The caller's program, ended after 40 s at the latest.
pid_t StartCaller(int conn, const std::string& dir, std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"timeout", "40"});
  return test::StartProgramOn(conn, dir, argv);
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
  explicit ZmodemRig(const char* charset = nullptr) {
    if (charset) setenv("QUILON_CHARSET", charset, 1);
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
    unsetenv("QUILON_CHARSET");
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
  // The door sends packet with sz (the line lent, the port open); the caller's rz takes it.
  void SendPacket(const std::string& packet) {
    Put("C:\\WORK\\TESTPKT.QWK", packet);
    d.s.SwapEnabled = 0;  // the port stays open; the line is lent to sz
    test::CallerBridge bridge(master);
    pid_t caller = StartCaller(bridge.ProgramEnd(), dir.path + "/CALLER", {"rz", "-q", "-y"});
    RunBatch("timeout 40 sz -q C:\\WORK\\TESTPKT.QWK");
    // sz ended once rz answered its ZFIN, so rz has closed the file: what rz
    // still waits for (sz's closing "OO") decides nothing, and it is ended
    // silently (the cancel lrzsz sends on SIGTERM would come after the door's
    // drain and cancel the next transfer).
    int status = test::WaitProgram(caller, 0, SIGKILL);
    EXPECT_TRUE(status == 0 || status == -1) << status;
    d.pf.line->Flush();  // rz's repeated ZFIN, if any
  }
  // The caller's sz sends reply; the door receives it with rz in C:\WORK.
  void ReceiveReply(const std::string& reply, int16_t swap) {
    dir.Put("CALLER/TESTPKT.REP", reply);
    d.s.SwapEnabled = swap;
    ASSERT_TRUE(fs->ChangeDir("C:\\WORK"));
    test::CallerBridge bridge(master);
    pid_t caller = StartCaller(bridge.ProgramEnd(), dir.path + "/CALLER", {"sz", "-q", "TESTPKT.REP"});
    RunBatch("timeout 40 rz -q -y");
    EXPECT_EQ(test::WaitProgram(caller, 30000), 0);
  }
  // What the door sent to the caller, read until it is `size` bytes long or
  // ends with `end` (20 s at most: the door's line thread may be slow to run
  // on a loaded machine).
  std::string ReadAtCaller(size_t size, const std::string& end = "") {
    std::string got;
    auto done = [&] { return got.size() >= size || (!end.empty() && got.ends_with(end)); };
    for (int i = 0; i < 1000 && !done(); ++i) {
      struct pollfd p = {master, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        char buf[64];
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) got.append(buf, n);
      }
    }
    return got;
  }
  // What follows a transfer's leftovers on the line: the sender's closing
  // "OO" that a receiver ended before it read it, the cancel sequence of a
  // caller's program that was ended (lrzsz: ten CAN, then ten backspaces).
  static std::string AfterLeftovers(const std::string& in) {
    size_t start = in.find_first_not_of("\x18\bO");
    return start == std::string::npos ? in : in.substr(start);
  }
  // The session goes on: bytes both ways on the same line.
  void ExpectLineStillUp() {
    ASSERT_TRUE(d.pf.line->Carrier());
    d.pf.line->Write("still here");
    EXPECT_EQ(AfterLeftovers(ReadAtCaller(12, "still here")), "still here");
    ASSERT_EQ(write(master, "menu", 4), 4);
    std::string in;
    for (int i = 0; i < 300 && in.find("menu") == std::string::npos; ++i) {
      usleep(10000);
      in += d.pf.line->Read(100);
    }
    EXPECT_EQ(AfterLeftovers(in), "menu");
  }
};

TEST(Zmodem, DoorSendsAPacketTheCallerReceives) {
  ZmodemRig h;
  std::string packet = RandomBytes(300000);
  h.SendPacket(packet);
  EXPECT_TRUE(h.dir.Get("CALLER/TESTPKT.QWK") == packet) << h.dir.Get("CALLER/TESTPKT.QWK").size();
  h.ExpectLineStillUp();
}

TEST(Zmodem, CallerSendsAReplyTheDoorReceives) {
  ZmodemRig h;
  std::string reply = RandomBytes(120000);
  h.ReceiveReply(reply, -1);  // the port is closed keeping the lines; rz runs directly
  EXPECT_TRUE(h.Get("C:\\WORK\\TESTPKT.REP") == reply) << h.Get("C:\\WORK\\TESTPKT.REP").size();
  h.ExpectLineStillUp();
}

// A caller in UTF-8: the transfer programs get the raw line both ways, and
// the door's translation is back once they are done.
TEST(Zmodem, Utf8CallerGetsAndSendsPacketsByteForByte) {
  ZmodemRig h("utf-8");
  std::string packet = RandomBytes(200000), reply = RandomBytes(90000);
  h.SendPacket(packet);
  EXPECT_TRUE(h.dir.Get("CALLER/TESTPKT.QWK") == packet) << h.dir.Get("CALLER/TESTPKT.QWK").size();
  h.ReceiveReply(reply, 0);
  EXPECT_TRUE(h.Get("C:\\WORK\\TESTPKT.REP") == reply) << h.Get("C:\\WORK\\TESTPKT.REP").size();
  h.ExpectLineStillUp();
  h.d.pf.line->Write("\xc4\xba");
  EXPECT_EQ(h.ReadAtCaller(6), "\u2500\u2551");
}

}  // namespace
}  // namespace qln

namespace qln {
namespace {

// A transfer that fails leaves its exit status and its last messages in the
// door log (the progress lines a CR overwrote and colour codes left out).
TEST(Zmodem, TheDoorLogTellsWhyATransferFailed) {
  ZmodemRig h;
  h.dir.Dir("NODE");
  ASSERT_TRUE(h.d.logs.doorLog.Open(*h.fs, "C:\\NODE\\QUILON.LOG", DosOpenMode::Append));
  h.RunBatch("rz -b C:\\WORK\\X.REP");  // lrzsz's rz takes no file name
  h.d.logs.doorLog.Close();
  const std::string log = h.Get("C:\\NODE\\QUILON.LOG");
  EXPECT_NE(log.find("Transfer program exit status 2\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  rz: garbage on commandline\r\n"), std::string::npos) << log;

  EXPECT_EQ(ChildOutputLines("start\r\nBytes 10\rBytes 20\r\n\x1b[1;31mdone\x1b[0m  \r\n\r\n", 3),
            (std::vector<std::string>{"start", "Bytes 20", "done"}));
  EXPECT_EQ(ChildOutputLines("a\nb\nc\nd", 2), (std::vector<std::string>{"c", "d"}));
  // A CR LF written through a terminal that adds its own CR.
  EXPECT_EQ(ChildOutputLines("Bad command or file name\r\r\n", 2),
            std::vector<std::string>{"Bad command or file name"});
}

}  // namespace
}  // namespace qln
