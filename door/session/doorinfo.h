// doorinfo.h - the door information file PCBOARD.SYS: reading the caller and
// the call at start-up, and the two write-backs at the end of the session.
//
// The record read at start-up is kept in LogState::doorInfoRecord.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qln {

struct Door;

constexpr int kDoorInfoLength = 130;  // the part of PCBOARD.SYS the door reads
constexpr int kDoorInfoLogoffLength = 145;

// Reads NodeDir\pcboard.sys into the session and opens the caller's line for
// a remote caller. False (and *error set) when the file is missing or shorter
// than its 130 bytes; nothing is created then.
bool LoadDoorInfo(Door& d, std::string* error);
// A speed field's bit rate, read as a 32-bit number; the five-character field
// holds 115200, 230400, 460800 and 921600 as their first five digits.
int32_t DoorInfoSpeed(std::string_view text);
// The daily message limit (MaxMessages300 .. MaxMessages12000) of the highest
// listed speed not above the connect speed; a text without a number counts as
// 12000 and up, a speed below 1200 takes the 300 row.
int16_t DailyLimitForSpeed(Door& d, std::string_view connectSpeedText);
// Log-off: the first 9 bytes as read, then blanks, 145 bytes in all.
bool WriteDoorInfoLogoff(Door& d);
// Return to the BBS: only the minutes credited (bytes 78-79) change.
bool WriteDoorInfoCredit(Door& d);

}  // namespace qln
