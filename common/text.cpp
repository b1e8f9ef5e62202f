// text.cpp - number rules, signed-number text and fixed-width field helpers.
#include "common/text.h"

#include <limits>

namespace qln {

// Turns blank-padded field text into numbers and numbers back into text or little-endian bytes.
// The parser takes the longest valid prefix and ignores what follows, so "12 AB" gives 12 and no
// input is an error. The helpers share no state and return new strings, so views passed in need to
// live only for the call.
int64_t ParseNumber(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  if (i < t.size() && t[i] == '&') {
    ++i;
    if (i < t.size() && (t[i] == 'H' || t[i] == 'h')) ++i;
    uint64_t v = 0;
    for (; i < t.size(); ++i) {
      const char c = t[i];
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else
        break;
      // One more shift would push out the top digit, so at most 16 significant digits count.
      if (v > (std::numeric_limits<uint64_t>::max() >> 4)) break;
      v = (v << 4) | uint64_t(d);
    }
    // The bits are reinterpreted as signed: 16 F digits give -1.
    return static_cast<int64_t>(v);
  }
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    negative = t[i] == '-';
    ++i;
  }
  int64_t v = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    // Tested before multiplying, because signed overflow is undefined; the limit leaves room for a
    // last digit of 9.
    if (v > (std::numeric_limits<int64_t>::max() - 9) / 10) {
      v = std::numeric_limits<int64_t>::max();
      break;
    }
    v = v * 10 + (t[i] - '0');
  }
  // The largest magnitude is the int64_t maximum, so negating cannot overflow.
  return negative ? -v : v;
}

std::string PlainNumber(int64_t n) { return std::to_string(n); }

std::string SignedText(int64_t n) {
  std::string r = std::to_string(n);
  if (n >= 0) r.insert(r.begin(), ' ');
  return r;
}

std::string SignedTextBlank(int64_t n) { return SignedText(n) + " "; }

std::string RightAlign(std::string_view text, size_t width) {
  std::string t = TrimLeft(text);
  // Also keeps the unsigned subtraction below from wrapping.
  if (t.size() >= width) return t;
  return std::string(width - t.size(), ' ') + t;
}

std::string TwoDigits(int n) {
  // The remainder comes first so that negating cannot overflow even for the smallest int; -107
  // gives "07".
  n %= 100;
  if (n < 0) n = -n;
  return std::string(1, char('0' + n / 10)) + char('0' + n % 10);
}

std::string TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return std::string(s.substr(0, n));
}

std::string TrimRightBlankNul(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) --n;
  return std::string(s.substr(0, n));
}

std::string TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return std::string(s.substr(i));
}

std::string PadRight(std::string_view s, size_t width, char fill) {
  std::string r(s.substr(0, width));
  // Only lengthens, since the text is already cut: "AB" in 4 becomes "AB" and two fills.
  r.resize(width, fill);
  return r;
}

char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

std::string PrintableAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (uint8_t(c) < 0x20 || uint8_t(c) > 0x7E) c = '?';
  return out;
}

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = UpperChar(c);
  return r;
}

bool Contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

std::string U32Bytes(uint32_t v) {
  std::string s(4, '\0');
  // Low byte first: 0x12345678 is stored as 78 56 34 12.
  PutU32(s.data(), v);
  return s;
}

}  // namespace qln
