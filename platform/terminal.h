// terminal.h - the sysop's real terminal (ncursesw) and OpenLocalConsole.
//
// CursesRenderer mirrors the 80 x 25 cell buffer onto a terminal, drawing only
// the cells that changed since the last render (its own shadow copy; ncurses
// optimises the rest). Code page 437 is shown as Unicode (cp437.h). PC
// attributes become colour pairs: 16 foregrounds x 8 backgrounds when the
// terminal has 16 colours, else 8 x 8 with A_BOLD for the bright half, else
// A_BOLD / A_REVERSE on a monochrome terminal; the blink bit is A_BLINK. A
// terminal smaller than 80 x 25 shows the top left part. The cursor's shape
// follows the PC's: a tall one (four scan lines or more) is a steady block, a
// short one a steady underline, where terminfo names the style (Ss); the
// terminal's own style (Se) is put back on leaving and while a child runs.
//
// CursesKeyboard reads the same terminal without waiting (keypad on, ESCDELAY
// 25 ms, raw mode so Ctrl-C and Ctrl-S are keys): F1-F12 (shifted, Ctrl and
// Alt F1-F10 too), arrows, Home, End, PgUp, PgDn, Ins, Del (and Ctrl or Alt
// with the cursor keys, where terminfo names them) give minus the PC scan
// code; ESC followed at once by a letter or digit is Alt+that key; Enter 13,
// Backspace (KEY_BACKSPACE, 127, 8) 8, Tab 9, Shift-Tab -15, ESC alone 27;
// printable UTF-8 characters become their CP437 byte (others are dropped).
// Mouse clicks arrive through ncurses (MouseState, 1-based cells): the
// position is that of the last button event (motion is not reported).
// ReadRaw is for a child that owns the window (the sysop shell): the terminal
// stays in raw mode and the bytes are read straight from its descriptor,
// escape sequences undecoded; keys already decoded but not yet read come first.
// Call either ReadKey or ReadRaw while a child runs, not both.
//
// OpenLocalConsole decides where the local console is:
//   QUILON_CONSOLE=none           headless (NullRenderer, NullKeyboard);
//   QUILON_CONSOLE=/dev/pts/7     that terminal device, of the type in
//                                 QUILON_CONSOLE_TERM (default xterm-256color;
//                                 TERM belongs to the caller's side then);
//   unset or empty                the terminal on stdin/stdout when both are
//                                 terminals and are not the caller's line;
//                                 headless otherwise.
// A terminal that cannot be opened gives a headless console and a message.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/keyboard.h"

namespace qln {

class CursesScreen;  // the ncurses SCREEN shared by the renderer and the keyboard

class CursesRenderer : public ConsoleRenderer {
 public:
  explicit CursesRenderer(std::shared_ptr<CursesScreen> screen);
  ~CursesRenderer() override;
  void Render(const ScreenBuffer& screen) override;
  void Beep() override;
  void Suspend() override;  // def_prog_mode + endwin: a child takes the terminal
  void Resume() override;   // back to the program mode, everything redrawn

 private:
  std::shared_ptr<CursesScreen> scr_;
};

class CursesKeyboard : public Keyboard {
 public:
  explicit CursesKeyboard(std::shared_ptr<CursesScreen> screen);
  ~CursesKeyboard() override;
  int ReadKey() override;
  int PollFd() const override;
  bool HasMouse() const override;
  MouseState ReadMouse() override;
  std::string_view ReadRaw() override;

 private:
  std::shared_ptr<CursesScreen> scr_;
  std::string raw_;
};

struct LocalConsoleOptions {
  // The caller's line is this process's stdin/stdout, so they are not the console.
  bool stdioIsCallerLine = false;
  // Used instead of the QUILON_CONSOLE variable when not empty ("none" or a device path).
  std::string device;
  bool useEnvironment = true;
};

struct LocalConsole {
  std::unique_ptr<Console> console;
  std::unique_ptr<Keyboard> keyboard;
  bool headless = true;
  std::string message;  // why the console is headless when a terminal was wanted
};

// Opens the local console as described above.
LocalConsole OpenLocalConsole(const LocalConsoleOptions& options = {});

// A console on the terminal at the given descriptors (they stay open, owned by
// the caller) of the given terminfo type (TERM when empty); a headless one
// with *error set when ncurses cannot use it.
LocalConsole OpenTerminalConsole(int inFd, int outFd, std::string* error, const std::string& termType = "");

// The terminal type of a console device named by QUILON_CONSOLE.
std::string ConsoleDeviceTermType();

}  // namespace qln
