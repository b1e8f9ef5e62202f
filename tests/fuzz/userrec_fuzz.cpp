// userrec_fuzz.cpp - the users file, its extended file and the conference file.
//
// Input: a conference count byte (1 to 256 conferences), then the users file
// and, after the separator, the extended user file. The caller is record 1.
// Properties: a record the door takes and saves unchanged loads again with the
// same tables, and the save never changes the users file's length or any
// other record.
#include <cstdint>
#include <string>
#include <vector>

#include "common/conffile.h"
#include "door/bbsdata/userrec.h"
#include "door/door.h"
#include "door/support/harness.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qln;
  constexpr const char* kTarget = "userrec";
  if (size < 1) return 0;
  const int conferences = 1 + data[0];
  const auto parts = fuzz::Parts(fuzz::Bytes(data + 1, size - 1), 2);
  test::DoorHarness h;
  std::vector<ConferenceRecord> recs(static_cast<size_t>(conferences));
  for (int c = 0; c < conferences; ++c) recs[size_t(c)].MessageFile = "C:\\MSGS\\C" + std::to_string(c);
  std::string error;
  h.Put("C:\\NODE\\x", "");
  if (!ConferenceFile::Write(*h.fs, "C:\\NODE\\qlconf.@@@", recs, &error)) return 0;
  h.Put("C:\\BBS\\users", parts[0]);
  h.Put("C:\\BBS\\qlextusr", parts[1]);
  Door& d = h.d;
  LoadConferenceFile(d);
  d.s.UserRecordNumber = 1;
  bool loaded = false;
  h.Run([&] { loaded = LoadUserRecord(d); });
  if (!loaded) return 0;
  const CallerTables first = d.t;
  bool saved = false;
  h.Run([&] { saved = SaveUserRecord(d); });
  if (!saved) return 0;
  const std::string users = h.Get("C:\\BBS\\users");
  QLN_FUZZ_CHECK(kTarget, users.size() == parts[0].size(), "the save changed the users file's length");
  QLN_FUZZ_CHECK(kTarget, users.compare(400, std::string::npos, parts[0], std::min<size_t>(400, parts[0].size())) == 0,
                 "the save changed another record");
  bool again = false;
  h.Run([&] { again = LoadUserRecord(d); });
  QLN_FUZZ_CHECK(kTarget, again, "the saved record is refused");
  for (int c = 0; c < conferences; ++c) {
    const size_t i = size_t(c);
    QLN_FUZZ_CHECK(kTarget, d.t.Registered[i] == first.Registered[i], "conference " + std::to_string(c) + " joined");
    QLN_FUZZ_CHECK(kTarget, d.t.ConferenceFlagged[i] == first.ConferenceFlagged[i],
                   "conference " + std::to_string(c) + " flagged");
    QLN_FUZZ_CHECK(kTarget, d.t.LastReadPointers[i] == first.LastReadPointers[i],
                   "conference " + std::to_string(c) + " pointer");
  }
  return 0;
}
