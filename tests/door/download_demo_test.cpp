// download_demo_test.cpp - a download on the generator's BBS, checked as a QWK reader reads it.
//
// The caller starts the door, types D, accepts the packet and starts the
// transfer. The packet files are then parsed independently of the door's own
// code (CONTROL.DAT lines, 128-byte message blocks, MBF index records) and
// compared with what the generator says it wrote.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "common/mbf.h"
#include "door/session/startup.h"
#include "support/harness.h"
#include "tools/gen/gen.h"

namespace qln {
namespace {

using test::DoorHarness;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// One message as a reader finds it in MESSAGES.DAT.
struct QwkMessage {
  int32_t block = 0;
  char status = 0;
  int number = 0, reference = 0, conference = 0;
  std::string date, time, to, from, subject, text;
};

// Parses MESSAGES.DAT strictly; every fault is a test failure.
std::vector<QwkMessage> ParseMessages(const std::string& file) {
  std::vector<QwkMessage> out;
  EXPECT_EQ(file.size() % 128, 0u);
  EXPECT_EQ(file.substr(0, 20), "Produced by Qmail...");
  size_t at = 128;
  while (at + 128 <= file.size()) {
    std::string h = file.substr(at, 128);
    QwkMessage m;
    m.block = int32_t(at / 128 + 1);
    m.status = h[0];
    m.number = std::atoi(h.substr(1, 7).c_str());
    m.date = h.substr(8, 8);
    m.time = h.substr(16, 5);
    m.to = Trim(h.substr(21, 25));
    m.from = Trim(h.substr(46, 25));
    m.subject = Trim(h.substr(71, 25));
    m.reference = std::atoi(h.substr(108, 8).c_str());
    int blocks = std::atoi(h.substr(116, 6).c_str());
    EXPECT_EQ(uint8_t(h[122]), 0xE1);
    m.conference = GetU16(&h[123]);
    EXPECT_GE(blocks, 2);
    if (blocks < 2 || at + size_t(blocks) * 128 > file.size()) {
      ADD_FAILURE() << "block count " << blocks << " at block " << m.block;
      break;
    }
    m.text = Trim(file.substr(at + 128, size_t(blocks - 1) * 128));
    out.push_back(m);
    at += size_t(blocks) * 128;
  }
  return out;
}

// The blocks an index file points at, with its conference bytes.
std::vector<std::pair<int32_t, int>> ParseIndex(const std::string& file) {
  EXPECT_EQ(file.size() % 5, 0u);
  std::vector<std::pair<int32_t, int>> out;
  for (size_t at = 0; at + 5 <= file.size(); at += 5)
    out.emplace_back(MbfToLong(file.substr(at, 4)), uint8_t(file[at + 4]));
  return out;
}

struct DemoBbs : DoorHarness {
  GenResult gen;
  DemoBbs() : DoorHarness(true, "c") {
    GenOptions o;
    o.dir = dir.path;
    o.conferences = 4;
    o.messages = 14;
    o.now = clock.Now();
    o.dataDir = std::string(QLN_SOURCE_DIR) + "/data";
    gen = GenerateBbs(o);
    EXPECT_TRUE(gen.ok) << gen.error;
    std::string info = Get(gen.nodeDir + "\\PCBOARD.SYS");
    info[125] = '0';  // no port: the harness's line is the caller's
    Put(gen.nodeDir + "\\PCBOARD.SYS", info);
    fs->ChangeDir(gen.homeDos);
  }
  std::string Work(const std::string& name) { return Get(gen.workDir + "\\" + name); }
};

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
  EXPECT_NE(sent.find("(C)hange protocol, (G)oodbye after d/l, (A)bort, (ENTER)=Start transfer? "),
            std::string::npos);

  // CONTROL.DAT names every listed conference.
  std::vector<std::string> control = Lines(h.Work("control.dat"));
  ASSERT_GE(control.size(), 11 + 2 * list.size() + 3);
  EXPECT_EQ(control[4], "00001," + d.s.PacketName);
  EXPECT_EQ(control[6], d.s.CallerName);
  EXPECT_EQ(std::atoi(control[10].c_str()), int(list.size()) - 1);
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(std::atoi(control[11 + 2 * i].c_str()), list[i]);
    EXPECT_EQ(Trim(control[12 + 2 * i]), h.gen.conferences[size_t(list[i])].name);
  }

  // The messages the caller should get, from what the generator wrote.
  std::map<std::pair<int, int>, const GenMessage*> expected;
  for (const GenMessage& m : h.gen.messages) {
    const GenConference& c = h.gen.conferences[size_t(m.conference)];
    bool listed = std::find(list.begin(), list.end(), m.conference) != list.end();
    if (!listed || !d.t.ConferenceFlagged[m.conference] || m.deleted) continue;
    if (m.number <= std::min(before[m.conference], c.high)) continue;
    bool personal = m.toCaller || (m.fromCaller && d.s.ReceiveOwnMessages == -1 && !m.toAll);
    bool take = m.toCaller || (!d.s.OnlyMessagesToYou &&
                               (m.toAll ? d.s.IncludeMailToAll == -1
                                        : (m.fromCaller ? d.s.ReceiveOwnMessages == -1 : true)));
    if (take && m.isPrivate && !personal) take = false;
    if (take) expected[{m.conference, m.number}] = &m;
  }
  ASSERT_FALSE(expected.empty());

  std::vector<QwkMessage> got = ParseMessages(h.Work("messages.dat"));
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
  for (auto [block, conf] : ParseIndex(h.Work("personal.ndx"))) {
    ASSERT_TRUE(byBlock.count(block));
    const QwkMessage& m = *byBlock[block];
    EXPECT_TRUE(m.to == h.gen.callerName || m.from == h.gen.callerName) << m.number;
    EXPECT_EQ(conf, m.conference);
  }

  // The pointer file holds the pointers from before the scan; the live ones moved on.
  std::string ptr = h.Work("quilon.ptr");
  ASSERT_EQ(ptr.size(), 4 * h.gen.conferences.size());
  for (size_t c = 0; c < h.gen.conferences.size(); ++c) {
    EXPECT_EQ(GetI32(&ptr[4 * c]), before[c]);
    bool scanned = std::any_of(got.begin(), got.end(), [c](const QwkMessage& m) { return m.conference == int(c); });
    if (scanned) {
      EXPECT_EQ(d.t.LastReadPointers[c], h.gen.conferences[c].high);
    }
  }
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
    if (answers[0] == 'N') h.lineScript = {"N\r"};
    else h.lineScript = {"Y\r", "A\r"};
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
