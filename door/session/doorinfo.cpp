// doorinfo.cpp - reading and writing back PCBOARD.SYS (see doorinfo.h).
#include "door/session/doorinfo.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "common/text.h"
#include "door/door.h"
#include "door/serial/doorport.h"
#include "platform/dosfs.h"

namespace qln {

namespace {

// NodeDir\pcboard.sys.
std::string DoorInfoPath(Door& d) { return JoinDos(d.cfg.NodeDir, "pcboard.sys"); }

// Page bell and sysop availability from offset 4.
void TakePageBell(Door& d, const std::string& rec) {
  if (rec.compare(4, 2, "-1") == 0) {
    d.s.PageBell = true;
    d.s.SysopAvailable = "ON";
  } else {
    d.s.PageBell = false;
    d.s.SysopAvailable.clear();
  }
}

}  // namespace

// A speed field's bit rate: the number rule, 32 bits wide. The field holds
// five characters, so the rates above 99999 arrive as their first five digits.
int32_t DoorInfoSpeed(std::string_view text) {
  const std::string t = TrimRightBlankNul(text);
  const int32_t v = ParseNumber32(t);
  if (t.size() == 5 && (v == 11520 || v == 23040 || v == 46080 || v == 92160)) return v * 10;
  return v;
}

// The daily message limit for a connect speed: the row of the highest listed
// speed not above it (12000 and up from 12000 on, the 300 row below 1200); a
// text that is no number at all (a telnet or SSH BBS's word), and a speed of 0
// or below, is no modem's speed and counts as 12000 and up.
int16_t DailyLimitForSpeed(Door& d, std::string_view connectSpeedText) {
  const DoorConfig& c = d.cfg;
  const std::string t = TrimLeft(connectSpeedText);
  const bool number =
      !t.empty() && (std::isdigit(static_cast<unsigned char>(t[0])) ||
                     ((t[0] == '-' || t[0] == '+') && t.size() > 1 && std::isdigit(static_cast<unsigned char>(t[1]))));
  const int32_t read = number ? DoorInfoSpeed(t) : 0;
  const int32_t speed = read > 0 ? read : INT32_MAX;
  const std::string* limit = &c.MaxMessages300;
  if (speed >= 12000)
    limit = &c.MaxMessages12000;
  else if (speed >= 9600)
    limit = &c.MaxMessages9600;
  else if (speed >= 4800)
    limit = &c.MaxMessages4800;
  else if (speed >= 2400)
    limit = &c.MaxMessages2400;
  else if (speed >= 1200)
    limit = &c.MaxMessages1200;
  return ParseNumber16(*limit);
}

// Reads the caller and the call from PCBOARD.SYS.
bool LoadDoorInfo(Door& d, std::string* error) {
  DoorSession& s = d.s;
  std::string path = DoorInfoPath(d);
  DosFile f;
  if (!d.pf.fs->Exists(path) || !f.Open(*d.pf.fs, path, DosOpenMode::Read)) {
    const std::string why = DosOpenProblem(*d.pf.fs, path);
    *error = "The door information file " + DosNameWithHost(*d.pf.fs, path) +
             (d.pf.fs->Exists(path) ? " cannot be read: " + why + "." : " is missing.");
    return false;
  }
  std::string rec = f.ReadAt(0, kDoorInfoLength);
  f.Close();
  if (int(rec.size()) < kDoorInfoLength) {
    *error = "The door information file " + DosNameWithHost(*d.pf.fs, path) + " is too short (" +
             std::to_string(rec.size()) + " bytes, " + std::to_string(kDoorInfoLength) + " needed).";
    return false;
  }
  TakePageBell(d, rec);
  d.logs.doorInfoRecord = rec;

  s.ConnectSpeed = 0;
  s.ConnectSpeedText = TrimRightBlankNul(rec.substr(18, 5));
  // Some versions of the BBS write LOCAL where others write Local.
  s.LocalMode = UpperCase(s.ConnectSpeedText) == "LOCAL";
  s.ColourMode = rec[11] != 'Y';  // turned round by ToggleColour
  ToggleColour(d);
  s.PortSpeedText = rec.substr(13, 5);
  s.PortSpeed = DoorInfoSpeed(s.PortSpeedText);
  // A speed of 0 or below is none: no transfer time is estimated for it.
  if (!s.LocalMode) s.ConnectSpeed = std::max(0, DoorInfoSpeed(s.ConnectSpeedText));
  if (!s.LocalMode) s.DailyMessageLimit = DailyLimitForSpeed(d, s.ConnectSpeedText);

  TakePageBell(d, rec);
  s.CallerFirstName = TrimRightBlankNul(rec.substr(25, 15));
  s.CallerName = rec.substr(84, 25);
  s.LogonTime = rec.substr(56, 5);
  s.MinutesUsedBefore = static_cast<int16_t>(~GetI16(rec.data() + 54));
  ComputeTime(d, false);
  s.MinutesBeforeDoor = s.MinutesInDoor;
  s.MinutesAllowed = GetI16(rec.data() + 61);
  s.UserRecordNumber = GetI16(rec.data() + 23);
  s.AnsiCursorControl = rec[128] != 0;  // a binary byte, 1 for ANSI
  char port = rec[125];
  s.ComPort = (port >= '0' && port <= '9') ? port - '0' : 0;

  if (!s.LocalMode) DoorOpenPort(d);
  return true;
}

// The 145-byte file of a log-off.
bool WriteDoorInfoLogoff(Door& d) {
  std::string out = d.logs.doorInfoRecord.substr(0, 9);
  out.resize(kDoorInfoLogoffLength, ' ');
  return DosFile::WriteWhole(*d.pf.fs, DoorInfoPath(d), out);
}

// The credited minutes into bytes 78-79.
bool WriteDoorInfoCredit(Door& d) {
  DosFile f;
  if (!f.Open(*d.pf.fs, DoorInfoPath(d), DosOpenMode::ReadWrite)) return false;
  if (f.Length() < 80) return false;  // not the file read at start-up: leave it alone
  char credit[2];
  PutU16(credit, static_cast<uint16_t>(d.s.MinutesCredited));
  return f.WriteAt(78, credit, 2);
}

}  // namespace qln
