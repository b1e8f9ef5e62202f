// remote_session_test.cpp - the real quilon binary with a remote caller on
// COM1, mapped to a pseudo-terminal whose other side is the caller's terminal
// (remote_session.py, rendered by pyte), on the generator's BBS.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/gen/gen.h"

namespace qln {
namespace {

struct RemoteRun {
  int status = -1;   // the script's
  std::string out;   // the caller's final screen and the door's status
};

std::string Quote(const std::string& s) {
  std::string q(1, '\'');
  for (char c : s) {
    if (c == '\'')
      q.append("'\\''");
    else
      q.push_back(c);
  }
  q.push_back('\'');
  return q;
}

struct RemoteSession : ::testing::Test {
  std::string root;
  GenResult gen;

  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qln-remote-XXXXXX").string();
    root = mkdtemp(tmpl.data());
    GenOptions o;
    o.dir = root;
    o.conferences = 4;
    o.messages = 5;
    o.remoteCaller = true;
    o.dataDir = std::string(QLN_SOURCE_DIR) + "/data";
    gen = GenerateBbs(o);
    ASSERT_TRUE(gen.ok) << gen.error;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  RemoteRun Run(const std::vector<std::string>& steps) {
    std::string cmd = "/usr/bin/python3 " + Quote(std::string(QLN_SOURCE_DIR) + "/tests/e2e/remote_session.py") +
                      " " + Quote(std::string(QLN_BINARY_DIR) + "/door/quilon") + " " + Quote(gen.homeHost) +
                      " " + Quote(gen.drives);
    for (const auto& s : steps) cmd += " " + Quote(s);
    RemoteRun r;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }

  std::string File(const std::string& dosName) {
    std::string rel = dosName.substr(3);
    for (char& c : rel)
      if (c == '\\') c = '/';
    std::ifstream in(gen.cHost + "/" + rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The BBS caller log named by the node configuration: the file the door appended to.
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
  RemoteRun r = Run({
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

TEST_F(RemoteSession, CarrierLossAtAPromptEndsTheSessionAbnormally) {
  std::string before = File(gen.nodeDir + "\\PCBOARD.SYS");
  RemoteRun r = Run({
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
  EXPECT_EQ(log.substr(log.size() - 81), std::string(79, '*') + "\r\n");
  std::string info = File(gen.nodeDir + "\\PCBOARD.SYS");
  EXPECT_EQ(info.size(), 145u);
  EXPECT_EQ(info.substr(0, 9), before.substr(0, 9));
  EXPECT_NE(CallerLog().find(" Off Abnormally"), std::string::npos) << CallerLog();
}

}  // namespace
}  // namespace qln
