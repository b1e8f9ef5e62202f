// userrec.cpp - UserRecordState: the caller's user record and extended record,
// the door's statistics block, mail waiting for an addressee and the conference list.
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
constexpr int kOffMinutesToday = 183;
constexpr int kOffPointers = 225;
constexpr int kStatsLength = 25;

// What the users file's codec needs of the BBS's conference configuration.
UsersFileShape ShapeOf(const Door& d) {
  UsersFileShape s;
  s.conferences = std::clamp<int>(d.bbs.ConferenceCount, 0, kMaxConferences);
  s.storedConferences = d.bbs.conferenceFile.Count();
  s.requiredSecurity = d.bbs.RequiredSecurity;
  s.openToAll = &d.bbs.OpenToAll;
  return s;
}

// The BBS's users files, kept open for the session.
UsersFile& Users(Door& d) {
  d.user.files.Attach(*d.pf.fs, d.cfg.BbsDir);
  return d.user.files;
}

// The caller's record number: the 16 bits of the door information file, unsigned
// like those of the name index, so that a record above 32767 is not refused.
int CallerRecordNumber(const Door& d) { return uint16_t(d.s.UserRecordNumber); }

// The caller's three flag tables.
UserFlagTables CallerFlags(Door& d) { return {d.t.Registered, d.t.ConferenceFlagged, d.t.MailWaiting}; }

}  // namespace

// Reads the caller's record into the tables.
bool LoadUserRecord(Door& d) {
  const int n = d.user.recordNumber = CallerRecordNumber(d);
  UsersFile& users = Users(d);
  StoredUser u;
  if (!users.ReadRecord(n, &u.record)) {
    d.user.refused = true;
    return false;
  }
  d.user.refused = false;
  const UsersFileShape shape = ShapeOf(d);
  auto& t = d.t;

  // In network mode the caller's conference tables come from the configuration and the pointer file.
  if (!d.s.NetworkMode) {
    if (shape.conferences > kRecordConferences) {
      u.extended = users.ReadExtended(n, UsersExtendedLayout(shape));
      for (int c = kRecordConferences; c < shape.conferences; ++c) {
        const size_t k = size_t(c - kRecordConferences);
        t.LastReadPointers[c] = t.SavedLastReadPointers[c] = MbfToLong(u.extended.substr(4 * k, 4));
      }
    }
    UserFlagsDecode(u, shape, CallerFlags(d));
    for (int c = 0; c < std::max(kRecordConferences, shape.conferences); ++c) t.SavedMailWaiting[c] = t.MailWaiting[c];
  }

  const std::string& rec = u.record;
  d.s.ExpertMode = rec[kOffExpert] == 'Y';
  SelectProtocol(d, rec[kOffProtocol]);
  d.s.SecurityLevel = uint8_t(rec[kOffSecurity]);
  if (!d.s.NetworkMode) {
    for (int c = 0; c < kRecordConferences; ++c)
      t.LastReadPointers[c] = t.SavedLastReadPointers[c] =
          MbfToLong(rec.substr(size_t(kOffPointers) + 4 * size_t(c), 4));
  }
  d.user.record = std::move(u.record);
  return true;
}

// Writes the tables back into the caller's record (and its extended record).
bool SaveUserRecord(Door& d) {
  const int n = d.user.recordNumber = CallerRecordNumber(d);
  UsersFile& users = Users(d);
  if (d.user.refused || d.user.record.size() != size_t(kUserRecordLength) || !users.Holds(n)) return false;
  const UsersFileShape shape = ShapeOf(d);
  const ExtendedLayout l = UsersExtendedLayout(shape);
  const bool extended = !d.s.NetworkMode && shape.conferences > kRecordConferences;
  const auto& t = d.t;
  StoredUser u;
  u.record = std::move(d.user.record);
  std::string& rec = u.record;

  if (!d.s.NetworkMode) {
    // Read again: only its bitmaps and pointers are the door's to write.
    if (extended) u.extended = users.ReadExtended(n, l);
    UserFlagsEncode(CallerFlags(d), shape, &u);
    for (int c = kRecordConferences; extended && c < shape.conferences; ++c)
      PutMbf(&u.extended[4 * size_t(c - kRecordConferences)], t.LastReadPointers[c]);
  }
  rec[kOffExpert] = d.s.ExpertMode ? 'Y' : 'N';
  if (d.bbs.ProtocolLetter) rec[kOffProtocol] = d.bbs.ProtocolLetter;
  if (d.s.LogOff) {
    int minutes = d.s.MinutesUsedBefore - d.s.MinutesBeforeDoor + d.s.MinutesInDoor - d.s.MinutesCredited;
    PutU16(&rec[kOffMinutesToday], uint16_t(int16_t(minutes)));
  }
  if (!d.s.NetworkMode)
    for (int c = 0; c < kRecordConferences; ++c)
      PutMbf(&rec[size_t(kOffPointers) + 4 * size_t(c)], t.LastReadPointers[c]);
  const bool ok = users.Write(n, u, extended ? &l : nullptr);
  d.user.record = std::move(u.record);
  return ok;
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
  // Offset 21, once unused: "Y" or "N" once the caller chose; anything else
  // (a record the door never wrote there) takes the sysop's default.
  d.s.QwkeChosen = b[21] == 'Y' || b[21] == 'N';
  d.s.QwkePackets = d.s.QwkeChosen ? b[21] == 'Y' : d.s.QwkeDefault;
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
  if (d.s.QwkeChosen) b[21] = yn(d.s.QwkePackets);
}

// The addressee's flag through a record of its own; the caller's own tables
// when the addressee is the caller, so that neither the save at log-off nor a
// download's rollback clears it again.
bool SetMailWaitingFor(Door& d, UserNameIndex& names, std::string_view name, int conference, int lockWaitMs) {
  const int n = names.Find(name);
  if (n == 0 || !UsersFileSetMailWaiting(Users(d), ShapeOf(d), n, conference, lockWaitMs)) return false;
  if (n == CallerRecordNumber(d)) d.t.MailWaiting[conference] = d.t.SavedMailWaiting[conference] = true;
  return true;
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
  const UsersFileShape shape = ShapeOf(d);
  for (int c = 0; c < std::min<int>(d.bbs.ConferenceCount, kMaxConferences); ++c) {
    bool allowed = shape.RequiredLevel(c) <= d.s.SecurityLevel;
    if (allowed && shape.OpenToAll(c)) d.t.Registered[c] = true;
    if (allowed && d.t.Registered[c]) list.push_back(int16_t(c));
  }
  return int(list.size()) - 1;
}

// Reads conference c's base header into d.bbs.base and lowers the caller's pointer to high.
bool ReadBaseHeader(Door& d, int c, MessageBase* keepOpen) {
  LoadConferenceRecord(d, c);
  MessageBase once;
  MessageBase& base = keepOpen ? *keepOpen : once;
  base.Close();
  std::string error;
  const bool read = !d.bbs.conf.MessageFile.empty() && base.OpenToRead(*d.pf.fs, d.bbs.conf.MessageFile, &error);
  d.bbs.base = base.Header();  // empty when closed
  if (!read) {
    // The conference is then seen as empty, and the failure goes to the error log.
    LogError(d, logerr::kFileNotFound, logloc::kBaseHeader,
             "conference " + std::to_string(c) + (error.empty() ? " has no message file" : ": " + error));
    return false;
  }
  if (c >= 0 && c <= kMaxConferences) {
    int32_t& p = d.t.Pointers(d.s.NetworkMode)[c];
    if (p > d.bbs.base.HighMessageNumber) p = d.bbs.base.HighMessageNumber;
  }
  return true;
}

}  // namespace qln
