// session_logs_test.cpp - the time accounting, the logs and both endings of a
// session with the files they leave behind.
#include <gtest/gtest.h>

#include <string>

#include "door/session/doorinfo.h"
#include "door/session/logs.h"
#include "door/support/harness.h"
#include "platform/dosfs.h"
#include "platform/fs_tempdir.h"
#include "platform/keyboard.h"

namespace qln {
namespace {

using test::DoorHarness;

// The minute in progress counts as a full one and seconds are ignored. 11:55 to 12:00 gives 5 + 1
// = 6, and 23:58 to 00:03 crosses midnight and also gives 6. At 12:01:10 only 40 seconds have
// passed since 12:00:30, yet the count is 2.
TEST(ComputeTime, CountsTheMinuteInProgressAndCrossesMidnight) {
  struct Case {
    const char* logon;
    int hour, minute;
    int inDoor;
  };
  const Case cases[] = {
      {"12:00", 12, 0, 1},    {"11:55", 12, 0, 6},    {"23:58", 0, 3, 6},
      {"10:30", 12, 15, 106}, {"12:00:30", 12, 1, 2},  // a local session's HH:MM:SS
  };
  for (const Case& c : cases) {
    DoorHarness h;
    h.clock.Set({2026, 12, 22, c.hour, c.minute, 10});
    h.d.s.LogonTime = c.logon;
    h.d.s.MinutesAllowed = 60;
    h.d.s.MinutesUsedBefore = 5;
    h.d.s.MinutesCredited = 2;
    ComputeTime(h.d);
    EXPECT_EQ(h.d.s.MinutesInDoor, c.inDoor) << c.logon;
    // Earlier use is charged and credit given back: the 12:00 row leaves 60 - (1 + 5 - 2) = 56.
    // The 10:30 row leaves 60 - 109 = -49, so overdrawn time must come out negative, not cut off
    // at zero.
    EXPECT_EQ(h.d.s.MinutesLeft, 60 - (c.inDoor + 5 - 2)) << c.logon;
  }
}

// Each refusal clause of the work directory on its own: the BBS's
// directories kept apart (none inside another) and a second drive, so that
// no clause is covered by another.
TEST(WorkDirectory, EachRefusalClauseOnItsOwn) {
  const struct {
    const char* workDir;
    bool refused;
  } cases[] = {
      {"C:\\NODE", true},  {"C:\\BBS", true}, {"C:\\HOME", true},
      {"C:\\REP", true},   {"C:\\QWK", true}, {"C:\\MSGS", true},  // a message base's directory
      {"C:\\", true},      {"D:\\", true},                         // D: holds none of them: three characters
      {"C:\\WORK", false}, {"D:\\W", false},  {"C:\\NODE\\..\\WORK", false},
  };
  for (const auto& c : cases) {
    test::FsTempDir t;
    for (const char* dir : {"c/NODE", "c/BBS", "c/HOME", "c/REP", "c/QWK", "c/MSGS", "c/WORK", "d/W"}) t.Dir(dir);
    std::string error;
    // Drives C: and D: lie on two subdirectories of one temporary directory. The Door below keeps
    // a pointer to this file system, so it is declared first and outlives the Door.
    DosFs fs(DriveMap::Parse(("C=" + t.path + "/c;D=" + t.path + "/d").c_str(), t.path, &error), t.path);
    Door d;
    d.pf.fs = &fs;
    d.cfg.NodeDir = "C:\\NODE";
    d.cfg.BbsDir = "C:\\BBS";
    d.s.HomeDir = "C:\\HOME";
    d.cfg.RepDir = "C:\\REP";
    d.cfg.QwkDir = "C:\\QWK";
    // Two leading bytes, then a 12-character path padded with blanks to 500. Nothing else here
    // names C:\MSGS, so its row depends on this file being open when the check runs.
    t.Put("c/NODE/qlconf.@@@", std::string("\xF4\x01", 2) + "C:\\MSGS\\MAIN" + std::string(500 - 12, ' '));
    ASSERT_TRUE(d.bbs.conferenceFile.Open(fs, "C:\\NODE\\qlconf.@@@"));
    d.cfg.WorkDir = c.workDir;
    // C:\NODE\..\WORK has to pass: a path counts by where it leads, not by the directories named
    // in its text.
    EXPECT_EQ(WorkDirRefused(d), c.refused) << c.workDir;
    d.bbs.conferenceFile.Close();
  }
}

TEST(CallerLog, LinesArePaddedTo62Characters) {
  struct Case {
    std::string before;
    std::string text;
    // Expected padding, given per row because 62 minus the length does not cover them all: 22
    // characters take 40 blanks and 61 take 1, but texts of 0 and 1 characters take none.
    size_t blanks;
  };
  const Case cases[] = {
      {std::string(128, 'x'), std::string(22, 'a'), 40},
      {"", "", 0},
      {"", "a", 0},
      {"", std::string(61, 'a'), 1},
      {"", std::string(62, 'a'), 0},
  };
  for (const Case& c : cases) {
    DoorHarness h;
    h.Put("C:\\BBS\\CALLER.LOG", c.before);
    h.d.logs.callerLog.Open(*h.fs, "C:\\BBS\\CALLER.LOG", DosOpenMode::Append);
    CallerLogWrite(h.d, c.text);
    CloseCallerLogLine(h.d);
    h.d.logs.callerLog.Close();
    EXPECT_EQ(h.Get("C:\\BBS\\CALLER.LOG"), c.before + c.text + std::string(c.blanks, ' ') + "\r\n") << c.text.size();
  }
}

TEST(LogError, OneLineWithNumbersTimeAndDate) {
  DoorHarness h;
  h.clock.Set({2026, 3, 4, 9, 8, 7});
  h.dir.Dir("NODE");
  // Numbers are printed with a place for the sign: 57 gets a blank before it, while the -1 below
  // puts its minus there. The second call must add a line and not replace the first.
  LogError(h.d, logerr::kReadFailed, logloc::kUserStatistics);
  LogError(h.d, -1, 0);
  EXPECT_EQ(h.Get("C:\\NODE\\qlnerr.txt"), PadRight(" 57 ", 14) +
                                               " 4  at 09:08:07 on 03-04-2026\r\n" +  // print zones of 14
                                               PadRight("-1 ", 14) + " 0  at 09:08:07 on 03-04-2026\r\n");
}

TEST(EmptyWorkDir, DeletesTheFilesButNeverInARefusedDirectory) {
  DoorHarness h;
  h.Put("C:\\WORK\\MESSAGES.DAT", "x");
  h.Put("C:\\WORK\\CONTROL.DAT", "x");
  EmptyWorkDir(h.d);
  EXPECT_TRUE(h.fs->Find("C:\\WORK\\*.*").empty());

  h.Put("C:\\NODE\\PCBOARD.SYS", "x");
  // The work directory is now the node directory, which WorkDirRefused turns down in its own test;
  // emptying it would take the door information file along.
  h.d.cfg.WorkDir = "C:\\NODE";
  EmptyWorkDir(h.d);
  EXPECT_TRUE(h.Has("C:\\NODE\\PCBOARD.SYS"));
}

// A remote session ready to end: door information file read, logs open.
struct Ending : DoorHarness {
  Ending() {
    test::DoorInfoFields f;
    // Longer than the 145 bytes a log-off writes, so leftover z bytes would show if the old
    // contents were not cut off.
    Put("C:\\NODE\\PCBOARD.SYS", test::DoorInfoBytes(f) + std::string(40, 'z'));  // 170 bytes
    std::string err;
    EXPECT_TRUE(LoadDoorInfo(d, &err)) << err;
    Put("C:\\BBS\\CALLER", "");
    d.logs.callerLog.Open(*fs, "C:\\BBS\\CALLER", DosOpenMode::Append);
    Put("C:\\DOOR\\QUILON.LOG", "");
    d.logs.doorLog.Open(*fs, "C:\\DOOR\\QUILON.LOG", DosOpenMode::Append);
    d.cfg.GoodbyeFile = "C:\\DOOR\\GOODBYE";
    Put("C:\\DOOR\\GOODBYE", "plain goodbye\r\n");
    Put("C:\\DOOR\\GOODBYEG", "colour goodbye\r\n");
    d.s.NodeNumber = 3;
    clock.Set({2026, 12, 22, 12, 10, 0});
    // Drops whatever the set-up sent, so the tests see only the output of EndSession.
    line.TakeSent();
  }
};

TEST(EndSession, LogOffWritesTheLogsAndAShortDoorInfoFile) {
  Ending h;
  h.d.s.LastKey = 'G';
  EXPECT_EQ(h.Run([&] { EndSession(h.d); }), 0);
  std::string sent = h.line.TakeSent();
  EXPECT_NE(sent.find("Minutes Used: 16\r\n"), std::string::npos);
  EXPECT_NE(sent.find("John, thanks for using  Q u i l l o n"), std::string::npos);
  EXPECT_NE(sent.find("colour goodbye"), std::string::npos);  // colour on: GOODBYEG
  std::string info = h.Get("C:\\NODE\\PCBOARD.SYS");
  EXPECT_EQ(info, "-1 0-1 0 " + std::string(136, ' '));
  std::string log = h.Get("C:\\BBS\\CALLER");
  ASSERT_EQ(log.size(), 3u * 64);
  EXPECT_EQ(log.substr(0, 64), "      Minutes Used: 16 " + std::string(39, ' ') + "\r\n");
  EXPECT_EQ(log.substr(64, 64), PadRight("12-22-26 (12:10) (3) JOHN DOE Off Normally", 62) + "\r\n");
  EXPECT_EQ(log.substr(128), std::string(62, '*') + "\r\n");
  EXPECT_EQ(h.Get("C:\\DOOR\\QUILON.LOG"),
            "JOHN DOE                  logging off BBS from QUILON at 12:10:00\r\n" + std::string(79, '*') + "\r\n");
}

TEST(EndSession, SysopKeysAtTheGoodbyeFilesMorePromptDoNotEndItTwice) {
  Ending h;
  std::string longFile;
  for (int i = 0; i < 30; ++i) longFile += "bye\r\n";
  h.Put("C:\\DOOR\\GOODBYEG", longFile);
  h.d.s.LastKey = 'G';
  h.keyScript = {{key::kF7}, {'n'}};
  EXPECT_EQ(h.Run([&] { EndSession(h.d); }), 0);
  EXPECT_EQ(h.Get("C:\\DOOR\\QUILON.LOG"),
            "JOHN DOE                  logging off BBS from QUILON at 12:10:00\r\n" + std::string(79, '*') + "\r\n");
  EXPECT_EQ(h.Get("C:\\BBS\\CALLER").size(), 3u * 64);
  EXPECT_NE(h.Get("C:\\BBS\\CALLER").find("Off Normally"), std::string::npos);
}

TEST(EndSession, CarrierLossIsAbnormalAndSilent) {
  Ending h;
  h.line.carrier = false;
  h.d.s.AbnormalExit = 1;
  h.d.s.LastKey = 'D';
  EXPECT_EQ(h.Run([&] { EndSession(h.d); }), 0);
  EXPECT_EQ(h.line.TakeSent(), "");
  EXPECT_NE(h.Get("C:\\BBS\\CALLER").find("JOHN DOE Off Abnormally"), std::string::npos);
  // The log-off form is written even with no carrier, although the last key was D and not G.
  EXPECT_EQ(h.Get("C:\\NODE\\PCBOARD.SYS").size(), 145u);
}

TEST(EndSession, ReturnToTheBbsWritesOnlyTheCredit) {
  Ending h;
  std::string before = h.Get("C:\\NODE\\PCBOARD.SYS");
  h.d.s.LastKey = 'Q';
  // Two different bytes make the order visible: the low byte 0x03 goes to offset 78, the high byte
  // 0x02 to 79, counted from 0. The rest of the file must stay as it was.
  h.d.s.MinutesCredited = 0x0203;
  EXPECT_EQ(h.Run([&] { EndSession(h.d); }), 0);
  std::string after = h.Get("C:\\NODE\\PCBOARD.SYS");
  ASSERT_EQ(after.size(), before.size());
  before[78] = 0x03;
  before[79] = 0x02;
  EXPECT_EQ(after, before);
  EXPECT_NE(h.line.TakeSent().find("\r\nReturning you now to Larkspur: \x1b[1;31mThe Test BBS\r\n\x1b[0m"),
            std::string::npos);
  EXPECT_EQ(h.Get("C:\\BBS\\CALLER"), "");
}

TEST(EndSession, GoodbyeAfterDownloadLogsOff) {
  Ending h;
  h.d.s.LastKey = 'D';
  h.d.s.GoodbyeAfterDownload = -1;
  h.Run([&] { EndSession(h.d); });
  EXPECT_EQ(h.d.s.LogOff, 1);
  EXPECT_EQ(h.Get("C:\\NODE\\PCBOARD.SYS").size(), 145u);
}

}  // namespace
}  // namespace qln
