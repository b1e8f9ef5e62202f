// terminal_test.cpp - the ncurses console on a real pseudo-terminal, read back through pyte.
#include "platform/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "support/run.h"

namespace qln {
namespace {

using Steady = std::chrono::steady_clock;

// A child process running a console on the slave side of a pty.
struct PtyChild {
  pid_t pid = -1;
  int master = -1;
  int report = -1;     // the child's progress lines
  std::string output;  // what the child drew on the terminal
  std::string reports;

  // Reads both until the report holds marker or the time-out passes.
  bool PumpUntil(const std::string& marker, int timeoutMs = 10000) {
    const auto end = Steady::now() + std::chrono::milliseconds(timeoutMs);
    while (reports.find(marker) == std::string::npos) {
      const int left =
          static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now()).count());
      if (left <= 0) return false;
      Drain(left);
    }
    Drain(100);  // what was still on its way
    return true;
  }
  // One poll of at most ms milliseconds, appending what arrived.
  void Drain(int ms) {
    struct pollfd p[2] = {{master, POLLIN, 0}, {report, POLLIN, 0}};
    if (poll(p, 2, ms) <= 0) return;
    char buf[4096];
    if (p[0].revents & (POLLIN | POLLHUP)) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) output.append(buf, n);
    }
    if (p[1].revents & (POLLIN | POLLHUP)) {
      ssize_t n = read(report, buf, sizeof buf);
      if (n > 0) reports.append(buf, n);
    }
  }
  void Send(const std::string& bytes) { ASSERT_EQ(write(master, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
  int Finish() {
    PumpUntil("done", 10000);
    int status = -1;
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) Drain(50);
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    close(master);
    close(report);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

void Report(int fd, const std::string& s) { (void)!write(fd, s.data(), s.size()); }

// Forks a child whose stdin/stdout are a rows x cols pty; it opens the local console and runs fn.
PtyChild StartOnPty(int rows, int cols, const char* term, const std::function<void(LocalConsole&, int)>& fn) {
  PtyChild c;
  int rp[2];
  if (pipe(rp) != 0) return c;
  struct winsize ws {};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  c.pid = forkpty(&c.master, nullptr, nullptr, &ws);
  if (c.pid == 0) {
    close(rp[0]);
    setenv("TERM", term, 1);
    unsetenv("QUILON_CONSOLE");
    LocalConsole lc = OpenLocalConsole();
    if (lc.headless) {
      Report(rp[1], "headless: " + lc.message + "\ndone\n");
      _exit(2);
    }
    fn(lc, rp[1]);
    lc.console.reset();
    lc.keyboard.reset();
    Report(rp[1], "done\n");
    _exit(0);
  }
  close(rp[1]);
  c.report = rp[0];
  return c;
}

// The screen pyte sees after the bytes: lines, then the queried cells by "r,c".
struct PyteScreen {
  std::vector<std::string> lines;
  std::map<std::string, std::string> cells;  // "r,c" -> "<char> <fg> <bg> <bold> <blink> <reverse>"
  std::string cursor;
};

PyteScreen RenderWithPyte(const std::string& bytes, int rows, int cols, const std::vector<std::string>& cells) {
  PyteScreen s;
  char path[] = "/tmp/qln-pty-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return s;
  (void)!write(fd, bytes.data(), bytes.size());
  close(fd);
  std::vector<std::string> args = {path, std::to_string(rows), std::to_string(cols)};
  args.insert(args.end(), cells.begin(), cells.end());
  const std::string out = test::RunPython("platform/pyte_screen.py", args).out;
  unlink(path);
  std::istringstream in(out);
  std::string line;
  for (int r = 0; r < rows && std::getline(in, line); ++r) s.lines.push_back(line);
  while (std::getline(in, line)) {
    if (line.rfind("cursor ", 0) == 0) {
      s.cursor = line.substr(7);
    } else {
      const size_t sp = line.find(' ');
      if (sp != std::string::npos) s.cells[line.substr(0, sp)] = line.substr(sp + 1);
    }
  }
  return s;
}

// Blocks until one key arrives (ten seconds at most).
int WaitKey(Keyboard& kb) {
  const auto end = Steady::now() + std::chrono::seconds(10);
  while (Steady::now() < end) {
    if (int k = kb.ReadKey()) return k;
    struct pollfd p {
      kb.PollFd(), POLLIN, 0
    };
    poll(&p, 1, 200);
  }
  return 0;
}

std::string Trim(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// Keys until '.' (or a ten-second silence).
std::vector<int> CollectKeys(Keyboard& kb) {
  std::vector<int> keys;
  while (int k = WaitKey(kb)) {
    keys.push_back(k);
    if (k == '.') break;
  }
  return keys;
}

// How pyte sees the cells: "<fg> <bg> <bold> <blink> <reverse>".
struct TermCase {
  const char* term;
  const char* yellowOnBlue;  // attribute 1E
  const char* redOnBlue;     // attribute 1C
  const char* blackOnWhite;  // attribute 70
  const char* blinking;      // attribute F0
  bool xtermKeys;            // keys and mouse as xterm sends them
};

// A known buffer comes out as the right Unicode characters and colours,
// and keys typed at the terminal come back as PC key codes.
TEST(CursesTerminal, DrawsTheBufferAndDecodesKeys) {
  if (std::string m = test::MissingPrograms({}); !m.empty()) GTEST_SKIP() << m;
  const TermCase cases[] = {
      {"xterm-256color", "brightbrown blue 0 0 0", "brightred blue 0 0 0", "black white 0 0 0", "black white 0 1 0",
       true},  // 16 colours
      {"xterm", "brown blue 1 0 0", "red blue 1 0 0", "black white 0 0 0", "black white 0 1 0",
       true},  // 8 colours + bold
      {"vt100", "default default 1 0 1", "default default 1 0 1", "default default 0 0 1", "default default 0 1 1",
       false},  // monochrome: bold and reverse
  };
  for (const TermCase& tc : cases) {
    SCOPED_TRACE(tc.term);
    PtyChild c = StartOnPty(25, 80, tc.term, [](LocalConsole& lc, int report) {
      Console& con = *lc.console;
      con.PutChar(2, 3, 0xC9, 0x1E);
      for (int col = 4; col <= 11; ++col) {
        con.PutChar(2, col, 0xCD, 0x1E);
        con.PutChar(4, col, 0xCD, 0x1E);
      }
      con.PutChar(2, 12, 0xBB, 0x1E);
      con.PutChar(3, 3, 0xBA, 0x1E);
      con.PutText(3, 4, "Hello\xfe\x01\xb1", 0x1E);
      con.PutChar(3, 12, 0xBA, 0x1E);
      con.PutChar(4, 3, 0xC8, 0x1E);
      con.PutChar(4, 12, 0xBC, 0x1E);
      con.PutText(24, 1, " status ", 0x70);
      con.PutChar(24, 9, ':', 0xF0);
      con.SetWindow(1, 1, 23, 80);
      con.WriteDevice("\x1b[10;5H\x1b[1;31;44mRed\x1b[0m");
      con.SetCursor(12, 7);
      con.Refresh();
      Report(report, std::string("drawn mouse=") + (lc.keyboard->HasMouse() ? "1" : "0") + "\n");
      std::string keys = "keys";
      for (int k : CollectKeys(*lc.keyboard)) keys += " " + std::to_string(k);
      const MouseState m = lc.keyboard->ReadMouse();
      Report(report, keys + "\nmouse " + std::to_string(m.row) + "," + std::to_string(m.col) + " " +
                         std::to_string(m.buttons) + " " + std::to_string(m.presses) + "\n");
    });
    ASSERT_GT(c.pid, 0);
    ASSERT_TRUE(c.PumpUntil("drawn")) << c.reports;

    const PyteScreen s = RenderWithPyte(c.output, 25, 80, {"3,4", "24,2", "24,9", "10,5"});
    ASSERT_GE(s.lines.size(), 24u);
    EXPECT_EQ(Trim(s.lines[1]), "  ╔════════╗");
    EXPECT_EQ(Trim(s.lines[2]), "  ║Hello■☺▒║");
    EXPECT_EQ(Trim(s.lines[3]), "  ╚════════╝");
    EXPECT_EQ(Trim(s.lines[9]), "    Red");
    EXPECT_EQ(Trim(s.lines[23]), " status :");
    EXPECT_EQ(s.cells.at("3,4"), std::string("H ") + tc.yellowOnBlue);
    EXPECT_EQ(s.cells.at("24,2"), std::string("s ") + tc.blackOnWhite);
    EXPECT_EQ(s.cells.at("24,9"), std::string(": ") + tc.blinking);
    EXPECT_EQ(s.cells.at("10,5"), std::string("R ") + tc.redOnBlue);
    EXPECT_EQ(s.cursor, "12,7 1");

    const std::vector<std::string> input = {
        "\x1b[A",        "\x1bOP",   "\x1bx", "\x1b[6~", "\x1b[3~", "\x1b[1;5D", "\x1b[<0;10;5M",
        "\x1b[<0;10;5m", "\xc3\xa9", "\x7f",  "\r",      "\t",      "A",         "\x1b"};
    for (const std::string& k : input) {
      if (!tc.xtermKeys) break;
      c.Send(k);
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    c.Send(".");  // not a letter: ESC before it stays ESC however late it is read
    EXPECT_TRUE(c.PumpUntil("mouse ")) << c.reports;
    if (!tc.xtermKeys) {
      EXPECT_NE(c.reports.find("keys 46\n"), std::string::npos) << c.reports;
      EXPECT_EQ(c.Finish(), 0) << c.reports;
      continue;
    }
    EXPECT_NE(c.reports.find("keys -72 -59 -45 -81 -83 -115 130 8 13 9 65 27 46\n"), std::string::npos) << c.reports;
    EXPECT_NE(c.reports.find("drawn mouse=1"), std::string::npos) << c.reports;
    EXPECT_NE(c.reports.find("mouse 5,10 0 1\n"), std::string::npos) << c.reports;
    EXPECT_EQ(c.Finish(), 0) << c.reports;
  }
}

// A terminal smaller than 80 x 25 shows the top left part, and all of it once it
// grows; a child that took the
// terminal (Suspend) gets it back redrawn (Resume), with what changed meanwhile;
// ReadRaw passes typed bytes through untouched.
TEST(CursesTerminal, SmallTerminalAndSuspendResume) {
  if (std::string m = test::MissingPrograms({}); !m.empty()) GTEST_SKIP() << m;
  PtyChild c = StartOnPty(10, 40, "xterm-256color", [](LocalConsole& lc, int report) {
    Console& con = *lc.console;
    for (int r = 1; r <= 25; ++r) con.PutText(r, 1, "row " + std::to_string(r) + std::string(70, '.') + "|", 0x07);
    con.SetCursor(25, 80);
    con.Refresh();
    Report(report, "drawn\n");
    WaitKey(*lc.keyboard);
    Report(report, "key\n");
    WaitKey(*lc.keyboard);
    lc.console->Renderer().Suspend();
    (void)!write(1, "\x1b[H\x1b[2Jchild output", 18);
    con.PutText(1, 1, "back", 0x07);
    con.Refresh();  // while suspended: nothing is drawn
    con.Renderer().Resume();
    Report(report, "resumed\n");
    // A child that owns the window gets the bytes as typed, sequences undecoded.
    std::string raw;
    const auto end = Steady::now() + std::chrono::seconds(10);
    while (raw.size() < 5 && Steady::now() < end) {
      raw += lc.keyboard->ReadRaw();
      struct pollfd p {
        lc.keyboard->PollFd(), POLLIN, 0
      };
      poll(&p, 1, 100);
    }
    Report(report, "raw " + std::to_string(raw == "\x1b[Aab") + "\n");
  });
  ASSERT_GT(c.pid, 0);
  ASSERT_TRUE(c.PumpUntil("drawn")) << c.reports;
  PyteScreen s = RenderWithPyte(c.output, 10, 40, {});
  ASSERT_EQ(s.lines.size(), 10u);
  EXPECT_EQ(s.lines[0], "row 1" + std::string(35, '.'));
  EXPECT_EQ(s.lines[9], "row 10" + std::string(34, '.'));

  // The terminal grows to 80 x 25: everything is drawn again at once.
  struct winsize ws {};
  ws.ws_row = 25;
  ws.ws_col = 80;
  ASSERT_EQ(ioctl(c.master, TIOCSWINSZ, &ws), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  c.Send(" ");
  ASSERT_TRUE(c.PumpUntil("key")) << c.reports;
  s = RenderWithPyte(c.output, 25, 80, {});
  ASSERT_EQ(s.lines.size(), 25u);
  EXPECT_EQ(Trim(s.lines[0]), "row 1" + std::string(70, '.') + "|");
  EXPECT_EQ(Trim(s.lines[24]), "row 25" + std::string(70, '.') + "|");

  c.Send(" ");

  ASSERT_TRUE(c.PumpUntil("resumed")) << c.reports;
  s = RenderWithPyte(c.output, 25, 80, {});
  ASSERT_EQ(s.lines.size(), 25u);
  EXPECT_EQ(s.lines[0].substr(0, 9), "back1....");
  EXPECT_EQ(s.lines[1].substr(0, 6), "row 2.");
  c.Send("\x1b[Aab");
  EXPECT_TRUE(c.PumpUntil("raw 1")) << c.reports;
  EXPECT_EQ(c.Finish(), 0) << c.reports;
}

TEST(LocalConsole, HeadlessWhenAskedOrWithoutATerminal) {
  LocalConsoleOptions none;
  none.device = "none";
  LocalConsole a = OpenLocalConsole(none);
  EXPECT_TRUE(a.headless);
  EXPECT_EQ(a.keyboard->ReadKey(), 0);
  a.console->Print("kept");
  a.console->Refresh();
  EXPECT_EQ(a.console->Screen().RowText(1), "kept");

  LocalConsoleOptions bad;
  bad.device = "/nonexistent/tty";
  LocalConsole b = OpenLocalConsole(bad);
  EXPECT_TRUE(b.headless);
  EXPECT_NE(b.message.find("/nonexistent/tty"), std::string::npos);

  LocalConsoleOptions notTty;
  notTty.device = "/dev/null";
  EXPECT_TRUE(OpenLocalConsole(notTty).headless);

  LocalConsoleOptions caller;
  caller.stdioIsCallerLine = true;
  caller.useEnvironment = false;
  EXPECT_TRUE(OpenLocalConsole(caller).headless);
}

// A terminal type without a terminfo entry gives a headless console and a message, not an exit.
TEST(LocalConsole, UnknownTerminalTypeRunsHeadless) {
  PtyChild c = StartOnPty(25, 80, "qln-no-such-term", [](LocalConsole&, int) {});
  ASSERT_GT(c.pid, 0);
  EXPECT_EQ(c.Finish(), 2);
  EXPECT_NE(c.reports.find("headless: cannot use the console terminal (type qln-no-such-term)"), std::string::npos)
      << c.reports;
}

// A console device takes its type from QUILON_CONSOLE_TERM (xterm-256color
// when unset), never from TERM, which is the caller's. Each case in a child:
// ncurses keeps its state per process.
TEST(LocalConsole, ADeviceUsesItsOwnTerminalType) {
  struct Case {
    const char* consoleTerm;  // nullptr: unset
    int status;               // 0 drawn, 1 headless
  };
  for (const Case& c : {Case{nullptr, 0}, Case{"vt100", 0}, Case{"qln-no-such-term", 1}}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int master = -1, slave = -1;
      char name[256];
      if (openpty(&master, &slave, name, nullptr, nullptr) != 0) _exit(3);
      setenv("TERM", "qln-callers-term", 1);  // no terminfo entry: using it would fail
      if (c.consoleTerm)
        setenv("QUILON_CONSOLE_TERM", c.consoleTerm, 1);
      else
        unsetenv("QUILON_CONSOLE_TERM");
      LocalConsoleOptions o;
      o.device = name;
      LocalConsole lc = OpenLocalConsole(o);
      const bool typeNamed = lc.message.find(c.consoleTerm ? c.consoleTerm : "") != std::string::npos;
      const int status = lc.headless ? (typeNamed ? 1 : 4) : 0;
      lc = LocalConsole();
      _exit(status);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == c.status)
        << (c.consoleTerm ? c.consoleTerm : "unset") << ": status " << WEXITSTATUS(st);
  }
}

TEST(Keyboard, AltKeysAndStuffedText) {
  EXPECT_EQ(AltKeyOf('x'), key::kAltX);
  EXPECT_EQ(AltKeyOf('Q'), key::kAltQ);
  EXPECT_EQ(AltKeyOf('m'), key::kAltM);
  EXPECT_EQ(AltKeyOf('['), 0);
  EXPECT_EQ(KeysFromText(std::string("a\0;b\0", 5)), (std::vector<int>{'a', -59, 'b'}));
  FakeKeyboard kb;
  kb.Type("zz");
  kb.Stuff(KeysFromText(std::string("\0H", 2)));
  EXPECT_EQ(kb.ReadKey(), key::kUp);
  EXPECT_EQ(kb.ReadKey(), 'z');
}

}  // namespace
}  // namespace qln
