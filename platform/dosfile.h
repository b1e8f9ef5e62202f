// dosfile.h - one open file: byte stream and fixed-length record access.
//
// DosFile is the only way the system's code reads and writes files. Opens are
// shared (no locks) unless LockRange is asked for; record numbers count from 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qln {

class DosFs;

enum class DosOpenMode {
  Read,         // existing file, read only
  ReadWrite,    // existing file, read and write
  Create,       // create or truncate, read and write
  OpenAlways,   // read and write, created empty when missing
  Append,       // read and write, created when missing; every write lands at the end
  CreateFresh,  // a new file, read and write, in place of a regular file of that name;
                // any other entry (a link, directory, FIFO) is refused, never followed
};

class DosFile {
 public:
  DosFile() = default;
  ~DosFile();
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;
  DosFile(DosFile&& other) noexcept;
  DosFile& operator=(DosFile&& other) noexcept;

  // Opens a DOS or host name through fs. Regular files only when regularOnly
  // (a symbolic link or device is refused); a file it makes gets the mode fs
  // gives its directory (DosFs::CreateModeFor). Returns false and sets Error().
  bool Open(const DosFs& fs, std::string_view name, DosOpenMode mode, bool regularOnly = false);
  // Opens an already resolved host path; a file it makes gets createMode
  // (less the umask).
  bool OpenHost(const std::string& hostPath, DosOpenMode mode, bool regularOnly = false, unsigned createMode = 0666);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

  int64_t Length() const;  // -1 on error
  // The length the file had when it was opened (0 for a fresh one), as the
  // open's own fstat saw it; it may have grown since.
  int64_t OpenedLength() const { return openedLength_; }
  bool SetLength(int64_t length);
  // Makes room on the disk for bytes [offset, offset + len) without changing
  // the file's length, so that a later write there cannot run out of space
  // (nor past the process's file-size limit). 1 reserved, 0 the file system
  // cannot reserve (the write may still fail), -1 no room (errno: ENOSPC,
  // EDQUOT, EFBIG) or another error.
  int Reserve(int64_t offset, int64_t len);

  // Positional reads and writes; return the byte count done (reads: short at end of file).
  int64_t ReadAt(int64_t offset, void* buf, int64_t len);
  bool WriteAt(int64_t offset, const void* buf, int64_t len);
  std::string ReadAt(int64_t offset, int64_t len);
  // Up to len bytes at offset, of which at least need unless the file ends
  // first: one read when it brings them (a buffer's fill needs no second
  // read to find the end of the file). The count, or -1.
  int64_t ReadAtLeast(int64_t offset, void* buf, int64_t need, int64_t len);
  bool WriteAt(int64_t offset, std::string_view bytes) { return WriteAt(offset, bytes.data(), (int64_t)bytes.size()); }

  // Sequential access at the file position.
  int64_t Read(void* buf, int64_t len);
  bool Write(const void* buf, int64_t len);
  bool Write(std::string_view bytes) { return Write(bytes.data(), (int64_t)bytes.size()); }
  int64_t Tell() const { return pos_; }
  // At the end of the file, whatever the position (atomic against other appenders);
  // the position does not move.
  bool Append(std::string_view bytes);

  // Record access: record n (from 1) of length len. A short or missing record
  // reads as false; the buffer then holds what exists, NUL-filled.
  bool ReadRecord(int64_t n, int len, void* buf);
  bool WriteRecord(int64_t n, int len, const void* buf);

  // Advisory byte-range lock (fcntl open-file-description locks, so two opens
  // contend even within one process), waiting at most timeoutMs (retried every
  // 10 ms). Exclusive, or shared when the file is open for reading only. Used
  // for the message base header lock shared with other nodes. Closing the file
  // releases its locks. On a file system shared with other hosts the file is
  // refreshed once the lock is held and synced before it is released, so that
  // what one host writes under a lock is what the next holder reads.
  bool LockRange(int64_t offset, int64_t len, int timeoutMs);
  void UnlockRange(int64_t offset, int64_t len);

  // On a shared file system (see fstype.h): Refresh makes the next reads and
  // Length() come from the server (attributes fetched afresh, cached pages
  // dropped); Sync puts what was written since the last Sync on the server
  // (fdatasync) and reports whether it got there. On a local file system
  // every node sees the same page cache: both do nothing. A file guarded by
  // another file's lock is refreshed and synced through these by its user.
  void Refresh();
  bool Sync();
  bool Shared();  // on a file system shared with other hosts (asked once per open)

  const std::string& Error() const { return error_; }
  const std::string& HostPath() const { return hostPath_; }

  // Reads a whole file; false when it cannot be opened.
  static bool ReadWhole(const DosFs& fs, std::string_view name, std::string* out);
  // Creates or replaces (truncates and rewrites in place) a file with the bytes.
  static bool WriteWhole(const DosFs& fs, std::string_view name, std::string_view bytes);
  // The same as a new file (CreateFresh): never written through an existing entry.
  static bool WriteFresh(const DosFs& fs, std::string_view name, std::string_view bytes);

 private:
  int fd_ = -1;
  int64_t pos_ = 0;
  int64_t openedLength_ = 0;
  bool readOnly_ = false;  // opened for reading only (its locks are shared)
  bool append_ = false;    // opened with O_APPEND: every write lands at the end
  int shared_ = -1;        // Shared(): -1 not asked yet, else 0 or 1
  uint64_t device_ = 0;    // the file's device, from the open's fstat (0: not known)
  bool dirty_ = false;     // written since the last Sync
  std::string hostPath_;
  std::string error_;
};

}  // namespace qln
