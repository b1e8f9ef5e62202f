// terminal.cpp - CursesScreen (one ncurses SCREEN), its renderer and keyboard, OpenLocalConsole.
#include "platform/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "platform/cp437.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace qln {

class CursesScreen;
namespace {
CursesScreen* liveScreen = nullptr;  // the open terminal, put back in order at exit
}  // namespace

// The terminal as ncurses holds it, shared by the renderer and the keyboard.
class CursesScreen {
 public:
  enum class Colours { Mono, Eight, Sixteen };

  // Leaves curses mode and frees the SCREEN and the descriptor copies.
  ~CursesScreen() {
    if (liveScreen == this) liveScreen = nullptr;
    if (scr) {
      set_term(scr);
      if (!suspended) PlainCursor();
      if (!suspended) endwin();
      delscreen(scr);
    }
    if (in) fclose(in);
    if (out) fclose(out);
  }
  void Select() const { set_term(scr); }  // makes this terminal the one ncurses works on

  // The cursor's style (DECSCUSR, terminfo Ss): 2 a steady block, 4 a steady
  // underline. Terminals that do not name it keep their own cursor. Written
  // after ncurses has flushed what it drew.
  void StyleCursor(int style) {
    char* ss = tigetstr("Ss");
    if (!ss || ss == reinterpret_cast<char*>(-1)) return;
    WriteOut(tiparm(ss, style));
    cursorStyled = true;
  }
  // The terminal's own cursor style again (terminfo Se), when one was set.
  void PlainCursor() {
    if (!cursorStyled) return;
    cursorStyled = false;
    char* se = tigetstr("Se");
    if (se && se != reinterpret_cast<char*>(-1)) WriteOut(se);
  }
  void WriteOut(const char* text) {
    if (!text || !out) return;
    std::fflush(out);
    std::fputs(text, out);
    std::fflush(out);
  }

  SCREEN* scr = nullptr;
  FILE* in = nullptr;
  FILE* out = nullptr;
  int inFd = -1;
  Colours colours = Colours::Mono;
  bool mouse = false;
  bool suspended = false;
  // What the terminal shows, as last drawn; invalid after a resize.
  std::array<Cell, ScreenBuffer::kRows * ScreenBuffer::kCols> shadow{};
  bool shadowValid = false;
  int cursorMode = -1;
  bool cursorStyled = false;           // a cursor style was sent; the terminal's own is put back at the end
  const ScreenBuffer* last = nullptr;  // the buffer of the last render (for Resume)
  // Keys decoded but not read yet, and the mouse.
  std::deque<int> keys;
  MouseState mouseState;
  bool leftDown = false, rightDown = false;
};

namespace {

// PC colour number (0-15) -> curses colour.
short CursesColour(int pc) {
  static const short kBase[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                 COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
  return static_cast<short>(kBase[pc & 7] + (pc & 8));
}

// Chooses the colour scheme and sets up the pairs it uses.
void SetUpColours(CursesScreen* s) {
  s->colours = CursesScreen::Colours::Mono;
  if (!has_colors() || start_color() != OK) return;
  if (COLORS >= 16 && COLOR_PAIRS > 128) {
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < 16; ++fg)
        init_pair(static_cast<short>(1 + bg * 16 + fg), CursesColour(fg), CursesColour(bg));
    s->colours = CursesScreen::Colours::Sixteen;
  } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
    // Pairs 1-63 are bg * 8 + fg; black on black (pair 0) is drawn as grey on black, invisible.
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < 8; ++fg)
        if (bg * 8 + fg > 0) init_pair(static_cast<short>(bg * 8 + fg), CursesColour(fg), CursesColour(bg));
    s->colours = CursesScreen::Colours::Eight;
  }
}

// Attributes and colour pair of a PC attribute byte.
void PcAttribute(const CursesScreen& s, uint8_t a, attr_t* attrs, short* pair) {
  const int fg = a & 15, bg = (a >> 4) & 7;
  *attrs = (a & 0x80) ? A_BLINK : A_NORMAL;
  *pair = 0;
  switch (s.colours) {
    case CursesScreen::Colours::Sixteen:
      *pair = static_cast<short>(1 + bg * 16 + fg);
      break;
    case CursesScreen::Colours::Eight:
      if (fg & 8) *attrs |= A_BOLD;
      if ((fg & 7) == 0 && bg == 0) {
        *pair = 7;  // grey on black, hidden
        *attrs |= A_INVIS;
      } else {
        *pair = static_cast<short>(bg * 8 + (fg & 7));
      }
      break;
    case CursesScreen::Colours::Mono:
      if (fg & 8) *attrs |= A_BOLD;
      if (bg != 0) *attrs |= A_REVERSE;
      break;
  }
}

// Key sequences that terminals send besides the ones terminfo names.
void DefineExtraKeys() {
  struct Extra {
    const char* seq;
    int code;
  };
  static const Extra kExtra[] = {
      {"\x1b[A", KEY_UP},     {"\x1b[B", KEY_DOWN},    {"\x1b[C", KEY_RIGHT},  {"\x1b[D", KEY_LEFT},
      {"\x1bOA", KEY_UP},     {"\x1bOB", KEY_DOWN},    {"\x1bOC", KEY_RIGHT},  {"\x1bOD", KEY_LEFT},
      {"\x1b[H", KEY_HOME},   {"\x1b[F", KEY_END},     {"\x1bOH", KEY_HOME},   {"\x1bOF", KEY_END},
      {"\x1b[1~", KEY_HOME},  {"\x1b[4~", KEY_END},    {"\x1b[7~", KEY_HOME},  {"\x1b[8~", KEY_END},
      {"\x1b[2~", KEY_IC},    {"\x1b[3~", KEY_DC},     {"\x1b[5~", KEY_PPAGE}, {"\x1b[6~", KEY_NPAGE},
      {"\x1bOP", KEY_F(1)},   {"\x1bOQ", KEY_F(2)},    {"\x1bOR", KEY_F(3)},   {"\x1bOS", KEY_F(4)},
      {"\x1b[11~", KEY_F(1)}, {"\x1b[12~", KEY_F(2)},  {"\x1b[13~", KEY_F(3)}, {"\x1b[14~", KEY_F(4)},
      {"\x1b[15~", KEY_F(5)}, {"\x1b[17~", KEY_F(6)},  {"\x1b[18~", KEY_F(7)}, {"\x1b[19~", KEY_F(8)},
      {"\x1b[20~", KEY_F(9)}, {"\x1b[21~", KEY_F(10)}, {"\x1b[[A", KEY_F(1)},  {"\x1b[[B", KEY_F(2)},
      {"\x1b[[C", KEY_F(3)},  {"\x1b[[D", KEY_F(4)},   {"\x1b[[E", KEY_F(5)},  {"\x1b[Z", KEY_BTAB},
  };
  for (const Extra& e : kExtra)
    if (key_defined(e.seq) == 0) define_key(e.seq, e.code);
}

// ncurses key code -> minus the PC scan code (0 for keys the PC has no code for).
int PcKeyOf(int code) {
  if (code >= KEY_F(1) && code <= KEY_F(10)) return -(59 + code - KEY_F(1));
  if (code == KEY_F(11)) return -133;
  if (code == KEY_F(12)) return -134;
  if (code >= KEY_F(13) && code <= KEY_F(22)) return -(84 + code - KEY_F(13));   // Shift
  if (code >= KEY_F(25) && code <= KEY_F(34)) return -(94 + code - KEY_F(25));   // Ctrl
  if (code >= KEY_F(49) && code <= KEY_F(58)) return -(104 + code - KEY_F(49));  // Alt
  switch (code) {
    case KEY_UP:
      return key::kUp;
    case KEY_DOWN:
      return key::kDown;
    case KEY_LEFT:
      return key::kLeft;
    case KEY_RIGHT:
      return key::kRight;
    case KEY_HOME:
    case KEY_A1:
    case KEY_FIND:
      return key::kHome;
    case KEY_END:
    case KEY_C1:
    case KEY_SELECT:
      return key::kEnd;
    case KEY_PPAGE:
    case KEY_A3:
      return key::kPgUp;
    case KEY_NPAGE:
    case KEY_C3:
      return key::kPgDn;
    case KEY_IC:
      return key::kIns;
    case KEY_DC:
      return key::kDel;
    case KEY_B2:
      return -76;
    case KEY_BTAB:
      return -15;
    case KEY_ENTER:
      return key::kEnter;
    case KEY_BACKSPACE:
      return key::kBackspace;
    default:
      break;
  }
  // Ctrl and Alt with the cursor keys have no fixed codes; terminfo names them.
  struct Named {
    const char* name;
    int key;
  };
  static const Named kNamed[] = {
      {"kLFT5", -115}, {"kRIT5", -116}, {"kEND5", -117}, {"kNXT5", -118}, {"kHOM5", -119}, {"kPRV5", -132},
      {"kUP5", -141},  {"kDN5", -145},  {"kLFT3", -155}, {"kRIT3", -157}, {"kUP3", -152},  {"kDN3", -160},
  };
  if (const char* name = keyname(code))
    for (const Named& n : kNamed)
      if (std::strcmp(name, n.name) == 0) return n.key;
  return 0;
}

// A character from the terminal -> the key code (0 when it has no CP437 form).
int CharKeyOf(wint_t wc) {
  if (wc == 127 || wc == 8) return key::kBackspace;
  if (wc < 128) return static_cast<int>(wc);
  const int b = UnicodeToCp437(static_cast<char32_t>(wc));
  return b < 0 ? 0 : b;
}

// Draws the cells that differ from the shadow copy, then the cursor.
void Draw(CursesScreen& s, const ScreenBuffer& screen) {
  if (s.suspended) return;
  s.Select();
  const int rows = std::min(LINES, ScreenBuffer::kRows), cols = std::min(COLS, ScreenBuffer::kCols);
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= cols; ++c) {
      const Cell& cell = screen.At(r, c);
      Cell& shown = s.shadow[(r - 1) * ScreenBuffer::kCols + c - 1];
      if (s.shadowValid && shown == cell) continue;
      shown = cell;
      char32_t u = Cp437ToUnicode(cell.ch);
      if (u == 0xA0) u = ' ';
      wchar_t w[2] = {static_cast<wchar_t>(u), 0};
      attr_t attrs;
      short pair;
      PcAttribute(s, cell.attr, &attrs, &pair);
      cchar_t cc;
      setcchar(&cc, w, attrs, pair, nullptr);
      mvwadd_wch(stdscr, r - 1, c - 1, &cc);
    }
  }
  s.shadowValid = true;
  const bool show =
      screen.cursorVisible && !(screen.cursorStart & 0x20) && screen.cursorRow <= rows && screen.cursorCol <= cols;
  const int mode = !show ? 0 : screen.cursorEnd - screen.cursorStart >= 3 ? 2 : 1;
  int newStyle = 0;
  if (mode != s.cursorMode) {
    if (curs_set(mode) == ERR && mode == 2) curs_set(1);
    s.cursorMode = mode;
    newStyle = mode;
  }
  if (show) wmove(stdscr, screen.cursorRow - 1, screen.cursorCol - 1);
  wnoutrefresh(stdscr);
  doupdate();
  // A tall PC cursor (the editor's insert mode) is a block, the usual one a line.
  if (newStyle > 0) s.StyleCursor(newStyle == 2 ? 2 : 4);
}

// Folds one mouse event into the mouse state.
void TakeMouseEvent(CursesScreen* s) {
  MEVENT ev;
  if (getmouse(&ev) != OK) return;
  MouseState& m = s->mouseState;
  m.row = ev.y + 1;
  m.col = ev.x + 1;
  const mmask_t b = ev.bstate;
  if (b & (BUTTON1_PRESSED | BUTTON3_PRESSED | BUTTON1_CLICKED | BUTTON3_CLICKED)) ++m.presses;
  if (b & BUTTON1_PRESSED) s->leftDown = true;
  if (b & (BUTTON1_RELEASED | BUTTON1_CLICKED)) s->leftDown = false;
  if (b & BUTTON3_PRESSED) s->rightDown = true;
  if (b & (BUTTON3_RELEASED | BUTTON3_CLICKED)) s->rightDown = false;
  m.buttons = s->leftDown ? 1 : s->rightDown ? 2 : 0;
}

// One result of wget_wch into the key queue (mouse and resize handled here).
void TakeInput(CursesScreen* s, int r, wint_t wc) {
  if (r == KEY_CODE_YES) {
    if (wc == KEY_MOUSE) {
      TakeMouseEvent(s);
    } else if (wc == KEY_RESIZE) {
      s->shadowValid = false;  // ncurses resized its windows: draw everything again
      if (s->last) Draw(*s, *s->last);
    } else if (int k = PcKeyOf(static_cast<int>(wc))) {
      s->keys.push_back(k);
    }
  } else if (r == OK) {
    if (int k = CharKeyOf(wc)) s->keys.push_back(k);
  }
}

// Reads everything the terminal has sent into the key queue, never waiting.
void Pump(CursesScreen* s) {
  if (s->suspended) return;
  s->Select();
  for (;;) {
    wint_t wc = 0;
    int r = wget_wch(stdscr, &wc);
    if (r == ERR) return;
    if (r == OK && wc == 27) {
      // ESC with a letter right behind it (already read by ncurses) is Alt+letter.
      wint_t next = 0;
      int r2 = wget_wch(stdscr, &next);
      const int alt = r2 == OK && next < 128 ? AltKeyOf(static_cast<int>(next)) : 0;
      if (alt) {
        s->keys.push_back(alt);
        continue;
      }
      s->keys.push_back(key::kEsc);
      if (r2 != ERR) TakeInput(s, r2, next);
      continue;
    }
    TakeInput(s, r, wc);
  }
}

// A UTF-8 locale for the wide-character output (the host's, else C.UTF-8).
void EnsureUtf8Locale() {
  auto utf8 = [] { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; };
  if (utf8()) return;
  setlocale(LC_CTYPE, "");
  if (!utf8()) setlocale(LC_CTYPE, "C.UTF-8");
}

// An exit that skips the destructors still leaves the terminal usable (not raw).
void RestoreTerminalAtExit() {
  if (liveScreen && liveScreen->scr && !liveScreen->suspended) {
    set_term(liveScreen->scr);
    liveScreen->PlainCursor();
    endwin();
  }
}

// A console that draws nothing.
LocalConsole Headless(std::string message) {
  LocalConsole lc;
  lc.console = std::make_unique<Console>();
  lc.keyboard = std::make_unique<NullKeyboard>();
  lc.headless = true;
  lc.message = std::move(message);
  return lc;
}

}  // namespace

CursesRenderer::CursesRenderer(std::shared_ptr<CursesScreen> screen) : scr_(std::move(screen)) {}
CursesRenderer::~CursesRenderer() { scr_->last = nullptr; }  // the buffer goes with the Console

// Remembers the buffer (for redraws after a resize or Resume) and draws it.
void CursesRenderer::Render(const ScreenBuffer& screen) {
  scr_->last = &screen;
  Draw(*scr_, screen);
}

void CursesRenderer::Beep() {
  if (scr_->suspended) return;
  scr_->Select();
  beep();
}

// Leaves curses mode; the terminal is the child's until Resume.
void CursesRenderer::Suspend() {
  if (scr_->suspended) return;
  scr_->Select();
  def_prog_mode();
  scr_->PlainCursor();
  endwin();
  scr_->suspended = true;
}

// Back in curses mode: the whole screen is drawn again from the buffer.
void CursesRenderer::Resume() {
  if (!scr_->suspended) return;
  scr_->Select();
  reset_prog_mode();
  scr_->suspended = false;
  clearok(curscr, TRUE);
  scr_->cursorMode = -1;
  if (scr_->last) {
    Draw(*scr_, *scr_->last);
  } else {
    wrefresh(stdscr);
  }
}

CursesKeyboard::CursesKeyboard(std::shared_ptr<CursesScreen> screen) : scr_(std::move(screen)) {}
CursesKeyboard::~CursesKeyboard() = default;

// Stuffed keys first, then what the terminal sent.
int CursesKeyboard::ReadKey() {
  if (int k = TakeStuffed()) return k;
  Pump(scr_.get());
  if (scr_->keys.empty()) return key::kNone;
  const int k = scr_->keys.front();
  scr_->keys.pop_front();
  return k;
}

int CursesKeyboard::PollFd() const { return scr_->inFd; }

bool CursesKeyboard::HasMouse() const { return scr_->mouse; }

// The pointer and buttons after the events received so far; clears the press count.
MouseState CursesKeyboard::ReadMouse() {
  Pump(scr_.get());
  MouseState m = scr_->mouseState;
  scr_->mouseState.presses = 0;
  return m;
}

// Decoded keys not read yet (as bytes), then the bytes waiting on the descriptor.
std::string_view CursesKeyboard::ReadRaw() {
  raw_.clear();
  for (int k : scr_->keys) {
    if (k > 0 && k < 128)
      raw_.push_back(static_cast<char>(k));
    else if (k >= 128)
      AppendUtf8(&raw_, Cp437ToUnicode(static_cast<uint8_t>(k)));
  }
  scr_->keys.clear();
  struct pollfd p {
    scr_->inFd, POLLIN, 0
  };
  if (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
    char buf[512];
    ssize_t n = read(scr_->inFd, buf, sizeof buf);
    if (n > 0) raw_.append(buf, static_cast<size_t>(n));
  }
  return raw_;
}

// ncurses on copies of the descriptors, set up for the door's screen and keys.
LocalConsole OpenTerminalConsole(int inFd, int outFd, std::string* error, const std::string& termType) {
  const char* term = termType.empty() ? std::getenv("TERM") : termType.c_str();
  if (!term || !*term) {
    if (error) *error = "TERM is not set; the local console runs without a screen";
    return Headless(error ? *error : "");
  }
  EnsureUtf8Locale();
  auto s = std::make_shared<CursesScreen>();
  const int in = fcntl(inFd, F_DUPFD_CLOEXEC, 3), out = fcntl(outFd, F_DUPFD_CLOEXEC, 3);
  s->in = in >= 0 ? fdopen(in, "r") : nullptr;
  s->out = out >= 0 ? fdopen(out, "w") : nullptr;
  if (!s->in || !s->out) {
    if (!s->in && in >= 0) close(in);
    if (!s->out && out >= 0) close(out);
    std::string msg = std::string("cannot use the console terminal: ") + std::strerror(errno);
    if (error) *error = msg;
    return Headless(msg);
  }
  s->inFd = in;
  s->scr = newterm(term, s->out, s->in);
  if (!s->scr) {
    std::string msg = std::string("cannot use the console terminal (type ") + term + ")";
    if (error) *error = msg;
    return Headless(msg);
  }
  set_term(s->scr);
  static const bool atExit = std::atexit(RestoreTerminalAtExit) == 0;
  (void)atExit;
  liveScreen = s.get();
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  meta(stdscr, TRUE);
  scrollok(stdscr, FALSE);
  set_escdelay(25);
  SetUpColours(s.get());
  DefineExtraKeys();
  mouseinterval(0);
  const mmask_t want =
      BUTTON1_PRESSED | BUTTON1_RELEASED | BUTTON1_CLICKED | BUTTON3_PRESSED | BUTTON3_RELEASED | BUTTON3_CLICKED;
  s->mouse = mousemask(want, nullptr) != 0 && has_mouse();

  LocalConsole lc;
  lc.console = std::make_unique<Console>(std::make_unique<CursesRenderer>(s));
  lc.keyboard = std::make_unique<CursesKeyboard>(s);
  lc.headless = false;
  return lc;
}

// QUILON_CONSOLE_TERM, or a type every Debian system knows.
std::string ConsoleDeviceTermType() {
  const char* t = std::getenv("QUILON_CONSOLE_TERM");
  return t && *t ? std::string(t) : std::string("xterm-256color");
}

// QUILON_CONSOLE (or options.device), else stdin/stdout when they are a terminal of our own.
LocalConsole OpenLocalConsole(const LocalConsoleOptions& options) {
  std::string dev = options.device;
  if (dev.empty() && options.useEnvironment) {
    if (const char* e = std::getenv("QUILON_CONSOLE")) dev = e;
  }
  if (dev == "none") return Headless("");
  std::string error;
  if (!dev.empty()) {
    const int fd = open(dev.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Headless("cannot open the console device " + dev + ": " + std::strerror(errno));
    if (!isatty(fd)) {
      close(fd);
      return Headless("the console device " + dev + " is not a terminal");
    }
    LocalConsole lc = OpenTerminalConsole(fd, fd, &error, ConsoleDeviceTermType());
    close(fd);
    return lc;
  }
  if (options.stdioIsCallerLine || !isatty(0) || !isatty(1)) return Headless("");
  return OpenTerminalConsole(0, 1, &error);
}

}  // namespace qln
