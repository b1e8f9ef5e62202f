// doorinfo.h - the door information file PCBOARD.SYS: reading the caller and
// the call at start-up, and the two write-backs at the end of the session.
//
// The record read at start-up is kept in LogState::doorInfoRecord.
#pragma once

#include <string>

namespace qln {

struct Door;

constexpr int kDoorInfoLength = 130;   // the part of PCBOARD.SYS the door reads
constexpr int kDoorInfoLogoffLength = 145;

// Reads NodeDir\pcboard.sys into the session and opens the caller's line for
// a remote caller. False (and *error set) when the file is missing or shorter
// than its 130 bytes; nothing is created then.
bool LoadDoorInfo(Door& d, std::string* error);
// Log-off: the first 9 bytes as read, then blanks, 145 bytes in all.
bool WriteDoorInfoLogoff(Door& d);
// Return to the BBS: only the minutes credited (bytes 78-79) change.
bool WriteDoorInfoCredit(Door& d);

}  // namespace qln
