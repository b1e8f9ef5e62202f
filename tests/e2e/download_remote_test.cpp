// download_remote_test.cpp - the real door, a remote caller on a pseudo-terminal, ZMODEM.
//
// The caller (download_caller.py) types D, accepts the packet and receives
// it with rz. The packet must hold every file of a QWK packet, with the same
// message blocks and indexes that the door builds for the same BBS in-process,
// and the advanced pointers must reach the caller's user record at G.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "common/mbf.h"
#include "door/download_demo.h"
#include "platform/clock.h"
#include "platform/fs_tempdir.h"
#include "platform/process.h"
#include "support/run.h"
#include "tools/gen/gen.h"

namespace qln {
namespace {

TEST(RemoteDownload, CallerReceivesThePacketWithZmodem) {
  if (std::string m = test::MissingPrograms({"rz", "zip", "unzip"}); !m.empty()) GTEST_SKIP() << m;
  test::FsTempDir dir;
  GenOptions o;
  o.dir = dir.path + "/bbs";
  o.conferences = 4;
  o.messages = 14;
  o.now = SystemClock().Now();  // the door runs on the real clock: the caller logged on just now
  o.dataDir = std::string(QLN_SOURCE_DIR) + "/data";
  GenResult gen = GenerateBbs(o);
  ASSERT_TRUE(gen.ok) << gen.error;
  std::string download = dir.Dir("caller");
  std::string users = dir.Get("bbs/c/PCB/users");
  const test::RunResult caller = test::RunPython(
      "e2e/download_caller.py", {std::string(QLN_BINARY_DIR) + "/door/quilon", gen.homeHost, gen.drives, download});
  const std::string& out = caller.out;
  ASSERT_EQ(caller.status, 0) << out << dir.Get("caller/door.out");
  EXPECT_NE(out.find("-----  -------------------------  -------  -------  ------  ------"), std::string::npos) << out;

  // The received packet holds the QWK files, the extras and nothing else.
  std::string qwk = download + "/DEMOBBS.QWK";
  ASSERT_TRUE(std::filesystem::exists(qwk)) << out;
  const test::RunResult zipinfo = test::RunArgs({"unzip", "-Z1", qwk});
  const std::string& listing = zipinfo.out;
  ASSERT_EQ(zipinfo.status, 0) << listing;
  std::set<std::string> flat;
  std::string cur;
  for (char c : listing) {
    if (c == '\n') {
      if (!cur.empty()) flat.insert(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  for (const char* want : {"MESSAGES.DAT", "CONTROL.DAT", "DOOR.ID", "QUILON.PTR", "PERSONAL.NDX", "NEWFILES.DAT"})
    EXPECT_TRUE(flat.count(want)) << want << " missing from:\n" << listing;
  EXPECT_TRUE(std::any_of(flat.begin(), flat.end(), [](const std::string& n) {
    return n.size() == 7 && n.substr(3) == ".NDX";
  })) << listing;
  EXPECT_TRUE(std::any_of(flat.begin(), flat.end(), [](const std::string& n) { return n.rfind("BLT-0.", 0) == 0; }))
      << listing;
  for (const std::string& n : flat) EXPECT_TRUE(n != "DEMOBBS.QWK") << "the packet contains itself";

  // The same BBS built in-process gives the same message file and indexes.
  std::string unpacked = dir.Dir("unpacked");
  ASSERT_EQ(test::RunArgs({"unzip", "-qq", "-o", qwk, "-d", unpacked}).status, 0);
  test::DemoBbs h(o.now);
  ASSERT_TRUE(h.StartAndDownload());
  for (const std::string& n : flat) {
    if (n == "CONTROL.DAT" || n == "NEWFILES.DAT" || n.rfind("BLT-0.", 0) == 0) continue;
    std::string got = dir.Get("unpacked/" + n);
    if (n == "MESSAGES.DAT" || n.size() == 7 || n == "PERSONAL.NDX" || n == "QUILON.PTR" || n == "DOOR.ID") {
      EXPECT_EQ(got, h.Work(n)) << n;
    }
  }
  test::ParseMessages(dir.Get("unpacked/MESSAGES.DAT"));
  // The extras: HELLO, NEWS and GOODBYE under their own names, the new bulletins
  // as BLT-0.n, the new-files list as the door writes it.
  for (const char* extra : {"HELLO", "NEWS", "GOODBYE"})
    EXPECT_EQ(dir.Get(std::string("unpacked/") + extra), dir.Get(std::string("bbs/c/PCB/GEN/") + extra)) << extra;
  for (size_t i = 0; i < gen.bulletins.size(); ++i)
    EXPECT_EQ(dir.Get("unpacked/BLT-0." + std::to_string(i + 1)), h.Get(gen.bulletins[i])) << i + 1;
  EXPECT_EQ(dir.Get("unpacked/NEWFILES.DAT"), h.Work("NEWFILES.DAT"));

  // G wrote the advanced pointers into the caller's record: conferences 0 to
  // 2 (the caller's list) at their high numbers, 3 (the sysop's) as it was.
  std::string after = dir.Get("bbs/c/PCB/users");
  size_t rec = size_t(gen.callerRecord - 1) * 400;
  ASSERT_GE(after.size(), rec + 400);
  ASSERT_EQ(gen.conferences.size(), 4u);
  auto pointer = [rec](const std::string& file, int c) { return MbfToLong(file.substr(rec + 225 + 4 * size_t(c), 4)); };
  EXPECT_EQ(pointer(after, 0), 14);
  EXPECT_EQ(pointer(after, 1), 14);
  EXPECT_EQ(pointer(after, 2), 114);
  EXPECT_EQ(pointer(after, 3), pointer(users, 3));
}

}  // namespace
}  // namespace qln
