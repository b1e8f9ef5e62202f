// selectscreen.cpp - the conference select screen: flags and read pointers.
//
// Pages of 15 rows in two columns over the caller's conference list; the
// caller toggles conferences by number or range, flags or unflags all, and
// sets or lowers a conference's read pointer. Changes act on the live tables
// only; they reach the user record when the caller leaves the door.
#include <algorithm>
#include <string>
#include <vector>

#include "common/text.h"
#include "door/bbsdata/bbsconfig.h"
#include "door/bbsdata/userrec.h"
#include "door/door.h"
#include "door/serial/line.h"
#include "door/session/input.h"
#include "door/session/output.h"
#include "door/settings/settings.h"

namespace qln {

namespace {

enum class PromptResult { Relist, Leave };

// The conferences the screen lists for the display mode, in list order.
std::vector<int16_t> DisplayedList(Door& d) {
  std::vector<int16_t> out;
  for (int16_t c : d.t.ConferenceList) {
    const bool flagged = d.t.ConferenceFlagged[c];
    if (d.set.DisplayMode == ConferenceDisplay::Flagged && !flagged) continue;
    if (d.set.DisplayMode == ConferenceDisplay::Unflagged && flagged) continue;
    out.push_back(c);
  }
  return out;
}

// One column entry: number, 13 characters of the name, pointer, flag.
void ShowEntry(Door& d, int16_t c, bool leftColumn) {
  LoadConferenceRecord(d, c);
  const bool net = d.s.NetworkMode;
  SelectColour(d, Colour::Red);
  Show(d, RightAlign(PlainNumber(c), 5) + "  ");
  SelectColour(d, Colour::Yellow);
  Show(d, PadRight(d.bbs.conf.Name, 13) + "  ");
  SelectColour(d, Colour::Magenta);
  Show(d, RightAlign(SignedText(d.t.Pointers(net)[c]), 7) + "  ");
  SelectColour(d, Colour::White);
  const bool flagged = d.t.ConferenceFlagged[c];
  if (leftColumn)
    Show(d, flagged ? "Yes        " : "No         ");
  else
    Show(d, flagged ? "Yes" : "No");
}

// Toggles every registered conference from a to b (inclusive) when a < b < N.
void ToggleRange(Door& d, const std::string& answer, size_t hyphen) {
  const int64_t a = ParseNumber(answer.substr(0, hyphen));
  const int64_t b = ParseNumber(answer.substr(hyphen + 1));
  if (a < 0 || b >= d.bbs.ConferenceCount || a >= b) return;
  for (int64_t c = a; c <= b; ++c)
    if (d.t.Registered[c]) d.t.ConferenceFlagged[c] = !d.t.ConferenceFlagged[c];
}

// U: unflag every conference after two confirmations.
void UnflagAll(Door& d) {
  SelectColour(d, Colour::Yellow);
  ShowLine(d, "");
  Show(d, "Unflag all Conferences? (Y/N)? ");
  ReadAnswer(d, 1, true);
  if (d.s.SessionEnding || d.s.InputLine != "Y") return;
  SelectColour(d, Colour::Red);
  Show(d, "Are you Sure? ");
  ReadAnswer(d, 1, true);
  if (d.s.SessionEnding || d.s.InputLine != "Y") return;
  for (int c = 0; c < d.bbs.ConferenceCount && c <= kMaxConferences; ++c) d.t.ConferenceFlagged[c] = false;
}

// Applies a pointer value v to conference n: a negative value lowers the
// pointer (not below 0); a typed number from 0 to the high number sets it.
void ApplyPointerValue(Door& d, int n, int64_t v, bool typedDigit) {
  int32_t& ptr = d.t.Pointers(d.s.NetworkMode)[n];
  if (v < 0) {
    const int64_t lowered = int64_t(ptr) + v;
    ptr = lowered > 0 ? int32_t(lowered) : 0;
  } else if (typedDigit && v <= d.bbs.base.HighMessageNumber) {
    ptr = int32_t(v);
  }
}

// A conference number, with or without a pointer value after a blank.
void ConferenceByNumber(Door& d, const std::string& answer, const std::vector<int16_t>& list) {
  const int64_t n = ParseNumber(answer);
  // The highest number of the list (in network mode it is in configuration order).
  if (n < 0 || list.empty() || n > *std::max_element(list.begin(), list.end())) return;
  ReadBaseHeader(d, int(n));
  if (!d.t.Registered[n]) return;
  // The digits of the number, then an optional " value" part.
  size_t i = 0;
  while (i < answer.size() && answer[i] == ' ') ++i;
  if (i < answer.size() && (answer[i] == '+' || answer[i] == '-')) ++i;
  while (i < answer.size() && answer[i] >= '0' && answer[i] <= '9') ++i;
  const size_t blank = answer.find(' ', i);
  const bool hasValue = blank != std::string::npos;
  if (!hasValue) d.t.ConferenceFlagged[n] = !d.t.ConferenceFlagged[n];

  if (!d.t.ConferenceFlagged[n]) {
    SelectColour(d, Colour::Green);
    ShowLine(d, "");
    Show(d, TrimRight(d.bbs.conf.Name));
    SelectColour(d, Colour::Yellow);
    Show(d, " (" + PlainNumber(n) + ") ");
    SelectColour(d, Colour::Green);
    ShowLine(d, "is now Unflagged!");
    PressEnter(d);
    return;
  }
  if (hasValue) {
    ApplyPointerValue(d, int(n), ParseNumber(answer.substr(blank)), true);
    return;
  }
  const int32_t ptr = d.t.Pointers(d.s.NetworkMode)[n];
  auto field = [&](const std::string& label, const std::string& value) {
    SelectColour(d, Colour::Yellow);
    Show(d, label);
    SelectColour(d, Colour::Green);
    ShowLine(d, value);
  };
  field(" Flagged Conference: ", PadRight(d.bbs.conf.Name, 25));
  field("High Message Number:", SignedText(d.bbs.base.HighMessageNumber));
  field("Low Message Number :", SignedText(d.bbs.base.LowMessageNumber));
  field("  Last Read Pointer:", SignedText(ptr));
  SelectColour(d, Colour::White);
  ShowLine(d, "");
  ShowLine(d, "Enter High Msg Read #, (R)edislay Conferences, -#### lowers Hi-Msg Pointer");
  SelectColour(d, Colour::Green);
  Show(d, d.s.CallerFirstName + ", your choice (ENTER)=Quit? ");
  ReadAnswer(d, 7, true);
  if (d.s.SessionEnding) return;
  const std::string& value = d.s.InputLine;
  const bool typedDigit = !value.empty() && value[0] >= '0' && value[0] <= '9';
  ApplyPointerValue(d, int(n), ParseNumber(value), typedDigit);
}

// The prompt under a page; acts on the answer.
PromptResult SelectPrompt(Door& d, const std::vector<int16_t>& list) {
  DropTypeAhead(d);
  SelectColour(d, Colour::Cyan);
  ShowLine(d, "");
  ShowLine(d, "'Yes' indicates a Conference is Flagged.  'No'= NOT Flagged");
  SelectColour(d, Colour::White);
  ShowLine(d, "Conference Number to Flag/Unflag, (#-#), (F)lag ALL,");
  Show(d, "(U)nflag ALL, (D)one, or [ENTER] = Relist? ");
  ReadAnswer(d, 8, true);
  if (d.s.SessionEnding) return PromptResult::Leave;
  const std::string answer = d.s.InputLine;

  // A range "a-b": a hyphen after the first position with no blank before it
  // (so "12 -50", a conference and a negative value, is not a range).
  const size_t hyphen = answer.find('-', 1);
  if (!answer.empty() && hyphen != std::string::npos && answer.find(' ') > hyphen) {
    ToggleRange(d, answer, hyphen);
    return PromptResult::Relist;
  }
  if (answer.empty()) return PromptResult::Relist;
  if (answer == "D" || answer == "Q") return PromptResult::Leave;
  if (answer == "U") {
    UnflagAll(d);
  } else if (answer == "F") {
    ShowLine(d, "");
    ShowLine(d, "All Conferences are being flagged!:");
    for (int16_t c : list) d.t.ConferenceFlagged[c] = true;
  } else if (static_cast<unsigned char>(answer[0]) <= '9') {
    ConferenceByNumber(d, answer, list);
  }
  return d.s.SessionEnding ? PromptResult::Leave : PromptResult::Relist;
}

}  // namespace

void ConferenceSelectScreen(Door& d) {
  DrawStatusLine(d);
  SelectColour(d, Colour::Green);
  ShowLine(d, "");
  ShowLine(d, "Scanning Conferences...");
  const std::vector<int16_t> list = DisplayedList(d);
  if (list.empty()) return;
  const int n = int(list.size());
  const int pages = (n - 1) / 30 + 1;
  int page = 1;
  while (true) {
    const int first = (page - 1) * 30;
    SelectColour(d, Colour::Cyan);
    ShowLine(d, "");
    ShowLine(d, "");
    ShowLine(d, "Page" + SignedText(page) + " of" + SignedText(pages) + "              Conference Select Screen");
    SelectColour(d, Colour::Yellow);
    ShowLine(d, " Num   Conference     Last Rd  Flag        Num   Conference     Last Rd  Flag");
    SelectColour(d, Colour::White);
    ShowLine(d, std::string(78, '-'));

    int rows = 0;
    bool aborted = false;
    while (rows < 15 && first + rows < n) {
      const int left = first + rows;
      const int right = left + 15;
      ShowEntry(d, list[left], true);
      if (right < n && right < first + 30) ShowEntry(d, list[right], false);
      ShowLine(d, "");
      ++rows;
      if (d.s.SessionEnding) return;
      if (AbortKeyPressed(d)) {
        aborted = true;
        break;
      }
    }
    if (aborted || rows == 15) {
      if (SelectPrompt(d, list) == PromptResult::Leave) return;
      if (aborted) {
        page = page < pages ? page + 1 : 1;
        continue;
      }
    }
    if (first + 30 >= n) {
      SelectColour(d, Colour::White);
      ShowLine(d, std::string(78, '-'));
      if (SelectPrompt(d, list) == PromptResult::Leave) return;
      page = 1;
      continue;
    }
    page = page < pages ? page + 1 : 1;
  }
}

}  // namespace qln
