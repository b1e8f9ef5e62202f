// fstype.h - the kind of file system a file lives on: local to this host, or
// shared with other hosts (a network or cluster file system, or FUSE, which
// GlusterFS and sshfs use).
//
// On a shared file system another host's writes reach this one only through
// the server, and this host's caches (attributes, names, pages) may lag behind
// them; the byte-range locks are the points where both views are brought
// together (DosFile::Refresh after taking one, DosFile::Sync before dropping it).
#pragma once

#include <string>

namespace qln {

// The file system of an open descriptor or a host path; empty name when local.
struct FsKind {
  bool known = false;   // statfs answered
  bool shared = false;  // network, cluster or FUSE
  std::string name;     // "FUSE", "NFS", "SMB", ... for messages; empty when local
};

FsKind FsKindOfFd(int fd);
FsKind FsKindOfPath(const std::string& hostPath);
// Whether device dev (a file's st_dev) is on a shared file system: asked of
// fd's file system the first time the device is seen, then remembered for
// the process (a device keeps its file system while it is mounted).
bool FsSharedDevice(uint64_t dev, int fd);

}  // namespace qln
