// download_reader_test.cpp - a packet built by the door, opened in a real offline reader.
//
// MultiMail (a curses QWK reader) is driven on a pseudo-terminal by
// download_reader.py; every message it shows must carry the sender,
// addressee, subject, date and text that the BBS's message base holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "door/download_demo.h"
#include "platform/process.h"
#include "support/run.h"

namespace qln {
namespace {

std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::stringstream in(line);
  std::string part;
  while (std::getline(in, part, sep)) out.push_back(part);
  return out;
}

TEST(ReaderInterop, MultiMailShowsEveryMessage) {
  if (std::string m = test::MissingPrograms({"mm", "zip"}); !m.empty()) GTEST_SKIP() << m;
  test::DemoBbs h;
  ASSERT_TRUE(h.StartAndDownload());
  Door& d = h.d;
  std::vector<test::QwkMessage> packet = test::ParseMessages(h.Work("MESSAGES.DAT"));
  ASSERT_FALSE(packet.empty());

  // The packet as the door's archiver makes it (the work directory, zipped flat).
  std::string qwk = h.dir.path + "/" + d.s.QwkName, readerHome = h.dir.Dir("readerhome");
  std::string work = h.Host(h.gen.workDir);
  ProcessSpec zip;
  zip.program = "zip";
  zip.args = {"-j", "-q", qwk};
  for (const char* f : {"MESSAGES.DAT", "CONTROL.DAT", "DOOR.ID", "PERSONAL.NDX", "QUILON.PTR", "NEWFILES.DAT",
                        "000.NDX", "001.NDX", "002.NDX", "003.NDX"})
    if (access((work + "/" + f).c_str(), F_OK) == 0) zip.args.push_back(work + "/" + f);
  SpawnRunner runner;
  std::string error;
  ASSERT_EQ(runner.Run(zip, &error), 0) << error;

  const test::RunResult reader = test::RunPython("e2e/download_reader.py", {qwk, readerHome});
  const std::string& out = reader.out;
  ASSERT_EQ(reader.status, 0) << out;

  // Area list: each conference with its message count.
  std::map<std::string, int> areaNumber;
  std::map<int, int> inPacket;
  for (const auto& m : packet) ++inPacket[m.conference];
  std::map<std::pair<int, int>, const test::QwkMessage*> byNumber;
  for (const auto& m : packet) byNumber[{m.conference, m.number}] = &m;
  std::vector<std::string> lines = Split(out, '\n');
  int areas = 0, messages = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::vector<std::string> f = Split(lines[i], '\t');
    if (f.empty()) continue;
    if (f[0] == "AREA") {
      ASSERT_EQ(f.size(), 4u);
      int c = std::stoi(f[1]);
      areaNumber[f[2]] = c;
      EXPECT_EQ(f[2], h.gen.conferences[size_t(c)].name);
      EXPECT_EQ(std::stoi(f[3]), inPacket[c]) << f[2];
      ++areas;
    } else if (f[0] == "MSG") {
      ASSERT_EQ(f.size(), 7u) << lines[i];
      int c = areaNumber.at(f[1]), number = std::stoi(f[2]);
      const GenMessage* g = nullptr;
      for (const GenMessage& m : h.gen.messages)
        if (m.conference == c && m.number == number) g = &m;
      ASSERT_NE(g, nullptr) << lines[i];
      ASSERT_TRUE(byNumber.count({c, number}));
      const test::QwkMessage& q = *byNumber[{c, number}];
      EXPECT_EQ(f[3], q.date + " " + q.time);
      EXPECT_EQ(f[4], g->from);
      EXPECT_EQ(f[5], g->to == "@USER@" ? h.gen.callerName : g->to);
      EXPECT_EQ(f[6], g->subject);
      // The text on the screen: the message's first line and the door's tag line.
      std::string shown;
      for (size_t k = i + 1; k < lines.size() && lines[k].rfind("LINE\t", 0) == 0; ++k)
        shown += lines[k].substr(5) + "\n";
      std::string first = g->text.substr(0, g->text.find('\xE3'));
      EXPECT_NE(shown.find(test::Trim(first)), std::string::npos) << shown;
      EXPECT_NE(shown.find("Quillon 4.1 " + d.s.SysopTagline), std::string::npos) << shown;
      ++messages;
    }
  }
  EXPECT_EQ(areas, int(inPacket.size()));
  EXPECT_EQ(messages, int(packet.size()));
}

}  // namespace
}  // namespace qln
