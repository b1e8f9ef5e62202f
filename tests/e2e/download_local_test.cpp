// download_local_test.cpp - the sysop's local session: the packet is archived
// with the real zip and copied into QwkDir instead of being sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include "door/download_demo.h"
#include "platform/process.h"
#include "support/run.h"

namespace qln {
namespace {

TEST(LocalDownload, PacketIsCopiedToQwkDir) {
  if (std::string m = test::MissingPrograms({"zip"}, false); !m.empty()) GTEST_SKIP() << m;
  test::DemoBbs h({0, 0, 0, 0, 0, 0}, false);
  SpawnRunner runner;  // the archiver and COPY run for real
  h.d.pf.runner = &runner;
  h.keyScript = {{'\r'}};  // the greeting's Press (Enter)
  ASSERT_EQ(StartUp(h.d, "QUILON.CFG /L"), 0);
  h.fs->MakeDirs(h.gen.qwkDir);
  auto type = [](const std::string& s) { return std::vector<int>(s.begin(), s.end()); };
  h.keyScript = {type("Y\r"), type("\r"), type("\r")};  // accept, Enter = QwkDir, Press (Enter)
  EmptyWorkDir(h.d);
  BuildAndOfferPacket(h.d);
  std::string made = h.Get(h.d.s.QwkPath);
  ASSERT_FALSE(made.empty()) << "no packet at " << h.d.s.QwkPath;
  EXPECT_EQ(made.substr(0, 2), "PK");
  EXPECT_EQ(h.Get(h.gen.qwkDir + "\\" + h.d.s.QwkName), made);
  EXPECT_TRUE(h.d.dl.transferStarted);  // the copy counts as the transfer: pointers stand
}

}  // namespace
}  // namespace qln
