// msgbase.h - the message base of one conference: reader and safe append.
//
// A message file of 128-byte blocks (block 1 the base header, each message a
// header block and its text blocks) and an index file (path + ".NDX") of MBF
// block numbers, record r standing for message LowMessageNumber + r - 1.
// Reads are buffered; appends hold the BBS's header lock (bytes 16-21 of the
// base header) so that nodes appending at once never corrupt the base.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dosfile.h"

namespace qln {

class DosFs;

constexpr int kBlockSize = 128;

// A 128-byte message header block with accessors for its fields.
struct MessageHeader {
  std::array<uint8_t, kBlockSize> raw{};

  char Status() const { return char(raw[0]); }
  int32_t Number() const;           // offset 1, MBF
  int32_t ReferenceNumber() const;  // offset 5, MBF
  int BlockCount() const { return raw[9]; }
  std::string Date() const;                                    // offset 10, 8 (MM-DD-YY)
  std::string Time() const;                                    // offset 18, 5 (HH:MM)
  std::string To() const;                                      // offset 23, 25, as stored
  std::string From() const;                                    // offset 58, 25
  std::string Subject() const;                                 // offset 83, 25
  void SetText(int offset, int width, std::string_view text);  // blank padded / cut
  bool Active() const { return raw[120] == 0xE1; }
  bool Echoed() const { return raw[121] == 'E'; }

  // A header as the import writes it: the fields given, blanks in the unused
  // fields, E1 as the active flag, "E" when echoed. Number and block count
  // are set by AppendMessage.
  static MessageHeader Make(char status, int32_t reference, std::string_view date, std::string_view time,
                            std::string_view to, std::string_view from, std::string_view subject, bool echoed);
};

// Why an append stored nothing.
enum class AppendFault {
  None,
  NotWritable,  // the base is not open for writing
  TooLong,      // more than 254 text blocks
  Locked,       // another node held the lock past the time-out
  NoNumber,     // the index is full (32,767 records) or the number leaves the single's range
  NoBlock,      // the message file has no block number left
  Io,           // a read or write failed (LastErrno says why)
};

struct BaseHeader {
  int32_t HighMessageNumber = 0;
  int32_t LowMessageNumber = 0;
  int32_t ActiveMessageCount = 0;
  std::array<uint8_t, 4> fourthCounter{};  // kept as stored (it may not fit in 31 bits)
};

class MessageBase {
 public:
  // Reads the first bytes of a message file (opened and closed again).
  static bool ReadBaseHeader(const DosFs& fs, std::string_view messageFile, BaseHeader* out, std::string* error);

  // Creates an empty base: header (high 0, low 1, no messages) and an index
  // pre-formatted to 1,024 empty entries, as the BBS leaves a new conference.
  static bool Create(const DosFs& fs, std::string_view messageFile, std::string* error);

  // The walk's first index record after a last-read pointer: pointer - low + 2,
  // 1 when below 1.
  static int32_t FirstRecordAfter(int32_t pointer, int32_t low);
  // The walk's last index record: high - low + 1, within 0 to 32767 (index
  // positions are 16-bit), so a damaged header never sends a walk on for ever.
  int32_t LastRecord() const { return LastRecordOf(header_); }
  static int32_t LastRecordOf(const BaseHeader& h);

  // Opens the message file and its index (shared); any open base is closed first.
  // A missing index reads as empty (an append creates it).
  bool Open(const DosFs& fs, std::string_view messageFile, std::string* error);
  // Opens the message file for reading only and reads its header (a failed
  // read fails the open); the index is opened, for reading, when a walk first
  // asks for a record. For a scan that looks at many headers and walks few bases.
  bool OpenToRead(const DosFs& fs, std::string_view messageFile, std::string* error);
  void Close();
  bool IsOpen() const { return msg_.IsOpen(); }
  // Open for writing; when not, why the read-write open failed.
  bool Writable() const { return writable_; }
  const std::string& WriteError() const { return writeError_; }

  const BaseHeader& Header() const { return header_; }  // as read at Open
  // Index record r (from 1) as a block number; 0 when missing or past the end.
  int32_t ReadIndexEntry(int32_t r);
  // Header block b (from 1); false when it, or the blocks its count claims, lie outside the file.
  bool ReadMessageHeader(int32_t block, MessageHeader* out);
  // (blockCount - 1) x 128 bytes after header block b; short when the file ends.
  std::string ReadMessageText(int32_t block, int blockCount);

  // Appends one message under the base's lock: number = high + 1 as it stands
  // on disk, the header and text (padded to blocks) at the end of the file,
  // then the index record, then the base header, whose rewrite is the commit.
  // header.raw gets the number and block count. Returns false with nothing
  // written when the lock cannot be had within lockTimeoutMs or a write fails
  // (what was written is taken back). Blocks left after the last counted
  // message by an append that was stopped are cut off first.
  bool AppendMessage(MessageHeader* header, std::string_view text, int32_t* number, std::string* error,
                     int lockTimeoutMs = 10000);
  // The same, unless the base's newest message already is this one (as
  // LastMessageIs finds, with known its newest number when the caller appended
  // it): then *newest is true, *number that message's and nothing is written.
  // The look is made under the lock, from the header the append reads anyway.
  bool AppendUnlessNewest(MessageHeader* header, std::string_view text, int32_t known, bool* newest, int32_t* number,
                          std::string* error, int lockTimeoutMs = 10000);
  AppendFault LastFault() const { return fault_; }
  int LastErrno() const { return faultErrno_; }
  // True when the base's newest message (by its header and index, as they
  // stand on disk) has this header, apart from its number, and this text.
  // When the newest number is known (the caller appended it), false at once.
  bool LastMessageIs(const MessageHeader& header, std::string_view text, int32_t known = 0);

  // Takes back message number, appended by this base's last AppendMessage,
  // while it still is the base's newest (nobody appended after it): the base
  // header first (which uncounts it), then its index record, then its blocks.
  // False, with nothing changed, when it is not the newest any more, the lock
  // cannot be had or the header cannot be written. Nothing of it needs new room.
  bool TakeBack(int32_t number, std::string* error);

  // Rewrites bytes 0-21 of the base header under the lock: the counters as
  // they stand on disk (each append has already stored its own), six blanks.
  bool WriteBaseHeader(std::string* error);

  // Finds message n: its header block, or 0 when it is outside the base or missing.
  int32_t FindMessage(int32_t number);
  const std::string& Path() const { return path_; }

  // As ReadMessageText, without a copy: a view into the read-ahead buffer,
  // valid until the next read of this base (or Close).
  std::string_view ViewMessageText(int32_t block, int blockCount);

 private:
  // Bytes [start, start + size) of a file read ahead. The storage is kept
  // from fill to fill (and across Close) and never cleared: a walk over many
  // small bases costs no allocation and no zero-fill per base.
  struct ReadAhead {
    std::unique_ptr<char[]> data;
    size_t capacity = 0, size = 0;
    int64_t start = -1;
    bool Holds(int64_t offset, int64_t len) const {
      return start >= 0 && offset >= start && offset + len <= start + int64_t(size);
    }
    void Drop() {
      size = 0;
      start = -1;
    }
    // Reads from offset: at least need bytes (unless the file ends), up to capacity n.
    bool Fill(DosFile& f, int64_t offset, size_t need, size_t n);
  };
  // Bytes [offset, offset + len) of a file through its read-ahead buffer.
  int64_t Fetch(DosFile& f, ReadAhead& buf, size_t chunk, int64_t offset, void* out, int64_t len);
  void DropReadAhead();
  // The base's lock and its release, with the index brought from and put on
  // the server on a shared file system (see LockBase in msgbase.cpp).
  bool LockBase(int timeoutMs);
  // The message file as the server has it now (a shared file system only).
  void GrownOnServer();
  void UnlockBase();
  bool LockedAppend(MessageHeader* header, std::string_view text, int32_t known, bool* newest, int32_t* number,
                    std::string* error);
  bool NewestIs(const BaseHeader& h, const MessageHeader& header, std::string_view text, int32_t known);
  bool OpenIndexForWrite(std::string* error);
  // The block after the newest counted message, walked on over counted
  // messages; what follows (a stopped append's blocks) is cut off.
  bool RepairTail(const BaseHeader& h, std::string* why);
  // Opens the index an OpenToRead left for later; true when it is open.
  bool IndexOpen();
  // Index record r as read from the file now (0 when missing).
  int32_t ReadIndexNow(int64_t r);

  DosFile msg_;
  DosFile ndx_;
  const DosFs* fs_ = nullptr;
  bool writable_ = false;
  bool indexLater_ = false;  // OpenToRead: the index is still to be opened
  BaseHeader header_;
  std::string path_;
  // Read-ahead buffers so that a walk never reads byte by byte.
  ReadAhead ndxBuf_;
  ReadAhead msgBuf_;
  int64_t msgLength_ = -1;  // the message file's length as last looked at
  std::string writeError_;
  AppendFault fault_ = AppendFault::None;
  int faultErrno_ = 0;
};

}  // namespace qln
