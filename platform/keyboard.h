// keyboard.h - the local keyboard (and mouse) of the sysop's console.
//
// Keys are read without waiting. A key is 0 (none), a character code (1-255,
// code page 437), or minus the PC scan code of an extended key (F1 = -59).
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace qln {

namespace key {
constexpr int kNone = 0;
constexpr int kBackspace = 8, kTab = 9, kEnter = 13, kEsc = 27;
constexpr int kF1 = -59, kF2 = -60, kF3 = -61, kF4 = -62, kF5 = -63, kF6 = -64, kF7 = -65, kF8 = -66, kF9 = -67,
              kF10 = -68;
constexpr int kHome = -71, kUp = -72, kPgUp = -73, kLeft = -75, kRight = -77, kEnd = -79, kDown = -80, kPgDn = -81,
              kIns = -82, kDel = -83;
// Alt + letter: minus the scan code of the letter's key.
constexpr int kAltQ = -16, kAltW = -17, kAltE = -18, kAltR = -19, kAltT = -20, kAltY = -21, kAltU = -22, kAltI = -23,
              kAltO = -24, kAltP = -25, kAltA = -30, kAltS = -31, kAltD = -32, kAltF = -33, kAltG = -34, kAltH = -35,
              kAltJ = -36, kAltK = -37, kAltL = -38, kAltZ = -44, kAltX = -45, kAltC = -46, kAltV = -47, kAltB = -48,
              kAltN = -49, kAltM = -50;
}  // namespace key

// Alt with a letter (either case) or a digit: minus its scan code; 0 for other characters.
int AltKeyOf(int ch);
// Keys of a StuffKeys text: each byte is a character, a zero byte followed by a
// scan code is that extended key (minus the scan code); a lone zero at the end is dropped.
std::vector<int> KeysFromText(std::string_view text);
// The bytes a terminal sends for a key: a character as its byte, the cursor
// keys, Home, End, Del, PgUp and PgDn as ANSI sequences; empty for other keys.
std::string KeyTerminalBytes(int k);

struct MouseState {
  int row = 1, col = 1;  // character cell, from 1
  int buttons = 0;       // 1 left down, 2 only right down, 0 none
  int presses = 0;       // presses since the last read (cleared by reading)
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  virtual int ReadKey() = 0;                 // never waits
  virtual int PollFd() const { return -1; }  // readable when a key may be waiting
  // Keys that the next reads return first (StuffKeys): replaces what is queued.
  virtual void Stuff(const std::vector<int>& keys) { stuffed_.assign(keys.begin(), keys.end()); }
  virtual bool HasMouse() const { return false; }
  virtual MouseState ReadMouse() { return {}; }
  // Raw bytes typed at the terminal, for a child program that owns the window
  // (the sysop shell); empty when there is none.
  virtual std::string_view ReadRaw() { return {}; }

 protected:
  int TakeStuffed() {
    if (stuffed_.empty()) return 0;
    int k = stuffed_.front();
    stuffed_.pop_front();
    return k;
  }
  std::deque<int> stuffed_;
};

// No keyboard (headless).
class NullKeyboard : public Keyboard {
 public:
  int ReadKey() override { return TakeStuffed(); }
};

// Keys queued by a test; an optional mouse that the test moves.
class FakeKeyboard : public Keyboard {
 public:
  int ReadKey() override {
    if (int k = TakeStuffed()) return k;
    if (keys_.empty()) return 0;
    int k = keys_.front();
    keys_.pop_front();
    return k;
  }
  void Push(int k) { keys_.push_back(k); }
  void Type(std::string_view text) {
    for (unsigned char c : text) keys_.push_back(c);
  }
  bool Empty() const { return keys_.empty() && stuffed_.empty(); }
  bool HasMouse() const override { return mousePresent; }
  MouseState ReadMouse() override {
    MouseState m = mouse;
    mouse.presses = 0;
    return m;
  }

  bool mousePresent = false;
  MouseState mouse;

 private:
  std::deque<int> keys_;
};

}  // namespace qln
