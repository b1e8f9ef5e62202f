// external_test.cpp - child programs in the shell window and the sysop shell.
#include "door/session/external.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/support/harness.h"
#include "platform/process.h"

namespace qln {
namespace {

// A console that keeps every screen it was asked to draw.
class CapturingRenderer : public ConsoleRenderer {
 public:
  explicit CapturingRenderer(std::string* all) : last_(all) {}
  void Render(const ScreenBuffer& screen) override { *last_ += screen.DumpText(); }

 private:
  std::string* last_;
};

struct ExternalRig : test::DoorHarness {
  SpawnRunner spawn;
  ExternalRig() {
    d.pf.runner = &spawn;
    Put("C:\\NODE\\say.sh", "echo \"$1\"\n");
    Put("C:\\NODE\\lines.sh",
        "i=1; while [ $i -le 30 ]; do echo line$i; i=$((i+1)); done; printf '\\033[1;33mYELLOW'\n");
    console.PutText(1, 1, "TOP", 0x07);
    console.PutText(24, 1, "STATUS-ROW-24", 0x70);
    console.PutText(25, 1, "STATUS-ROW-25", 0x70);
  }
  std::string Row(int r) {
    std::string t = console.Screen().RowText(r);
    return t.substr(0, t.find_last_not_of(' ') + 1);
  }
};

TEST(RunExternal, ChildOutputScrollsInsideTheWindow) {
  ExternalRig h;
  RunExternal(h.d, "sh", "C:\\NODE\\lines.sh", "sh C:\\NODE\\lines.sh");
  EXPECT_EQ(h.Row(2).substr(30), "< Quillon SHELL >");
  EXPECT_EQ(h.console.GetCell(2, 31).attr, 112);
  EXPECT_EQ(h.Row(1), "TOP");
  // 30 lines and the last text in a window of rows 3 to 21.
  EXPECT_EQ(h.Row(3), "line13");
  EXPECT_EQ(h.Row(20), "line30");
  EXPECT_EQ(h.Row(21), "YELLOW");
  EXPECT_EQ(h.console.GetCell(21, 1).attr, 0x0E);
  EXPECT_EQ(h.console.GetCell(4, 1).attr, 0x0A);
  EXPECT_EQ(h.Row(22), "");
  EXPECT_EQ(h.Row(24), "STATUS-ROW-24");
  EXPECT_EQ(h.Row(25), "STATUS-ROW-25");
  EXPECT_EQ(h.console.WindowTop(), 1);
  EXPECT_EQ(h.console.WindowBottom(), 25);
}

TEST(RunExternal, SwapPathRunsTheProgramAndFallsBackWhenItCannotStart) {
  struct Case {
    int16_t swap;
    const char* program;
    const char* args;
    const char* shown;
  } cases[] = {
      {-1, "sh", "C:\\NODE\\say.sh direct", "direct"},
      {-1, "no-such-program-here", "x", "fallback"},
      {0, "sh", "C:\\NODE\\say.sh direct", "fallback"},
      {-1, "", "/C sh C:\\NODE\\say.sh interpreter", "interpreter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + std::string(" ") + c.args);
    ExternalRig h;
    h.d.s.SwapEnabled = c.swap;
    RunExternal(h.d, c.program, c.args, "sh C:\\NODE\\say.sh fallback");
    EXPECT_EQ(h.Row(3), c.shown);
  }
}

// The door's own programs (archiver, extract) get no terminal input: one
// that asks a question (unzip about a file it would replace) reads end of
// file and goes on with its default instead of holding the node.
TEST(RunExternal, AQuestionOfTheDoorsOwnProgramIsNotWaitedFor) {
  ExternalRig h;
  h.Put("C:\\NODE\\ask.sh",
        "( exec >/dev/null 2>&1 </dev/null; sleep 5; kill -9 $$ ) &\n"
        "printf 'replace? '; if read a; then echo \"got $a\"; else echo 'no answer'; fi; kill $!\n");
  RunExternal(h.d, "sh", "C:\\NODE\\ask.sh", "sh C:\\NODE\\ask.sh");
  EXPECT_EQ(h.Row(3), "replace? no answer");
}

TEST(RunExternal, SavedScreenComesBackAfterwards) {
  ExternalRig h;
  h.console.PutText(10, 5, "caller text", 0x0B);
  std::string text = h.console.Screen().DumpText(), attrs = h.console.Screen().DumpAttributes();
  SaveScreen(h.d);
  RunExternal(h.d, "sh", "C:\\NODE\\lines.sh", "sh C:\\NODE\\lines.sh");
  EXPECT_EQ(h.console.Screen().DumpText(), text);
  EXPECT_EQ(h.console.Screen().DumpAttributes(), attrs);
  EXPECT_FALSE(h.d.ext.haveScreenCopy);
}

TEST(RunCommandLine, RunsThroughTheInterpreterWithOutputDiscarded) {
  ExternalRig h;
  h.Put("C:\\WORK\\A.TXT", "abc");
  EXPECT_EQ(RunCommandLine(h.d, "COPY C:\\WORK\\A.TXT C:\\WORK\\B.TXT"), 0);
  EXPECT_EQ(h.Get("C:\\WORK\\B.TXT"), "abc");
  EXPECT_EQ(RunCommandLine(h.d, "no-such-program-here"), -1);
  EXPECT_EQ(h.Row(3), "");
}

// A shell that takes the given time and writes one line.
class TimedShell : public ProcessRunner {
 public:
  TimedShell(FakeClock& clock, int64_t ms) : clock_(clock), ms_(ms) {}
  int Run(const ProcessSpec& child, std::string*) override {
    program = child.program;
    for (const auto& a : child.args) program += " " + a;
    clock_.Advance(ms_);
    [[maybe_unused]] ssize_t n = write(child.stdio.out, "in the shell\r\n", 14);
    return 0;
  }
  std::string program;

 private:
  FakeClock& clock_;
  int64_t ms_;
};

TEST(SysopShell, TellsTheCallerAndCreditsTheTime) {
  struct Case {
    const char* name;
    DateTime start;
    int16_t localDefaults;
    int credit;
  } cases[] = {
      {"5 min 30 s", {2026, 12, 22, 20, 0, 0}, 0, 5},
      {"past midnight", {2026, 12, 22, 23, 59, 0}, 0, 3},
      {"local defaults", {2026, 12, 22, 20, 0, 0}, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExternalRig h;
    h.clock.Set(c.start);
    TimedShell shell(h.clock, 330 * 1000);
    h.d.pf.runner = &shell;
    h.d.s.ComSpec = "/bin/sh";
    h.d.s.LocalDefaults = c.localDefaults;
    h.d.s.MinutesCredited = 2;
    h.d.in.IdleDeadline = 7;
    SysopShell(h.d);
    std::string sent = h.line.TakeSent();
    size_t a = sent.find("\r\nPat Sysop has exited to dos.");
    size_t b = sent.find("\r\nThanks for waiting, John\r");
    EXPECT_NE(a, std::string::npos);
    EXPECT_NE(b, std::string::npos);
    EXPECT_LT(a, b);
    // The shell, in a session of its own when setsid is there.
    EXPECT_TRUE(shell.program == "/bin/sh" || shell.program.find("setsid --ctty --wait /bin/sh") != std::string::npos)
        << shell.program;
    EXPECT_EQ(h.d.s.MinutesCredited, 2 + c.credit);
    EXPECT_EQ(h.d.ext.ShellBottomRow, 21);  // back to the other programs' window
    int32_t now = SecondsOfDay(h.clock.Now());
    EXPECT_EQ(h.d.in.IdleDeadline, c.localDefaults ? 7 : now + 150);
    // The screen as it was, with the greeting below the cursor's old place.
    EXPECT_EQ(h.Row(1), "TOP");
    EXPECT_EQ(h.Row(2), "");
    EXPECT_EQ(h.Row(4), "Thanks for waiting, John");
    EXPECT_EQ(h.Row(24), "STATUS-ROW-24");
  }
}

// A shell that writes the given bytes to its terminal and notes its environment.
class WritingShell : public ProcessRunner {
 public:
  explicit WritingShell(std::string bytes) : bytes_(std::move(bytes)) {}
  int Run(const ProcessSpec& child, std::string*) override {
    env = child.extraEnv;
    cwd = child.cwd;
    [[maybe_unused]] ssize_t n = write(child.stdio.out, bytes_.data(), bytes_.size());
    return 0;
  }
  std::vector<std::string> env;
  std::string cwd;

 private:
  std::string bytes_;
};

// Keeps a copy of every screen drawn.
class KeepingRenderer : public ConsoleRenderer {
 public:
  explicit KeepingRenderer(std::vector<ScreenBuffer>* screens) : screens_(screens) {}
  void Render(const ScreenBuffer& screen) override { screens_->push_back(screen); }

 private:
  std::vector<ScreenBuffer>* screens_;
};

// Whatever the shell writes, the status rows stay and are not part of its window.
TEST(SysopShell, StatusLineStaysBelowTheWindow) {
  std::string lines;
  for (int i = 1; i <= 30; ++i) lines += "line" + std::to_string(i) + "\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    int row;  // where the shell's last word lands
  } cases[] = {
      {"scrolling", lines + "END", 23},           {"clear screen", lines + "\x1b[2JEND", 3},
      {"cursor far down", "\x1b[99;1HEND", 23},   {"restore never saved", "\x1b[10;10H\x1b[uEND", 3},
      {"erase below", "\x1b[18;1H\x1b[JEND", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExternalRig h;
    std::vector<ScreenBuffer> screens;
    Console console(std::make_unique<KeepingRenderer>(&screens));
    console.PutText(24, 1, "STATUS-ROW-24", 0x70);
    console.PutText(25, 1, "STATUS-ROW-25", 0x70);
    h.d.pf.console = &console;
    WritingShell shell(c.bytes);
    h.d.pf.runner = &shell;
    h.d.s.ComSpec = "/bin/sh";
    SysopShell(h.d);
    EXPECT_NE(std::find(shell.env.begin(), shell.env.end(), "LINES=21"), shell.env.end());
    // The screen as the shell left it: the last one drawn before the door's own came back.
    const ScreenBuffer* during = nullptr;
    for (const ScreenBuffer& s : screens)
      if (s.RowText(2).find("< Quillon SHELL >") != std::string::npos) during = &s;
    ASSERT_NE(during, nullptr);
    EXPECT_EQ(during->RowText(c.row).substr(0, 3), "END");
    EXPECT_EQ(during->RowText(24).substr(0, 13), "STATUS-ROW-24");
    EXPECT_EQ(during->RowText(25).substr(0, 13), "STATUS-ROW-25");
    EXPECT_EQ(during->At(24, 1).attr, 0x70);
    EXPECT_EQ(console.Screen().RowText(24).substr(0, 13), "STATUS-ROW-24");
  }
  // After the shell the door's own window is back: its lines scroll above the status rows.
  ExternalRig h;
  h.console.SetWindow(1, 1, 23, 80);
  h.console.SetCursor(23, 1);
  WritingShell shell("in the shell\r\n");
  h.d.pf.runner = &shell;
  h.d.s.ComSpec = "/bin/sh";
  SysopShell(h.d);
  EXPECT_EQ(h.console.WindowBottom(), 23);
  for (int i = 0; i < 5; ++i) ShowLine(h.d, "after the shell");
  EXPECT_EQ(h.Row(24), "STATUS-ROW-24");
  EXPECT_EQ(h.Row(25), "STATUS-ROW-25");
}

// The shell starts in the door's home, not in the work directory that is
// current (what a caller sent is not for the sysop to meet there).
TEST(SysopShell, StartsInTheDoorsHome) {
  ExternalRig h;
  h.d.pf.fs->MakeDirs("C:\\DOOR\\WORK");
  ASSERT_TRUE(h.d.pf.fs->ChangeDir("C:\\DOOR\\WORK"));
  WritingShell shell("");
  h.d.pf.runner = &shell;
  h.d.s.ComSpec = "/bin/sh";
  SysopShell(h.d);
  EXPECT_EQ(shell.cwd, h.d.pf.fs->Resolve(h.d.s.HomeDir).hostPath);
  EXPECT_NE(shell.cwd, h.d.pf.fs->CurrentHostDir());
}

TEST(SysopShell, SysopKeysReachTheShellInTheWindow) {
  ExternalRig h;
  std::string drawn;
  Console console(std::make_unique<CapturingRenderer>(&drawn));
  h.d.pf.console = &console;
  h.d.s.ComSpec = "";
  setenv("SHELL", "/bin/sh", 1);
  h.keys.Type("echo typed-$((6*7))\rexit\r");
  SysopShell(h.d);
  EXPECT_NE(drawn.find("typed-42"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("< Quillon SHELL >"), std::string::npos);
  EXPECT_TRUE(h.keys.Empty());
}

}  // namespace
}  // namespace qln
