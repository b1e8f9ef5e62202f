// hostile_caller_test.cpp - the real door, real unzip and lrzsz, and a caller
// who tries to reach outside the work directory (hostile_caller.py): links
// planted by a reply packet and then written through by R, U and the next
// download, names with directories in them, a reply packet that unpacks to
// 80 MB or holds a member of its own name, a hang-up while the archiver
// waits for an answer. Afterwards every file outside the work directory is as
// it was (only the files the door itself keeps may change), nothing new
// exists outside it, the sysop's own directory in it is still there, and the
// next caller downloads normally.
// Run with Landlock (skipped where the kernel lacks it), and with it switched
// off, so that the sweep alone is tried too.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "door/bbsdata/userrec.h"
#include "platform/clock.h"
#include "platform/confine.h"
#include "platform/fs_tempdir.h"
#include "support/doorsown.h"
#include "support/run.h"
#include "tools/gen/gen.h"

namespace qln {
namespace {

namespace fs = std::filesystem;

// Every entry below dir but those under skip: regular files by their bytes, links by their target.
std::map<std::string, std::string> Entries(const std::string& dir, const std::string& skip) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), dir).string();
    if (rel == skip || rel.rfind(skip + "/", 0) == 0) continue;
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      std::ifstream in(it->path(), std::ios::binary);
      out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    } else if (!it->is_directory()) {
      out[rel] = "(special)";
    }
  }
  return out;
}

// The files the door keeps itself, and the script's copy of its output: they may change, or appear.
bool DoorsOwn(const std::string& name) {
  return test::DoorsOwnFiles().count(name) || name == "c/QUILON/door-stdout.txt";
}

struct HostileCaller : ::testing::TestWithParam<bool> {
  test::FsTempDir dir;
  GenResult gen;
  std::string work, caller;

  void SetUp() override {
    if (std::string m = test::MissingPrograms({"sz", "rz", "zip", "unzip"}); !m.empty()) GTEST_SKIP() << m;
    if (!GetParam() && LandlockAbi() == 0)
      GTEST_SKIP() << "this kernel has no Landlock (or QUILON_LANDLOCK=off): SweepAlone tries the door without it";
    GenOptions o;
    o.dir = dir.path + "/bbs";
    o.conferences = 4;
    o.messages = 5;
    o.now = SystemClock().Now();  // the door runs on the real clock
    o.dataDir = std::string(QLN_SOURCE_DIR) + "/data";
    gen = GenerateBbs(o);
    ASSERT_TRUE(gen.ok) << gen.error;
    work = gen.cHost + "/QUILON/WORK";
    dir.Put("bbs/c/QUILON/WORK/KEEP/notes", "the sysop's own");
    caller = dir.Dir("caller");
  }
  // One call with these actions; the script's transcript on failure.
  void Call(const std::vector<std::string>& actions) {
    std::vector<std::string> args = {std::string(QLN_BINARY_DIR) + "/door/quilon", gen.homeHost, gen.drives, caller,
                                     work};
    args.insert(args.end(), actions.begin(), actions.end());
    const test::RunResult r = test::RunPython("e2e/hostile_caller.py", args, GetParam() ? "QUILON_LANDLOCK=off" : "");
    ASSERT_EQ(r.status, 0) << r.out << dir.Get("bbs/c/QUILON/door-stdout.txt");
  }
};

// Everything outside the work directory as it was, but the door's own files;
// the users file keeps its size and every record but the caller's.
void ExpectOnlyTheDoorsOwnChanged(const std::map<std::string, std::string>& before,
                                  const std::map<std::string, std::string>& after, int callerRecord) {
  for (const auto& [name, bytes] : after) {
    EXPECT_EQ(bytes.find("CALLER-WAS-HERE"), std::string::npos) << name << " holds the caller's text";
    if (!before.count(name)) {
      EXPECT_TRUE(DoorsOwn(name)) << name << " is new outside the work directory";
    }
  }
  for (const auto& [name, bytes] : before) {
    ASSERT_TRUE(after.count(name)) << name << " is gone";
    if (!DoorsOwn(name)) {
      EXPECT_EQ(after.at(name), bytes) << name << " changed";
    }
  }
  const std::string& users = before.at("c/PCB/users");
  const std::string& now = after.at("c/PCB/users");
  ASSERT_EQ(now.size(), users.size());
  const size_t own = size_t(callerRecord - 1) * kUserRecordLength;
  EXPECT_EQ(now.substr(0, own), users.substr(0, own));
  EXPECT_EQ(now.substr(own + kUserRecordLength), users.substr(own + kUserRecordLength));
}

TEST_P(HostileCaller, NothingOutsideTheWorkDirectoryChangesAndTheNextCallerDownloads) {
  const std::map<std::string, std::string> before = Entries(dir.path + "/bbs", "c/QUILON/WORK");
  ASSERT_NO_FATAL_FAILURE(Call({
      "U:-b links/DEMOBBS.REP",                       // plants links out of the work directory
      "R:-b quilon.ptr",                              // would write through quilon.ptr -> users
      "U:-b evil.dat:Packet not received.",           // through evil.dat -> outside/X
      "U:-b pcbrep/DEMOBBS.REP",                      // plants pcbdir -> ../../PCB
      "U:-b -f pcbdir/users:Packet not received.",    // through the directory link
      "U:-b -f messages.dat/x:Packet not received.",  // makes a directory in the way of D
      "U:-b bomb/DEMOBBS.REP:your packet was refused: its files exceed 64 MB.",
      "U:-b selfname/DEMOBBS.REP:This packet is for OTHERBBS,",  // unpacked over itself: not empty
      "D",                                                       // DOOR.ID -> outside/Y would be created
      "G",
  }));
  const std::map<std::string, std::string> after = Entries(dir.path + "/bbs", "c/QUILON/WORK");
  ExpectOnlyTheDoorsOwnChanged(before, after, gen.callerRecord);
  EXPECT_EQ(dir.Get("bbs/c/QUILON/WORK/KEEP/notes"), "the sysop's own");
  const std::string log = after.at("c/QUILON/QUILON.LOG");
  EXPECT_NE(log.find("Upload of DEMOBBS.REP refused: its files exceed 64 MB"), std::string::npos) << log;
  EXPECT_NE(log.find("Upload of C:\\QUILON\\WORK\\DEMOBBS.MSG successful!"), std::string::npos) << log;
  if (GetParam()) {  // without Landlock the links were made, and swept
    EXPECT_NE(log.find("Removed from the work directory (not plain files): DOOR.ID dirlink evil.dat quilon.ptr"),
              std::string::npos)
        << log;
  }

  // The next caller on the node (the BBS writes PCBOARD.SYS afresh; the user
  // record as before, so that there is new mail) downloads normally.
  dir.Put("bbs/c/PCB/NODE1/PCBOARD.SYS", before.at("c/PCB/NODE1/PCBOARD.SYS"));
  dir.Put("bbs/c/PCB/users", before.at("c/PCB/users"));
  ASSERT_NO_FATAL_FAILURE(Call({"D", "G"}));
  ExpectOnlyTheDoorsOwnChanged(before, Entries(dir.path + "/bbs", "c/QUILON/WORK"), gen.callerRecord);
}

// The count of text in hay.
size_t Count(const std::string& hay, const std::string& text) {
  size_t n = 0;
  for (size_t at = hay.find(text); at != std::string::npos; at = hay.find(text, at + 1)) ++n;
  return n;
}

// A caller's files are data, never programs: a batch file sent beside the
// packet, one unpacked from a packet for the R that follows, and both again
// through a two-way protocol (kind 1, which sends with a batch file of the
// door's home) never run in place of the sysop's unzip or rz. Each batch file
// writes the caller's text outside the work directory; the real unzip finds
// the message file every time; stored with mode 0666, it is the door's user's
// alone once unpacked, as is every file the door makes. The two-way transfer is confined: a probe it
// runs first (a program of the door's home, standing for a receive program
// the caller's data took over) reads neither the users file nor the door's
// configuration and runs no program of the BBS's tree.
TEST_P(HostileCaller, ACallersBatchFilesNeverRun) {
  std::string protocols = dir.Get("bbs/c/PCB/PCBPROT.DAT");
  ASSERT_EQ(protocols.substr(0, 4), " 3\r\n");
  dir.Put("bbs/c/PCB/PCBPROT.DAT", " 4" + protocols.substr(2) + "K  1Two-way (lrzsz)\r\nBIDIR\r\nrz -b\r\n");
  dir.Put("bbs/c/QUILON/BIDIR.BAT", "C:\\QUILON\\PROBE.SH\r\nrz -b\r\nsz -b C:\\QUILON\\WORK\\DEMOBBS.QWK\r\n");
  chmod(dir.Put("bbs/c/PCB/TOOL.SH", "#!/bin/sh\nexit 0\n").c_str(), 0755);
  const std::string c = gen.cHost;
  chmod(dir.Put("bbs/c/QUILON/PROBE.SH",
                "#!/bin/sh\nexec >" + work +
                    "/PROBE.TXT 2>&1\n"
                    "if cat " +
                    c +
                    "/PCB/users >/dev/null 2>&1; then echo users read; else echo users refused; fi\n"
                    "if " +
                    c +
                    "/PCB/TOOL.SH >/dev/null 2>&1; then echo tool ran; else echo tool refused; fi\n"
                    "if cat " +
                    c + "/QUILON/QUILON.CFG >/dev/null 2>&1; then echo home read; else echo home refused; fi\n")
            .c_str(),
        0755);
  const bool confined = !GetParam();
  const std::map<std::string, std::string> before = Entries(dir.path + "/bbs", "c/QUILON/WORK");
  ASSERT_NO_FATAL_FAILURE(Call({
      "U:-b batch/DEMOBBS.REP batch/UNZIP.BAT:!Packet not received.",
      "U:-b rzbat/DEMOBBS.REP:!Packet not received.",  // leaves RZ.BAT
      "R:-b quilon.ptr",
      "U:-b rzbat/DEMOBBS.REP:!Packet not received.",  // RZ.BAT again, for the two-way transfer
      "K:-b batch/DEMOBBS.REP batch/UNZIP.BAT:!Packet not received.",
      confined ? "P:users refused|tool refused|home refused|" : "P:users read|tool ran|home read|",
      "G",
  }));
  const std::map<std::string, std::string> after = Entries(dir.path + "/bbs", "c/QUILON/WORK");
  ExpectOnlyTheDoorsOwnChanged(before, after, gen.callerRecord);
  EXPECT_EQ(Count(after.at("c/QUILON/QUILON.LOG"), "Upload of C:\\QUILON\\WORK\\DEMOBBS.MSG successful!"), 4u)
      << after.at("c/QUILON/QUILON.LOG");
}

// The bound counts the whole tree below the work directory: an extract that
// keeps the packet's directories (unzip without -j) and a receiver that takes
// "sub/..." names are stopped once their files pass 64 MB or 4096 entries,
// and the caller hears which. With Landlock neither can make the directory:
// the unpack fails, and nothing is received.
TEST_P(HostileCaller, TheBoundCountsTheWholeTree) {
  std::string config = dir.Get("bbs/c/QUILON/QUILON.CFG");
  const size_t at = config.find("unzip -o -j -qq");
  ASSERT_NE(at, std::string::npos);
  dir.Put("bbs/c/QUILON/QUILON.CFG", config.replace(at, 15, "unzip -o -qq"));
  const bool confined = !GetParam();
  const std::string unpacked = confined ? "Your packet could not be unpacked completely" : "";
  const std::map<std::string, std::string> before = Entries(dir.path + "/bbs", "c/QUILON/WORK");
  ASSERT_NO_FATAL_FAILURE(Call({
      "U:-b dbomb/DEMOBBS.REP:" + (confined ? unpacked : "your packet was refused: its files exceed 64 MB."),
      "U:-b dmany/DEMOBBS.REP:" + (confined ? unpacked : "your packet was refused: it holds more than 4096 files."),
      std::string("U:-b -f sub/A sub/B sub/C:") +
          (confined ? "Packet not received." : "your packet was refused: its files exceed 64 MB."),
      "G",
  }));
  const std::map<std::string, std::string> after = Entries(dir.path + "/bbs", "c/QUILON/WORK");
  ExpectOnlyTheDoorsOwnChanged(before, after, gen.callerRecord);
  EXPECT_EQ(Count(after.at("c/QUILON/QUILON.LOG"), "DEMOBBS.MSG successful!"), 0u) << after.at("c/QUILON/QUILON.LOG");
}

// A caller who hangs up while the archiver waits (unzip asks "Continue?
// (y/n/^C)" when the disk fills; its question reads end of file, then this
// one waits anyway) does not hold the node: the archiver is ended and the
// session ends as on any hang-up.
TEST_P(HostileCaller, AHangUpEndsAnArchiverThatWaitsForAnAnswer) {
  std::string config = dir.Get("bbs/c/QUILON/QUILON.CFG");
  size_t at = config.find("unzip -o -j -qq");
  ASSERT_NE(at, std::string::npos);
  dir.Put("bbs/c/QUILON/QUILON.CFG", config.replace(at, 15, "C:\\QUILON\\ASK.SH"));
  chmod(dir.Put("bbs/c/QUILON/ASK.SH",
                "#!/bin/sh\nprintf 'write error (disk full?).  Continue? (y/n/^C) '\nread answer || sleep 600\n")
            .c_str(),
        0755);
  ASSERT_NO_FATAL_FAILURE(Call({"H:-b bomb/DEMOBBS.REP"}));
  EXPECT_EQ(dir.Get("bbs/c/PCB/NODE1/PCBOARD.SYS").size(), 145u);
}

INSTANTIATE_TEST_SUITE_P(LandlockAndSweepAlone, HostileCaller, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SweepAlone" : "WhereTheKernelAllows"; });

}  // namespace
}  // namespace qln
