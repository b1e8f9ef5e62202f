// upload_qwke_test.cpp - a QWKE caller's upload: kludge lines and TODOOR.EXT through ImportMessages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "common/crc32.h"
#include "door/upload/import.h"
#include "door/upload/todoor.h"
#include "door/upload/upload.h"
#include "tests/door/upload_fixture.h"

namespace qln::test {
namespace {

const std::string kLongSubject = "Re: A subject of sixty characters, far past the header field";

class QwkeUploadTest : public ::testing::Test {
 protected:
  void Import(bool qwke) {
    bbs.d.s.QwkePackets = qwke;
    bbs.d.ul.ImportStatus = ImportState::Started;
    bbs.h.line.TakeSent();
    ImportMessages(bbs.d);
  }
  // Two replies as a QWKE reader writes them: a long subject, and a short
  // addressee beside a From line that is not the caller's.
  void PutReplies() {
    RepMessage a;
    a.to = "SAM SYSOP";
    a.subject = kLongSubject.substr(0, 25);
    a.text = "Subject: " + kLongSubject + "\xE3\xE3" + "First line.";
    RepMessage b;
    b.to = "SOMEBODY";
    b.subject = "Short";
    b.text =
        "To: Ann Other\xE3"
        "From: The Real Sysop\xE3\xE3"
        "Hello Ann.";
    bbs.PutReply({a, b});
  }
  UploadBbs bbs;
};

TEST_F(QwkeUploadTest, KludgeLinesFillTheHeaderAndOnlyLongFieldsStayInTheText) {
  PutReplies();
  Import(true);
  ASSERT_EQ(bbs.d.ul.ImportedCount, 2);
  const auto stored = bbs.Messages(1);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].first.Subject(), kLongSubject.substr(0, 25));
  EXPECT_EQ(stored[0].second, RepText("Subject: " + kLongSubject + "\xE3\xE3" + "First line."));
  EXPECT_EQ(stored[1].first.To(), PadRight("Ann Other", 25));
  EXPECT_EQ(stored[1].first.From(), PadRight("JOHN CALLER", 25));  // the sender stays the caller
  EXPECT_EQ(stored[1].second, RepText("Hello Ann."));              // both lines were short or spoofed
  const std::string listing = bbs.h.line.TakeSent();
  EXPECT_NE(listing.find(PadRight("Ann Other", 25) + "  Short"), std::string::npos) << listing;

  // The store holds what the bases hold, as qlncrc2 would compute it, so the
  // same packet again is all duplicates.
  const std::string store = bbs.Get("DOOR/QlnCrc.DAT");
  ASSERT_EQ(store.size(), 8u);
  EXPECT_EQ(GetU32(store.data()), Crc32(stored[0].second));
  EXPECT_EQ(GetU32(store.data() + 4), Crc32(stored[1].second));
  Import(true);
  EXPECT_EQ(bbs.d.ul.ImportedCount, 0);
  EXPECT_EQ(bbs.d.ul.DuplicateCount, 2);
}

TEST_F(QwkeUploadTest, APlainCallersRepliesAndAreaListAreTakenAsBefore) {
  PutReplies();
  bbs.Put("WORK/TODOOR.EXT", "AREA 2 a\r\nAREA 1 D\r\n");
  const std::string sent = bbs.Get("WORK/DEMO.MSG");
  Import(false);
  const auto stored = bbs.Messages(1);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].first.To(), PadRight("SOMEBODY", 25));
  EXPECT_EQ(stored[0].second, sent.substr(256, stored[0].second.size()));
  EXPECT_EQ(stored[1].second, RepText("To: Ann Other\xE3"
                                      "From: The Real Sysop\xE3\xE3"
                                      "Hello Ann."));
  EXPECT_FALSE(bbs.d.ul.WorkingFlagged[2]);
  EXPECT_EQ(bbs.h.line.TakeSent().find("QWKE"), std::string::npos);
}

TEST_F(QwkeUploadTest, TheAreaListChangesTheSelectionLikeAddAndDrop) {
  bbs.d.t.Registered[3] = false;
  bbs.d.ul.WorkingFlagged[1] = true;
  bbs.PutReply({});
  bbs.Put("WORK/TODOOR.EXT", "AREA 2 a\r\nAREA 1 D\r\nAREA 3 p\r\nAREA 9 a\r\nAREA 0 x\r\nRESET 2 0\r\n");
  Import(true);
  EXPECT_TRUE(bbs.d.ul.WorkingFlagged[2]);
  EXPECT_FALSE(bbs.d.ul.WorkingFlagged[1]);
  EXPECT_FALSE(bbs.d.ul.WorkingFlagged[3]);  // not registered: nothing added
  const std::string listing = bbs.h.line.TakeSent();
  auto row = [](const char* conf, const char* what) {
    return PadRight(conf, 25) + "  " + PadRight("(QWKE area list)", 25) + "  " + what;
  };
  for (const std::string& line :
       {row("Conference 2", "Conference Added!"), row("Conference 1", "Conference Dropped!"),
        row("Conference 3", "Not Registered, Not Added!"),
        std::string("Area list changes for 1 conferences this BBS does not have were passed over.")})
    EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
  EXPECT_EQ(listing.find("Conference 0  "), std::string::npos) << listing;  // an unknown flag changes nothing
}

// A caller who hangs up once his packet is in loses nothing of it: his
// replies are stored and his area list taken, though nothing is shown.
TEST_F(QwkeUploadTest, AHangUpDuringTheImportLosesNeitherRepliesNorTheAreaList) {
  bbs.d.ul.WorkingFlagged[1] = true;
  PutReplies();
  bbs.Put("WORK/TODOOR.EXT", "AREA 2 a\r\nAREA 1 D\r\n");
  bbs.h.line.carrier = false;
  bbs.d.s.SessionEnding = true;
  Import(true);
  EXPECT_EQ(bbs.d.ul.ImportedCount, 2);
  EXPECT_EQ(bbs.Messages(1).size(), 2u);
  EXPECT_TRUE(bbs.d.ul.WorkingFlagged[2]);
  EXPECT_FALSE(bbs.d.ul.WorkingFlagged[1]);
  EXPECT_EQ(bbs.h.line.TakeSent(), "");
}

// TODOOR.EXT is the caller's: whatever it is, the import ends, the selection
// changes only by the AREA lines of a plain file of at most 256 KB, and the
// caller hears of a file that changed nothing.
TEST(QwkeAreaList, OddFilesEndCleanly) {
  const std::string told = "Your area list (TODOOR.EXT) ";
  std::string flood;  // thousands of lines, a long one, NUL bytes; two real changes
  for (int i = 0; i < 5000; ++i) flood += "AREA 9" + PlainNumber(i) + " a\r\n";
  const std::string nuls("AREA 2\0 a\r\nAREA 3 \0a\r\n\0\0\r\n", 26);
  flood += std::string(100000, 'A') + "\r\n" + nuls + "AREA 2 a\r\nAREA 1 D\r\n";
  struct Case {
    const char* name;
    std::function<void(const std::string& path, const std::string& outside)> make;
    bool applied;      // AREA 2 a and AREA 1 D taken
    std::string note;  // a line the caller is told, or ""
  };
  const std::string lines = "AREA 2 a\r\nAREA 1 D\r\n";
  const Case cases[] = {
      {"a symbolic link to a file elsewhere",
       [](const std::string& path, const std::string& outside) {
         ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0);
       },
       false, told + "is not a file the door can read: no subscription changed."},
      {"a FIFO nobody writes",
       [](const std::string& path, const std::string&) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, false,
       told + "is not a file the door can read: no subscription changed."},
      {"a directory", [](const std::string& path, const std::string&) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); },
       false, told + "is not a file the door can read: no subscription changed."},
      {"4 GB, sparse, the changes in its first lines",
       [&](const std::string& path, const std::string&) {
         std::ofstream(path, std::ios::binary) << lines;
         ASSERT_EQ(truncate(path.c_str(), int64_t(4) << 30), 0);
       },
       false, told + "is longer than 256 KB: no subscription changed."},
      {"one byte past 256 KB",
       [&](const std::string& path, const std::string&) {
         std::ofstream(path, std::ios::binary) << lines + std::string(kToDoorReadLimit + 1 - lines.size(), ' ');
       },
       false, told + "is longer than 256 KB: no subscription changed."},
      {"256 KB whole",
       [&](const std::string& path, const std::string&) {
         std::ofstream(path, std::ios::binary) << lines + std::string(kToDoorReadLimit - lines.size(), ' ');
       },
       true, ""},
      {"thousands of lines, a long one, NUL bytes",
       [&](const std::string& path, const std::string&) { std::ofstream(path, std::ios::binary) << flood; }, true,
       "Area list changes for 5000 conferences this BBS does not have were passed over."},
  };
  for (const Case& c : cases) {
    UploadBbs bbs;
    bbs.d.s.QwkePackets = true;
    bbs.d.ul.ImportStatus = ImportState::Started;
    bbs.d.ul.WorkingFlagged[1] = true;
    bbs.PutReply({});
    const std::string outside = bbs.Host("DOOR/areas.txt");
    bbs.Put("DOOR/areas.txt", lines);
    c.make(bbs.Host("WORK/TODOOR.EXT"), outside);
    ImportMessages(bbs.d);
    EXPECT_EQ(bbs.d.ul.WorkingFlagged[2], c.applied) << c.name;
    EXPECT_EQ(bbs.d.ul.WorkingFlagged[1], !c.applied) << c.name;
    EXPECT_FALSE(bbs.d.ul.WorkingFlagged[3]) << c.name;  // a NUL byte among its flags: not a flag word
    const std::string listing = bbs.h.line.TakeSent();
    if (!c.note.empty()) {
      EXPECT_NE(listing.find(c.note), std::string::npos) << c.name << "\n" << listing;
    }
    EXPECT_EQ(listing.find(told) != std::string::npos, c.note.rfind(told, 0) == 0) << c.name << "\n" << listing;
    EXPECT_EQ(bbs.Get("DOOR/areas.txt"), lines) << c.name;
  }
}

}  // namespace
}  // namespace qln::test
