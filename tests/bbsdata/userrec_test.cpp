// userrec_test.cpp - user records, the extended file, statistics, the name index, the conference list.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "bbs_fixture.h"
#include "common/conffile.h"
#include "common/daynum.h"
#include "common/mbf.h"
#include "common/msgbase.h"
#include "common/text.h"

namespace qln {
namespace {

using test::BbsTestDir;

// A 400-byte user record with the fields the door reads.
struct UserFields {
  // The defaults describe a caller with nothing joined, scanned or waiting, so a test sets just
  // the fields it is about. Expert 'N' and protocol 'Z' are the letters stored at offsets 98 and
  // 99.
  std::string name = "JOHN DOE";
  int security = 20;
  std::vector<int> joined, scanned, mail;  // conferences 0-39
  // Pairs of conference and message number. The conference must be 0 to 39, since UserBytes()
  // writes the number into one of the forty pointer slots of the record.
  std::vector<std::pair<int, int32_t>> pointers;
  char expert = 'N', protocol = 'Z';
};
// Builds the record from a blank 400-byte line: the name is padded to 25 characters, the single
// bytes go to fixed offsets, then the bit sets and pointers follow. What is not set here stays a
// space, which the tests use to check that a save leaves foreign bytes alone.
std::string UserBytes(const UserFields& u) {
  std::string r(400, ' ');
  r.replace(0, 25, PadRight(u.name, 25));
  r[98] = u.expert;
  r[99] = u.protocol;
  r[107] = char(u.security);
  // The bit area must start as NUL, because the bits are or-ed in and a space would already count
  // as bit 5 set.
  for (int i = 193; i < 225; ++i) r[size_t(i)] = '\0';
  // Sets one bit for each conference, lowest bit first, in a five-byte set that starts at the
  // given offset. Conference 39 lands in byte 39 / 8 = 4 as bit 7, the last bit of the set.
  auto bits = [&](int at, const std::vector<int>& cs) {
    for (int c : cs) r[size_t(at + c / 8)] |= char(1 << (c % 8));
  };
  bits(193, u.joined);
  bits(198, u.mail);
  bits(203, u.scanned);
  // Each of the forty pointers gets a proper zero first, so that no blank fill is left where a
  // number is read. Conference 39's pointer takes bytes 381 to 384, so the record's tail starts at
  // 385.
  for (int c = 0; c < 40; ++c) PutMbf(&r[size_t(225 + 4 * c)], 0);
  for (auto [c, p] : u.pointers) PutMbf(&r[size_t(225 + 4 * c)], p);
  return r;
}

// A BBS of n conferences, the security pairs given (others level 0, closed), and users.
std::unique_ptr<Door> Bbs(BbsTestDir& dir, int n, const std::vector<UserFields>& users,
                          const std::map<int, std::pair<int, int>>& security = {}) {
  // With n = 0 both the conference list and the security file come out empty, which is the case of
  // a BBS without conferences.
  std::vector<ConferenceRecord> recs(static_cast<size_t>(n));
  std::string sec;
  for (int c = 0; c < n; ++c) {
    recs[size_t(c)].MessageFile = "C:\\MSGS\\C" + std::to_string(c);
    auto it = security.find(c);
    // Four bytes for each conference: a 16-bit level, then a 16-bit flag for open to all. A
    // conference missing from the map keeps zeros in both.
    std::string pair(4, '\0');
    if (it != security.end()) {
      PutU16(&pair[0], uint16_t(it->second.first));
      PutU16(&pair[2], uint16_t(it->second.second));
    }
    sec += pair;
  }
  std::filesystem::create_directories(dir.Host("NODE"));
  std::filesystem::create_directories(dir.Host("BBS"));
  std::string err;
  // EXPECT and not ASSERT, because this helper returns a value and a fatal gtest assertion can be
  // used in void functions only.
  EXPECT_TRUE(ConferenceFile::Write(*dir.fs, "C:\\NODE\\qlconf.@@@", recs, &err));
  dir.Put("NODE/qlconf.sec", sec);
  std::string all;
  for (const auto& u : users) all += UserBytes(u);
  dir.Put("BBS/users", all);
  auto d = dir.MakeDoor();
  // Runs after the conference and security files are in place, since it reads what was written
  // above.
  LoadConferenceFile(*d);
  // The one protocol carries the letter 'Z', the default of UserFields, so a loaded record finds
  // its protocol in the list.
  d->bbs.Protocols = {{'Z', 0, "Zmodem", "sz -b", "rz -b"}};
  // Record numbers count from 1, so this is the first entry of users. A test for another caller
  // changes it before LoadUserRecord().
  d->s.UserRecordNumber = 1;
  return d;
}

// An extended record for 41 conferences: pointer of conference 40, then scan, mail, joined bytes.
std::string Ext41(int32_t pointer, uint8_t scan, uint8_t mail, uint8_t joined) {
  // One conference past the first 40 needs a 4-byte pointer and one byte for each of the three bit
  // sets, 7 bytes in all. The order here is scan, mail, joined, while the main record keeps
  // joined, mail, scan.
  std::string e(4, '\0');
  PutMbf(e.data(), pointer);
  return e + char(scan) + char(mail) + char(joined);
}

// Loads one record, changes one pointer and one mail flag, saves, and compares the file by ranges,
// so that a save which disturbs a neighbouring field shows up.
TEST(UserRecord, LoadsTheCallerAndSavesOnlyWhatChanged) {
  BbsTestDir dir;
  UserFields u;
  u.joined = {0, 1, 2};
  u.scanned = {1, 3};  // 3 is not joined: never flagged
  u.mail = {2};
  u.pointers = {{1, 77}, {39, 5}};
  u.expert = 'Y';
  auto d = Bbs(dir, 4, {u});
  std::string before = dir.Get("BBS/users");
  ASSERT_TRUE(LoadUserRecord(*d));
  EXPECT_EQ(d->s.SecurityLevel, 20);
  EXPECT_TRUE(d->s.ExpertMode);
  EXPECT_EQ(d->bbs.ProtocolLetter, 'Z');
  EXPECT_TRUE(d->t.Registered[1]);
  EXPECT_TRUE(d->t.ConferenceFlagged[0]);  // the main conference always
  EXPECT_TRUE(d->t.ConferenceFlagged[1]);
  EXPECT_FALSE(d->t.ConferenceFlagged[3]);
  EXPECT_TRUE(d->t.MailWaiting[2]);
  EXPECT_TRUE(d->t.SavedMailWaiting[2]);
  EXPECT_EQ(d->t.LastReadPointers[1], 77);
  // The pointer of conference 39 is loaded although this BBS has just 4 conferences, because the
  // main record has a slot for it anyway.
  EXPECT_EQ(d->t.SavedLastReadPointers[39], 5);

  d->t.LastReadPointers[1] = 90;
  d->t.MailWaiting[2] = false;
  ASSERT_TRUE(SaveUserRecord(*d));
  std::string after = dir.Get("BBS/users");
  ASSERT_EQ(after.size(), 400u);
  EXPECT_EQ(MbfToLong(after.substr(225 + 4, 4)), 90);
  // Conference 2 was the one mail bit set in this byte, 0x04, so clearing it leaves 0.
  EXPECT_EQ(after[198], 0);
  // The file held bits 1 and 3, 0x0A. The load adds the main conference and leaves out 3, so bits
  // 0 and 1 are written back.
  EXPECT_EQ(uint8_t(after[203]), 0x03);  // conference 3's stale scan bit is dropped
  EXPECT_EQ(after.substr(0, 98), before.substr(0, 98));
  EXPECT_EQ(after.substr(100, 83), before.substr(100, 83));  // statistics and the rest as read
  EXPECT_EQ(after.substr(385), before.substr(385));
  // With 4 conferences the main record holds everything, so a save must not create the extended
  // file either.
  EXPECT_FALSE(std::filesystem::exists(dir.Host("BBS/qlextusr")));
}

// Checks both sides of the limit at 40 conferences, up to which the main record is enough, and the
// case of none.
TEST(UserRecord, ConferenceCountsAroundTheExtendedFile) {
  // 40 conferences: the extended file is never touched.
  {
    BbsTestDir dir;
    UserFields u;
    u.joined = {39};
    u.scanned = {39};
    auto d = Bbs(dir, 40, {u});
    // This text is no valid extended record, so any write of one would show in the comparison
    // after the save.
    dir.Put("BBS/qlextusr", "must stay");
    ASSERT_TRUE(LoadUserRecord(*d));
    EXPECT_TRUE(d->t.ConferenceFlagged[39]);
    ASSERT_TRUE(SaveUserRecord(*d));
    EXPECT_EQ(dir.Get("BBS/qlextusr"), "must stay");
  }
  // 41 conferences: 7-byte records, conference 40 is bit 0.
  {
    BbsTestDir dir;
    UserFields a, b;
    b.name = "MARY SMITH";
    auto d = Bbs(dir, 41, {a, b});
    dir.Put("BBS/qlextusr", Ext41(11, 0, 0, 0) + Ext41(123, 1, 1, 1));
    // Selects the second caller, whose extended record starts at byte 7. A wrong record length or
    // a count from 0 would read another place.
    d->s.UserRecordNumber = 2;
    ASSERT_TRUE(LoadUserRecord(*d));
    EXPECT_EQ(d->t.LastReadPointers[40], 123);
    EXPECT_TRUE(d->t.Registered[40]);
    EXPECT_TRUE(d->t.ConferenceFlagged[40]);
    EXPECT_TRUE(d->t.MailWaiting[40]);
    d->t.LastReadPointers[40] = 200;
    d->t.MailWaiting[40] = false;
    ASSERT_TRUE(SaveUserRecord(*d));
    // Only the pointer and the mail byte of the second record differ from what was put there. The
    // first caller's 7 bytes must come back unchanged.
    EXPECT_EQ(dir.Get("BBS/qlextusr"), Ext41(11, 0, 0, 0) + Ext41(200, 1, 0, 1));
  }
  // No conferences at all: only the main conference, nothing beyond the record.
  {
    BbsTestDir dir;
    auto d = Bbs(dir, 0, {UserFields{}});
    ASSERT_TRUE(LoadUserRecord(*d));
    EXPECT_TRUE(d->t.Registered[0]);
    // The result is the last index of the list, not its length, so -1 means an empty list. The
    // main conference is registered but is not listed when the BBS has no conferences.
    EXPECT_EQ(BuildConferenceList(*d), -1);
    EXPECT_TRUE(SaveUserRecord(*d));
  }
}

TEST(UserRecord, MoreConferencesThanTheTablesHoldKeepTheExtendedRecordsApart) {
  // 1100 conferences: the tables stop at 1024, the records keep the BBS's length.
  BbsTestDir dir;
  UserFields a, b;
  b.name = "MARY SMITH";
  auto d = Bbs(dir, 1100, {a, b});
  ASSERT_EQ(d->bbs.ConferenceCount, 1024);
  // For 1100 conferences e = 1060, bytes = 133 and length = 4 * 1060 + 3 * 133 = 4639. Working
  // from the table limit of 1024 instead would give 4305, and the bit sets and the second record
  // would be sought in the wrong place.
  const int e = 1100 - 40, bytes = (e + 7) / 8, length = 4 * e + 3 * bytes;
  std::string ext(size_t(2 * length), '\0');
  // Sets bit k of the set that starts at offset at within record rec, where k counts from
  // conference 40. For conference 1050, k = 1010, which is byte 126, bit 2.
  auto bit = [&](int rec, int at, int k) { ext[size_t(rec * length + at + k / 8)] |= char(1 << (k % 8)); };
  for (int rec = 0; rec < 2; ++rec) {
    PutMbf(&ext[size_t(rec * length)], 11 + rec);  // conference 40's pointer
    bit(rec, 4 * e, 0);                            // 40 flagged
    bit(rec, 4 * e + 2 * bytes, 0);                // 40 joined
    bit(rec, 4 * e + 2 * bytes, 1050 - 40);        // 1050 joined: beyond the tables, kept
  }
  dir.Put("BBS/qlextusr", ext);
  ASSERT_TRUE(LoadUserRecord(*d));
  EXPECT_EQ(d->t.LastReadPointers[40], 11);
  EXPECT_TRUE(d->t.ConferenceFlagged[40]);
  d->t.LastReadPointers[40] = 99;
  ASSERT_TRUE(SaveUserRecord(*d));
  // The expected file is the original with one pointer replaced, so the comparison also covers the
  // bit of conference 1050 and the whole second record.
  std::string want = ext;
  PutMbf(&want[0], 99);
  EXPECT_EQ(dir.Get("BBS/qlextusr"), want);
}

TEST(UserRecord, JoiningRuleAndTheConferenceList) {
  BbsTestDir dir;
  UserFields u;
  u.joined = {0};
  u.scanned = {1, 2, 3, 4};
  // 1: open to all at level 10 (joined); 2: open but level 50 (not); 3: closed (not);
  // 4: joined in the file but level 50 (kept joined, not listed).
  u.joined.push_back(4);
  // Each pair is level and open flag, and the caller has level 20. Conference 0 is not in the map
  // and so gets level 0, closed, but the caller has joined it in the file.
  auto d = Bbs(dir, 5, {u}, {{1, {10, 1}}, {2, {50, 1}}, {3, {0, 0}}, {4, {50, 0}}});
  ASSERT_TRUE(LoadUserRecord(*d));
  EXPECT_TRUE(d->t.Registered[1]);
  EXPECT_TRUE(d->t.ConferenceFlagged[1]);
  EXPECT_FALSE(d->t.Registered[2]);
  EXPECT_FALSE(d->t.ConferenceFlagged[2]);
  EXPECT_FALSE(d->t.ConferenceFlagged[3]);
  // The list holds two conferences, 0 and 1, so its last index is 1.
  EXPECT_EQ(BuildConferenceList(*d), 1);
  EXPECT_EQ(d->t.ConferenceList, (std::vector<int16_t>{0, 1}));
  ASSERT_TRUE(SaveUserRecord(*d));
  // Bits 0, 1 and 4 give 1 + 2 + 16 = 0x13. Conference 4 keeps its bit although its level bars it
  // from the list.
  EXPECT_EQ(uint8_t(dir.Get("BBS/users")[193]), 0x13);  // the join is written back

  d->s.NetworkMode = -1;
  // In network mode the list is taken from here in the given order, unsorted. The security levels
  // do not matter: 2 and 3 were both refused to this caller above.
  d->s.TranslatedConferences = {3, 2};
  EXPECT_EQ(BuildConferenceList(*d), 1);
  EXPECT_EQ(d->t.ConferenceList, (std::vector<int16_t>{3, 2}));
  EXPECT_TRUE(d->t.ConferenceFlagged[2]);
}

// In network mode the caller's joined bits and pointers are neither loaded into the tables nor
// written back from them.
TEST(UserRecord, NetworkModeLeavesTheCallersTablesAlone) {
  BbsTestDir dir;
  UserFields u;
  u.joined = {1};
  u.pointers = {{1, 55}};
  auto d = Bbs(dir, 3, {u});
  std::string before = dir.Get("BBS/users");
  d->s.NetworkMode = -1;
  d->t.NetworkPointers[1] = 9;
  ASSERT_TRUE(LoadUserRecord(*d));
  EXPECT_FALSE(d->t.Registered[1]);
  EXPECT_EQ(d->t.LastReadPointers[1], 0);
  // These changes to the tables must not reach the file, which is what the comparison after the
  // save checks.
  d->t.Registered[2] = true;
  d->t.LastReadPointers[1] = 99;
  ASSERT_TRUE(SaveUserRecord(*d));
  std::string after = dir.Get("BBS/users");
  // The 192 bytes from 193 to 384 cover the bit sets and the forty pointers.
  EXPECT_EQ(after.substr(193, 192), before.substr(193, 192));
}

// A refused load must also block the later save, or tables that were never filled would be written
// over a record.
TEST(UserRecord, RecordBeyondTheFileIsRefusedAndNothingIsWritten) {
  BbsTestDir dir;
  auto d = Bbs(dir, 2, {UserFields{}});
  d->s.UserRecordNumber = 2;
  std::string before = dir.Get("BBS/users");
  EXPECT_FALSE(LoadUserRecord(*d));
  EXPECT_TRUE(d->user.refused);
  EXPECT_FALSE(SaveUserRecord(*d));
  EXPECT_EQ(dir.Get("BBS/users"), before);

  dir.Put("BBS/users", before.substr(0, 250));  // shorter than one record
  auto s = Bbs(dir, 2, {});
  // Put in place after Bbs(), which has just written an empty users file for its empty list of
  // users.
  dir.Put("BBS/users", before.substr(0, 250));
  EXPECT_FALSE(LoadUserRecord(*s));
  EXPECT_TRUE(s->user.refused);
  EXPECT_FALSE(SaveUserRecord(*s));
  // The size shows that the save did not pad the short file up to a full record.
  EXPECT_EQ(dir.Get("BBS/users").size(), 250u);
}

// The statistics block bytes.
std::string Stats(int16_t day, int32_t seconds, uint16_t times, uint16_t down, uint16_t up, uint16_t today,
                  char archiver) {
  // The block is 25 bytes long and sits at offset 153 of the user record. Filling it with 'N'
  // first turns each switch off unless it is set below.
  std::string b(25, 'N');
  PutU16(&b[0], uint16_t(day));
  PutU32(&b[2], uint32_t(seconds));
  // With two switches on and the rest off, a load that mixes up the positions can be noticed:
  // ReceiveBulletins and IncludeMailToAll are expected on, ReceiveFilesList off.
  b[6] = 'Y';
  b[9] = 'Y';
  PutU16(&b[11], times);
  PutU16(&b[13], down);
  PutU16(&b[15], up);
  PutU16(&b[18], today);
  b[20] = archiver;
  // The last four bytes belong to no setting.
  b.replace(21, 4, "keep");
  return b;
}

TEST(UserStatistics, ResetsAndTheFallbackArchiver) {
  const int16_t today = int16_t(DayNumberOf(2026, 12, 22));
  struct Case {
    int16_t day;
    uint16_t times, down, up;
    char archiver;
    int16_t wantTimes, wantDown, wantUp, wantToday;
    std::string wantDate;
    int wantArchiver;
  };
  // The four rows cover a count limit, a change of day, the archiver letter and a bad date. A
  // count of 8000 is kept, while 8001 goes back to 1 for times entered and to 0 for packets. The
  // messages of today survive just when the stored day is today. 'A' means archiver 1, and a
  // letter outside the configured ones falls back to 1.
  const Case cases[] = {
      {today, 5, 6, 7, 'B', 5, 6, 7, 9, "261222", 2},
      {int16_t(today - 1), 8001, 8001, 8001, 'A', 1, 0, 0, 0, "261221", 1},  // yesterday
      {today, 8000, 8000, 8000, 'C', 8000, 8000, 8000, 9, "261222", 1},      // no third archiver: the first
      {-32768, 1, 1, 1, '@', 1, 1, 1, 0, "", 1},                             // undecodable date
  };
  for (const auto& c : cases) {
    // A new directory for each row keeps the error log of one case out of the next one's check.
    BbsTestDir dir;
    auto d = Bbs(dir, 1, {UserFields{}});
    std::string users = dir.Get("BBS/users");
    // The time is 50709 seconds after midnight, read back as 14:05 with the odd 9 seconds dropped.
    // The stored count of today's messages is 9 in each row.
    users.replace(153, 25, Stats(c.day, 14 * 3600 + 5 * 60 + 9, c.times, c.down, c.up, 9, c.archiver));
    dir.Put("BBS/users", users);
    // Must be set before LoadUserStatistics(), which compares the stored day with it to decide
    // whether today's count still holds.
    d->s.Today = "261222";
    d->s.Archivers = {{"ZIP", "unzip", "zip"}, {"ARJ", "arj x", "arj a"}};
    ASSERT_TRUE(LoadUserRecord(*d));
    LoadUserStatistics(*d);
    SCOPED_TRACE(c.day);
    EXPECT_EQ(d->s.TimesEntered, c.wantTimes);
    EXPECT_EQ(d->s.PacketsDownloaded, c.wantDown);
    EXPECT_EQ(d->s.PacketsUploaded, c.wantUp);
    EXPECT_EQ(d->s.MessagesToday, c.wantToday);
    EXPECT_EQ(d->s.LastDoorDate, c.wantDate);
    EXPECT_EQ(d->s.LastDoorTime, "14:05");
    EXPECT_EQ(d->s.ArchiverIndex, c.wantArchiver);
    // The configured archivers stay as they are: no built-in one takes the first's place.
    ASSERT_EQ(d->s.Archivers.size(), 2u);
    EXPECT_EQ(d->s.Archivers[0].MakeCommand, "zip");
    EXPECT_TRUE(d->s.ReceiveBulletins);
    EXPECT_FALSE(d->s.ReceiveFilesList);
    EXPECT_TRUE(d->s.IncludeMailToAll);
    // Only the undecodable date is worth an error-log line.
    EXPECT_EQ(dir.Get("NODE/qlnerr.txt").find(" 62 ") != std::string::npos, c.wantDate.empty());
  }
}

TEST(UserStatistics, SaveWritesTodayAndTheSettings) {
  BbsTestDir dir;
  auto d = Bbs(dir, 1, {UserFields{}});
  ASSERT_TRUE(LoadUserRecord(*d));
  std::string users = dir.Get("BBS/users");
  // The clock is set before the statistics are saved, because the day and the time in the block
  // are taken from it.
  dir.clock.Set({2026, 12, 22, 13, 30, 15});
  d->s.OnlyMessagesToYou = -1;
  d->s.TimesEntered = 12;
  d->s.MessagesToday = 300;
  d->s.ArchiverIndex = 2;
  SelectProtocol(*d, 'Z');
  SaveUserStatistics(*d);
  // The file is read after this call, so the statistics have to be put into the record before it
  // is written.
  ASSERT_TRUE(SaveUserRecord(*d));
  std::string b = dir.Get("BBS/users").substr(153, 25);
  EXPECT_EQ(GetI16(&b[0]), DayNumberOf(2026, 12, 22));
  EXPECT_EQ(GetI32(&b[2]), 13 * 3600 + 30 * 60 + 15);
  // The record was blank here, and the blank switches are written as 'N'. The fifth byte is the
  // letter of the selected protocol.
  EXPECT_EQ(b.substr(6, 5), "NNNNZ");
  EXPECT_EQ(GetU16(&b[11]), 12);
  EXPECT_EQ(b[17], 'Y');
  // 300 does not fit in one byte, so this also proves that both bytes of the count are written.
  EXPECT_EQ(GetU16(&b[18]), 300);
  EXPECT_EQ(b[20], 'B');
  EXPECT_EQ(b.substr(21), users.substr(174, 4));  // unused bytes as read
}

// Byte 21 of the block: the caller's QWKE choice once he made one; until
// then the sysop's default, and the byte stays as the BBS left it.
TEST(UserStatistics, TheQwkeChoiceOrTheSysopsDefault) {
  for (const char stored : {'\0', ' ', 'Y', 'N'}) {
    for (const bool sysopDefault : {false, true}) {
      BbsTestDir dir;
      auto d = Bbs(dir, 1, {UserFields{}});
      std::string users = dir.Get("BBS/users");
      users[153 + 21] = stored;
      dir.Put("BBS/users", users);
      ASSERT_TRUE(LoadUserRecord(*d));
      d->s.QwkeDefault = sysopDefault;
      LoadUserStatistics(*d);
      const bool chosen = stored == 'Y' || stored == 'N';
      EXPECT_EQ(d->s.QwkePackets, chosen ? stored == 'Y' : sysopDefault) << int(stored) << sysopDefault;
      SaveUserStatistics(*d);
      ASSERT_TRUE(SaveUserRecord(*d));
      EXPECT_EQ(dir.Get("BBS/users")[153 + 21], stored);
      // The caller's own choice (menu key Q) is kept from now on.
      d->s.QwkePackets = !d->s.QwkePackets;
      d->s.QwkeChosen = true;
      SaveUserStatistics(*d);
      ASSERT_TRUE(SaveUserRecord(*d));
      EXPECT_EQ(dir.Get("BBS/users")[153 + 21], d->s.QwkePackets ? 'Y' : 'N');
    }
  }
}

// A name index file of (record, name) entries.
std::string Index(const std::vector<std::pair<int, std::string>>& entries) {
  // An entry is 27 bytes: a 16-bit record number and a 25-byte name. Names of odd length are
  // padded with spaces and those of even length with NULs, so a search has to cope with both. A
  // name must not be longer than 25, since the pad length is unsigned.
  std::string s;
  for (const auto& [n, name] : entries) {
    std::string e(2, '\0');
    PutU16(e.data(), uint16_t(n));
    s += e + name + std::string(25 - name.size(), name.size() % 2 ? ' ' : '\0');
  }
  return s;
}

TEST(UserIndex, FindByNameAndSetMailWaiting) {
  BbsTestDir dir;
  UserFields caller, mary, bob;
  mary.name = "MARY SMITH";
  bob.name = "MARY SMITHSON";
  caller.joined = {0, 1};
  auto d = Bbs(dir, 41, {caller, mary, bob});
  dir.Put("BBS/qlextusr", Ext41(1, 0, 0, 0) + Ext41(321, 0, 0, 1) + Ext41(5, 0, 0, 0));
  dir.Put("NDX/PCBNDX.M", Index({{3, "MARY SMITHSON"}, {2, "MARY SMITH"}, {9, "MARY SMITH"}}));
  dir.Put("NDX/PCBNDX.J", Index({{1, "JOHN DOE"}}));
  d->bbs.UserIndexDir = "C:\\NDX\\";
  EXPECT_EQ(FindUserByName(*d->pf.fs, d->bbs.UserIndexDir, "MARY SMITH"), 2);
  EXPECT_EQ(FindUserByName(*d->pf.fs, d->bbs.UserIndexDir, "MARY SMITHSON"), 3);
  EXPECT_EQ(FindUserByName(*d->pf.fs, d->bbs.UserIndexDir, "Mary Smith"), 0);
  EXPECT_EQ(FindUserByName(*d->pf.fs, d->bbs.UserIndexDir, "1ST BASE"), 0);
  EXPECT_EQ(FindUserByName(*d->pf.fs, d->bbs.UserIndexDir, "XAVIER"), 0);  // no index file
  EXPECT_EQ(FindUserByName(*d->pf.fs, d->bbs.UserIndexDir, ""), 0);

  ASSERT_TRUE(LoadUserRecord(*d));
  d->t.LastReadPointers[1] = 444;
  ConfPointers pointers = d->t.LastReadPointers;
  std::string usersBefore = dir.Get("BBS/users");
  UserNameIndex names(*d->pf.fs, d->bbs.UserIndexDir);
  EXPECT_TRUE(SetMailWaitingFor(*d, names, "MARY SMITH", 1));
  EXPECT_TRUE(SetMailWaitingFor(*d, names, "MARY SMITH", 40));
  EXPECT_FALSE(SetMailWaitingFor(*d, names, "NOBODY HERE", 1));
  std::string users = dir.Get("BBS/users");
  EXPECT_EQ(uint8_t(users[400 + 198]), 0x02);
  EXPECT_EQ(users.substr(0, 400), usersBefore.substr(0, 400));           // the caller's record untouched
  EXPECT_EQ(dir.Get("BBS/qlextusr").substr(7, 7), Ext41(321, 0, 1, 1));  // pointer kept
  EXPECT_EQ(d->t.LastReadPointers, pointers);                            // the caller's tables as they were
  EXPECT_FALSE(d->t.MailWaiting[1]);
  EXPECT_EQ(d->user.recordNumber, 1);

  // Mail for the caller lands in the caller's own tables too.
  EXPECT_TRUE(SetMailWaitingFor(*d, names, "JOHN DOE", 1));
  EXPECT_TRUE(d->t.MailWaiting[1]);
}

// The mail flagger on the files alone: the addressee's bits are set through a
// record of its own (the load's joining rule applied, the pointers kept), and
// every other record, the caller's among them, stays byte for byte.
TEST(MailFlagger, SetsTheAddresseesBitAndLeavesEveryOtherRecord) {
  BbsTestDir dir;
  UserFields caller, mary, bob;
  caller.joined = {0, 1};
  caller.mail = {3};
  mary.name = "MARY SMITH";
  mary.joined = {2};
  mary.scanned = {2, 5};  // 5 is not joined: its scan bit goes
  mary.pointers = {{2, 17}};
  bob.name = "BOB";
  dir.Put("BBS/users", UserBytes(caller) + UserBytes(mary) + UserBytes(bob));
  dir.Put("BBS/qlextusr", Ext41(1, 1, 0, 1) + Ext41(321, 0, 0, 1) + Ext41(5, 0, 0, 0));
  dir.Put("NDX/PCBNDX.M", Index({{3, "MARY SMITHSON"}, {2, "MARY SMITH"}}));
  const std::string users = dir.Get("BBS/users"), extended = dir.Get("BBS/qlextusr");
  std::vector<int16_t> level(41, 0);
  std::vector<bool> open(41, false);
  open[4] = true;  // open to all: Mary joins it on the way
  // The shape gets the address of open, so the vector has to outlive it.
  const UsersFileShape shape{41, 41, level, &open};
  UsersFile file;
  file.Attach(*dir.fs, "C:\\BBS");

  const int n = FindUserByName(*dir.fs, "C:\\NDX", "MARY SMITH");
  ASSERT_EQ(n, 2);
  EXPECT_TRUE(UsersFileSetMailWaiting(file, shape, n, 1));
  EXPECT_TRUE(UsersFileSetMailWaiting(file, shape, n, 40));
  // The expected record is Mary's with the changes of a load and save: 0 is added as the main
  // conference, 4 because it is open, and 5 loses its scan bit. Conference 4 is joined but not
  // flagged for scanning. The mail bit is set for conference 1 although she has not joined it.
  UserFields want = mary;
  want.joined = {0, 2, 4};
  want.scanned = {0, 2};
  want.mail = {1};
  const std::string after = dir.Get("BBS/users"), extendedAfter = dir.Get("BBS/qlextusr");
  EXPECT_EQ(after.substr(400, 400), UserBytes(want));
  EXPECT_EQ(extendedAfter.substr(7, 7), Ext41(321, 0, 1, 1));
  EXPECT_EQ(after.substr(0, 400), users.substr(0, 400));  // the caller's
  EXPECT_EQ(after.substr(800), users.substr(800));
  EXPECT_EQ(extendedAfter.substr(0, 7), extended.substr(0, 7));
  EXPECT_EQ(extendedAfter.substr(14), extended.substr(14));

  // No such record, or a conference past the tables: nothing is written.
  EXPECT_FALSE(UsersFileSetMailWaiting(file, shape, 4, 1));
  // Record numbers start at 1, so 0 is as invalid as a number past the end.
  EXPECT_FALSE(UsersFileSetMailWaiting(file, shape, 0, 1));
  // Record 3 exists, so the refusal here comes from the conference number alone.
  EXPECT_FALSE(UsersFileSetMailWaiting(file, shape, 3, kMaxConferences + 1));
  EXPECT_EQ(dir.Get("BBS/users"), after);
  EXPECT_EQ(dir.Get("BBS/qlextusr"), extendedAfter);
}

// Two nodes flagging one user at once, each for conferences of its own: the
// record's lock keeps either from writing back bits read before the other's
// write, so every flag is set in the end.
TEST(MailFlagger, TwoNodesFlaggingOneUserAtOnceKeepEachOthersBits) {
  BbsTestDir dir;
  UserFields caller, mary;
  mary.name = "MARY SMITH";
  dir.Put("BBS/users", UserBytes(caller) + UserBytes(mary));
  std::vector<int16_t> level(40, 0);
  std::vector<bool> open(40, true);
  const UsersFileShape shape{40, 40, level, &open};
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    kids[k] = fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] == 0) {
      close(go[1]);
      char c;
      (void)!read(go[0], &c, 1);  // both start when the pipe closes
      UsersFile file;
      file.Attach(*dir.fs, "C:\\BBS");
      bool ok = true;
      for (int c = 1 + k; c < 40; c += 2) ok = UsersFileSetMailWaiting(file, shape, 2, c) && ok;
      _exit(ok ? 0 : 1);
    }
  }
  close(go[0]);
  close(go[1]);
  for (pid_t kid : kids) {
    int st = 0;
    waitpid(kid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  UserFields want = mary;
  want.joined.clear();
  want.scanned.clear();
  for (int c = 0; c < 40; ++c) want.joined.push_back(c);
  want.scanned = {0};
  for (int c = 1; c < 40; ++c) want.mail.push_back(c);
  EXPECT_EQ(dir.Get("BBS/users").substr(400, 400), UserBytes(want));
}

// Writes (or reads back) one 400-byte record of a users file in place.
void PutRecord(BbsTestDir& dir, int n, const std::string& rec) {
  // Opening for both reading and writing keeps the existing contents, whereas opening for writing
  // alone would truncate the file and lose the other records.
  std::fstream f(dir.Host("BBS/users"), std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(std::streamoff(n - 1) * 400);
  f.write(rec.data(), std::streamsize(rec.size()));
}
// Reads a single record, so that the large file of the next test need not be loaded whole.
// Whatever lies past the end of the file stays NUL.
std::string GetRecord(BbsTestDir& dir, int n) {
  std::ifstream f(dir.Host("BBS/users"), std::ios::binary);
  f.seekg(std::streamoff(n - 1) * 400);
  std::string rec(400, '\0');
  f.read(rec.data(), 400);
  return rec;
}

TEST(UserRecord, RecordNumbersAboveTheSignedSixteenBitRange) {
  BbsTestDir dir;
  auto d = Bbs(dir, 3, {UserFields{}});
  std::filesystem::resize_file(dir.Host("BBS/users"), 40001ull * 400);  // sparse
  UserFields caller, mary;
  caller.joined = {1};
  caller.pointers = {{1, 42}};
  mary.name = "MARY SMITH";
  PutRecord(dir, 40000, UserBytes(caller));
  PutRecord(dir, 40001, UserBytes(mary));
  dir.Put("NDX/PCBNDX.M", Index({{40001, "MARY SMITH"}}));
  d->bbs.UserIndexDir = "C:\\NDX\\";
  d->s.UserRecordNumber = int16_t(uint16_t(40000));  // the door information file's 16 bits
  ASSERT_TRUE(LoadUserRecord(*d));
  EXPECT_EQ(d->t.LastReadPointers[1], 42);
  EXPECT_EQ(FindUserByName(*d->pf.fs, d->bbs.UserIndexDir, "MARY SMITH"), 40001);
  UserNameIndex names(*d->pf.fs, d->bbs.UserIndexDir);
  EXPECT_TRUE(SetMailWaitingFor(*d, names, "MARY SMITH", 1));
  EXPECT_EQ(uint8_t(GetRecord(dir, 40001)[198]), 0x02);
  d->t.LastReadPointers[1] = 50;
  ASSERT_TRUE(SaveUserRecord(*d));
  EXPECT_EQ(MbfToLong(GetRecord(dir, 40000).substr(225 + 4, 4)), 50);
  EXPECT_EQ(std::filesystem::file_size(dir.Host("BBS/users")), 40001ull * 400);
}

TEST(UserRecord, ReadBaseHeaderLowersAPointerAboveHigh) {
  BbsTestDir dir;
  auto d = Bbs(dir, 2, {UserFields{}});
  std::filesystem::create_directories(dir.Host("MSGS"));
  std::string err;
  // Only conference 1 gets a base. Conference 0 stays without one for the failing read at the end.
  ASSERT_TRUE(MessageBase::Create(*dir.fs, "C:\\MSGS\\C1", &err));
  MessageBase mb;
  ASSERT_TRUE(mb.Open(*dir.fs, "C:\\MSGS\\C1", &err));
  for (int i = 0; i < 3; ++i) {
    MessageHeader h = MessageHeader::Make(' ', 0, "12-22-26", "10:00", "ALL", "X", "S", false);
    ASSERT_TRUE(mb.AppendMessage(&h, "t", nullptr, &err));
  }
  // The base's high number is 3, so 10 points past the last message and has to come down to 3.
  d->t.LastReadPointers[1] = 10;
  d->t.NetworkPointers[1] = 2;
  ASSERT_TRUE(ReadBaseHeader(*d, 1));
  EXPECT_EQ(d->bbs.base.HighMessageNumber, 3);
  EXPECT_EQ(d->t.LastReadPointers[1], 3);
  d->s.NetworkMode = -1;
  // In network mode the network pointer is the one that is checked, so 8 comes down to 3 in the
  // same way.
  d->t.NetworkPointers[1] = 8;
  ASSERT_TRUE(ReadBaseHeader(*d, 1));
  EXPECT_EQ(d->t.NetworkPointers[1], 3);
  EXPECT_FALSE(ReadBaseHeader(*d, 0));  // its base does not exist
  // A failed read must leave a zeroed header, not the 3 of the base read before, or that number
  // would be taken for this conference's.
  EXPECT_EQ(d->bbs.base.HighMessageNumber, 0);
}

}  // namespace
}  // namespace qln
