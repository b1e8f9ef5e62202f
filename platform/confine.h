// confine.h - keeping a child program that handles a caller's data to its work.
//
// A program that handles a caller's data (an archiver unpacking a reply
// packet, a transfer program receiving files under names the caller chose)
// is confined where the kernel offers Landlock:
//   - in its directory (the work directory) it may read, and create, write
//     and remove regular files; it can make no directory, link, FIFO, socket
//     or device there, and run nothing from there;
//   - it may read and run the system's program and library directories
//     (/usr, /lib*, /bin, /sbin, /opt; /etc it may only read) and the
//     directory of the program it starts, and nothing else: not the
//     directories it is kept out of (the BBS's, the door's), even where one
//     lies below those (that directory is left out and the entries beside
//     it are allowed one by one; a program inside one is allowed as that
//     file alone);
//   - it may read and write its terminals, /dev/null and /dev/tty, and write
//     the existing files it is given (a transfer program's log);
//   - it can make no Unix socket (a system call filter: Landlock does not
//     cover them), so it reaches no program of the door's user through one,
//     such as another node's watch socket;
//   - where the ABI has network rights (4 and later) it can neither bind nor
//     connect a TCP socket, and where it has scopes (6 and later) it can
//     neither reach an abstract Unix socket nor signal a process outside.
// The rules are made in the parent (a ruleset descriptor) and applied in
// the child between fork and exec, with no_new_privs set as the kernel
// requires. Where the kernel has no Landlock the child runs unconfined and
// the caller's sweep and bound of the directory (workdir.h) are what hold.
// A size limit (RLIMIT_FSIZE) caps each file the child writes either way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qln {

struct Confinement {
  std::string dir;                  // the host directory it works in
  std::vector<std::string> files;   // existing files it may also write (a log file)
  std::vector<std::string> hidden;  // host directories it may not read or run anything of
  int64_t fileSizeLimit = 0;        // bytes one file may reach (RLIMIT_FSIZE); 0 = no limit
};

// The Landlock ABI version the kernel offers; 0 when it has none, or when
// QUILON_LANDLOCK is "off" (a sysop whose receive program must write
// elsewhere; the sweep then holds alone). Asked once.
int LandlockAbi();
// What a confined child is kept from on this kernel, as a sentence for the
// sysop (--check); it starts "Landlock ABI N" or says that there is none.
std::string LandlockGives();

// A ruleset for one child: made before fork, applied in the child.
class ConfinementRules {
 public:
  ConfinementRules() = default;
  ~ConfinementRules();
  ConfinementRules(const ConfinementRules&) = delete;
  ConfinementRules& operator=(const ConfinementRules&) = delete;

  // Builds the rules for c and the program the child runs (a host path);
  // the descriptors in stdioFds that are terminals or devices may be
  // reopened (with /dev/null and /dev/tty). False (error set) when Landlock
  // is there but the rules cannot be made: the child must then not run.
  // True without rules when Landlock is absent.
  bool Prepare(const Confinement& c, const std::string& program, const int stdioFds[3], std::string* error);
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
