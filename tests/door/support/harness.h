// harness.h - DoorHarness: a fresh Door on fakes for the door's tests.
//
// A scratch directory mapped as drive C:, a FakeClock, a FakeKeyboard, a
// FakeWaiter that lets fake time pass while the door waits, a headless
// Console and a FakeLine whose far end the test feeds and reads. Scripted
// chunks (line bytes or keys) are delivered one at a time whenever the door
// waits with nothing pending, so a test can answer prompts in order.
// Header-only so that every door test area can include it.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "door/door.h"
#include "door/serial/line.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dosfs.h"
#include "platform/fs_tempdir.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/waiter.h"

namespace qln::test {

// The caller's line with a far end held by the test.
class FakeLine : public CallerLine {
 public:
  bool IsOpen() const override { return open; }
  bool Carrier() override { return carrier; }
  int Waiting() override {
    if (trickle) return paused || rx.empty() ? 0 : 1;
    return int(rx.size());
  }
  std::string Read(int n) override {
    if (trickle) {
      if (paused) return {};
      n = std::min(n, 1);
      paused = true;
    }
    std::string out = rx.substr(0, size_t(std::max(0, n)));
    rx.erase(0, out.size());
    return out;
  }
  void Write(std::string_view bytes) override {
    tx.append(bytes);
    ++writes;
    // The caller answers a prompt the moment it arrives, before the door reads.
    if (!answerOn.empty() && tx.find(answerOn.front().first) != std::string::npos) {
      Feed(answerOn.front().second);
      answerOn.pop_front();
    }
  }
  void Flush() override {
    rx.clear();
    ++flushes;
  }
  void SetDtr(bool on) override { dtr = on; }

  // The caller sends bytes (all at once: one burst).
  void Feed(std::string_view bytes) { rx.append(bytes); }
  // What the door sent since the last call.
  std::string TakeSent() {
    std::string t = tx;
    tx.clear();
    return t;
  }

  bool open = true, carrier = true, dtr = true;
  bool trickle = false;  // bytes come one at a time, one per wait of the door
  bool paused = false;   // trickle: the next byte comes at the next wait
  std::string rx, tx;
  int flushes = 0;
  int writes = 0;                                            // calls of Write
  std::deque<std::pair<std::string, std::string>> answerOn;  // prompt text -> the caller's answer
};

// Runs no child program; records what would have run.
class FakeRunner : public ProcessRunner {
 public:
  int Run(const ProcessSpec& child, std::string*) override {
    runs.push_back(child);
    if (onRun) onRun(child);
    return status;
  }
  std::function<void(const ProcessSpec&)> onRun;  // what the program would do (receive a file, say)
  std::vector<ProcessSpec> runs;
  int status = 0;
};

struct DoorHarness {
  FsTempDir dir;
  FakeClock clock{DateTime{2026, 12, 22, 12, 0, 0}};
  FakeKeyboard keys;
  FakeWaiter waiter{clock};
  Console console;
  FakeLine line;
  FakeRunner runner;
  std::unique_ptr<DosFs> fs;
  std::unique_ptr<Door> door;
  Door& d;
  // Chunks delivered when the door waits with nothing pending.
  std::deque<std::string> lineScript;
  std::deque<std::vector<int>> keyScript;
  std::deque<std::string> drainScript;  // line chunks arriving while the door drains the line

  // remote: a caller on the FakeLine; otherwise a local session. cSub: the
  // subdirectory of the scratch directory that is drive C: (empty: itself).
  explicit DoorHarness(bool remote = true, const std::string& cSub = "") : door(std::make_unique<Door>()), d(*door) {
    std::string err;
    std::string cRoot = cSub.empty() ? dir.path : dir.Dir(cSub);
    DriveMap map = DriveMap::Parse(("C=" + cRoot).c_str(), cRoot, &err);
    fs = std::make_unique<DosFs>(map, cRoot);
    d.pf.clock = &clock;
    d.pf.console = &console;
    d.pf.keyboard = &keys;
    d.pf.waiter = &waiter;
    d.pf.fs = fs.get();
    d.pf.line = remote ? &line : nullptr;
    d.pf.runner = &runner;
    d.s.LocalMode = !remote;
    d.s.AnsiCursorControl = 1;
    d.s.CallerName = PadRight("JOHN DOE", 25);
    d.s.CallerFirstName = "John";
    d.s.LogonTime = "12:00";
    d.s.MinutesAllowed = 60;
    d.cfg.SysopName = "Pat Sysop";
    d.cfg.BbsName = "The Test BBS";
    d.cfg.NodeDir = "C:\\NODE";
    d.cfg.BbsDir = "C:\\BBS";
    d.cfg.WorkDir = "C:\\WORK";
    d.s.HomeDir = "C:\\DOOR";
    waiter.pending = &DoorHarness::Pending;
    waiter.pendingCtx = this;
    waiter.maxStepMs = 1000;
  }

  // Colour on, as a caller with graphics gets it.
  void ColourOn() {
    if (!d.s.ColourMode) ToggleColour(d);
    line.TakeSent();
  }

  // Host path of a DOS name below C:.
  std::string Host(std::string_view dosName) const { return fs->Resolve(dosName).hostPath; }
  void Put(std::string_view dosName, std::string_view bytes) {
    std::string h = Host(dosName);
    dir.Put(h.substr(dir.path.size() + 1), std::string(bytes));
  }
  std::string Get(std::string_view dosName) const {
    std::string h = Host(dosName);
    return h.size() > dir.path.size() ? dir.Get(h.substr(dir.path.size() + 1)) : std::string();
  }
  bool Has(std::string_view dosName) const { return fs->Exists(dosName); }

  // The BBS text file with the given records (number -> text), opened for the door.
  void TextRecords(const std::vector<std::pair<int, std::string>>& records) {
    int last = 0;
    for (auto& r : records) last = std::max(last, r.first);
    std::string bytes(size_t(last) * 80, ' ');
    for (auto& r : records)
      bytes.replace(size_t(r.first - 1) * 80, std::min<size_t>(80, r.second.size()), r.second.substr(0, 80));
    Put(d.cfg.BbsDir + "\\quiltext", bytes);
    d.out.textFile.Close();
    d.out.textFile.Open(*fs, d.cfg.BbsDir + "\\quiltext", DosOpenMode::Read);
  }

  // Runs f; returns the DoorExit status, or -1 when f returned.
  int Run(const std::function<void()>& f) {
    try {
      f();
    } catch (const DoorExit& e) {
      return e.status;
    }
    return -1;
  }

  // Delivers the next scripted chunk when nothing is pending. While the door
  // drains the line after a transfer, only drainScript's chunks arrive (a
  // transfer program's leftovers, 50 ms apart); the caller's answers wait for
  // the prompt.
  static bool Pending(void* ctx) {
    auto* h = static_cast<DoorHarness*>(ctx);
    h->line.paused = false;
    if (h->d.in.draining) {
      if (h->line.rx.empty() && !h->drainScript.empty()) {
        h->clock.Advance(50);  // each chunk comes 50 ms into the wait
        h->line.Feed(h->drainScript.front());
        h->drainScript.pop_front();
      }
      return !h->line.rx.empty();
    }
    if (!h->keys.Empty() || (h->d.pf.line && !h->line.rx.empty())) return true;
    if (!h->lineScript.empty()) {
      h->line.Feed(h->lineScript.front());
      h->lineScript.pop_front();
      return true;
    }
    if (!h->keyScript.empty()) {
      for (int k : h->keyScript.front()) h->keys.Push(k);
      h->keyScript.pop_front();
      return true;
    }
    return false;
  }
};

// A PCBOARD.SYS record of 130 bytes (fields the door reads; others blank).
struct DoorInfoFields {
  std::string pageBell = "-1";
  char graphics = 'Y';
  std::string portSpeed = "38400";
  std::string connectSpeed = "2400 ";
  int16_t userRecord = 2;
  std::string firstName = "John";
  int16_t usedStored = ~int16_t(5);  // 5 minutes used
  std::string logonTime = "11:55";
  int16_t minutesAllowed = 60;
  std::string name = "JOHN DOE";
  char comPort = '0';  // no port: the door keeps the harness's FakeLine
  uint8_t ansi = 1;
};

inline std::string DoorInfoBytes(const DoorInfoFields& f) {
  std::string r(130, ' ');
  r.replace(0, 9, "-1 0-1 0 ");
  r.replace(4, 2, PadRight(f.pageBell, 2));
  r[11] = f.graphics;
  r.replace(13, 5, PadRight(f.portSpeed, 5));
  r.replace(18, 5, PadRight(f.connectSpeed, 5));
  PutU16(&r[23], uint16_t(f.userRecord));
  r.replace(25, 15, PadRight(f.firstName, 15));
  PutU16(&r[54], uint16_t(f.usedStored));
  r.replace(56, 5, PadRight(f.logonTime, 5));
  PutU16(&r[61], uint16_t(f.minutesAllowed));
  PutU16(&r[78], 0);
  r.replace(84, 25, PadRight(f.name, 25));
  r[125] = f.comPort;
  r[128] = char(f.ansi);
  return r;
}

}  // namespace qln::test
