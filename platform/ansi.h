// ansi.h - AnsiInterpreter: the console device's escape-sequence parser.
//
// Behaves as a DOS console ANSI driver writing into the Console's buffer:
//   SGR  ESC[...m   0 reset (light grey on black), 1 bright, 5 blink, 7 reverse,
//                   8 concealed, 22/25/27/28 undo them, 30-37 / 40-47 colours
//                   (ANSI order: black red green yellow blue magenta cyan white,
//                   mapped to PC colours 0 4 2 6 1 5 3 7), 39/49 default colours,
//                   90-97 bright foreground, 100-107 background; 38/48 (256-colour
//                   and RGB forms) are skipped with their arguments.
//   ESC[r;cH, ESC[r;cf  cursor to row r, column c of the output window (default 1;1),
//                   clamped to the window. ESC[nA/B/C/D move up/down/right/left
//                   (default 1), stopping at the window's edges.
//   ESC[2J          clear the window in the current attribute, cursor to its top left
//                   (0J / 1J erase to the end / from the start without moving).
//   ESC[K           erase to the end of the line (1K to the start, 2K all), window columns.
//   ESC[s, ESC[u    save / restore the cursor (also ESC 7 / ESC 8), kept inside the
//                   window; a restore with nothing saved since the window was set
//                   goes to the window's top left corner.
//   ESC[?25l/h      hide / show the cursor. Every other sequence, private ones
//                   included, is read to its final byte and ignored.
// Control bytes: CR to the window's left column, LF down (scrolling the window
// at its bottom row), BS left without erasing, TAB to the next multiple-of-8
// column, BEL beeps, FF clears the window and homes the cursor (the DOS driver
// would print FF as a glyph; the door never sends it on purpose), NUL is ignored.
// Every other byte is shown as its glyph with wrap at the window's right edge.
// Terminal noise a child program may send is swallowed: strings (ESC ] title,
// ESC P, ESC _, ESC ^, ESC X, up to BEL or ESC \, at most 512 bytes), ESC with
// intermediates (ESC ( B) and other two-byte escapes (ESC =). A control byte
// inside a sequence (or after a lone ESC) ends the sequence and then acts.
#pragma once

#include <cstdint>
#include <string_view>

namespace qln {

class Console;

class AnsiInterpreter {
 public:
  explicit AnsiInterpreter(Console& console) : con_(console) {}
  // Feeds bytes; a sequence split across calls continues in the next one.
  void Write(std::string_view bytes);
  // Forgets a partly received sequence.
  void Reset() { state_ = State::Text; }
  // Forgets the saved cursor (a new output window has none).
  void ForgetSavedCursor() { saved_ = false; }

 private:
  enum class State { Text, Escape, EscIntermediate, Csi, String, StringEscape };
  static constexpr int kMaxParams = 16;
  static constexpr int kMaxString = 512;

  void Byte(uint8_t b);
  void TextByte(uint8_t b);
  void Dispatch(uint8_t final);
  void SaveCursor();
  void RestoreCursor();
  void SelectGraphics();
  void LoadAttribute();
  void StoreAttribute();
  int Param(int i, int def) const;

  Console& con_;
  State state_ = State::Text;
  int params_[kMaxParams] = {};
  int paramCount_ = 0;
  bool privateSeq_ = false;
  int stringLength_ = 0;
  int savedRow_ = 1, savedCol_ = 1;
  bool saved_ = false;
  // Graphic rendition; reloaded from the console when its colour was set elsewhere.
  int fg_ = 7, bg_ = 0;
  bool bold_ = false, blink_ = false, reverse_ = false, conceal_ = false;
  int lastAttr_ = -1;
};

}  // namespace qln
