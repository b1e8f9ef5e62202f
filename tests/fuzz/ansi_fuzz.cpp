// ansi_fuzz.cpp - the console's ANSI interpreter inside an output window.
//
// Input: four bytes choosing the window, one choosing how the rest is cut
// into writes, then the bytes a program sends. Properties: after every write
// the cursor is inside the window, and no cell outside the window changed.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qln;
  constexpr const char* kTarget = "ansi";
  if (size < 5) return 0;
  const int top = 1 + data[0] % 25;
  const int bottom = top + data[1] % (26 - top);
  const int left = 1 + data[2] % 80;
  const int right = left + data[3] % (81 - left);
  const size_t piece = 1 + data[4] % 64;
  Console con;
  for (int r = 1; r <= 25; ++r) con.PutText(r, 1, std::string(80, char('A' + r)), 0x1E);
  con.SetWindow(top, left, bottom, right);
  con.SetCursor(top, left);
  const Console::Snapshot before = con.Save();
  const std::string_view rest = fuzz::Bytes(data + 5, size - 5);
  for (size_t at = 0; at < rest.size(); at += piece) {
    con.WriteDevice(rest.substr(at, piece));
    const int row = con.CursorRow(), col = con.CursorCol();
    QLN_FUZZ_CHECK(kTarget, row >= top && row <= bottom && col >= left && col <= right,
                   "the cursor is at " + std::to_string(row) + "," + std::to_string(col) + " outside the window");
  }
  const Console::Snapshot after = con.Save();
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) {
      if (r >= top && r <= bottom && c >= left && c <= right) continue;
      const size_t i = size_t(r - 1) * 80 + size_t(c - 1);
      QLN_FUZZ_CHECK(kTarget, after.cells[i].ch == before.cells[i].ch && after.cells[i].attr == before.cells[i].attr,
                     "cell " + std::to_string(r) + "," + std::to_string(c) + " outside the window changed");
    }
  return 0;
}
