// layouts.h - byte builders for every stored layout, written from the format
// tables alone (offsets, widths and encodings) and sharing no code with the
// programs' readers and writers, so that a test can pin a layout: the
// program must read what these build, and write what these build.
//
// Numbers: Le16/Le32 little-endian; Mbf the 4-byte Microsoft single of a
// whole number, derived here from the IEEE single (same 24-bit mantissa,
// exponent + 2, sign moved to bit 7 of byte 2). Text fields are blank padded
// or cut. Records start filled with a marker byte where the format keeps
// bytes it does not interpret, so a writer that disturbs them shows.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qln::fixture {

inline std::string Le16(int v) {
  const auto u = static_cast<uint16_t>(v);
  return {char(u & 0xFF), char(u >> 8)};
}

inline std::string Le32(int64_t v) {
  const auto u = static_cast<uint32_t>(v);
  return {char(u & 0xFF), char((u >> 8) & 0xFF), char((u >> 16) & 0xFF), char(u >> 24)};
}

// text blank padded (or cut) to width.
inline std::string Field(std::string_view text, size_t width, char fill = ' ') {
  std::string s(text.substr(0, width));
  s.resize(width, fill);
  return s;
}

// Overwrites rec at offset with bytes (the record must be long enough).
inline void Put(std::string& rec, size_t offset, std::string_view bytes) {
  if (offset + bytes.size() > rec.size()) throw std::out_of_range("fixture field past the record");
  rec.replace(offset, bytes.size(), bytes);
}

// The MBF single of a whole number below 2^24 in magnitude (exact in IEEE single too).
inline std::string Mbf(int32_t v) {
  if (v == 0) return std::string(4, '\0');
  if (v >= (1 << 24) || v <= -(1 << 24)) throw std::out_of_range("fixture Mbf: not exact");
  const float f = static_cast<float>(v);
  uint32_t ieee;
  std::memcpy(&ieee, &f, 4);
  const uint32_t sign = ieee >> 31, exponent = (ieee >> 23) & 0xFF, mantissa = ieee & 0x7FFFFF;
  std::string out(4, '\0');
  out[0] = char(mantissa & 0xFF);
  out[1] = char((mantissa >> 8) & 0xFF);
  out[2] = char(((mantissa >> 16) & 0x7F) | (sign << 7));
  out[3] = char(exponent + 2);
  return out;
}

// A bitmap of bytes: bit (c - first) mod 8 of byte (c - first) div 8 for every c in set.
inline std::string Bitmap(const std::set<int>& set, int first, size_t bytes) {
  std::string out(bytes, '\0');
  for (int c : set) {
    const int k = c - first;
    if (k < 0 || size_t(k / 8) >= bytes) continue;
    out[size_t(k / 8)] = char(uint8_t(out[size_t(k / 8)]) | (1u << (k % 8)));
  }
  return out;
}

// CRC-32 of IEEE 802.3 bit by bit (reflected EDB88320, preset and final XOR all ones).
inline uint32_t Crc32(std::string_view bytes) {
  uint32_t r = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    r ^= b;
    for (int i = 0; i < 8; ++i) r = (r >> 1) ^ ((r & 1u) ? 0xEDB88320u : 0u);
  }
  return r ^ 0xFFFFFFFFu;
}

// Lines joined, each ended with CR LF.
inline std::string CrLfLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// Message text: lines each ended with E3, blank filled to whole 128-byte blocks.
inline std::string TextBlocks(const std::vector<std::string>& lines) {
  std::string t;
  for (const std::string& l : lines) t += l + "\xE3";
  t.resize((t.size() + 127) / 128 * 128, ' ');
  return t;
}

// ---- user file "users" (400-byte records) and "qlextusr" ----------------------------------------

// The door's 25-byte statistics block (user record offset 153).
struct UserStats {
  int lastDay = 0;  // day number, 1 = 1 January 1980
  int32_t lastSeconds = 0;
  char bulletins = 'N', filesList = 'N', ownMessages = 'N', mailToAll = 'N', protocol = ' ';
  int timesEntered = 0, downloaded = 0, uploaded = 0;
  char onlyToYou = 'N';
  int messagesToday = 0;
  char archiver = 'A';                          // 64 + archiver number
  std::string unused = std::string(4, '\x77');  // offset 21, kept as read

  std::string Bytes() const {
    std::string b = Le16(lastDay) + Le32(lastSeconds);
    b += {bulletins, filesList, ownMessages, mailToAll, protocol};
    b += Le16(timesEntered) + Le16(downloaded) + Le16(uploaded);
    b += onlyToYou;
    b += Le16(messagesToday);
    b += archiver;
    b += Field(unused, 4, '\0');
    return b;
  }
};

struct UserRecord {
  char expert = 'N', protocol = 'Z';
  int security = 10;
  UserStats stats;
  int minutesToday = 0;
  std::set<int> joined, mailWaiting, scanned;  // conferences 0 to 39
  std::map<int, int32_t> pointers;             // conferences 0 to 39; others 0
  char filler = '\x5A';                        // every byte the door does not interpret

  std::string Bytes() const {
    std::string r(400, filler);
    r[98] = expert;
    r[99] = protocol;
    r[107] = char(security);
    Put(r, 153, stats.Bytes());
    Put(r, 183, Le16(minutesToday));
    Put(r, 193, Bitmap(joined, 0, 5));
    Put(r, 198, Bitmap(mailWaiting, 0, 5));
    Put(r, 203, Bitmap(scanned, 0, 5));
    for (int c = 0; c < 40; ++c) {
      auto it = pointers.find(c);
      Put(r, size_t(225 + 4 * c), Mbf(it == pointers.end() ? 0 : it->second));
    }
    return r;
  }
};

// One record of "qlextusr" for a BBS of n conferences (n > 40): conferences 40 to n - 1.
struct ExtendedUserRecord {
  int conferences = 41;
  std::map<int, int32_t> pointers;
  std::set<int> scanned, mailWaiting, joined;

  static size_t Length(int n) { return size_t(4 * (n - 40) + 3 * ((n - 40 + 7) / 8)); }
  std::string Bytes() const {
    const int e = conferences - 40;
    const size_t b = size_t((e + 7) / 8);
    std::string r;
    for (int c = 40; c < conferences; ++c) {
      auto it = pointers.find(c);
      r += Mbf(it == pointers.end() ? 0 : it->second);
    }
    r += Bitmap(scanned, 40, b) + Bitmap(mailWaiting, 40, b) + Bitmap(joined, 40, b);
    return r;
  }
};

// One 27-byte record of a "PCBNDX.x" user name index.
inline std::string UserIndexRecord(int record, std::string_view name) { return Le16(record) + Field(name, 25); }

// ---- conference file "qlconf.@@@" ---------------------------------------------------------------

struct ConferenceRecord {
  std::string messageFile, name, dirList, uploadList, bulletinList;
  int echo = 0, addSecurity = 0, uploadListSecurity = 0;
  char filler = '\x2E';

  std::string Bytes(size_t length = 500) const {
    std::string r(std::max<size_t>(length, 500), filler);
    Put(r, 0, Field(messageFile, 40));
    Put(r, 40, Field(name, 25));
    Put(r, 65, Field(dirList, 35));
    Put(r, 190, Field(uploadList, 30));
    r[280] = char(echo);
    r[281] = char(addSecurity);
    r[286] = char(uploadListSecurity);
    Put(r, 408, Field(bulletinList, 30));
    r.resize(length);
    return r;
  }
};

// The whole file: R, then one record of R bytes per conference.
inline std::string ConferenceFile(const std::vector<ConferenceRecord>& recs, int recordLength = 500) {
  std::string f = Le16(recordLength);
  for (const ConferenceRecord& c : recs) f += c.Bytes(size_t(recordLength));
  return f;
}

// "qlconf.sec": per conference the required level and the open-to-all flag.
inline std::string SecurityFile(const std::vector<std::pair<int, int>>& levels) {
  std::string f;
  for (auto [level, open] : levels) f += Le16(level) + Le16(open);
  return f;
}

// ---- message base (message file of 128-byte blocks and its .NDX) ------------------------------

inline std::string BaseHeaderBlock(int32_t high, int32_t low, int32_t active, std::string fourth = "\x01\x02\x03\x04",
                                   std::string status = "      ", char rest = '\x3C') {
  std::string b(128, rest);
  Put(b, 0, Mbf(high));
  Put(b, 4, Mbf(low));
  Put(b, 8, Mbf(active));
  Put(b, 12, Field(fourth, 4, '\0'));
  Put(b, 16, Field(status, 6));
  return b;
}

struct StoredHeader {
  char status = ' ';
  int32_t number = 0, reference = 0;
  int blocks = 1;  // the header block included
  std::string date = "12-22-26", time = "12:00", to = "ALL", from = "SYSOP", subject = "Subject";
  bool active = true, echoed = false;

  std::string Bytes() const {
    std::string b(128, ' ');
    b[0] = status;
    Put(b, 1, Mbf(number));
    Put(b, 5, Mbf(reference));
    b[9] = char(blocks);
    Put(b, 10, Field(date, 8));
    Put(b, 18, Field(time, 5));
    Put(b, 23, Field(to, 25));
    Put(b, 58, Field(from, 25));
    Put(b, 83, Field(subject, 25));
    b[120] = active ? '\xE1' : '\xE2';
    b[121] = echoed ? 'E' : ' ';
    return b;
  }
};

// A message base: messages numbered low, low + 1, ...; an index value 0 or
// negative for a missing (or deleted) number.
struct MessageBaseFiles {
  int32_t low = 1;
  std::string fourth = "\x01\x02\x03\x04";
  std::vector<std::pair<StoredHeader, std::string>> messages;  // header (number, blocks filled in), text blocks
  std::map<int32_t, int32_t> indexOverride;                    // number -> stored index value

  // Adds the next message (number high + 1); its text given as lines.
  int32_t Add(StoredHeader h, const std::vector<std::string>& lines) {
    const std::string text = TextBlocks(lines);
    h.number = low + int32_t(messages.size());
    h.blocks = int(text.size() / 128) + 1;
    messages.push_back({h, text});
    return h.number;
  }
  int32_t High() const { return low + int32_t(messages.size()) - 1; }
  // Header block number of message i (from 0).
  int32_t BlockOf(size_t i) const {
    int32_t b = 2;
    for (size_t k = 0; k < i; ++k) b += messages[k].first.blocks;
    return b;
  }
  std::string MessageFile() const {
    int32_t active = 0;
    for (auto& m : messages) active += indexOverride.count(m.first.number) ? 0 : 1;
    std::string f = BaseHeaderBlock(messages.empty() ? 0 : High(), low, active, fourth);
    for (auto& [h, text] : messages) f += h.Bytes() + text;
    return f;
  }
  std::string Index() const {
    std::string f;
    for (size_t i = 0; i < messages.size(); ++i) {
      auto it = indexOverride.find(messages[i].first.number);
      f += Mbf(it == indexOverride.end() ? BlockOf(i) : it->second);
    }
    return f;
  }
};

// ---- QWK packet -------------------------------------------------------------------------------

// The 128-byte message header block of MESSAGES.DAT and of reply packets.
struct QwkHeader {
  char status = ' ';
  std::string number;  // bytes 1-7: a message number, or a conference number in a reply
  std::string date = "12-22-26", time = "12:00", to, from, subject, password, reference;
  int blocks = 1;
  int conference = 0;  // bytes 123-124
  char active = '\xE1';

  std::string Bytes() const {
    std::string b(128, ' ');
    b[0] = status;
    Put(b, 1, Field(number, 7));
    Put(b, 8, Field(date, 8));
    Put(b, 16, Field(time, 5));
    Put(b, 21, Field(to, 25));
    Put(b, 46, Field(from, 25));
    Put(b, 71, Field(subject, 25));
    Put(b, 96, Field(password, 12));
    Put(b, 108, Field(reference, 8));
    Put(b, 116, Field(std::to_string(blocks), 6));
    b[122] = active;
    Put(b, 123, Le16(conference));
    return b;
  }
};

// One 5-byte record of a QWK index (nnn.NDX, PERSONAL.NDX).
inline std::string QwkIndexRecord(int32_t block, int conference) { return Mbf(block) + char(conference & 0xFF); }

// A reply packet's message file: block 1 (the packet name), then each header and its text.
inline std::string ReplyMessageFile(std::string_view first,
                                    const std::vector<std::pair<QwkHeader, std::string>>& msgs) {
  std::string f = Field(first, 128);
  for (auto [h, text] : msgs) {
    text.resize((text.size() + 127) / 128 * 128, ' ');
    h.blocks = int(text.size() / 128) + 1;
    f += h.Bytes() + text;
  }
  return f;
}

// ---- door files -------------------------------------------------------------------------------

// QlnCrc.DAT: the values, 4 bytes each, least significant first.
inline std::string DupStore(const std::vector<uint32_t>& values) {
  std::string f;
  for (uint32_t v : values) f += Le32(v);
  return f;
}

// quilon.ptr and the network pointer file: record k the pointer of conference k - 1.
inline std::string PointerFile(const std::vector<int32_t>& pointers) {
  std::string f;
  for (int32_t p : pointers) f += Le32(p);
  return f;
}

// A number in signed-number text form: blank (or minus), digits, blank.
inline std::string SignedNumber(int64_t n) { return (n < 0 ? "-" : " ") + std::to_string(n < 0 ? -n : n) + " "; }

}  // namespace qln::fixture
