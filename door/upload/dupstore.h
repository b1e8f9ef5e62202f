// dupstore.h - DupStore: the duplicate-check file QlnCrc.DAT and its lookup.
//
// The file is a plain sequence of 4-byte little-endian CRC-32 values, one per
// imported message text, shared by every node and rebuilt by qlncrc2. A
// lookup answers whether a value is in the file as it stands now.
//
// The file can hold millions of records, so DupStore does not scan it for
// every message: the import first names the values it will ask about
// (DupStorePrepare), one pass over the file notes which of them it holds, and
// each lookup then reads only what was appended since the previous one. The
// whole file is read again when it was replaced, shrank or was rewritten in
// place, and when a value is asked about that was not named before.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dosfile.h"

namespace qln {

struct Door;

// An open-addressing set of 32-bit values (0 kept aside in a flag).
struct DupValueSet {
  std::vector<uint32_t> slots;  // 0 = empty; size is a power of two
  size_t count = 0;
  bool hasZero = false;

  bool Contains(uint32_t v) const;
  void Insert(uint32_t v);
  void Clear();
};

struct DupStore {
  std::string hostPath;  // the file the cache describes
  bool loaded = false;   // the cache describes hostPath up to knownLength
  uint64_t device = 0, inode = 0;
  int64_t knownLength = 0;  // bytes of whole records read so far
  // A copy of the first and the last bytes read (up to 4 KB each), compared
  // on every lookup so that a file rewritten in place is noticed.
  std::string headCopy, tailCopy;
  std::vector<char> scratch;  // room the copies are compared through
  DupValueSet asked;          // the values lookups are about
  DupValueSet present;        // those of them that the file holds
  // The error of the last failed step (location and errno), for LogError.
  int errorLocation = 0;  // logloc::kDup* of the failed step
  int errorNumber = 0;
  // The file, kept open between lookups (and locked around one message's
  // lookup, append and record); reopened when hostPath names another file.
  DosFile file;
  uint64_t fileDevice = 0, fileInode = 0;  // the kept file's identity
  int writeError = 0;                      // why the kept file is open for reading only (0: it may be written)
  bool locked = false;
  int64_t lockedAtMs = 0;       // when the lock was taken (monotonic), for DupStoreHold
  int64_t lockedLength = 0;     // the file's length while locked (nobody else appends then)
  int64_t lockedAllocated = 0;  // the bytes it had on the disk then (its blocks)
  // Records of stored messages that could not be written; written first at
  // every later lock, and found by lookups meanwhile.
  std::vector<uint32_t> pending;
};

// Names the values the next lookups will ask about; the next lookup reads the whole file once.
void DupStorePrepare(DupStore& st, const std::vector<uint32_t>& values);
// Reads what the cache has not seen of the file at hostPath and answers whether
// crc is among the file's records. A missing file holds none. False (with
// errorLocation set) when the file cannot be read.
bool DupStoreContains(DupStore& st, const std::string& hostPath, uint32_t crc, bool* found);
// Appends crc as a new record after the file's last whole record (created when
// missing), so that a torn record left by a stopped writer is written over.
bool DupStoreAdd(DupStore& st, const std::string& hostPath, uint32_t crc);
// Makes room on the disk for the next record (under the lock), so that the
// record of a message about to be stored cannot fail for want of space. False
// (with errorLocation and errorNumber) when there is none; a file system that
// cannot reserve counts as room.
bool DupStoreReserve(DupStore& st);
// Keeps a record that could not be written, for the next lock.
void DupStoreKeep(DupStore& st, uint32_t crc);
// Takes the store's lock (creating the file when missing), waiting for another
// node's; when the file was replaced meanwhile, the new one is locked. Kept
// records are then written (those that still fail stay kept).
// A lock kept by DupStoreHold serves as it is.
bool DupStoreLock(DupStore& st, const std::string& hostPath, int timeoutMs = 10000);
void DupStoreUnlock(DupStore& st);
// One message's steps are done: the lock is kept for the next message when it
// was taken less than kDupStoreHoldMs ago (a run of replies then pays for one
// lock, its status call and checks), and let go otherwise. The import lets a
// kept lock go (DupStoreUnlock) before anything that may wait.
void DupStoreHold(DupStore& st);
constexpr int64_t kDupStoreHoldMs = 10;
// Closes the kept file (releasing its lock).
void DupStoreClose(DupStore& st);

// The door's store: HomeDir + "\QlnCrc.DAT".
std::string DupStorePath(Door& d);

}  // namespace qln
