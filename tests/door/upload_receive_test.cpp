// Receiving a packet: the transfer batch file, the verification, the reports; the pointer restore.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/mbf.h"
#include "door/session/workwatch.h"
#include "door/upload/upload.h"
#include "platform/dosfile.h"
#include "platform/dosfs.h"
#include "tests/door/upload_fixture.h"

namespace qln {
namespace {

using test::RepMessage;
using test::UploadBbs;

class ReceiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Door& d = bbs.d;
    ProtocolDef z;
    z.Letter = 'Z';
    z.Kind = 0;
    z.Name = "Zmodem";
    z.SendCommand = "sz -b";
    z.ReceiveCommand = "rz -b -y";
    d.bbs.Protocols = {z};
    d.bbs.CurrentProtocol = 1;
    d.bbs.ProtocolLetter = 'Z';
    d.s.Archivers = {ArchiverDef{"ZIP", "unzip -o -j -qq", "zip -j -q"}};
    d.s.ArchiverIndex = 1;
    d.s.ComSpec = "COMMAND.COM";
    d.logs.doorLog.Open(*bbs.fs, "C:\\DOOR\\QUILON.LOG", DosOpenMode::Append);
    d.logs.callerLog.Open(*bbs.fs, "C:\\NODE\\CALLER", DosOpenMode::Append);
  }
  // Runs the upload with the caller pressing Enter at the end; returns what the caller saw.
  std::string Receive(bool packetHere = false) {
    bbs.h.lineScript.push_back("\r");
    bbs.h.Run([&] { packetHere ? CheckReceivedPacket(bbs.d) : ReceivePacket(bbs.d); });
    return bbs.h.line.TakeSent();
  }
  std::string DoorLog() const { return bbs.Get("DOOR/QUILON.LOG"); }

  UploadBbs bbs;
};

bool Has(const std::string& haystack, const std::string& needle) { return haystack.find(needle) != std::string::npos; }

// Kind 0 appends the target as each receiver takes it; other kinds never.
TEST(ReceiveBatchLine, TheTargetAsEachReceiverTakesIt) {
  const struct {
    const char* command;
    int kind;
    const char* line;
  } cases[] = {
      {"rz -b", 0, "rz -b"},
      {"/usr/bin/lrz -b -y", 0, "/usr/bin/lrz -b -y"},
      {"rb", 0, "rb"},
      {"rx", 0, "rx DEMO.REP"},
      {"RX.EXE -c", 0, "RX.EXE -c DEMO.REP"},
      {"rz -X", 0, "rz -X DEMO.REP"},
      {"dsz port 1 rz", 0, "dsz port 1 rz C:\\WORK\\DEMO.REP"},
      {"rx", 3, "rx"},
      {"rz -b C:\\WORK\\DEMO.REP", 2, "rz -b C:\\WORK\\DEMO.REP"},
  };
  for (const auto& c : cases) {
    ProtocolDef p;
    p.ReceiveCommand = c.command;
    p.Kind = c.kind;
    EXPECT_EQ(ReceiveBatchLine(p, "C:\\WORK\\DEMO.REP"), c.line) << c.command;
  }
}

TEST_F(ReceiveTest, ImportsAnUnpackedReplyPacketAndReportsTheTotals) {
  bbs.d.t.ConferenceFlagged[1] = false;
  RepMessage add;
  add.to = "QUILON";
  add.subject = "ADD";
  RepMessage reply;
  reply.text = "A real reply";
  RepMessage again = reply;           // the same text: a duplicate
  bbs.PutReply({add, reply, again});  // as the archiver leaves it
  const std::string seen = Receive();

  EXPECT_EQ(bbs.Get("NODE/QWKDOOR.BAT"), "rz -b -y\r\n");
  // The transfer program, then the archiver in the work directory with the packet's path.
  const auto& runs = bbs.h.runner.runs;
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NE(runs[0].program.find("rz"), std::string::npos);
  EXPECT_NE(runs[1].program.find("unzip"), std::string::npos);
  EXPECT_EQ(runs[1].args, (std::vector<std::string>{"-o", "-j", "-qq", bbs.Host("WORK/DEMO.REP")}));
  EXPECT_EQ(runs[1].cwd.empty() ? bbs.fs->CurrentHostDir() : runs[1].cwd, bbs.Host("WORK"));
  EXPECT_TRUE(Has(seen, "Ready to receive your packet.  Several crtl-x aborts.."));
  EXPECT_TRUE(Has(seen, "Start sending 'DEMO.REP"));
  EXPECT_TRUE(Has(seen, "Transfer Complete.  Now verifying and processing..."));
  const std::string listed = PadRight("Conference 1", 25) + "  " + PadRight("ALL", 25) + "  ";
  EXPECT_TRUE(Has(seen, listed + PadRight("Hello", 25)));
  EXPECT_TRUE(Has(seen, listed + "Duplicate Msg. Rejected!"));
  EXPECT_TRUE(Has(seen, "A total of 1 duplicate messages have been rejected!"));
  EXPECT_TRUE(Has(seen, "A total of 1 messages have been imported."));
  const std::string log = DoorLog();
  EXPECT_TRUE(Has(log, "Upload of DEMO.REP started at 12:00:"));
  EXPECT_TRUE(Has(log, "Upload of DEMO.REP completed at 12:00:"));
  EXPECT_TRUE(Has(log, "Upload of C:\\WORK\\DEMO.MSG successful!\r\n"));
  EXPECT_TRUE(Has(log, "Importing Messages into " + PadRight("Conference 1", 25) + "\r\n"));
  EXPECT_TRUE(Has(log, "Duplicate Messages Rejected by Quilon: 1 \r\n"));
  EXPECT_TRUE(Has(log, "Messages Uploaded to Quilon: 1 \r\n"));
  const std::string callerLog = bbs.Get("NODE/CALLER");
  EXPECT_TRUE(Has(callerLog, "      Duplicate Messages Rejected by Quilon: 1 "));
  EXPECT_TRUE(Has(callerLog, "      Messages Uploaded to Quilon: 1 "));
  EXPECT_EQ(bbs.d.s.PacketsUploaded, 1);
  EXPECT_TRUE(bbs.d.t.ConferenceFlagged[1]);  // the ADD reached the caller's selection
  EXPECT_EQ(bbs.Messages(1).size(), 1u);
}

// Mail waiting with the caller's own record in the users file: an addressee's
// bit is set in that user's record while the caller's tables stay as they
// were; a reply to the caller himself sets his tables' flag too (and its
// saved copy, which a declined download's rollback goes back to), so the
// save at log-off writes it.
TEST_F(ReceiveTest, MailWaitingReachesTheAddresseeAndTheCallersOwnRecord) {
  Door& d = bbs.d;
  const auto record = [](const std::string& name) {
    std::string r(400, '\0');
    r.replace(0, name.size(), name);
    r[107] = 20;    // security level
    r[193] = 0x0F;  // joined 0-3
    r[203] = 0x0F;  // scanned 0-3
    return r;
  };
  const auto index = [](int n, const std::string& name) { return std::string{char(n), '\0'} + PadRight(name, 25); };
  std::filesystem::create_directories(bbs.Host("BBS"));
  std::filesystem::create_directories(bbs.Host("NDX"));
  bbs.Put("BBS/users", record("JOHN CALLER") + record("MARY SMITH"));
  bbs.Put("NDX/PCBNDX.J", index(1, "JOHN CALLER"));
  bbs.Put("NDX/PCBNDX.M", index(2, "MARY SMITH"));
  d.bbs.UserIndexDir = "C:\\NDX\\";
  d.s.UserRecordNumber = 1;
  ASSERT_TRUE(LoadUserRecord(d));
  d.s.UpdateMailWaiting = true;
  d.t.LastReadPointers[2] = 7;
  const CallerTables before = d.t;
  RepMessage toMary;
  toMary.conference = "2";
  toMary.to = "MARY SMITH";
  toMary.text = "For Mary";
  RepMessage toSelf;
  toSelf.to = "JOHN CALLER";
  toSelf.text = "A note to myself";
  bbs.PutReply({toMary, toSelf});
  const std::string seen = Receive();

  EXPECT_TRUE(Has(seen, "Mail waiting pointers have been updated!"));
  EXPECT_EQ(uint8_t(bbs.Get("BBS/users")[400 + 198]), 0x04);  // Mary: conference 2
  EXPECT_TRUE(d.t.MailWaiting[1]);
  EXPECT_TRUE(d.t.SavedMailWaiting[1]);
  EXPECT_FALSE(d.t.MailWaiting[2]);
  EXPECT_EQ(d.t.Registered, before.Registered);
  EXPECT_EQ(d.t.LastReadPointers, before.LastReadPointers);
  EXPECT_EQ(d.user.recordNumber, 1);
  ASSERT_TRUE(SaveUserRecord(d));  // as at log-off
  const std::string users = bbs.Get("BBS/users");
  EXPECT_EQ(uint8_t(users[198]), 0x02);
  EXPECT_EQ(MbfToLong(users.substr(225 + 4 * 2, 4)), 7);
  EXPECT_EQ(uint8_t(users[400 + 198]), 0x04);
}

// Another program keeps the addressee's users-file record locked: her
// replies are stored all the same, her flag is waited for once (not once per
// reply), and the error log names her once.
TEST_F(ReceiveTest, AnAddresseeWhoseRecordStaysLockedIsWaitedForOnce) {
  Door& d = bbs.d;
  std::filesystem::create_directories(bbs.Host("BBS"));
  std::filesystem::create_directories(bbs.Host("NDX"));
  bbs.Put("BBS/users", std::string(400, '\0') + "MARY SMITH" + std::string(390, '\0'));
  bbs.Put("NDX/PCBNDX.M", std::string{char(2), '\0'} + PadRight("MARY SMITH", 25));
  d.bbs.UserIndexDir = "C:\\NDX\\";
  d.s.UpdateMailWaiting = true;
  d.ul.MailLockWaitMs = 20;
  DosFile holder;
  ASSERT_TRUE(holder.Open(*d.pf.fs, "C:\\BBS\\users", DosOpenMode::ReadWrite));
  ASSERT_TRUE(holder.LockRange(400, 400, 0));
  std::vector<RepMessage> replies(3);
  for (size_t i = 0; i < replies.size(); ++i) {
    replies[i].to = "MARY SMITH";
    replies[i].text = "For Mary, number " + std::to_string(i);
  }
  bbs.PutReply(replies);
  const std::string seen = Receive();
  EXPECT_TRUE(Has(seen, "A total of 3 messages have been imported."));
  EXPECT_FALSE(Has(seen, "Mail waiting pointers have been updated!"));
  const std::string errors = bbs.Get("NODE/qlnerr.txt");
  const std::string line = "MARY SMITH: the users-file record cannot be locked, read or written";
  ASSERT_TRUE(Has(errors, line)) << errors;
  EXPECT_EQ(errors.find(line), errors.rfind(line)) << errors;
}

// Replies that cannot be stored are listed with the reason and counted; a
// base that cannot be opened is named in the error log.
TEST_F(ReceiveTest, RepliesNotStoredAreListedAndCounted) {
  std::filesystem::remove(bbs.Host("MSGS/CONF2"));
  RepMessage tooLong;
  tooLong.text = std::string(255 * 128, 'x');  // 257 blocks
  RepMessage noBase;
  noBase.conference = "2";
  noBase.text = "for a base that is gone";
  RepMessage kept;
  kept.text = "stored";
  bbs.PutReply({tooLong, noBase, kept});
  const std::string seen = Receive();
  EXPECT_TRUE(Has(seen, PadRight("Conference 1", 25) + "  " + PadRight("ALL", 25) + "  Too Long, Not Stored!"));
  EXPECT_TRUE(Has(seen, PadRight("Conference 2", 25) + "  " + PadRight("ALL", 25) + "  Base Error, Not Stored!"));
  EXPECT_TRUE(Has(seen, "A total of 2 messages could not be stored!"));
  EXPECT_TRUE(Has(seen, "A total of 1 messages have been imported."));
  EXPECT_TRUE(Has(DoorLog(), "Messages Not Stored by Quilon: 2 \r\n"));
  EXPECT_TRUE(Has(bbs.Get("NODE/qlnerr.txt"), "C:\\MSGS\\CONF2: cannot open the message base C:\\MSGS\\CONF2"));
}

// A duplicate file that cannot even be named stores nothing, and says so.
TEST_F(ReceiveTest, ADuplicateFileThatCannotBeNamedIsReported) {
  bbs.d.s.HomeDir = "Q:\\HOME";  // a drive that is not mapped
  bbs.PutReply({RepMessage{}});
  const std::string seen = Receive();
  EXPECT_TRUE(Has(seen, PadRight("ALL", 25) + "  Check Failed, Not Stored!"));
  EXPECT_TRUE(Has(seen, "A total of 1 messages could not be stored!"));
  EXPECT_TRUE(Has(seen, "A total of 0 messages have been imported."));
  EXPECT_TRUE(bbs.Messages(1).empty());
  EXPECT_TRUE(Has(bbs.Get("NODE/qlnerr.txt"), "Q:\\HOME\\QlnCrc.DAT: Drive Q: is not mapped"));
}

TEST_F(ReceiveTest, NoMessageFileMeansPacketNotReceived) {
  struct Case {
    const char* what;
    std::function<void(UploadBbs&)> prepare;
  } cases[] = {
      {"nothing arrived", [](UploadBbs&) {}},
      {"a packet for another name", [](UploadBbs& b) { b.Put("WORK/OTHER.MSG", test::RepPacket("OTHER", {})); }},
      {"a link instead of a file",
       [](UploadBbs& b) {
         b.Put("REP/x.msg", test::RepPacket("DEMO", {RepMessage{}}));
         std::filesystem::create_symlink(b.Host("REP/x.msg"), b.Host("WORK/DEMO.MSG"));
       }},
  };
  for (const Case& c : cases) {
    UploadBbs fresh;
    fresh.d.logs.doorLog.Open(*fresh.fs, "C:\\DOOR\\QUILON.LOG", DosOpenMode::Append);
    c.prepare(fresh);
    fresh.h.lineScript.push_back("\r");
    fresh.h.Run([&] { ReceivePacket(fresh.d); });
    const std::string seen = fresh.h.line.TakeSent();
    EXPECT_TRUE(Has(seen, "John, Packet not received.")) << c.what;
    EXPECT_FALSE(Has(seen, "A total of")) << c.what;
    EXPECT_TRUE(Has(fresh.Get("DOOR/QUILON.LOG"), "Upload of C:\\WORK\\DEMO.MSG unsuccessful!")) << c.what;
    EXPECT_EQ(fresh.d.s.PacketsUploaded, 0) << c.what;
    EXPECT_TRUE(fresh.Messages(1).empty()) << c.what;
  }
}

TEST_F(ReceiveTest, TheCasesChooseAnnouncementBatchLineAndFiles) {
  // A foreign packet: found and counted, but no totals.
  bbs.PutReply({RepMessage{}}, "ELSEWHERE");
  std::string seen = Receive();
  EXPECT_EQ(bbs.d.s.PacketsUploaded, 1);
  EXPECT_FALSE(Has(seen, "A total of"));

  // A bidirectional protocol: the receive command alone.
  bbs.d.bbs.Protocols[0].Kind = 1;
  Receive();
  EXPECT_EQ(bbs.Get("NODE/QWKDOOR.BAT"), "rz -b -y\r\n");

  // The check after a kind-1 transfer (or with a protocol whose kind digit is
  // 2): no announcement, no transfer, the rest as usual.
  for (bool packetHere : {true, false}) {
    std::filesystem::remove(bbs.Host("NODE/QWKDOOR.BAT"));
    bbs.d.bbs.Protocols[0].Kind = packetHere ? 1 : 2;
    RepMessage reply;
    reply.text = packetHere ? "after a kind-1 download" : "with a kind-2 protocol";  // not a duplicate
    bbs.PutReply({reply});
    const size_t logBefore = DoorLog().size();
    seen = Receive(packetHere);
    EXPECT_FALSE(Has(seen, "Ready to receive")) << packetHere;
    EXPECT_FALSE(Has(seen, "Start sending")) << packetHere;
    EXPECT_TRUE(Has(seen, "A total of 1 messages have been imported.")) << packetHere;
    EXPECT_FALSE(std::filesystem::exists(bbs.Host("NODE/QWKDOOR.BAT"))) << packetHere;
    const std::string log = DoorLog().substr(logBefore);
    EXPECT_FALSE(Has(log, "started at")) << packetHere;
    EXPECT_TRUE(Has(log, "Upload of DEMO.REP completed at")) << packetHere;
  }

  // Network mode: the hub's packet and MESSAGES.DAT.
  bbs.d.bbs.Protocols[0].Kind = 0;
  bbs.d.s.NetUploadRequest = -1;
  bbs.d.s.HostToLocal[9] = 2;
  RepMessage hub;
  hub.hostConference = 9;
  hub.text = "from the hub";
  bbs.Put("WORK/MESSAGES.DAT", test::RepPacket("Produced by Quillon", {hub}));
  seen = Receive();
  EXPECT_TRUE(Has(seen, "Start sending 'DEMO.QWK"));
  EXPECT_EQ(bbs.Get("NODE/QWKDOOR.BAT"), "rz -b -y\r\n");
  EXPECT_EQ(bbs.Messages(2).size(), 1u);
  EXPECT_EQ(bbs.d.t.NetworkPointers[2], 1);
}

// A program that leaves more than the bound in the work directory (bytes or
// entries, at the top or in a subdirectory it made; the receiver, the
// extract, or a kind-1 download's transfer): the caller is told which bound,
// the door log says so, everything goes, nothing is imported.
TEST_F(ReceiveTest, FilesPastTheBoundAreRefusedAndRemoved) {
  const struct {
    const char* program;  // the child that goes past the bound
    bool manyFiles;       // entries rather than bytes
    const char* below;    // where it puts them: "" at the top, or a subdirectory
    int kind;             // 2: the check after a kind-1 download
  } cases[] = {{"rz", false, "", 0},     {"unzip", false, "", 0},   {"unzip", true, "", 0},
               {"rz", false, "", 2},     {"unzip", false, "d/", 0}, {"unzip", true, "d/e/", 0},
               {"rz", false, "sub/", 0}, {"rz", true, "sub/", 0}};
  for (const auto& c : cases) {
    const std::string what = std::string(c.program) + (c.manyFiles ? " files" : " bytes") + " in '" + c.below +
                             "' kind " + std::to_string(c.kind);
    bbs.PutReply({RepMessage{}});
    bbs.h.runner.onRun = [&](const ProcessSpec& child) {
      if (child.program.find(c.program) == std::string::npos) return;
      EXPECT_TRUE(child.confine.has_value()) << what;  // the caller's data: confined
      std::filesystem::create_directories(bbs.Host("WORK/" + std::string(c.below)));
      if (*c.below) bbs.Put("WORK/" + std::string(c.below) + "BIG", "");
      const std::string big = bbs.Host(*c.below ? "WORK/" + std::string(c.below) + "BIG" : "WORK/DEMO.MSG");
      if (!c.manyFiles) std::filesystem::resize_file(big, std::filesystem::file_size(big) + kCallerDataBytes + 1);
      for (int i = 0; c.manyFiles && i <= kCallerDataEntries; ++i)
        bbs.Put("WORK/" + std::string(c.below) + "F" + std::to_string(i), "");
    };
    if (c.kind == 2) {
      // The download's transfer received the packet; the check then takes over.
      bbs.d.bbs.Protocols[0].Kind = 1;
      RunExternal(bbs.d, "COMMAND.COM", "/C rz", "rz", ChildLine::CallerLine, ChildWrites::CallerData);
    }
    const size_t stored = bbs.Messages(1).size();
    const std::string seen = Receive(c.kind == 2);
    const std::string why = c.manyFiles ? "it holds more than 4096 files" : "its files exceed 64 MB";
    EXPECT_TRUE(Has(seen, bbs.d.s.CallerFirstName + ", your packet was refused: " + why + ".")) << what << seen;
    EXPECT_TRUE(Has(DoorLog(), "Upload of DEMO.REP refused: " + why)) << what;
    EXPECT_TRUE(std::filesystem::is_empty(bbs.Host("WORK"))) << what;
    EXPECT_EQ(bbs.Messages(1).size(), stored) << what;
    bbs.d.bbs.Protocols[0].Kind = 0;
  }
}

// What the transfer and the archiver leave decides: an archiver that failed,
// a message file shorter than its blocks say, an empty packet import nothing
// and empty the work directory; a failed archiver with no packet at all means
// nothing arrived.
TEST_F(ReceiveTest, AnUnpackThatFailedOrWasCutImportsNothingAndSaysWhy) {
  RepMessage a, b;
  a.text = std::string(6000, 'a');
  b.text = "the second";
  const std::string whole = test::RepPacket("DEMO", {a, b});
  const struct {
    const char* what;
    const char* packet;  // what the transfer leaves: "" none, else the packet's bytes
    int status;          // the archiver's exit status
    size_t msgBytes;     // of the message file it leaves (0: none)
    const char* caller;
    const char* log;
  } cases[] = {
      {"the archiver failed", "PK", 50, 4096, "Your packet could not be unpacked completely; nothing was imported.",
       "Upload of DEMO.REP could not be unpacked: exit status 50"},
      {"the message file is cut", "PK", 0, 1024, "Your packet could not be unpacked completely; nothing was imported.",
       "Upload of DEMO.REP could not be unpacked: C:\\WORK\\DEMO.MSG is shorter than its blocks say"},
      {"an empty packet", "-", 9, 0, "Your packet arrived empty (0 bytes); nothing was imported.",
       "Upload of DEMO.REP refused: it is empty"},
      {"nothing arrived", "", 9, 0, "John, Packet not received.", "Upload of C:\\WORK\\DEMO.MSG unsuccessful!"},
  };
  for (const auto& c : cases) {
    bbs.h.runner.onRun = [&](const ProcessSpec& child) {
      const bool unzip = child.program.find("unzip") != std::string::npos;
      bbs.h.runner.status = unzip ? c.status : 0;
      if (!unzip && *c.packet) bbs.Put("WORK/DEMO.REP", std::string(c.packet) == "-" ? "" : c.packet);
      if (unzip && c.msgBytes) bbs.Put("WORK/DEMO.MSG", whole.substr(0, c.msgBytes));
    };
    const std::string seen = Receive();
    EXPECT_TRUE(Has(seen, c.caller)) << c.what << seen;
    EXPECT_FALSE(Has(seen, "A total of")) << c.what;
    EXPECT_TRUE(Has(DoorLog(), c.log)) << c.what << DoorLog();
    EXPECT_FALSE(Has(DoorLog(), "MSG successful!")) << c.what;
    EXPECT_TRUE(bbs.Messages(1).empty()) << c.what;
    EXPECT_EQ(bbs.d.s.PacketsUploaded, 0) << c.what;
    if (*c.packet) {
      EXPECT_FALSE(bbs.fs->Exists("C:\\WORK\\DEMO.MSG")) << c.what;  // the work directory emptied
    }
  }
  ASSERT_GT(whole.size(), 4096u);
}

TEST_F(ReceiveTest, GoodbyeAfterDownloadEndsTheSessionAfterTheReports) {
  bbs.d.s.GoodbyeAfterDownload = -1;
  bbs.PutReply({RepMessage{}});
  int status = bbs.h.Run([&] { ReceivePacket(bbs.d); });
  EXPECT_NE(status, -1);
  const std::string seen = bbs.h.line.TakeSent();
  EXPECT_TRUE(Has(seen, "A total of 1 messages have been imported."));
  EXPECT_FALSE(Has(seen, "Press (Enter)"));
}

// A local session copies the file from the directory the sysop names (RepDir when none).
TEST(ReceiveLocalTest, CopiesFromTheNamedDirectoryOrRepDir) {
  for (const std::string answer : {"", "C:\\ELSEWHERE"}) {
    UploadBbs bbs(4, false);
    bbs.d.s.Archivers = {ArchiverDef{"ZIP", "unzip -o -j -qq", "zip -j -q"}};  // the unpack (a fake) succeeds
    bbs.d.s.ArchiverIndex = 1;
    const std::string dir = answer.empty() ? "REP" : "ELSEWHERE";
    std::filesystem::create_directories(bbs.Host(dir));
    bbs.Put(dir + "/DEMO.REP", "packet bytes");
    bbs.Put(dir + "/quilon.ptr", U32Bytes(9));
    bbs.h.keyScript = {{}, {}};
    for (char ch : answer) bbs.h.keyScript[0].push_back(ch);
    bbs.h.keyScript[0].push_back('\r');
    bbs.h.keyScript[1].push_back('\r');
    bbs.h.Run([&] { ReceivePacket(bbs.d); });
    EXPECT_EQ(bbs.Get("WORK/DEMO.REP"), "packet bytes") << answer;
    EXPECT_NE(bbs.h.console.Screen().DumpText().find("Enter Path to DEMO.REP (ENTER)='C:\\REP' ?"), std::string::npos);

    // The pointer file: copied into the work directory under its own name; no Enter afterwards.
    bbs.h.keyScript = {std::vector<int>(answer.begin(), answer.end())};
    bbs.h.keyScript[0].push_back('\r');
    bbs.d.ul.PointerFileUpload = -1;
    bbs.h.Run([&] { ReceivePacket(bbs.d); });
    bbs.d.ul.PointerFileUpload = 0;
    EXPECT_EQ(bbs.Get("WORK/quilon.ptr"), U32Bytes(9)) << answer;
  }
}

class RestoreTest : public ReceiveTest {
 protected:
  // R with the caller's answer; returns what the caller saw.
  std::string Restore(const std::string& answer) {
    if (!answer.empty()) bbs.h.lineScript.push_back(answer);
    bbs.h.lineScript.push_back("\r");
    bbs.h.Run([&] { RestorePointers(bbs.d); });
    return bbs.h.line.TakeSent();
  }
  // The file the caller's transfer program delivers (the door deletes an older one first).
  void PointerFile(const std::vector<int32_t>& values, const std::string& extra = "") {
    std::string bytes;
    for (int32_t v : values) bytes += U32Bytes(uint32_t(v));
    bbs.Put("WORK/quilon.ptr", "the download's copy");
    bbs.h.runner.onRun = [this, bytes = bytes + extra](const ProcessSpec&) { bbs.Put("WORK/quilon.ptr", bytes); };
  }
  std::array<int32_t, 4> Live() const {
    const ConfPointers& p = bbs.d.t.Pointers(bbs.d.s.NetworkMode != 0);
    return {p[0], p[1], p[2], p[3]};
  }
};

TEST_F(RestoreTest, RestoresWhatTheFileCoversWhenTheCallerAgrees) {
  bbs.d.t.LastReadPointers[3] = 77;
  bbs.d.t.LastReadPointers[4] = 88;
  PointerFile({5, 6, 7, 8, 9, 10}, "");  // more records than the 4 conferences
  std::string seen = Restore("N\r");
  EXPECT_TRUE(Has(seen, "Ready to receive your 'quilon.ptr' file."));
  EXPECT_TRUE(Has(seen, "Restore all high message pointers to the values in 'QUILON.PTR' (Y/N)? "));
  EXPECT_TRUE(Has(seen, "Pointers remain unchanged!"));
  EXPECT_EQ(Live(), (std::array<int32_t, 4>{0, 0, 0, 77}));
  EXPECT_EQ(bbs.Get("NODE/QWKDOOR.BAT"), "rz -b -y\r\n");

  seen = Restore("y\r");
  EXPECT_TRUE(Has(seen, "All high message read pointers are restored!"));
  EXPECT_EQ(Live(), (std::array<int32_t, 4>{5, 6, 7, 8}));
  EXPECT_EQ(bbs.d.t.SavedLastReadPointers[3], 8);
  EXPECT_EQ(bbs.d.t.LastReadPointers[4], 88);  // beyond the conferences: untouched

  // 5 to 7 bytes: one pointer; the rest of the table keeps its values.
  PointerFile({42}, "\x01\x02\x03");
  Restore("Y\r");
  EXPECT_EQ(Live(), (std::array<int32_t, 4>{42, 6, 7, 8}));

  // An empty answer keeps them.
  PointerFile({1, 1, 1, 1});
  Restore("\r");
  EXPECT_EQ(Live(), (std::array<int32_t, 4>{42, 6, 7, 8}));
}

TEST_F(RestoreTest, NothingReceivedOrALinkLeavesThePointersAlone) {
  std::string seen = Restore("");
  EXPECT_TRUE(Has(seen, "'QUILON.PTR' was not received!  Pointers remain unchanged!"));
  // The transfer leaves a link to a pointer file elsewhere.
  bbs.Put("REP/quilon.ptr", U32Bytes(1) + U32Bytes(2));
  bbs.h.runner.onRun = [this](const ProcessSpec&) {
    std::filesystem::create_symlink(bbs.Host("REP/quilon.ptr"), bbs.Host("WORK/quilon.ptr"));
  };
  seen = Restore("");
  EXPECT_TRUE(Has(seen, "'QUILON.PTR' was not received!"));
  EXPECT_EQ(Live(), (std::array<int32_t, 4>{0, 0, 0, 0}));
}

// R after a D whose packet was lost, and the pointer file's transfer fails
// too: the packet's own quilon.ptr, kept aside while the work directory was
// emptied, is put back and its values are offered.
TEST_F(RestoreTest, AFailedTransferOffersTheLastPacketsPointers) {
  bbs.Put("WORK/quilon.ptr", U32Bytes(21) + U32Bytes(22) + U32Bytes(23) + U32Bytes(24));
  bbs.Put("WORK/MESSAGES.DAT", "the packet's messages");
  bbs.h.runner.onRun = [this](const ProcessSpec&) {
    EXPECT_FALSE(bbs.fs->Exists("C:\\WORK\\quilon.ptr"));  // no older file for the receiver to keep
    bbs.Put("WORK/quilon.ptr", "");                        // what a failed transfer leaves
  };
  const std::string seen = Restore("Y\r");
  EXPECT_TRUE(Has(seen, "Restore all high message pointers to the values in 'QUILON.PTR' (Y/N)? ")) << seen;
  EXPECT_EQ(Live(), (std::array<int32_t, 4>{21, 22, 23, 24}));
  EXPECT_FALSE(bbs.fs->Exists("C:\\WORK\\MESSAGES.DAT"));
}

TEST_F(RestoreTest, NetworkModeRestoresTheNetworkPointers) {
  bbs.d.s.NetworkMode = -1;
  bbs.d.t.LastReadPointers[0] = 3;
  PointerFile({11, 12, 13, 14});
  Restore("Y\r");
  EXPECT_EQ(Live(), (std::array<int32_t, 4>{11, 12, 13, 14}));
  EXPECT_EQ(bbs.d.t.LastReadPointers[0], 3);
}

}  // namespace
}  // namespace qln
