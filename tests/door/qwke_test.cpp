// qwke_test.cpp - the QWKE engines: TOREADER.EXT, TODOOR.EXT and a reply's kludge lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/download/toreader.h"
#include "door/upload/importrules.h"
#include "door/upload/kludges.h"
#include "door/upload/todoor.h"

namespace qln {
namespace {

TEST(ToReader, OneAreaLineEachWithTheCallersAndTheBoardsFlags) {
  std::vector<ToReaderArea> areas(5);
  areas[0] = {0, true, false, true, false, false, true};   // main board: forced, own mail
  areas[1] = {3, true, true, true, true, false, false};    // only to the caller (his own not among them), echoed
  areas[2] = {7, false, false, true, false, true, false};  // not flagged, read-only: no subscription, no w
  areas[3] = {12, true, false, false, false, true, false};
  areas[4] = {1000, false, false, false, true, false, false};
  EXPECT_EQ(FormatToReader(areas), "AREA 0 awXLF\r\nAREA 3 pXE\r\nAREA 7 XLR\r\nAREA 12 aXLR\r\nAREA 1000 XE\r\n");
  EXPECT_EQ(FormatToReader({}), "");
}

TEST(ToDoor, ReadsAreaLinesAndPassesOverEverythingElse) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<AreaChange> want;
  };
  const Case cases[] = {
      {"drop and subscribe", "AREA 2 D\r\nAREA 3 a\r\n", {{2, false}, {3, true}}},
      {"p and g subscribe too", "AREA 4 p\r\nAREA 5 g\r\n", {{4, true}, {5, true}}},
      {"identifier in lower case, LF endings, no last ending", "area 6 a\nArea 7 D", {{6, true}, {7, false}}},
      {"flags are case-sensitive: d and A are unknown", "AREA 8 d\r\nAREA 9 A\r\nAREA 10 x\r\n", {}},
      {"D wins beside a subscription letter", "AREA 11 aD\r\n", {{11, false}}},
      {"the last change of a conference counts, in its first place",
       "AREA 1 a\r\nAREA 2 a\r\nAREA 1 D\r\n",
       {{1, false}, {2, true}}},
      {"not a plain number", "AREA -1 a\r\nAREA 1x a\r\nAREA  a\r\nAREA 123456 a\r\n", {}},
      {"other identifiers and blank lines",
       "ALIAS Somebody\r\n\r\nRESET 3 10\r\nAREAS 1 a\r\n  AREA  12   a  \r\n",
       {{12, true}}},
      {"no flags", "AREA 5\r\n", {}},
      {"anything but letters among the flags", std::string("AREA 5 \0a\r\nAREA 6 a1\r\nAREA 7 D-\r\n", 33), {}},
  };
  for (const Case& c : cases) {
    const std::vector<AreaChange> got = ParseToDoor(c.bytes);
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].conference, c.want[i].conference) << c.name;
      EXPECT_EQ(got[i].subscribe, c.want[i].subscribe) << c.name;
    }
  }
}

// A reply text as a reader writes it: lines ended by E3 (CR LF kept as they
// are), blank fill to whole blocks.
std::string ReplyText(std::string lines) {
  for (char& ch : lines)
    if (ch == '\n' && lines.find('\r') == std::string::npos) ch = '\xE3';
  lines.append((128 - lines.size() % 128) % 128, ' ');
  return lines;
}

TEST(ReplyKludges, FieldsGoIntoTheHeaderAndOnlyLongOnesStayInTheText) {
  const std::string longSubject = "A subject of sixty characters, far past the header's field";
  const std::string longTo = "somebody.with.a.long.name@example.org";
  struct Case {
    const char* name;
    std::string text;
    bool applies;
    std::string to, subject;  // the header's fields after it (trailing blanks removed)
    std::string wantText;     // the text after it, before the blank fill
  };
  const Case cases[] = {
      {"a long subject stays at the top", "Subject: " + longSubject + "\n\nBody\n", true, "SAM SYSOP",
       longSubject.substr(0, 25), "Subject: " + longSubject + "\n\nBody\n"},
      {"a short subject only fixes the header", "Subject: Short and sweet\n\nBody\n", true, "SAM SYSOP",
       "Short and sweet", "Body\n"},
      {"the header's addressee in capitals stays when the line says the same", "To: Sam Sysop\n\nBody\n", true,
       "SAM SYSOP", "Re: your note", "Body\n"},
      {"a long addressee stays, a spoofed From goes",
       "To: " + longTo + "\nFrom: The Real Sysop\nSubject: " + longSubject + "\n\nBody\n", true, longTo.substr(0, 25),
       longSubject.substr(0, 25), "To: " + longTo + "\nSubject: " + longSubject + "\n\nBody\n"},
      {"the caller's own From goes too (never longer than the field)", "From: john caller\n\nBody\n", true, "SAM SYSOP",
       "Re: your note", "Body\n"},
      {"the word in lower case, blanks around the value", "subject:    " + longSubject + "   \n\nBody\n", true,
       "SAM SYSOP", longSubject.substr(0, 25), "subject:    " + longSubject + "   \n\nBody\n"},
      {"CR LF endings", "Subject: Short one\r\n\r\nBody\r\n", true, "SAM SYSOP", "Short one", "Body\r\n"},
      {"a missing blank line: ordinary text", "Subject: Short one\nBody\n", false, "SAM SYSOP", "Re: your note",
       "Subject: Short one\nBody\n"},
      {"a repeated field: ordinary text", "To: A\nTo: B\n\nBody\n", false, "SAM SYSOP", "Re: your note",
       "To: A\nTo: B\n\nBody\n"},
      {"an empty field: ordinary text", "Subject:\n\nBody\n", false, "SAM SYSOP", "Re: your note",
       "Subject:\n\nBody\n"},
      {"a control character in a value: ordinary text", std::string("To: \0\0 Ann\n\nBody\n", 17), false, "SAM SYSOP",
       "Re: your note", std::string("To: \0\0 Ann\n\nBody\n", 17)},
      {"not at the very top: ordinary text", "\nSubject: Short one\n\nBody\n", false, "SAM SYSOP", "Re: your note",
       "\nSubject: Short one\n\nBody\n"},
      {"an unknown line among them: ordinary text", "Subject: Short one\nX-Mailer: me\n\nBody\n", false, "SAM SYSOP",
       "Re: your note", "Subject: Short one\nX-Mailer: me\n\nBody\n"},
      {"only kludges: no text at all", "Subject: Short one\n\n", true, "SAM SYSOP", "Short one", ""},
      {"a From line stacked behind a short To goes too (it would be the top)",
       "To: Ann\n\nFrom: The Real Sysop\n\nBody\n", true, "Ann", "Re: your note", "Body\n"},
      {"behind a long subject too", "Subject: " + longSubject + "\n\nFrom: The Real Sysop\n\nBody\n", true, "SAM SYSOP",
       longSubject.substr(0, 25), "Subject: " + longSubject + "\n\nBody\n"},
      {"stacked fields: the later one counts, a short one ends a long one's line",
       "Subject: " + longSubject + "\nTo: " + longTo + "\n\nSubject: Short one\n\nBody\n", true, longTo.substr(0, 25),
       "Short one", "To: " + longTo + "\n\nBody\n"},
  };
  for (const Case& c : cases) {
    ReplyHeader h;
    h.To = "SAM SYSOP                ";
    h.Subject = "Re: your note            ";
    std::string text = ReplyText(c.text);
    EXPECT_EQ(ApplyReplyKludges("JOHN CALLER              ", &h, &text), c.applies) << c.name;
    EXPECT_EQ(h.To.size(), 25u) << c.name;
    EXPECT_EQ(h.Subject.size(), 25u) << c.name;
    EXPECT_EQ(h.To.substr(0, h.To.find_last_not_of(' ') + 1), c.to) << c.name;
    EXPECT_EQ(h.Subject.substr(0, h.Subject.find_last_not_of(' ') + 1), c.subject) << c.name;
    EXPECT_EQ(text, ReplyText(c.wantText)) << c.name;
  }
}

}  // namespace
}  // namespace qln
