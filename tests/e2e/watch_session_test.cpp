// watch_session_test.cpp - the sysop watches and joins a remote caller's
// session with `quilon --watch` (watch_session.py: the caller, the door's
// local console and the watcher, each on a pseudo-terminal rendered by pyte);
// a node socket that takes no connections holds up neither a new door nor
// the listing; and a caller in UTF-8 sees the menu's line characters.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "e2e/remote_fixture.h"
#include "platform/fs_tempdir.h"
#include "platform/watch.h"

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

// Runs `quilon --watch ARGS` with QUILON_WATCH_DIR=dir while server (when
// given) answers in this thread; its output.
test::RunResult WatchCommand(const std::string& dir, const std::vector<std::string>& args, WatchServer* server) {
  std::vector<std::string> argv = {"timeout", "20", std::string(QLN_BINARY_DIR) + "/door/quilon", "--watch"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run =
      std::async(std::launch::async, [&] { return test::RunArgs(argv, "QUILON_WATCH_DIR=" + test::ShellQuote(dir)); });
  while (run.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
    if (server) server->Service();
  return run.get();
}

// What a door says (its caller, what it is doing) reaches the sysop's
// terminal as glyphs: no escape sequence or bell of the server's gets there.
TEST(WatchListing, WhatAServerSaysReachesTheTerminalAsGlyphs) {
  test::FsTempDir dir;
  WatchServer node;
  std::string error;
  ASSERT_TRUE(node.Listen(dir.path + "/node3.sock", &error)) << error;
  node.SetInfo({3, "EVE\x1b[2J",
                "download\x1b]0;owned\x07\x9b"
                "6n"});
  const test::RunResult list = WatchCommand(dir.path, {}, &node);
  EXPECT_EQ(list.status, 0) << list.out;
  EXPECT_EQ(list.out.find_first_of("\x1b\x07\x9b"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("EVE\u2190[2J"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("download\u2190]0;owned\u2022\u00a26n"), std::string::npos) << list.out;
}

// A socket another local user planted (his directory, or his socket in a
// directory every user may write) is neither asked nor watched: he would choose the screen shown
// and read every key typed. Making another user's files needs root.
TEST(WatchListing, AnotherUsersSocketIsNeitherAskedNorWatched) {
  if (geteuid() != 0) {
    std::printf("not run without root: another user's socket\n");
    return;
  }
  const test::Nobody nobody;
  test::FsTempDir dir;
  WatchServer planted;
  std::string error;
  const std::string path = dir.path + "/node1.sock";
  ASSERT_TRUE(planted.Listen(path, &error)) << error;
  planted.SetInfo({1, "SYSOP", "main menu"});
  for (const std::string& p : {path, dir.path}) ASSERT_EQ(chown(p.c_str(), nobody.uid, nobody.gid), 0);
  const test::RunResult list = WatchCommand(dir.path, {}, &planted);
  EXPECT_EQ(list.status, 0) << list.out;
  EXPECT_NE(list.out.find("No node is running."), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("not asked: " + path + ": its directory belongs to user " + std::to_string(nobody.uid)),
            std::string::npos)
      << list.out;
  const test::RunResult watch = WatchCommand(dir.path, {"1"}, &planted);
  EXPECT_EQ(watch.status, 1) << watch.out;
  EXPECT_NE(watch.out.find("not watched: " + path), std::string::npos) << watch.out;
  // His socket in root's directory that every user may write (as /tmp): the same.
  ASSERT_EQ(chown(dir.path.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(dir.path.c_str(), 01777), 0);
  EXPECT_NE(WatchCommand(dir.path, {}, &planted).out.find("it belongs to user " + std::to_string(nobody.uid)),
            std::string::npos);
  planted.Service();
  EXPECT_EQ(planted.WatcherCount(), 0u);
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
