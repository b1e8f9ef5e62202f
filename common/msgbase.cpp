// msgbase.cpp - MessageBase: buffered reads of a conference's message file and
// index, and the locked append that keeps header, index and blocks in step.
#include "common/msgbase.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "common/mbf.h"
#include "common/text.h"
#include "platform/dosfs.h"

namespace qln {

namespace {

constexpr size_t kIndexChunk = 4096 * 4;      // index entries read ahead per read
constexpr size_t kMessageChunk = 64 * 1024;   // message file bytes read ahead per read
constexpr int64_t kIndexBlockEntries = 1024;  // the BBS formats indexes in blocks of this many entries
constexpr int kLockOffset = 16;               // the base header's status text doubles as its lock
constexpr int kLockLength = 6;
constexpr int kMaxTextBlocks = 254;
constexpr int32_t kMaxExactNumber = int32_t(1) << 24;  // whole numbers a single holds exactly

// Decodes the 16 bytes of counters of a base header.
BaseHeader DecodeBaseHeader(const uint8_t* b) {
  BaseHeader h;
  h.HighMessageNumber = MbfToLong(b, 4);
  h.LowMessageNumber = MbfToLong(b + 4, 4);
  h.ActiveMessageCount = MbfToLong(b + 8, 4);
  std::memcpy(h.fourthCounter.data(), b + 12, 4);
  return h;
}

// The 22 bytes the door writes at the start of block 1: counters and six blanks.
std::string EncodeBaseHeader(const BaseHeader& h) {
  std::string b(22, ' ');
  PutMbf(&b[0], h.HighMessageNumber);
  PutMbf(&b[4], h.LowMessageNumber);
  PutMbf(&b[8], h.ActiveMessageCount);
  std::memcpy(&b[12], h.fourthCounter.data(), 4);
  return b;
}

// A value through a single-precision number, as the BBS's own code converts it.
int32_t ThroughSingle(int32_t v) { return static_cast<int32_t>(static_cast<float>(v)); }

}  // namespace

int32_t MessageHeader::Number() const { return MbfToLong(raw.data() + 1, 4); }
int32_t MessageHeader::ReferenceNumber() const { return MbfToLong(raw.data() + 5, 4); }
std::string MessageHeader::Date() const { return std::string(reinterpret_cast<const char*>(raw.data()) + 10, 8); }
std::string MessageHeader::Time() const { return std::string(reinterpret_cast<const char*>(raw.data()) + 18, 5); }
std::string MessageHeader::To() const { return std::string(reinterpret_cast<const char*>(raw.data()) + 23, 25); }
std::string MessageHeader::From() const { return std::string(reinterpret_cast<const char*>(raw.data()) + 58, 25); }
std::string MessageHeader::Subject() const { return std::string(reinterpret_cast<const char*>(raw.data()) + 83, 25); }

// Places text into a field, blank padded or cut to its width.
void MessageHeader::SetText(int offset, int width, std::string_view text) {
  if (offset < 0 || width <= 0 || offset + width > kBlockSize) return;
  std::string v = PadRight(text, size_t(width));
  std::memcpy(raw.data() + offset, v.data(), size_t(width));
}

// Builds an import header: fields given, blanks elsewhere, active flag E1.
MessageHeader MessageHeader::Make(char status, int32_t reference, std::string_view date, std::string_view time,
                                  std::string_view to, std::string_view from, std::string_view subject, bool echoed) {
  MessageHeader h;
  h.raw.fill(' ');
  h.raw[0] = uint8_t(status);
  PutMbf(h.raw.data() + 1, 0);
  PutMbf(h.raw.data() + 5, reference);
  h.raw[9] = 1;
  h.SetText(10, 8, date);
  h.SetText(18, 5, time);
  h.SetText(23, 25, to);
  h.SetText(58, 25, from);
  h.SetText(83, 25, subject);
  h.raw[120] = 0xE1;
  h.raw[121] = echoed ? 'E' : ' ';
  return h;
}

// Reads the counters of a message file's base header (opened and closed again).
bool MessageBase::ReadBaseHeader(const DosFs& fs, std::string_view messageFile, BaseHeader* out, std::string* error) {
  MessageBase base;
  if (!base.OpenToRead(fs, messageFile, error)) return false;
  *out = base.Header();
  return true;
}

// Writes a new, empty base and its pre-formatted index.
bool MessageBase::Create(const DosFs& fs, std::string_view messageFile, std::string* error) {
  BaseHeader h;
  h.LowMessageNumber = 1;
  std::string block = EncodeBaseHeader(h);
  block.resize(kBlockSize, ' ');
  std::string ndx(size_t(kIndexBlockEntries * 4), '\0');
  if (!DosFile::WriteWhole(fs, messageFile, block) ||
      !DosFile::WriteWhole(fs, std::string(messageFile) + ".NDX", ndx)) {
    if (error) *error = "cannot create the message base " + std::string(messageFile);
    return false;
  }
  return true;
}

// pointer - low + 2, worked out wide so that a pointer far below low, or at the
// high number of a full base, never wraps round; below 1 starts at 1.
int32_t MessageBase::FirstRecordAfter(int32_t pointer, int32_t low) {
  int64_t r = int64_t(pointer) - low + 2;
  return r < 1 ? 1 : int32_t(std::min<int64_t>(r, INT32_MAX));
}

// high - low + 1 worked out wide and kept to the index's 16-bit positions.
int32_t MessageBase::LastRecordOf(const BaseHeader& h) {
  int64_t r = int64_t(h.HighMessageNumber) - h.LowMessageNumber + 1;
  return int32_t(std::clamp<int64_t>(r, 0, 32767));
}

// Opens the message file (read-write when allowed, else read-only) and its index.
bool MessageBase::Open(const DosFs& fs, std::string_view messageFile, std::string* error) {
  Close();
  fs_ = &fs;
  path_ = std::string(messageFile);
  writable_ = msg_.Open(fs, messageFile, DosOpenMode::ReadWrite);
  writeError_ = writable_ ? std::string() : msg_.Error();
  if (!writable_ && !msg_.Open(fs, messageFile, DosOpenMode::Read)) {
    if (error) *error = "cannot open the message base " + path_ + ": " + msg_.Error();
    return false;
  }
  std::string ndxName = path_ + ".NDX";
  if (!ndx_.Open(fs, ndxName, writable_ ? DosOpenMode::ReadWrite : DosOpenMode::Read))
    ndx_.Open(fs, ndxName, DosOpenMode::Read);
  uint8_t b[16] = {};
  msg_.ReadAt(0, b, sizeof b);
  header_ = DecodeBaseHeader(b);
  return true;
}

// The message file read-only with its header; the index on first use.
bool MessageBase::OpenToRead(const DosFs& fs, std::string_view messageFile, std::string* error) {
  Close();
  fs_ = &fs;
  path_ = std::string(messageFile);
  if (!msg_.Open(fs, messageFile, DosOpenMode::Read)) {
    if (error) *error = "cannot open the message base " + path_ + ": " + msg_.Error();
    return false;
  }
  msgLength_ = msg_.OpenedLength();
  // Another host may have appended since this one last looked: on a shared
  // file system the length and the pages come from the server.
  if (msg_.Shared()) {
    msg_.Refresh();
    msgLength_ = msg_.Length();
  }
  uint8_t b[16] = {};
  if (msg_.ReadAt(0, b, sizeof b) < 0) {
    if (error) *error = "cannot read the message base " + path_;
    Close();
    return false;
  }
  // A truncated header reads as zeros past its end: an empty base.
  header_ = DecodeBaseHeader(b);
  indexLater_ = true;
  return true;
}

bool MessageBase::IndexOpen() {
  if (indexLater_) {
    indexLater_ = false;
    // The index lies beside the message file: opened as written in the
    // directory the message file was found in (the exact spelling wins a
    // lookup), else looked up there, as a walk from the drive root would.
    const std::string& host = msg_.HostPath();
    const size_t slash = host.rfind('/');
    const std::string dir = slash == 0 ? "/" : host.substr(0, slash == std::string::npos ? 0 : slash);
    const std::string name = DosSplitName(path_).second + ".NDX";
    DosResolved r = slash == std::string::npos || !msg_.IsOpen() ? DosResolved{} : fs_->ResolveIn(dir, name, true);
    if (r.ok && !ndx_.OpenHost(r.hostPath, DosOpenMode::Read) && errno == ENOENT && r.unlooked) {
      r = fs_->ResolveIn(dir, name);
      if (r.ok) ndx_.OpenHost(r.hostPath, DosOpenMode::Read);
    }
    if (!r.ok) ndx_.Open(*fs_, path_ + ".NDX", DosOpenMode::Read);  // a missing index reads as empty
    ndx_.Refresh();  // from the server on a shared file system, as the message file
  }
  return ndx_.IsOpen();
}

// Closes both files and drops the read-ahead buffers.
void MessageBase::Close() {
  msg_.Close();
  ndx_.Close();
  indexLater_ = false;
  ndxBuf_.Drop();
  msgBuf_.Drop();
  msgLength_ = -1;
  header_ = BaseHeader{};
  writable_ = false;
}

// Refills the buffer from offset; false when nothing could be read.
bool MessageBase::ReadAhead::Fill(DosFile& f, int64_t offset, size_t need, size_t n) {
  if (capacity < n) {
    data.reset(new char[n]);  // not value-initialised: only what is read is looked at
    capacity = n;
  }
  const int64_t got = f.ReadAtLeast(offset, data.get(), int64_t(need), int64_t(n));
  size = got > 0 ? size_t(got) : 0;
  start = offset;
  return got > 0;
}

// Copies bytes out of the read-ahead buffer, refilling it from offset when needed.
int64_t MessageBase::Fetch(DosFile& f, ReadAhead& buf, size_t chunk, int64_t offset, void* out, int64_t len) {
  if (offset < 0 || len <= 0 || !f.IsOpen()) return 0;
  if (!buf.Holds(offset, len)) {
    if (size_t(len) > chunk) return f.ReadAt(offset, out, len);  // too big to buffer
    buf.Fill(f, offset, size_t(len), chunk);
  }
  int64_t have = std::min<int64_t>(len, buf.start + int64_t(buf.size) - offset);
  if (have <= 0) return 0;
  std::memcpy(out, buf.data.get() + (offset - buf.start), size_t(have));
  return have;
}

// Index record r as a block number; missing, deleted or past the end read as 0.
int32_t MessageBase::ReadIndexEntry(int32_t r) {
  if (r < 1 || !IndexOpen()) return 0;
  uint8_t e[4];
  if (Fetch(ndx_, ndxBuf_, kIndexChunk, int64_t(r - 1) * 4, e, 4) != 4) return 0;
  int32_t block = ThroughSingle(MbfToLong(e, 4));
  return block > 0 ? block : 0;
}

// Header block b; block 1 is the base header, never a message. A header whose
// block count runs past the end of the file is damaged and reads as missing.
bool MessageBase::ReadMessageHeader(int32_t block, MessageHeader* out) {
  if (block < 2) return false;
  const int64_t at = int64_t(block - 1) * kBlockSize;
  if (Fetch(msg_, msgBuf_, kMessageChunk, at, out->raw.data(), kBlockSize) != kBlockSize) {
    // On a shared file system this host may know a shorter file than another
    // host has written by now: asked of the server once before refusing.
    if (!msg_.Shared()) return false;
    GrownOnServer();
    if (Fetch(msg_, msgBuf_, kMessageChunk, at, out->raw.data(), kBlockSize) != kBlockSize) return false;
  }
  // The file may have grown since its length was taken: look again before refusing.
  int64_t end = (int64_t(block) - 1 + std::max(1, out->BlockCount())) * kBlockSize;
  if (end > msgLength_) {
    if (msg_.Shared())
      GrownOnServer();
    else
      msgLength_ = msg_.Length();
  }
  return end <= msgLength_;
}

// The message file as the server has it now: its length, and no page or
// read-ahead kept from before (shared file systems only).
void MessageBase::GrownOnServer() {
  msg_.Refresh();
  DropReadAhead();
  msgLength_ = msg_.Length();
}

// The text blocks after header block b, cut where the file ends: one copy
// out of the read-ahead buffer.
std::string MessageBase::ReadMessageText(int32_t block, int blockCount) {
  return std::string(ViewMessageText(block, blockCount));
}

// Locates message n through the index.
int32_t MessageBase::FindMessage(int32_t number) {
  int64_t r = int64_t(number) - header_.LowMessageNumber + 1;
  if (r < 1 || r > LastRecord()) return 0;
  return ReadIndexEntry(int32_t(r));
}

// Opens (or creates) the index for writing.
bool MessageBase::OpenIndexForWrite(std::string* error) {
  if (ndx_.IsOpen()) ndx_.Close();
  if (!ndx_.Open(*fs_, path_ + ".NDX", DosOpenMode::OpenAlways)) {
    if (error) *error = "cannot open the message index " + path_ + ".NDX: " + ndx_.Error();
    return false;
  }
  return true;
}

// Appends one message while holding the base header's lock.
bool MessageBase::AppendMessage(MessageHeader* header, std::string_view text, int32_t* number, std::string* error,
                                int lockTimeoutMs) {
  return AppendUnlessNewest(header, text, 0, nullptr, number, error, lockTimeoutMs);
}

// Appends one message while holding the base header's lock, unless it is the newest already.
bool MessageBase::AppendUnlessNewest(MessageHeader* header, std::string_view text, int32_t known, bool* newest,
                                     int32_t* number, std::string* error, int lockTimeoutMs) {
  if (newest) *newest = false;
  fault_ = AppendFault::None;
  faultErrno_ = 0;
  if (!msg_.IsOpen() || !writable_) {
    fault_ = AppendFault::NotWritable;
    if (error) *error = "the message base " + path_ + " is not open for writing";
    return false;
  }
  size_t textBlocks = (text.size() + kBlockSize - 1) / kBlockSize;
  if (textBlocks > size_t(kMaxTextBlocks)) {
    fault_ = AppendFault::TooLong;
    if (error) *error = "message too long for the message base (more than 254 blocks)";
    return false;
  }
  if (!LockBase(lockTimeoutMs)) {
    fault_ = AppendFault::Locked;
    if (error) *error = "the message base " + path_ + " is locked by another node; nothing was written";
    return false;
  }
  bool ok = LockedAppend(header, text, known, newest, number, error);
  UnlockBase();
  DropReadAhead();  // other writers may have moved the files on
  return ok;
}

// The base's lock: the header's status bytes. The next node to take it may be
// on another host: on a shared file system LockRange reads the message file
// from the server and the index is refreshed here with it; UnlockBase syncs
// the index and UnlockRange the message file, so both are on the server
// before the lock goes. Without that, a node on another host numbers its
// message over this one. On a local disk none of it costs a call. Every
// writer of the base goes through this pair.
bool MessageBase::LockBase(int timeoutMs) {
  if (!msg_.LockRange(kLockOffset, kLockLength, timeoutMs)) return false;
  ndx_.Refresh();
  return true;
}

void MessageBase::UnlockBase() {
  ndx_.Sync();
  msg_.UnlockRange(kLockOffset, kLockLength);
}

// Nothing buffered stays trusted once the files were written under the lock.
void MessageBase::DropReadAhead() {
  msgBuf_.Drop();
  ndxBuf_.Drop();
  msgLength_ = -1;
}

// Index record r straight from the file (under the lock, past the read-ahead).
int32_t MessageBase::ReadIndexNow(int64_t r) {
  uint8_t e[4];
  if (r < 1 || !IndexOpen() || ndx_.ReadAt((r - 1) * 4, e, 4) != 4) return 0;
  int32_t block = ThroughSingle(MbfToLong(e, 4));
  return block > 0 ? block : 0;
}

// Finds where the counted messages end and cuts off whatever a stopped append
// left after them: a partial block, a header whose blocks run past the end of
// the file, or a whole message numbered above the high number (its append
// never reached the base header). Anything else is left as it stands.
bool MessageBase::RepairTail(const BaseHeader& h, std::string* why) {
  const int64_t len = msg_.Length();
  if (len < 0) return *why = "cannot read the length of", false;
  // The newest counted message that the index still points at.
  int64_t top = std::clamp<int64_t>(int64_t(h.HighMessageNumber) - h.LowMessageNumber + 1, 0, 32767);
  int64_t pos = kBlockSize;
  int32_t floorNumber = INT32_MIN;
  for (int64_t r = top, tries = 0; r >= 1 && tries < 32767; --r, ++tries) {
    const int32_t b = ReadIndexNow(r);
    if (b < 2) continue;
    uint8_t m[kBlockSize];
    if (msg_.ReadAt(int64_t(b - 1) * kBlockSize, m, kBlockSize) != kBlockSize || m[9] == 0) break;
    pos = (int64_t(b) - 1 + m[9]) * kBlockSize;
    floorNumber = MbfToLong(m + 1, 4);
    break;
  }
  if (pos >= len) return true;  // the usual case: the newest message ends the file
  int64_t cut = -1;
  while (pos < len) {
    uint8_t m[kBlockSize];
    if (len - pos < kBlockSize || msg_.ReadAt(pos, m, kBlockSize) != kBlockSize) {
      cut = pos;
      break;
    }
    const int32_t n = MbfToLong(m + 1, 4);
    const int64_t end = pos + int64_t(std::max<int>(1, m[9])) * kBlockSize;
    if (n > h.HighMessageNumber || (m[9] > 0 && end > len)) {
      cut = pos;
      break;
    }
    // Not a message this base counts after its newest one: leave the rest alone.
    if (m[9] == 0 || n <= floorNumber) break;
    pos = end;
  }
  if (cut >= 0 && !msg_.SetLength(cut)) return *why = "cannot cut a stopped append off", false;
  return true;
}

// The steps of an append under the lock. Nothing counts until the base header
// is rewritten; a failure before that takes back what was written.
bool MessageBase::LockedAppend(MessageHeader* header, std::string_view text, int32_t known, bool* newest,
                               int32_t* number, std::string* error) {
  bool marked = false;
  int64_t restoreLength = -1;     // the message file's length before the append
  int64_t restoreNdxLength = -1;  // the index's length, when the append extended it
  int64_t indexRecord = 0;        // the index record written, with its old bytes
  std::string oldEntry;
  auto fail = [&](AppendFault f, const std::string& what) {
    fault_ = f;
    if (f == AppendFault::Io) faultErrno_ = errno ? errno : EIO;
    if (error) {
      *error = what + " " + path_ + "; the message was not stored";
      if (f == AppendFault::Io) *error += " (" + std::string(std::strerror(faultErrno_)) + ")";
    }
    if (indexRecord > 0 && !oldEntry.empty()) ndx_.WriteAt((indexRecord - 1) * 4, oldEntry);
    if (restoreNdxLength >= 0) ndx_.SetLength(restoreNdxLength);
    if (restoreLength >= 0) msg_.SetLength(restoreLength);
    if (marked) msg_.WriteAt(kLockOffset, "      ", kLockLength);  // no stale LOCKED text
    return false;
  };
  errno = 0;
  if (!ndx_.IsOpen() && !OpenIndexForWrite(error)) return fail(AppendFault::Io, "cannot open the index of");
  ndx_.Refresh();  // opened just now, under the base's lock
  // The base as it stands now, not as it stood when the conference was entered.
  uint8_t b[16] = {};
  if (msg_.ReadAt(0, b, sizeof b) < 0) return fail(AppendFault::Io, "cannot read the base header of");
  BaseHeader h = DecodeBaseHeader(b);
  if (newest && NewestIs(h, *header, text, known)) {
    *newest = true;
    if (number) *number = h.HighMessageNumber;
    return true;
  }
  int32_t n = h.HighMessageNumber + 1;
  int64_t rWide = int64_t(n) - h.LowMessageNumber + 1;
  // A number the header's single cannot hold exactly would be read back as
  // another one, and a later append would take it again over this one's index
  // record: both ends of the single's exact range are refused.
  if (rWide < 1 || rWide > 32767 || n > kMaxExactNumber || int64_t(h.HighMessageNumber) < -int64_t(kMaxExactNumber))
    return fail(AppendFault::NoNumber, "no message number left in");
  if (!msg_.WriteAt(kLockOffset, "LOCKED", kLockLength)) return fail(AppendFault::Io, "cannot write to");
  marked = true;

  std::string why;
  if (!RepairTail(h, &why)) return fail(AppendFault::Io, why);
  int64_t len = msg_.Length();
  if (len < 0) return fail(AppendFault::Io, "cannot read the length of");
  int64_t blocksNow = std::max<int64_t>(1, (len + kBlockSize - 1) / kBlockSize);
  int64_t headerBlock = blocksNow + 1;
  if (headerBlock >= (int64_t(1) << 24)) return fail(AppendFault::NoBlock, "no block number left in");

  size_t textBlocks = (text.size() + kBlockSize - 1) / kBlockSize;
  PutMbf(header->raw.data() + 1, n);
  header->raw[9] = uint8_t(1 + textBlocks);
  std::string run(size_t(blocksNow * kBlockSize - len), ' ');
  run.append(reinterpret_cast<const char*>(header->raw.data()), kBlockSize);
  run.append(text);
  run.resize(run.size() + (textBlocks * kBlockSize - text.size()), ' ');
  restoreLength = len;
  if (!msg_.WriteAt(len, run)) return fail(AppendFault::Io, "cannot write the message into");

  // Index record r, growing the index by whole blocks of entries as the BBS does.
  int64_t r = rWide;
  int64_t ndxLen = ndx_.Length();
  if (ndxLen < 0) return fail(AppendFault::Io, "cannot read the length of the index of");
  if (ndxLen < r * 4) {
    int64_t want = (r + kIndexBlockEntries - 1) / kIndexBlockEntries * kIndexBlockEntries * 4;
    restoreNdxLength = ndxLen;
    if (!ndx_.SetLength(want)) return fail(AppendFault::Io, "cannot extend the index of");
  } else {
    oldEntry = ndx_.ReadAt((r - 1) * 4, 4);
  }
  uint8_t e[4];
  PutMbf(e, int32_t(headerBlock));
  indexRecord = r;
  if (!ndx_.WriteAt((r - 1) * 4, e, 4)) return fail(AppendFault::Io, "cannot write the index of");

  // A reader that takes no lock (a scan on another host) finds the message
  // and its index record on the server before the header counts them.
  if (!ndx_.Sync() || !msg_.Sync()) return fail(AppendFault::Io, "cannot sync the message into");

  h.HighMessageNumber = n;
  h.ActiveMessageCount = h.ActiveMessageCount + 1;
  if (!msg_.WriteAt(0, EncodeBaseHeader(h))) return fail(AppendFault::Io, "cannot write the base header of");
  header_ = h;
  if (number) *number = n;
  return true;
}

// Compares the newest message on disk with a candidate, number aside.
bool MessageBase::LastMessageIs(const MessageHeader& header, std::string_view text, int32_t known) {
  if (!msg_.IsOpen() || !IndexOpen()) return false;
  // Another host may have appended since this one last held the base's lock.
  msg_.Refresh();
  ndx_.Refresh();
  uint8_t b[16] = {};
  if (msg_.ReadAt(0, b, sizeof b) != sizeof b) return false;
  return NewestIs(DecodeBaseHeader(b), header, text, known);
}

// The newest message that base header h counts against a candidate, number aside.
bool MessageBase::NewestIs(const BaseHeader& h, const MessageHeader& header, std::string_view text, int32_t known) {
  if (known != 0 && h.HighMessageNumber == known) return false;
  const int64_t r = int64_t(h.HighMessageNumber) - h.LowMessageNumber + 1;
  if (r < 1 || r > 32767) return false;
  const int32_t block = ReadIndexNow(r);
  if (block < 2) return false;
  const size_t textBlocks = (text.size() + kBlockSize - 1) / kBlockSize;
  std::string stored = msg_.ReadAt(int64_t(block - 1) * kBlockSize, int64_t(1 + textBlocks) * kBlockSize);
  if (stored.size() != (1 + textBlocks) * kBlockSize || uint8_t(stored[9]) != 1 + textBlocks) return false;
  for (size_t i = 0; i < size_t(kBlockSize); ++i) {
    if (i >= 1 && i <= 4) continue;  // the number the append gave it
    if (i == 9) continue;            // the block count, compared above
    if (uint8_t(stored[i]) != header.raw[i]) return false;
  }
  std::string padded(text);
  padded.resize(textBlocks * kBlockSize, ' ');
  return stored.compare(kBlockSize, std::string::npos, padded) == 0;
}

// Uncounts the newest message, then drops its index record and its blocks.
bool MessageBase::TakeBack(int32_t number, std::string* error) {
  auto refuse = [&](const std::string& what) {
    if (error) *error = what + " " + path_;
    return false;
  };
  if (!msg_.IsOpen() || !writable_) return refuse("not open for writing:");
  if (!LockBase(10000)) return refuse("locked by another node:");
  bool ok = false;
  std::string why = "cannot take a message back from";
  uint8_t b[16] = {};
  if (msg_.ReadAt(0, b, sizeof b) == sizeof b) {
    BaseHeader h = DecodeBaseHeader(b);
    const int64_t r = int64_t(number) - h.LowMessageNumber + 1;
    const int32_t block = h.HighMessageNumber == number && r >= 1 && r <= 32767 ? ReadIndexNow(r) : 0;
    uint8_t m[kBlockSize];
    if (block < 2 || msg_.ReadAt(int64_t(block - 1) * kBlockSize, m, kBlockSize) != kBlockSize ||
        MbfToLong(m + 1, 4) != number) {
      why = "another message followed it in";
    } else {
      h.HighMessageNumber = number - 1;
      if (h.ActiveMessageCount > 0) h.ActiveMessageCount -= 1;
      ok = msg_.WriteAt(0, EncodeBaseHeader(h));
      if (ok) {
        header_ = h;
        // Uncounted, the rest is what a stopped append leaves, which the next append cuts off anyway.
        ndx_.WriteAt((r - 1) * 4, std::string(4, '\0'));
        msg_.SetLength(int64_t(block - 1) * kBlockSize);
      }
    }
  }
  UnlockBase();
  DropReadAhead();
  return ok || refuse(why);
}

// Rewrites the base header as it stands, under the lock, with the six blanks.
bool MessageBase::WriteBaseHeader(std::string* error) {
  if (!msg_.IsOpen() || !writable_) {
    if (error) *error = "the message base " + path_ + " is not open for writing";
    return false;
  }
  if (!LockBase(10000)) {
    if (error) *error = "the message base " + path_ + " is locked by another node";
    return false;
  }
  uint8_t b[16] = {};
  bool ok = msg_.ReadAt(0, b, sizeof b) == 16;
  if (ok) {
    header_ = DecodeBaseHeader(b);
    ok = msg_.WriteAt(0, EncodeBaseHeader(header_));
  }
  UnlockBase();
  if (!ok && error) *error = "cannot write the base header of " + path_;
  return ok;
}

// The text blocks after header block b as a view into the read-ahead buffer,
// which is refilled from the text's first byte when the text is not all in it.
std::string_view MessageBase::ViewMessageText(int32_t block, int blockCount) {
  if (block < 2 || blockCount < 2 || !msg_.IsOpen()) return {};
  int64_t offset = int64_t(block) * kBlockSize;
  int64_t len = int64_t(blockCount - 1) * kBlockSize;
  if (!msgBuf_.Holds(offset, len)) msgBuf_.Fill(msg_, offset, size_t(len), std::max(kMessageChunk, size_t(len)));
  const int64_t have = std::clamp<int64_t>(msgBuf_.start + int64_t(msgBuf_.size) - offset, 0, len);
  return std::string_view(msgBuf_.data.get() + (offset - msgBuf_.start), size_t(have));
}

}  // namespace qln
