// ansi.cpp - AnsiInterpreter: byte-by-byte parsing and the sequences it acts on.
#include "platform/ansi.h"

#include <algorithm>

#include "platform/console.h"

namespace qln {

namespace {

// ANSI colour index (0 black .. 7 white) -> PC colour number.
constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

// Feeds every byte through the state machine.
void AnsiInterpreter::Write(std::string_view bytes) {
  for (unsigned char b : bytes) Byte(b);
}

// One byte in the current parser state.
void AnsiInterpreter::Byte(uint8_t b) {
  switch (state_) {
    case State::Text:
      if (b == 0x1B) {
        state_ = State::Escape;
      } else {
        TextByte(b);
      }
      return;
    case State::Escape:
      if (b == '[') {
        state_ = State::Csi;
        paramCount_ = 0;
        privateSeq_ = false;
        std::fill(std::begin(params_), std::end(params_), -1);
        return;
      }
      state_ = State::Text;
      if (b == '7') {
        SaveCursor();
      } else if (b == '8') {
        RestoreCursor();
      } else if (b == 0x1B) {
        state_ = State::Escape;
      } else if (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X') {
        state_ = State::String;  // a title, device control or private string
        stringLength_ = 0;
      } else if (b >= 0x20 && b <= 0x2F) {
        state_ = State::EscIntermediate;  // ESC ( B and the like
      } else if (b < 0x20 || b > 0x7E) {
        TextByte(b);
      }
      // any other ESC x (ESC = , ESC > ...): ignored
      return;
    case State::EscIntermediate:
      if (b >= 0x20 && b <= 0x2F) return;
      state_ = State::Text;
      if (b < 0x20 || b > 0x7E) TextByte(b);
      return;
    case State::String:
      // Ends with BEL or ESC \; a string that never ends gives the screen back
      // after kMaxString bytes.
      if (b == 0x07 || ++stringLength_ > kMaxString) {
        state_ = State::Text;
      } else if (b == 0x1B) {
        state_ = State::StringEscape;
      }
      return;
    case State::StringEscape:
      state_ = b == '\\' ? State::Text : State::String;
      return;
    case State::Csi:
      if (b >= '0' && b <= '9') {
        if (paramCount_ == 0) paramCount_ = 1;
        int& p = params_[paramCount_ - 1];
        p = std::min((p < 0 ? 0 : p) * 10 + (b - '0'), 9999);
      } else if (b == ';') {
        if (paramCount_ == 0) paramCount_ = 1;
        if (paramCount_ < kMaxParams) ++paramCount_;
      } else if (b == ':' || (b >= 0x3C && b <= 0x3F) || (b >= 0x20 && b <= 0x2F)) {
        // ':' sub-parameters, '<' '=' '>' '?' private forms, intermediate
        // bytes: a sequence this driver does not know
        privateSeq_ = true;
      } else if (b >= 0x40 && b <= 0x7E) {
        state_ = State::Text;
        Dispatch(b);
      } else {
        // A control byte or a byte above 0x7E: the sequence was damaged.
        state_ = State::Text;
        Byte(b);
      }
      return;
  }
}

// Control bytes act; every other byte is shown at the cursor.
void AnsiInterpreter::TextByte(uint8_t b) {
  Console& c = con_;
  switch (b) {
    case 0x00:
      return;
    case '\r':
      c.CarriageReturn();
      return;
    case '\n':
      c.LineFeed();
      return;
    case 0x08:
      c.Backspace();
      return;
    case 0x07:
      c.Beep();
      return;
    case '\t': {
      const int left = c.WindowLeft();
      const int next = left + ((c.CursorCol() - left) / 8 + 1) * 8;
      c.SetCursor(c.CursorRow(), std::min(next, c.WindowRight()));
      return;
    }
    case 0x0C:
      c.Erase(c.WindowTop(), c.WindowLeft(), c.WindowBottom(), c.WindowRight());
      c.SetWindowCursor(1, 1);
      return;
    default:
      c.PutGlyph(b);
  }
}

// A parameter, or def when it is missing or 0.
int AnsiInterpreter::Param(int i, int def) const {
  if (i >= paramCount_ || params_[i] <= 0) return def;
  return params_[i];
}

// Acts on a complete sequence by its final byte.
void AnsiInterpreter::Dispatch(uint8_t final) {
  Console& c = con_;
  if (privateSeq_) {
    if ((final == 'h' || final == 'l') && paramCount_ >= 1 && params_[0] == 25) c.ShowCursor(final == 'h');
    return;
  }
  const int row = c.CursorRow(), col = c.CursorCol();
  const int top = c.WindowTop(), left = c.WindowLeft(), bottom = c.WindowBottom(), right = c.WindowRight();
  switch (final) {
    case 'H':
    case 'f':
      c.SetWindowCursor(Param(0, 1), Param(1, 1));
      break;
    case 'A':
      c.SetCursor(std::max(row - Param(0, 1), std::min(top, row)), col);
      break;
    case 'B':
      c.SetCursor(std::min(row + Param(0, 1), std::max(bottom, row)), col);
      break;
    case 'C':
      c.SetCursor(row, std::min(col + Param(0, 1), std::max(right, col)));
      break;
    case 'D':
      c.SetCursor(row, std::max(col - Param(0, 1), std::min(left, col)));
      break;
    case 'J': {
      const int mode = paramCount_ > 0 && params_[0] > 0 ? params_[0] : 0;
      if (mode == 2) {
        c.Erase(top, left, bottom, right);
        c.SetWindowCursor(1, 1);
      } else if (mode == 0) {
        c.Erase(row, col, row, right);
        c.Erase(row + 1, left, bottom, right);
      } else if (mode == 1) {
        c.Erase(top, left, row - 1, right);
        c.Erase(row, left, row, col);
      }
      break;
    }
    case 'K': {
      const int mode = paramCount_ > 0 && params_[0] > 0 ? params_[0] : 0;
      const int from = mode == 0 ? col : left;
      const int to = mode == 1 ? col : right;
      if (mode <= 2) c.Erase(row, from, row, to);
      break;
    }
    case 's':
      SaveCursor();
      break;
    case 'u':
      RestoreCursor();
      break;
    case 'm':
      SelectGraphics();
      break;
    default:
      break;  // unknown: ignored
  }
}

// ESC[s / ESC 7: remembers the cursor.
void AnsiInterpreter::SaveCursor() {
  savedRow_ = con_.CursorRow();
  savedCol_ = con_.CursorCol();
  saved_ = true;
}

// ESC[u / ESC 8: the cursor saved in this window, kept inside it; with none
// saved (a child restoring what it never saved) the window's top left corner.
void AnsiInterpreter::RestoreCursor() {
  Console& c = con_;
  if (!saved_) {
    c.SetWindowCursor(1, 1);
    return;
  }
  c.SetWindowCursor(savedRow_ - c.WindowTop() + 1, savedCol_ - c.WindowLeft() + 1);
}

// Takes the console's attribute as the rendition when someone else changed it.
void AnsiInterpreter::LoadAttribute() {
  const uint8_t a = con_.Attribute();
  if (lastAttr_ == a) return;
  fg_ = a & 7;
  bg_ = (a >> 4) & 7;
  bold_ = (a & 8) != 0;
  blink_ = (a & 0x80) != 0;
  reverse_ = conceal_ = false;
}

// The rendition as a PC attribute, made the console's current one.
void AnsiInterpreter::StoreAttribute() {
  int f = fg_, b = bg_;
  if (reverse_) std::swap(f, b);
  if (conceal_) f = b;
  const uint8_t a = static_cast<uint8_t>((b << 4) | f | (bold_ ? 8 : 0) | (blink_ ? 0x80 : 0));
  con_.SetAttribute(a);
  lastAttr_ = a;
}

// ESC[...m: applies each parameter in turn.
void AnsiInterpreter::SelectGraphics() {
  LoadAttribute();
  const int n = paramCount_ == 0 ? 1 : paramCount_;
  for (int i = 0; i < n; ++i) {
    const int p = params_[i] < 0 ? 0 : params_[i];
    if (p == 0) {
      fg_ = 7;
      bg_ = 0;
      bold_ = blink_ = reverse_ = conceal_ = false;
    } else if (p == 1) {
      bold_ = true;
    } else if (p == 5 || p == 6) {
      blink_ = true;
    } else if (p == 7) {
      reverse_ = true;
    } else if (p == 8) {
      conceal_ = true;
    } else if (p == 22) {
      bold_ = false;
    } else if (p == 25) {
      blink_ = false;
    } else if (p == 27) {
      reverse_ = false;
    } else if (p == 28) {
      conceal_ = false;
    } else if (p >= 30 && p <= 37) {
      fg_ = kAnsiToPc[p - 30];
    } else if (p == 39) {
      fg_ = 7;
    } else if (p >= 40 && p <= 47) {
      bg_ = kAnsiToPc[p - 40];
    } else if (p == 49) {
      bg_ = 0;
    } else if (p >= 90 && p <= 97) {
      fg_ = kAnsiToPc[p - 90];
      bold_ = true;
    } else if (p >= 100 && p <= 107) {
      bg_ = kAnsiToPc[p - 100];
    } else if (p == 38 || p == 48) {
      // 38;5;n or 38;2;r;g;b: no PC equivalent, skip the arguments
      const int kind = i + 1 < n ? params_[i + 1] : -1;
      i += kind == 5 ? 2 : kind == 2 ? 4 : 0;
    }
  }
  StoreAttribute();
}

}  // namespace qln
