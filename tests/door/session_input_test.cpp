// session_input_test.cpp - the line input from both sides, the sysop's keys,
// the idle time-out, the time-limit warnings, paging and the chat.
#include <gtest/gtest.h>

#include <string>

#include "door/support/harness.h"
#include "platform/keyboard.h"
#include "platform/signals.h"

namespace qln {
namespace {

using test::DoorHarness;

size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t p = 0; (p = s.find(what, p)) != std::string::npos; p += what.size()) ++n;
  return n;
}

TEST(ReadInput, BurstAnswersTheFirstQuestionAndKeepsTheRest) {
  DoorHarness h;
  h.line.Feed("D\rY\r");
  EXPECT_EQ(ReadAnswer(h.d, 3, true), "D");
  EXPECT_EQ(h.d.s.LastKey, 'D');
  EXPECT_EQ(h.line.rx, "Y\r");
  EXPECT_EQ(ReadAnswer(h.d, 3, true), "Y");
  EXPECT_EQ(h.line.TakeSent(), "D \r\nY \r\n");
}

TEST(ReadInput, EditingFromEitherSide) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;  // from the caller, one per wait
    std::string keys;                 // from the sysop, before the caller
    int max;
    std::string answer;
    bool bell;
  };
  const Case cases[] = {
      {"cursor left erases", {"A", "B", "\x1b[D", "\r"}, "", 72, "A", false},
      {"backspace erases", {"A", "B", "\b", "\r"}, "", 72, "A", false},
      {"fourth character refused", {"A", "B", "C", "D", "\r"}, "", 3, "ABC", true},
      {"long burst cut to the limit", {"ABCDEF\r"}, "", 3, "ABC", true},
      {"leading blank ignored", {" ", "X", "\r"}, "", 72, "X", false},
      {"sysop types", {}, "hi\r", 72, "HI", false},
  };
  for (const Case& c : cases) {
    DoorHarness h;
    for (auto& ch : c.chunks) h.lineScript.push_back(ch);
    h.keys.Type(c.keys);
    EXPECT_EQ(ReadAnswer(h.d, c.max, true), c.answer) << c.name;
    std::string sent = h.line.TakeSent();
    EXPECT_EQ(sent.find('\a') != std::string::npos, c.bell) << c.name;
    EXPECT_EQ(h.d.in.MaxInputLength, 72) << c.name;
    EXPECT_EQ(h.d.in.UpperCaseInput, 0) << c.name;
  }
}

TEST(ReadInput, SingleKeyModeTakesOnlyAllowedKeys) {
  DoorHarness h;
  h.lineScript = {"x", "\r"};
  ReadKeyAnswer(h.d, "YND\r", false, true);
  EXPECT_EQ(h.d.s.LastKey, 13);
  EXPECT_EQ(h.d.in.SingleKeyMode, 0);
  EXPECT_EQ(h.d.in.AllowedKeys, "");

  h.lineScript = {"q\r", "n"};  // a refused key with Enter in one burst is dropped
  EXPECT_EQ(ReadKeyAnswer(h.d, "YN", false, true), "N");
  EXPECT_EQ(h.line.TakeSent(), "\r \r\nN \r\n");
}

TEST(ReadInput, IdleTimeOutWarnsThenEnds) {
  for (bool midnight : {false, true}) {
    DoorHarness h;
    if (midnight) h.clock.Set({2026, 12, 22, 23, 59, 0});
    h.d.s.LogonTime = midnight ? "23:59" : "12:00";
    h.TextRecords({{178, "Are you there?"}, {179, "Idle too long"}, {180, "Idle logoff"}});
    h.Put("C:\\BBS\\CALLER", "");
    h.d.logs.callerLog.Open(*h.fs, "C:\\BBS\\CALLER", DosOpenMode::Append);
    ReadAnswer(h.d, 3, true);
    EXPECT_TRUE(h.d.s.SessionEnding);
    DateTime now = h.clock.Now();
    EXPECT_EQ(SecondsOfDay(now), midnight ? 120 : 12 * 3600 + 180);
    std::string sent = h.line.TakeSent();
    EXPECT_NE(sent.find("Are you there?\a"), std::string::npos);
    EXPECT_NE(sent.find("\r\nIdle too long\r\n"), std::string::npos);
    h.d.logs.callerLog.Close();
    std::string log = h.Get("C:\\BBS\\CALLER");
    EXPECT_EQ(log, "Idle logoff" + std::string(51, ' ') + "\r\n");
    EXPECT_LT(h.waiter.waits, 400);  // blocking waits, not a spin
  }
}

TEST(ReadInput, CarrierLossEndsTheSession) {
  DoorHarness h;
  h.line.Feed("AB");
  h.line.carrier = false;
  ReadAnswer(h.d, 10, false);
  EXPECT_TRUE(h.d.s.SessionEnding);
  EXPECT_EQ(h.line.rx, "");
  // Once ending, input returns at once.
  h.d.in.NoEcho = -1;
  ReadInput(h.d);
  EXPECT_EQ(h.d.in.NoEcho, 0);
}

TEST(CheckTimeLimit, TwoAndOneMinuteWarningsThenTheEnd) {
  DoorHarness h;
  h.TextRecords({{19, "2 minutes left"}, {20, "1 minute left"}, {21, "Time is up"}});
  h.d.s.MinutesAllowed = 3;  // at 12:00 with logon 12:00: 2 left
  CheckTimeLimit(h.d);
  CheckTimeLimit(h.d);
  std::string sent = h.line.TakeSent();
  EXPECT_EQ(Count(sent, "2 minutes left"), 1u);
  EXPECT_EQ(h.d.in.TimeWarningState, TimeWarning::TwoMinutesShown);
  h.clock.Set({2026, 12, 22, 12, 1, 0});
  CheckTimeLimit(h.d);
  EXPECT_EQ(Count(h.line.TakeSent(), "1 minute left"), 1u);
  h.clock.Set({2026, 12, 22, 12, 2, 0});
  CheckTimeLimit(h.d);
  EXPECT_NE(h.line.TakeSent().find("\a\r\nTime is up\r\n"), std::string::npos);
  EXPECT_TRUE(h.d.s.SessionEnding);

  // The second warning never comes without the first.
  DoorHarness h2;
  h2.TextRecords({{20, "1 minute left"}});
  h2.d.s.MinutesAllowed = 2;
  CheckTimeLimit(h2.d);
  EXPECT_EQ(h2.line.TakeSent().find("1 minute left"), std::string::npos);
}

TEST(ReadInput, TimeRunsOutAtThePrompt) {
  DoorHarness h;
  h.d.s.MinutesAllowed = 3;
  ReadAnswer(h.d, 3, true);
  EXPECT_TRUE(h.d.s.SessionEnding);
  EXPECT_EQ(h.d.s.InputLine, "\r");
  EXPECT_EQ(h.clock.Now().minute, 2);
}

TEST(SysopKeys, ImmediateLogoffAndReturnToBbs) {
  DoorHarness h(false);
  h.d.s.LocalDefaults = -1;
  h.keys.Push(key::kF7);
  EXPECT_EQ(h.Run([&] { ReadInput(h.d); }), 0);
  EXPECT_EQ(h.d.s.AbnormalExit, 1);
  EXPECT_EQ(h.d.s.LogOff, 1);

  DoorHarness h2(false);
  h2.d.s.LocalDefaults = -1;
  h2.keys.Push(key::kF8);
  EXPECT_EQ(h2.Run([&] { ReadInput(h2.d); }), 0);
  EXPECT_EQ(h2.d.s.AbnormalExit, 0);
  EXPECT_EQ(h2.d.s.LogOff, 0);
}

// Every extended key of the sysop's keyboard at a prompt: F5, F7, F8 and F10
// act, every other one is ignored and the caller's answer is read as usual.
TEST(SysopKeys, EachExtendedKeyDoesItsOwnThing) {
  enum What { Ignored, Shell, ImmediateLogoff, ReturnToBbs, Chat };
  const std::vector<std::pair<int, What>> table = {
      {key::kF1, Ignored},   {key::kF2, Ignored},   {key::kF3, Ignored},         {key::kF4, Ignored},
      {key::kF5, Shell},     {key::kF6, Ignored},   {key::kF7, ImmediateLogoff}, {key::kF8, ReturnToBbs},
      {key::kF9, Ignored},   {key::kF10, Chat},     {key::kHome, Ignored},       {key::kUp, Ignored},
      {key::kPgUp, Ignored}, {key::kLeft, Ignored}, {key::kRight, Ignored},      {key::kEnd, Ignored},
      {key::kDown, Ignored}, {key::kPgDn, Ignored}, {key::kIns, Ignored},        {key::kDel, Ignored},
      {key::kAltX, Ignored}, {key::kAltC, Ignored},
  };
  for (const auto& [k, what] : table) {
    SCOPED_TRACE("key " + std::to_string(k));
    DoorHarness h;
    h.TextRecords({{31, "is here to chat."}});
    h.keys.Push(k);
    h.lineScript = {"x\r"};
    h.keyScript = {{key::kEsc}};  // ends a chat
    const int status = h.Run([&] { ReadInput(h.d); });
    EXPECT_EQ(status, what == ImmediateLogoff || what == ReturnToBbs ? 0 : -1);
    EXPECT_EQ(h.d.s.AbnormalExit, what == ImmediateLogoff ? 1 : 0);
    EXPECT_EQ(h.runner.runs.size(), what == Shell ? 1u : 0u);
    EXPECT_EQ(h.d.s.InputLine, what == Ignored ? "x" : "");
    EXPECT_EQ(h.line.TakeSent().find("is here to chat.") != std::string::npos, what == Chat);
  }
}

TEST(SysopKeys, F10ChatsAtOnceAndThePromptStartsOver) {
  DoorHarness h;
  h.TextRecords({{31, "is here to chat."}});
  h.keys.Type("A");
  h.keyScript = {{key::kF10}, {'o', 'k', '\r'}, {key::kEsc}};
  ReadAnswer(h.d, 3, true);
  EXPECT_EQ(h.d.s.InputLine, "");
  EXPECT_EQ(h.d.s.LastKey, 0);
  EXPECT_EQ(h.d.in.ChatState, Chat::None);
  EXPECT_EQ(h.d.in.MaxInputLength, 72);
  std::string sent = h.line.TakeSent();
  EXPECT_NE(sent.find("A\r\nPat Sysopis here to chat.\r\n\r\n"), std::string::npos) << sent;
  EXPECT_NE(sent.find("ok \r\n"), std::string::npos) << sent;
}

// F10 at a one-key prompt without echo: the chat is a line input of its own,
// a pasted burst keeps every word, and no one-key setting outlives the prompt.
TEST(SysopKeys, F10AtAOneKeyPromptChatsInItsOwnMode) {
  DoorHarness h;
  h.keys.Push(key::kF10);
  std::string paste;
  for (int i = 1; i <= 30; ++i) paste += "w" + std::to_string(i) + " ";
  h.lineScript = {paste + "\r", "hello\r"};
  h.keyScript = {{key::kEsc}};
  ReadKeyAnswer(h.d, "\r", true, false);
  EXPECT_EQ(h.d.s.LastKey, 0);
  EXPECT_EQ(h.d.in.SingleKeyMode, 0);
  EXPECT_EQ(h.d.in.NoEcho, 0);
  EXPECT_EQ(h.d.in.AllowedKeys, "");
  std::string sent = h.line.TakeSent();
  for (int i = 1; i <= 30; ++i) EXPECT_NE(sent.find("w" + std::to_string(i) + " "), std::string::npos) << i << sent;
  EXPECT_NE(sent.find("hello"), std::string::npos) << sent;
  // The next line input is a line again.
  h.lineScript = {"abc\r"};
  EXPECT_EQ(ReadAnswer(h.d, 10, false), "abc");
}

// After a transfer program: its leftovers are discarded until the line is
// quiet, and the caller's answer then reaches the prompt.
TEST(DrainCallerLine, DiscardsLeftoversUntilQuietAndStaysBounded) {
  DoorHarness h;
  const std::string zfin =
      "**\x18"
      "B0800000000022d\r\x8a\x11";
  h.line.Feed(zfin);
  h.drainScript = {zfin, zfin};
  h.lineScript = {"Y\r"};
  int64_t start = h.clock.MonotonicMs();
  DrainCallerLine(h.d);
  EXPECT_LE(h.clock.MonotonicMs() - start, 2000);
  EXPECT_EQ(ReadAnswer(h.d, 2, true), "Y");

  // A line that never goes quiet ends the drain after its bound.
  for (int i = 0; i < 100; ++i) h.drainScript.push_back("x");
  start = h.clock.MonotonicMs();
  DrainCallerLine(h.d);
  EXPECT_LE(h.clock.MonotonicMs() - start, 2100);
  EXPECT_GE(h.clock.MonotonicMs() - start, 1900);
}

// A sender that streamed on after its transfer leaves NULs on the line: each
// is a cursor key, taken at once when the bytes after it are already there,
// and the caller's answer behind them is reached without a pause per key.
TEST(ReadInput, AFloodOfNulsIsPassedWithoutAPausePerKey) {
  DoorHarness h;
  h.line.Feed(std::string(3000, '\0') + "Y\r");
  const int64_t start = h.clock.MonotonicMs();
  EXPECT_EQ(ReadAnswer(h.d, 2, true), "Y");
  EXPECT_LT(h.clock.MonotonicMs() - start, 1000);
}

// A transfer program's frames that come later (rz's closing header, a
// cancel, a YMODEM block) are dropped at any prompt, line or one-key.
TEST(ReadInput, ProtocolFramesNeverAnswerAPrompt) {
  const std::string frames[] = {
      "**\x18"
      "B0800000000022d\r\x8a\x11",
      std::string(10, '\x18') + "\b\b\b", std::string("\x01\x00\xff", 3) + std::string(128, '\0') + "\r1"};
  for (const std::string& frame : frames) {
    DoorHarness h;
    h.lineScript = {frame, "Y\r"};
    EXPECT_EQ(ReadAnswer(h.d, 2, true), "Y");
    h.lineScript = {frame, "1"};
    EXPECT_EQ(ReadKeyAnswer(h.d, "0123456789\r", false, false), "1");
  }
}

// A caller whose terminal program lingers sends its frame and then the
// answer: what is typed once a ZMODEM header (rz's repeated ZFIN, a ZRINIT
// and its XON) or a cancel has ended answers the prompt, line or one-key.
// After a frame whose end cannot be told (a YMODEM block) the caller types
// again.
TEST(ReadInput, KeysTypedAfterAFrameAnswerThePrompt) {
  const struct {
    std::string frame;
    bool kept;
  } cases[] = {
      {"**\x18"
       "B0800000000022d\r\x8a",
       true},
      {"**\x18"
       "B0100000023be50\r\x8a\x11",
       true},
      {std::string(10, '\x18') + std::string(10, '\b'), true},
      {std::string("\x01\x00\xff", 3) + std::string(128, 'x') + "\r1", false},
  };
  for (const auto& c : cases) {
    for (bool oneKey : {false, true}) {
      DoorHarness h;
      h.lineScript = {c.frame};
      h.drainScript = {oneKey ? "1" : "Y\r"};
      if (!c.kept) h.lineScript.push_back(oneKey ? "2" : "N\r");
      const std::string want = c.kept ? (oneKey ? "1" : "Y") : (oneKey ? "2" : "N");
      std::string got;
      EXPECT_EQ(
          h.Run([&] { got = oneKey ? ReadKeyAnswer(h.d, "0123456789\r", false, false) : ReadAnswer(h.d, 2, true); }),
          -1);
      EXPECT_EQ(got, want) << c.frame << " " << oneKey;
    }
  }
}

// SIGHUP or SIGTERM ends the session as a lost carrier does, local ones too.
TEST(ReadInput, HangupSignalIsCarrierLoss) {
  for (bool remote : {true, false}) {
    DoorHarness h(remote);
    SetHangupForTest(true);
    h.lineScript = {"abc\r"};
    ReadAnswer(h.d, 10, false);
    SetHangupForTest(false);
    EXPECT_TRUE(h.d.s.SessionEnding) << remote;
    EXPECT_EQ(h.d.s.InputLine, "") << remote;
  }
}

TEST(PageSysop, UnavailableAnsweredAndUnanswered) {
  {
    DoorHarness h;
    h.TextRecords({{27, "is not available."}});
    h.d.in.ChatState = Chat::PageRequested;
    h.lineScript = {"\r"};
    PageSysop(h.d);
    EXPECT_EQ(h.line.TakeSent().substr(0, 35), "Sorry, Pat Sysopis not available.\r\n");
  }
  {
    DoorHarness h;
    h.TextRecords({{28, "is being paged"}, {30, "did not answer."}});
    h.d.s.SysopAvailable = "ON";
    h.d.in.ChatState = Chat::PageRequested;
    h.lineScript = {"\r"};
    int64_t start = h.clock.MonotonicMs();
    PageSysop(h.d);
    std::string sent = h.line.TakeSent();
    EXPECT_NE(sent.find("\r\nPaging Pat Sysopis being paged \r\n"), std::string::npos);
    EXPECT_EQ(Count(sent, ". "), 10u);
    EXPECT_NE(sent.find("\r\nSorry, Pat Sysopdid not answer."), std::string::npos);
    EXPECT_GE(h.clock.MonotonicMs() - start, 10000);
  }
  {
    // The caller hangs up during the page: it stops at the next dot.
    DoorHarness h;
    h.d.s.SysopAvailable = "ON";
    h.d.in.ChatState = Chat::PageRequested;
    h.line.carrier = false;
    int64_t start = h.clock.MonotonicMs();
    PageSysop(h.d);
    EXPECT_LE(h.clock.MonotonicMs() - start, 1500);
    EXPECT_TRUE(h.d.s.SessionEnding);
  }
  {
    DoorHarness h;
    h.d.s.SysopAvailable = "ON";
    h.d.in.ChatState = Chat::PageRequested;
    h.keys.Push(key::kEsc);  // the sysop answers at the first dot
    h.keyScript = {{'h', 'i'}, {key::kEsc}};
    PageSysop(h.d);
    std::string sent = h.line.TakeSent();
    EXPECT_EQ(Count(sent, ". "), 1u);
    EXPECT_NE(sent.find("hi"), std::string::npos);
    EXPECT_EQ(h.d.in.ChatState, Chat::None);
    EXPECT_EQ(h.d.in.WrapMode, 0);
  }
}

TEST(Chat, WordWrapsAt78OnBothScreens) {
  DoorHarness h;
  h.d.in.ChatState = Chat::None;  // F10: chat at once
  std::string words;
  while (words.size() < 75) words += "word ";  // 75 characters, the last a blank
  words += "carried";
  h.line.trickle = true;  // typed one character at a time
  h.lineScript = {words, "\r"};
  h.keyScript = {{key::kEsc}};
  PageSysop(h.d);
  std::string sent = h.line.TakeSent();
  // At 78 characters "ca" was echoed: erased, then the word starts the next line.
  size_t wrap = sent.find("word ca\x1b[2D\x1b[K \r\ncarried");
  EXPECT_NE(wrap, std::string::npos) << sent;
  bool found = false;
  for (int r = 1; r <= 23; ++r) {
    std::string row = h.console.Screen().RowText(r);
    if (row.rfind("carried", 0) == 0) found = true;
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace qln
