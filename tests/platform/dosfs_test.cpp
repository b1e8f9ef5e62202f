// dosfs_test.cpp - DOS names on the host file system, and DosFile access.
#include "platform/dosfs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <thread>

#include "fs_tempdir.h"
#include "platform/dosfile.h"

namespace qln {
namespace {

using test::FsTempDir;

// Asks the kernel, not DosFs, so a test can check that a DOS directory change really moved the
// process. Gives an empty string when getcwd fails.
std::string RealCwd() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? buf : "";
}

TEST(DriveMapTest, ParsesEntriesAndReportsMalformedOnes) {
  std::string err;
  // A null map text is no error: C: is rooted at the start directory, with its trailing slash cut
  // off, and the 25 other drives stay unmapped (an empty root).
  DriveMap unset = DriveMap::Parse(nullptr, "/start/dir/", &err);
  EXPECT_EQ(unset.roots['C' - 'A'], "/start/dir");
  for (int d = 0; d < 26; ++d) {
    if (d != 'C' - 'A') {
      EXPECT_TRUE(unset.roots[d].empty());
    }
  }

  // A bad entry is skipped and named in err, while the good ones around it still count. Drive
  // letters may be lower case and carry a colon, so "d:=/srv//bbs/d/" maps D: to /srv/bbs/d with
  // its slashes tidied. A relative root such as rel/dir is joined to the start directory.
  DriveMap m = DriveMap::Parse("C=/srv/bbs/c;d:=/srv//bbs/d/; bad ;1=/x;E=;f=rel/dir", "/start", &err);
  EXPECT_EQ(m.roots['C' - 'A'], "/srv/bbs/c");
  EXPECT_EQ(m.roots['D' - 'A'], "/srv/bbs/d");
  EXPECT_EQ(m.roots['F' - 'A'], "/start/rel/dir");
  EXPECT_TRUE(m.roots['E' - 'A'].empty());
  // The entry was written " bad " but is reported without its blanks, so the quotes stand right
  // against the word.
  EXPECT_NE(err.find("\"bad\""), std::string::npos) << err;
  EXPECT_NE(err.find("\"1=/x\""), std::string::npos) << err;
  EXPECT_NE(err.find("\"E=\""), std::string::npos) << err;
}

TEST(DosFsTest, ResolvesWithoutRegardToCase) {
  FsTempDir t;
  t.Put("pcb/main/users", "u");
  t.Dir("Work");
  ASSERT_EQ(symlink("pcb", (t.path + "/PcbLink").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (t.path + "/Gone").c_str()), 0);
  std::string err;
  // D: is rooted inside C:'s tree on purpose. "D:\..\PCB" has to stop at D:'s own root and give
  // Work/PCB, although a pcb directory really exists one level higher.
  DosFs fs(DriveMap::Parse(("C=" + t.path + ";D=" + t.path + "/Work").c_str(), "/", &err), t.path);

  // XX does not exist, yet "XX\.." cancels out: ".." drops the part before it without asking the
  // disk. Doubled and mixed slashes count as one separator.
  struct Case {
    std::string name;
    std::string host;
  } cases[] = {
      {"C:\\PCB\\MAIN\\USERS", t.path + "/pcb/main/users"},
      {"c:/Pcb//Main\\\\UsErS", t.path + "/pcb/main/users"},
      {"C:\\PCB\\.\\XX\\..\\MAIN\\USERS", t.path + "/pcb/main/users"},
      {"C:\\..\\..\\PCB", t.path + "/pcb"},  // never above the drive root
      {"D:\\..\\PCB", t.path + "/Work/PCB"},
      {"C:\\WORK\\NEW\\File.Txt", t.path + "/Work/NEW/File.Txt"},  // missing parts keep their case
      {"C:\\", t.path},
      {"PCB\\MAIN", t.path + "/pcb/main"},  // relative to C:'s current directory, the root
      {"\\PCB", t.path + "/pcb"},
      {t.path + "/PCB/MAIN/USERS", t.path + "/pcb/main/users"},      // a host name
      {"C:\\PCBLINK\\MAIN\\USERS", t.path + "/PcbLink/main/users"},  // through a link to a directory
      {"C:\\GONE\\A", t.path + "/Gone/A"},                           // a dangling link leads nowhere
      {"C:\\PCB\\MAIN\\USERS\\X", t.path + "/pcb/main/users/X"},     // a file is no directory
  };
  for (const auto& c : cases) {
    DosResolved r = fs.Resolve(c.name);
    // Success does not mean that the file exists. A missing name resolves too, to the host path
    // where it would be created.
    ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
    EXPECT_EQ(r.hostPath, c.host) << c.name;
  }
  EXPECT_TRUE(fs.Exists("c:\\pcb\\MAIN\\Users"));
  EXPECT_EQ(fs.FileSize("C:\\PCB\\MAIN\\USERS"), 1);
  // The size is -1 for a directory, which keeps it apart from an empty file's 0.
  EXPECT_EQ(fs.FileSize("C:\\PCB\\MAIN"), -1);
  EXPECT_FALSE(fs.Exists("C:\\PCB\\USERS"));
}

// The order in which the listing below presents the names of one directory
// (g_listedDir); any other directory is listed as the file system has it.
std::string g_listedDir;
std::vector<std::string> g_listed;
std::vector<std::string> ListedNames(const std::string& dir) {
  if (dir == g_listedDir) return g_listed;
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// The exact spelling wins; otherwise the first in byte order ("USERS" <
// "Users" < "users"), in whichever order the directory lists them (the
// listing is the test's, so every order occurs on any file system).
TEST(DosFsTest, SameNameTwiceInDifferentCase) {
  FsTempDir t;
  std::vector<std::string> names = {"Users", "users", "USERS", "other"};
  for (const std::string& n : names) t.Put("d/" + n, n);
  std::sort(names.begin(), names.end());
  g_listedDir = t.path + "/d";
  SetDirListingForTest(ListedNames);
  do {
    g_listed = names;
    DosFs fs(DriveMap::Parse(nullptr, t.path, nullptr), t.path);
    std::string order;
    for (const std::string& n : names) order += n + " ";
    EXPECT_EQ(fs.Resolve("C:\\D\\users").hostPath, t.path + "/d/users") << order;
    EXPECT_EQ(fs.Resolve("C:\\D\\Users").hostPath, t.path + "/d/Users") << order;
    EXPECT_EQ(fs.Resolve("C:\\D\\uSERS").hostPath, t.path + "/d/USERS") << order;
    EXPECT_EQ(fs.Resolve("C:\\D\\OTHER").hostPath, t.path + "/d/other") << order;
  } while (std::next_permutation(names.begin(), names.end()));
  SetDirListingForTest(nullptr);
}

TEST(DosFsTest, UnmappedDriveAndBadNamesFailClearly) {
  DosFs fs(DriveMap::Parse(nullptr, "/tmp", nullptr), "/tmp");
  EXPECT_FALSE(fs.Resolve("").ok);
  // The explicit length keeps the NUL inside the string. Built from the bare literal, the name
  // would end at "C:\X" and the check would never see a NUL.
  DosResolved nul = fs.Resolve(std::string("C:\\X\0\\..\\Y", 9));
  EXPECT_FALSE(nul.ok);
  EXPECT_NE(nul.error.find("NUL"), std::string::npos);
  DosResolved r = fs.Resolve("E:\\PCB\\USERS");
  EXPECT_FALSE(r.ok);
  // The message has to name both the drive that failed and the setting that maps drives, so that a
  // user can act on it.
  EXPECT_NE(r.error.find("E:"), std::string::npos) << r.error;
  EXPECT_NE(r.error.find("QUILON_DRIVES"), std::string::npos) << r.error;
  DosFile f;
  // Even a mode that creates files cannot open a name without a host path, and the resolver's
  // explanation has to come through in the file's own Error().
  EXPECT_FALSE(f.Open(fs, "E:\\X", DosOpenMode::Create));
  EXPECT_NE(f.Error().find("QUILON_DRIVES"), std::string::npos);
  EXPECT_FALSE(fs.ChangeDrive('E'));
}

TEST(DosFsTest, CurrentDirectoriesFollowTheProcess) {
  FsTempDir t;
  t.Dir("c/door/sub");
  t.Dir("d/work");
  std::string map = "C=" + t.path + "/c;D=" + t.path + "/d";
  // The current drive and directory are worked out from the host start path: <scratch>/c/door lies
  // below C:'s root <scratch>/c, which leaves C:\door.
  DosFs fs(DriveMap::Parse(map.c_str(), "/", nullptr), t.path + "/c/door");
  EXPECT_EQ(fs.CurrentDrive(), 'C');
  EXPECT_EQ(fs.CurrentDosPath(), "C:\\door");

  ASSERT_TRUE(fs.ChangeDir("SUB"));
  // The path is told in the spelling found on disk: "SUB" was asked for and "sub" is reported.
  EXPECT_EQ(fs.CurrentDosPath(), "C:\\door\\sub");
  EXPECT_EQ(RealCwd(), t.path + "/c/door/sub");
  ASSERT_TRUE(fs.ChangeDir(".."));
  EXPECT_EQ(fs.CurrentDir('C'), "\\door");

  // CD on another drive moves that drive's directory only.
  ASSERT_TRUE(fs.ChangeDir("D:\\WORK"));
  EXPECT_EQ(fs.CurrentDrive(), 'C');
  EXPECT_EQ(fs.CurrentDir('D'), "\\work");
  // "D:X" has no backslash after the colon, so it counts from D:'s own current directory, \work,
  // even while C: is the current drive.
  EXPECT_EQ(fs.Resolve("D:X").hostPath, t.path + "/d/work/X");
  // The change of drive also moves the process, into the directory remembered for D: by the
  // earlier CD and not into D:'s root.
  ASSERT_TRUE(fs.ChangeDrive('d'));
  EXPECT_EQ(fs.CurrentDosPath(), "D:\\work");
  EXPECT_EQ(RealCwd(), t.path + "/d/work");
  EXPECT_EQ(fs.CurrentHostDir(), t.path + "/d/work");
  EXPECT_FALSE(fs.ChangeDir("C:\\NOWHERE"));

  // A start directory under no mapped root: no drive, the host path itself.
  DosFs outside(DriveMap::Parse(map.c_str(), "/", nullptr), t.path);
  // The scratch directory is the parent of both roots, not below either of them, so no drive
  // letter fits and the drive is 0.
  EXPECT_EQ(outside.CurrentDrive(), 0);
  EXPECT_EQ(outside.CurrentDosPath(), t.path);
  // There is no colon here, so "C" is a plain directory name looked up from the start directory.
  // It finds the directory c, not the drive.
  EXPECT_EQ(outside.Resolve("C\\DOOR").hostPath, t.path + "/c/door");
}

TEST(DosWildcardTest, MatchesAsDosDoes) {
  // Some rules differ from a shell's. "*.*" also takes names without a dot, and "X." means X with
  // no extension. A "?" may match nothing at the end of the stem, so "FILE?.TXT" takes FILE.TXT,
  // but not in mid-word: "A?C" refuses AC.
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "MESSAGES.DAT", true},   {"*.*", "README", true},
      {"*.*", ".hidden", true},        {"*", "a.b.c", true},
      {"*.DAT", "messages.dat", true}, {"*.DAT", "MESSAGES.NDX", false},
      {"*.DAT", "DAT", false},         {"X.", "X", true},
      {"X.", "X.TXT", false},          {"FILE?.TXT", "FILE1.TXT", true},
      {"FILE?.TXT", "FILE.TXT", true}, {"FILE?.TXT", "FILE12.TXT", false},
      {"?.NDX", "1.NDX", true},        {"BLT-0.*", "blt-0.12", true},
      {"BLT*", "BLT-0.1", true},       {"A?C", "AC", false},
      {"Q*N.PTR", "quilon.ptr", true}, {"Q*N.PTR", "quilon.ptx", false},
      {"USERS", "users", true},        {"USERS", "users2", false},
      {"*.QW?", "X.QWK", true},
  };
  for (const auto& c : cases) EXPECT_EQ(DosWildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

TEST(DosFsTest, SplitName) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(DosSplitName("C:\\WORK\\*.*"), P("C:\\WORK", "*.*"));
  // The root keeps its backslash, because "C:" alone means the drive's current directory, as the
  // next case has it. For "C:\WORK\*.*" the separator is dropped.
  EXPECT_EQ(DosSplitName("C:\\F"), P("C:\\", "F"));
  EXPECT_EQ(DosSplitName("C:F"), P("C:", "F"));
  EXPECT_EQ(DosSplitName("F"), P("", "F"));
  EXPECT_EQ(DosSplitName("/tmp/x"), P("/tmp", "x"));
  EXPECT_EQ(DosSplitName("\\X"), P("\\", "X"));
}

TEST(DosFsTest, FindListsFilesWithSizesAndDeleteMatchingRemovesThem) {
  FsTempDir t;
  t.Put("work/MESSAGES.DAT", std::string(256, 'm'));
  t.Put("work/001.ndx", "12345");
  t.Put("work/README", "");
  t.Dir("work/SUB.DIR");
  DosFs fs(DriveMap::Parse(nullptr, t.path, nullptr), t.path);

  auto all = fs.Find("C:\\WORK\\*.*");
  ASSERT_EQ(all.size(), 3u);  // directories are left out
  // The checks by index rely on Find returning its entries sorted by name, not in the order the
  // host lists them: "001.ndx", "MESSAGES.DAT", "README".
  EXPECT_EQ(all[0].name, "001.ndx");
  EXPECT_EQ(all[0].size, 5);
  EXPECT_EQ(all[1].name, "MESSAGES.DAT");
  EXPECT_EQ(all[1].size, 256);
  EXPECT_EQ(all[1].hostPath, t.path + "/work/MESSAGES.DAT");
  // The year is the full calendar year, not an offset from 1900.
  EXPECT_GE(all[1].year, 2020);
  EXPECT_EQ(all[2].name, "README");

  EXPECT_EQ(fs.Find("C:\\WORK\\*.NDX").size(), 1u);
  EXPECT_TRUE(fs.Find("C:\\NOWHERE\\*.*").empty());
  // The result is the number of files removed. SUB.DIR fits the pattern too, but is neither
  // counted nor touched, as the checks below confirm.
  EXPECT_EQ(fs.DeleteMatching("c:\\work\\*.*"), 3);
  EXPECT_TRUE(fs.Find("C:\\WORK\\*.*").empty());
  EXPECT_TRUE(fs.IsDirectory("C:\\WORK\\SUB.DIR"));
  // Delete refuses a directory even when it is empty. The next call fails for another reason: that
  // file is already gone.
  EXPECT_FALSE(fs.Delete("C:\\WORK\\SUB.DIR"));
  EXPECT_FALSE(fs.Delete("C:\\WORK\\MESSAGES.DAT"));
}

TEST(DosFsTest, MakeDirAndMakeDirs) {
  FsTempDir t;
  t.Dir("Door");
  DosFs fs(DriveMap::Parse(nullptr, t.path, nullptr), t.path);
  // MakeDir makes one level and fails when the name exists or its parent does not; MakeDirs fills
  // in the missing levels and accepts existing ones.
  EXPECT_TRUE(fs.MakeDir("C:\\DOOR\\WORK"));
  EXPECT_FALSE(fs.MakeDir("C:\\DOOR\\WORK"));  // exists already
  EXPECT_FALSE(fs.MakeDir("C:\\A\\B"));        // parent missing
  // DOOR has to match the existing "Door", so the new levels land inside it and no second
  // directory appears beside it. The new parts keep the case they were given in.
  EXPECT_TRUE(fs.MakeDirs("C:\\DOOR\\Q\\R"));
  EXPECT_TRUE(t.Has("Door/WORK") && t.Has("Door/Q/R"));
  EXPECT_TRUE(fs.MakeDirs("c:\\door\\q\\r"));  // existing: fine
}

// DOS names carry CP437 bytes above 127; the host gets them in UTF-8, and a
// name made by an older run in raw CP437 bytes is still found.
TEST(DosFsTest, Cp437NamesLiveOnTheHostInUtf8) {
  FsTempDir t;
  t.Dir("OLD\x82");                    // made before: raw CP437 bytes
  t.Put("bbs/caf\xC3\xA9/MSGS", "m");  // made by a Linux tool: UTF-8
  // ChangeDir moves the whole process, so the old directory is noted here and restored at the end.
  const std::string before = RealCwd();
  DosFs fs(DriveMap::Parse(nullptr, t.path, nullptr), t.path);

  ASSERT_TRUE(fs.MakeDirs("C:\\CAF\x82\\W\x94RK"));  // typed as C:\CAFé\WöRK
  // CP437 0x82 is é, which UTF-8 writes as C3 A9, and 0x94 is ö, written as C3 B6. The second
  // check makes sure that no raw twin was made beside it.
  EXPECT_TRUE(t.Has("CAF\xC3\xA9/W\xC3\xB6RK"));
  EXPECT_FALSE(t.Has("CAF\x82"));

  // A DOS name is tried in more than one form: "CAF\x82" finds the UTF-8 entry, while "OLD\x82"
  // finds the raw one, the only OLD entry there is. Matching still ignores the case of the ASCII
  // letters.
  struct Case {
    std::string name, host;
  } cases[] = {
      {"C:\\CAF\x82\\W\x94RK", t.path + "/CAF\xC3\xA9/W\xC3\xB6RK"},
      {"c:\\caf\x82\\w\x94rk\\NEW.TXT", t.path + "/CAF\xC3\xA9/W\xC3\xB6RK/NEW.TXT"},
      {"C:\\CAF\xC3\xA9", t.path + "/CAF\xC3\xA9"},  // the UTF-8 spelling itself
      {"C:\\OLD\x82", t.path + "/OLD\x82"},          // the raw spelling
      {"C:\\BBS\\CAF\x82\\MSGS", t.path + "/bbs/caf\xC3\xA9/MSGS"},
      {t.path + "/bbs/caf\xC3\xA9", t.path + "/bbs/caf\xC3\xA9"},  // a host name stays
  };
  for (const auto& c : cases) {
    const DosResolved r = fs.Resolve(c.name);
    ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
    EXPECT_EQ(r.hostPath, c.host) << c.name;
  }

  // The current directory is told in CP437, the form DOS texts hold.
  ASSERT_TRUE(fs.ChangeDir("C:\\CAF\x82\\W\x94RK"));
  // The way back reverses the conversion: C3 A9 on the host becomes the single byte 0x82 again, so
  // a caller can pass the path straight back in.
  EXPECT_EQ(fs.CurrentDosPath(), "C:\\CAF\x82\\W\x94RK");
  EXPECT_EQ(RealCwd(), t.path + "/CAF\xC3\xA9/W\xC3\xB6RK");
  EXPECT_EQ(fs.Resolve("X").hostPath, t.path + "/CAF\xC3\xA9/W\xC3\xB6RK/X");
  ASSERT_TRUE(fs.ChangeDir("C:\\OLD\x82"));
  // The directory's raw 0x82 is not valid UTF-8 by itself, so there is nothing to convert and the
  // byte comes back as it is.
  EXPECT_EQ(fs.CurrentDosPath(), "C:\\OLD\x82");
  ASSERT_EQ(chdir(before.empty() ? "/" : before.c_str()), 0);  // the scratch directory goes away
}

TEST(DosFileTest, RecordsCountFromOneAndShortOnesReadAsFalse) {
  FsTempDir t;
  DosFs fs(DriveMap::Parse(nullptr, t.path, nullptr), t.path);
  DosFile f;
  ASSERT_TRUE(f.Open(fs, "C:\\REC.DAT", DosOpenMode::Create)) << f.Error();
  // Record n starts at byte (n - 1) * 4, so record 2 goes to offset 4 of a still empty file and
  // record 1 fills the gap afterwards. Append then adds two bytes: 4 + 4 + 2 = 10.
  ASSERT_TRUE(f.WriteRecord(2, 4, "BBBB"));
  ASSERT_TRUE(f.WriteRecord(1, 4, "AAAA"));
  ASSERT_TRUE(f.Append("CC"));
  EXPECT_EQ(f.Length(), 10);

  char buf[4];
  EXPECT_TRUE(f.ReadRecord(2, 4, buf));
  EXPECT_EQ(std::string(buf, 4), "BBBB");
  EXPECT_FALSE(f.ReadRecord(3, 4, buf));  // only two bytes exist
  // Record 3 starts at offset 8, where only "CC" is left. The rest of the buffer is zeroed, so a
  // caller who ignores the result does not see stale bytes of record 2.
  EXPECT_EQ(std::string(buf, 4), std::string("CC\0\0", 4));
  // Record 9 would start at offset 32, past the end, so the whole buffer is zeroed.
  EXPECT_FALSE(f.ReadRecord(9, 4, buf));
  EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
  // Numbers start at 1, so record 0 is refused for reading and writing. The file check below shows
  // that the refused write left nothing behind.
  EXPECT_FALSE(f.ReadRecord(0, 4, buf));
  EXPECT_FALSE(f.WriteRecord(0, 4, "XXXX"));
  EXPECT_EQ(t.Get("REC.DAT"), "AAAABBBBCC");
}

TEST(DosFileTest, SequentialAppendAndSetLength) {
  FsTempDir t;
  DosFs fs(DriveMap::Parse(nullptr, t.path, nullptr), t.path);
  ASSERT_TRUE(DosFile::WriteWhole(fs, "C:\\LOG.TXT", "one\r\n"));
  {
    DosFile log;
    ASSERT_TRUE(log.Open(fs, "c:\\log.txt", DosOpenMode::Append));
    ASSERT_TRUE(log.Write("two\r\n"));
    ASSERT_TRUE(log.WriteAt(0, "three\r\n"));  // append mode: still at the end
  }
  EXPECT_EQ(t.Get("LOG.TXT"), "one\r\ntwo\r\nthree\r\n");

  DosFile f;
  ASSERT_TRUE(f.Open(fs, "C:\\LOG.TXT", DosOpenMode::ReadWrite));
  char b[3];
  EXPECT_EQ(f.Read(b, 3), 3);
  EXPECT_EQ(f.Tell(), 3);
  // The position is 3 after the read, so "!" replaces the "\r" of "one\r\n" and moves the position
  // to 4.
  ASSERT_TRUE(f.Write("!"));  // at the position
  ASSERT_TRUE(f.Append("END"));
  // Append writes at the end but leaves the position alone, so sequential reads and writes can go
  // on where they were.
  EXPECT_EQ(f.Tell(), 4);
  EXPECT_EQ(f.ReadAt(0, 5), "one!\n");
  ASSERT_TRUE(f.SetLength(2));
  // A read past the end is cut to what exists: 100 bytes asked for, 2 returned.
  EXPECT_EQ(f.ReadAt(0, 100), "on");
  ASSERT_TRUE(f.SetLength(4));
  // Growing the file fills it with zeros. The "e!" cut off by the shorter length does not come
  // back.
  EXPECT_EQ(f.ReadAt(0, 100), std::string("on\0\0", 4));

  std::string whole;
  EXPECT_TRUE(DosFile::ReadWhole(fs, "C:\\Log.Txt", &whole));
  EXPECT_EQ(whole.size(), 4u);
  EXPECT_FALSE(DosFile::ReadWhole(fs, "C:\\MISSING", &whole));
  DosFile missing;
  EXPECT_FALSE(missing.Open(fs, "C:\\MISSING", DosOpenMode::Read));
  EXPECT_NE(missing.Error().find("MISSING"), std::string::npos);
  // Read needs an existing file, while OpenAlways makes an empty one. The same object can be
  // opened again after a failed Open.
  EXPECT_TRUE(missing.Open(fs, "C:\\MISSING", DosOpenMode::OpenAlways));
  EXPECT_EQ(missing.Length(), 0);
}

TEST(DosFileTest, RegularOnlyRefusesLinksFifosAndDirectories) {
  FsTempDir t;
  std::string target = t.Put("secret", "s");
  ASSERT_EQ(symlink(target.c_str(), (t.path + "/LINK.MSG").c_str()), 0);
  ASSERT_EQ(mkfifo((t.path + "/FIFO.MSG").c_str(), 0600), 0);
  t.Put("REAL.MSG", "r");
  t.Dir("DIR.MSG");
  DosFs fs(DriveMap::Parse(nullptr, t.path, nullptr), t.path);
  DosFile f;
  // The last argument asks for a regular file only. It is refused here although the link's target
  // is a regular file: the entry itself counts.
  EXPECT_FALSE(f.Open(fs, "C:\\LINK.MSG", DosOpenMode::Read, true));
  EXPECT_FALSE(f.Error().empty());
  // A plain read-only open of a FIFO waits until some process opens it for writing, which nobody
  // does here.
  EXPECT_FALSE(f.Open(fs, "C:\\FIFO.MSG", DosOpenMode::Read, true));  // and does not hang
  EXPECT_FALSE(f.Open(fs, "C:\\DIR.MSG", DosOpenMode::Read, true));
  EXPECT_FALSE(f.Open(fs, "C:\\DIR.MSG", DosOpenMode::Read));
  EXPECT_TRUE(f.Open(fs, "C:\\LINK.MSG", DosOpenMode::Read));  // trusted opens follow links
  EXPECT_TRUE(f.Open(fs, "C:\\REAL.MSG", DosOpenMode::Read, true));
  // f was still open on LINK.MSG when REAL.MSG was opened. Reading "r" and not "s" shows that the
  // second Open replaced the first file.
  EXPECT_EQ(f.ReadAt(0, 10), "r");
}

TEST(DosFileTest, CreateFreshNeverWritesThroughAnEntryItDidNotMake) {
  FsTempDir t;
  std::string target = t.Put("outside/users", "user records");
  t.Dir("work/dir.dat");
  ASSERT_EQ(symlink(target.c_str(), (t.path + "/work/link.dat").c_str()), 0);
  ASSERT_EQ(symlink((t.path + "/outside/new").c_str(), (t.path + "/work/dangling.dat").c_str()), 0);
  ASSERT_EQ(symlink((t.path + "/outside").c_str(), (t.path + "/work/dirlink.dat").c_str()), 0);
  ASSERT_EQ(mkfifo((t.path + "/work/fifo.dat").c_str(), 0600), 0);
  // Both names now share one inode, so truncating work/hard.dat in place would wipe the user
  // records as well. Only a new file under that name keeps them apart.
  ASSERT_EQ(link(target.c_str(), (t.path + "/work/hard.dat").c_str()), 0);
  t.Put("work/old.dat", "old and longer");
  DosFs fs(DriveMap::Parse(nullptr, t.path, nullptr), t.path);
  for (const char* refused : {"link.dat", "dangling.dat", "dirlink.dat", "fifo.dat", "dir.dat"}) {
    DosFile f;
    EXPECT_FALSE(f.Open(fs, std::string("C:\\WORK\\") + refused, DosOpenMode::CreateFresh)) << refused;
    EXPECT_FALSE(DosFile::WriteFresh(fs, std::string("C:\\WORK\\") + refused, "caller")) << refused;
  }
  // A regular file is replaced by a new one; a hard link's other name keeps its bytes.
  EXPECT_TRUE(DosFile::WriteFresh(fs, "C:\\WORK\\OLD.DAT", "new"));
  EXPECT_TRUE(DosFile::WriteFresh(fs, "C:\\WORK\\hard.dat", "caller"));
  // "new" is shorter than the old text, so a leftover tail would show here.
  EXPECT_EQ(t.Get("work/old.dat"), "new");
  EXPECT_EQ(t.Get("work/hard.dat"), "caller");
  EXPECT_EQ(t.Get("outside/users"), "user records");
  // Only "users" may be there. A second entry would mean that a write had gone through
  // dangling.dat or dirlink.dat.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path + "/outside"), {}), 1);  // nothing new
}

TEST(DosFileTest, LockRangeContendsBetweenTwoOpensAndTimesOut) {
  FsTempDir t;
  t.Put("MSGS", std::string(128, ' '));
  DosFs fs(DriveMap::Parse(nullptr, t.path, nullptr), t.path);
  // Both opens are in one process, so the lock has to belong to the open file. Classic POSIX
  // record locks belong to the process and would not make these two contend.
  DosFile a, b;
  ASSERT_TRUE(a.Open(fs, "C:\\MSGS", DosOpenMode::ReadWrite));
  ASSERT_TRUE(b.Open(fs, "C:\\MSGS", DosOpenMode::ReadWrite));
  // The arguments are offset, length and the longest wait in milliseconds; 0 tries once and does
  // not wait.
  ASSERT_TRUE(a.LockRange(0, 128, 0));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(b.LockRange(0, 128, 100));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(100));
  // Bytes 128 to 137 lie past the end of the 128-byte file. They can be locked all the same and do
  // not touch a's range of 0 to 127.
  EXPECT_TRUE(b.LockRange(128, 10, 0));  // another range is free
  a.UnlockRange(0, 128);
  EXPECT_TRUE(b.LockRange(0, 128, 0));
  // One shared byte is enough for a conflict: b holds 0 to 127, and a asks for byte 0 alone.
  EXPECT_FALSE(a.LockRange(0, 1, 0));
  b.Close();  // closing releases
  EXPECT_TRUE(a.LockRange(0, 1, 0));
}

}  // namespace
}  // namespace qln

namespace qln {
namespace {

// Sets a directory's time stamps back, as an old BBS directory has them.
void AgeDir(const std::string& dir, const timespec* mtime = nullptr) {
  timespec old[2];
  clock_gettime(CLOCK_REALTIME, &old[0]);
  old[0].tv_sec -= 10;
  // utimensat takes the access time first and the modification time second. A caller can pass an
  // exact modification time; without one, both are set ten seconds back.
  old[1] = mtime ? *mtime : old[0];
  ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), old, 0), 0);
  // The status time cannot be set back: it has to age past the cache's 100 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

// A resolved name is kept while its directory is unchanged; a change, or a
// failed open through a name kept too long, resolves it afresh.
TEST(DosFsResolveCacheTest, ResolvesAgainWhenTheDirectoryChangesOrAnOpenFails) {
  FsTempDir t;
  t.Put("D/Abc", "one");
  const std::string dir = t.path + "/D";
  AgeDir(dir);
  std::string err;
  DosFs fs(DriveMap::Parse(("C=" + t.path).c_str(), t.path, &err), t.path);
  EXPECT_EQ(fs.Resolve("C:\\D\\ABC").hostPath, dir + "/Abc");
  EXPECT_EQ(fs.Resolve("C:\\D\\ABC").hostPath, dir + "/Abc");  // kept
  // The rename goes straight to the host, so DosFs can learn of it only from the directory itself.
  std::filesystem::rename(dir + "/Abc", dir + "/aBC");
  AgeDir(dir);  // a change all the same: its status time moved
  EXPECT_EQ(fs.Resolve("C:\\D\\ABC").hostPath, dir + "/aBC");

  // A missing name kept, then made in another case within the same time stamp.
  EXPECT_EQ(fs.Resolve("C:\\D\\NEW").hostPath, dir + "/NEW");
  struct stat before;
  // The directory's modification time is noted before the file is made, so that AgeDir can put
  // exactly this value back afterwards.
  ASSERT_EQ(stat(dir.c_str(), &before), 0);
  t.Put("D/new", "two");
  AgeDir(dir, &before.st_mtim);
  DosFile f;
  // The disk holds only "new", so the kept path ending in "NEW" cannot be opened as it stands. The
  // open succeeds only if the name is looked up again.
  ASSERT_TRUE(f.Open(fs, "C:\\D\\NEW", DosOpenMode::Read)) << f.Error();
  EXPECT_EQ(f.ReadAt(0, 3), "two");
}

// A directory found on the way to a name is kept too, so the next name in
// it is not walked from the drive root; a file that must exist is opened as
// written there first. Neither may name another file than a walk would: a
// directory replaced under the kept one, a name spelt otherwise on the host,
// the exact spelling beside another case.
TEST(DosFsResolveCacheTest, KeptDirectoriesAndNamesOpenedAsWrittenFindWhatAWalkFinds) {
  FsTempDir t;
  t.Put("Msgs/Conf1", "one");
  t.Put("Msgs/conf2", "two");
  t.Put("Msgs/CONF3", "exact");
  t.Put("Msgs/conf3", "other case");
  AgeDir(t.path + "/Msgs");
  AgeDir(t.path);
  std::string err;
  DosFs fs(DriveMap::Parse(("C=" + t.path).c_str(), t.path, &err), t.path);
  EXPECT_EQ(fs.Resolve("C:\\MSGS\\CONF1").hostPath, t.path + "/Msgs/Conf1");  // the walk keeps C:\MSGS
  auto read = [&](const char* name) {
    DosFile f;
    return f.Open(fs, name, DosOpenMode::Read) ? f.ReadAt(0, 20) : "(" + f.Error() + ")";
  };
  EXPECT_EQ(read("C:\\MSGS\\CONF2"), "two");  // not there as written: looked up
  EXPECT_EQ(read("C:\\MSGS\\CONF3"), "exact");
  EXPECT_EQ(read("C:\\MSGS\\conf3"), "other case");
  EXPECT_NE(read("C:\\MSGS\\CONF4").find("No such file"), std::string::npos);

  // The kept directory replaced by another of the same name in another case.
  std::filesystem::rename(t.path + "/Msgs", t.path + "/Old");
  t.Put("MSGS/CONF2", "new two");
  AgeDir(t.path + "/MSGS");
  AgeDir(t.path);
  EXPECT_EQ(fs.Resolve("C:\\MSGS\\CONF9").hostPath, t.path + "/MSGS/CONF9");  // a new name, in the new one
  EXPECT_EQ(read("C:\\MSGS\\CONF2"), "new two");
}

}  // namespace
}  // namespace qln
