// dupstore.cpp - DupStore: lookups in and additions to QlnCrc.DAT.
#include "door/upload/dupstore.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#include "common/crc32.h"
#include "common/dupstorelock.h"
#include "common/text.h"
#include "door/door.h"
#include "platform/dosfile.h"
#include "platform/dosfs.h"

namespace qln {

namespace {

constexpr int64_t kCheckWindow = 4096;   // bytes of the head and of the tail compared
constexpr int64_t kReadChunk = 1 << 16;  // bytes read at a time

// A seed per process so that crafted texts cannot force long probe chains.
uint64_t HashSeed() {
  static const uint64_t seed = (uint64_t(std::random_device{}()) << 32) | std::random_device{}();
  return seed;
}

// A full 64-bit mix, so that values with regular low or high bits still spread.
size_t SlotOf(uint32_t v, size_t mask) {
  uint64_t x = uint64_t(v) ^ HashSeed();
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return size_t(x) & mask;
}

// Milliseconds of the monotonic clock.
int64_t DupStoreNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Forgets what the cache knew of the file (the values asked about stay).
void DupStoreForget(DupStore& st) {
  st.loaded = false;
  st.knownLength = 0;
  st.headCopy.clear();
  st.tailCopy.clear();
  st.present.Clear();
}

// Records a failed step for LogError.
bool DupStoreFail(DupStore& st, int location) {
  st.errorLocation = location;
  st.errorNumber = errno ? errno : EIO;
  return false;
}

// A write to a file kept open for reading only fails for the reason its
// opening for writing did, never with the read-only descriptor's error.
bool DupStoreReadOnly(DupStore& st) {
  errno = st.writeError;
  return DupStoreFail(st, logloc::kDupOpen);
}

// True when the bytes at offset still equal copy (read into the store's
// scratch room, which keeps its size: no string made and zeroed per look).
bool DupStoreSame(DupStore& st, int64_t offset, const std::string& copy) {
  if (copy.empty()) return true;
  if (st.scratch.size() < copy.size()) st.scratch.resize(copy.size());
  return st.file.ReadAt(offset, st.scratch.data(), int64_t(copy.size())) == int64_t(copy.size()) &&
         std::memcmp(st.scratch.data(), copy.data(), copy.size()) == 0;
}

}  // namespace

// Membership of one value.
bool DupValueSet::Contains(uint32_t v) const {
  if (v == 0) return hasZero;
  if (slots.empty()) return false;
  const size_t mask = slots.size() - 1;
  for (size_t i = SlotOf(v, mask);; i = (i + 1) & mask) {
    if (slots[i] == v) return true;
    if (slots[i] == 0) return false;
  }
}

// Adds one value, growing the table to keep it at most half full.
void DupValueSet::Insert(uint32_t v) {
  if (v == 0) {
    hasZero = true;
    return;
  }
  if ((count + 1) * 2 > slots.size()) {
    std::vector<uint32_t> old;
    old.swap(slots);
    slots.assign(std::max<size_t>(64, old.size() * 2), 0);
    count = 0;
    for (uint32_t o : old)
      if (o != 0) Insert(o);
  }
  const size_t mask = slots.size() - 1;
  for (size_t i = SlotOf(v, mask);; i = (i + 1) & mask) {
    if (slots[i] == v) return;
    if (slots[i] == 0) {
      slots[i] = v;
      ++count;
      return;
    }
  }
}

// Empties the set.
void DupValueSet::Clear() {
  slots.clear();
  count = 0;
  hasZero = false;
}

// The values to come; the file is read in full at the next lookup.
void DupStorePrepare(DupStore& st, const std::vector<uint32_t>& values) {
  st.asked.Clear();
  for (uint32_t v : values) st.asked.Insert(v);
  DupStoreForget(st);
}

namespace {

// The store's reads leave its access time alone: every lookup reads it after
// the previous record's write, and each such read would otherwise dirty the
// inode (a journal entry per reply). Only its owner (or root) may ask; for
// anyone else the times stay as they were.
void DupStoreNoAccessTimes(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && !(flags & O_NOATIME)) fcntl(fd, F_SETFL, flags | O_NOATIME);
}

// Makes st.file the file that hostPath names now: kept when it still is,
// opened (read and write when allowed) otherwise. 1 open, 0 missing (and not
// created), -1 failed. info gets the file's status.
int DupStoreAttach(DupStore& st, const std::string& hostPath, bool create, struct stat* info) {
  if (st.hostPath != hostPath) {
    DupStoreClose(st);
    DupStoreForget(st);
    st.hostPath = hostPath;
  }
  if (::stat(hostPath.c_str(), info) != 0) {
    if (errno != ENOENT) return -1;
    if (!create) {
      DupStoreClose(st);
      return 0;
    }
  } else if (st.file.IsOpen() && uint64_t(info->st_dev) == st.fileDevice && uint64_t(info->st_ino) == st.fileInode) {
    return 1;
  }
  DupStoreClose(st);
  if (!st.file.OpenHost(hostPath, create ? DosOpenMode::OpenAlways : DosOpenMode::ReadWrite)) {
    const int err = errno;
    // Lookups can still read a file the door may not write; its reason is kept for the writes.
    if (create || !st.file.OpenHost(hostPath, DosOpenMode::Read)) {
      errno = err;
      return -1;
    }
    st.writeError = err;
  }
  DupStoreNoAccessTimes(st.file.Fd());
  if (::fstat(st.file.Fd(), info) != 0) return -1;
  st.fileDevice = info->st_dev;
  st.fileInode = info->st_ino;
  return 1;
}

}  // namespace

// Brings the cache up to the file's current whole records, then looks crc up.
bool DupStoreContains(DupStore& st, const std::string& hostPath, uint32_t crc, bool* found) {
  *found = std::find(st.pending.begin(), st.pending.end(), crc) != st.pending.end();
  if (*found) return true;
  errno = 0;
  if (!st.asked.Contains(crc)) {
    // A value not named before: the records already read are not known for it.
    st.asked.Insert(crc);
    DupStoreForget(st);
  }
  struct stat info {};
  // Locked, the file is the one the lock checked, at the length it had then.
  const bool locked = st.locked && st.hostPath == hostPath;
  const int attached = locked ? 1 : DupStoreAttach(st, hostPath, false, &info);
  if (locked) {
    info.st_dev = dev_t(st.fileDevice);
    info.st_ino = ino_t(st.fileInode);
    info.st_size = off_t(st.lockedLength);
  }
  if (attached == 0) {
    DupStoreForget(st);
    return true;  // a missing file holds no record
  }
  if (attached < 0) {
    DupStoreForget(st);
    return DupStoreFail(st, logloc::kDupOpen);
  }
  DosFile& f = st.file;
  const int64_t length = info.st_size;
  const int64_t whole = length - length % 4;
  const bool sameFile = st.loaded && st.device == uint64_t(info.st_dev) && st.inode == uint64_t(info.st_ino);
  if (!sameFile || whole < st.knownLength || !DupStoreSame(st, 0, st.headCopy) ||
      !DupStoreSame(st, st.knownLength - int64_t(st.tailCopy.size()), st.tailCopy)) {
    DupStoreForget(st);
  }
  st.device = info.st_dev;
  st.inode = info.st_ino;
  st.loaded = true;

  std::string chunk;
  const int64_t before = st.knownLength;
  while (st.knownLength < whole) {
    const int64_t n = std::min(kReadChunk, whole - st.knownLength);
    chunk.resize(size_t(n));
    const int64_t got = f.ReadAt(st.knownLength, chunk.data(), n);
    if (got < 0) {
      DupStoreForget(st);
      return DupStoreFail(st, logloc::kDupRead);
    }
    const int64_t usable = got - got % 4;
    for (int64_t i = 0; i < usable; i += 4) {
      const uint32_t v = GetU32(chunk.data() + i);
      if (st.asked.Contains(v)) st.present.Insert(v);
    }
    if (st.knownLength < kCheckWindow)
      st.headCopy.append(chunk.data(), size_t(std::min(usable, kCheckWindow - st.knownLength)));
    st.knownLength += usable;
    if (usable < n) break;  // the file ended sooner than it said
  }
  if (st.knownLength != before || st.tailCopy.empty()) {
    const int64_t tailLength = std::min(kCheckWindow, st.knownLength);
    st.tailCopy = tailLength > 0 ? f.ReadAt(st.knownLength - tailLength, tailLength) : std::string();
  }
  *found = st.present.Contains(crc);
  return true;
}

// Appends one record after the last whole record of the file as it is now.
bool DupStoreAdd(DupStore& st, const std::string& hostPath, uint32_t crc) {
  errno = 0;
  struct stat info {};
  const bool locked = st.locked && st.hostPath == hostPath;
  if (locked) {
    info.st_dev = dev_t(st.fileDevice);
    info.st_ino = ino_t(st.fileInode);
    info.st_size = off_t(st.lockedLength);
  } else if (DupStoreAttach(st, hostPath, true, &info) != 1) {
    return DupStoreFail(st, logloc::kDupOpen);
  }
  if (st.writeError) return DupStoreReadOnly(st);
  const int64_t length = info.st_size;
  const int64_t whole = length - length % 4;
  const std::string record = U32Bytes(crc);
  // Under the lock nobody else appends; without it, O_APPEND keeps concurrent
  // appenders apart (a torn record is then written over only under the lock).
  const bool ok = locked || whole != length ? st.file.WriteAt(whole, record) : st.file.Append(record);
  if (!ok) return DupStoreFail(st, logloc::kDupWrite);
  if (locked) st.lockedLength = whole + 4;
  // The cache follows its own record when it had read up to it.
  if (st.loaded && st.knownLength == whole && st.device == uint64_t(info.st_dev) && st.inode == uint64_t(info.st_ino)) {
    if (st.asked.Contains(crc)) st.present.Insert(crc);
    if (st.knownLength < kCheckWindow) st.headCopy += record;
    st.knownLength += 4;
    st.tailCopy += record;
    if (int64_t(st.tailCopy.size()) > kCheckWindow) st.tailCopy.erase(0, st.tailCopy.size() - size_t(kCheckWindow));
  } else {
    DupStoreForget(st);
  }
  return true;
}

namespace {

// Writes the kept records (under the lock) in their order; the first that fails stays, with those after it.
void DupStoreWriteKept(DupStore& st, const std::string& hostPath) {
  if (st.pending.empty()) return;
  std::vector<uint32_t> kept;
  kept.swap(st.pending);
  size_t done = 0;
  while (done < kept.size() && DupStoreAdd(st, hostPath, kept[done])) ++done;
  st.pending.assign(kept.begin() + long(done), kept.end());
}

}  // namespace

// Room for one record after the last whole one, as the locked file stands.
bool DupStoreReserve(DupStore& st) {
  errno = 0;
  if (!st.locked || !st.file.IsOpen()) return DupStoreFail(st, logloc::kDupLock);
  const int64_t whole = st.lockedLength - st.lockedLength % 4;
  // Bytes the file has on the disk already (its last block's rest) need no
  // reservation: only a record that starts a new block asks for one.
  if (whole + 4 <= st.lockedAllocated) return true;
  if (st.file.Reserve(whole, 4) < 0) return DupStoreFail(st, logloc::kDupWrite);
  return true;
}

void DupStoreKeep(DupStore& st, uint32_t crc) { st.pending.push_back(crc); }

// Locks the file that hostPath names once the lock is held.
bool DupStoreLock(DupStore& st, const std::string& hostPath, int timeoutMs) {
  errno = 0;
  if (st.locked && st.file.IsOpen() && st.hostPath == hostPath) return true;  // kept by DupStoreHold
  for (int tries = 0; tries < 3; ++tries) {
    // The kept file is locked first and checked after: one status call when it still is the store.
    struct stat info {};
    if (!(st.file.IsOpen() && st.hostPath == hostPath) && DupStoreAttach(st, hostPath, true, &info) != 1)
      return DupStoreFail(st, logloc::kDupOpen);
    if (st.writeError) return DupStoreReadOnly(st);
    if (!st.file.LockRange(kDupStoreLockByte, 1, timeoutMs)) return DupStoreFail(st, logloc::kDupLock);
    struct stat now {};
    if (::stat(hostPath.c_str(), &now) == 0 && uint64_t(now.st_dev) == st.fileDevice &&
        uint64_t(now.st_ino) == st.fileInode) {
      st.locked = true;
      st.lockedAtMs = DupStoreNowMs();
      // On a shared file system the lock refreshed the file: its length and
      // blocks are asked of the open file, which the server answers; on a
      // local one the path's status just taken says the same.
      struct stat held = now;
      if (st.file.Shared() && fstat(st.file.Fd(), &held) != 0) held = now;
      st.lockedLength = held.st_size;
      st.lockedAllocated = int64_t(held.st_blocks) * 512;
      DupStoreWriteKept(st, hostPath);
      return true;
    }
    st.file.UnlockRange(kDupStoreLockByte, 1);  // replaced (or removed) meanwhile: lock the file there now
    DupStoreClose(st);
  }
  return DupStoreFail(st, logloc::kDupLock);
}

void DupStoreUnlock(DupStore& st) {
  if (st.locked && st.file.IsOpen()) st.file.UnlockRange(kDupStoreLockByte, 1);
  st.locked = false;
}

void DupStoreHold(DupStore& st) {
  if (st.locked && st.pending.empty() && DupStoreNowMs() - st.lockedAtMs < kDupStoreHoldMs) return;
  DupStoreUnlock(st);
}

void DupStoreClose(DupStore& st) {
  st.file.Close();
  st.writeError = 0;
  st.locked = false;
  st.fileDevice = st.fileInode = 0;
}

// HomeDir + "\QlnCrc.DAT".
std::string DupStorePath(Door& d) { return d.s.HomeDir + "\\QlnCrc.DAT"; }

}  // namespace qln
