// pointers.cpp - RestorePointers: the read pointers back from a received quilon.ptr.
#include <algorithm>
#include <cerrno>
#include <string>

#include "common/text.h"
#include "door/door.h"
#include "platform/dosfile.h"
#include "platform/dosfs.h"

namespace qln {

std::string PointerFilePath(const Door& d) { return d.cfg.WorkDir + "\\quilon.ptr"; }

// The pointer file the last packet left in the work directory (a regular
// file, never a link); empty when there is none.
std::string PacketPointerFile(Door& d, const std::string& path) {
  DosFile f;
  if (!f.Open(*d.pf.fs, path, DosOpenMode::Read, true)) return {};
  const int64_t length = std::min<int64_t>(f.Length(), int64_t(kMaxConferences + 1) * 4);
  return length >= 4 ? f.ReadAt(0, length) : std::string();
}

// The command R: the work directory emptied (nothing a packet left there, a
// batch file named after the receive program say, is there when the receive
// runs), quilon.ptr received and, when the caller agrees, its pointers taken.
// The last packet's own quilon.ptr is kept aside meanwhile and put back when
// nothing new arrived, so that a lost packet can be undone without sending
// anything.
void RestorePointers(Door& d) {
  const std::string path = PointerFilePath(d);
  const std::string earlier = PacketPointerFile(d, path);
  EmptyWorkDir(d);
  d.ul.PointerFileUpload = true;
  ReceivePacket(d);
  d.ul.PointerFileUpload = false;
  if (!earlier.empty() && PacketPointerFile(d, path).empty()) {
    if (d.pf.fs->Exists(path)) d.pf.fs->Delete(path);  // shorter than one pointer: nothing
    if (!DosFile::WriteFresh(*d.pf.fs, path, earlier))
      LogError(d, EIO, logloc::kPointerFile, "the last packet's quilon.ptr could not be put back");
  }
  if (d.s.SessionEnding) return;

  // The file came from the caller: read only as a regular file, never through a link.
  DosFile f;
  const bool opened = f.Open(*d.pf.fs, path, DosOpenMode::Read, true);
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
