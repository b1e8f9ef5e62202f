// userrec.h - the BBS user record, the extended user file and the door's statistics block.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dosfile.h"

namespace qln {

struct Door;

constexpr int kUserRecordLength = 400;

struct UserRecordState {
  DosFile usersFile;           // BbsDir + "\users", kept open
  std::string record;          // the 400 bytes of the record loaded last
  int32_t recordNumber = 0;    // the record loaded last (1 to 65535)
  bool otherUserMode = false;  // SetMailWaitingFor is working on another user
  bool refused = false;        // the caller's record number lies past the end of the file
  DosFile extendedFile;        // BbsDir + "\qlextusr", kept open once found
  bool extendedWritable = false;
  // The extended record that the last other-user load read, for its save.
  std::string otherExtended;
  int32_t otherExtendedNumber = 0;
};

bool LoadUserRecord(Door& d);  // the record UserRecordNumber; false when refused
bool SaveUserRecord(Door& d);
void LoadUserStatistics(Door& d);
void SaveUserStatistics(Door& d);
int FindUserByName(Door& d, std::string_view name);                      // record number, or 0 when not found
bool SetMailWaitingFor(Door& d, std::string_view name, int conference);  // true when found
// Normal mode: the conferences the caller may scan (also joins open conferences).
// Network mode: the translated conferences, each registered and flagged.
int BuildConferenceList(Door& d);  // the last index, -1 when empty
// ReadBaseHeader for conference c: loads the record, reads high and low into
// the message base state and lowers the caller's pointer when above high.
bool ReadBaseHeader(Door& d, int c);

}  // namespace qln
