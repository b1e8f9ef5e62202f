// session_doorinfo_test.cpp - what the door takes from PCBOARD.SYS.
#include <gtest/gtest.h>

#include <string>

#include "door/session/doorinfo.h"
#include "door/support/harness.h"

namespace qln {
namespace {

using test::DoorHarness;
using test::DoorInfoFields;

// Every case goes through the same checks, so the fields a case leaves alone must still load with
// their usual values.
TEST(DoorInfo, FieldsSpeedsAndLimits) {
  struct Case {
    const char* name;
    DoorInfoFields f;
    bool local;
    int limit;
    int connect;
    int usedBefore;
    bool colour;
  };
  // Each call starts from a fresh set of default fields and returns a copy, so one case's change
  // cannot leak into another.
  auto with = [](auto change) {
    DoorInfoFields f;
    change(f);
    return f;
  };
  const Case cases[] = {
      {"2400 and a blank", with([](DoorInfoFields&) {}), false, 200, 2400, 5, true},
      {"Local", with([](DoorInfoFields& f) {
         // The port is set to 1 as well, to show that the word in the speed field decides local
         // mode even when a port is given.
         f.connectSpeed = "Local";
         f.comPort = '1';
       }),
       true, 0, 0, 5, true},
      {"LOCAL in capitals", with([](DoorInfoFields& f) { f.connectSpeed = "LOCAL"; }), true, 0, 0, 5, true},
      {"stored -1: none used", with([](DoorInfoFields& f) { f.usedStored = -1; }), false, 200, 2400, 0, true},
      {"no graphics", with([](DoorInfoFields& f) { f.graphics = 'N'; }), false, 200, 2400, 5, false},
  };
  for (const Case& c : cases) {
    DoorHarness h;
    // Only the 2400 row should be picked here. The 12000 row holds a different number, so a wrong
    // choice shows up as 1600 instead of 200.
    h.d.cfg.MaxMessages2400 = "200";
    h.d.cfg.MaxMessages12000 = "1600";
    h.Put("C:\\NODE\\PCBOARD.SYS", test::DoorInfoBytes(c.f));
    std::string err;
    ASSERT_TRUE(LoadDoorInfo(h.d, &err)) << c.name << err;
    const DoorSession& s = h.d.s;
    EXPECT_EQ(bool(s.LocalMode), c.local) << c.name;
    EXPECT_EQ(s.DailyMessageLimit, c.limit) << c.name;
    EXPECT_EQ(s.ConnectSpeed, c.connect) << c.name;
    EXPECT_EQ(s.MinutesUsedBefore, c.usedBefore) << c.name;
    EXPECT_EQ(bool(s.ColourMode), c.colour) << c.name;
    // The colour strings must agree with the flag: with graphics 'N' the red string is empty,
    // otherwise it is filled.
    EXPECT_EQ(h.d.out.ColourRed.empty(), !c.colour) << c.name;
    EXPECT_EQ(s.CallerName, PadRight("JOHN DOE", 25)) << c.name;
    EXPECT_EQ(s.CallerFirstName, "John") << c.name;
    EXPECT_EQ(s.LogonTime, "11:55") << c.name;
    EXPECT_EQ(s.MinutesBeforeDoor, 6) << c.name;  // 11:55 to 12:00, the minute in progress counted
    EXPECT_TRUE(s.PageBell) << c.name;
    EXPECT_EQ(s.SysopAvailable, "ON") << c.name;
    EXPECT_EQ(s.UserRecordNumber, 2) << c.name;
    EXPECT_EQ(s.MinutesAllowed, 60) << c.name;
    EXPECT_TRUE(s.AnsiCursorControl) << c.name;
  }
}

// The daily limit is the row of the highest listed speed not above the
// caller's; the five-character field holds 115200 and up as five digits. A
// word, a blank and a speed of 0 or below are no modem's speed: 12000 and up.
TEST(DoorInfo, ConnectSpeedsChooseTheirLimitRow) {
  const struct {
    const char* text;
    int limit;
    int32_t connect;
  } cases[] = {
      {"300  ", 50, 300},     {"110  ", 50, 110},      {"1200 ", 100, 1200},    {"2400 ", 200, 2400},
      {"7200 ", 300, 7200},   {"9600 ", 500, 9600},    {"11999", 500, 11999},   {"12000", 1600, 12000},
      {"14400", 1600, 14400}, {"19200", 1600, 19200},  {"33600", 1600, 33600},  {"38400", 1600, 38400},
      {"57600", 1600, 57600}, {"11520", 1600, 115200}, {"92160", 1600, 921600}, {"TELNT", 1600, 0},
      {"     ", 1600, 0},     {"0    ", 1600, 0},      {"-300 ", 1600, 0},  // no speed: as a word
  };
  for (const auto& c : cases) {
    DoorHarness h;
    h.d.cfg.MaxMessages300 = "50";
    h.d.cfg.MaxMessages1200 = "100";
    h.d.cfg.MaxMessages2400 = "200";
    h.d.cfg.MaxMessages4800 = "300";
    h.d.cfg.MaxMessages9600 = "500";
    h.d.cfg.MaxMessages12000 = "1600";
    DoorInfoFields f;
    f.connectSpeed = c.text;
    f.portSpeed = "11520";
    h.Put("C:\\NODE\\PCBOARD.SYS", test::DoorInfoBytes(f));
    std::string err;
    ASSERT_TRUE(LoadDoorInfo(h.d, &err)) << c.text << err;
    EXPECT_EQ(h.d.s.DailyMessageLimit, c.limit) << c.text;
    EXPECT_EQ(h.d.s.ConnectSpeed, c.connect) << c.text;
    EXPECT_EQ(h.d.s.PortSpeed, 115200) << c.text;
  }
}

TEST(DoorInfo, PageBellOffAndPortNumber) {
  DoorHarness h;
  DoorInfoFields f;
  f.pageBell = " 0";
  // A port that is not a digit must give 0, not the character's distance from '0', which would be
  // 72 for 'x'.
  f.comPort = 'x';
  h.Put("C:\\NODE\\PCBOARD.SYS", test::DoorInfoBytes(f));
  std::string err;
  ASSERT_TRUE(LoadDoorInfo(h.d, &err));
  EXPECT_FALSE(h.d.s.PageBell);
  EXPECT_EQ(h.d.s.SysopAvailable, "");
  EXPECT_EQ(h.d.s.ComPort, 0);
}

}  // namespace
}  // namespace qln
