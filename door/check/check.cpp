// check.cpp - quilon --check (see check.h): every finding one line, nothing written.
#include "door/check/check.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "common/cli.h"
#include "common/conffile.h"
#include "common/config.h"
#include "common/mbf.h"
#include "common/msgbase.h"
#include "common/text.h"
#include "door/bbsdata/bbsconfig.h"
#include "door/door.h"
#include "door/session/doorinfo.h"
#include "door/upload/upload.h"
#include "platform/command.h"
#include "platform/confine.h"
#include "platform/dosfile.h"
#include "platform/dosfs.h"
#include "platform/fstype.h"
#include "platform/watch.h"

namespace qln {

// Checks a door's set-up and reports what callers would run into: CheckMain maps the drives from
// the environment, CheckSetup runs the checks in turn, and the report is printed and condensed
// into a return value. The checks share a CheckReport, which collects the findings in order, and a
// Door that carries the file system, the configuration and the conference file. The configuration
// is loaded before the checks that use its paths, and a failed load ends the run.
// CheckConferenceFiles opens the conference file and returns the count on which the checks of the
// users files and the message bases depend.
void CheckReport::Add(CheckLevel level, std::string text) { lines.push_back({level, std::move(text)}); }

// Each comparison adds 0 or 1. Status and Format both count through here, so the return value and
// the summary line cannot disagree.
int CheckReport::Count(CheckLevel level) const {
  int n = 0;
  for (const CheckLine& l : lines) n += l.level == level;
  return n;
}

// The worst level decides: one failure among three warnings gives 2, warnings alone give 1, and a
// report of OK lines, or an empty one, gives 0.
int CheckReport::Status() const { return Count(CheckLevel::Fail) ? 2 : Count(CheckLevel::Warn) ? 1 : 0; }

// The level marks are padded to five characters so that the texts line up. The summary's ending
// follows the same order of severity as Status: with 2 warnings and 1 failure it reads "2
// warnings, 1 failure: callers will meet the failures above.", and the remark about warnings
// appears when there is no failure.
std::string CheckReport::Format() const {
  std::string out;
  for (const CheckLine& l : lines) {
    out += l.level == CheckLevel::Ok ? "OK   " : l.level == CheckLevel::Warn ? "WARN " : "FAIL ";
    out += l.text + "\n";
  }
  const int w = Count(CheckLevel::Warn), f = Count(CheckLevel::Fail);
  out += "Summary: " + std::to_string(Count(CheckLevel::Ok)) + " OK, " + std::to_string(w) +
         (w == 1 ? " warning, " : " warnings, ") + std::to_string(f) + (f == 1 ? " failure" : " failures") +
         (f   ? ": callers will meet the failures above."
          : w ? ": the door works; see the warnings."
              : ".") +
         "\n";
  return out;
}

namespace {

// The user the door runs as: the owner of its home directory. Judged
// against when the check itself runs as root.
struct CheckDoorUser {
  bool known = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  std::string name;
};
CheckDoorUser gDoorUser;
std::map<std::string, std::vector<std::string>> gListings;  // directory -> its names, read once per check

// Notes the home directory's owner as the door's user.
void CheckNoteDoorUser(const std::string& homeHost) {
  gDoorUser = CheckDoorUser();
  struct stat st {};
  if (stat(homeHost.c_str(), &st) != 0) return;
  gDoorUser.known = true;
  gDoorUser.uid = st.st_uid;
  gDoorUser.gid = st.st_gid;
  const struct passwd* pw = getpwuid(st.st_uid);
  gDoorUser.name = pw ? pw->pw_name : std::to_string(st.st_uid);
  int n = 64;
  gDoorUser.groups.resize(size_t(n));
  if (pw && getgrouplist(pw->pw_name, pw->pw_gid, gDoorUser.groups.data(), &n) < 0 && n > 64) {
    gDoorUser.groups.resize(size_t(n));
    getgrouplist(pw->pw_name, pw->pw_gid, gDoorUser.groups.data(), &n);
  }
  gDoorUser.groups.resize(pw ? size_t(std::max(n, 0)) : 0);
  gDoorUser.groups.push_back(st.st_gid);
}

// Other entries of a host file's directory that its DOS name reaches as well
// (CONF3 and Conf3): the door takes one of them, the BBS perhaps the other.
std::vector<std::string> CheckTwins(const std::string& hostPath) {
  std::vector<std::string> out;
  const size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) return out;
  const std::string dir = slash == 0 ? "/" : hostPath.substr(0, slash), base = hostPath.substr(slash + 1);
  auto it = gListings.find(dir);
  if (it == gListings.end()) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
      while (const dirent* e = readdir(d)) names.emplace_back(e->d_name);
      closedir(d);
    }
    it = gListings.emplace(dir, std::move(names)).first;
  }
  for (const std::string& n : it->second)
    if (n != base && DosSameName(n, base)) out.push_back(dir + "/" + n);
  return out;
}

// What the file system says about one name.
struct CheckProbe {
  std::string label;     // "C:\PCB\users (/srv/bbs/c/PCB/users)"
  std::string host;      // empty when the name cannot be mapped
  std::string mapError;  // why it cannot
  bool exists = false, isDir = false, readable = false, writable = false;
  int64_t size = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  std::vector<std::string> twins;  // other host names the DOS name reaches
};

// Stats a DOS (or host) name for the user running the check.
CheckProbe CheckProbeName(const DosFs& fs, std::string_view name) {
  CheckProbe p;
  p.label = DosNameWithHost(fs, name);
  DosResolved r = fs.Resolve(name);
  if (!r.ok) {
    p.mapError = r.error;
    return p;
  }
  p.host = r.hostPath;
  struct stat st {};
  if (stat(p.host.c_str(), &st) != 0) return p;
  p.exists = true;
  p.isDir = S_ISDIR(st.st_mode);
  p.size = st.st_size;
  p.uid = st.st_uid;
  p.gid = st.st_gid;
  p.mode = st.st_mode & 07777;
  const int search = p.isDir ? X_OK : 0;
  p.readable = access(p.host.c_str(), R_OK | search) == 0;
  p.writable = access(p.host.c_str(), W_OK | search) == 0;
  // Root may write anything; the door should not run as root, so a file that
  // nobody else may write counts as unwritable then.
  if (geteuid() == 0 && (p.mode & 0222) == 0) p.writable = false;
  p.twins = CheckTwins(p.host);
  return p;
}

// Whether the door's user has the access bits need (4 read, 2 write, 1
// search) to a name of owner uid, group gid and mode, by the mode.
bool CheckDoorUserHas(uid_t uid, gid_t gid, mode_t mode, mode_t need) {
  const CheckDoorUser& u = gDoorUser;
  if (u.uid == 0) return true;
  mode_t bits = mode & 07;
  if (uid == u.uid)
    bits = (mode >> 6) & 07;
  else if (std::find(u.groups.begin(), u.groups.end(), gid) != u.groups.end())
    bits = (mode >> 3) & 07;
  return (bits & need) == need;
}

// Whether the door's user may write a probed name by its mode (and enter it, a directory).
bool CheckDoorUserMay(const CheckProbe& p) { return CheckDoorUserHas(p.uid, p.gid, p.mode, p.isDir ? 3 : 2); }

// "user bbs" for a uid, the number when it has no name.
std::string CheckUserName(uid_t uid) {
  // The result points into storage that the library owns and may reuse at the next lookup, so the
  // name is copied into a string at once.
  const struct passwd* pw = getpwuid(uid);
  return pw ? std::string(pw->pw_name) : std::to_string(uid);
}

// "bbs" for a gid, the number when it has no name.
std::string CheckGroupName(gid_t gid) {
  const struct group* gr = getgrgid(gid);
  return gr ? std::string(gr->gr_name) : std::to_string(gid);
}

// The owner, group and mode of a probed name, for a refusal.
std::string CheckOwnership(const CheckProbe& p) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", unsigned(p.mode));
  return "owned by " + CheckUserName(p.uid) + ":" + CheckGroupName(p.gid) + ", mode " + mode + "; checked as " +
         CheckUserName(geteuid());
}

// A file, or a directory without the sticky bit, that every user of the
// machine may write: any of them could change what the door reads there (a
// protocol or configuration file names the programs it runs, as the door's
// user), or put his own file in place of the door's.
void CheckOpenToAll(CheckReport& r, const std::string& head, const CheckProbe& p) {
  if (!(p.mode & S_IWOTH) || (p.isDir && (p.mode & S_ISVTX))) return;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", unsigned(p.mode & 07777));
  r.Add(CheckLevel::Warn, head + " may be written by every user of this machine (mode " + mode +
                              "): any of them could change what the door reads and runs from it; chmod o-w " + p.host);
}

// The warnings a usable name may still need: another name the same DOS name
// reaches, one that every user may write, and (checked as root) an owner
// that keeps the door's user out.
void CheckProbeNotes(CheckReport& r, const std::string& head, const CheckProbe& p, bool written) {
  CheckOpenToAll(r, head, p);
  for (const std::string& twin : p.twins)
    r.Add(CheckLevel::Warn, head + ": the same DOS name also reaches " + twin + "; the door uses " + p.host +
                                ": rename or remove the other");
  if (written && geteuid() == 0 && gDoorUser.known && !CheckDoorUserMay(p))
    r.Add(CheckLevel::Warn, head + " is " + CheckOwnership(p) + ": the door running as " + gDoorUser.name +
                                " (the home directory's owner) cannot write it; give it to that user: chown " +
                                gDoorUser.name + ": " + p.host);
}

// Sets the level of a name that is missing or cannot be mapped: Required fails, Optional warns. In
// CheckPath a wrong type or refused access fails under either.
enum class Need { Required, Optional };
// ReadWrite asks for write access on top of read access; a file that can be written but not read
// is still refused.
enum class Access { Read, ReadWrite };

// Checks one directory or file: there, of the right type, readable, and
// writable where the door writes. Returns the probe (exists only when usable).
CheckProbe CheckPath(CheckReport& r, const DosFs& fs, const std::string& what, std::string_view name, bool directory,
                     Need need, Access access, const std::string& missingNote = "") {
  CheckProbe p = CheckProbeName(fs, name);
  const std::string head = what + " " + p.label;
  const CheckLevel missingLevel = need == Need::Required ? CheckLevel::Fail : CheckLevel::Warn;
  if (!p.mapError.empty()) {
    r.Add(missingLevel, head + ": " + p.mapError);
  } else if (!p.exists) {
    r.Add(missingLevel, head + " is missing" + (missingNote.empty() ? "" : "; " + missingNote));
  } else if (p.isDir != directory) {
    r.Add(CheckLevel::Fail, head + (directory ? " is not a directory" : " is a directory"));
    p.exists = false;
  } else if (!p.readable) {
    r.Add(CheckLevel::Fail, head + " cannot be read: " + CheckOwnership(p));
    p.exists = false;
  } else if (access == Access::ReadWrite && !p.writable) {
    r.Add(CheckLevel::Fail, head + " cannot be written: " + CheckOwnership(p));
    p.exists = false;
  } else {
    r.Add(CheckLevel::Ok, head + (directory ? "" : " (" + std::to_string(p.size) + " bytes)"));
    CheckProbeNotes(r, head, p, access == Access::ReadWrite);
  }
  return p;
}

// A file the door appends to or creates: writable when there, else its
// directory must let the door create it.
CheckProbe CheckAppendedFile(CheckReport& r, const DosFs& fs, const std::string& what, std::string_view name,
                             Need need) {
  CheckProbe p = CheckProbeName(fs, name);
  if (p.exists || !p.mapError.empty()) return CheckPath(r, fs, what, name, false, need, Access::ReadWrite);
  CheckProbe up = CheckProbeName(fs, DosSplitName(name).first);
  if (up.exists && up.isDir && up.writable) {
    r.Add(CheckLevel::Ok, what + " " + p.label + " is not there yet; the door creates it");
    up.twins.clear();  // the directory's own line names those, and one every user may write
    up.mode &= ~S_IWOTH;
    CheckProbeNotes(r, what + " " + p.label + ": its directory " + up.label, up, true);
  } else
    r.Add(need == Need::Required ? CheckLevel::Fail : CheckLevel::Warn,
          what + " " + p.label + " cannot be created in " + up.label +
              (up.exists ? ": " + CheckOwnership(up) : ": no such directory"));
  return p;
}

// ASCII letters in lower case.
std::string CheckLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// The first word of a command line.
std::string CheckFirstWord(std::string_view command) {
  std::string c = TrimLeft(command);
  // Without a blank, find returns npos and substr takes the whole string; a blank command gives an
  // empty word, which CheckProgram reports.
  return c.substr(0, c.find(' '));
}

// The words after the first that are neither options nor an option's value
// (lrzsz's options that take one: -B -l -L -m -M -s -t -w and the long ones).
int CheckFileArguments(std::string_view command) {
  // Options whose value is the next word. A value joined on with "=" is part of the option's own
  // word, which does not match an entry here, so nothing after it is skipped.
  static const std::set<std::string> kValued = {"-B",
                                                "-l",
                                                "-L",
                                                "-m",
                                                "-M",
                                                "-s",
                                                "-t",
                                                "-w",
                                                "--bufsize",
                                                "--delay-startup",
                                                "--errors",
                                                "--min-bps",
                                                "--min-bps-time",
                                                "--stop-at",
                                                "--timeout",
                                                "--windowsize"};
  int n = 0;
  bool skipValue = false;
  std::vector<std::string> words;
  std::string c(command), word;
  // The blank added at the end closes the last word; without it a file name at the end of the line
  // would be lost. Runs of blanks make no empty words, so words[i][0] below always exists.
  for (char ch : c + " ") {
    if (ch != ' ') {
      word += ch;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  // Starts at 1 to pass over the program. In "rz -y -t 600 C:\WORK\X.REP", -y is an option without
  // a value, -t makes the loop skip 600, and the path is counted, so the result is 1.
  for (size_t i = 1; i < words.size(); ++i) {
    if (skipValue) {
      skipValue = false;
    } else if (words[i][0] == '-') {
      skipValue = kValued.count(words[i]) > 0;
    } else {
      ++n;
    }
  }
  return n;
}

// Checks that a command's program can be found where the door takes it from
// (the interpreter's own look-up: never the work directory); true when it can.
bool CheckProgram(CheckReport& r, Door& d, const std::string& what, const std::string& command) {
  const std::string word = CheckFirstWord(command);
  if (word.empty()) {
    r.Add(CheckLevel::Fail, what + ": the command is empty");
    return false;
  }
  SpawnRunner unused;
  CommandInterpreter ci(*d.pf.fs, unused);
  ci.ProgramSources(d.s.HomeDir, {WorkDirHost(d)});
  const std::string found = ci.WhereIs(word);
  if (found.empty()) {
    r.Add(CheckLevel::Fail, what + " \"" + TrimRight(command) + "\": " + ci.LastError());
    return false;
  }
  r.Add(CheckLevel::Ok, what + " \"" + TrimRight(command) + "\": " + found);
  return true;
}

// How a protocol's commands take the names the door gives them: the lines
// QWKDOOR.BAT gets (the door's own ReceiveBatchLine; kind 0 appends the
// packet's path to the send command) judged by lrzsz's rules.
void CheckProtocolNames(CheckReport& r, Door& d, const ProtocolDef& p, const std::string& what) {
  // The packet takes the network's id when one is configured, else the BBS's. The name serves only
  // to build realistic command lines here; neither packet has to exist.
  const std::string packet = UpperCase(TrimRight(d.cfg.NetworkNetId).empty() ? d.cfg.BbsNetId : d.cfg.NetworkNetId);
  // The receive line comes from ReceiveBatchLine itself, so a change to how the door builds it is
  // judged here without a second copy of the rule.
  const std::string rx = ReceiveBatchLine(p, JoinDos(d.cfg.WorkDir, packet + ".REP"));
  const std::string tx = p.Kind == 0 ? p.SendCommand + " " + JoinDos(d.cfg.WorkDir, packet + ".QWK") : p.SendCommand;
  // The directory is split off and the case dropped, so that a program given with its path is
  // still recognised by its bare name.
  const std::string rxProgram = CheckLower(DosSplitName(CheckFirstWord(rx)).second);
  // The option can turn a ZMODEM or YMODEM receiver into an XMODEM one, which reverses the rule
  // for file names: such a line must carry one, while the others must not.
  const bool xmodem = rx.find(" -X") != std::string::npos || rx.find(" --xmodem") != std::string::npos;
  const int rxNames = CheckFileArguments(rx);
  if ((rxProgram == "rz" || rxProgram == "rb" || rxProgram == "lrz" || rxProgram == "lrb") && !xmodem && rxNames > 0) {
    r.Add(CheckLevel::Fail, what + ": \"" + rx + "\": " + rxProgram +
                                " takes the sender's file name and stops at one on its command line; "
                                "leave the name out (kind 0 does)");
  } else if ((rxProgram == "rx" || rxProgram == "lrx" || xmodem) && rxNames == 0) {
    r.Add(CheckLevel::Fail, what + ": \"" + rx +
                                "\": XMODEM needs the file name, which the door gives only "
                                "with kind 0");
  }
  // A blank send command is left to CheckProgram, which has already reported it; counting its
  // arguments would add a second failure for the same cause. For kind 0 the packet's path is in tx
  // by now, so an ordinary command then has a file to send.
  if (!TrimRight(p.SendCommand).empty() && CheckFileArguments(tx) == 0)
    r.Add(CheckLevel::Fail, what + ": \"" + TrimRight(tx) +
                                "\" names no file to send; the door appends the "
                                "packet's path only with kind 0");
}

// The lines of a text file, blank lines at its end not counted.
int64_t CheckTextLines(std::string_view bytes) {
  int64_t lines = 0, counted = 0;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) end = bytes.size();
    ++lines;
    if (bytes.substr(at, end - at).find_first_not_of(" \t\r\x1a") != std::string_view::npos) counted = lines;
    at = end + 1;
  }
  return counted;
}

// The protocol file: parsed as the door parses it, each protocol's programs found.
void CheckProtocols(CheckReport& r, Door& d) {
  const std::string name = TrimRight(d.cfg.ProtocolDataFile);
  if (name.empty()) {
    r.Add(CheckLevel::Fail, "protocol file: none is configured; callers cannot transfer packets");
    return;
  }
  CheckProbe p = CheckPath(r, *d.pf.fs, "protocol file", name, false, Need::Required, Access::Read,
                           "callers cannot transfer packets");
  std::string bytes;
  if (!p.exists || !DosFile::ReadWhole(*d.pf.fs, name, &bytes)) return;
  std::vector<ProtocolDef> protocols = ParseProtocolFile(bytes);
  if (protocols.empty()) {
    r.Add(CheckLevel::Fail, "protocol file " + p.label + " defines no protocol (its first line is the count)");
    return;
  }
  const int64_t counted = ParseNumber(bytes.substr(0, bytes.find('\n')));
  const int64_t present = (CheckTextLines(bytes) - 1) / 3;
  if (counted != present)
    r.Add(CheckLevel::Warn,
          "protocol file " + p.label + ": its first line counts " + std::to_string(counted) + " protocols, " +
              std::to_string(present) + " follow (three lines each); " +
              (counted < present ? "the door offers only the first " + std::to_string(counted)
                                 : "the door offers the " + std::to_string(protocols.size()) + " there are") +
              ": make the first line " + std::to_string(present));
  for (const ProtocolDef& pr : protocols) {
    const std::string what = std::string("protocol ") + (pr.Letter ? pr.Letter : '?') + " (" + TrimRight(pr.Name) +
                             ", kind " + std::to_string(pr.Kind) + ")";
    CheckProgram(r, d, what + " send", pr.SendCommand);
    CheckProgram(r, d, what + " receive", pr.ReceiveCommand);
    CheckProtocolNames(r, d, pr, what);
  }
}

// The archivers: each one's extract and make programs.
void CheckArchivers(CheckReport& r, Door& d) {
  if (d.cfg.archivers.empty()) {
    r.Add(CheckLevel::Warn,
          "archivers: none is configured; the door offers a built-in PKZIP entry that "
          "this system does not have");
    return;
  }
  for (size_t i = 0; i < d.cfg.archivers.size(); ++i) {
    const ArchiverDef& a = d.cfg.archivers[i];
    const std::string what = "archiver " + std::to_string(i + 1) + " (" + TrimRight(a.ArchiverName) + ")";
    CheckProgram(r, d, what + " extract", a.ExtractCommand);
    CheckProgram(r, d, what + " make", a.MakeCommand);
  }
}

// The drive map: every mapped drive's root.
void CheckDriveMap(CheckReport& r, const DosFs& fs, const std::string& mapError) {
  // The error is reported first, since a drive missing from the map makes later names fail too.
  // The prefix is added only when the message does not already begin with it.
  if (!mapError.empty())
    r.Add(CheckLevel::Fail, mapError.rfind("QUILON_DRIVES", 0) == 0 ? mapError : "QUILON_DRIVES: " + mapError);
  const char* env = std::getenv("QUILON_DRIVES");
  for (int i = 0; i < 26; ++i) {
    // The index is the drive letter counted from A, so 2 is C:. Letters without a root are
    // unmapped and skipped.
    const std::string& root = fs.Map().roots[size_t(i)];
    if (root.empty()) continue;
    const std::string drive = std::string(1, char('A' + i)) + ":";
    struct stat st {};
    if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      r.Add(CheckLevel::Fail, "drive " + drive + " = " + root + ": no such directory");
    else
      r.Add(CheckLevel::Ok,
            "drive " + drive + " = " + root + (env && *env ? "" : " (QUILON_DRIVES unset: C: is the start directory)"));
  }
  // With no drive letter for the start directory, the home directory has no ordinary DOS path, and
  // the door's own files are named from it.
  if (fs.CurrentDrive() == 0)
    r.Add(CheckLevel::Warn,
          "home directory " + fs.CurrentDosPath() + " lies on no mapped drive; start the door from a directory on one");
}

// The work directory: longer than a drive's root, not a BBS directory, and
// there or creatable.
void CheckWorkDir(CheckReport& r, Door& d) {
  const std::string& w = d.cfg.WorkDir;
  const std::string label = "work directory " + DosNameWithHost(*d.pf.fs, w);
  if (const DosResolved where = d.pf.fs->Resolve(TrimRight(w)); !TrimRight(w).empty() && !where.ok) {
    r.Add(CheckLevel::Fail, label + ": " + where.error);
    return;
  }
  if (WorkDirRefused(d)) {
    r.Add(CheckLevel::Fail, label +
                                " is refused: it must be longer than a drive's root and must not be, "
                                "or hold, the node, BBS, home, REP, QWK or a message base's directory "
                                "(the door empties it before every transfer)");
    return;
  }
  CheckProbe p = CheckProbeName(*d.pf.fs, w);
  if (p.exists) {
    CheckPath(r, *d.pf.fs, "work directory", w, true, Need::Required, Access::ReadWrite);
    return;
  }
  const std::string parent = DosSplitName(w).first;
  CheckProbe up = CheckProbeName(*d.pf.fs, parent);
  if (up.exists && up.isDir && up.writable)
    r.Add(CheckLevel::Ok, label + " is missing; the door creates it");
  else
    r.Add(CheckLevel::Fail, label + " is missing and cannot be created in " + up.label +
                                (up.exists ? ": " + CheckOwnership(up) : ": no such directory"));
}

// The node files: PCBOARD.SYS, srconfig and what it names.
void CheckNodeFiles(CheckReport& r, Door& d) {
  const DosFs& fs = *d.pf.fs;
  CheckProbe info =
      CheckPath(r, fs, "door information file", JoinDos(d.cfg.NodeDir, "pcboard.sys"), false, Need::Optional,
                Access::ReadWrite, "the BBS writes it before each call (a /L session does without)");
  if (info.exists && info.size < kDoorInfoLength)
    r.Add(CheckLevel::Fail, "door information file " + info.label + " is " + std::to_string(info.size) +
                                " bytes, shorter than the " + std::to_string(kDoorInfoLength) + " the door reads");
  const std::string srconfig = JoinDos(d.cfg.NodeDir, "srconfig");
  CheckProbe node = CheckPath(r, fs, "node configuration", srconfig, false, Need::Optional, Access::Read,
                              "no caller log and no user index directory");
  std::string bytes;
  d.s.NodeNumber = ParseNumber16(d.cfg.NodeNumber);
  if (!node.exists || !DosFile::ReadWhole(fs, srconfig, &bytes)) return;
  NodeConfigValues v = ParseNodeConfig(bytes);
  // The door takes its node number from srconfig: one copied from another
  // node's directory makes two doors one node (one watch socket, the log's
  // node).
  if (v.NodeNumber != d.s.NodeNumber)
    r.Add(CheckLevel::Warn, "node configuration " + node.label + " is node " + std::to_string(v.NodeNumber) +
                                "'s, the configuration file node " + std::to_string(d.s.NodeNumber) +
                                "'s: the door runs as node " + std::to_string(v.NodeNumber) +
                                " (a node directory copied from another node?); give each node its own");
  d.s.NodeNumber = v.NodeNumber;
  if (!v.CallerLogPath.empty()) {
    CheckAppendedFile(r, fs, "caller log", v.CallerLogPath, Need::Optional);
  }
  if (!v.UserIndexDir.empty())
    CheckPath(r, fs, "user index directory", v.UserIndexDir, true, Need::Optional, Access::Read);
}

// The conference file and its security file; the count of conferences.
int CheckConferenceFiles(CheckReport& r, Door& d) {
  const DosFs& fs = *d.pf.fs;
  const std::string name = JoinDos(d.cfg.NodeDir, "qlconf.@@@");
  CheckProbe p =
      CheckPath(r, fs, "conference file", name, false, Need::Required, Access::Read, "the door has no conferences");
  if (!p.exists) return 0;
  ConferenceFile& cf = d.bbs.conferenceFile;
  if (!cf.Open(fs, name)) {
    r.Add(CheckLevel::Fail, "conference file " + p.label + " cannot be opened");
    return 0;
  }
  const int n = cf.Count();
  if (cf.RecordLength() < kConferenceReadLength || n < 1) {
    r.Add(CheckLevel::Fail, "conference file " + p.label + ": record length " + std::to_string(cf.RecordLength()) +
                                ", " + std::to_string(n) + " conferences (records of at least " +
                                std::to_string(kConferenceReadLength) + " bytes and one conference expected)");
    return 0;
  }
  r.lines.back().text +=
      ": " + std::to_string(n) + " conferences, records of " + std::to_string(cf.RecordLength()) + " bytes";
  if (n > kMaxConferences)
    r.Add(CheckLevel::Warn, "conference file " + p.label + " holds " + std::to_string(n) +
                                " conferences; the door takes 0 to " + std::to_string(kMaxConferences - 1) +
                                " and leaves out the rest");
  const int64_t whole = 2 + int64_t(n) * cf.RecordLength();
  if (p.size != whole)
    r.Add(CheckLevel::Fail, "conference file " + p.label + " is " + std::to_string(p.size) +
                                " bytes: 2 and whole records of " + std::to_string(cf.RecordLength()) + " make " +
                                std::to_string(whole - cf.RecordLength()) + " or " + std::to_string(whole) +
                                ", so conference " + std::to_string(n - 1) +
                                "'s record is cut and any after it are gone; restore the file from a "
                                "backup or write it again with the BBS's setup");
  CheckProbe sec = CheckPath(r, fs, "conference security file", JoinDos(d.cfg.NodeDir, "qlconf.sec"), false,
                             Need::Optional, Access::Read, "every conference is open at level 0");
  if (sec.exists && sec.size < int64_t(n) * 4)
    r.Add(CheckLevel::Warn, "conference security file " + sec.label + " holds " + std::to_string(sec.size / 4) +
                                " of the " + std::to_string(n) + " conferences (4 bytes each)");
  else if (sec.exists && sec.size / 4 > n)
    r.Add(CheckLevel::Warn, "conference security file " + sec.label + " holds " + std::to_string(sec.size / 4) +
                                " conferences, the conference file " + std::to_string(n) +
                                ": was the conference file cut short? The door serves only its " + std::to_string(n));
  return n;
}

// The users file, the extended users file and the text records.
void CheckUsersFiles(CheckReport& r, Door& d, int conferences) {
  const DosFs& fs = *d.pf.fs;
  CheckProbe u = CheckPath(r, fs, "users file", JoinDos(d.cfg.BbsDir, "users"), false, Need::Required,
                           Access::ReadWrite, "no caller can be served");
  // An empty file is tested on its own, since 0 is a multiple of 400. A file of 1000 bytes holds
  // two records and half of a third, and is reported.
  if (u.exists && (u.size == 0 || u.size % 400 != 0))
    r.Add(CheckLevel::Warn,
          "users file " + u.label + ": " + std::to_string(u.size) + " bytes is not a whole number of 400-byte records");
  const std::string ext = JoinDos(d.cfg.BbsDir, "qlextusr");
  // The 400-byte record has room for conferences 0 to 39, so the 41st conference makes the
  // extended file necessary. With 40 or fewer it is checked only if it is there.
  if (conferences > 40 || fs.Exists(ext))
    CheckPath(r, fs, "extended users file", ext, false, Need::Required, Access::ReadWrite,
              "the caller's conferences above 39 are kept there");
  CheckProbe t = CheckPath(r, fs, "text records", JoinDos(d.cfg.BbsDir, "quiltext"), false, Need::Optional,
                           Access::Read, "the door's prompts from it stay empty");
  // An empty file passes, since 0 is a multiple of 80; a missing one has already had its warning.
  if (t.exists && t.size % 80 != 0)
    r.Add(CheckLevel::Warn, "text records " + t.label + ": " + std::to_string(t.size) +
                                " bytes is not a whole number of 80-byte records");
}

// One message base: header, index and counters agree, no lock left, the
// last message whole.
void CheckMessageBase(CheckReport& r, const DosFs& fs, int c, const std::string& file) {
  const std::string what = "conference " + std::to_string(c) + " message base";
  CheckProbe p = CheckProbeName(fs, file);
  const std::string head = what + " " + p.label;
  if (!p.mapError.empty() || !p.exists || p.isDir || !p.readable || !p.writable) {
    CheckPath(r, fs, what, file, false, Need::Required, Access::ReadWrite);
    return;
  }
  if (p.size < kBlockSize) {
    r.Add(CheckLevel::Fail, head + " is " + std::to_string(p.size) + " bytes, shorter than its header block");
    return;
  }
  DosFile f;
  std::string raw;
  if (f.Open(fs, file, DosOpenMode::Read)) raw = f.ReadAt(0, kBlockSize);
  f.Close();
  if (raw.size() < 22) {
    r.Add(CheckLevel::Fail, head + ": its header cannot be read");
    return;
  }
  if (raw.substr(16, 6) == "LOCKED") {
    r.Add(CheckLevel::Fail, head +
                                " is left LOCKED (a node stopped while storing a message); no reply "
                                "can be stored until the BBS's tools clear it");
    return;
  }
  MessageBase mb;
  std::string err;
  if (!mb.Open(fs, file, &err)) {
    r.Add(CheckLevel::Fail, head + ": " + err);
    return;
  }
  const BaseHeader& h = mb.Header();
  const std::string counters = "high " + std::to_string(h.HighMessageNumber) + ", low " +
                               std::to_string(h.LowMessageNumber) + ", active " + std::to_string(h.ActiveMessageCount);
  if (h.LowMessageNumber < 0 || h.HighMessageNumber < h.LowMessageNumber - 1 ||
      int64_t(h.HighMessageNumber) - h.LowMessageNumber + 1 > 32767) {
    r.Add(CheckLevel::Fail, head + ": the header's counters make no sense (" + counters + ")");
    return;
  }
  const CheckProbe ndx = CheckProbeName(fs, file + ".NDX");
  const int32_t records = mb.LastRecord();
  if (records > 0 && (!ndx.exists || ndx.size / 4 < records)) {
    r.Add(CheckLevel::Fail, head + ": the index " + ndx.label + " holds " +
                                std::to_string(ndx.exists ? ndx.size / 4 : 0) + " entries, the header counts " +
                                std::to_string(records) + " (" + counters + ")");
    return;
  }
  int32_t lastRecord = 0;
  for (int32_t rec = records; rec >= 1 && lastRecord == 0; --rec)
    if (mb.ReadIndexEntry(rec) > 0) lastRecord = rec;
  std::vector<std::string> problems;
  // Killed messages may or may not leave the count, so only a count above
  // the numbers the base holds is wrong.
  if (h.ActiveMessageCount < 0 || h.ActiveMessageCount > records)
    problems.push_back("the active count lies outside 0 to " + std::to_string(records));
  if (p.size % kBlockSize != 0)
    problems.push_back("the file ends " + std::to_string(p.size % kBlockSize) + " bytes into a block");
  if (lastRecord > 0) {
    const int32_t block = mb.ReadIndexEntry(lastRecord);
    MessageHeader m;
    const int32_t number = h.LowMessageNumber + lastRecord - 1;
    if (!mb.ReadMessageHeader(block, &m)) {
      r.Add(CheckLevel::Fail, head + ": the last message (" + std::to_string(number) + ", block " +
                                  std::to_string(block) + ") is not whole: the file ends inside it");
      return;
    }
    if (m.Number() != number)
      problems.push_back("the last message's header says " + std::to_string(m.Number()) + ", its index place " +
                         std::to_string(number));
  }
  for (const CheckProbe* q : {static_cast<const CheckProbe*>(&p), &ndx})
    for (const std::string& twin : q->twins)
      problems.push_back("the same DOS name as " + q->host + " also reaches " + twin +
                         ": the door uses the first; rename or remove the other");
  if (problems.empty()) {
    r.Add(CheckLevel::Ok, head + " (" + counters + ")");
  } else {
    std::string text = head + " (" + counters + "): ";
    for (size_t i = 0; i < problems.size(); ++i) text += (i ? "; " : "") + problems[i];
    r.Add(CheckLevel::Warn, text);
  }
  CheckOpenToAll(r, head, p);
}

// Every conference's message base.
void CheckMessageBases(CheckReport& r, Door& d, int conferences) {
  ConferenceRecord rec;
  // Needs the conference file that CheckConferenceFiles opened; when that failed, the count is 0
  // and nothing is read. The second limit keeps c within the conference numbers the door's tables
  // cover.
  for (int c = 0; c < conferences && c <= kMaxConferences; ++c) {
    // A record that cannot be read ends the loop; the bases reported up to then stay in the
    // report.
    if (!d.bbs.conferenceFile.Read(c, &rec)) break;
    const std::string file = TrimRight(rec.MessageFile);
    if (file.empty()) continue;  // a conference without messages
    CheckMessageBase(r, *d.pf.fs, c, file);
  }
}

// The door's own files in its home directory.
void CheckDoorFiles(CheckReport& r, Door& d) {
  const DosFs& fs = *d.pf.fs;
  // Write access is needed on the directory itself, since the door creates its log and other files
  // in it.
  CheckPath(r, fs, "home directory", d.s.HomeDir, true, Need::Required, Access::ReadWrite);
  for (const char* name : {"quilon.men", "quilong.men", "quilon.hlp"}) {
    // When the home directory lacks a file, the warning names the shipped copy that is shown
    // instead, provided that copy can be read.
    const std::string shipped = std::string(CliDataDir()) + "/" + name;
    CheckPath(r, fs, "door file", JoinDos(d.s.HomeDir, name), false, Need::Optional, Access::Read,
              access(shipped.c_str(), R_OK) == 0 ? "the door shows " + shipped + " instead"
                                                 : "the door shows nothing in its place");
  }
  CheckAppendedFile(r, fs, "door log", JoinDos(d.s.HomeDir, "QUILON.LOG"), Need::Required);
  CheckAppendedFile(r, fs, "error log", JoinDos(d.cfg.NodeDir, "qlnerr.txt"), Need::Optional);
  // Any setting that does not begin with N or n, an empty one included, counts as on, so the file
  // is checked then.
  if (UpperCase(d.cfg.CrcDupCheck).substr(0, 1) != "N") {
    const std::string dup = JoinDos(d.s.HomeDir, "QlnCrc.DAT");
    CheckProbe p = CheckAppendedFile(r, fs, "duplicate-check file", dup, Need::Required);
    // The file is a plain row of 4-byte values; a size such as 4098 leaves 2 bytes that belong to
    // no value.
    if (p.exists && p.size % 4 != 0)
      r.Add(CheckLevel::Warn, "duplicate-check file " + p.label + ": " + std::to_string(p.size) +
                                  " bytes is not a whole number of 4-byte values; run qlncrc2 " + d.cfg.NodeDir +
                                  " in " + d.s.HomeDir + " to rebuild it");
    if (p.exists && p.uid != geteuid())
      r.Add(p.writable ? CheckLevel::Ok : CheckLevel::Fail,
            "duplicate-check file " + p.label + " is " + CheckOwnership(p));
  }
  // The pointer file exists for network mode alone, which a network id that is not blank turns on,
  // and it is named after that id in upper case.
  if (!TrimRight(d.cfg.NetworkNetId).empty())
    CheckAppendedFile(r, fs, "network pointer file",
                      JoinDos(d.s.HomeDir, UpperCase(TrimRight(d.cfg.NetworkNetId)) + ".PTR"), Need::Optional);
}

// Whether the door's user has the access need (R_OK, W_OK, X_OK bits) to an
// existing name: asked of the kernel when the check runs as that user, judged
// by the mode as root.
bool CheckDoorUserMayUse(const std::string& path, const struct stat& st, int need) {
  if (geteuid() != 0 || !gDoorUser.known) return access(path.c_str(), need) == 0;
  return CheckDoorUserHas(st.st_uid, st.st_gid, st.st_mode & 07777, mode_t(need));
}

// The same for writing and entering a directory.
bool CheckDoorUserMayEnter(const std::string& dir, const struct stat& st) {
  return CheckDoorUserMayUse(dir, st, W_OK | X_OK);
}

// The sysop's console that QUILON_CONSOLE names: a terminal the door's user
// may open for reading and writing, or the door runs without one (and says
// so only in its error log).
void CheckConsole(CheckReport& r) {
  const char* name = std::getenv("QUILON_CONSOLE");
  if (!name || !*name || std::string_view(name) == "none") return;
  const bool asRoot = geteuid() == 0 && gDoorUser.known;
  const std::string user = CheckUserName(asRoot ? gDoorUser.uid : geteuid());
  const std::string head = std::string("console ") + name + " (QUILON_CONSOLE)";
  const std::string instead =
      "the door runs without a console; name a terminal of " + user +
      "'s own (a tmux pane that user runs, say) or none, and watch the node with quilon --watch";
  struct stat st {};
  if (stat(name, &st) != 0) {
    r.Add(CheckLevel::Warn, head + ": " + std::strerror(errno) + "; " + instead);
  } else if (!S_ISCHR(st.st_mode)) {
    r.Add(CheckLevel::Warn, head + " is not a terminal; " + instead);
  } else if (!CheckDoorUserMayUse(name, st, R_OK | W_OK)) {
    CheckProbe p;
    p.uid = st.st_uid;
    p.gid = st.st_gid;
    p.mode = st.st_mode & 07777;
    r.Add(CheckLevel::Warn, head + " is " + CheckOwnership(p) + ": " + user + " cannot open it, so " + instead);
  } else {
    r.Add(CheckLevel::Ok, head + ": a terminal " + user + " may open");
  }
}

// Where the door's user would keep the node's watch socket (the node the door
// runs as, after CheckNodeFiles), taking the watch
// directories as the door does at start-up (nothing is made here), and who
// may watch it there. A directory of root's for a group that is passed over
// (/run/quilon with the wrong group or mode, say) is a warning: the sysop
// made it for watchers who will not find the node.
void CheckWatchDirectory(CheckReport& r, Door& d) {
  const bool asRoot = geteuid() == 0 && gDoorUser.known;
  const uid_t uid = asRoot ? gDoorUser.uid : geteuid();
  const std::string user = CheckUserName(uid), node = std::to_string(d.s.NodeNumber);
  const std::string watch = "quilon --watch " + node;
  std::string passed;
  std::string shared;  // a directory of root's that was passed over
  for (const std::string& dir : WatchDirectories(uid)) {
    struct stat st {};
    std::string why;
    bool made = false;
    if (lstat(dir.c_str(), &st) == 0) {
      why = WatchDirectoryRefusal(dir, st, uid, CheckDoorUserMayEnter(dir, st));
      // Root's with a group of its own (or set-group-ID): made for the BBS's
      // watchers; a door that ran as root makes it root's group's alone.
      if (!why.empty() && shared.empty() && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
          (st.st_gid != 0 || (st.st_mode & S_ISGID)))
        shared = dir;
    } else if (errno != ENOENT) {
      why = dir + ": " + std::strerror(errno);
    } else {
      const size_t slash = dir.rfind('/');
      const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
      struct stat ps {};
      made = lstat(parent.c_str(), &ps) == 0 && S_ISDIR(ps.st_mode) && CheckDoorUserMayEnter(parent, ps);
      if (!made) why = dir + " is missing, and " + user + " may not make it";
    }
    if (!why.empty()) {
      passed += (passed.empty() ? "" : "; ") + why;
      continue;
    }
    std::string text = "watch directory " + dir + (made ? " (made at start-up)" : "") + ": node " + node +
                       "'s console is offered there to ";
    if (made || st.st_uid == uid) {
      text += user + " alone (" + (asRoot && uid != 0 ? "runuser -u " + user + " -- " : "") + watch + ")";
    } else {
      text += user + ", root";
      if (st.st_mode & 010)
        text += " and the users of group " + CheckGroupName((st.st_mode & S_ISGID) ? st.st_gid
                                                            : asRoot               ? gDoorUser.gid
                                                                                   : getegid());
      text += " (" + watch + ")";
    }
    if (!passed.empty()) text += "; passed over: " + passed;
    if (dir == "/tmp/quilon-" + std::to_string(uid))
      text += "; a door that sshd starts for a login with systemd-logind uses /run/user/" + std::to_string(uid) +
              "/quilon instead";
    if (!shared.empty())
      text += "; for root or the BBS's group to watch it, give " + shared + " mode 2770 and the BBS's group (chgrp " +
              CheckGroupName(gDoorUser.gid) + " " + shared + " && chmod 2770 " + shared + "; see quilon(1))";
    r.Add(shared.empty() ? CheckLevel::Ok : CheckLevel::Warn, text);
    return;
  }
  r.Add(CheckLevel::Warn, "watch directory: none is usable (" + passed + "): node " + node +
                              "'s console cannot be watched; give the door a QUILON_WATCH_DIR of " + user + "'s own");
}

// What a file system shared with other hosts needs so that nodes on several
// hosts store every message once (docs/SYSOP.md, "Nodes on several hosts").
std::string CheckSharedNeeds(const FsKind& k) {
  std::string needs;
  if (k.name == "FUSE")
    needs =
        "byte-range locks that reach every client and, for GlusterFS, the volume options "
        "performance.stat-prefetch, performance.io-cache, performance.quick-read and performance.read-ahead "
        "off (sshfs and other FUSE file systems whose locks stay on one host are not safe)";
  else if (k.name == "NFS")
    needs =
        "byte-range locks that reach the server (NFSv4, or NFSv3 with its lock manager; never nolock or "
        "local_lock)";
  else if (k.name == "SMB")
    needs = "byte-range locks that reach the server (not nobrl) and cache=none";
  else
    needs = "byte-range locks that reach every host";
  return "on a " + k.name + " file system, which other hosts may share: nodes on several hosts need " + needs +
         " (see \"Nodes on several hosts\" in the sysop's guide)";
}

// The BBS's shared files, the door's home (its duplicate-check file) and the
// message bases on a network, cluster or FUSE file system; the work directory
// there too, though each node's belongs on its own host.
void CheckSharedFileSystems(CheckReport& r, Door& d, int conferences) {
  const DosFs& fs = *d.pf.fs;
  const std::pair<const char*, std::string> dirs[] = {{"BBS directory", d.cfg.BbsDir}, {"home directory", d.s.HomeDir}};
  for (const auto& [what, name] : dirs) {
    const CheckProbe p = CheckProbeName(fs, name);
    const FsKind k = p.exists ? FsKindOfPath(p.host) : FsKind{};
    if (k.shared) r.Add(CheckLevel::Warn, std::string(what) + " " + p.label + " is " + CheckSharedNeeds(k));
  }
  ConferenceRecord rec;
  int shared = 0;
  std::string first;
  FsKind kind;
  for (int c = 0; c < conferences && c <= kMaxConferences; ++c) {
    if (!d.bbs.conferenceFile.Read(c, &rec)) break;
    const std::string file = TrimRight(rec.MessageFile);
    if (file.empty()) continue;
    const CheckProbe p = CheckProbeName(fs, file);
    const FsKind k = p.exists ? FsKindOfPath(p.host) : FsKind{};
    if (!k.shared) continue;
    if (shared++ == 0) {
      first = p.label;
      kind = k;
    }
  }
  if (shared > 0)
    r.Add(CheckLevel::Warn, (shared == 1 ? "the message base " + first
                                         : std::to_string(shared) + " message bases (the first " + first + ")") +
                                (shared == 1 ? " is " : " are ") + CheckSharedNeeds(kind));
  const CheckProbe work = CheckProbeName(fs, d.cfg.WorkDir);
  const FsKind wk = work.exists ? FsKindOfPath(work.host) : FsKind{};
  if (wk.shared)
    r.Add(CheckLevel::Warn, "work directory " + work.label + " is on a " + wk.name +
                                " file system: keep each node's work directory on its own host's disk "
                                "(see \"Nodes on several hosts\" in the sysop's guide)");
}

}  // namespace

CheckReport CheckSetup(DosFs& fs, const std::string& configFile, const std::string& mapError) {
  CheckReport r;
  auto door = std::make_unique<Door>();
  Door& d = *door;
  d.pf.fs = &fs;
  d.s.HomeDir = fs.CurrentDosPath();
  gListings.clear();
  CheckNoteDoorUser(fs.CurrentHostDir());
  if (geteuid() == 0) {
    const bool rootHome = !gDoorUser.known || gDoorUser.uid == 0;
    r.Add(CheckLevel::Warn,
          std::string("checked as root: the door must run as the BBS's own user, never as root (files it "
                      "makes as root keep the BBS's user out); ") +
              (rootHome
                   ? "the home directory " + fs.CurrentHostDir() +
                         " belongs to root: give the BBS's tree to its user (chown -R), then run "
                         "the check as that user (runuser -u USER -- quilon --check CONFIG)"
                   : "run the check as that user: runuser -u " + gDoorUser.name + " -- quilon --check " + configFile));
  }
  CheckDriveMap(r, fs, mapError);

  const std::string label = "configuration file " + DosNameWithHost(fs, configFile);
  ConfigLoad load = LoadConfig(fs, configFile, ConfigReader::Door, &d.cfg);
  if (!load.ok) {
    // LoadConfig's message names the file already.
    r.Add(CheckLevel::Fail, load.error.rfind("configuration file", 0) == 0 ? load.error : label + ": " + load.error);
    return r;
  }
  r.Add(CheckLevel::Ok, label + ": node " + TrimRight(d.cfg.NodeNumber) + ", packet " +
                            UpperCase(TrimRight(d.cfg.NetworkNetId).empty() ? d.cfg.BbsNetId : d.cfg.NetworkNetId) +
                            (TrimRight(d.cfg.NetworkNetId).empty() ? "" : " (network mode)"));
  for (const std::string& w : load.warnings) r.Add(CheckLevel::Warn, label + ": " + w);
  CheckOpenToAll(r, label, CheckProbeName(fs, configFile));

  CheckPath(r, fs, "node directory", d.cfg.NodeDir, true, Need::Required, Access::ReadWrite);
  CheckPath(r, fs, "BBS directory", d.cfg.BbsDir, true, Need::Required, Access::Read);
  const int conferences = CheckConferenceFiles(r, d);
  CheckWorkDir(r, d);
  CheckPath(r, fs, "REP directory (local uploads)", d.cfg.RepDir, true, Need::Optional, Access::Read);
  CheckPath(r, fs, "QWK directory (local downloads)", d.cfg.QwkDir, true, Need::Optional, Access::ReadWrite);
  const std::pair<const char*, std::string*> extras[] = {
      {"HELLO file", &d.cfg.HelloFile}, {"NEWS file", &d.cfg.NewsFile}, {"GOODBYE file", &d.cfg.GoodbyeFile}};
  for (const auto& [what, name] : extras)
    if (!TrimRight(*name).empty())
      CheckPath(r, fs, what, TrimRight(*name), false, Need::Optional, Access::Read, "it is left out");
  CheckNodeFiles(r, d);
  CheckUsersFiles(r, d, conferences);
  CheckMessageBases(r, d, conferences);
  CheckProtocols(r, d);
  CheckArchivers(r, d);
  r.Add(LandlockAbi() > 0 ? CheckLevel::Ok : CheckLevel::Warn, "confinement: " + LandlockGives());
  CheckDoorFiles(r, d);
  CheckWatchDirectory(r, d);
  CheckConsole(r);
  CheckSharedFileSystems(r, d, conferences);
  return r;
}

int CheckMain(const std::string& configFile) {
  std::string startError;
  const std::string start = StartDirectory(&startError);
  if (start.empty()) {
    CheckReport r;
    r.Add(CheckLevel::Fail, "home directory: " + startError);
    std::fputs(r.Format().c_str(), stdout);
    return r.Status();
  }
  std::string mapError;
  DosFs fs(DriveMap::FromEnvironment(start, &mapError), start);
  CheckReport r = CheckSetup(fs, configFile, mapError);
  std::fputs(r.Format().c_str(), stdout);
  return r.Status();
}

}  // namespace qln
