// check_test.cpp - quilon --check on the generator's BBS tree: all OK as
// generated and nothing written; each fault a sysop meets gives its line and
// status.
#include "door/check/check.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "common/mbf.h"
#include "platform/confine.h"
#include "platform/dosfile.h"
#include "platform/dosfs.h"
#include "platform/fs_tempdir.h"
#include "support/run.h"
#include "tools/gen/gen.h"

namespace qln {
namespace {

// Builds a small BBS tree in a temporary directory, runs the setup check on it and compares the
// report's lines, counts and status. The constructor generates the tree first and then opens a DOS
// file system over its drives; the helpers reach files through that by DOS name. Tests damage the
// tree before calling Run, so the check sees the finished fault. Snapshots of sizes and times,
// taken before and after, show whether the check wrote anything.
struct CheckTree {
  test::FsTempDir dir;
  GenResult gen;
  std::unique_ptr<DosFs> fs;

  CheckTree() {
    GenOptions o;
    o.dir = dir.path;
    o.conferences = 3;
    o.messages = 4;
    o.dataDir = std::string(QLN_SOURCE_DIR) + "/data";
    gen = GenerateBbs(o);
    // ASSERT macros return from the function and cannot be used in a constructor, so a failed
    // generation is recorded here and construction goes on.
    EXPECT_TRUE(gen.ok) << gen.error;
    std::string err;
    // The drive map comes from the generator's result, so this must follow GenerateBbs. Starting
    // in the home directory lets Run name QUILON.CFG without a path.
    fs = std::make_unique<DosFs>(DriveMap::Parse(gen.drives.c_str(), gen.homeHost, &err), gen.homeHost);
  }
  std::string Host(const std::string& dosName) const { return fs->Resolve(dosName).hostPath; }
  void Put(const std::string& dosName, const std::string& bytes) const {
    ASSERT_TRUE(DosFile::WriteWhole(*fs, dosName, bytes));
  }
  std::string Get(const std::string& dosName) const {
    std::string b;
    DosFile::ReadWhole(*fs, dosName, &b);
    return b;
  }
  // Replaces line n (from 1) of the configuration file.
  void ConfigLine(int n, const std::string& value) const {
    std::string cfg = Get(gen.configDos);
    size_t at = 0;
    for (int i = 1; i < n; ++i) at = cfg.find("\r\n", at) + 2;
    // Only the text before the CRLF is replaced, which keeps the later lines at their numbers.
    cfg.replace(at, cfg.find("\r\n", at) - at, value);
    Put(gen.configDos, cfg);
  }
  CheckReport Run() const { return CheckSetup(*fs, "QUILON.CFG", ""); }
};

// Every file under a directory with its size and modification time.
std::map<std::string, std::pair<uintmax_t, int64_t>> Snapshot(const std::string& root) {
  std::map<std::string, std::pair<uintmax_t, int64_t>> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st {};
    stat(e.path().c_str(), &st);
    // Directories get size 0, but their modification time still changes when an entry is added or
    // removed.
    out[e.path().string()] = {e.is_regular_file() ? e.file_size() : 0, int64_t(st.st_mtim.tv_nsec) + st.st_mtime};
  }
  return out;
}

std::string Lines(const CheckReport& r) { return r.Format(); }

// An environment variable set for one scope, then put back (or unset again).
struct EnvFor {
  std::string name, before;
  bool was;
  EnvFor(const char* n, const std::string& value) : name(n), was(std::getenv(n) != nullptr) {
    if (was) before = std::getenv(n);
    setenv(n, value.c_str(), 1);
  }
  ~EnvFor() { was ? setenv(name.c_str(), before.c_str(), 1) : unsetenv(name.c_str()); }
};

// A pseudo-terminal of this process's user, closed at the end of its scope.
struct OwnTerminal {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  std::string name = master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : "";
  ~OwnTerminal() {
    if (master >= 0) close(master);
  }
};

// The user a check run by this process judges for, by name.
std::string NameOf(uid_t uid) { return getpwuid(uid) ? getpwuid(uid)->pw_name : std::to_string(uid); }

// The warnings the machine adds: checked as root, the report says first that
// the door must not run as root; on a kernel without Landlock, that the
// programs handling a caller's data run unconfined.
const int kHostLines = (geteuid() == 0 ? 1 : 0) + (LandlockAbi() == 0 ? 1 : 0);
// The status those warnings alone give (1 however many there are).
const int kHostStatus = kHostLines > 0 ? 1 : 0;

TEST(SetupCheck, AGeneratedTreeIsAllOkAndNothingIsWritten) {
  if (std::string m = test::MissingPrograms({"sz", "rz", "zip", "unzip"}, false); !m.empty()) GTEST_SKIP() << m;
  CheckTree t;
  const auto before = Snapshot(t.dir.path);
  CheckReport r = t.Run();
  EXPECT_EQ(r.Status(), kHostStatus) << Lines(r);
  EXPECT_EQ(r.Count(CheckLevel::Warn) + r.Count(CheckLevel::Fail), kHostLines) << Lines(r);
  // The host path behind the DOS names, and every message base looked at.
  const std::string text = Lines(r);
  EXPECT_NE(text.find("OK   users file C:\\PCB\\users (" + t.Host("C:\\PCB\\users") + ")"), std::string::npos) << text;
  EXPECT_NE(text.find(LandlockAbi() > 0 ? "OK   confinement: Landlock ABI " : "WARN confinement: no Landlock"),
            std::string::npos)
      << text;
  for (const GenConference& c : t.gen.conferences)
    EXPECT_NE(text.find("OK   conference " + std::to_string(c.number) + " message base " + c.messageFile),
              std::string::npos);
  EXPECT_EQ(Snapshot(t.dir.path), before);

  // The program itself: the same report and status.
  test::RunResult run =
      test::RunArgs({std::string(QLN_BINARY_DIR) + "/door/quilon", "--check", "QUILON.CFG"},
                    "cd " + test::ShellQuote(t.gen.homeHost) + " && QUILON_DRIVES=" + test::ShellQuote(t.gen.drives));
  EXPECT_EQ(run.status, kHostStatus) << run.out;
  EXPECT_NE(run.out.find("Summary: "), std::string::npos) << run.out;
  EXPECT_EQ(Snapshot(t.dir.path), before);
}

TEST(SetupCheck, ABaseTheBbsWroteAgrees) {
  if (std::string m = test::MissingPrograms({"sz", "rz", "zip", "unzip"}, false); !m.empty()) GTEST_SKIP() << m;
  CheckTree t;
  for (const char* ext : {"", ".NDX"}) {
    std::filesystem::copy_file(std::string(QLN_FIXTURES) + "/pcboard-sample/TEST" + ext,
                               t.Host("C:\\PCB\\MSGS\\CONF1") + ext, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(t.Host("C:\\PCB\\MSGS\\CONF1") + ext, std::filesystem::perms(0644));
  }
  CheckReport r = t.Run();
  EXPECT_EQ(r.Status(), kHostStatus) << Lines(r);
  EXPECT_NE(Lines(r).find("OK   conference 1 message base C:\\PCB\\MSGS\\CONF1 (" + t.Host("C:\\PCB\\MSGS\\CONF1") +
                          ") (high 4, low 1, active 4)"),
            std::string::npos)
      << Lines(r);
}

TEST(SetupCheck, EachFaultGivesItsLineAndStatus) {
  if (std::string m = test::MissingPrograms({"sz", "rz", "zip", "unzip"}, false); !m.empty()) GTEST_SKIP() << m;
  struct Case {
    const char* name;
    std::function<void(CheckTree&)> fault;
    const char* line;  // the start of the line after the level; "%H" is the file's host path
    const char* dosName;
    int status;
    int findings = 1;            // WARN and FAIL lines
    const char* also = nullptr;  // more of the line, anywhere in the report; "%H" as above
  };
  const Case cases[] = {
      {"missing protocol file", [](CheckTree& t) { std::filesystem::remove(t.Host("C:\\PCB\\PCBPROT.DAT")); },
       "FAIL protocol file C:\\PCB\\PCBPROT.DAT (%H) is missing", "C:\\PCB\\PCBPROT.DAT", 2},
      {"a base left LOCKED",
       [](CheckTree& t) {
         DosFile f;
         ASSERT_TRUE(f.Open(*t.fs, "C:\\PCB\\MSGS\\CONF1", DosOpenMode::ReadWrite));
         f.WriteAt(16, "LOCKED", 6);
       },
       "FAIL conference 1 message base C:\\PCB\\MSGS\\CONF1 (%H) is left LOCKED", "C:\\PCB\\MSGS\\CONF1", 2},
      {"work directory = node directory", [](CheckTree& t) { t.ConfigLine(8, "C:\\PCB\\NODE1"); },
       "FAIL work directory C:\\PCB\\NODE1 (%H) is refused", "C:\\PCB\\NODE1", 2},
      {"work directory inside a spelling of the node directory",
       [](CheckTree& t) { t.ConfigLine(8, "C:\\pcb\\node1\\..\\NODE1\\."); },
       "FAIL work directory C:\\pcb\\node1\\..\\NODE1\\. (", nullptr, 2},
      {"unwritable duplicate file",
       [](CheckTree& t) {
         t.Put(t.gen.homeDos + "\\QlnCrc.DAT", std::string(8, 'x'));
         chmod(t.Host(t.gen.homeDos + "\\QlnCrc.DAT").c_str(), 0444);
       },
       "FAIL duplicate-check file C:\\QUILON\\QlnCrc.DAT (%H) cannot be written: owned by ", "C:\\QUILON\\QlnCrc.DAT",
       2},
      {"last message cut short",
       [](CheckTree& t) {
         std::filesystem::resize_file(t.Host("C:\\PCB\\MSGS\\CONF2"),
                                      std::filesystem::file_size(t.Host("C:\\PCB\\MSGS\\CONF2")) - 128);
       },
       "FAIL conference 2 message base C:\\PCB\\MSGS\\CONF2 (%H): the last message (", "C:\\PCB\\MSGS\\CONF2", 2},
      {"sz of kind 3 without the packet",
       [](CheckTree& t) {
         std::string p = t.Get("C:\\PCB\\PCBPROT.DAT");
         p.replace(p.find("Z  0"), 4, "Z  3");
         t.Put("C:\\PCB\\PCBPROT.DAT", p);
       },
       "FAIL protocol Z (Zmodem (lrzsz), kind 3): \"sz -b\" names no file to send", nullptr, 2},
      {"rz given a name",
       [](CheckTree& t) {
         std::string p = t.Get("C:\\PCB\\PCBPROT.DAT");
         p.replace(p.find("Y  0"), 4, "Y  3");
         p.replace(p.find("sb\r\nrb"), 6, "sb C:\\QUILON\\WORK\\DEMOBBS.QWK\r\nrb DEMOBBS.REP");
         t.Put("C:\\PCB\\PCBPROT.DAT", p);
       },
       "FAIL protocol Y (Ymodem batch (lrzsz), kind 3): \"rb DEMOBBS.REP\": rb takes the sender's file name", nullptr,
       2},
      {"a receive program in the work directory",
       [](CheckTree& t) {
         std::string p = t.Get("C:\\PCB\\PCBPROT.DAT");
         p.replace(p.find("rz -b"), 5, "C:\\QUILON\\WORK\\RZ -b");
         t.Put("C:\\PCB\\PCBPROT.DAT", p);
         t.Put("C:\\QUILON\\WORK\\RZ", "#!/bin/sh\n");
         chmod(t.Host("C:\\QUILON\\WORK\\RZ").c_str(), 0755);
       },
       "FAIL protocol Z (Zmodem (lrzsz), kind 0) receive \"C:\\QUILON\\WORK\\RZ -b\": C:\\QUILON\\WORK\\RZ: programs "
       "are "
       "not run from ",
       nullptr, 2},
      {"a receive program by a relative path",
       [](CheckTree& t) {
         std::string p = t.Get("C:\\PCB\\PCBPROT.DAT");
         p.replace(p.find("rz -b"), 5, "BIN\\RZ -b");
         t.Put("C:\\PCB\\PCBPROT.DAT", p);
       },
       "FAIL protocol Z (Zmodem (lrzsz), kind 0) receive \"BIN\\RZ -b\": BIN\\RZ: a program is named by its full path "
       "or found on PATH",
       nullptr, 2},
      {"a missing menu", [](CheckTree& t) { std::filesystem::remove(t.Host("C:\\QUILON\\quilong.men")); },
       "WARN door file C:\\QUILON\\quilong.men (%H) is missing", "C:\\QUILON\\quilong.men", 1},
      {"active count off",
       [](CheckTree& t) {
         DosFile f;
         ASSERT_TRUE(f.Open(*t.fs, "C:\\PCB\\MSGS\\MAIN", DosOpenMode::ReadWrite));
         uint8_t count[4];
         PutMbf(count, 99);  // of the 4 messages
         f.WriteAt(8, count, 4);
       },
       "WARN conference 0 message base C:\\PCB\\MSGS\\MAIN (%H) (high ", "C:\\PCB\\MSGS\\MAIN", 1},
      {"conference file cut inside a record",
       [](CheckTree& t) { std::filesystem::resize_file(t.Host("C:\\PCB\\NODE1\\qlconf.@@@"), 1200); },
       "FAIL conference file C:\\PCB\\NODE1\\qlconf.@@@ (%H) is 1200 bytes: 2 and whole records of 500 make 502 or "
       "1002, "
       "so conference 1's record is cut",
       "C:\\PCB\\NODE1\\qlconf.@@@", 2, 2, "WARN conference security file C:\\PCB\\NODE1\\qlconf.sec ("},
      {"conference file cut at a record's end",
       [](CheckTree& t) { std::filesystem::resize_file(t.Host("C:\\PCB\\NODE1\\qlconf.@@@"), 1002); },
       "WARN conference security file C:\\PCB\\NODE1\\qlconf.sec (%H) holds 3 conferences, the conference file 2",
       "C:\\PCB\\NODE1\\qlconf.sec", 1},
      {"protocol count above the protocols that follow",
       [](CheckTree& t) {
         std::string p = t.Get("C:\\PCB\\PCBPROT.DAT");
         t.Put("C:\\PCB\\PCBPROT.DAT", " 5" + p.substr(p.find("\r\n")));
       },
       "WARN protocol file C:\\PCB\\PCBPROT.DAT (%H): its first line counts 5 protocols, 3 follow",
       "C:\\PCB\\PCBPROT.DAT", 1, 1, "make the first line 3"},
      {"protocol count below them",
       [](CheckTree& t) {
         std::string p = t.Get("C:\\PCB\\PCBPROT.DAT");
         t.Put("C:\\PCB\\PCBPROT.DAT", " 2" + p.substr(p.find("\r\n")));
       },
       "WARN protocol file C:\\PCB\\PCBPROT.DAT (%H): its first line counts 2 protocols, 3 follow (three lines "
       "each); the door offers only the first 2",
       "C:\\PCB\\PCBPROT.DAT", 1},
      {"two message files that differ only in case",
       [](CheckTree& t) {
         const std::string conf1 = t.Host("C:\\PCB\\MSGS\\CONF1");
         std::filesystem::copy_file(conf1, conf1.substr(0, conf1.size() - 5) + "Conf1");
       },
       "WARN conference 1 message base C:\\PCB\\MSGS\\CONF1 (%H) (high ", "C:\\PCB\\MSGS\\CONF1", 1, 1,
       "the same DOS name as %H also reaches %H/../Conf1"},
      {"conferences past the tables",
       [](CheckTree& t) {
         std::ofstream(t.Host("C:\\PCB\\NODE1\\qlconf.@@@"), std::ios::binary | std::ios::app)
             << std::string(size_t(1030 - 3) * 500, ' ');  // unused conferences 3 to 1029
       },
       "WARN conference file C:\\PCB\\NODE1\\qlconf.@@@ (%H) holds 1030 conferences; the door takes 0 to 1023 and "
       "leaves out the rest",
       "C:\\PCB\\NODE1\\qlconf.@@@", 2, 3, "holds 3 of the 1030 conferences"},  // and no extended users file
      {"a translation past the hub's table",
       [](CheckTree& t) {
         std::string cfg = t.Get(t.gen.configDos);
         cfg.erase(cfg.rfind("\r\n", cfg.size() - 3) + 2);
         cfg.erase(cfg.rfind("\r\n", cfg.size() - 3) + 2);
         t.Put(t.gen.configDos, cfg + "HUBNET\r\nHub\r\n 1 , 1024 \r\n 2 , 1025 \r\n");
       },
       "WARN configuration file ", nullptr, 1, 1,
       ": the hub's conference numbers must lie in 0 to 1024; the translation is dropped"},
      {"a protocol file every user may write",
       [](CheckTree& t) { chmod(t.Host("C:\\PCB\\PCBPROT.DAT").c_str(), 0666); },
       "WARN protocol file C:\\PCB\\PCBPROT.DAT (%H) may be written by every user of this machine (mode 0666)",
       "C:\\PCB\\PCBPROT.DAT", 1, 1, "chmod o-w %H"},
      {"a configuration file every user may write", [](CheckTree& t) { chmod(t.Host(t.gen.configDos).c_str(), 0646); },
       "WARN configuration file QUILON.CFG (%H) may be written by every user of this machine (mode 0646)",
       "C:\\QUILON\\QUILON.CFG", 1},
      {"a node directory every user may write, and a sticky work directory",
       [](CheckTree& t) {
         chmod(t.Host("C:\\PCB\\NODE1").c_str(), 0777);
         chmod(t.Host("C:\\QUILON\\WORK").c_str(), 01777);  // like /tmp: nobody replaces another's file
       },
       "WARN node directory C:\\PCB\\NODE1 (%H) may be written by every user", "C:\\PCB\\NODE1", 1},
      {"a message base every user may write", [](CheckTree& t) { chmod(t.Host("C:\\PCB\\MSGS\\CONF2").c_str(), 0666); },
       "WARN conference 2 message base C:\\PCB\\MSGS\\CONF2 (%H) may be written by every user", "C:\\PCB\\MSGS\\CONF2",
       1},
      {"a node directory of another node", [](CheckTree& t) { t.ConfigLine(18, "2"); },
       "WARN node configuration C:\\PCB\\NODE1\\srconfig (%H) is node 1's, the configuration file node 2's: the door "
       "runs as node 1",
       "C:\\PCB\\NODE1\\srconfig", 1, 1, ": node 1's console is offered there"},
      {"work directory on an unmapped drive", [](CheckTree& t) { t.ConfigLine(8, "Q:\\WORK"); },
       "FAIL work directory Q:\\WORK: Drive Q: is not mapped (set QUILON_DRIVES", nullptr, 2},
  };
  for (const Case& c : cases) {
    CheckTree t;
    std::string expect = c.line;
    const std::string host = c.dosName ? t.Host(c.dosName) : std::string();
    c.fault(t);
    // "%H/../NAME" is NAME beside the file.
    const std::string beside = host.substr(0, host.rfind('/') + 1);
    auto fill = [&](std::string text) {
      for (size_t at; (at = text.find("%H/../")) != std::string::npos;) text.replace(at, 6, beside);
      for (size_t at; (at = text.find("%H")) != std::string::npos;) text.replace(at, 2, host);
      return text;
    };
    expect = fill(expect);
    CheckReport r = t.Run();
    const std::string text = Lines(r);
    EXPECT_EQ(r.Status(), std::max(c.status, kHostStatus)) << c.name << "\n" << text;
    EXPECT_NE(text.find("\n" + expect), std::string::npos) << c.name << "\n" << text;
    if (c.also) {
      EXPECT_NE(text.find(fill(c.also)), std::string::npos) << c.name << "\n" << text;
    }
    EXPECT_EQ(r.Count(CheckLevel::Fail) + r.Count(CheckLevel::Warn), c.findings + kHostLines) << c.name << "\n" << text;
  }
}

// Where the node's watch socket would go, judged without making anything: a
// directory the door makes names its user alone; one it cannot use leaves
// the node unwatchable, and says why.
TEST(SetupCheck, TheWatchDirectoryLineSaysWhoMayWatch) {
  if (std::string m = test::MissingPrograms({"sz", "rz", "zip", "unzip"}, false); !m.empty()) GTEST_SKIP() << m;
  CheckTree t;
  const std::string me = NameOf(geteuid());
  const std::string missing = t.dir.path + "/watch", file = t.dir.path + "/watchfile", link = t.dir.path + "/watchlink";
  std::ofstream(file) << "x";
  ASSERT_EQ(symlink(t.dir.path.c_str(), link.c_str()), 0);
  const struct {
    std::string dir, line;
    int findings;
  } cases[] = {
      {missing,
       "\nOK   watch directory " + missing + " (made at start-up): node 1's console is offered there to " + me +
           " alone (quilon --watch 1)\n",
       0},
      {file,
       "\nWARN watch directory: none is usable (" + file +
           " is not a directory): node 1's console cannot be "
           "watched; give the door a QUILON_WATCH_DIR of " +
           me + "'s own\n",
       1},
      {link, "\nWARN watch directory: none is usable (" + link + " is not a directory)", 1},
  };
  for (const auto& c : cases) {
    const EnvFor w("QUILON_WATCH_DIR", c.dir);
    CheckReport r = t.Run();
    EXPECT_NE(Lines(r).find(c.line), std::string::npos) << c.dir << "\n" << Lines(r);
    EXPECT_EQ(r.Count(CheckLevel::Warn) + r.Count(CheckLevel::Fail), c.findings + kHostLines) << Lines(r);
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// The sysop's console that QUILON_CONSOLE names: a terminal the door's user
// may open, or a warning that the door will run without it.
TEST(SetupCheck, TheConsoleLineSaysWhetherTheDoorCanOpenIt) {
  if (std::string m = test::MissingPrograms({"sz", "rz", "zip", "unzip"}, false); !m.empty()) GTEST_SKIP() << m;
  CheckTree t;
  const OwnTerminal own;
  ASSERT_FALSE(own.name.empty());
  const std::string file = t.gen.homeHost + "/QUILON.CFG", gone = t.dir.path + "/pts9";
  const struct {
    std::string console, line;
    int findings;
  } cases[] = {
      {own.name, "\nOK   console " + own.name + " (QUILON_CONSOLE): a terminal " + NameOf(geteuid()) + " may open\n",
       0},
      {file, "\nWARN console " + file + " (QUILON_CONSOLE) is not a terminal; the door runs without a console", 1},
      {gone, "\nWARN console " + gone + " (QUILON_CONSOLE): No such file or directory; the door runs without", 1},
      {"none", "", 0},
  };
  for (const auto& c : cases) {
    const EnvFor e("QUILON_CONSOLE", c.console);
    CheckReport r = t.Run();
    EXPECT_NE(Lines(r).find(c.line), std::string::npos) << c.console << "\n" << Lines(r);
    EXPECT_EQ(r.Count(CheckLevel::Warn) + r.Count(CheckLevel::Fail), c.findings + kHostLines) << Lines(r);
  }
}

// Checked as root on a tree that belongs to the BBS's user, the door's user is
// judged by the owner of the home directory: a root-owned file there is named
// with the chown that gives it back.
TEST(SetupCheck, AsRootTheHomeDirectorysOwnerIsTheDoorsUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: a tree that belongs to another user";
  if (std::string m = test::MissingPrograms({"sz", "rz", "zip", "unzip"}, false); !m.empty()) GTEST_SKIP() << m;
  CheckTree t;
  const test::Nobody bbs;
  for (const auto& e : std::filesystem::recursive_directory_iterator(t.dir.path))
    ASSERT_EQ(lchown(e.path().c_str(), bbs.uid, bbs.gid), 0);
  ASSERT_EQ(chown(t.dir.path.c_str(), bbs.uid, bbs.gid), 0);
  const std::string log = t.gen.homeHost + "/QUILON.LOG";
  std::ofstream(log) << "left by a root session\r\n";  // root's, as an older door left it
  chmod(log.c_str(), 0644);
  // The sysop's shared watch directory: root's, the BBS's group may enter it.
  const std::string shared = t.dir.path + "/run-quilon";
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(chown(shared.c_str(), 0, bbs.gid), 0);
  ASSERT_EQ(chmod(shared.c_str(), 02770), 0);
  const EnvFor w("QUILON_WATCH_DIR", shared);
  CheckReport r = t.Run();
  const std::string text = Lines(r);
  const std::string name = NameOf(bbs.uid);
  const std::string group = getgrgid(bbs.gid) ? getgrgid(bbs.gid)->gr_name : std::to_string(bbs.gid);
  EXPECT_NE(text.find("OK   watch directory " + shared + ": node 1's console is offered there to " + name +
                      ", root and the users of group " + group + " (quilon --watch 1)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("WARN checked as root: the door must run as the BBS's own user, never as root"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("run the check as that user: runuser -u " + name + " -- quilon --check QUILON.CFG"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("WARN door log C:\\QUILON\\QUILON.LOG (" + log + ") is owned by root:root, mode 0644"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("cannot write it; give it to that user: chown " + name + ": " + log), std::string::npos) << text;
  EXPECT_EQ(r.Count(CheckLevel::Warn), 1 + kHostLines) << text;  // the door log, beside the machine's
  EXPECT_EQ(r.Count(CheckLevel::Fail), 0) << text;
  // The sysop's own terminal as the console: the door's user cannot open it.
  const OwnTerminal root;
  {
    const EnvFor e("QUILON_CONSOLE", root.name);
    EXPECT_NE(Lines(t.Run()).find("WARN console " + root.name + " (QUILON_CONSOLE) is owned by root:"),
              std::string::npos)
        << Lines(t.Run());
  }
  // Root's alone: root may write it, the door's user may not.
  ASSERT_EQ(chown(shared.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0750), 0);
  EXPECT_NE(Lines(t.Run()).find("WARN watch directory: none is usable (" + shared + ": Permission denied)"),
            std::string::npos)
      << Lines(t.Run());
}

// Started from a directory that was removed, the check and the door refuse:
// no drive C: of "/" or ".".
TEST(SetupCheck, ARemovedStartDirectoryIsRefused) {
  test::FsTempDir t;
  const std::string gone = t.path + "/gone";
  const std::string cd = "mkdir " + test::ShellQuote(gone) + " && cd " + test::ShellQuote(gone) + " && rmdir " +
                         test::ShellQuote(gone) + " && env -u QUILON_DRIVES";
  test::RunResult check = test::RunArgs({std::string(QLN_BINARY_DIR) + "/door/quilon", "--check", "QUILON.CFG"}, cd);
  EXPECT_EQ(check.status, 2) << check.out;
  EXPECT_NE(check.out.find("FAIL home directory: the current directory cannot be found (No such file or directory; it "
                           "was removed)"),
            std::string::npos)
      << check.out;
  EXPECT_EQ(check.out.find("drive C:"), std::string::npos) << check.out;
  test::RunResult door =
      test::RunArgs({std::string(QLN_BINARY_DIR) + "/door/quilon", "QUILON.CFG", "/L"}, cd + " QUILON_CONSOLE=none");
  EXPECT_EQ(door.status, 1) << door.out;
  EXPECT_NE(door.out.find("quilon: the current directory cannot be found"), std::string::npos) << door.out;
}

}  // namespace
}  // namespace qln
