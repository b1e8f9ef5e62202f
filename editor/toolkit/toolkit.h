// toolkit.h - Toolkit: the editor's screen, keyboard, mouse and sound toolkit.
//
// Everything is drawn straight into the console's cells (rows and columns from
// 1, PC attribute bytes) and read from the console's keyboard. The state the
// toolkit keeps - display class, the field editor's state between calls, the
// mouse - lives in the Toolkit struct, so a test builds one afresh with fakes.
//
// The PC speaker has no counterpart on a terminal: Sound rings the terminal
// bell once and waits the note's duration; every note asked for is appended
// to Toolkit::notes so tests (and a curious sysop) can see what was played.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/screen.h"

namespace qln {

class Clock;
class Console;
class Keyboard;
class Waiter;

// The field editor's state kept between EditField calls (for resuming).
struct ToolkitField {
  int row = 1, firstCol = 1, lastCol = 1, length = 0;
  int exitCol = 1;  // cursor column when the last edit ended
  bool insert = false;
  int entryShapeStart = 6, entryShapeEnd = 7;
  bool upper = false, numeric = false;
  uint8_t editAttr = 0x07;
  std::string startText;  // the text shown when the edit began (Alt-R)
};

// A played note: frequency in hertz, duration in clock ticks.
struct ToolkitNote {
  int hz = 0, ticks = 0;
  bool operator==(const ToolkitNote& o) const { return hz == o.hz && ticks == o.ticks; }
};

// One mouse region: rows and columns of character cells, and its code.
struct MouseRegion {
  int16_t top = 0, left = 0, bottom = 0, right = 0, code = 0;
};

struct Toolkit {
  Toolkit(Console& c, Keyboard& k, Clock& cl, Waiter& w) : con(c), kbd(k), clock(cl), waiter(w) {}

  Console& con;
  Keyboard& kbd;
  Clock& clock;
  Waiter& waiter;

  // Whether the sysop's terminal shows colours: -1 unknown or headless (colour).
  int terminalColours = -1;
  int displayClass = 0;  // 0 until DetectDisplay has run
  ToolkitField field;
  bool mousePresent = false;
  int mouseRatio = 0;
  MouseRegion mouseLimit{1, 1, 25, 80, 0};
  std::vector<ToolkitNote> notes;  // every note Sound was asked to play
  // Tests: when no key comes within a wait, return this key instead of
  // waiting on (0 = wait for ever), so a script that runs out unwinds.
  int idleKey = 0;
  int idleBudget = 10000;  // idle keys before a runaway script is stopped (abort)
  int waitSliceMs = 500;   // the longest single block in the kernel
};

// Display class (1-11 as a PC adapter would report): 7 (colour VGA) when the
// terminal shows colours or there is no terminal, 6 (monochrome VGA) otherwise.
int DetectDisplay(Toolkit& tk);
// True for the monochrome display classes 1, 2, 4, 6 and 8.
bool IsMonochrome(int displayClass);
// background x 16 + (foreground mod 16), plus 128 (blink) for foreground 16-31.
uint8_t MakeAttribute(int fg, int bg);

// Blanks in attr (255 keeps each cell's attribute).
void ClearWindow(Toolkit& tk, int top, int left, int bottom, int right, uint8_t attr);
// The rectangle's outline in style 1-4; any other style draws with that character.
void DrawBox(Toolkit& tk, int top, int left, int bottom, int right, int style, uint8_t attr);
void PaintAttribute(Toolkit& tk, int top, int left, int bottom, int right, uint8_t attr);
// Text from (row, col) on, cut at the right edge; attr 255 keeps attributes. The cursor stays.
void PrintAt(Toolkit& tk, std::string_view text, int row, int col, uint8_t attr);
void PrintAtCursor(Toolkit& tk, std::string_view text, uint8_t attr);
std::vector<Cell> SaveScreenRegion(Toolkit& tk, int top, int left, int bottom, int right);
void RestoreScreenRegion(Toolkit& tk, int top, int left, int bottom, int right, const std::vector<Cell>& cells);

// Cursor shape, position and visibility.
struct ToolkitCursor {
  int row = 1, col = 1, shapeStart = 6, shapeEnd = 7;
  bool visible = true;
};
ToolkitCursor SaveCursor(Toolkit& tk);
void RestoreCursor(Toolkit& tk, const ToolkitCursor& c);

// Edits text in place on the screen at (row, col). key in: 1 resumes the last
// edit, 2 resumes with the cursor at col, anything else starts a new edit; key
// out: the key that ended the edit. length out: characters up to the last non-blank.
void EditField(Toolkit& tk, std::string& text, int& length, int& key, bool numeric, bool upper, uint8_t leaveAttr,
               uint8_t editAttr, int row, int col);

// 0 when no key waits, the character code, or minus the scan code. Never waits.
int ReadKey(Toolkit& tk);
// The test's idle key (0 without one); stops a script that loops for ever.
int IdleKey(Toolkit& tk);
// Blocks (in the kernel) until a key comes and returns it.
int WaitKey(Toolkit& tk);
// Replaces the pending keys with the text's; a NUL byte and a scan code give an extended key.
void StuffKeys(Toolkit& tk, std::string_view text);
// Drops every key that is waiting.
void FlushKeys(Toolkit& tk);

// Waits one tick, then plays tune 1-10; other numbers do nothing.
void PlayTune(Toolkit& tk, int tune);
// Below 37 Hz returns at once; otherwise the bell and a wait of ticks.
void Sound(Toolkit& tk, int hz, int ticks);
// Waits n clock ticks (about 55 ms each); n <= 0 returns at once.
void WaitTicks(Toolkit& tk, int n);

// The mouse, through the keyboard's mouse; without one all of these do nothing.
bool MouseReset(Toolkit& tk);  // whether there is a mouse
void MouseShow(Toolkit& tk);
void MousePlace(Toolkit& tk, int x, int y);
void MouseLimit(Toolkit& tk, int top, int left, int bottom, int right);
void MouseRatio(Toolkit& tk, int ratio);
// Reads the pointer and buttons; region: the code of the last region holding
// the pointer (its 1-based number when the code is negative), 0 when none.
void MouseHitTest(Toolkit& tk, const MouseRegion* regions, int count, int& row, int& col, int& button, int& region);

}  // namespace qln
