// local_session_test.cpp - the real quilon binary in a local session, its
// console a pseudo-terminal rendered by pyte (local_session.py), on the
// generator's BBS; the menu commands typed, the screen and files checked.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "remote_fixture.h"
#include "tools/gen/gen.h"

namespace qln {
namespace {

struct LocalSession : ::testing::Test {
  std::string root;
  GenResult gen;

  void SetUp() override {
    if (std::string m = test::MissingPrograms({}); !m.empty()) GTEST_SKIP() << m;
    std::string tmpl = (std::filesystem::temp_directory_path() / "qln-e2e-XXXXXX").string();
    root = mkdtemp(tmpl.data());
    GenOptions o;
    o.dir = root;
    o.conferences = 4;
    o.messages = 5;
    o.remoteCaller = false;
    o.dataDir = std::string(QLN_SOURCE_DIR) + "/data";
    gen = GenerateBbs(o);
    ASSERT_TRUE(gen.ok) << gen.error;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  test::RemoteRun Run(const std::vector<std::string>& steps) { return test::RunScript("local_session.py", gen, steps); }

  std::string HomeFile(const std::string& name) {
    std::ifstream in(gen.homeHost + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(LocalSession, MenuCommandsAndLogOff) {
  test::RemoteRun r = Run({
      "=Press (Enter)",                         // the greeting
      "\\r=left)",                              // the sysop's record: expert mode
      "?\\r=Quillon Offline Mail - Main Menu",  // the colour menu
      "W\\r=here are your Quillon Door Statistics",
      "=Times entered Quillon :",
      "\\r=left)",
      "X\\r=left)",                      // expert mode off
      "M\\r=(D) Download a QWK packet",  // colour off: the plain menu
      "H\\r=the main menu's commands",
      "\\r=left)",
      "?\\r=(Q) Quit back to the BBS",
      "O\\r=Sorry, Sam Sysop",
      "\\r=[F7]=Immediate Logoff",  // the status line's second row
      "G\\r=!EXIT",
  });
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("SYSOP"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Sysop, thanks for using  Q u i l l o n"), std::string::npos) << r.out;
  std::string log = HomeFile("QUILON.LOG");
  EXPECT_EQ(log.find("SYSOP entered QUILON at "), 0u) << log;
  EXPECT_NE(log.find("SYSOP logging off BBS from QUILON at "), std::string::npos) << log;
  EXPECT_EQ(log.substr(log.size() - 81), std::string(79, '*') + "\r\n");
}

TEST_F(LocalSession, StatusLineAndQuitToTheBbs) {
  test::RemoteRun r = Run({
      "=Press (Enter)",
      "\\r=Quillon v4.2",
      "=(Local)",
      "Q\\r=!EXIT",
  });
  EXPECT_EQ(r.status, 0) << r.out;
  std::string log = HomeFile("QUILON.LOG");
  EXPECT_NE(log.find("SYSOP quiting QUILON back to Larkspur at "), std::string::npos) << log;
}

}  // namespace
}  // namespace qln
