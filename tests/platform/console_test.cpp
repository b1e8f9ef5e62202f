// console_test.cpp - the cell buffer, the ANSI console device and teletype output.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/cp437.h"

namespace qln {
namespace {

struct CountingRenderer : ConsoleRenderer {
  int* renders;
  int beeps = 0;
  explicit CountingRenderer(int* n) : renders(n) {}
  void Render(const ScreenBuffer&) override { ++*renders; }
  void Beep() override { ++beeps; }
};

struct AnsiCase {
  const char* name;
  std::string_view input;
  int row, col;  // cell to check
  char ch;
  uint8_t attr;
  int curRow, curCol;  // cursor after the input
};

// The door's layout: caller text in rows 1-23, the status line below.
TEST(AnsiInterpreter, SequencesActOnTheBuffer) {
  const AnsiCase cases[] = {
      {"bright yellow", "\x1b[1;33mA", 1, 1, 'A', 0x0E, 1, 2},
      {"pc colour order", "\x1b[31;42mA", 1, 1, 'A', 0x24, 1, 2},
      {"blue and cyan", "\x1b[34;46mA", 1, 1, 'A', 0x31, 1, 2},
      {"blink bright white on blue", "\x1b[0;1;5;37;44mA", 1, 1, 'A', 0x9F, 1, 2},
      {"reverse", "\x1b[7mA", 1, 1, 'A', 0x70, 1, 2},
      {"reset", "\x1b[1;31;44m\x1b[0mA", 1, 1, 'A', 0x07, 1, 2},
      {"empty sgr resets", "\x1b[1;31m\x1b[mA", 1, 1, 'A', 0x07, 1, 2},
      {"bold off keeps colour", "\x1b[1;32m\x1b[22mA", 1, 1, 'A', 0x02, 1, 2},
      {"256-colour form skipped", "\x1b[38;5;196mA", 1, 1, 'A', 0x07, 1, 2},
      {"position", "\x1b[10;20HX", 10, 20, 'X', 0x07, 10, 21},
      {"home by default", "abc\x1b[HX", 1, 1, 'X', 0x07, 1, 2},
      {"column only", "\x1b[;5HX", 1, 5, 'X', 0x07, 1, 6},
      {"f like H", "\x1b[3;4fX", 3, 4, 'X', 0x07, 3, 5},
      {"clamped to the window", "\x1b[99;70HX", 23, 70, 'X', 0x07, 23, 71},
      {"up", "\x1b[5;5H\x1b[2AX", 3, 5, 'X', 0x07, 3, 6},
      {"up stops at the top", "\x1b[5;5H\x1b[10AX", 1, 5, 'X', 0x07, 1, 6},
      {"down stops at the window bottom", "\x1b[20;5H\x1b[9BX", 23, 5, 'X', 0x07, 23, 6},
      {"right", "\x1b[5;5H\x1b[3CX", 5, 8, 'X', 0x07, 5, 9},
      {"left default 1", "\x1b[5;5H\x1b[DX", 5, 4, 'X', 0x07, 5, 5},
      {"save and restore", "AB\x1b[sCD\x1b[5;5H\x1b[uX", 1, 3, 'X', 0x07, 1, 4},
      {"private sequence ignored", "\x1b[?7h\x1b[=3hA", 1, 1, 'A', 0x07, 1, 2},
      {"unknown final ignored", "\x1b[6n\x1b[1zA", 1, 1, 'A', 0x07, 1, 2},
      {"tab to next stop", "ab\tX", 1, 9, 'X', 0x07, 1, 10},
      {"backspace does not erase", "abc\bX", 1, 3, 'X', 0x07, 1, 4},
      {"cr lf", "abc\r\nX", 2, 1, 'X', 0x07, 2, 2},
      {"lf keeps the column", "abc\nX", 2, 4, 'X', 0x07, 2, 5},
      {"two-byte escape ignored", "\x1b=XY", 1, 1, 'X', 0x07, 1, 3},
      {"charset designation ignored", "\x1b(BA", 1, 1, 'A', 0x07, 1, 2},
      {"title string swallowed", "\x1b]0;user@host: ~\aA", 1, 1, 'A', 0x07, 1, 2},
      {"string ended by ESC backslash", "\x1b]2;t\x1b\\A", 1, 1, 'A', 0x07, 1, 2},
      {"colon sub-parameters ignored", "\x1b[38:5:1mA", 1, 1, 'A', 0x07, 1, 2},
      {"damaged sequence: CR acts", "ab\x1b[3\rX", 1, 1, 'X', 0x07, 1, 2},
      {"form feed clears and homes", "abc\x0cX", 1, 1, 'X', 0x07, 1, 2},
      {"NUL ignored", {"A\0B", 3}, 1, 2, 'B', 0x07, 1, 3},
  };
  for (const AnsiCase& k : cases) {
    Console con;
    con.SetWindow(1, 1, 23, 80);
    con.WriteDevice(k.input);
    SCOPED_TRACE(k.name);
    EXPECT_EQ(con.GetCell(k.row, k.col).ch, static_cast<uint8_t>(k.ch));
    EXPECT_EQ(con.GetCell(k.row, k.col).attr, k.attr);
    EXPECT_EQ(con.CursorRow(), k.curRow);
    EXPECT_EQ(con.CursorCol(), k.curCol);
  }
}

// A child in the shell window (rows 3 to 21) restoring a cursor: only one it
// saved in that window counts; otherwise it goes to the window's home.
TEST(AnsiInterpreter, CursorRestoreStaysInTheWindow) {
  struct Case {
    const char* name;
    std::string_view beforeWindow, inWindow;
    int row, col;
  } cases[] = {
      {"CSI u never saved", "", "\x1b[5;9H\x1b[u", 3, 1},
      {"ESC 8 never saved", "",
       "\x1b[5;9H\x1b"
       "8",
       3, 1},
      {"saved by the door before the window",
       "\x1b[1;1H\x1b[s\x1b"
       "7",
       "\x1b[u", 3, 1},
      {"saved in the window", "", "\x1b[4;6H\x1b[s\x1b[9;9H\x1b[u", 6, 6},
      {"ESC 7 and ESC 8 in the window", "",
       "\x1b[2;2H\x1b"
       "7\x1b[H\x1b"
       "8",
       4, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Console con;
    con.PutText(1, 1, "door row", 0x07);
    con.WriteDevice(k.beforeWindow);
    con.SetWindow(3, 1, 21, 80);
    con.WriteDevice(k.inWindow);
    con.WriteDevice("X");
    EXPECT_EQ(con.GetCell(k.row, k.col).ch, 'X');
    EXPECT_EQ(con.Screen().RowText(1).substr(0, 8), "door row");
  }
}

TEST(AnsiInterpreter, SequenceSplitAcrossWritesAndColourHandOver) {
  Console con;
  con.WriteDevice("\x1b[1");
  con.WriteDevice(";36");
  con.WriteDevice("mA");
  EXPECT_EQ(con.GetCell(1, 1).attr, 0x0B);
  // The attribute the device leaves is the teletype colour too, and back.
  con.Print("B");
  EXPECT_EQ(con.GetCell(1, 2).attr, 0x0B);
  con.SetColour(14, 1);
  con.WriteDevice("\x1b[5mC");  // adds blink to the colour set directly
  EXPECT_EQ(con.GetCell(1, 3).attr, 0x9E);
}

TEST(AnsiInterpreter, EraseInTheCurrentAttribute) {
  Console con;
  con.SetWindow(1, 1, 23, 80);
  con.PutText(24, 1, "status", 0x70);
  con.WriteDevice("ABCDEF\r\nGHIJKL\x1b[1;3H\x1b[K");
  EXPECT_EQ(con.Screen().RowText(1), "AB");
  EXPECT_EQ(con.Screen().RowText(2), "GHIJKL");
  con.WriteDevice("\x1b[2;4H\x1b[1K");
  EXPECT_EQ(con.Screen().RowText(2), "    KL");
  con.WriteDevice("\x1b[44m\x1b[2J");
  EXPECT_EQ(con.Screen().RowText(2), "");
  EXPECT_EQ(con.GetCell(23, 80).attr, 0x17);
  EXPECT_EQ(con.Screen().RowText(24), "status");  // outside the window
  EXPECT_EQ(con.GetCell(24, 1).attr, 0x70);
  EXPECT_EQ(con.CursorRow(), 1);
  EXPECT_EQ(con.CursorCol(), 1);
}

// Every erase mode from the cursor at row 2, column 4 of three filled rows,
// in the colour then current (blue background).
TEST(AnsiInterpreter, EraseModes) {
  const struct {
    const char* sequence;
    const char *row1, *row2, *row3;
    int erasedRow, erasedCol, keptRow, keptCol;
    int curRow, curCol;
  } cases[] = {
      {"\x1b[J", "ABCDEF", "GHI", "", 2, 4, 2, 3, 2, 4},
      {"\x1b[0J", "ABCDEF", "GHI", "", 23, 80, 1, 6, 2, 4},
      {"\x1b[1J", "", "    KL", "MNOPQR", 1, 80, 2, 5, 2, 4},
      {"\x1b[2J", "", "", "", 23, 80, 24, 1, 1, 1},
      {"\x1b[K", "ABCDEF", "GHI", "MNOPQR", 2, 80, 2, 3, 2, 4},
      {"\x1b[0K", "ABCDEF", "GHI", "MNOPQR", 2, 4, 3, 4, 2, 4},
      {"\x1b[1K", "ABCDEF", "    KL", "MNOPQR", 2, 1, 2, 5, 2, 4},
      {"\x1b[2K", "ABCDEF", "", "MNOPQR", 2, 1, 1, 1, 2, 4},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.sequence + 1);
    Console con;
    con.SetWindow(1, 1, 23, 80);
    con.PutText(24, 1, "status", 0x70);
    con.WriteDevice("ABCDEF\r\nGHIJKL\r\nMNOPQR\x1b[2;4H\x1b[44m");
    con.WriteDevice(k.sequence);
    EXPECT_EQ(con.Screen().RowText(1), k.row1);
    EXPECT_EQ(con.Screen().RowText(2), k.row2);
    EXPECT_EQ(con.Screen().RowText(3), k.row3);
    EXPECT_EQ(con.Screen().RowText(24), "status");
    EXPECT_EQ(con.GetCell(k.erasedRow, k.erasedCol).attr, 0x17);
    EXPECT_NE(con.GetCell(k.keptRow, k.keptCol).attr, 0x17);
    EXPECT_EQ(con.CursorRow(), k.curRow);
    EXPECT_EQ(con.CursorCol(), k.curCol);
  }
}

// Each ANSI colour lands on its PC colour number, as foreground and background.
TEST(AnsiInterpreter, EveryColourInPcOrder) {
  // ANSI black, red, green, yellow, blue, magenta, cyan, white
  const uint8_t pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    Console con;
    con.WriteDevice("\x1b[" + std::to_string(30 + i) + "mA\x1b[0;" + std::to_string(40 + i) + "mB\x1b[1;" +
                    std::to_string(30 + i) + ";" + std::to_string(47 - i) + "mC");
    EXPECT_EQ(con.GetCell(1, 1).attr, pc[i]);
    EXPECT_EQ(con.GetCell(1, 2).attr, uint8_t(pc[i] << 4 | 0x07));
    EXPECT_EQ(con.GetCell(1, 3).attr, uint8_t(pc[7 - i] << 4 | 0x08 | pc[i]));
  }
}

// Scrolling stays in rows 1-23; the status rows survive; wrap at the right edge.
TEST(AnsiInterpreter, ScrollsInsideTheWindowOnly) {
  Console con;
  con.PutText(24, 1, "row 24", 0x70);
  con.PutText(25, 1, "row 25", 0x70);
  con.SetWindow(1, 1, 23, 80);
  for (int i = 1; i <= 30; ++i) con.WriteDevice("line " + std::to_string(i) + "\r\n");
  EXPECT_EQ(con.Screen().RowText(1), "line 9");
  EXPECT_EQ(con.Screen().RowText(22), "line 30");
  EXPECT_EQ(con.Screen().RowText(23), "");
  EXPECT_EQ(con.Screen().RowText(24), "row 24");
  EXPECT_EQ(con.Screen().RowText(25), "row 25");
  EXPECT_EQ(con.CursorRow(), 23);

  // 81 characters on the bottom row: the 81st lands on a fresh row 23.
  con.WriteDevice("\x1b[44m" + std::string(80, 'x') + "y");
  EXPECT_EQ(con.Screen().RowText(22), std::string(80, 'x'));
  EXPECT_EQ(con.Screen().RowText(23), "y");
  EXPECT_EQ(con.GetCell(23, 40).attr, 0x17);  // the scrolled-in line takes the colour
  EXPECT_EQ(con.Screen().RowText(24), "row 24");
  EXPECT_EQ(con.CursorRow(), 23);
  EXPECT_EQ(con.CursorCol(), 2);
}

// Teletype in a small window: wrap at its right edge, scroll inside it, ESC as a glyph.
TEST(Console, TeletypePrintsInsideAWindow) {
  Console con;
  con.Clear(1, 1, 25, 80, 0x1F);
  con.SetWindow(3, 11, 5, 20);
  con.SetCursor(3, 11);
  con.SetColour(14, 0);
  con.Print("0123456789abcdefghij");
  // Wrapped at column 20 twice: the cursor waits on the window's bottom row.
  EXPECT_EQ(con.Screen().RowText(3).substr(10), "0123456789");
  EXPECT_EQ(con.Screen().RowText(4).substr(10), "abcdefghij");
  EXPECT_EQ(con.CursorRow(), 5);
  EXPECT_EQ(con.CursorCol(), 11);
  con.Print("\x1b[1m\r\nXY\bZ");
  // ESC and the bracket were printed, not interpreted; the line end scrolled the window.
  EXPECT_EQ(con.Screen().RowText(3).substr(10), "abcdefghij");
  EXPECT_EQ(con.Screen().RowText(4).substr(10), "\x1b[1m");
  EXPECT_EQ(con.Screen().RowText(5).substr(10), "XZ");
  EXPECT_EQ(con.GetCell(5, 11).attr, 0x0E);
  EXPECT_EQ(con.GetCell(5, 15).attr, 0x0E);  // the scrolled-in line took the colour
  // Outside the window nothing moved.
  EXPECT_EQ(con.Screen().RowText(2), "");
  EXPECT_EQ(con.GetCell(3, 10).attr, 0x1F);
  EXPECT_EQ(con.GetCell(6, 11).attr, 0x1F);
  EXPECT_EQ(con.CursorRow(), 5);
  EXPECT_EQ(con.CursorCol(), 13);
}

// Print places a run of glyphs in one pass: byte for byte what it does with
// the same bytes one at a time, in windows of every shape, from cursors
// inside, left of and right of the window, across wraps and scrolls.
TEST(Console, PrintInRunsEqualsPrintByteByByte) {
  const std::string text = "Main Board                 MARY SMITH  Re: a subject\r\n" + std::string(130, 'x') +
                           "\b\bAB\a\r\n\nshort\rover" + std::string(1, '\xB3') + "\x1b[0m end";
  struct Case {
    int top, left, bottom, right, row, col;
  };
  const Case cases[] = {{1, 1, 25, 80, 1, 1},  {4, 1, 23, 80, 23, 70},   {3, 11, 5, 20, 3, 11},  {3, 11, 5, 20, 4, 3},
                        {3, 11, 5, 20, 5, 30}, {10, 40, 10, 41, 10, 40}, {2, 70, 24, 80, 24, 80}};
  for (const Case& c : cases) {
    Console runs, bytes;
    for (Console* con : {&runs, &bytes}) {
      con->Clear(1, 1, 25, 80, 0x1F);
      con->SetWindow(c.top, c.left, c.bottom, c.right);
      con->SetCursor(c.row, c.col);
      con->SetColour(14, 1);
    }
    runs.Print(text);
    for (char ch : text) bytes.Print(std::string_view(&ch, 1));
    const std::string where = std::to_string(c.top) + "," + std::to_string(c.left) + " from " + std::to_string(c.row) +
                              "," + std::to_string(c.col);
    for (int r = 1; r <= 25; ++r)
      for (int col = 1; col <= 80; ++col) {
        ASSERT_EQ(runs.GetCell(r, col).ch, bytes.GetCell(r, col).ch) << where << " cell " << r << "," << col;
        ASSERT_EQ(runs.GetCell(r, col).attr, bytes.GetCell(r, col).attr) << where << " cell " << r << "," << col;
      }
    EXPECT_EQ(runs.CursorRow(), bytes.CursorRow()) << where;
    EXPECT_EQ(runs.CursorCol(), bytes.CursorCol()) << where;
    EXPECT_EQ(runs.Screen().version, bytes.Screen().version) << where;
  }
}

TEST(Console, SetColourMakesThePcAttribute) {
  Console con;
  con.SetColour(15, 1);
  EXPECT_EQ(con.Attribute(), 0x1F);
  con.SetColour(16 + 15, 4);
  EXPECT_EQ(con.Attribute(), 0xCF);
  con.SetColour(7, 0);
  EXPECT_EQ(con.Attribute(), 0x07);
}

// Attribute 255 keeps colours; direct writes leave the cursor; save and restore.
TEST(ScreenBuffer, DirectWritesFillsAndCopies) {
  Console con;
  con.PaintAttribute(2, 1, 3, 80, 0x4E);
  con.PutText(2, 5, "keep", 255);
  con.Clear(3, 1, 3, 10, 255);
  EXPECT_EQ(con.GetCell(2, 5).ch, 'k');
  EXPECT_EQ(con.GetCell(2, 5).attr, 0x4E);
  EXPECT_EQ(con.GetCell(3, 5).attr, 0x4E);
  con.PutText(4, 78, "cut here", 0x07);  // stops at column 80
  EXPECT_EQ(con.Screen().RowText(4).substr(77), "cut");
  EXPECT_EQ(con.Screen().RowText(5), "");
  EXPECT_EQ(con.CursorRow(), 1);

  con.SetCursor(7, 9);
  const Console::Snapshot snap = con.Save();
  const std::vector<Cell> region = con.Screen().Save(2, 4, 3, 9);
  ASSERT_EQ(region.size(), 12u);
  con.Clear(1, 1, 25, 80, 0x07);
  con.SetCursor(1, 1);
  con.Screen().Restore(12, 4, 13, 9, region);
  EXPECT_EQ(con.Screen().RowText(12), "    keep");
  EXPECT_EQ(con.GetCell(12, 4).attr, 0x4E);
  con.Restore(snap);
  EXPECT_EQ(con.Screen().RowText(2), "    keep");
  EXPECT_EQ(con.Screen().RowText(12), "");
  EXPECT_EQ(con.CursorRow(), 7);
  EXPECT_EQ(con.CursorCol(), 9);
}

TEST(ScreenBuffer, ScrollRectangles) {
  ScreenBuffer s;
  for (int r = 1; r <= 5; ++r) s.At(r, 2).ch = static_cast<uint8_t>('0' + r);
  s.ScrollUp(2, 2, 4, 2, 1, 0x30);
  EXPECT_EQ(s.At(1, 2).ch, '1');
  EXPECT_EQ(s.At(2, 2).ch, '3');
  EXPECT_EQ(s.At(3, 2).ch, '4');
  EXPECT_EQ(s.At(4, 2).ch, ' ');
  EXPECT_EQ(s.At(4, 2).attr, 0x30);
  EXPECT_EQ(s.At(5, 2).ch, '5');
  s.ScrollDown(1, 2, 3, 2, 2, 0x07);
  EXPECT_EQ(s.At(1, 2).ch, ' ');
  EXPECT_EQ(s.At(3, 2).ch, '1');
  s.ScrollUp(1, 1, 5, 80, 0, 0x07);  // 0 lines clears the rectangle
  EXPECT_EQ(s.DumpText(), std::string(25, '\n'));
  const std::string attrs = s.DumpAttributes();
  EXPECT_EQ(attrs.size(), 25u * 161u);
  EXPECT_EQ(attrs.substr(0, 4), "0707");
}

// A shell's prompt noise (title, bracketed paste, charset) leaves only the
// prompt, and the title's BEL does not ring.
TEST(AnsiInterpreter, ChildTerminalNoiseIsSwallowed) {
  int renders = 0;
  Console con(std::make_unique<CountingRenderer>(&renders));
  auto& r = static_cast<CountingRenderer&>(con.Renderer());
  con.WriteDevice("\x1b]0;sysop@node1: ~\x07\x1b[?2004h\x1b(B\x1b=sysop$ ");
  EXPECT_EQ(con.Screen().RowText(1), "sysop$");
  EXPECT_EQ(r.beeps, 0);
  con.WriteDevice("\a");
  EXPECT_EQ(r.beeps, 1);
  // An unterminated string gives the screen back after a while.
  con.WriteDevice("\r\n\x1b]" + std::string(520, 'x') + "END");
  EXPECT_EQ(con.Screen().RowText(2), "xxxxxxxEND");
}

TEST(Console, RefreshRendersOnlyChanges) {
  int renders = 0;
  Console con(std::make_unique<CountingRenderer>(&renders));
  con.Refresh();
  con.Refresh();
  EXPECT_EQ(renders, 1);
  con.Print("x");
  con.Refresh();
  con.SetCursor(5, 5);
  con.Refresh();
  con.Refresh();
  EXPECT_EQ(renders, 3);
}

TEST(Cp437, GlyphsBothWays) {
  EXPECT_EQ(Cp437ToUtf8("\xc9\xcd\xbb\xfe\x01\x7f\xb0\xdb"), "╔═╗■☺⌂░█");
  EXPECT_EQ(Utf8ToCp437("é╝x€"), "\x82\xbcx?");
  for (int b = 1; b < 256; ++b) {
    if (b < 32 || b == 127) continue;
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(b))), b);
  }
}

TEST(Cp437, TerminalTextKeepsControlsAndDecoderCompletesSplitSequences) {
  EXPECT_EQ(Cp437ToUtf8Terminal("\x1b[0m\x01\xc9\xcd\r\n\x7f"), "\x1b[0m\x01╔═\r\n\x7f");
  // Pieces fed in turn -> CP437 text; a sequence may span pieces.
  const struct {
    std::vector<std::string> pieces;
    std::string want;
  } kCases[] = {
      {{"abc\r"}, "abc\r"},
      {{"\xc3", "\xa9"}, "\x82"},        // é split in two
      {{"\xe2\x95", "\x94x"}, "\xc9x"},  // ╔ split after two bytes
      {{"\xe2\x82\xac"}, "?"},           // € has no CP437 form
      {{"\xf0\x9f\x98\x80!"}, "?!"},     // an emoji
      {{"\xc3"
        "A"},
       "?A"},                   // broken off by a plain byte
      {{"\x80\xff"}, "??"},     // no start of a sequence
      {{"\xc0\xaf"}, "?"},      // overlong '/'
      {{"\xed\xa0\x80"}, "?"},  // a surrogate
  };
  for (const auto& c : kCases) {
    Utf8Decoder dec;
    std::string got;
    for (const std::string& p : c.pieces) dec.Feed(p, &got);
    EXPECT_EQ(got, c.want) << c.want;
  }
}

}  // namespace
}  // namespace qln
