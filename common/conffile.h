// conffile.h - the BBS's conference file "qlconf.@@@" (read by all programs).
//
// A 2-byte record length R, then one record per conference at 2 + c x R.
// The programs read 500 bytes at a record's start whatever R is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dosfile.h"

namespace qln {

class DosFs;

constexpr int kConferenceReadLength = 500;

// The fields of one conference record that the programs use.
struct ConferenceRecord {
  std::string raw;                 // the 500 bytes read (NUL-filled past the end of the file)
  std::string MessageFile;         // offset 0, 40, trailing blanks and NULs removed
  std::string Name;                // offset 40, 25, as stored
  std::string DirListFile;         // offset 65, 35, trailing blanks removed
  std::string UploadListFile;      // offset 190, 30, trailing blanks and NULs removed
  bool EchoFlag = false;           // offset 280, a byte: not 0 when the conference is echoed
  uint8_t AddSecurity = 0;         // offset 281
  uint8_t UploadListSecurity = 0;  // offset 286
  std::string BulletinListFile;    // offset 408, 30, trailing blanks removed
};

class ConferenceFile {
 public:
  // Opens the file (read-only, shared) and reads R and N. False when it cannot be opened.
  bool Open(const DosFs& fs, std::string_view name);
  void Close() {
    file_.Close();
    aheadStart_ = -1;
  }
  bool IsOpen() const { return file_.IsOpen(); }
  int RecordLength() const { return recordLength_; }
  // N = file length / R; 0 when R is 0 or less.
  int Count() const { return count_; }
  // Reads the record of conference c (from 0); false when it lies past the end.
  bool Read(int c, ConferenceRecord* rec);
  // Its message file name alone, as Read decodes it (empty past the end).
  std::string MessageFileOf(int c);
  // Between BeginPass and EndPass (nested, see ConferencePass) records come
  // from reads of up to 64 KB of the file at a time, not one read each: for
  // a pass over many conferences, which then sees the file as it stood when
  // each piece was read.
  void BeginPass() { ++passes_; }
  void EndPass();

  static ConferenceRecord Decode(std::string raw);
  // The 500 bytes of a record: rec.raw (blank-filled when empty) with the
  // decoded fields placed over it, blank padded. Used by the BBS generator.
  static std::string Encode(const ConferenceRecord& rec);
  // Writes a whole conference file (R = 500) from its records.
  static bool Write(const DosFs& fs, std::string_view name, const std::vector<ConferenceRecord>& recs,
                    std::string* error);

 private:
  bool ReadRaw(int c, std::string* raw, int length);
  DosFile file_;
  int recordLength_ = 0;
  int count_ = 0;
  int passes_ = 0;
  std::string ahead_;  // a pass's piece of the file, from aheadStart_
  int64_t aheadStart_ = -1;
};

// A pass over a conference file's records for the life of the object.
class ConferencePass {
 public:
  explicit ConferencePass(ConferenceFile& f) : f_(f) { f_.BeginPass(); }
  ~ConferencePass() { f_.EndPass(); }
  ConferencePass(const ConferencePass&) = delete;
  ConferencePass& operator=(const ConferencePass&) = delete;

 private:
  ConferenceFile& f_;
};

}  // namespace qln
