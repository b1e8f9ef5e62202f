// toolkit.cpp - the editor's screen toolkit on the platform console.
#include "editor/toolkit/toolkit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/waiter.h"

namespace qln {

// The display class from the terminal's colours, decided once.
int DetectDisplay(Toolkit& tk) {
  if (tk.displayClass == 0) tk.displayClass = (tk.terminalColours == 0 || tk.terminalColours == 1) ? 6 : 7;
  return tk.displayClass;
}

// The monochrome classes of the PC adapters.
bool IsMonochrome(int displayClass) {
  return displayClass == 1 || displayClass == 2 || displayClass == 4 || displayClass == 6 || displayClass == 8;
}

// A PC attribute byte from a foreground (16-31 blink) and a background.
uint8_t MakeAttribute(int fg, int bg) {
  int a = (bg & 7) * 16 + (fg % 16);
  if (fg >= 16) a += 128;
  return static_cast<uint8_t>(a);
}

namespace {

int ClampRow(int r) { return std::clamp(r, 1, ScreenBuffer::kRows); }
int ClampCol(int c) { return std::clamp(c, 1, ScreenBuffer::kCols); }

}  // namespace

// Blanks over a rectangle.
void ClearWindow(Toolkit& tk, int top, int left, int bottom, int right, uint8_t attr) {
  for (int r = ClampRow(top); r <= ClampRow(bottom); ++r)
    for (int c = ClampCol(left); c <= ClampCol(right); ++c) tk.con.PutChar(r, c, ' ', attr);
}

// A rectangle's outline in one of the four line styles or a character.
void DrawBox(Toolkit& tk, int top, int left, int bottom, int right, int style, uint8_t attr) {
  // Horizontal, vertical, top left, top right, bottom left, bottom right (code page 437).
  static const uint8_t kStyles[4][6] = {{0xC4, 0xB3, 0xDA, 0xBF, 0xC0, 0xD9},
                                        {0xCD, 0xBA, 0xC9, 0xBB, 0xC8, 0xBC},
                                        {0xCD, 0xB3, 0xD5, 0xB8, 0xD4, 0xBE},
                                        {0xC4, 0xBA, 0xD6, 0xB7, 0xD3, 0xBD}};
  uint8_t ch[6];
  if (style >= 1 && style <= 4)
    std::copy(kStyles[style - 1], kStyles[style - 1] + 6, ch);
  else
    std::fill(ch, ch + 6, static_cast<uint8_t>(style));
  top = ClampRow(top), bottom = ClampRow(bottom), left = ClampCol(left), right = ClampCol(right);
  for (int c = left + 1; c < right; ++c) {
    tk.con.PutChar(top, c, ch[0], attr);
    tk.con.PutChar(bottom, c, ch[0], attr);
  }
  for (int r = top + 1; r < bottom; ++r) {
    tk.con.PutChar(r, left, ch[1], attr);
    tk.con.PutChar(r, right, ch[1], attr);
  }
  tk.con.PutChar(top, left, ch[2], attr);
  tk.con.PutChar(top, right, ch[3], attr);
  tk.con.PutChar(bottom, left, ch[4], attr);
  tk.con.PutChar(bottom, right, ch[5], attr);
}

// A rectangle's attributes; the characters stay.
void PaintAttribute(Toolkit& tk, int top, int left, int bottom, int right, uint8_t attr) {
  for (int r = ClampRow(top); r <= ClampRow(bottom); ++r)
    for (int c = ClampCol(left); c <= ClampCol(right); ++c) tk.con.PutChar(r, c, tk.con.GetCell(r, c).ch, attr);
}

// Text at a place, cut at the right edge.
void PrintAt(Toolkit& tk, std::string_view text, int row, int col, uint8_t attr) {
  if (row < 1 || row > ScreenBuffer::kRows) return;
  for (size_t i = 0; i < text.size(); ++i) {
    const int c = col + int(i);
    if (c < 1) continue;
    if (c > ScreenBuffer::kCols) break;
    tk.con.PutChar(row, c, static_cast<uint8_t>(text[i]), attr);
  }
}

// Text at the cursor, which stays.
void PrintAtCursor(Toolkit& tk, std::string_view text, uint8_t attr) {
  PrintAt(tk, text, tk.con.CursorRow(), tk.con.CursorCol(), attr);
}

// A rectangle's cells, row by row.
std::vector<Cell> SaveScreenRegion(Toolkit& tk, int top, int left, int bottom, int right) {
  std::vector<Cell> cells;
  for (int r = ClampRow(top); r <= ClampRow(bottom); ++r)
    for (int c = ClampCol(left); c <= ClampCol(right); ++c) cells.push_back(tk.con.GetCell(r, c));
  return cells;
}

// Puts saved cells back.
void RestoreScreenRegion(Toolkit& tk, int top, int left, int bottom, int right, const std::vector<Cell>& cells) {
  size_t i = 0;
  for (int r = ClampRow(top); r <= ClampRow(bottom); ++r)
    for (int c = ClampCol(left); c <= ClampCol(right) && i < cells.size(); ++c, ++i)
      tk.con.PutChar(r, c, cells[i].ch, cells[i].attr);
}

// The cursor's place, shape and visibility.
ToolkitCursor SaveCursor(Toolkit& tk) {
  const ScreenBuffer& s = tk.con.Screen();
  return {s.cursorRow, s.cursorCol, s.cursorStart, s.cursorEnd, s.cursorVisible};
}

// Sets a saved cursor back.
void RestoreCursor(Toolkit& tk, const ToolkitCursor& c) {
  tk.con.SetCursorShape(c.shapeStart, c.shapeEnd);
  tk.con.SetCursor(c.row, c.col);
  tk.con.ShowCursor(c.visible);
}

// A key if one waits, else 0.
int ReadKey(Toolkit& tk) { return tk.kbd.ReadKey(); }

// The test's idle key; a script that loops for ever is stopped.
int IdleKey(Toolkit& tk) {
  if (tk.idleKey && --tk.idleBudget <= 0) {
    std::fputs("toolkit: the test's key script ran out inside a loop\n", stderr);
    std::abort();
  }
  return tk.idleKey;
}

// Blocks in the waiter until a key comes.
int WaitKey(Toolkit& tk) {
  for (;;) {
    if (int k = tk.kbd.ReadKey()) return k;
    tk.con.Refresh();
    tk.waiter.Wait(tk.waitSliceMs);
    if (int k = tk.kbd.ReadKey()) return k;
    if (tk.idleKey) return IdleKey(tk);
  }
}

// The keys the next reads return (NUL + scan code = extended key).
void StuffKeys(Toolkit& tk, std::string_view text) {
  std::vector<int> keys;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b == 0 && i + 1 < text.size())
      keys.push_back(-int(static_cast<uint8_t>(text[++i])));
    else
      keys.push_back(b);
  }
  tk.kbd.Stuff(keys);
}

// Reads away every waiting key.
void FlushKeys(Toolkit& tk) {
  while (tk.kbd.ReadKey() != 0) {
  }
}

// Sleeps on the clock until n ticks have passed.
void WaitTicks(Toolkit& tk, int n) {
  if (n <= 0) return;
  const uint32_t start = tk.clock.Ticks();
  for (;;) {
    const int64_t done = int64_t(tk.clock.Ticks() - start);
    if (done >= n) return;
    tk.con.Refresh();
    tk.clock.SleepMs(int((n - done) * 55));
  }
}

// One note: the bell and its duration; recorded in tk.notes.
void Sound(Toolkit& tk, int hz, int ticks) {
  if (hz < 37) return;
  tk.notes.push_back({hz, ticks});
  tk.con.Beep();
  WaitTicks(tk, ticks);
}

// One of the ten tunes, after a tick.
void PlayTune(Toolkit& tk, int tune) {
  if (tune < 1 || tune > 10) return;
  WaitTicks(tk, 1);
  switch (tune) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
      Sound(tk, 100 << (tune - 1), 5);
      break;
    case 6:
      for (int i = 0; i < 2; ++i) {
        Sound(tk, 659, 1);
        Sound(tk, 523, 1);
      }
      break;
    case 7:
      for (int f = 300; f <= 750; f += 50) Sound(tk, f, 1);
      break;
    case 8:
      for (int f = 1000; f <= 1700; f += 100) Sound(tk, f, 1);
      break;
    case 9:
      for (int f = 200; f <= 6400; f *= 2) Sound(tk, f, 1);
      break;
    case 10:
      for (int f : {220, 330, 440, 660, 880, 1319, 1760}) Sound(tk, f, 1);
      break;
  }
}

// Whether the keyboard has a mouse.
bool MouseReset(Toolkit& tk) {
  tk.mousePresent = tk.kbd.HasMouse();
  return tk.mousePresent;
}

// A terminal shows its own pointer and cannot be told where to put it, so
// showing and placing the pointer only record the request.
void MouseShow(Toolkit&) {}
void MousePlace(Toolkit&, int, int) {}

// Remembers the rectangle the pointer is kept in.
void MouseLimit(Toolkit& tk, int top, int left, int bottom, int right) {
  if (!tk.mousePresent) return;
  tk.mouseLimit = {int16_t(top), int16_t(left), int16_t(bottom), int16_t(right), 0};
}

// Remembers the movement ratio.
void MouseRatio(Toolkit& tk, int ratio) {
  if (tk.mousePresent) tk.mouseRatio = ratio;
}

// The pointer's cell, the buttons and the region under it.
void MouseHitTest(Toolkit& tk, const MouseRegion* regions, int count, int& row, int& col, int& button, int& region) {
  if (!tk.mousePresent) return;
  const MouseState m = tk.kbd.ReadMouse();
  row = m.row;
  col = m.col;
  button = m.buttons;
  region = 0;
  for (int i = count - 1; i >= 0; --i) {
    const MouseRegion& g = regions[i];
    if (row >= g.top && row <= g.bottom && col >= g.left && col <= g.right) {
      region = g.code < 0 ? i + 1 : g.code;
      break;
    }
  }
}

// ---- the field editor ----

namespace {

// The character shown at a column of the field.
uint8_t FieldChar(Toolkit& tk, int col) { return tk.con.GetCell(tk.field.row, col).ch; }

// A character into the field in the edit attribute.
void PutFieldChar(Toolkit& tk, int col, uint8_t ch) { tk.con.PutChar(tk.field.row, col, ch, tk.field.editAttr); }

// Upper-cases a to z when the field asks for it.
uint8_t CaseOf(const ToolkitField& f, uint8_t ch) {
  return (f.upper && ch >= 'a' && ch <= 'z') ? uint8_t(ch - 'a' + 'A') : ch;
}

// The cursor shape for the mode: a block for insert, a line for overwrite.
void ShowMode(Toolkit& tk) {
  const bool small = DetectDisplay(tk) >= 3;
  if (tk.field.insert)
    tk.con.SetCursorShape(small ? 3 : 6, small ? 7 : 13);
  else
    tk.con.SetCursorShape(small ? 6 : 12, small ? 7 : 13);
}

// Removes the character at col; the rest moves left, a blank at the end.
void DeleteAt(Toolkit& tk, int col) {
  for (int c = col; c < tk.field.lastCol; ++c) PutFieldChar(tk, c, FieldChar(tk, c + 1));
  PutFieldChar(tk, tk.field.lastCol, ' ');
}

// The text of the field as the screen shows it.
std::string FieldText(Toolkit& tk) {
  std::string t;
  for (int c = tk.field.firstCol; c <= tk.field.lastCol; ++c) t.push_back(char(FieldChar(tk, c)));
  return t;
}

}  // namespace

// The field editor (see toolkit.h).
void EditField(Toolkit& tk, std::string& text, int& length, int& key, bool numeric, bool upper, uint8_t leaveAttr,
               uint8_t editAttr, int row, int col) {
  ToolkitField& f = tk.field;
  int cur;
  const bool resume = (key == 1 || key == 2) && f.length > 0;
  if (resume) {
    f.editAttr = editAttr;
    PaintAttribute(tk, f.row, f.firstCol, f.row, f.lastCol, editAttr);
    cur = key == 2 ? std::clamp(col, f.firstCol, f.lastCol) : f.exitCol;
  } else {
    if (text.empty()) {
      length = 0;
      return;
    }
    f = ToolkitField{};
    f.row = row;
    f.firstCol = col;
    f.length = int(text.size());
    f.lastCol = std::min(col + f.length - 1, ScreenBuffer::kCols);
    f.length = f.lastCol - f.firstCol + 1;
    f.upper = upper;
    f.numeric = numeric;
    f.editAttr = editAttr;
    const ScreenBuffer& s = tk.con.Screen();
    f.entryShapeStart = s.cursorStart;
    f.entryShapeEnd = s.cursorEnd;
    f.insert = s.cursorEnd - s.cursorStart + 1 >= 4;
    for (int i = 0; i < f.length; ++i) PutFieldChar(tk, col + i, CaseOf(f, uint8_t(text[i])));
    f.startText = FieldText(tk);
    cur = f.firstCol;
  }
  ShowMode(tk);
  tk.con.ShowCursor(true);

  int ending = 0;
  while (ending == 0) {
    tk.con.SetCursor(f.row, cur);
    const int k = WaitKey(tk);
    if (k >= 32 && k <= 255) {
      const auto ch = uint8_t(k);
      if (f.numeric && !((ch >= '0' && ch <= '9') || ch == '-' || ch == '+' || ch == '.' || ch == 'E' || ch == 'e'))
        continue;
      if (f.insert)
        for (int c = f.lastCol; c > cur; --c) PutFieldChar(tk, c, FieldChar(tk, c - 1));
      PutFieldChar(tk, cur, CaseOf(f, ch));
      if (cur == f.lastCol)
        ending = k;
      else
        ++cur;
    } else if (k == key::kBackspace) {
      if (cur == f.firstCol)
        ending = k;
      else
        DeleteAt(tk, --cur);
    } else if (k == key::kDel) {
      DeleteAt(tk, cur);
    } else if (k == key::kLeft) {
      if (cur == f.firstCol)
        ending = k;
      else
        --cur;
    } else if (k == key::kRight) {
      if (cur == f.lastCol)
        ending = k;
      else
        ++cur;
    } else if (k == key::kHome) {
      cur = f.firstCol;
    } else if (k == key::kEnd) {
      int last = f.firstCol - 1;
      for (int c = f.firstCol; c <= f.lastCol; ++c)
        if (FieldChar(tk, c) != ' ') last = c;
      cur = std::min(last + 1, f.lastCol);
    } else if (k == key::kAltC) {
      for (int c = f.firstCol; c <= f.lastCol; ++c) PutFieldChar(tk, c, ' ');
      cur = f.firstCol;
    } else if (k == key::kAltR) {
      for (int i = 0; i < f.length; ++i) PutFieldChar(tk, f.firstCol + i, uint8_t(f.startText[i]));
    } else if (k == key::kIns) {
      f.insert = !f.insert;
      ShowMode(tk);
    } else if (k != 0) {
      ending = k;  // another control character or extended key
    }
  }

  key = ending;
  f.exitCol = cur;
  const std::string shown = FieldText(tk);
  length = int(TrimRight(shown).size());
  // A text wider than the screen leaves it: no part the keys cannot reach stays behind.
  if (text.size() > shown.size()) text.resize(shown.size());
  for (size_t i = 0; i < text.size() && i < shown.size(); ++i) text[i] = shown[i];
  PaintAttribute(tk, f.row, f.firstCol, f.row, f.lastCol, leaveAttr);
  tk.con.SetCursorShape(f.entryShapeStart, f.entryShapeEnd);
}

}  // namespace qln
