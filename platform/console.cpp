// console.cpp - Console: teletype output, the console device, direct writes and refresh.
#include "platform/console.h"

#include <algorithm>

#include "platform/ansi.h"

namespace qln {

Console::Console(std::unique_ptr<ConsoleRenderer> renderer)
    : renderer_(renderer ? std::move(renderer) : std::make_unique<NullRenderer>()),
      ansi_(std::make_unique<AnsiInterpreter>(*this)) {}

Console::~Console() = default;

// Confines teletype and device output to a rectangle (clamped to the screen).
void Console::SetWindow(int top, int left, int bottom, int right) {
  winTop_ = std::clamp(top, 1, ScreenBuffer::kRows);
  winBottom_ = std::clamp(bottom, winTop_, ScreenBuffer::kRows);
  winLeft_ = std::clamp(left, 1, ScreenBuffer::kCols);
  winRight_ = std::clamp(right, winLeft_, ScreenBuffer::kCols);
  ansi_->ForgetSavedCursor();  // a position saved outside the new window means nothing in it
}

// The whole screen again.
void Console::ResetWindow() { SetWindow(1, 1, ScreenBuffer::kRows, ScreenBuffer::kCols); }

// Foreground 0-15 (+16 blinks), background 0-7, as the PC attribute byte.
void Console::SetColour(int fg, int bg) {
  attr_ = static_cast<uint8_t>(((bg & 7) << 4) | (fg & 15) | (fg >= 16 ? 0x80 : 0));
}

// BIOS teletype: CR, LF, BS and BEL act, every other byte is a glyph.
void Console::Print(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    switch (ch) {
      case '\r':
        CarriageReturn();
        ++i;
        continue;
      case '\n':
        LineFeed();
        ++i;
        continue;
      case 0x08:
        Backspace();
        ++i;
        continue;
      case 0x07:
        Beep();
        ++i;
        continue;
      default:
        break;
    }
    // The glyphs up to the window's right edge go into the row's cells in
    // one pass, as PutGlyph would place them one by one.
    const int room = winRight_ - screen_.cursorCol + 1;
    size_t run = 0;
    while (run < size_t(std::max(room, 0)) && i + run < text.size() && !IsPrintControl(uint8_t(text[i + run]))) ++run;
    if (run < 2) {
      PutGlyph(ch);
      ++i;
      continue;
    }
    Cell* cell = &screen_.At(screen_.cursorRow, screen_.cursorCol);
    for (size_t k = 0; k < run; ++k) {
      cell[k].ch = uint8_t(text[i + k]);
      cell[k].attr = attr_;
    }
    screen_.version += run;
    screen_.cursorCol += int(run);
    i += run;
    if (screen_.cursorCol > winRight_) {
      screen_.cursorCol = winLeft_;
      LineFeed();
    }
  }
}

// Through the ANSI interpreter.
void Console::WriteDevice(std::string_view text) { ansi_->Write(text); }

// The bytes Print acts on.
bool Console::IsPrintControl(uint8_t ch) { return ch == '\r' || ch == '\n' || ch == 0x08 || ch == 0x07; }

// Writes a glyph at the cursor and advances; past the window's right edge the
// cursor goes to the next line at once.
void Console::PutGlyph(uint8_t ch) {
  Cell& cell = screen_.At(screen_.cursorRow, screen_.cursorCol);
  cell.ch = ch;
  cell.attr = attr_;
  ++screen_.version;
  if (++screen_.cursorCol > winRight_) {
    screen_.cursorCol = winLeft_;
    LineFeed();
  }
}

// To the window's left column.
void Console::CarriageReturn() { screen_.cursorCol = winLeft_; }

// One column left, stopping at the window's left column.
void Console::Backspace() {
  if (screen_.cursorCol > winLeft_) --screen_.cursorCol;
}

// Down one row; at the window's bottom row the window scrolls up (the new line
// in the current attribute). Below the window the cursor stops at row 25.
void Console::LineFeed() {
  if (screen_.cursorRow == winBottom_) {
    screen_.ScrollUp(winTop_, winLeft_, winBottom_, winRight_, 1, attr_);
  } else if (screen_.cursorRow < ScreenBuffer::kRows) {
    ++screen_.cursorRow;
  }
}

// Cursor position, clamped to the screen.
void Console::SetCursor(int row, int col) {
  screen_.cursorRow = std::clamp(row, 1, ScreenBuffer::kRows);
  screen_.cursorCol = std::clamp(col, 1, ScreenBuffer::kCols);
}

// Window-relative cursor address, clamped to the window.
void Console::SetWindowCursor(int row, int col) {
  SetCursor(std::clamp(winTop_ + row - 1, winTop_, winBottom_), std::clamp(winLeft_ + col - 1, winLeft_, winRight_));
}

void Console::ShowCursor(bool visible) { screen_.cursorVisible = visible; }

// Cursor shape in scan lines (start above end, or start with bit 5 set, hides it on a PC).
void Console::SetCursorShape(int start, int end) {
  screen_.cursorStart = start;
  screen_.cursorEnd = end;
}

// One cell; attr 255 keeps the cell's attribute.
void Console::PutChar(int row, int col, uint8_t ch, uint8_t attr) {
  if (row < 1 || row > ScreenBuffer::kRows || col < 1 || col > ScreenBuffer::kCols) return;
  Cell& cell = screen_.At(row, col);
  cell.ch = ch;
  if (attr != 255) cell.attr = attr;
  ++screen_.version;
}

// Text from (row, col) rightwards, cut at the screen's right edge.
void Console::PutText(int row, int col, std::string_view text, uint8_t attr) {
  for (unsigned char ch : text) {
    if (col > ScreenBuffer::kCols) break;
    PutChar(row, col++, ch, attr);
  }
}

// Attributes of a rectangle; characters stay.
void Console::PaintAttribute(int top, int left, int bottom, int right, uint8_t attr) {
  top = std::max(top, 1);
  left = std::max(left, 1);
  bottom = std::min(bottom, ScreenBuffer::kRows);
  right = std::min(right, ScreenBuffer::kCols);
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) screen_.At(r, c).attr = attr;
  ++screen_.version;
}

// Blanks a rectangle in attr (255 keeps the attributes); the cursor stays.
void Console::Clear(int top, int left, int bottom, int right, uint8_t attr) {
  screen_.Fill(top, left, bottom, right, ' ', attr);
}

// Scrolls whole-width rows top..bottom up by n.
void Console::ScrollUp(int top, int bottom, int n, uint8_t fillAttr) {
  screen_.ScrollUp(top, 1, bottom, ScreenBuffer::kCols, n, fillAttr);
}

// The whole screen and the cursor.
Console::Snapshot Console::Save() const {
  Snapshot s;
  s.cells = screen_.Save(1, 1, ScreenBuffer::kRows, ScreenBuffer::kCols);
  s.cursorRow = screen_.cursorRow;
  s.cursorCol = screen_.cursorCol;
  s.cursorVisible = screen_.cursorVisible;
  return s;
}

// Puts a snapshot back; an empty one (never taken) changes nothing.
void Console::Restore(const Snapshot& s) {
  if (s.cells.empty()) return;
  screen_.Restore(1, 1, ScreenBuffer::kRows, ScreenBuffer::kCols, s.cells);
  SetCursor(s.cursorRow, s.cursorCol);
  screen_.cursorVisible = s.cursorVisible;
}

void Console::Beep() {
  renderer_->Beep();
  if (mirror_) mirror_->Beep();
}

// Renders only when a cell or the cursor changed since the last render.
void Console::Refresh() {
  const ScreenBuffer& s = screen_;
  const uint64_t cursor = static_cast<uint64_t>(s.cursorRow) | static_cast<uint64_t>(s.cursorCol) << 8 |
                          static_cast<uint64_t>(s.cursorVisible) << 16 |
                          static_cast<uint64_t>(s.cursorStart & 0xFF) << 24 |
                          static_cast<uint64_t>(s.cursorEnd & 0xFF) << 32;
  if (s.version == renderedVersion_ && cursor == renderedCursor_) return;
  renderedVersion_ = s.version;
  renderedCursor_ = cursor;
  renderer_->Render(s);
  if (mirror_) mirror_->Render(s);
}

}  // namespace qln
