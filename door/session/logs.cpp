// logs.cpp - LogState: the caller's time, the end of every session, the door
// log, the BBS caller log and the error log.
#include "door/session/logs.h"

#include <cstdio>
#include <set>
#include <vector>

#include "common/conffile.h"
#include "common/text.h"
#include "door/door.h"
#include "door/serial/doorport.h"
#include "door/serial/line.h"
#include "door/session/doorinfo.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dosfs.h"
#include "platform/workdir.h"

namespace qln {

// dir + "\\" + name, without doubling a trailing backslash.
std::string JoinDos(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  out += name;
  return out;
}

// HH:MM:SS now.
std::string TimeText(Door& d) {
  DateTime t = d.pf.clock->Now();
  return TwoDigits(t.hour) + ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second);
}

// MM-DD-YYYY now.
std::string DateTextLong(Door& d) {
  DateTime t = d.pf.clock->Now();
  return TwoDigits(t.month) + "-" + TwoDigits(t.day) + "-" + std::to_string(t.year);
}

// MM-DD-YY now.
std::string DateTextShort(Door& d) {
  DateTime t = d.pf.clock->Now();
  return TwoDigits(t.month) + "-" + TwoDigits(t.day) + "-" + TwoDigits(t.year % 100);
}

// Minutes since LogonTime (the minute in progress counts) and minutes left.
void ComputeTime(Door& d, bool withMinutesLeft) {
  DoorSession& s = d.s;
  std::string logon = s.LogonTime + "     ";
  int h0 = int(ParseNumber(logon.substr(0, 2))), m0 = int(ParseNumber(logon.substr(3, 2)));
  DateTime now = d.pf.clock->Now();
  int h1 = now.hour, m1 = now.minute;
  int m, h;
  if (m1 >= m0) {
    m = m1 - m0;
  } else {
    m = m1 - m0 + 60;
    h0 += 1;
  }
  h = h1 >= h0 ? h1 - h0 : h1 - h0 + 24;
  s.MinutesInDoor = static_cast<int16_t>(60 * h + m + 1);
  if (withMinutesLeft) {
    s.MinutesLeft =
        static_cast<int16_t>(s.MinutesAllowed - (s.MinutesInDoor + s.MinutesUsedBefore - s.MinutesCredited));
  }
}

// Pads the caller log's line to 62 characters, then CR LF.
void CloseCallerLogLine(Door& d) {
  DosFile& log = d.logs.callerLog;
  if (!log.IsOpen()) return;
  int64_t len = log.Length();
  int k = len < 0 ? 0 : int(len % 64);
  std::string tail;
  if (k > 1 && k < 62) tail.assign(62 - k, ' ');
  tail += "\r\n";
  log.Append(tail);
}

// Text to the caller log, no line end.
void CallerLogWrite(Door& d, std::string_view text) {
  if (d.logs.callerLog.IsOpen()) d.logs.callerLog.Append(text);
}

// One line to QUILON.LOG.
void DoorLogLine(Door& d, std::string_view text) {
  if (!d.logs.doorLog.IsOpen()) return;
  std::string line(text);
  line += "\r\n";
  d.logs.doorLog.Append(line);
}

namespace {

// How the session came to its end, for the door log's exit line (G and Q
// the classic lines; carrier loss, the idle time-out, the time used up and
// the sysop's F7 and F8 lines of their own).
std::string_view SessionEndHow(const DoorSession& s) {
  if (s.SessionEnding) {
    switch (s.EndCause) {
      case SessionEndCause::IdleTimeOut:
        return " timed out (idle too long) in QUILON";
      case SessionEndCause::TimeUsedUp:
        return " used up the time allowed in QUILON";
      case SessionEndCause::CarrierLost:
      case SessionEndCause::None:
        break;
    }
    return " lost carrier in QUILON";
  }
  if (s.AbnormalExit) return " logged off by the sysop (F7) from QUILON";
  if (s.GoodbyeAfterDownload || s.LastKey == 'G') return " logging off BBS from QUILON";
  if (s.LastKey == 'Q') return " quiting QUILON back to Larkspur";
  return " sent back to Larkspur by the sysop (F8) from QUILON";
}

}  // namespace

// A start-up warning on stderr, now or once the terminal is given back.
void StderrNote(Door& d, const std::string& message) {
  if (d.logs.stderrForCaller) return;
  if (d.logs.stderrLive)
    std::fprintf(stderr, "quilon: %s\n", message.c_str());
  else
    d.logs.startupNotes.push_back(message);
}

// A start-up warning on stderr and, when asked or stderr cannot carry it, later on the console.
void StartUpNote(Door& d, const std::string& message, bool onConsole) {
  StderrNote(d, message);
  if (onConsole || d.logs.stderrForCaller) d.logs.consoleNotes.push_back(message);
}

// The console's start-up warnings, local only.
void ShowStartUpNotes(Door& d) {
  if (!d.pf.console) return;
  for (const std::string& note : d.logs.consoleNotes) d.pf.console->Print(note + "\r\n");
  d.logs.consoleNotes.clear();
}

// One line to the error log: error, location, time and date.
void LogError(Door& d, int error, int location, std::string_view detail) {
  std::string line = SignedTextBlank(error);
  line.append(14 - line.size() % 14, ' ');  // to the next 14-column print zone
  line += SignedTextBlank(location) + " at " + TimeText(d) + " on " + DateTextLong(d);
  if (!detail.empty()) line += "  " + std::string(detail);
  line += "\r\n";
  DosFile f;
  if (f.Open(*d.pf.fs, JoinDos(d.cfg.NodeDir, "qlnerr.txt"), DosOpenMode::Append)) f.Append(line);
}

// The real host directory of a DOS name; empty when it cannot be mapped.
std::string RealDirOf(Door& d, std::string_view dosName) {
  if (TrimRight(dosName).empty()) return {};
  DosResolved r = d.pf.fs->Resolve(TrimRight(dosName));
  return r.ok ? WorkRealPath(r.hostPath) : std::string();
}

// The directories the work directory must neither be nor hold: the node's,
// the BBS's, the door's own, the packet directories, every message base's,
// and those of the other BBS files the door reads (HELLO/NEWS/GOODBYE, the
// protocol file, the caller log, bulletins, file listings), which clearing
// would delete too. Each with its DOS name, for the error log.
std::vector<std::pair<std::string, std::string>> GuardedDirs(Door& d) {
  std::set<std::string> dos = {d.cfg.NodeDir, d.cfg.BbsDir, d.s.HomeDir, d.cfg.RepDir, d.cfg.QwkDir};
  std::vector<std::string> files = {d.cfg.HelloFile,        d.cfg.NewsFile,      d.cfg.GoodbyeFile,
                                    d.cfg.ProtocolDataFile, d.bbs.CallerLogPath, d.bbs.UploadListing};
  files.insert(files.end(), d.bbs.BulletinList.begin(), d.bbs.BulletinList.end());
  for (const std::string& entry : d.bbs.DirectoryList) files.push_back(TrimRightBlankNul(entry.substr(0, 30)));
  for (const std::string& file : files)
    if (!TrimRightBlankNul(file).empty()) dos.insert(DosSplitName(TrimRightBlankNul(file)).first);
  ConferenceFile& conferences = d.bbs.conferenceFile;
  ConferencePass pass(conferences);
  std::string last;  // conferences side by side mostly share their bases' directory
  for (int c = 0; conferences.IsOpen() && c < conferences.Count() && c <= kMaxConferences; ++c) {
    const std::string file = TrimRight(conferences.MessageFileOf(c));
    if (file.empty()) continue;
    std::string dir = DosSplitName(file).first;
    if (dir == last) continue;
    dos.insert(dir);
    last = std::move(dir);
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& name : dos) {
    std::string real = RealDirOf(d, name);
    if (!real.empty()) out.emplace_back(std::move(real), name);
  }
  return out;
}

// The work directory rules: longer than 3 characters, and, as a real host
// directory, neither one of the guarded directories nor an ancestor of one
// (every spelling of them: case, "\.", "..", a trailing backslash, links).
bool WorkDirRefused(Door& d) {
  const std::string& w = d.cfg.WorkDir;
  WorkDirGuard& g = d.logs.workGuard;
  if (g.checked && g.forText == w) return g.refused;
  g = WorkDirGuard{true, w, true, {}, w + " is too short", {}};
  if (w.size() <= 3) return true;
  g.host = RealDirOf(d, w);
  g.reason = w + " cannot be mapped to a host directory";
  if (g.host.empty()) return true;
  const std::vector<std::pair<std::string, std::string>> guarded = GuardedDirs(d);
  for (const auto& entry : guarded) g.guarded.push_back(entry.first);
  for (const auto& [dir, name] : guarded) {
    g.reason = w + " (" + g.host + ") is or holds " + name;
    if (WorkPathHolds(g.host, dir)) return true;
  }
  g.reason.clear();
  g.refused = false;
  return false;
}

// Deletes the files and links of the work directory, judged by lstat: a link
// is removed, never followed. What else is there stays (start-up names it).
std::vector<std::string> EmptyWorkDir(Door& d, std::initializer_list<std::string_view> keep) {
  // A refused work directory (a drive's root, the node or BBS directory) is never emptied.
  const std::string host = WorkDirHost(d);
  if (host.empty()) return {};
  std::vector<std::string> names;
  for (std::string_view name : keep) {
    if (name.empty()) continue;
    const DosResolved r = d.pf.fs->Resolve(name);
    if (r.ok) names.push_back(DosSplitName(r.hostPath).second);
  }
  return WorkClear(host, names).kept;
}

// The work directory as a real host path, once it passed the guard.
std::string WorkDirHost(Door& d) {
  if (d.logs.workDirRefused || WorkDirRefused(d)) return {};
  return d.logs.workGuard.host;
}

// The one end of every session (see logs.h).
void EndSession(Door& d) {
  DoorSession& s = d.s;
  d.logs.ending = true;
  DoorLogLine(d, s.CallerName + std::string(SessionEndHow(s)) + " at " + TimeText(d));
  DoorLogLine(d, std::string(79, '*'));
  EmptyWorkDir(d);
  ComputeTime(d);
  if (!s.DszLogName.empty()) d.pf.fs->Delete(s.DszLogName);
  if (!s.LocalDefaults) SaveUserStatistics(d);
  if (s.NetworkMode) SaveNetworkPointers(d);
  if (!s.AbnormalExit) {
    SelectColour(d, Colour::Green);
    ShowLine(d, "");
    ShowLine(d, "Minutes Used:" + SignedText(s.MinutesInDoor));
    SelectColour(d, Colour::White);
    ShowLine(d, s.CallerFirstName + ", thanks for using  Q u i l l o n");
    SelectColour(d, Colour::Cyan);
  }
  if (s.AbnormalExit || s.GoodbyeAfterDownload) {
    s.LastKey = 'G';
    s.LogOff = true;
  } else {
    s.LogOff = false;
  }
  if (!SaveUserRecord(d)) LogError(d, logerr::kWriteFailed, logloc::kUserRecordWrite);
  d.user.files.Close();

  if (s.LastKey == 'G') {
    std::string goodbye = d.cfg.GoodbyeFile;
    if (s.ColourMode && !goodbye.empty() && d.pf.fs->Exists(goodbye + "G")) goodbye += "G";
    if (!s.AbnormalExit) ShowFile(d, goodbye);
    if (RemoteActive(d)) DoorHangUp(d);
    if (!s.LocalDefaults) {
      if (!WriteDoorInfoLogoff(d)) LogError(d, logerr::kWriteFailed, logloc::kDoorInfoWrite);
      CallerLogWrite(d, "      Minutes Used:" + SignedTextBlank(s.MinutesInDoor));
      CloseCallerLogLine(d);
      DateTime now = d.pf.clock->Now();
      CallerLogWrite(d, DateTextShort(d) + " (" + TwoDigits(now.hour) + ":" + TwoDigits(now.minute) + ") (" +
                            PlainNumber(s.NodeNumber) + ") " + TrimRight(s.CallerName) +
                            (s.AbnormalExit ? " Off Abnormally" : " Off Normally"));
      CloseCallerLogLine(d);
      CallerLogWrite(d, std::string(62, '*') + "\r\n");
    }
  } else {
    Show(d, "\r\nReturning you now to Larkspur: ");
    SelectColour(d, Colour::Red);
    ShowLine(d, d.cfg.BbsName);
    SendRemote(d, "\x1b[0m");
    if (!s.LocalDefaults && !WriteDoorInfoCredit(d)) {
      LogError(d, logerr::kWriteFailed, logloc::kDoorInfoWrite);
    }
  }
  d.logs.callerLog.Close();
  d.logs.doorLog.Close();
  d.out.textFile.Close();
  DoorClosePort(d, false);
  if (d.pf.console) d.pf.console->Refresh();
  throw DoorExit{0};
}

}  // namespace qln
