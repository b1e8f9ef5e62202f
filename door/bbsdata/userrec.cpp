// userrec.cpp - UserRecordState: the BBS user record, the extended user file,
// the door's statistics block, the name index and the conference list.
#include "door/bbsdata/userrec.h"

#include <algorithm>

#include "common/daynum.h"
#include "common/mbf.h"
#include "common/text.h"
#include "door/door.h"
#include "platform/clock.h"
#include "platform/dosfs.h"

namespace qln {

namespace {

constexpr int kOffExpert = 98, kOffProtocol = 99, kOffSecurity = 107, kOffStats = 153;
constexpr int kOffMinutesToday = 183, kOffJoined = 193, kOffMail = 198, kOffScan = 203;
constexpr int kOffPointers = 225;
constexpr int kStatsLength = 25;
constexpr int kRecordConferences = 40;  // conferences kept in the 400-byte record
// Error-log location of a message base that cannot be read (the door's own numbers end below it).

bool GetBit(const std::string& b, size_t offset, int k) {
  size_t at = offset + size_t(k / 8);
  return at < b.size() && (uint8_t(b[at]) >> (k % 8)) & 1;
}
void SetBit(std::string& b, size_t offset, int k, bool on) {
  size_t at = offset + size_t(k / 8);
  if (at >= b.size()) return;
  uint8_t v = uint8_t(b[at]);
  v = on ? uint8_t(v | (1u << (k % 8))) : uint8_t(v & ~(1u << (k % 8)));
  b[at] = char(v);
}

// The layout of an extended user record for N conferences.
struct ExtendedLayout {
  int e = 0, b = 0;
  int Length() const { return 4 * e + 3 * b; }
  int Scan() const { return 4 * e; }
  int Mail() const { return 4 * e + b; }
  int Joined() const { return 4 * e + 2 * b; }
};
ExtendedLayout ExtendedFor(int n) {
  ExtendedLayout l;
  l.e = std::max(0, n - kRecordConferences);
  l.b = (l.e + 7) / 8;
  return l;
}

// Conference c's security pair (level 0, not open when the security table lacks it).
int RequiredLevel(const Door& d, int c) {
  return size_t(c) < d.bbs.RequiredSecurity.size() ? d.bbs.RequiredSecurity[size_t(c)] : 0;
}
bool OpenToAll(const Door& d, int c) { return size_t(c) < d.bbs.OpenToAll.size() && d.bbs.OpenToAll[size_t(c)]; }

std::string ExtendedFileName(Door& d) { return d.cfg.BbsDir + "\\qlextusr"; }

// The extended record's layout follows the conference file's own N, even where
// the tables stop at 1024 conferences, so that no record is read or written
// across its neighbour's bytes (conference numbers are 16-bit: N is at most 65536).
ExtendedLayout ExtendedLayoutOf(Door& d) {
  return ExtendedFor(std::clamp<int>(d.bbs.conferenceFile.Count(), d.bbs.ConferenceCount, 65536));
}

// Opens the users file once for the session.
bool OpenUsersFile(Door& d) {
  if (d.user.usersFile.IsOpen()) return true;
  return d.user.usersFile.Open(*d.pf.fs, d.cfg.BbsDir + "\\users", DosOpenMode::ReadWrite);
}

// True when record n lies wholly inside the users file.
bool RecordInsideFile(Door& d, int n) {
  if (n < 1 || !OpenUsersFile(d)) return false;
  int64_t len = d.user.usersFile.Length();
  return len >= int64_t(n) * kUserRecordLength;
}

// The caller's record number: the 16 bits of the door information file, unsigned
// like those of the name index, so that a record above 32767 is not refused.
int CallerRecordNumber(Door& d) { return uint16_t(d.s.UserRecordNumber); }

// The record number the load and save work on.
int CurrentRecordNumber(Door& d) {
  if (!d.user.otherUserMode) d.user.recordNumber = CallerRecordNumber(d);
  return d.user.recordNumber;
}

// The extended user file, opened once (read-write where allowed); for a write
// it is created when missing. Null when it cannot be opened.
DosFile* ExtendedFile(Door& d, bool forWrite) {
  DosFile& f = d.user.extendedFile;
  if (f.IsOpen() && (d.user.extendedWritable || !forWrite)) return &f;
  const std::string name = ExtendedFileName(d);
  d.user.extendedWritable = f.Open(*d.pf.fs, name, forWrite ? DosOpenMode::OpenAlways : DosOpenMode::ReadWrite);
  if (d.user.extendedWritable) return &f;
  return !forWrite && f.Open(*d.pf.fs, name, DosOpenMode::Read) ? &f : nullptr;
}

// Reads extended record n (NUL-filled where the file is short or missing).
std::string ReadExtended(Door& d, int n, const ExtendedLayout& l) {
  std::string rec(size_t(l.Length()), '\0');
  if (DosFile* f = ExtendedFile(d, false)) f->ReadRecord(n, l.Length(), rec.data());
  return rec;
}

}  // namespace

// Reads the current record into the tables (caller or other-user mode).
bool LoadUserRecord(Door& d) {
  int n = CurrentRecordNumber(d);
  if (!RecordInsideFile(d, n)) {
    // Never extend or overwrite the file for a record it does not hold.
    if (!d.user.otherUserMode) d.user.refused = true;
    return false;
  }
  std::string rec(kUserRecordLength, '\0');
  if (!d.user.usersFile.ReadRecord(n, kUserRecordLength, rec.data())) {
    if (!d.user.otherUserMode) d.user.refused = true;
    return false;
  }
  if (!d.user.otherUserMode) d.user.refused = false;
  d.user.record = rec;
  const int conferences = std::clamp<int>(d.bbs.ConferenceCount, 0, kMaxConferences);
  auto& t = d.t;

  if (!(d.s.NetworkMode && !d.user.otherUserMode)) {
    if (conferences > kRecordConferences) {
      ExtendedLayout l = ExtendedLayoutOf(d);
      std::string ext = ReadExtended(d, n, l);
      if (d.user.otherUserMode) {
        d.user.otherExtended = ext;  // the save writes it back without reading it again
        d.user.otherExtendedNumber = n;
      }
      for (int c = kRecordConferences; c < conferences; ++c) {
        int k = c - kRecordConferences;
        if (!d.user.otherUserMode) {
          t.LastReadPointers[c] = MbfToLong(ext.substr(4 * size_t(k), 4));
          t.SavedLastReadPointers[c] = t.LastReadPointers[c];
        }
        t.Registered[c] = GetBit(ext, size_t(l.Joined()), k);
        t.ConferenceFlagged[c] = GetBit(ext, size_t(l.Scan()), k);
        t.MailWaiting[c] = t.SavedMailWaiting[c] = GetBit(ext, size_t(l.Mail()), k);
      }
    }
    for (int c = 0; c < kRecordConferences; ++c) {
      t.Registered[c] = GetBit(rec, kOffJoined, c);
      t.ConferenceFlagged[c] = GetBit(rec, kOffScan, c);
      t.MailWaiting[c] = t.SavedMailWaiting[c] = GetBit(rec, kOffMail, c);
    }
    // Joining is decided by the level of the user whose record this is.
    int level = uint8_t(rec[kOffSecurity]);
    for (int c = 0; c < conferences; ++c) {
      if (!t.Registered[c] && RequiredLevel(d, c) <= level && OpenToAll(d, c)) t.Registered[c] = true;
    }
    t.Registered[0] = true;
    t.ConferenceFlagged[0] = true;
    for (int c = 0; c < conferences; ++c)
      if (!t.Registered[c]) t.ConferenceFlagged[c] = false;
  }
  if (d.user.otherUserMode) return true;

  d.s.ExpertMode = rec[kOffExpert] == 'Y';
  SelectProtocol(d, rec[kOffProtocol]);
  d.s.SecurityLevel = uint8_t(rec[kOffSecurity]);
  if (!d.s.NetworkMode) {
    for (int c = 0; c < kRecordConferences; ++c) {
      t.LastReadPointers[c] = MbfToLong(rec.substr(size_t(kOffPointers) + 4 * size_t(c), 4));
      t.SavedLastReadPointers[c] = t.LastReadPointers[c];
    }
  }
  return true;
}

// Writes the tables back into the current record (and its extended record).
bool SaveUserRecord(Door& d) {
  int n = CurrentRecordNumber(d);
  if ((!d.user.otherUserMode && d.user.refused) || d.user.record.size() != size_t(kUserRecordLength) ||
      !RecordInsideFile(d, n))
    return false;
  std::string& rec = d.user.record;
  const int conferences = std::clamp<int>(d.bbs.ConferenceCount, 0, kMaxConferences);
  auto& t = d.t;
  bool ok = true;

  if (!(d.s.NetworkMode && !d.user.otherUserMode)) {
    for (int c = 0; c < kRecordConferences; ++c) {
      SetBit(rec, kOffJoined, c, t.Registered[c]);
      SetBit(rec, kOffMail, c, t.MailWaiting[c]);
      SetBit(rec, kOffScan, c, t.ConferenceFlagged[c]);
    }
    if (conferences > kRecordConferences) {
      ExtendedLayout l = ExtendedLayoutOf(d);
      const bool loaded =
          d.user.otherUserMode && d.user.otherExtendedNumber == n && d.user.otherExtended.size() == size_t(l.Length());
      std::string ext = loaded ? std::move(d.user.otherExtended) : ReadExtended(d, n, l);
      d.user.otherExtendedNumber = 0;
      for (int c = kRecordConferences; c < conferences; ++c) {
        int k = c - kRecordConferences;
        SetBit(ext, size_t(l.Joined()), k, t.Registered[c]);
        SetBit(ext, size_t(l.Mail()), k, t.MailWaiting[c]);
        SetBit(ext, size_t(l.Scan()), k, t.ConferenceFlagged[c]);
        if (!d.user.otherUserMode) PutMbf(&ext[4 * size_t(k)], t.LastReadPointers[c]);
      }
      DosFile* f = ExtendedFile(d, true);
      ok = f && f->WriteRecord(n, l.Length(), ext.data());
    }
  }
  if (!d.user.otherUserMode) {
    rec[kOffExpert] = d.s.ExpertMode ? 'Y' : 'N';
    if (d.bbs.ProtocolLetter) rec[kOffProtocol] = d.bbs.ProtocolLetter;
    if (d.s.LogOff) {
      int minutes = d.s.MinutesUsedBefore - d.s.MinutesBeforeDoor + d.s.MinutesInDoor - d.s.MinutesCredited;
      PutU16(&rec[kOffMinutesToday], uint16_t(int16_t(minutes)));
    }
    if (!d.s.NetworkMode)
      for (int c = 0; c < kRecordConferences; ++c)
        PutMbf(&rec[size_t(kOffPointers) + 4 * size_t(c)], t.LastReadPointers[c]);
  }
  return d.user.usersFile.WriteRecord(n, kUserRecordLength, rec.data()) && ok;
}

// Decodes the 25-byte statistics block of the caller's record.
void LoadUserStatistics(Door& d) {
  if (d.user.record.size() < size_t(kOffStats) + size_t(kStatsLength)) return;
  const char* b = d.user.record.data() + kOffStats;
  auto yes = [&](int at) { return b[at] == 'Y'; };
  int16_t day = GetI16(b);
  int32_t seconds = GetI32(b + 2);
  d.s.ReceiveBulletins = yes(6);
  d.s.ReceiveFilesList = yes(7);
  d.s.ReceiveOwnMessages = yes(8);
  d.s.IncludeMailToAll = yes(9);
  d.s.TimesEntered = GetI16(b + 11);
  d.s.PacketsDownloaded = GetI16(b + 13);
  d.s.PacketsUploaded = GetI16(b + 15);
  d.s.OnlyMessagesToYou = yes(17);
  d.s.MessagesToday = GetI16(b + 18);
  if (d.s.TimesEntered > 8000) d.s.TimesEntered = 1;
  if (d.s.PacketsDownloaded > 8000) d.s.PacketsDownloaded = 0;
  if (d.s.PacketsUploaded > 8000) d.s.PacketsUploaded = 0;

  // An archiver number out of range falls back to the first configured archiver.
  int archiver = uint8_t(b[20]) - 64;
  if (archiver < 1 || archiver > int(d.s.Archivers.size())) archiver = 1;
  d.s.ArchiverIndex = int16_t(archiver);

  std::string date = DayNumberToDate(day);  // MM-DD-YYYY or ten "%"
  if (date.size() == 10 && date[2] == '-') {
    d.s.LastDoorDate = date.substr(8, 2) + date.substr(0, 2) + date.substr(3, 2);
  } else {
    d.s.LastDoorDate.clear();
    LogError(d, logerr::kBadData, logloc::kUserStatistics);
  }
  if (seconds >= 0 && seconds < 86400) {
    d.s.LastDoorTime = TwoDigits(seconds / 3600) + ":" + TwoDigits(seconds / 60 % 60);
  } else {
    d.s.LastDoorTime.clear();
    LogError(d, logerr::kBadData, logloc::kUserStatistics);
  }
  if (d.s.LastDoorDate != d.s.Today) d.s.MessagesToday = 0;
}

// Places today's date, the time and the statistics into the record's block.
void SaveUserStatistics(Door& d) {
  if (d.user.record.size() != size_t(kUserRecordLength)) return;
  DateTime now = d.pf.clock ? d.pf.clock->Now() : DateTime{};
  char* b = d.user.record.data() + kOffStats;
  auto yn = [](bool f) { return f ? 'Y' : 'N'; };
  PutU16(b, uint16_t(int16_t(DayNumberOf(now.year, now.month, now.day))));
  PutU32(b + 2, uint32_t(SecondsOfDay(now)));
  b[6] = yn(d.s.ReceiveBulletins);
  b[7] = yn(d.s.ReceiveFilesList);
  b[8] = yn(d.s.ReceiveOwnMessages);
  b[9] = yn(d.s.IncludeMailToAll);
  if (d.bbs.ProtocolLetter) b[10] = d.bbs.ProtocolLetter;
  PutU16(b + 11, uint16_t(d.s.TimesEntered));
  PutU16(b + 13, uint16_t(d.s.PacketsDownloaded));
  PutU16(b + 15, uint16_t(d.s.PacketsUploaded));
  b[17] = yn(d.s.OnlyMessagesToYou);
  PutU16(b + 18, uint16_t(d.s.MessagesToday));
  b[20] = char(64 + d.s.ArchiverIndex);
}

// Searches PCBNDX.<first letter> for the exact name.
int FindUserByName(Door& d, std::string_view name) {
  if (name.empty() || name[0] < 'A' || name[0] > 'Z') return 0;
  std::string dir = d.bbs.UserIndexDir;
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
  DosFile f;
  if (!f.Open(*d.pf.fs, dir + "PCBNDX." + name[0], DosOpenMode::Read)) return 0;
  constexpr int kEntry = 27;
  int64_t count = f.Length() / kEntry;
  std::string chunk;
  constexpr int64_t kPerRead = 1024;
  for (int64_t first = 0; first < count; first += kPerRead) {
    int64_t want = std::min(kPerRead, count - first);
    chunk = f.ReadAt(first * kEntry, want * kEntry);
    for (int64_t i = 0; i * kEntry + kEntry <= int64_t(chunk.size()); ++i) {
      std::string_view e(chunk.data() + i * kEntry, kEntry);
      if (TrimRightBlankNul(e.substr(2)) == name) {
        int number = GetU16(e.data());
        if (number > 0) return number;
      }
    }
  }
  return 0;
}

// Sets another user's mail-waiting flag; the caller's tables are kept as they were.
bool SetMailWaitingFor(Door& d, std::string_view name, int conference) {
  if (conference < 0 || conference > kMaxConferences) return false;
  int n = FindUserByName(d, name);
  if (n == 0) return false;
  CallerTables saved = d.t;
  std::string savedRecord = d.user.record;
  int32_t savedNumber = d.user.recordNumber;
  d.user.otherUserMode = true;
  d.user.recordNumber = n;
  bool ok = LoadUserRecord(d);
  if (ok) {
    d.t.MailWaiting[conference] = true;
    ok = SaveUserRecord(d);
  }
  d.user.otherUserMode = false;
  d.t = std::move(saved);
  d.user.record = std::move(savedRecord);
  d.user.recordNumber = savedNumber;
  // The caller's own flag, so that the session's save does not clear it again.
  if (ok && n == CallerRecordNumber(d)) d.t.MailWaiting[conference] = true;
  return ok;
}

// The conferences the caller may scan.
int BuildConferenceList(Door& d) {
  auto& list = d.t.ConferenceList;
  list.clear();
  if (d.s.NetworkMode) {
    for (int16_t c : d.s.TranslatedConferences) {
      if (c < 0 || c > kMaxConferences) continue;
      list.push_back(c);
      d.t.Registered[c] = true;
      d.t.ConferenceFlagged[c] = true;
    }
    return int(list.size()) - 1;
  }
  for (int c = 0; c < std::min<int>(d.bbs.ConferenceCount, kMaxConferences); ++c) {
    bool allowed = RequiredLevel(d, c) <= d.s.SecurityLevel;
    if (allowed && OpenToAll(d, c)) d.t.Registered[c] = true;
    if (allowed && d.t.Registered[c]) list.push_back(int16_t(c));
  }
  return int(list.size()) - 1;
}

// Reads conference c's base header into d.bbs.base and lowers the caller's pointer to high.
bool ReadBaseHeader(Door& d, int c) {
  LoadConferenceRecord(d, c);
  d.bbs.base = BaseHeader{};
  std::string error;
  if (d.bbs.conf.MessageFile.empty() ||
      !MessageBase::ReadBaseHeader(*d.pf.fs, d.bbs.conf.MessageFile, &d.bbs.base, &error)) {
    // The conference is then seen as empty, and the failure goes to the error log.
    LogError(d, logerr::kFileNotFound, logloc::kBaseHeader,
             error.empty() ? "conference " + std::to_string(c) + " has no message file" : error);
    return false;
  }
  if (c >= 0 && c <= kMaxConferences) {
    int32_t& p = d.t.Pointers(d.s.NetworkMode)[c];
    if (p > d.bbs.base.HighMessageNumber) p = d.bbs.base.HighMessageNumber;
  }
  return true;
}

}  // namespace qln
