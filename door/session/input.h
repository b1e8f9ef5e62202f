// input.h - line input, sysop keys, paging and chat.
//
// ReadInput is the door's one input operation: it reads from the local
// keyboard and the caller's line at once, echoes to both screens, and watches
// the sysop's function keys, idle time, the time limit and carrier. Each turn
// blocks in the kernel until a key, a byte or the next deadline.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qln {

struct Door;

// The time-limit warnings: none shown yet, or the 2-minute one shown (the
// 1-minute warning turns it back to None).
enum class TimeWarning { None, TwoMinutesShown };

// The chat with the sysop: none, the caller's page not yet answered (the O
// command), or the chat itself running.
enum class Chat { None, PageRequested, Chatting };

struct InputState {
  int16_t MaxInputLength = 72;
  bool UpperCaseInput = false;
  bool SingleKeyMode = false;
  std::string AllowedKeys;
  bool NoEcho = false;
  bool WrapMode = false;
  std::string TypeAhead;
  Chat ChatState = Chat::None;
  int32_t IdleDeadline = 0;  // second of the day, not wrapped
  TimeWarning TimeWarningState = TimeWarning::None;
  std::string SysopTyped;
  // The caller's bytes that came with a one-key answer: the following inputs
  // take them before the line, and discarding the line's input (PortFlush)
  // leaves them, so keys typed ahead ("12" at a menu) answer the next prompts.
  std::string LineAhead;
  bool draining = false;                      // DrainCallerLine is waiting for the line to be quiet
  std::string prompt;                         // the caller's screen's last question (colour and text)
  bool idleWarned = false;                    // the idle warning was shown for this IdleDeadline
  int watchedKeyFd = -1, watchedLineFd = -1;  // descriptors given to the waiter
};

void ReadInput(Door& d);
// Sets MaxInputLength and UpperCaseInput, then ReadInput; returns InputLine.
const std::string& ReadAnswer(Door& d, int maxLength, bool upperCase);
// One key in single-key mode from allowed (Enter is "\r"); returns InputLine.
const std::string& ReadKeyAnswer(Door& d, const std::string& allowed, bool noEcho, bool upperCase);
// The caller's page (ChatState PageRequested) or the sysop's F10 (None), then the chat.
void PageSysop(Door& d);
// The 2- and 1-minute warnings and the end of the caller's time.
void CheckTimeLimit(Door& d);
// Waits ms milliseconds (blocking, never busy), keeping the console drawn.
void DoorSleep(Door& d, int ms);
// After a program that had the caller's line: discards what arrives until the
// line has been quiet for quietMs (maxMs at most in all), and the keys typed
// ahead; a ZMODEM receiver's repeated ZFIN is answered with "OO" (true then).
// frameStart: the bytes of a frame read before the drain. With keys: what the
// caller typed after the last frame, kept out of the discarded bytes.
bool DrainCallerLine(Door& d, int quietMs = 60, int maxMs = 2000, std::string_view frameStart = {},
                     std::string* keys = nullptr);

}  // namespace qln
