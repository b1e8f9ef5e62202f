// editor.cpp - qlncfg: start-up, main menu, the five screens, help and saving.
#include "editor/editor.h"

#include <algorithm>

#include "common/text.h"
#include "platform/console.h"
#include "platform/dosfile.h"
#include "platform/dosfs.h"
#include "platform/keyboard.h"
#include "platform/waiter.h"

namespace qln {
namespace {

// Code page 437 bytes used in the texts.
constexpr char kUp = '\x18', kDown = '\x19';
const std::string kArrows = std::string(1, kUp) + " " + kDown;
const std::string kF1Tag = "\xB5 Press F1 for Help \xC6";
const std::string kFieldHint =
    kArrows + " Keys or Enter to Move  -  ESC=Main Menu  -  ALT-R=Restore FIeld";
const std::string kNetHint =
    kArrows + " Keys to Change Conference  -  ESC=Main Menu  -  ALT-R=Restore Field";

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
void Banner(CfgEditor& ed) {
  PrintAt(ed.tk, "Quillon Configuration Program v2.00", 2, 22, kLightCyan);
}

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
    PrintAt(ed.tk, PadRight(*f.value, std::max(size_t(f.length), f.value->size())), f.row, f.col,
            ed.col.value);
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
int EditStep(CfgEditor& ed, std::string& value, int row, int col, int maxLen, int topic, bool upper,
             Rule rule) {
  Toolkit& tk = ed.tk;
  for (;;) {
    std::string v = TrimRight(value);
    if (v.size() > 4 && v.back() == '\\') v.pop_back();
    const int width = std::max<int>(maxLen, int(v.size()));
    v = PadRight(v, size_t(width));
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
        PrintAt(tk, l1, 10, CentreCol(l1.size()), ed.col.edit);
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
    if (key == key::kUp) i = i == 0 ? fields.size() - 1 : i - 1;
    else i = (i + 1) % fields.size();
  }
}

// A screen of fields: frame, labels and values, then the edit cycle.
void FieldScreen(CfgEditor& ed, std::string_view title, int titleCol, std::vector<FieldSpec> fields) {
  ScreenFrame(ed, title, titleCol, kFieldHint);
  ShowFields(ed, fields);
  EditFields(ed, fields);
}

// Screen A: the BBS, the sysop, the node, the switches and the taglines.
void GeneralInformation1(CfgEditor& ed) {
  DoorConfig& c = ed.cfg;
  FieldScreen(ed, "General Information #1", 29,
              {{4, "Your bbs' Net ID (8 Chars Max) : ", &c.BbsNetId, 36, 8, true, Rule::None, 1},
               {5, "Name of your bbs               : ", &c.BbsName, 36, 42, false, Rule::None, 2},
               {7, "Your First and Last Names      : ", &c.SysopName, 36, 25, false, Rule::None, 3},
               {8, "Your Hub's First and Last Names: ", &c.HubName, 36, 25, false, Rule::None, 36},
               {9, "City/State your bbs is located : ", &c.BbsLocation, 36, 30, false, Rule::None, 4},
               {10, "Phone number of your bbs       : ", &c.BbsPhone, 36, 18, true, Rule::None, 5},
               {13, "Node # this CFG file is for    : ", &c.NodeNumber, 36, 2, true, Rule::None, 7},
               {15, "Swap Quillon to XMS/EMS/Disk  : ", &c.SwapOnShell, 36, 1, true, Rule::YesNo, 8},
               {16, "Allow new files scanning       : ", &c.NewFilesScan, 36, 1, true, Rule::YesNo, 9},
               {17, "Update mail waiting pointers   : ", &c.UpdateMailWaiting, 36, 1, true, Rule::YesNo, 10},
               {19, "Your Tagline  : ", &c.SysopTagline, 19, 55, false, Rule::None, 11},
               {21, "Hub's Tagline : ", &c.HubTagline, 19, 55, false, Rule::None, 12}});
}

// Screen B: message limits by speed, the serial port, duplicate checking.
void GeneralInformation2(CfgEditor& ed) {
  DoorConfig& c = ed.cfg;
  const std::string m = "Baud Users can D/L ";
  FieldScreen(
      ed, "General Information #2", 29,
      {{4, "# Messages 300 " + m + "         : ", &c.MaxMessages300, 48, 5, true, Rule::None, 13},
       {5, "# Messages 1200 " + m + "        : ", &c.MaxMessages1200, 48, 5, true, Rule::None, 14},
       {6, "# Messages 2400 " + m + "        : ", &c.MaxMessages2400, 48, 5, true, Rule::None, 15},
       {7, "# Messages 4800 " + m + "        : ", &c.MaxMessages4800, 48, 5, true, Rule::None, 16},
       {8, "# Messages 9600 " + m + "        : ", &c.MaxMessages9600, 48, 5, true, Rule::None, 17},
       {9, "# Messages 12000 and up " + m + ": ", &c.MaxMessages12000, 48, 5, true, Rule::None, 18},
       {11, "Serial Port Base Address (if Serial Port 3 or 4 is used): ", &c.SerialPortBase, 61, 6, true,
        Rule::None, 19},
       {12, "IRQ Number to use (if Serial Port 3 or 4 is used)       : ", &c.SerialPortIrq, 61, 3, true,
        Rule::None, 20},
       {14, "Perform CRC-32 Duplicate checking on Incoming Messages  : ", &c.CrcDupCheck, 61, 1, true,
        Rule::YesNo, 21}});
}

// Screen C: the five archiver slots.
void ArchiverDefinitions(CfgEditor& ed) {
  std::vector<FieldSpec> fields;
  for (int s = 0; s < kMaxArchivers; ++s) {
    const int row = 4 + 4 * s;
    ArchiverDef& a = ed.slots[size_t(s)];
    fields.push_back({row, s == 0 ? "Archiver Name         : PKZIP" : "Archiver Name         : ",
                      &a.ArchiverName, 27, 40, false, Rule::None, 31});
    fields.push_back({row + 1, "Extract Files Command : ", &a.ExtractCommand, 27, 40, false, Rule::None, 32});
    fields.push_back({row + 2, "Make Archive Command  : ", &a.MakeCommand, 27, 40, false, Rule::None, 33});
  }
  FieldScreen(ed, "Archiver Definitions", 30, fields);
}

// Screen D: the directories (checked and created) and the packet files.
void FilesAndDirectories(CfgEditor& ed) {
  DoorConfig& c = ed.cfg;
  const Rule d = Rule::Directory, n = Rule::None;
  FieldScreen(ed, "Files and Directories", 30,
              {{4, "Main BBS Subdirectory Name     : ", &c.BbsDir, 36, 40, true, d, 22},
               {5, "BBS Node Subdirectory Name     : ", &c.NodeDir, 36, 40, true, d, 23},
               {6, "Work Directory for Quillon    : ", &c.WorkDir, 36, 40, true, d, 24},
               {7, "DIR to Copy QWK packets into   : ", &c.QwkDir, 36, 40, true, d, 25},
               {8, "DIR to Copy REP packets from   : ", &c.RepDir, 36, 40, true, d, 26},
               {10, "Path/Name of Protocol Data File: ", &c.ProtocolDataFile, 36, 40, true, n, 27},
               {11, "HELLO File for QWK Packets     : ", &c.HelloFile, 36, 40, true, n, 28},
               {12, "NEWS File for QWK Packets      : ", &c.NewsFile, 36, 40, true, n, 29},
               {13, "GOODBYE File for QWK Packets   : ", &c.GoodbyeFile, 36, 40, true, n, 30}});
}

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

// Screen E: the network id and the conference translation list.
void NetworkDefinitions(CfgEditor& ed) {
  Toolkit& tk = ed.tk;
  ScreenFrame(ed, "NetWork Definitions", 30, kNetHint);
  std::vector<FieldSpec> net = {
      {4, "Net ID to use (8 Chars Max) : ", &ed.cfg.NetworkNetId, 33, 8, true, Rule::None, 34}};
  ShowFields(ed, net);
  const int key = EditStep(ed, ed.cfg.NetworkNetId, 4, 33, 8, 34, true, Rule::None);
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

  const int count = int(ed.conferenceNames.size());
  if (count == 0) {
    PrintAt(tk, "No conferences: " + ed.cfg.NodeDir + "\\QLCONF.@@@ was not read", 14, 10, ed.col.edit);
    tk.con.SetCursor(22, 1);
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
    if (host >= kTranslationSize) {
      // A conference number the door cannot hold: edit it again, here.
      WarningTones(ed);
      ed.advance = false;
      ed.menuEntry = 5;
      continue;
    }
    ed.translation[size_t(i)] = host;
    if (k == key::kEsc || ed.advance) return;
    if (k == key::kUp) i = i == 0 ? count - 1 : i - 1;
    else i = (i + 1) % count;
  }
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

// A damaged or hand-edited file: what was adjusted, before the sysop edits on.
void ShowLoadProblems(CfgEditor& ed) {
  std::vector<std::string> lines;
  if (!ed.load.ok && !ed.load.missing) lines.push_back(ed.load.error);
  for (const std::string& w : ed.load.warnings) lines.push_back(w);
  if (lines.empty()) return;
  Toolkit& tk = ed.tk;
  PrintAt(tk, "The configuration file was read with these changes:", 11, 1, kLightRed);
  int row = 12;
  for (const std::string& l : lines) {
    if (row > 20) break;
    PrintAt(tk, "  " + l.substr(0, 76), row++, 1, kYellow);
  }
  tk.con.SetCursor(row, 1);
  PressAKey(ed);
}

}  // namespace

// The three usage lines in their colours.
std::string CfgUsageText() {
  return "\x1b[0;30;47m\x1b[21CNo configuration file name specified!\x1b[0m\r\n\r\n"
         "\x1b[1;36;40m\x1b[20CProper Syntax: QLNCFG <CONFIG FILE NAME>\x1b[0m\r\n\r\n"
         "\x1b[1;33;40m\x1b[16CSample command to start QlnCfg: \x1b[1;32;40mQLNCFG QUILON.CFG\x1b[0m\r\n\r\n";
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
  const char* entries[] = {"[A]  General Information #1", "[B]  General Information #2",
                           "[C]  Archiver Definitions", "[D]  Files and Directories",
                           "[E]  Network Definitions"};
  for (int i = 0; i < 5; ++i) PrintAt(tk, entries[i], 9 + i, 25, ed.col.value);
  PrintAt(tk, "Use " + kArrows + " keys to move - Hit a Letter or Enter to Select - ESC Exits", 15, 7,
          ed.col.hint);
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
    if (k == key::kDown) bar = bar == 5 ? 1 : bar + 1;
    else if (k < 0) bar = bar == 1 ? 5 : bar - 1;
    else if (k == key::kEsc) return 6;
    else if (k >= 'a' && k <= 'e') return k - 'a' + 1;
    else if (k >= 'A' && k <= 'E') return k - 'A' + 1;
  }
}

// Runs the screen of a menu entry.
void CfgRunScreen(CfgEditor& ed, int entry) {
  switch (entry) {
    case 1: GeneralInformation1(ed); break;
    case 2: GeneralInformation2(ed); break;
    case 3: ArchiverDefinitions(ed); break;
    case 4: FilesAndDirectories(ed); break;
    case 5: NetworkDefinitions(ed); break;
    default: break;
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
    PrintAt(tk, "The configuration file was NOT saved: " + ed.saveError, 3, 1, kLightRed);
  tk.con.SetCursor(1, 1);
  tk.con.ShowCursor(true);
  tk.con.Refresh();
}

// The whole run: start-up, the menu loop, saving.
int RunConfigEditor(CfgEditor& ed, std::string_view argument) {
  Toolkit& tk = ed.tk;
  ed.mono = IsMonochrome(DetectDisplay(tk));
  ed.col = ColourScheme(ed.mono);
  int mouse = 0;
  MouseReset(tk, mouse);
  if (mouse) {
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
    tk.con.WriteDevice(CfgUsageText());
    for (auto [hz, ticks] : {std::pair{100, 2}, {80, 2}, {70, 2}, {60, 1}, {50, 1}, {40, 1}}) Sound(tk, hz, ticks);
    WaitTicks(tk, 20);
    Sound(tk, 80, 2);
    WaitTicks(tk, 1);
    Sound(tk, 50, 3);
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
    PrintAt(tk, ed.saveError, 1, 1, kLightRed);
    tk.con.SetCursor(2, 1);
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
