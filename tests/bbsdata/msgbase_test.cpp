// msgbase_test.cpp - the message base reader against real and damaged bases, and the locked append.
#include "common/msgbase.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>

#include "bbs_fixture.h"
#include "common/mbf.h"
#include "common/text.h"
#include "support/faults.h"
#include "support/run.h"

namespace qln {
namespace {

using test::BbsTestDir;

const std::string kSample = std::string(QLN_FIXTURES) + "/pcboard-sample";

// Copies the BBS-written sample base into the scratch drive as C:\TEST.
void CopySample(BbsTestDir& dir) {
  for (const char* f : {"TEST", "TEST.NDX"}) {
    std::ifstream in(kSample + "/" + f, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    ASSERT_FALSE(bytes.empty()) << "missing sample file " << kSample << "/" << f;
    dir.Put(f, bytes);
  }
}

// What a consistency check of a whole base found.
struct BaseCheck {
  std::string fault;  // empty when header, index and blocks agree
  int messages = 0;
  std::set<std::string> subjects;
};

BaseCheck Fault(std::string what) {
  BaseCheck c;
  c.fault = std::move(what);
  return c;
}

// Every index record up to high must point at a header of its own number that lies inside the file.
BaseCheck CheckBase(const DosFs& fs, const std::string& name) {
  BaseCheck out;
  MessageBase mb;
  std::string err;
  if (!mb.Open(fs, name, &err)) return Fault(err);
  std::string raw;
  DosFile::ReadWhole(fs, name, &raw);
  int64_t blocks = (int64_t(raw.size()) + 127) / 128;
  const BaseHeader& h = mb.Header();
  for (int32_t r = 1; r <= mb.LastRecord(); ++r) {
    int32_t b = mb.ReadIndexEntry(r);
    if (b == 0) continue;
    MessageHeader m;
    if (!mb.ReadMessageHeader(b, &m)) return Fault("index record " + std::to_string(r) + " points outside the file");
    if (m.Number() != h.LowMessageNumber + r - 1)
      return Fault("record " + std::to_string(r) + " holds message " + std::to_string(m.Number()));
    if (m.BlockCount() < 1 || b + m.BlockCount() - 1 > blocks)
      return Fault("message " + std::to_string(m.Number()) + " runs past the end");
    ++out.messages;
    out.subjects.insert(TrimRight(m.Subject()));
  }
  return out;
}

int AppendSome(const DosFs& fs, const std::string& name, const std::string& tag, int count) {
  MessageBase mb;
  std::string err;
  if (!mb.Open(fs, name, &err)) return 0;
  int done = 0;
  for (int i = 0; i < count; ++i) {
    MessageHeader h =
        MessageHeader::Make(' ', 0, "12-22-26", "12:00", "ALL", tag, tag + "-" + std::to_string(i), false);
    std::string text = "Line of " + tag + "\xE3" + std::string(size_t(i % 300), 'x') + "\xE3";
    int32_t n = 0;
    if (mb.AppendMessage(&h, text, &n, &err)) ++done;
  }
  return done;
}

// Opened for reading and writing, and to read only (the scan's open, whose
// index opens at the first record asked for), the base reads the same.
TEST(MessageBase, ReadsTheBbsWrittenSampleWithEveryField) {
  for (const bool toRead : {false, true}) {
    SCOPED_TRACE(toRead ? "OpenToRead" : "Open");
    BbsTestDir dir;
    CopySample(dir);
    MessageBase mb;
    std::string err;
    ASSERT_TRUE(toRead ? mb.OpenToRead(*dir.fs, "C:\\TEST", &err) : mb.Open(*dir.fs, "C:\\TEST", &err)) << err;
    EXPECT_EQ(mb.Header().HighMessageNumber, 4);
    EXPECT_EQ(mb.Header().LowMessageNumber, 1);
    EXPECT_EQ(mb.Header().ActiveMessageCount, 4);
    EXPECT_EQ(mb.Header().fourthCounter, (std::array<uint8_t, 4>{0x00, 0x00, 0x80, 0xA0}));

    struct Want {
      int32_t block;
      char status;
      int32_t ref;
      std::string time, to, subject, text;
    };
    const Want want[] = {
        {2, '%', 0, "22:20", "SYSOP", "Test", "Test Message\xE3"},
        {4, ' ', 0, "22:20", "ALL", "Public Message", "Hello World!\xE3"},
        {6, '$', 0, "22:21", "ALL", "Another message", "GroupPW needed.\xE3"},
        {8, ' ', 2, "22:22", "ALL", "Public Message", "Reply Msg\xE3"},
    };
    for (int r = 1; r <= 4; ++r) {
      const Want& w = want[r - 1];
      SCOPED_TRACE(r);
      ASSERT_EQ(mb.ReadIndexEntry(r), w.block);
      MessageHeader h;
      ASSERT_TRUE(mb.ReadMessageHeader(w.block, &h));
      EXPECT_EQ(h.Status(), w.status);
      EXPECT_EQ(h.Number(), r);
      EXPECT_EQ(h.ReferenceNumber(), w.ref);
      EXPECT_EQ(h.BlockCount(), 2);
      EXPECT_EQ(h.Date(), "04-05-24");
      EXPECT_EQ(h.Time(), w.time);
      EXPECT_EQ(TrimRight(h.To()), w.to);
      EXPECT_EQ(TrimRight(h.From()), "SYSOP");
      EXPECT_EQ(TrimRight(h.Subject()), w.subject);
      EXPECT_TRUE(h.Active());
      EXPECT_EQ(h.raw[122], 0);  // the BBS leaves NUL bytes here
      std::string text = mb.ReadMessageText(w.block, h.BlockCount());
      ASSERT_EQ(text.size(), 128u);
      EXPECT_EQ(TrimRight(text), w.text);
    }
    EXPECT_EQ(mb.ReadIndexEntry(5), 0);     // pre-formatted, unused
    EXPECT_EQ(mb.ReadIndexEntry(4097), 0);  // past the end of the index
  }
}

// To read only: a missing base fails with its name, the index is found
// beside it in any case, a missing index walks as empty.
TEST(MessageBase, OpenToReadWithoutFileOrIndex) {
  BbsTestDir dir;
  CopySample(dir);
  MessageBase mb;
  std::string err;
  EXPECT_FALSE(mb.OpenToRead(*dir.fs, "C:\\NONE", &err));
  EXPECT_NE(err.find("C:\\NONE"), std::string::npos) << err;
  EXPECT_FALSE(mb.IsOpen());
  std::filesystem::rename(dir.Host("TEST.NDX"), dir.Host("Test.ndx"));  // found in any case
  ASSERT_TRUE(mb.OpenToRead(*dir.fs, "C:\\TEST", &err)) << err;
  EXPECT_EQ(mb.ReadIndexEntry(1), 2);
  std::filesystem::remove(dir.Host("Test.ndx"));
  ASSERT_TRUE(mb.OpenToRead(*dir.fs, "C:\\TEST", &err)) << err;
  EXPECT_EQ(mb.Header().HighMessageNumber, 4);
  EXPECT_EQ(mb.ReadIndexEntry(1), 0);
  EXPECT_EQ(mb.FindMessage(2), 0);
}

TEST(MessageBase, AppendToTheSampleKeepsItsFormat) {
  BbsTestDir dir;
  CopySample(dir);
  std::string before = dir.Get("TEST");
  MessageBase mb;
  std::string err;
  ASSERT_TRUE(mb.Open(*dir.fs, "C:\\TEST", &err));
  MessageHeader h = MessageHeader::Make(' ', 4, "12-22-26", "12:34", "SYSOP", "JOHN DOE", "Re: Public Message", true);
  int32_t n = 0;
  ASSERT_TRUE(mb.AppendMessage(&h, std::string(130, 'a'), &n, &err)) << err;
  EXPECT_EQ(n, 5);
  std::string after = dir.Get("TEST");
  ASSERT_EQ(after.size(), 1152u + 3 * 128);
  EXPECT_EQ(dir.Get("TEST.NDX").size(), 16384u);                       // pre-formatted index not grown
  EXPECT_EQ(after.substr(12, 4), std::string("\x00\x00\x80\xA0", 4));  // fourth counter untouched
  EXPECT_EQ(after.substr(16, 6), "      ");
  EXPECT_EQ(after.substr(22, 106), before.substr(22, 106));
  EXPECT_EQ(after.substr(128, 1024), before.substr(128, 1024));  // old messages untouched
  EXPECT_EQ(MbfToLong(after.substr(0, 4)), 5);
  EXPECT_EQ(MbfToLong(after.substr(8, 4)), 5);

  MessageBase again;
  ASSERT_TRUE(again.Open(*dir.fs, "C:\\TEST", &err));
  ASSERT_EQ(again.ReadIndexEntry(5), 10);
  MessageHeader got;
  ASSERT_TRUE(again.ReadMessageHeader(10, &got));
  EXPECT_EQ(got.Number(), 5);
  EXPECT_EQ(got.BlockCount(), 3);
  EXPECT_EQ(got.ReferenceNumber(), 4);
  EXPECT_TRUE(got.Echoed());
  EXPECT_EQ(again.ReadMessageText(10, 3), std::string(130, 'a') + std::string(126, ' '));
}

TEST(MessageBase, WalkStartsAfterThePointer) {
  struct Case {
    int32_t pointer, low, first;
  };
  const Case cases[] = {
      {4, 1, 5},                         // pointer at high: past the last record
      {0, 1, 1},                         // nothing read yet
      {-7, 1, 1},                        // below low: record 1
      {50, 101, 1},                      // below a packed base's low
      {150, 101, 51},    {0, 40000, 1},  // far below a high low: never wraps into the middle of the base
      {32767, 1, 32768},                 // at the high number of a full base: past its last record
  };
  for (const auto& c : cases)
    EXPECT_EQ(MessageBase::FirstRecordAfter(c.pointer, c.low), c.first) << c.pointer << " " << c.low;
}

TEST(MessageBase, DamagedBasesReadWithoutCrossingTheFileEnd) {
  BbsTestDir dir;
  std::string err;
  // A base of two messages, then damaged in several ways.
  ASSERT_TRUE(MessageBase::Create(*dir.fs, "C:\\DMG", &err));
  ASSERT_EQ(AppendSome(*dir.fs, "C:\\DMG", "A", 2), 2);
  std::string base = dir.Get("DMG");
  std::string ndx = dir.Get("DMG.NDX");
  // Record 1 deleted (negative), record 2's header claims 200 blocks.
  PutMbf(&ndx[0], -2);
  base[128 * 3 + 9] = char(200);
  dir.Put("DMG", base);
  dir.Put("DMG.NDX", ndx.substr(0, 8));  // index cut after two records
  MessageBase mb;
  ASSERT_TRUE(mb.Open(*dir.fs, "C:\\DMG", &err));
  EXPECT_EQ(mb.ReadIndexEntry(1), 0);
  int32_t b = mb.ReadIndexEntry(2);
  ASSERT_EQ(b, 4);
  EXPECT_EQ(mb.ReadIndexEntry(3), 0);
  MessageHeader h;
  EXPECT_FALSE(mb.ReadMessageHeader(b, &h));  // its 200 blocks run past the end: not a message
  EXPECT_EQ(mb.ReadMessageText(b, 200).size(), base.size() - 4 * 128);  // a text read stops at the end
  EXPECT_EQ(mb.ReadMessageText(b, 0), "");                              // a block count of 0 is not a message
  EXPECT_FALSE(mb.ReadMessageHeader(1, &h));                            // the base header is no message
  EXPECT_FALSE(mb.ReadMessageHeader(9999, &h));
  mb.Close();

  // A base cut inside its header reads as empty; an append still works and skips nothing it needs.
  dir.Put("CUT", std::string("\x00\x00\x00\x81", 4));
  BaseHeader bh;
  ASSERT_TRUE(MessageBase::ReadBaseHeader(*dir.fs, "C:\\CUT", &bh, &err));
  EXPECT_EQ(bh.HighMessageNumber, 1);
  EXPECT_EQ(bh.LowMessageNumber, 0);
  EXPECT_FALSE(MessageBase::ReadBaseHeader(*dir.fs, "C:\\NOPE", &bh, &err));
  EXPECT_NE(err.find("NOPE"), std::string::npos);

  // Counters that make no sense keep a walk inside the index's 16-bit positions.
  struct Span {
    int32_t high, low, last;
  };
  const Span spans[] = {{2147483520, 1, 32767}, {2147483520, -2147483520, 32767}, {5, 10, 0}, {40, 1, 40}};
  for (const auto& s : spans) {
    std::string head = base;
    PutMbf(&head[0], s.high);
    PutMbf(&head[4], s.low);
    dir.Put("SPAN", head);
    MessageBase span;
    ASSERT_TRUE(span.Open(*dir.fs, "C:\\SPAN", &err));
    ASSERT_EQ(span.Header().HighMessageNumber, s.high);
    EXPECT_EQ(span.LastRecord(), s.last) << s.high << " " << s.low;
    EXPECT_EQ(span.FindMessage(s.high), 0);
  }
}

TEST(MessageBase, AppendCutsAPartialTailAndCreatesAMissingIndex) {
  BbsTestDir dir;
  std::string err;
  ASSERT_TRUE(MessageBase::Create(*dir.fs, "C:\\TAIL", &err));
  ASSERT_EQ(AppendSome(*dir.fs, "C:\\TAIL", "A", 1), 1);
  std::string base = dir.Get("TAIL");
  dir.Put("TAIL", base + std::string(50, 'z'));  // a stopped append's partial block
  std::filesystem::remove(dir.Host("TAIL.NDX"));
  ASSERT_EQ(AppendSome(*dir.fs, "C:\\TAIL", "B", 1), 1);
  std::string now = dir.Get("TAIL");
  EXPECT_EQ(now.size() % 128, 0u);
  EXPECT_EQ(now.compare(16, base.size() - 16, base, 16), 0);  // message 1's blocks as they were
  EXPECT_EQ(now.find('z'), std::string::npos);                // the partial block is gone
  EXPECT_EQ(dir.Get("TAIL.NDX").size(), 4096u);               // one pre-formatted block
  BaseCheck c = CheckBase(*dir.fs, "C:\\TAIL");
  EXPECT_EQ(c.fault, "");
  EXPECT_EQ(c.messages, 1);  // message 1's index went with the old index file
  EXPECT_TRUE(c.subjects.count("B-0"));
}

TEST(MessageBase, AppendWaitsForTheLockThenGivesUpWritingNothing) {
  BbsTestDir dir;
  std::string err;
  ASSERT_TRUE(MessageBase::Create(*dir.fs, "C:\\LCK", &err));
  std::string before = dir.Get("LCK");
  DosFile other;  // another node inside its append
  ASSERT_TRUE(other.Open(*dir.fs, "C:\\LCK", DosOpenMode::ReadWrite));
  ASSERT_TRUE(other.LockRange(16, 6, 100));
  MessageBase mb;
  ASSERT_TRUE(mb.Open(*dir.fs, "C:\\LCK", &err));
  MessageHeader h = MessageHeader::Make(' ', 0, "12-22-26", "12:00", "ALL", "X", "Y", false);
  int32_t n = 0;
  EXPECT_FALSE(mb.AppendMessage(&h, "text", &n, &err, 200));
  EXPECT_NE(err.find("locked"), std::string::npos);
  EXPECT_EQ(dir.Get("LCK"), before);
  other.UnlockRange(16, 6);
  EXPECT_TRUE(mb.AppendMessage(&h, "text", &n, &err, 200)) << err;
  EXPECT_EQ(n, 1);
}

TEST(MessageBase, AppendStopsWhereTheHeaderCanNoLongerHoldTheNumber) {
  BbsTestDir dir;
  std::string err;
  ASSERT_TRUE(MessageBase::Create(*dir.fs, "C:\\BIG", &err));
  std::string base = dir.Get("BIG");
  PutMbf(&base[0], 16777215);  // high: the next numbers are 2^24, then 2^24 + 1
  PutMbf(&base[4], 16777200);
  dir.Put("BIG", base);
  MessageBase mb;
  ASSERT_TRUE(mb.Open(*dir.fs, "C:\\BIG", &err));
  MessageHeader h = MessageHeader::Make(' ', 0, "12-22-26", "12:00", "ALL", "X", "Y", false);
  int32_t n = 0;
  ASSERT_TRUE(mb.AppendMessage(&h, "one", &n, &err)) << err;
  EXPECT_EQ(n, 16777216);
  std::string before = dir.Get("BIG");
  EXPECT_FALSE(mb.AppendMessage(&h, "two", &n, &err));
  EXPECT_NE(err.find("no message number left"), std::string::npos) << err;
  EXPECT_EQ(dir.Get("BIG"), before);
  BaseCheck c = CheckBase(*dir.fs, "C:\\BIG");
  EXPECT_EQ(c.fault, "");
  EXPECT_EQ(c.messages, 1);
}

TEST(MessageBase, TwoProcessesAppendingAtOnceLoseNothing) {
  BbsTestDir dir;
  std::string err;
  ASSERT_TRUE(MessageBase::Create(*dir.fs, "C:\\TWO", &err));
  constexpr int kEach = 150;
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    kids[k] = fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] == 0) _exit(AppendSome(*dir.fs, "C:\\TWO", k ? "B" : "A", kEach) == kEach ? 0 : 1);
  }
  for (pid_t p : kids) {
    int st = 0;
    waitpid(p, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  BaseCheck c = CheckBase(*dir.fs, "C:\\TWO");
  EXPECT_EQ(c.fault, "");
  EXPECT_EQ(c.messages, 2 * kEach);
  EXPECT_EQ(c.subjects.size(), size_t(2 * kEach));
  BaseHeader h;
  ASSERT_TRUE(MessageBase::ReadBaseHeader(*dir.fs, "C:\\TWO", &h, &err));
  EXPECT_EQ(h.HighMessageNumber, 2 * kEach);
  EXPECT_EQ(h.ActiveMessageCount, 2 * kEach);
  EXPECT_EQ(dir.Get("TWO").substr(16, 6), "      ");
}

TEST(MessageBase, AppenderKilledAnywhereLeavesAConsistentBase) {
  BbsTestDir dir;
  std::string err;
  ASSERT_TRUE(MessageBase::Create(*dir.fs, "C:\\KILL", &err));
  std::mt19937 rnd(7);
  const int trials = test::FaultTrials(25);
  for (int round = 0; round < trials; ++round) {
    pid_t kid = fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) {
      AppendSome(*dir.fs, "C:\\KILL", "K" + std::to_string(round), 1000000);
      _exit(0);
    }
    usleep(useconds_t(500 + rnd() % 4000));
    kill(kid, SIGKILL);
    waitpid(kid, nullptr, 0);
    BaseCheck c = CheckBase(*dir.fs, "C:\\KILL");
    ASSERT_EQ(c.fault, "") << "round " << round;
    BaseHeader h;
    ASSERT_TRUE(MessageBase::ReadBaseHeader(*dir.fs, "C:\\KILL", &h, &err));
    ASSERT_EQ(c.messages, h.HighMessageNumber) << "round " << round;
    // The next append takes the next number, past whatever the killed one left.
    MessageBase mb;
    ASSERT_TRUE(mb.Open(*dir.fs, "C:\\KILL", &err));
    MessageHeader m =
        MessageHeader::Make(' ', 0, "12-22-26", "12:00", "ALL", "P", "after" + std::to_string(round), false);
    int32_t n = 0;
    ASSERT_TRUE(mb.AppendMessage(&m, "t", &n, &err, 1000)) << err;
    EXPECT_EQ(n, h.HighMessageNumber + 1);
  }
  BaseCheck c = CheckBase(*dir.fs, "C:\\KILL");
  EXPECT_EQ(c.fault, "");
  int lost = 0;
  for (int round = 0; round < trials; ++round) {
    const bool there = c.subjects.count("after" + std::to_string(round)) > 0;
    EXPECT_TRUE(there);
    lost += !there;
  }
  test::FaultFigures("an appender killed anywhere, then the next append", trials, lost, 0);
}

}  // namespace
}  // namespace qln

namespace qln {
namespace {

TEST(MessageBaseLister, ShowsHeaderFieldsAndTextLines) {
  const test::RunResult r = test::RunArgs({QLN_BINARY_DIR "/tools/qlnmsg", std::string(kSample) + "/TEST"});
  const std::string& out = r.out;
  EXPECT_EQ(r.status, 0) << out;
  EXPECT_NE(out.find("High message 4  Low message 1  Active 4  Fourth counter 00 00 80 A0"), std::string::npos) << out;
  EXPECT_NE(out.find("#4  block 8  blocks 2  status ' '  ref 2  04-05-24 22:22"), std::string::npos) << out;
  EXPECT_NE(out.find("  Subject: Another message\n    GroupPW needed.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n4 message(s)\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace qln

namespace qln {
namespace {

// A walk by block counts from block 2, as the rebuild tool walks: the subjects
// met, and whether the last message ends exactly at the end of the file.
struct BlockWalk {
  std::vector<std::string> subjects;
  bool endsClean = false;
};
BlockWalk WalkByBlocks(const std::string& raw) {
  BlockWalk w;
  size_t pos = 128;
  while (pos + 128 <= raw.size()) {
    const size_t blocks = uint8_t(raw[pos + 9]);
    if (blocks == 0 || pos + blocks * 128 > raw.size()) return w;
    w.subjects.push_back(TrimRight(raw.substr(pos + 83, 25)));
    pos += blocks * 128;
  }
  w.endsClean = pos == raw.size();
  return w;
}

// One message's blocks as an append writes them, numbered n, of the given block count claim.
std::string RawMessage(int32_t n, const std::string& subject, int claimedBlocks, int writtenTextBlocks) {
  MessageHeader h = MessageHeader::Make(' ', 0, "12-22-26", "12:00", "ALL", "X", subject, false);
  PutMbf(h.raw.data() + 1, n);
  h.raw[9] = uint8_t(claimedBlocks);
  return std::string(reinterpret_cast<const char*>(h.raw.data()), 128) +
         std::string(size_t(writtenTextBlocks) * 128, 't');
}

// What a stopped append leaves after the counted messages is cut off before
// the next append; blocks that the base may count are never touched.
TEST(MessageBase, AppendRepairsTheTailAStoppedAppendLeft) {
  struct Case {
    const char* what;
    std::string tail;
    std::vector<std::string> keptSubjects;  // of the tail, in the block walk afterwards
  } cases[] = {
      {"a partial block", std::string(50, 'z'), {}},
      {"a header claiming more blocks than were written", RawMessage(3, "torn", 5, 2), {}},
      {"a whole message never counted (numbered above high)", RawMessage(3, "uncounted", 2, 1), {}},
      {"an uncounted message, then a partial block", RawMessage(3, "uncounted", 2, 1) + "zz", {}},
      {"an older message kept after the newest (not ours to judge)", RawMessage(1, "older", 2, 1), {"older"}},
  };
  for (const Case& c : cases) {
    BbsTestDir dir;
    std::string err;
    ASSERT_TRUE(MessageBase::Create(*dir.fs, "C:\\REP", &err));
    ASSERT_EQ(AppendSome(*dir.fs, "C:\\REP", "A", 2), 2);
    dir.Put("REP", dir.Get("REP") + c.tail);
    ASSERT_EQ(AppendSome(*dir.fs, "C:\\REP", "B", 1), 1) << c.what;
    const BlockWalk w = WalkByBlocks(dir.Get("REP"));
    std::vector<std::string> want = {"A-0", "A-1"};
    want.insert(want.end(), c.keptSubjects.begin(), c.keptSubjects.end());
    want.push_back("B-0");
    EXPECT_EQ(w.subjects, want) << c.what;
    EXPECT_TRUE(w.endsClean) << c.what;
    BaseCheck check = CheckBase(*dir.fs, "C:\\REP");
    EXPECT_EQ(check.fault, "") << c.what;
    EXPECT_EQ(check.messages, 3) << c.what;
  }
}

// A file-size limit stops the writes part-way: each failed append leaves both
// files byte for byte as they were, and says why.
TEST(MessageBase, AppendThatFailsPartWayPutsTheFilesBack) {
  BbsTestDir dir;
  std::string err;
  ASSERT_TRUE(MessageBase::Create(*dir.fs, "C:\\FULL", &err));
  ASSERT_EQ(AppendSome(*dir.fs, "C:\\FULL", "A", 3), 3);
  pid_t kid = fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {rlim_t(dir.Get("FULL").size() + 20 * 128), rlim_t(dir.Get("FULL").size() + 20 * 128)};
    setrlimit(RLIMIT_FSIZE, &lim);
    MessageBase mb;
    if (!mb.Open(*dir.fs, "C:\\FULL", &err)) _exit(2);
    int failures = 0;
    for (int i = 0; i < 40; ++i) {
      const std::string before = dir.Get("FULL"), beforeNdx = dir.Get("FULL.NDX");
      MessageHeader h = MessageHeader::Make(' ', 0, "12-22-26", "12:00", "ALL", "X", "F-" + std::to_string(i), false);
      if (mb.AppendMessage(&h, std::string(size_t(128 * (3 + i % 4) - 7), 'm'), nullptr, &err)) continue;
      if (mb.LastFault() != AppendFault::Io || mb.LastErrno() != EFBIG) _exit(3);
      if (dir.Get("FULL") != before || dir.Get("FULL.NDX") != beforeNdx) _exit(4);
      ++failures;
    }
    _exit(failures > 0 ? 0 : 5);
  }
  int st = 0;
  waitpid(kid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  const BlockWalk w = WalkByBlocks(dir.Get("FULL"));
  EXPECT_TRUE(w.endsClean);
  BaseCheck check = CheckBase(*dir.fs, "C:\\FULL");
  EXPECT_EQ(check.fault, "");
  EXPECT_EQ(size_t(check.messages), w.subjects.size());
  EXPECT_EQ(dir.Get("FULL").substr(16, 6), "      ");
}

// A damaged high number far below zero is refused like one past 2^24.
TEST(MessageBase, AppendRefusesAHighNumberBelowTheSinglesExactRange) {
  struct Case {
    int32_t high, low;
    bool stored;
  } cases[] = {
      {-20000000, -20000010, false}, {-16777216, -16777220, true},  // -2^24 itself is exact
  };
  for (const Case& c : cases) {
    BbsTestDir dir;
    std::string err;
    ASSERT_TRUE(MessageBase::Create(*dir.fs, "C:\\NEG", &err));
    std::string base = dir.Get("NEG");
    PutMbf(&base[0], c.high);
    PutMbf(&base[4], c.low);
    dir.Put("NEG", base);
    MessageBase mb;
    ASSERT_TRUE(mb.Open(*dir.fs, "C:\\NEG", &err));
    MessageHeader h = MessageHeader::Make(' ', 0, "12-22-26", "12:00", "ALL", "X", "Y", false);
    int32_t n = 0;
    EXPECT_EQ(mb.AppendMessage(&h, "text", &n, &err), c.stored) << c.high;
    if (c.stored) {
      EXPECT_EQ(n, c.high + 1);
    } else {
      EXPECT_EQ(mb.LastFault(), AppendFault::NoNumber);
      EXPECT_EQ(dir.Get("NEG"), base);
    }
  }
}

}  // namespace
}  // namespace qln
