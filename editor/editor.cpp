// editor.cpp - qlncfg: start-up, main menu, the five screens, help and saving.
#include "editor/editor.h"

#include <algorithm>
#include <cstdio>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dosfile.h"
#include "platform/dosfs.h"
#include "platform/keyboard.h"
#include "platform/replace.h"
#include "platform/waiter.h"

namespace qln {
namespace {

// Code page 437 bytes used in the texts.
constexpr char kUp = '\x18', kDown = '\x19';
const std::string kArrows = std::string(1, kUp) + " " + kDown;
const std::string kF1Tag = "\xB5 Press F1 for Help \xC6";
const std::string kFieldHint = kArrows + " Keys or Enter to Move  -  ESC=Main Menu  -  ALT-R=Restore FIeld";
const std::string kNetHint = kArrows + " Keys to Change Conference  -  ESC=Main Menu  -  ALT-R=Restore Field";

constexpr uint8_t kWhiteOnBlack = 0x0F, kGreyOnBlack = 0x07;
constexpr uint8_t kLightCyan = 0x0B, kYellow = 0x0E, kLightRed = 0x0C, kLightGreen = 0x0A;

enum class Rule { None, YesNo, Directory };

// One field of a screen.
struct FieldSpec {
  int row;
  std::string label;
  std::string* value;
  int col, length;
  bool upper;
  Rule rule;
  int topic;
};

// The attributes of the colour or the monochrome scheme.
CfgColours ColourScheme(bool mono) {
  if (mono) return {0x70, 0x0A, 0x0B, 0x09, 0x70, 0x70, 0x70, 0x70, 0x07};
  return {0x4E, 0x0A, 0x0B, 0x09, 0x1E, 0x78, 0x3E, 0x74, 0x0A};
}

// Column at which a text is centred on the screen.
int CentreCol(size_t len) { return (80 - int(len)) / 2 + 1; }

// The program's name on row 2.
void Banner(CfgEditor& ed) { PrintAt(ed.tk, "Quillon Configuration Program v2.00", 2, 22, kLightCyan); }

// "Press a Key..." two rows below the cursor, a key, then rows 4 to 24 cleared.
void PressAKey(CfgEditor& ed) {
  Console& con = ed.tk.con;
  con.SetCursor(std::min(con.CursorRow() + 2, 25), 33);
  con.WriteDevice("\x1b[1;31mPress a Key...");
  WaitKey(ed.tk);
  ClearWindow(ed.tk, 4, 2, 24, 79, kGreyOnBlack);
}

// Clears the screen, draws the frame, the F1 tag, the title and the hint.
void ScreenFrame(CfgEditor& ed, std::string_view title, int titleCol, const std::string& hint) {
  Toolkit& tk = ed.tk;
  ClearWindow(tk, 1, 1, 25, 80, kGreyOnBlack);
  DrawBox(tk, 1, 1, 25, 80, 3, ed.col.frame);
  PrintAt(tk, kF1Tag, 25, 30, ed.col.helpTag);
  ed.advance = false;
  PrintAt(tk, title, 2, titleCol, ed.col.title);
  ClearWindow(tk, 24, 2, 24, 78, kGreyOnBlack);
  PrintAt(tk, hint, 24, CentreCol(hint.size()), ed.col.edit);
}

// Labels at column 3 and the values at their fields' columns.
void ShowFields(CfgEditor& ed, const std::vector<FieldSpec>& fields) {
  for (const FieldSpec& f : fields) {
    PrintAt(ed.tk, f.label, f.row, 3, ed.col.label);
    PrintAt(ed.tk, PadRight(*f.value, size_t(f.length)), f.row, f.col, ed.col.value);
  }
}

// Makes a valid directory current, or creates it (with its parents).
void UseDirectory(CfgEditor& ed, const std::string& dir) {
  DosFs& fs = ed.fs;
  if (fs.ChangeDrive(UpperChar(dir[0])) && fs.ChangeDir(dir)) return;
  Toolkit& tk = ed.tk;
  const auto row = SaveScreenRegion(tk, 12, 1, 12, 80);
  PrintAt(tk, dir + " Created!", 12, 15, ed.col.edit);
  PlayTune(tk, 6);
  WaitTicks(tk, 27);
  bool made = fs.MakeDirs(dir) || fs.IsDirectory(dir);
  if (!made) {
    ClearWindow(tk, 12, 2, 12, 79, kGreyOnBlack);
    PrintAt(tk, dir + " could not be created!", 12, 15, ed.col.edit);
    PlayTune(tk, 6);
    WaitTicks(tk, 27);
  }
  RestoreScreenRegion(tk, 12, 1, 12, 80, row);
}

// The three tones of a refused value; keys typed ahead are dropped.
void WarningTones(CfgEditor& ed) {
  Sound(ed.tk, 250, 2);
  Sound(ed.tk, 325, 4);
  Sound(ed.tk, 100, 2);
  FlushKeys(ed.tk);
}

// The field-edit step: edits one value, checks it, and returns the ending key.
int EditStep(CfgEditor& ed, std::string& value, int row, int col, int maxLen, int topic, bool upper, Rule rule) {
  Toolkit& tk = ed.tk;
  for (;;) {
    std::string v = TrimRight(value);
    if (v.size() > 4 && v.back() == '\\') v.pop_back();
    const int width = maxLen;
    v = PadRight(v, size_t(width));  // a value never reaches past its field
    int length = 0, key = 0;
    EditField(tk, v, length, key, false, upper, ed.col.edit, ed.col.edit, row, col);
    PaintAttribute(tk, row, col, row, col + width, ed.col.value);
    while (key == key::kF1) {
      const Console::Snapshot screen = tk.con.Save();
      CfgShowHelp(ed, topic);
      tk.con.Restore(screen);
      key = 1;
      EditField(tk, v, length, key, false, upper, ed.col.edit, ed.col.edit, row, col);
      PaintAttribute(tk, row, col, row, col + width, ed.col.value);
    }
    v = TrimRight(v);
    if (rule == Rule::YesNo && (v.empty() || (v[0] != 'Y' && v[0] != 'N'))) {
      WarningTones(ed);
      value.assign(1, 'Y');
      continue;
    }
    if (!v.empty() && v.back() == '\\') v.pop_back();
    value = v;
    if (rule == Rule::Directory) {
      if (v.size() < 5 || v[1] != ':') {
        const Console::Snapshot screen = tk.con.Save();
        ClearWindow(tk, 9, 2, 23, 79, kGreyOnBlack);
        const std::string l1 = "This Directory (" + v + ") MUST be at least 5 characters in length!";
        const std::string l2 = "The directory name MUST be in the format 'C:\\DIRPATH'";
        if (l1.size() <= 78) {
          PrintAt(tk, l1, 10, CentreCol(l1.size()), ed.col.edit);
        } else {
          // Too wide for the frame: the value on a line of its own.
          const std::string a = "This Directory (" + v + ")", b = "MUST be at least 5 characters in length!";
          PrintAt(tk, a, 10, CentreCol(a.size()), ed.col.edit);
          PrintAt(tk, b, 11, CentreCol(b.size()), ed.col.edit);
        }
        PrintAt(tk, l2, 12, CentreCol(l2.size()), ed.col.edit);
        PlayTune(tk, 6);
        tk.con.SetCursor(13, 1);
        PressAKey(ed);
        tk.con.Restore(screen);
        continue;
      }
      UseDirectory(ed, v);
    }
    if (key == key::kPgUp || key == key::kPgDn) {
      if (key == key::kPgUp) ed.menuEntry = ed.menuEntry - 2 < 0 ? 3 : ed.menuEntry - 2;
      ed.advance = true;
    }
    return key;
  }
}

// Edits the fields of a screen in a cycle until ESC, PgUp or PgDn.
void EditFields(CfgEditor& ed, std::vector<FieldSpec>& fields) {
  size_t i = 0;
  for (;;) {
    FieldSpec& f = fields[i];
    const Rule rule = f.rule;
    const int key = EditStep(ed, *f.value, f.row, f.col, f.length, f.topic, f.upper, rule);
    if (key == key::kEsc || ed.advance) return;
    if (key == key::kUp)
      i = i == 0 ? fields.size() - 1 : i - 1;
    else
      i = (i + 1) % fields.size();
  }
}

// A screen of fields: frame, labels and values, then the edit cycle.
void FieldScreen(CfgEditor& ed, std::string_view title, int titleCol, std::vector<FieldSpec> fields) {
  ScreenFrame(ed, title, titleCol, kFieldHint);
  ShowFields(ed, fields);
  EditFields(ed, fields);
}

// The fields of a screen, in edit order: 1 General Information #1, 2 General
// Information #2, 3 Archiver Definitions, 4 Files and Directories, 5 the
// network screen's net id. The screens and the loading checks share them.
std::vector<FieldSpec> ScreenFields(CfgEditor& ed, int entry) {
  DoorConfig& c = ed.cfg;
  const Rule y = Rule::YesNo, d = Rule::Directory, n = Rule::None;
  const std::string m = "Baud Users can D/L ";
  switch (entry) {
    case 1:
      return {{4, "Your bbs' Net ID (8 Chars Max) : ", &c.BbsNetId, 36, 8, true, n, 1},
              {5, "Name of your bbs               : ", &c.BbsName, 36, 42, false, n, 2},
              {7, "Your First and Last Names      : ", &c.SysopName, 36, 25, false, n, 3},
              {8, "Your Hub's First and Last Names: ", &c.HubName, 36, 25, false, n, 36},
              {9, "City/State your bbs is located : ", &c.BbsLocation, 36, 30, false, n, 4},
              {10, "Phone number of your bbs       : ", &c.BbsPhone, 36, 18, true, n, 5},
              {13, "Node # this CFG file is for    : ", &c.NodeNumber, 36, 2, true, n, 7},
              {15, "Swap Quillon to XMS/EMS/Disk  : ", &c.SwapOnShell, 36, 1, true, y, 8},
              {16, "Allow new files scanning       : ", &c.NewFilesScan, 36, 1, true, y, 9},
              {17, "Update mail waiting pointers   : ", &c.UpdateMailWaiting, 36, 1, true, y, 10},
              {19, "Your Tagline  : ", &c.SysopTagline, 19, 55, false, n, 11},
              {21, "Hub's Tagline : ", &c.HubTagline, 19, 55, false, n, 12}};
    case 2:
      return {{4, "# Messages 300 " + m + "         : ", &c.MaxMessages300, 48, 5, true, n, 13},
              {5, "# Messages 1200 " + m + "        : ", &c.MaxMessages1200, 48, 5, true, n, 14},
              {6, "# Messages 2400 " + m + "        : ", &c.MaxMessages2400, 48, 5, true, n, 15},
              {7, "# Messages 4800 " + m + "        : ", &c.MaxMessages4800, 48, 5, true, n, 16},
              {8, "# Messages 9600 " + m + "        : ", &c.MaxMessages9600, 48, 5, true, n, 17},
              {9, "# Messages 12000 and up " + m + ": ", &c.MaxMessages12000, 48, 5, true, n, 18},
              {11, "Serial Port Base Address (if Serial Port 3 or 4 is used): ", &c.SerialPortBase, 61, 6, true, n, 19},
              {12, "IRQ Number to use (if Serial Port 3 or 4 is used)       : ", &c.SerialPortIrq, 61, 3, true, n, 20},
              {14, "Perform CRC-32 Duplicate checking on Incoming Messages  : ", &c.CrcDupCheck, 61, 1, true, y, 21},
              {16, "QWKE Packets for Callers who have not chosen            : ", &c.QwkePackets, 61, 1, true, y, 37}};
    case 3: {
      std::vector<FieldSpec> fields;
      for (int slot = 0; slot < kMaxArchivers; ++slot) {
        const int row = 4 + 4 * slot;
        ArchiverDef& a = ed.slots[size_t(slot)];
        fields.push_back({row, slot == 0 ? "Archiver Name         : PKZIP" : "Archiver Name         : ",
                          &a.ArchiverName, 27, 40, false, n, 31});
        fields.push_back({row + 1, "Extract Files Command : ", &a.ExtractCommand, 27, 40, false, n, 32});
        fields.push_back({row + 2, "Make Archive Command  : ", &a.MakeCommand, 27, 40, false, n, 33});
      }
      return fields;
    }
    case 4:
      return {{4, "Main BBS Subdirectory Name     : ", &c.BbsDir, 36, 40, true, d, 22},
              {5, "BBS Node Subdirectory Name     : ", &c.NodeDir, 36, 40, true, d, 23},
              {6, "Work Directory for Quillon    : ", &c.WorkDir, 36, 40, true, d, 24},
              {7, "DIR to Copy QWK packets into   : ", &c.QwkDir, 36, 40, true, d, 25},
              {8, "DIR to Copy REP packets from   : ", &c.RepDir, 36, 40, true, d, 26},
              {10, "Path/Name of Protocol Data File: ", &c.ProtocolDataFile, 36, 40, true, n, 27},
              {11, "HELLO File for QWK Packets     : ", &c.HelloFile, 36, 40, true, n, 28},
              {12, "NEWS File for QWK Packets      : ", &c.NewsFile, 36, 40, true, n, 29},
              {13, "GOODBYE File for QWK Packets   : ", &c.GoodbyeFile, 36, 40, true, n, 30}};
    case 5:
      return {{4, "Net ID to use (8 Chars Max) : ", &c.NetworkNetId, 33, 8, true, n, 34}};
    default:
      return {};
  }
}

// The screens of the menu entries with fields only.
void FieldsScreen(CfgEditor& ed, int entry) {
  static const std::pair<const char*, int> kTitles[] = {{"General Information #1", 29},
                                                        {"General Information #2", 29},
                                                        {"Archiver Definitions", 30},
                                                        {"Files and Directories", 30}};
  const auto& [title, col] = kTitles[entry - 1];
  FieldScreen(ed, title, col, ScreenFields(ed, entry));
}

// The name of a field's setting for messages: its label up to the colon; an
// archiver's with its slot number.
std::string FieldName(const FieldSpec& f, int entry) {
  std::string name = TrimRight(f.label.substr(0, f.label.find(':')));
  if (entry == 3) name += " of archiver " + std::to_string((f.row - 4) / 4 + 1);
  return name;
}

// Loaded values as their fields can hold them: control characters (which the
// keys cannot type and which could end the file early for its readers) are
// dropped, and a value wider than its field is cut to the field's length, so no
// part of a value lies where no key reaches it. Each change is a warning.
void FitLoadedValues(CfgEditor& ed) {
  for (int entry = 1; entry <= 5; ++entry) {
    for (const FieldSpec& f : ScreenFields(ed, entry)) {
      std::string& v = *f.value;
      std::string clean;
      for (char ch : v)
        if (uint8_t(ch) >= 32) clean.push_back(ch);
      if (clean.size() != v.size()) {
        ed.load.warnings.push_back(FieldName(f, entry) + ": control characters dropped");
        v = clean;
      }
      if (v.size() > size_t(f.length)) {
        if (TrimRight(v).size() > size_t(f.length))
          ed.load.warnings.push_back(FieldName(f, entry) + ": " + std::to_string(TrimRight(v).size()) +
                                     " characters, cut to the field's " + std::to_string(f.length));
        v.resize(size_t(f.length));
      }
    }
  }
}

// Line 10, the QWKE default, as its Y/N field holds it. A file from before the
// setting has an empty line there (or a text of its own, which the reader
// warned of): N, as the door reads it, unless the text starts with Y.
void FitQwkeDefault(CfgEditor& ed) { ed.cfg.QwkePackets = QwkeDefaultOn(ed.cfg) ? "Y" : "N"; }

// The host conference number typed: the digits (blanks skipped) up to the
// first other character, or -1 when the text does not start with a digit.
int HostNumber(const std::string& v) {
  if (v.empty() || v[0] < '0' || v[0] > '9') return -1;
  int n = 0;
  for (char ch : v) {
    if (ch == ' ') continue;
    if (ch < '0' || ch > '9') break;
    n = n * 10 + (ch - '0');
  }
  return n;
}

// The conference names from NodeDir\QLCONF.@@@ (500-byte records, name at 42).
void ReadConferenceList(CfgEditor& ed) {
  ed.conferenceNames.clear();
  DosFile f;
  if (!f.Open(ed.fs, ed.cfg.NodeDir + "\\QLCONF.@@@", DosOpenMode::Read, true)) return;
  const int64_t len = f.Length();
  const int64_t count = std::min<int64_t>(len < 0 ? 0 : len / 500, kTranslationSize);
  for (int64_t k = 0; k < count; ++k) {
    std::string name = f.ReadAt(k * 500 + 42, 25);
    name.resize(25, ' ');
    ed.conferenceNames.push_back(name);
  }
}

// Screen E: the network id and the conference translation list.
void NetworkDefinitions(CfgEditor& ed) {
  Toolkit& tk = ed.tk;
  ScreenFrame(ed, "NetWork Definitions", 30, kNetHint);
  const std::vector<FieldSpec> net = ScreenFields(ed, 5);
  ShowFields(ed, net);
  const FieldSpec& f = net[0];
  const int key = EditStep(ed, *f.value, f.row, f.col, f.length, f.topic, f.upper, f.rule);
  ed.cfg.NetworkNetId = TrimRight(ed.cfg.NetworkNetId);
  if (key == key::kEsc || ed.advance || ed.cfg.NetworkNetId.empty()) return;

  const uint8_t yellowOnBlue = 0x1E;
  const char* intro[] = {"Now you select the conferences to export/import.  Given the name of your ",
                         "conference, enter the number of the Host's or Node's conference it is to ",
                         "coincide with.  Leave a conference translation BLANK if the conference is",
                         "not to be exported or imported."};
  for (int i = 0; i < 4; ++i) PrintAt(tk, PadRight(intro[i], 73), 6 + i, 4, yellowOnBlue);
  DrawBox(tk, 11, 9, 15, 70, 3, ed.col.frame);
  PrintAt(tk, "My Conf#", 12, 10, kYellow);
  PrintAt(tk, "My Conference Name ", 12, 20, kYellow);
  PrintAt(tk, "Host/Node Conf#", 12, 55, kYellow);
  PrintAt(tk, std::string(60, '-'), 13, 10, kLightGreen);

  // Read now, so a node directory typed in this run brings its conferences.
  ReadConferenceList(ed);
  const int count = int(ed.conferenceNames.size());
  if (count == 0) {
    // Inside the frame, below the list box, and "Press a Key..." above the hint line.
    PrintAt(tk, "No conferences", 14, 10, ed.col.edit);
    const std::string nodeDir = TrimRight(ed.cfg.NodeDir);
    if (nodeDir.empty()) {
      PrintAt(tk, "The BBS Node Subdirectory is not set (Files and Directories):", 17, 3, ed.col.edit);
      PrintAt(tk, "its conference file QLCONF.@@@ names the conferences.", 18, 3, ed.col.edit);
    } else {
      PrintAt(tk, "The conference file could not be read:", 17, 3, ed.col.edit);
      PrintAt(tk, nodeDir.substr(0, 60) + "\\QLCONF.@@@", 18, 3, ed.col.edit);
    }
    tk.con.SetCursor(18, 1);
    PressAKey(ed);
    return;
  }
  int i = 0;
  for (;;) {
    ClearWindow(tk, 14, 10, 14, 69, kGreyOnBlack);
    PrintAt(tk, PlainNumber(i), 14, 11, ed.col.confNumber);
    PrintAt(tk, TrimRight(ed.conferenceNames[size_t(i)]), 14, 20, ed.col.hint);
    std::string v = ed.translation[size_t(i)] == -1 ? std::string() : PlainNumber(ed.translation[size_t(i)]);
    const int k = EditStep(ed, v, 14, 55, 4, 35, true, Rule::None);
    const int host = HostNumber(v);
    if (host > kMaxHostConference) {
      // A conference number the door cannot hold: edit it again, here.
      WarningTones(ed);
      ed.advance = false;
      ed.menuEntry = 5;
      continue;
    }
    ed.translation[size_t(i)] = host;
    if (k == key::kEsc || ed.advance) return;
    if (k == key::kUp)
      i = i == 0 ? count - 1 : i - 1;
    else
      i = (i + 1) % count;
  }
}

// A text cut into lines of at most width characters, at blanks where it has them.
std::vector<std::string> WrapText(const std::string& text, size_t width) {
  std::vector<std::string> out;
  std::string rest = text;
  while (rest.size() > width) {
    size_t cut = rest.rfind(' ', width);
    if (cut == std::string::npos || cut < width / 2) cut = width;
    out.push_back(TrimRight(rest.substr(0, cut)));
    rest = TrimLeft(rest.substr(cut));
  }
  out.push_back(rest);
  return out;
}

// A message from column 1 of row on, wrapped at the screen's width; the rows it took.
int PrintWrapped(CfgEditor& ed, const std::string& text, int row, uint8_t attr) {
  const std::vector<std::string> lines = WrapText(text, 80);
  for (size_t i = 0; i < lines.size() && row + int(i) <= 25; ++i) PrintAt(ed.tk, lines[i], row + int(i), 1, attr);
  return int(lines.size());
}

// A damaged or hand-edited file, a file that cannot be saved and a missing
// drive map: said before the sysop edits anything. Long lines wrap; what does not fit is counted.
void ShowLoadProblems(CfgEditor& ed) {
  std::vector<std::pair<std::string, std::vector<std::string>>> parts;
  std::vector<std::string> changes;
  if (!ed.load.ok && !ed.load.missing) changes.push_back(ed.load.error);
  for (const std::string& w : ed.load.warnings) changes.push_back(w);
  if (!changes.empty()) parts.push_back({"The configuration file was read with these changes:", changes});
  if (!ed.saveProblem.empty()) parts.push_back({"Changes made now cannot be saved:", {ed.saveProblem}});
  if (!ed.mapNote.empty()) parts.push_back({"QUILON_DRIVES is not set:", {ed.mapNote}});
  if (parts.empty()) return;
  Toolkit& tk = ed.tk;
  constexpr int kLastRow = 21;
  int row = 11;
  size_t hidden = 0;
  for (const auto& [heading, lines] : parts) {
    if (row > kLastRow) {
      hidden += lines.size();
      continue;
    }
    PrintAt(tk, heading, row++, 1, kLightRed);
    for (const std::string& l : lines) {
      const std::vector<std::string> wrapped = WrapText(l, 76);
      if (row + int(wrapped.size()) - 1 > kLastRow) {
        ++hidden;
        continue;
      }
      for (size_t k = 0; k < wrapped.size(); ++k) PrintAt(tk, (k == 0 ? "  " : "    ") + wrapped[k], row++, 1, kYellow);
    }
  }
  if (hidden > 0) PrintAt(tk, "  ... and " + std::to_string(hidden) + " more", row++, 1, kYellow);
  tk.con.SetCursor(row, 1);
  PressAKey(ed);
}

}  // namespace

// The three usage lines in their colours.
std::string CfgUsageText(bool tooMany) {
  return std::string(tooMany ? "\x1b[0;30;47m\x1b[17COnly one configuration file name may be given!\x1b[0m\r\n\r\n"
                             : "\x1b[0;30;47m\x1b[21CNo configuration file name specified!\x1b[0m\r\n\r\n") +
         "\x1b[1;36;40m\x1b[20CProper Syntax: QLNCFG <CONFIG FILE NAME>\x1b[0m\r\n\r\n"
         "\x1b[1;33;40m\x1b[16CSample command to start QlnCfg: \x1b[1;32;40mQLNCFG QUILON.CFG\x1b[0m\r\n\r\n";
}

// The tones after the usage lines; hz 0 is a pause.
const std::vector<ToolkitNote>& CfgUsageTune() {
  static const std::vector<ToolkitNote> tune = {{100, 2}, {80, 2}, {70, 2}, {60, 1}, {50, 1},
                                                {40, 1},  {0, 20}, {80, 2}, {0, 1},  {50, 3}};
  return tune;
}

// The usage screen or plain lines, and the tune as bells on a terminal.
void CfgShowUsage(std::FILE* out, bool terminal, bool tooMany, Clock& clock) {
  if (!terminal) {
    std::fputs(tooMany ? "Only one configuration file name may be given!\n" : "No configuration file name specified!\n",
               out);
    std::fputs("Proper Syntax: QLNCFG <CONFIG FILE NAME>\nSample command to start QlnCfg: QLNCFG QUILON.CFG\n", out);
    return;
  }
  // White on black, the screen cleared, the banner on row 2 and the lines from
  // row 5; the cursor stays below them, where the shell's prompt then comes.
  std::fputs("\x1b[0;1;37;40m\x1b[2J\x1b[2;22H\x1b[1;36mQuillon Configuration Program v2.00\x1b[0m\x1b[5;1H", out);
  std::fputs(CfgUsageText(tooMany).c_str(), out);
  std::fflush(out);
  for (const ToolkitNote& n : CfgUsageTune()) {
    if (n.hz >= 37) {
      std::fputs("\a", out);
      std::fflush(out);
    }
    clock.SleepMs(n.ticks * 55);
  }
}

// The help box with a topic (or "No Help Available"); ESC leaves it.
void CfgShowHelp(CfgEditor& ed, int topic) {
  Toolkit& tk = ed.tk;
  const ToolkitCursor cursor = SaveCursor(tk);
  ClearWindow(tk, 1, 1, 25, 80, kGreyOnBlack);
  const bool mono = ed.mono;
  DrawBox(tk, 4, 5, 22, 74, 2, mono ? 0x07 : 0x1E);
  PaintAttribute(tk, 5, 6, 21, 73, mono ? 0x0F : 0x31);
  PrintAt(tk, " Quillon Configuration Help ", 4, 26, mono ? 0x07 : 0x79);
  PrintAt(tk, "\xB5", 4, 25, 0x3E);
  PrintAt(tk, "\xC6", 4, 55, 0x3E);
  PrintAt(tk, "\xB5 ESC to Quit Help \xC6", 22, 30, mono ? 0x0F : 0x4F);
  CfgHelpTopic t = ed.helpOpen ? ReadHelpTopic(ed.help, topic) : CfgHelpTopic{};
  if (!t.found) {
    t.title = "No Help Available";
    t.lines = {"There is no help for this field (topic " + std::to_string(topic) + ").",
               ed.helpOpen ? "The help files do not hold this topic."
                           : "The help files qlncfg.ndx and qlncfg.hlp were not found."};
  }
  PrintAt(tk, t.title, 6, (80 - int(t.title.size())) / 2, mono ? 0x07 : 0x4E);
  for (size_t i = 0; i < t.lines.size() && i < size_t(kHelpMaxLines); ++i)
    PrintAt(tk, t.lines[i], 8 + int(i), 10, mono ? 0x0F : 0x31);
  tk.con.ShowCursor(false);
  while (WaitKey(tk) != key::kEsc) {
  }
  RestoreCursor(tk, cursor);
}

// Loads the file, the conference list and the help files.
void CfgStartUp(CfgEditor& ed, std::string_view name) {
  // The name is fixed to a host path now: the directory checks change the
  // current directory, and the file must be saved where it was loaded from.
  const DosResolved where = ed.fs.Resolve(name);
  ed.configName = where.ok ? where.hostPath : std::string(name);
  ed.nameError = where.ok ? std::string() : where.error;
  ed.startDrive = ed.fs.CurrentDrive();
  ed.startDir = ed.startDrive ? ed.fs.CurrentDir(ed.startDrive) : std::string();
  ed.translation.fill(-1);
  ed.load = LoadConfig(ed.fs, ed.configName, ConfigReader::Editor, &ed.cfg);
  for (size_t i = 0; i < ed.cfg.archivers.size() && i < ed.slots.size(); ++i) ed.slots[i] = ed.cfg.archivers[i];
  ed.translation = TranslationTable(ed.cfg);
  FitQwkeDefault(ed);
  FitLoadedValues(ed);
  std::string why;
  ed.saveProblem.clear();
  if (ed.nameError.empty() && !ReplaceCheck(ed.configName, &why)) ed.saveProblem = why;
  ReadConferenceList(ed);
  ed.helpOpen = OpenHelp(ed.help, ed.helpDir);
}

// The main menu: keys, the mouse, or at once the next screen after PgUp/PgDn.
int CfgMainMenu(CfgEditor& ed) {
  Toolkit& tk = ed.tk;
  int bar = ed.menuEntry + 1;
  if (bar > 5) bar = 1;
  if (ed.advance) return bar;

  Banner(ed);
  ClearWindow(tk, 4, 1, 25, 80, kGreyOnBlack);
  DrawBox(tk, 1, 1, 25, 80, 2, ed.col.frame);
  DrawBox(tk, 5, 5, 16, 75, 4, kLightRed);
  PrintAt(tk, "\xC7" + std::string(69, '\xC4') + "\xB6", 7, 5, kLightRed);
  PrintAt(tk, "Quillon Configuration Main Menu", 6, 24, kYellow);
  const char* entries[] = {"[A]  General Information #1", "[B]  General Information #2", "[C]  Archiver Definitions",
                           "[D]  Files and Directories", "[E]  Network Definitions"};
  for (int i = 0; i < 5; ++i) PrintAt(tk, entries[i], 9 + i, 25, ed.col.value);
  PrintAt(tk, "Use " + kArrows + " keys to move - Hit a Letter or Enter to Select - ESC Exits", 15, 7, ed.col.hint);
  tk.con.ShowCursor(false);

  MouseRegion regions[5];
  for (int n = 1; n <= 5; ++n) regions[n - 1] = {int16_t(8 + n), 29, int16_t(8 + n), 79, -1};
  int previous = bar, lastMouseRow = 0;
  for (;;) {
    PaintAttribute(tk, 8 + previous, 29, 8 + previous, 55, ed.col.value);
    PaintAttribute(tk, 8 + bar, 29, 8 + bar, 55, ed.col.bar);
    previous = bar;
    int k = ReadKey(tk);
    if (k == 0) {
      if (tk.mousePresent) {
        int row = 0, colm = 0, button = 0, region = 0;
        MouseHitTest(tk, regions, 5, row, colm, button, region);
        if (region != 0 && row != lastMouseRow) bar = region;
        lastMouseRow = row;
        if (button == 1 && region != 0) StuffKeys(tk, "\r");
        if (bar != previous || button == 1) continue;
      }
      // Nothing to do: block until the keyboard (or the mouse) has input.
      tk.con.Refresh();
      tk.waiter.Wait(tk.waitSliceMs);
      k = ReadKey(tk);
      if (k == 0) k = IdleKey(tk);
      if (k == 0) continue;
    }
    if (k == key::kEnter) return bar;
    if (k == key::kDown)
      bar = bar == 5 ? 1 : bar + 1;
    else if (k < 0)
      bar = bar == 1 ? 5 : bar - 1;
    else if (k == key::kEsc)
      return 6;
    else if (k >= 'a' && k <= 'e')
      return k - 'a' + 1;
    else if (k >= 'A' && k <= 'E')
      return k - 'A' + 1;
  }
}

// Runs the screen of a menu entry.
void CfgRunScreen(CfgEditor& ed, int entry) {
  switch (entry) {
    case 1:
    case 2:
    case 3:
    case 4:
      FieldsScreen(ed, entry);
      break;
    case 5:
      NetworkDefinitions(ed);
      break;
    default:
      break;
  }
}

// The save prompt, the save, and the goodbye screen.
void CfgSavePromptAndExit(CfgEditor& ed) {
  Toolkit& tk = ed.tk;
  ClearWindow(tk, 9, 6, 14, 73, kGreyOnBlack);
  DrawBox(tk, 10, 20, 14, 58, 3, ed.col.edit);
  PrintAt(tk, "Save Configuration file (Y, n)?", 12, 23, kYellow);
  std::string answer = "Y";
  EditStep(ed, answer, 12, 55, 1, 6, true, Rule::YesNo);
  ed.advance = false;
  if (answer != "N") {
    ed.cfg.archivers.assign(ed.slots.begin(), ed.slots.end());
    // Without a conference list every loaded translation is kept.
    const int count = ed.conferenceNames.empty() ? kTranslationSize : int(ed.conferenceNames.size());
    ed.saved = SaveConfig(ed.fs, ed.configName, ed.cfg, ed.translation, count, &ed.saveError);
  }
  if (ed.startDrive) {
    ed.fs.ChangeDrive(ed.startDrive);
    ed.fs.ChangeDir(std::string(1, ed.startDrive) + ":" + ed.startDir);
  }
  ClearWindow(tk, 1, 1, 25, 80, kGreyOnBlack);
  PrintAt(tk, "Goodbye from Quillon Configuration Version 2.0!", 1, 16, 0x74);
  if (answer != "N" && !ed.saved)
    PrintWrapped(ed, "The configuration file was NOT saved: " + ed.saveError, 3, kLightRed);
  tk.con.SetCursor(1, 1);
  tk.con.ShowCursor(true);
  tk.con.Refresh();
}

// The whole run: start-up, the menu loop, saving.
int RunConfigEditor(CfgEditor& ed, std::string_view argument) {
  Toolkit& tk = ed.tk;
  ed.mono = IsMonochrome(DetectDisplay(tk));
  ed.col = ColourScheme(ed.mono);
  if (MouseReset(tk)) {
    MousePlace(tk, (60 - 1) * 8, (9 - 1) * 8);
    MouseLimit(tk, 9, 60, 13, 79);
    MouseRatio(tk, 90);
    MouseShow(tk);
  }
  ClearWindow(tk, 1, 1, 25, 80, kWhiteOnBlack);
  tk.con.SetAttribute(kWhiteOnBlack);
  Banner(ed);

  size_t skip = 0;
  while (skip < argument.size() && (argument[skip] == ' ' || argument[skip] == '\t')) ++skip;
  const std::string name = TrimRight(argument.substr(skip));
  if (name.empty()) {
    tk.con.SetCursor(5, 1);
    tk.con.WriteDevice(CfgUsageText(false));
    for (const ToolkitNote& n : CfgUsageTune()) {
      if (n.hz == 0)
        WaitTicks(tk, n.ticks);
      else
        Sound(tk, n.hz, n.ticks);
    }
    tk.con.SetCursor(std::max(1, tk.con.CursorRow() - 2), 1);
    tk.con.ShowCursor(true);
    tk.con.Refresh();
    return 1;
  }

  CfgStartUp(ed, name);
  if (ed.load.unreadable || !ed.nameError.empty()) {
    // Saving would overwrite a file whose values were never seen, or could
    // not happen at all: stop before the sysop types anything.
    ed.saveError = ed.nameError.empty() ? ed.load.error : ed.nameError;
    ClearWindow(tk, 1, 1, 25, 80, kGreyOnBlack);
    const int rows = PrintWrapped(ed, ed.saveError, 1, kLightRed);
    tk.con.SetCursor(1 + rows, 1);
    tk.con.Refresh();
    return 1;
  }
  ClearWindow(tk, 4, 1, 25, 80, kGreyOnBlack);
  PrintAt(tk, "This configuration utility is designed to assist you in easily configuring", 8, 1, kYellow);
  PrintAt(tk, "'Quillon' to operate as a local or Network QWK mail door.", 9, 1, kYellow);
  ShowLoadProblems(ed);
  ed.menuEntry = 0;
  for (;;) {
    const int entry = CfgMainMenu(ed);
    ed.menuEntry = entry;
    if (entry == 6) break;
    CfgRunScreen(ed, entry);
  }
  CfgSavePromptAndExit(ed);
  return (ed.saved || ed.saveError.empty()) ? 0 : 1;
}

}  // namespace qln
