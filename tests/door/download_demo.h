// download_demo.h - the generator's BBS for download tests, and a strict QWK packet parser.
//
// DemoBbs is a remote caller's door (on the harness's line) over a generated
// BBS tree. The parser reads MESSAGES.DAT and index files as an offline
// reader does, independently of the door's own packet code.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "common/mbf.h"
#include "common/text.h"
#include "door/session/startup.h"
#include "support/harness.h"
#include "tools/gen/gen.h"

namespace qln::test {

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

inline std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// One message as a reader finds it in MESSAGES.DAT.
struct QwkMessage {
  int32_t block = 0;
  char status = 0;
  int number = 0, reference = 0, conference = 0;
  std::string date, time, to, from, subject, text;
};

// Parses MESSAGES.DAT strictly; every fault is a test failure.
inline std::vector<QwkMessage> ParseMessages(const std::string& file) {
  std::vector<QwkMessage> out;
  EXPECT_EQ(file.size() % 128, 0u);
  EXPECT_EQ(file.substr(0, 22), "Produced by Quillon...");
  size_t at = 128;
  while (at + 128 <= file.size()) {
    std::string h = file.substr(at, 128);
    QwkMessage m;
    m.block = int32_t(at / 128 + 1);
    m.status = h[0];
    m.number = std::atoi(h.substr(1, 7).c_str());
    m.date = h.substr(8, 8);
    m.time = h.substr(16, 5);
    m.to = Trim(h.substr(21, 25));
    m.from = Trim(h.substr(46, 25));
    m.subject = Trim(h.substr(71, 25));
    m.reference = std::atoi(h.substr(108, 8).c_str());
    int blocks = std::atoi(h.substr(116, 6).c_str());
    EXPECT_EQ(uint8_t(h[122]), 0xE1);
    m.conference = GetU16(&h[123]);
    EXPECT_GE(blocks, 2);
    if (blocks < 2 || at + size_t(blocks) * 128 > file.size()) {
      ADD_FAILURE() << "block count " << blocks << " at block " << m.block;
      break;
    }
    m.text = Trim(file.substr(at + 128, size_t(blocks - 1) * 128));
    out.push_back(m);
    at += size_t(blocks) * 128;
  }
  return out;
}

// The blocks an index file points at, with its conference bytes.
inline std::vector<std::pair<int32_t, int>> ParseIndex(const std::string& file) {
  EXPECT_EQ(file.size() % 5, 0u);
  std::vector<std::pair<int32_t, int>> out;
  for (size_t at = 0; at + 5 <= file.size(); at += 5)
    out.emplace_back(MbfToLong(file.substr(at, 4)), uint8_t(file[at + 4]));
  return out;
}

// Puts the process back into the directory it was in (the door changes it).
struct KeepWorkingDirectory {
  char dir[4096] = "/";
  KeepWorkingDirectory() {
    if (!getcwd(dir, sizeof dir)) dir[0] = '/', dir[1] = 0;
  }
  ~KeepWorkingDirectory() {
    if (chdir(dir) != 0 && chdir("/") != 0) return;
  }
};

struct DemoBbs : DoorHarness {
  KeepWorkingDirectory keepCwd;
  GenResult gen;
  // now: the time the BBS is generated for (and the door's clock); year 0: the fake clock's.
  // remote: a caller on the harness's line, else the sysop's local session.
  explicit DemoBbs(DateTime now = {0, 0, 0, 0, 0, 0}, bool remote = true) : DoorHarness(remote, "c") {
    if (now.year) clock.Set(now);
    GenOptions o;
    o.dir = dir.path;
    o.conferences = 4;
    o.messages = 14;
    o.now = clock.Now();
    o.dataDir = std::string(QLN_SOURCE_DIR) + "/data";
    gen = GenerateBbs(o);
    EXPECT_TRUE(gen.ok) << gen.error;
    // The archiver: an empty zip archive where the packet goes (a packet left
    // there by the test stays as it is).
    runner.onRun = [](const ProcessSpec& child) {
      for (const std::string& a : child.args)
        if (a.size() > 4 && a.compare(a.size() - 4, 4, ".QWK") == 0 && access(a.c_str(), F_OK) != 0)
          std::ofstream(a, std::ios::binary) << std::string("PK\x05\x06", 4) << std::string(18, '\0');
    };
    std::string info = Get(gen.nodeDir + "\\PCBOARD.SYS");
    info[125] = '0';  // no port: the harness's line is the caller's
    Put(gen.nodeDir + "\\PCBOARD.SYS", info);
    fs->ChangeDir(gen.homeDos);
  }
  std::string Work(const std::string& name) { return Get(gen.workDir + "\\" + name); }
  // Starts the door and downloads: accepts the packet, starts the transfer, no re-send.
  bool StartAndDownload() {
    lineScript = {"\r"};  // the greeting's Press (Enter)
    if (StartUp(d, "QUILON.CFG") != 0) return false;
    lineScript = {"Y\r", "\r", "N\r"};
    EmptyWorkDir(d);
    BuildAndOfferPacket(d);
    return true;
  }
};

}  // namespace qln::test
