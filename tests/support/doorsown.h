// doorsown.h - the files of a generated BBS that the door itself keeps.
#pragma once

#include <set>
#include <string>

namespace qln::test {

// Paths below a generated BBS's root that a session may change or make:
// the users file (the caller's own record), the node's PCBOARD.SYS, caller
// log, error log and batch file, and the door's log. Anything else outside
// the work directory stays byte for byte.
inline const std::set<std::string>& DoorsOwnFiles() {
  static const std::set<std::string> files = {"c/PCB/users",
                                              "c/PCB/NODE1/PCBOARD.SYS",
                                              "c/PCB/NODE1/CALLER",
                                              "c/PCB/NODE1/qlnerr.txt",
                                              "c/PCB/NODE1/QWKDOOR.BAT",
                                              "c/QUILON/QUILON.LOG"};
  return files;
}

}  // namespace qln::test
