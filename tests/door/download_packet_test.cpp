// download_packet_test.cpp - the packet's own files, byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "door/download/packet.h"
#include "door/session/startup.h"
#include "download_fixture.h"
#include "support/layouts.h"

namespace qln {
namespace {

using test::DownloadFixture;
using test::TestMessage;

// Byte E3 ends a line in stored message text. The tag line begins with one, so after "--- " it
// starts a line of its own, and after a text that already ends in E3 it leaves an empty line
// between.
const std::string kTag = "\xE3 \xFE Quillon 4.1 TAG";

TEST(PacketText, TearLineAndTagLine) {
  // The leading E3 puts the hyphens at a line start, which is what makes them a tear line; "a---b"
  // in the last case lacks it.
  std::string oldTear = "\xE3--- old reader";
  struct Case {
    const char* what;
    std::string stored;
    std::string expectedStart;  // the text before the blank fill
  } cases[] = {
      {"no text at all", "", "\xE3--- " + kTag},
      {"trailing blanks cut, tear line added", "Hello\xE3    ", "Hello\xE3\xE3--- " + kTag},
      {"own tear line near the end: tag only", "Hi" + oldTear + "\xE3", "Hi" + oldTear + "\xE3" + kTag},
      {"tear line more than 256 before the end: a second one", oldTear + "\xE3" + std::string(256, 'x'),
       oldTear + "\xE3" + std::string(256, 'x') + "\xE3--- " + kTag},
      {"three hyphens not at a line start do not count", "a---b\xE3", "a---b\xE3\xE3--- " + kTag},
  };
  for (const Case& c : cases) {
    std::string text = PacketMessageText(c.stored, "TAG");
    ASSERT_EQ(text.size() % 128, 0u) << c.what;
    // Stops the test on a short text, because the blank check below would pass by itself: a search
    // begun past the end finds nothing.
    ASSERT_GE(text.size(), c.expectedStart.size()) << c.what;
    EXPECT_EQ(text.substr(0, c.expectedStart.size()), c.expectedStart) << c.what;
    EXPECT_EQ(text.find_first_not_of(' ', c.expectedStart.size()), std::string::npos) << c.what;
  }
}

TEST(PacketText, BlockPadding) {
  std::string addition = "\xE3--- " + kTag;
  // The tear and tag lines take 24 bytes, so 232 letters bring the text to exactly 256, two full
  // blocks.
  std::string exact(256 - addition.size(), 'a');
  EXPECT_EQ(PacketMessageText(exact, "TAG"), exact + addition);  // no blanks added
  // One byte more makes 257, which rounds up to three blocks of 128, or 384, and leaves 127 blanks
  // from offset 257 on.
  std::string text = PacketMessageText(exact + "b", "TAG");
  ASSERT_EQ(text.size(), 384u);
  EXPECT_EQ(text.substr(257), std::string(127, ' '));
}

// Message 1234 of conference 5, a reply to 1200, 3 blocks with the tag
// line, written after a first block by a writer with no door and no file.
class PacketHeaderTest : public ::testing::Test {
 protected:
  // Writes one message after the opening block, checks the output that both packet kinds share,
  // and returns the 128-byte header for the caller to check field by field.
  std::string WriteOne(const PacketLayout& layout) {
    TestMessage m;
    m.number = 1234;
    m.reference = 1200;
    m.status = '+';
    m.to = "JOHN CALLER";
    m.from = "MARY SENDER";
    m.subject = "Re: the meeting";
    MessageHeader h;
    std::string raw = test::BaseMessageHeader(m, 3);
    std::copy(raw.begin(), raw.end(), h.raw.begin());
    PacketWriter w(layout);
    w.Start("FIRST");
    const std::string text = std::string(300, 'z') + "\xE3";
    PacketMessage pm;
    pm.header = &h;
    pm.text = text;
    pm.tag = "TAG";
    pm.conference = 5;
    // Marks the message as the caller's own, so that a caller's packet gets a personal index
    // record besides the conference one.
    pm.personal = true;
    // The text is 301 bytes, 325 with the tear and tag lines, so it fills three blocks; with the
    // header that makes 4. Start used block 1, so these are blocks 2 to 5 and the next one free is
    // 6.
    EXPECT_EQ(w.Add(pm), 4);
    EXPECT_EQ(w.NextBlock(), 6);
    const PacketOutput& out = w.Output();
    EXPECT_EQ(out.messages.size(), 5u * 128);
    EXPECT_EQ(out.messages.substr(0, 128), PadRight("FIRST", 128));
    EXPECT_EQ(out.messages.substr(256), PacketMessageText(text, "TAG"));
    // Both index records point at the header block (block 2), in a caller's packet only.
    const std::string record = layout.network ? "" : PacketIndexRecord(2, 5);
    EXPECT_EQ(out.conferenceIndex, record);
    EXPECT_EQ(out.personalIndex, record);
    return out.messages.substr(128, 128);
  }
};

TEST_F(PacketHeaderTest, CallerPacket) {
  std::string h = WriteOne(PacketLayout{});
  EXPECT_EQ(h[0], '-');  // "+" goes out as "-"
  EXPECT_EQ(h.substr(1, 7), "1234   ");
  EXPECT_EQ(h.substr(8, 8), "12-20-26");
  EXPECT_EQ(h.substr(16, 5), "14:05");
  EXPECT_EQ(h.substr(21, 25), PadRight("JOHN CALLER", 25));
  EXPECT_EQ(h.substr(46, 25), PadRight("MARY SENDER", 25));
  EXPECT_EQ(h.substr(71, 25), PadRight("Re: the meeting", 25));
  EXPECT_EQ(h.substr(96, 12), std::string(12, ' '));
  EXPECT_EQ(h.substr(108, 8), "1200    ");
  // The count includes the header block and is worked out anew: the stored header said 3.
  EXPECT_EQ(h.substr(116, 6), "4     ");
  // After the E1 byte comes the conference number in two bytes, low byte first. The explicit
  // length 6 keeps the zero byte from ending the string.
  EXPECT_EQ(h.substr(122), std::string("\xE1\x05\x00   ", 6));
}

TEST_F(PacketHeaderTest, NetworkPacketCarriesTheHostConference) {
  PacketLayout layout;
  layout.network = true;
  layout.hostConference[5] = 17;
  std::string h = WriteOne(layout);
  // The host's conference 17 takes the place of message number 1234, while the two bytes at offset
  // 123 still carry the door's own conference 5.
  EXPECT_EQ(h.substr(1, 7), "17     ");
  EXPECT_EQ(h.substr(122, 3), std::string("\xE1\x05\x00", 3));
}

// The header block for a stored header, with and without a reference, in
// both packet flavours, against the block built from the format's table;
// again through one header kept from message to message, as the writer does.
TEST(PacketHeaderLayout, Cases) {
  namespace fx = qln::fixture;
  const struct {
    const char* what;
    char status;
    int32_t number, reference, numberField;
    int conference, blocks;
    char wantStatus;
    const char *wantNumber, *wantReference;
  } cases[] = {
      {"a reply", '+', 1234, 1200, 1234, 5, 4, '-', "1234", "1200"},
      {"no reference", ' ', 77, 0, 77, 0, 2, ' ', "77", ""},
      {"private, conference above 255", '*', 9, 3, 9, 300, 3, '*', "9", "3"},
      {"network: the host conference in the number field", ' ', 1234, 0, 17, 5, 2, ' ', "17", ""},
      {"a number cut to its width, a reference filling it", ' ', 12345678, 12345678, 12345678, 1023, 254, ' ',
       "1234567", "12345678"},
  };
  for (const auto& c : cases) {
    fx::StoredHeader stored;
    stored.status = c.status;
    stored.number = c.number;
    stored.reference = c.reference;
    stored.blocks = 9;  // the packet's count is the door's own
    stored.date = "12-20-26";
    stored.time = "14:05";
    stored.to = "JOHN CALLER";
    stored.from = "MARY SENDER";
    stored.subject = "Re: the meeting";
    const std::string raw = stored.Bytes();
    MessageHeader h;
    std::copy(raw.begin(), raw.end(), h.raw.begin());
    fx::QwkHeader want;
    want.status = c.wantStatus;
    want.number = c.wantNumber;
    want.date = "12-20-26";
    want.time = "14:05";
    want.to = "JOHN CALLER";
    want.from = "MARY SENDER";
    want.subject = "Re: the meeting";
    want.reference = c.wantReference;
    want.blocks = c.blocks;
    want.conference = c.conference;
    std::string block(128, ' ');
    FillPacketHeader(block.data(), h, c.numberField, c.conference, c.blocks);
    EXPECT_EQ(block, want.Bytes()) << c.what;
  }
}

TEST(PacketIndex, RecordsAndNames) {
  // Four bytes of Microsoft binary float hold the block number and a fifth the conference.
  // Exponent byte 82 hex means a factor of 4, and 0.5 * 4 = 2; for block 6 it is 83 hex, a factor
  // of 8, and 0.75 * 8 = 6.
  EXPECT_EQ(PacketIndexRecord(2, 5), std::string("\x00\x00\x00\x82\x05", 5));
  EXPECT_EQ(PacketIndexRecord(6, 0), std::string("\x00\x00\x40\x83\x00", 5));
  // 300 is 256 + 44, so the single conference byte holds 44.
  EXPECT_EQ(PacketIndexRecord(2, 300).substr(4), std::string(1, char(300 & 0xFF)));  // low byte
  EXPECT_EQ(ConferenceIndexName(0), "000.NDX");
  EXPECT_EQ(ConferenceIndexName(7), "007.NDX");
  EXPECT_EQ(ConferenceIndexName(123), "123.NDX");
  EXPECT_EQ(ConferenceIndexName(1000), "1000.NDX");  // not conference 0's
  EXPECT_EQ(ConferenceIndexName(1023), "1023.NDX");
}

TEST(PacketControl, ControlDatForConferencesZeroAndFive) {
  ControlDatInput in;
  in.bbsName = "Demo BBS";
  in.bbsLocation = "Springfield";
  in.bbsPhone = "555-1234";
  in.sysopName = "SAM SYSOP";
  in.packetName = "DEMO";
  in.date = "12-22-2026";
  in.time = "15:30:00";
  in.callerName = PadRight("JOHN CALLER", 25);
  // Two conferences give the line "1", the count less one, followed by a number line and a name
  // line for each.
  in.conferences = {{0, PadRight("Main Board", 25)}, {5, PadRight("Sports", 25)}};
  in.helloFile = "C:\\BBS\\GEN\\HELLO";
  in.newsFile = "NEWS";
  // An empty file name still gets its line, so the expected text ends with an empty one.
  in.goodbyeFile = "";
  std::string text = FormatControlDat(in);
  // The caller's name as held (25 characters), the file names without their paths.
  const std::string expected =
      "Demo BBS\r\nSpringfield\r\n555-1234\r\nSAM SYSOP, Sysop\r\n00001,DEMO\r\n"
      "12-22-2026,15:30:00\r\nJOHN CALLER              \r\n \r\n0\r\n0\r\n"
      "1\r\n0\r\nMain Board               \r\n5\r\nSports                   \r\nHELLO\r\nNEWS\r\n\r\n";
  EXPECT_EQ(text, expected);
}

TEST(PacketControl, PointerFileAndDoorId) {
  DownloadFixture f;
  Door& d = f.d;
  d.s.NetworkMode = -1;  // no CONTROL.DAT, the network pointers
  d.bbs.ConferenceCount = 3;
  d.t.NetworkPointers[0] = 7;
  d.t.NetworkPointers[1] = -1;
  // Four different bytes make the order visible: the pointer goes out low byte first, as 04 03 02
  // 01.
  d.t.NetworkPointers[2] = 0x01020304;
  d.t.NetworkPointers[3] = 99;                     // beyond N: not written
  f.Put("WORK/quilon.ptr", std::string(40, 'x'));  // an old, longer file is replaced
  WritePacketControlFiles(d);
  EXPECT_EQ(f.Get("WORK/quilon.ptr"), std::string("\x07\0\0\0\xFF\xFF\xFF\xFF\x04\x03\x02\x01", 12));
  EXPECT_EQ(f.Get("WORK/DOOR.ID"),
            "DOOR = Quillon\r\nVERSION = 4.1\r\nSYSTEM = Larkspur v4.20\r\nCONTROLNAME = QUILON\r\n"
            "CONTROLTYPE = ADD\r\nCONTROLTYPE = DROP\r\n");
  EXPECT_FALSE(f.Has("WORK/CONTROL.DAT"));
  EXPECT_FALSE(d.dl.writeFailed);
}

// The area list goes into QWKE packets only; the rest of the packet's control
// files are the same bytes either way.
TEST(PacketControl, OnlyQwkePacketsCarryTheAreaList) {
  DownloadFixture f;
  Door& d = f.d;
  f.WriteConferences({{"C:\\M0", "Main Board"}, {"C:\\M1", "Local Chat"}, {"C:\\M2", "Echo Net"}});
  std::string file = f.Get("PCB/qlconf.@@@");
  for (int c = 0; c < 3; ++c) {
    file[size_t(2 + 500 * c + 280)] = c == 2 ? '\x01' : '\0';     // conference 2 is echoed
    file[size_t(2 + 500 * c + 281)] = c == 2 ? char(100) : '\0';  // and needs level 100 to post
  }
  f.Put("PCB/qlconf.@@@", file);
  d.bbs.conferenceFile.Open(*d.pf.fs, "C:\\PCB\\qlconf.@@@");
  d.s.SecurityLevel = 20;
  d.t.ConferenceList = {0, 1, 2};
  for (int c = 0; c < 3; ++c) d.t.Registered[size_t(c)] = true;
  d.t.ConferenceFlagged[0] = d.t.ConferenceFlagged[1] = true;
  d.s.OnlyMessagesToYou = true;

  WritePacketControlFiles(d);
  EXPECT_FALSE(f.Has("WORK/TOREADER.EXT"));
  const std::string plain = f.Get("WORK/CONTROL.DAT");
  f.d.s.QwkePackets = true;
  WritePacketControlFiles(d);
  EXPECT_EQ(f.Get("WORK/TOREADER.EXT"), "AREA 0 pXLF\r\nAREA 1 pXL\r\nAREA 2 XER\r\n");
  EXPECT_EQ(f.Get("WORK/CONTROL.DAT"), plain);
  EXPECT_FALSE(d.dl.writeFailed);
}

// Once the work directory is entered, every file the door makes there is its
// user's alone (the caller's packet holds his private mail), whatever the umask.
TEST(PacketControl, ThePacketsFilesAreTheDoorUsersAlone) {
  DownloadFixture f;
  const mode_t saved = umask(022);
  const int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // entering the work directory moves the process
  ASSERT_TRUE(ValidateWorkDir(f.d));
  WritePacketControlFiles(f.d);
  CreatePacketMessageFile(f.d);
  FinishPacketFiles(f.d);
  umask(saved);
  ASSERT_EQ(fchdir(here), 0);
  close(here);
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(f.root + "/WORK")) {
    EXPECT_EQ(e.status().permissions(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << e.path();
    ++files;
  }
  EXPECT_GE(files, 4);
}

TEST(PacketControl, MessageFileIsTruncatedAndStartsWithItsBlock) {
  DownloadFixture f;
  f.Put("WORK/messages.dat", std::string(1000, 'x'));
  CreatePacketMessageFile(f.d);
  // Finishes the packet files before the test reads the result from disk.
  FinishPacketFiles(f.d);
  std::string file = f.Get("WORK/messages.dat");
  ASSERT_EQ(file.size(), 128u);
  EXPECT_EQ(file, "Produced by Quillon...QWK offline mail packet" + std::string(128 - 45, ' '));

  // In network mode the message file is named after the packet, and its first block holds that
  // name instead of the product line.
  f.d.s.NetworkMode = -1;
  f.d.s.PacketName = "HUBNET";
  CreatePacketMessageFile(f.d);
  FinishPacketFiles(f.d);
  EXPECT_EQ(f.Get("WORK/HUBNET.MSG"), PadRight("HUBNET", 128));
}

}  // namespace
}  // namespace qln
