// watch_session_test.cpp - the sysop watches and joins a remote caller's
// session with `quilon --watch` (watch_session.py: the caller, the door's
// local console and the watcher, each on a pseudo-terminal rendered by pyte);
// and a caller in UTF-8 sees the menu's line characters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "e2e/remote_fixture.h"

namespace qln {
namespace {

struct WatchSession : test::RemoteSessionTest {
  void SetUp() override {
    GenOptions o;
    o.conferences = 3;
    o.messages = 3;
    Generate(o);
  }
};

TEST_F(WatchSession, WatcherSeesTheConsoleChatsAndLeavesTheSessionGoingOn) {
  test::RemoteRun r = test::RunScript("watch_session.py", gen, {});
  EXPECT_EQ(r.status, 0) << r.out << File(gen.homeDos + "\\door.err");
}

TEST_F(WatchSession, Utf8CallerSeesTheMenuLines) {
  setenv("QUILON_CHARSET", "en_US.UTF-8", 1);
  test::RemoteRun r = Run({"=Press (Enter)", "\\r=\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500", "G\\r=!EXIT"});
  unsetenv("QUILON_CHARSET");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Quillon Offline Mail - Main Menu"), std::string::npos) << r.out;
  std::string line;
  for (int i = 0; i < 76; ++i) line += "\u2500";
  EXPECT_NE(r.out.find("\n  " + line), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qln
