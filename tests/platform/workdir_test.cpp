// workdir_test.cpp - clearing and sweeping a directory by lstat, the tree
// removal that follows no link, and the real-path comparison of directories.
#include "platform/workdir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fs_tempdir.h"

namespace qln {
namespace {

using test::FsTempDir;

// Every path below dir (relative), links not followed.
std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> out;
  for (auto it = std::filesystem::recursive_directory_iterator(dir); it != decltype(it)(); ++it)
    out.push_back(std::filesystem::relative(it->path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// The outside world a caller's links point at.
struct Outside : FsTempDir {
  std::string users, work;
  Outside() {
    users = Put("bbs/users", "3200 bytes of users");
    Put("bbs/node1/pcboard.sys", "door info");
    work = Dir("work");
  }
  void Link(const std::string& target, const std::string& name) const {
    ASSERT_EQ(symlink(target.c_str(), (work + "/" + name).c_str()), 0) << name;
  }
};

// A chain of levels directories "d" below dir, made a piece at a time so
// that no path gets too long.
void MakeChain(const std::string& dir, int levels) {
  const int here = open(".", O_RDONLY | O_DIRECTORY);
  std::string deep = dir;
  for (int i = 0; i < levels; ++i) {
    ASSERT_EQ(mkdirat(AT_FDCWD, (deep + "/d").c_str(), 0700), 0);
    deep += "/d";
    if (deep.size() > 3000) {
      int fd = open(deep.c_str(), O_RDONLY | O_DIRECTORY);
      ASSERT_GE(fchdir(fd), 0);
      close(fd);
      deep = ".";
    }
  }
  ASSERT_EQ(fchdir(here), 0);
  close(here);
}

TEST(WorkClear, RemovesFilesAndEveryLinkWithoutTouchingTargets) {
  Outside t;
  t.Put("work/MESSAGES.DAT", "packet");
  t.Link(t.users, "quilon.ptr");
  t.Link(t.path + "/outside/X", "evil.dat");  // dangling
  t.Link(t.path + "/bbs", "dirlink");         // to a directory
  t.Dir("work/keep");
  ASSERT_EQ(mkfifo((t.work + "/pipe").c_str(), 0600), 0);
  WorkCleanup c = WorkClear(t.work);
  EXPECT_EQ(c.removed, (std::vector<std::string>{"MESSAGES.DAT", "dirlink", "evil.dat", "quilon.ptr"}));
  EXPECT_EQ(c.kept, (std::vector<std::string>{"keep", "pipe"}));
  EXPECT_EQ(Tree(t.work), (std::vector<std::string>{"keep", "pipe"}));
  EXPECT_EQ(t.Get("bbs/users"), "3200 bytes of users");
  EXPECT_EQ(Tree(t.path + "/bbs"), (std::vector<std::string>{"node1", "node1/pcboard.sys", "users"}));
}

TEST(WorkSweep, RemovesWhatTheProgramMadeThatIsNotAPlainFile) {
  Outside t;
  t.Put("work/DEMOBBS.REP", "zip");
  t.Dir("work/sysop");  // the sysop's own: stays
  t.Put("work/sysop/notes", "n");
  const std::vector<WorkEntry> before = WorkSnapshot(t.work);

  // What a hostile packet leaves: links, a directory holding links out and a
  // deep tree, a hard link to the users file, a FIFO and a socket.
  t.Put("work/DEMOBBS.MSG", "replies");
  t.Link(t.users, "quilon.ptr");
  t.Link(t.path + "/bbs", "pcbdir");
  t.Put("work/messages.dat/x", "in a directory");
  ASSERT_EQ(symlink(t.users.c_str(), (t.work + "/messages.dat/users").c_str()), 0);
  ASSERT_EQ(symlink((t.path + "/bbs").c_str(), (t.work + "/messages.dat/up").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(MakeChain(t.work + "/messages.dat", 1200));  // deeper than the descriptor limit
  t.Dir("work/locked/inner");
  ASSERT_EQ(chmod((t.work + "/locked").c_str(), 0), 0);
  ASSERT_EQ(link(t.users.c_str(), (t.work + "/hard.dat").c_str()), 0);
  ASSERT_EQ(mkfifo((t.work + "/fifo").c_str(), 0600), 0);
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::string sockPath = t.work + "/sock";
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::copy(sockPath.begin(), sockPath.end(), addr.sun_path);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(s);

  WorkCleanup c = WorkSweep(t.work, before);
  EXPECT_EQ(c.removed,
            (std::vector<std::string>{"fifo", "hard.dat", "locked", "messages.dat", "pcbdir", "quilon.ptr", "sock"}));
  EXPECT_TRUE(c.failed.empty());
  EXPECT_EQ(c.kept, std::vector<std::string>{"sysop"});
  EXPECT_EQ(Tree(t.work), (std::vector<std::string>{"DEMOBBS.MSG", "DEMOBBS.REP", "sysop", "sysop/notes"}));
  EXPECT_EQ(t.Get("bbs/users"), "3200 bytes of users");
  EXPECT_EQ(Tree(t.path + "/bbs"), (std::vector<std::string>{"node1", "node1/pcboard.sys", "users"}));

  // A link is removed even where a regular file of that name was before.
  t.Put("work/DOOR.ID", "id");
  const std::vector<WorkEntry> again = WorkSnapshot(t.work);
  std::filesystem::remove(t.work + "/DOOR.ID");
  t.Link(t.path + "/outside/Y", "DOOR.ID");
  EXPECT_EQ(WorkSweep(t.work, again).removed, std::vector<std::string>{"DOOR.ID"});
}

// The tally counts every entry of the whole tree and the bytes of its files,
// never through a link, however deep; it stops early when asked.
TEST(WorkTallyTree, CountsTheWholeTreeWithoutFollowingLinks) {
  Outside t;
  t.Put("work/a", std::string(10, 'a'));
  t.Put("work/d/b", std::string(5, 'b'));
  t.Put("work/d/e/c", std::string(7, 'c'));
  t.Link(t.path + "/bbs", "link");
  t.Link(t.users, "flink");
  t.Dir("work/deep");
  ASSERT_NO_FATAL_FAILURE(MakeChain(t.work + "/deep", 1200));  // deeper than the descriptor limit
  const WorkTally all = WorkTallyTree(t.work);
  EXPECT_EQ(all.entries, 8 + 1200);
  EXPECT_EQ(all.bytes, 22);
  EXPECT_EQ(all.closed, 0);
  const WorkTally some = WorkTallyTree(t.work, 5);
  EXPECT_GT(some.entries, 5);
  EXPECT_LT(some.entries, 20);

  // A directory closed to the door (not to root) is counted as closed.
  t.Dir("work/locked");
  ASSERT_EQ(chmod((t.work + "/locked").c_str(), 0), 0);
  EXPECT_EQ(WorkTallyTree(t.work).closed, geteuid() == 0 ? 0 : 1);
  chmod((t.work + "/locked").c_str(), 0700);
}

// Every plain file becomes the owner's alone, whatever mode a program gave
// it; a link is never followed (its target keeps its mode).
TEST(WorkMakePrivate, PlainFilesBecome0600AndLinksAreNotFollowed) {
  Outside t;
  const std::pair<const char*, mode_t> files[] = {{"open", 0666}, {"none", 0}, {"run", 0755}, {"own", 0600}};
  for (const auto& [name, mode] : files) ASSERT_EQ(chmod(t.Put("work/" + std::string(name), "x").c_str(), mode), 0);
  ASSERT_EQ(chmod(t.users.c_str(), 0644), 0);
  t.Link(t.users, "link");
  EXPECT_TRUE(WorkMakePrivate(t.work).empty());
  for (const auto& [name, mode] : files) {
    struct stat st;
    ASSERT_EQ(stat((t.work + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
  }
  struct stat target;
  ASSERT_EQ(stat(t.users.c_str(), &target), 0);
  EXPECT_EQ(target.st_mode & 07777, 0644u);
}

TEST(WorkRealPath, SpellingsOfOneDirectoryMeetAndOnlyAncestorsHold) {
  FsTempDir t;
  std::string node = t.Dir("PCB/NODE1");
  t.Dir("PCB/GEN");
  ASSERT_EQ(symlink(node.c_str(), (t.path + "/alias").c_str()), 0);
  const std::string real = WorkRealPath(node);
  for (const std::string& spelling : {node + "/", node + "/.", t.path + "/PCB/GEN/../NODE1", t.path + "/alias"})
    EXPECT_EQ(WorkRealPath(spelling), real) << spelling;
  EXPECT_EQ(WorkRealPath(t.path + "/alias/new/../deeper"), real + "/deeper");  // the missing rest as written
  EXPECT_TRUE(WorkPathHolds(WorkRealPath(t.path + "/PCB"), real));
  EXPECT_TRUE(WorkPathHolds(real, real));
  EXPECT_TRUE(WorkPathHolds("/", real));
  EXPECT_FALSE(WorkPathHolds(real + "/WORK", real));
  EXPECT_FALSE(WorkPathHolds(real.substr(0, real.size() - 1), real));  // "NODE" does not hold "NODE1"
}

}  // namespace
}  // namespace qln
