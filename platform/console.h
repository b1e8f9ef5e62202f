// console.h - the sysop's local console: cell buffer, ANSI driver, renderer.
//
// Three layers, as a terminal stack: the ANSI interpreter (the console device
// "CONS:") parses escape sequences into the ScreenBuffer; plain output writes
// text at the cursor in the current colour without interpreting escapes (the
// BIOS teletype); direct writes put characters and attributes straight into
// cells. A renderer then draws what changed onto the sysop's terminal
// (ncursesw, code page 437 shown as Unicode) or nowhere when headless.
//
// Output window: teletype and device output stay inside it. Writing at its
// right edge wraps at once (the cursor goes to the next row's left column) and
// a line feed on its bottom row scrolls the window up one line, the new line in
// the current attribute; rows outside the window (the status line) are never
// scrolled, so a caller of WriteDevice need not scroll on its own. Cursor
// addresses in escape sequences count from the window's top left corner.
// The programs open the console with OpenLocalConsole (platform/terminal.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen.h"

namespace qln {

class ConsoleRenderer {
 public:
  virtual ~ConsoleRenderer() = default;
  virtual void Render(const ScreenBuffer& screen) = 0;  // draw the difference
  virtual void Beep() {}
  virtual void Suspend() {}  // give the terminal back (a child takes the whole screen)
  virtual void Resume() {}
};

// Draws nothing: the door started without a terminal.
class NullRenderer : public ConsoleRenderer {
 public:
  void Render(const ScreenBuffer&) override {}
};

class Console {
 public:
  explicit Console(std::unique_ptr<ConsoleRenderer> renderer = std::make_unique<NullRenderer>());
  ~Console();

  ScreenBuffer& Screen() { return screen_; }
  const ScreenBuffer& Screen() const { return screen_; }

  // Output window: teletype and device output scroll inside rows top..bottom,
  // columns left..right. The whole screen by default.
  void SetWindow(int top, int left, int bottom, int right);
  void ResetWindow();
  int WindowTop() const { return winTop_; }
  int WindowLeft() const { return winLeft_; }
  int WindowBottom() const { return winBottom_; }
  int WindowRight() const { return winRight_; }

  // Current colour for teletype output (foreground 0-15, or +16 to blink; background 0-7).
  void SetColour(int fg, int bg);
  void SetAttribute(uint8_t attr) { attr_ = attr; }
  uint8_t Attribute() const { return attr_; }

  // Teletype: writes bytes at the cursor with the current attribute. CR, LF,
  // BS and BEL act; other bytes (ESC included) are shown as characters.
  void Print(std::string_view text);
  void PrintLineEnd() { Print("\r\n"); }
  // The teletype's single steps, shared with the console device: a glyph at
  // the cursor in the current attribute (wrapping at the window's right edge),
  // CR to the window's left column, LF (scrolling the window at its bottom
  // row), BS left without erasing.
  void PutGlyph(uint8_t ch);
  void CarriageReturn();
  void LineFeed();
  void Backspace();
  // Console device: bytes go through the ANSI interpreter (colours, cursor
  // moves, erase, cursor save and restore); the attribute it sets becomes current.
  void WriteDevice(std::string_view text);

  void SetCursor(int row, int col);
  // Cursor at (row, col) counted from the window's top left corner (1;1),
  // kept inside the window.
  void SetWindowCursor(int row, int col);
  int CursorRow() const { return screen_.cursorRow; }
  int CursorCol() const { return screen_.cursorCol; }
  void ShowCursor(bool visible);
  void SetCursorShape(int start, int end);

  // Direct cell access; the cursor does not move. attr 255 keeps each cell's
  // attribute. PutText stops at column 80; cells off the screen are skipped.
  void PutChar(int row, int col, uint8_t ch, uint8_t attr);
  void PutText(int row, int col, std::string_view text, uint8_t attr);
  Cell GetCell(int row, int col) const { return screen_.At(row, col); }
  void PaintAttribute(int top, int left, int bottom, int right, uint8_t attr);
  void Clear(int top, int left, int bottom, int right, uint8_t attr);
  // Blanks a rectangle in the current attribute.
  void Erase(int top, int left, int bottom, int right) { Clear(top, left, bottom, right, attr_); }
  void ScrollUp(int top, int bottom, int n, uint8_t fillAttr);  // whole rows; n < 1 clears

  // Whole-screen and region copies (cursor included for the whole screen).
  struct Snapshot {
    std::vector<Cell> cells;
    int cursorRow = 1, cursorCol = 1;
    bool cursorVisible = true;
  };
  Snapshot Save() const;
  void Restore(const Snapshot& s);

  void Beep();
  // Draws the changes on the sysop's terminal (called by every wait for input).
  void Refresh();
  ConsoleRenderer& Renderer() { return *renderer_; }
  // A second renderer that gets every render and beep too (the watchers of
  // the console, platform/watch.h); nullptr for none. Not owned.
  void SetMirror(ConsoleRenderer* mirror) { mirror_ = mirror; }

 private:
  // CR, LF, BS and BEL: the bytes Print acts on instead of showing them.
  static bool IsPrintControl(uint8_t ch);
  ScreenBuffer screen_;
  std::unique_ptr<ConsoleRenderer> renderer_;
  ConsoleRenderer* mirror_ = nullptr;
  std::unique_ptr<class AnsiInterpreter> ansi_;
  uint8_t attr_ = 0x07;
  int winTop_ = 1, winLeft_ = 1, winBottom_ = 25, winRight_ = 80;
  uint64_t renderedVersion_ = ~0ull;
  uint64_t renderedCursor_ = ~0ull;
};

}  // namespace qln
