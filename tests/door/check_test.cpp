// check_test.cpp - quilon --check on the generator's BBS tree: all OK as
// generated and nothing written; each fault a sysop meets gives its line and
// status.
#include "door/check/check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "common/mbf.h"
#include "platform/dosfile.h"
#include "platform/dosfs.h"
#include "platform/fs_tempdir.h"
#include "support/run.h"
#include "tools/gen/gen.h"

namespace qln {
namespace {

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
    EXPECT_TRUE(gen.ok) << gen.error;
    std::string err;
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
    out[e.path().string()] = {e.is_regular_file() ? e.file_size() : 0, int64_t(st.st_mtim.tv_nsec) + st.st_mtime};
  }
  return out;
}

std::string Lines(const CheckReport& r) { return r.Format(); }

TEST(SetupCheck, AGeneratedTreeIsAllOkAndNothingIsWritten) {
  if (std::string m = test::MissingPrograms({"sz", "rz", "zip", "unzip"}, false); !m.empty()) GTEST_SKIP() << m;
  CheckTree t;
  const auto before = Snapshot(t.dir.path);
  CheckReport r = t.Run();
  EXPECT_EQ(r.Status(), 0) << Lines(r);
  EXPECT_EQ(r.Count(CheckLevel::Warn) + r.Count(CheckLevel::Fail), 0) << Lines(r);
  // The host path behind the DOS names, and every message base looked at.
  const std::string text = Lines(r);
  EXPECT_NE(text.find("OK   users file C:\\PCB\\users (" + t.Host("C:\\PCB\\users") + ")"), std::string::npos) << text;
  for (const GenConference& c : t.gen.conferences)
    EXPECT_NE(text.find("OK   conference " + std::to_string(c.number) + " message base " + c.messageFile),
              std::string::npos);
  EXPECT_EQ(Snapshot(t.dir.path), before);

  // The program itself: the same report and status.
  test::RunResult run =
      test::RunArgs({std::string(QLN_BINARY_DIR) + "/door/quilon", "--check", "QUILON.CFG"},
                    "cd " + test::ShellQuote(t.gen.homeHost) + " && QUILON_DRIVES=" + test::ShellQuote(t.gen.drives));
  EXPECT_EQ(run.status, 0) << run.out;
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
  EXPECT_EQ(r.Status(), 0) << Lines(r);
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
  };
  for (const Case& c : cases) {
    CheckTree t;
    std::string expect = c.line;
    const std::string host = c.dosName ? t.Host(c.dosName) : std::string();
    c.fault(t);
    if (size_t at = expect.find("%H"); at != std::string::npos) expect.replace(at, 2, host);
    CheckReport r = t.Run();
    const std::string text = Lines(r);
    EXPECT_EQ(r.Status(), c.status) << c.name << "\n" << text;
    EXPECT_NE(text.find("\n" + expect), std::string::npos) << c.name << "\n" << text;
    EXPECT_EQ(r.Count(CheckLevel::Fail) + r.Count(CheckLevel::Warn), 1) << c.name << "\n" << text;
  }
}

}  // namespace
}  // namespace qln
