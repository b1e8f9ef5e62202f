// gen_test.cpp - the generated BBS tree reads back through the door's own loaders.
#include "tools/gen/gen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bbs_fixture.h"
#include "common/config.h"
#include "common/msgbase.h"
#include "common/text.h"
#include "support/layouts.h"

namespace qln {
namespace {

// Generates whole BBS trees and checks them in two ways: by loading them as the door would, and by
// comparing their raw bytes with layouts built separately. Options fixes the seed and the time, so
// a run can be repeated exactly. GenerateBbs returns a GenResult that describes what was written,
// and the tests hold the files against that description. DoorOn maps the generated drives and runs
// the door's loaders in order. The remaining tests cover equal output for equal seeds, the
// extended user file and a network tree.
GenOptions Options(const std::string& dir, int conferences) {
  GenOptions o;
  o.dir = dir;
  o.seed = 42;
  o.conferences = conferences;
  o.messages = 25;
  o.now = {2026, 12, 22, 9, 30, 0};
  return o;
}

// A door started on the generated tree up to the caller's tables.
std::unique_ptr<Door> DoorOn(const GenResult& g, test::BbsTestDir& holder) {
  std::string err;
  // This replaces the holder's own drive map with the one for the generated tree. The door keeps
  // plain pointers into holder, so holder must outlive the door and must not be passed here again
  // while that door is in use.
  holder.fs = std::make_unique<DosFs>(DriveMap::Parse(g.drives.c_str(), g.homeHost, &err), g.homeHost);
  auto d = std::make_unique<Door>();
  d->pf.fs = holder.fs.get();
  d->pf.clock = &holder.clock;
  ConfigLoad load = LoadConfig(*d->pf.fs, g.configDos, ConfigReader::Door, &d->cfg);
  EXPECT_TRUE(load.ok) << load.error;
  d->s.HomeDir = g.homeDos;
  d->s.Archivers = d->cfg.archivers;
  // The same day as the time in Options, written as year, month and day.
  d->s.Today = "261222";
  LoadNodeConfiguration(*d);
  // The conference file has to be loaded before the user record: the number of conferences decides
  // whether the extended user file is read, and the open-to-all flags decide which conferences
  // count as joined.
  LoadConferenceFile(*d);
  d->s.UserRecordNumber = int16_t(g.callerRecord);
  EXPECT_TRUE(LoadUserRecord(*d));
  LoadUserStatistics(*d);
  return d;
}

TEST(Generator, TreeReadsBackThroughTheDoorsLoaders) {
  test::BbsTestDir dir;
  GenResult g = GenerateBbs(Options(dir.root + "/bbs", 10));
  ASSERT_TRUE(g.ok) << g.error;
  test::BbsTestDir holder;
  auto d = DoorOn(g, holder);
  EXPECT_EQ(d->cfg.archivers.at(0).MakeCommand, "zip -j -q");
  EXPECT_EQ(d->s.NodeNumber, 1);
  EXPECT_EQ(d->s.ComPort, 1);
  EXPECT_EQ(d->bbs.UserIndexDir, "C:\\PCB\\");
  EXPECT_EQ(d->bbs.ProtocolLetter, 'Z');
  ASSERT_NE(CurrentProtocolDef(*d), nullptr);
  EXPECT_EQ(CurrentProtocolDef(*d)->SendCommand, "sz -b");
  EXPECT_EQ(CurrentProtocolDef(*d)->ReceiveCommand, "rz -b");
  EXPECT_EQ(CurrentProtocolDef(*d)->Kind, 0);
  EXPECT_EQ(d->bbs.ConferenceCount, 10);
  EXPECT_EQ(d->s.SecurityLevel, g.callerSecurity);
  EXPECT_EQ(d->s.LastDoorDate, "261219");
  EXPECT_EQ(FindUserByName(*d->pf.fs, d->bbs.UserIndexDir, g.callerName), g.callerRecord);
  // An unknown name gives 0, which cannot be mistaken for a user because records count from 1.
  EXPECT_EQ(FindUserByName(*d->pf.fs, d->bbs.UserIndexDir, "1ST BASE"), 0);

  // Sysop Lounge: scan bit set but neither joined nor joinable; Games: joined by the open-to-all rule.
  EXPECT_FALSE(d->t.ConferenceFlagged[3]);
  EXPECT_FALSE(d->t.Registered[3]);
  EXPECT_TRUE(d->t.Registered[8]);
  EXPECT_FALSE(d->t.ConferenceFlagged[9]);
  BuildConferenceList(*d);
  // Conference 3 is left out because it is not registered, while 9 is listed although its scan
  // flag is off.
  EXPECT_EQ(d->t.ConferenceList, (std::vector<int16_t>{0, 1, 2, 4, 5, 6, 7, 8, 9}));

  // Every message of the description is in its base, with its fields.
  int toCaller = 0, deleted = 0, privateOnes = 0;
  for (const auto& c : g.conferences) {
    MessageBase mb;
    std::string err;
    ASSERT_TRUE(mb.Open(*d->pf.fs, c.messageFile, &err)) << err;
    EXPECT_EQ(mb.Header().HighMessageNumber, c.high);
    EXPECT_EQ(mb.Header().LowMessageNumber, c.low);
    for (const GenMessage* m : g.In(c.number)) {
      int32_t block = mb.FindMessage(m->number);
      // A deleted message must not be found by its number. Skipping the rest also means that the
      // caller and private counts below cover live messages only.
      if (m->deleted) {
        EXPECT_EQ(block, 0);
        ++deleted;
        continue;
      }
      // Block 1 is the base header, so the first message can start no earlier than block 2.
      ASSERT_GT(block, 1);
      MessageHeader h;
      ASSERT_TRUE(mb.ReadMessageHeader(block, &h));
      EXPECT_EQ(h.Number(), m->number);
      EXPECT_EQ(h.Status(), m->status);
      EXPECT_EQ(TrimRight(h.To()), m->to);
      EXPECT_EQ(TrimRight(h.Subject()), m->subject);
      EXPECT_EQ(h.Echoed(), c.echoed);
      // Stored text fills whole 128-byte blocks, so the padding is trimmed before comparing.
      EXPECT_EQ(TrimRight(mb.ReadMessageText(block, h.BlockCount())), TrimRight(m->text));
      toCaller += m->toCaller;
      privateOnes += m->isPrivate;
    }
  }
  // These minimums make sure the loop above really met messages of each sort; a tree without them
  // would pass its checks unnoticed.
  EXPECT_GT(toCaller, 5);
  EXPECT_GT(deleted, 0);
  EXPECT_GT(privateOnes, 5);
  // Text records: 80 bytes each; the ones the door erases again have the length it erases.
  std::string texts;
  ASSERT_TRUE(DosFile::ReadWhole(*d->pf.fs, "C:\\PCB\\quiltext", &texts));
  ASSERT_GE(texts.size(), 180u * 80);
  // Records count from 1, so record 19 starts at 18 x 80 = 1440. Trimming leaves the length of the
  // text itself.
  auto record = [&](int n) { return TrimRight(texts.substr(size_t(n - 1) * 80, 80)); };
  EXPECT_EQ(record(19).size(), 13u);
  EXPECT_EQ(record(20).size(), 12u);
  EXPECT_EQ(record(178).size(), 23u);
  EXPECT_NE(record(179).find("@FIRST@"), std::string::npos);

  // Conference 5's pointer lies above its high number and is lowered on entry.
  ASSERT_TRUE(ReadBaseHeader(*d, 5));
  EXPECT_EQ(d->t.LastReadPointers[5], g.conferences[5].high);
}

// The generator writes through the programs' own format code; its files are
// checked here against the layouts byte by byte, so a field moved in both a
// writer and its reader shows.
TEST(Generator, FilesHoldTheFormatsLayouts) {
  namespace fx = qln::fixture;
  test::BbsTestDir dir;
  GenResult g = GenerateBbs(Options(dir.root + "/bbs", 10));
  ASSERT_TRUE(g.ok) << g.error;
  std::string err;
  DosFs fs(DriveMap::Parse(g.drives.c_str(), g.homeHost, &err), g.homeHost);
  // Files are read by host path, without the door's own file code. One that cannot be opened reads
  // as an empty string.
  auto file = [&fs](const std::string& dos) {
    std::ifstream in(fs.Resolve(dos).hostPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  const std::string conf = file(g.nodeDir + "\\qlconf.@@@");
  ASSERT_EQ(conf.size(), 2 + 500 * g.conferences.size());
  EXPECT_EQ(conf.substr(0, 2), fx::Le16(500));
  const std::string users = file(g.bbsDir + "\\users");
  // User records are 400 bytes and count from 1, so record 2 would start at offset 400.
  const std::string caller = users.substr(size_t(g.callerRecord - 1) * 400, 400);
  ASSERT_EQ(caller.size(), 400u);
  for (const GenConference& c : g.conferences) {
    SCOPED_TRACE(c.number);
    const std::string rec = conf.substr(2 + 500 * size_t(c.number), 500);
    EXPECT_EQ(rec.substr(0, 40), fx::Field(c.messageFile, 40));
    EXPECT_EQ(rec.substr(40, 25), fx::Field(c.name, 25));
    EXPECT_EQ(rec[280] != 0, c.echoed);
    // The pointers start at offset 225, four bytes for each conference, so conference 9 has its
    // pointer at 261.
    EXPECT_EQ(caller.substr(225 + 4 * size_t(c.number), 4), fx::Mbf(c.callerPointer));
    // One bit for each conference, lowest bit first: conference 9 is bit 1 of byte 194 here, and
    // bit 1 of byte 204 in the scan bitmap below.
    EXPECT_EQ((uint8_t(caller[193 + size_t(c.number / 8)]) >> (c.number % 8)) & 1, c.joined ? 1 : 0);
    // This is the stored bit. It can be set for a conference that is not joined, where the loader
    // reports ConferenceFlagged as false.
    EXPECT_EQ((uint8_t(caller[203 + size_t(c.number / 8)]) >> (c.number % 8)) & 1, c.flagged ? 1 : 0);

    const std::string base = file(c.messageFile), index = file(c.messageFile + ".NDX");
    EXPECT_EQ(base.substr(0, 8), fx::Mbf(c.high) + fx::Mbf(c.low));
    size_t at = 128;
    for (const GenMessage* m : g.In(c.number)) {
      SCOPED_TRACE(m->number);
      ASSERT_LE(at + 128, base.size());
      const std::string h = base.substr(at, 128);
      // The block count includes the header, so the text takes one block fewer.
      const size_t blocks = uint8_t(h[9]);
      EXPECT_EQ(h[0], m->status);
      EXPECT_EQ(h.substr(1, 4), fx::Mbf(m->number));
      EXPECT_EQ(h.substr(23, 25), fx::Field(m->to, 25));
      EXPECT_EQ(h.substr(58, 25), fx::Field(m->from, 25));
      EXPECT_EQ(h.substr(83, 25), fx::Field(m->subject, 25));
      EXPECT_EQ(h[121], m->echoed ? 'E' : ' ');
      const int32_t block = int32_t(at / 128 + 1);
      // The index has four bytes for each number, counted from the low message. With at = 128 a
      // message is block 2, and if it takes 3 blocks the next starts at 512, which is block 5. A
      // deleted message keeps its block number with the sign turned.
      EXPECT_EQ(index.substr(4 * size_t(m->number - c.low), 4), fx::Mbf(m->deleted ? -block : block));
      const std::string text = base.substr(at + 128, (blocks - 1) * 128);
      EXPECT_EQ(text, fx::Field(m->text, text.size()));
      at += 128 * blocks;
    }
    // Ending exactly at the file size shows that the messages lie back to back, with nothing after
    // the last one.
    EXPECT_EQ(at, base.size());
  }
}

TEST(Generator, SameSeedSameBytesAndTheExtendedUserFile) {
  test::BbsTestDir dir;
  GenResult a = GenerateBbs(Options(dir.root + "/a", 45));
  GenResult b = GenerateBbs(Options(dir.root + "/b", 45));
  ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
  for (const auto& e : std::filesystem::recursive_directory_iterator(a.root)) {
    if (!e.is_regular_file()) continue;
    std::string rel = std::filesystem::relative(e.path(), a.root).string();
    // The trees lie in different host directories, so equal bytes also show that no file holds its
    // own host path.
    EXPECT_EQ(dir.Get("a/" + rel), dir.Get("b/" + rel)) << rel;
  }
  // 45 conferences: 5 extended conferences, 4 x 5 + 3 x 1 bytes a record.
  EXPECT_EQ(dir.Get("a/c/PCB/qlextusr").size(), a.users.size() * 23);
  test::BbsTestDir holder;
  auto d = DoorOn(a, holder);
  EXPECT_EQ(d->bbs.ConferenceCount, 45);
  // Conference 40 is the first one kept in the extended record, as the main record holds 0 to 39.
  EXPECT_TRUE(d->t.Registered[40]);
  EXPECT_TRUE(d->t.ConferenceFlagged[40]);
  EXPECT_EQ(d->t.LastReadPointers[44], a.conferences[44].callerPointer);
}

}  // namespace
}  // namespace qln

namespace qln {
namespace {

TEST(Generator, NetworkTreeCarriesTranslationsAndPointers) {
  test::BbsTestDir dir;
  GenOptions o = Options(dir.root + "/net", 6);
  o.network = true;
  GenResult g = GenerateBbs(o);
  ASSERT_TRUE(g.ok) << g.error;
  test::BbsTestDir holder;
  std::string err;
  holder.fs = std::make_unique<DosFs>(DriveMap::Parse(g.drives.c_str(), g.homeHost, &err), g.homeHost);
  Door d;
  d.pf.fs = holder.fs.get();
  d.pf.clock = &holder.clock;
  ASSERT_TRUE(LoadConfig(*d.pf.fs, g.configDos, ConfigReader::Door, &d.cfg).ok);
  EXPECT_EQ(TrimRight(d.cfg.NetworkNetId), "HUBNET");
  EXPECT_EQ(d.cfg.translation, g.translation);
  // The mode, packet name and home directory must be set before the conference file is loaded,
  // since that call also reads the pointer file they select.
  d.s.NetworkMode = -1;
  d.s.PacketName = "HUBNET";
  d.s.HomeDir = g.homeDos;
  LoadConferenceFile(d);
  // Checked with ASSERT because the loop below indexes six entries.
  ASSERT_EQ(g.networkPointers.size(), 6u);
  for (int c = 0; c < 6; ++c) EXPECT_EQ(d.t.NetworkPointers[size_t(c)], g.networkPointers[size_t(c)]) << c;
}

}  // namespace
}  // namespace qln
