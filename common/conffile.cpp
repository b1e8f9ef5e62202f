// conffile.cpp - ConferenceFile: reads the record length, the conference count and records.
#include "common/conffile.h"

#include <algorithm>

#include "common/text.h"
#include "platform/dosfs.h"

namespace qln {

// Opens the conference file shared and read-only and takes R and N from it.
bool ConferenceFile::Open(const DosFs& fs, std::string_view name) {
  file_.Close();
  if (!file_.Open(fs, name, DosOpenMode::Read)) return false;
  uint8_t head[2] = {0, 0};
  int64_t got = file_.ReadAt(0, head, 2);
  recordLength_ = got == 2 ? GetI16(head) : 0;
  // R of 0 or less leaves N as it was (0 for a fresh file object).
  if (recordLength_ > 0) {
    int64_t len = file_.Length();
    count_ = len > 0 ? static_cast<int>(len / recordLength_) : 0;
  }
  return true;
}

// Reads 500 bytes at 2 + c x R; bytes past the end of the file read as NUL.
bool ConferenceFile::Read(int c, ConferenceRecord* rec) {
  std::string raw;
  const bool ok = ReadRaw(c, &raw, kConferenceReadLength);
  *rec = Decode(std::move(raw));
  return ok;
}

std::string ConferenceFile::MessageFileOf(int c) {
  std::string raw;
  return ReadRaw(c, &raw, 40) ? TrimRightBlankNul(raw) : std::string();
}

// The first length (at most 500) bytes of record c into raw (NUL-filled); true when any were read.
bool ConferenceFile::ReadRaw(int c, std::string* raw, int length) {
  raw->assign(size_t(length), '\0');
  if (!file_.IsOpen() || c < 0 || c >= count_ || recordLength_ <= 0) return false;
  const int64_t offset = 2 + int64_t(c) * recordLength_;
  int64_t got = -1;
  if (passes_ > 0) {
    // A record not wholly in the piece starts a new one (near the end of
    // the file that one is short, as a read of the record alone would be).
    if (aheadStart_ < 0 || offset < aheadStart_ ||
        offset + kConferenceReadLength > aheadStart_ + int64_t(ahead_.size())) {
      constexpr int64_t kPiece = 65536;
      ahead_.resize(size_t(kPiece));
      const int64_t n = file_.ReadAtLeast(offset, ahead_.data(), kConferenceReadLength, kPiece);
      ahead_.resize(n > 0 ? size_t(n) : 0);
      aheadStart_ = n >= 0 ? offset : -1;
    }
    if (aheadStart_ >= 0) {
      got = std::min<int64_t>(length, aheadStart_ + int64_t(ahead_.size()) - offset);
      if (got > 0) ahead_.copy(raw->data(), size_t(got), size_t(offset - aheadStart_));
    }
  } else {
    got = file_.ReadAt(offset, raw->data(), length);
  }
  if (got < 0) raw->assign(size_t(length), '\0');
  return got > 0;
}

// The end of the outermost pass: later reads see the file as it is then.
void ConferenceFile::EndPass() {
  if (passes_ > 0 && --passes_ == 0) {
    ahead_.clear();
    aheadStart_ = -1;
  }
}

// Decodes the fields the programs use from a record's bytes (short records NUL-filled).
ConferenceRecord ConferenceFile::Decode(std::string raw) {
  if (raw.size() < size_t(kConferenceReadLength)) raw.resize(kConferenceReadLength, '\0');
  ConferenceRecord r;
  std::string_view v(raw);
  r.MessageFile = TrimRightBlankNul(v.substr(0, 40));
  r.Name = std::string(v.substr(40, 25));
  r.DirListFile = TrimRightBlankNul(v.substr(65, 35));
  r.UploadListFile = TrimRightBlankNul(v.substr(190, 30));
  r.EchoFlag = raw[280] != 0;
  r.AddSecurity = uint8_t(raw[281]);
  r.UploadListSecurity = uint8_t(raw[286]);
  r.BulletinListFile = TrimRightBlankNul(v.substr(408, 30));
  r.raw = std::move(raw);
  return r;
}

namespace {
// Places text blank padded (or cut) into width bytes at offset.
void PutField(std::string& raw, size_t offset, size_t width, std::string_view text) {
  raw.replace(offset, width, PadRight(text, width));
}
}  // namespace

// Builds the 500 bytes of a record from its fields.
std::string ConferenceFile::Encode(const ConferenceRecord& rec) {
  std::string raw = rec.raw;
  const bool fresh = raw.empty();
  if (fresh) raw.assign(kConferenceReadLength, ' ');
  raw.resize(kConferenceReadLength, ' ');
  PutField(raw, 0, 40, rec.MessageFile);
  PutField(raw, 40, 25, rec.Name);
  PutField(raw, 65, 35, rec.DirListFile);
  PutField(raw, 190, 30, rec.UploadListFile);
  // A decoded record's echo byte stays as read when the flag still says the same.
  if (fresh || (raw[280] != 0) != rec.EchoFlag) raw[280] = rec.EchoFlag ? 1 : 0;
  raw[281] = char(rec.AddSecurity);
  raw[286] = char(rec.UploadListSecurity);
  PutField(raw, 408, 30, rec.BulletinListFile);
  return raw;
}

// Writes the 2-byte record length and every record.
bool ConferenceFile::Write(const DosFs& fs, std::string_view name, const std::vector<ConferenceRecord>& recs,
                           std::string* error) {
  std::string bytes(2, '\0');
  PutU16(bytes.data(), kConferenceReadLength);
  for (const auto& r : recs) bytes += Encode(r);
  if (DosFile::WriteWhole(fs, name, bytes)) return true;
  if (error) *error = "cannot write the conference file " + std::string(name);
  return false;
}

}  // namespace qln
