// output.cpp - OutputState: caller output, colours, text records, file display,
// the "More" and "Press (Enter)" prompts, erasing and the status line.
//
// The caller's terminal gets exactly the bytes built here; the local console
// gets plain teletype output (escapes not interpreted) except where text may
// hold ANSI sequences, which goes through the console device.
#include "door/session/output.h"

#include <algorithm>

#include "common/text.h"
#include "door/door.h"
#include "door/serial/line.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dosfs.h"
#include "platform/keyboard.h"

namespace qln {

namespace {

constexpr char kEsc = '\x1b';
constexpr uint8_t kStatusAttr = 0x70;  // black on white

struct SlotInfo {
  int localColour;
  const char* escape;
};

// Local colour and caller escape of each slot, in the order of Colour.
const SlotInfo kSlots[] = {
    {9, "\x1b[1;34m"},  {10, "\x1b[1;32m"}, {11, "\x1b[1;36m"}, {12, "\x1b[1;31m"},
    {13, "\x1b[1;35m"}, {14, "\x1b[1;33m"}, {15, "\x1b[1;37m"},
};

// The slot string of a colour.
std::string& SlotRef(Door& d, Colour c) {
  switch (c) {
    case Colour::Blue:
      return d.out.ColourBlue;
    case Colour::Green:
      return d.out.ColourGreen;
    case Colour::Cyan:
      return d.out.ColourCyan;
    case Colour::Red:
      return d.out.ColourRed;
    case Colour::Magenta:
      return d.out.ColourMagenta;
    case Colour::Yellow:
      return d.out.ColourYellow;
    case Colour::White:
      break;
  }
  return d.out.ColourWhite;
}

// A hexadecimal colour digit of an @X code (upper case only), or -1.
int ColourDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ANSI parts of the eight colours, in PC colour order (black, blue, green, ...).
const char* const kAnsiBackground[8] = {"40m", "44m", "42m", "46m", "41m", "45m", "43m", "47m"};
const char* const kAnsiForeground[8] = {"30;", "34;", "32;", "36;", "31;", "35;", "33;", "37;"};

}  // namespace

// A caller is there to receive output.
bool RemoteActive(Door& d) { return !d.s.LocalMode && d.pf.line && d.pf.line->IsOpen() && d.pf.line->Carrier(); }

// Drops the caller's type-ahead before a prompt.
void DropTypeAhead(Door& d) {
  if (RemoteActive(d)) d.pf.line->Flush();
}

// Teletype output; form feeds clear the window. Nothing once the session is ending.
void LocalPrint(Door& d, std::string_view text) {
  if (d.s.SessionEnding) return;
  Console& con = *d.pf.console;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\f') {
      if (i > start) con.Print(text.substr(start, i - start));
      if (i < text.size()) {
        con.Clear(con.WindowTop(), 1, con.WindowBottom(), 80, con.Attribute());
        con.SetCursor(con.WindowTop(), 1);
      }
      start = i + 1;
    }
  }
}

// Bytes to the caller's line, after what must not stay over a wait for him.
void RemoteWrite(Door& d, std::string_view s) {
  if (d.out.beforeLineWrite) d.out.beforeLineWrite();
  d.pf.line->Write(s);
}

// Bytes to the caller, unchanged, when carrier is present and the session
// is not ending (after the idle time-out's goodbye nothing more is drawn).
void SendRemote(Door& d, std::string_view s) {
  if (d.s.SessionEnding) return;
  OutputState& o = d.out;
  if (o.remoteBatches > 0) {
    o.heldRemote.append(s);
    return;
  }
  if (o.paceMs > 0) {
    if (s.empty()) return;
    if (o.heldSinceMs < 0) o.heldSinceMs = d.pf.clock->MonotonicMs();
    o.heldRemote.append(s);
    RemotePaceTick(d);
    return;
  }
  if (!s.empty() && RemoteActive(d)) RemoteWrite(d, s);
}

namespace {

// Sends what a pace holds, now.
void SendPaced(Door& d) {
  OutputState& o = d.out;
  const std::string held = std::move(o.heldRemote);
  o.heldRemote.clear();
  o.heldSinceMs = -1;
  if (!held.empty() && RemoteActive(d)) RemoteWrite(d, held);
}

}  // namespace

// Starts holding the caller's output for up to intervalMs at a time.
RemotePace::RemotePace(Door& d, int intervalMs) : d_(d) { d_.out.paceMs = intervalMs > 0 ? intervalMs : 1; }

// Sends what is held.
RemotePace::~RemotePace() {
  if (d_.out.remoteBatches == 0) SendPaced(d_);
  d_.out.paceMs = 0;
}

void RemotePaceTick(Door& d) {
  const OutputState& o = d.out;
  if (o.paceMs > 0 && o.remoteBatches == 0 && !o.heldRemote.empty() &&
      d.pf.clock->MonotonicMs() - o.heldSinceMs >= o.paceMs)
    SendPaced(d);
}

// Starts holding the caller's output.
RemoteBatch::RemoteBatch(Door& d) : d_(d) { ++d_.out.remoteBatches; }

// Sends what was held once the outermost batch ends; under a pace the
// batch's bytes stay where they are, behind what the pace already held, and
// go with it (never copied out and back).
RemoteBatch::~RemoteBatch() {
  OutputState& o = d_.out;
  if (--o.remoteBatches > 0 || o.heldRemote.empty()) return;
  if (o.paceMs > 0) {
    if (o.heldSinceMs < 0) o.heldSinceMs = d_.pf.clock->MonotonicMs();
    RemotePaceTick(d_);
    return;
  }
  const std::string held = std::move(o.heldRemote);
  o.heldRemote.clear();
  if (RemoteActive(d_)) RemoteWrite(d_, held);
}

// Bytes and CR LF to the caller.
void SendRemoteLine(Door& d, std::string_view s) {
  std::string t(s);
  t += "\r\n";
  SendRemote(d, t);
}

// OutputLine on both screens, no line end.
void Show(Door& d) {
  LocalPrint(d, d.s.OutputLine);
  SendRemote(d, d.s.OutputLine);
}

// OutputLine and a line end on both screens.
void ShowLine(Door& d) {
  LocalPrint(d, d.s.OutputLine);
  d.pf.console->PrintLineEnd();
  SendRemoteLine(d, d.s.OutputLine);
}

// Sets OutputLine and shows it.
void Show(Door& d, std::string_view text) {
  d.s.OutputLine = std::string(text);
  Show(d);
}

// Sets OutputLine and shows it with a line end.
void ShowLine(Door& d, std::string_view text) {
  d.s.OutputLine = std::string(text);
  ShowLine(d);
}

// Text with ANSI sequences through the console device; rows 24-25 never scroll.
std::pair<int, int> ShowAnsiText(Door& d, std::string_view s) {
  Console& con = *d.pf.console;
  auto scroll = [&] {
    uint8_t attr = con.GetCell(23, 1).attr;
    con.ScrollUp(1, 23, 1, attr);
    con.SetCursor(23, 1);
  };
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\f') continue;
    int row = con.CursorRow(), col = con.CursorCol();
    if (row == 23 && col == 80) {
      con.WriteDevice(std::string_view(&s[i], 1));
      // Only scroll here when the device did not move on by itself.
      if (con.CursorRow() == 23 && con.CursorCol() == 80) scroll();
    } else if (row == 23 && (c == '\n' || c == '\r')) {
      if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      scroll();
    } else {
      con.WriteDevice(std::string_view(&s[i], 1));
      if (c == '\r' && i + 1 == s.size()) con.WriteDevice("\n");
    }
  }
  return {con.CursorRow(), con.CursorCol()};
}

// Local colour and the caller's escape of a slot (light grey with colour off).
void SelectColour(Door& d, Colour c) {
  if (d.s.ColourMode) {
    d.pf.console->SetColour(kSlots[static_cast<int>(c)].localColour, 0);
    d.out.CurrentColour = SlotRef(d, c);
    SendRemote(d, d.out.CurrentColour);
  } else {
    d.pf.console->SetColour(7, 0);
    d.out.CurrentColour.clear();
  }
}

// Flips colour mode and refills the slots.
void ToggleColour(Door& d) {
  d.s.ColourMode = !d.s.ColourMode;
  for (int i = 0; i < 7; ++i) {
    SlotRef(d, static_cast<Colour>(i)) = d.s.ColourMode ? kSlots[i].escape : "";
  }
  d.out.CurrentColour = d.s.ColourMode ? "\x1b[0;1;33m" : "\x1b[0;37;40m";
  d.pf.console->WriteDevice(d.out.CurrentColour);
  // The teletype colour is set after the device write so that plain output uses it.
  d.pf.console->SetColour(d.s.ColourMode ? 15 : 7, 0);
  SendRemote(d, d.out.CurrentColour);
}

// Record n of the BBS text file without trailing blanks; empty past the end.
std::string ReadTextRecord(Door& d, int number) {
  if (number < 1 || !d.out.textFile.IsOpen()) return {};
  char buf[80];
  if (!d.out.textFile.ReadRecord(number, 80, buf)) {
    // A record past the end reads as empty; a short last record keeps what it has.
    if (d.out.textFile.Length() <= int64_t(number - 1) * 80) return {};
  }
  return TrimRightBlankNul(std::string_view(buf, 80));
}

// Replaces every @FIRST@ (any case) by the caller's first name.
std::string ExpandFirstName(Door& d, std::string_view s) {
  std::string text(s);
  size_t p = 0;
  for (;;) {
    size_t h = UpperCase(text).find("@FIRST@", p);
    if (h == std::string::npos) break;
    text.replace(h, 7, d.s.CallerFirstName);
    p = h + d.s.CallerFirstName.size();
  }
  return text;
}

// Fills the request fields and shows the record.
void ShowTextRecord(Door& d, int number, TextRoute mode, int padBlanks, bool lineEndAfter, int lineFeeds) {
  d.out.TextNumber = static_cast<int16_t>(number);
  d.out.TextMode = mode;
  d.out.TextPadBlanks = static_cast<int16_t>(padBlanks);
  d.out.TextLineEndAfter = lineEndAfter;
  d.out.TextLineFeeds = static_cast<int16_t>(lineFeeds);
  ShowTextRecord(d);
}

// Reads, expands and routes one text record by TextMode.
void ShowTextRecord(Door& d) {
  OutputState& o = d.out;
  std::string t = ReadTextRecord(d, o.TextNumber);
  if (t.find('@') != std::string::npos) t = ExpandFirstName(d, t);
  t.append(std::max<int>(0, o.TextPadBlanks), ' ');
  if (o.TextLineEndBefore) {
    t.insert(0, "\r\n");
    o.TextLineEndBefore = false;
  }
  if (o.TextLineEndAfter) t += "\r\n";
  t.append(std::max<int>(0, o.TextLineFeeds), '\n');
  Console& con = *d.pf.console;
  switch (o.TextMode) {
    case TextRoute::ConsoleLine:
      LocalPrint(d, t);
      con.PrintLineEnd();
      break;
    case TextRoute::Console:
      LocalPrint(d, t);
      break;
    case TextRoute::AppendShowLine:
      d.s.OutputLine += t;
      ShowLine(d);
      break;
    case TextRoute::Set:
      d.s.OutputLine = t;
      break;
    case TextRoute::CallerLogLine:
      CallerLogWrite(d, t);
      CloseCallerLogLine(d);
      break;
    case TextRoute::SetShowLine:
      d.s.OutputLine = t;
      ShowLine(d);
      break;
    case TextRoute::AppendShow:
      d.s.OutputLine += t;
      Show(d);
      break;
    case TextRoute::SetShow:
      d.s.OutputLine = t;
      Show(d);
      break;
    case TextRoute::AppendAnsi:
      d.s.OutputLine += t;
      ShowAnsiText(d, d.s.OutputLine);
      SendRemote(d, d.s.OutputLine);
      break;
    case TextRoute::CallerLog:
      CallerLogWrite(d, t);
      break;
    case TextRoute::RemoteLine:
      SendRemoteLine(d, t);
      break;
  }
  o.TextPadBlanks = 0;
  o.TextLineEndAfter = false;
  o.TextLineFeeds = 0;
}

// A line with @X codes, shown piece by piece in its colours.
void ShowColourCodedLine(Door& d, std::string_view line) {
  Console& con = *d.pf.console;
  std::string rest(line);
  for (;;) {
    size_t h = rest.find("@X");
    if (h == std::string::npos) break;
    int b = h + 2 < rest.size() ? ColourDigit(rest[h + 2]) : -1;
    int f = h + 3 < rest.size() ? ColourDigit(rest[h + 3]) : -1;
    bool valid = b >= 0 && f >= 0;
    if (h > 0) {
      std::string before = rest.substr(0, h);
      LocalPrint(d, before);
      SendRemote(d, before);
    }
    size_t codeEnd = std::min(rest.size(), h + 4);
    if (valid) {
      if (d.s.ColourMode) {
        int localFg = 8 + (f & 7), localBg = b & 7;
        std::string fgPart = kAnsiForeground[f & 7];
        if (b > 7) {
          localFg += 16;
          fgPart = "5;" + fgPart;
        }
        con.SetColour(localFg, localBg);
        SendRemote(d, std::string("\x1b[0;1;") + fgPart + kAnsiBackground[b & 7]);
      }
    } else {
      std::string code = rest.substr(h, codeEnd - h);
      LocalPrint(d, code);
      SendRemote(d, code);
    }
    rest.erase(0, codeEnd);
  }
  if (!rest.empty()) {
    int col = con.CursorCol();
    if (col + int(rest.size()) > 80) rest.resize(std::max(0, 79 - col));
    Show(d, rest);
  }
  con.PrintLineEnd();
  SendRemote(d, "\r\n");
}

// Pages a text file to both screens with "More" prompts.
void ShowFile(Door& d, std::string_view path) {
  if (d.s.SessionEnding || path.empty() || !d.pf.fs->Exists(path) || d.pf.fs->IsDirectory(path)) return;
  std::string data;
  if (!DosFile::ReadWhole(*d.pf.fs, path, &data)) return;
  size_t eof = data.find('\x1a');
  if (eof != std::string::npos) data.resize(eof);

  OutputState& o = d.out;
  bool remote = !d.s.LocalMode;
  SelectColour(d, Colour::White);
  o.LinesShown = 1;
  if (d.s.GoodbyeAfterDownload) o.NonStop = true;
  d.pf.console->WriteDevice(o.CurrentColour);
  SendRemote(d, o.CurrentColour);

  size_t pos = 0;
  while (pos < data.size()) {
    if (remote && !RemoteActive(d)) break;
    size_t nl = data.find('\n', pos);
    std::string line = data.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? data.size() : nl + 1;
    if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();

    line = ExpandFirstName(d, line);
    if (line.find("@X") != std::string::npos) {
      ShowColourCodedLine(d, line);
      ++o.LinesShown;
    } else {
      SendRemote(d, line);
      ShowAnsiText(d, line);
      if (line.size() >= 3 && line.compare(line.size() - 3, 3, "\x1b[s") == 0) {
        o.LinesShown = 1;
      } else {
        if (line.empty() || line.back() != '\r') ShowAnsiText(d, "\r\n");
        SendRemote(d, "\r\n");
        ++o.LinesShown;
      }
    }
    if (o.LinesShown >= o.PageLength && !o.NonStop) {
      MorePrompt(d);
      if (d.s.ColourMode) {
        d.pf.console->WriteDevice(o.CurrentColour);
        SendRemote(d, o.CurrentColour);
      }
      const std::string& a = d.s.InputLine;
      if (a == "D") {
        o.NonStop = true;
      } else if (a == "N") {
        break;
      } else {
        o.LinesShown = 1;
      }
    }
    if (remote && !RemoteActive(d)) {
      d.s.SessionEnding = true;
      d.s.EndCause = SessionEndCause::CarrierLost;
      break;
    }
    if (d.s.SessionEnding) break;
    if (AbortKeyPressed(d)) break;
  }
  if (!d.s.SessionEnding && remote && RemoteActive(d)) d.pf.line->Flush();
  o.LinesShown = 1;
  o.NonStop = false;
}

// Asks "More Y,n, (D)=Don't Stop? "; the answer is left in InputLine.
void MorePrompt(Door& d) {
  OutputState& o = d.out;
  if (d.s.ColourMode) o.SavedColour = o.CurrentColour;
  SelectColour(d, Colour::Red);
  Show(d, "More Y,n, (D)=Don't Stop? ");
  ReadKeyAnswer(d, "YND\r", true, true);
  EraseBack(d, 26);
  o.LinesShown = 1;
  if (d.s.ColourMode) {
    o.CurrentColour = o.SavedColour;
    d.pf.console->WriteDevice(o.CurrentColour);
    d.pf.console->SetColour(15, 0);
    if (!d.s.LocalMode) SendRemote(d, o.CurrentColour);
  }
}

// Asks "Press (Enter) " and waits for Enter.
void PressEnter(Door& d) {
  OutputState& o = d.out;
  o.SavedColour = o.CurrentColour;
  SelectColour(d, Colour::Red);
  d.s.OutputLine = "\nPress (Enter) ";
  DropTypeAhead(d);
  SendRemote(d, o.CurrentColour + d.s.OutputLine);
  LocalPrint(d, d.s.OutputLine);
  ReadKeyAnswer(d, "\r", true, false);
  if (d.s.ColourMode) {
    o.CurrentColour = o.SavedColour;
    d.pf.console->WriteDevice("\x1b[1;37m");
    d.pf.console->SetColour(15, 0);
    if (!o.SavedColour.empty()) SendRemote(d, o.SavedColour);
  }
  EraseLine(d, 14);
}

// Blanks the current line on both screens.
void EraseLine(Door& d, int n) {
  if (!d.s.AnsiCursorControl) {
    std::string s(n + 3, ' ');
    s.front() = s.back() = '\r';
    SendRemote(d, s);
  } else {
    SendRemote(d, std::string(1, kEsc) + "[" + std::to_string(n) + "D" + kEsc + "[K");
  }
  Console& con = *d.pf.console;
  con.SetCursor(con.CursorRow(), 1);
  con.WriteDevice("\x1b[K");
}

// Removes the last n characters on both screens.
void EraseBack(Door& d, int n) {
  if (n <= 0) return;
  Console& con = *d.pf.console;
  int row = con.CursorRow();
  int col = std::max(1, con.CursorCol() - n);
  con.SetCursor(row, col);
  con.PutText(row, col, std::string(std::min(n, 81 - col), ' '), 255);
  if (d.s.AnsiCursorControl) {
    SendRemote(d, std::string(1, kEsc) + "[" + std::to_string(n) + "D" + kEsc + "[K");
  } else if (d.in.WrapMode) {
    SendRemote(d, std::string(n, '\b') + std::string(n, ' '));
  } else {
    SendRemote(d, std::string(n, '\b') + std::string(n, ' ') + std::string(n, '\b'));
  }
}

// "(k) " in the key colours.
void ShowKeyLabel(Door& d, std::string_view k) {
  SelectColour(d, Colour::White);
  Show(d, "(");
  SelectColour(d, Colour::Red);
  Show(d, k);
  SelectColour(d, Colour::White);
  Show(d, ") ");
}

// The "(n left) " mark of the prompt.
void ShowTimeLeft(Door& d) {
  ComputeTime(d);
  OutputState& o = d.out;
  d.s.OutputLine += o.ColourRed + "(" + o.ColourGreen + PlainNumber(d.s.MinutesLeft) + " left" + o.ColourRed + ") ";
  SendRemote(d, d.s.OutputLine);
  ShowAnsiText(d, d.s.OutputLine);
  SelectColour(d, Colour::Cyan);
}

// Clears both screens and draws the two status rows.
void DrawStatusLine(Door& d) {
  Console& con = *d.pf.console;
  con.ResetWindow();
  ShowLine(d, "\f");
  ComputeTime(d);
  DateTime now = d.pf.clock->Now();

  con.PutText(24, 1, std::string(79, ' '), kStatusAttr);
  std::string title = d.s.ProductName + " " + d.s.Version;
  int titleCol = (79 - int(title.size())) / 2;
  std::string name = TrimRight(d.s.CallerName);
  con.PutText(24, 2, name, kStatusAttr);
  int cursor = 2 + int(name.size());
  if (cursor > titleCol) titleCol = cursor + 1;
  con.PutText(24, titleCol, title, kStatusAttr);
  con.PutText(24, 60, "(" + d.s.ConnectSpeedText + ")", kStatusAttr);
  std::string clock = TwoDigits(now.hour) + ":" + TwoDigits(now.minute);
  con.PutText(24, 68, d.s.LogonTime.substr(0, 5) + " " + clock, kStatusAttr);
  con.PutChar(24, 76, ':', 0xF0);
  d.out.lastClockHour = now.hour;
  d.out.lastClockMinute = now.minute;

  con.PutText(25, 1, std::string(79, ' '), kStatusAttr);
  con.PutText(25, 2, "[F7]=Immediate Logoff", kStatusAttr);
  con.PutText(25, 27, "[F8]=Return to BBS", kStatusAttr);
  con.PutText(25, 49, "[F10]=Chat ON", kStatusAttr);
  con.PutText(25, 65, "[Esc]=Chat OFF", kStatusAttr);

  con.SetWindow(1, 1, 23, 80);
  SelectColour(d, Colour::Yellow);
  d.s.OutputLine.clear();
  con.SetCursor(1, 1);
}

// Refreshes the status line's clock when the minute changed.
void UpdateClock(Door& d) {
  DateTime now = d.pf.clock->Now();
  if (now.minute == d.out.lastClockMinute) return;
  d.out.lastClockHour = now.hour;
  d.out.lastClockMinute = now.minute;
  d.pf.console->PutText(24, 74, TwoDigits(now.hour), kStatusAttr);
  d.pf.console->PutText(24, 77, TwoDigits(now.minute), kStatusAttr);
}

// A blank or Ctrl-K from either side stops a display.
bool AbortKeyPressed(Door& d) {
  int k = d.pf.keyboard->ReadKey();
  if (k == 0 && !d.s.LocalMode && d.pf.line && d.pf.line->IsOpen() && d.pf.line->Waiting() > 0) {
    std::string c = d.pf.line->Read(1);
    if (!c.empty()) k = static_cast<unsigned char>(c[0]);
  }
  if (k == 11 || k == ' ') {
    d.s.LastKey = static_cast<int16_t>(k);
    return true;
  }
  return false;
}

// Clears local rows with an attribute and homes the cursor.
void ClearLocalRows(Door& d, int top, int bottom, uint8_t attr, int cursorRow) {
  d.pf.console->Clear(top, 1, bottom, 80, attr);
  d.pf.console->SetCursor(cursorRow, 1);
}

}  // namespace qln
