// pointers.cpp - RestorePointers: the read pointers back from a received quilon.ptr.
#include <algorithm>

#include "common/text.h"
#include "door/door.h"
#include "platform/dosfile.h"

namespace qln {

// The command R: the work directory emptied (nothing a packet left there, a
// batch file named after the receive program say, is there when the receive
// runs), quilon.ptr received and, when the caller agrees, its pointers taken.
void RestorePointers(Door& d) {
  EmptyWorkDir(d);
  d.ul.PointerFileUpload = true;
  ReceivePacket(d);
  d.ul.PointerFileUpload = false;
  if (d.s.SessionEnding) return;

  // The file came from the caller: read only as a regular file, never through a link.
  DosFile f;
  const bool opened = f.Open(*d.pf.fs, d.cfg.WorkDir + "\\quilon.ptr", DosOpenMode::Read, true);
  const int64_t length = opened ? f.Length() : -1;
  if (length < 4) {
    SelectColour(d, Colour::Red);
    ShowLine(d, "'QUILON.PTR' was not received!  Pointers remain unchanged!");
  } else {
    SelectColour(d, Colour::White);
    Show(d, "Restore all high message pointers to the values in 'QUILON.PTR' (Y/N)? ");
    const std::string answer = ReadAnswer(d, 1, true);
    if (d.s.SessionEnding) return;
    if (answer == "Y") {
      // Records beyond the conferences of this BBS are not used (and not read).
      const int64_t records = std::min<int64_t>(length / 4, d.bbs.ConferenceCount);
      const int64_t usable = std::min<int64_t>(records, kMaxConferences + 1);
      const std::string bytes = f.ReadAt(0, usable * 4);
      ConfPointers& live = d.t.Pointers(d.s.NetworkMode);
      for (int64_t k = 0; k * 4 + 4 <= int64_t(bytes.size()); ++k) {
        const int32_t value = GetI32(bytes.data() + k * 4);
        d.t.SavedLastReadPointers[size_t(k)] = value;
        live[size_t(k)] = value;
      }
      SelectColour(d, Colour::Cyan);
      ShowLine(d, "");
      ShowLine(d, "All high message read pointers are restored!");
    } else {
      SelectColour(d, Colour::Magenta);
      ShowLine(d, "");
      ShowLine(d, "Pointers remain unchanged!");
    }
  }
  f.Close();
  PressEnter(d);
  SelectColour(d, Colour::White);
}

}  // namespace qln
