// settings_session_test.cpp - a remote caller changes the door settings with
// the configuration menu and the conference select screen; the choices reach
// the user record at log-off and the next call's download follows them.
#include <gtest/gtest.h>

#include <string>

#include "common/mbf.h"
#include "common/text.h"
#include "remote_fixture.h"

namespace qln {
namespace {

struct SettingsSession : test::RemoteSessionTest {
  void SetUp() override {
    RemoteSessionTest::SetUp();
    if (IsSkipped()) return;
    GenOptions o;
    o.conferences = 6;  // 3 is the sysop's (security 100): not on the caller's list
    o.messages = 10;
    Generate(o);
  }
  std::string CallerRecord() {
    std::string users = File(gen.bbsDir + "\\users");
    return users.substr(size_t(gen.callerRecord - 1) * 400, 400);
  }
  static bool Scanned(const std::string& rec, int c) { return (rec[size_t(203 + c / 8)] >> (c % 8)) & 1; }
  static int32_t Pointer(const std::string& rec, int c) { return MbfToLong(rec.substr(size_t(225 + 4 * c), 4)); }
};

TEST_F(SettingsSession, ChoicesAreStoredAndTheNextDownloadFollowsThem) {
  const std::string doorInfo = File(gen.nodeDir + "\\PCBOARD.SYS");
  test::RemoteRun r = Run({
      "=Press (Enter)",
      "\\r=Command",
      "C\\r=Return to Main?",
      "1=Receive NEW Bulletins       : No",
      "3=Receive Messages From You   : Yes",
      "6=Enter of archive type to use",
      "1\\r=Archive Format you now use  : ZIP / UNZIP",
      "7=Ymodem batch",
      "Y\\r=Current Transfer Protocol   : Ymodem batch (lrzsz)",
      // Every flagged conference back to a date before all its messages: the low numbers.
      "0=Enter date in (MMDDYY) format",
      "010192\\r=Correct (Y,n)?",
      "\\r=Press (Enter)",
      "\\r=Return to Main?",
      // The select screen: unflag 1 and 2 by a range, unflag and reflag 4 and set its pointer.
      "9=Select (1,2,3,4)?",
      "1=Relist?",
      "1-2\\r=Relist?",
      "4\\r=is now Unflagged!",
      "\\r=Relist?",
      "4\\r=your choice (ENTER)=Quit?",
      "7\\r=Relist?",
      "4 -2\\r=Relist?",
      "D\\r=Return to Main?",
      "\\r=Command",
      "G\\r=!EXIT",
  });
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string rec = CallerRecord();
  EXPECT_EQ(rec[99], 'Y');
  EXPECT_EQ(rec[153 + 6], 'N') << "bulletins";
  EXPECT_EQ(rec[153 + 7], 'Y') << "files list";
  EXPECT_EQ(rec[153 + 8], 'Y') << "own messages";
  EXPECT_EQ(rec[153 + 10], 'Y') << "protocol letter";
  EXPECT_EQ(rec[153 + 20], 'A') << "archiver 1";
  EXPECT_TRUE(Scanned(rec, 0));
  EXPECT_FALSE(Scanned(rec, 1));
  EXPECT_FALSE(Scanned(rec, 2));
  EXPECT_TRUE(Scanned(rec, 4));
  EXPECT_TRUE(Scanned(rec, 5));
  EXPECT_EQ(Pointer(rec, 0), 1);
  EXPECT_EQ(Pointer(rec, 1), 1);
  EXPECT_EQ(Pointer(rec, 2), 101);
  EXPECT_EQ(Pointer(rec, 4), 5);
  EXPECT_EQ(Pointer(rec, 5), 1);

  // The next call (the BBS writes a fresh door information file): the scan
  // takes the flagged conferences from their pointers.
  PutFile(gen.nodeDir + "\\PCBOARD.SYS", doorInfo);
  test::RemoteRun next = Run({
      "=Press (Enter)",
      "\\r=Command",
      "D\\r=Do you want to download this packet?",
      "=!HANGUP",
  });
  auto row = [](int c, const std::string& name, int32_t high, int32_t last) {
    return RightAlign(std::to_string(c), 5) + "  " + PadRight(name, 25) + "  " + RightAlign(std::to_string(high), 7) +
           "  " + RightAlign(std::to_string(last), 7);
  };
  EXPECT_NE(next.out.find(row(0, "Main Board", 10, 1)), std::string::npos) << next.out;
  EXPECT_NE(next.out.find(row(4, "Netmail Echo", 10, 5)), std::string::npos) << next.out;
  EXPECT_NE(next.out.find(row(5, "For Sale & Wanted", 10, 1)), std::string::npos) << next.out;
  EXPECT_EQ(next.out.find("General Chat"), std::string::npos) << next.out;
  EXPECT_EQ(next.out.find("Programming"), std::string::npos) << next.out;
}

}  // namespace
}  // namespace qln
