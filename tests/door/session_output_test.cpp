// session_output_test.cpp - caller output: colour codes, file paging, erasing,
// text records and the status line, checked as the caller's bytes and the
// sysop's screen.
#include <gtest/gtest.h>

#include <string>

#include "door/support/harness.h"

namespace qln {
namespace {

using test::DoorHarness;

TEST(ColourCodedLine, CodesBecomeEscapesOrStayAsText) {
  struct Case {
    const char* line;
    bool colour;
    std::string sent;
  };
  const Case cases[] = {
      {"@X1EHello", true, "\x1b[0;1;33;44mHello\r\n"},
      {"@X9FHi", true, "\x1b[0;1;5;37;44mHi\r\n"},
      {"ab@X07cd", true, "ab\x1b[0;1;37;40mcd\r\n"},
      {"@XZZ rest", true, "@XZZ rest\r\n"},
      {"@X1e lower", true, "@X1e lower\r\n"},
      {"end @X1", true, "end @X1\r\n"},
      {"@X1EHello", false, "Hello\r\n"},
  };
  for (const Case& c : cases) {
    DoorHarness h;
    if (c.colour) h.ColourOn();
    ShowColourCodedLine(h.d, c.line);
    EXPECT_EQ(h.line.TakeSent(), c.sent) << c.line;
  }
}

TEST(ColourCodedLine, LocalColoursUseTheBrightHalfAndBlink) {
  DoorHarness h;
  h.ColourOn();
  h.console.SetCursor(1, 1);
  ShowColourCodedLine(h.d, "@X1EA@X9FB");
  EXPECT_EQ(h.console.GetCell(1, 1).ch, 'A');
  EXPECT_EQ(h.console.GetCell(1, 1).attr, 0x1E);  // yellow on blue
  EXPECT_EQ(h.console.GetCell(1, 2).attr, 0x9F);  // blinking bright white on blue
}

// A batch sends what its Show calls sent, byte for byte, in one write when
// the outermost batch ends; without carrier it sends nothing.
TEST(RemoteBatch, HoldsTheCallersBytesForOneWrite) {
  DoorHarness plain, batched;
  for (DoorHarness* h : {&plain, &batched}) h->ColourOn();
  auto row = [](Door& d) {
    SelectColour(d, Colour::Red);
    Show(d, "    7  ");
    SelectColour(d, Colour::Green);
    ShowLine(d, "Modem Talk");
  };
  plain.line.TakeSent();
  plain.line.writes = 0;
  row(plain.d);
  batched.line.TakeSent();
  batched.line.writes = 0;
  {
    RemoteBatch outer(batched.d);
    {
      RemoteBatch inner(batched.d);
      row(batched.d);
    }
    EXPECT_EQ(batched.line.writes, 0);  // held until the outermost batch ends
    Show(batched.d, "!");
  }
  EXPECT_EQ(plain.line.writes, 4);
  EXPECT_EQ(batched.line.writes, 1);
  EXPECT_EQ(batched.line.TakeSent(), plain.line.TakeSent() + "!");

  batched.line.carrier = false;
  {
    RemoteBatch gone(batched.d);
    Show(batched.d, "lost");
  }
  batched.line.carrier = true;
  Show(batched.d, "next");
  EXPECT_EQ(batched.line.TakeSent(), "next");
}

// A pace sends the same bytes in order, none held longer than its interval
// (looked at when more comes and at a tick), the rest when it ends; a batch
// inside it is held whole. The hook before a line write runs once before each.
TEST(RemotePace, HoldsOutputNoLongerThanItsInterval) {
  DoorHarness h;
  h.line.TakeSent();
  h.line.writes = 0;
  std::vector<int> writesBeforeHook;
  h.d.out.beforeLineWrite = [&] { writesBeforeHook.push_back(h.line.writes); };
  {
    RemotePace pace(h.d, 100);
    Show(h.d, "a");
    h.clock.Advance(60);
    Show(h.d, "b");
    RemotePaceTick(h.d);
    EXPECT_EQ(h.line.writes, 0);
    h.clock.Advance(40);  // "a" has waited the interval
    RemotePaceTick(h.d);
    EXPECT_EQ(h.line.TakeSent(), "ab");
    {
      RemoteBatch row(h.d);
      Show(h.d, "c");
      h.clock.Advance(500);
      RemotePaceTick(h.d);  // a batch is never cut
      Show(h.d, "d");
    }
    EXPECT_EQ(h.line.writes, 1);
    h.clock.Advance(99);
    Show(h.d, "e");  // more output looks at the clock too
    EXPECT_EQ(h.line.writes, 1);
    h.clock.Advance(1);
    Show(h.d, "f");
    EXPECT_EQ(h.line.TakeSent(), "cdef");
    Show(h.d, "g");
  }
  EXPECT_EQ(h.line.TakeSent(), "g");
  EXPECT_EQ(h.line.writes, 3);
  Show(h.d, "h");  // no pace: at once
  EXPECT_EQ(h.line.TakeSent(), "h");
  EXPECT_EQ(writesBeforeHook, (std::vector<int>{0, 1, 2, 3}));
}

// A file of n numbered lines.
std::string NumberedLines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + "\r\n";
  return s;
}

TEST(ShowFile, MorePromptAfter22LinesAndItsAnswers) {
  struct Case {
    const char* name;
    std::string answer;  // the caller's answer at each prompt
    bool goodbye;
    int lastLine;  // the last line the caller gets
    int prompts;
  };
  const Case cases[] = {
      {"D shows the rest", "D", false, 50, 1},
      {"N stops", "N", false, 22, 1},
      {"Enter goes on a page", "\r", false, 50, 2},
      {"log-off pending: no prompts", "", true, 50, 0},
  };
  for (const Case& c : cases) {
    DoorHarness h;
    h.Put("C:\\DOOR\\TEXT.TXT", NumberedLines(50));
    h.d.s.GoodbyeAfterDownload = c.goodbye;
    for (int i = 0; i < 3; ++i) h.lineScript.push_back(c.answer);
    ShowFile(h.d, "C:\\DOOR\\TEXT.TXT");
    std::string sent = h.line.TakeSent();
    size_t prompts = 0;
    for (size_t p = 0; (p = sent.find("More Y,n, (D)=Don't Stop? ", p)) != std::string::npos; ++p) ++prompts;
    EXPECT_EQ(int(prompts), c.prompts) << c.name;
    std::string last = "line " + std::to_string(c.lastLine) + "\r\n";
    EXPECT_NE(sent.find(last), std::string::npos) << c.name;
    EXPECT_EQ(sent.find("line " + std::to_string(c.lastLine + 1) + "\r\n"), std::string::npos) << c.name;
    if (c.prompts > 0) {
      EXPECT_EQ(sent.find("line 22\r\nMore"), sent.find("line 22\r\n")) << c.name;
    }
  }
}

TEST(ShowFile, KeysTypedAheadAtTheMorePromptAnswerTheNextQuestion) {
  DoorHarness h;
  h.Put("C:\\DOOR\\TEXT.TXT", NumberedLines(50));
  h.lineScript = {"ND\r"};  // N at the More prompt, then the menu's D
  ShowFile(h.d, "C:\\DOOR\\TEXT.TXT");
  EXPECT_EQ(h.line.TakeSent().find("line 23\r\n"), std::string::npos);
  EXPECT_EQ(ReadAnswer(h.d, 3, true), "D");
}

TEST(ShowFile, CursorSaveLinesDoNotCountAndMissingFilesShowNothing) {
  DoorHarness h;
  std::string text;
  for (int i = 0; i < 30; ++i) text += "\x1b[s\r\n";
  text += NumberedLines(21);
  h.Put("C:\\DOOR\\SAVE.TXT", text);
  ShowFile(h.d, "C:\\DOOR\\SAVE.TXT");
  std::string sent = h.line.TakeSent();
  EXPECT_EQ(sent.find("More"), std::string::npos);
  EXPECT_EQ(sent.find("\x1b[s\r\n"), std::string::npos);  // no line end after a cursor save

  ShowFile(h.d, "C:\\DOOR\\NONE.TXT");
  EXPECT_EQ(h.line.TakeSent(), "");
}

TEST(ShowFile, BlankFromTheCallerOrCarrierLossStopsIt) {
  DoorHarness h;
  h.Put("C:\\DOOR\\T.TXT", NumberedLines(10));
  h.line.Feed(" ");
  ShowFile(h.d, "C:\\DOOR\\T.TXT");
  std::string sent = h.line.TakeSent();
  EXPECT_NE(sent.find("line 1\r\n"), std::string::npos);
  EXPECT_EQ(sent.find("line 2\r\n"), std::string::npos);
  EXPECT_EQ(h.d.s.LastKey, ' ');

  h.line.carrier = false;
  ShowFile(h.d, "C:\\DOOR\\T.TXT");
  EXPECT_FALSE(h.d.s.SessionEnding);  // stopped before the first line, nothing sent
  h.line.carrier = true;
}

TEST(Erase, BothCursorModes) {
  struct Case {
    const char* name;
    int ansi;
    bool wrap;
    bool line;  // EraseLine rather than EraseBack
    int n;
    std::string sent;
  };
  const Case cases[] = {
      {"back, ansi", 1, false, false, 3, "\x1b[3D\x1b[K"},   {"back, plain", 0, false, false, 3, "\b\b\b   \b\b\b"},
      {"back, plain, chat", 0, true, false, 3, "\b\b\b   "}, {"line, ansi", 1, false, true, 14, "\x1b[14D\x1b[K"},
      {"line, plain", 0, false, true, 4, "\r     \r"},
  };
  for (const Case& c : cases) {
    DoorHarness h;
    h.d.s.AnsiCursorControl = int16_t(c.ansi);
    h.d.in.WrapMode = c.wrap;
    h.console.SetCursor(5, 1);
    h.console.SetAttribute(0x1E);
    h.console.Print("abcdef");
    if (c.line) {
      EraseLine(h.d, c.n);
    } else {
      EraseBack(h.d, c.n);
    }
    EXPECT_EQ(h.line.TakeSent(), c.sent) << c.name;
    std::string row = PadRight(h.console.Screen().RowText(5), 6);
    EXPECT_EQ(row, c.line ? "      " : "abc   ") << c.name;
    EXPECT_EQ(h.console.CursorCol(), c.line ? 1 : 4) << c.name;
    if (!c.line) {
      EXPECT_EQ(h.console.GetCell(5, 5).attr, 0x1E) << c.name;  // colours kept
    }
  }
}

TEST(TextRecords, ModesExpansionAndMissingRecords) {
  DoorHarness h;
  h.TextRecords({{1, "Hello @first@!"}, {2, "Plain"}});
  ShowTextRecord(h.d, 1, TextRoute::SetShowLine);
  EXPECT_EQ(h.line.TakeSent(), "Hello John!\r\n");
  h.d.s.OutputLine = "Sorry, ";
  ShowTextRecord(h.d, 2, TextRoute::AppendShowLine, 1);
  EXPECT_EQ(h.line.TakeSent(), "Sorry, Plain \r\n");
  ShowTextRecord(h.d, 2, TextRoute::ConsoleLine);  // console only
  EXPECT_EQ(h.line.TakeSent(), "");
  ShowTextRecord(h.d, 2, TextRoute::RemoteLine);
  EXPECT_EQ(h.line.TakeSent(), "Plain\r\n");
  ShowTextRecord(h.d, 999, TextRoute::SetShow);  // beyond the end of the file: empty
  EXPECT_EQ(h.d.s.OutputLine, "");
  EXPECT_EQ(h.d.out.TextPadBlanks, 0);
}

TEST(StatusLine, LayoutAndClock) {
  DoorHarness h;
  h.d.s.ConnectSpeedText = "2400";
  DrawStatusLine(h.d);
  EXPECT_EQ(h.line.TakeSent(), "\f\r\n");
  std::string row = h.console.Screen().RowText(24);
  EXPECT_EQ(row.substr(1, 8), "JOHN DOE");
  EXPECT_EQ(row.substr(32, 12), "Quillon v4.2");
  EXPECT_EQ(row.substr(59, 6), "(2400)");
  EXPECT_EQ(row.substr(67, 11), "12:00 12:00");
  EXPECT_EQ(h.console.GetCell(24, 76).attr, 0xF0);
  EXPECT_EQ(h.console.Screen().RowText(25).substr(1, 21), "[F7]=Immediate Logoff");
  EXPECT_EQ(h.console.WindowBottom(), 23);

  h.clock.Advance(61000);
  UpdateClock(h.d);
  EXPECT_EQ(h.console.Screen().RowText(24).substr(73, 5), "12:01");
  EXPECT_EQ(h.console.GetCell(24, 76).attr, 0xF0);  // the colon keeps blinking
}

TEST(ShowAnsiText, ScrollsRowsOneTo23AndKeepsTheStatusLine) {
  DoorHarness h;
  DrawStatusLine(h.d);
  std::string status = h.console.Screen().RowText(24);
  h.console.SetCursor(22, 1);
  h.console.WriteDevice("\x1b[1;44m");
  h.console.SetCursor(23, 1);
  auto [row, col] = ShowAnsiText(h.d, "\x1b[1;31mfirst\r\nsecond\fx");
  EXPECT_EQ(row, 23);
  EXPECT_EQ(col, 8);
  EXPECT_EQ(h.console.Screen().RowText(22), "first");
  EXPECT_EQ(h.console.Screen().RowText(23), "secondx");  // the form feed is skipped
  EXPECT_EQ(h.console.GetCell(23, 1).attr, 0x1C);        // light red on the blue kept from before
  EXPECT_EQ(h.console.Screen().RowText(24), status);
  EXPECT_EQ(h.line.TakeSent(), "\f\r\n");  // local only
}

TEST(Prompts, PressEnterAndTimeLeft) {
  DoorHarness h;
  h.ColourOn();
  SelectColour(h.d, Colour::Yellow);
  h.line.TakeSent();
  h.lineScript.push_back("x");
  h.lineScript.push_back("\r");
  PressEnter(h.d);
  EXPECT_EQ(h.line.TakeSent(), "\x1b[1;31m\x1b[1;31m\nPress (Enter) \x1b[1;33m\x1b[14D\x1b[K");

  h.d.s.OutputLine = "\x1b[0m";
  ShowTimeLeft(h.d);
  EXPECT_EQ(h.line.TakeSent(), "\x1b[0m\x1b[1;31m(\x1b[1;32m59 left\x1b[1;31m) \x1b[1;36m");
}

}  // namespace
}  // namespace qln
