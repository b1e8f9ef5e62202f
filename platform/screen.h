// screen.h - the 80 x 25 cell buffer of the local console.
//
// Each cell holds a code page 437 character and a PC attribute byte (background
// in bits 4-6, foreground in bits 0-3, blink in bit 7). Rows and columns count
// from 1. The buffer is what the sysop sees; the renderer mirrors it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qln {

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell& o) const { return ch == o.ch && attr == o.attr; }
};

class ScreenBuffer {
 public:
  static constexpr int kRows = 25;
  static constexpr int kCols = 80;

  ScreenBuffer();

  Cell& At(int row, int col);  // clamped to the screen
  const Cell& At(int row, int col) const;

  int cursorRow = 1, cursorCol = 1;
  bool cursorVisible = true;
  int cursorStart = 6, cursorEnd = 7;  // cursor shape in scan lines

  // Fills a rectangle; attr 255 writes blanks and keeps each cell's attribute.
  void Fill(int top, int left, int bottom, int right, uint8_t ch, uint8_t attr);
  // Scrolls rows top..bottom (columns left..right) up by n lines; the new lines
  // get blanks in fillAttr (255 keeps the attributes). n below 1 or above the
  // height clears the rectangle, as the BIOS scroll does with 0 lines.
  void ScrollUp(int top, int left, int bottom, int right, int n, uint8_t fillAttr);
  void ScrollDown(int top, int left, int bottom, int right, int n, uint8_t fillAttr);

  std::vector<Cell> Save(int top, int left, int bottom, int right) const;
  void Restore(int top, int left, int bottom, int right, const std::vector<Cell>& cells);

  // Test helpers: a row's characters as CP437 bytes without trailing blanks,
  // the whole screen as 25 such lines each ended by LF, and the attributes as
  // two upper-case hex digits per cell (25 lines of 160, each ended by LF).
  std::string RowText(int row) const;
  std::string DumpText() const;
  std::string DumpAttributes() const;

  // Bumped on every change, so the renderer knows when to draw.
  uint64_t version = 0;

 private:
  std::array<Cell, kRows * kCols> cells_;
};

}  // namespace qln
