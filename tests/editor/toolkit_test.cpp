// Tests of the editor's screen toolkit: field editor, drawing, keys, sound, mouse.
#include "editor/toolkit/toolkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/waiter.h"

namespace qln {
namespace {

// Each test builds its own rig, so no screen, key queue or clock state passes from one test to the
// next. The toolkit runs on a fake clock, waiter and keyboard and on a real Console. A test queues
// keys or sets the mouse first, calls a toolkit function, then reads the outcome from the
// console's cells, the recorded notes or the clock. The members are declared in dependency order,
// since the waiter is built from the clock and the toolkit from all four. The idle key is ESC,
// which ends an edit whose queued keys have run out.
struct ToolkitRig {
  FakeClock clock;
  FakeWaiter waiter{clock};
  FakeKeyboard kbd;
  Console con;
  Toolkit tk{con, kbd, clock, waiter};
  ToolkitRig() { tk.idleKey = key::kEsc; }
};

TEST(Toolkit, AttributesAndDisplayClass) {
  // The background goes into the high four bits: 4 * 16 + 14 = 0x4E.
  EXPECT_EQ(MakeAttribute(14, 4), 0x4E);
  // A foreground of 16 or more sets bit 7: 0x80 + 1 * 16 + 14 = 0x9E.
  EXPECT_EQ(MakeAttribute(16 + 14, 1), 0x9E);  // blink
  ToolkitRig r;
  EXPECT_FALSE(IsMonochrome(DetectDisplay(r.tk)));  // headless: colour
  ToolkitRig mono;
  // Must be set before the first DetectDisplay call, because the toolkit keeps that answer. A
  // second rig is needed for the same reason.
  mono.tk.terminalColours = 0;
  EXPECT_TRUE(IsMonochrome(DetectDisplay(mono.tk)));
  mono.tk.terminalColours = 256;  // decided once
  EXPECT_TRUE(IsMonochrome(DetectDisplay(mono.tk)));
}

TEST(Toolkit, BoxesAndAttribute255) {
  ToolkitRig r;
  DrawBox(r.tk, 1, 1, 25, 80, 2, 0x09);
  EXPECT_EQ(r.con.GetCell(1, 1).ch, 0xC9);    // double top left
  EXPECT_EQ(r.con.GetCell(25, 80).ch, 0xBC);  // double bottom right
  EXPECT_EQ(r.con.GetCell(1, 40).ch, 0xCD);
  EXPECT_EQ(r.con.GetCell(12, 1).ch, 0xBA);
  EXPECT_EQ(r.con.GetCell(12, 40).ch, ' ');  // inside untouched
  // A style that is a printable character, unlike 2 above, becomes the border itself.
  DrawBox(r.tk, 3, 3, 5, 6, '*', 0x07);
  EXPECT_EQ(r.con.GetCell(3, 3).ch, '*');
  EXPECT_EQ(r.con.GetCell(5, 6).ch, '*');

  ClearWindow(r.tk, 10, 10, 11, 20, 0x4E);
  // Attribute 255 keeps the colour each cell already has, here the 0x4E of the cleared window.
  PrintAt(r.tk, "hello", 10, 12, 255);
  // RowText is indexed from 0 and screen columns from 1, so column 12 is index 11.
  EXPECT_EQ(r.con.Screen().RowText(10).substr(11, 5), "hello");
  EXPECT_EQ(r.con.GetCell(10, 12).attr, 0x4E);
  ClearWindow(r.tk, 10, 10, 10, 20, 255);
  EXPECT_EQ(r.con.GetCell(10, 12).ch, ' ');
  EXPECT_EQ(r.con.GetCell(10, 12).attr, 0x4E);
  PrintAt(r.tk, "abcdef", 1, 78, 0x07);  // cut at the right edge
  EXPECT_EQ(r.con.GetCell(1, 80).ch, 'c');
}

TEST(Toolkit, ReadKeyAndStuffKeys) {
  ToolkitRig r;
  // An empty queue gives 0 at once; the rig's idle key does not show up here.
  EXPECT_EQ(ReadKey(r.tk), 0);
  r.kbd.Push(key::kF1);
  r.kbd.Push('a');
  // Extended keys come back as the negated scan code, 59 for F1.
  EXPECT_EQ(ReadKey(r.tk), -59);
  // The explicit length keeps the NUL in the string. Stuffed keys are read before the 'a' that was
  // already waiting.
  StuffKeys(r.tk, std::string("\r\0\x51", 3));  // Enter, then PgDn as NUL + scan code
  EXPECT_EQ(ReadKey(r.tk), key::kEnter);
  EXPECT_EQ(ReadKey(r.tk), key::kPgDn);
  EXPECT_EQ(ReadKey(r.tk), 'a');
  EXPECT_EQ(ReadKey(r.tk), 0);
}

// One edit and its expected outcome. The size of text is the field's width and stays the same, so
// deletions pad with blanks; length counts up to the last non-blank ("ABX  " gives 3), and key is
// the one that ended the edit.
struct EditCase {
  const char* what;
  std::string text;
  bool insert;  // start in insert mode (a tall cursor)
  bool numeric, upper;
  std::vector<int> keys;  // then ESC when they run out
  std::string expected;
  int key, length;
};

TEST(Toolkit, EditFieldKeys) {
  using namespace key;
  // In the backspace row two rights put the cursor on C, so B goes and a blank fills the end:
  // "ACDE ". In the alt-c row Q lands in the first position although the cursor had moved right,
  // so blanking also sends it home.
  const EditCase cases[] = {
      {"insert into a full field drops the last character", "ABCDE", true, false, false, {'X'}, "XABCD", kEsc, 5},
      {"overwrite, upper case", "abcde", false, false, true, {'x', 'y'}, "XYCDE", kEsc, 5},
      {"left at the first position ends the edit", "ABC", false, false, false, {kLeft}, "ABC", kLeft, 3},
      {"right at the last position", "AB", false, false, false, {kRight, kRight}, "AB", kRight, 2},
      {"typing into the last position ends the field", "AB", false, false, false, {kEnd, 'Z'}, "AZ", 'Z', 2},
      {"end goes after the last non-blank", "AB   ", false, false, false, {kEnd, 'X'}, "ABX  ", kEsc, 3},
      {"alt-r restores the starting text", "ABC  ", false, false, false, {'X', 'Y', kAltR}, "ABC  ", kEsc, 3},
      {"alt-c blanks the field", "ABC", false, false, false, {kRight, kAltC, 'Q'}, "Q  ", kEsc, 1},
      {"backspace deletes to the left", "ABCDE", false, false, false, {kRight, kRight, kBackspace}, "ACDE ", kEsc, 4},
      {"backspace at the first position", "AB", false, false, false, {kBackspace}, "AB", kBackspace, 2},
      {"delete and home", "ABCDE", false, false, false, {kRight, kDel, kHome, 'z'}, "zCDE ", kEsc, 4},
      {"ins toggles insert mode", "ABC", false, false, false, {kIns, 'X'}, "XAB", kEsc, 3},
      {"numeric accepts digits and signs only",
       "     ",
       false,
       true,
       false,
       {'1', 'a', '-', 'E', '/'},
       "1-E  ",
       kEsc,
       3},
      {"other control keys and extended keys end it", "AB", false, false, false, {'x', kTab}, "xB", kTab, 2},
      {"F1 ends with its scan code", "AB", false, false, false, {kF1}, "AB", kF1, 2},
  };
  for (const EditCase& c : cases) {
    ToolkitRig r;
    if (c.insert) r.con.SetCursorShape(3, 7);
    for (int k : c.keys) r.kbd.Push(k);
    std::string text = c.text;
    // Key 0 starts a fresh edit; length starts at -1 so that a call which never sets it fails the
    // check.
    int length = -1, key = 0;
    EditField(r.tk, text, length, key, c.numeric, c.upper, 0x0A, 0x4E, 5, 10);
    EXPECT_EQ(text, c.expected) << c.what;
    EXPECT_EQ(key, c.key) << c.what;
    EXPECT_EQ(length, c.length) << c.what;
    // The field starts at column 10, index 9 of the row text, which carries no trailing blanks.
    EXPECT_EQ(r.con.Screen().RowText(5).substr(9), TrimRight(c.expected)) << c.what;
  }
}

TEST(Toolkit, EditFieldLeavesColoursAndCursorAndResumes) {
  ToolkitRig r;
  r.con.SetCursorShape(6, 7);
  std::string text = "ABCDEF";
  int length = 0, key = 0;
  r.kbd.Push(key::kRight);
  r.kbd.Push(key::kRight);
  r.kbd.Push(key::kF1);
  EditField(r.tk, text, length, key, false, false, 0x0A, 0x4E, 3, 20);
  EXPECT_EQ(key, key::kF1);
  EXPECT_EQ(r.con.GetCell(3, 20).attr, 0x0A);
  EXPECT_EQ(r.con.GetCell(3, 25).attr, 0x0A);
  EXPECT_EQ(r.con.Screen().cursorStart, 6);  // the shape of entry is back
  EXPECT_EQ(r.con.Screen().cursorEnd, 7);

  // Resume: the cursor is where the edit left (third position), the text the screen's.
  r.con.PutChar(3, 25, 'q', 0x0A);
  key = 1;
  r.kbd.Push('x');
  r.kbd.Push(key::kEnter);
  // Key 1 on entry makes this a resume, so the row and column of 0 are not used. The 'q' was put
  // only on the screen, and finding it in text shows that the field is read back from there.
  EditField(r.tk, text, length, key, false, false, 0x0A, 0x4E, 0, 0);
  EXPECT_EQ(text, "ABxDEq");
  EXPECT_EQ(key, key::kEnter);

  // Resume at a given column, clamped to the field.
  key = 2;
  // Column 99 is clamped to 25, the sixth position. Typing there ends the edit, so no Enter is
  // queued and key is 'z'.
  r.kbd.Push('z');
  EditField(r.tk, text, length, key, false, false, 0x0A, 0x4E, 3, 99);
  EXPECT_EQ(text, "ABxDEz");
  EXPECT_EQ(key, 'z');

  // A field of no width must report length 0 instead of keeping the value of the previous edit.
  std::string empty;
  key = 0;
  EditField(r.tk, empty, length, key, false, false, 0x0A, 0x4E, 3, 20);
  EXPECT_EQ(length, 0);
}

TEST(Toolkit, SoundsAndWaitsGoThroughTheClock) {
  ToolkitRig r;
  const uint32_t t0 = r.clock.Ticks();
  Sound(r.tk, 20, 50);
  EXPECT_EQ(r.clock.Ticks(), t0);
  EXPECT_TRUE(r.tk.notes.empty());

  PlayTune(r.tk, 6);
  const std::vector<ToolkitNote> six = {{659, 1}, {523, 1}, {659, 1}, {523, 1}};
  EXPECT_EQ(r.tk.notes, six);
  EXPECT_GE(r.clock.Ticks() - t0, 5u);  // one tick, then four notes of one tick

  // Notes accumulate across tunes, so the list is emptied before each one; otherwise the count of
  // 10 would include the four above.
  r.tk.notes.clear();
  PlayTune(r.tk, 7);
  ASSERT_EQ(r.tk.notes.size(), 10u);
  EXPECT_EQ(r.tk.notes.back().hz, 750);
  r.tk.notes.clear();
  PlayTune(r.tk, 9);
  EXPECT_EQ(r.tk.notes.size(), 6u);
  EXPECT_EQ(r.tk.notes.back().hz, 6400);
  r.tk.notes.clear();
  // A number with no tune behind it plays nothing.
  PlayTune(r.tk, 11);
  EXPECT_TRUE(r.tk.notes.empty());

  const uint32_t t1 = r.clock.Ticks();
  WaitTicks(r.tk, 27);
  EXPECT_GE(r.clock.Ticks() - t1, 27u);
  EXPECT_LE(r.clock.Ticks() - t1, 28u);
  // A negative count has to return; there is no value to check.
  WaitTicks(r.tk, -3);
}

TEST(Toolkit, MouseHitTestSearchesFromTheLastRegion) {
  ToolkitRig r;
  // Each region is top, left, bottom, right and a code. The first covers the whole screen and
  // overlaps the others, so it is found only when no later region matches.
  const MouseRegion regions[] = {{1, 1, 25, 80, 7}, {9, 29, 9, 79, -1}, {10, 29, 10, 79, -1}};
  int row = -1, col = -1, button = -1, region = -1;
  MouseHitTest(r.tk, regions, 3, row, col, button, region);  // no mouse: nothing happens
  EXPECT_EQ(region, -1);
  r.kbd.mousePresent = true;
  EXPECT_TRUE(MouseReset(r.tk));
  r.kbd.mouse = {10, 40, 1, 1};
  // Row 10, column 40 lies in the first and third regions; the search from the end meets the third
  // first.
  MouseHitTest(r.tk, regions, 3, row, col, button, region);
  EXPECT_EQ(row, 10);
  EXPECT_EQ(button, 1);
  EXPECT_EQ(region, 3);  // negative code: the region's number
  r.kbd.mouse = {20, 5, 0, 0};
  MouseHitTest(r.tk, regions, 3, row, col, button, region);
  EXPECT_EQ(region, 7);
  r.kbd.mouse = {20, 5, 0, 0};
  MouseHitTest(r.tk, regions, 2, row, col, button, region);
  EXPECT_EQ(region, 7);
  // Only the row 9 region is passed, and the mouse is on row 20: no match gives 0.
  MouseHitTest(r.tk, regions + 1, 1, row, col, button, region);
  EXPECT_EQ(region, 0);
}

}  // namespace
}  // namespace qln
