// main.cpp - qlncfg, the sysop's configuration editor: platform set-up and the run.
//
// DOS names in the configuration reach the host through the drive map in
// QUILON_DRIVES (unset: C: is the current directory). The editor needs the
// sysop's terminal; the help files are looked for in the current directory,
// then beside the program, then in the installed data directory.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#if __has_include("platform/terminal.h")
#include <curses.h>

#include "platform/terminal.h"
#define QLN_HAVE_TERMINAL 1
#endif

#include "common/cli.h"
#include "common/text.h"
#include "editor/editor.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dosfs.h"
#include "platform/keyboard.h"
#include "platform/waiter.h"

namespace {

// The host directory of this program, from /proc/self/exe; "" when unknown.
std::string ProgramDir() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string p(buf, size_t(n));
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

bool FileExists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

}  // namespace

int main(int argc, char** argv) {
  static const char kUsage[] =
      "Usage: qlncfg <configuration file>\n"
      "The full-screen editor of the door's configuration file (one per node).\n"
      "DOS names reach the host through QUILON_DRIVES. See qlncfg(1).\n";
  if (int rc = qln::CliStandardOptions(argc, argv, "qlncfg", kUsage); rc >= 0) return rc;
  std::string argument;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) argument.push_back(' ');
    argument.append(argv[i]);
  }

  if (argc > 2 || qln::TrimRight(qln::TrimLeft(argument)).empty()) {
    // No name, or more than one argument (QUILON.CFG /L): the usage, never a file.
    qln::SystemClock usageClock;
    const bool terminal = isatty(STDOUT_FILENO);
    qln::CfgShowUsage(terminal ? stdout : stderr, terminal, argc > 2, usageClock);
    return qln::kUsageErrorStatus;
  }

  std::string cwdError;
  const std::string cwd = qln::StartDirectory(&cwdError);
  if (cwd.empty()) {
    std::fprintf(stderr, "qlncfg: %s\n", cwdError.c_str());
    return 1;
  }
  std::string mapError;
  qln::DriveMap map = qln::DriveMap::FromEnvironment(cwd, &mapError);
  if (!mapError.empty()) std::fprintf(stderr, "qlncfg: QUILON_DRIVES: %s\n", mapError.c_str());
  qln::DosFs fs(map, cwd);

#ifdef QLN_HAVE_TERMINAL
  qln::LocalConsole local = qln::OpenLocalConsole();
  if (local.headless) {
    std::fprintf(stderr, "qlncfg needs the sysop's terminal%s%s\n", local.message.empty() ? "" : ": ",
                 local.message.c_str());
    return 1;
  }
  if (LINES < 25 || COLS < 80) {
    const int rows = LINES, cols = COLS;
    local.keyboard.reset();
    local.console.reset();
    std::fprintf(stderr, "qlncfg needs a terminal of at least 80 x 25; this one is %d x %d\n", cols, rows);
    return 1;
  }
  qln::SystemClock clock;
  qln::PollWaiter waiter;
  waiter.Watch(local.keyboard->PollFd());
  qln::Toolkit tk(*local.console, *local.keyboard, clock, waiter);
  tk.terminalColours = has_colors() ? (COLORS > 0 ? COLORS : 8) : 0;
  qln::CfgEditor ed(tk, fs);
  if (const char* drives = std::getenv("QUILON_DRIVES"); !drives || !*drives)
    ed.mapNote = "drive C: is the current directory, " + cwd +
                 ", and no other drive exists: the directories these screens name are looked for there, and "
                 "missing ones made there. For a BBS whose drives lie elsewhere, leave (Esc, then N) and start "
                 "qlncfg with the door's map: QUILON_DRIVES=\"C=/srv/bbs/c\" qlncfg " +
                 argument;
  ed.helpDir = FileExists(cwd + "/qlncfg.ndx")            ? cwd
               : FileExists(ProgramDir() + "/qlncfg.ndx") ? ProgramDir()
                                                          : std::string(qln::CliDataDir());
  const int status = qln::RunConfigEditor(ed, argument);
  local.keyboard.reset();
  local.console.reset();
  if (ed.load.unreadable || !ed.nameError.empty()) {
    std::fprintf(stderr, "qlncfg: %s\n", ed.saveError.c_str());
    return status;
  }
  std::puts("Goodbye from Quillon Configuration Version 2.0!");
  if (!ed.saveError.empty())
    std::fprintf(stderr, "qlncfg: the configuration file was NOT saved: %s\n", ed.saveError.c_str());
  return status;
#else
  std::fprintf(stderr, "qlncfg: this build has no terminal support\n");
  (void)ProgramDir;
  (void)FileExists;
  return 1;
#endif
}
