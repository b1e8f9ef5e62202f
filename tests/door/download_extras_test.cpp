// download_extras_test.cpp - new bulletins, NEWFILES.DAT and its listing scan, the send details.
#include <gtest/gtest.h>
#include <sys/time.h>
#include <time.h>

#include "door/bbsdata/bbsconfig.h"
#include "door/download/extras.h"
#include "door/download/send.h"
#include "download_fixture.h"

namespace qln {
namespace {

using test::DownloadFixture;

// A listing line for a file dated MM-DD-YY: the date in columns 24-31.
std::string Entry(const std::string& name, const std::string& mmddyy, const std::string& desc) {
  return PadRight(name, 13) + PadRight("12345", 10) + mmddyy + "  " + desc + "\r\n";
}

void SetModified(const std::string& path, int year, int month, int day, int hour, int minute) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  // With -1, mktime works out daylight saving for the date itself, so 14:30 in June and 23:59 in
  // December both come out as the wall-clock minute asked for.
  t.tm_isdst = -1;
  struct timeval tv[2] = {{mktime(&t), 0}, {mktime(&t), 0}};
  utimes(path.c_str(), tv);
}

class ExtrasTest : public ::testing::Test, public DownloadFixture {
 protected:
  // Puts the listing on the mapped drive, runs one scan into a newly created output file and
  // returns its bytes. C:\WORK\OUT and WORK/OUT name the same file; it is closed before Get reads
  // it through a stream of its own.
  std::string ScanToText(const std::string& listing, const std::string& lastVisit, bool colour) {
    Put("FILES/DIR1.LST", listing);
    DosFile out;
    EXPECT_TRUE(out.Open(*d.pf.fs, "C:\\WORK\\OUT", DosOpenMode::Create));
    ScanListingFile(d, "C:\\FILES\\DIR1.LST", LastVisitDateKey(lastVisit), colour, out);
    out.Close();
    return Get("WORK/OUT");
  }
};

TEST_F(ExtrasTest, ListingScanPicksNewEntriesAndTheirDescriptions) {
  // Dated after the last visit on purpose: its date alone would get it picked, so its absence from
  // the result shows that the first line is passed over.
  std::string first = Entry("FIRST.ZIP", "12-25-26", "the very first line is never an entry");
  std::string old = Entry("OLD.ZIP", "05-01-26", "older than the last visit");
  std::string same = Entry("SAME.ZIP", "06-01-26", "the day of the last visit");
  std::string cont1 = "                                  | more | text |\r\n";
  std::string newer = Entry("NEW.ZIP", "01-02-27", "next year");
  // The two-digit years need a century: 99 has to read as 1999 and 27 as 2027, although 99 is
  // larger than the 26 of the last visit.
  std::string nineties = Entry("OLDER.ZIP", "12-31-99", "last century");
  std::string listing = first + old + same + cont1 + newer + nineties;
  std::string expected = same + cont1 + " \r\n" + newer + " \r\n";
  EXPECT_EQ(ScanToText(listing, "260601", true), expected);
  // Without colour the first two "|" of a description line become blanks.
  std::string plain = cont1;
  // Each find meets the first bar still left, so these two statements blank the first and second
  // bars and the third one stays.
  plain[plain.find('|')] = ' ';
  plain[plain.find('|')] = ' ';
  EXPECT_EQ(ScanToText(listing, "260601", false), same + plain + " \r\n" + newer + " \r\n");
  EXPECT_EQ(ScanToText(first.substr(0, 50), "800101", true), "");  // 50 bytes or less: skipped
}

TEST_F(ExtrasTest, ListingScanAcrossPieceBoundaries) {
  // Entries and description lines cut by the 2048-byte pieces are read whole,
  // once; the last line needs no line end.
  std::string listing = Entry("HEAD.TXT", "01-01-80", "header line");
  std::string expected;
  int n = 0;
  while (listing.size() < 3 * kListingPiece) {
    std::string e =
        Entry("F" + std::to_string(n) + ".ZIP", n % 2 ? "07-04-26" : "01-01-20", "file " + std::to_string(n));
    // The n % 37 dots vary the line length, so the pieces are cut at different places within the
    // lines.
    std::string c = "   description of file " + std::to_string(n) + std::string(size_t(n % 37), '.') + "\r\n";
    listing += e + c;
    // Odd numbers are dated 07-04-26, new against 260101; even ones date from 2020 and must vanish
    // together with their description line.
    if (n % 2) expected += e + c + " \r\n";
    ++n;
  }
  // Lines that straddle each boundary exist for both kinds of line.
  std::string last = Entry("LAST.ZIP", "12-01-26", "no line end");
  // Drops the CR LF of the last line while the expected text keeps it, so the scan has to supply
  // the line end itself.
  listing += last.substr(0, last.size() - 2);
  expected += last + " \r\n";
  EXPECT_EQ(ScanToText(listing, "260101", true), expected);
  // Every piece boundary fell inside some line.
  for (int64_t b = kListingPiece; b < int64_t(listing.size()); b += kListingPiece)
    EXPECT_NE(listing.substr(size_t(b) - 2, 2), "\r\n");
}

TEST_F(ExtrasTest, NewFilesListLayout) {
  d.cfg.BbsName = std::string(40, 'B');
  d.s.LastDoorDate = "260601";
  d.s.SecurityLevel = 20;
  d.s.ColourMode = -1;
  // Builds a 96-byte directory record: the path from offset 0, the description from 60, and the
  // required level as one raw byte at 95, not as digits.
  auto dirEntry = [](const std::string& path, const std::string& desc, int level) {
    std::string e(96, ' ');
    e.replace(0, path.size(), path);
    e.replace(60, desc.size(), desc);
    e[95] = char(level);
    return e;
  };
  std::string listing = Entry("HEAD", "01-01-80", "x") + Entry("NEW.ZIP", "06-01-26", "new today");
  Put("FILES/ONE.LST", listing);
  Put("FILES/UP.LST", listing);
  // A directory closed to level 20 still uses up its number: "Third" is headed as Directory 3
  // although it is the second one scanned.
  d.bbs.DirectoryList = {dirEntry("C:\\FILES\\ONE.LST", "General files", 10),
                         dirEntry("C:\\FILES\\ONE.LST", "Sysop only", 100), dirEntry("C:\\FILES\\ONE.LST", "Third", 0)};
  d.bbs.UploadListing = "C:\\FILES\\UP.LST";
  d.bbs.UploadListingSecurity = 20;
  WriteNewFilesList(d);
  std::string entry = Entry("NEW.ZIP", "06-01-26", "new today") + " \r\n";
  std::string expected =
      " \r\n" + std::string(22, ' ') + "Q u i l l o n   -  Only the Best!\r\n" + std::string(10, ' ') +
      "New Files Scan for: " + d.cfg.BbsName + "\r\n\r\n" + std::string(28, ' ') + "Today's Date  : 12/22/26\r\n" +
      std::string(28, ' ') + "Last Scan Date: 06/01/26\r\n\r\n" + std::string(79, '-') + "\r\n" +
      "Scanning Directory Control File 0 \r\n\r\n" + "Scanning Directory 1    (General files)\r\n" + entry +
      "Scanning Directory 3    (Third)\r\n" + entry + "Scanning Upload File Directory\r\n\r\n" + entry;
  EXPECT_EQ(Get("WORK/NEWFILES.DAT"), expected);
  // The second list of the session has no upload section.
  WriteNewFilesList(d);
  std::string again = Get("WORK/NEWFILES.DAT");
  // Equality with the shortened text also shows that the second call replaces NEWFILES.DAT instead
  // of adding to it.
  EXPECT_EQ(again, expected.substr(0, expected.find("Scanning Upload")));
}

TEST_F(ExtrasTest, NewBulletinsByFullDate) {
  std::vector<std::string> list;
  struct B {
    int year, month, day, hour, minute;
    bool isNew;
  } bulletins[] = {
      {2026, 6, 1, 14, 30, false},  // the exact minute of the last visit
      {2026, 6, 1, 14, 31, true},   // a minute later
      {1999, 12, 31, 23, 59, false},
      {2027, 1, 1, 0, 0, true},
  };
  for (size_t i = 0; i < std::size(bulletins); ++i) {
    std::string rel = "BLT/BLT" + std::to_string(i + 1);
    Put(rel, "bulletin");
    const B& b = bulletins[i];
    // Has to follow Put, because writing the file sets its modification time to the present.
    SetModified(root + "/" + rel, b.year, b.month, b.day, b.hour, b.minute);
    list.push_back("C:\\BLT\\BLT" + std::to_string(i + 1));
  }
  list.push_back("C:\\BLT\\MISSING");
  // The bulletin list comes with conference 0's record.
  std::string blist;
  for (const std::string& b : list) blist += PadRight(b, 30);
  Put("PCB/BLT.LST", blist);
  WriteConferences({{"C:\\MSGS\\MAIN", "Main Board"}});
  std::string file = Get("PCB/qlconf.@@@");
  // Skips the 2-byte file header and goes 408 bytes into record 0, so the 30-character name of the
  // bulletin list lands at offset 410.
  file.replace(2 + 408, 30, PadRight("C:\\PCB\\BLT.LST", 30));
  Put("PCB/qlconf.@@@", file);
  // WriteConferences opened the file before the record was patched, so it is closed and opened
  // again on the new contents.
  d.bbs.conferenceFile.Close();
  d.bbs.conferenceFile.Open(*d.pf.fs, "C:\\PCB\\qlconf.@@@");
  d.s.LastDoorDate = "260601";
  d.s.LastDoorTime = "14:30";
  FindNewBulletins(d);
  ASSERT_EQ(d.dl.NewBulletins.size(), 2u);
  EXPECT_EQ(d.dl.NewBulletins[0].Number, 2);
  EXPECT_EQ(d.dl.NewBulletins[1].Number, 4);
  EXPECT_EQ(d.dl.NewBulletins[1].Path, "C:\\BLT\\BLT4");
  EXPECT_NE(Get("NODE/qlnerr.txt").find(" 53 "), std::string::npos);  // the missing bulletin
  // With the built-in last visit of 1981 every bulletin of this century is new.
  d.s.LastDoorDate.clear();
  // Four results, not 2 + 4, show that each call builds the list afresh. The 1999 bulletin is
  // among them, being later than 1981.
  FindNewBulletins(d);
  EXPECT_EQ(d.dl.NewBulletins.size(), 4u);
}

TEST(Send, Estimates) {
  // The figures count ten bits to a character: 2400 gives 240 a second, so 48000 bytes take 200
  // seconds, or 3:20. Fractions are dropped: 40,000,000 bytes at 960 a second take 41,666.67
  // seconds, expected as 694:26.
  struct Case {
    int64_t size;
    int32_t speed;
    int32_t minutes, rest;
  } cases[] = {
      {48000, 2400, 3, 20},
      {40000, 300, 22, 13},
      {-1, 2400, 0, 0},             // no packet file
      {40000000, 9600, 694, 26},    // longer than 32,767 seconds
      {1000, 0, 0, 0},              // unknown speed
      {55296000, 115200, 80, 0},    // 11520 cps
      {553000000, 921600, 100, 0},  // 92160 cps: 6000 seconds
  };
  for (const Case& c : cases) {
    TransferEstimate e = EstimateTransfer(c.size, c.speed);
    EXPECT_EQ(e.minutes, c.minutes) << c.size << " at " << c.speed;
    EXPECT_EQ(e.rest, c.rest) << c.size << " at " << c.speed;
  }
}

TEST(Send, BatchLines) {
  ProtocolDef p;
  p.SendCommand = "sz -b";
  p.Kind = 0;
  EXPECT_EQ(TransferBatchLine(p, "C:\\QUILON\\WORK\\DEMO.QWK"), "sz -b C:\\QUILON\\WORK\\DEMO.QWK");
  p.Kind = 2;
  EXPECT_EQ(TransferBatchLine(p, "C:\\QUILON\\WORK\\DEMO.QWK"), "sz -b");
  EXPECT_TRUE(PlainCopyTarget("C:\\QWK"));
  // The empty name is refused, and so are names holding a redirection, a pipe, wildcards or a
  // semicolon.
  for (const char* bad : {"", "C:\\QWK >X", "A|B", "C:\\*.*", "X;Y"}) EXPECT_FALSE(PlainCopyTarget(bad)) << bad;
}

}  // namespace
}  // namespace qln
