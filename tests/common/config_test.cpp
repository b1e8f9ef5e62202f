// Tests of the configuration file: the writer, the door's and the editor's readers.
#include "common/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/dosfs.h"
#include "support/layouts.h"

namespace qln {
namespace {

// Each index is a conference number and its value is the number it maps to. The value -1 means no
// mapping, and the writer emits no line for such an entry. The array is filled by hand because a
// value-initialised one would hold zeros, and 0 is a real target.
std::array<int, 1024> NoTranslation() {
  std::array<int, 1024> t;
  t.fill(-1);
  return t;
}

// A configuration with every value set, two archivers and a network id.
DoorConfig SampleConfig() {
  DoorConfig c;
  c.BbsNetId = "LARKNET";
  c.BbsLocation = "Springfield, IL";
  c.BbsPhone = "217-555-0100";
  c.BbsName = "The Larkspur Test Board";
  c.SysopName = "Ann Sysop";
  c.NodeDir = "C:\\PCB\\NODE1";
  c.BbsDir = "C:\\PCB";
  c.WorkDir = "C:\\QWK\\WORK";
  c.SwapOnShell = "Y";
  c.QwkePackets = "y";  // what a hand-edited file may hold: no warning
  c.Reserved2 = "r2 text";
  c.NewFilesScan = "Y";
  c.ProtocolDataFile = "C:\\PCB\\PCBPROT.DAT";
  c.UpdateMailWaiting = "N";
  c.HelloFile = "C:\\QWK\\HELLO";
  c.NewsFile = "C:\\QWK\\NEWS";
  c.GoodbyeFile = "C:\\QWK\\GOODBYE";
  c.NodeNumber = "1";
  c.MaxMessages300 = "50";
  c.MaxMessages1200 = "100";
  c.MaxMessages2400 = "200";
  c.MaxMessages4800 = "400";
  c.MaxMessages9600 = "800";
  c.MaxMessages12000 = "1600";
  c.archivers = {{"ZIP", "unzip -o -j", "zip -j -q"}, {"ARJ", "arj e -y", "arj a -e"}};
  c.RepDir = "C:\\QWK\\REP";
  c.QwkDir = "C:\\QWK\\OUT";
  c.SysopTagline = "Larkspur: mail for the rest of us";
  c.HubTagline = "The hub of it all";
  c.SerialPortBase = "&H3E8";
  c.SerialPortIrq = "4";
  c.CrcDupCheck = "Y";
  c.NetworkNetId = "HUBNET";
  c.HubName = "Bob Hub";
  return c;
}

// Splits strictly on CR LF, so a bare LF stays inside its line, and empty lines are kept as empty
// strings. Text after the last CR LF is reported as a failure and dropped. The check is an EXPECT
// because an ASSERT cannot be used in a function that returns a value. Index n of the result is
// line n + 1 of the file.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t crlf = text.find("\r\n", start);
    EXPECT_NE(crlf, std::string::npos) << "every line ends with CR LF";
    if (crlf == std::string::npos) break;
    out.push_back(text.substr(start, crlf - start));
    start = crlf + 2;
  }
  return out;
}

// Formatting both sides compares every written value at once, without a list of fields. The pairs
// are compared separately because the writer omits them when the network id is blank, and because
// a table shows neither their order nor repeats. Passing 1024 as the conference count lets every
// table entry be written.
void ExpectSameValues(const DoorConfig& a, const DoorConfig& b) {
  EXPECT_EQ(FormatConfig(a, TranslationTable(a), 1024), FormatConfig(b, TranslationTable(b), 1024));
  EXPECT_EQ(a.translation, b.translation);
}

TEST(ConfigFile, RoundTripKeepsEveryValueForBothReaders) {
  DoorConfig c = SampleConfig();
  auto table = NoTranslation();
  table[0] = 3;
  table[7] = 12;
  // The same two pairs are given twice on purpose: the writer takes its translation lines from the
  // table argument, while this list is what the value parsed back is compared with.
  c.translation = {{0, 3}, {7, 12}};
  // With a conference count of 10, conferences 0 and 7 are both below the limit, so both pairs
  // reach the text.
  const std::string text = FormatConfig(c, table, 10);
  for (ConfigReader reader : {ConfigReader::Editor, ConfigReader::Door}) {
    DoorConfig back;
    ConfigLoad r = ParseConfig(text, reader, &back);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.warnings.empty());
    ExpectSameValues(c, back);
    EXPECT_EQ(back.archivers.size(), 2u);
    EXPECT_EQ(back.archivers[1].MakeCommand, "arj a -e");
  }
}

// The sample configuration line by line as the file's table places it: the
// writer writes exactly these lines, and both readers take every value from
// its own line.
TEST(ConfigFile, EveryLineInItsPlaceForTheWriterAndBothReaders) {
  namespace fx = qln::fixture;
  const std::vector<std::string> lines = {
      "LARKNET",
      "Springfield, IL",
      "217-555-0100",
      "The Larkspur Test Board",
      "Ann Sysop",  // 1-5
      "C:\\PCB\\NODE1",
      "C:\\PCB",
      "C:\\QWK\\WORK",
      "Y",
      "y",
      "r2 text",
      "Y",  // 6-12
      "C:\\PCB\\PCBPROT.DAT",
      "N",
      "C:\\QWK\\HELLO",
      "C:\\QWK\\NEWS",
      "C:\\QWK\\GOODBYE",  // 13-17
      "1",
      "50",
      "100",
      "200",
      "400",
      "800",
      "1600",               // 18-24
      fx::SignedNumber(2),  // 25
      "ZIP",
      "unzip -o -j",
      "zip -j -q",
      "ARJ",
      "arj e -y",
      "arj a -e",  // archivers
      "C:\\QWK\\REP",
      "C:\\QWK\\OUT",
      "Larkspur: mail for the rest of us",
      "The hub of it all",  // A1-A4
      "&H3E8",
      "4",
      "Y",  // A5-A7
      "HUBNET",
      "Bob Hub",  // B1, B2
      fx::SignedNumber(0) + "," + fx::SignedNumber(3),
      fx::SignedNumber(7) + "," + fx::SignedNumber(12),
  };
  const std::string file = fx::CrLfLines(lines);
  DoorConfig c = SampleConfig();
  auto table = NoTranslation();
  table[0] = 3;
  table[7] = 12;
  EXPECT_EQ(FormatConfig(c, table, 10), file);

  using Field = std::string DoorConfig::*;
  const std::pair<const char*, Field> fields[] = {
      {"BbsNetId", &DoorConfig::BbsNetId},
      {"BbsLocation", &DoorConfig::BbsLocation},
      {"BbsPhone", &DoorConfig::BbsPhone},
      {"BbsName", &DoorConfig::BbsName},
      {"SysopName", &DoorConfig::SysopName},
      {"NodeDir", &DoorConfig::NodeDir},
      {"BbsDir", &DoorConfig::BbsDir},
      {"WorkDir", &DoorConfig::WorkDir},
      {"SwapOnShell", &DoorConfig::SwapOnShell},
      {"QwkePackets", &DoorConfig::QwkePackets},
      {"Reserved2", &DoorConfig::Reserved2},
      {"NewFilesScan", &DoorConfig::NewFilesScan},
      {"ProtocolDataFile", &DoorConfig::ProtocolDataFile},
      {"UpdateMailWaiting", &DoorConfig::UpdateMailWaiting},
      {"HelloFile", &DoorConfig::HelloFile},
      {"NewsFile", &DoorConfig::NewsFile},
      {"GoodbyeFile", &DoorConfig::GoodbyeFile},
      {"NodeNumber", &DoorConfig::NodeNumber},
      {"MaxMessages300", &DoorConfig::MaxMessages300},
      {"MaxMessages1200", &DoorConfig::MaxMessages1200},
      {"MaxMessages2400", &DoorConfig::MaxMessages2400},
      {"MaxMessages4800", &DoorConfig::MaxMessages4800},
      {"MaxMessages9600", &DoorConfig::MaxMessages9600},
      {"MaxMessages12000", &DoorConfig::MaxMessages12000},
      {"RepDir", &DoorConfig::RepDir},
      {"QwkDir", &DoorConfig::QwkDir},
      {"SysopTagline", &DoorConfig::SysopTagline},
      {"HubTagline", &DoorConfig::HubTagline},
      {"SerialPortBase", &DoorConfig::SerialPortBase},
      {"SerialPortIrq", &DoorConfig::SerialPortIrq},
      {"CrcDupCheck", &DoorConfig::CrcDupCheck},
      {"NetworkNetId", &DoorConfig::NetworkNetId},
      {"HubName", &DoorConfig::HubName},
  };
  for (ConfigReader reader : {ConfigReader::Editor, ConfigReader::Door}) {
    DoorConfig back;
    ConfigLoad r = ParseConfig(file, reader, &back);
    ASSERT_TRUE(r.ok) << r.error;
    for (const auto& [name, field] : fields) EXPECT_EQ(back.*field, c.*field) << name;
    ASSERT_EQ(back.archivers.size(), 2u);
    EXPECT_EQ(back.archivers[0].ArchiverName, "ZIP");
    EXPECT_EQ(back.archivers[0].ExtractCommand, "unzip -o -j");
    EXPECT_EQ(back.archivers[1].MakeCommand, "arj a -e");
    EXPECT_EQ(back.translation, (std::vector<std::pair<int, int>>{{0, 3}, {7, 12}}));
  }
}

TEST(ConfigFile, WriterLayout) {
  DoorConfig c = SampleConfig();
  c.archivers.clear();
  c.NetworkNetId = "";
  c.HubName = "";
  auto lines = Lines(FormatConfig(c, NoTranslation(), 10));
  ASSERT_EQ(lines.size(), 25u + 7 + 2);
  EXPECT_EQ(lines[0], "LARKNET");
  EXPECT_EQ(lines[17], "1");
  EXPECT_EQ(lines[24], " 0 ");
  EXPECT_EQ(lines[25], "C:\\QWK\\REP");  // A1 follows the count directly
  EXPECT_EQ(lines[29], "&H3E8");
  EXPECT_EQ(lines[32], "");  // B1 and B2 are written even when blank
  EXPECT_EQ(lines[33], "");
}

TEST(ConfigFile, WriterStopsArchiversAtTheFirstEmptyName) {
  DoorConfig c = SampleConfig();
  c.archivers = {{"A1", "x1", "m1"}, {"A2", "x2", "m2"}, {"", "x3", "m3"}, {"A4", "x4", "m4"}, {"A5", "x5", "m5"}};
  auto lines = Lines(FormatConfig(c, NoTranslation(), 10));
  EXPECT_EQ(lines[24], " 2 ");
  EXPECT_EQ(lines[30], "m2");
  EXPECT_EQ(lines[31], "C:\\QWK\\REP");

  c.archivers.assign(6, {"N", "x", "m"});  // never more than five
  EXPECT_EQ(Lines(FormatConfig(c, NoTranslation(), 10))[24], " 5 ");
}

TEST(ConfigFile, TranslationLinesNeedNetIdAndAKnownConference) {
  DoorConfig c = SampleConfig();
  auto table = NoTranslation();
  table[7] = 12;
  // Set after conference 7 but expected first in the file: the pairs come out in ascending
  // conference order, whatever order the table was filled in.
  table[0] = 5;
  table[10] = 99;  // at the conference count: not written
  auto lines = Lines(FormatConfig(c, table, 10));
  // Two archivers move everything after the count down by six, so the pairs are found at 25 + 6 +
  // 7 + 2 = 40 and 41.
  ASSERT_EQ(lines.size(), 25u + 6 + 7 + 2 + 2);
  EXPECT_EQ(lines[40], " 0 , 5 ");
  EXPECT_EQ(lines[41], " 7 , 12 ");

  // An id made only of blanks counts as no id. The same table now yields no pair lines, which
  // leaves 40 lines, and the text still parses.
  c.NetworkNetId = "   ";
  const std::string text = FormatConfig(c, table, 10);
  EXPECT_EQ(Lines(text).size(), 25u + 6 + 7 + 2);
  DoorConfig back;
  ASSERT_TRUE(ParseConfig(text, ConfigReader::Editor, &back).ok);
  EXPECT_TRUE(back.translation.empty());
}

// One hand-made file read by both programs, where their rules differ.
TEST(ConfigFile, DoorAndEditorReadersDiffer) {
  // At 60 characters the tag is longer than either reader keeps, so each reader's own limit shows:
  // 58 for the door and 54 for the editor.
  const std::string tag(60, 't');
  std::string f;
  for (int i = 1; i <= 17; ++i)
    f.append(i == 9 ? "y" : i == 8 ? "D:QWK" : "v").append(i == 9 || i == 8 ? "" : std::to_string(i)).append("\r\n");
  f += "1 2\r\n";                                     // 18
  for (int i = 19; i <= 24; ++i) f += "\"9,9\"\r\n";  // quoted items keep their comma
  // The count is 3, but the second archiver has no name. The door keeps all three entries, while
  // the editor keeps only ARC1. Both must still pass over all nine lines, or A1 would be read from
  // the wrong place.
  f += " 3 \r\nARC1\r\nx1\r\nm1\r\n\r\nx2\r\nm2\r\nARC3\r\nx3\r\nm3\r\n";
  f += "C:\\REP\r\nC:\\QWK\r\n" + tag + "\r\n" + tag + "\r\n&H3E8\r\n4\r\nn\r\n";
  // The blank network id makes the door ignore the pair after it, whereas the editor still reads
  // it.
  f += "\r\nHub Person\r\n 1 , 2 \r\n";  // B1 blank, yet a translation line follows

  DoorConfig door, editor;
  ConfigLoad rd = ParseConfig(f, ConfigReader::Door, &door);
  ConfigLoad re = ParseConfig(f, ConfigReader::Editor, &editor);
  ASSERT_TRUE(rd.ok) << rd.error;
  ASSERT_TRUE(re.ok) << re.error;

  struct Row {
    const char* what;
    std::string doorValue, editorValue;
  } rows[] = {
      {"node number", door.NodeNumber, editor.NodeNumber},
      {"archiver count", std::to_string(door.archivers.size()), std::to_string(editor.archivers.size())},
      {"tagline length", std::to_string(door.SysopTagline.size()), std::to_string(editor.SysopTagline.size())},
      {"hub tagline length", std::to_string(door.HubTagline.size()), std::to_string(editor.HubTagline.size())},
      {"translation pairs", std::to_string(door.translation.size()), std::to_string(editor.translation.size())},
  };
  // Entries match the rows by position, door value first, so a row added above needs its expected
  // pair at the same place here.
  const std::pair<std::string, std::string> expected[] = {
      {"1", "1 2"}, {"3", "1"}, {"58", "54"}, {"58", "54"}, {"0", "1"}};
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(rows[i].doorValue, expected[i].first) << rows[i].what;
    EXPECT_EQ(rows[i].editorValue, expected[i].second) << rows[i].what;
  }
  // Rules the two share.
  for (const DoorConfig* c : {&door, &editor}) {
    EXPECT_EQ(c->SwapOnShell, "Y");
    EXPECT_EQ(c->WorkDir, "D:\\QWK");
    EXPECT_EQ(c->MaxMessages300, "9,9");
    EXPECT_EQ(c->RepDir, "C:\\REP");  // A1 in place after the empty archiver name
    EXPECT_EQ(c->CrcDupCheck, "n");
    EXPECT_EQ(c->HubName, "Hub Person");
  }
  EXPECT_EQ(door.archivers[1].ArchiverName, "");
  EXPECT_EQ(door.archivers[2].MakeCommand, "m3");
  EXPECT_EQ(editor.translation[0], std::make_pair(1, 2));
}

// Builds a file from lines 1-24, then the given tail (line 25 onward).
std::string FileWithTail(const std::string& tail) {
  std::string f;
  // Line 10 is empty, as in the files from before the QWKE default.
  for (int i = 1; i <= 24; ++i) f.append(i == 10 ? "" : "v" + std::to_string(i)).append("\r\n");
  return f + tail;
}

// These are A1 to A7, the lines every complete file needs after its archivers. Tests append the
// network lines directly, so the final CR LF matters.
const char kSevenLines[] = "C:\\REP\r\nC:\\QWK\r\nmy tag\r\nhub tag\r\n&H3E8\r\n4\r\nY\r\n";

TEST(ConfigFile, ReaderEdgesOfTheFile) {
  DoorConfig c;
  // Work directory repair on an empty value; Ctrl-Z right after A7 ends the file.
  std::string f = FileWithTail(std::string(" 0 \r\n") + kSevenLines + "\x1A" + "NET\r\nHub\r\n 1 , 2 \r\n");
  f.replace(f.find("v8"), 2, "");
  ASSERT_TRUE(ParseConfig(f, ConfigReader::Editor, &c).ok);
  EXPECT_EQ(c.WorkDir, "\\");
  // The network id stands after the Ctrl-Z and is therefore never taken, yet the load succeeds
  // because A7 was already complete.
  EXPECT_EQ(c.NetworkNetId, "");
  EXPECT_TRUE(c.translation.empty());

  // A quoted value of an item line that holds a comma or begins with a blank
  // is written in quotes again, so it reads back whole.
  {
    std::string file = FileWithTail(std::string(" 0 \r\n") + kSevenLines);
    file.replace(file.find("v24"), 3, "\" , 12 \"");
    file.replace(file.find("v19"), 3, "\"5,000\"");
    DoorConfig r;
    ASSERT_TRUE(ParseConfig(file, ConfigReader::Editor, &r).ok);
    EXPECT_EQ(r.MaxMessages12000, " , 12 ");
    EXPECT_EQ(r.MaxMessages300, "5,000");
    DoorConfig again;
    // Without quotes in the written text, 5,000 would come back as 5, since an unquoted item stops
    // at its comma.
    ASSERT_TRUE(ParseConfig(FormatConfig(r, TranslationTable(r), 1), ConfigReader::Editor, &again).ok);
    EXPECT_EQ(again.MaxMessages12000, " , 12 ");
    EXPECT_EQ(again.MaxMessages300, "5,000");
  }

  // The repair of line 8, and a repaired value reads back as it was saved.
  const std::pair<const char*, const char*> repairs[] = {
      {"", "\\"},         {"\\", "\\"},         {"C:", "C:\\"},
      {"C:\\", "C:\\"},   {"D:QWK", "D:\\QWK"}, {"D:\\QWK", "D:\\QWK"},
      {"\\QWK", "\\QWK"}, {"QWK", "QWK"},       {"/srv/qwk", "/srv/qwk"},
      {"X\\s", "X\\s"},
  };
  for (const auto& [typed, repaired] : repairs) {
    std::string file = FileWithTail(std::string(" 0 \r\n") + kSevenLines);
    file.replace(file.find("v8"), 2, typed);
    DoorConfig r;
    ASSERT_TRUE(ParseConfig(file, ConfigReader::Door, &r).ok) << typed;
    EXPECT_EQ(r.WorkDir, repaired) << typed;
    DoorConfig again;
    ASSERT_TRUE(ParseConfig(FormatConfig(r, TranslationTable(r), 1), ConfigReader::Door, &again).ok) << typed;
    EXPECT_EQ(again.WorkDir, repaired) << typed;
  }

  // No network lines at all; a file edited on Linux with LF line ends.
  std::string lf = FileWithTail(std::string(" 1 \r\nZIP\r\nunzip\r\nzip\r\n") + kSevenLines);
  // Each pass searches from the start and turns one CR LF into LF, until none is left.
  for (size_t p; (p = lf.find("\r\n")) != std::string::npos;) lf.replace(p, 2, "\n");
  ConfigLoad r = ParseConfig(lf, ConfigReader::Door, &c);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(c.BbsNetId, "v1");
  EXPECT_EQ(c.MaxMessages12000, "v24");
  ASSERT_EQ(c.archivers.size(), 1u);
  EXPECT_EQ(c.archivers[0].MakeCommand, "zip");
  EXPECT_EQ(c.CrcDupCheck, "Y");
  // The configuration object is reused from the Ctrl-Z case above; a file that stops after A7
  // leaves the network id empty.
  EXPECT_EQ(c.NetworkNetId, "");
}

TEST(ConfigFile, TaglineOfFiftyFiveComesBackAsFiftyFourInTheEditor) {
  DoorConfig c = SampleConfig();
  // The Z is the 55th character and marks the one that is lost: the writer saves all 55, and the
  // editor keeps the 54 before it.
  c.SysopTagline = std::string(54, 'a') + "Z";
  const std::string text = FormatConfig(c, NoTranslation(), 0);
  EXPECT_NE(text.find(c.SysopTagline + "\r\n"), std::string::npos);  // saved whole
  DoorConfig back;
  ASSERT_TRUE(ParseConfig(text, ConfigReader::Editor, &back).ok);
  EXPECT_EQ(back.SysopTagline, std::string(54, 'a'));
}

TEST(ConfigFile, HandEditedValuesAreAdjustedWithWarnings) {
  struct Case {
    const char* what;
    std::string tail;    // from line 25 on
    size_t archivers;    // both readers
    std::string repDir;  // A1 must stay in place
    std::vector<std::pair<int, int>> pairs;
    size_t warnings;
  };
  std::string seven;
  for (int i = 0; i < 7; ++i) seven.append("ARC").append(std::to_string(i)).append("\r\nx\r\nm\r\n");
  const std::string net = "NET\r\nHub\r\n";
  const Case cases[] = {
      {"count above five", " 7 \r\n" + seven + kSevenLines, 5, "C:\\REP", {}, 1},
      {"negative count", "-2\r\n" + std::string(kSevenLines), 0, "C:\\REP", {}, 1},
      {"non-number count", "many\r\n" + std::string(kSevenLines), 0, "C:\\REP", {}, 0},
      {"translation list",
       " 0 \r\n" + std::string(kSevenLines) + net +
           " 2000 , 5 \r\n 5\r\n\r\n 3 , 4000 \r\n-1,2\r\n 12X , 7 \r\nX,9\r\n 4 8\r\n 6 , 1024 \r\n 6 , 1025 \r\n",
       0,
       "C:\\REP",
       {{12, 7}, {0, 9}, {4, 8}, {6, 1024}},
       5},
  };
  for (const Case& k : cases) {
    for (ConfigReader reader : {ConfigReader::Door, ConfigReader::Editor}) {
      DoorConfig c;
      ConfigLoad r = ParseConfig(FileWithTail(k.tail), reader, &c);
      ASSERT_TRUE(r.ok) << k.what << ": " << r.error;
      EXPECT_EQ(c.archivers.size(), k.archivers) << k.what;
      EXPECT_EQ(c.RepDir, k.repDir) << k.what;
      EXPECT_EQ(c.translation, k.pairs) << k.what;
      EXPECT_EQ(r.warnings.size(), k.warnings) << k.what;
    }
  }
}

// Line 10 held no setting before the QWKE default, and no program wrote it:
// an older file's text there is read by its first letter and said so, the
// same by both programs.
TEST(ConfigFile, LineTenIsTheQwkeDefaultAndAnOlderTextThereIsSaidSo) {
  const struct {
    const char* line;
    bool on;
    bool warned;
  } cases[] = {{"", false, false},  {"N", false, false}, {"Y", true, false},  {"y  ", true, false},
               {"Yes", true, true}, {"r1", false, true}, {" Y", false, true}, {"\x01", false, true}};
  for (const auto& k : cases) {
    DoorConfig c = SampleConfig();
    c.QwkePackets = k.line;
    for (ConfigReader reader : {ConfigReader::Door, ConfigReader::Editor}) {
      DoorConfig back;
      const ConfigLoad r = ParseConfig(FormatConfig(c, NoTranslation(), 10), reader, &back);
      EXPECT_EQ(back.QwkePackets, k.line);
      EXPECT_EQ(QwkeDefaultOn(back), k.on) << k.line;
      const std::string want = std::string("QWKE Packets for Callers who have not chosen (line 10): \"") +
                               TrimRight(k.line) + "\" read as " + (k.on ? "Y" : "N");
      EXPECT_EQ(r.warnings, k.warned ? std::vector<std::string>{want} : std::vector<std::string>{}) << k.line;
    }
  }
}

TEST(ConfigFile, AnItemLineWithACommaKeepsTheLinesAfterItInPlace) {
  std::string f = FileWithTail(std::string(" 0 \r\n") + kSevenLines);
  f.replace(f.find("v19"), 3, "5,6");
  f.replace(f.find("v18"), 3, "2 junk");
  f.replace(f.find("v21"), 3, "\"abc");  // no closing quote
  for (ConfigReader reader : {ConfigReader::Door, ConfigReader::Editor}) {
    DoorConfig c;
    ConfigLoad r = ParseConfig(f, reader, &c);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(c.MaxMessages300, "5");
    EXPECT_EQ(c.MaxMessages1200, "v20");
    EXPECT_EQ(c.MaxMessages2400, "abc");
    EXPECT_EQ(c.MaxMessages4800, "v22");
    EXPECT_EQ(c.RepDir, "C:\\REP");
    EXPECT_EQ(r.warnings.size(), reader == ConfigReader::Door ? 2u : 1u);
  }
}

TEST(ConfigFile, AFileEndingBeforeTheSeventhFixedLineIsRefusedButKept) {
  const std::string full = FileWithTail(" 1 \r\nZIP\r\nunzip\r\nzip\r\n" + std::string(kSevenLines));
  // Cut inside the archiver lines, inside A1-A7, and before line 25.
  for (const char* cutAt : {"unzip", "hub tag", "v20"}) {
    std::string f = full.substr(0, full.find(cutAt));
    DoorConfig c;
    ConfigLoad r = ParseConfig(f, ConfigReader::Door, &c);
    EXPECT_FALSE(r.ok) << cutAt;
    EXPECT_FALSE(r.error.empty());
    // A refused load still fills in what came before the cut, so callers must look at the ok flag
    // and not at whether fields have values.
    EXPECT_EQ(c.BbsNetId, "v1") << "what was read is kept";
  }
  DoorConfig c;
  // Empty text is a file that ends too early, not a valid blank configuration.
  EXPECT_FALSE(ParseConfig("", ConfigReader::Editor, &c).ok);
  // Ending right after A7 without a final line end is complete.
  std::string f = full.substr(0, full.size() - 2);
  EXPECT_TRUE(ParseConfig(f, ConfigReader::Door, &c).ok);
  EXPECT_EQ(c.CrcDupCheck, "Y");
}

// The file on disk: saving keeps a symbolic link and the permission bits; a
// name on an unmapped drive is reported as such.
TEST(ConfigFile, SavingAndLoadingOnDisk) {
  namespace fs = std::filesystem;
  // mkdtemp writes the final name into its argument, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/qln-config-XXXXXX";
  const fs::path root = mkdtemp(tmpl);
  fs::create_directories(root / "etc");
  std::ofstream(root / "etc/node1.cfg") << "old";
  // Mode 0640 differs from the 0644 a new file gets under the common umask of 022, so a save that
  // failed to carry the mode over would show.
  fs::permissions(root / "etc/node1.cfg", fs::perms(0640));
  // The DOS name used for saving is the link and the real file lies in etc, so the test can tell
  // writing through the link from replacing it.
  fs::create_symlink(root / "etc/node1.cfg", root / "QUILON.CFG");
  std::string mapError;
  // Only drive C is mapped, to the temporary directory; the D: load further down depends on that.
  DosFs dos(DriveMap::Parse(("C=" + root.string()).c_str(), root.string(), &mapError), root.string());

  const DoorConfig c = SampleConfig();
  std::string error;
  ASSERT_TRUE(SaveConfig(dos, "C:\\QUILON.CFG", c, NoTranslation(), 10, &error)) << error;
  EXPECT_TRUE(fs::is_symlink(root / "QUILON.CFG"));
  std::stringstream saved;
  // The target is read directly and in binary, past the DOS layer, so that the CR LF line ends are
  // compared byte for byte.
  saved << std::ifstream(root / "etc/node1.cfg", std::ios::binary).rdbuf();
  EXPECT_EQ(saved.str(), FormatConfig(c, NoTranslation(), 10));
  EXPECT_EQ(fs::status(root / "etc/node1.cfg").permissions() & fs::perms::all, fs::perms(0640));
  // No file with the .new suffix may remain beside the target after a successful save.
  EXPECT_FALSE(fs::exists(root / "etc/node1.cfg.new"));

  DoorConfig back;
  ConfigLoad r = LoadConfig(dos, "C:\\QUILON.CFG", ConfigReader::Door, &back);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(back.BbsName, c.BbsName);

  // An unmapped drive is a setup error, not a missing file: the missing flag stays false and the
  // message names the variable to set. A name absent from a mapped drive does set the flag, so
  // callers can tell the two apart.
  r = LoadConfig(dos, "D:\\QUILON.CFG", ConfigReader::Door, &back);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.missing);
  EXPECT_NE(r.error.find("QUILON_DRIVES"), std::string::npos) << r.error;
  r = LoadConfig(dos, "C:\\NONE.CFG", ConfigReader::Door, &back);
  EXPECT_TRUE(r.missing);
  fs::remove_all(root);
}

}  // namespace
}  // namespace qln
