// stubs.cpp - placeholders until the module's real code lands; delete each one you implement.
#include "door/session/output.h"
#include "door/session/input.h"
#include "door/session/logs.h"
#include "door/session/external.h"
#include "door/door.h"

namespace qln {
void SendRemote(Door&, std::string_view) {}
void SendRemoteLine(Door&, std::string_view) {}
void Show(Door&) {}
void ShowLine(Door&) {}
void Show(Door& d, std::string_view t) { d.s.OutputLine = std::string(t); }
void ShowLine(Door& d, std::string_view t) { d.s.OutputLine = std::string(t); }
std::pair<int, int> ShowAnsiText(Door&, std::string_view) { return {1, 1}; }
void SelectColour(Door&, Colour) {}
void ToggleColour(Door&) {}
const std::string& ColourSlot(Door& d, Colour) { return d.out.CurrentColour; }
void ShowTextRecord(Door&) {}
void ShowTextRecord(Door&, int, int, int, int, int) {}
std::string ReadTextRecord(Door&, int) { return {}; }
std::string ExpandFirstName(Door&, std::string_view s) { return std::string(s); }
void ShowColourCodedLine(Door&, std::string_view) {}
void ShowFile(Door&, std::string_view) {}
void MorePrompt(Door&) {}
void PressEnter(Door&) {}
void EraseLine(Door&, int) {}
void EraseBack(Door&, int) {}
void ShowKeyLabel(Door&, std::string_view) {}
std::string YesNoLetter(int16_t f) { return f ? "Y" : "N"; }
bool YesNoWord(Door&, std::string_view s) { return !s.empty() && s[0] == 'Y'; }
void ShowTimeLeft(Door&) {}
void DrawStatusLine(Door&) {}
void UpdateClock(Door&) {}
bool AbortKeyPressed(Door&) { return false; }
void ClearLocalRows(Door&, int, int, uint8_t, int) {}
void ReadInput(Door&) {}
const std::string& ReadAnswer(Door& d, int, bool) { return d.s.InputLine; }
const std::string& ReadKeyAnswer(Door& d, const std::string&, bool, bool) { return d.s.InputLine; }
void PageSysop(Door&) {}
void CheckTimeLimit(Door&) {}
void SkipEscape(Door&) {}
void DoorSleep(Door&, int) {}
void ComputeTime(Door&, bool) {}
void EndSession(Door&) { throw DoorExit{0}; }
void CloseCallerLogLine(Door&) {}
void LogError(Door&, int, int) {}
void EmptyWorkDir(Door&) {}
void DoorLogLine(Door&, std::string_view) {}
void CallerLogWrite(Door&, std::string_view) {}
std::string TimeText(Door&) { return "00:00:00"; }
std::string DateTextLong(Door&) { return "01-01-1980"; }
std::string DateTextShort(Door&) { return "01-01-80"; }
}  // namespace qln
