// owner_test.cpp - what root makes in the BBS's tree belongs to the tree's user; what was there keeps its owner.
#include "platform/owner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "fs_tempdir.h"
#include "platform/command.h"
#include "platform/dosfile.h"
#include "platform/dosfs.h"
#include "platform/process.h"
#include "platform/replace.h"

namespace qln {
namespace {

using test::FsTempDir;
using test::StatOf;

// Drive C: is a directory that belongs to the tree's user; root works in it.
struct OwnerFixture : ::testing::Test {
  FsTempDir t;
  test::Nobody user;  // the tree's owner: user nobody (it needs no login)
  std::string c = t.Dir("c");
  DosFs fs{DriveMap::Parse(("C=" + c).c_str(), "/", nullptr), c};

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: files made as root in another user's directory";
    ASSERT_EQ(chown(c.c_str(), user.uid, user.gid), 0);
  }
  // Expects the host entry below C: to belong to the tree's user.
  void ExpectTreeUsers(const std::string& rel) {
    const struct stat st = StatOf(c + "/" + rel);
    EXPECT_EQ(st.st_uid, user.uid) << rel;
    EXPECT_EQ(st.st_gid, user.gid) << rel;
  }
};

TEST_F(OwnerFixture, EveryWayOfMakingAnEntryGivesItTheDirectorysOwner) {
  struct Case {
    const char* what;
    const char* made;  // below C:
    std::function<bool()> make;
  };
  const Case cases[] = {
      {"appended log", "QUILON.LOG",
       [&] {
         DosFile f;
         return f.Open(fs, "C:\\QUILON.LOG", DosOpenMode::Append) && f.Append("x\r\n");
       }},
      {"created file", "QWKDOOR.BAT", [&] { return DosFile::WriteWhole(fs, "C:\\QWKDOOR.BAT", "sz\r\n"); }},
      {"fresh file", "DOOR.ID", [&] { return DosFile::WriteFresh(fs, "C:\\DOOR.ID", "id"); }},
      {"opened always", "QlnCrc.DAT",
       [&] {
         DosFile f;
         return f.Open(fs, "C:\\QlnCrc.DAT", DosOpenMode::OpenAlways);
       }},
      {"directory and the one inside it", "WORK/NODE1", [&] { return fs.MakeDirs("C:\\WORK\\NODE1"); }},
      {"one directory", "QWK", [&] { return fs.MakeDir("C:\\QWK"); }},
      {"replaced file that was missing", "NEW.CFG",
       [&] {
         std::string error;
         return ReplaceFile(c + "/NEW.CFG", "cfg", &error);
       }},
      {"copy", "COPIED",
       [&] {
         t.Put("c/SOURCE", "bytes");
         SpawnRunner runner;
         CommandInterpreter cmd(fs, runner);
         return cmd.Run("COPY C:\\SOURCE C:\\COPIED >NUL", ChildStdio{-1, -1, -1}) == 0;
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_TRUE(k.make());
    ExpectTreeUsers(k.made);
  }
  ExpectTreeUsers("WORK");
  const mode_t mask = umask(022);
  umask(mask);
  EXPECT_EQ(StatOf(c + "/QUILON.LOG").st_mode & 0777, 0666u & ~mask);  // the mode stays as made
}

TEST_F(OwnerFixture, WhatExistedKeepsItsOwnerAndAnotherUsersLinkIsNotWrittenThrough) {
  // An existing root file stays root's: only what is made now changes hands.
  const std::string log = t.Put("c/QUILON.LOG", "old\r\n");
  DosFile f;
  ASSERT_TRUE(f.Open(fs, "C:\\QUILON.LOG", DosOpenMode::Append));
  EXPECT_EQ(StatOf(log).st_uid, 0u);
  f.Close();
  // A link the tree's user planted, leading to where no file is yet: root
  // does not create its target (a file of root's choosing, the user's name).
  const std::string target = t.path + "/elsewhere";
  ASSERT_EQ(symlink(target.c_str(), (c + "/qlnerr.txt").c_str()), 0);
  EXPECT_FALSE(f.Open(fs, "C:\\qlnerr.txt", DosOpenMode::Append));
  EXPECT_FALSE(t.Has("elsewhere"));
  // Nor does root write through a link of the tree's user to a file that
  // exists (a system file, say); its own links it follows.
  const std::string victim = t.Put("victim", "system file\n");
  ASSERT_EQ(symlink(victim.c_str(), (c + "/QUILON.LOG.lnk").c_str()), 0);
  ASSERT_EQ(lchown((c + "/QUILON.LOG.lnk").c_str(), user.uid, user.gid), 0);
  for (DosOpenMode mode : {DosOpenMode::Append, DosOpenMode::ReadWrite, DosOpenMode::Create, DosOpenMode::OpenAlways}) {
    EXPECT_FALSE(f.Open(fs, "C:\\QUILON.LOG.lnk", mode));
    EXPECT_NE(f.Error().find("root does not write through it"), std::string::npos) << f.Error();
  }
  EXPECT_EQ(t.Get("victim"), "system file\n");
  EXPECT_TRUE(f.Open(fs, "C:\\QUILON.LOG.lnk", DosOpenMode::Read));  // reading it is harmless
  f.Close();
  ASSERT_EQ(lchown((c + "/QUILON.LOG.lnk").c_str(), 0, 0), 0);
  EXPECT_TRUE(f.Open(fs, "C:\\QUILON.LOG.lnk", DosOpenMode::Append));
  f.Close();
  // A directory root owns itself gives what is made in it to root.
  const std::string own = t.Dir("root");
  ASSERT_TRUE(DosFile::WriteWhole(fs, own + "/F", "x"));
  EXPECT_EQ(StatOf(own + "/F").st_uid, 0u);
}

}  // namespace
}  // namespace qln
