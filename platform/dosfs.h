// dosfs.h - DOS file names on the host file system.
//
// The BBS's files and the door's configuration hold DOS names (C:\PCB\MAIN\USERS).
// DosFs owns the drive map (QUILON_DRIVES), the current drive and the current
// directory of every drive, and turns DOS names and host names into host paths:
// every existing path component is matched case-insensitively, as a DOS file
// system behaves; components that do not exist yet keep the case the caller wrote.
// DOS names are CP437: a component with bytes above 127 that is not UTF-8 already
// is made on the host in UTF-8 (C:\CAF\x82 -> CAF\xC3\xA9, "CAFé" in any Linux tool)
// and is found in either spelling, so names made in raw CP437 bytes still resolve;
// the current directory is told back in CP437.
//
// Names:
//   "X:\A\B"   drive X's root; "X:A" relative to drive X's current directory.
//   "\A\B"     the current drive's root (host root when no drive is current).
//   "A\B", "A"  the current directory of the current drive.
//   "/a/b"      a host path (case-insensitive from the host root).
// Backslash and slash both separate, repeated separators collapse, "." and ".."
// are taken lexically; ".." never climbs above a drive root (it stays there).
//
// The drive map: QUILON_DRIVES unset or blank maps C: to the start directory and
// nothing else, so no DOS name reaches outside the directory the door started in.
// A name on an unmapped drive fails with a message naming the drive and the variable.
//
// The current directory: the constructor finds the mapped root the start
// directory lies under (the longest one; symbolic links resolved) and makes that
// drive current. When the start directory lies under no mapped root, no drive is
// current (CurrentDrive() is 0), relative names resolve against the host
// directory, and CurrentDosPath() returns that host path itself.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qln {

// Drive letter -> host directory. Parsed from "C=/srv/bbs/c;D=/srv/bbs/d".
struct DriveMap {
  std::array<std::string, 26> roots;  // empty = drive not mapped

  // Parses the QUILON_DRIVES text; unset (nullptr) maps C: to startDir.
  // Malformed entries are reported in *error and skipped.
  static DriveMap Parse(const char* text, const std::string& startDir, std::string* error);
  // Reads QUILON_DRIVES from the environment.
  static DriveMap FromEnvironment(const std::string& startDir, std::string* error);
};

// One entry found by DosFs::Find.
struct DosFindEntry {
  std::string name;      // file name as stored on the host
  std::string hostPath;  // full host path
  int64_t size = 0;
  int year = 0, month = 0, day = 0;      // modification date (local time)
  int hour = 0, minute = 0, second = 0;  // modification time
  bool isDirectory = false;
};

// The result of resolving a name.
struct DosResolved {
  bool ok = false;
  std::string hostPath;       // valid when ok
  std::string error;          // a clear message when !ok
  bool fromCache = false;     // an existing file's name kept from an earlier resolve (a failed open looks again)
  bool knownMissing = false;  // kept: the name did not exist, and its directory has not changed since
  bool unlooked = false;      // ResolveToOpen: the last component as written, not looked up (see there)
};

class DosFs {
 public:
  // startHostDir is the host directory the program started in (its cwd).
  DosFs(DriveMap map, std::string startHostDir);

  // True when name has the form X:... with a letter X.
  static bool IsDosName(std::string_view name);

  // Resolves a DOS or host name to a host path. Backslash and slash both separate.
  // Existing components are matched without regard to case; when a directory
  // holds the same name twice in different case, the exact spelling wins,
  // otherwise the first in byte order. Missing components are kept as written.
  DosResolved Resolve(std::string_view name) const;
  // As Resolve, for an open of an existing file: when the name's directory
  // was resolved before (and is unchanged), its last component is taken as
  // written (in its host spelling) without a lookup, and `unlooked` is set.
  // The exact spelling wins a case-insensitive lookup, so an open of that
  // path that succeeds opened what Resolve would have named; one that finds
  // nothing resolves the name with Resolve and tries again.
  DosResolved ResolveToOpen(std::string_view name) const;
  // The entry of an existing host directory that a single DOS name (no
  // separator, not "." or "..") resolves to, as Resolve would find it there:
  // one lookup instead of the walk from the drive root. Not ok for other names.
  // asWritten: the name's host spelling there, not looked up (`unlooked`),
  // for an open that looks it up only when that finds nothing.
  DosResolved ResolveIn(const std::string& hostDir, std::string_view name, bool asWritten = false) const;
  // Drops what the resolve cache holds for a name (its open failed: look again).
  void ForgetResolved(std::string_view name) const;

  // Current drive letter (upper case, 0 when none) and the current directory of a drive,
  // in DOS form beginning with a backslash ("\" for the root).
  char CurrentDrive() const { return currentDrive_; }
  std::string CurrentDir(char drive) const;
  // "C:\DIR" for the current drive ("C:\" at its root); the form HomeDir
  // takes. The host directory itself when no drive is current.
  std::string CurrentDosPath() const;

  bool ChangeDrive(char drive);           // false when the drive is not mapped
  bool ChangeDir(std::string_view name);  // DOS CD semantics (drive in name changes that drive's dir)
  bool MakeDir(std::string_view name);    // one level, like DOS MD
  bool MakeDirs(std::string_view name);   // creates missing parents too

  bool Exists(std::string_view name) const;  // file or directory
  bool IsDirectory(std::string_view name) const;
  int64_t FileSize(std::string_view name) const;  // -1 when missing
  bool Delete(std::string_view name);             // a file; false when missing
  // Files (not directories) matching a pattern with DOS wildcards in its last
  // part, sorted by name in byte order. A missing directory gives none.
  std::vector<DosFindEntry> Find(std::string_view pattern) const;
  // Deletes every file that matches; returns how many.
  int DeleteMatching(std::string_view pattern);

  // Host directory that is current for child programs. ChangeDrive and
  // ChangeDir change the process's working directory to it as well, so construct
  // DosFs with the process's working directory.
  std::string CurrentHostDir() const;

  const DriveMap& Map() const { return map_; }

  // A directory whose files are nobody else's business (the door's work
  // directory): every file made in it through this DosFs (DosFile, COPY) is
  // created with mode 0600 rather than 0666 less the umask. Empty: none.
  void SetPrivateDir(const std::string& hostDir);
  // The mode a new file at hostPath is created with (before the umask).
  unsigned CreateModeFor(const std::string& hostPath) const;

  // The last error text of a failed call.
  const std::string& LastError() const { return lastError_; }

 private:
  DriveMap map_;
  char currentDrive_ = 'C';
  std::array<std::string, 26> currentDirs_;  // DOS form, "\" when at root
  std::string hostCwd_;                      // used when no drive is current
  mutable std::string lastError_;
  std::string privateDir_, privateReal_;  // as given, and as realpath gives it
  // Names resolved before, each kept while the directory it was looked up in
  // is unchanged (shared by copies; locked, as threads resolve too).
  struct ResolveCache;
  std::shared_ptr<ResolveCache> cache_;

  struct Located;
  bool Locate(std::string_view name, Located* out, bool* fromCache = nullptr, bool* knownMissing = nullptr,
              bool* unlooked = nullptr) const;
  // The drive, base and normalised components of a name, without looking at the file system.
  bool Place(std::string_view name, Located* out, std::vector<std::string>* comps) const;
  bool MatchDrive(const std::string& hostPath, char* drive, std::vector<std::string>* comps) const;
  bool EnterHostDir(const std::string& hostDir);
};

// DOS wildcard match of a file name, case-insensitive. "*.*" matches every name,
// with or without extension; "?" matches one character (or none at the end of a part).
// A pattern with a dot matches name and extension (split at the last dot)
// separately ("X." matches only names without extension); a pattern without a
// dot matches the whole name, "*" then running over dots as well.
bool DosWildcardMatch(std::string_view pattern, std::string_view name);

// Lists a host directory's entry names for the case-insensitive lookup in
// place of the file system (nullptr: the file system again), so that a test
// decides the order in which the lookup meets a directory's names.
using DirListing = std::vector<std::string> (*)(const std::string& dir);
void SetDirListingForTest(DirListing listing);

// Splits a DOS or host name at its last separator: directory part and file part.
// The directory keeps a root separator or a bare drive: "C:\F" -> "C:\", "F";
// "C:F" -> "C:", "F"; "F" -> "", "F".
std::pair<std::string, std::string> DosSplitName(std::string_view name);

// A name for messages: a DOS name with its host path, "C:\PCB\users
// (/srv/bbs/c/PCB/users)"; a host name or one that cannot be mapped as written.
std::string DosNameWithHost(const DosFs& fs, std::string_view name);

// True when one DOS name reaches both host names of a directory: they differ
// only in the case of ASCII letters, or one is the other's UTF-8 spelling.
bool DosSameName(std::string_view a, std::string_view b);

// The directory the program was started in (its working directory); empty
// with the reason when it cannot be found: removed since, or not readable.
// Every program refuses to start then, rather than take "/" or "." for it.
std::string StartDirectory(std::string* error);

// Why a file cannot be opened for reading, or reading and writing ("No such
// file or directory", the drive map's message, "is a directory", "Permission
// denied"); empty when it can.
std::string DosOpenProblem(const DosFs& fs, std::string_view name, bool forWrite = false);

}  // namespace qln
