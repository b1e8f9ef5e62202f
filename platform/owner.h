// owner.h - the owner that a file or directory made while running as root gets.
//
// The BBS's tree belongs to its own user (bbs, say), who runs the door. A
// program the sysop starts as root (qlncfg, qlncrc2, the door itself) would
// leave what it makes owned by root, and the door, running as the BBS's user
// again, could then not write it. So an entry made while the effective user
// is root is given the owner and group of the directory it is made in; its
// mode stays as it was created. Entries that existed before are never
// changed, and a program that is not root creates as itself: nothing is done.
// Running as root, a file is never written through a link another user made.
#pragma once

#include <sys/types.h>

#include <string>

namespace qln {

// True when the process runs as root (entries it makes get their directory's owner).
bool OwnerAdoptionActive();
// Gives the file just created at hostPath (open as fd) the owner and group of
// its directory, when running as root. False (errno set) when that fails.
bool AdoptDirectoryOwner(int fd, const std::string& hostPath);
// mkdir(hostPath, mode); running as root, the new directory then gets the
// owner and group of the one it was made in. False with errno as mkdir's.
bool MakeDirectoryOwned(const std::string& hostPath, mode_t mode);
// True when the process runs as root and hostPath's last component is a
// symbolic link that another user made: root does not write through it (the
// BBS's user could point it at any file of the system).
bool ForeignLinkAsRoot(const std::string& hostPath);
// open(hostPath, flags | O_CREAT, mode) that also tells whether this call
// made the file (*created); running as root, a file it made gets its
// directory's owner and group. Without root it is the plain open.
int OpenCreatingOwned(const std::string& hostPath, int flags, mode_t mode, bool* created);

}  // namespace qln
