// The real qlncrc2 on a generated BBS: one value per stored message in
// conference order, the same bytes twice, an older longer file's tail kept.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/crc32.h"
#include "common/text.h"
#include "support/run.h"
#include "tools/gen/gen.h"

namespace qln {
namespace {

struct Qlncrc2OnDemo : ::testing::Test {
  std::string root;
  GenResult gen;

  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qln-crc2-XXXXXX").string();
    root = mkdtemp(tmpl.data());
    GenOptions o;
    o.dir = root;
    o.conferences = 6;
    o.messages = 25;
    gen = GenerateBbs(o);
    ASSERT_TRUE(gen.ok) << gen.error;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  // Runs qlncrc2 in the door's home with the conference file's directory; returns its output.
  std::string Run(int* status, const std::string& dir = "C:\\PCB\\NODE1") {
    const test::RunResult r = test::RunArgs({std::string(QLN_BINARY_DIR) + "/crcmaint/qlncrc2", dir},
                                            "cd " + test::ShellQuote(gen.homeHost) +
                                                " && QUILON_DRIVES=" + test::ShellQuote(gen.drives));
    *status = r.status;
    return r.out;
  }
  std::string Store() const {
    std::ifstream in(gen.homeHost + "/QlnCrc.DAT", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(Qlncrc2OnDemo, OneValuePerStoredMessageInConferenceOrder) {
  // What the generator stored, deleted messages included, each text blank-filled to whole blocks.
  std::string want;
  int64_t count = 0;
  for (const GenConference& c : gen.conferences)
    for (const GenMessage* m : gen.In(c.number)) {
      std::string text = m->text;
      text.resize((text.size() + 127) / 128 * 128, ' ');
      want += U32Bytes(Crc32(text));
      ++count;
    }
  ASSERT_GT(count, 0);

  int status = -1;
  const std::string screen = Run(&status);
  EXPECT_EQ(status, 0) << screen;
  EXPECT_EQ(Store(), want);
  EXPECT_NE(screen.find("\x1b[10;20H\x1b[1;33;40mProcessing: \x1b[1;37;41m" + PadRight(gen.conferences[0].name, 25)),
            std::string::npos);
  EXPECT_NE(screen.find("\nMesages Processed:" + SignedTextBlank(count) + "\n"), std::string::npos) << screen;

  Run(&status);
  EXPECT_EQ(Store(), want);

  const std::string tail = U32Bytes(0xDEADBEEF) + U32Bytes(0x01020304);
  std::ofstream(gen.homeHost + "/QlnCrc.DAT", std::ios::binary) << std::string(want.size(), '\0') + tail;
  Run(&status);
  EXPECT_EQ(Store(), want + tail);
}

TEST_F(Qlncrc2OnDemo, AMissingConferenceFileIsReportedAndNothingIsWritten) {
  int status = 0;
  const std::string screen = Run(&status, "C:\\NOWHERE");
  EXPECT_NE(status, 0);
  EXPECT_NE(screen.find("C:\\NOWHERE\\QLCONF.@@@"), std::string::npos) << screen;
  EXPECT_FALSE(std::filesystem::exists(gen.homeHost + "/QlnCrc.DAT"));
}

}  // namespace
}  // namespace qln
