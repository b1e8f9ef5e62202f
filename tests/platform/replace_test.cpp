// replace_test.cpp - ReplaceFile: owner, group, mode and links survive, planted links do not bite.
#include "platform/replace.h"

#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "fs_tempdir.h"

namespace qln {
namespace {

using test::FsTempDir;
using test::Nobody;
using test::StatOf;

// The names in a directory that start with a dot (temporary names left behind).
std::vector<std::string> DotNames(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != ".." && n[0] == '.') out.push_back(n);
    }
    closedir(d);
  }
  return out;
}

// Runs ReplaceFile in a child process that has become user nobody.
bool ReplaceAsNobody(const std::string& path, const std::string& bytes, std::string* error) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  // Giving up the real, effective and saved ids cannot be undone, so a child does it and the test
  // process stays root for the cases that follow.
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const Nobody n;
    std::string err;
    // Groups go first and the user id last, because a process that has left uid 0 may no longer
    // change its groups. The && chain keeps ReplaceFile from running with root's rights if any
    // step fails.
    bool ok = setgroups(0, nullptr) == 0 && setresgid(n.gid, n.gid, n.gid) == 0 &&
              setresuid(n.uid, n.uid, n.uid) == 0 && ReplaceFile(path, bytes, &err);
    // The first byte is the verdict and the rest the error text, so a plain success travels as
    // "1".
    const std::string msg = (ok ? "1" : "0") + err;
    (void)!write(fds[1], msg.data(), msg.size());
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed twice.
    _exit(0);
  }
  // While the parent holds this end open, read never reports end of file and the loop below would
  // hang.
  close(fds[1]);
  std::string msg;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) msg.append(buf, size_t(n));
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  // An empty message means the child ended before it could write its verdict.
  if (error) *error = msg.empty() ? "child failed" : msg.substr(1);
  return !msg.empty() && msg[0] == '1';
}

TEST(ReplaceFileTest, KeepsWhatTheSysopSetAndNeverWritesThroughPlantedLinks) {
  const bool root = geteuid() == 0;
  const Nobody nobody;
  struct Case {
    const char* what;
    bool needsRoot;  // another user's files, or running as nobody
    bool asNobody;
    std::function<void(FsTempDir&)> setup;  // makes t.path/F (old text "old")
    const char* newAt;                      // the file that then holds the new text; nullptr when refused
    std::function<void(FsTempDir&, const std::string& error)> check;
  };
  const Case cases[] = {
      {"another user's file replaced by root keeps owner, group and mode", true, false,
       [&](FsTempDir& t) {
         t.Put("F", "old");
         ASSERT_EQ(chown((t.path + "/F").c_str(), nobody.uid, nobody.gid), 0);
         chmod((t.path + "/F").c_str(), 0600);
       },
       "F",
       [&](FsTempDir& t, const std::string&) {
         const struct stat st = StatOf(t.path + "/F");
         EXPECT_EQ(st.st_uid, nobody.uid);
         EXPECT_EQ(st.st_gid, nobody.gid);
         EXPECT_EQ(st.st_mode & 07777, 0600u);
       }},
      {"the mode is kept through the rename", false, false,
       [](FsTempDir& t) {
         t.Put("F", "old");
         chmod((t.path + "/F").c_str(), 0604);
       },
       "F", [](FsTempDir& t, const std::string&) { EXPECT_EQ(StatOf(t.path + "/F").st_mode & 07777, 0604u); }},
      {"a hard-linked file is rewritten in place: both names see the new text", false, false,
       [](FsTempDir& t) {
         t.Put("F", "old text that is longer");
         ASSERT_EQ(link((t.path + "/F").c_str(), (t.path + "/G").c_str()), 0);
       },
       "F",
       [](FsTempDir& t, const std::string&) {
         EXPECT_EQ(t.Get("G"), "new");
         EXPECT_EQ(StatOf(t.path + "/F").st_ino, StatOf(t.path + "/G").st_ino);
       }},
      {"links planted at the temporary names are never written through", false, false,
       [](FsTempDir& t) {
         t.Put("F", "old");
         t.Put("victim", "victim");
         ASSERT_EQ(symlink((t.path + "/victim").c_str(), (t.path + "/.F.AAAAAA").c_str()), 0);
         ASSERT_EQ(symlink((t.path + "/victim").c_str(), (t.path + "/F.new").c_str()), 0);
       },
       "F",
       [](FsTempDir& t, const std::string&) {
         EXPECT_EQ(t.Get("victim"), "victim");
         EXPECT_TRUE(S_ISLNK(StatOf(t.path + "/.F.AAAAAA").st_mode));
         EXPECT_TRUE(S_ISREG(StatOf(t.path + "/F").st_mode));
       }},
      {"a directory the process cannot write, a file it can: rewritten in place", true, true,
       [&](FsTempDir& t) {
         t.Put("F", "old");
         ASSERT_EQ(chown((t.path + "/F").c_str(), nobody.uid, nobody.gid), 0);
       },
       "F", [&](FsTempDir& t, const std::string&) { EXPECT_EQ(StatOf(t.path + "/F").st_uid, nobody.uid); }},
      {"root's file that the process may write keeps root as its owner", true, true,
       [](FsTempDir& t) {
         t.Put("F", "old");
         chmod((t.path + "/F").c_str(), 0666);
         chmod(t.path.c_str(), 0777);
       },
       "F",
       [](FsTempDir& t, const std::string&) {
         EXPECT_EQ(StatOf(t.path + "/F").st_uid, 0u);
         EXPECT_EQ(StatOf(t.path + "/F").st_mode & 07777, 0666u);
       }},
      {"neither the file nor the directory may be written: refused, file unchanged", true, true,
       [](FsTempDir& t) { t.Put("F", "old"); }, nullptr,
       [](FsTempDir& t, const std::string& error) {
         EXPECT_EQ(t.Get("F"), "old");
         EXPECT_NE(error.find(t.path + "/F"), std::string::npos) << error;
       }},
      {"the sysop's own link is followed and the file it leads to replaced", false, false,
       [](FsTempDir& t) {
         t.Put("real/cfg", "old");
         ASSERT_EQ(symlink("real/cfg", (t.path + "/F").c_str()), 0);
       },
       "real/cfg",
       [](FsTempDir& t, const std::string&) {
         EXPECT_TRUE(S_ISLNK(StatOf(t.path + "/F").st_mode));
         EXPECT_EQ(t.Get("real/cfg"), "new");
       }},
      {"a link another user planted at the name is refused", true, false,
       [&](FsTempDir& t) {
         t.Put("victim", "victim");
         ASSERT_EQ(symlink((t.path + "/victim").c_str(), (t.path + "/F").c_str()), 0);
         ASSERT_EQ(lchown((t.path + "/F").c_str(), nobody.uid, nobody.gid), 0);
       },
       nullptr,
       [](FsTempDir& t, const std::string& error) {
         EXPECT_EQ(t.Get("victim"), "victim");
         EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
       }},
      {"a read-only file is refused whoever runs it, and stays as it was", false, false,
       [](FsTempDir& t) {
         t.Put("F", "old");
         chmod((t.path + "/F").c_str(), 0444);
       },
       nullptr,
       [](FsTempDir& t, const std::string& error) {
         EXPECT_EQ(t.Get("F"), "old");
         EXPECT_NE(error.find("read-only (mode 0444)"), std::string::npos) << error;
         std::string why;
         EXPECT_FALSE(ReplaceCheck(t.path + "/F", &why));
       }},
      {"a missing file is created with the usual mode", false, false, [](FsTempDir&) {}, "F",
       [](FsTempDir& t, const std::string&) {
         const mode_t mask = umask(022);
         umask(mask);
         EXPECT_EQ(StatOf(t.path + "/F").st_mode & 0777, 0666u & ~mask);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !root) {
      std::printf("not run without root: %s\n", c.what);
      continue;
    }
    FsTempDir t;
    chmod(t.path.c_str(), 0755);
    c.setup(t);
    std::vector<std::string> suffixes = {"AAAAAA", "BBBBBB", "CCCCCC"};
    size_t next = 0;
    std::string error;
    const std::string path = t.path + "/F";
    const bool ok = c.asNobody ? ReplaceAsNobody(path, "new", &error)
                               : ReplaceFile(path, "new", &error, [&] { return suffixes[next++ % 3]; });
    EXPECT_EQ(ok, c.newAt != nullptr) << error;
    if (c.newAt) {
      EXPECT_EQ(t.Get(c.newAt), "new");
    }
    c.check(t, error);
    std::vector<std::string> left = DotNames(t.path);
    std::erase(left, ".F.AAAAAA");
    EXPECT_TRUE(left.empty()) << "left behind: " << left.front();
  }
}

// The start-up check says beforehand what ReplaceFile would refuse.
TEST(ReplaceFileTest, CheckTellsBeforehand) {
  FsTempDir t;
  t.Put("F", "old");
  t.Dir("D");
  std::string error;
  EXPECT_TRUE(ReplaceCheck(t.path + "/F", &error)) << error;
  // A name that does not exist yet passes, since ReplaceFile can create it.
  EXPECT_TRUE(ReplaceCheck(t.path + "/NEW", &error)) << error;
  EXPECT_FALSE(ReplaceCheck(t.path + "/D", &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  EXPECT_FALSE(ReplaceCheck(t.path + "/NODIR/F", &error));
  EXPECT_EQ(t.Get("F"), "old");
  // The check must leave no probe file behind.
  EXPECT_TRUE(DotNames(t.path).empty());
}

}  // namespace
}  // namespace qln
