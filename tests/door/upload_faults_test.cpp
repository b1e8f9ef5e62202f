// upload_faults_test.cpp - an upload on a real small disk that fills at every
// point of the packet's arrival, its unpack by the real unzip and its import:
// the caller is told, nothing is lost or stored twice when the packet comes
// again, and the totals agree with what the bases hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>

#include "common/crc32.h"
#include "door/upload/upload.h"
#include "platform/process.h"
#include "support/faults.h"
#include "support/run.h"
#include "support/smalldisk.h"
#include "tests/door/upload_fixture.h"

namespace qln {
namespace {

using test::RepMessage;
using test::UploadBbs;

// The replies of the trial packet, each with a subject of its own.
struct TrialPacket {
  std::vector<RepMessage> replies;
  std::string rep;  // DEMO.REP as zip makes it
};

TrialPacket MakeTrialPacket(int count, const std::string& scratch, const std::string& areaList = "") {
  TrialPacket p;
  for (int i = 0; i < count; ++i) {
    RepMessage m;
    m.conference = PlainNumber(i % 3);
    m.subject = "u" + PlainNumber(i);
    m.text = "reply " + PlainNumber(i) + std::string(size_t(200 + i * 53 % 1500), char('a' + i % 26));
    p.replies.push_back(m);
  }
  std::filesystem::create_directories(scratch);
  std::ofstream(scratch + "/DEMO.MSG", std::ios::binary) << test::RepPacket("DEMO", p.replies);
  std::vector<std::string> zip = {"zip", "-j", "-q", scratch + "/DEMO.REP", scratch + "/DEMO.MSG"};
  if (!areaList.empty()) {
    std::ofstream(scratch + "/TODOOR.EXT", std::ios::binary) << areaList;
    zip.push_back(scratch + "/TODOOR.EXT");
  }
  test::RunArgs(zip);
  std::ifstream in(scratch + "/DEMO.REP", std::ios::binary);
  p.rep = std::string(std::istreambuf_iterator<char>(in), {});
  return p;
}

// A BBS whose drive C: is a small disk: the caller sends DEMO.REP (the
// transfer program is COPY from C:\REP), the real unzip unpacks it.
struct DiskUpload {
  UploadBbs bbs{4, true, "3m"};
  SpawnRunner runner;

  explicit DiskUpload(const TrialPacket& p) {
    Door& d = bbs.d;
    ProtocolDef copy;
    copy.Letter = 'C';
    copy.Kind = 0;
    copy.Name = "Copy";
    copy.ReceiveCommand = "copy C:\\REP\\DEMO.REP";
    d.bbs.Protocols = {copy};
    d.bbs.CurrentProtocol = 1;
    d.bbs.ProtocolLetter = 'C';
    d.s.Archivers = {ArchiverDef{"ZIP", "unzip -o -j -qq", "zip -j -q"}};
    d.s.ArchiverIndex = 1;
    d.s.ComSpec = "COMMAND.COM";
    d.pf.runner = &runner;
    if (Skipped().empty()) bbs.Put("REP/DEMO.REP", p.rep);
  }
  const std::string& Skipped() const { return bbs.disk->Skipped(); }
  // The menu's U: the work directory emptied, the upload, Enter at its end; what the caller saw.
  std::string Upload() {
    bbs.h.lineScript.push_back("\r");
    bbs.h.Run([&] {
      EmptyWorkDir(bbs.d);
      ReceivePacket(bbs.d);
    });
    return bbs.h.line.TakeSent();
  }
  // The subjects the bases hold, with how often.
  std::map<std::string, int> Stored() const {
    std::map<std::string, int> out;
    for (int c = 0; c < bbs.conferences; ++c)
      for (const auto& [h, text] : bbs.Messages(c)) ++out[TrimRight(h.Subject())];
    return out;
  }
};

// How often s occurs in seen.
int Count(const std::string& seen, const std::string& s) {
  int n = 0;
  for (size_t at = seen.find(s); at != std::string::npos; at = seen.find(s, at + 1)) ++n;
  return n;
}

// The disk fills at every page from before the packet arrives to after its
// import. The first upload imports what it says it imported and lists the
// rest (or refuses the packet with the reason); the second, with room again,
// stores exactly the rest.
TEST(UploadFaults, ADiskFullAtEveryPointOfAnUnpackOrImportLosesAndRepeatsNothing) {
  if (std::string m = test::MissingPrograms({"zip", "unzip"}, false); !m.empty()) GTEST_SKIP() << m;
  const std::string scratch = std::filesystem::temp_directory_path() / ("qln-updisk-" + std::to_string(getpid()));
  const int packets = std::max(1, test::FaultTrials(36) / 36);  // more, of other sizes, in tools/faults.sh
  std::mt19937 rnd(280);
  int rounds = 0, refused = 0, partial = 0, lost = 0, duplicated = 0;
  for (int p = 0; p < packets && !::testing::Test::HasFailure(); ++p) {
    const int count = p == 0 ? 60 : std::uniform_int_distribution<int>(10, 120)(rnd);
    const TrialPacket packet = MakeTrialPacket(count, scratch);
    std::filesystem::remove_all(scratch);
    ASSERT_FALSE(packet.rep.empty());
    int64_t need = 0;  // the room a whole upload takes
    {
      DiskUpload u(packet);
      if (!u.Skipped().empty()) GTEST_SKIP() << u.Skipped();
      const int64_t before = u.bbs.disk->Free();
      const std::string seen = u.Upload();
      ASSERT_NE(seen.find("A total of" + SignedText(count) + " messages have been imported."), std::string::npos)
          << seen;
      need = before - u.bbs.disk->Free();
    }
    for (int64_t room = 0; room <= need && !::testing::Test::HasFailure(); room += 4096, ++rounds) {
      const std::string round = PlainNumber(count) + " replies, " + PlainNumber(room) + " bytes free";
      DiskUpload u(packet);
      ASSERT_TRUE(u.bbs.disk->LeaveFree("filler", room)) << round;
      const std::string first = u.Upload();
      const std::map<std::string, int> stored = u.Stored();
      if (first.find("A total of") == std::string::npos) {
        // Refused whole: the caller hears why, nothing is stored.
        ++refused;
        const bool told = first.find("could not be unpacked completely") != std::string::npos ||
                          first.find("Packet not received.") != std::string::npos ||
                          first.find("arrived empty") != std::string::npos;
        EXPECT_TRUE(told) << round << first;
        EXPECT_TRUE(stored.empty()) << round;
      } else {
        // Imported: every reply either stored (listed with its subject) or listed as not stored.
        const int imported = u.bbs.d.ul.ImportedCount, notStored = u.bbs.d.ul.NotStoredCount;
        EXPECT_NE(first.find("A total of" + SignedText(imported) + " messages have been imported."), std::string::npos)
            << round << first;
        EXPECT_EQ(int(stored.size()), imported) << round << first;
        EXPECT_EQ(Count(first, "Not Stored!"), notStored) << round << first;
        EXPECT_EQ(imported + notStored, count) << round << first;
        if (notStored > 0) ++partial;
        for (const auto& [subject, n] : stored) EXPECT_NE(first.find(PadRight(subject, 25)), std::string::npos);
      }
      u.bbs.disk->Empty("filler");
      const std::string again = u.Upload();
      EXPECT_NE(again.find("messages have been imported."), std::string::npos) << round << again;
      const std::map<std::string, int> after = u.Stored();
      const std::string store = u.bbs.Get("DOOR/QlnCrc.DAT");
      std::map<uint32_t, int> records;
      for (size_t i = 0; i + 4 <= store.size(); i += 4) ++records[GetU32(store.data() + i)];
      for (const RepMessage& m : packet.replies) {
        const int n = after.count(m.subject) ? after.at(m.subject) : 0;
        const int r = records[Crc32(test::RepText(m.text))];
        if (n == 0 || r == 0) ++lost;
        if (n > 1 || r > 1) ++duplicated;
        EXPECT_EQ(n, 1) << round << " " << m.subject;
        EXPECT_EQ(r, 1) << round << " " << m.subject;
      }
    }
  }
  test::FaultFigures("a real full disk at every point of an upload's unpack and import, then the upload again", rounds,
                     lost, duplicated,
                     PlainNumber(refused) + " refused whole, " + PlainNumber(partial) + " imported in part");
  EXPECT_GT(refused, 0);
  EXPECT_GT(partial, 0);
}

// A QWKE caller's area list beside his replies, the disk full at every point:
// the list changes his conferences exactly when the packet is imported, and
// the packet again, with room, stores the rest once and leaves the list's
// changes in place.
TEST(UploadFaults, AnAreaListOnAFullDiskChangesTheConferencesOnlyWithAnImport) {
  if (std::string m = test::MissingPrograms({"zip", "unzip"}, false); !m.empty()) GTEST_SKIP() << m;
  const std::string scratch = std::filesystem::temp_directory_path() / ("qln-upqwke-" + std::to_string(getpid()));
  const int count = 30;
  const TrialPacket packet = MakeTrialPacket(count, scratch, "AREA 3 a\r\nAREA 1 D\r\n");
  std::filesystem::remove_all(scratch);
  ASSERT_FALSE(packet.rep.empty());
  auto qwke = [](DiskUpload& u) {
    u.bbs.d.s.QwkePackets = true;
    u.bbs.d.t.ConferenceFlagged[1] = true;
    u.bbs.d.t.ConferenceFlagged[3] = false;
  };
  int64_t need = 0;
  {
    DiskUpload u(packet);
    if (!u.Skipped().empty()) GTEST_SKIP() << u.Skipped();
    qwke(u);
    const int64_t before = u.bbs.disk->Free();
    const std::string seen = u.Upload();
    ASSERT_NE(seen.find("A total of" + SignedText(count) + " messages have been imported."), std::string::npos) << seen;
    ASSERT_TRUE(u.bbs.d.t.ConferenceFlagged[3] && !u.bbs.d.t.ConferenceFlagged[1]) << seen;
    need = before - u.bbs.disk->Free();
  }
  int rounds = 0, lost = 0, duplicated = 0;
  for (int64_t room = 0; room <= need && !::testing::Test::HasFailure(); room += 4096, ++rounds) {
    const std::string round = PlainNumber(room) + " bytes free";
    DiskUpload u(packet);
    qwke(u);
    ASSERT_TRUE(u.bbs.disk->LeaveFree("filler", room)) << round;
    const std::string first = u.Upload();
    const bool imported = first.find("A total of") != std::string::npos;
    EXPECT_EQ(u.bbs.d.t.ConferenceFlagged[3], imported) << round << first;
    EXPECT_EQ(u.bbs.d.t.ConferenceFlagged[1], !imported) << round << first;
    u.bbs.disk->Empty("filler");
    const std::string again = u.Upload();
    EXPECT_NE(again.find("messages have been imported."), std::string::npos) << round << again;
    EXPECT_TRUE(u.bbs.d.t.ConferenceFlagged[3] && !u.bbs.d.t.ConferenceFlagged[1]) << round << again;
    const std::map<std::string, int> after = u.Stored();
    for (const RepMessage& m : packet.replies) {
      const int n = after.count(m.subject) ? after.at(m.subject) : 0;
      lost += n == 0;
      duplicated += n > 1;
      EXPECT_EQ(n, 1) << round << " " << m.subject;
    }
  }
  test::FaultFigures("a QWKE area list on a real full disk at every point, then the upload again", rounds, lost,
                     duplicated);
}

}  // namespace
}  // namespace qln
