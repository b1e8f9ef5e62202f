// text.h - byte-string helpers shared by all programs: the number rules,
// signed-number text, fixed-width fields, case, little-endian integers.
//
// Text is code page 437 bytes; only a-z and A-Z change case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qln {

// The number rule: leading blanks skipped; "&H" (or "&") then hexadecimal
// digits; otherwise an optional sign and the leading decimal digits. Empty or
// no digits gives 0. Values beyond 64 bits saturate.
int64_t ParseNumber(std::string_view text);
// The same, wrapped to 16 or 32 bits as the stored fields are.
inline int16_t ParseNumber16(std::string_view t) { return static_cast<int16_t>(ParseNumber(t)); }
inline int32_t ParseNumber32(std::string_view t) { return static_cast<int32_t>(ParseNumber(t)); }

// Signed-number text: a blank (or minus) then the digits: " 5", "-5".
std::string SignedText(int64_t n);
// The same with one blank after it: " 5 ".
std::string SignedTextBlank(int64_t n);
// Decimal digits with no blank ("5", "-5").
std::string PlainNumber(int64_t n);
// Right-aligned in width (leading blanks of text removed first; a longer text is not cut).
std::string RightAlign(std::string_view text, size_t width);
// Two digits with a leading zero.
std::string TwoDigits(int n);

std::string TrimRight(std::string_view s);                                // trailing blanks
std::string TrimRightBlankNul(std::string_view s);                        // trailing blanks and NUL bytes
std::string TrimLeft(std::string_view s);                                 // leading blanks
std::string PadRight(std::string_view s, size_t width, char fill = ' ');  // pad or cut
std::string UpperCase(std::string_view s);
// Bytes outside printable ASCII as '?' (a caller's bytes shown to the caller and the console).
std::string PrintableAscii(std::string_view s);
char UpperChar(char c);
bool Contains(std::string_view haystack, std::string_view needle);

// Little-endian integers in byte buffers.
inline uint16_t GetU16(const void* p) {
  auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline int16_t GetI16(const void* p) { return static_cast<int16_t>(GetU16(p)); }
inline uint32_t GetU32(const void* p) {
  auto* b = static_cast<const uint8_t*>(p);
  return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
inline int32_t GetI32(const void* p) { return static_cast<int32_t>(GetU32(p)); }
inline void PutU16(void* p, uint16_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = v & 0xFF;
  b[1] = v >> 8;
}
inline void PutU32(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = v & 0xFF;
  b[1] = (v >> 8) & 0xFF;
  b[2] = (v >> 16) & 0xFF;
  b[3] = v >> 24;
}
std::string U32Bytes(uint32_t v);  // 4 little-endian bytes

}  // namespace qln
