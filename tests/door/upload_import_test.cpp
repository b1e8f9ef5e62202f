// The reply import: header fields, control messages, skip rules, duplicates, host mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/crc32.h"
#include "door/upload/import.h"
#include "door/upload/upload.h"
#include "support/layouts.h"
#include "tests/door/upload_fixture.h"

namespace qln {
namespace {

using test::RepMessage;
using test::RepMessageBytes;
using test::UploadBbs;

// Each case goes through the real encoder: RepMessageBytes writes a header block and one text
// block, and the first 128 bytes are handed back to ParseReplyHeader. The parser must accept
// whatever text stands in the numeric fields and give 0 where there are no leading digits.
TEST(ReplyHeaderTest, ParsesTheFieldsAsNumbersOrText) {
  struct Case {
    std::string conference, reference, blocks;
    int64_t wantConference;
    int32_t wantReference;
    int64_t wantBlocks;
  } cases[] = {
      {"5", "1200", "4", 5, 1200, 4},
      {"   12", "   7", "  3", 12, 7, 3},  // leading blanks skipped
      {"+3x", "0", "2zz", 3, 0, 2},        // sign, then the leading digits only
      {"-1", "-5", "-2", -1, 0, -2},       // negative reference gives 0
      {"65541", "", "", 65541, 0, 0},      // the caller uses the low 16 bits
      {"abc", "abc", "abc", 0, 0, 0},      // not a number gives 0
      {"", "99999999", "000000", 0, 99999999, 0},
  };
  for (const Case& c : cases) {
    RepMessage m;
    m.conference = c.conference;
    m.reference = c.reference;
    // An empty blocks string makes RepMessageBytes fill in the right count, which would be 2 here.
    // A single blank keeps the field blank, so the "65541" case really tests an empty count and
    // gets 0.
    m.blocks = c.blocks.empty() ? " " : c.blocks;
    const ReplyHeader h = ParseReplyHeader(RepMessageBytes(m).substr(0, 128));
    EXPECT_EQ(h.ConferenceText, c.wantConference) << c.conference;
    EXPECT_EQ(h.ReferenceNumber, c.wantReference) << c.reference;
    EXPECT_EQ(h.Blocks, c.wantBlocks) << c.blocks;
  }
  // The fields the table leaves out. The conference bytes are checked with 0x1234 because its two
  // halves differ, so a swapped byte order would show.
  RepMessage m;
  m.status = '*';
  m.hostConference = 0x1234;
  m.to = "SYSOP";
  const ReplyHeader h = ParseReplyHeader(RepMessageBytes(m).substr(0, 128));
  EXPECT_EQ(h.Status, '*');
  EXPECT_EQ(h.HostConference, 0x1234);
  EXPECT_EQ(h.Date, "12-22-26");
  EXPECT_EQ(h.Time, "14:05");
  // Names and subjects stay blank-padded to 25, so code that compares them must pad or trim first.
  EXPECT_EQ(h.To, PadRight("SYSOP", 25));
  EXPECT_EQ(h.Subject, PadRight("Hello", 25));
}

// The kind depends on the subject alone, and the words match as upper-case substrings: "ADDRESS
// CHANGE" counts as ADD. With both words present the result is Drop. DROP also stands first in
// that subject, so the case does not show whether position or precedence decides.
TEST(ReplyHeaderTest, ControlMessagesMatchAnywhereAndCaseSensitively) {
  struct Case {
    const char* subject;
    ControlKind kind;
  } cases[] = {
      {"ADD", ControlKind::Add},
      {"DROP", ControlKind::Drop},
      {"ADDRESS CHANGE", ControlKind::Add},
      {"address change", ControlKind::None},
      {"Please DROP or ADD", ControlKind::Drop},
      {"Add", ControlKind::None},
      {"", ControlKind::None},
  };
  for (const Case& c : cases) EXPECT_EQ(ControlMessageKind(PadRight(c.subject, 25)), c.kind) << c.subject;
}

// Each test starts with a new UploadBbs: conferences 0 to 3, a caller of level 20 registered in
// all of them, and the duplicate check on. Conference 2 is echoed and conference 3 needs level 50,
// which several tests below rely on.
class ImportTest : public ::testing::Test {
 protected:
  // The status is set back to Started before each run because ImportMessages leaves it alone when
  // it appends nothing. Without the reset, a second run in one test would still show the first
  // run's Appended.
  void Import() {
    bbs.d.ul.ImportStatus = ImportState::Started;
    ImportMessages(bbs.d);
  }
  // A record is one 4-byte CRC. A store that does not exist reads as empty and so counts as 0
  // records.
  int64_t StoreRecords() const { return int64_t(bbs.Get("DOOR/QlnCrc.DAT").size() / 4); }
  UploadBbs bbs;
};

// Each reason a reply is not stored has its own listing text, and each fits
// the subject's 25 columns.
TEST(ImportListing, EveryReasonHasItsOwnText) {
  const std::pair<NotStoredReason, std::string> table[] = {
      {NotStoredReason::TooLong, "Too Long, Not Stored!"},
      {NotStoredReason::PastEnd, "Damaged, Not Stored!"},
      {NotStoredReason::BaseFull, "Base Full, Not Stored!"},
      {NotStoredReason::BaseUnavailable, "Base Error, Not Stored!"},
      {NotStoredReason::BaseBusy, "Base Busy, Not Stored!"},
      {NotStoredReason::DiskFull, "Disk Full, Not Stored!"},
      {NotStoredReason::WriteFailed, "Write Error, Not Stored!"},
      {NotStoredReason::NoBlocks, "Bad Header, Not Stored!"},
      {NotStoredReason::NoAccess, "No Access, Not Stored!"},
      {NotStoredReason::NoSuchConference, "No Such Conf, Not Stored!"},
      {NotStoredReason::FileLimit, "File Limit, Not Stored!"},
      {NotStoredReason::StoreBusy, "Busy, Not Stored!"},
      {NotStoredReason::StoreFailed, "Check Failed, Not Stored!"},
  };
  for (const auto& [why, text] : table) {
    EXPECT_EQ(ImportNotStoredText(why), text) << int(why);
    EXPECT_LE(text.size(), 25u) << text;
  }
}

// Follows three replies from the packet into two bases and the duplicate store, then imports the
// same packet again. Replies a and c go to conference 1 and b to conference 2, so numbering is
// seen to run separately in each base.
TEST_F(ImportTest, AppendsRepliesUnderNewNumbersWithTheCallerAsSender) {
  RepMessage a;
  a.conference = "1";
  a.status = '*';
  a.to = "SYSOP";
  a.from = "SOMEBODY ELSE";
  a.subject = "First";
  a.reference = "17";
  // The length is 8 + 1 + 8 = 17 bytes, with 0xE3 as the line end between the two lines.
  a.text = std::string("Line one\xE3Line two", 17);
  RepMessage b = a;
  b.conference = "2";
  b.subject = "Second";
  b.reference = "0";
  b.text = std::string(300, 'x');  // three text blocks
  RepMessage c = a;
  c.subject = "Third";
  c.text = "Another text";
  bbs.PutReply({a, b, c});
  Import();

  EXPECT_EQ(bbs.d.ul.ImportedCount, 3);
  EXPECT_EQ(bbs.d.ul.DuplicateCount, 0);
  EXPECT_EQ(bbs.d.ul.ImportStatus, ImportState::Appended);
  const auto one = bbs.Messages(1);
  const auto two = bbs.Messages(2);
  ASSERT_EQ(one.size(), 2u);
  ASSERT_EQ(two.size(), 1u);
  // No message existed before, so the highest number and the active count both equal the messages
  // just added.
  EXPECT_EQ(bbs.Base(1).HighMessageNumber, 2);
  EXPECT_EQ(bbs.Base(1).ActiveMessageCount, 2);
  EXPECT_EQ(bbs.Base(2).HighMessageNumber, 1);

  const MessageHeader& h = one[0].first;
  EXPECT_EQ(h.Status(), '*');
  EXPECT_EQ(h.Number(), 1);
  EXPECT_EQ(h.ReferenceNumber(), 17);
  // The count includes the header block: 17 bytes and the closing 0xE3 fill one text block, and 1
  // + 1 = 2.
  EXPECT_EQ(h.BlockCount(), 2);
  EXPECT_EQ(h.Date(), "12-22-26");
  EXPECT_EQ(h.Time(), "14:05");
  EXPECT_EQ(h.To(), PadRight("SYSOP", 25));
  EXPECT_EQ(h.From(), PadRight("JOHN CALLER", 25));  // never the name the reader wrote
  EXPECT_EQ(h.Subject(), PadRight("First", 25));
  EXPECT_EQ(h.raw[120], 0xE1);
  EXPECT_EQ(h.raw[121], ' ');
  EXPECT_EQ(one[0].second, test::RepText(a.text));  // the text exactly as it came
  EXPECT_EQ(one[1].first.Number(), 2);
  EXPECT_EQ(one[1].first.Subject(), PadRight("Third", 25));

  // 300 characters and the closing 0xE3 make 301 bytes, padded to 384, which is three text blocks
  // plus the header.
  EXPECT_EQ(two[0].first.BlockCount(), 4);
  EXPECT_EQ(two[0].first.ReferenceNumber(), 0);
  EXPECT_EQ(two[0].first.raw[121], 'E');  // conference 2 is echoed
  EXPECT_EQ(two[0].second, test::RepText(b.text));

  // One store record per message, in import order.
  const std::string store = bbs.Get("DOOR/QlnCrc.DAT");
  // The CRC covers the text blocks with their blank padding and nothing of the header. Hashing the
  // unpadded text would give other values and miss every record already in the store.
  EXPECT_EQ(store, U32Bytes(Crc32(test::RepText(a.text))) + U32Bytes(Crc32(test::RepText(b.text))) +
                       U32Bytes(Crc32(test::RepText(c.text))));

  // The same packet again: every message a duplicate, nothing stored, no counter moves.
  bbs.d.ul.ImportStatus = ImportState::Started;
  ImportMessages(bbs.d);
  // Both counters describe one run: the three imports of the first run are gone, and only this
  // run's duplicates are counted.
  EXPECT_EQ(bbs.d.ul.ImportedCount, 0);
  EXPECT_EQ(bbs.d.ul.DuplicateCount, 3);
  EXPECT_EQ(bbs.d.ul.ImportStatus, ImportState::Started);
  EXPECT_EQ(bbs.Messages(1).size(), 2u);
  EXPECT_EQ(bbs.Base(1).HighMessageNumber, 2);
  EXPECT_EQ(StoreRecords(), 3);
}

// A reply packet built from the format's table, not by the door's codec:
// the stored header is the base's layout field for field, the duplicate
// store holds the text's CRC-32.
TEST_F(ImportTest, AReplyBuiltFromTheFormatIsStoredFieldForField) {
  namespace fx = qln::fixture;
  fx::QwkHeader q;
  q.status = '*';
  q.number = "2";  // conference 2, an echoed one
  q.date = "12-23-26";
  q.time = "08:15";
  q.to = "MARY SMITH";
  q.from = "WHOEVER THE READER SAYS";
  q.subject = "Re: lunch";
  // The expected header below sets no password, so the whole-header comparison also shows that the
  // reader's password is not carried into the base.
  q.password = "SECRET";
  q.reference = "41";
  q.conference = 3;  // bytes 123-124 are not the caller's conference
  // With one end byte per line the text is 14 + 1 + 131 = 146 bytes, so it fills two blocks, and
  // the header makes the stored count 3.
  const std::string text = fx::TextBlocks({"Noon is fine.", "", std::string(130, '-')});
  bbs.Put("WORK/DEMO.MSG", fx::ReplyMessageFile("DEMO", {{q, text}}));
  Import();
  const auto stored2 = bbs.Messages(2);
  ASSERT_EQ(stored2.size(), 1u);
  fx::StoredHeader want;
  want.status = '*';
  want.number = 1;
  want.reference = 41;
  want.blocks = 3;
  want.date = "12-23-26";
  want.time = "08:15";
  want.to = "MARY SMITH";
  want.from = "JOHN CALLER";
  want.subject = "Re: lunch";
  want.echoed = true;
  const auto& [h, stored] = stored2[0];
  // All 128 bytes are compared, so a stray value in a field that no accessor reads would fail here
  // too.
  EXPECT_EQ(std::string(h.raw.begin(), h.raw.end()), want.Bytes());
  EXPECT_EQ(stored, text);
  EXPECT_TRUE(bbs.Messages(3).empty());
  EXPECT_EQ(bbs.Get("DOOR/QlnCrc.DAT"), fx::DupStore({fx::Crc32(text)}));
}

// Duplicates are judged by text only: b differs from a in conference, addressee and subject and is
// still refused. A message without text has CRC 0, so the first one is stored and recorded as 0,
// and the next one matches it whatever its subject.
TEST_F(ImportTest, SecondOfTwoEqualTextsAndTextlessMessagesAreDuplicates) {
  RepMessage a;
  RepMessage b = a;
  b.conference = "2";
  b.to = "SOMEONE";
  b.subject = "Other subject";
  RepMessage empty1;
  empty1.text = "";
  RepMessage empty2 = empty1;
  empty2.subject = "Nothing either";
  bbs.PutReply({a, b, empty1, empty2});
  Import();
  EXPECT_EQ(bbs.d.ul.ImportedCount, 2);
  EXPECT_EQ(bbs.d.ul.DuplicateCount, 2);
  EXPECT_EQ(bbs.Get("DOOR/QlnCrc.DAT"), U32Bytes(Crc32(test::RepText(a.text))) + U32Bytes(0));
  // The second message in conference 1 is empty1, which is a header block and nothing else.
  EXPECT_EQ(bbs.Messages(1)[1].first.BlockCount(), 1);

  // Without the duplicate check everything is imported and the store is untouched.
  bbs.d.s.CrcDupCheck = 0;
  // The packet is still in the work directory. With the check off, even the texts already in the
  // store go in again, and no records are added for them.
  Import();
  EXPECT_EQ(bbs.d.ul.ImportedCount, 4);
  EXPECT_EQ(StoreRecords(), 2);
}

TEST_F(ImportTest, SkipsWhatTheCallerMayNotPostAndReadsPastIt) {
  bbs.d.t.Registered[2] = false;
  RepMessage unregistered;
  unregistered.conference = "2";
  RepMessage tooLowLevel;
  tooLowLevel.conference = "3";  // needs level 50, the caller has 20
  tooLowLevel.text = "level";
  RepMessage negative;
  negative.conference = "-1";
  negative.text = "negative";
  RepMessage tooLong;  // 256 blocks cannot be described by the base's count
  // 255 * 128 - 1 characters and the closing 0xE3 fill exactly 255 text blocks, and the header
  // makes 256, one more than fits.
  tooLong.text = std::string(255 * 128 - 1, 'y');
  RepMessage notANumber;  // conference text without digits is conference 0
  notANumber.conference = "main";
  notANumber.text = "main conference";
  RepMessage fine;
  fine.text = "fine";
  // The reply that may be posted comes last, so it arrives only if each skipped message's blocks
  // are stepped over correctly.
  bbs.PutReply({unregistered, tooLowLevel, negative, tooLong, notANumber, fine});
  Import();
  EXPECT_EQ(bbs.d.ul.ImportedCount, 2);
  EXPECT_EQ(bbs.Messages(0).size(), 1u);
  EXPECT_EQ(bbs.Messages(1).size(), 1u);
  EXPECT_EQ(bbs.Messages(1)[0].second, test::RepText("fine"));
  EXPECT_TRUE(bbs.Messages(2).empty());
  EXPECT_TRUE(bbs.Messages(3).empty());
  EXPECT_EQ(StoreRecords(), 2);  // skipped messages never reach the store

  // With the level the conference needs, the same message goes in.
  bbs.d.s.SecurityLevel = 50;
  // The text "level" was skipped above and never recorded. Had it reached the store, this second
  // attempt would be refused as a duplicate.
  bbs.PutReply({tooLowLevel});
  Import();
  EXPECT_EQ(bbs.Messages(3).size(), 1u);
}

// A caller's conference field is a number whose low 16 bits, taken as a
// signed value, name the conference (conferences 0 to 3 here).
TEST_F(ImportTest, TheConferenceFieldKeepsItsLowSixteenBits) {
  // Worked values: 65537 is 10001 hex, which leaves 1; 131075 is 20003 hex, which leaves 3; -65535
  // ends in 0001 hex, which leaves 1; 65535 is FFFF hex, which reads as -1 and is skipped.
  const struct {
    const char* field;
    int conference;  // where it is stored; -1 nowhere (a negative number is skipped)
  } cases[] = {
      {"1", 1},      {"65537", 1},  {"65536", 0}, {"131075", 3},
      {"-65535", 1}, {"65535", -1}, {"65538", 2}, {"32770", -1},  // 8002 hex: negative
  };
  int i = 0;
  for (const auto& c : cases) {
    // All cases share one BBS and the bases keep growing, so each case is judged by the change in
    // the counts.
    size_t before[4];
    for (int k = 0; k < 4; ++k) before[k] = bbs.Messages(k).size();
    RepMessage m;
    m.conference = c.field;
    m.text = "case " + std::to_string(i++);  // a different text each time: no duplicate
    bbs.d.s.SecurityLevel = 50;              // conference 3 needs level 50
    bbs.PutReply({m});
    Import();
    // For a skipped case the conference is -1, which equals no k, so all four counts must stay the
    // same.
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(bbs.Messages(k).size(), before[k] + (k == c.conference ? 1 : 0)) << c.field << " conference " << k;
  }
}

TEST_F(ImportTest, ControlMessagesChangeOnlyTheWorkingSelection) {
  bbs.d.t.Registered[3] = false;
  // Set beforehand so that the DROP for conference 2 has a flag to clear.
  bbs.d.ul.WorkingFlagged[2] = true;
  auto control = [](const std::string& conf, const std::string& subject) {
    RepMessage m;
    m.conference = conf;
    m.to = "QUILON";
    m.subject = subject;
    m.text = conf + subject;
    return m;
  };
  // Built like the control messages and differing only in the case of its subject, so the subject
  // alone makes it an ordinary reply.
  RepMessage lower = control("1", "address change");
  bbs.PutReply({control("1", "ADD"), control("3", "ADD"), control("2", "DROP"), control("0", "NEW ADDRESS"), lower});
  Import();
  EXPECT_TRUE(bbs.d.ul.WorkingFlagged[1]);
  EXPECT_FALSE(bbs.d.ul.WorkingFlagged[3]);  // not registered: ADD changes nothing
  EXPECT_FALSE(bbs.d.ul.WorkingFlagged[2]);
  EXPECT_TRUE(bbs.d.ul.WorkingFlagged[0]);     // "ADD" inside a word still counts
  EXPECT_FALSE(bbs.d.t.ConferenceFlagged[1]);  // the caller's own table is the receive step's business
  EXPECT_EQ(bbs.d.ul.ImportedCount, 1);        // only the lower-case subject is a message
  ASSERT_EQ(bbs.Messages(1).size(), 1u);
  EXPECT_EQ(bbs.Messages(1)[0].first.Subject(), PadRight("address change", 25));
}

// Unlike a skipped message, these four end the import: without a usable block count the next
// header cannot be found, and a conference above the highest stops it as well. What was stored
// before the stop stays.
TEST_F(ImportTest, EndsAtABadBlockCountOrAnUnavailableConference) {
  RepMessage first;
  first.text = "first";
  RepMessage zero;
  zero.blocks = "0";
  RepMessage garbage;
  garbage.blocks = "xx";
  RepMessage pastEnd;
  // The message really has two blocks, so a claim of nine runs past the end of the file.
  pastEnd.blocks = "9";
  RepMessage unavailable;
  unavailable.conference = "4";  // conferences 0..3
  RepMessage later;
  later.text = "never read";
  struct Case {
    const char* what;
    RepMessage stopper;
  } cases[] = {{"block count 0", zero},
               {"not a number", garbage},
               {"past the end", pastEnd},
               {"conference above the highest", unavailable}};
  for (const Case& c : cases) {
    // A new BBS for each case: in a shared one the text "first" would be a duplicate from the
    // second case on.
    UploadBbs fresh;
    if (std::string(c.what) == "past the end")
      fresh.Put("WORK/DEMO.MSG", test::RepPacket("DEMO", {first}) + RepMessageBytes(c.stopper));
    else
      fresh.PutReply({first, c.stopper, later});
    fresh.d.ul.ImportStatus = ImportState::Started;
    ImportMessages(fresh.d);
    EXPECT_EQ(fresh.d.ul.ImportedCount, 1) << c.what;
    ASSERT_EQ(fresh.Messages(1).size(), 1u) << c.what;
    EXPECT_EQ(fresh.Messages(1)[0].second, test::RepText("first")) << c.what;
    const bool unavailable =
        fresh.h.line.TakeSent().find(
            " Your packet has mail in it for a conference number\r\n which is unavailable on this bbs.") !=
        std::string::npos;
    // The caller is told about an unavailable conference only in that case; a bad block count does
    // not bring up this text.
    EXPECT_EQ(unavailable, c.stopper.conference == "4") << c.what;
  }
}

// Every malformed or refused reply gets its listing line, and a walk that
// stops early says how much of the packet it did not read. A reply after the
// case tells whether the walk went on. The totals count every reply.
TEST(ImportListingTest, EveryReplyThatIsNotStoredIsListedWithItsReason) {
  struct Case {
    const char* what;
    std::function<void(UploadBbs&, RepMessage&)> make;
    std::string line;  // conference and reason (or subject) after the addressee's column
    bool stops;
  };
  auto conf = [](const char* c) { return [c](UploadBbs&, RepMessage& m) { m.conference = c; }; };
  auto blocks = [](const char* b) { return [b](UploadBbs&, RepMessage& m) { m.blocks = b; }; };
  auto host = [](int hub) {
    return [hub](UploadBbs& b, RepMessage& m) {
      b.d.s.NetUploadRequest = b.d.s.NetworkMode = true;
      b.d.s.HostToLocal[7] = 1;
      m.hostConference = hub;
    };
  };
  const Case cases[] = {
      {"not registered", [](UploadBbs& b, RepMessage& m) { b.d.t.Registered[2] = false, m.conference = "2"; },
       "Conference 2|No Access, Not Stored!", false},
      {"security level too low", conf("3"), "Conference 3|No Access, Not Stored!", false},
      {"a negative conference", conf("-1"), "Conference -1|No Such Conf, Not Stored!", false},
      {"a conference above the highest", conf("4"), "Conference 4|No Such Conf, Not Stored!", true},
      {"block count 0", blocks("0"), "Conference 1|Bad Header, Not Stored!", true},
      {"block count not a number", blocks("xx"), "Conference 1|Bad Header, Not Stored!", true},
      {"a negative block count", blocks("-3"), "Conference 1|Bad Header, Not Stored!", true},
      {"a hub's conference untranslated", host(19), "Hub Conference 19|No Such Conf, Not Stored!", false},
      {"a hub's conference past the table", host(2000), "Hub Conference 2000|No Such Conf, Not Stored!", false},
      {"ADD to anyone else is a reply",
       [](UploadBbs&, RepMessage& m) { m.subject = "ADDRESS change", m.text = "moved"; }, "Conference 1|ADDRESS change",
       false},
      {"ADD to the control name, any case",
       [](UploadBbs&, RepMessage& m) { m.to = "quilon", m.subject = "ADD", m.conference = "2"; },
       "Conference 2|Conference Added!", false},
  };
  for (const Case& c : cases) {
    UploadBbs bbs;
    bbs.d.logs.doorLog.Open(*bbs.fs, "C:\\DOOR\\QUILON.LOG", DosOpenMode::Append);
    RepMessage odd, after;
    odd.text = "the odd one";
    after.subject = "After";
    after.text = "after it";
    c.make(bbs, odd);
    after.hostConference = bbs.d.s.NetUploadRequest ? 7 : 0;
    const std::string packet = test::RepPacket("DEMO", {odd, after});
    bbs.Put(bbs.d.s.NetUploadRequest ? "WORK/MESSAGES.DAT" : "WORK/DEMO.MSG", packet);
    bbs.d.ul.ImportStatus = ImportState::Started;
    ImportMessages(bbs.d);
    const std::string seen = bbs.h.line.TakeSent();
    const size_t bar = c.line.find('|');
    const std::string line =
        PadRight(c.line.substr(0, bar), 25) + "  " + PadRight(odd.to, 25) + "  " + c.line.substr(bar + 1);
    EXPECT_NE(seen.find(line), std::string::npos) << c.what << "\n" << seen;
    const std::string notRead =
        " The last" + SignedText(int64_t(packet.size()) - 128) + " of your packet's" + SignedText(packet.size());
    EXPECT_EQ(seen.find(notRead) != std::string::npos, c.stops) << c.what << "\n" << seen;
    EXPECT_EQ(seen.find(PadRight("After", 25)) == std::string::npos, c.stops) << c.what;
    const UploadState& ul = bbs.d.ul;
    const bool control = c.line.find("Added!") != std::string::npos;
    EXPECT_EQ(ul.ImportedCount + ul.DuplicateCount + ul.NotStoredCount + (control ? 1 : 0), c.stops ? 1 : 2) << c.what;
  }
}

// Blank fill after the last message is no message: nothing is listed for it.
TEST(ImportListingTest, FillAfterTheLastMessageIsNoReply) {
  UploadBbs bbs;
  bbs.Put("WORK/DEMO.MSG", test::RepPacket("DEMO", {RepMessage{}}) + std::string(256, ' ') + "\x1A");
  bbs.d.ul.ImportStatus = ImportState::Started;
  ImportMessages(bbs.d);
  const std::string seen = bbs.h.line.TakeSent();
  EXPECT_EQ(bbs.d.ul.ImportedCount, 1);
  EXPECT_EQ(bbs.d.ul.NotStoredCount, 0);
  EXPECT_EQ(seen.find("Not Stored"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("were not read"), std::string::npos) << seen;
}

TEST_F(ImportTest, RefusesAForeignPacketAndAcceptsItsOwnNameInLowerCase) {
  bbs.PutReply({RepMessage{}}, "OTHERBBS");
  Import();
  EXPECT_EQ(bbs.d.ul.ImportStatus, ImportState::NotAccepted);
  EXPECT_TRUE(bbs.Messages(1).empty());
  EXPECT_FALSE(std::filesystem::exists(bbs.Host("DOOR/QlnCrc.DAT")));
  EXPECT_NE(bbs.h.line.TakeSent().find("This packet is for OTHERBBS, not for this BBS (DEMO)."), std::string::npos);
  bbs.PutReply({RepMessage{}}, "EVIL\x1b[2J");  // the caller's bytes are shown printable only
  Import();
  EXPECT_NE(bbs.h.line.TakeSent().find("This packet is for EVIL?[2J, not for this BBS (DEMO)."), std::string::npos);

  // A message file of its first block alone holds no message.
  bbs.PutReply({});
  Import();
  EXPECT_EQ(bbs.d.ul.ImportStatus, ImportState::NotAccepted);
  EXPECT_NE(bbs.h.line.TakeSent().find("Your packet holds no messages."), std::string::npos);

  bbs.PutReply({RepMessage{}}, "demo");
  Import();
  EXPECT_EQ(bbs.d.ul.ImportStatus, ImportState::Appended);
  EXPECT_EQ(bbs.Messages(1).size(), 1u);
}

TEST_F(ImportTest, NeverReadsTheMessageFileThroughALink) {
  // The packet is valid and carries the right name, so only the link can be the reason for the
  // refusal.
  bbs.Put("REP/elsewhere.msg", test::RepPacket("DEMO", {RepMessage{}}));
  std::filesystem::create_symlink(bbs.Host("REP/elsewhere.msg"), bbs.Host("WORK/DEMO.MSG"));
  Import();
  EXPECT_EQ(bbs.d.ul.ImportStatus, ImportState::NotAccepted);
  EXPECT_TRUE(bbs.Messages(1).empty());
}

// In host mode the messages come from MESSAGES.DAT, and block 1 need not hold the packet name. The
// conference is taken from header bytes 123-124 and translated through HostToLocal, and the
// sender's name is kept instead of being replaced by the caller's.
TEST_F(ImportTest, HostModeTranslatesConferencesKeepsSendersAndAdvancesPointers) {
  bbs.d.s.NetUploadRequest = -1;
  bbs.d.s.NetworkMode = -1;
  // The fixture fills the table with -1, so hub conference 19 has no local one and its message is
  // skipped.
  bbs.d.s.HostToLocal[17] = 1;
  bbs.d.s.HostToLocal[18] = 2;
  RepMessage toSysop;
  toSysop.conference = "999";  // the number field is not used in a hub's packet
  toSysop.hostConference = 17;
  // Upper-case SYSOP inside a longer name is enough: the addressee is replaced by the configured
  // HubName, "HUB SYSOP" in this fixture.
  toSysop.to = "THE SYSOP";
  toSysop.from = "HUB CALLER";
  toSysop.text = "to the sysop";
  RepMessage untranslated = toSysop;
  untranslated.hostConference = 19;
  untranslated.text = "nowhere";
  RepMessage other = toSysop;
  other.hostConference = 18;
  other.to = "sysop";  // lower case is not the sysop
  other.text = "other";
  RepMessage second = toSysop;
  second.text = "second";
  bbs.Put("WORK/MESSAGES.DAT", test::RepPacket("Produced by Quillon...", {toSysop, untranslated, other, second}));
  Import();
  EXPECT_EQ(bbs.d.ul.ImportedCount, 3);
  const auto one = bbs.Messages(1);
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[0].first.To(), PadRight("HUB SYSOP", 25));
  EXPECT_EQ(one[0].first.From(), PadRight("HUB CALLER", 25));
  EXPECT_EQ(bbs.Messages(2)[0].first.To(), PadRight("sysop", 25));
  // Each pointer ends at the number of the last message stored in that conference: 2 after two
  // messages, 1 after one, and still 0 where none arrived.
  EXPECT_EQ(bbs.d.t.NetworkPointers[1], 2);
  EXPECT_EQ(bbs.d.t.NetworkPointers[2], 1);
  EXPECT_EQ(bbs.d.t.NetworkPointers[3], 0);
}

}  // namespace
}  // namespace qln
