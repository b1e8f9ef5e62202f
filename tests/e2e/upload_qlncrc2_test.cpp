// The real qlncrc2 on a generated BBS: one value per stored message in
// conference order, the same bytes twice, an older longer file's tail kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    const test::RunResult r =
        test::RunArgs({std::string(QLN_BINARY_DIR) + "/crcmaint/qlncrc2", dir},
                      "cd " + test::ShellQuote(gen.homeHost) + " && QUILON_DRIVES=" + test::ShellQuote(gen.drives));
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

  // Its output is a pipe here: plain lines, one per conference, and no screen control.
  int status = -1;
  const std::string screen = Run(&status);
  EXPECT_EQ(status, 0) << screen;
  EXPECT_EQ(Store(), want);
  std::string lines;
  for (const GenConference& c : gen.conferences) lines += "Processing: " + TrimRight(c.name) + "\n";
  EXPECT_EQ(screen, lines + "\nMesages Processed:" + SignedTextBlank(count) + "\n");

  Run(&status);
  EXPECT_EQ(Store(), want);

  // The door's user made the file: a root rebuild leaves it the door's, with its mode.
  const std::string store = gen.homeHost + "/QlnCrc.DAT";
  const std::string tail = U32Bytes(0xDEADBEEF) + U32Bytes(0x01020304);
  std::ofstream(store, std::ios::binary) << std::string(want.size(), '\0') + tail;
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(store.c_str(), 65534, 65534), 0);
  }
  chmod(store.c_str(), 0640);
  Run(&status);
  EXPECT_EQ(Store(), want + tail);
  struct stat st {};
  ASSERT_EQ(stat(store.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
  }
}

// The message bases out of reach (moved away, or a drive map that misses
// them): qlncrc2 read nothing, says so on standard error, exits with 1 and
// leaves the file alone; standard output has only the conference names.
TEST_F(Qlncrc2OnDemo, NoMessageReadIsAnErrorOnStandardError) {
  const std::string dosFirst = gen.conferences[0].messageFile;  // all bases lie in one directory
  std::string hostFirst = gen.cHost + "/" + dosFirst.substr(3);
  for (char& c : hostFirst)
    if (c == '\\') c = '/';
  const std::string dir = std::filesystem::path(hostFirst).parent_path().string();
  std::filesystem::rename(dir, dir + ".away");
  const std::string err = root + "/stderr.txt";
  const test::RunResult r =
      test::RunCommand("cd " + test::ShellQuote(gen.homeHost) + " && { QUILON_DRIVES=" + test::ShellQuote(gen.drives) +
                       " " + test::ShellQuote(std::string(QLN_BINARY_DIR) + "/crcmaint/qlncrc2") +
                       " 'C:\\PCB\\NODE1' 2>" + test::ShellQuote(err) + "; }");
  std::ifstream in(err);
  const std::string errors((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(r.status, 1) << r.out << errors;
  EXPECT_NE(errors.find("qlncrc2: No message was read, so QlnCrc.DAT is left as it was"), std::string::npos) << errors;
  EXPECT_NE(errors.find(dosFirst), std::string::npos) << errors;
  EXPECT_EQ(r.out.find("No message"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Processing: "), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(gen.homeHost + "/QlnCrc.DAT"));
}

TEST_F(Qlncrc2OnDemo, AConferenceFileItCannotReadIsNamedAndNothingIsWritten) {
  for (const char* dir : {"C:\\NOWHERE", "Q:\\PCB"}) {  // missing; a drive the map does not hold
    int status = 0;
    const std::string screen = Run(&status, dir);
    EXPECT_NE(status, 0) << dir;
    EXPECT_NE(screen.find("Cannot read the conference file " + std::string(dir) + "\\QLCONF.@@@"), std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("Mesages Processed"), std::string::npos) << screen;
    EXPECT_FALSE(std::filesystem::exists(gen.homeHost + "/QlnCrc.DAT"));
  }
  // The host path behind the DOS name, and the reason.
  int status = 0;
  const std::string screen = Run(&status, "C:\\NOWHERE");
  EXPECT_NE(screen.find("C:\\NOWHERE\\QLCONF.@@@ (" + gen.cHost + "/NOWHERE/QLCONF.@@@): No such file or directory"),
            std::string::npos)
      << screen;
}

}  // namespace
}  // namespace qln
