// download_scan_test.cpp - message selection, the conference walk, pointers and rollback.
#include <gtest/gtest.h>

#include <filesystem>

#include "door/download/packet.h"
#include "door/download/scan.h"
#include "download_fixture.h"
#include "support/layouts.h"

namespace qln {
namespace {

using test::DownloadFixture;
using test::TestMessage;

TEST(Selection, Rules) {
  const char* me = "JOHN CALLER";
  struct Case {
    const char* what;
    std::string to, from;
    char status;
    int16_t only, all, own;
    bool take, personal, counted;
  } cases[] = {
      {"to the caller", me, "X", ' ', 0, 0, 0, true, true, true},
      {"to ALL, ALL wanted", "ALL", "X", ' ', 0, -1, 0, true, false, false},
      {"to ALL, ALL not wanted", "ALL", "X", ' ', 0, 0, 0, false, false, false},
      {"ALLEN counts as ALL", "ALLEN", "X", ' ', 0, 0, 0, false, false, false},
      {"lower-case all is not ALL", "all", "X", ' ', 0, 0, 0, true, false, false},
      {"only mine wins over ALL", "ALL", "X", ' ', -1, -1, -1, false, false, false},
      {"to someone else", "MARY", "X", ' ', 0, 0, 0, true, false, false},
      {"to someone else, only mine", "MARY", "X", ' ', -1, 0, 0, false, false, false},
      {"own message, own wanted", "MARY", me, ' ', 0, 0, -1, true, true, false},
      {"own message, own not wanted", "MARY", me, ' ', 0, 0, 0, false, false, false},
      {"own message to ALL follows ALL (off)", "ALL", me, ' ', 0, 0, -1, false, false, false},
      {"own message to ALL follows ALL (on)", "ALL", me, ' ', 0, -1, 0, true, false, false},
      {"private to someone else", "MARY", "X", '*', 0, -1, -1, false, false, false},
      {"private to ALL", "ALL", "X", '*', 0, -1, -1, false, false, false},
      {"private to the caller", me, "X", '*', 0, 0, 0, true, true, true},
      {"private from the caller, own wanted", "MARY", me, '*', 0, 0, -1, true, true, false},
      {"read private to someone else", "MARY", "X", '+', 0, 0, 0, false, false, false},
      {"read private to the caller", me, "X", '+', 0, 0, 0, true, true, true},
      {"comment to the sysop", "SYSOP", "X", '~', 0, 0, 0, false, false, false},
      {"read comment to the sysop", "SYSOP", "X", '`', 0, 0, 0, false, false, false},
      {"sender password", "MARY", "X", '%', 0, 0, 0, false, false, false},
      {"sender password, read", "MARY", "X", '^', 0, 0, 0, false, false, false},
      {"group password", "MARY", "X", '!', 0, 0, 0, false, false, false},
      {"group password, read", "MARY", "X", '#', 0, 0, 0, false, false, false},
      {"group password to ALL", "ALL", "X", '$', 0, -1, 0, false, false, false},
      {"public read message", "MARY", "X", '-', 0, 0, 0, true, false, false},
  };
  for (const Case& c : cases) {
    SelectionRules rules;
    rules.callerName = PadRight(me, 25);
    rules.onlyToCaller = c.only;
    rules.includeAll = c.all;
    rules.receiveOwn = c.own;
    TestMessage m;
    m.to = c.to;
    m.from = c.from;
    m.status = c.status;
    MessageHeader h;
    std::string raw = test::BaseMessageHeader(m, 1);
    std::copy(raw.begin(), raw.end(), h.raw.begin());
    MessageChoice got = SelectMessage(rules, h);
    EXPECT_EQ(got.take, c.take) << c.what;
    EXPECT_EQ(got.personal, c.personal) << c.what;
    EXPECT_EQ(got.counted, c.counted) << c.what;
  }
}

TEST(Selection, UserPlaceholder) {
  for (bool network : {false, true}) {
    SelectionRules rules;
    rules.callerName = PadRight("JOHN CALLER", 25);
    rules.network = network;
    TestMessage m;
    m.to = "@USER@";
    MessageHeader h;
    std::string raw = test::BaseMessageHeader(m, 1);
    std::copy(raw.begin(), raw.end(), h.raw.begin());
    MessageChoice got = SelectMessage(rules, h);
    EXPECT_EQ(got.counted, !network);
    EXPECT_EQ(h.To(), network ? PadRight("@USER@", 25) : rules.callerName);
  }
}

// Three conferences: 0 with nothing new, 1 with new mail none of which is
// taken, 2 with mail for the caller and a deleted message.
class ScanTest : public ::testing::Test, public DownloadFixture {
 protected:
  void SetUp() override {
    std::vector<TestMessage> c0 = {Msg(1, "ALL"), Msg(2, "ALL")};
    std::vector<TestMessage> c1 = {Msg(10, "ALL"), Msg(11, "MARY", '*')};
    std::vector<TestMessage> c2 = {Msg(100, "JOHN CALLER"), Msg(101, "ALL"), Msg(102, "MARY"), Msg(103, "JOHN CALLER"),
                                   Msg(104, "ALL")};
    c2[2].deleted = true;
    c2[3].text = std::string(300, 'q') + "\xE3";  // three text blocks with the tag line
    WriteBase("MSGS/MAIN", 1, 2, c0);
    WriteBase("MSGS/CHAT", 10, 11, c1);
    WriteBase("MSGS/MAIL", 100, 104, c2);
    WriteConferences({{"C:\\MSGS\\MAIN", "Main Board"}, {"C:\\MSGS\\CHAT", "Chat"}, {"C:\\MSGS\\MAIL", "Mail"}});
    d.t.ConferenceList = {0, 1, 2};
    for (int c : {0, 1, 2}) {
      d.t.ConferenceFlagged[c] = true;
      d.t.MailWaiting[c] = d.t.SavedMailWaiting[c] = true;
    }
    d.t.LastReadPointers = {2, 9, 99};
    d.t.SavedLastReadPointers = d.t.LastReadPointers;
  }
  static TestMessage Msg(int32_t n, const std::string& to, char status = ' ') {
    TestMessage m;
    m.number = n;
    m.to = to;
    m.status = status;
    return m;
  }
};

TEST_F(ScanTest, WalkWritesThePacketAndAdvancesPointers) {
  Answer("N");
  BuildAndOfferPacket(d);
  // Conference 2: 100, 101 (ALL is off: skipped), 103; the deleted 102 is skipped.
  EXPECT_EQ(d.dl.PacketMessageCount, 0);  // declined: counters cleared
  EXPECT_EQ(d.dl.heldPointers[0], 2);     // nothing new
  EXPECT_EQ(d.dl.heldPointers[1], 9);     // nothing taken: pointer kept
  EXPECT_EQ(d.dl.heldPointers[2], 104);   // walked to the end: the high number
  EXPECT_TRUE(d.dl.heldMailWaiting[1]);
  EXPECT_FALSE(d.dl.heldMailWaiting[2]);
  // Declined: everything as before.
  EXPECT_EQ(d.t.LastReadPointers[2], 99);
  EXPECT_TRUE(d.t.MailWaiting[2]);
  EXPECT_EQ(d.s.MessagesToday, 0);

  EXPECT_FALSE(Has("WORK/000.NDX"));  // not scanned
  EXPECT_FALSE(Has("WORK/001.NDX"));  // created during the walk, deleted when unused
  std::string messages = Get("WORK/MESSAGES.DAT");
  ASSERT_EQ(messages.size(), 128u * (1 + 2 + 4));
  EXPECT_EQ(messages.substr(129, 7), "100    ");
  EXPECT_EQ(messages.substr(3 * 128 + 1, 7), "103    ");
  EXPECT_EQ(Get("WORK/002.NDX"), PacketIndexRecord(2, 2) + PacketIndexRecord(4, 2));
  EXPECT_EQ(Get("WORK/PERSONAL.NDX"), PacketIndexRecord(2, 2) + PacketIndexRecord(4, 2));
  std::string ptr = Get("WORK/QUILON.PTR");  // the pointers before the scan
  EXPECT_EQ(ptr, U32Bytes(2) + U32Bytes(9) + U32Bytes(99));
}

// The walk starts right after the message at the pointer, whatever that
// message is: conference 2 holds 100 (to the caller), 101 (ALL, not taken),
// 102 (deleted), 103 (to the caller) and 104 (ALL).
TEST_F(ScanTest, WalkStartsRightAfterThePointer) {
  const struct {
    int32_t pointer;
    std::vector<std::string> sent;  // number fields of the packet's messages
  } cases[] = {
      {0, {"100    ", "103    "}},  // below the low number: from record 1
      {99, {"100    ", "103    "}},
      {100, {"103    "}},  // the message at the pointer is not sent again
      {102, {"103    "}},  // at a deleted message
      {103, {}},
  };
  for (const auto& c : cases) {
    d.t.LastReadPointers[2] = d.t.SavedLastReadPointers[2] = c.pointer;
    Answer("N");
    EmptyWorkDir(d);
    BuildAndOfferPacket(d);
    const std::string messages = Get("WORK/MESSAGES.DAT");
    std::vector<std::string> sent;
    for (size_t at = 128; at + 128 <= messages.size();) {
      sent.push_back(messages.substr(at + 1, 7));
      at += 128 * size_t(std::stoi(messages.substr(at + 116, 6)));
    }
    EXPECT_EQ(sent, c.sent) << "pointer " << c.pointer;
  }
}

// A message from the caller, taken because own messages are wanted, is a
// personal one: PERSONAL.NDX lists it beside the mail to the caller.
TEST_F(ScanTest, OwnMessagesTakenArePersonal) {
  d.s.ReceiveOwnMessages = -1;
  TestMessage own = Msg(100, "MARY");
  own.from = "JOHN CALLER";
  WriteBase("MSGS/MAIL", 100, 101, {own, Msg(101, "JOHN CALLER")});
  Answer("N");
  BuildAndOfferPacket(d);
  EXPECT_EQ(Get("WORK/PERSONAL.NDX"), fixture::QwkIndexRecord(2, 2) + fixture::QwkIndexRecord(4, 2));
}

TEST_F(ScanTest, DamagedMessageIsSkippedAndLogged) {
  // The last message's blocks run past the end of the cut message file.
  std::filesystem::resize_file(root + "/MSGS/MAIL", std::filesystem::file_size(root + "/MSGS/MAIL") - 1);
  Answer("N");
  BuildAndOfferPacket(d);
  std::string messages = Get("WORK/MESSAGES.DAT");
  EXPECT_EQ(messages.substr(129, 7), "100    ");
  EXPECT_EQ(messages.substr(3 * 128 + 1, 7), "103    ");
  const std::string log = Get("NODE/qlnerr.txt");
  EXPECT_EQ(log.rfind(" 62            14  at ", 0), 0u) << log;
  // The line names the base, the conference and where the message stands.
  EXPECT_NE(log.find("C:\\MSGS\\MAIL: conference 2, index record 5 (header block 12): "), std::string::npos) << log;
}

TEST_F(ScanTest, LimitStopsAfterTheMessageThatReachesIt) {
  d.s.IncludeMailToAll = -1;
  d.t.LastReadPointers[1] = d.t.SavedLastReadPointers[1] = 11;  // conference 1 has nothing new
  d.s.DailyMessageLimit = 3;
  d.s.MessagesToday = 1;  // the check counts the packet, not the day
  Answer("N");
  BuildAndOfferPacket(d);
  EXPECT_EQ(d.dl.heldPointers[2], 103);  // the last message written, not the high number
  EXPECT_EQ(d.dl.heldMessagesToday, 4);
  EXPECT_EQ(Get("WORK/002.NDX").size(), 15u);
}

TEST_F(ScanTest, SpaceStopsAfterTheMessageBeingWritten) {
  d.t.ConferenceList = {2, 0};
  d.t.LastReadPointers[0] = d.t.SavedLastReadPointers[0] = 0;
  PressKey('x');  // any other key is taken and dropped
  PressKey(' ');
  Answer("N");
  BuildAndOfferPacket(d);
  EXPECT_EQ(d.dl.heldPointers[2], 103);  // 100 written, then 103 and the space
  EXPECT_EQ(d.dl.heldPointers[0], 0);    // later conferences are not scanned
  EXPECT_EQ(Get("WORK/002.NDX").size(), 10u);
}

TEST_F(ScanTest, LimitReachedOnTheLastMessageStillStops) {
  d.t.ConferenceList = {2, 0};
  d.t.LastReadPointers[0] = d.t.SavedLastReadPointers[0] = 0;
  d.s.DailyMessageLimit = 2;  // 100 and 103 are the last two taken of conference 2
  Answer("N");
  BuildAndOfferPacket(d);
  EXPECT_EQ(d.dl.heldPointers[2], 103);
  EXPECT_EQ(d.dl.heldPointers[0], 0);  // the loop ended before conference 0
}

TEST_F(ScanTest, NetworkPacket) {
  d.s.NetworkMode = -1;
  d.s.PacketName = "HUBNET";
  d.s.LocalToHost[2] = 17;
  d.t.NetworkPointers = d.t.LastReadPointers;
  d.t.LastReadPointers.fill(0);
  Answer("N");
  BuildAndOfferPacket(d);
  EXPECT_EQ(d.dl.heldPointers[2], 104);
  EXPECT_EQ(d.t.NetworkPointers[2], 99);  // declined: back to the saved pointers
  EXPECT_TRUE(d.dl.heldMailWaiting[2]);   // mail-waiting flags are left alone
  EXPECT_EQ(d.t.LastReadPointers[2], 0);
  for (const char* none : {"WORK/CONTROL.DAT", "WORK/PERSONAL.NDX", "WORK/002.NDX", "WORK/MESSAGES.DAT"})
    EXPECT_FALSE(Has(none)) << none;
  std::string file = Get("WORK/HUBNET.MSG");
  ASSERT_EQ(file.size(), 128u * 7);
  EXPECT_EQ(file.substr(0, 128), PadRight("HUBNET", 128));
  EXPECT_EQ(file.substr(129, 7), "17     ");
  EXPECT_EQ(Get("WORK/QUILON.PTR"), U32Bytes(2) + U32Bytes(9) + U32Bytes(99));
}

TEST_F(ScanTest, RefusalsWriteNothing) {
  d.s.DailyMessageLimit = 5;
  d.s.MessagesToday = 5;
  Answer("");
  BuildAndOfferPacket(d);
  EXPECT_FALSE(Has("WORK/DOOR.ID"));
  d.s.MessagesToday = 0;
  d.t.ConferenceList.clear();
  Answer("");
  BuildAndOfferPacket(d);
  EXPECT_FALSE(Has("WORK/DOOR.ID"));
}

TEST_F(ScanTest, HeldPointersAndBothRollbacks) {
  d.t.ConferenceList = {2};
  d.dl.MessagesTodayAtStart = 0;
  d.t.LastReadPointers[2] = 104;
  d.t.LastReadPointers[7] = 50;  // not in the list (changed since the record was loaded)
  d.t.MailWaiting[2] = false;
  d.s.MessagesToday = 2;
  HoldScanResult(d);  // offered: the old pointers stay in force until the transfer
  EXPECT_EQ(d.t.LastReadPointers[2], 99);
  EXPECT_EQ(d.s.MessagesToday, 0);
  CommitScanResult(d);
  EXPECT_EQ(d.t.LastReadPointers[2], 104);
  EXPECT_FALSE(d.t.MailWaiting[2]);
  EXPECT_EQ(d.s.MessagesToday, 2);
  RollBackConferenceList(d);  // after the transfer started: nothing rolls back
  EXPECT_EQ(d.t.LastReadPointers[2], 104);

  d.dl.transferStarted = false;
  RollBackConferenceList(d);
  EXPECT_EQ(d.t.LastReadPointers[2], 99);
  EXPECT_EQ(d.t.LastReadPointers[7], 50);
  RollBackFully(d);
  EXPECT_EQ(d.t.LastReadPointers[7], 0);
}

}  // namespace
}  // namespace qln
