// hostline_test.cpp - the caller's line over real descriptors: a pseudo-terminal
// pair and a socket pair, through the door's port setup.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <future>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "door/door.h"
#include "door/serial/doorport.h"
#include "door/serial/hostuart.h"
#include "door/serial/serialbus.h"
#include "door/serial/serialline.h"
#include "door/serial/serialport.h"
#include "door/serial/simuart.h"
#include "door/session/output.h"
#include "platform/clock.h"
#include "platform/cp437.h"
#include "serial/support/testclock.h"

namespace qln {
namespace {

class RealClock : public Clock {
 public:
  DateTime Now() override { return {}; }
  int64_t MonotonicMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  void SleepMs(int ms) override { usleep(ms * 1000); }
};

// Reads from fd until want bytes came or ms passed.
std::string ReadFor(int fd, size_t want, int ms = 3000) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (got.size() < want && std::chrono::steady_clock::now() < end) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, n);
  }
  return got;
}

// Waits on the line's PollFd until pred holds or 3 s passed.
template <class Pred>
bool WaitLine(CallerLine& line, Pred pred) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    struct pollfd p = {line.PollFd(), POLLIN, 0};
    poll(&p, 1, 20);
  }
  return true;
}

struct HostRig : ::testing::Test {
  RealClock clock;
  Door d;
  void SetUp() override {
    DoorSerialReset();
    d.pf.clock = &clock;
    d.s.ComPort = 1;
    d.s.PortSpeed = 38400;
  }
  void TearDown() override {
    DoorSerialReset();
    unsetenv("QUILON_COM1");
  }
};

TEST_F(HostRig, PseudoTerminalCarriesBytesBothWaysUntilTheFarEndCloses) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  setenv("QUILON_COM1", ttyname(slave), 1);
  close(slave);
  DoorOpenPort(d);
  ASSERT_NE(d.pf.line, nullptr);
  CallerLine& line = *d.pf.line;
  EXPECT_TRUE(line.Carrier());
  // Raw mode: no CR/LF translation, no echo, every byte passes.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  line.Write(all);
  EXPECT_EQ(ReadFor(master, 256), all);
  ASSERT_EQ(write(master, all.data(), all.size()), 256);
  EXPECT_TRUE(WaitLine(line, [&] { return line.Waiting() == 256; }));
  EXPECT_EQ(line.Read(1000), all);
  EXPECT_EQ(ReadFor(master, 1, 200), "");  // nothing echoed

  close(master);
  EXPECT_TRUE(WaitLine(line, [&] { return !line.Carrier(); }));
  line.Write("after");  // goes nowhere, returns at once
  EXPECT_EQ(DoorSerialState().driver->Error(), 0);
}

// What the caller typed before the door opened its line is all there: the
// port's opening clears the UART's data register, so reading the link must not
// start before it.
TEST_F(HostRig, BytesTypedBeforeTheLineOpensAreKept) {
  for (int round = 0; round < 20; ++round) {
    DoorSerialReset();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(write(sv[1], "12Q", 3), 3);
    setenv("QUILON_COM1", ("fd:" + std::to_string(sv[0])).c_str(), 1);
    Door fresh;
    fresh.pf.clock = &clock;
    fresh.s = d.s;
    DoorOpenPort(fresh);
    CallerLine& line = *fresh.pf.line;
    EXPECT_TRUE(WaitLine(line, [&] { return line.Waiting() >= 3; }));
    EXPECT_EQ(line.Read(10), "12Q") << "round " << round;
    DoorSerialReset();  // closes sv[0], which the link owns
    close(sv[1]);
  }
}

TEST_F(HostRig, SocketLinkHoldsTheSenderBackAndLosesNothing) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  setenv("QUILON_COM1", ("fd:" + std::to_string(sv[0])).c_str(), 1);
  DoorOpenPort(d);
  CallerLine& line = *d.pf.line;
  SerialPort& port = DoorSerialState().driver->Block(1);
  std::string data;
  for (int i = 0; i < 200000; ++i) data.push_back(static_cast<char>('A' + i % 23));
  // The far end writes everything; the door reads slowly.
  fcntl(sv[1], F_SETFL, O_NONBLOCK);
  size_t sent = 0;
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (got.size() < data.size() && std::chrono::steady_clock::now() < end) {
    if (sent < data.size()) {
      ssize_t n = write(sv[1], data.data() + sent, data.size() - sent);
      if (n > 0) sent += n;
    }
    WaitLine(line, [&] { return line.Waiting() > 2700 || (sent == data.size() && line.Waiting() > 0); });
    EXPECT_LE(line.Waiting(), 2800 + static_cast<int>(HostUart::kFifo));
    got += line.Read(1000);
  }
  EXPECT_FALSE(port.Overflow);
  EXPECT_TRUE(got == data) << got.size();

  // Dropping DTR on a link without a modem closes it.
  DoorHangUp(d);
  EXPECT_FALSE(line.Carrier());
  EXPECT_EQ(ReadFor(sv[1], 1, 200), "");
  char c;
  EXPECT_EQ(read(sv[1], &c, 1), 0);
  close(sv[1]);
}

TEST_F(HostRig, BytesLeftByAFullLinkGoOutWhenItDrains) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  setenv("QUILON_COM1", ("fd:" + std::to_string(sv[0])).c_str(), 1);
  DoorOpenPort(d);
  // The caller reads nothing for a while: the link fills up.
  std::string filler(4096, 'f');
  size_t queued = 0;
  while (send(sv[0], filler.data(), filler.size(), MSG_DONTWAIT) > 0) queued += filler.size();
  d.pf.line->Write("the prompt");
  EXPECT_EQ(DoorSerialState().driver->Error(), 0);
  // The door does nothing more; once the caller reads, the prompt follows.
  std::string got = ReadFor(sv[1], queued + 10, 3000);
  EXPECT_EQ(got.size(), queued + 10);
  EXPECT_EQ(got.substr(got.size() > 10 ? got.size() - 10 : 0), "the prompt");
  close(sv[1]);
}

TEST_F(HostRig, LentLineIsLeftToTheChildAndTakenBack) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  setenv("QUILON_COM1", ("fd:" + std::to_string(sv[0])).c_str(), 1);
  DoorOpenPort(d);
  CallerLine& line = *d.pf.line;
  int fd = line.BeginLend();
  ASSERT_EQ(fd, sv[0]);
  ASSERT_EQ(write(sv[1], "for the child", 13), 13);
  EXPECT_EQ(ReadFor(fd, 13), "for the child");
  EXPECT_EQ(line.Waiting(), 0);
  // Around a child the port closes keeping the lines; the link stays up.
  DoorClosePort(d, true);
  line.EndLend();
  DoorOpenPort(d);
  EXPECT_TRUE(line.Carrier());
  ASSERT_EQ(write(sv[1], "door", 4), 4);
  EXPECT_TRUE(WaitLine(line, [&] { return line.Waiting() == 4; }));
  EXPECT_EQ(line.Read(10), "door");
  line.Write("back");
  EXPECT_EQ(ReadFor(sv[1], 4), "back");
  close(sv[1]);
}

// A caller who keeps sending while the door lends the line to a child and
// takes it back, its port closed around the child or left open: every reopen returns (the receive interrupt never comes
// while the divisor latch is open), and once the flood stops the line
// carries the caller's next bytes.
TEST_F(HostRig, AFloodWhileTheLineIsLentAndTakenBackHangsNothing) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  setenv("QUILON_COM1", ("fd:" + std::to_string(sv[0])).c_str(), 1);
  DoorOpenPort(d);
  CallerLine& line = *d.pf.line;
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    const std::string noise(512, '~');
    while (flooding) {
      struct pollfd p = {sv[1], POLLOUT, 0};
      if (poll(&p, 1, 50) == 1) [[maybe_unused]]
        ssize_t n = send(sv[1], noise.data(), noise.size(), MSG_DONTWAIT);
    }
  });
  auto rounds = std::async(std::launch::async, [&] {
    for (int round = 0; round < 200; ++round) {
      line.BeginLend();
      if (round % 2) DoorClosePort(d, true);  // swapping out, or the port left open
      line.EndLend();
      DoorOpenPort(d);
      line.Read(4096);
    }
  });
  const bool returned = rounds.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  flooding = false;
  flood.join();
  if (!returned) {
    ADD_FAILURE() << "a reopen under a flood did not return";
    std::_Exit(1);  // the door's thread spins in the driver: nothing to wait for
  }
  // The noise still in the link, then the caller's next key.
  ASSERT_EQ(write(sv[1], "!", 1), 1);
  std::string got;
  EXPECT_TRUE(WaitLine(line, [&] {
    got += line.Read(4096);
    return !got.empty() && got.back() == '!';
  }));
  EXPECT_EQ(got.find_first_not_of('~'), got.size() - 1);
  close(sv[1]);
}

// A record socket keeps each write apart: a line the door sends arrives in
// one piece, a long one in pieces of the transmit limit, nothing lost.
TEST_F(HostRig, ALineReachesTheLinkAsOneWrite) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
  setenv("QUILON_COM1", ("fd:" + std::to_string(sv[0])).c_str(), 1);
  DoorOpenPort(d);
  CallerLine& line = *d.pf.line;
  auto records = [&](size_t total) {
    std::vector<std::string> got;
    size_t have = 0;
    while (have < total) {
      struct pollfd p = {sv[1], POLLIN, 0};
      if (poll(&p, 1, 3000) <= 0) break;
      char buf[16384];
      ssize_t n = recv(sv[1], buf, sizeof buf, 0);
      if (n <= 0) break;
      got.emplace_back(buf, static_cast<size_t>(n));
      have += static_cast<size_t>(n);
    }
    return got;
  };
  std::string listing = "\x1b[1;33m 1234 \x1b[0;36mA. Caller            Re: the subject   12-25-26\r\n";
  line.Write(listing);
  EXPECT_EQ(records(listing.size()), std::vector<std::string>{listing});
  std::string big;
  for (size_t i = 0; i < 3 * HostUart::kTxLimit + 100; ++i) big.push_back(static_cast<char>(i % 253));
  line.Write(big);
  EXPECT_EQ(DoorSerialState().driver->Error(), 0);
  std::vector<std::string> pieces = records(big.size());
  std::string joined;
  for (const std::string& r : pieces) {
    EXPECT_LE(r.size(), HostUart::kTxLimit);
    joined += r;
  }
  EXPECT_EQ(joined, big);
  EXPECT_LE(pieces.size(), 4u);
  close(sv[1]);
}

// A terminal handed to the door keeps the mode it had on the description it
// shares with the parent and the children: while the door writes, while a
// child borrows the line, after shutdown, and after the door is killed with
// SIGKILL in the middle of a session (nothing is left to put back).
TEST_F(HostRig, HandedTerminalKeepsItsModeEvenWhenTheDoorIsKilled) {
  for (bool before : {false, true}) {
    SCOPED_TRACE(before ? "non-blocking before" : "blocking before");
    DoorSerialReset();
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    if (before) fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
    int given = dup(slave);  // the door owns and closes this one
    setenv("QUILON_COM1", ("fd:" + std::to_string(given)).c_str(), 1);
    auto nonBlocking = [&] { return (fcntl(slave, F_GETFL) & O_NONBLOCK) != 0; };
    {
      Door fresh;
      fresh.pf.clock = &clock;
      fresh.s = d.s;
      DoorOpenPort(fresh);
      CallerLine& line = *fresh.pf.line;
      EXPECT_EQ(nonBlocking(), before);
      ASSERT_EQ(line.BeginLend(), given);
      EXPECT_EQ(nonBlocking(), before);
      line.EndLend();
      EXPECT_EQ(nonBlocking(), before);
      line.Write("still here");
      EXPECT_EQ(ReadFor(master, 10), "still here");
      DoorSerialReset();
      EXPECT_EQ(nonBlocking(), before);
    }
    given = dup(slave);
    setenv("QUILON_COM1", ("fd:" + std::to_string(given)).c_str(), 1);
    pid_t pid = fork();
    if (pid == 0) {
      Door killed;
      killed.pf.clock = &clock;
      killed.s = d.s;
      DoorOpenPort(killed);
      killed.pf.line->Write("mid-session");
      raise(SIGKILL);
    }
    ASSERT_GT(pid, 0);
    EXPECT_EQ(ReadFor(master, 11), "mid-session");
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(nonBlocking(), before);
    close(given);
    close(slave);
    close(master);
  }
}

TEST_F(HostRig, Utf8CallerIsTranslatedBothWaysAndTheLentLineIsRaw) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  setenv("QUILON_COM1", ("fd:" + std::to_string(sv[0])).c_str(), 1);
  setenv("QUILON_CHARSET", "en_GB.UTF-8", 1);
  DoorOpenPort(d);
  unsetenv("QUILON_CHARSET");
  CallerLine& line = *d.pf.line;
  line.Write("\x1b[1;33m\xc4\xc4\xba\r\n\a");
  const std::string want = "\x1b[1;33m\u2500\u2500\u2551\r\n\a";
  EXPECT_EQ(ReadFor(sv[1], want.size()), want);
  // A character split between two arrivals is one key; the half that came
  // first is not counted as waiting.
  ASSERT_EQ(write(sv[1], "A\xc3", 2), 2);
  EXPECT_TRUE(WaitLine(line, [&] { return line.Waiting() == 1; }));
  EXPECT_EQ(line.Read(5), "A");
  ASSERT_EQ(write(sv[1], "\xa9\xe2\x82\xac\r", 5), 5);
  EXPECT_TRUE(WaitLine(line, [&] { return line.Waiting() == 3; }));
  EXPECT_EQ(line.Read(5), "\x82?\r");  // e-acute is CP437 130; the euro sign has no CP437 form
  // A flood is translated a little at a time: the rest waits in the driver's
  // buffer, under its flow control, and nothing is lost.
  const std::string flood(2000, '\xb3');  // not UTF-8: each byte becomes '?'
  ASSERT_EQ(write(sv[1], flood.data(), flood.size()), 2000);
  std::string got;
  EXPECT_TRUE(WaitLine(line, [&] {
    EXPECT_LT(line.Waiting(), 512);
    got += line.Read(100);
    return got.size() >= 2000;
  }));
  EXPECT_EQ(got, std::string(2000, '?'));
  // Lent to a child, the line carries its bytes untouched.
  int fd = line.BeginLend();
  ASSERT_EQ(fd, sv[0]);
  ASSERT_EQ(write(sv[1], "\xc4\xff", 2), 2);
  EXPECT_EQ(ReadFor(fd, 2), "\xc4\xff");
  line.EndLend();
  close(sv[1]);
}

// A caller who takes the door's output slowly and in odd pieces: a thread
// reads 1 to 61 bytes at a time, pausing now and then, until it has want
// bytes, the far end closes, or nothing more came for 10 s after the door
// wrote its last byte.
class SlowCaller {
 public:
  SlowCaller(int fd, size_t want) : thread_([this, fd, want] { Loop(fd, want); }) {}
  ~SlowCaller() {
    if (thread_.joinable()) thread_.join();
  }
  SlowCaller(const SlowCaller&) = delete;
  SlowCaller& operator=(const SlowCaller&) = delete;
  // Everything read, once the thread is done; called when the door has written all.
  std::string Take() {
    written_ = true;
    thread_.join();
    return got_;
  }

 private:
  void Loop(int fd, size_t want) {
    static const size_t kSizes[] = {1, 7, 61, 3, 29, 13, 2, 47, 5};
    int quietMs = 0;
    for (size_t i = 0; got_.size() < want && quietMs < 10000; ++i) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) {
        if (written_) quietMs += 100;
        continue;
      }
      quietMs = 0;
      char buf[64];
      const ssize_t n = read(fd, buf, kSizes[i % 9]);
      if (n <= 0) break;
      got_.append(buf, size_t(n));
      if (i % 32 == 0) usleep(300);  // slower than the door writes
    }
  }
  std::string got_;
  std::atomic<bool> written_{false};
  std::thread thread_;
};

// Where two texts first differ, for a message on a long screen.
std::string FirstDifference(const std::string& got, const std::string& want) {
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  if (at == got.size() && at == want.size()) return "none";
  return "at byte " + std::to_string(at) + " of " + std::to_string(want.size()) + " (got " +
         std::to_string(got.size()) + "): \"" + got.substr(at, 20) + "\" for \"" + want.substr(at, 20) + "\"";
}

// A long screen through a line that keeps filling up (a socket with the
// smallest buffers, a pseudo-terminal read slowly, for a caller in CP437 and
// one in UTF-8): every byte reaches the caller in order, whether written
// piece by piece or held and sent by the scan table's pace.
TEST_F(HostRig, ASlowCallerGetsEveryByteOfALongScreen) {
  std::string screen;
  for (int row = 0; row < 2500; ++row) {
    screen += "\x1b[1;3" + std::to_string(row % 8) + "m" + std::to_string(100000 + row) + " \xc4\xba\xcd ";
    screen += std::string(size_t(row % 50), char('A' + row % 26)) + "\r\n";
  }
  struct Case {
    const char* name;
    bool pty, utf8, paced;
  };
  const Case cases[] = {{"socket, piece by piece", false, false, false},
                        {"socket, paced", false, false, true},
                        {"pty in UTF-8, piece by piece", true, true, false},
                        {"pty in UTF-8, paced", true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoorSerialReset();
    int door = -1, caller = -1;
    if (c.pty) {
      int slave;
      ASSERT_EQ(openpty(&caller, &slave, nullptr, nullptr, nullptr), 0);
      setenv("QUILON_COM1", ttyname(slave), 1);
      close(slave);
    } else {
      int sv[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      const int tiny = 1;  // the kernel's smallest
      setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &tiny, sizeof tiny);
      setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);
      door = sv[0];
      caller = sv[1];
      setenv("QUILON_COM1", ("fd:" + std::to_string(door)).c_str(), 1);
    }
    if (c.utf8) setenv("QUILON_CHARSET", "C.UTF-8", 1);
    Door fresh;
    fresh.pf.clock = &clock;
    fresh.s = d.s;
    DoorOpenPort(fresh);
    unsetenv("QUILON_CHARSET");
    ASSERT_NE(fresh.pf.line, nullptr);
    const std::string want = c.utf8 ? Cp437ToUtf8Terminal(screen) : screen;
    SlowCaller reader(caller, want.size());
    if (c.paced) {
      RemotePace pace(fresh, 100);
      for (size_t at = 0; at < screen.size();) {
        const size_t row = screen.find("\r\n", at) + 2 - at;
        SendRemote(fresh, screen.substr(at, row));
        RemotePaceTick(fresh);
        at += row;
      }
    } else {
      static const size_t kPieces[] = {1, 4096, 17, 300, 2, 9000, 80};
      for (size_t at = 0, i = 0; at < screen.size(); at += kPieces[i++ % 7])
        fresh.pf.line->Write(screen.substr(at, kPieces[i % 7]));
    }
    const std::string got = reader.Take();
    EXPECT_TRUE(got == want) << FirstDifference(got, want);
    EXPECT_EQ(DoorSerialState().driver->Error(), 0);
    DoorSerialReset();
    close(caller);
  }
}

TEST_F(HostRig, MissingDeviceLeavesTheLineWithoutCarrier) {
  setenv("QUILON_COM1", "/nonexistent/tty", 1);
  DoorOpenPort(d);
  ASSERT_NE(d.pf.line, nullptr);
  EXPECT_FALSE(d.pf.line->IsOpen());
  EXPECT_FALSE(d.pf.line->Carrier());
  EXPECT_NE(DoorSerialState().lastError.find("/nonexistent/tty"), std::string::npos);
}

// Where the door opens the port, on simulated UARTs.
TEST(DoorPort, BaseAndIrqFromTheBiosOrTheConfiguration) {
  struct Case {
    int com, cfgBase, cfgIrq;
    uint16_t base;
    int irq;
  } cases[] = {
      {1, 0, 0, 0x3F8, 4},
      {2, 0, 0, 0x2F8, 3},
      {2, 0x3E8, 5, 0x3E8, 5},  // configured values win whatever the port number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.com * 100 + c.cfgIrq);
    test::StepClock clock;
    SimUart uart(UartChip::U16550A, clock);
    int asked = 0;
    DoorSerialUse(clock, [&](int com) {
      asked = com;
      return &uart;
    });
    Door d;
    d.pf.clock = &clock;
    d.s.ComPort = static_cast<int16_t>(c.com);
    d.s.PortSpeed = 38400;
    d.s.SerialPortBase = static_cast<int16_t>(c.cfgBase);
    d.s.SerialPortIrq = static_cast<int16_t>(c.cfgIrq);
    DoorOpenPort(d);
    SerialDriver& drv = *DoorSerialState().driver;
    SerialPort& p = drv.Block(1);
    EXPECT_EQ(asked, c.com);
    EXPECT_EQ(p.Base, c.base);
    EXPECT_EQ(p.IrqLine, c.irq);
    EXPECT_EQ(drv.Error(), 0);
    EXPECT_EQ(p.BufferSize, 3072);
    EXPECT_EQ(p.ResumeLevel, 400);
    EXPECT_EQ(p.StopLevel, 2800);
    EXPECT_EQ(p.FlowMode, FlowControl::Hardware);
    EXPECT_EQ(uart.Divisor(), 3);
    EXPECT_EQ(uart.Lcr(), 0x03);
    EXPECT_EQ(uart.Fcr(), 0xC1);
    EXPECT_EQ(uart.Mcr(), 0x0B);
    uart.Inject("hi");
    EXPECT_EQ(d.pf.line->Read(5), "hi");

    // Around a child: DTR and RTS stay; at the end the saved state comes back.
    DoorClosePort(d, true);
    EXPECT_EQ(uart.Mcr(), 0x03);
    DoorOpenPort(d);
    DoorHangUp(d);
    EXPECT_FALSE(uart.Dtr());
    DoorSerialReset();
  }
}

TEST(DoorPort, NoPortForComZero) {
  test::StepClock clock;
  int asked = 0;
  DoorSerialUse(clock, [&](int) {
    ++asked;
    return nullptr;
  });
  Door d;
  d.pf.clock = &clock;
  DoorOpenPort(d);
  EXPECT_EQ(asked, 0);
  ASSERT_NE(d.pf.line, nullptr);
  EXPECT_FALSE(d.pf.line->IsOpen());
  EXPECT_FALSE(d.pf.line->Carrier());
  DoorSerialReset();
}

}  // namespace
}  // namespace qln

namespace qln {
namespace {

// Starts body in a child whose standard input and output are in and out;
// the child closes the descriptors listed in unused first, so the ends it does
// not use do not keep a pipe open.
pid_t StartChild(int in, int out, std::initializer_list<int> unused, const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    for (int fd : unused) close(fd);
    dup2(in, 0);
    dup2(out, 1);
    _exit(body());
  }
  return pid;
}

// The child's exit status (0 when every check in it held).
int WaitChild(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Runs body in a child on in and out and waits for it.
int InChild(int in, int out, const std::function<int()>& body) { return WaitChild(StartChild(in, out, {}, body)); }

// Up to want bytes from fd, waiting at most ms in all.
std::string ReadSome(int fd, size_t want, int ms) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (got.size() < want) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    struct pollfd p = {fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) break;
    char buf[64];
    ssize_t n = read(fd, buf, std::min(sizeof buf, want - got.size()));
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// The door answers only after it has read what the caller sent, and the caller
// goes only after the answer arrived: nothing depends on how soon the receive
// thread sees the end of the input (bytes still held when the link goes down
// are dropped, as on a real hang-up).
TEST(StdioLink, PipesCarryBytesAndEndOfFileIsCarrierLoss) {
  int toDoor[2], fromDoor[2];
  ASSERT_EQ(pipe(toDoor), 0);
  ASSERT_EQ(pipe(fromDoor), 0);
  pid_t pid = StartChild(toDoor[0], fromDoor[1], {toDoor[1], fromDoor[0]}, [] {
    std::string error;
    auto u = HostUart::OpenLink("stdio", &error);
    if (!u) return 1;
    test::StepClock clock;
    SerialBus bus(clock);
    bus.Attach(0x3F8, 4, u.get());
    SerialDriver drv(bus);
    drv.PortOpen(0x3F8, 4);
    u->Start();
    std::string got;
    for (int i = 0; i < 500 && got.size() < 6; ++i) {
      usleep(10000);
      got += drv.PortRead(10);
    }
    if (got != "caller") return 2;
    drv.PortWrite("door");
    for (int i = 0; i < 500 && drv.PortCarrier(); ++i) usleep(10000);
    if (drv.PortCarrier()) return 3;
    return 0;
  });
  close(toDoor[0]);
  close(fromDoor[1]);
  ASSERT_EQ(write(toDoor[1], "caller", 6), 6);
  EXPECT_EQ(ReadSome(fromDoor[0], 4, 5000), "door");
  close(toDoor[1]);  // the caller goes
  EXPECT_EQ(WaitChild(pid), 0);
  close(fromDoor[0]);
}

TEST(StdioLink, CookedTerminalIsRawForTheSessionAndRestoredAfter) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct termios before;
  tcgetattr(slave, &before);
  ASSERT_TRUE(before.c_lflag & ICANON);
  int rc = InChild(slave, slave, [] {
    std::string error;
    auto u = HostUart::OpenLink("stdio", &error);
    if (!u) return 1;
    struct termios t;
    tcgetattr(0, &t);
    if ((t.c_lflag & (ICANON | ECHO)) || (t.c_oflag & OPOST)) return 2;
    u->Shutdown();
    tcgetattr(0, &t);
    return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) ? 0 : 3;
  });
  EXPECT_EQ(rc, 0);
  struct termios after;
  tcgetattr(slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  close(master);
  close(slave);
}

}  // namespace
}  // namespace qln
