// session_startup_test.cpp - the command line, start-up, the main menu and
// its commands, run through RunDoor on the fake platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "door/session/startup.h"
#include "door/session/watch.h"
#include "door/support/harness.h"
#include "platform/dosfs.h"
#include "platform/keyboard.h"
#include "tools/gen/gen.h"

namespace qln {
namespace {

using test::DoorHarness;

// The name ends at the first blank and is turned to capitals; a line with no blank is taken as
// typed, so node1.cfg keeps its small letters. /L counts in either case and even without a blank
// before it, but then it also stays in the name, as the c:\x.cfg/L row shows.
TEST(CommandLine, ConfigNameAndLocalFlag) {
  struct Case {
    const char* line;
    const char* name;
    bool local;
  };
  const Case cases[] = {
      {"QUILON.CFG /L", "QUILON.CFG", true}, {"quilon.cfg /l", "QUILON.CFG", true},
      {"node1.cfg", "node1.cfg", false},  // no blank: the name as typed
      {"c:\\x.cfg/L", "c:\\x.cfg/L", true},  {"a.cfg other", "A.CFG", false},
  };
  for (const Case& c : cases) {
    CommandLine cl = ParseCommandLine(c.line);
    EXPECT_EQ(cl.configFileName, c.name) << c.line;
    EXPECT_EQ(cl.local, c.local) << c.line;
  }
}

// A stored date is year, month, day, so 261222 reads 12/22/26; an empty one gives 07/29/91. The
// hour is printed as stored and only the suffix is chosen: 14:30 stays 14:30 and gets pm.
TEST(Statistics, FirstTimeCallerGetsTheDefaults) {
  struct Case {
    const char* date;
    const char* time;
    const char* text;
  };
  const Case cases[] = {
      {"810601", "", "06/01/81 at 12:00 pm"},
      {"", "00:00", "07/29/91 at 12:00 pm"},
      {"261222", "14:30", "12/22/26 at 14:30 pm"},
      {"261222", "09:05", "12/22/26 at 09:05 am"},
  };
  for (const Case& c : cases) {
    DoorHarness h;
    h.d.s.LastDoorDate = c.date;
    h.d.s.LastDoorTime = c.time;
    EXPECT_EQ(LastDoorUseText(h.d), c.text) << c.date << " " << c.time;
  }
  DoorHarness h;
  h.d.s.TimesEntered = 1;
  h.d.s.LastDoorDate = "810601";
  h.d.s.Archivers = {{"ZIP", "unzip", "zip"}};
  h.d.s.DailyMessageLimit = 200;
  ShowStatistics(h.d);
  EXPECT_EQ(h.line.TakeSent(),
            "\r\n\r\nJohn,  here are your Quillon Door Statistics\r\n"
            "Times entered Quillon : 1\r\n"
            "Last Date/Time in Door : 06/01/81 at 12:00 pm\r\n"
            "Archive format to use  : ZIP\r\n"
            "Packets you Downloaded : 0\r\n"
            "Packets you Uploaded   : 0\r\n"
            "Msgs Downloaded Today  : 0\r\n"
            "Maximum Msgs per Day   : 200\r\n");
}

// The generator's BBS tree with the door's own menu and help files; the
// caller's PCBOARD.SYS names no port, so the harness's FakeLine is the line.
struct Bbs : DoorHarness {
  GenResult gen;
  explicit Bbs(bool remote, bool withDoorInfo = true) : DoorHarness(remote, "c") {
    GenOptions o;
    o.dir = dir.path;
    o.conferences = 3;
    o.messages = 5;
    // The generated files take the fake clock's time, not the machine's, so their dates agree with
    // what the door sees.
    o.now = clock.Now();
    o.dataDir = std::string(QLN_SOURCE_DIR) + "/data";
    gen = GenerateBbs(o);
    EXPECT_TRUE(gen.ok) << gen.error;
    std::string info = Get(gen.nodeDir + "\\PCBOARD.SYS");
    // The character at offset 125 is the port: 0 leaves the harness's line in use, while the test
    // of a line that cannot be opened sets it to 1.
    info[125] = '0';
    Put(gen.nodeDir + "\\PCBOARD.SYS", info);
    if (!withDoorInfo) fs->Delete(gen.nodeDir + "\\PCBOARD.SYS");
    // Tests name the configuration file without a directory, so the door's home has to be current
    // before Start.
    fs->ChangeDir(gen.homeDos);
  }
  int Start(const std::string& commandLine) { return RunDoor(d, commandLine); }
  std::string Home(const std::string& name) const { return gen.homeDos + "\\" + name; }
  std::string Node(const std::string& name) const { return gen.nodeDir + "\\" + name; }
  // Replaces line n (from 1) of the configuration file.
  void ConfigLine(int n, const std::string& value) {
    std::string cfg = Get(gen.configDos);
    size_t at = 0;
    for (int i = 1; i < n; ++i) at = cfg.find("\r\n", at) + 2;
    cfg.replace(at, cfg.find("\r\n", at) - at, value);
    Put(gen.configDos, cfg);
  }
};

// Every command of the main menu, and a key that is none: what each one
// starts, shown to the caller, and what the watchers are told it is doing.
TEST(MainMenu, EachCommandStartsItsOwnWork) {
  struct Case {
    char key;
    std::vector<std::string> answers;  // after the command, up to the menu again
    const char* shows;                 // after the command: what it shows
    const char* lacks;                 // and what it does not
    const char* doing;
  };
  const char* kMenu = "Quillon Offline Mail - Main Menu";
  const Case cases[] = {
      {'W', {"\r"}, "here are your Quillon Door Statistics", "Ready to receive", "statistics"},
      {'C', {"\r"}, "Quillon Configuration Menu", "Ready to receive", "configuration"},
      {'D', {"N\r"}, "Do you want to download this packet?", "Ready to receive", "download"},
      {'U', {"\r"}, "Ready to receive your packet.", "quilon.ptr", "upload"},
      {'R', {"\r"}, "Ready to receive your 'quilon.ptr' file.", "your packet", "pointer restore"},
      {'H', {"\r"}, "the main menu's commands", "Ready to receive", "help"},
      {'O', {"\r"}, "did not answer.  Please leave a comment instead.", "Ready to receive", "paging the sysop"},
      {'?', {}, kMenu, "Ready to receive", "main menu"},
      {'M', {}, "Quillon Command? ", "\x1b[1;", "main menu"},        // colour off: the menu file in plain text
      {'X', {}, "Quillon\x1b[1;36m Command? ", kMenu, "main menu"},  // expert: no menu
      {'Z', {}, kMenu, "Ready to receive", "main menu"},
      {'G', {}, "thanks for using", kMenu, "leaving"},
      {'Q', {}, "thanks for using", kMenu, "leaving"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("command ") + c.key);
    EXPECT_EQ(MenuCommandDoing(c.key), c.doing);
    Bbs h(true);
    h.lineScript = {"\r", std::string(1, c.key) + "\r"};
    h.lineScript.insert(h.lineScript.end(), c.answers.begin(), c.answers.end());
    h.lineScript.push_back("Q\r");
    EXPECT_EQ(h.Start("QUILON.CFG"), 0);
    std::string sent = h.line.TakeSent();
    const size_t command = sent.find("Command? " + std::string(1, c.key));
    ASSERT_NE(command, std::string::npos) << sent;
    sent.erase(0, command);
    EXPECT_NE(sent.find(c.shows), std::string::npos) << sent;
    EXPECT_EQ(sent.find(c.lacks), std::string::npos) << sent;
    // G logs off the BBS, Q returns to it.
    EXPECT_EQ(h.d.s.LogOff, c.key == 'G' ? 1 : 0);
  }
}

TEST(StartUp, LocalSessionFromTheCommandLine) {
  Bbs h(false, false);
  std::string callerLog = h.Get(h.Node("CALLER"));
  // There is no caller, so all input comes from the sysop's keyboard, and the goodbye text is
  // looked for on the screen instead of the line.
  h.keyScript = {{'\r'}, {'w', '\r'}, {'\r'}, {'g', '\r'}};
  EXPECT_EQ(h.Start("quilon.cfg /l"), 0);
  EXPECT_EQ(h.d.s.CallerName, "SYSOP");
  EXPECT_TRUE(h.d.s.ColourMode);
  EXPECT_EQ(h.d.s.DailyMessageLimit, 10000);
  EXPECT_EQ(h.d.s.HomeDir, h.gen.homeDos);
  EXPECT_TRUE(h.d.s.NewFilesScan);
  EXPECT_TRUE(h.d.s.CrcDupCheck);
  EXPECT_EQ(h.d.s.NodeNumber, 1);
  EXPECT_EQ(h.d.s.PacketName, "DEMOBBS");
  EXPECT_EQ(h.d.s.QwkPath, h.gen.workDir + "\\DEMOBBS.QWK");
  std::string log = h.Get(h.Home("QUILON.LOG"));
  // Position 0 means this entry opens the log. The last digit of the seconds is left out, so a
  // start that takes a few seconds still matches.
  EXPECT_EQ(log.find("SYSOP entered QUILON at 12:00:0"), 0u) << log;
  EXPECT_NE(log.find("SYSOP logging off BBS from QUILON at "), std::string::npos);
  EXPECT_EQ(h.Get(h.Node("CALLER")), callerLog);  // local defaults: no caller log lines
  EXPECT_FALSE(h.Has(h.Node("PCBOARD.SYS")));     // and no door information file
  std::string screen = h.console.Screen().DumpText();
  EXPECT_NE(screen.find("Sysop, thanks for using  Q u i l l o n"), std::string::npos) << screen;
}

TEST(StartUp, RemoteCallerGetsTheColourMenuAndLogsOff) {
  // G and Q share everything up to the menu command and differ in how they end, so the common
  // output is checked in both rounds. Each round gets a fresh tree because the ending changes its
  // files.
  for (char command : {'G', 'Q'}) {
    Bbs h(true);
    std::string infoBefore = h.Get(h.Node("PCBOARD.SYS"));
    size_t callerLogBefore = h.Get(h.Node("CALLER")).size();
    h.lineScript = {"\r", std::string(1, command) + "\r"};
    EXPECT_EQ(h.Start("QUILON.CFG"), 0);
    std::string sent = h.line.TakeSent();
    EXPECT_NE(sent.find("Q u i l l o n"), std::string::npos);
    EXPECT_NE(sent.find("Initializing..."), std::string::npos);
    EXPECT_NE(sent.find("Checking for new Bulletins..."), std::string::npos);
    EXPECT_NE(sent.find("\x1b[0;1;33;40m                         Quillon Offline Mail"), std::string::npos);
    EXPECT_NE(sent.find("Quillon\x1b[1;36m Command? "), std::string::npos);
    EXPECT_EQ(h.d.s.DailyMessageLimit, 500);  // 9600 bit/s
    std::string info = h.Get(h.Node("PCBOARD.SYS"));
    std::string log = h.Get(h.Home("QUILON.LOG"));
    std::string callers = h.Get(h.Node("CALLER")).substr(callerLogBefore);
    if (command == 'G') {
      // A log-off keeps the first 9 characters and puts 136 blanks after them, 145 bytes in all;
      // other tests recognise a log-off by this size.
      EXPECT_EQ(info, infoBefore.substr(0, 9) + std::string(136, ' '));
      EXPECT_NE(log.find("JOHN DOE                  logging off BBS from QUILON at "), std::string::npos);
      EXPECT_EQ(callers.size(), 3u * 64);
      EXPECT_NE(callers.find("(1) JOHN DOE Off Normally"), std::string::npos);
    } else {
      EXPECT_EQ(info, infoBefore);  // nothing credited: the same bytes
      EXPECT_NE(log.find("JOHN DOE                  quiting QUILON back to Larkspur at "), std::string::npos);
      EXPECT_EQ(callers, "");
      EXPECT_NE(sent.find("Returning you now to Larkspur: "), std::string::npos);
    }
  }
}

TEST(StartUp, MenuShownAfterQuestionMarkOnlyInExpertMode) {
  Bbs h(true);
  // x turns expert mode on, and the bare Enter after it brings no menu, which is why two coloured
  // menus are expected and not three.
  h.lineScript = {"\r", "x\r", "\r", "?\r", "m\r", "q\r"};
  EXPECT_EQ(h.Start("QUILON.CFG"), 0);
  std::string sent = h.line.TakeSent();
  size_t colour = 0, plain = 0;
  for (size_t p = 0; (p = sent.find("\x1b[0;1;33;40m                         Quillon", p)) != std::string::npos; ++p) {
    ++colour;
  }
  // The coloured menu has an escape sequence between the line end and the blanks, so this search
  // cannot count it again.
  for (size_t p = 0; (p = sent.find("\r\n                         Quillon", p)) != std::string::npos; ++p) ++plain;
  EXPECT_EQ(colour, 2u);  // at the start and after "?"
  EXPECT_EQ(plain, 1u);   // after "m" turned colour off
  EXPECT_TRUE(h.d.s.ExpertMode);
}

TEST(StartUp, DownloadWithGoodbyeLogsOffAfterwards) {
  Bbs h(true);
  // Both letters come in one answer, so the wish to log off is known before the download starts
  // and no second menu command is needed.
  h.lineScript = {"\r", "dg\r"};
  EXPECT_EQ(h.Start("QUILON.CFG"), 0);
  EXPECT_EQ(h.d.s.LogOff, 1);
  EXPECT_EQ(h.Get(h.Node("PCBOARD.SYS")).size(), 145u);
}

TEST(StartUp, RefusalsBeforeTheCallerSeesAnything) {
  {
    Bbs h(true, false);  // no PCBOARD.SYS
    EXPECT_EQ(h.Start("QUILON.CFG"), 1);
    EXPECT_FALSE(h.Has(h.Node("PCBOARD.SYS")));
    EXPECT_NE(h.Get(h.Node("qlnerr.txt")).find(" 53 "), std::string::npos);
    EXPECT_NE(h.console.Screen().DumpText().find("is missing"), std::string::npos);
  }
  {
    Bbs h(true);
    // 100 bytes end before the port character at offset 125. The file has to keep its size, as a
    // refused start must not write the log-off form.
    h.Put(h.Node("PCBOARD.SYS"), std::string(100, ' '));  // short
    EXPECT_EQ(h.Start("QUILON.CFG"), 1);
    EXPECT_EQ(h.Get(h.Node("PCBOARD.SYS")).size(), 100u);
  }
  {
    Bbs h(true);
    EXPECT_EQ(h.Start("MISSING.CFG"), 1);
    EXPECT_EQ(h.line.TakeSent(), "");
  }
  {
    Bbs h(true);
    h.Put(h.Home("SHORT.CFG"), "ID\r\nplace\r\n");
    EXPECT_EQ(h.Start("SHORT.CFG"), 1);
    EXPECT_EQ(h.line.TakeSent(), "");
  }
}

TEST(StartUp, ACallerLineThatCannotBeOpenedEndsTheCallAbnormally) {
  Bbs h(true);
  std::string info = h.Get(h.Node("PCBOARD.SYS"));
  info[125] = '1';
  h.Put(h.Node("PCBOARD.SYS"), info);
  // The variable stays set for the rest of the process, so a later test that opens port 1 has to
  // set its own value.
  setenv("QUILON_COM1", "/nonexistent/ttyS0", 1);  // a link that cannot be opened
  h.d.pf.line = nullptr;                           // the door opens its own line
  // Code 0, not 1: the caller is known by now, so the failure goes through the normal end of
  // session, with its log lines and the 145-byte file, and is marked abnormal.
  EXPECT_EQ(h.Start("QUILON.CFG"), 0);
  EXPECT_EQ(h.d.s.AbnormalExit, 1);
  EXPECT_NE(h.Get(h.Node("qlnerr.txt")).find(" 13  at "), std::string::npos);
  EXPECT_NE(h.Get(h.Node("CALLER")).find("JOHN DOE Off Abnormally"), std::string::npos);
  EXPECT_EQ(h.Get(h.Node("PCBOARD.SYS")).size(), 145u);
}

// Every file below a host directory (relative names), links not followed.
std::set<std::string> FilesBelow(const std::string& dir) {
  std::set<std::string> out;
  // A default-constructed iterator marks the end. is_directory follows links, so a link to a
  // directory is left out like the directory itself.
  for (auto it = std::filesystem::recursive_directory_iterator(dir); it != decltype(it)(); ++it)
    if (!it->is_directory()) out.insert(std::filesystem::relative(it->path(), dir).string());
  return out;
}

TEST(StartUp, AWorkDirectoryThatIsOrHoldsTheBbsFilesIsRefusedInEverySpelling) {
  // Taken from a throwaway tree: the generator gives the same DOS paths each time, so the
  // directory also fits the trees built in the loop.
  const std::string messageDir = DosSplitName(Bbs(true).gen.conferences[1].messageFile).first;
  const std::string spellings[] = {
      "C:\\PCB\\NODE1",           // the node directory as configured (exact)
      "C:\\pcb\\node1",           // case
      "C:\\PCB\\NODE1\\",         // a trailing backslash
      "C:\\PCB\\NODE1\\.",        // "\."
      "C:\\PCB\\GEN\\..\\NODE1",  // ".."
      "C:\\pcb",                  // the BBS directory
      "C:\\PCB\\",
      "C:\\QUILON",            // the door's home
      "C:\\QUILON\\WORK\\..",  // a parent of the configured work directory: the home
      "C:\\qwk",               // QwkDir
      "C:\\REP\\.",            // RepDir
      messageDir,              // the message bases' directory
      "C:\\PCB\\GEN",          // HELLO, NEWS and GOODBYE
      "C:\\pcb\\blt\\",        // the bulletins
      "C:\\PCB\\DIR",          // the file listings
      "C:\\LINKED",            // a link to the node directory
      "C:\\",                  // 3 characters
  };
  for (const std::string& work : spellings) {
    Bbs h(true);
    // The spellings hold fixed paths, so the test stops if the generator ever puts the node
    // directory elsewhere.
    ASSERT_EQ(h.gen.nodeDir, "C:\\PCB\\NODE1");
    // A host link gives the node directory a second DOS name, which comparing path texts alone
    // would not detect.
    ASSERT_EQ(symlink((h.dir.path + "/c/PCB/NODE1").c_str(), (h.dir.path + "/c/LINKED").c_str()), 0);
    h.ConfigLine(8, work);
    const std::set<std::string> before = FilesBelow(h.dir.path);
    h.lineScript = {"\r", "\r"};
    // A refused work directory does not refuse the start: the session runs, the caller is asked to
    // tell the sysop, and the code is 0.
    EXPECT_EQ(h.Start("QUILON.CFG"), 0);
    EXPECT_NE(h.line.TakeSent().find("   Please leave the sysop a (C)omment and inform him his specified work \r\n"
                                     "   directory cannot be created.   Thanks!\r\n"),
              std::string::npos)
        << work;
    const std::set<std::string> after = FilesBelow(h.dir.path);
    // Compares one way only: new files such as the error log are allowed, a lost one is not.
    for (const std::string& file : before) EXPECT_TRUE(after.count(file)) << work << ": " << file << " deleted";
    EXPECT_EQ(h.Get(h.Node("PCBOARD.SYS")).size(), 131u) << work;  // Enter was the last key: back to the BBS
    const std::string errors = h.Get(h.Node("qlnerr.txt"));
    EXPECT_TRUE(errors.find(" is or holds C:\\") != std::string::npos || errors.find("too short") != std::string::npos)
        << work << ": " << errors;
  }
}

// However the session ends, the door log gets the caller's exit line before
// its closing asterisks, and nothing is drawn after the idle time-out's goodbye.
TEST(StartUp, EveryEndingGetsItsExitLineInTheDoorLog) {
  struct Case {
    const char* what;
    std::deque<std::string> line;
    std::deque<std::vector<int>> keys;
    int hour;  // the clock at start: 12 as PCBOARD.SYS's logon, 14 past the caller's time
    bool carrier;
    const char* exit;
  };
  const Case cases[] = {
      {"G", {"\r", "g\r"}, {}, 12, true, " logging off BBS from QUILON at 12:0"},
      {"Q", {"\r", "q\r"}, {}, 12, true, " quiting QUILON back to Larkspur at 12:0"},
      {"idle at the statistics' Enter prompt",
       {"\r", "w\r"},
       {},
       12,
       true,
       " timed out (idle too long) in QUILON at 12:0"},
      {"carrier lost", {"\r"}, {}, 12, false, " lost carrier in QUILON at 12:0"},
      {"time used up", {"\r", "\r"}, {}, 14, true, " used up the time allowed in QUILON at 14:0"},
      {"the sysop's F7", {}, {{'\r'}, {key::kF7}}, 12, true, " logged off by the sysop (F7) from QUILON at 12:0"},
      {"the sysop's F8",
       {},
       {{'\r'}, {key::kF8}},
       12,
       true,
       " sent back to Larkspur by the sysop (F8) from QUILON at 12:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bbs h(true);
    h.clock.Set({2026, 12, 22, c.hour, 0, 0});
    h.lineScript = c.line;
    h.keyScript = c.keys;
    if (!c.carrier) h.line.carrier = false;
    EXPECT_EQ(h.Start("QUILON.CFG"), 0);
    const std::string log = h.Get(h.Home("QUILON.LOG"));
    const std::string stars = std::string(79, '*') + "\r\n";
    const size_t exit = log.find(h.d.s.CallerName + c.exit);
    if (exit == std::string::npos) {
      ADD_FAILURE() << "no exit line:\n" << log;
      continue;
    }
    EXPECT_EQ(log.substr(log.find("\r\n", exit) + 2), stars) << log;  // the exit line, then the asterisks
    const std::string sent = h.line.TakeSent();
    if (const size_t bye = sent.find("Goodbye!"); bye != std::string::npos) {
      EXPECT_EQ(sent.substr(bye), "Goodbye!\r\n") << "drawn after the goodbye";
    }
  }
}

// Started as root, the door says so to the sysop (console and door log), never to the caller.
TEST(StartUp, RunningAsRootIsSaidOnTheConsoleAndInTheDoorLog) {
  Bbs h(true);
  h.d.logs.runningAsRoot = true;
  h.lineScript = {"\r", "q\r"};
  EXPECT_EQ(h.Start("QUILON.CFG"), 0);
  const std::string note = "The door runs as root; run it as the BBS's own user";
  ASSERT_EQ(h.d.logs.startupNotes.size(), 1u);  // stderr's, and the console's before the first pause
  EXPECT_EQ(h.d.logs.startupNotes[0].find(note), 0u) << h.d.logs.startupNotes[0];
  const std::string log = h.Get(h.Home("QUILON.LOG"));
  EXPECT_NE(log.find("\r\n" + note), std::string::npos) << log;
  EXPECT_EQ(h.line.TakeSent().find("root"), std::string::npos);
}

// What start-up leaves out gets a door-log line each: conferences past the
// tables, and a translation to a hub conference past them; hub conference
// 1024 still fits.
TEST(StartUp, ConferencesAndTranslationsLeftOutAreInTheDoorLog) {
  Bbs h(true);
  std::ofstream(h.Host(h.Node("qlconf.@@@")), std::ios::binary | std::ios::app)
      << std::string(size_t(1030 - 3) * 500, ' ');  // unused conferences 3 to 1029
  std::string cfg = h.Get(h.gen.configDos);
  cfg.erase(cfg.rfind("\r\n", cfg.size() - 3) + 2);  // B2, then B1
  cfg.erase(cfg.rfind("\r\n", cfg.size() - 3) + 2);
  const int translationLine = int(std::count(cfg.begin(), cfg.end(), '\n')) + 3;
  h.Put(h.gen.configDos, cfg + "HUBNET\r\nHub\r\n 1 , 1024 \r\n 2 , 1025 \r\n");
  h.lineScript = {"\r", "q\r"};
  EXPECT_EQ(h.Start("QUILON.CFG"), 0);
  const std::string log = h.Get(h.Home("QUILON.LOG"));
  EXPECT_NE(log.find("\r\nThe conference file holds 1030 conferences; the door takes 0 to 1023 and leaves out 1024 "
                     "to 1029\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\r\nConfiguration file QUILON.CFG line " + std::to_string(translationLine + 1) +
                     ": the hub's conference numbers must lie in 0 to 1024; the translation is dropped\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(h.d.s.HostToLocal[1024], 1);
  EXPECT_EQ(h.d.bbs.ConferenceCount, 1024);
}

TEST(StartUp, TheWorkDirectoryIsClearedAndWhatDoesNotBelongIsNamed) {
  Bbs h(true);
  const std::string work = h.dir.path + "/c/QUILON/WORK";
  h.Put(h.gen.workDir + "\\OLD.MSG", "left by a killed session");
  // Two links sit among the files of the work directory, one to the users file and one to a target
  // this test does not create. Both have to go like ordinary files.
  ASSERT_EQ(symlink((h.dir.path + "/c/PCB/users").c_str(), (work + "/quilon.ptr").c_str()), 0);
  ASSERT_EQ(symlink((h.dir.path + "/outside").c_str(), (work + "/DOOR.ID").c_str()), 0);
  std::filesystem::create_directory(work + "/KEEP");
  h.lineScript = {"\r", "q\r"};
  EXPECT_EQ(h.Start("QUILON.CFG"), 0);
  ASSERT_EQ(h.d.logs.startupNotes.size(), 1u);  // for stderr
  EXPECT_NE(h.d.logs.startupNotes[0].find("C:\\QUILON\\WORK holds KEEP, which is not a file"), std::string::npos);
  EXPECT_EQ(FilesBelow(work), std::set<std::string>{});
  EXPECT_TRUE(std::filesystem::is_directory(work + "/KEEP"));  // the sysop's own: named, never removed
  EXPECT_NE(h.Get(h.Node("qlnerr.txt")).find(" 62            7  at "), std::string::npos)
      << h.Get(h.Node("qlnerr.txt"));
}

TEST(StartUp, MissingWorkDirectoryIsCreated) {
  Bbs h(true);
  h.ConfigLine(8, "C:\\NEWWORK");
  h.lineScript = {"\r", "q\r"};
  EXPECT_EQ(h.Start("QUILON.CFG"), 0);
  // Checked after the session, so the ending must not remove the directory either.
  EXPECT_TRUE(h.fs->IsDirectory("C:\\NEWWORK"));
}

TEST(StartUp, MissingHelpFileIsReportedWithItsHostPath) {
  Bbs h(true);
  h.fs->Delete(h.Home("quilon.hlp"));
  h.lineScript = {"\r", "q\r"};
  EXPECT_EQ(h.Start("QUILON.CFG"), 0);
  // Resolve is asked after the delete and still has to give the host path where the missing file
  // belongs.
  const std::string host = h.fs->Resolve(h.Home("quilon.hlp")).hostPath;
  ASSERT_EQ(h.d.logs.startupNotes.size(), 1u);
  EXPECT_EQ(h.d.logs.startupNotes[0].find("The door's file " + h.Home("quilon.hlp") + " (" + host + ") is missing"), 0u)
      << h.d.logs.startupNotes[0];
  EXPECT_EQ(h.line.TakeSent().find("is missing"), std::string::npos);  // the caller is not told
}

TEST(StartUp, FilesThatCannotBeReadAreNamedWithHostPathAndReason) {
  {  // the protocol file: the session goes on, the sysop is told three ways
    Bbs h(true);
    h.ConfigLine(13, "C:\\PCB\\NOPROT.DAT");
    const std::string text = h.fs->Resolve(h.gen.bbsDir + "\\quiltext").hostPath;
    // A second missing file in the same session. It goes to the error log but not to the notes,
    // which is why they hold one entry. Its host path was taken above while the file still
    // existed.
    h.fs->Delete(h.gen.bbsDir + "\\quiltext");
    h.lineScript = {"\r", "q\r"};
    EXPECT_EQ(h.Start("QUILON.CFG"), 0);
    const std::string host = h.fs->Resolve("C:\\PCB\\NOPROT.DAT").hostPath;
    ASSERT_EQ(h.d.logs.startupNotes.size(), 1u);
    EXPECT_EQ(h.d.logs.startupNotes[0], "The protocol file C:\\PCB\\NOPROT.DAT (" + host +
                                            ") cannot be read: No such file or directory; callers cannot "
                                            "transfer packets.");
    EXPECT_NE(h.Get(h.Node("qlnerr.txt")).find(" 53            15  at "), std::string::npos)
        << h.Get(h.Node("qlnerr.txt"));
    EXPECT_TRUE(h.d.bbs.Protocols.empty());
    EXPECT_NE(h.Get(h.Node("qlnerr.txt")).find(" 10  at "), std::string::npos);
    EXPECT_NE(h.Get(h.Node("qlnerr.txt")).find("C:\\PCB\\quiltext (" + text + "): No such file or directory\r\n"),
              std::string::npos)
        << h.Get(h.Node("qlnerr.txt"));
  }
  {  // a missing users file is not "a record beyond the end"
    Bbs h(true);
    const std::string host = h.fs->Resolve(h.gen.bbsDir + "\\users").hostPath;
    h.fs->Delete(h.gen.bbsDir + "\\users");
    EXPECT_EQ(h.Start("QUILON.CFG"), 1);
    // The text must name the missing file as the cause. In the last block the file exists but is
    // cut to 400 bytes, and there the message speaks of a record past its end.
    EXPECT_EQ(h.d.logs.startupError,
              "The users file C:\\PCB\\users (" + host + ") cannot be opened: No such file or directory.");
    EXPECT_NE(h.Get(h.Node("qlnerr.txt")).find(" 53            3  at "), std::string::npos);
  }
  {  // the configuration file and the door information file
    Bbs h(true, false);
    EXPECT_EQ(h.Start("MISSING.CFG"), 1);
    EXPECT_EQ(h.d.logs.startupError,
              "configuration file MISSING.CFG (" + h.fs->Resolve("MISSING.CFG").hostPath + ") not found");
    // Starts the same door again. The first start stopped at the configuration file, which is read
    // before the door information file; this one gets past it and meets the next error, and
    // startupError must hold the new text.
    EXPECT_EQ(h.Start("QUILON.CFG"), 1);
    EXPECT_EQ(h.d.logs.startupError.find("The door information file " + h.Node("pcboard.sys") + " (" +
                                         h.fs->Resolve(h.Node("pcboard.sys")).hostPath + ") is missing."),
              0u)
        << h.d.logs.startupError;
  }
  {  // and a short one is
    Bbs h(true);
    h.Put(h.gen.bbsDir + "\\users", h.Get(h.gen.bbsDir + "\\users").substr(0, 400));
    EXPECT_EQ(h.Start("QUILON.CFG"), 1);
    EXPECT_NE(h.d.logs.startupError.find("lies beyond the end of the users file C:\\PCB\\users ("), std::string::npos)
        << h.d.logs.startupError;
  }
}

}  // namespace
}  // namespace qln
