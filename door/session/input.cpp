// input.cpp - InputState: the door's line input, the sysop's keys, the idle
// time-out, the time limit, paging the sysop and the chat.
//
// ReadInput takes keys from the local keyboard and bytes from the caller's
// line in turns. A turn that finds nothing blocks in the waiter until input
// arrives or the next deadline (clock minute, idle warning, idle end) is due.
#include "door/session/input.h"

#include <algorithm>

#include "common/text.h"
#include "door/door.h"
#include "door/serial/line.h"
#include "door/session/relay.h"
#include "door/session/watch.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/signals.h"
#include "platform/waiter.h"

namespace qln {

namespace {

// What a turn leads to.
enum class Step { Idle, ReadAgain, Finish, Return };

// Second of the day now.
int32_t NowSec(Door& d) { return SecondsOfDay(d.pf.clock->Now()); }

// Second of the day on the idle clock: carried on past midnight, so that an
// idle period spanning midnight still ends after 180 seconds.
int32_t IdleNow(Door& d) {
  int32_t n = NowSec(d);
  if (n < d.in.IdleDeadline - 180 - 3600) n += 86400;
  return n;
}

// Starts a new 180-second idle period.
void RenewIdle(Door& d) {
  d.in.IdleDeadline = NowSec(d) + 180;
  d.in.idleWarned = false;
}

// True when the session is remote and the caller's line is open.
bool LineInUse(Door& d) { return !d.s.LocalMode && d.pf.line && d.pf.line->IsOpen(); }

// Carrier present, or the session is local; a hang-up signal (SIGHUP,
// SIGTERM) counts as the carrier's loss in every session.
bool CarrierOrLocal(Door& d) {
  if (HangupSignalled()) return false;
  return d.s.LocalMode || (LineInUse(d) && d.pf.line->Carrier());
}

// Bytes from the caller waiting to be read: the keys typed ahead, then the line's.
int LineWaiting(Door& d) { return int(d.in.LineAhead.size()) + d.pf.line->Waiting(); }

// One byte from the caller, or -1 when none is waiting.
int ReadLineChar(Door& d) {
  std::string& ahead = d.in.LineAhead;
  if (!ahead.empty()) {
    unsigned char c = static_cast<unsigned char>(ahead[0]);
    ahead.erase(0, 1);
    return c;
  }
  std::string c = d.pf.line->Read(1);
  return c.empty() ? -1 : static_cast<unsigned char>(c[0]);
}

// Up to n bytes from the caller (an escape sequence's rest).
void SkipLineChars(Door& d, int n) {
  while (n-- > 0 && LineWaiting(d) > 0) ReadLineChar(d);
}

// After a one-key answer from the line: what came with it is kept for the
// next inputs (a terminal's LF or NUL after an Enter key is dropped).
void KeepTypedAhead(Door& d) {
  if (!LineInUse(d)) return;
  std::string rest = d.pf.line->Read(std::max(0, d.pf.line->Waiting()));
  std::string& ahead = d.in.LineAhead;
  if (d.s.InputLine == "\r" && ahead.empty() && !rest.empty() && (rest[0] == '\n' || rest[0] == '\0')) rest.erase(0, 1);
  ahead += rest;
  if (ahead.size() > 256) ahead.resize(256);  // typing ahead, not a flood
}

// Gives the keyboard's and the line's descriptors to the waiter.
void WatchInputs(Door& d) {
  int kfd = d.pf.keyboard ? d.pf.keyboard->PollFd() : -1;
  if (kfd != d.in.watchedKeyFd) {
    if (d.in.watchedKeyFd >= 0) d.pf.waiter->Unwatch(d.in.watchedKeyFd);
    if (kfd >= 0) d.pf.waiter->Watch(kfd);
    d.in.watchedKeyFd = kfd;
  }
  int lfd = d.pf.line ? d.pf.line->PollFd() : -1;
  if (lfd != d.in.watchedLineFd) {
    if (d.in.watchedLineFd >= 0) d.pf.waiter->Unwatch(d.in.watchedLineFd);
    if (lfd >= 0) d.pf.waiter->Watch(lfd);
    d.in.watchedLineFd = lfd;
  }
}

// Blocks until input may be waiting or the next deadline of the line input.
void WaitForInput(Door& d) {
  int32_t left = d.in.IdleDeadline - IdleNow(d);
  int32_t next = std::max(1, left);
  if (!d.in.idleWarned && left > 40) next = std::min(next, left - 40);
  next = std::min(next, 60 - d.pf.clock->Now().second);
  int ms = std::max(1, next) * 1000;
  if (LineInUse(d)) ms = std::min(ms, 1000);  // carrier is looked at every second
  d.pf.console->Refresh();
  d.pf.waiter->Wait(ms);
}

// The backspace of the line editor.
void Backspace(Door& d) {
  if (d.s.InputLine.empty() || d.pf.console->CursorCol() == 1) return;
  d.s.InputLine.pop_back();
  EraseBack(d, 1);
}

// Echoes text on both screens.
void Echo(Door& d, std::string_view t) {
  LocalPrint(d, t);
  SendRemote(d, t);
}

// Appends typed text to the line, with the word wrap, the length limit and
// the single-key check.
Step Append(Door& d, std::string t) {
  DoorSession& s = d.s;
  InputState& in = d.in;
  if (in.UpperCaseInput) t = UpperCase(t);
  s.InputLine += t;
  size_t max = static_cast<size_t>(std::max<int>(1, in.MaxInputLength));
  if (in.WrapMode) {
    if (s.InputLine.size() >= max) {
      size_t b = s.InputLine.rfind(' ');
      if (b == std::string::npos || b < 2) {
        in.TypeAhead.clear();
        Show(d, t);
        return Step::Finish;
      }
      in.TypeAhead = s.InputLine.substr(b + 1);
      s.InputLine.resize(b);
      if (in.TypeAhead > " ") EraseBack(d, int(in.TypeAhead.size()) - 1);
      return Step::Finish;
    }
    if (!in.SingleKeyMode) {
      Echo(d, t);
      return Step::ReadAgain;
    }
  }
  if (s.InputLine.size() > max) {
    // The line keeps its first characters; what does not fit is neither kept nor echoed.
    size_t over = s.InputLine.size() - max;
    s.InputLine.resize(max);
    t.resize(t.size() > over ? t.size() - over : 0);
    SendRemote(d, "\a");
  }
  if (!in.SingleKeyMode) {
    Echo(d, t);
    if (!t.empty() && t[0] == '\r') SendRemote(d, "\n");
    return Step::Idle;
  }
  if (s.InputLine.size() == 1 && in.AllowedKeys.find(s.InputLine[0]) != std::string::npos) {
    if (!in.NoEcho) Echo(d, s.InputLine);
    return Step::Finish;
  }
  s.InputLine.clear();
  return Step::Idle;
}

// Typed text of one turn, from either side.
Step HandleTyped(Door& d, std::string t) {
  DoorSession& s = d.s;
  InputState& in = d.in;
  if (in.ChatState == Chat::Chatting && !t.empty()) {
    if (!in.SysopTyped.empty() && in.SysopTyped[0] == '\x1b') {
      in.ChatState = Chat::None;
      in.MaxInputLength = 72;
      in.AllowedKeys.clear();
      return Step::Return;
    }
    if (s.ColourMode) SelectColour(d, in.SysopTyped.empty() ? Colour::Green : Colour::White);
  }
  if (t.find('\x1b') != std::string::npos) t = "\b";
  if (t.empty()) return Step::Idle;
  RenewIdle(d);
  if (t.size() > 3) return Append(d, t);
  unsigned char c = static_cast<unsigned char>(t[0]);
  if (c == 127) c = 8;
  switch (c) {
    case 8:
      Backspace(d);
      return Step::Idle;
    case 9:
      if (in.WrapMode && s.InputLine.size() < 67) return Append(d, "     ");
      return Step::Idle;
    case 10:
      return in.SingleKeyMode ? Append(d, t) : Step::Idle;
    case 13:
      return in.SingleKeyMode ? Append(d, t) : Step::Finish;
    case 32:
      if (s.InputLine.empty() && !in.WrapMode) return Step::Idle;
      return Append(d, t);
    default:
      return c < 33 ? Step::Idle : Append(d, t);
  }
}

// The input settings a prompt sets, back to a plain line of 72 characters.
void ResetInputMode(Door& d) {
  InputState& in = d.in;
  in.SingleKeyMode = false;
  in.AllowedKeys.clear();
  in.MaxInputLength = 72;
  in.UpperCaseInput = false;
  in.NoEcho = false;
}

// The finishing step of a line or key.
void FinishInput(Door& d) {
  DoorSession& s = d.s;
  InputState& in = d.in;
  Console& con = *d.pf.console;
  if (in.UpperCaseInput) s.InputLine = UpperCase(s.InputLine);
  s.LastKey = s.InputLine.empty() ? -1 : static_cast<unsigned char>(s.InputLine[0]);
  in.SingleKeyMode = false;
  in.AllowedKeys.clear();
  in.MaxInputLength = 72;
  in.UpperCaseInput = false;
  if (!in.NoEcho) {
    SendRemoteLine(d, " ");
    if (in.WrapMode || !s.InputLine.empty()) con.PrintLineEnd();
  }
  con.SetCursor(con.CursorRow(), 1);
  con.ShowCursor(false);
  in.NoEcho = false;
}

// A burst from the caller that ended with CR: the text before it is the answer.
Step TakeBurst(Door& d, std::string before) {
  DoorSession& s = d.s;
  InputState& in = d.in;
  RenewIdle(d);
  if (in.SingleKeyMode) {
    // Only one allowed key is an answer in single-key mode.
    std::string k = in.UpperCaseInput ? UpperCase(before) : before;
    if (k.size() == 1 && in.AllowedKeys.find(k[0]) != std::string::npos) {
      s.InputLine = k;
      if (!in.NoEcho) Echo(d, k);
      return Step::Finish;
    }
    return Step::Idle;
  }
  size_t max = static_cast<size_t>(std::max<int>(0, in.MaxInputLength));
  size_t room = max > s.InputLine.size() ? max - s.InputLine.size() : 0;
  if (before.size() > room) {
    before.resize(room);
    SendRemote(d, "\a");
  }
  s.InputLine += before;
  Show(d, before);
  return Step::Finish;
}

// The first character below 123 after an ESC or NUL, or -1 after a second
// without one (or when carrier drops).
int SkipEscapeChar(Door& d) {
  for (int i = 0; i < 40; ++i) {
    while (LineWaiting(d) > 0) {
      int c = ReadLineChar(d);
      if (c < 0) break;
      if (c < 123) return c;
    }
    if (!d.pf.line->Carrier()) return -1;
    DoorSleep(d, 25);
  }
  return -1;
}

// CAN (Ctrl-X) begins every ZMODEM header and ends every cancel, SOH and STX
// begin every XMODEM and YMODEM block: no caller types them at a prompt, but a
// transfer program that missed the end of its transfer goes on sending frames
// (lrzsz's rz repeats its closing header when the next prompt reaches it, sb
// its last block). Such a frame, and what comes with it, is dropped.
// A receiver that missed the door's closing "OO" takes the next prompt for
// it and repeats its ZFIN: the drain answers "OO", and once the receiver has
// let go of the caller's screen the prompt goes out again.
// What the caller typed once the frames ended is kept: it answers the prompt.
bool StartsProtocolFrame(int c) { return c == 0x18 || c == 0x01 || c == 0x02; }
Step DropProtocolFrame(Door& d, int c) {
  // A ZMODEM header's ZPAD ZPAD came before its ZDLE.
  std::string keys;
  if (DrainCallerLine(d, 150, 1000, c == 0x18 ? "**\x18" : "", &keys) && !d.in.prompt.empty()) {
    d.s.InputLine.clear();  // the header's ZPAD ZPAD, not the caller's answer
    SendRemote(d, "\r\n" + d.in.prompt);
  }
  d.in.LineAhead = keys;
  return Step::Idle;
}

// Reads what the caller sent in this turn; got tells whether a byte came.
// A one-key prompt and the chat take one character per turn: the rest of a
// burst answers the following prompts, or is echoed and wrapped word by word.
Step ReadFromLine(Door& d, bool& got) {
  int c = ReadLineChar(d);
  got = c >= 0;
  if (c < 0) return Step::Idle;
  if (StartsProtocolFrame(c)) return DropProtocolFrame(d, c);
  if (c == 0 || c == 27) {
    // A cursor key of the caller's terminal: taken as a backspace. The
    // pauses give the rest of its sequence time to arrive; once it is here
    // there is nothing to wait for (a flood of NULs would otherwise cost
    // 50 ms for every three bytes and keep the caller from his prompt).
    if (LineWaiting(d) < (c == 27 ? 3 : 2)) DoorSleep(d, 25);
    if (c == 27) SkipLineChars(d, 1);
    if (LineWaiting(d) < 2) DoorSleep(d, 25);
    SkipLineChars(d, 2);
    return HandleTyped(d, "\b");
  }
  if (d.in.SingleKeyMode || d.in.WrapMode) {
    Step step = HandleTyped(d, std::string(1, static_cast<char>(c)));
    if (step == Step::Finish && d.in.SingleKeyMode) KeepTypedAhead(d);
    return step;
  }
  std::string t;
  for (;;) {
    if (c == 8) return HandleTyped(d, "\b");
    if (c != 10) t += static_cast<char>(c);
    if (c == 13 || LineWaiting(d) <= 0) break;
    c = ReadLineChar(d);
    if (c < 0) break;
    if (StartsProtocolFrame(c)) return DropProtocolFrame(d, c);
    if (c == 0 || c == 27) {
      c = SkipEscapeChar(d);
      if (c < 0) break;
      d.s.LastKey = static_cast<int16_t>(c);
    }
  }
  if (t.size() > 1 && t.back() == '\r') return TakeBurst(d, t.substr(0, t.size() - 1));
  return HandleTyped(d, t);
}

}  // namespace

// Sleeps ms milliseconds with the console drawn first.
void DoorSleep(Door& d, int ms) {
  d.pf.console->Refresh();
  if (ms > 0) d.pf.clock->SleepMs(ms);
}

// Reads one line or key from either side (see input.h).
void ReadInput(Door& d) {
  DoorSession& s = d.s;
  InputState& in = d.in;
  Console& con = *d.pf.console;
  if (s.SessionEnding) {
    in.NoEcho = false;
    return;
  }
  WatchInputs(d);
  s.InputLine.clear();
  in.prompt = d.out.CurrentColour + s.OutputLine;  // what was just shown: the question being answered
  RenewIdle(d);
  con.ShowCursor(true);

  bool readAtOnce = false;
  for (;;) {
    Step step = Step::Idle;
    bool typed = false;
    bool skipRead = false;
    if (!readAtOnce) {
      UpdateClock(d);
      if (!in.TypeAhead.empty()) {
        s.InputLine = in.TypeAhead;
        in.TypeAhead.clear();
        if (s.InputLine[0] == '\r') {
          con.SetCursor(std::max(con.WindowTop(), con.CursorRow() - 1), 1);
          return;
        }
      } else if (in.IdleDeadline - IdleNow(d) <= 40 && !in.idleWarned) {
        in.idleWarned = true;
        ShowTextRecord(d, 178, TextRoute::SetShow);
        SendRemote(d, "\a");
        DoorSleep(d, 2000);
        if (s.PageBell) con.Beep();
        EraseBack(d, 23);
        skipRead = true;
      } else if (in.ChatState != Chat::Chatting && !s.LocalMode) {
        CheckTimeLimit(d);
        if (s.SessionEnding) {
          s.InputLine.assign(1, '\r');
          return;
        }
      }
    }
    readAtOnce = false;

    if (!skipRead) {
      in.SysopTyped.clear();
      int k = d.pf.keyboard->ReadKey();
      if (k < 0 && d.logs.ending) {
        // While the session ends (the goodbye file's "More" prompt) the
        // sysop's keys could only end it a second time.
        typed = true;
        RenewIdle(d);
      } else if (k < 0) {
        typed = true;
        switch (k) {
          case key::kF5:
            SysopShell(d);
            ResetInputMode(d);
            s.InputLine.clear();
            s.LastKey = 0;
            return;
          case key::kF7:
            s.AbnormalExit = true;
            EndSession(d);
          case key::kF8:
            ShowLine(d, "");
            d.out.CurrentColour.clear();
            s.LastKey = 0;
            EndSession(d);
          case key::kF10:
            // The chat is a line input of its own: the prompt's one-key mode,
            // allowed keys and no-echo must not reach it, and the prompt's
            // empty answer ends like any finished input.
            ResetInputMode(d);
            in.ChatState = Chat::None;
            PageSysop(d);
            ResetInputMode(d);
            s.InputLine.clear();
            s.LastKey = 0;
            return;
          default:
            RenewIdle(d);
            break;
        }
      } else if (k > 0) {
        typed = true;
        std::string t(1, static_cast<char>(k));
        if (in.ChatState == Chat::Chatting) in.SysopTyped = t;
        if (k == key::kEsc && in.ChatState != Chat::Chatting) {
          RenewIdle(d);
          step = Append(d, t);
        } else if (k == key::kBackspace) {
          Backspace(d);
        } else {
          step = HandleTyped(d, t);
        }
      } else if (LineInUse(d) && LineWaiting(d) > 0) {
        step = ReadFromLine(d, typed);
      }
    }

    switch (step) {
      case Step::Finish:
        FinishInput(d);
        return;
      case Step::Return:
        return;
      case Step::ReadAgain:
        readAtOnce = true;
        continue;
      case Step::Idle:
        break;
    }

    // Idle and carrier check.
    if (IdleNow(d) < in.IdleDeadline && CarrierOrLocal(d)) {
      if (!typed) WaitForInput(d);
      continue;
    }
    in.AllowedKeys.clear();
    in.MaxInputLength = 72;
    in.UpperCaseInput = false;
    if (!CarrierOrLocal(d)) {
      s.SessionEnding = true;
      s.EndCause = SessionEndCause::CarrierLost;
      d.in.LineAhead.clear();
      if (d.pf.line && d.pf.line->IsOpen()) d.pf.line->Flush();
      return;
    }
    d.out.TextLineEndBefore = true;
    ShowTextRecord(d, 179, TextRoute::SetShowLine);
    ShowTextRecord(d, 180, TextRoute::CallerLogLine);
    s.SessionEnding = true;
    s.EndCause = SessionEndCause::IdleTimeOut;
    return;
  }
}

// A line of at most maxLength characters.
const std::string& ReadAnswer(Door& d, int maxLength, bool upperCase) {
  d.in.MaxInputLength = static_cast<int16_t>(maxLength);
  d.in.UpperCaseInput = upperCase;
  ReadInput(d);
  return d.s.InputLine;
}

// One key from allowed.
const std::string& ReadKeyAnswer(Door& d, const std::string& allowed, bool noEcho, bool upperCase) {
  d.in.SingleKeyMode = true;
  d.in.AllowedKeys = allowed;
  d.in.NoEcho = noEcho;
  d.in.UpperCaseInput = upperCase;
  ReadInput(d);
  return d.s.InputLine;
}

// Warns at 2 and 1 minutes left and ends the session at 0.
void CheckTimeLimit(Door& d) {
  DoorSession& s = d.s;
  InputState& in = d.in;
  ComputeTime(d);
  if (s.MinutesLeft >= 3) return;
  if (in.TimeWarningState == TimeWarning::None && s.MinutesLeft == 2) {
    SelectColour(d, Colour::Red);
    ShowTextRecord(d, 19, TextRoute::SetShow);
    DoorSleep(d, 2000);
    EraseBack(d, 13);
    in.TimeWarningState = TimeWarning::TwoMinutesShown;
  } else if (in.TimeWarningState == TimeWarning::TwoMinutesShown && s.MinutesLeft == 1) {
    in.TimeWarningState = TimeWarning::None;
    SelectColour(d, Colour::Red);
    ShowTextRecord(d, 20, TextRoute::SetShow);
    DoorSleep(d, 2000);
    EraseBack(d, 12);
  }
  if (s.MinutesLeft <= 0) {
    SendRemote(d, "\a");
    SelectColour(d, Colour::Red);
    s.OutputLine = "\r\n";
    ShowTextRecord(d, 21, TextRoute::AppendShowLine, 0, true);
    s.SessionEnding = true;
    s.EndCause = SessionEndCause::TimeUsedUp;
    in.UpperCaseInput = false;
    in.MaxInputLength = 72;
    in.AllowedKeys.clear();
  }
}

// Pages the sysop (or starts the chat at once) and runs the chat.
void PageSysop(Door& d) {
  DoorSession& s = d.s;
  InputState& in = d.in;
  if (in.ChatState == Chat::PageRequested) {
    in.ChatState = Chat::None;
    if (s.SysopAvailable != "ON") {
      s.OutputLine = "Sorry, " + d.cfg.SysopName;
      ShowTextRecord(d, 27, TextRoute::AppendShowLine);
      PressEnter(d);
      return;
    }
    s.OutputLine = "\r\nPaging " + d.cfg.SysopName;
    ShowTextRecord(d, 28, TextRoute::AppendShowLine, 1);
    ShowTextRecord(d, 29, TextRoute::ConsoleLine);
    bool answered = false;
    for (int i = 0; i < 10 && !answered; ++i) {
      Show(d, ". ");
      if (s.PageBell) d.pf.console->Beep();
      DoorSleep(d, 1000);
      if (!CarrierOrLocal(d)) break;  // a caller who hung up is not kept paging
      int c = LineInUse(d) ? ReadLineChar(d) : -1;
      if (c >= 0) s.LastKey = static_cast<int16_t>(c);
      // One console key decides: Ctrl-K stops the page, ESC answers it.
      int k = d.pf.keyboard->ReadKey();
      if (c == 11 || k == 11) break;
      if (k == key::kEsc) answered = true;
    }
    if (!answered) {
      s.OutputLine = "\r\nSorry, " + d.cfg.SysopName;
      ShowTextRecord(d, 30, TextRoute::AppendShowLine);
      PressEnter(d);
      return;
    }
  }
  SelectColour(d, Colour::White);
  in.UpperCaseInput = false;
  s.OutputLine = "\r\n" + d.cfg.SysopName;
  ShowTextRecord(d, 31, TextRoute::AppendShowLine, 0, true);
  WatchDoing(d, "chat");
  in.ChatState = Chat::Chatting;
  in.TypeAhead.assign(1, '\r');
  s.InputLine.clear();
  s.OutputLine.clear();
  for (;;) {
    SelectColour(d, Colour::Yellow);
    in.WrapMode = true;
    in.MaxInputLength = 78;
    ReadInput(d);
    Show(d, in.TypeAhead);
    if (in.ChatState == Chat::None) break;
    if (s.SessionEnding) {
      in.WrapMode = false;
      in.ChatState = Chat::None;
      s.AbnormalExit = true;
      EndSession(d);
    }
  }
  in.WrapMode = false;
  in.TypeAhead.clear();
}

// The caller's keys among drained bytes: what follows the transfer program's
// last frame, the end of a ZMODEM hex header (headerEnd; its CR, LF and XON
// passed over) or of a cancel (a run of CANs, and its backspaces), when it
// is nothing but printable characters, Enter and Backspace. After a frame
// whose end cannot be told (an XMODEM block, a ZMODEM data subpacket: each
// holds a lone CAN, or none) nothing is kept.
namespace {
std::string KeysAfterLastFrame(std::string_view bytes, size_t headerEnd) {
  constexpr char kCan = 0x18;
  constexpr size_t kCancelRun = 5;  // the CANs that cancel a ZMODEM session
  const size_t lastCan = bytes.rfind(kCan);
  auto at = [&](size_t i, std::string_view any) { return i < bytes.size() && any.find(bytes[i]) != any.npos; };
  size_t from = headerEnd;
  if (lastCan != std::string_view::npos && (headerEnd == std::string_view::npos || lastCan >= headerEnd)) {
    size_t run = lastCan;
    while (run > 0 && bytes[run - 1] == kCan) --run;
    if (lastCan + 1 - run < kCancelRun) return {};
    for (from = lastCan + 1; at(from, "\b");) ++from;
  } else if (from != std::string_view::npos) {
    // The header's own CR, LF (either with its high bit) and XON.
    if (at(from, "\r\x8d")) ++from;
    if (at(from, "\n\x8a")) ++from;
    if (at(from, "\x11")) ++from;
  } else {
    return {};
  }
  std::string keys;
  for (char ch : bytes.substr(from)) {
    const auto u = static_cast<unsigned char>(ch);
    if (u == 0x11 || u == 0x13) continue;  // the caller's terminal's flow control
    if ((u < 0x20 || u > 0x7e || u == '*') && u != '\r' && u != '\n' && u != '\b') return {};
    keys += ch;
  }
  return keys.size() <= 80 ? keys : std::string();
}
}  // namespace

// Throws away the caller's bytes until the line has been quiet for a while.
// The turns are bounded too: a wait that keeps returning at once (a sysop's
// key pending) ends the drain early rather than spinning. A ZMODEM receiver's
// ZFIN among them (it missed the door's closing) gets the "OO" it waits for;
// true when one did. With keys, the drain reads every byte instead of
// discarding the line's input, and keys gets what the caller typed after the
// last frame (KeysAfterLastFrame).
bool DrainCallerLine(Door& d, int quietMs, int maxMs, std::string_view frameStart, std::string* keys) {
  d.in.LineAhead.clear();
  if (keys) keys->clear();
  if (!LineInUse(d)) return false;
  WatchInputs(d);
  Clock& clock = *d.pf.clock;
  const int64_t start = clock.MonotonicMs();
  int64_t quietSince = start;
  ZmodemHeaderScan scan;
  ZmodemSeen seen;
  bool answered = false;
  constexpr size_t kDrainedMost = 4096;  // more is a flood, not keys after a frame
  std::string drained;
  size_t headerEnd = std::string::npos;
  bool flooded = false;
  d.in.draining = true;
  for (int turn = 0; turn < 200; ++turn) {
    const int waiting = d.pf.line->Waiting();
    const std::string got = waiting > 0 ? d.pf.line->Read(waiting) : std::string();
    seen.fin = false;
    if (!got.empty() || !frameStart.empty()) {
      const std::string bytes = std::string(frameStart) + got;
      frameStart = {};
      const size_t ended = scan.Feed(bytes.data(), bytes.size(), &seen);
      if (keys && !flooded) {
        if (ended > 0) headerEnd = drained.size() + ended;
        drained += bytes;
        flooded = drained.size() > kDrainedMost;
      }
    }
    if (seen.fin) {
      d.pf.line->Write("OO");
      answered = true;
    }
    if (!keys) d.pf.line->Flush();
    const int64_t now = clock.MonotonicMs();
    if (HangupSignalled() || !d.pf.line->Carrier()) break;
    if (now - quietSince >= quietMs || now - start >= maxMs) break;
    d.pf.waiter->Wait(int(std::min<int64_t>(std::min(quietSince + quietMs, start + maxMs) - now, 100)));
    if (d.pf.line->Waiting() > 0) quietSince = clock.MonotonicMs();
  }
  d.in.draining = false;
  if (keys) {
    if (!flooded) *keys = KeysAfterLastFrame(drained, headerEnd);
  } else if (d.pf.line->IsOpen()) {
    d.pf.line->Flush();
  }
  return answered;
}

}  // namespace qln
