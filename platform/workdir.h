// workdir.h - keeping a directory that untrusted programs write into plain.
//
// The door's work directory receives what a caller sends: an archive that an
// archiver unpacks, files that a transfer program receives under names the
// caller chooses. Only plain regular files belong there. A symbolic link, a
// hard link to a file elsewhere, a directory, a FIFO, a socket or a device
// that a caller's data made would let a later write land outside, or block
// the door's own files. Everything here judges entries with lstat (fstatat
// with AT_SYMLINK_NOFOLLOW), never follows a link and never leaves the file
// system of the directory, so removing a link never touches its target.
//
//   WorkClear     deletes every regular file and every link (start of a
//                 command, end of a session) but those it is told to keep;
//                 names what it left alone.
//   WorkSnapshot  the entries before a child program runs;
//   WorkSweep     after it: removes every link, and whatever else it made
//                 that is not a plain regular file (a new directory with all
//                 it holds). An entry that was there before is left alone.
//   WorkRemoveTree  one directory and everything below it.
//   WorkTallyTree   what a whole tree holds: its entries and their bytes.
//   WorkMakePrivate every plain file given mode 0600.
//   WorkFileBytes   the bytes the plain regular files hold.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qln {

// One entry of a directory as lstat saw it.
struct WorkEntry {
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;  // file type bits and permissions
  nlink_t links = 0;
  int64_t size = 0;
};

// The entries of hostDir (without "." and ".."), sorted by name; empty when
// it cannot be read. *ok (if given) tells whether it could.
std::vector<WorkEntry> WorkSnapshot(const std::string& hostDir, bool* ok = nullptr);

// True for a regular file with no other name: the only kind that belongs.
bool WorkIsPlainFile(const WorkEntry& e);

// What a clearing or a sweep did.
struct WorkCleanup {
  std::vector<std::string> removed;  // names taken out
  std::vector<std::string> kept;     // names left that do not belong (a directory, FIFO...)
  std::vector<std::string> failed;   // names that could not be removed
};

// Deletes every regular file and every symbolic link of hostDir but the
// plain files named in keep.
WorkCleanup WorkClear(const std::string& hostDir, const std::vector<std::string>& keep = {});

// Removes what a program made in hostDir that does not belong: every
// symbolic link, and each entry not in before (same name, device and inode)
// that is not a plain regular file.
WorkCleanup WorkSweep(const std::string& hostDir, const std::vector<WorkEntry>& before);

// Removes the directory name below the directory open as parentFd with all
// it holds, without following links and without entering another file
// system (a mount point below it stays, and so does its parent chain).
// True when it is gone.
bool WorkRemoveTree(int parentFd, const std::string& name);

// What the tree below a directory holds, counted without following a link
// or entering another file system: entries of every kind, the bytes of its
// regular files, and the directories that could not be read (a program may
// have closed one to the door: what it holds is unknown).
struct WorkTally {
  int64_t entries = 0;
  int64_t bytes = 0;
  int64_t closed = 0;
};

// The tally below hostDir; it stops once more than stopAfter entries are
// counted (when stopAfter >= 0), and where the tree moves under the walk.
WorkTally WorkTallyTree(const std::string& hostDir, int64_t stopAfter = -1);

// Gives every plain regular file of hostDir mode 0600 (a program may have
// made it open to others: an archive keeps the modes it stored), never
// through a link. The names that could not be changed.
std::vector<std::string> WorkMakePrivate(const std::string& hostDir);

// The bytes held by the regular files of hostDir.
int64_t WorkFileBytes(const std::string& hostDir);

// A host path with every symbolic link of its existing part resolved
// (realpath) and the missing rest appended as written; "." and ".." are taken
// lexically first. Two spellings of one directory give the same text.
std::string WorkRealPath(const std::string& hostPath);

// True when the host directory outer is inner or one of its ancestors
// (both as WorkRealPath gives them).
bool WorkPathHolds(const std::string& outer, const std::string& inner);

}  // namespace qln
