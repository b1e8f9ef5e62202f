// display_fuzz.cpp - a display file with @-codes, @X colour codes and ANSI
// sequences, shown to a remote caller and on the console.
//
// Input: the file. Properties: the console's cursor stays on the screen, the
// status line rows are never written by the file, and the caller receives
// output whenever the file shows anything on the console.
#include <cstdint>
#include <string>

#include "door/door.h"
#include "door/session/output.h"
#include "door/support/harness.h"
#include "fuzz/fuzz_support.h"

namespace {

// The characters and attributes of rows from..to.
std::string Rows(const qln::Console& con, int from, int to) {
  std::string cells;
  for (int r = from; r <= to; ++r)
    for (int c = 1; c <= 80; ++c) {
      const qln::Cell cell = con.GetCell(r, c);
      cells.push_back(static_cast<char>(cell.ch));
      cells.push_back(static_cast<char>(cell.attr));
    }
  return cells;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qln;
  constexpr const char* kTarget = "display";
  test::DoorHarness h;
  Door& d = h.d;
  h.ColourOn();
  d.out.NonStop = -1;
  h.Run([&] { DrawStatusLine(d); });
  h.line.TakeSent();
  const Console& con = h.console;
  const std::string status = Rows(con, 24, 25), window = Rows(con, 1, 23);
  h.Put("C:\\DOOR\\SHOW.TXT", std::string(fuzz::Bytes(data, size)));
  h.Run([&] { ShowFile(d, "C:\\DOOR\\SHOW.TXT"); });
  QLN_FUZZ_CHECK(kTarget,
                 con.CursorRow() >= 1 && con.CursorRow() <= 25 && con.CursorCol() >= 1 && con.CursorCol() <= 80,
                 "the cursor left the screen");
  QLN_FUZZ_CHECK(kTarget, Rows(con, 24, 25) == status, "the file wrote on the status line");
  if (Rows(con, 1, 23) != window)
    QLN_FUZZ_CHECK(kTarget, !h.line.TakeSent().empty(), "the console shows the file, the caller got nothing");
  return 0;
}
