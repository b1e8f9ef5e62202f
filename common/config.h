// config.h - the door's configuration file: its values, reader and writer.
//
// One plain-text file per node, written by qlncfg and read by quilon. The
// position of a line alone gives its meaning; both programs read the same
// sequence with the small differences that ConfigReader selects:
//
//                          Door                         Editor
//   line 18 (NodeNumber)   number item (blank ends it)  text item
//   archiver triples       exactly N, empty names kept  up to the first empty name
//   A3/A4 taglines         cut to 58 characters         cut to 54 characters
//   translation pairs      only with a non-blank B1     whenever the file goes on
//
// Common rules: line 9 is upper-cased; line 8 gets a backslash after its drive
// ("D:QWK" -> "D:\QWK", empty -> "\"; a value without a drive is left as it
// is, so "\QWK" and host paths stay whole). A line ends at CR (an LF after it is
// consumed) or at a lone LF, so a file edited on Linux reads the same. The
// file ends at its physical end or at a Ctrl-Z where a line would begin.
//
// Hand-edited files (the editor never writes these):
//   - an item line (18-25) holding more than one item: the first counts, the
//     rest of that line is skipped with a warning, so later lines stay in place;
//   - a non-number where a number item is read gives 0; a quoted item whose
//     closing quote is missing ends at the line end;
//   - an archiver count below 0 reads as 0; above 5, all N triples are read (so
//     A1 stays in place) and the first 5 are kept, with a warning;
//   - the editor meeting an empty archiver name keeps the slots before it but
//     still reads the rest of the N triples, so A1 stays in place (warning);
//   - a translation line whose conference is not in 0..1023 or whose hub
//     conference is not in 0..1024, or that holds fewer than two numbers, is
//     dropped with a warning; blank lines are skipped.
// A file that ends before A7 (lines 1-25, N triples, A1-A7) gives ok = false;
// the values read so far are kept, so the editor can still show them.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qln {

class DosFs;

struct ArchiverDef {
  std::string ArchiverName;
  std::string ExtractCommand;
  std::string MakeCommand;
};

// The values, held as text as the file has them (the archiver list and the
// translation pairs excepted). Names are the settings' own.
struct DoorConfig {
  std::string BbsNetId, BbsLocation, BbsPhone, BbsName, SysopName;  // lines 1-5
  std::string NodeDir, BbsDir, WorkDir;                             // lines 6-8
  std::string SwapOnShell, QwkePackets, Reserved2, NewFilesScan;    // lines 9-12 (10: the QWKE default)
  std::string ProtocolDataFile, UpdateMailWaiting;                  // lines 13-14
  std::string HelloFile, NewsFile, GoodbyeFile;                     // lines 15-17
  std::string NodeNumber;                                           // line 18 (door: number item)
  std::string MaxMessages300, MaxMessages1200, MaxMessages2400;     // lines 19-21
  std::string MaxMessages4800, MaxMessages9600, MaxMessages12000;   // lines 22-24
  std::vector<ArchiverDef> archivers;                               // line 25 count + triples
  std::string RepDir, QwkDir, SysopTagline, HubTagline;             // A1-A4
  std::string SerialPortBase, SerialPortIrq, CrcDupCheck;           // A5-A7
  std::string NetworkNetId, HubName;                                // B1, B2
  // Translation pairs (MyConference, HostConference) in file order, both 0..1023.
  std::vector<std::pair<int, int>> translation;
};

enum class ConfigReader { Door, Editor };

struct ConfigLoad {
  bool ok = false;                    // false: missing, unreadable, or shorter than the fixed part
  bool missing = false;               // the file does not exist
  bool unreadable = false;            // the file exists but could not be read, or its drive is not mapped
  std::string error;                  // a clear message when !ok
  std::vector<std::string> warnings;  // values out of range that were adjusted
};

constexpr int kMaxArchivers = 5;
constexpr int kTranslationSize = 1024;    // this BBS's conferences 0 to 1023
constexpr int kMaxHostConference = 1024;  // a hub's conference numbers 0 to 1024 (the door's table holds them)

// Reads the file with the rules of the given program.
ConfigLoad LoadConfig(const DosFs& fs, std::string_view name, ConfigReader reader, DoorConfig* cfg);
// Parses the bytes of a configuration file (the same rules; for tests and the editor).
ConfigLoad ParseConfig(std::string_view bytes, ConfigReader reader, DoorConfig* cfg);

// Writes the file as the editor does: archivers up to the first empty name (at
// most 5), B1/B2 always, translation lines only with a non-blank B1 and only
// for conferences below conferenceCount whose entry is not -1.
bool SaveConfig(const DosFs& fs, std::string_view name, const DoorConfig& cfg, const std::array<int, 1024>& translation,
                int conferenceCount, std::string* error);
std::string FormatConfig(const DoorConfig& cfg, const std::array<int, 1024>& translation, int conferenceCount);

// Line 10, the QWKE default: on when its first letter is Y (in either case).
// Both programs read it so; an empty line (every file from before the
// setting) is off.
bool QwkeDefaultOn(const DoorConfig& cfg);

// The editor's in-memory translation table from the pairs (-1 = untranslated;
// pairs outside 0..1023 are dropped).
std::array<int, 1024> TranslationTable(const DoorConfig& cfg);

}  // namespace qln
