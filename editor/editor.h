// editor.h - CfgEditor: the state of qlncfg, the sysop's configuration editor.
//
// The editor loads the configuration file named on its command line, shows a
// main menu and five screens of fields, checks each value when the cursor
// leaves it (creating missing directories through the drive map), offers help
// from qlncfg.ndx / qlncfg.hlp, and writes the file when the sysop agrees.
//
// Choices made here:
//   - The conference list is read from NodeDir\QLCONF.@@@ and never created: a
//     missing file (or one the drive map cannot reach) gives no conferences.
//     The network screen then says which file it could not read (or that the
//     node directory is not set) and waits for a key, and saving keeps
//     every translation that was loaded instead of dropping them all.
//   - Missing help files, or a topic past their end, show a "no help" box.
//   - PgUp / PgDn leave the screen at once for the previous / next screen.
//   - A host conference number above 1024 is refused with the warning tones.
//   - A directory that cannot be created says so after " Created!".
//   - What a damaged or hand-edited file had adjusted while loading is listed
//     before the main menu; a file that exists but cannot be read, or a name
//     on a drive the map does not hold, is refused at once, so the file is
//     never overwritten with empty values and no edits are typed in vain.
//   - The file name is fixed to its host path at start-up, so directory
//     changes during the run do not move where it is saved; the new text
//     replaces the old file only once it is written whole (ReplaceFile keeps
//     its owner, group, mode and hard links). Whether it can be saved is
//     checked at start-up and said before the first edit.
//   - A loaded value wider than its field is cut to the field's length, and a
//     control character in a loaded value is dropped (a Ctrl-Z at a line's
//     start would end the file for both readers), each with a warning in the
//     start-up list; every key thus reaches the whole value.
//   - The conference list is read again each time the network screen opens,
//     so a node directory typed in this run brings its conferences.
//   - More than one argument (QUILON.CFG /L) gets the usage, as no argument
//     does; a terminal smaller than 80 x 25 is refused with a message.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/config.h"
#include "editor/help.h"
#include "editor/toolkit/toolkit.h"

namespace qln {

class Clock;
class DosFs;

// The attributes of one colour scheme.
struct CfgColours {
  uint8_t edit, value, label, frame, helpTag, title, bar, hint, confNumber;
};

struct CfgEditor {
  CfgEditor(Toolkit& t, DosFs& f) : tk(t), fs(f) {}

  Toolkit& tk;
  DosFs& fs;
  std::string helpDir;  // host directory of the help files ("" = current)

  std::string configName;  // the host path of the file (as given when it cannot be resolved)
  std::string nameError;   // why the name cannot be resolved (an unmapped drive)
  DoorConfig cfg;
  ConfigLoad load;
  std::array<ArchiverDef, kMaxArchivers> slots;
  std::array<int, kTranslationSize> translation{};
  std::vector<std::string> conferenceNames;  // entry k is conference k

  int menuEntry = 0;     // 1-5 a screen, 6 leaving
  bool advance = false;  // PgUp / PgDn: open the next screen at once
  bool mono = false;
  CfgColours col{};
  CfgHelp help;
  bool helpOpen = false;

  char startDrive = 'C';
  std::string startDir;  // DOS form, "\" for the root
  bool saved = false;
  std::string saveError;
  std::string saveProblem;  // why saving will fail, found at start-up ("" = it can)
  std::string mapNote;      // the drive map's word before any edit ("" = none): QUILON_DRIVES unset
};

// The usage lines shown without an argument, or with more than one (ANSI colour text).
std::string CfgUsageText(bool tooMany);
// The tones played after the usage lines (hz 0: a pause of that many ticks).
const std::vector<ToolkitNote>& CfgUsageTune();
// The usage outside the full-screen console, for a wrong command line: on a
// terminal the screen the layout has (banner on row 2, the lines from row 5,
// the tune as bells); elsewhere (a pipe, a log) the lines as plain text.
void CfgShowUsage(std::FILE* out, bool terminal, bool tooMany, Clock& clock);
// Runs the editor; argument is the command line's whole argument text.
// Returns the exit status: 0 normally, 1 without an argument or when saving failed.
int RunConfigEditor(CfgEditor& ed, std::string_view argument);

// The screens and steps, for tests.
void CfgStartUp(CfgEditor& ed, std::string_view name);
int CfgMainMenu(CfgEditor& ed);  // the selected entry, 1-6
void CfgRunScreen(CfgEditor& ed, int entry);
void CfgShowHelp(CfgEditor& ed, int topic);
void CfgSavePromptAndExit(CfgEditor& ed);

}  // namespace qln
