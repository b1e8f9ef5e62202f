// watch_session_test.cpp - the sysop watches and joins a remote caller's
// session with `quilon --watch` (watch_session.py: the caller, the door's
// local console and the watcher, each on a pseudo-terminal rendered by pyte);
// a node socket that takes no connections holds up neither a new door nor
// the listing; and a caller in UTF-8 sees the menu's line characters.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// A listening socket at path that never accepts; with full, its backlog is
// filled as well (a wedged door's: a connect to it would block). The
// descriptors to close.
std::vector<int> ListenWithoutAccepting(const std::string& path, bool full) {
  std::vector<int> fds;
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  EXPECT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  EXPECT_EQ(listen(fd, full ? 0 : 8), 0);
  fds.push_back(fd);
  for (int i = 0; full && i < 16; ++i) {
    int c = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    fds.push_back(c);
    if (connect(c, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
      EXPECT_EQ(errno, EAGAIN) << std::strerror(errno);
      break;
    }
  }
  return fds;
}

// Node 1's socket belongs to a live door that takes no connections, node 2's
// to one that never accepts: the caller's door on node 1 starts and serves
// him, with a line in the error log, and the listing ends within its
// time-out, naming both nodes.
TEST_F(WatchSession, AStuckNodeSocketHoldsUpNeitherTheDoorNorTheListing) {
  const char* dir = std::getenv("QUILON_WATCH_DIR");
  ASSERT_TRUE(dir && *dir);
  std::vector<int> fds = ListenWithoutAccepting(std::string(dir) + "/node1.sock", true);
  for (int fd : ListenWithoutAccepting(std::string(dir) + "/node2.sock", false)) fds.push_back(fd);
  test::RemoteRun r = Run({"=Press (Enter)", "\\r=Command?", "G\\r=!EXIT"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(File(gen.nodeDir + "\\qlnerr.txt").find("node 1 cannot be watched: "), std::string::npos) << r.out;

  test::RunResult list = test::RunArgs({"timeout", "20", std::string(QLN_BINARY_DIR) + "/door/quilon", "--watch"});
  EXPECT_EQ(list.status, 0) << list.out;
  EXPECT_NE(list.out.find("Node 1 does not answer"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("Node 2 does not answer"), std::string::npos) << list.out;
  for (int fd : fds) close(fd);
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
