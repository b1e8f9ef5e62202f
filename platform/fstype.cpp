// fstype.cpp - FsKind from statfs's f_type.
#include "platform/fstype.h"

#include <sys/statfs.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace qln {

namespace {

// The magic numbers of the file systems whose files other hosts write too.
FsKind FsKindOfType(int64_t type) {
  struct Known {
    uint32_t magic;
    const char* name;
  };
  static const Known kShared[] = {
      {0x65735546u, "FUSE"},   {0x6969u, "NFS"},      {0xFE534D42u, "SMB"},   {0xFF534D42u, "SMB"},
      {0x517Bu, "SMB"},        {0x00C36400u, "Ceph"}, {0x01021997u, "9P"},    {0x5346414Fu, "AFS"},
      {0x6B414653u, "AFS"},    {0x73757245u, "Coda"}, {0x01161970u, "GFS2"},  {0x7461636Fu, "OCFS2"},
      {0x0BD00BD0u, "Lustre"}, {0x47504653u, "GPFS"}, {0x013111A8u, "IBRIX"},
  };
  FsKind k;
  k.known = true;
  for (const Known& s : kShared)
    if (uint32_t(type) == s.magic) {
      k.shared = true;
      k.name = s.name;
    }
  return k;
}

}  // namespace

FsKind FsKindOfFd(int fd) {
  struct statfs s {};
  if (fstatfs(fd, &s) != 0) return FsKind{};
  return FsKindOfType(int64_t(s.f_type));
}

FsKind FsKindOfPath(const std::string& hostPath) {
  struct statfs s {};
  if (statfs(hostPath.c_str(), &s) != 0) return FsKind{};
  return FsKindOfType(int64_t(s.f_type));
}

bool FsSharedDevice(uint64_t dev, int fd) {
  static std::mutex lock;
  static std::unordered_map<uint64_t, bool> known;
  std::lock_guard<std::mutex> hold(lock);
  if (dev != 0) {
    auto it = known.find(dev);
    if (it != known.end()) return it->second;
  }
  const FsKind k = FsKindOfFd(fd);
  if (dev != 0 && k.known) known[dev] = k.shared;
  return k.shared;
}

}  // namespace qln
