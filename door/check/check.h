// check.h - quilon --check: the setup a configuration file describes, looked
// at the way the door meets it, without writing anything.
//
// CheckSetup reads the configuration with the door's rules, then every
// directory and file the door will use (the drive map, the node, BBS, work
// and packet directories, the node files, conference and security files, the
// users files, each message base, the protocol and archiver programs, the
// duplicate-check file, the door's own menus, help and log). Each finding is
// one line: OK, WARN (the door works, but not as the sysop may expect) or
// FAIL (the door, or a part of it, cannot work), naming the DOS name with
// the host path behind it. Access is judged for the user running the check,
// so it should run as the user the door runs as.
#pragma once

#include <string>
#include <vector>

namespace qln {

class DosFs;

enum class CheckLevel { Ok, Warn, Fail };

struct CheckLine {
  CheckLevel level = CheckLevel::Ok;
  std::string text;
};

struct CheckReport {
  std::vector<CheckLine> lines;

  void Add(CheckLevel level, std::string text);
  int Count(CheckLevel level) const;
  // 0 when every line is OK, 1 with warnings only, 2 with a failure.
  int Status() const;
  // The lines ("OK   ...", "WARN ...", "FAIL ...") and the summary line.
  std::string Format() const;
};

// Checks the setup for the configuration file named (as on the door's
// command line), the door's home being fs's current directory; mapError is
// the drive map's complaint, if any.
CheckReport CheckSetup(DosFs& fs, const std::string& configFile, const std::string& mapError);

// quilon --check CONFIG on the real platform: prints the report, returns its status.
int CheckMain(const std::string& configFile);

}  // namespace qln
