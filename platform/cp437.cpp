// cp437.cpp - the CP437 glyph table and UTF-8 conversions.
#include "platform/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace qln {

namespace {

// Glyph of every CP437 byte, as the PC's text screen draws it.
constexpr char32_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A,
    0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190,
    0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029,
    0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045,
    0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061,
    0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D,
    0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C,
    0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564,
    0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// (Unicode, byte) pairs sorted by code point, for the reverse look-up.
struct ReverseTable {
  std::array<std::pair<char32_t, uint8_t>, 256> pairs;
  ReverseTable() {
    for (int i = 0; i < 256; ++i) pairs[i] = {kCp437[i], static_cast<uint8_t>(i)};
    pairs[0] = {0x0000, 0};  // byte 0 is drawn as a blank but the blank is byte 32
    std::sort(pairs.begin(), pairs.end());
  }
};

const ReverseTable& Reverse() {
  static const ReverseTable t;
  return t;
}

}  // namespace

// Table look-up.
char32_t Cp437ToUnicode(uint8_t ch) { return kCp437[ch]; }

// Binary search of the sorted reverse table; control codes stay unmapped.
int UnicodeToCp437(char32_t u) {
  if (u < 32 || u == 127) return -1;
  if (u < 127) return static_cast<int>(u);
  const auto& p = Reverse().pairs;
  auto it = std::lower_bound(p.begin(), p.end(), std::make_pair(u, uint8_t{0}));
  if (it == p.end() || it->first != u) return -1;
  return it->second;
}

// Encodes one code point as UTF-8.
void AppendUtf8(std::string* out, char32_t u) {
  if (u < 0x80) {
    out->push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (u >> 6)));
    out->push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else if (u < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (u >> 12)));
    out->push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (u >> 18)));
    out->push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

// Glyph by glyph.
std::string Cp437ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) AppendUtf8(&out, kCp437[c]);
  return out;
}

namespace {

// The UTF-8 sequence at text[i]: its code point and length, or 0 when no valid
// sequence starts there (a stray byte, a cut or overlong sequence).
int DecodeUtf8At(std::string_view text, size_t i, char32_t* u) {
  const unsigned char c = text[i];
  const int len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  char32_t v = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  if (len == 0 || i + len > text.size()) return 0;
  for (int k = 1; k < len; ++k) {
    const unsigned char cc = text[i + k];
    if ((cc & 0xC0) != 0x80) return 0;
    v = (v << 6) | (cc & 0x3F);
  }
  if (len > 1 && v < 0x80) return 0;
  *u = v;
  return len;
}

}  // namespace

// Decodes UTF-8 sequence by sequence; bytes that start no valid sequence pass through.
std::string Utf8ToCp437(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    char32_t u = 0;
    const int len = DecodeUtf8At(text, i, &u);
    if (len <= 1) {
      out.push_back(text[i]);
      ++i;
      continue;
    }
    const int b = UnicodeToCp437(u);
    out.push_back(b < 0 ? '?' : static_cast<char>(b));
    i += size_t(len);
  }
  return out;
}

// Every sequence decodes.
bool IsUtf8(std::string_view text) {
  char32_t u = 0;
  for (size_t i = 0; i < text.size();) {
    const int len = DecodeUtf8At(text, i, &u);
    if (len == 0) return false;
    i += size_t(len);
  }
  return true;
}

// ASCII and controls as they are, the upper half as UTF-8.
std::string Cp437ToUtf8Terminal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (unsigned char c : text) {
    if (c < 0x80)
      out.push_back(static_cast<char>(c));
    else
      AppendUtf8(&out, kCp437[c]);
  }
  return out;
}

// CP437 bytes that are not UTF-8 already become UTF-8; the rest stays.
std::string Cp437HostName(std::string_view name) {
  bool high = false;
  for (unsigned char c : name) high = high || c >= 0x80;
  if (!high || IsUtf8(name)) return std::string(name);
  return Cp437ToUtf8Terminal(name);
}

// The CP437 spelling of a UTF-8 host name, when it has one that maps back.
std::string Cp437DosName(std::string_view hostName) {
  bool high = false;
  for (unsigned char c : hostName) high = high || c >= 0x80;
  if (!high || !IsUtf8(hostName)) return std::string(hostName);
  char32_t u = 0;
  for (size_t i = 0; i < hostName.size();) {
    const int len = DecodeUtf8At(hostName, i, &u);
    if (UnicodeToCp437(u) < 0) return std::string(hostName);
    i += size_t(len);
  }
  std::string dos = Utf8ToCp437(hostName);
  return Cp437HostName(dos) == hostName ? dos : std::string(hostName);
}

// One byte at a time; the state carries a sequence over to the next piece.
void Utf8Decoder::Feed(std::string_view bytes, std::string* out) {
  for (unsigned char c : bytes) {
    if (need_ > 0) {
      if ((c & 0xC0) == 0x80) {
        code_ = (code_ << 6) | (c & 0x3F);
        if (--need_ == 0) {
          const int b = code_ < min_ || code_ > 0x10FFFF ? -1 : UnicodeToCp437(code_);
          out->push_back(b < 0 ? '?' : static_cast<char>(b));
        }
        continue;
      }
      out->push_back('?');  // the sequence broke off; this byte starts afresh
      need_ = 0;
    }
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if ((c & 0xE0) == 0xC0) {
      code_ = c & 0x1F, need_ = 1, min_ = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      code_ = c & 0x0F, need_ = 2, min_ = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      code_ = c & 0x07, need_ = 3, min_ = 0x10000;
    } else {
      out->push_back('?');
    }
  }
}

}  // namespace qln
