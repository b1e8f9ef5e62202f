// caller_line_test.cpp - callers as telnet and SSH bring them: the natural
// lrzsz protocol file both ways for Z, Y and X at today's connect speeds, and
// hang-ups of a line that is the door's controlling terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "door/door.h"
#include "e2e/remote_fixture.h"
#include "platform/dosfs.h"
#include "support/faults.h"

namespace qln {
namespace {

struct CallerLineSession : test::RemoteSessionTest {
  std::string callerDir;

  void SetUp() override {
    test::RemoteSessionTest::SetUp();
    if (IsSkipped()) return;
    if (std::string m = test::MissingPrograms({"sz", "rz", "sb", "rb", "sx", "rx", "zip", "unzip"}); !m.empty())
      GTEST_SKIP() << m;
    GenOptions o;
    o.conferences = 4;
    o.messages = 6;
    Generate(o);
    callerDir = root + "/caller";
    std::filesystem::create_directories(callerDir);
  }
  // The connect speed field of PCBOARD.SYS (five characters at offset 18).
  void ConnectSpeed(const std::string& field) {
    std::string sys = File(gen.nodeDir + "\\PCBOARD.SYS");
    sys.replace(18, 5, field);
    PutFile(gen.nodeDir + "\\PCBOARD.SYS", sys);
  }
  test::RunResult Script(const std::string& script, const std::string& last, const std::string& more = "") {
    std::vector<std::string> args = {std::string(QLN_BINARY_DIR) + "/door/quilon", gen.homeHost, gen.drives, callerDir,
                                     last};
    if (!more.empty()) args.push_back(more);
    return test::RunPython("e2e/" + script, args);
  }
  // The caller's read pointers as the BBS's user file holds them.
  ConfPointers StoredPointers() {
    std::string error;
    DosFs fs(DriveMap::Parse(gen.drives.c_str(), gen.cHost, &error), gen.cHost);
    auto u = std::make_unique<Door>();
    u->pf.fs = &fs;
    u->cfg.BbsDir = gen.bbsDir;
    u->bbs.ConferenceCount = int16_t(gen.conferences.size());
    u->bbs.RequiredSecurity.assign(gen.conferences.size(), 0);
    u->bbs.OpenToAll.assign(gen.conferences.size(), false);
    u->s.UserRecordNumber = int16_t(gen.callerRecord);
    EXPECT_TRUE(LoadUserRecord(*u));
    return u->t.LastReadPointers;
  }
  // The end of an abnormal session: every file written.
  void ExpectEndedAbnormally(const test::RunResult& r) {
    const std::string log = File(gen.homeDos + "\\QUILON.LOG");
    ASSERT_GE(log.size(), 81u) << r.out;
    EXPECT_EQ(log.substr(log.size() - 81), std::string(79, '*') + "\r\n") << r.out;
    EXPECT_EQ(File(gen.nodeDir + "\\PCBOARD.SYS").size(), 145u) << r.out;
    EXPECT_NE(File(gen.nodeDir + "\\CALLER").find(" Off Abnormally"), std::string::npos) << r.out;
  }
};

// 38400 bit/s takes the "12000 and up" limit (it used to get none). After
// the ZMODEM download the caller's own Y answers the re-send question.
struct NaturalProtocolFile : CallerLineSession, ::testing::WithParamInterface<const char*> {};

TEST_P(NaturalProtocolFile, DownloadAndUploadWithLrzsz) {
  ConnectSpeed("38400");
  const test::RunResult r = Script("lrzsz_caller.py", "DEMOBBS", GetParam());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string log = File(gen.homeDos + "\\QUILON.LOG");
  size_t ok = 0;
  for (size_t p = 0; (p = log.find("Transfer program exit status 0\r\n", p)) != std::string::npos; ++p) ++ok;
  EXPECT_EQ(ok, 2u) << log;  // the download and the upload
}

INSTANTIATE_TEST_SUITE_P(CallerLineSession, NaturalProtocolFile, ::testing::Values("Z", "Y", "X", "y"));

// The door as a telnet daemon starts it: the hang-up is SIGHUP, and the
// session still ends with every file written and the pointers saved.
TEST_F(CallerLineSession, HangupAfterADownloadSavesEverything) {
  ConnectSpeed("11520");  // 115200 bit/s in the five-character field
  const ConfPointers before = StoredPointers();
  const test::RunResult r = Script("hangup_caller.py", "after");
  ASSERT_EQ(r.status, 0) << r.out;
  ExpectEndedAbnormally(r);
  const ConfPointers after = StoredPointers();
  EXPECT_GT(after[0], before[0]) << r.out;
}

// A hang-up while the transfer program has the line ends that program first.
TEST_F(CallerLineSession, HangupDuringTheTransferEndsTheProgram) {
  const test::RunResult r = Script("hangup_caller.py", "during");
  ASSERT_EQ(r.status, 0) << r.out;
  ExpectEndedAbnormally(r);
  const size_t at = r.out.find("seconds ");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_LT(std::stod(r.out.substr(at + 8)), 8.0) << r.out;
}

// A caller who sends noise without a pause after his upload, while the
// door's extract runs and the door takes the line back: the door neither
// spins nor misses the hang-up.
TEST_F(CallerLineSession, AFloodAfterAnUploadStillEndsWithTheHangup) {
  const test::RunResult r = Script("hangup_caller.py", "flood");
  ASSERT_EQ(r.status, 0) << r.out;
  ExpectEndedAbnormally(r);
}

// A hard file-size limit below the bound of the caller's programs: the
// receiver and the extract run under the door's own limit, and U works.
TEST_F(CallerLineSession, AHardFileSizeLimitStillLetsAnUploadIn) {
  const test::RunResult r = Script("hangup_caller.py", "limit");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(File(gen.homeDos + "\\QUILON.LOG").find("Messages Uploaded to Quilon: 1 "), std::string::npos) << r.out;
}

// The caller's terminal program loses his sz's closing "OO" and he hangs up
// soon after his sz ended: the packet arrived whole and is imported, however
// far the door had got (its rz waiting for the "OO", the extract, the import).
struct HangupAfterAnUpload : CallerLineSession, ::testing::WithParamInterface<const char*> {};

TEST_P(HangupAfterAnUpload, StillImportsThePacket) {
  const test::RunResult r = Script("hangup_caller.py", std::string("late:") + GetParam());
  ASSERT_EQ(r.status, 0) << r.out;
  ExpectEndedAbnormally(r);
  const std::string log = File(gen.homeDos + "\\QUILON.LOG");
  EXPECT_NE(log.find("Messages Uploaded to Quilon: 1 "), std::string::npos) << log << r.out;
}

INSTANTIATE_TEST_SUITE_P(CallerLineSession, HangupAfterAnUpload, ::testing::Values("0.1", "1", "5"));

// The caller stays: the door's rz ends without waiting out its 10-second
// repeats for the "OO", and the packet is verified at once.
TEST_F(CallerLineSession, AnUploadWhoseClosingIsLostIsVerifiedAtOnce) {
  const test::RunResult r = Script("hangup_caller.py", "lost");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(File(gen.homeDos + "\\QUILON.LOG").find("Transfer program exit status 0"), std::string::npos);
}

// The caller's rz skips the packet (it has one of the name): sz ends with
// 0 all the same, but nothing was delivered, and the door says so.
TEST_F(CallerLineSession, APacketTheCallersProgramSkipsIsNotDelivered) {
  const ConfPointers before = StoredPointers();
  const test::RunResult r = Script("hangup_caller.py", "skip");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("status 0"), std::string::npos) << r.out;
  EXPECT_EQ(StoredPointers(), before) << r.out;
  const std::string log = File(gen.homeDos + "\\QUILON.LOG");
  EXPECT_EQ(log.find("Download Completed"), std::string::npos) << log;
  EXPECT_NE(log.find(": your program skipped it; the message pointers stay where they were"), std::string::npos) << log;
}

// The caller's rz misses the door's closing "OO" and takes the re-send
// question for it: the door answers its repeated ZFIN with the "OO" and asks
// again once the caller's screen is his own again.
TEST_F(CallerLineSession, ThePromptAReceiverTookIsAskedAgain) {
  const test::RunResult r = Script("hangup_caller.py", "missed");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("status 0"), std::string::npos) << r.out;
}

// A packet taken, then R whose transfer fails: the packet's own quilon.ptr
// was kept aside while the work directory was emptied, and its values (the
// pointers before the packet) are offered and taken.
TEST_F(CallerLineSession, AFailedRestoreTransferOffersThePacketsPointers) {
  const ConfPointers before = StoredPointers();
  const test::RunResult r = Script("hangup_caller.py", "restore");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("status 0"), std::string::npos) << r.out;
  EXPECT_EQ(StoredPointers(), before) << r.out;
}

// A two-way protocol (kind 1): the caller's sz sends his reply packet, and
// his rz skips the door's packet. The reply is imported, the packet counts as
// not delivered (the pointers stay), and the packet's quilon.ptr is still in
// the work directory for the R whose transfer then fails.
TEST_F(CallerLineSession, ATwoWayTransferIsCheckedAndKeepsThePointerFile) {
  std::string protocols = File(gen.bbsDir + "\\PCBPROT.DAT");
  ASSERT_EQ(protocols.substr(0, 2), " 3");
  PutFile(gen.bbsDir + "\\PCBPROT.DAT", " 4" + protocols.substr(2) + "K  1Two-way (lrzsz)\r\nBIDIR\r\nrz -b\r\n");
  PutFile(gen.homeDos + "\\BIDIR.BAT", "rz -b\r\nsz -b " + gen.workDir + "\\DEMOBBS.QWK\r\n");
  const ConfPointers before = StoredPointers();
  const test::RunResult r = Script("hangup_caller.py", "kind1");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("status 0"), std::string::npos) << r.out;
  EXPECT_EQ(StoredPointers(), before) << r.out;
  const std::string log = File(gen.homeDos + "\\QUILON.LOG");
  EXPECT_NE(log.find(": your program skipped it; the message pointers stay where they were"), std::string::npos) << log;
}

// The door killed outright while its rz receives, its unzip unpacks and it
// imports (kill_caller.py, a phase a round): nothing it started outlives it,
// and the packet sent again to a fresh door leaves every reply stored once in
// bases whose counters agree. tools/faults.sh runs many rounds.
TEST_F(CallerLineSession, AKilledUploadLeavesNoProgramAndTheNextStoresEachReplyOnce) {
  const int rounds = test::FaultTrials(3);
  const test::RunResult r = Script("kill_caller.py", gen.cHost + "/PCB/NODE1", std::to_string(rounds));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("rounds " + std::to_string(rounds) + " lost 0 duplicated 0"), std::string::npos) << r.out;
  test::FaultFigures("real door killed in an upload, then the packet again", rounds, 0, 0);
}

// A write past the file-size limit fails like a full disk (SIGXFSZ is
// ignored): with a limit of 0 every write of the door fails, the caller is
// told that the packet cannot be written, and the hang-up still ends the
// door with status 0 rather than by the signal.
TEST_F(CallerLineSession, AFileSizeLimitIsAFailedWriteNotTheEnd) {
  const test::RunResult r = Script("hangup_caller.py", "full");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("status 0"), std::string::npos) << r.out;
}

// The door behind Debian's telnet daemon (started inetd-style on one
// loopback connection) and a real telnet client with lrzsz: a packet down, a
// reply up, and the client ends when the caller logs off.
TEST_F(CallerLineSession, ThroughARealTelnetDaemonAndClient) {
  std::string missing = test::MissingPrograms({"telnet"});
  if (access("/usr/sbin/telnetd", X_OK) != 0 && !test::MissingPrograms({"telnetd"}, false).empty())
    missing += " telnetd";
  if (!missing.empty()) GTEST_SKIP() << missing;
  ConnectSpeed("TELNT");  // a word, not a speed: 12000 and up
  const test::RunResult r = Script("telnet_caller.py", "DEMOBBS");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Connection closed by foreign host."), std::string::npos) << r.out;
  const std::string log = File(gen.homeDos + "\\QUILON.LOG");
  ASSERT_GE(log.size(), 81u) << r.out;
  EXPECT_EQ(log.substr(log.size() - 81), std::string(79, '*') + "\r\n") << r.out;
  EXPECT_NE(log.find("Messages Uploaded to Quilon: 1 "), std::string::npos) << log;
  EXPECT_NE(File(gen.nodeDir + "\\CALLER").find(" Off Normally"), std::string::npos) << r.out;
}

// The same through zssh's ztelnet, whose users start rz and sz from its own
// prompt: the re-send question reaches the caller after his rz, and his
// upload is verified at once although ztelnet loses his sz's closing "OO".
TEST_F(CallerLineSession, ThroughZtelnet) {
  std::string missing = test::MissingPrograms({"telnet", "ztelnet"});
  if (access("/usr/sbin/telnetd", X_OK) != 0 && !test::MissingPrograms({"telnetd"}, false).empty())
    missing += " telnetd";
  if (!missing.empty()) GTEST_SKIP() << missing;
  ConnectSpeed("TELNT");
  const test::RunResult r = Script("telnet_caller.py", "DEMOBBS", "ztelnet");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string log = File(gen.homeDos + "\\QUILON.LOG");
  EXPECT_NE(log.find("Messages Uploaded to Quilon: 1 "), std::string::npos) << log;
  EXPECT_NE(File(gen.nodeDir + "\\CALLER").find(" Off Normally"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qln
