// pointer_fuzz.cpp - a caller's quilon.ptr through the command R.
//
// Input: the pointer file as received. The caller agrees to the restore.
// Properties: the pointers of the BBS's conferences become the file's
// records, the conferences beyond them and beyond the file keep theirs.
#include <cstdint>
#include <string>

#include "common/text.h"
#include "door/door.h"
#include "door/support/harness.h"
#include "door/upload_fixture.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qln;
  constexpr const char* kTarget = "pointer";
  test::UploadBbs bbs(4);
  Door& d = bbs.d;
  ProtocolDef z;
  z.Letter = 'Z';
  z.Name = "Zmodem";
  z.SendCommand = "sz -b";
  z.ReceiveCommand = "rz -b -y";
  d.bbs.Protocols = {z};
  d.bbs.CurrentProtocol = 1;
  d.bbs.ProtocolLetter = 'Z';
  d.s.ComSpec = "COMMAND.COM";
  for (int c = 0; c < 8; ++c) d.t.LastReadPointers[size_t(c)] = 1000 + c;
  const std::string file(fuzz::Bytes(data, size));
  // The caller's transfer program delivers the file (the door removes an older one first).
  bbs.h.runner.onRun = [&](const ProcessSpec&) { bbs.Put("WORK/quilon.ptr", file); };
  bbs.h.lineScript.push_back("Y\r");
  bbs.h.lineScript.push_back("\r");
  bbs.h.Run([&] { RestorePointers(d); });
  if (file.size() < 4) {
    for (int c = 0; c < 8; ++c)
      QLN_FUZZ_CHECK(kTarget, d.t.LastReadPointers[size_t(c)] == 1000 + c, "a short file changed a pointer");
    return 0;
  }
  for (int c = 0; c < 8; ++c) {
    const bool covered = c < 4 && size_t(c) * 4 + 4 <= file.size();
    const int32_t want = covered ? GetI32(file.data() + size_t(c) * 4) : 1000 + c;
    QLN_FUZZ_CHECK(kTarget, d.t.LastReadPointers[size_t(c)] == want,
                   "conference " + std::to_string(c) + " has pointer " +
                       std::to_string(d.t.LastReadPointers[size_t(c)]) + ", expected " + std::to_string(want));
  }
  return 0;
}
