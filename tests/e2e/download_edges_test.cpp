// download_edges_test.cpp - the real door at the edges of its tables (a
// thousand conferences and more, a base longer than the 16-bit index walk)
// and with an archiver that fails (missing, or a full work directory).
//
// The sysop downloads in a local session (local_session.py); the door archives
// with the real zip and copies the packet into QwkDir. The packet is then
// unzipped and read by the test's own parser, the area list checked in
// MultiMail, and the pointers read back from the user file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "common/mbf.h"
#include "door/download_demo.h"
#include "platform/fs_tempdir.h"
#include "support/run.h"
#include "tools/gen/gen.h"

namespace qln {
namespace {

struct DownloadEdges : ::testing::Test {
  test::FsTempDir dir;
  GenResult gen;
  std::string unpacked;

  // Builds the tree in a directory of its own (one per case of a table).
  void Generate(GenOptions o, const std::string& name = "bbs") {
    o.dir = dir.path + "/" + name;
    o.remoteCaller = false;
    o.dataDir = std::string(QLN_SOURCE_DIR) + "/data";
    gen = GenerateBbs(o);
    ASSERT_TRUE(gen.ok) << gen.error;
  }
  std::string Host(const std::string& dosName) const {
    std::string rel = dosName.substr(3);
    for (char& c : rel)
      if (c == '\\') c = '/';
    return gen.cHost + "/" + rel;
  }
  std::string HostFile(const std::string& dosName) const {
    std::ifstream in(Host(dosName), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The session: the greeting, D, the answers, Enter at the menu, G.
  test::RunResult Session(std::vector<std::string> answers) {
    std::vector<std::string> steps = {
        std::string(QLN_BINARY_DIR) + "/door/quilon", gen.homeHost, gen.drives, "=Press (Enter)", "\\r=left)",
        "D\\r=Do you want to download this packet?"};
    steps.insert(steps.end(), answers.begin(), answers.end());
    steps.insert(steps.end(), {"\\r=left)", "G\\r=!EXIT"});
    return test::RunPython("e2e/local_session.py", steps);
  }
  // Accept, Enter at the copy question (QwkDir), Enter.
  test::RunResult Download() { return Session({"Y\\r=Enter Path to copy", "\\r=Press (Enter)"}); }
  // The packet copied into QwkDir, unzipped; false when there is none.
  bool Unpack() {
    std::string qwk = Host(gen.qwkDir) + "/DEMOBBS.QWK";
    if (!std::filesystem::exists(qwk)) return false;
    unpacked = dir.Dir("unpacked");
    return test::RunArgs({"unzip", "-qq", "-o", qwk, "-d", unpacked}).status == 0;
  }
  std::string Unpacked(const std::string& name) const {
    std::ifstream in(unpacked + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The sysop's (record 1) last-read pointer of a conference below 40, from the user file.
  int32_t SysopPointer(int conference) const {
    std::string users = HostFile("C:\\PCB\\users");
    return users.size() >= 400 ? MbfToLong(users.substr(size_t(225 + 4 * conference), 4)) : -1;
  }
  // The sysop's count of downloaded packets (statistics block, offset 13).
  int SysopPackets() const {
    std::string users = HostFile("C:\\PCB\\users");
    return users.size() >= 400 ? uint8_t(users[153 + 13]) | uint8_t(users[153 + 14]) << 8 : -1;
  }
  void TearDown() override {
    if (!mounted.empty()) test::RunArgs({"umount", "-l", mounted});
  }
  std::string mounted;
};

// Conferences 1000 to 1023 have index files of their own: every message is
// indexed once, in its own conference's file, and MultiMail counts each area
// as the message file holds it.
TEST_F(DownloadEdges, ThousandAndMoreConferencesKeepTheirIndexes) {
  if (std::string m = test::MissingPrograms({"zip", "unzip", "mm"}); !m.empty()) GTEST_SKIP() << m;
  GenOptions o;
  o.conferences = 1024;
  o.messages = 6;
  Generate(o);
  test::RunResult run = Download();
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_TRUE(Unpack()) << run.out;

  std::vector<test::QwkMessage> packet = test::ParseMessages(Unpacked("MESSAGES.DAT"));
  std::map<int32_t, int> conferenceAt;  // header block -> conference
  std::map<int, int> inPacket;
  for (const test::QwkMessage& m : packet) {
    conferenceAt[m.block] = m.conference;
    ++inPacket[m.conference];
  }
  ASSERT_GT(inPacket.size(), 700u);
  for (int c : {0, 1, 23, 1000, 1001, 1023}) EXPECT_TRUE(gen.conferences[size_t(c)].flagged) << c;
  EXPECT_TRUE(inPacket.count(0) &&
              std::any_of(inPacket.begin(), inPacket.end(), [](auto& p) { return p.first >= 1000; }));

  std::set<int32_t> indexed;
  std::set<int> withFile;
  for (const auto& entry : std::filesystem::directory_iterator(unpacked)) {
    std::string name = entry.path().filename().string();
    if (name.size() < 7 || name.substr(name.size() - 4) != ".NDX" || name == "PERSONAL.NDX") continue;
    int c = std::atoi(name.c_str());
    EXPECT_EQ(name, (c < 10 ? "00" : c < 100 ? "0" : "") + std::to_string(c) + ".NDX");
    withFile.insert(c);
    for (auto [block, low] : test::ParseIndex(Unpacked(name))) {
      ASSERT_TRUE(conferenceAt.count(block)) << name << " block " << block;
      EXPECT_EQ(conferenceAt[block], c) << name << " points at another conference's message";
      EXPECT_EQ(low, c & 0xFF);
      EXPECT_TRUE(indexed.insert(block).second) << "indexed twice: block " << block;
    }
  }
  EXPECT_EQ(indexed.size(), packet.size()) << "messages without an index record";
  for (const auto& [c, n] : inPacket) EXPECT_TRUE(withFile.count(c)) << "no index file for conference " << c;

  // The reader's area list: every area with its name and its own count.
  test::RunResult reader =
      test::RunPython("e2e/download_reader.py", {Host(gen.qwkDir) + "/DEMOBBS.QWK", dir.Dir("readerhome"), "areas"});
  ASSERT_EQ(reader.status, 0) << reader.out;
  std::map<int, int> shown;
  std::istringstream lines(reader.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("AREA\t", 0) != 0) continue;
    std::istringstream f(line.substr(5));
    std::string number, name, total;
    std::getline(f, number, '\t');
    std::getline(f, name, '\t');
    std::getline(f, total, '\t');
    int c = std::stoi(number);
    EXPECT_EQ(name, gen.conferences[size_t(c)].name);
    shown[c] = std::stoi(total);
  }
  EXPECT_EQ(shown, inPacket);
}

// Writes a base of n messages to ALL, numbered from 1, the way the BBS lays
// it out (the door's own append stops at 32,767 index records): the base
// header, then per message a header block and one text block; the index
// holds each header's block number.
void WriteLongBase(const std::string& hostPath, int32_t n) {
  auto mbf = [](int32_t v) {
    MbfSingle m = LongToMbf(v);
    return std::string(m.begin(), m.end());
  };
  std::string msg(128, ' ');
  msg.replace(0, 12, mbf(n) + mbf(1) + mbf(n));
  std::string ndx;
  msg.reserve(size_t(n) * 256 + 128);
  for (int32_t i = 1; i <= n; ++i) {
    std::string h(128, ' ');
    h[0] = ' ';
    h.replace(1, 4, mbf(i));
    h.replace(5, 4, mbf(0));
    h[9] = 2;  // blocks, the header's own included
    h.replace(10, 8, "11-20-26");
    h.replace(18, 5, "10:00");
    h.replace(23, 3, "ALL");
    h.replace(58, 7, "SOMEONE");
    h.replace(83, 5, "Hello");
    h[120] = '\xE1';
    ndx += mbf(int32_t(msg.size() / 128 + 1));
    msg += h;
    std::string text = "Message " + std::to_string(i) + "\xE3";
    msg += text + std::string(128 - text.size(), ' ');
  }
  std::ofstream(hostPath, std::ios::binary) << msg;
  std::ofstream(hostPath + ".NDX", std::ios::binary) << ndx;
}

// A base of 40,000 messages: the walk ends at index record 32,767, and the
// pointer stays at the last message exported instead of the high number.
TEST_F(DownloadEdges, WalkCutAtTheLastIndexPositionKeepsThePointer) {
  if (std::string m = test::MissingPrograms({"zip", "unzip"}); !m.empty()) GTEST_SKIP() << m;
  GenOptions o;
  o.conferences = 1;
  o.messages = 2;
  Generate(o);
  WriteLongBase(Host(gen.conferences[0].messageFile), 40000);
  // The sysop has read up to message 30,000.
  std::string users = HostFile("C:\\PCB\\users");
  ASSERT_GE(users.size(), 400u);
  MbfSingle read = LongToMbf(30000);
  users.replace(225, 4, std::string(read.begin(), read.end()));
  std::ofstream(Host("C:\\PCB\\users"), std::ios::binary) << users;

  test::RunResult run = Download();
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_TRUE(Unpack()) << run.out;
  std::vector<test::QwkMessage> packet = test::ParseMessages(Unpacked("MESSAGES.DAT"));
  ASSERT_EQ(packet.size(), 2767u);
  EXPECT_EQ(packet.front().number, 30001);
  EXPECT_EQ(packet.back().number, 32767);
  EXPECT_EQ(SysopPointer(0), 32767) << "the pointer went past what was sent";
}

// An archiver that fails makes no packet: the caller is told, nothing is
// offered or copied, the pointers and the packet count stay, and the door log
// has the archiver's status and its last error lines.
TEST_F(DownloadEdges, AFailedArchiverOffersNoPacket) {
  if (std::string m = test::MissingPrograms({"zip", "sh"}); !m.empty()) GTEST_SKIP() << m;
  struct Case {
    const char* name;
    std::string make;    // the archiver's make command
    const char* status;  // in the door log (empty: any but 0; zip's status depends on how it failed)
    std::string error;   // one of the last error lines
  } cases[] = {
      {"missing program", "no-such-archiver -j -q", "-1", "Bad command or file name"},
      {"full work directory", "sh C:\\QUILON\\FULLZIP.SH -j -q", "", "zip I/O error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GenOptions o;
    o.conferences = 4;
    o.messages = 14;
    Generate(o, c.name[0] == 'm' ? "missing" : "full");
    std::string config = HostFile(gen.configDos);
    size_t at = config.find("zip -j -q");
    ASSERT_NE(at, std::string::npos);
    std::ofstream(gen.configHost, std::ios::binary) << config.replace(at, 9, c.make);
    // The work directory fills up as the archiver starts: a small file system
    // of its own that the archiver fills, or (where none can be mounted) a
    // file-size limit on the archiver.
    std::string work = Host(gen.workDir);
    std::filesystem::create_directories(work);
    bool tmpfs = test::RunArgs({"mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", work}).status == 0;
    if (tmpfs) mounted = work;
    std::ofstream(Host(gen.homeDos + "\\FULLZIP.SH"))
        << (tmpfs ? "dd if=/dev/zero of=\"$(dirname \"$3\")/filler\" bs=4096 2>/dev/null\n"
                  : "ulimit -f 8\ntrap '' XFSZ\n")
        << "exec zip \"$@\"\n";
    int packets = SysopPackets();
    std::vector<int32_t> pointers;
    for (const GenConference& g : gen.conferences) pointers.push_back(SysopPointer(g.number));

    test::RunResult run = Session({"Y\\r=The packet could not be archived; nothing was sent.", "\\r=left)"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("Enter Path to copy"), std::string::npos) << run.out;
    EXPECT_FALSE(std::filesystem::exists(Host(gen.qwkDir) + "/DEMOBBS.QWK"));
    EXPECT_FALSE(std::filesystem::exists(work + "/DEMOBBS.QWK"));
    for (const GenConference& g : gen.conferences) EXPECT_EQ(SysopPointer(g.number), pointers[size_t(g.number)]);
    EXPECT_EQ(SysopPackets(), packets);
    std::string log = HostFile(gen.homeDos + "\\QUILON.LOG");
    size_t failed = log.find("Archiving failed: exit status " + std::string(c.status));
    ASSERT_NE(failed, std::string::npos) << log;
    EXPECT_NE(std::atoi(log.c_str() + failed + 30), 0) << log;
    EXPECT_NE(log.find("  " + c.error, failed), std::string::npos) << log;
    EXPECT_EQ(log.find("Download Started"), std::string::npos) << log;
    if (!mounted.empty()) test::RunArgs({"umount", "-l", mounted});
    mounted.clear();
  }
}

}  // namespace
}  // namespace qln
