// userrec.h - the caller's BBS user record, extended record and the door's statistics block.
//
// The session's side of the users file (door/bbsdata/usersfile): the caller's
// record loaded into the door's tables at start-up and saved from them at the
// end, the statistics block inside it, the mail flag set for an addressee, and
// the conference list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/bbsdata/usersfile.h"

namespace qln {

struct Door;
class MessageBase;

struct UserRecordState {
  UsersFile files;           // BbsDir's users file and extended user file, kept open
  std::string record;        // the 400 bytes of the caller's record as loaded and saved last
  int32_t recordNumber = 0;  // the caller's record number (1 to 65535)
  bool refused = false;      // the caller's record number lies past the end of the file
};

bool LoadUserRecord(Door& d);  // the record UserRecordNumber; false when refused
bool SaveUserRecord(Door& d);
void LoadUserStatistics(Door& d);
void SaveUserStatistics(Door& d);
// Sets the addressee's mail-waiting flag through a users-file record of its
// own (UsersFileSetMailWaiting); the caller's tables change only when the
// addressee is the caller. True when the addressee's record was written (or
// had the flag already). The name is looked up in names, which an import
// keeps from reply to reply; the record's lock is waited for at most lockWaitMs.
bool SetMailWaitingFor(Door& d, UserNameIndex& names, std::string_view name, int conference, int lockWaitMs = 10000);
// Normal mode: the conferences the caller may scan (also joins open conferences).
// Network mode: the translated conferences, each registered and flagged.
int BuildConferenceList(Door& d);  // the last index, -1 when empty
// ReadBaseHeader for conference c: loads the record, reads high and low into
// the message base state and lowers the caller's pointer when above high.
// With keepOpen, the header is read through that base, opened to read
// (OpenToRead) and left open for a walk; closed when the read fails.
bool ReadBaseHeader(Door& d, int c, MessageBase* keepOpen = nullptr);

}  // namespace qln
