// keyboard.cpp - key codes shared by every keyboard: Alt combinations and stuffed key text.
#include "platform/keyboard.h"

namespace qln {

// Scan codes of the letter keys a-z and of the digit row 1-0 with Alt.
int AltKeyOf(int ch) {
  static const int kLetters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                   49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
  if (ch >= 'a' && ch <= 'z') return -kLetters[ch - 'a'];
  if (ch >= 'A' && ch <= 'Z') return -kLetters[ch - 'A'];
  if (ch >= '1' && ch <= '9') return -(120 + ch - '1');
  if (ch == '0') return -129;
  return 0;
}

// Characters as keys; a zero byte and the byte after it are one extended key.
std::vector<int> KeysFromText(std::string_view text) {
  std::vector<int> keys;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = text[i];
    if (c == 0) {
      if (i + 1 < text.size()) keys.push_back(-static_cast<unsigned char>(text[++i]));
    } else {
      keys.push_back(c);
    }
  }
  return keys;
}

// A key as the bytes of an ANSI terminal.
std::string KeyTerminalBytes(int k) {
  if (k > 0 && k < 256) return std::string(1, static_cast<char>(k));
  switch (k) {
    case key::kUp:
      return "\x1b[A";
    case key::kDown:
      return "\x1b[B";
    case key::kRight:
      return "\x1b[C";
    case key::kLeft:
      return "\x1b[D";
    case key::kHome:
      return "\x1b[H";
    case key::kEnd:
      return "\x1b[F";
    case key::kDel:
      return "\x1b[3~";
    case key::kPgUp:
      return "\x1b[5~";
    case key::kPgDn:
      return "\x1b[6~";
    default:
      return {};
  }
}

}  // namespace qln
