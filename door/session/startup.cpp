// startup.cpp - the door's start-up, main menu, statistics screen and entry
// point (see startup.h).
#include "door/session/startup.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/cli.h"
#include "common/config.h"
#include "common/text.h"
#include "door/bbsdata/bbsconfig.h"
#include "door/bbsdata/userrec.h"
#include "door/check/check.h"
#include "door/door.h"
#include "door/download/download.h"
#include "door/serial/doorport.h"
#include "door/serial/line.h"
#include "door/session/doorinfo.h"
#include "door/session/watch.h"
#include "door/settings/settings.h"
#include "door/upload/upload.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dosfs.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "platform/waiter.h"
#include "platform/watch.h"

namespace qln {

namespace {

// Reports a start-up failure on the console; DoorMain repeats it on stderr
// once the terminal is given back.
void StartUpFailure(Door& d, const std::string& message) {
  if (d.pf.console) {
    d.pf.console->SetColour(15, 0);
    d.pf.console->Print("\r\n" + message + "\r\n");
    d.pf.console->Refresh();
  }
  d.logs.startupError = message;
}

// A file that would not open, for the error log: "NAME (host): reason".
std::string OpenFailure(Door& d, const std::string& name, const DosFile& f) {
  std::string why = f.Error();
  if (why.rfind(name + ": ", 0) == 0) why.erase(0, name.size() + 2);
  return DosNameWithHost(*d.pf.fs, name) + ": " + why;
}

// The door's values derived from the configuration's text lines.
void DeriveConfigValues(Door& d) {
  DoorSession& s = d.s;
  const DoorConfig& c = d.cfg;
  s.SwapEnabled = UpperCase(c.SwapOnShell).substr(0, 1) == "Y";
  s.NewFilesScan = Contains(UpperCase(c.NewFilesScan), "Y");
  s.UpdateMailWaiting = Contains(UpperCase(c.UpdateMailWaiting), "Y");
  s.CrcDupCheck = UpperCase(c.CrcDupCheck).substr(0, 1) != "N";
  s.QwkeDefault = QwkeDefaultOn(c);
  s.QwkePackets = s.QwkeDefault;  // until the caller's record says otherwise
  s.SerialPortBase = ParseNumber16(c.SerialPortBase);
  s.SerialPortIrq = ParseNumber16(c.SerialPortIrq);
  s.NodeNumber = ParseNumber16(c.NodeNumber);
  s.SysopTagline = c.SysopTagline.substr(0, 58);
  s.HubTagline = c.HubTagline.substr(0, 58);
  s.Archivers = c.archivers;
  if (!TrimRight(c.NetworkNetId).empty()) {
    for (auto [m, h] : c.translation) {
      // Pairs outside the tables are dropped.
      if (m < 0 || m > kMaxConferences || h < 0 || h > kMaxConferences) continue;
      s.HostToLocal[h] = static_cast<int16_t>(m);
      s.LocalToHost[m] = static_cast<int16_t>(h);
      s.TranslatedConferences.push_back(static_cast<int16_t>(m));
      s.TranslatedCount++;
      d.t.ConferenceFlagged[m] = true;
      d.t.Registered[m] = true;
    }
  }
  s.NetworkMode = !c.NetworkNetId.empty();
  s.PacketName = UpperCase(s.NetworkMode ? c.NetworkNetId : c.BbsNetId);
  s.QwkName = s.PacketName + ".QWK";
  s.RepName = s.PacketName + ".REP";
  s.QwkPath = JoinDos(c.WorkDir, s.QwkName);
  s.RepPath = JoinDos(c.WorkDir, s.RepName);
}

// The defaults of a command-line local session.
void SetLocalDefaults(Door& d) {
  DoorSession& s = d.s;
  s.ConnectSpeedText = "Local";
  s.ConnectSpeed = s.PortSpeed = 38400;
  s.PortSpeedText = "38400";
  s.LocalMode = true;
  s.ColourMode = false;
  s.AnsiCursorControl = true;
  s.CallerName = "SYSOP";
  s.CallerFirstName = "Sysop";
  s.MinutesAllowed = 20;
  s.UserRecordNumber = 1;
  s.LocalDefaults = true;
  s.PageBell = true;
  s.SecurityLevel = 255;
  s.LastDoorDate = s.Today;
}

// The door's own files looked for in HomeDir (the installed copies stand in).
constexpr const char* kDoorFiles[] = {"quilon.men", "quilong.men", "quilon.hlp"};

// HomeDir's copy of a door file, else the installed one when it exists.
std::string DoorFile(Door& d, std::string_view name) {
  std::string home = JoinDos(d.s.HomeDir, name);
  if (d.pf.fs->Exists(home)) return home;
  std::string shipped = std::string(CliDataDir()) + "/" + std::string(name);
  return access(shipped.c_str(), R_OK) == 0 ? shipped : home;
}

// Says which door files HomeDir lacks, on the console, stderr and in the error log.
void ReportMissingDoorFiles(Door& d) {
  for (const char* name : kDoorFiles) {
    const std::string home = JoinDos(d.s.HomeDir, name);
    if (d.pf.fs->Exists(home)) continue;
    const std::string used = DoorFile(d, name);
    const std::string note = "The door's file " + DosNameWithHost(*d.pf.fs, home) + " is missing; " +
                             (used == home ? "nothing is shown in its place." : "showing " + used + " instead.");
    LogError(d, logerr::kFileNotFound, logloc::kStartUpNote, note);
    StartUpNote(d, note, true);
  }
}

// Shows the menu file for the colour mode.
void ShowMenuFile(Door& d) {
  ClearLocalRows(d, 1, 23, 15, 1);
  SendRemote(d, "\f");
  ShowFile(d, DoorFile(d, d.s.ColourMode ? "quilong.men" : "quilon.men"));
}

// Said on the console and in the door log when the door runs as root.
std::string RunningAsRootNote(Door& d) {
  struct stat st {};
  const std::string home = d.pf.fs->Resolve(d.s.HomeDir).hostPath;
  const struct passwd* pw = stat(home.c_str(), &st) == 0 && st.st_uid != 0 ? getpwuid(st.st_uid) : nullptr;
  return "The door runs as root; run it as the BBS's own user" +
         (pw ? " (" + std::string(pw->pw_name) + ", who owns " + home + ")" : std::string()) +
         ". What it makes goes to the owner of each file's directory.";
}

// The log-off of G (and of a command line holding G).
[[noreturn]] void LogOffCommand(Door& d) {
  d.s.LastKey = 'G';
  EndSession(d);
}

// D and U: an empty work directory, the command, the screen redrawn, and the
// log-off when the answer held G.
void RunTransferCommand(Door& d, void (*command)(Door&)) {
  EmptyWorkDir(d);
  command(d);
  DrawStatusLine(d);  // the command may have disturbed the screen
  if (d.s.GoodbyeAfterDownload && !d.s.SessionEnding) LogOffCommand(d);
}

// Clears the work directory left by an earlier session and names, on the
// console, stderr and in the error log, each entry that does not belong there.
void ClearWorkDirAtStart(Door& d) {
  for (const std::string& name : EmptyWorkDir(d)) {
    const std::string message = "The work directory " + d.cfg.WorkDir + " holds " + name +
                                ", which is not a file and does not belong there; it is left alone.";
    if (d.pf.console) {
      d.pf.console->Print("\r\n" + message + "\r\n");
      d.pf.console->Refresh();
    }
    StderrNote(d, message);
    LogError(d, logerr::kBadData, logloc::kWorkDir, message);
  }
}

}  // namespace

// The configuration file name and the /L flag.
CommandLine ParseCommandLine(std::string_view line) {
  CommandLine c;
  std::string upper = UpperCase(line);
  size_t blank = upper.find(' ');
  c.configFileName = blank == std::string::npos ? std::string(line) : upper.substr(0, blank);
  c.local = Contains(upper, "/L");
  return c;
}

// Enters the work directory, creating it when missing. The files the door
// makes there (the caller's packet, his private mail) are its alone: 0600.
bool ValidateWorkDir(Door& d) {
  const std::string& w = d.cfg.WorkDir;
  if (WorkDirRefused(d)) return false;
  DosFs& fs = *d.pf.fs;
  if (!fs.ChangeDrive(UpperChar(w[0]))) return false;
  fs.ChangeDir("\\");
  const bool ok = fs.ChangeDir(w) || fs.MakeDir(w);
  if (ok) fs.SetPrivateDir(fs.Resolve(w).hostPath);
  return ok;
}

// The statistics screen's last door use.
std::string LastDoorUseText(Door& d) {
  std::string date = d.s.LastDoorDate, time = d.s.LastDoorTime;
  if (ParseNumber(time) < 1) time = "12:00";
  if (ParseNumber(date) < 1) date = "910729";
  date.resize(6, '0');
  std::string text = date.substr(2, 2) + "/" + date.substr(4, 2) + "/" + date.substr(0, 2) + " at " + time;
  text += ParseNumber(time) > 11 ? " pm" : " am";
  return text;
}

// The W screen.
void ShowStatistics(Door& d) {
  DoorSession& s = d.s;
  SelectColour(d, Colour::White);
  ShowLine(d, "");
  ShowLine(d, "");
  ShowLine(d, s.CallerFirstName + ",  here are your Quillon Door Statistics");
  std::string archiver;
  if (s.ArchiverIndex >= 1 && s.ArchiverIndex <= int(s.Archivers.size())) {
    archiver = s.Archivers[s.ArchiverIndex - 1].ArchiverName;
  }
  const std::pair<const char*, std::string> rows[] = {
      {"Times entered Quillon :", SignedText(s.TimesEntered)},
      {"Last Date/Time in Door : ", LastDoorUseText(d)},
      {"Archive format to use  : ", archiver},
      {"Packets you Downloaded :", SignedText(s.PacketsDownloaded)},
      {"Packets you Uploaded   :", SignedText(s.PacketsUploaded)},
      {"Msgs Downloaded Today  :", SignedText(s.MessagesToday)},
      {"Maximum Msgs per Day   :", SignedText(s.DailyMessageLimit)},
  };
  for (const auto& [label, value] : rows) {
    SelectColour(d, Colour::Green);
    Show(d, label);
    SelectColour(d, Colour::Yellow);
    ShowLine(d, value);
  }
}

// Start-up steps up to the main menu, in their order.
int StartUp(Door& d, std::string_view commandLine) {
  DoorSession& s = d.s;
  DoorConfig& cfg = d.cfg;
  DateTime now = d.pf.clock->Now();
  s.Today = TwoDigits(now.year % 100) + TwoDigits(now.month) + TwoDigits(now.day);
  const char* comspec = std::getenv("COMSPEC");
  const char* dszlog = std::getenv("DSZLOG");
  s.ComSpec = comspec ? comspec : "";
  s.DszLogName = dszlog ? dszlog : "";
  s.HomeDir = d.pf.fs->CurrentDosPath();
  s.DoorEntryTime = TimeText(d);
  s.LogonTime = s.DoorEntryTime;
  d.out.PageLength = 23;

  s.CommandLine = std::string(commandLine);
  CommandLine cl = ParseCommandLine(commandLine);
  s.ConfigFileName = cl.configFileName;
  if (cl.local) {
    SetLocalDefaults(d);
  } else {
    s.ReadDoorInfo = true;
  }

  s.HostToLocal.fill(-1);
  s.LocalToHost.fill(-1);
  d.t.ConferenceFlagged.fill(false);
  d.t.Registered.fill(false);

  ConfigLoad load = LoadConfig(*d.pf.fs, s.ConfigFileName, ConfigReader::Door, &cfg);
  if (!load.ok) {
    StartUpFailure(d,
                   load.error.empty() ? "The configuration file " + s.ConfigFileName + " cannot be read." : load.error);
    return 1;
  }
  DeriveConfigValues(d);
  for (const std::string& w : load.warnings)
    d.logs.doorLogNotes.push_back("Configuration file " + s.ConfigFileName + " " + w);
  for (const std::string& note : d.logs.environmentNotes) LogError(d, logerr::kBadData, logloc::kStartUpNote, note);
  if (d.logs.runningAsRoot) StartUpNote(d, RunningAsRootNote(d), true);

  LoadNodeConfiguration(d);
  if (!d.bbs.CallerLogPath.empty() && !d.logs.callerLog.Open(*d.pf.fs, d.bbs.CallerLogPath, DosOpenMode::Append)) {
    LogError(d, logerr::kWriteFailed, logloc::kCallerLog, OpenFailure(d, d.bbs.CallerLogPath, d.logs.callerLog));
  }
  if (!d.out.textFile.Open(*d.pf.fs, JoinDos(cfg.BbsDir, "quiltext"), DosOpenMode::Read)) {
    LogError(d, logerr::kFileNotFound, logloc::kTextFile,
             OpenFailure(d, JoinDos(cfg.BbsDir, "quiltext"), d.out.textFile));
  }

  if (s.ReadDoorInfo) {
    std::string error;
    if (!LoadDoorInfo(d, &error)) {
      LogError(d, logerr::kFileNotFound, logloc::kDoorInfo, error);
      StartUpFailure(d, error + " The door cannot serve the caller.");
      return 1;
    }
    if (!s.LocalMode && (!d.pf.line || !d.pf.line->IsOpen())) {
      // Without the line the session ends at its first input, as after carrier loss.
      LogError(d, logerr::kFileNotFound, logloc::kCallerLine, DoorSerialState().lastError);
      d.pf.console->Print("The caller's line COM" + std::to_string(s.ComPort) + " cannot be opened.\r\n");
    }
  }
  if (std::string why = OpenWatch(d); !why.empty()) {
    LogError(d, logerr::kWriteFailed, logloc::kStartUpNote, why);
    StartUpNote(d, why);
  }
  if (s.LocalMode) s.DailyMessageLimit = 10000;
  if (!s.ReadDoorInfo) ToggleColour(d);

  DrawStatusLine(d);
  SelectColour(d, Colour::Green);
  ShowLine(d, "");
  ShowLine(d, std::string(32, ' ') + "Q u i l l o n");
  SelectColour(d, Colour::Cyan);
  ShowLine(d, std::string(34, ' ') + "Version 4.2");

  SelectColour(d, Colour::Red);
  Show(d, "Initializing...");
  int32_t greetingEnd = (SecondsOfDay(d.pf.clock->Now()) + 1) % 86400;

  LoadConferenceFile(d);
  if (!LoadUserRecord(d)) {
    const std::string users = JoinDos(cfg.BbsDir, "users");
    const std::string why = DosOpenProblem(*d.pf.fs, users, true);
    const std::string named = DosNameWithHost(*d.pf.fs, users);
    const std::string problem = why.empty()
                                    ? "The caller's user record " + std::to_string(uint16_t(s.UserRecordNumber)) +
                                          " lies beyond the end of the users file " + named + "."
                                    : "The users file " + named + " cannot be opened: " + why + ".";
    const int error = why.empty()              ? logerr::kRecordMissing
                      : d.pf.fs->Exists(users) ? logerr::kReadFailed
                                               : logerr::kFileNotFound;
    LogError(d, error, logloc::kUserRecord, problem);
    ShowLine(d, "");
    ShowLine(d, "Your user record cannot be found; please tell the sysop.");
    StartUpFailure(d, problem);
    d.logs.callerLog.Close();
    DoorClosePort(d, false);
    return 1;
  }
  BuildConferenceList(d);
  LoadUserStatistics(d);
  s.TimesEntered++;
  if (s.LastDoorDate.empty()) s.LastDoorDate = "810601";

  SelectColour(d, Colour::Green);
  ShowLine(d, "");
  Show(d, "Checking for new Bulletins...");
  FindNewBulletins(d);

  if (SecondsOfDay(d.pf.clock->Now()) < greetingEnd) DoorSleep(d, 1000);
  ShowLine(d, " ");
  ReportMissingDoorFiles(d);
  ShowStartUpNotes(d);  // before the pause, so the sysop can read them
  if (!s.ExpertMode || s.LocalMode) PressEnter(d);

  if (!ValidateWorkDir(d)) {
    d.logs.workDirRefused = true;
    LogError(d, logerr::kPathNotFound, logloc::kWorkDir,
             d.logs.workGuard.refused ? d.logs.workGuard.reason : d.cfg.WorkDir + ": " + d.pf.fs->LastError());
    SelectColour(d, Colour::Yellow);
    ShowLine(d, "");
    ShowLine(d, "");
    ShowLine(d, "   Please leave the sysop a (C)omment and inform him his specified work ");
    ShowLine(d, "   directory cannot be created.   Thanks!");
    PressEnter(d);
    EndSession(d);
  }
  ClearWorkDirAtStart(d);

  if (!d.logs.doorLog.Open(*d.pf.fs, JoinDos(s.HomeDir, "QUILON.LOG"), DosOpenMode::Append)) {
    const std::string why = OpenFailure(d, JoinDos(s.HomeDir, "QUILON.LOG"), d.logs.doorLog);
    LogError(d, logerr::kWriteFailed, logloc::kDoorLog, why);
    StartUpNote(d, "The door log cannot be opened: " + why);
  }
  DoorLogLine(d, s.CallerName + " entered QUILON at " + TimeText(d) + " on " + DateTextLong(d));
  if (d.logs.runningAsRoot) DoorLogLine(d, RunningAsRootNote(d));
  for (const std::string& note : d.logs.doorLogNotes) DoorLogLine(d, note);
  DoorLogLine(d, std::string(79, '*'));
  return 0;
}

// Reads a command and dispatches it until the session ends.
void MainMenu(Door& d) {
  DoorSession& s = d.s;
  bool showMenu = false;  // after "?" and "M"; always when not in expert mode
  for (;;) {
    // A command whose prompt ended the session (idle, carrier, time) draws no menu after it.
    if (s.SessionEnding) {
      s.AbnormalExit = true;
      EndSession(d);
    }
    d.pf.console->PrintLineEnd();
    if (showMenu || !s.ExpertMode) ShowMenuFile(d);
    showMenu = false;
    s.GoodbyeAfterDownload = false;
    SelectColour(d, Colour::White);
    d.in.TypeAhead.clear();

    s.OutputLine = "\x1b[0m";
    ShowTimeLeft(d);
    SelectColour(d, Colour::White);
    Show(d, "Quillon");
    SelectColour(d, Colour::Cyan);
    ShowTextRecord(d, 35, TextRoute::SetShow, 1);

    WatchDoing(d, "main menu");
    std::string answer = ReadAnswer(d, 3, true);
    WatchDoing(d, MenuCommandDoing(s.LastKey));
    s.NetUploadRequest = false;
    s.NetDownloadRequest = false;
    if (s.SessionEnding) {
      s.AbnormalExit = true;
      EndSession(d);
    }
    if (Contains(answer, "G")) s.GoodbyeAfterDownload = true;
    if (s.NetworkMode && !answer.empty()) {
      if (answer[0] == 'U') s.NetUploadRequest = true;
      if (answer[0] == 'D') s.NetDownloadRequest = true;
    }

    switch (s.LastKey) {
      case 'W':
        ShowStatistics(d);
        PressEnter(d);
        break;
      case 'C':
        CallerConfigurationMenu(d);
        DrawStatusLine(d);  // the command may have disturbed the screen
        break;
      case 'G':
        LogOffCommand(d);
      case 'X':
        s.ExpertMode = !s.ExpertMode;
        break;
      case 'D':
        RunTransferCommand(d, BuildAndOfferPacket);
        break;
      case 'U':
        RunTransferCommand(d, ReceivePacket);
        break;
      case 'Q':
        EndSession(d);
      case 'M':
        ToggleColour(d);
        showMenu = true;
        break;
      case 'H':
        ShowFile(d, DoorFile(d, "quilon.hlp"));
        PressEnter(d);
        break;
      case '?':
        showMenu = true;
        break;
      case 'R':
        RestorePointers(d);
        DrawStatusLine(d);  // the command may have disturbed the screen
        break;
      case 'O':
        d.in.ChatState = Chat::PageRequested;
        PageSysop(d);
        break;
      default:
        break;
    }
  }
}

// Start-up and menu; the status EndSession ends with.
int RunDoor(Door& d, std::string_view commandLine) {
  try {
    int rc = StartUp(d, commandLine);
    if (rc != 0) return rc;
    MainMenu(d);
  } catch (const DoorExit& e) {
    return e.status;
  }
}

// The program: the real platform, then RunDoor.
int DoorMain(int argc, char** argv) {
  static const char kUsage[] =
      "Usage: quilon <configuration file> [/L]\n"
      "       quilon --check <configuration file>\n"
      "       quilon --watch [NODE]\n"
      "The offline-mail (QWK) door. The BBS starts it with the node's configuration\n"
      "file after writing PCBOARD.SYS; /L runs a local session at the console.\n"
      "  --check   report on the setup the configuration describes (OK, WARN, FAIL\n"
      "            per line; exit 0, 1 or 2); writes nothing\n"
      "  --help    this text\n"
      "  --version the program's version\n"
      "  --watch   list the running nodes; with NODE, watch and join it (Ctrl-] ends)\n"
      "Environment: QUILON_DRIVES (the drive map), QUILON_COM1..4 (the caller's line),\n"
      "QUILON_CONSOLE and QUILON_CONSOLE_TERM (the sysop's console), QUILON_CHARSET\n"
      "(utf-8 for a caller in UTF-8), QUILON_WATCH_DIR (the watch sockets),\n"
      "QUILON_LANDLOCK (off: the programs that take a caller's data run unconfined).\n"
      "See quilon(1).\n";
  if (argc >= 2 && std::string_view(argv[1]) == "--check")
    return argc == 3 ? CheckMain(argv[2]) : CliUsageError("quilon", kUsage);
  if (int rc = CliStandardOptions(argc, argv, "quilon", kUsage); rc >= 0) return rc;
  if (argc < 2) return CliUsageError("quilon", kUsage);
  // From here a SIGHUP or SIGTERM is the caller's hang-up: the session ends
  // through EndSession like a dropped line, never by the signal itself.
  InstallHangupSignals();
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  // The home directory is where the door starts: one that is gone is no home.
  std::string cwdError;
  const std::string cwd = StartDirectory(&cwdError);
  if (cwd.empty()) {
    if (!StderrMayReachCaller()) std::fprintf(stderr, "quilon: %s\n", cwdError.c_str());
    return 1;
  }
  std::string driveError;
  DriveMap map = DriveMap::FromEnvironment(cwd, &driveError);

  DosFs fs(map, cwd);
  SystemClock clock;
  PollWaiter waiter;
  SpawnRunner runner;
  LocalConsoleOptions consoleOptions;
  consoleOptions.stdioIsCallerLine = SerialLineUsesStdio();
  LocalConsole local = OpenLocalConsole(consoleOptions);

  // Watchers see every render of the console and type as at its keyboard.
  WatchServer watch;
  WatchKeyboard keyboard(*local.keyboard, watch);
  local.console->SetMirror(&watch);

  auto door = std::make_unique<Door>();
  // With the caller on the standard streams, stderr may well be the caller's
  // line too: the sysop's notes go only to the console and the error log then.
  door->logs.stderrForCaller = StderrMayReachCaller();
  door->logs.stderrLive = local.headless || !isatty(2);
  door->logs.runningAsRoot = geteuid() == 0;
  for (const std::string* note : {&driveError, &local.message}) {
    if (note->empty()) continue;
    StartUpNote(*door, *note, true);
    door->logs.environmentNotes.push_back(*note);  // for the error log, once its directory is known
  }
  door->pf.clock = &clock;
  door->pf.console = local.console.get();
  door->pf.keyboard = &keyboard;
  door->pf.watch = &watch;
  door->pf.waiter = &waiter;
  door->pf.fs = &fs;
  door->pf.runner = &runner;
  int status = RunDoor(*door, commandLine);
  watch.Close();  // the socket goes with the session
  local.console->SetMirror(nullptr);
  std::string error = door->logs.startupError;
  std::vector<std::string> notes = std::move(door->logs.startupNotes);
  door.reset();
  local = LocalConsole();  // the terminal is given back before the messages
  for (const std::string& note : notes) std::fprintf(stderr, "quilon: %s\n", note.c_str());
  // A start-up failure is on the console (and where it can be, in the error log) already.
  if (!error.empty() && !StderrMayReachCaller()) {
    std::fprintf(stderr, "quilon: %s\n", error.c_str());
    CliNoteUnsetDriveMap("quilon", cwd);
  }
  return status;
}

}  // namespace qln
