// Tests of qlncfg driven in-process: scripted keys in, the console's cells and the saved file out.
#include "editor/editor.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "common/config.h"
#include "common/text.h"
#include "editor/help.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dosfs.h"
#include "platform/keyboard.h"
#include "platform/waiter.h"
#include "support/run.h"

namespace qln {
namespace {

namespace fs = std::filesystem;

// Keys, pauses and checks. A pause (and a check, after it has run) reads as "no
// key now", so keys after it are not yet typed when the editor drops pending keys.
class ScriptKeyboard : public Keyboard {
 public:
  // One scripted answer to ReadKey. A key step has no function, a check step has key 0, and a
  // pause is a check with an empty function, so both of the latter read as "no key".
  struct Step {
    int key = 0;
    std::function<void()> check;  // run instead of a key when set
  };
  // Stuffed keys come before the script, and an exhausted script goes on answering 0. The step is
  // moved out and popped before its check runs, so a check sees the queue without itself.
  int ReadKey() override {
    if (int k = TakeStuffed()) return k;
    if (steps_.empty()) return 0;
    Step s = std::move(steps_.front());
    steps_.pop_front();
    if (s.check) s.check();
    return s.key;
  }
  bool HasMouse() const override { return mousePresent; }
  // The position stays after the click and only the buttons are cleared, so a single click can't
  // select again on the screen it opened.
  MouseState ReadMouse() override {
    MouseState m = mouse;
    mouse.buttons = 0;  // one click
    return m;
  }
  void Keys(std::initializer_list<int> ks) {
    for (int k : ks) steps_.push_back({k, {}});
  }
  // The loop goes through unsigned char so that bytes from 0x80 up become codes 128 to 255 and not
  // negative numbers.
  void Type(std::string_view text) {
    for (unsigned char c : text) steps_.push_back({int(c), {}});
  }
  // The function runs when the editor next asks for a key, which is after it has handled the keys
  // queued before it. What it captures by reference must live until Run returns.
  void Check(std::function<void()> f) { steps_.push_back({0, std::move(f)}); }
  void Pause() {
    steps_.push_back({0, [] {}});
  }
  // Tests assert this after Run to prove that the editor didn't end before the later keys and
  // checks were reached; a check left in the queue would otherwise go unnoticed.
  bool Done() const { return steps_.empty(); }

  bool mousePresent = false;
  MouseState mouse{1, 1, 0, 0};

 private:
  std::deque<Step> steps_;
};

// A file that can't be opened gives an empty string, so a test that looks for missing text should
// first know that the file was saved.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Binary mode keeps CR LF pairs and control bytes exactly as given. The parent directory must
// already exist.
void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A drive C: in a fresh directory, the help files built from the project's source.
struct EditorRig {
  // The order of these members matters: the toolkit is built from the console, keyboard, clock and
  // waiter above it, and the editor from the toolkit and the DOS file system. Destruction runs the
  // other way, so the editor goes first.
  fs::path root;
  FakeClock clock;
  FakeWaiter waiter{clock};
  ScriptKeyboard kbd;
  Console con;
  Toolkit tk{con, kbd, clock, waiter};
  std::unique_ptr<DosFs> dos;
  std::unique_ptr<CfgEditor> ed;

  EditorRig() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qlncfg-test-XXXXXX";
    root = mkdtemp(tmpl);
    fs::create_directories(root / "c");
    fs::create_directories(root / "help");
    std::string ndx, hlp, error;
    EXPECT_TRUE(BuildHelpFiles(ReadFile(fs::path(QLN_SOURCE_DIR) / "data/qlncfg-help.txt"), &ndx, &hlp, &error))
        << error;
    WriteFile(root / "help/qlncfg.ndx", ndx);
    WriteFile(root / "help/qlncfg.hlp", hlp);
    std::string mapError;
    // Only C: is mapped. Any other letter is an unmapped drive, which the unreadable-file test
    // relies on when it names D:.
    const std::string drives = "C=" + (root / "c").string();
    dos = std::make_unique<DosFs>(DriveMap::Parse(drives.c_str(), root.string(), &mapError), (root / "c").string());
    ed = std::make_unique<CfgEditor>(tk, *dos);
    ed->helpDir = (root / "help").string();
    tk.idleKey = key::kEsc;
    tk.idleBudget = 200;
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~EditorRig() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Takes a path relative to the drive's root, with forward slashes and in the case the host
  // stores. A leading slash would make operator/ drop the root.
  fs::path C(const std::string& rel) const { return root / "c" / rel; }
  // Runs the whole editor and returns its exit status. The script must be queued first, because
  // nothing can add keys from outside once this has started.
  int Run(std::string_view arg = "C:\\QUILON.CFG") { return RunConfigEditor(*ed, arg); }
  std::string Row(int r) const { return con.Screen().RowText(r); }
  // Parses the file on the host afresh and takes nothing from the editor's memory. A parse failure
  // is reported, but the partly filled configuration is still returned.
  DoorConfig Saved(ConfigReader reader = ConfigReader::Door) const {
    DoorConfig c;
    ConfigLoad r = ParseConfig(ReadFile(C("QUILON.CFG")), reader, &c);
    EXPECT_TRUE(r.ok) << r.error;
    return c;
  }
  // Writes through the same formatter the configuration code provides, with the pairs in
  // c.translation turned into a table first. The default count of 1024 matches conference numbers
  // 0 to 1023.
  void WriteConfig(const DoorConfig& c, int count = 1024) {
    auto table = TranslationTable(c);
    WriteFile(C("QUILON.CFG"), FormatConfig(c, table, count));
  }
};

// A valid configuration as the editor would have saved it.
DoorConfig BaseConfig() {
  // NetworkNetId and translation stay empty here, so tests of the network screen set them. NodeDir
  // is C:\NODE, which is why those tests put their conference file under NODE.
  DoorConfig c;
  c.BbsNetId = "ABCD";
  c.BbsName = "Larkspur Test";
  c.NodeDir = "C:\\NODE";
  c.BbsDir = "C:\\PCB";
  c.WorkDir = "C:\\WORK";
  c.SwapOnShell = "N";
  c.NewFilesScan = "Y";
  c.UpdateMailWaiting = "Y";
  c.NodeNumber = "1";
  c.CrcDupCheck = "Y";
  c.RepDir = "C:\\REP";
  c.QwkDir = "C:\\QWK";
  c.archivers = {{"ZIP", "unzip -o -j", "zip -j -q"}};
  return c;
}

// A conference file with the given names (500-byte records after a 2-byte header).
void WriteConferences(const fs::path& p, const std::vector<std::string>& names) {
  std::string bytes(2 + 500 * names.size(), '\0');
  // The record size, low byte first: 500 is 0x01F4, so the file starts with F4 01.
  bytes[0] = char(500 & 0xFF);
  bytes[1] = char(500 >> 8);
  // A name sits 40 bytes into its record, or 42 with the header: record 0 has it at 42 to 66,
  // record 1 at 542 to 566. Padding to exactly 25 keeps the replacement from shifting the records
  // after it.
  for (size_t k = 0; k < names.size(); ++k) bytes.replace(k * 500 + 42, 25, PadRight(names[k], 25));
  fs::create_directories(p.parent_path());
  WriteFile(p, bytes);
}

TEST(ConfigEditor, NoArgumentShowsTheUsageAndTouchesNothing) {
  EditorRig r;
  // Blanks and a tab count as no argument at all, and the status is 1.
  EXPECT_EQ(r.Run("  \t "), 1);
  EXPECT_NE(r.Row(5).find("No configuration file name specified!"), std::string::npos);
  // The offset shows centring: the message has 37 characters, and (80 - 37) / 2 rounds down to 21.
  EXPECT_EQ(r.Row(5).find("No configuration"), 21u);
  EXPECT_NE(r.Row(7).find("Proper Syntax: QLNCFG <CONFIG FILE NAME>"), std::string::npos);
  const std::vector<ToolkitNote> tones = {{100, 2}, {80, 2}, {70, 2}, {60, 1}, {50, 1}, {40, 1}, {80, 2}, {50, 3}};
  EXPECT_EQ(r.tk.notes, tones);
  EXPECT_TRUE(fs::is_empty(r.root / "c"));
}

TEST(ConfigEditor, MissingFileStartsEmptyAndSavingWritesAWholeFile) {
  EditorRig r;
  // The first read comes from the main menu, so this check sees it before any key. Entries A to E
  // lie on rows 9 to 13, and attribute 0x3E marks the one under the bar.
  r.kbd.Check([&] {
    EXPECT_NE(r.Row(6).find("Quillon Configuration Main Menu"), std::string::npos);
    EXPECT_EQ(r.con.GetCell(9, 29).attr, 0x3E);  // the bar on A
  });
  // ESC on the menu leads to the save question, where Enter takes the capital Y as the default.
  r.kbd.Keys({key::kEsc});
  r.kbd.Check([&] { EXPECT_NE(r.Row(12).find("Save Configuration file (Y, n)?"), std::string::npos); });
  r.kbd.Keys({key::kEnter});
  EXPECT_EQ(r.Run(), 0);
  EXPECT_EQ(r.Row(1).find("Goodbye from Quillon Configuration Version 2.0!"), 15u);
  const std::string text = ReadFile(r.C("QUILON.CFG"));
  DoorConfig c;
  // The parser must accept a file saved without a single value typed, so the save has to write the
  // empty lines too.
  ASSERT_TRUE(ParseConfig(text, ConfigReader::Door, &c).ok);
  EXPECT_EQ(c.BbsNetId, "");
  EXPECT_TRUE(c.archivers.empty());
  EXPECT_NE(text.find("\r\n 0 \r\n"), std::string::npos);
}

TEST(ConfigEditor, GeneralInformationEditsItsFieldsAndYesNoDefaultsToY) {
  EditorRig r;
  r.kbd.Type("a");
  r.kbd.Check([&] {
    EXPECT_EQ(r.Row(2).find("General Information #1"), 28u);
    EXPECT_EQ(r.Row(4).find("Your bbs' Net ID (8 Chars Max) : "), 2u);
    // Cell columns count from 1 while find counts from 0. The label starts at offset 2 and is 33
    // long, so the field starts at offset 35, which is column 36.
    EXPECT_EQ(r.con.GetCell(4, 36).attr, 0x4E);  // the field being edited
  });
  r.kbd.Type("larkspur");  // the eighth character ends the field (and moves on)
  r.kbd.Type("The Larkspur BBS");
  // The net ID's eighth character has already moved the cursor to the BBS name. Six steps down
  // then pass sysop, hub, location, phone and node number to reach the swap field.
  r.kbd.Keys({key::kDown, key::kDown, key::kDown, key::kDown, key::kDown, key::kDown});
  // Swap field (empty): leaving it gives the warning tones and "Y".
  r.kbd.Keys({key::kDown});
  // The pause is the "no key" that ends the dropping of pending keys after the warning, so the
  // check below runs at a later read, once the default is on the screen.
  r.kbd.Pause();
  r.kbd.Check([&] {
    EXPECT_EQ(r.Row(15).substr(35, 1), "Y");
    EXPECT_EQ(r.tk.notes.size(), 3u);
  });
  r.kbd.Keys({key::kEsc});
  // Leaving a screen puts the bar on the entry after it: row 9 was A, row 10 is B.
  r.kbd.Check([&] { EXPECT_EQ(r.con.GetCell(10, 29).attr, 0x3E); });  // back on B
  r.kbd.Keys({key::kEsc, key::kEnter});
  ASSERT_EQ(r.Run(), 0);
  const std::vector<ToolkitNote> warn = {{250, 2}, {325, 4}, {100, 2}};
  // Still the three notes of the one warning, so neither the other fields nor the save added a
  // tone.
  EXPECT_EQ(r.tk.notes, warn);
  DoorConfig c = r.Saved();
  // Typed in lower case and saved in upper case; the BBS name keeps its case.
  EXPECT_EQ(c.BbsNetId, "LARKSPUR");
  EXPECT_EQ(c.BbsName, "The Larkspur BBS");
  EXPECT_EQ(c.SwapOnShell, "Y");
  EXPECT_TRUE(r.kbd.Done());
}

TEST(ConfigEditor, DirectoriesMustHaveADriveAndAreCreatedWithTheirParents) {
  EditorRig r;
  r.kbd.Type("d");
  // Three characters are below the minimum of five, so leaving the field with Enter brings the
  // error box. Any key closes it and the field is edited again.
  r.kbd.Type("QWK");
  r.kbd.Keys({key::kEnter});
  r.kbd.Check([&] {
    EXPECT_NE(r.Row(10).find("This Directory (QWK) MUST be at least 5 characters in length!"), std::string::npos);
    EXPECT_NE(r.Row(12).find("The directory name MUST be in the format 'C:\\DIRPATH'"), std::string::npos);
    EXPECT_NE(r.Row(15).find("Press a Key..."), std::string::npos);
  });
  r.kbd.Keys({'x'});
  r.kbd.Check([&] { EXPECT_EQ(r.Row(10).find("MUST"), std::string::npos); });  // back on the screen
  r.kbd.Keys({key::kAltC});
  // Lower case and a trailing backslash are both normalised: the saved value is C:\DOORS\QWK.
  // DOORS doesn't exist either, so two levels have to be created.
  r.kbd.Type("c:\\doors\\qwk\\");
  r.kbd.Keys({key::kEsc});
  r.kbd.Keys({key::kEsc, key::kEnter});
  ASSERT_EQ(r.Run(), 0);
  EXPECT_TRUE(fs::is_directory(r.C("DOORS/QWK")));
  EXPECT_EQ(r.Saved().BbsDir, "C:\\DOORS\\QWK");
  EXPECT_EQ(r.tk.notes.front(), (ToolkitNote{659, 1}));  // tune 6 for the error and for " Created!"
  // Two plays of the same tune, four notes each.
  EXPECT_EQ(r.tk.notes.size(), 8u);
}

TEST(ConfigEditor, ARelativeNameIsSavedWhereItWasLoadedAfterADirectoryChange) {
  EditorRig r;
  fs::create_directories(r.C("PCB"));
  r.kbd.Type("d");
  r.kbd.Keys({key::kAltC});
  r.kbd.Type("C:\\PCB");  // exists: it becomes the current directory
  r.kbd.Keys({key::kEsc, key::kEsc, key::kEnter});
  // The name has no drive or directory, so it means the current directory at load. Entering C:\PCB
  // moves that directory before the save, and the file must still land in the root of C:.
  ASSERT_EQ(r.Run("quilon.cfg"), 0);
  EXPECT_TRUE(fs::exists(r.C("quilon.cfg")));
  EXPECT_FALSE(fs::exists(r.C("PCB/quilon.cfg")));
}

TEST(ConfigEditor, AnUnreadableFileIsNeverOverwritten) {
  EditorRig r;
  // A directory under the file's name fails to read even when the tests run as root, which
  // permission bits wouldn't ensure.
  fs::create_directories(r.C("QUILON.CFG"));  // exists, cannot be read as a file
  // The save is confirmed with Enter, yet the run must end with status 1 and leave what is there
  // in place.
  r.kbd.Keys({key::kEsc, key::kEnter});
  EXPECT_EQ(r.Run(), 1);
  EXPECT_TRUE(fs::is_directory(r.C("QUILON.CFG")));
  EXPECT_FALSE(r.ed->saveError.empty());

  EditorRig unmapped;
  EXPECT_EQ(unmapped.Run("D:\\QUILON.CFG"), 1);  // no drive D: in the map
  EXPECT_NE(unmapped.Row(1).find("QUILON_DRIVES"), std::string::npos);
}

TEST(ConfigEditor, AdjustedValuesOfAHandEditedFileAreShownAtStart) {
  EditorRig r;
  DoorConfig c = BaseConfig();
  c.NetworkNetId = "NET";
  r.WriteConfig(c);
  {
    // Appended as raw text because the translation table made by WriteConfig has no place for
    // conference 5000, which lies above the limit of 1023.
    std::ofstream out(r.C("QUILON.CFG"), std::ios::binary | std::ios::app);
    out << " 5000 , 1 \r\n";
  }
  r.kbd.Check([&] {
    EXPECT_NE(r.Row(11).find("read with these changes"), std::string::npos);
    EXPECT_NE(r.Row(12).find("conference numbers must lie in 0 to 1023"), std::string::npos);
  });
  // One key closes the notice, ESC leaves the menu and N declines the save. Declining isn't an
  // error, so the status is 0.
  r.kbd.Keys({'x', key::kEsc, 'N'});
  EXPECT_EQ(r.Run(), 0);
}

// Line 10 was empty (or held a text of its own) before the QWKE default: such
// a file is shown and saved as N, what the door reads there; nothing else moves.
TEST(ConfigEditor, AFileFromBeforeTheQwkeDefaultKeepsPlainPackets) {
  for (const char* old : {"", "r1", "y"}) {
    EditorRig r;
    DoorConfig c = BaseConfig();
    c.QwkePackets = old;
    r.WriteConfig(c);
    r.kbd.Check([&] {
      const bool warned = r.Row(12).find("QWKE Packets for Callers who have not chosen (line 10): \"r1\" read as N") !=
                          std::string::npos;
      EXPECT_EQ(warned, std::string(old) == "r1") << old << "|" << r.Row(12);
    });
    r.kbd.Keys({'x', 'b'});
    r.kbd.Check([&] { EXPECT_EQ(r.Row(16).substr(60, 1), std::string(old) == "y" ? "Y" : "N") << old; });
    r.kbd.Keys({key::kEsc, key::kEsc, key::kEnter});
    ASSERT_EQ(r.Run(), 0);
    c.QwkePackets = std::string(old) == "y" ? "Y" : "N";
    EXPECT_EQ(ReadFile(r.C("QUILON.CFG")), FormatConfig(c, TranslationTable(c), 1024)) << old;
  }
}

TEST(ConfigEditor, PgDnOnTheNetIdOpensGeneralInformationOne) {
  EditorRig r;
  r.kbd.Type("e");
  r.kbd.Check([&] { EXPECT_NE(r.Row(2).find("NetWork Definitions"), std::string::npos); });
  r.kbd.Keys({key::kPgDn});
  r.kbd.Check([&] { EXPECT_NE(r.Row(2).find("General Information #1"), std::string::npos); });
  r.kbd.Keys({key::kPgUp});  // from the first screen PgUp opens Files and Directories
  r.kbd.Check([&] { EXPECT_NE(r.Row(2).find("Files and Directories"), std::string::npos); });
  // Six characters, which passes the minimum of five for a directory name.
  r.kbd.Type("C:\\PCB");
  r.kbd.Keys({key::kEsc});
  // Files and Directories was reached with PgUp and not from the menu, yet the bar goes by the
  // screen that was left: after D comes E. After E, the last entry, it wraps to A.
  r.kbd.Check([&] { EXPECT_EQ(r.con.GetCell(13, 29).attr, 0x3E); });  // bar on E
  r.kbd.Keys({key::kEnter, key::kEsc});                               // the network screen, ESC on its id
  r.kbd.Check([&] { EXPECT_EQ(r.con.GetCell(9, 29).attr, 0x3E); });   // back on A
  r.kbd.Keys({key::kEsc, 'N'});
  ASSERT_EQ(r.Run(), 0);
  EXPECT_FALSE(fs::exists(r.C("QUILON.CFG")));  // N: nothing saved
  EXPECT_TRUE(r.kbd.Done());
}

TEST(ConfigEditor, TranslationListTakesLeadingDigits) {
  EditorRig r;
  DoorConfig c = BaseConfig();
  c.NetworkNetId = "NET";
  c.translation = {{1, 5}, {2, 8}};
  r.WriteConfig(c);
  // Three conferences, numbered from 0. At the start 1 goes to 5 and 2 goes to 8, while 0 has no
  // translation.
  WriteConferences(r.C("NODE/QLCONF.@@@"), {"Main Board", "Linux Talk", "Sysops"});
  r.kbd.Type("e");
  r.kbd.Keys({key::kEnter});
  r.kbd.Check([&] {
    EXPECT_NE(r.Row(12).find("My Conf#"), std::string::npos);
    EXPECT_NE(r.Row(14).find("Main Board"), std::string::npos);
  });
  // Only the digits before the first other character count, so "12X" gives conference 0 the number
  // 12.
  r.kbd.Type("12X");
  r.kbd.Keys({key::kEnter});
  r.kbd.Check([&] {
    EXPECT_NE(r.Row(14).find("Linux Talk"), std::string::npos);
    EXPECT_EQ(r.Row(14).substr(54, 1), "5");
  });
  // This overwrites the 5 of conference 1. With no leading digit there is no number, so its pair
  // is dropped from the saved file.
  r.kbd.Type("X12");
  r.kbd.Keys({key::kEnter});
  // The fourth digit ends the field without Enter, and the three warning notes show the refusal.
  // Clearing the field and moving up then leaves conference 2 without a translation, so only {0,
  // 12} is saved.
  r.kbd.Type("2000");  // beyond the conference table: refused, edited again
  r.kbd.Pause();
  r.kbd.Check([&] { EXPECT_EQ(r.tk.notes.size(), 3u); });
  r.kbd.Keys({key::kAltC, key::kUp});
  r.kbd.Check([&] { EXPECT_NE(r.Row(14).find("Linux Talk"), std::string::npos); });
  r.kbd.Keys({key::kEsc, key::kEsc, key::kEnter});
  ASSERT_EQ(r.Run(), 0);
  DoorConfig saved = r.Saved();
  const std::vector<std::pair<int, int>> pairs = {{0, 12}};
  EXPECT_EQ(saved.translation, pairs);
  EXPECT_EQ(saved.BbsName, "Larkspur Test");
  EXPECT_EQ(saved.archivers.size(), 1u);
}

TEST(ConfigEditor, BlankNetIdSkipsTheListAndSavesNoTranslation) {
  EditorRig r;
  DoorConfig c = BaseConfig();
  c.NetworkNetId = "NET";
  c.translation = {{0, 3}};
  r.WriteConfig(c);
  WriteConferences(r.C("NODE/QLCONF.@@@"), {"Main Board"});
  r.kbd.Type("e");
  // Clearing the ID and pressing Enter returns straight to the menu, although a conference file
  // exists and the list could be shown.
  r.kbd.Keys({key::kAltC, key::kEnter});
  r.kbd.Check([&] { EXPECT_NE(r.Row(6).find("Quillon Configuration Main Menu"), std::string::npos); });
  r.kbd.Keys({key::kEsc, key::kEnter});
  ASSERT_EQ(r.Run(), 0);
  // A pair is written as " mine , theirs ", so this is the line the loaded translation {0, 3}
  // would have produced.
  EXPECT_EQ(ReadFile(r.C("QUILON.CFG")).find(" 0 , 3 "), std::string::npos);
}

TEST(ConfigEditor, WithoutAConferenceFileTheListSaysSoAndTranslationsSurvive) {
  EditorRig r;
  DoorConfig c = BaseConfig();
  c.NetworkNetId = "NET";
  c.translation = {{4, 9}};
  r.WriteConfig(c);
  r.kbd.Type("e");
  r.kbd.Keys({key::kEnter});
  r.kbd.Check([&] { EXPECT_NE(r.Row(14).find("No conferences"), std::string::npos); });
  // The key closes the "No conferences" box. Since the list was not edited, the loaded pair must
  // be saved unchanged, unlike the blank net ID case, which drops the pairs.
  r.kbd.Keys({'x', key::kEsc, key::kEnter});
  ASSERT_EQ(r.Run(), 0);
  EXPECT_EQ(r.Saved().translation, (std::vector<std::pair<int, int>>{{4, 9}}));
  EXPECT_FALSE(fs::exists(r.C("NODE/QLCONF.@@@")));  // not created
}

TEST(ConfigEditor, F1ShowsTheTopicAndReturnsToTheFieldWhereTheCursorWas) {
  EditorRig r;
  r.WriteConfig(BaseConfig());
  r.kbd.Type("a");
  // Two steps right put the cursor on the C of "ABCD". After the help closes, Z is typed over that
  // letter and gives "ABZD"; a cursor reset to the start would give "ZBCD".
  r.kbd.Keys({key::kRight, key::kRight, key::kF1});
  r.kbd.Check([&] {
    EXPECT_NE(r.Row(4).find(" Quillon Configuration Help "), std::string::npos);
    EXPECT_NE(r.Row(6).find("Your BBS's Net ID"), std::string::npos);
    EXPECT_NE(r.Row(8).find("The short identifier of this BBS"), std::string::npos);
    EXPECT_NE(r.Row(22).find("ESC to Quit Help"), std::string::npos);
  });
  r.kbd.Keys({'q', key::kEsc});  // only ESC leaves the help
  r.kbd.Check([&] { EXPECT_NE(r.Row(2).find("General Information #1"), std::string::npos); });
  r.kbd.Type("Z");
  r.kbd.Keys({key::kEsc, key::kEsc, key::kEnter});
  ASSERT_EQ(r.Run(), 0);
  EXPECT_EQ(r.Saved().BbsNetId, "ABZD");
}

// The title of each help topic, read from the help text ("@n Title" lines).
std::map<int, std::string> HelpTitles() {
  std::map<int, std::string> titles;
  std::istringstream in(ReadFile(fs::path(QLN_SOURCE_DIR) / "data/qlncfg-help.txt"));
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 1 && line[0] == '@') titles[std::stoi(line.substr(1))] = line.substr(line.find(' ') + 1);
  }
  return titles;
}

// F1 on every field of every screen, in edit order, shows the topic the
// field table gives that field (the list's topic on each conference).
TEST(ConfigEditor, F1OnEveryFieldShowsItsOwnTopic) {
  const std::map<int, std::string> titles = HelpTitles();
  ASSERT_EQ(titles.size(), 37u);
  const std::vector<std::pair<char, std::vector<int>>> screens = {
      {'a', {1, 2, 3, 36, 4, 5, 7, 8, 9, 10, 11, 12}},
      {'b', {13, 14, 15, 16, 17, 18, 19, 20, 21, 37}},
      {'c', {31, 32, 33, 31, 32, 33, 31, 32, 33, 31, 32, 33, 31, 32, 33}},
      {'d', {22, 23, 24, 25, 26, 27, 28, 29, 30}},
      {'e', {34, 35, 35, 35}},
  };
  EditorRig r;
  DoorConfig c = BaseConfig();
  c.NetworkNetId = "NET";
  r.WriteConfig(c);
  WriteConferences(r.C("NODE/QLCONF.@@@"), {"Main Board", "Linux Talk", "Sysops"});
  for (const auto& [menuKey, topics] : screens) {
    r.kbd.Type(std::string(1, menuKey));
    for (size_t f = 0; f < topics.size(); ++f) {
      r.kbd.Keys({key::kF1});
      r.kbd.Check([&r, &titles, menuKey = menuKey, f, topic = topics[f]] {
        const std::string inside = TrimRight(r.Row(6).substr(5, 68));  // the help box's title row
        EXPECT_EQ(inside.substr(std::min(inside.size(), inside.find_first_not_of(' '))), titles.at(topic))
            << "screen " << menuKey << ", field " << f + 1;
      });
      r.kbd.Keys({key::kEsc, key::kDown});
    }
    r.kbd.Keys({key::kEsc});
  }
  r.kbd.Keys({key::kEsc, 'N'});
  ASSERT_EQ(r.Run(), 0);
  EXPECT_TRUE(r.kbd.Done());
}

TEST(ConfigEditor, MissingHelpFilesShowANoHelpBox) {
  EditorRig r;
  r.ed->helpDir = (r.root / "nowhere").string();
  r.kbd.Type("b");
  r.kbd.Keys({key::kF1});
  r.kbd.Check([&] { EXPECT_NE(r.Row(6).find("No Help Available"), std::string::npos); });
  // The three ESCs close the help box, the screen and the menu in turn, and N declines the save.
  r.kbd.Keys({key::kEsc, key::kEsc, key::kEsc, 'N'});
  EXPECT_EQ(r.Run(), 0);
}

// A hand-edited file: values wider than their fields are cut (no hidden tail
// for the keys to miss), control characters are dropped (a Ctrl-Z at a line's
// start would end the file for both readers); each change is listed at start.
TEST(ConfigEditor, HandEditedValuesAreFittedToTheirFieldsWithWarnings) {
  EditorRig r;
  DoorConfig c = BaseConfig();
  c.BbsNetId = "TOOLONGNETID";
  c.BbsName = std::string(71, 'N');
  // 30 characters of command, 20 blanks and 8 of tail make 58. The cut at 40 leaves the command
  // and ten blanks, so the tail is gone.
  c.archivers[0].MakeCommand = "zip -j -q -r -9 -o -X -D -T -y" + std::string(20, ' ') + "old tail";
  c.archivers.push_back({"ARJ", "arj e", "arj a"});
  // The literal is split because a hex escape takes every hex digit that follows: "\x010" would be
  // one escape and not a 0x01 byte followed by "0".
  c.MaxMessages300 =
      "1\x01"
      "0";
  r.WriteConfig(c);
  std::string bytes = ReadFile(r.C("QUILON.CFG"));
  const size_t line18 = [&] {
    size_t at = 0;
    for (int l = 1; l < 18; ++l) at = bytes.find("\r\n", at) + 2;
    return at;
  }();
  bytes.replace(line18, bytes.find("\r\n", line18) - line18, " \x1A");
  WriteFile(r.C("QUILON.CFG"), bytes);

  r.kbd.Check([&] {
    std::string shown;
    // The bar between rows makes each expected warning match only if it stands whole on one row.
    for (int row = 11; row <= 22; ++row) shown += TrimRight(r.Row(row)) + "|";
    EXPECT_NE(shown.find("Your bbs' Net ID (8 Chars Max): 12 characters, cut to the field's 8"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("Name of your bbs: 71 characters, cut to the field's 42"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Make Archive Command of archiver 1: 58 characters, cut to the field's 40"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("Node # this CFG file is for: control characters dropped"), std::string::npos) << shown;
    EXPECT_NE(shown.find("# Messages 300 Baud Users can D/L: control characters dropped"), std::string::npos) << shown;
  });
  r.kbd.Keys({'x'});
  r.kbd.Type("c");
  // The command fills 30 of the 53 cells and the rest must be blank up to the border (0xB3 is the
  // vertical line in code page 437). Nothing of the old tail may show.
  r.kbd.Check([&] { EXPECT_EQ(r.Row(6).substr(26), PadRight("zip -j -q -r -9 -o -X -D -T -y", 53) + "\xB3"); });
  // Two steps down go from the archiver's name past its extract command to its make command.
  r.kbd.Keys({key::kDown, key::kDown, key::kAltC});
  r.kbd.Type("zip -j -q");
  r.kbd.Keys({key::kEsc, key::kEsc, key::kEnter});
  ASSERT_EQ(r.Run(), 0);
  // Both readers must get the same values. CrcDupCheck and the archivers lie after the damaged
  // line, so they would be lost if reading stopped there.
  for (ConfigReader reader : {ConfigReader::Door, ConfigReader::Editor}) {
    const DoorConfig saved = r.Saved(reader);  // the whole file reads: nothing ends it early
    EXPECT_EQ(saved.BbsNetId, "TOOLONGN");
    EXPECT_EQ(saved.BbsName, std::string(42, 'N'));
    EXPECT_EQ(saved.NodeNumber, "");
    EXPECT_EQ(saved.MaxMessages300, "10");
    ASSERT_EQ(saved.archivers.size(), 2u);
    EXPECT_EQ(saved.archivers[0].MakeCommand, "zip -j -q");
    EXPECT_EQ(saved.CrcDupCheck, "Y");
  }
}

// A message longer than a screen line wraps; its end (the line number) stays in sight.
TEST(ConfigEditor, ALongLoadMessageWrapsAndKeepsItsLineNumber) {
  EditorRig r;
  const std::string dir = "A-RATHER-LONG-DIRECTORY-NAME/ANOTHER-LONG-DIRECTORY-NAME";
  fs::create_directories(r.C(dir));
  WriteFile(r.C(dir + "/QUILON.CFG"), "NET\r\nSpringfield\r\n");
  r.kbd.Check([&] {
    std::string shown;
    for (int row = 11; row <= 22; ++row) shown += TrimRight(r.Row(row)) + " ";
    EXPECT_NE(shown.find("ends early (at line 3)"), std::string::npos) << shown;
    EXPECT_NE(shown.find("seven more lines"), std::string::npos) << shown;
  });
  r.kbd.Keys({'x', key::kEsc, 'N'});
  EXPECT_EQ(r.Run("C:\\A-RATHER-LONG-DIRECTORY-NAME\\ANOTHER-LONG-DIRECTORY-NAME\\QUILON.CFG"), 0);
}

// Whether the file can be saved is known, and said, before any edit; the
// save is then refused with the reason and the file left as it was.
TEST(ConfigEditor, AFileThatCannotBeSavedIsSaidAtStart) {
  struct Case {
    const char* what;
    const char* name;
    const char* reason;
    bool readOnly;
  };
  for (const Case& c : {Case{"a missing directory", "C:\\NODIR\\QUILON.CFG", "NODIR does not exist", false},
                        Case{"a read-only file", "C:\\QUILON.CFG", "read-only (mode 0444)", true}}) {
    SCOPED_TRACE(c.what);
    EditorRig r;
    if (c.readOnly) {
      r.WriteConfig(BaseConfig());
      fs::permissions(r.C("QUILON.CFG"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    r.kbd.Check([&] {
      EXPECT_NE(r.Row(11).find("Changes made now cannot be saved:"), std::string::npos);
      EXPECT_NE((r.Row(12) + r.Row(13)).find(c.reason), std::string::npos) << r.Row(12) << r.Row(13);
    });
    r.kbd.Keys({'x', key::kEsc, key::kEnter});
    EXPECT_EQ(r.Run(c.name), 1);
    EXPECT_NE(r.Row(3).find("NOT saved"), std::string::npos);
    if (c.readOnly)
      EXPECT_EQ(r.Saved().BbsNetId, "ABCD");
    else
      EXPECT_FALSE(fs::exists(r.C("NODIR")));
  }
}

TEST(ConfigEditor, MouseMovesTheBarAndClickSelects) {
  EditorRig r;
  r.kbd.mousePresent = true;
  // Row 11 is entry C, two below A on row 9.
  r.kbd.mouse = {11, 40, 1, 1};  // a click on entry C
  // The script answers "no key" here, which gives the menu a turn to look at the mouse.
  r.kbd.Pause();
  r.kbd.Check([&] { EXPECT_NE(r.Row(2).find("Archiver Definitions"), std::string::npos); });
  r.kbd.Keys({key::kEsc, key::kEsc, 'N'});
  EXPECT_EQ(r.Run(), 0);
}

TEST(ConfigEditor, HelpFilesInTheRepositoryMatchTheirSource) {
  std::string ndx, hlp, error;
  ASSERT_TRUE(BuildHelpFiles(ReadFile(fs::path(QLN_SOURCE_DIR) / "data/qlncfg-help.txt"), &ndx, &hlp, &error)) << error;
  EXPECT_TRUE(ndx == ReadFile(fs::path(QLN_SOURCE_DIR) / "data/qlncfg.ndx")) << "run qlncfghelp";
  EXPECT_TRUE(hlp == ReadFile(fs::path(QLN_SOURCE_DIR) / "data/qlncfg.hlp")) << "run qlncfghelp";
  ASSERT_EQ(ndx.size(), 37u * 3);
  EXPECT_EQ(hlp.size() % 60, 0u);
  for (int t = 0; t < 37; ++t) EXPECT_GT(uint8_t(ndx[size_t(t) * 3 + 2]), 1) << "topic " << t + 1;

  // Bad sources are refused with the line.
  EXPECT_FALSE(BuildHelpFiles("@1 T\n" + std::string(61, 'x') + "\n", &ndx, &hlp, &error));
  EXPECT_NE(error.find("line 2"), std::string::npos);
  EXPECT_FALSE(BuildHelpFiles("@1 T\n@1 U\n", &ndx, &hlp, &error));
  EXPECT_FALSE(BuildHelpFiles("text first\n", &ndx, &hlp, &error));
}

}  // namespace
}  // namespace qln

namespace qln {
namespace {

// The real program on a pseudo-terminal: menu, a field, help, saving.
TEST(ConfigEditorProgram, RunsOnAPseudoTerminal) {
  if (std::string m = test::MissingPrograms({}); !m.empty()) GTEST_SKIP() << m;
  for (const char* scenario : {"basic", "hand-edited", "usage", "small", "unmapped"}) {
    char tmpl[] = "/tmp/qlncfg-pty-XXXXXX";
    const fs::path work = mkdtemp(tmpl);
    const test::RunResult r =
        test::RunPython("editor/qlncfg_pty.py", {QLN_BINARY_DIR "/editor/qlncfg", work.string(), scenario});
    EXPECT_EQ(r.status, 0) << scenario << "\n" << r.out;
    fs::remove_all(work);
  }
}

}  // namespace
}  // namespace qln

namespace qln {
namespace {

// Every field of every screen typed in, saved, and read back by the door.
TEST(ConfigEditor, EveryTypedValueReachesTheDoorReader) {
  EditorRig r;
  WriteConferences(r.C("PCB/NODE1/QLCONF.@@@"), {"Main Board", "Linux Talk"});  // read once NodeDir is typed
  struct Field {
    std::string typed;
    size_t length;
  };
  // Types each value; a value shorter than its field is left with Enter.
  auto fill = [&](char entry, std::initializer_list<Field> fields) {
    r.kbd.Type(std::string(1, entry));
    for (const Field& f : fields) {
      r.kbd.Type(f.typed);
      if (f.typed.size() < f.length) r.kbd.Keys({key::kEnter});
    }
    r.kbd.Keys({key::kEsc});
  };
  const std::string tag55(55, 'T');
  fill('a', {{"netid", 8},
             {"The Board", 42},
             {"Ann Sysop", 25},
             {"Hub Person", 25},
             {"Springfield, IL", 30},
             {"217-555-0100", 18},
             {"3", 2},
             {"n", 1},
             {"N", 1},
             {"y", 1},
             {tag55, 55},
             {"Hub tag", 55}});
  fill('b',
       {{"10", 5}, {"20", 5}, {"30", 5}, {"40", 5}, {"50", 5}, {"60", 5}, {"&H3E8", 6}, {"5", 3}, {"N", 1}, {"y", 1}});
  fill('c', {{"ZIP", 40}, {"unzip -o -j", 40}, {"zip -j -q", 40}, {"ARJ", 40}, {"arj e", 40}, {"arj a", 40}});
  fill('d', {{"C:\\PCB", 40},
             {"C:\\PCB\\NODE1", 40},
             {"C:\\WORK", 40},
             {"C:\\QWK", 40},
             {"C:\\REP", 40},
             {"C:\\PCB\\PCBPROT.DAT", 40},
             {"C:\\QWK\\HELLO", 40},
             {"C:\\QWK\\NEWS", 40},
             {"C:\\QWK\\BYE", 40}});
  r.kbd.Type("e");
  r.kbd.Type("hub");
  r.kbd.Keys({key::kEnter});
  r.kbd.Type("7");
  r.kbd.Keys({key::kEnter});
  r.kbd.Type("12");
  r.kbd.Keys({key::kEsc, key::kEsc, key::kEnter});
  ASSERT_EQ(r.Run(), 0);
  ASSERT_TRUE(r.kbd.Done());

  const DoorConfig c = r.Saved(ConfigReader::Door);
  const std::pair<std::string, std::string> values[] = {{c.BbsNetId, "NETID"},
                                                        {c.BbsName, "The Board"},
                                                        {c.SysopName, "Ann Sysop"},
                                                        {c.HubName, "Hub Person"},
                                                        {c.BbsLocation, "Springfield, IL"},
                                                        {c.BbsPhone, "217-555-0100"},
                                                        {c.NodeNumber, "3"},
                                                        {c.SwapOnShell, "N"},
                                                        {c.NewFilesScan, "N"},
                                                        {c.UpdateMailWaiting, "Y"},
                                                        {c.SysopTagline, tag55},
                                                        {c.HubTagline, "Hub tag"},
                                                        {c.MaxMessages300, "10"},
                                                        {c.MaxMessages1200, "20"},
                                                        {c.MaxMessages2400, "30"},
                                                        {c.MaxMessages4800, "40"},
                                                        {c.MaxMessages9600, "50"},
                                                        {c.MaxMessages12000, "60"},
                                                        {c.SerialPortBase, "&H3E8"},
                                                        {c.SerialPortIrq, "5"},
                                                        {c.CrcDupCheck, "N"},
                                                        {c.QwkePackets, "Y"},
                                                        {c.BbsDir, "C:\\PCB"},
                                                        {c.NodeDir, "C:\\PCB\\NODE1"},
                                                        {c.WorkDir, "C:\\WORK"},
                                                        {c.QwkDir, "C:\\QWK"},
                                                        {c.RepDir, "C:\\REP"},
                                                        {c.ProtocolDataFile, "C:\\PCB\\PCBPROT.DAT"},
                                                        {c.HelloFile, "C:\\QWK\\HELLO"},
                                                        {c.NewsFile, "C:\\QWK\\NEWS"},
                                                        {c.GoodbyeFile, "C:\\QWK\\BYE"},
                                                        {c.NetworkNetId, "HUB"}};
  for (const auto& [got, want] : values) EXPECT_EQ(got, want);
  ASSERT_EQ(c.archivers.size(), 2u);
  EXPECT_EQ(c.archivers[0].ExtractCommand, "unzip -o -j");
  EXPECT_EQ(c.archivers[1].MakeCommand, "arj a");
  EXPECT_EQ(c.translation, (std::vector<std::pair<int, int>>{{0, 7}, {1, 12}}));
}

}  // namespace
}  // namespace qln
