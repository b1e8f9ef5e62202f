// bbsconfig_test.cpp - the conference file, security and pointer files, node configuration, protocols.
#include <gtest/gtest.h>

#include "bbs_fixture.h"
#include "common/conffile.h"
#include "common/text.h"

namespace qln {
namespace {

using test::BbsTestDir;

// Checks how the door and ConferenceFile turn small hand-made files on a scratch drive C: into
// conference, security, pointer, node and protocol data. The ConferenceFile class is first driven
// directly, to pin how records are counted, decoded and written back. The later tests point a Door
// at the directory, call a loader and compare what it left in the bbs, s and t members. Settings
// such as PacketName and HomeDir are made before the load, because they decide which pointer file
// is used.
std::string Le16(int v) {
  std::string s(2, '\0');
  PutU16(s.data(), uint16_t(v));
  return s;
}
std::string Le32(int v) { return U32Bytes(uint32_t(v)); }

TEST(ConferenceFile, CountFollowsTheRecordLength) {
  struct Case {
    int r;
    size_t bodyBytes;
    int n;
  };
  // The expected counts are the whole file size, length word included, divided by R. A body of
  // 1499 bytes makes a file of 1501, which gives 3, while 1497 makes 1499 and gives 2. An R of 0
  // or -500 must give no records instead of a division fault or a negative count.
  const Case cases[] = {{500, 1500, 3}, {500, 1499, 3}, {500, 1497, 2}, {0, 1500, 0}, {-500, 1500, 0}, {250, 1000, 4}};
  for (const auto& c : cases) {
    BbsTestDir dir;
    dir.Put("qlconf.@@@", Le16(c.r) + std::string(c.bodyBytes, 'x'));
    ConferenceFile f;
    ASSERT_TRUE(f.Open(*dir.fs, "C:\\qlconf.@@@"));
    EXPECT_EQ(f.Count(), c.n) << "R " << c.r << " bytes " << c.bodyBytes;
  }
}

TEST(ConferenceFile, RecordsDecodeAndAShortLastRecordIsNulFilled) {
  BbsTestDir dir;
  ConferenceRecord zero;
  zero.MessageFile = "C:\\PCB\\MAIN\\MSGS";
  zero.Name = "Main Board";
  zero.DirListFile = "C:\\PCB\\DIR.LST";
  zero.UploadListFile = "C:\\PCB\\UP";
  zero.EchoFlag = 1;
  zero.AddSecurity = 20;
  zero.UploadListSecurity = 30;
  zero.BulletinListFile = "C:\\PCB\\BLT.LST";
  ConferenceRecord one;
  one.MessageFile = "C:\\PCB\\ONE";
  std::string err;
  ASSERT_TRUE(ConferenceFile::Write(*dir.fs, "C:\\qlconf.@@@", {zero, one}, &err));
  std::string bytes = dir.Get("qlconf.@@@");
  ASSERT_EQ(bytes.size(), 1002u);
  bytes.resize(2 + 500 + 120);  // the last record cut short: no longer counted
  dir.Put("qlconf.@@@", bytes);

  ConferenceFile f;
  ASSERT_TRUE(f.Open(*dir.fs, "C:\\qlconf.@@@"));
  ASSERT_EQ(f.Count(), 1);  // 620 / 500
  ConferenceRecord r;
  ASSERT_TRUE(f.Read(0, &r));
  EXPECT_EQ(r.MessageFile, zero.MessageFile);
  // Name comes back with its blanks, at the full 25 characters, whereas the path fields around it
  // come back trimmed.
  EXPECT_EQ(r.Name, PadRight("Main Board", 25));
  EXPECT_EQ(r.DirListFile, zero.DirListFile);
  EXPECT_EQ(r.UploadListFile, zero.UploadListFile);
  EXPECT_EQ(r.EchoFlag, 1);
  EXPECT_EQ(r.AddSecurity, 20);
  EXPECT_EQ(r.UploadListSecurity, 30);
  EXPECT_EQ(r.BulletinListFile, zero.BulletinListFile);
  EXPECT_FALSE(f.Read(1, &r));  // past N
  // r still held record 0 from the read above, so this shows that a failed read clears the record
  // instead of leaving the old one behind.
  EXPECT_EQ(r.raw, std::string(500, '\0'));

  // Reading past the file's end inside a counted record: NUL bytes, no fault.
  dir.Put("short.@@@", Le16(100) + std::string(150, 'y'));
  // Here R is 100 and the file 152 bytes, so one record counts. The read still takes 500 bytes
  // from offset 2, of which the file can supply only 150.
  ConferenceFile s;
  ASSERT_TRUE(s.Open(*dir.fs, "C:\\short.@@@"));
  ASSERT_EQ(s.Count(), 1);
  ASSERT_TRUE(s.Read(0, &r));
  EXPECT_EQ(r.raw, std::string(150, 'y') + std::string(350, '\0'));
}

// A pass reads the file in pieces: every record of every length, near the
// end, across a piece's end and out of order, reads as it does alone (its
// message file name alone too); and after the pass a changed record is read again.
TEST(ConferenceFile, APassReadsEveryRecordAsAReadAloneDoes) {
  for (int r : {500, 130, 700}) {
    BbsTestDir dir;
    std::string body;
    for (int i = 0; body.size() < 200000; ++i) body += char('A' + i % 26) + std::to_string(i) + ";";
    body.resize(body.size() - 37);  // the last record cut short
    dir.Put("qlconf.@@@", Le16(r) + body);
    ConferenceFile alone, passing;
    ASSERT_TRUE(alone.Open(*dir.fs, "C:\\qlconf.@@@"));
    ASSERT_TRUE(passing.Open(*dir.fs, "C:\\qlconf.@@@"));
    std::vector<int> order;
    for (int c = 0; c <= alone.Count(); ++c) order.push_back(c);
    order.insert(order.end(), {3, 0, alone.Count() - 1, 1});
    {
      ConferencePass pass(passing);
      for (int c : order) {
        ConferenceRecord a, b;
        EXPECT_EQ(alone.Read(c, &a), passing.Read(c, &b)) << "R " << r << " record " << c;
        EXPECT_EQ(a.raw, b.raw) << "R " << r << " record " << c;
        EXPECT_EQ(passing.MessageFileOf(c), a.MessageFile) << "R " << r << " record " << c;
      }
    }
    dir.Put("qlconf.@@@", Le16(r) + std::string(body.size(), 'z'));
    ConferenceRecord b;
    ASSERT_TRUE(passing.Read(0, &b));
    EXPECT_EQ(b.raw, std::string(500, 'z')) << "R " << r;
  }
}

// The echo flag is any byte not 0: a record read and written again keeps the
// byte it had, and one whose flag changed gets 1 or 0.
TEST(ConferenceFile, TheEchoByteSurvivesARewrite) {
  std::string raw(500, ' ');
  raw[280] = 'E';
  ConferenceRecord r = ConferenceFile::Decode(raw);
  EXPECT_TRUE(r.EchoFlag);
  // All 500 bytes are compared, so the blanks in the other fields must survive as well as the 'E'
  // at offset 280.
  EXPECT_EQ(ConferenceFile::Encode(r), raw);
  r.EchoFlag = false;
  EXPECT_EQ(ConferenceFile::Encode(r)[280], '\0');
  r = ConferenceFile::Decode(std::string(500, '\0'));
  r.EchoFlag = true;
  EXPECT_EQ(ConferenceFile::Encode(r)[280], '\x01');
}

// A door with a node directory holding a conference file of n records.
std::unique_ptr<Door> DoorWithConferences(BbsTestDir& dir, int n) {
  std::vector<ConferenceRecord> recs(static_cast<size_t>(n));
  for (int c = 0; c < n; ++c) recs[size_t(c)].MessageFile = "C:\\MSGS\\C" + std::to_string(c);
  std::string err;
  // Both directories must exist before they are written to: the conference file goes into NODE
  // now, and a load in network mode may create a pointer file in HOME.
  std::filesystem::create_directories(dir.Host("NODE"));
  std::filesystem::create_directories(dir.Host("HOME"));
  // An ASSERT macro cannot be used in a function that returns a value, so a failed write is
  // recorded here and the door is returned anyway.
  EXPECT_TRUE(ConferenceFile::Write(*dir.fs, "C:\\NODE\\qlconf.@@@", recs, &err));
  // The door holds plain pointers to the file system and clock inside dir, so dir must outlive it.
  // The callers get this by declaring dir first.
  return dir.MakeDoor();
}

TEST(ConferenceFile, SecurityAndNetworkPointerFiles) {
  BbsTestDir dir;
  auto d = DoorWithConferences(dir, 3);
  // Each pair is a security level and an open-to-all flag, two bytes each. The third has its level
  // 7 but no flag, and the whole pair is dropped, so conference 2 stays at level 0.
  dir.Put("NODE/qlconf.sec", Le16(10) + Le16(1) + Le16(50) + Le16(0) + Le16(7));  // third pair cut short
  d->s.NetworkMode = -1;
  d->s.PacketName = "HUBNET";
  // Pointers take four bytes each. The file ends two bytes into the third, and those stray bytes
  // must not become part of a value.
  dir.Put("HOME/HUBNET.PTR", Le32(100) + Le32(-1) + std::string(2, '\x05'));
  LoadConferenceFile(*d);
  ASSERT_EQ(d->bbs.ConferenceCount, 3);
  EXPECT_EQ(d->bbs.RequiredSecurity[0], 10);
  EXPECT_TRUE(d->bbs.OpenToAll[0]);
  EXPECT_EQ(d->bbs.RequiredSecurity[1], 50);
  EXPECT_EQ(d->bbs.RequiredSecurity[2], 0);
  EXPECT_EQ(d->t.NetworkPointers[0], 100);
  EXPECT_EQ(d->t.SavedLastReadPointers[1], -1);
  EXPECT_EQ(d->t.NetworkPointers[2], 0);  // short file

  d->t.NetworkPointers = {};
  d->t.NetworkPointers[0] = 7;
  d->t.NetworkPointers[2] = 9;
  SaveNetworkPointers(*d);
  // Pointer 1 is written as 0 and not as the -1 loaded before, so the save takes its values from
  // NetworkPointers. The file also grows from 10 to 12 bytes, one full pointer for each of the
  // three conferences.
  EXPECT_EQ(dir.Get("HOME/HUBNET.PTR"), Le32(7) + Le32(0) + Le32(9));
}

TEST(ConferenceFile, MissingPointerFileIsCreatedAndNothingIsReadForNoConferences) {
  BbsTestDir dir;
  auto d = DoorWithConferences(dir, 2);
  d->s.NetworkMode = -1;
  d->s.PacketName = "NET";
  LoadConferenceFile(*d);
  EXPECT_TRUE(std::filesystem::exists(dir.Host("HOME/NET.PTR")));
  EXPECT_EQ(dir.Get("HOME/NET.PTR"), "");
  EXPECT_EQ(d->bbs.RequiredSecurity[1], 0);  // no security file: level 0, not open
  EXPECT_FALSE(d->bbs.OpenToAll[1]);

  BbsTestDir zero;
  // A record length of 0 means no conferences, however many bytes follow. The security level 99
  // below must then stay unread and no pointer file may be created.
  zero.Put("NODE/qlconf.@@@", Le16(0) + std::string(1000, ' '));
  zero.Put("NODE/qlconf.sec", Le16(99) + Le16(1));
  std::filesystem::create_directories(zero.Host("HOME"));
  auto z = zero.MakeDoor();
  z->s.NetworkMode = -1;
  z->s.PacketName = "NET";
  LoadConferenceFile(*z);
  EXPECT_EQ(z->bbs.ConferenceCount, 0);
  EXPECT_EQ(z->bbs.RequiredSecurity[0], 0);
  EXPECT_FALSE(std::filesystem::exists(zero.Host("HOME/NET.PTR")));
}

TEST(ConferenceFile, PointerFileThatCannotBeWrittenIsLogged) {
  BbsTestDir dir;
  auto d = DoorWithConferences(dir, 2);
  d->s.NetworkMode = -1;
  d->s.PacketName = "NET";
  d->s.HomeDir = "C:\\GONE";  // no such directory: the file can be neither read nor written
  LoadConferenceFile(*d);
  // The load carries on after the failure and leaves the pointers at 0.
  EXPECT_EQ(d->t.NetworkPointers[1], 0);
  std::string log = dir.Get("NODE/qlnerr.txt");
  // The blanks on both sides make the search match a whole number, not digits inside a longer one
  // such as 1530.
  EXPECT_NE(log.find(" 53 "), std::string::npos) << log;
  d->t.NetworkPointers[1] = 77;
  SaveNetworkPointers(*d);
  // log is a copy of the file's text, so it has to be read again to show what the save added.
  log = dir.Get("NODE/qlnerr.txt");
  EXPECT_NE(log.find(" 61 "), std::string::npos) << log;
  EXPECT_NE(log.find(" 22 "), std::string::npos) << log;
}

TEST(ConferenceFile, ConferenceZeroBringsTheLists) {
  BbsTestDir dir;
  ConferenceRecord zero;
  zero.MessageFile = "C:\\M0";
  zero.DirListFile = "C:\\DIR.LST";
  zero.BulletinListFile = "C:\\BLT.LST";
  zero.UploadListFile = "C:\\UPLOADS";
  zero.UploadListSecurity = 40;
  ConferenceRecord one;
  one.UploadListSecurity = 5;
  std::string err;
  std::filesystem::create_directories(dir.Host("NODE"));
  ASSERT_TRUE(ConferenceFile::Write(*dir.fs, "C:\\NODE\\qlconf.@@@", {zero, one}, &err));
  // Directory entries are 96 bytes with no separator. The file has 199 bytes, so two entries are
  // whole and the last 7 bytes are dropped.
  dir.Put("DIR.LST", std::string(96, 'a') + std::string(96, 'b') + "partial");
  dir.Put("BLT.LST", PadRight("C:\\B1", 30) + PadRight("C:\\B2", 30));
  auto d = dir.MakeDoor();
  LoadConferenceFile(*d);
  LoadConferenceRecord(*d, 0);
  ASSERT_EQ(d->bbs.DirectoryList.size(), 2u);
  EXPECT_EQ(d->bbs.DirectoryList[1], std::string(96, 'b'));
  EXPECT_EQ(d->bbs.BulletinList, (std::vector<std::string>{"C:\\B1", "C:\\B2"}));
  EXPECT_EQ(d->bbs.UploadListing, "C:\\UPLOADS");
  EXPECT_EQ(d->bbs.UploadListingSecurity, 40);
  LoadConferenceRecord(*d, 1);
  EXPECT_EQ(d->bbs.UploadListingSecurity, 5);  // the record loaded last
  EXPECT_EQ(d->bbs.loadedConference, 1);
}

// srconfig with the port name given and the caller log and index directory in their lines.
std::string SrConfig(const std::string& port) {
  std::string s = "line one\r\nline two\r\n";
  s += "  My BBS, 3 ,x,1,2,3," + port + "\r\n";
  for (int i = 1; i < 86; ++i) s += "junk\r\n";
  s += "C:\\PCB\\CALLER3  \r\n";
  for (int i = 1; i < 40; ++i) s += "junk\r\n";
  s += "C:\\PCB\\NDX\\\r\n";
  return s;
}

TEST(NodeConfiguration, SrconfigAndProtocolFile) {
  BbsTestDir dir;
  dir.Put("NODE/srconfig", SrConfig("COM3"));
  // The first line gives the number of protocols, and each then takes three lines: letter, kind
  // and name, then the send command, then the receive command. The second entry is overlong, to
  // show the name cut to 55 characters and the command to 63, and its empty last line must give an
  // empty receive command.
  dir.Put("PROT.DAT", " 2\r\nz  0Zmodem\r\nsz -b\r\nrz -b -y\r\nX  1" + std::string(70, 'n') + "\r\n" +
                          std::string(70, 's') + "\r\n\r\n");
  auto d = dir.MakeDoor();
  d->cfg.ProtocolDataFile = "C:\\PROT.DAT";
  LoadNodeConfiguration(*d);
  EXPECT_EQ(d->s.NodeNumber, 3);
  EXPECT_EQ(d->bbs.PortName, "COM3");
  EXPECT_EQ(d->s.ComPort, 3);
  EXPECT_EQ(d->bbs.CallerLogPath, "C:\\PCB\\CALLER3");
  EXPECT_EQ(d->bbs.UserIndexDir, "C:\\PCB\\NDX\\");
  ASSERT_EQ(d->bbs.Protocols.size(), 2u);
  const ProtocolDef& z = d->bbs.Protocols[0];
  EXPECT_EQ(z.Letter, 'Z');
  EXPECT_EQ(z.Kind, 0);
  EXPECT_EQ(z.Name, "Zmodem");
  EXPECT_EQ(z.SendCommand, "sz -b");
  EXPECT_EQ(z.ReceiveCommand, "rz -b -y");
  EXPECT_EQ(d->bbs.Protocols[1].Kind, 1);
  EXPECT_EQ(d->bbs.Protocols[1].Name.size(), 55u);
  EXPECT_EQ(d->bbs.Protocols[1].SendCommand.size(), 63u);
  EXPECT_EQ(d->bbs.Protocols[1].ReceiveCommand, "");

  auto local = dir.MakeDoor();
  local->s.ConnectSpeedText = "Local";
  // srconfig still names COM3, but a local session must keep port 0.
  local->s.ComPort = 0;
  LoadNodeConfiguration(*local);
  EXPECT_EQ(local->s.ComPort, 0);
  EXPECT_TRUE(local->bbs.Protocols.empty());  // no protocol file named
}

TEST(NodeConfiguration, SelectProtocolByLetter) {
  BbsTestDir dir;
  auto d = dir.MakeDoor();
  d->bbs.Protocols = {{'Z', 0, "Zmodem", "sz", "rz"}, {'B', 1, "Bimodem", "bi", "bi"}};
  struct Step {
    char letter;
    int index;
    char current;
  };
  // The steps run on one door, so their order matters. Indexes count from 1, with 0 for none.
  // Letter 0 keeps the current choice: after 'b' it stays at 2, and after the unknown 'Q' has
  // cleared the choice it stays at 0.
  const Step steps[] = {{'b', 2, 'B'}, {0, 2, 'B'}, {'z', 1, 'Z'}, {'Q', 0, 0}, {0, 0, 0}};
  for (const auto& s : steps) {
    SelectProtocol(*d, s.letter);
    EXPECT_EQ(d->bbs.CurrentProtocol, s.index) << s.letter;
    EXPECT_EQ(d->bbs.ProtocolLetter, s.current);
  }
  // The last step left index 0, which must give a null pointer and not the first table entry.
  EXPECT_EQ(CurrentProtocolDef(*d), nullptr);
  SelectProtocol(*d, 'B');
  ASSERT_NE(CurrentProtocolDef(*d), nullptr);
  EXPECT_EQ(CurrentProtocolDef(*d)->Name, "Bimodem");
  EXPECT_EQ(CurrentProtocolDef(*d)->Kind, 1);
}

}  // namespace
}  // namespace qln
