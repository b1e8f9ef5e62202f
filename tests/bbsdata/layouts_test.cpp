// layouts_test.cpp - the BBS's stored layouts pinned by bytes built from the
// format tables (tests/support/layouts.h): the user record and its extended
// file, the conference file, the message base; the builders themselves
// checked against the BBS-written sample.
#include "support/layouts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bbs_fixture.h"
#include "common/conffile.h"
#include "common/msgbase.h"
#include "door/bbsdata/bbsconfig.h"
#include "door/bbsdata/userrec.h"

namespace qln {
namespace {

namespace fx = qln::fixture;
using test::BbsTestDir;

std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The builders agree with the bytes a BBS wrote: the base header, the
// defined fields of every message header, the index.
TEST(Layouts, BuildersMatchTheBbsWrittenSample) {
  const std::string dir = std::string(QLN_FIXTURES) + "/pcboard-sample";
  const std::string file = ReadHost(dir + "/TEST"), index = ReadHost(dir + "/TEST.NDX");
  ASSERT_EQ(file.size(), 1152u) << "missing sample " << dir;
  EXPECT_EQ(file.substr(0, 128), fx::BaseHeaderBlock(4, 1, 4, std::string("\x00\x00\x80\xA0", 4), "      ", ' '));
  const struct {
    char status;
    int32_t number, reference;
    const char *time, *to, *subject, *text;
  } messages[] = {
      {'%', 1, 0, "22:20", "SYSOP", "Test", "Test Message"},
      {' ', 2, 0, "22:20", "ALL", "Public Message", "Hello World!"},
      {'$', 3, 0, "22:21", "ALL", "Another message", "GroupPW needed."},
      {' ', 4, 2, "22:22", "ALL", "Public Message", "Reply Msg"},
  };
  for (size_t i = 0; i < 4; ++i) {
    const auto& m = messages[i];
    fx::StoredHeader h;
    h.status = m.status;
    h.number = m.number;
    h.reference = m.reference;
    h.blocks = 2;
    h.date = "04-05-24";
    h.time = m.time;
    h.to = m.to;
    h.from = "SYSOP";
    h.subject = m.subject;
    const std::string want = h.Bytes(), got = file.substr(128 + 256 * i, 128);
    // Offsets 48-57 (reply date and time) and 108-119 (password) are the BBS's
    // own; 122-127 hold NUL bytes in the sample.
    for (auto [from, to] : {std::pair{0, 48}, {58, 108}, {120, 122}})
      EXPECT_EQ(got.substr(size_t(from), size_t(to - from)), want.substr(size_t(from), size_t(to - from)))
          << "message " << m.number << " bytes " << from << "-" << to - 1;
    EXPECT_EQ(file.substr(256 + 256 * i, 128), fx::TextBlocks({m.text})) << m.number;
    EXPECT_EQ(index.substr(4 * i, 4), fx::Mbf(int32_t(2 + 2 * i)));
  }
  EXPECT_EQ(index.substr(16), std::string(index.size() - 16, '\0'));
}

// MBF values of the format's own examples, derived by the builder.
TEST(Layouts, MbfBuilderGivesTheListedEncodings) {
  EXPECT_EQ(fx::Mbf(1), std::string("\x00\x00\x00\x81", 4));
  EXPECT_EQ(fx::Mbf(-1), std::string("\x00\x00\x80\x81", 4));
  EXPECT_EQ(fx::Mbf(128), std::string("\x00\x00\x00\x88", 4));
  EXPECT_EQ(fx::Mbf(1234), std::string("\x00\x40\x1A\x8B", 4));
  EXPECT_EQ(fx::Mbf(100000), std::string("\x00\x50\x43\x91", 4));
}

// A BBS of n conferences on drive C:, none open to all, and the caller's records.
std::unique_ptr<Door> UserBbs(BbsTestDir& dir, int n, const std::string& users, const std::string& extended) {
  std::vector<fx::ConferenceRecord> recs(static_cast<size_t>(n));
  for (int c = 0; c < n; ++c) recs[size_t(c)].messageFile = "C:\\MSGS\\C" + std::to_string(c);
  dir.Put("NODE/qlconf.@@@", fx::ConferenceFile(recs));
  dir.Put("NODE/qlconf.sec", fx::SecurityFile(std::vector<std::pair<int, int>>(size_t(n), {0, 0})));
  dir.Put("BBS/users", users);
  if (!extended.empty()) dir.Put("BBS/qlextusr", extended);
  auto d = dir.MakeDoor();
  LoadConferenceFile(*d);
  d->bbs.Protocols = {{'Z', 0, "Zmodem", "sz -b", "rz -b"}};
  d->s.UserRecordNumber = 2;
  return d;
}

// Record 2 of a users file and of qlextusr for 50 conferences: every table
// read from its offset for conferences across the record, and written back
// to the same bytes with only the changed fields different.
TEST(Layouts, UserRecordAndExtendedRecordForFiftyConferences) {
  BbsTestDir dir;
  fx::UserRecord other;  // record 1, never touched
  other.filler = '\x11';
  fx::UserRecord u;
  u.expert = 'Y';
  u.security = 20;
  u.joined = {0, 1, 5, 17, 39};
  u.scanned = {0, 1, 3, 17, 39};  // 3 is not joined
  u.mailWaiting = {5, 39};
  u.pointers = {{0, 12}, {1, 1234}, {5, 65536}, {17, 100000}, {39, 7}};
  fx::ExtendedUserRecord x;
  x.conferences = 50;
  x.pointers = {{40, 555}, {46, 16777215}, {49, 3}};
  x.joined = {40, 46, 49};
  x.scanned = {40, 45, 49};  // 45 is not joined
  x.mailWaiting = {49};
  ASSERT_EQ(fx::ExtendedUserRecord::Length(50), 4u * 10 + 3 * 2);
  fx::ExtendedUserRecord xOther = x;
  xOther.pointers = {{40, 9}};
  auto d = UserBbs(dir, 50, other.Bytes() + u.Bytes(), xOther.Bytes() + x.Bytes());
  ASSERT_EQ(d->bbs.ConferenceCount, 50);
  ASSERT_TRUE(LoadUserRecord(*d));

  EXPECT_TRUE(d->s.ExpertMode);
  EXPECT_EQ(d->s.SecurityLevel, 20);
  const std::map<int, int32_t> pointers = {{0, 12}, {1, 1234}, {2, 0},  {5, 65536},     {17, 100000},
                                           {39, 7}, {40, 555}, {41, 0}, {46, 16777215}, {49, 3}};
  for (auto [c, p] : pointers) {
    EXPECT_EQ(d->t.LastReadPointers[size_t(c)], p) << c;
    EXPECT_EQ(d->t.SavedLastReadPointers[size_t(c)], p) << c;
  }
  for (int c = 0; c < 50; ++c) {
    const bool joined = u.joined.count(c) || x.joined.count(c);
    const bool flagged = joined && (u.scanned.count(c) || x.scanned.count(c));
    const bool mail = u.mailWaiting.count(c) || x.mailWaiting.count(c);
    EXPECT_EQ(d->t.Registered[size_t(c)], joined) << c;
    EXPECT_EQ(d->t.ConferenceFlagged[size_t(c)], flagged) << c;
    EXPECT_EQ(d->t.MailWaiting[size_t(c)], mail) << c;
  }

  // The session changes some tables; the save writes exactly those.
  d->t.LastReadPointers[17] = 100001;
  d->t.LastReadPointers[39] = 0;
  d->t.LastReadPointers[46] = 1;
  d->t.MailWaiting[5] = false;
  d->t.MailWaiting[40] = true;
  d->t.ConferenceFlagged[1] = false;
  ASSERT_TRUE(SaveUserRecord(*d));
  u.pointers[17] = 100001;
  u.pointers[39] = 0;
  u.mailWaiting = {39};
  u.scanned = {0, 17, 39};  // 1 unflagged, 3's stale bit dropped
  x.pointers[46] = 1;
  x.mailWaiting = {40, 49};
  x.scanned = {40, 49};
  EXPECT_EQ(dir.Get("BBS/users"), other.Bytes() + u.Bytes());
  EXPECT_EQ(dir.Get("BBS/qlextusr"), xOther.Bytes() + x.Bytes());
}

// Exactly 40 conferences never open the extended file; 41 use a 7-byte record
// with conference 40 in bit 0 of each bitmap.
TEST(Layouts, ExtendedRecordAroundFortyConferences) {
  for (int n : {40, 41}) {
    BbsTestDir dir;
    fx::UserRecord u;
    u.joined = {0, 39};
    u.scanned = {0, 39};
    u.pointers = {{39, 8}};
    fx::ExtendedUserRecord x;
    x.conferences = 41;
    x.pointers = {{40, 77}};
    x.joined = x.scanned = x.mailWaiting = {40};
    auto d = UserBbs(dir, n, u.Bytes(), n == 41 ? x.Bytes() + x.Bytes() : "");
    d->s.UserRecordNumber = 1;
    ASSERT_TRUE(LoadUserRecord(*d)) << n;
    EXPECT_EQ(d->t.LastReadPointers[39], 8) << n;
    EXPECT_EQ(d->t.LastReadPointers[40], n == 41 ? 77 : 0) << n;
    EXPECT_EQ(d->t.ConferenceFlagged[40], n == 41) << n;
    EXPECT_EQ(d->t.MailWaiting[40], n == 41) << n;
    d->t.LastReadPointers[40] = 78;
    ASSERT_TRUE(SaveUserRecord(*d));
    if (n == 40) {
      EXPECT_FALSE(std::filesystem::exists(dir.Host("BBS/qlextusr")));
    } else {
      ASSERT_EQ(fx::ExtendedUserRecord::Length(41), 7u);
      EXPECT_EQ(dir.Get("BBS/qlextusr"), fx::Mbf(78) + "\x01\x01\x01" + x.Bytes());
    }
    EXPECT_EQ(dir.Get("BBS/users"), u.Bytes()) << n;
  }
}

// The conference file: records at 2 + c x R whatever R is, the fields at their
// offsets; the writer's file is the builder's.
TEST(Layouts, ConferenceFileRecordsAndFields) {
  std::vector<fx::ConferenceRecord> recs(3);
  recs[0] = {
      "C:\\PCB\\MSGS\\MAIN", "Main Board", "C:\\PCB\\DIR.LST", "C:\\PCB\\UPLOAD.LST", "C:\\PCB\\BLT.LST", 0, 0, 10};
  recs[1] = {"C:\\PCB\\MSGS\\ECHO", "Echo Mail", "", "", "", 1, 50, 0};
  recs[2] = {"C:\\PCB\\MSGS\\LONGNAME1234567890123456789", "A Name Of 25 Characters!!", "", "", "", 0, 255, 7};
  for (int r : {500, 520, 1024}) {
    BbsTestDir dir;
    dir.Put("NODE/qlconf.@@@", fx::ConferenceFile(recs, r));
    ConferenceFile f;
    ASSERT_TRUE(f.Open(*dir.fs, "C:\\NODE\\qlconf.@@@")) << r;
    EXPECT_EQ(f.RecordLength(), r);
    EXPECT_EQ(f.Count(), 3) << r;
    for (int c = 0; c < 3; ++c) {
      ConferenceRecord got;
      ASSERT_TRUE(f.Read(c, &got)) << r << " " << c;
      const fx::ConferenceRecord& want = recs[size_t(c)];
      EXPECT_EQ(got.MessageFile, want.messageFile) << r << " " << c;
      EXPECT_EQ(got.Name, fx::Field(want.name, 25)) << r << " " << c;
      EXPECT_EQ(got.DirListFile, want.dirList) << r << " " << c;
      EXPECT_EQ(got.UploadListFile, want.uploadList) << r << " " << c;
      EXPECT_EQ(got.BulletinListFile, want.bulletinList) << r << " " << c;
      EXPECT_EQ(got.EchoFlag, want.echo) << r << " " << c;
      EXPECT_EQ(got.AddSecurity, want.addSecurity) << r << " " << c;
      EXPECT_EQ(got.UploadListSecurity, want.uploadListSecurity) << r << " " << c;
    }
  }

  BbsTestDir dir;
  std::vector<ConferenceRecord> toWrite(3);
  for (size_t c = 0; c < 3; ++c) {
    const fx::ConferenceRecord& s = recs[c];
    ConferenceRecord& w = toWrite[c];
    w.MessageFile = s.messageFile;
    w.Name = s.name;
    w.DirListFile = s.dirList;
    w.UploadListFile = s.uploadList;
    w.BulletinListFile = s.bulletinList;
    w.EchoFlag = uint8_t(s.echo);
    w.AddSecurity = uint8_t(s.addSecurity);
    w.UploadListSecurity = uint8_t(s.uploadListSecurity);
    recs[c].filler = ' ';  // the writer fills what it does not know with blanks
  }
  std::string error;
  std::filesystem::create_directories(dir.Host("NODE"));
  ASSERT_TRUE(ConferenceFile::Write(*dir.fs, "C:\\NODE\\qlconf.@@@", toWrite, &error)) << error;
  EXPECT_EQ(dir.Get("NODE/qlconf.@@@"), fx::ConferenceFile(recs));
}

// A base of messages 5 to 8 (6 deleted): located by number, read field by
// field; an append leaves exactly the builder's files with message 9 added.
TEST(Layouts, MessageBaseReadAndAppend) {
  BbsTestDir dir;
  fx::MessageBaseFiles base;
  base.low = 5;
  fx::StoredHeader h;
  base.Add(h, {"first"});
  h.status = '*';
  h.to = "MARY";
  base.Add(h, {"deleted"});
  h.status = ' ';
  h.to = "JOHN DOE";
  h.from = "MARY";
  h.subject = "Re: first";
  h.reference = 5;
  h.date = "12-21-26";
  h.time = "23:59";
  base.Add(h, {std::string(200, 'x'), "two blocks"});
  h.reference = 0;
  base.Add(h, {"last"});
  base.indexOverride[6] = -base.BlockOf(1);
  dir.Put("MSGS/MAIN", base.MessageFile());
  dir.Put("MSGS/MAIN.NDX", base.Index());

  MessageBase mb;
  std::string error;
  ASSERT_TRUE(mb.Open(*dir.fs, "C:\\MSGS\\MAIN", &error)) << error;
  EXPECT_EQ(mb.Header().HighMessageNumber, 8);
  EXPECT_EQ(mb.Header().LowMessageNumber, 5);
  EXPECT_EQ(mb.Header().ActiveMessageCount, 3);
  const struct {
    int32_t number, block;
  } find[] = {{4, 0}, {5, 2}, {6, 0}, {7, base.BlockOf(2)}, {8, base.BlockOf(3)}, {9, 0}};
  for (auto [number, block] : find) EXPECT_EQ(mb.FindMessage(number), block) << number;
  MessageHeader got;
  ASSERT_TRUE(mb.ReadMessageHeader(base.BlockOf(2), &got));
  EXPECT_EQ(std::string(got.raw.begin(), got.raw.end()), base.messages[2].first.Bytes());
  EXPECT_EQ(got.Number(), 7);
  EXPECT_EQ(got.ReferenceNumber(), 5);
  EXPECT_EQ(got.BlockCount(), 3);
  EXPECT_EQ(got.Date(), "12-21-26");
  EXPECT_EQ(got.Time(), "23:59");
  EXPECT_EQ(got.To(), fx::Field("JOHN DOE", 25));
  EXPECT_EQ(got.From(), fx::Field("MARY", 25));
  EXPECT_EQ(got.Subject(), fx::Field("Re: first", 25));
  EXPECT_EQ(mb.ReadMessageText(base.BlockOf(2), 3), base.messages[2].second);

  MessageHeader reply = MessageHeader::Make(' ', 7, "12-24-26", "10:00", "MARY", "JOHN DOE", "Re: Re: first", true);
  int32_t number = 0;
  ASSERT_TRUE(mb.AppendMessage(&reply, fx::TextBlocks({"a reply"}), &number, &error)) << error;
  ASSERT_TRUE(mb.WriteBaseHeader(&error)) << error;
  mb.Close();
  EXPECT_EQ(number, 9);
  fx::StoredHeader r;
  r.reference = 7;
  r.date = "12-24-26";
  r.time = "10:00";
  r.to = "MARY";
  r.from = "JOHN DOE";
  r.subject = "Re: Re: first";
  r.echoed = true;
  base.Add(r, {"a reply"});
  EXPECT_EQ(dir.Get("MSGS/MAIN"), base.MessageFile());
  const std::string index = dir.Get("MSGS/MAIN.NDX"), want = base.Index();
  ASSERT_GE(index.size(), want.size());
  EXPECT_EQ(index.substr(0, want.size()), want);
  EXPECT_EQ(index.substr(want.size()), std::string(index.size() - want.size(), '\0'));  // room for later ones
}

}  // namespace
}  // namespace qln
