// settings_test.cpp - the caller's configuration menu and the conference select screen.
#include "door/settings/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/msgbase.h"
#include "common/text.h"
#include "door/bbsdata/bbsconfig.h"
#include "door/door.h"
#include "support/harness.h"

namespace qln {
namespace {

// A small BBS: N conferences, each with a message base of dated messages.
struct SettingsBbs {
  test::DoorHarness h;
  Door& d = h.d;

  // dates[c] lists the MM-DD-YY dates of conference c's messages (numbers 1, 2, ...).
  explicit SettingsBbs(const std::vector<std::vector<std::string>>& dates) {
    const int n = int(dates.size());
    std::string conf(2, '\0');
    PutU16(conf.data(), 500);
    for (int c = 0; c < n; ++c) {
      std::string rec(500, ' ');
      rec.replace(0, 40, PadRight("C:\\MSGS\\CONF" + std::to_string(c), 40));
      rec.replace(40, 25, PadRight("Conference number " + std::to_string(c), 25));
      conf += rec;
    }
    h.Put("C:\\NODE\\qlconf.@@@", conf);
    h.fs->MakeDirs("C:\\MSGS");
    for (int c = 0; c < n; ++c) {
      const std::string path = "C:\\MSGS\\CONF" + std::to_string(c);
      std::string err;
      EXPECT_TRUE(MessageBase::Create(*h.fs, path, &err)) << err;
      MessageBase mb;
      EXPECT_TRUE(mb.Open(*h.fs, path, &err)) << err;
      for (const std::string& date : dates[c]) {
        MessageHeader head = MessageHeader::Make(' ', 0, date, "10:00", "ALL", "SOMEONE", "Hello", false);
        int32_t number = 0;
        EXPECT_TRUE(mb.AppendMessage(&head, "Text\xE3", &number, &err)) << err;
      }
      mb.Close();
    }
    LoadConferenceFile(d);
    for (int c = 0; c < n; ++c) {
      d.t.Registered[c] = true;
      d.t.ConferenceList.push_back(int16_t(c));
    }
    d.s.Today = "261222";
  }

  // Answers given one per wait of the door, then the session's output.
  std::string Run(void (*f)(Door&), const std::vector<std::string>& answers) {
    for (const auto& a : answers) h.lineScript.push_back(a);
    h.line.TakeSent();
    f(d);
    return h.line.TakeSent();
  }
};

int Count(const std::string& s, const std::string& what) {
  int n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

const std::string kPrompt = "(U)nflag ALL, (D)one, or [ENTER] = Relist? ";
const std::string kDashes = std::string(78, '-') + "\r\n";

std::vector<std::vector<std::string>> Dates(int conferences, int messages) {
  return std::vector<std::vector<std::string>>(size_t(conferences),
                                               std::vector<std::string>(size_t(messages), "06-01-26"));
}

TEST(SelectScreen, PageLayoutsFor20And15And31Conferences) {
  {
    SettingsBbs b(Dates(20, 1));
    b.d.t.ConferenceFlagged[15] = true;
    const std::string out = b.Run(ConferenceSelectScreen, {"\r", "D\r"});
    EXPECT_EQ(Count(out, "Page 1 of 1              Conference Select Screen\r\n"), 1);
    // Row 1: list positions 0 and 15; row 6 only position 5.
    EXPECT_NE(out.find("    0  Conference nu        0  No            15  Conference nu        0  Yes\r\n"),
              std::string::npos);
    EXPECT_NE(out.find("\r\n    5  Conference nu        0  No         \r\n"), std::string::npos);
    // A full page: the prompt, then the dash line and the prompt again.
    const size_t first = out.find(kPrompt);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(out.find(kDashes, first), std::string::npos);
    EXPECT_EQ(Count(out.substr(first), kPrompt), 2);
  }
  {
    SettingsBbs b(Dates(15, 1));
    const std::string out = b.Run(ConferenceSelectScreen, {"\r", "D\r"});
    const size_t first = out.find(kPrompt);
    EXPECT_LT(out.find("   14  Conference nu"), first);
    EXPECT_EQ(out.find(kDashes, out.find("Last Rd  Flag\r\n") + 100), out.find(kDashes, first));
    EXPECT_EQ(Count(out, kPrompt), 2);
  }
  {
    SettingsBbs b(Dates(31, 1));
    const std::string out = b.Run(ConferenceSelectScreen, {"\r", "D\r"});
    EXPECT_NE(out.find("Page 1 of 2"), std::string::npos);
    const size_t page2 = out.find("Page 2 of 2");
    ASSERT_NE(page2, std::string::npos);
    // Page 2 has one row, then the dash line and the prompt.
    EXPECT_NE(out.find("   30  Conference nu        0  No         \r\n" + kDashes, page2), std::string::npos);
    EXPECT_EQ(Count(out, kPrompt), 2);
  }
}

TEST(SelectScreen, Answers) {
  struct Case {
    std::string answer;
    std::vector<int> flaggedAfter;  // which of conferences 0..9 are flagged afterwards
  } cases[] = {
      {"3-7", {3, 4, 5, 7}},  // 6 is not joined: a range leaves it
      {"7-3", {}},
      {"-3", {}},
      {"3-14", {}},   // the upper end is N or more
      {"12 15", {}},  // not flagged: the value form changes nothing
      {"F", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"99", {}},  // above the list
      {"Z", {}},
  };
  for (const Case& c : cases) {
    SettingsBbs b(Dates(14, 20));
    b.d.t.Registered[6] = false;
    b.d.t.LastReadPointers[12] = 5;
    b.Run(ConferenceSelectScreen, {c.answer + "\r", "D\r"});
    std::vector<int> flagged;
    for (int k = 0; k < 10; ++k)
      if (b.d.t.ConferenceFlagged[k]) flagged.push_back(k);
    EXPECT_EQ(flagged, c.flaggedAfter) << c.answer;
    EXPECT_EQ(b.d.t.LastReadPointers[12], 5) << c.answer;
  }
}

// In network mode the list follows the translation lines 4,14 / 2,12 / 0,0 /
// 5,15 / 1,11: every conference of it can be typed, however it is ordered.
TEST(SelectScreen, NetworkListInConfigurationOrder) {
  struct Case {
    std::string answer;
    int changed;  // the conference whose flag the answer toggles, -1 none
  } cases[] = {
      {"4", 4},  {"2", 2}, {"0", 0}, {"5", 5}, {"1", 1}, {"3", -1},  // not in the list
      {"6", -1},                                                     // above the highest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    SettingsBbs b(Dates(7, 3));
    b.d.s.NetworkMode = -1;
    b.d.t.ConferenceList = {4, 2, 0, 5, 1};
    for (int k = 0; k < 7; ++k) b.d.t.Registered[k] = b.d.t.ConferenceFlagged[k] = false;
    for (int16_t k : b.d.t.ConferenceList) b.d.t.Registered[k] = b.d.t.ConferenceFlagged[k] = true;
    const std::string out = b.Run(ConferenceSelectScreen, {c.answer + "\r", "\r", "D\r"});
    for (int k = 0; k < 7; ++k) {
      bool listed = k != 3 && k != 6;
      EXPECT_EQ(b.d.t.ConferenceFlagged[k], listed && k != c.changed) << k;
    }
    EXPECT_EQ(out.find("is now Unflagged!") != std::string::npos, c.changed >= 0);
  }
}

TEST(SelectScreen, PointerDialog) {
  struct Case {
    std::string value;
    int32_t pointer;
  } cases[] = {
      {"15", 15},  // set
      {"25", 20},  // above the high number: unchanged (30 was lowered to 20 on entry)
      {"-5", 15},  // lowered by 5
      {"R", 20},   // redisplay: unchanged
  };
  for (const Case& c : cases) {
    SettingsBbs b(Dates(14, 20));
    b.d.t.LastReadPointers[12] = 30;
    b.Run(ConferenceSelectScreen, {"12\r", c.value + "\r", "D\r"});
    EXPECT_EQ(b.d.t.LastReadPointers[12], c.pointer) << c.value;
    EXPECT_TRUE(b.d.t.ConferenceFlagged[12]) << c.value;
    EXPECT_EQ(b.d.t.SavedLastReadPointers[12], 0) << "the saved copy is not changed here";
  }
  // The form number, blank, value on a flagged conference; a lowering never goes below 0.
  SettingsBbs b(Dates(14, 20));
  b.d.t.ConferenceFlagged[12] = true;
  b.d.t.LastReadPointers[12] = 10;
  b.Run(ConferenceSelectScreen, {"12 18\r", "D\r"});
  EXPECT_EQ(b.d.t.LastReadPointers[12], 18);
  b.Run(ConferenceSelectScreen, {"12 -50\r", "D\r"});
  EXPECT_EQ(b.d.t.LastReadPointers[12], 0);
  // Entering a flagged conference by number unflags it.
  const std::string out = b.Run(ConferenceSelectScreen, {"12\r", "\r", "D\r"});
  EXPECT_NE(out.find("Conference number 12 (12) is now Unflagged!"), std::string::npos);
  EXPECT_FALSE(b.d.t.ConferenceFlagged[12]);
}

TEST(SelectScreen, DisplayModeWithNothingToShowLeavesAtOnce) {
  SettingsBbs b(Dates(5, 1));
  b.d.set.DisplayMode = ConferenceDisplay::Flagged;
  const std::string out = b.Run(ConferenceSelectScreen, {});
  EXPECT_EQ(out.find("Page"), std::string::npos);
  b.d.t.ConferenceFlagged[3] = true;
  const std::string out3 = b.Run(ConferenceSelectScreen, {"D\r"});
  EXPECT_NE(out3.find("    3  Conference nu"), std::string::npos);
  EXPECT_EQ(out3.find("    2  Conference nu"), std::string::npos);
}

// The conference's dated messages: 1995, 1999, 2005, 2026.
const std::vector<std::string> kDated = {"01-10-95", "06-15-99", "03-01-05", "11-20-26"};

TEST(ConfigurationMenu, ResetPointersToADate) {
  struct Case {
    std::string date;
    int32_t pointer;  // -1: unchanged (7)
    bool invalid;
  } cases[] = {
      {"12019", -1, false},  // too short: back to the menu
      {"122226", -1, true},  // today
      {"122326", -1, true},  // later
      {"123191", -1, true},  // before 1992
      {"010100", 2, false},  // this century: the newest message on or before 1 Jan 2000
      {"030105", 3, false},  // the same day counts
      {"010192", 1, false},  // older than every message: the low number
      {"1x0100", -1, true},
  };
  for (const Case& c : cases) {
    SettingsBbs b({kDated, {"05-05-05"}});
    b.d.t.ConferenceFlagged[0] = b.d.t.ConferenceFlagged[1] = true;
    b.d.t.LastReadPointers[0] = b.d.t.LastReadPointers[1] = 7;
    std::vector<std::string> answers = {"0", c.date + "\r"};
    if (c.date.size() == 6 && !c.invalid) answers.push_back("\r");  // Correct (Y,n)? Enter goes on
    answers.push_back("\r");                                        // Press (Enter)
    answers.push_back("\r");                                        // leave the menu
    const std::string out = b.Run(CallerConfigurationMenu, answers);
    EXPECT_EQ(out.find("Invalid date format!  Must be in MMDDYY format ex: 120192") != std::string::npos, c.invalid)
        << c.date;
    EXPECT_EQ(b.d.t.LastReadPointers[0], c.pointer < 0 ? 7 : c.pointer) << c.date;
    if (c.pointer >= 0) {
      EXPECT_EQ(b.d.t.SavedLastReadPointers[0], c.pointer) << c.date;
      // A conference with a single message gets its low number whatever the date.
      EXPECT_EQ(b.d.t.LastReadPointers[1], 1) << c.date;
      EXPECT_NE(out.find("Hi-Msg Read set to " + std::to_string(c.pointer)), std::string::npos) << c.date;
    }
  }
}

TEST(ConfigurationMenu, TogglesArchiverAndPointersHighOrLow) {
  SettingsBbs b({kDated, {"05-05-05", "05-06-05"}, {}});
  b.d.s.Archivers = {{"Info-ZIP", "unzip -o -j", "zip -j -q"}, {"Other", "x", "y"}};
  b.d.s.ArchiverIndex = 1;
  b.d.s.ReceiveBulletins = -1;
  // 1 twice restores the setting; 2 once inverts it; archiver 3 does not exist, 2 does.
  std::string out = b.Run(CallerConfigurationMenu, {"1", "1", "2", "6", "3\r", "6", "2\r", "\r"});
  EXPECT_TRUE(b.d.s.ReceiveBulletins);
  EXPECT_TRUE(b.d.s.ReceiveFilesList);
  EXPECT_EQ(b.d.s.ArchiverIndex, 2);
  EXPECT_NE(out.find("Current Transfer Protocol   : None"), std::string::npos);
  EXPECT_NE(out.find("(1) Info-ZIP\r\n(2) Other\r\n"), std::string::npos);
  // 8 with L sets every conference, flagged or not, to its low number; H to the high one.
  b.d.t.LastReadPointers[0] = 3;
  b.Run(CallerConfigurationMenu, {"8", "L\r", "\r", "\r"});
  EXPECT_EQ(b.d.t.LastReadPointers[0], 1);
  EXPECT_EQ(b.d.t.LastReadPointers[1], 1);
  b.Run(CallerConfigurationMenu, {"8", "H\r", "\r", "\r"});
  EXPECT_EQ(b.d.t.LastReadPointers[0], 4);
  EXPECT_EQ(b.d.t.LastReadPointers[1], 2);
  EXPECT_EQ(b.d.t.SavedLastReadPointers[1], 2);
  // An answer below H changes nothing.
  b.Run(CallerConfigurationMenu, {"8", "A\r", "\r"});
  EXPECT_EQ(b.d.t.LastReadPointers[0], 4);
  // Q switches QWKE packets and makes it the caller's own choice.
  b.d.s.QwkePackets = b.d.s.QwkeChosen = false;
  out = b.Run(CallerConfigurationMenu, {"q", "\r"});
  EXPECT_TRUE(b.d.s.QwkePackets);
  EXPECT_TRUE(b.d.s.QwkeChosen);
  EXPECT_NE(out.find("(Q) QWKE Packets (Extended QWK) : Yes"), std::string::npos) << out;
  // Keys typed ahead in one write act one after the other, although the
  // menu discards the line's input before each question.
  b.d.s.ReceiveBulletins = b.d.s.ReceiveFilesList = 0;
  b.Run(CallerConfigurationMenu, {"12\r"});
  EXPECT_TRUE(b.d.s.ReceiveBulletins);
  EXPECT_TRUE(b.d.s.ReceiveFilesList);
  EXPECT_TRUE(b.d.in.LineAhead.empty());
}

// A caller who answers the moment a prompt arrives keeps the answer: what
// was typed before the prompt is dropped before it goes out, not after.
TEST(Prompts, AnswerSentAsThePromptArrivesIsKept) {
  {
    SettingsBbs b(Dates(3, 1));
    b.h.line.Feed("7");  // typed before the menu: dropped
    b.h.line.answerOn = {{"Return to Main? ", "1"}, {"Return to Main? ", "\r"}};
    b.d.s.ReceiveBulletins = false;
    b.Run(CallerConfigurationMenu, {});
    EXPECT_TRUE(b.d.s.ReceiveBulletins);
    EXPECT_TRUE(b.h.line.answerOn.empty());
  }
  {
    SettingsBbs b(Dates(3, 1));
    b.h.line.Feed("F\r");
    b.h.line.answerOn = {{kPrompt, "1\r"}, {kPrompt, "D\r"}};
    b.Run(ConferenceSelectScreen, {});
    EXPECT_TRUE(b.d.t.ConferenceFlagged[1]);
    EXPECT_FALSE(b.d.t.ConferenceFlagged[0]);
    EXPECT_TRUE(b.h.line.answerOn.empty());
  }
}

TEST(ConfigurationMenu, FullScreenForTheCaller) {
  SettingsBbs b(Dates(1, 0));
  const std::string ansi = b.Run(CallerConfigurationMenu, {"\r"});
  EXPECT_EQ(ansi.rfind("\x0C\x1b[5;20H\r\n                    Quillon Configuration Menu\r\n", 0), 0u);
  b.d.s.AnsiCursorControl = 0;
  const std::string plain = b.Run(CallerConfigurationMenu, {"\r"});
  EXPECT_EQ(plain.rfind("\x0C \r\n \r\n \r\n \r\n \r\n" + std::string(20, ' ') + "\r\n", 0), 0u);
  EXPECT_NE(plain.find("(1) Receive NEW Bulletins       : No\r\n"), std::string::npos);
  EXPECT_NE(plain.find("(0) Reset Hi-Msg Read Pointers to a specified date\r\n"), std::string::npos);
}

}  // namespace
}  // namespace qln
