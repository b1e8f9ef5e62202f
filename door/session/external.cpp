// external.cpp - ExternalState: child programs in the shell window, the sysop shell.
#include "door/session/external.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "door/door.h"
#include "door/serial/doorport.h"
#include "door/serial/line.h"
#include "door/session/relay.h"
#include "door/session/watch.h"
#include "door/session/workwatch.h"
#include "platform/clock.h"
#include "platform/command.h"
#include "platform/console.h"
#include "platform/dosfs.h"
#include "platform/keyboard.h"
#include "platform/process.h"

namespace qln {

namespace {

// Upper-cased copy.
std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// The last component of a DOS or host path.
std::string_view BaseName(std::string_view s) {
  size_t p = s.find_last_of("\\/:");
  return p == std::string_view::npos ? s : s.substr(p + 1);
}

// True when program stands for the DOS command interpreter: empty, COMMAND.COM,
// or a COMSPEC that is a DOS name.
bool IsBuiltInInterpreter(std::string_view program, std::string_view comSpec) {
  if (program.empty()) return true;
  if (Upper(BaseName(program)) == "COMMAND.COM") return true;
  return DosFs::IsDosName(program) && Upper(program) == Upper(comSpec);
}

// True when a program named for the direct path exists: a DOS name on the
// mapped drives, a host name on PATH.
bool ProgramExists(Door& d, std::string_view program) {
  if (DosFs::IsDosName(program)) return d.pf.fs->Exists(program);
  return !FindProgram(std::string(program)).empty();
}

// True when the text starts with the interpreter's "/C" switch.
bool StartsWithSwitchC(std::string_view args) {
  size_t i = args.find_first_not_of(' ');
  return i != std::string_view::npos && args.size() >= i + 2 && args[i] == '/' &&
         (args[i + 1] == 'C' || args[i + 1] == 'c') && (args.size() == i + 2 || args[i + 2] == ' ');
}

// The child's console: a pseudo-terminal sized to the window.
struct ChildConsole {
  int master = -1, slave = -1;
  explicit ChildConsole(int rows) {
    struct winsize ws = {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = 80;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) master = slave = -1;
    if (master >= 0) {
      fcntl(master, F_SETFD, FD_CLOEXEC);
      fcntl(slave, F_SETFD, FD_CLOEXEC);
      fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
  }
  ~ChildConsole() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  ChildConsole(const ChildConsole&) = delete;
  ChildConsole& operator=(const ChildConsole&) = delete;
};

// Written to by the SIGCHLD handler, so that a wait for the child's output
// ends as soon as the child does.
int childEnded[2] = {-1, -1};

// SIGCHLD while a child runs.
void NoteChildEnded(int) {
  int saved = errno;
  if (childEnded[1] >= 0) [[maybe_unused]]
    ssize_t n = write(childEnded[1], "c", 1);
  errno = saved;
}

// Shows a child's output in the window and keeps its tail for the door log.
void KeepChildOutput(Door& d, std::string_view bytes) {
  d.pf.console->WriteDevice(bytes);
  std::string& tail = d.ext.childOutput;
  tail.append(bytes);
  if (tail.size() > 4096) tail.erase(0, tail.size() - 2048);
}

// Moves the child's output into the window, the caller's bytes through the
// relay into a transfer program and, for the sysop shell, the sysop's keys
// into the child. Blocks in poll for at most waitMs.
void PumpChild(Door& d, ChildConsole& cc, bool& passKeys, int waitMs, TransferRelay* relay = nullptr) {
  if (cc.master < 0) return;
  struct pollfd p[5] = {{cc.master, POLLIN, 0}, {childEnded[0], POLLIN, 0}, {-1, POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
  if (passKeys && d.pf.keyboard && d.pf.keyboard->PollFd() >= 0) p[2].fd = d.pf.keyboard->PollFd();
  if (relay) {
    relay->PollFds(p + 3);
    waitMs = relay->NextWaitMs(waitMs);
  }
  poll(p, 5, waitMs);
  if (relay) relay->Service(p + 3);
  if (p[1].revents & POLLIN) {
    char drain[16];
    while (read(childEnded[0], drain, sizeof drain) > 0) {
    }
  }
  char buf[4096];
  bool drew = false;
  for (;;) {
    ssize_t got = read(cc.master, buf, sizeof buf);
    if (got <= 0) break;
    KeepChildOutput(d, std::string_view(buf, static_cast<size_t>(got)));
    drew = true;
  }
  if (passKeys && d.pf.keyboard) {
    // A terminal keyboard gives its raw bytes; one without a descriptor its keys.
    std::string keys;
    if (d.pf.keyboard->PollFd() >= 0) {
      keys = std::string(d.pf.keyboard->ReadRaw());
      // A terminal that reports input it cannot deliver (hung up, taken by
      // another process group) is left alone rather than polled in a loop;
      // a keyboard that was only busy with other work (a watcher arriving)
      // is no longer readable once read.
      struct pollfd again = {p[2].fd, POLLIN, 0};
      if (keys.empty() && (p[2].revents & (POLLIN | POLLHUP | POLLERR)) && poll(&again, 1, 0) == 1) passKeys = false;
    } else
      while (int k = d.pf.keyboard->ReadKey()) keys += KeyTerminalBytes(k);
    if (!keys.empty()) [[maybe_unused]]
      ssize_t w = write(cc.master, keys.data(), keys.size());
  }
  if (drew) d.pf.console->Refresh();
}

// Runs one command line through the built-in interpreter (a batch file by name
// as its batch runner), its programs confined when asked; -1 when the program
// could not be started. Programs and batch files come only from the sysop: a
// batch file named without a directory from the door's home, nothing from the
// work directory.
int InterpretLine(Door& d, std::string_view line, const ChildStdio& io, const Confinement* confine = nullptr) {
  CommandInterpreter ci(*d.pf.fs, *d.pf.runner);
  ci.ProgramSources(d.s.HomeDir, {WorkDirHost(d)});
  ci.ChildUmask(077);  // what they make in the work directory is the door's user's alone
  if (confine) ci.Confine(*confine);
  std::vector<std::string> words = CommandInterpreter::SplitWords(line);
  if (!words.empty() && words.size() == 1 && Upper(words[0]).size() > 4 &&
      Upper(words[0]).compare(Upper(words[0]).size() - 4, 4, ".BAT") == 0)
    return ci.RunBatch(words[0], io);
  return ci.Run(line, io);
}

// The command line of the direct (swap) path.
std::string DirectLine(Door& d, std::string_view program, std::string_view args) {
  if (StartsWithSwitchC(args) || IsBuiltInInterpreter(program, d.s.ComSpec)) return std::string(args);
  std::string line(program);
  if (!args.empty()) {
    line.push_back(' ');
    line.append(args);
  }
  return line;
}

// The fallback command without a leading name of the interpreter itself.
std::string FallbackLine(Door& d, std::string_view fallback) {
  size_t start = fallback.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  size_t end = fallback.find(' ', start);
  std::string_view first = fallback.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  bool isComSpec = !d.s.ComSpec.empty() && Upper(first) == Upper(d.s.ComSpec);
  if ((isComSpec || Upper(BaseName(first)) == "COMMAND.COM") && end != std::string_view::npos)
    return std::string(fallback.substr(end + 1));
  return std::string(fallback);
}

// How long a transfer program may go on once its caller hung up: a receiver
// takes the rest of what came and ends well within it.
constexpr int kLineEndGraceMs = 2000;

// The window, the child's console and the caller's line around one child.
class ChildRun {
 public:
  // receiving: a transfer program that receives the caller's file (the relay
  // gives it a lost closing "OO").
  ChildRun(Door& d, ChildLine io, bool passKeys, WorkWatch* watch = nullptr, bool receiving = false)
      : d_(d),
        cc_(d.ext.ShellBottomRow - 2),
        passKeys_(passKeys),
        endOnHangup_(!passKeys && d.ext.hangupGraceMs == 0),
        watch_(watch) {
    stdio_ = {cc_.slave, cc_.slave, cc_.slave};
    // Nobody types into the window of the door's own programs: their input is
    // /dev/null, so a question (unzip about a file it would replace) reads end
    // of file and takes its default instead of waiting for good.
    if (!passKeys && io == ChildLine::Window) stdio_.in = -1;
    if (io == ChildLine::CallerLine) d.ext.transferSeen = ZmodemSeen{};
    if (io == ChildLine::CallerLine && d.pf.line) {
      lent_ = d.pf.line->BeginLend();
      if (lent_ >= 0) {
        int out = d.pf.line->LendOutput();
        relay_ = std::make_unique<TransferRelay>(lent_, receiving, d.ext.ymodemSend);
        stdio_.in = relay_->ProgramInput() >= 0 ? relay_->ProgramInput() : lent_;
        stdio_.out = out >= 0 ? out : lent_;
      }
    }
    if (childEnded[0] < 0 && pipe2(childEnded, O_CLOEXEC | O_NONBLOCK) != 0) childEnded[0] = childEnded[1] = -1;
    struct sigaction sa = {};
    sa.sa_handler = NoteChildEnded;
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGCHLD, &sa, &oldChld_);
    spawn_ = dynamic_cast<SpawnRunner*>(d.pf.runner);
    if (spawn_) spawn_->hangupGraceMs = d.ext.hangupGraceMs;
    if (spawn_)
      spawn_->pump = [this] {
        PumpChild(d_, cc_, passKeys_, 50, relay_ && relay_->ProgramInput() >= 0 ? relay_.get() : nullptr);
        // A caller's program past its bound is stopped at once.
        if (watch_ && watch_->PastBound() && spawn_->Running() > 0) kill(spawn_->Running(), SIGKILL);
        // So is the door's own program (archiver, extract) once the caller has
        // hung up: one that waits for an answer (unzip asking about a full
        // disk) would otherwise hold the node for good.
        if (endOnHangup_ && CallerGone() && spawn_->Running() > 0) kill(spawn_->Running(), SIGKILL);
        // And a transfer program whose caller hung up (the relay read the
        // line's end) once it has had time to take what came and end: a
        // sender that keeps writing to the dead line never reads the end of
        // its input, and would hold the node for good.
        if (relay_ && relay_->LineEnded() && spawn_->Running() > 0) {
          const auto now = std::chrono::steady_clock::now();
          if (!lineEndedSeen_) lineEndedSeen_ = true, lineEndedAt_ = now;
          if (now - lineEndedAt_ >= std::chrono::milliseconds(kLineEndGraceMs)) kill(spawn_->Running(), SIGKILL);
        }
      };
  }
  ~ChildRun() {
    if (spawn_) spawn_->pump = nullptr, spawn_->hangupGraceMs = 0;
    FinalOutput();
    sigaction(SIGCHLD, &oldChld_, nullptr);
    if (relay_) d_.ext.transferSeen = relay_->Seen();
    d_.ext.batchEnded = relay_ && relay_->EndedBatch();
    relay_.reset();
    if (lent_ >= 0) d_.pf.line->EndLend();
  }
  const ChildStdio& Stdio() const { return stdio_; }

 private:
  // Takes what the child wrote last: with the door's end of the slave closed,
  // the master reports EIO once everything is read (a background process that
  // keeps the terminal open is waited for at most a second).
  void FinalOutput() {
    if (cc_.master < 0) return;
    close(cc_.slave);
    cc_.slave = -1;
    char buf[4096];
    bool drew = false;
    for (int quiet = 0, total = 0; quiet < 100 && total < 1000;) {
      struct pollfd p = {cc_.master, POLLIN, 0};
      int n = poll(&p, 1, 20);
      total += 20;
      if (n <= 0) {
        quiet += 20;
        continue;
      }
      ssize_t got = read(cc_.master, buf, sizeof buf);
      if (got <= 0) {
        if (got < 0 && errno == EAGAIN) continue;
        break;
      }
      quiet = 0;
      KeepChildOutput(d_, std::string_view(buf, static_cast<size_t>(got)));
      drew = true;
    }
    if (drew) d_.pf.console->Refresh();
  }

  // A remote caller's line that lost its carrier (a lent line is the child's to watch).
  bool CallerGone() {
    return !d_.s.LocalMode && lent_ < 0 && d_.pf.line && d_.pf.line->IsOpen() && !d_.pf.line->Carrier();
  }

  Door& d_;
  ChildConsole cc_;
  bool passKeys_;
  bool endOnHangup_;  // a program the door runs for itself, not the sysop's shell
  ChildStdio stdio_;
  int lent_ = -1;
  std::unique_ptr<TransferRelay> relay_;
  WorkWatch* watch_;
  SpawnRunner* spawn_ = nullptr;
  struct sigaction oldChld_ = {};
  bool lineEndedSeen_ = false;  // the relay read the caller's hang-up, at lineEndedAt_
  std::chrono::steady_clock::time_point lineEndedAt_;
};

}  // namespace

// The first word without directory or extension, lower case.
std::string TransferProgramName(std::string_view command) {
  std::string word(command.substr(0, command.find(' ')));
  size_t slash = word.find_last_of("\\/:");
  if (slash != std::string::npos) word.erase(0, slash + 1);
  size_t dot = word.rfind('.');
  if (dot != std::string::npos && dot > 0) word.resize(dot);
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return word;
}

// Copies the whole local screen.
void SaveScreen(Door& d) {
  d.ext.ScreenCopy = d.pf.console->Save();
  d.ext.haveScreenCopy = true;
}

// Puts the copy back and releases it.
void RestoreScreen(Door& d) {
  if (!d.ext.haveScreenCopy) return;
  d.pf.console->Restore(d.ext.ScreenCopy);
  d.ext.ScreenCopy = Console::Snapshot{};
  d.ext.haveScreenCopy = false;
  d.pf.console->Refresh();
}

// Confines console output to rows 3..bottomRow, cleared light green, under the title.
void OpenShellWindow(Door& d, int bottomRow) {
  Console& c = *d.pf.console;
  d.ext.doorWindowTop = c.WindowTop();
  d.ext.doorWindowBottom = c.WindowBottom();
  c.Clear(3, 1, bottomRow, 80, 0x0A);
  c.SetWindow(3, 1, bottomRow, 80);
  c.SetAttribute(0x0A);
  c.SetCursor(3, 1);
  c.PutText(2, 31, "< Quillon SHELL >", 112);
  c.Refresh();
}

// Console output in the door's own window again (rows 1 to 23 under a drawn
// status line), so that the door's next lines cannot scroll the status line away.
void CloseShellWindow(Door& d) { d.pf.console->SetWindow(d.ext.doorWindowTop, 1, d.ext.doorWindowBottom, 80); }

// The last lines of a child's output (see external.h).
std::vector<std::string> ChildOutputLines(std::string_view output, size_t count) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < output.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(output[i]);
    if (c == 0x1b) {
      // An escape sequence: ESC [ parameters final letter, or ESC and one character.
      size_t j = i + 1;
      if (j < output.size() && output[j] == '[') {
        ++j;
        while (j < output.size() && !std::isalpha(static_cast<unsigned char>(output[j]))) ++j;
      }
      i = j;
    } else if (c == '\n') {
      lines.emplace_back();
    } else if (c == '\r') {
      // CR CR LF (a CR LF through the terminal's own CR) ends the line too.
      size_t j = i + 1;
      while (j < output.size() && output[j] == '\r') ++j;
      if (j < output.size() && output[j] != '\n') lines.back().clear();  // overwritten
    } else if (c >= 32 && c != 127) {
      lines.back().push_back(static_cast<char>(c));
    }
  }
  std::vector<std::string> out;
  for (auto it = lines.rbegin(); it != lines.rend() && out.size() < count; ++it) {
    std::string line = *it;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    out.insert(out.begin(), line.substr(start, 76));
  }
  return out;
}

void DoorLogChildOutput(Door& d, size_t count) {
  for (const std::string& line : ChildOutputLines(d.ext.childOutput, count)) DoorLogLine(d, "  " + line);
}

// Runs a child in the shell window while the caller stays connected; what it
// made in the work directory is swept before anything else looks at it.
int RunExternal(Door& d, std::string_view program, std::string_view args, std::string_view fallback, ChildLine io,
                ChildWrites writes) {
  WorkWatch watch(d, writes);
  OpenShellWindow(d, d.ext.ShellBottomRow);
  d.ext.childOutput.clear();
  int status = -1;
  {
    ChildRun run(d, io, false, &watch, io == ChildLine::CallerLine && writes == ChildWrites::CallerData);
    bool done = false;
    if (d.s.SwapEnabled) {
      DoorClosePort(d, true);
      // A program that cannot be loaded is not tried: the fallback runs instead.
      bool builtIn = StartsWithSwitchC(args) || IsBuiltInInterpreter(program, d.s.ComSpec);
      if (builtIn || ProgramExists(d, program)) {
        status = InterpretLine(d, DirectLine(d, program, args), run.Stdio(), watch.ChildConfinement());
        done = status != -1;
      }
    }
    if (!done) status = InterpretLine(d, FallbackLine(d, fallback), run.Stdio(), watch.ChildConfinement());
  }
  d.ext.childPastBound = watch.Finish();
  if (io == ChildLine::CallerLine) {
    // The transfer's outcome for the sysop: the door itself relies only on the files.
    DoorLogLine(d, "Transfer program exit status " + std::to_string(status));
    DoorLogChildOutput(d, 3);
  }
  CloseShellWindow(d);
  RestoreScreen(d);
  if (!d.s.LocalMode) DoorOpenPort(d);  // a local session has no port
  // What the caller's transfer program sent after the door's ended (lrzsz's
  // rz repeats its closing header) must not answer the next prompt.
  if (io == ChildLine::CallerLine) DrainCallerLine(d);
  return status;
}

// A command line through the built-in interpreter, its output discarded.
int RunCommandLine(Door& d, std::string_view line) { return InterpretLine(d, line, ChildStdio{}); }

// The sysop's shell program: COMSPEC when it names a host program, else $SHELL, else /bin/sh.
static std::string SysopShellProgram(Door& d) {
  if (!d.s.ComSpec.empty() && !IsBuiltInInterpreter(d.s.ComSpec, d.s.ComSpec)) {
    std::string found = FindProgram(d.s.ComSpec);
    if (!found.empty()) return found;
  }
  const char* sh = std::getenv("SHELL");
  if (sh && *sh && !FindProgram(sh).empty()) return sh;
  return "/bin/sh";
}

// F5: the sysop's shell in the window; the caller is told and credited the time.
void SysopShell(Door& d) {
  Console& c = *d.pf.console;
  SaveScreen(d);
  SelectColour(d, Colour::White);
  d.s.OutputLine = "\r\n" + d.cfg.SysopName + " has exited to dos.";
  ShowLine(d);
  int row = c.CursorRow(), col = c.CursorCol();
  // The status line (rows 24 and 25) stays: only the rows above it are the shell's.
  c.Clear(1, 1, kSysopShellBottomRow, 80, 15);
  c.SetCursor(3, 1);
  d.ext.ShellStartTime = SecondsOfDay(d.pf.clock->Now());
  WatchDoing(d, "sysop shell");
  d.ext.ShellBottomRow = kSysopShellBottomRow;
  OpenShellWindow(d, d.ext.ShellBottomRow);
  {
    ChildRun run(d, ChildLine::Window, true);
    if (d.s.SwapEnabled) DoorClosePort(d, true);
    ProcessSpec child;
    child.program = SysopShellProgram(d);
    // The shell gets a session of its own with the window as its terminal:
    // a shell with job control would otherwise take the sysop's terminal
    // from the door (which could then no longer read its keyboard).
    std::string setsid = FindProgram("setsid");
    if (!setsid.empty()) {
      child.args = {"--ctty", "--wait", child.program};
      child.program = setsid;
    }
    // It starts in the door's home, never in the work directory: what a caller
    // sent there (a Makefile, a script named like a command) is not for the
    // sysop to meet by accident.
    const bool home = d.pf.fs && !d.s.HomeDir.empty() && d.pf.fs->IsDirectory(d.s.HomeDir);
    child.cwd = home ? d.pf.fs->Resolve(d.s.HomeDir).hostPath : d.pf.fs ? d.pf.fs->CurrentHostDir() : std::string();
    child.stdio = run.Stdio();
    child.extraEnv = {"TERM=ansi", "LINES=" + std::to_string(d.ext.ShellBottomRow - 2), "COLUMNS=80"};
    std::string error;
    if (d.pf.runner->Run(child, &error) < 0) {
      d.pf.console->WriteDevice("\r\n" + error + "\r\n");
      d.pf.console->Refresh();
    }
  }
  CloseShellWindow(d);
  RestoreScreen(d);
  if (!d.s.LocalMode) DoorOpenPort(d);  // a local session has no port
  d.ext.ShellBottomRow = 21;
  c.SetCursor(row, col);
  if (!d.s.LocalDefaults) {
    int32_t now = SecondsOfDay(d.pf.clock->Now());
    d.in.IdleDeadline = now + 150;
    int32_t spent = now - d.ext.ShellStartTime;
    if (spent < 0) spent = 180;
    d.s.MinutesCredited = static_cast<int16_t>(d.s.MinutesCredited + spent / 60);
  }
  SelectColour(d, Colour::White);
  d.s.OutputLine = "\r\nThanks for waiting, " + d.s.CallerFirstName + "\r";
  ShowLine(d);
}

}  // namespace qln
