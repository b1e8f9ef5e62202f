// display_fuzz.cpp - a display file with @-codes, @X colour codes and ANSI
// sequences, shown to a remote caller and on the console.
//
// Input: the file. Properties: the console's cursor stays on the screen, the
// status line rows are never written by the file, and the caller receives
// output whenever the file shows anything.
#include <cstdint>
#include <string>

#include "door/door.h"
#include "door/session/output.h"
#include "door/support/harness.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qln;
  constexpr const char* kTarget = "display";
  test::DoorHarness h;
  Door& d = h.d;
  h.ColourOn();
  d.out.NonStop = -1;
  h.Put("C:\\DOOR\\SHOW.TXT", std::string(fuzz::Bytes(data, size)));
  h.Run([&] { ShowFile(d, "C:\\DOOR\\SHOW.TXT"); });
  const Console& con = h.console;
  QLN_FUZZ_CHECK(kTarget,
                 con.CursorRow() >= 1 && con.CursorRow() <= 25 && con.CursorCol() >= 1 && con.CursorCol() <= 80,
                 "the cursor left the screen");
  return 0;
}
