// logs.h - time accounting, session end and the door's logs.
//
// LogState holds the door log, the BBS caller log and the door information
// record as read at start-up. EndSession is the one way a session ends.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dosfile.h"

namespace qln {

struct Door;

// The error log's numbers, the one table of them (docs/SYSOP.md prints it
// for sysops). Error numbers, the first column of qlnerr.txt: these DOS
// codes for the locations below 4101; from 4101 up the system's error number
// (errno: 2 no such file, 5 I/O error, 13 permission denied, 28 disk full).
namespace logerr {
constexpr int kFileNotFound = 53;   // a file the step needs does not exist
constexpr int kReadFailed = 57;     // a read failed or came back short
constexpr int kBadData = 62;        // the file's contents make no sense (too short, bad value)
constexpr int kWriteFailed = 61;    // a write, create or rename failed
constexpr int kPathNotFound = 76;   // a directory cannot be entered or created
constexpr int kRecordMissing = 63;  // a record number lies past the end of its file
}  // namespace logerr

// Location numbers written by LogError (the second column): the failing step.
namespace logloc {
constexpr int kDoorInfo = 2;          // reading PCBOARD.SYS at start-up
constexpr int kUserRecord = 3;        // loading the caller's user record
constexpr int kUserStatistics = 4;    // reading the caller's door statistics
constexpr int kBulletinCheck = 5;     // the new-bulletin check
constexpr int kWorkDir = 7;           // validating the work directory
constexpr int kDoorInfoWrite = 8;     // writing PCBOARD.SYS at session end
constexpr int kCallerLog = 9;         // opening or writing the BBS caller log
constexpr int kTextFile = 10;         // opening the BBS text-record file
constexpr int kUserRecordWrite = 11;  // writing the user record back
constexpr int kDoorLog = 12;          // opening the door log
constexpr int kCallerLine = 13;       // opening the caller's line (COM port) at start-up
constexpr int kDownloadScan = 14;     // a damaged message header met by the download's walk
constexpr int kProtocolFile = 15;     // reading the protocol file at start-up
constexpr int kStartUpNote = 16;      // a start-up warning: the door's menus or help, the watch socket,
                                      // the drive map, the console (the text says which)
constexpr int kBaseHeader = 21;       // a conference's message base header cannot be read
constexpr int kNetworkPointers = 22;  // reading or writing the network pointer file
// From here on the first column holds the system's error number.
constexpr int kUploadBatch = 4101;   // writing QWKDOOR.BAT for an upload
constexpr int kPointerFile = 4102;   // putting the last packet's quilon.ptr back after R received none
constexpr int kImportOpen = 4201;    // the reply packet's message file cannot be opened
constexpr int kImportBase = 4202;    // a message base cannot be opened to store replies
constexpr int kImportAppend = 4203;  // an append or a base header write failed
constexpr int kMailWaiting = 4204;   // an addressee's mail-waiting flag cannot be set
constexpr int kDupOpen = 4301;       // the duplicate-check file cannot be opened or created
constexpr int kDupRead = 4302;       // a read of the duplicate-check file failed
constexpr int kDupWrite = 4303;      // a new duplicate-check record cannot be written (or its room made)
constexpr int kDupLock = 4304;       // the duplicate-check file's lock cannot be had
}  // namespace logloc

// The work directory as WorkDirRefused judged it.
struct WorkDirGuard {
  bool checked = false;
  std::string forText;  // the WorkDir text judged
  bool refused = true;
  std::string host;    // its real host directory
  std::string reason;  // why it is refused (for the error log)
  // The real host directories it must neither be nor hold (the node's, the
  // BBS's, the door's, the message bases'...): what a confined child is kept out of.
  std::vector<std::string> guarded;
};

struct LogState {
  DosFile doorLog;              // HomeDir + "\QUILON.LOG", append
  DosFile callerLog;            // the BBS caller log, append
  std::string doorInfoRecord;   // PCBOARD.SYS as read (first 130 bytes)
  bool workDirRefused = false;  // start-up refused the work directory
  WorkDirGuard workGuard;
  std::string startupError;               // why start-up stopped (shown on stderr at exit)
  std::vector<std::string> startupNotes;  // warnings for stderr held back while the console is drawn
  std::vector<std::string> consoleNotes;  // warnings for the console, shown before the greeting's pause
  bool stderrLive = false;       // stderr is neither the console's terminal nor the caller's: notes go out at once
  bool stderrForCaller = false;  // stderr may reach the caller (StderrMayReachCaller): never written
  bool runningAsRoot = false;    // the process runs as root: said on the console and in the door log
  std::vector<std::string> environmentNotes;  // drive map and console warnings, logged once NodeDir is known
  std::vector<std::string> doorLogNotes;      // what start-up left out (a translation, conferences), for the door log
  bool ending = false;                        // EndSession is running (the sysop's keys wait)
};

// A start-up warning for the sysop on stderr: at once when stderr is not the
// console's terminal, else when the terminal is given back; never when stderr
// may reach the caller.
void StderrNote(Door& d, const std::string& message);
// A start-up warning for the sysop: StderrNote and, when asked or when stderr
// may reach the caller, on the console before the greeting's pause (never to
// the caller). The caller writes it to the error log.
void StartUpNote(Door& d, const std::string& message, bool onConsole = false);
// Shows the console's start-up warnings (see StartUpNote).
void ShowStartUpNotes(Door& d);

// Minutes in the door (from LogonTime) and, when asked, the minutes left.
void ComputeTime(Door& d, bool withMinutesLeft = true);
// Writes everything back, says goodbye or returns to the BBS; throws DoorExit.
[[noreturn]] void EndSession(Door& d);
// Pads the caller log's current line to 62 characters and ends it.
void CloseCallerLogLine(Door& d);
// Appends one line to NodeDir\qlnerr.txt (error and location numbers above),
// with detail (which file, and why) after the date when given.
void LogError(Door& d, int error, int location, std::string_view detail = {});
// Deletes every file and link in WorkDir (never in a refused one) but the
// plain files keep names (DOS paths); returns the names of the other entries
// it left (directories, FIFOs), which do not belong.
std::vector<std::string> EmptyWorkDir(Door& d, std::initializer_list<std::string_view> keep = {});
// True when WorkDir is 3 characters or shorter, or when its real host
// directory is, or holds, the node, BBS, home, RepDir or QwkDir directory or
// a message base's directory. Judged once per WorkDir text.
bool WorkDirRefused(Door& d);
// The real host directory of WorkDir; empty when it is refused.
std::string WorkDirHost(Door& d);
void DoorLogLine(Door& d, std::string_view text);     // text + CR LF to QUILON.LOG
void CallerLogWrite(Door& d, std::string_view text);  // no line end
std::string TimeText(Door& d);                        // HH:MM:SS now
std::string DateTextLong(Door& d);                    // MM-DD-YYYY now
std::string DateTextShort(Door& d);                   // MM-DD-YY now
// Joins a DOS directory and a name with one backslash (none doubled).
std::string JoinDos(std::string_view dir, std::string_view name);

}  // namespace qln
