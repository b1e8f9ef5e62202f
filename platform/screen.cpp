// screen.cpp - ScreenBuffer: the 80 x 25 cells, rectangles, scrolling and dumps.
#include "platform/screen.h"

#include <algorithm>

namespace qln {

namespace {

// Clamps a rectangle to the screen; false when nothing of it remains.
bool ClampRect(int* top, int* left, int* bottom, int* right) {
  *top = std::max(*top, 1);
  *left = std::max(*left, 1);
  *bottom = std::min(*bottom, ScreenBuffer::kRows);
  *right = std::min(*right, ScreenBuffer::kCols);
  return *top <= *bottom && *left <= *right;
}

int ClampRow(int row) { return std::clamp(row, 1, ScreenBuffer::kRows); }
int ClampCol(int col) { return std::clamp(col, 1, ScreenBuffer::kCols); }

}  // namespace

ScreenBuffer::ScreenBuffer() { cells_.fill(Cell{}); }

// A cell by position; positions off the screen land on its nearest edge.
Cell& ScreenBuffer::At(int row, int col) { return cells_[(ClampRow(row) - 1) * kCols + ClampCol(col) - 1]; }

const Cell& ScreenBuffer::At(int row, int col) const { return cells_[(ClampRow(row) - 1) * kCols + ClampCol(col) - 1]; }

// Blanks (or ch) into a rectangle; attr 255 keeps each cell's attribute.
void ScreenBuffer::Fill(int top, int left, int bottom, int right, uint8_t ch, uint8_t attr) {
  if (!ClampRect(&top, &left, &bottom, &right)) return;
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) {
      Cell& cell = At(r, c);
      cell.ch = ch;
      if (attr != 255) cell.attr = attr;
    }
  ++version;
}

// Moves the rectangle's rows up by n; n at or beyond its height (or below 1) clears it all.
void ScreenBuffer::ScrollUp(int top, int left, int bottom, int right, int n, uint8_t fillAttr) {
  if (!ClampRect(&top, &left, &bottom, &right)) return;
  const int height = bottom - top + 1;
  if (n <= 0 || n > height) n = height;
  for (int r = top; r + n <= bottom; ++r) std::copy_n(&At(r + n, left), right - left + 1, &At(r, left));
  Fill(bottom - n + 1, left, bottom, right, ' ', fillAttr);
}

// Moves the rectangle's rows down by n; n at or beyond its height (or below 1) clears it all.
void ScreenBuffer::ScrollDown(int top, int left, int bottom, int right, int n, uint8_t fillAttr) {
  if (!ClampRect(&top, &left, &bottom, &right)) return;
  const int height = bottom - top + 1;
  if (n <= 0 || n > height) n = height;
  for (int r = bottom; r - n >= top; --r) std::copy_n(&At(r - n, left), right - left + 1, &At(r, left));
  Fill(top, left, top + n - 1, right, ' ', fillAttr);
}

// The rectangle's cells, row by row.
std::vector<Cell> ScreenBuffer::Save(int top, int left, int bottom, int right) const {
  std::vector<Cell> out;
  if (!ClampRect(&top, &left, &bottom, &right)) return out;
  out.reserve((bottom - top + 1) * (right - left + 1));
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) out.push_back(At(r, c));
  return out;
}

// Puts saved cells back, row by row; a short buffer restores what it holds.
void ScreenBuffer::Restore(int top, int left, int bottom, int right, const std::vector<Cell>& cells) {
  if (!ClampRect(&top, &left, &bottom, &right)) return;
  size_t i = 0;
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right && i < cells.size(); ++c) At(r, c) = cells[i++];
  ++version;
}

// A row's characters without trailing blanks.
std::string ScreenBuffer::RowText(int row) const {
  std::string s;
  for (int c = 1; c <= kCols; ++c) s.push_back(static_cast<char>(At(row, c).ch));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// 25 lines (each RowText) joined by LF.
std::string ScreenBuffer::DumpText() const {
  std::string s;
  for (int r = 1; r <= kRows; ++r) {
    s += RowText(r);
    s.push_back('\n');
  }
  return s;
}

// 25 lines of 80 two-digit upper-case hex attributes, joined by LF.
std::string ScreenBuffer::DumpAttributes() const {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      const uint8_t a = At(r, c).attr;
      s.push_back(kHex[a >> 4]);
      s.push_back(kHex[a & 15]);
    }
    s.push_back('\n');
  }
  return s;
}

}  // namespace qln
