// download_fixture.h - a Door on a scratch drive C: for the download's tests.
//
// The door runs local and headless, with a fake clock and keyboard; files are
// written below a scratch directory mapped as drive C:. Message bases are
// written by the test itself, block by block, so that each case holds exactly
// the bytes it needs.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/mbf.h"
#include "common/msgbase.h"
#include "common/text.h"
#include "door/door.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dosfs.h"
#include "platform/keyboard.h"
#include "platform/waiter.h"

namespace qln::test {

// One message as a test writes it into a base.
struct TestMessage {
  int32_t number = 0;
  std::string to = "ALL", from = "SOMEONE ELSE", subject = "Hello";
  char status = ' ';
  std::string text = "Some text\xE3";
  int32_t reference = 0;
  bool deleted = false;
};

// A message header block in the BBS's layout.
inline std::string BaseMessageHeader(const TestMessage& m, int blocks) {
  std::string h(kBlockSize, ' ');
  h[0] = m.status;
  PutMbf(&h[1], m.number);
  PutMbf(&h[5], m.reference);
  h[9] = char(blocks);
  h.replace(10, 8, "12-20-26");
  h.replace(18, 5, "14:05");
  h.replace(23, 25, PadRight(m.to, 25));
  h.replace(58, 25, PadRight(m.from, 25));
  h.replace(83, 25, PadRight(m.subject, 25));
  h[120] = '\xE1';
  return h;
}

class DownloadFixture {
 public:
  DownloadFixture() : clock_({2026, 12, 22, 15, 30, 0}), waiter_(clock_) {
    char tmpl[] = "/tmp/qln-dl-XXXXXX";
    root = mkdtemp(tmpl);
    std::filesystem::create_directories(root + "/WORK");
    std::filesystem::create_directories(root + "/NODE");
    char cwd[4096];
    std::string start = getcwd(cwd, sizeof cwd) ? cwd : "/";
    std::string err;
    fs_ = std::make_unique<DosFs>(DriveMap::Parse(("C=" + root).c_str(), start, &err), start);
    d.pf.fs = fs_.get();
    d.pf.clock = &clock_;
    d.pf.console = &console_;
    d.pf.keyboard = &keyboard_;
    d.pf.waiter = &waiter_;
    waiter_.pendingCtx = this;
    waiter_.pending = [](void* ctx) {
      auto* f = static_cast<DownloadFixture*>(ctx);
      if (f->script_.empty()) return false;
      f->keyboard_.Type(f->script_.front());
      f->script_.erase(f->script_.begin());
      return true;
    };
    d.s.LocalMode = -1;
    d.s.CallerName = PadRight("JOHN CALLER", 25);
    d.s.CallerFirstName = "JOHN";
    d.s.PacketName = "DEMO";
    d.s.SysopTagline = "The demo board";
    d.s.DailyMessageLimit = 10000;
    d.cfg.WorkDir = "C:\\WORK";
    d.cfg.NodeDir = "C:\\NODE";  // the error log goes there
    d.cfg.BbsName = "Demo BBS";
  }
  ~DownloadFixture() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  // Writes a message base (message file and index) at a host path below root.
  void WriteBase(const std::string& rel, int32_t low, int32_t high, const std::vector<TestMessage>& msgs) {
    std::string file(kBlockSize, ' ');
    PutMbf(&file[0], high);
    PutMbf(&file[4], low);
    PutMbf(&file[8], int32_t(msgs.size()));
    std::string index(size_t(std::max(0, high - low + 1)) * 4, '\0');
    for (const TestMessage& m : msgs) {
      std::string text = m.text;
      text.resize((text.size() + kBlockSize - 1) / kBlockSize * kBlockSize, ' ');
      int32_t block = int32_t(file.size() / kBlockSize) + 1;
      file += BaseMessageHeader(m, int(text.size() / kBlockSize) + 1) + text;
      size_t r = size_t(m.number - low);
      if (r * 4 < index.size()) PutMbf(&index[r * 4], m.deleted ? -block : block);
    }
    Put(rel, file);
    Put(rel + ".NDX", index);
  }

  // Writes the conference file (500-byte records: message file, name) and opens it.
  void WriteConferences(const std::vector<std::pair<std::string, std::string>>& confs) {
    std::string file("\xF4\x01", 2);  // R = 500
    for (const auto& [messageFile, name] : confs) {
      std::string rec(500, ' ');
      rec.replace(0, 40, PadRight(messageFile, 40));
      rec.replace(40, 25, PadRight(name, 25));
      file += rec;
    }
    Put("PCB/qlconf.@@@", file);
    d.bbs.conferenceFile.Open(*d.pf.fs, "C:\\PCB\\qlconf.@@@");
    d.bbs.ConferenceCount = int16_t(confs.size());
  }

  // The answer the next line input gets (typed when the door waits for it).
  void Answer(const std::string& line) {
    d.s.InputLine = line;
    script_.push_back(line + "\r");
  }

  // A key the sysop presses before the command starts.
  void PressKey(int k) { keyboard_.Push(k); }

  void Put(const std::string& rel, const std::string& bytes) {
    std::string full = root + "/" + rel;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream(full, std::ios::binary) << bytes;
  }
  std::string Get(const std::string& rel) const {
    std::ifstream in(root + "/" + rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Has(const std::string& rel) const { return std::filesystem::exists(root + "/" + rel); }

  std::string root;
  Door d;

 private:
  FakeClock clock_;
  Console console_;
  FakeKeyboard keyboard_;
  FakeWaiter waiter_;
  std::unique_ptr<DosFs> fs_;
  std::vector<std::string> script_;
};

}  // namespace qln::test
