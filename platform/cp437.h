// cp437.h - code page 437 <-> Unicode: the table the console renderer and the keyboard use.
//
// Every byte has a glyph, as on the PC's text screen: 0 and 255 show as blanks,
// 1-31 as the control-range symbols (☺ ☻ ♥ ...), 127 as ⌂, 128-255 as the
// accented letters, box drawing, blocks and the small square (FE ■).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qln {

// The Unicode character shown for a CP437 byte.
char32_t Cp437ToUnicode(uint8_t ch);
// The CP437 byte that shows a Unicode character, or -1 when there is none.
// Printable ASCII maps to itself; control characters (below 32, 127) are not mapped.
int UnicodeToCp437(char32_t u);
// UTF-8 text of CP437 bytes (glyphs for every byte, control range included).
std::string Cp437ToUtf8(std::string_view text);
// CP437 bytes of UTF-8 text; characters without a CP437 form become '?'.
// Malformed UTF-8 bytes are taken as CP437 bytes as they are.
std::string Utf8ToCp437(std::string_view text);
// True when the bytes are well-formed UTF-8 (plain ASCII is).
bool IsUtf8(std::string_view text);
// A DOS name's host spelling: bytes above 127 that are not UTF-8 already are
// taken as CP437 and become UTF-8; ASCII and UTF-8 names stay as they are.
std::string Cp437HostName(std::string_view name);
// The reverse: a UTF-8 host name whose characters all exist in CP437 becomes
// those bytes, when Cp437HostName gives the host name back; otherwise unchanged.
std::string Cp437DosName(std::string_view hostName);
// Appends the UTF-8 encoding of one code point.
void AppendUtf8(std::string* out, char32_t u);

// CP437 text for a UTF-8 terminal: bytes below 128 (ASCII, control codes and
// escape sequences) stay as they are, the others become their glyph's UTF-8.
std::string Cp437ToUtf8Terminal(std::string_view text);

// UTF-8 from a terminal to CP437, fed in pieces: a sequence split between two
// pieces is completed by the next one. Characters CP437 lacks, and bytes that
// are not UTF-8, become '?'; bytes below 128 pass unchanged.
class Utf8Decoder {
 public:
  void Feed(std::string_view bytes, std::string* out);
  void Reset() { need_ = 0; }

 private:
  char32_t code_ = 0;
  char32_t min_ = 0;  // the smallest code point the sequence may encode (no overlong forms)
  int need_ = 0;      // continuation bytes still to come
};

}  // namespace qln
