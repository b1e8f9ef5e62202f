// upload_session_test.cpp - the real quilon with a remote caller on a
// pseudo-terminal (upload_caller.py): a packet taken with ZMODEM, a reply
// packet sent back with the caller's sz, received by the door's rz, unpacked
// with unzip and imported; the same packet again; the pointer restore.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/crc32.h"
#include "common/msgbase.h"
#include "common/text.h"
#include "door/door.h"
#include "platform/dosfs.h"
#include "support/run.h"
#include "tools/gen/gen.h"

namespace qln {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct UploadSession : ::testing::Test {
  std::string root;
  GenResult gen;
  std::unique_ptr<DosFs> fs;

  void SetUp() override {
    if (std::string m = test::MissingPrograms({"sz", "rz", "zip"}); !m.empty()) GTEST_SKIP() << m;
    Generate(false);
  }
  void Generate(bool network) {
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
    std::string tmpl = (std::filesystem::temp_directory_path() / "qln-upl-XXXXXX").string();
    root = mkdtemp(tmpl.data());
    GenOptions o;
    o.dir = root + "/bbs";
    o.conferences = 10;
    o.messages = 5;
    o.network = network;
    o.dataDir = std::string(QLN_SOURCE_DIR) + "/data";
    gen = GenerateBbs(o);
    ASSERT_TRUE(gen.ok) << gen.error;
    std::string error;
    fs = std::make_unique<DosFs>(DriveMap::Parse(gen.drives.c_str(), gen.cHost, &error), gen.cHost);
  }
  // The caller (or the hub) of upload_caller.py with these replies; its transcript.
  std::string RunCaller(const std::string& packet, const std::string& repliesJson, const std::string& mode = "") {
    const std::string replies = root + "/replies.json";
    std::ofstream(replies) << repliesJson;
    const std::string callerDir = root + "/caller";
    std::filesystem::create_directories(callerDir);
    std::vector<std::string> args = {
        std::string(QLN_BINARY_DIR) + "/door/quilon", gen.homeHost, gen.drives, callerDir, packet, replies};
    if (!mode.empty()) args.push_back(mode);
    const test::RunResult r = test::RunPython("e2e/upload_caller.py", args);
    EXPECT_EQ(r.status, 0) << r.out << ReadFile(gen.homeHost + "/door-stdout.txt");
    return r.out;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  BaseHeader Base(int c) {
    BaseHeader b;
    std::string error;
    MessageBase::ReadBaseHeader(*fs, gen.conferences[size_t(c)].messageFile, &b, &error);
    return b;
  }
  // The last message stored in conference c.
  std::pair<MessageHeader, std::string> Last(int c) {
    MessageBase mb;
    std::string error;
    std::pair<MessageHeader, std::string> out;
    if (!mb.Open(*fs, gen.conferences[size_t(c)].messageFile, &error)) return out;
    const int32_t block = mb.FindMessage(mb.Header().HighMessageNumber);
    mb.ReadMessageHeader(block, &out.first);
    out.second = mb.ReadMessageText(block, out.first.BlockCount());
    return out;
  }
  // A user's tables as the BBS file holds them.
  CallerTables User(int record) {
    Door u;
    u.pf.fs = fs.get();
    u.cfg.BbsDir = gen.bbsDir;
    u.bbs.ConferenceCount = int16_t(gen.conferences.size());
    u.bbs.RequiredSecurity.assign(gen.conferences.size(), 0);
    u.bbs.OpenToAll.assign(gen.conferences.size(), false);
    u.s.UserRecordNumber = int16_t(record);
    EXPECT_TRUE(LoadUserRecord(u));
    return u.t;
  }
};

TEST_F(UploadSession, RepliesReachTheBasesOnceAndThePointersComeBack) {
  const std::string addressee = gen.users[2].name;  // another user of the BBS
  const CallerTables before = User(gen.callerRecord);
  ASSERT_TRUE(before.ConferenceFlagged[1]);
  ASSERT_FALSE(before.ConferenceFlagged[9]);  // joined, not flagged
  ASSERT_TRUE(before.Registered[9]);
  ASSERT_FALSE(User(gen.users[2].record).MailWaiting[2]);
  const BaseHeader one = Base(1), two = Base(2), three = Base(3);

  const std::string screen = RunCaller("DEMOBBS", R"([
    {"conference": 1, "to": "ALL", "from": "NOT THE CALLER", "subject": "Re: modems", "text": "First reply\nsecond line"},
    {"conference": 2, "to": ")" + addressee + R"(", "from": "X", "subject": "Hello there", "text": "Second reply"},
    {"conference": 3, "to": "ALL", "from": "X", "subject": "Not for me", "text": "Lounge is closed to me"},
    {"conference": 9, "to": "QUILON", "from": "X", "subject": "ADD", "text": ""},
    {"conference": 1, "to": "QUILON", "from": "X", "subject": "DROP", "text": ""}
  ])");
  ASSERT_FALSE(HasFailure());
  const std::string callerDir = root + "/caller";

  // Imported under new numbers, the caller as sender, the text as sent.
  EXPECT_EQ(Base(1).HighMessageNumber, one.HighMessageNumber + 1);
  EXPECT_EQ(Base(2).HighMessageNumber, two.HighMessageNumber + 1);
  EXPECT_EQ(Base(3).HighMessageNumber, three.HighMessageNumber);
  const auto [h1, t1] = Last(1);
  EXPECT_EQ(h1.Number(), one.HighMessageNumber + 1);
  EXPECT_EQ(h1.From(), PadRight(gen.callerName, 25));
  EXPECT_EQ(h1.Subject(), PadRight("Re: modems", 25));
  std::string text1 = "First reply\xE3second line\xE3";
  text1.resize(128, ' ');
  EXPECT_EQ(t1, text1);
  EXPECT_EQ(Last(2).first.To(), PadRight(addressee, 25));

  // One store record per imported message; the second upload added none.
  std::string text2 = "Second reply\xE3";
  text2.resize(128, ' ');
  EXPECT_EQ(ReadFile(gen.homeHost + "/QlnCrc.DAT"), U32Bytes(Crc32(text1)) + U32Bytes(Crc32(text2)));
  EXPECT_NE(screen.find("A total of 2 messages have been imported."), std::string::npos);
  EXPECT_NE(screen.find("A total of 2 duplicate messages have been rejected!"), std::string::npos);
  EXPECT_NE(screen.find("Mail waiting pointers have been updated!"), std::string::npos);

  // The addressee's mail-waiting flag; ADD and DROP in the caller's saved selection.
  EXPECT_TRUE(User(gen.users[2].record).MailWaiting[2]);
  const CallerTables after = User(gen.callerRecord);
  EXPECT_TRUE(after.ConferenceFlagged[9]);
  EXPECT_FALSE(after.ConferenceFlagged[1]);

  // The restore put back the pointers the packet was built from.
  std::string ptr;
  for (const auto& e : std::filesystem::directory_iterator(callerDir + "/qwk"))
    if (UpperCase(e.path().filename().string()) == "QUILON.PTR") ptr = ReadFile(e.path().string());
  ASSERT_GE(ptr.size(), 4u * gen.conferences.size());
  for (size_t c = 0; c < gen.conferences.size(); ++c)
    EXPECT_EQ(after.LastReadPointers[c], GetI32(ptr.data() + 4 * c)) << c;

  const std::string log = ReadFile(gen.homeHost + "/QUILON.LOG");
  EXPECT_NE(log.find("Upload of C:\\QUILON\\WORK\\DEMOBBS.MSG successful!"), std::string::npos) << log;
  EXPECT_NE(log.find("Messages Uploaded to Quilon: 2 "), std::string::npos);
  EXPECT_NE(log.find("Duplicate Messages Rejected by Quilon: 2 "), std::string::npos);
}

// The hub sends its QWK packet: conferences translated, SYSOP replaced by the
// hub's name, its senders kept, the network pointers advanced and written at the end.
TEST_F(UploadSession, AHubPacketIsImportedIntoTheTranslatedConferences) {
  Generate(true);
  ASSERT_EQ(gen.networkNetId, "HUBNET");
  const BaseHeader one = Base(1), two = Base(2), six = Base(6);
  RunCaller("HUBNET", R"([
    {"conference": 11, "to": "SYSOP", "from": "HUB USER", "subject": "For the sysop", "text": "Hello sysop"},
    {"conference": 12, "to": "ALL", "from": "FAR AWAY", "subject": "Netmail", "text": "Hello all"},
    {"conference": 16, "to": "ALL", "from": "FAR AWAY", "subject": "Untranslated", "text": "Nowhere"}
  ])",
            "hub");
  ASSERT_FALSE(HasFailure());

  EXPECT_EQ(Base(1).HighMessageNumber, one.HighMessageNumber + 1);
  EXPECT_EQ(Base(2).HighMessageNumber, two.HighMessageNumber + 1);
  EXPECT_EQ(Base(6).HighMessageNumber, six.HighMessageNumber);
  const MessageHeader h = Last(1).first;
  EXPECT_EQ(h.To(), PadRight("Harry Hub", 25));
  EXPECT_EQ(h.From(), PadRight("HUB USER", 25));
  EXPECT_EQ(Last(2).first.From(), PadRight("FAR AWAY", 25));

  const std::string ptr = ReadFile(gen.homeHost + "/HUBNET.PTR");
  ASSERT_EQ(ptr.size(), 4u * gen.conferences.size());
  for (size_t c = 0; c < gen.conferences.size(); ++c) {
    const int32_t want = c == 1   ? Base(1).HighMessageNumber
                         : c == 2 ? Base(2).HighMessageNumber
                                  : gen.networkPointers[c];
    EXPECT_EQ(GetI32(ptr.data() + 4 * c), want) << c;
  }
}

// The reply packet of a real offline reader (MultiMail) is imported like ours.
TEST_F(UploadSession, AReplyWrittenByAnOfflineReaderIsImported) {
  if (std::string m = test::MissingPrograms({"mm"}); !m.empty()) GTEST_SKIP() << m;
  const BaseHeader main = Base(0);
  RunCaller("DEMOBBS", "[]", "reader");
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(Base(0).HighMessageNumber, main.HighMessageNumber + 1);
  const auto [h, text] = Last(0);
  EXPECT_EQ(h.From(), PadRight(gen.callerName, 25));
  EXPECT_NE(text.find("Reply written by MultiMail"), std::string::npos) << text;
  EXPECT_EQ(ReadFile(gen.homeHost + "/QlnCrc.DAT"), U32Bytes(Crc32(text)));
}

}  // namespace
}  // namespace qln
