// damaged_test.cpp - every BBS file the door reads, filled with random bytes, loads without a fault.
//
// Run under the sanitizers this catches any read or write outside a buffer or file.
#include <gtest/gtest.h>

#include <random>

#include "bbs_fixture.h"
#include "common/mbf.h"
#include "common/msgbase.h"
#include "common/text.h"

namespace qln {
namespace {

using test::BbsTestDir;

std::string Noise(std::mt19937& rnd, size_t maxLen, const std::string& alphabet = "") {
  std::string s(rnd() % (maxLen + 1), '\0');
  for (char& c : s) c = alphabet.empty() ? char(rnd()) : alphabet[rnd() % alphabet.size()];
  return s;
}

TEST(DamagedFiles, RandomBytesNeverFaultTheLoaders) {
  std::mt19937 rnd(2026);
  const std::string textish = "0123456789,\" \r\nCOMzZ-:\\ab";
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    BbsTestDir dir;
    std::string conf(2, '\0');
    PutU16(conf.data(), uint16_t(rnd() % 3 == 0 ? rnd() : 1 + rnd() % 600));
    // Records whose message file names the one damaged base, or noise.
    for (int c = 0, n = int(rnd() % 50); c < n; ++c) conf += rnd() % 2 ? PadRight("C:\\BASE", 500) : Noise(rnd, 500);
    dir.Put("NODE/qlconf.@@@", conf);
    dir.Put("NODE/qlconf.sec", Noise(rnd, 300));
    dir.Put("NODE/srconfig", Noise(rnd, 3000, textish));
    dir.Put("PROT.DAT", Noise(rnd, 400, textish));
    dir.Put("BBS/users", Noise(rnd, 1500));
    dir.Put("BBS/qlextusr", Noise(rnd, 200));
    dir.Put("HOME/NET.PTR", Noise(rnd, 100));
    std::string base = Noise(rnd, 4000);
    if (base.size() >= 4 && rnd() % 2) PutMbf(&base[0], int32_t(rnd() % 40));  // a plausible high number
    if (base.size() >= 8 && rnd() % 2) PutMbf(&base[4], int32_t(rnd() % 3));
    dir.Put("BASE", base);
    std::string ndx = Noise(rnd, 200);
    for (size_t i = 0; i + 4 <= ndx.size(); i += 4)
      if (rnd() % 2) PutMbf(&ndx[i], int32_t(rnd() % 40) - 5);
    dir.Put("BASE.NDX", ndx);

    auto d = dir.MakeDoor();
    d->cfg.ProtocolDataFile = "C:\\PROT.DAT";
    d->s.NetworkMode = rnd() % 2 != 0;
    d->s.PacketName = "NET";
    d->s.UserRecordNumber = int16_t(rnd() % 5);
    d->bbs.UserIndexDir = "C:\\BBS\\";
    LoadNodeConfiguration(*d);
    LoadConferenceFile(*d);
    if (LoadUserRecord(*d)) {
      LoadUserStatistics(*d);
      SaveUserStatistics(*d);
      SaveUserRecord(*d);
    }
    BuildConferenceList(*d);
    FindUserByName(*d->pf.fs, d->bbs.UserIndexDir, "SOMEONE");
    for (int c = 0; c < std::min<int>(d->bbs.ConferenceCount, 5); ++c) {
      LoadConferenceRecord(*d, c);
      ReadBaseHeader(*d, c);
    }
    // A full walk of the damaged base, texts included.
    MessageBase mb;
    std::string err;
    ASSERT_TRUE(mb.Open(*dir.fs, "C:\\BASE", &err));
    for (int32_t r = 1; r <= std::min(mb.LastRecord(), 100); ++r) {
      MessageHeader h;
      int32_t b = mb.ReadIndexEntry(r);
      if (b && mb.ReadMessageHeader(b, &h)) {
        std::string t = mb.ReadMessageText(b, h.BlockCount());
        EXPECT_LE(int64_t(t.size()), std::max<int64_t>(0, int64_t(base.size()) - int64_t(b) * 128));
      }
    }
    // An append onto the damaged base keeps its own message readable.
    MessageHeader h = MessageHeader::Make(' ', 0, "12-22-26", "12:00", "ALL", "X", "after damage", false);
    int32_t n = 0;
    if (mb.AppendMessage(&h, "text\xE3", &n, &err)) {
      int32_t b = mb.FindMessage(n);
      MessageHeader got;
      ASSERT_TRUE(b > 1 && mb.ReadMessageHeader(b, &got)) << n;
      EXPECT_EQ(TrimRight(got.Subject()), "after damage");
    }
  }
}

}  // namespace
}  // namespace qln
