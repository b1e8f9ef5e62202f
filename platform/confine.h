// confine.h - keeping a child program's writes inside one directory.
//
// A program that handles a caller's data (an archiver unpacking a reply
// packet, a transfer program receiving files under names the caller chose)
// is confined where the kernel offers Landlock: it may create, write and
// remove regular files in its directory (not below it: no directory, link,
// FIFO, socket or device can be made there) and write its terminals and
// /dev/null, and nothing else anywhere; reading and executing stay free.
// The restriction is prepared in the parent (a ruleset descriptor) and
// applied in the child between fork and exec, with no_new_privs set as the
// kernel requires. Where the kernel has no Landlock the child runs
// unconfined and the caller's sweep of the directory afterwards
// (workdir.h) is what holds. A size limit (RLIMIT_FSIZE) caps each file the
// child writes either way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qln {

struct WriteConfinement {
  std::string dir;                 // host directory the child may write its files in
  std::vector<std::string> files;  // existing files it may also write (a log file)
  int64_t fileSizeLimit = 0;       // bytes one file may reach (RLIMIT_FSIZE); 0 = no limit
};

// The Landlock ABI version the kernel offers; 0 when it has none, or when
// QUILON_LANDLOCK is "off" (a sysop whose receive program must write
// elsewhere; the sweep then holds alone). Asked once.
int LandlockAbi();

// A ruleset for one child: made before fork, applied in the child.
class ConfinementRules {
 public:
  ConfinementRules() = default;
  ~ConfinementRules();
  ConfinementRules(const ConfinementRules&) = delete;
  ConfinementRules& operator=(const ConfinementRules&) = delete;

  // Builds the rules for c; the descriptors in stdioFds that are terminals
  // or devices may be reopened for writing too (with /dev/null and /dev/tty).
  // False (error set) when Landlock is there but the rules cannot be made:
  // the child must then not run. True without rules when Landlock is absent.
  bool Prepare(const WriteConfinement& c, const int stdioFds[3], std::string* error);
  // True when Prepare made a Landlock ruleset.
  bool Active() const { return fd_ >= 0; }
  // In the child after fork: the size limit and the restriction. Only
  // async-signal-safe calls; false when the restriction failed (the child
  // must then end without exec).
  bool ApplyInChild() const;

 private:
  int fd_ = -1;
  int64_t fileSizeLimit_ = 0;
};

}  // namespace qln
