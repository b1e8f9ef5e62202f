// download_demo_test.cpp - a download on the generator's BBS, checked as a QWK reader reads it.
//
// The caller starts the door, types D, accepts the packet and starts the
// transfer. The packet files are then parsed independently of the door's own
// code (CONTROL.DAT lines, 128-byte message blocks, MBF index records) and
// compared with what the generator says it wrote.
#include "download_demo.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "door/session/startup.h"
#include "tests/door/upload_fixture.h"

namespace qln {
namespace {

using test::DemoBbs;
using test::Lines;
using test::ParseIndex;
using test::ParseMessages;
using test::QwkMessage;
using test::Trim;

TEST(DemoDownload, PacketAsAReaderSeesIt) {
  DemoBbs h;
  h.lineScript = {"\r"};  // the greeting's Press (Enter)
  ASSERT_EQ(StartUp(h.d, "QUILON.CFG"), 0);
  Door& d = h.d;
  ConfPointers before = d.t.LastReadPointers;
  int16_t packets = d.s.PacketsDownloaded;
  std::vector<int16_t> list = d.t.ConferenceList;
  ASSERT_FALSE(list.empty());
  h.line.TakeSent();
  h.lineScript = {"Y\r", "\r", "N\r"};
  EmptyWorkDir(d);
  BuildAndOfferPacket(d);
  std::string sent = h.line.TakeSent();
  EXPECT_NE(sent.find("-----  -------------------------  -------  -------  ------  ------"), std::string::npos);
  EXPECT_NE(sent.find("Do you want to download this packet? "), std::string::npos);
  EXPECT_NE(sent.find("(C)hange protocol, (G)oodbye after d/l, (A)bort, (ENTER)=Start transfer? "), std::string::npos);

  // CONTROL.DAT names every listed conference.
  std::vector<std::string> control = Lines(h.Work("CONTROL.DAT"));
  ASSERT_GE(control.size(), 11 + 2 * list.size() + 3);
  EXPECT_EQ(control[4], "00001," + d.s.PacketName);
  EXPECT_EQ(control[6], d.s.CallerName);
  EXPECT_EQ(std::atoi(control[10].c_str()), int(list.size()) - 1);
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(std::atoi(control[11 + 2 * i].c_str()), list[i]);
    EXPECT_EQ(Trim(control[12 + 2 * i]), h.gen.conferences[size_t(list[i])].name);
  }

  // The messages the caller gets, read off the generator's BBS by hand: mail
  // to ALL wanted, own messages not; pointers 8, 0 and 108; conference 3 is
  // not on the caller's list. Left out: 0/9 (private to someone else), 1/3,
  // 1/7 and 2/112 (the caller's own), 1/12 (deleted).
  ASSERT_EQ(list, (std::vector<int16_t>{0, 1, 2}));
  ASSERT_EQ((std::vector<int32_t>{before[0], before[1], before[2]}), (std::vector<int32_t>{8, 0, 108}));
  const std::set<std::pair<int, int>> wanted = {
      {0, 10}, {0, 11}, {0, 12}, {0, 13}, {0, 14}, {1, 1},  {1, 2},   {1, 4},   {1, 5},   {1, 6},
      {1, 8},  {1, 9},  {1, 10}, {1, 11}, {1, 13}, {1, 14}, {2, 109}, {2, 110}, {2, 111}, {2, 113},
  };
  std::map<std::pair<int, int>, const GenMessage*> expected;
  for (const GenMessage& m : h.gen.messages)
    if (wanted.count({m.conference, m.number})) expected[{m.conference, m.number}] = &m;
  ASSERT_EQ(expected.size(), wanted.size());

  std::vector<QwkMessage> got = ParseMessages(h.Work("MESSAGES.DAT"));
  std::map<int32_t, const QwkMessage*> byBlock;
  std::set<std::pair<int, int>> seen;
  for (const QwkMessage& m : got) {
    byBlock[m.block] = &m;
    auto it = expected.find({m.conference, m.number});
    ASSERT_NE(it, expected.end()) << "conference " << m.conference << " message " << m.number;
    const GenMessage& g = *it->second;
    seen.insert(it->first);
    EXPECT_EQ(m.to, g.to == "@USER@" ? h.gen.callerName : g.to) << m.number;
    EXPECT_EQ(m.from, g.from);
    EXPECT_EQ(m.subject, g.subject);
    EXPECT_EQ(m.status, g.status == '+' ? '-' : g.status);
    EXPECT_EQ(m.text.substr(0, g.text.size()), g.text) << m.number;
    EXPECT_EQ(m.text.substr(m.text.size() - d.s.SysopTagline.size()), d.s.SysopTagline);
    EXPECT_NE(m.text.find("\xE3 \xFE Quillon 4.1 "), std::string::npos);
  }
  EXPECT_EQ(seen.size(), expected.size());

  // Each conference index points at that conference's headers; PERSONAL.NDX at the caller's.
  size_t indexed = 0;
  for (int c : list) {
    std::string name = std::string(c < 10 ? "00" : c < 100 ? "0" : "") + std::to_string(c) + ".NDX";
    std::string ndx = h.Work(name);
    bool any = std::any_of(got.begin(), got.end(), [c](const QwkMessage& m) { return m.conference == c; });
    EXPECT_EQ(h.Has(h.gen.workDir + "\\" + name), any) << name;
    for (auto [block, conf] : ParseIndex(ndx)) {
      ASSERT_TRUE(byBlock.count(block)) << name << " block " << block;
      EXPECT_EQ(byBlock[block]->conference, c);
      EXPECT_EQ(conf, c);
      ++indexed;
    }
  }
  EXPECT_EQ(indexed, got.size());
  for (auto [block, conf] : ParseIndex(h.Work("PERSONAL.NDX"))) {
    ASSERT_TRUE(byBlock.count(block));
    const QwkMessage& m = *byBlock[block];
    EXPECT_TRUE(m.to == h.gen.callerName || m.from == h.gen.callerName) << m.number;
    EXPECT_EQ(conf, m.conference);
  }

  // The pointer file holds the pointers from before the scan (the caller's
  // record); the scanned conferences' pointers moved to their high numbers.
  std::string ptr = h.Work("QUILON.PTR");
  ASSERT_EQ(ptr.size(), 4 * h.gen.conferences.size());
  for (size_t c = 0; c < h.gen.conferences.size(); ++c)
    EXPECT_EQ(GetI32(&ptr[4 * c]), h.gen.conferences[c].callerPointer) << c;
  EXPECT_EQ(d.t.LastReadPointers[0], 14);
  EXPECT_EQ(d.t.LastReadPointers[1], 14);
  EXPECT_EQ(d.t.LastReadPointers[2], 114);  // the walk reaches the high number, deleted 114 included
  EXPECT_EQ(d.t.LastReadPointers[3], h.gen.conferences[3].callerPointer);
  EXPECT_EQ(h.Work("DOOR.ID").substr(0, 16), "DOOR = Quillon\r\n");
  EXPECT_EQ(d.s.PacketsDownloaded, packets + 1);
  EXPECT_EQ(h.Get(h.gen.nodeDir + "\\QWKDOOR.BAT"), "sz -b " + d.s.QwkPath + "\r\n");
}

TEST(DemoDownload, DecliningRollsBackAndAbortRollsBackTheList) {
  for (const char* answers : {"N", "A"}) {
    DemoBbs h;
    h.lineScript = {"\r"};
    ASSERT_EQ(StartUp(h.d, "QUILON.CFG"), 0);
    Door& d = h.d;
    ConfPointers saved = d.t.SavedLastReadPointers;
    ConfFlags mail = d.t.MailWaiting;
    int16_t packets = d.s.PacketsDownloaded;
    if (answers[0] == 'N')
      h.lineScript = {"N\r"};
    else
      h.lineScript = {"Y\r", "A\r"};
    EmptyWorkDir(d);
    BuildAndOfferPacket(d);
    for (int c : d.t.ConferenceList) {
      EXPECT_EQ(d.t.LastReadPointers[c], saved[c]) << answers << " " << c;
      EXPECT_EQ(d.t.MailWaiting[c], mail[c]);
    }
    EXPECT_EQ(d.s.MessagesToday, d.dl.MessagesTodayAtStart);
    // An aborted packet still counts as downloaded; a declined one does not.
    EXPECT_EQ(d.s.PacketsDownloaded, packets + (answers[0] == 'A'));
    EXPECT_FALSE(h.Has(h.gen.nodeDir + "\\QWKDOOR.BAT"));
  }
}

}  // namespace
}  // namespace qln

namespace qln {
namespace {

TEST(DemoDownload, ProtocolChangeThenGoodbye) {
  test::DemoBbs h;
  h.lineScript = {"\r"};
  ASSERT_EQ(StartUp(h.d, "QUILON.CFG"), 0);
  h.lineScript = {"Y\r", "C\r", "Y\r", "G\r"};
  EmptyWorkDir(h.d);
  int status = h.Run([&h] { BuildAndOfferPacket(h.d); });
  EXPECT_EQ(status, 0);  // G at the prompt: the session ended after the transfer
  EXPECT_EQ(h.d.bbs.ProtocolLetter, 'Y');
  EXPECT_EQ(h.Get(h.gen.nodeDir + "\\QWKDOOR.BAT"), "sb " + h.d.s.QwkPath + "\r\n");
  std::string sent = h.line.TakeSent();
  EXPECT_NE(sent.find("Ymodem batch (lrzsz)"), std::string::npos);
}

// A bidirectional protocol (kind 1): the one transfer sends the packet and
// brings the reply, which is then unpacked and imported without a transfer of
// its own; the protocol keeps its kind and no re-send is offered.
TEST(DemoDownload, ABidirectionalTransferBringsTheReplyWithIt) {
  test::DemoBbs h;
  h.lineScript = {"\r"};
  ASSERT_EQ(StartUp(h.d, "QUILON.CFG"), 0);
  ProtocolDef& p = h.d.bbs.Protocols.at(size_t(h.d.bbs.CurrentProtocol - 1));
  p.Kind = 1;
  auto archiver = h.runner.onRun;
  int transfers = 0;
  h.runner.onRun = [&](const ProcessSpec& child) {
    archiver(child);
    // The batch line is the send command as written: the protocol's program.
    if (child.program.size() >= 3 && child.program.compare(child.program.size() - 3, 3, "/sz") == 0) {
      ++transfers;
      test::RepMessage reply;
      reply.conference = std::to_string(h.gen.conferences.at(1).number);
      reply.text = "Brought by the download's own transfer.";
      h.Put(h.d.s.RepPath, "PK");
      h.Put(h.d.cfg.WorkDir + "\\" + h.d.s.PacketName + ".MSG", test::RepPacket(h.d.s.PacketName, {reply}));
    }
  };
  h.lineScript = {"Y\r", "\r", "\r", "\r"};
  EmptyWorkDir(h.d);
  h.Run([&h] { BuildAndOfferPacket(h.d); });
  const std::string sent = h.line.TakeSent();
  EXPECT_EQ(transfers, 1);
  EXPECT_NE(sent.find("A total of 1 messages have been imported."), std::string::npos) << sent;
  EXPECT_EQ(sent.find("Ready to receive"), std::string::npos);
  EXPECT_EQ(sent.find("Re-send file"), std::string::npos);
  EXPECT_EQ(p.Kind, 1);
}

// "DG" at the main menu logs off after a transfer, and only then; Q ends the
// sessions that stayed at the menu.
TEST(DemoDownload, GoodbyeAfterDownloadOnlyAfterATransfer) {
  enum Setup { kTransfer, kLimit, kNoConferences, kNothingNew };
  struct Case {
    const char* name;
    Setup setup;
    bool loggedOff;
  } cases[] = {
      {"transfer", kTransfer, true},
      {"daily limit", kLimit, false},
      {"no conferences", kNoConferences, false},
      {"empty scan", kNothingNew, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DemoBbs h;
    h.lineScript = {"\r"};
    ASSERT_EQ(StartUp(h.d, "QUILON.CFG"), 0);
    Door& d = h.d;
    if (c.setup == kLimit) d.s.MessagesToday = d.s.DailyMessageLimit;
    if (c.setup == kNoConferences) d.t.ConferenceList.clear();
    if (c.setup == kNothingNew)
      for (const GenConference& g : h.gen.conferences) d.t.LastReadPointers[g.number] = g.high;
    // The refusals wait for Enter; then Q.
    h.lineScript = {"DG\r", "\r", "Q\r"};
    EXPECT_EQ(h.Run([&d] { MainMenu(d); }), 0);
    std::string log = h.Get(h.gen.homeDos + "\\QUILON.LOG");
    EXPECT_EQ(d.s.LogOff, c.loggedOff ? 1 : 0);
    EXPECT_EQ(log.find(" quiting QUILON back to Larkspur at ") != std::string::npos, !c.loggedOff) << log;
    EXPECT_EQ(h.Has(h.gen.nodeDir + "\\QWKDOOR.BAT"), c.setup == kTransfer);
  }
}

// The sysop's copy into a directory that does not exist: said so, and the
// pointers stay as they were (nothing was sent).
TEST(DemoDownload, LocalCopyThatFailsRollsBackTheList) {
  DemoBbs h({0, 0, 0, 0, 0, 0}, false);
  h.keyScript = {{'\r'}};
  ASSERT_EQ(StartUp(h.d, "QUILON.CFG /L"), 0);
  Door& d = h.d;
  ConfPointers saved = d.t.SavedLastReadPointers;
  auto type = [](const std::string& s) { return std::vector<int>(s.begin(), s.end()); };
  h.keyScript = {type("Y\r"), type("C:\\NO\\SUCH\\DIR\r"), type("\r")};
  EmptyWorkDir(d);
  BuildAndOfferPacket(d);
  EXPECT_NE(h.console.Screen().DumpText().find("The packet could not be copied to C:\\NO\\SUCH\\DIR."),
            std::string::npos)
      << h.console.Screen().DumpText();
  EXPECT_FALSE(d.dl.transferStarted);
  for (int c : d.t.ConferenceList) EXPECT_EQ(d.t.LastReadPointers[c], saved[c]) << c;
  EXPECT_FALSE(h.Has("C:\\NO\\SUCH\\DIR"));
}

TEST(DemoDownload, NotEnoughTimeRollsBackTheList) {
  test::DemoBbs h;
  h.lineScript = {"\r"};
  ASSERT_EQ(StartUp(h.d, "QUILON.CFG"), 0);
  Door& d = h.d;
  ConfPointers saved = d.t.SavedLastReadPointers;
  d.s.ConnectSpeed = 300;  // 30 characters a second: a 1 MB packet needs some 9 hours
  EmptyWorkDir(d);
  h.Put(d.s.QwkPath, std::string(1000000, 'x'));  // what the archiver left
  h.lineScript = {"Y\r", "\r"};
  BuildAndOfferPacket(d);
  EXPECT_NE(h.line.TakeSent().find(", you do not have enough time left to D/L this packet."), std::string::npos);
  for (int c : d.t.ConferenceList) EXPECT_EQ(d.t.LastReadPointers[c], saved[c]);
  EXPECT_FALSE(h.Has(h.gen.nodeDir + "\\QWKDOOR.BAT"));
}

}  // namespace
}  // namespace qln
