// qlncrc2: the values of every stored message in conference order, the screen, the failures.
// Conference files and the expected values come from the layout builders, not the programs.
#include "crcmaint/rebuild.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "common/dupstorelock.h"
#include "common/text.h"
#include "platform/dosfile.h"
#include "platform/dosfs.h"
#include "support/layouts.h"

namespace qln {
namespace {

// A message file by hand: base header, then each message with its block count and text blocks.
std::string MessageFile(const std::vector<std::string>& texts) {
  std::string f(128, '\0');
  for (const std::string& t : texts) {
    std::string h(128, ' ');
    h[9] = char(t.size() / 128 + 1);
    f += h + t;
  }
  return f;
}

std::string Blocks(int n, char fill) { return std::string(size_t(n) * 128, fill); }

class RebuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qln-crc-XXXXXX";
    root_ = mkdtemp(tmpl);
    std::filesystem::create_directories(root_ + "/PCB");
    std::filesystem::create_directories(root_ + "/MSGS");
    char cwd[4096];
    std::string error;
    fs_ = std::make_unique<DosFs>(DriveMap::Parse(("C=" + root_).c_str(), getcwd(cwd, sizeof cwd), &error),
                                  std::string(cwd));
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void Put(const std::string& rel, const std::string& bytes) {
    std::ofstream(root_ + "/" + rel, std::ios::binary) << bytes;
  }
  std::string Get(const std::string& rel) {
    std::ifstream in(root_ + "/" + rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Conferences(const std::vector<std::pair<std::string, std::string>>& pathAndName) {
    std::vector<fixture::ConferenceRecord> recs;
    for (const auto& [path, name] : pathAndName) {
      fixture::ConferenceRecord r;
      r.messageFile = path;
      r.name = name;
      recs.push_back(r);
    }
    Put("PCB/QLCONF.@@@", fixture::ConferenceFile(recs));
  }
  int Run(int storeWaitMs = 30000) {
    screen_.clear();
    errors_.clear();
    run_ = CrcRebuild{};
    run_.storeWaitMs = storeWaitMs;
    run_.write = [this](std::string_view s) {
      screen_ += s;
      if (onWrite_) onWrite_();
    };
    run_.warn = [this](std::string_view s) { errors_ += std::string(s) + "\n"; };
    return RunCrcRebuild(*fs_, "C:\\PCB", "C:\\QlnCrc.DAT", &run_);
  }

  std::string root_;
  std::unique_ptr<DosFs> fs_;
  CrcRebuild run_;
  std::string screen_, errors_;    // standard output, standard error
  std::function<void()> onWrite_;  // runs at each screen write, in the middle of a run
};

TEST_F(RebuildTest, WritesEveryMessageInConferenceOrderAndShowsTheCount) {
  const std::vector<std::string> first = {Blocks(1, 'a'), Blocks(3, 'b')};
  const std::vector<std::string> third = {Blocks(1, 'c'), "", Blocks(2, 'd'), Blocks(1, 'e'), Blocks(254, 'f')};
  Put("MSGS/ONE", MessageFile(first));
  Put("MSGS/TWO", MessageFile({}));
  Put("MSGS/THREE", MessageFile(third));
  Conferences({{"C:\\MSGS\\ONE", "Main Board"}, {"C:\\MSGS\\TWO", "Empty"}, {"C:\\MSGS\\THREE", "Third"}});
  ASSERT_EQ(Run(), 0) << run_.error;

  std::string want;
  for (const auto& t : first) want += fixture::Le32(fixture::Crc32(t));
  for (const auto& t : third) want += fixture::Le32(fixture::Crc32(t));
  EXPECT_EQ(Get("QlnCrc.DAT"), want);
  EXPECT_EQ(run_.processed, 7);
  EXPECT_EQ(screen_,
            "\x1b[2J\x1b[H"
            "\x1b[10;20H\x1b[1;33;40mProcessing: \x1b[1;37;41mMain Board               \x1b[0m"
            "\x1b[10;20H\x1b[1;33;40mProcessing: \x1b[1;37;41mEmpty                    \x1b[0m"
            "\x1b[10;20H\x1b[1;33;40mProcessing: \x1b[1;37;41mThird                    \x1b[0m"
            "\nMesages Processed: 7 \n");

  // Twice gives the same bytes; an older, longer file keeps its tail.
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(Get("QlnCrc.DAT"), want);
  const std::string tail = U32Bytes(1) + U32Bytes(2) + U32Bytes(3);
  Put("QlnCrc.DAT", std::string(want.size(), 'z') + tail);
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(Get("QlnCrc.DAT"), want + tail);
}

// A node holds QlnCrc.DAT's lock while it looks up and records a reply. A
// lock kept past the wait leaves the file as it was; otherwise the rebuild
// holds the lock itself from before the walk until the new file is in place,
// so no reply is recorded meanwhile into the file it replaces.
TEST_F(RebuildTest, HoldsTheStoresLockFromTheWalkToTheNewFile) {
  Put("MSGS/ONE", MessageFile({Blocks(1, 'a')}));
  Put("MSGS/TWO", MessageFile({Blocks(2, 'b')}));
  Conferences({{"C:\\MSGS\\ONE", "One"}, {"C:\\MSGS\\TWO", "Two"}});
  Put("QlnCrc.DAT", "old!");
  DosFile node;
  ASSERT_TRUE(node.OpenHost(root_ + "/QlnCrc.DAT", DosOpenMode::ReadWrite));
  ASSERT_TRUE(node.LockRange(kDupStoreLockByte, 1, 0));
  EXPECT_EQ(Run(0), 1);
  EXPECT_NE(run_.error.find("C:\\QlnCrc.DAT stays locked by a node storing replies"), std::string::npos) << run_.error;
  EXPECT_EQ(Get("QlnCrc.DAT"), "old!");

  node.UnlockRange(kDupStoreLockByte, 1);
  int writes = 0, nodeLocked = 0;
  onWrite_ = [&] {
    ++writes;
    if (node.LockRange(kDupStoreLockByte, 1, 0)) {
      ++nodeLocked;
      node.UnlockRange(kDupStoreLockByte, 1);
    }
  };
  ASSERT_EQ(Run(), 0) << run_.error;
  EXPECT_EQ(writes, 5);  // the screen cleared, each conference, the line end, the count after the new file
  EXPECT_EQ(nodeLocked, 0);
  EXPECT_EQ(Get("QlnCrc.DAT"),
            fixture::Le32(fixture::Crc32(Blocks(1, 'a'))) + fixture::Le32(fixture::Crc32(Blocks(2, 'b'))));
  EXPECT_TRUE(node.LockRange(kDupStoreLockByte, 1, 0));
}

// A real BBS's base: each of its four messages has one text block (blocks 2+2k and 3+2k).
TEST_F(RebuildTest, MatchesTheTextsOfABaseWrittenByABbs) {
  std::ifstream in(std::string(QLN_FIXTURES) + "/pcboard-sample/TEST", std::ios::binary);
  const std::string base((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(base.size(), 1152u);
  Put("MSGS/TEST", base);
  Conferences({{"C:\\MSGS\\TEST", "Test"}});
  ASSERT_EQ(Run(), 0);
  std::string want;
  for (int k = 0; k < 4; ++k) want += fixture::Le32(fixture::Crc32(base.substr(size_t(256 * k + 256), 128)));
  EXPECT_EQ(Get("QlnCrc.DAT"), want);
}

// Messages of every size in a file of several megabytes: no value is lost or
// shifted where the program's reads begin and end.
TEST_F(RebuildTest, LargeFilesGiveOneValuePerMessage) {
  std::vector<std::string> texts;
  for (int i = 0; i < 400; ++i) texts.push_back(Blocks(1 + (i * 37) % 254, char('a' + i % 26)));
  Put("MSGS/BIG", MessageFile(texts));
  Conferences({{"C:\\MSGS\\BIG", "Big"}});
  ASSERT_EQ(Run(), 0);
  std::string want;
  for (const auto& t : texts) want += fixture::Le32(fixture::Crc32(t));
  EXPECT_EQ(Get("QlnCrc.DAT"), want);
}

// Files are checksummed side by side: a large first base that finishes last, small
// ones after it and one base named by two conferences still give conference order.
TEST_F(RebuildTest, ValuesAndScreenKeepConferenceOrderWhateverFinishesFirst) {
  std::vector<std::pair<std::string, std::string>> confs;
  std::vector<std::vector<std::string>> texts;
  std::vector<std::string> big;
  for (int i = 0; i < 120; ++i) big.push_back(Blocks(1 + (i * 53) % 254, char('A' + i % 26)));
  texts.push_back(big);
  for (int c = 1; c < 9; ++c) texts.push_back({Blocks(c, char('a' + c)), Blocks(1, char('k' + c))});
  std::string want, names;
  for (size_t c = 0; c < texts.size(); ++c) {
    Put("MSGS/B" + std::to_string(c), MessageFile(texts[c]));
    confs.push_back({"C:\\MSGS\\B" + std::to_string(c), "Conf " + std::to_string(c)});
  }
  confs.push_back({"C:\\MSGS\\B2", "Again"});
  texts.push_back(texts[2]);
  for (size_t c = 0; c < texts.size(); ++c) {
    for (const auto& t : texts[c]) want += fixture::Le32(fixture::Crc32(t));
    names += "\x1b[10;20H\x1b[1;33;40mProcessing: \x1b[1;37;41m" + PadRight(confs[c].second, 25) + "\x1b[0m";
  }
  Conferences(confs);
  ASSERT_EQ(Run(), 0) << run_.error;
  EXPECT_EQ(Get("QlnCrc.DAT"), want);
  EXPECT_EQ(screen_,
            "\x1b[2J\x1b[H" + names + "\nMesages Processed:" + SignedTextBlank(int64_t(want.size() / 4)) + "\n");
}

TEST_F(RebuildTest, DamagedAndMissingMessageFiles) {
  // Block count 0 ends the walk; a text past the end counts as blank-filled and ends it too.
  Put("MSGS/ZERO", MessageFile({Blocks(1, 'a')}) + std::string(128, '\0') + MessageFile({Blocks(1, 'x')}).substr(128));
  std::string cut = MessageFile({Blocks(1, 'b'), Blocks(3, 'c')});
  cut.resize(cut.size() - 200);
  Put("MSGS/CUT", cut);
  Conferences({{"C:\\MSGS\\ZERO", "Zero"}, {"C:\\MSGS\\MISSING", "Missing"}, {"", "Blank"}, {"C:\\MSGS\\CUT", "Cut"}});
  ASSERT_EQ(Run(), 0);
  std::string padded = Blocks(3, 'c').substr(0, 3 * 128 - 200) + std::string(200, ' ');
  using fixture::Crc32;
  EXPECT_EQ(Get("QlnCrc.DAT"), fixture::DupStore({Crc32(Blocks(1, 'a')), Crc32(Blocks(1, 'b')), Crc32(padded)}));
  EXPECT_FALSE(std::filesystem::exists(root_ + "/MSGS/MISSING"));  // never created
  // The named file that is missing is warned about; a blank name is an unused conference.
  EXPECT_EQ(errors_,
            "1 of 4 message files could not be read; their messages are not in C:\\QlnCrc.DAT:\n  C:\\MSGS\\MISSING (" +
                root_ + "/MSGS/MISSING): No such file or directory\n");
}

// Not one message read (every message file out of reach, a wrong drive map
// say): the run fails on standard error and the old file stays as it was.
TEST_F(RebuildTest, NoMessageReadFailsAndLeavesTheFile) {
  Put("MSGS/ONE", MessageFile({Blocks(1, 'a')}));
  Put("QlnCrc.DAT", "old values");
  Conferences({{"D:\\MSGS\\ONE", "Elsewhere"}, {"C:\\MSGS\\GONE", "Gone"}, {"", "Unused"}});
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(Get("QlnCrc.DAT"), "old values");
  EXPECT_NE(errors_.find("2 of 3 message files could not be read"), std::string::npos) << errors_;
  EXPECT_NE(errors_.find("D:\\MSGS\\ONE"), std::string::npos) << errors_;
  EXPECT_NE(errors_.find("No message was read, so C:\\QlnCrc.DAT is left as it was"), std::string::npos) << errors_;
  EXPECT_EQ(screen_.find("Mesages Processed"), std::string::npos) << screen_;
  EXPECT_EQ(screen_.find("No message"), std::string::npos) << screen_;  // errors only on standard error
}

TEST_F(RebuildTest, RefusesAConferenceFileItCannotCount) {
  struct Case {
    const char* what;
    bool write;
    std::string bytes;
  } cases[] = {{"missing", false, ""}, {"empty", true, ""}, {"record length 0", true, std::string(502, '\0')}};
  for (const Case& c : cases) {
    std::filesystem::remove(root_ + "/PCB/QLCONF.@@@");
    if (c.write) Put("PCB/QLCONF.@@@", c.bytes);
    EXPECT_NE(Run(), 0) << c.what;
    EXPECT_FALSE(run_.error.empty()) << c.what;
    EXPECT_NE(errors_.find(run_.error), std::string::npos) << c.what;
    EXPECT_EQ(screen_.find(run_.error), std::string::npos) << c.what;
    EXPECT_FALSE(std::filesystem::exists(root_ + "/QlnCrc.DAT")) << c.what;
  }
}

}  // namespace
}  // namespace qln
