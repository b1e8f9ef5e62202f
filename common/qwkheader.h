// qwkheader.h - QwkHeader: the 128-byte message header block of QWK and REP packets.
//
// The one codec of the block: the download writes it, the reply import reads
// it, the tests build packets with it. Text fields are kept as they stand in
// the block (blank padded); the number fields are decimal text, read by the
// number rule.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qln {

constexpr int kQwkBlockSize = 128;

struct QwkHeader {
  char Status = ' ';
  std::string NumberField;     // offset 1, 7: the message number (a reply: its conference)
  std::string Date;            // offset 8, 8: MM-DD-YY
  std::string Time;            // offset 16, 5: HH:MM
  std::string To;              // offset 21, 25
  std::string From;            // offset 46, 25
  std::string Subject;         // offset 71, 25
  std::string Password;        // offset 96, 12
  std::string ReferenceField;  // offset 108, 8
  std::string BlocksField;     // offset 116, 6: blocks of the message, this one included
  uint16_t Conference = 0;     // offset 123, 16 bits, low byte first

  int64_t NumberValue() const;     // the number field by the number rule
  int32_t ReferenceValue() const;  // the reference when above 0, else 0
  int64_t BlocksValue() const;     // the block count; 0 when not a number
};

// The same fields as views into bytes held elsewhere: what the download
// encodes for every message, without copying a field into a string first.
struct QwkHeaderView {
  char Status = ' ';
  std::string_view NumberField, Date, Time, To, From, Subject, Password, ReferenceField, BlocksField;
  uint16_t Conference = 0;
};

// Decodes a block (at least 128 bytes; a shorter one decodes as blanks).
QwkHeader QwkHeaderDecode(std::string_view block);
// Writes the 128 bytes at out: blanks, the fields cut to their widths, E1 at 122.
void QwkHeaderEncodeInto(const QwkHeaderView& h, char* out);
void QwkHeaderEncodeInto(const QwkHeader& h, char* out);
std::string QwkHeaderEncode(const QwkHeader& h);

}  // namespace qln
