// download_scanner_test.cpp - the scan engine and the packet writer with only a file system.
//
// The BBS-written sample base and bases built from the format's tables are
// walked into a PacketWriter on a scratch drive, with no door: the packet's
// blocks and index records, and each conference's exported, personal and
// new pointer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <tuple>
#include <vector>

#include "bbsdata/bbs_fixture.h"
#include "common/mbf.h"
#include "common/text.h"
#include "door/download/packetwriter.h"
#include "door/download/scanner.h"
#include "platform/dosfs.h"
#include "support/layouts.h"

namespace qln {
namespace {

namespace fx = qln::fixture;

const std::string kSample = std::string(QLN_FIXTURES) + "/pcboard-sample";
const std::string kTagLine = "\xE3 \xFE Quillon 4.1 TAG";

// Takes the writer's buffers as the session would; a chosen write fails, the caller stops at a chosen message.
struct RecordingScan : ScanObserver {
  int written = 0;
  int failAt = 0;  // the nth write fails (0: none)
  int stopAt = 0;  // the caller stops after the nth message (0: never)
  std::vector<int32_t> unreadable;
  PacketOutput taken;
  void Unreadable(int, int32_t, int32_t block) override { unreadable.push_back(block); }
  bool Written(PacketWriter& w) override {
    ++written;
    PacketOutput& out = w.Output();
    for (auto [from, to] : {std::pair{&out.messages, &taken.messages},
                            {&out.conferenceIndex, &taken.conferenceIndex},
                            {&out.personalIndex, &taken.personalIndex}}) {
      *to += *from;
      from->clear();
    }
    return written != failAt;
  }
  bool StopAsked() override { return written == stopAt; }
};

// One message of a packet's message file, read by the format's offsets.
struct PacketEntry {
  int32_t block;
  std::string number;  // the number field, trimmed
  int conference;
  std::string text;  // the text blocks
};

std::vector<PacketEntry> ReadPacket(const std::string& file) {
  std::vector<PacketEntry> out;
  for (size_t at = 128; at + 128 <= file.size();) {
    const std::string h = file.substr(at, 128);
    const size_t blocks = size_t(std::atoi(h.substr(116, 6).c_str()));
    if (blocks == 0) break;
    std::string number = h.substr(1, 7);
    number.erase(number.find_last_not_of(' ') + 1);
    out.push_back({int32_t(at / 128 + 1), number, uint8_t(h[123]) | uint8_t(h[124]) << 8,
                   file.substr(at + 128, (blocks - 1) * 128)});
    at += blocks * 128;
  }
  return out;
}

// Opens a base of the drive and reads its header as the session's scan table shows it.
ConferenceScan OpenBase(const test::BbsTestDir& drive, const std::string& name, MessageBase& base) {
  ConferenceScan scan;
  std::string error;
  EXPECT_TRUE(MessageBase::ReadBaseHeader(*drive.fs, "C:\\" + name, &scan.header, &error)) << error;
  EXPECT_TRUE(base.Open(*drive.fs, "C:\\" + name, &error)) << error;
  scan.room = 100;
  scan.tag = "TAG";
  return scan;
}

// The BBS's own base: messages 1 (a password status, to SYSOP), 2 (to ALL),
// 3 (a group password, to ALL) and 4 (to ALL), all from SYSOP.
TEST(ScanEngine, BbsWrittenSampleIntoACallersAndAHubsPacket) {
  test::BbsTestDir drive;
  for (const char* f : {"TEST", "TEST.NDX"}) {
    std::ifstream in(kSample + "/" + f, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    ASSERT_FALSE(bytes.empty()) << "missing sample file " << kSample << "/" << f;
    drive.Put(f, bytes);
  }
  SelectionRules rules;
  rules.callerName = PadRight("SYSOP", 25);
  rules.includeAll = true;

  for (bool network : {false, true}) {
    SCOPED_TRACE(network ? "hub" : "caller");
    MessageBase base;
    ConferenceScan scan = OpenBase(drive, "TEST", base);
    scan.conference = 7;
    PacketLayout layout;
    layout.network = rules.network = network;
    layout.hostConference[7] = 42;
    PacketWriter writer(layout);
    writer.Start("FIRST");
    RecordingScan seen;
    const ConferenceScanResult r = RunConferenceScan(base, scan, rules, writer, seen);
    // 1 is addressed to the caller (its password does not keep it back), 3 is not.
    EXPECT_EQ(r.exported, 3);
    EXPECT_EQ(r.personal, 1);
    EXPECT_EQ(r.pointer, 4);
    EXPECT_TRUE(r.advanced);
    EXPECT_FALSE(r.stopped);
    EXPECT_TRUE(seen.unreadable.empty());

    const std::string& file = seen.taken.messages;
    ASSERT_EQ(file.size() % 128, 0u);
    EXPECT_EQ(file.substr(0, 128), PadRight("FIRST", 128));
    const std::vector<PacketEntry> sent = ReadPacket(file);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(int64_t(file.size()) / 128 + 1, writer.NextBlock());
    std::string index;
    for (size_t i = 0; i < sent.size(); ++i) {
      const char* number = network ? "42" : (const char*[]){"1", "2", "4"}[i];
      EXPECT_EQ(sent[i].number, number);
      EXPECT_EQ(sent[i].conference, 7);
      EXPECT_NE(sent[i].text.find(kTagLine), std::string::npos);
      index += fx::QwkIndexRecord(sent[i].block, 7);
    }
    // A hub's packet has no index files.
    EXPECT_EQ(seen.taken.conferenceIndex, network ? "" : index);
    EXPECT_EQ(seen.taken.personalIndex, network ? "" : fx::QwkIndexRecord(2, 7));
    EXPECT_EQ(file.substr(3 * 128 + 108, 8), "        ");  // message 2 refers to none
  }
}

// Messages 1..8 of conference 3: 1, 4 (private) and 8 to the caller, 2 and 6
// to ALL, 3 private to someone else, 5 from the caller, 7 deleted.
TEST(ScanEngine, PerConferenceResults) {
  const struct {
    const char* what;
    int32_t pointer, room;
    bool all, own;
    int stopAt, failAt;
    int32_t high, low;  // the header's numbers when damaged (0: as built)
    bool cut;           // message 8's blocks run past the end of the file
    int32_t exported, personal, newPointer;
    bool advanced, stopped;
  } cases[] = {
      {"from the start", 0, 100, false, false, 0, 0, 0, 0, false, 3, 3, 8, true, false},
      {"all and own messages too", 0, 100, true, true, 0, 0, 0, 0, false, 6, 3, 8, true, false},
      {"after the pointer", 4, 100, false, false, 0, 0, 0, 0, false, 1, 1, 8, true, false},
      {"an unreadable message is skipped: nothing taken, the pointer stays", 4, 100, false, false, 0, 0, 0, 0, true, 0,
       0, 4, false, false},
      {"the packet's room ends the walk", 0, 2, false, false, 0, 0, 0, 0, false, 2, 2, 4, true, true},
      {"the caller stops it", 0, 100, false, false, 1, 0, 0, 0, false, 1, 1, 1, true, true},
      {"a write fails", 0, 100, false, false, 0, 2, 0, 0, false, 2, 2, 4, true, true},
      {"a high number past the 16-bit index: only as far as taken", 0, 100, false, false, 0, 0, 300000000, 0, false, 3,
       3, 8, true, false},
      {"a damaged header walks nothing", 0, 100, false, false, 0, 0, 300000000, -2000000000, false, 0, 0, 0, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::BbsTestDir drive;
    fx::MessageBaseFiles files;
    for (auto [to, from, status] : {std::tuple{"JOHN CALLER", "MARY", ' '},
                                    {"ALL", "MARY", ' '},
                                    {"MARY", "PETE", '*'},
                                    {"JOHN CALLER", "MARY", '*'},
                                    {"MARY", "JOHN CALLER", ' '},
                                    {"ALL", "MARY", ' '},
                                    {"ALL", "MARY", ' '},
                                    {"JOHN CALLER", "MARY", ' '}}) {
      fx::StoredHeader h;
      h.to = to;
      h.from = from;
      h.status = status;
      files.Add(h, {"Text of the message."});
    }
    files.indexOverride[7] = 0;
    std::string messageFile = files.MessageFile();
    // Numbers beyond the fixture's exact range, through the codec.
    if (c.high) PutMbf(&messageFile[0], c.high);
    if (c.low) PutMbf(&messageFile[4], c.low);
    if (c.cut) messageFile.pop_back();
    drive.Put("CONF3", messageFile);
    drive.Put("CONF3.NDX", files.Index());

    MessageBase base;
    ConferenceScan scan = OpenBase(drive, "CONF3", base);
    scan.conference = 3;
    scan.pointer = c.pointer;
    scan.room = c.room;
    SelectionRules rules;
    rules.callerName = PadRight("JOHN CALLER", 25);
    rules.includeAll = c.all;
    rules.receiveOwn = c.own;
    PacketWriter writer;
    writer.Start("FIRST");
    RecordingScan seen;
    seen.stopAt = c.stopAt;
    seen.failAt = c.failAt;
    const ConferenceScanResult r = RunConferenceScan(base, scan, rules, writer, seen);
    EXPECT_EQ(r.exported, c.exported);
    EXPECT_EQ(r.personal, c.personal);
    EXPECT_EQ(r.pointer, c.newPointer);
    EXPECT_EQ(r.advanced, c.advanced);
    EXPECT_EQ(r.stopped, c.stopped);
    EXPECT_EQ(int(ReadPacket(seen.taken.messages).size()), c.exported);
    EXPECT_EQ(seen.taken.conferenceIndex.size(), 5u * size_t(c.exported));
    EXPECT_EQ(seen.unreadable, c.cut ? std::vector<int32_t>{files.BlockOf(7)} : std::vector<int32_t>{});
  }
}

}  // namespace
}  // namespace qln
