// output.h - caller output, colours and text display.
//
// Everything the door shows goes to both screens: the caller's terminal over
// the line (ANSI colour escapes when colour mode is on) and the local console.
// OutputState holds the colour slots, the paging state and the text-record
// request; the operations below are the door's only way to show text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/dosfile.h"

namespace qln {

struct Door;

enum class Colour { Blue, Green, Cyan, Red, Magenta, Yellow, White };

// Where ShowTextRecord sends a text record (t): "Set" puts it in OutputLine,
// "Append" after what OutputLine holds. Each keeps its text-mode number.
enum class TextRoute {
  ConsoleLine = -1,    // the console only, with a line end
  Console = 1,         // the console only, no line end
  AppendShowLine = 2,  // OutputLine + t, ShowLine
  Set = 3,             // OutputLine = t, nothing shown
  CallerLogLine = 4,   // the caller log, the line closed
  SetShowLine = 5,     // OutputLine = t, ShowLine
  AppendShow = 7,      // OutputLine + t, Show
  SetShow = 8,         // OutputLine = t, Show
  AppendAnsi = 9,      // OutputLine + t through the ANSI interpreter and to the caller
  CallerLog = 10,      // the caller log, the line left open
  RemoteLine = 11,     // the caller only, with a line end
};

struct OutputState {
  // Colour escape slots, filled by ToggleColour (empty with colour off).
  std::string ColourBlue, ColourGreen, ColourCyan, ColourRed, ColourMagenta, ColourYellow, ColourWhite;
  std::string CurrentColour, SavedColour;
  // Paging.
  int16_t LinesShown = 1;
  int16_t PageLength = 23;
  bool NonStop = false;
  // Text-record request.
  int16_t TextNumber = 0, TextPadBlanks = 0, TextLineFeeds = 0;
  TextRoute TextMode = TextRoute::Set;
  bool TextLineEndAfter = false;                 // CR LF after the text (reset after each use)
  bool TextLineEndBefore = false;                // CR LF before the text (reset when used)
  DosFile textFile;                              // BbsDir + "\quiltext", 80-byte records
  int lastClockHour = -1, lastClockMinute = -1;  // UpdateClock
  // The caller's output held by a RemoteBatch or a RemotePace.
  std::string heldRemote;
  int remoteBatches = 0;
  int paceMs = 0;            // a RemotePace's interval, 0 when none
  int64_t heldSinceMs = -1;  // when the oldest byte a RemotePace holds was sent
  // Runs before every write to the caller's line (which may wait for him):
  // the import lets a kept lock go there.
  std::function<void()> beforeLineWrite;
};

// True when the session is remote and the caller's line is open with carrier.
bool RemoteActive(Door& d);
// Drops what the caller typed ahead; called just before a prompt goes out,
// since the caller may answer it the moment it arrives.
void DropTypeAhead(Door& d);
// Teletype output on the local console; a form feed clears the output window.
void LocalPrint(Door& d, std::string_view text);
void SendRemote(Door& d, std::string_view s);
void SendRemoteLine(Door& d, std::string_view s);

// Holds what is sent to the caller while it lives and sends it in one write
// when the outermost batch ends: the same bytes as piece by piece, one system
// call for a table row of colours and columns instead of a dozen.
class RemoteBatch {
 public:
  explicit RemoteBatch(Door& d);
  ~RemoteBatch();
  RemoteBatch(const RemoteBatch&) = delete;
  RemoteBatch& operator=(const RemoteBatch&) = delete;

 private:
  Door& d_;
};
// Holds what is sent to the caller while it lives and sends it once the
// oldest byte held has waited intervalMs, or when the pace ends: a scan that
// shows a row per conference reaches the caller in a few writes. The clock is
// looked at when more output comes and at each RemotePaceTick (the scan ticks
// after every message it takes). Nothing may wait for the caller while a pace
// lives.
class RemotePace {
 public:
  RemotePace(Door& d, int intervalMs);
  ~RemotePace();
  RemotePace(const RemotePace&) = delete;
  RemotePace& operator=(const RemotePace&) = delete;

 private:
  Door& d_;
};
// Sends what a RemotePace holds once it has waited the pace's interval.
void RemotePaceTick(Door& d);
void Show(Door& d);                                             // OutputLine, no line end
void ShowLine(Door& d);                                         // OutputLine and a line end
void Show(Door& d, std::string_view text);                      // OutputLine = text; Show
void ShowLine(Door& d, std::string_view text);                  // OutputLine = text; ShowLine
std::pair<int, int> ShowAnsiText(Door& d, std::string_view s);  // local only; returns row, column
void SelectColour(Door& d, Colour c);
void ToggleColour(Door& d);
void ShowTextRecord(Door& d);  // uses the Text* request fields
void ShowTextRecord(Door& d, int number, TextRoute mode, int padBlanks = 0, bool lineEndAfter = false,
                    int lineFeeds = 0);
std::string ReadTextRecord(Door& d, int number);  // trailing blanks cut; empty when missing
std::string ExpandFirstName(Door& d, std::string_view s);
void ShowColourCodedLine(Door& d, std::string_view line);  // a line with @X codes
void ShowFile(Door& d, std::string_view path);
void MorePrompt(Door& d);
void PressEnter(Door& d);
void EraseLine(Door& d, int n);
void EraseBack(Door& d, int n);
void ShowKeyLabel(Door& d, std::string_view k);
void ShowTimeLeft(Door& d);
void DrawStatusLine(Door& d);
void UpdateClock(Door& d);
bool AbortKeyPressed(Door& d);
// Local console: clear rows top..bottom (whole width) with an attribute, cursor to (row, 1).
void ClearLocalRows(Door& d, int top, int bottom, uint8_t attr, int cursorRow);

}  // namespace qln
