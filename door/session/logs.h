// logs.h - time accounting, session end and the door's logs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dosfile.h"

namespace qln {

struct Door;

struct LogState {
  DosFile doorLog;     // HomeDir + "\QUILON.LOG", append
  DosFile callerLog;   // the BBS caller log, append
  std::string doorInfoRecord;  // PCBOARD.SYS as read (first 130 bytes)
};

void ComputeTime(Door& d, bool withMinutesLeft = true);
[[noreturn]] void EndSession(Door& d);
void CloseCallerLogLine(Door& d);
void LogError(Door& d, int error, int location);
void EmptyWorkDir(Door& d);
void DoorLogLine(Door& d, std::string_view text);     // text + CR LF to QUILON.LOG
void CallerLogWrite(Door& d, std::string_view text);  // no line end
std::string TimeText(Door& d);        // HH:MM:SS now
std::string DateTextLong(Door& d);    // MM-DD-YYYY now
std::string DateTextShort(Door& d);   // MM-DD-YY now

}  // namespace qln
