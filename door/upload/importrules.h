// importrules.h - the import's rules: which conference a reply goes to and
// whether it is stored, skipped or taken as a control message.
//
// A pure decision from one packet header and the caller's rights; no files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/session/session.h"

namespace qln {

// The fields of a 128-byte packet header block that the import uses.
struct ReplyHeader {
  char Status = ' ';
  int64_t ConferenceText = 0;                 // positions 2-8 as a number (reply packets)
  std::string ConferenceField;                // positions 2-8 as they stand
  int32_t HostConference = 0;                 // positions 124-125, unsigned 16 bits (hub packets)
  std::string Date, Time, To, From, Subject;  // as they stand, blank padded
  int32_t ReferenceNumber = 0;                // 0 unless the text is a number above 0
  int64_t Blocks = 0;                         // header included; 0 when not a number
};

// Decodes one header block (block must hold 128 bytes).
ReplyHeader ParseReplyHeader(std::string_view block);
// The name control messages are addressed to (DOOR.ID's CONTROLNAME).
constexpr std::string_view kControlName = "QUILON";
// The control words: "ADD" or "DROP" anywhere in the subject (case-sensitive; DROP wins).
enum class ControlKind { None, Add, Drop };
ControlKind ControlMessageKind(std::string_view subject);
// A control message is addressed to kControlName (any case) and has a control
// word in its subject; the same subject to anyone else is an ordinary reply.
ControlKind ControlMessageOf(const ReplyHeader& h);

// What the caller may do, as it stood when the upload began.
struct ImportRights {
  bool host = false;        // a hub's packet: conferences through hostToLocal
  int conferenceCount = 0;  // N, the conferences of this BBS
  int16_t securityLevel = 0;
  const ConfFlags* registered = nullptr;
  const std::array<int16_t, kMaxConferences + 1>* hostToLocal = nullptr;
};

enum class ImportAction {
  Stop,     // a conference number above this BBS's highest: the walk ends
  Skip,     // not stored (skip says why)
  Store,    // stored unless it is a duplicate
  TooLong,  // would be stored, but the base's one-byte block count cannot hold it
};

// Why a reply is skipped.
enum class SkipReason {
  None,
  NoAccess,          // the caller may not post in the conference
  NoSuchConference,  // negative, untranslated, past the tables or past this BBS's
  Control,           // a control message (ADD or DROP), applied and not stored
};

struct ImportDecision {
  ImportAction action = ImportAction::Skip;
  SkipReason skip = SkipReason::None;
  int conference = -1;  // this BBS's conference (valid when enter)
  bool enter = false;   // the conference becomes current
  ControlKind control = ControlKind::None;
  bool controlApplies = false;  // ADD: only where the caller is registered
};

// The conference a reply names: its number text (low 16 bits, signed) or the hub's number.
int ImportNamedConference(const ReplyHeader& h, bool host);
// The decision for one header; addSecurity is the level needed to post in the
// named conference (reply mode; ignored otherwise).
ImportDecision ImportDecide(const ReplyHeader& h, const ImportRights& rights, int addSecurity);

}  // namespace qln
