// remote_session_test.cpp - the real quilon binary with a remote caller on
// COM1, mapped to a pseudo-terminal whose other side is the caller's terminal
// (remote_session.py, rendered by pyte), on the generator's BBS; and F5, the
// sysop's shell, at the console of a session (local_session.py).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/remote_fixture.h"
#include "tools/gen/gen.h"

namespace qln {
namespace {

struct RemoteSession : test::RemoteSessionTest {
  void SetUp() override {
    RemoteSessionTest::SetUp();
    if (IsSkipped()) return;
    GenOptions o;
    o.conferences = 4;
    o.messages = 5;
    Generate(o);
  }
  // The BBS caller log: the file the door appended to.
  std::string CallerLog() {
    for (auto& e : std::filesystem::recursive_directory_iterator(gen.cHost)) {
      std::string name = e.path().filename().string();
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (name == "CALLER" || name == "CALLER1") {
        std::ifstream in(e.path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
      }
    }
    return {};
  }
};

TEST_F(RemoteSession, CallerTypesCommandsAndLogsOff) {
  test::RemoteRun r = Run({
      "=Press (Enter)",
      "\\r=Command",
      "W\\r=Times entered Quillon :",
      "\\r=Command",
      "G\\r=!EXIT",
  });
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("status 0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("thanks for using  Q u i l l o n"), std::string::npos) << r.out;
  std::string log = File(gen.homeDos + "\\QUILON.LOG");
  EXPECT_NE(log.find(" logging off BBS from QUILON at "), std::string::npos) << log;
  EXPECT_EQ(File(gen.nodeDir + "\\PCBOARD.SYS").size(), 145u);
  EXPECT_NE(CallerLog().find(" Off Normally"), std::string::npos) << CallerLog();
}

// The caller hangs up once the transfer has begun: the transfer program
// fails, so the packet did not arrive and the caller's pointers stay. Also
// after a flood: sz then no longer reads what he sent (it writes on to the
// dead line), so the rest of his bytes never leave the relay, and the door
// ends it itself.
TEST_F(RemoteSession, CarrierLossDuringTheTransferKeepsThePointers) {
  const std::string users = File("C:\\PCB\\users"), sys = File(gen.nodeDir + "\\PCBOARD.SYS");
  for (const char* flood : {"", "9\\r1\\r=!FLOOD"}) {
    PutFile(gen.nodeDir + "\\PCBOARD.SYS", sys);  // as the BBS writes it for each call
    std::vector<std::string> steps = {"=Press (Enter)", "\\r=Command", "D\\r=download this packet?",
                                      "Y\\r=Start transfer?", "\\r=B0"};
    if (*flood) steps.push_back(flood);
    steps.push_back("=!HANGUP");
    const std::string log = File(gen.homeDos + "\\QUILON.LOG");
    test::RemoteRun r = Run(steps);
    EXPECT_EQ(r.status, 0) << flood << r.out;
    std::string after = File("C:\\PCB\\users");
    size_t rec = size_t(gen.callerRecord - 1) * 400;
    ASSERT_GE(after.size(), rec + 400);
    for (size_t c = 0; c < gen.conferences.size(); ++c)
      EXPECT_EQ(after.substr(rec + 225 + 4 * c, 4), users.substr(rec + 225 + 4 * c, 4)) << flood << " conference " << c;
    EXPECT_NE(File(gen.homeDos + "\\QUILON.LOG").find("Transfer failed", log.size()), std::string::npos) << flood;
  }
}

TEST_F(RemoteSession, CarrierLossAtAPromptEndsTheSessionAbnormally) {
  std::string before = File(gen.nodeDir + "\\PCBOARD.SYS");
  test::RemoteRun r = Run({
      "=Press (Enter)",
      "\\r=Command",
      "=!HANGUP",
  });
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("status 0"), std::string::npos) << r.out;
  // Every file is written: the door log closed, the door information file
  // rewritten for a log-off, the caller log told the call ended abnormally.
  std::string log = File(gen.homeDos + "\\QUILON.LOG");
  EXPECT_NE(log.find(" entered QUILON at "), std::string::npos) << log;
  ASSERT_GE(log.size(), 81u);
  EXPECT_EQ(log.substr(log.size() - 81), std::string(79, '*') + "\r\n");
  std::string info = File(gen.nodeDir + "\\PCBOARD.SYS");
  EXPECT_EQ(info.size(), 145u);
  EXPECT_EQ(info.substr(0, 9), before.substr(0, 9));
  EXPECT_NE(CallerLog().find(" Off Abnormally"), std::string::npos) << CallerLog();
}

TEST(SysopShellEndToEnd, ShellInTheWindowTakesTheSysopsKeys) {
  if (std::string m = test::MissingPrograms({"sh"}); !m.empty()) GTEST_SKIP() << m;
  std::string tmpl = (std::filesystem::temp_directory_path() / "qln-shell-XXXXXX").string();
  std::string root = mkdtemp(tmpl.data());
  GenOptions o;
  o.dir = root;
  o.conferences = 2;
  o.messages = 2;
  o.remoteCaller = false;
  o.dataDir = std::string(QLN_SOURCE_DIR) + "/data";
  GenResult gen = GenerateBbs(o);
  ASSERT_TRUE(gen.ok) << gen.error;
  test::RunResult r = test::RunPython("e2e/local_session.py",
                                      {
                                          std::string(QLN_BINARY_DIR) + "/door/quilon",
                                          gen.homeHost,
                                          gen.drives,
                                          "=Press (Enter)",
                                          "\\r=Quillon",
                                          "\\x1b[15~=< Quillon SHELL >",      // F5
                                          "echo shell-$((6*7))\\r=shell-42",  // the sysop's keys reach the shell
                                          "exit\\r=Thanks for waiting, Sysop",
                                          "G\\r=!EXIT",
                                      },
                                      "SHELL=/bin/sh");
  EXPECT_EQ(r.status, 0) << r.out;
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

}  // namespace
}  // namespace qln
