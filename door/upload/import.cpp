// import.cpp - ImportMessages: the messages of an uploaded packet into the message bases.
#include "door/upload/import.h"

#include <cerrno>
#include <vector>

#include "common/crc32.h"
#include "common/msgbase.h"
#include "common/text.h"
#include "door/door.h"
#include "platform/dosfile.h"
#include "platform/dosfs.h"

namespace qln {

namespace {

constexpr int kImportErrorOpen = 4201;    // the packet's message file cannot be opened
constexpr int kImportErrorBase = 4202;    // a message base cannot be opened
constexpr int kImportErrorAppend = 4203;  // an append failed
constexpr int kMaxBlocks = 255;           // the message base's one-byte block count

// The bytes of a fixed-width header field, as they stand.
std::string Field(std::string_view block, size_t offset, size_t width) {
  return std::string(block.substr(offset, width));
}

// The state one import walk keeps besides Door::ul.
struct ImportWalk {
  bool host = false;
  int conferenceCount = 0;
  int current = -1;            // the conference whose base is open, -1 none
  bool baseOpen = false;
  int16_t callerSecurity = 0;  // the caller's own values, whatever SetMailWaitingFor loads
  ConfFlags callerRegistered{};
};

// Loads the conference record of c unless it is the one loaded last.
void ImportLoadConference(Door& d, int c) {
  if (d.bbs.loadedConference != c) LoadConferenceRecord(d, c);
}

// Rewrites the base header of the conference being left.
void ImportLeaveConference(Door& d, ImportWalk& w) {
  std::string error;
  if (w.baseOpen && !d.mb.WriteBaseHeader(&error)) LogError(d, EIO, kImportErrorAppend);
}

// Makes c the current conference: its record loaded, the door log line, its base open.
void ImportEnterConference(Door& d, ImportWalk& w, int c) {
  ImportLoadConference(d, c);
  if (c == w.current) return;
  ImportLeaveConference(d, w);
  DoorLogLine(d, "Importing Messages into " + PadRight(d.bbs.conf.Name, 25));
  std::string error;
  w.baseOpen = d.mb.Open(*d.pf.fs, d.bbs.conf.MessageFile, &error);
  if (!w.baseOpen) LogError(d, ENOENT, kImportErrorBase);
  w.current = c;
}

// The message base header of an imported message (number and block count are set by the append).
MessageHeader ImportBuildHeader(Door& d, const ImportWalk& w, const ReplyHeader& h) {
  std::string to = h.To;
  if (w.host && Contains(to, "SYSOP")) to = d.cfg.HubName;
  // A caller posts under the name the BBS knows; a hub's messages keep their senders.
  const std::string& from = w.host ? h.From : d.s.CallerName;
  return MessageHeader::Make(h.Status, h.ReferenceNumber, h.Date, h.Time, to, from, h.Subject,
                             d.bbs.conf.EchoFlag != 0);
}

// One listing line: conference name, addressee, then the subject or a note.
void ImportListLine(Door& d, const std::string& to, std::string_view tail) {
  ShowLine(d, PadRight(d.bbs.conf.Name, 25) + "  " + PadRight(to, 25) + "  " + std::string(tail));
}

// A message of blocks blocks (header included) starting at pos lies wholly in the file.
bool ImportBlocksFit(int64_t blocks, int64_t pos, int64_t length) {
  return blocks > 0 && blocks <= (length - pos) / kBlockSize;
}

// The CRC-32 values of the packet's texts, named to the duplicate store before the walk.
void ImportPrepareDuplicates(Door& d, DosFile& f, int64_t length) {
  std::vector<uint32_t> crcs;
  for (int64_t pos = kBlockSize; pos + kBlockSize <= length;) {
    const int64_t blocks = ParseNumber(f.ReadAt(pos + 116, 6));
    if (!ImportBlocksFit(blocks, pos, length)) break;
    crcs.push_back(Crc32(f.ReadAt(pos + kBlockSize, (blocks - 1) * kBlockSize)));
    pos += blocks * kBlockSize;
  }
  PrepareDuplicateCheck(d, crcs);
}

// The three lines for a conference number this BBS does not have.
void ImportShowUnavailable(Door& d, int conferenceCount) {
  SelectColour(d, Colour::White);
  ShowLine(d, "");
  ShowLine(d, " Your packet has mail in it for a conference number");
  ShowLine(d, " which is unavailable on this bbs.");
  SelectColour(d, Colour::Green);
  ShowLine(d, " The highest conference available is #" + SignedText(conferenceCount - 1) + "!");
}

}  // namespace

// Decodes the fields of one header block.
ReplyHeader ParseReplyHeader(std::string_view block) {
  ReplyHeader h;
  h.Status = block[0];
  h.ConferenceText = ParseNumber(block.substr(1, 7));
  h.Date = Field(block, 8, 8);
  h.Time = Field(block, 16, 5);
  h.To = Field(block, 21, 25);
  h.From = Field(block, 46, 25);
  h.Subject = Field(block, 71, 25);
  const int32_t ref = ParseNumber32(block.substr(108, 8));
  h.ReferenceNumber = ref > 0 ? ref : 0;
  h.Blocks = ParseNumber(block.substr(116, 6));
  h.HostConference = GetU16(block.data() + 123);
  return h;
}

// DROP wins when both words occur.
ControlKind ControlMessageKind(std::string_view subject) {
  const std::string s = TrimRight(subject);
  if (Contains(s, "DROP")) return ControlKind::Drop;
  if (Contains(s, "ADD")) return ControlKind::Add;
  return ControlKind::None;
}

// The import walk (reply mode or host mode).
void ImportMessages(Door& d) {
  UploadState& ul = d.ul;
  ul.ImportedCount = 0;
  ul.DuplicateCount = 0;
  ClearLocalRows(d, 4, 23, 0x07, 8);

  ImportWalk w;
  w.host = d.s.NetUploadRequest != 0;
  w.conferenceCount = d.bbs.ConferenceCount;
  w.callerSecurity = d.s.SecurityLevel;
  w.callerRegistered = d.t.Registered;

  const std::string path = d.cfg.WorkDir + (w.host ? "\\MESSAGES.DAT" : "\\" + d.s.PacketName + ".MSG");
  DosFile f;
  // The packet is the caller's: its message file is read only as a regular file, never through a link.
  if (!f.Open(*d.pf.fs, path, DosOpenMode::Read, true)) {
    LogError(d, ENOENT, kImportErrorOpen);
    ul.ImportStatus = 0;
    return;
  }
  const int64_t length = f.Length();
  if (!w.host && !Contains(UpperCase(f.ReadAt(0, 8)), d.s.PacketName)) {
    ul.ImportStatus = 0;
    return;
  }
  if (d.s.UpdateMailWaiting) SaveUserRecord(d);
  if (d.s.CrcDupCheck) ImportPrepareDuplicates(d, f, length);

  SelectColour(d, Colour::Red);
  ShowLine(d, "Conference                 To                         Subject");
  SelectColour(d, Colour::Green);
  ShowLine(d, "-------------------------  -------------------------  -------------------------");
  SelectColour(d, Colour::Yellow);

  int64_t pos = kBlockSize;
  while (pos < length) {
    const std::string block = f.ReadAt(pos, kBlockSize);
    if (int64_t(block.size()) < kBlockSize) break;  // a torn last block holds no message
    const ReplyHeader h = ParseReplyHeader(block);
    int c = w.host ? h.HostConference : int(int16_t(h.ConferenceText & 0xFFFF));
    if (!w.host && c > w.conferenceCount - 1) {
      ImportShowUnavailable(d, w.conferenceCount);
      break;
    }
    // A count of 0, not a number, negative, or running past the end of the file ends the walk.
    if (!ImportBlocksFit(h.Blocks, pos, length)) break;
    const int64_t textLength = (h.Blocks - 1) * kBlockSize;

    bool skip = false;
    bool decided = false;  // skipped before the control and conference steps
    if (!w.host) {
      if (c < 0) {
        skip = decided = true;
      } else {
        ImportLoadConference(d, c);
        if (d.bbs.conf.AddSecurity > w.callerSecurity || c > kMaxConferences || !w.callerRegistered[c])
          skip = true;
      }
    } else if (c > kMaxConferences || d.s.HostToLocal[c] < 0) {
      skip = decided = true;
    } else {
      c = d.s.HostToLocal[c];
    }
    if (!decided && (c + 1 > w.conferenceCount || c > kMaxConferences)) skip = decided = true;

    MessageHeader m;
    if (!decided) {
      const ControlKind kind = ControlMessageKind(h.Subject);
      if (kind == ControlKind::Add) {
        if (w.callerRegistered[c]) ul.WorkingFlagged[c] = -1;
        skip = decided = true;
      } else if (kind == ControlKind::Drop) {
        ul.WorkingFlagged[c] = 0;
        skip = decided = true;
      }
    }
    if (!decided) {
      ImportEnterConference(d, w, c);
      m = ImportBuildHeader(d, w, h);
    }

    const std::string text = f.ReadAt(pos + kBlockSize, textLength);
    pos += kBlockSize + textLength;
    // A message the base's one-byte block count cannot describe, or a base that is not open, is skipped.
    if (skip || h.Blocks > kMaxBlocks || !w.baseOpen) continue;

    if (d.s.CrcDupCheck && LookupDuplicate(d, text)) {
      ++ul.DuplicateCount;
      SelectColour(d, Colour::Red);
      ImportListLine(d, h.To, "Duplicate Msg. Rejected!");
      SelectColour(d, Colour::Yellow);
      continue;
    }
    int32_t number = 0;
    std::string error;
    if (!d.mb.AppendMessage(&m, text, &number, &error)) {
      LogError(d, EIO, kImportErrorAppend);
      continue;
    }
    // Recorded once the message stands in the base, so a failed append never makes it a duplicate.
    if (d.s.CrcDupCheck) RecordDuplicate(d, text);
    if (w.host) d.t.NetworkPointers[c] = number;
    ++ul.ImportedCount;
    ImportListLine(d, h.To, h.Subject);
    ul.ImportStatus = -2;

    if (d.s.UpdateMailWaiting) {
      const std::string addressee = TrimRightBlankNul(m.To());
      if (addressee.size() > 4 && SetMailWaitingFor(d, addressee, c)) ul.MailWaitingUpdated = -1;
    }
  }
  if (ul.ImportedCount > 0) ImportLeaveConference(d, w);
  d.mb.Close();
}

}  // namespace qln
