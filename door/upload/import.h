// import.h - ReplyHeader: one message header block of an uploaded packet, and
// the import of the packet's messages into the message bases.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qln {

struct Door;

// The fields of a 128-byte packet header block that the import uses.
struct ReplyHeader {
  char Status = ' ';
  int64_t ConferenceText = 0;   // positions 2-8 as a number (reply packets)
  int32_t HostConference = 0;   // positions 124-125, unsigned 16 bits (hub packets)
  std::string Date, Time, To, From, Subject;  // as they stand, blank padded
  int32_t ReferenceNumber = 0;  // 0 unless the text is a number above 0
  int64_t Blocks = 0;           // header included; 0 when not a number
};

// Decodes one header block (block must hold 128 bytes).
ReplyHeader ParseReplyHeader(std::string_view block);
// A control message: "ADD" or "DROP" anywhere in the subject (case-sensitive; DROP wins).
enum class ControlKind { None, Add, Drop };
ControlKind ControlMessageKind(std::string_view subject);

// Walks the unpacked message file and appends its messages (reply mode, or
// host mode when NetUploadRequest is set). Leaves the counts in Door::ul.
void ImportMessages(Door& d);

}  // namespace qln
