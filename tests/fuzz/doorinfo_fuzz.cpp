// doorinfo_fuzz.cpp - PCBOARD.SYS as the BBS leaves it for the door.
//
// Input: the file. Properties: a file the door takes gives a caller name of
// 25 characters and a first name without trailing blanks; the log-off
// rewrite leaves exactly 145 bytes whose first 9 are the file's own.
#include <cstdint>
#include <string>

#include "door/door.h"
#include "door/session/doorinfo.h"
#include "door/support/harness.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qln;
  constexpr const char* kTarget = "doorinfo";
  test::DoorHarness h;
  h.d.cfg.MaxMessages2400 = "200";
  h.d.cfg.MaxMessages12000 = "1600";
  const std::string input(fuzz::Bytes(data, size));
  h.Put("C:\\NODE\\PCBOARD.SYS", input);
  h.d.pf.line = &h.line;
  std::string error;
  bool loaded = false;
  h.Run([&] { loaded = LoadDoorInfo(h.d, &error); });
  if (!loaded) return 0;
  QLN_FUZZ_CHECK(kTarget, h.d.s.CallerName.size() == 25, "the caller's name is not 25 characters");
  QLN_FUZZ_CHECK(kTarget, h.d.s.CallerFirstName.empty() || h.d.s.CallerFirstName.back() != ' ',
                 "the first name keeps trailing blanks");
  QLN_FUZZ_CHECK(kTarget, WriteDoorInfoLogoff(h.d), "the log-off rewrite failed");
  const std::string after = h.Get("C:\\NODE\\PCBOARD.SYS");
  QLN_FUZZ_CHECK(kTarget, after.size() == size_t(kDoorInfoLogoffLength), "the log-off file is not 145 bytes");
  QLN_FUZZ_CHECK(kTarget, after.compare(0, 9, input, 0, 9) == 0, "the log-off file changed its first 9 bytes");
  return 0;
}
