// bbsfiles_fuzz.cpp - the BBS's node files: conference file, security file,
// protocol file and srconfig.
//
// Input: a selector byte (which file), then the file. Properties: the
// conference count stays within the tables, every conference record loads,
// and every protocol the file lists can be selected by its letter.
#include <cstdint>
#include <string>
#include <vector>

#include "common/conffile.h"
#include "door/bbsdata/bbsconfig.h"
#include "door/door.h"
#include "door/support/harness.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qln;
  constexpr const char* kTarget = "bbsfiles";
  if (size < 1) return 0;
  const int which = data[0] % 4;
  const std::string file(fuzz::Bytes(data + 1, size - 1));
  test::DoorHarness h;
  Door& d = h.d;
  d.cfg.ProtocolDataFile = "C:\\NODE\\PCBPROT.DAT";
  if (which == 0) {
    h.Put("C:\\NODE\\qlconf.@@@", file);
  } else {
    std::vector<ConferenceRecord> recs(3);
    std::string error;
    h.Put("C:\\NODE\\x", "");
    ConferenceFile::Write(*h.fs, "C:\\NODE\\qlconf.@@@", recs, &error);
    if (which == 1) h.Put("C:\\NODE\\qlconf.sec", file);
    if (which == 2) h.Put("C:\\NODE\\PCBPROT.DAT", file);
    if (which == 3) h.Put("C:\\NODE\\srconfig", file);
  }
  h.Run([&] {
    LoadNodeConfiguration(d);
    LoadConferenceFile(d);
  });
  QLN_FUZZ_CHECK(kTarget, d.bbs.ConferenceCount >= 0 && d.bbs.ConferenceCount <= kMaxConferences + 1,
                 "the conference count is outside the tables");
  const int shown = std::min<int>(d.bbs.ConferenceCount, 64);
  for (int c = 0; c < shown; ++c) h.Run([&] { LoadConferenceRecord(d, c); });
  for (const ProtocolDef& p : d.bbs.Protocols) {
    if (p.Letter == 0) continue;
    SelectProtocol(d, p.Letter);
    const ProtocolDef* chosen = CurrentProtocolDef(d);
    QLN_FUZZ_CHECK(kTarget, chosen && chosen->Letter == p.Letter, "a listed protocol cannot be selected");
  }
  return 0;
}
