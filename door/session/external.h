// external.h - external programs, the sysop shell and the screen copy.
//
// Archivers, the transfer batch file and the sysop's shell run as children
// while the status line and the caller's connection survive; a child's
// console output is shown in the shell window (rows 3 to ShellBottomRow: 21,
// or 23 for the sysop shell, whose window ends above the status line).
//
// On Linux the door is never swapped out of memory: swapping has no meaning
// here. SwapEnabled still chooses the path: with it the port is closed
// (keeping DTR and RTS) and the program is run directly, falling back to the
// fallback command when it cannot be started; without it the fallback
// command runs at once with the port left open. Command lines run through the
// built-in command interpreter (platform/command.h): the program ComSpec with
// "/C ...", an empty ComSpec, COMMAND.COM or a DOS name for it all mean that
// interpreter. A child's output reaches the window through a pseudo-terminal
// and the console's ANSI interpreter; ChildLine::CallerLine gives a transfer
// program the caller's line as its standard input and output instead, its
// messages (standard error) still in the window; for such a program the door
// log gets its exit status and the last lines of its messages, so the sysop
// can see why a transfer failed. The sysop shell is COMSPEC
// when that names a host program, else $SHELL, else /bin/sh, started in the
// door's home (never the work directory); the sysop's keys are passed to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "door/session/relay.h"
#include "platform/console.h"

namespace qln {

struct Door;

// The sysop shell's window ends above the status line (rows 24 and 25).
constexpr int16_t kSysopShellBottomRow = 23;

// The bound of what a caller-data child may add to the work directory
// (workwatch.h) that it went past, if any.
enum class CallerDataLimit { None, Bytes, Entries };

struct ExternalState {
  int16_t ShellBottomRow = 21;
  int32_t ShellStartTime = 0;
  Console::Snapshot ScreenCopy;
  bool haveScreenCopy = false;
  std::string childOutput;                                 // the tail of what the last child wrote to the window
  CallerDataLimit childPastBound = CallerDataLimit::None;  // the bound the last caller-data child went past
  // Set: the next children go on (this long at most) after the caller hung
  // up, rather than being ended at once (the extract of a packet that arrived).
  int hangupGraceMs = 0;
  // What the caller's program said in the last transfer (ZMODEM headers).
  ZmodemSeen transferSeen;
  // Set: the next transfer program is a YMODEM batch sender (lrzsz's sb),
  // whose batch the relay ends when the caller's last acknowledgement is lost;
  // batchEnded tells that it did so in the last transfer.
  bool ymodemSend = false;
  bool batchEnded = false;
  // The output window in force before the shell window opened.
  int doorWindowTop = 1, doorWindowBottom = 25;
};

// Where a child's standard input and output go: the shell window (archivers),
// or the caller's line (a transfer program such as sz/rz), messages in the window.
enum class ChildLine { Window, CallerLine };

// What a child run on the work directory handles: the door's own files (the
// archiver packing a packet, the program sending it), or the caller's data
// (the extract, the receive program), which is confined and bounded
// (workwatch.h). Either way what it made that is not a plain file is swept.
enum class ChildWrites { Door, CallerData };

// The program a transfer command names: its first word, lower case, without
// directory or extension ("C:\\BIN\\RZ.EXE -b" is "rz").
std::string TransferProgramName(std::string_view command);

void SaveScreen(Door& d);
void RestoreScreen(Door& d);
void OpenShellWindow(Door& d, int bottomRow);
void CloseShellWindow(Door& d);
// Runs a child on the work directory; returns the program's (or the
// fallback's) exit status. childPastBound tells which bound a caller-data
// child went past (it was stopped; its files are still there).
int RunExternal(Door& d, std::string_view program, std::string_view args, std::string_view fallback,
                ChildLine io = ChildLine::Window, ChildWrites writes = ChildWrites::Door);
// The last lines of a child's window output, without escape sequences and
// progress lines overwritten by CR: at most count lines of up to 76 characters.
std::vector<std::string> ChildOutputLines(std::string_view output, size_t count);
// Writes those last lines of the last child's output to the door log, indented.
void DoorLogChildOutput(Door& d, size_t count);
// Runs a command line through the built-in interpreter directly (COPY, CD, a
// drive change), its messages discarded; returns the status.
int RunCommandLine(Door& d, std::string_view line);
void SysopShell(Door& d);

}  // namespace qln
