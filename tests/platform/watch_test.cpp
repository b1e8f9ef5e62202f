// watch_test.cpp - a console watched over its socket: the watcher's screen
// follows the console's cells, keys come back as keyboard keys, a watcher that
// stops reading loses frames but never holds the console up, and the socket's
// file is made, replaced and removed safely.
#include "platform/watch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/fs_tempdir.h"
#include "platform/keyboard.h"

namespace qln {
namespace {

struct WatchRig : ::testing::Test {
  test::FsTempDir tmp;
  std::string path;
  Console con;
  WatchServer server;
  FakeKeyboard local;
  WatchKeyboard keys{local, server};

  void SetUp() override {
    path = tmp.path + "/node3.sock";
    std::string error;
    ASSERT_TRUE(server.Listen(path, &error)) << error;
    server.SetInfo({3, "JOHN SMITH", "main menu"});
    con.SetMirror(&server);
  }

  // Lets the client take what has arrived until it holds the console's screen (or 2 s pass).
  static bool Catch(WatchClient& c, ScreenBuffer& seen, const ScreenBuffer& want, WatchServer& srv) {
    int beeps = 0;
    for (int i = 0; i < 200; ++i) {
      srv.Service();
      if (!c.Receive(seen, &beeps)) return false;
      if (Same(seen, want)) return true;
      struct pollfd p = {c.Fd(), POLLIN, 0};
      poll(&p, 1, 10);
    }
    return false;
  }
  static bool Same(const ScreenBuffer& a, const ScreenBuffer& b) {
    return a.DumpText() == b.DumpText() && a.DumpAttributes() == b.DumpAttributes() && a.cursorRow == b.cursorRow &&
           a.cursorCol == b.cursorCol && a.cursorVisible == b.cursorVisible;
  }
};

TEST_F(WatchRig, WatcherSeesTheConsoleCellsAndTypesAtItsKeyboard) {
  con.SetColour(14, 1);
  con.Print("Command? ");
  con.PutText(25, 2, "[F7]=Immediate Logoff", 0x70);
  con.Refresh();

  WatchClient c;
  ASSERT_TRUE(c.Connect(path, nullptr));
  ScreenBuffer seen;
  ASSERT_TRUE(Catch(c, seen, con.Screen(), server));  // the full frame on connecting
  EXPECT_TRUE(c.HasInfo());
  EXPECT_EQ(c.Info().node, 3);
  EXPECT_EQ(c.Info().caller, "JOHN SMITH");
  EXPECT_EQ(c.Info().doing, "main menu");

  // Changes arrive as they are rendered: scattered cells, a scroll, the cursor.
  con.Print("D\r\n\xc4\xc4\xc4");
  con.PutChar(24, 76, ':', 0xF0);
  con.ShowCursor(false);
  con.Refresh();
  ASSERT_TRUE(Catch(c, seen, con.Screen(), server));
  con.ScrollUp(1, 23, 1, 0x07);
  con.SetCursor(12, 40);
  con.Refresh();
  ASSERT_TRUE(Catch(c, seen, con.Screen(), server));

  // Keys, extended ones included, come out of the keyboard after the local ones.
  local.Push('x');
  ASSERT_TRUE(c.SendKey(key::kF10));
  ASSERT_TRUE(c.SendKey(0xC4));
  ASSERT_TRUE(c.SendKey(key::kEsc));
  struct pollfd p = {keys.PollFd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 2000), 1);  // the keyboard's descriptor wakes the door's waiter
  EXPECT_EQ(keys.ReadKey(), 'x');
  EXPECT_EQ(keys.ReadKey(), key::kF10);
  EXPECT_EQ(keys.ReadKey(), 0xC4);
  EXPECT_EQ(keys.ReadKey(), key::kEsc);
  EXPECT_EQ(keys.ReadKey(), 0);
  EXPECT_EQ(poll(&p, 1, 0), 0);  // nothing left to do: the door may sleep

  // A beep reaches the watcher; a watcher that leaves is dropped.
  con.Beep();
  int beeps = 0;
  for (int i = 0; i < 100 && beeps == 0; ++i) {
    poll(&p, 1, 10);
    ASSERT_TRUE(c.Receive(seen, &beeps));
  }
  EXPECT_EQ(beeps, 1);

  // Bytes that are not the protocol drop that watcher only; the end of the
  // session closes the others' connections.
  int rogue = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(connect(rogue, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
  server.Service();
  ASSERT_EQ(server.WatcherCount(), 2u);
  ASSERT_EQ(write(rogue, "K\xff\xff\xff\x7f", 5), 5);
  for (int i = 0; i < 100 && server.WatcherCount() > 1; ++i) {
    poll(&p, 1, 10);
    keys.ReadKey();
  }
  EXPECT_EQ(server.WatcherCount(), 1u);
  close(rogue);
  server.Close();
  bool open = true;
  for (int i = 0; i < 100 && open; ++i) {
    struct pollfd q = {c.Fd(), POLLIN, 0};
    poll(&q, 1, 10);
    open = c.Receive(seen, &beeps);
  }
  EXPECT_FALSE(open);
}

// The shell runs as the door's user: a watcher of another user (a sysop in
// the BBS's group) watches and types, but F5 is refused with a beep and
// nothing he types reaches a shell the door's user opened; the door's own
// user (here root) opens it and types into it.
TEST_F(WatchRig, OnlyTheDoorsUserOrRootMayAskForTheShell) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: a watcher of another user";
  chmod(tmp.path.c_str(), 0755);
  chmod(path.c_str(), 0666);  // so user nobody reaches the socket
  con.Print("Command? ");
  con.Refresh();
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(go[1]);
    const test::Nobody other;
    if (setresgid(other.gid, other.gid, other.gid) != 0 || setresuid(other.uid, other.uid, other.uid) != 0) _exit(10);
    WatchClient c;
    if (!c.Connect(path, nullptr) || !c.SendKey(key::kF5) || !c.SendKey('y')) _exit(11);
    ScreenBuffer seen;
    int beeps = 0;
    for (int i = 0; i < 1000 && beeps == 0; ++i) {
      struct pollfd p = {c.Fd(), POLLIN, 0};
      poll(&p, 1, 10);
      if (!c.Receive(seen, &beeps)) _exit(12);
    }
    // Then, once the shell is open, keys for it.
    struct pollfd p = {go[0], POLLIN, 0};
    char byte = 0;
    if (poll(&p, 1, 10000) != 1 || read(go[0], &byte, 1) != 1 || !c.SendKey('z')) _exit(13);
    _exit(beeps == 1 ? 0 : 14);
  }
  close(go[0]);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto turn = [&] {
    struct pollfd p = {keys.PollFd(), POLLIN, 0};
    poll(&p, 1, 10);
    server.Service();
  };
  std::vector<int> got;
  while (got.empty() && std::chrono::steady_clock::now() < until) {
    turn();
    for (int k; (k = keys.ReadKey()) != 0;) got.push_back(k);
  }
  EXPECT_EQ(got, std::vector<int>{'y'});  // F5 dropped, the other key taken
  // The shell's window reads raw bytes: the other user's key never gets there.
  ASSERT_EQ(write(go[1], "g", 1), 1);
  std::string raw;
  int status = -1;
  while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < until) {
    turn();
    raw += keys.ReadRaw();
  }
  if (status == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(go[1]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user's watcher: status " << status;
  WatchClient own;
  ASSERT_TRUE(own.Connect(path, nullptr));
  ASSERT_TRUE(own.SendKey('w'));
  while (raw.find('w') == std::string::npos && std::chrono::steady_clock::now() < until) {
    turn();
    raw += keys.ReadRaw();
  }
  EXPECT_EQ(raw, "w");
  ASSERT_TRUE(own.SendKey(key::kF5));
  int k = 0;
  while (k == 0 && std::chrono::steady_clock::now() < until) {
    turn();
    k = keys.ReadKey();
  }
  EXPECT_EQ(k, key::kF5);
}

TEST_F(WatchRig, StuckWatcherLosesFramesAndCatchesUpWithAFullOne) {
  WatchClient stuck, live;
  ASSERT_TRUE(stuck.Connect(path, nullptr));
  ASSERT_TRUE(live.Connect(path, nullptr));
  int small = 4096;
  setsockopt(stuck.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ScreenBuffer liveSeen, stuckSeen;
  // Whole screens of changes, far more than the stuck watcher's socket holds;
  // every render returns, and the live watcher keeps up.
  for (int frame = 0; frame < 300; ++frame) {
    for (int r = 1; r <= 25; ++r)
      con.PutText(r, 1, std::string(80, static_cast<char>('A' + (frame + r) % 26)), static_cast<uint8_t>(frame));
    con.Refresh();
    server.Service();
    int beeps = 0;
    ASSERT_TRUE(live.Receive(liveSeen, &beeps));
    // The door holds at most one frame for the stuck one: all 2000 cells in one run.
    ASSERT_LE(server.UnsentBytes(), 5u + 5 + 4 + 4000);
  }
  EXPECT_EQ(server.WatcherCount(), 2u);
  ASSERT_TRUE(Catch(live, liveSeen, con.Screen(), server));
  // Once it reads again it ends up with the screen as it is now.
  ASSERT_TRUE(Catch(stuck, stuckSeen, con.Screen(), server));
}

TEST(WatchSocket, StaleSocketIsReplacedLiveOneAndOtherFilesAreLeftAlone) {
  test::FsTempDir tmp;
  const std::string path = tmp.path + "/node1.sock";
  std::string error;
  {
    // A socket nobody listens on any more: a door that was killed.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
  }
  WatchServer a;
  ASSERT_TRUE(a.Listen(path, &error)) << error;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  WatchServer b;
  EXPECT_FALSE(b.Listen(path, &error));  // a second door on the same node
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  a.Close();
  EXPECT_NE(stat(path.c_str(), &st), 0);  // removed with the session

  const std::string plain = tmp.path + "/node2.sock";
  tmp.Put("node2.sock", "not a socket");
  EXPECT_FALSE(b.Listen(plain, &error));
  EXPECT_EQ(tmp.Get("node2.sock"), "not a socket");
}

// A watcher trusts a socket only when it and its directory (by lstat) are
// his own or root's, or another user's in root's directory of the BBS's
// group; anything else may be planted by another local user.
TEST(WatchSocket, OnlyTheWatchersOwnOrRootsSocketsAreTrusted) {
  const uid_t self = 1000, other = 2000;
  auto entry = [](mode_t mode, uid_t uid) {
    struct stat st = {};
    st.st_mode = mode;
    st.st_uid = uid;
    return st;
  };
  const struct {
    const char* what;
    struct stat dir, sock;
    const char* why;  // "" when trusted
  } cases[] = {
      {"own directory and socket", entry(S_IFDIR | 0750, self), entry(S_IFSOCK | 0660, self), ""},
      {"root's of both", entry(S_IFDIR | 0755, 0), entry(S_IFSOCK | 0660, 0), ""},
      {"root's socket in the own directory", entry(S_IFDIR | 0750, self), entry(S_IFSOCK | 0660, 0), ""},
      {"the BBS group's directory of root's", entry(S_IFDIR | 02770, 0), entry(S_IFSOCK | 0660, other), ""},
      {"another user's directory", entry(S_IFDIR | 0750, other), entry(S_IFSOCK | 0660, other),
       "its directory belongs to user 2000"},
      {"another user's socket in the own directory", entry(S_IFDIR | 0750, self), entry(S_IFSOCK | 0660, other),
       "it belongs to user 2000"},
      {"another user's socket in root's directory that all may write", entry(S_IFDIR | 01777, 0),
       entry(S_IFSOCK | 0660, other), "it belongs to user 2000"},
      {"an own directory every user may write", entry(S_IFDIR | 0777, self), entry(S_IFSOCK | 0660, self),
       "may be written to by every user"},
      {"a link for the directory", entry(S_IFLNK | 0777, self), entry(S_IFSOCK | 0660, self), "not a directory"},
      {"a file for the socket", entry(S_IFDIR | 0750, self), entry(S_IFREG | 0660, self), "not a socket"},
  };
  for (const auto& c : cases) {
    const std::string why = WatchSocketDistrust(c.dir, c.sock, self);
    if (*c.why)
      EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
    else
      EXPECT_EQ(why, "") << c.what;
  }
}

TEST(WatchSocket, DirectoryIsMadePrivateAndNodesAreListed) {
  test::FsTempDir tmp;
  const std::string dir = tmp.path + "/run";
  const std::string before = std::getenv("QUILON_WATCH_DIR") ? std::getenv("QUILON_WATCH_DIR") : "";
  setenv("QUILON_WATCH_DIR", dir.c_str(), 1);
  std::string error;
  const mode_t mask = umask(077);  // made with its own mode whatever the umask
  std::string note;
  EXPECT_EQ(PrepareWatchDirectory(&error, &note), dir) << error;
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_EQ(note, "");
  chmod(dir.c_str(), 0777);
  EXPECT_EQ(PrepareWatchDirectory(&error, &note), dir);
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0770u);  // the sysop's group access stays; every user's goes, and that is said
  EXPECT_EQ(note, "the watch directory " + dir + " was open to every user (mode 0777); it is now mode 0770");
  // A link in its place is refused.
  rmdir(dir.c_str());
  ASSERT_EQ(symlink(tmp.path.c_str(), dir.c_str()), 0);
  EXPECT_EQ(PrepareWatchDirectory(&error), "");
  EXPECT_NE(error.find("not a directory"), std::string::npos) << error;
  unlink(dir.c_str());

  ASSERT_EQ(PrepareWatchDirectory(&error), dir);
  WatchServer n2, n7;
  ASSERT_TRUE(n7.Listen(dir + "/" + WatchSocketName(7), &error));
  ASSERT_TRUE(n2.Listen(dir + "/" + WatchSocketName(2), &error));
  n2.SetInfo({2, "ANNA", "download"});
  n7.SetInfo({7, "BERT", "chat"});
  EXPECT_EQ(FindWatchSocket(7), dir + "/node7.sock");
  // The listing asks every node; the servers, in this thread, answer as they are serviced.
  auto listing = std::async(std::launch::async, [] { return ListWatchedNodes(2000); });
  while (listing.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    n2.Service();
    n7.Service();
  }
  std::vector<WatchInfo> nodes = listing.get();
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].node, 2);
  EXPECT_EQ(nodes[0].caller, "ANNA");
  EXPECT_EQ(nodes[0].doing, "download");
  EXPECT_EQ(nodes[1].node, 7);
  EXPECT_EQ(nodes[1].doing, "chat");
  setenv("QUILON_WATCH_DIR", before.c_str(), 1);
}

// A door of another user keeps its socket in that user's own directory,
// where a watcher never connects to it: the watcher can still be told whose
// live socket it is. Directories not named after their owner, its own, and
// sockets of doors that were killed are passed over.
TEST(WatchSocket, OtherUsersLiveSocketsAreFoundForTheHint) {
  test::FsTempDir tmp;
  const uid_t owner = geteuid(), watcher = owner + 1;
  const std::string tmpRoot = tmp.path + "/tmp", runUser = tmp.path + "/run-user";
  const std::string own = tmpRoot + "/quilon-" + std::to_string(owner);
  const std::string xdg = runUser + "/" + std::to_string(owner) + "/quilon";
  const std::string misnamed = tmpRoot + "/quilon-" + std::to_string(owner + 7);
  for (const std::string& d : {tmpRoot, own, runUser, runUser + "/" + std::to_string(owner), xdg, misnamed})
    ASSERT_EQ(mkdir(d.c_str(), 0750), 0) << d;
  std::string error;
  WatchServer n1, n4, planted;
  ASSERT_TRUE(n4.Listen(own + "/" + WatchSocketName(4), &error)) << error;
  ASSERT_TRUE(n1.Listen(xdg + "/" + WatchSocketName(1), &error)) << error;
  ASSERT_TRUE(planted.Listen(misnamed + "/" + WatchSocketName(2), &error)) << error;
  {
    WatchServer killed;  // its socket file stays, nobody answers on it
    ASSERT_TRUE(killed.Listen(own + "/" + WatchSocketName(9), &error)) << error;
    ASSERT_EQ(link((own + "/" + WatchSocketName(9)).c_str(), (own + "/stale").c_str()), 0);
  }
  ASSERT_EQ(rename((own + "/stale").c_str(), (own + "/" + WatchSocketName(9)).c_str()), 0);

  const std::vector<ForeignWatchSocket> found = ForeignWatchSockets(watcher, tmpRoot, runUser);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].node, 1);
  EXPECT_EQ(found[0].path, xdg + "/node1.sock");
  EXPECT_EQ(found[1].node, 4);
  EXPECT_EQ(found[1].path, own + "/node4.sock");
  EXPECT_EQ(found[1].owner, owner);
  EXPECT_TRUE(ForeignWatchSockets(owner, tmpRoot, runUser).empty());  // its own are no other user's
}

}  // namespace
}  // namespace qln
