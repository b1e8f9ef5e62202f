// command_test.cpp - the built-in command interpreter against real files and programs.
#include "platform/command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "fs_tempdir.h"
#include "platform/dosfile.h"
#include "platform/dosfs.h"

namespace qln {
namespace {

using test::FsTempDir;

// Drives C: and D: in a scratch directory, the interpreter with a real runner,
// and the standard output of every run captured in a file.
struct CommandFixture : ::testing::Test {
  FsTempDir t;
  DosFs fs{DriveMap::Parse(("C=" + t.Dir("c") + ";D=" + t.Dir("d")).c_str(), "/", nullptr), t.path + "/c"};
  SpawnRunner runner;
  CommandInterpreter cmd{fs, runner};
  int outFd = -1;

  void SetUp() override {
    ASSERT_EQ(chdir((t.path + "/c").c_str()), 0);
    outFd = open((t.path + "/out.txt").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  void TearDown() override { close(outFd); }

  // Runs a line and returns what it wrote to its output (emptied for the next run).
  int RunLine(const std::string& line, std::string* out = nullptr) {
    EXPECT_EQ(ftruncate(outFd, 0), 0);
    lseek(outFd, 0, SEEK_SET);
    ChildStdio io{-1, outFd, outFd};
    int status = cmd.Run(line, io);
    if (out) *out = t.Get("out.txt");
    return status;
  }
  // A script that prints its working directory and then each argument on a line.
  void PutArgsScript(const std::string& rel) {
    std::string p = t.Put(rel, "#!/bin/sh\npwd\nfor a in \"$@\"; do echo \"$a\"; done\n");
    chmod(p.c_str(), 0755);
  }
};

TEST_F(CommandFixture, CopyWildcardIntoDirectory) {
  t.Put("c/pcb/HELLO", "hello\r\n");
  t.Put("c/pcb/news.txt", std::string("n\0\x1a\xff", 4));
  t.Dir("c/pcb/SUB");
  t.Dir("d/work");
  struct timespec old[2] = {{0, UTIME_OMIT}, {946684800, 0}};  // 1 January 2000
  utimensat(AT_FDCWD, (t.path + "/c/pcb/HELLO").c_str(), old, 0);

  std::string out;
  EXPECT_EQ(RunLine("COPY C:\\PCB\\*.* D:\\WORK", &out), 0);
  EXPECT_EQ(t.Get("d/work/HELLO"), "hello\r\n");
  EXPECT_EQ(t.Get("d/work/news.txt"), std::string("n\0\x1a\xff", 4));
  EXPECT_FALSE(t.Has("d/work/SUB"));
  EXPECT_EQ(out, "HELLO\r\nnews.txt\r\n        2 file(s) copied\r\n");
  struct stat st;
  ASSERT_EQ(stat((t.path + "/d/work/HELLO").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 946684800);  // the date goes along, as DOS COPY keeps it

  // A directory as the source copies all its files.
  t.Dir("d/two");
  EXPECT_EQ(RunLine("copy c:\\pcb d:\\two"), 0);
  EXPECT_EQ(t.Get("d/two/HELLO"), "hello\r\n");
}

TEST_F(CommandFixture, CopyToAFileNameAndItsFailures) {
  t.Put("c/pcb/BLT1", "bulletin one");
  t.Put("d/work/hello", "old");
  t.Put("c/pcb/HELLO", "new");
  std::string out;
  // The door's bulletin line: the target is a new name, output discarded.
  EXPECT_EQ(RunLine("COPY C:\\PCB\\BLT1 D:\\WORK\\BLT-0.1 > NUL", &out), 0);
  EXPECT_EQ(t.Get("d/work/BLT-0.1"), "bulletin one");
  EXPECT_EQ(out, "");
  // An existing target in another case is replaced, not doubled.
  EXPECT_EQ(RunLine("Copy C:\\PCB\\HELLO D:\\WORK >NUL"), 0);
  EXPECT_EQ(t.Get("d/work/hello"), "new");
  EXPECT_FALSE(t.Has("d/work/HELLO"));

  struct Case {
    const char* line;
    const char* inOut;
  } failures[] = {
      {"COPY C:\\PCB\\NEWS D:\\WORK", "File not found - C:\\PCB\\NEWS"},
      {"COPY C:\\PCB\\HELLO C:\\PCB\\hello", "onto itself"},
      {"COPY C:\\PCB\\*.* D:\\WORK\\ONE", "several files"},
      {"COPY C:\\PCB\\HELLO E:\\X", "QUILON_DRIVES"},
      {"COPY C:\\PCB\\HELLO D:\\NODIR\\X", "No such file"},
  };
  for (const auto& f : failures) {
    EXPECT_EQ(RunLine(f.line, &out), 1) << f.line;
    EXPECT_NE((out + cmd.LastError()).find(f.inOut), std::string::npos) << f.line << ": " << out;
  }
  EXPECT_EQ(t.Get("c/pcb/HELLO"), "new");  // the failed self-copy lost nothing
  EXPECT_EQ(RunLine("COPY C:\\PCB\\NEWS D:\\WORK >NUL", &out), 1);
  EXPECT_EQ(out, "");
}

TEST_F(CommandFixture, DriveChangeAndCd) {
  t.Dir("d/work/sub");
  std::string out;
  EXPECT_EQ(RunLine("D:"), 0);
  EXPECT_EQ(RunLine("CD WORK"), 0);
  EXPECT_EQ(RunLine("CD", &out), 0);
  EXPECT_EQ(out, "D:\\work\r\n");
  EXPECT_EQ(RunLine("CD\\"), 0);
  EXPECT_EQ(RunLine("chdir work\\SUB"), 0);
  EXPECT_EQ(fs.CurrentHostDir(), t.path + "/d/work/sub");
  EXPECT_EQ(RunLine("CD C:", &out), 0);
  EXPECT_EQ(out, "C:\\\r\n");
  EXPECT_EQ(RunLine("CD NOWHERE", &out), 1);
  EXPECT_EQ(out, "Invalid directory\r\n");
  EXPECT_EQ(RunLine("E:", &out), 1);
  EXPECT_EQ(out, "Invalid drive\r\n");
  EXPECT_NE(cmd.LastError().find("QUILON_DRIVES"), std::string::npos);
  EXPECT_EQ(fs.CurrentDrive(), 'D');
}

TEST_F(CommandFixture, ProgramGetsDosArgumentsAsHostPaths) {
  PutArgsScript("c/bin/args.sh");
  t.Put("d/work/MESSAGES.DAT", "m");
  t.Put("d/work/001.NDX", "i");
  t.Dir("c/qwk");
  ASSERT_TRUE(fs.ChangeDir("D:\\WORK"));
  ASSERT_TRUE(fs.ChangeDrive('D'));
  std::string out;
  EXPECT_EQ(RunLine("C:\\BIN\\ARGS.SH -j C:\\QWK\\DEMO.QWK D:\\WORK\\*.* \"two words\" /X *.NDX D:\\EMPTY\\*.*", &out),
            0)
      << cmd.LastError();
  std::string d = t.path + "/d";
  EXPECT_EQ(out, d + "/work\n-j\n" + t.path + "/c/qwk/DEMO.QWK\n" + d + "/work/001.NDX\n" + d +
                     "/work/MESSAGES.DAT\ntwo words\n/X\n" + d + "/work/001.NDX\n" + d + "/EMPTY/*.*\n");

  // A program looked up on PATH in any case, its status, a quoted argument.
  EXPECT_EQ(RunLine("SH -c \"exit 7\""), 7);
  EXPECT_EQ(RunLine("NO-SUCH-PROGRAM-QLN C:\\X", &out), -1);
  EXPECT_EQ(out, "Bad command or file name\r\n");
  EXPECT_NE(cmd.LastError().find("NO-SUCH-PROGRAM-QLN"), std::string::npos);
  EXPECT_EQ(RunLine("C:\\BIN\\MISSING.EXE"), -1);
  EXPECT_EQ(RunLine("C:\\BIN\\ARGS.SH E:\\X"), 1);  // an argument on an unmapped drive
  EXPECT_NE(cmd.LastError().find("QUILON_DRIVES"), std::string::npos);
  EXPECT_EQ(RunLine("C:\\BIN\\ARGS.SH >NUL", &out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(RunLine("C:\\BIN\\ARGS.SH x > D:\\LIST.TXT"), 0);
  EXPECT_EQ(RunLine("C:\\BIN\\ARGS.SH y >> d:\\list.txt"), 0);
  EXPECT_EQ(t.Get("d/LIST.TXT"), d + "/work\nx\n" + d + "/work\ny\n");
}

TEST_F(CommandFixture, BatchFileRunsLineByLine) {
  PutArgsScript("c/bin/args.sh");
  t.Put("c/pcb/HELLO", "h");
  t.Dir("c/work");
  // The door's transfer batch file, as an editor on DOS would leave it.
  t.Put("c/node/QWKDOOR.BAT",
        "@ECHO OFF\r\nREM send the packet\r\n\r\nCOPY C:\\PCB\\HELLO C:\\WORK >NUL\r\n"
        "C:\\BIN\\ARGS.SH C:\\WORK\\HELLO\r\n\x1a"
        "C:\\BIN\\ARGS.SH after-eof\r\n");
  std::string want = t.path + "/c\n" + t.path + "/c/work/HELLO\n";
  std::string out;
  struct Case {
    const char* line;
  } forms[] = {
      {"/C C:\\NODE\\QWKDOOR.BAT"},
      {"/C c:\\node\\qwkdoor"},
      {"COMMAND.COM /C C:\\NODE\\QWKDOOR.BAT"},
      {"C:\\NODE\\QWKDOOR.BAT"},  // the fallback command
  };
  for (const auto& f : forms) {
    fs.Delete("C:\\WORK\\HELLO");
    EXPECT_EQ(RunLine(f.line, &out), 0) << f.line << ": " << cmd.LastError();
    EXPECT_EQ(out, want) << f.line;
    EXPECT_EQ(t.Get("c/work/HELLO"), "h") << f.line;
  }

  // The swap path: the interpreter named as the program, or none.
  ChildStdio io{-1, outFd, outFd};
  ASSERT_EQ(ftruncate(outFd, 0), 0);
  lseek(outFd, 0, SEEK_SET);
  EXPECT_EQ(cmd.RunProgram("", "/C C:\\NODE\\QWKDOOR.BAT", io), 0);
  EXPECT_EQ(cmd.RunProgram("C:\\COMMAND.COM", "/C C:\\NODE\\QWKDOOR.BAT", io), 0);
  EXPECT_EQ(t.Get("out.txt"), want + want);
  EXPECT_EQ(cmd.RunProgram("no-such-program-qln", "x", io), -1);

  // A batch file whose last line fails gives that status; a missing one is 1.
  t.Put("c/node/FAIL.BAT", "C:\\BIN\\ARGS.SH\nSH -c \"exit 4\"\n");
  EXPECT_EQ(RunLine("/C C:\\NODE\\FAIL", &out), 4);
  EXPECT_EQ(cmd.RunBatch("C:\\NODE\\NONE.BAT", io), 1);
  // A batch file that runs itself stops instead of recursing for ever.
  t.Put("c/node/LOOP.BAT", "C:\\NODE\\LOOP.BAT\n");
  EXPECT_EQ(RunLine("C:\\NODE\\LOOP"), 1);
}

// What a caller sent sits in the work directory, the current one while the
// door's programs run: nothing there is ever run, by any name. A batch file
// named without a directory comes from the batch home, a program by a full
// path or from PATH's absolute directories.
TEST_F(CommandFixture, ProgramsAndBatchFilesComeOnlyFromTheSysop) {
  const std::string work = t.Dir("c/work");
  const char* planted = "ECHO planted >> C:\\PLANTED.TXT\r\n";
  for (const char* name : {"c/work/SH.BAT", "c/work/RZ.BAT", "c/work/QWKDOOR.BAT"}) t.Put(name, planted);
  PutArgsScript("c/work/tool");
  symlink("/bin/sh", (work + "/evil").c_str());
  t.Put("c/home/RZ.BAT", "SH -c \"exit 5\"\r\n");
  t.Put("c/home/QWKDOOR.BAT", "SH -c \"exit 6\"\r\n");
  cmd.ProgramSources("C:\\HOME", {work});
  ASSERT_TRUE(fs.ChangeDir("C:\\WORK"));
  const char* oldPath = std::getenv("PATH");
  const std::string path = oldPath ? oldPath : "/usr/bin:/bin";
  struct Case {
    const char* line;
    const char* path;  // PATH while it runs ("" = as it is)
    int status;
    const char* error;  // in LastError, when not empty
  } cases[] = {
      {"SH -c \"exit 3\"", "", 3, ""},     // SH.BAT of the current directory is not looked at
      {"/C SH -c \"exit 3\"", "", 3, ""},  // nor through the interpreter's switch
      {"RZ", "", 5, ""},                   // a bare batch name: the batch home's
      {"QWKDOOR.BAT", "", 6, ""},          // with its extension too
      {"C:\\WORK\\SH.BAT", "", -1, "programs are not run from"},
      {"C:\\WORK\\TOOL", "", -1, "programs are not run from"},
      {"\\WORK\\TOOL", "", -1, "programs are not run from"},
      {"WORK\\TOOL", "", -1, "full path"},  // relative: the current directory would complete it
      {"C:TOOL", "", -1, "full path"},
      {"./tool", "", -1, "full path"},
      {"tool", ".:", -1, "Bad command"},  // PATH's relative entries are skipped
      {"tool", "::", -1, "Bad command"},
      {"evil -c \"exit 0\"", "WORK", -1, "programs are not run from"},  // the work directory on PATH
  };
  for (const Case& c : cases) {
    const std::string p = std::string(c.path) == "WORK" ? work + ":" + path : c.path + path;
    setenv("PATH", p.c_str(), 1);
    EXPECT_EQ(RunLine(c.line), c.status) << c.line << ": " << cmd.LastError();
    EXPECT_NE(cmd.LastError().find(c.error), std::string::npos) << c.line << ": " << cmd.LastError();
  }
  setenv("PATH", path.c_str(), 1);
  ChildStdio io{-1, outFd, outFd};
  EXPECT_EQ(cmd.RunBatch("RZ.BAT", io), 5);
  EXPECT_EQ(cmd.RunBatch("C:\\WORK\\RZ.BAT", io), 1);
  EXPECT_NE(cmd.LastError().find("programs are not run from"), std::string::npos) << cmd.LastError();
  EXPECT_FALSE(t.Has("c/PLANTED.TXT"));

  // A child's PATH keeps only absolute directories: its own look-ups skip the current one too.
  setenv("PATH", (".::" + path).c_str(), 1);
  std::string out;
  EXPECT_EQ(RunLine("SH -c \"echo $PATH\"", &out), 0);
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(out, path + "\n");
}

// A private directory's new files are the owner's alone, whether a DosFile
// or COPY makes them; elsewhere the umask decides. A child gets the umask asked.
TEST_F(CommandFixture, FilesMadeInThePrivateDirectoryAre0600) {
  const mode_t saved = umask(022);
  t.Dir("c/work");
  t.Dir("c/other");
  t.Put("c/HELLO", "hello");
  fs.SetPrivateDir(t.path + "/c/work");
  for (const char* name : {"C:\\WORK\\NEW", "C:\\OTHER\\NEW"}) {
    DosFile f;
    ASSERT_TRUE(f.Open(fs, name, DosOpenMode::CreateFresh)) << f.Error();
  }
  EXPECT_EQ(RunLine("COPY C:\\HELLO C:\\WORK"), 0) << cmd.LastError();
  EXPECT_EQ(RunLine("COPY C:\\HELLO C:\\OTHER"), 0) << cmd.LastError();
  const std::pair<const char*, mode_t> want[] = {
      {"c/work/NEW", 0600}, {"c/work/HELLO", 0600}, {"c/other/NEW", 0644}, {"c/other/HELLO", 0644}};
  for (const auto& [rel, mode] : want) {
    struct stat st;
    ASSERT_EQ(stat((t.path + "/" + rel).c_str(), &st), 0) << rel;
    EXPECT_EQ(st.st_mode & 07777, mode) << rel;
  }
  cmd.ChildUmask(077);
  std::string out;
  EXPECT_EQ(RunLine("SH -c umask", &out), 0);
  EXPECT_EQ(out, "0077\n");
  umask(saved);
}

TEST_F(CommandFixture, ArchiverLinesWithRealZipAndUnzip) {
  if (FindProgram("zip").empty() || FindProgram("unzip").empty()) GTEST_SKIP() << "zip/unzip not installed";
  t.Put("c/work/MESSAGES.DAT", std::string(300, 'M'));
  t.Put("c/work/CONTROL.DAT", "BBS\r\n");
  t.Dir("c/qwk");
  t.Dir("d/rep");
  // The archiver run directly (the first word and the rest), then the
  // fallback form through the interpreter, as the door builds them.
  EXPECT_EQ(RunLine("ZIP -j -q C:\\QWK\\DEMO.QWK C:\\WORK\\*.*"), 0) << cmd.LastError();
  EXPECT_EQ(RunLine("COMMAND /C UNZIP -o -qq C:\\QWK\\DEMO.QWK -d D:\\REP"), 0) << cmd.LastError();
  EXPECT_EQ(t.Get("d/rep/MESSAGES.DAT"), std::string(300, 'M'));
  EXPECT_EQ(t.Get("d/rep/CONTROL.DAT"), "BBS\r\n");
  EXPECT_NE(RunLine("UNZIP -o -qq C:\\QWK\\MISSING.QWK -d D:\\REP >NUL"), 0);
}

}  // namespace
}  // namespace qln
