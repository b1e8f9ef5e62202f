// configmenu.cpp - the caller's configuration menu (menu command C).
//
// Shows the caller's packet settings and lets the caller toggle them, choose
// the archiver and the protocol, set every read pointer to the high or low
// message number, open the conference select screen, and move the pointers
// of the flagged conferences back to a date. Everything changes in memory and
// is stored with the user record when the caller leaves the door.
#include <string>

#include "common/daynum.h"
#include "common/msgbase.h"
#include "common/text.h"
#include "door/bbsdata/bbsconfig.h"
#include "door/bbsdata/userrec.h"
#include "door/door.h"
#include "door/download/download.h"
#include "door/serial/line.h"
#include "door/session/input.h"
#include "door/session/output.h"
#include "door/settings/settings.h"
#include "platform/dosfs.h"

namespace qln {

namespace {

std::string YesNo(bool flag) { return flag ? "Yes" : "No"; }

// Sets a conference's live pointer and its saved copy (this menu changes both).
void SetPointers(Door& d, int c, int32_t value) {
  d.t.Pointers(d.s.NetworkMode)[c] = value;
  d.t.SavedLastReadPointers[c] = value;
}

std::string ArchiverNameText(Door& d) {
  const int i = d.s.ArchiverIndex;
  if (i < 1 || i > int(d.s.Archivers.size())) return "";
  return d.s.Archivers[i - 1].ArchiverName.substr(0, 44);
}

std::string ProtocolNameText(Door& d) {
  const ProtocolDef* p = CurrentProtocolDef(d);
  return p ? p->Name.substr(0, 44) : "None";
}

// Draws the menu on both screens.
void ShowConfigurationMenu(Door& d) {
  SelectColour(d, Colour::White);
  ClearLocalRows(d, 1, 23, 0x0F, 5);
  std::string head = "\x0C";
  if (d.s.AnsiCursorControl)
    head += "\x1b[5;20H";
  else
    head += " \r\n \r\n \r\n \r\n \r\n" + std::string(20, ' ');
  SendRemote(d, head);
  ShowLine(d, "\r\n" + std::string(20, ' ') + "Quillon Configuration Menu\r\n");

  struct Entry {
    const char* key;
    const char* label;
    std::string value;
    bool hasValue;
  };
  const Entry entries[] = {
      {"1", "Receive NEW Bulletins       : ", YesNo(d.s.ReceiveBulletins), true},
      {"2", "Receive NEW Files List      : ", YesNo(d.s.ReceiveFilesList), true},
      {"3", "Receive Messages From You   : ", YesNo(d.s.ReceiveOwnMessages), true},
      {"4", "Receive ONLY Messages To You: ", YesNo(d.s.OnlyMessagesToYou), true},
      {"5", "Include Mail to 'ALL'       : ", YesNo(d.s.IncludeMailToAll), true},
      {"6", "Archive Format you now use  : ", ArchiverNameText(d), true},
      {"7", "Current Transfer Protocol   : ", ProtocolNameText(d), true},
      {"8", "Set Pointers to High or Low Message Number", "", false},
      {"9", "Set Conference Scans and Message Pointers", "", false},
      {"0", "Reset Hi-Msg Read Pointers to a specified date", "", false},
      {"Q", "QWKE Packets (Extended QWK) : ", YesNo(d.s.QwkePackets), true},
  };
  for (const Entry& e : entries) {
    ShowKeyLabel(d, e.key);
    SelectColour(d, Colour::Cyan);
    if (!e.hasValue) {
      ShowLine(d, e.label);
      continue;
    }
    Show(d, e.label);
    SelectColour(d, Colour::Yellow);
    ShowLine(d, e.value);
  }
}

// Key 6: choose an archiver by number.
void ChooseArchiver(Door& d) {
  SelectColour(d, Colour::Cyan);
  ShowLine(d, "\r\nSelect an archive format to use!\r\n");
  const int count = int(d.s.Archivers.size());
  for (int i = 1; i <= count; ++i) {
    SelectColour(d, Colour::Yellow);
    std::string label(1, '(');
    label += PlainNumber(i);
    label += ") ";
    Show(d, label);
    SelectColour(d, Colour::Magenta);
    ShowLine(d, d.s.Archivers[i - 1].ArchiverName);
  }
  SelectColour(d, Colour::Green);
  Show(d, "\r\nEnter of archive type to use (ENTER Aborts)? ");
  ReadAnswer(d, 2, false);
  if (d.s.SessionEnding || d.s.InputLine.empty()) return;
  const int64_t n = ParseNumber(d.s.InputLine);
  if (n >= 1 && n <= count) d.s.ArchiverIndex = int16_t(n);
}

// Key 8: every conference's pointers to its high or low message number.
void PointersHighOrLow(Door& d) {
  SelectColour(d, Colour::Cyan);
  ShowLine(d, "\r\nSet ALL high message read pointers to:");
  Show(d, "(H) High Message or (L) Low Message (H/L) (ENTER= Abort? ");
  ReadAnswer(d, 1, true);
  if (d.s.SessionEnding || d.s.InputLine.empty() || static_cast<unsigned char>(d.s.InputLine[0]) < 'H') return;
  const bool high = d.s.InputLine[0] == 'H';
  for (int c = 0; c < d.bbs.ConferenceCount && c < kMaxConferences; ++c) {
    ReadBaseHeader(d, c);
    SetPointers(d, c, high ? d.bbs.base.HighMessageNumber : d.bbs.base.LowMessageNumber);
  }
  SelectColour(d, Colour::White);
  ShowLine(d, std::string("\r\nAll message read pointers are now set to the ") + (high ? "high" : "low") +
                  " message number!");
  PressEnter(d);
}

// Key 9: the display choice, then the conference select screen.
void SelectScreenOptions(Door& d) {
  SelectColour(d, Colour::Cyan);
  ShowLine(d, "\r\nSelect an option for the conference display.");
  SelectColour(d, Colour::Green);
  ShowLine(d, "(1) Display All Conferences");
  ShowLine(d, "(2) Display Selected Conferences");
  ShowLine(d, "(3) Display UnSelected Conferences");
  SelectColour(d, Colour::Yellow);
  Show(d, "\r\nSelect (1,2,3,4)? ");
  ReadKeyAnswer(d, "1234\r", false, false);
  if (d.s.SessionEnding) return;
  const std::string& k = d.s.InputLine;
  d.set.DisplayMode = ConferenceDisplay::All;
  if (k == "2") d.set.DisplayMode = ConferenceDisplay::Flagged;
  if (k == "3") d.set.DisplayMode = ConferenceDisplay::Unflagged;
  ConferenceSelectScreen(d);
}

// The newest message of the open base dated on or before the date (yyyymmdd); 0 when none.
int32_t NewestMessageOnOrBefore(Door& d, int64_t date) {
  // The open base's last record, kept within the index's 32,767 numbers even for a damaged header.
  for (int32_t r = d.mb.LastRecord(); r >= 1; --r) {
    const int32_t block = d.mb.ReadIndexEntry(r);
    if (block < 1) continue;
    MessageHeader h;
    if (!d.mb.ReadMessageHeader(block, &h)) continue;
    const int64_t msgDate = FullDateFromMmddyy(h.Date());
    if (msgDate >= 0 && msgDate <= date) return h.Number();
  }
  return 0;
}

// Key 0: pointers of the flagged conferences back to a date typed as MMDDYY.
void PointersToDate(Door& d) {
  SelectColour(d, Colour::Green);
  ShowLine(d, "\r\nEnter a date to reset hi-msg read pointers in ALL flagged conferences to.");
  Show(d, "Enter date in (MMDDYY) format (ENTER Aborts)? ");
  ReadAnswer(d, 6, false);
  if (d.s.SessionEnding) return;
  const std::string answer = d.s.InputLine;
  if (answer.size() < 6) return;
  // YYMMDD from the answer; years below 80 are this century.
  const std::string yymmdd = answer.substr(4, 2) + answer.substr(0, 4);
  const int64_t date = FullDateFromYymmdd(yymmdd);
  const int64_t today = FullDateFromYymmdd(d.s.Today);
  const int month = int(date / 100 % 100), day = int(date % 100);
  if (date < 0 || date >= today || date < 19920101 || month < 1 || month > 12 || day < 1 || day > 31) {
    SelectColour(d, Colour::Red);
    ShowLine(d, "Invalid date format!  Must be in MMDDYY format ex: 120192");
    PressEnter(d);
    return;
  }
  SelectColour(d, Colour::Cyan);
  ShowLine(d, "Reset all flagged conference hi-mgs read pointers to the high message number");
  Show(d, "from ");
  ShowKeyLabel(d, answer.substr(0, 2) + "-" + answer.substr(2, 2) + "-" + answer.substr(4, 2));
  Show(d, ", Correct (Y,n)? ");
  ReadAnswer(d, 1, true);
  if (d.s.SessionEnding || d.s.InputLine == "N") return;

  for (int16_t c : d.t.ConferenceList) {
    if (!d.t.ConferenceFlagged[c]) continue;
    ReadBaseHeader(d, c);
    SelectColour(d, Colour::Green);
    Show(d, "Processing :" + PadRight(d.bbs.conf.Name, 25));
    const int32_t low = d.bbs.base.LowMessageNumber;
    int32_t found = 0;
    if (d.bbs.base.HighMessageNumber - low >= 2) {
      std::string error;
      if (d.mb.Open(*d.pf.fs, d.bbs.conf.MessageFile, &error)) found = NewestMessageOnOrBefore(d, date);
    }
    if (found > 0) {
      SetPointers(d, c, found);
      SelectColour(d, Colour::Yellow);
    } else {
      SetPointers(d, c, low);
      SelectColour(d, Colour::Red);
    }
    ShowLine(d, "Hi-Msg Read set to" + SignedText(found > 0 ? found : low));
  }
  d.mb.Close();
  PressEnter(d);
}

}  // namespace

void CallerConfigurationMenu(Door& d) {
  while (true) {
    ShowConfigurationMenu(d);
    DropTypeAhead(d);
    SelectColour(d, Colour::White);
    Show(d, "\r\nEnter your choice or <ENTER> to Return to Main? ");
    ReadKeyAnswer(d, "0123456789Q\r", false, true);
    if (d.s.SessionEnding) return;
    const std::string k = d.s.InputLine;
    if (k.size() != 1 || ((k[0] < '0' || k[0] > '9') && k[0] != 'Q')) return;
    switch (k[0]) {
      case '1':
        d.s.ReceiveBulletins = !d.s.ReceiveBulletins;
        break;
      case '2':
        d.s.ReceiveFilesList = !d.s.ReceiveFilesList;
        break;
      case '3':
        d.s.ReceiveOwnMessages = !d.s.ReceiveOwnMessages;
        break;
      case '4':
        d.s.OnlyMessagesToYou = !d.s.OnlyMessagesToYou;
        break;
      case '5':
        d.s.IncludeMailToAll = !d.s.IncludeMailToAll;
        break;
      case '6':
        ChooseArchiver(d);
        break;
      case '7':
        ChangeProtocol(d);
        break;
      case '8':
        PointersHighOrLow(d);
        break;
      case '9':
        SelectScreenOptions(d);
        break;
      case '0':
        PointersToDate(d);
        break;
      case 'Q':
        // The caller's own choice from now on, whatever the sysop's default.
        d.s.QwkePackets = !d.s.QwkePackets;
        d.s.QwkeChosen = true;
        break;
    }
    if (d.s.SessionEnding) return;
  }
}

}  // namespace qln
