// qwkheader.cpp - QwkHeader: decoding and encoding the packet's message header block.
#include "common/qwkheader.h"

#include <algorithm>
#include <cstring>

#include "common/text.h"

namespace qln {

namespace {

// Where each text field lies in the block.
struct QwkField {
  std::string QwkHeader::*field;
  size_t offset, width;
};

constexpr QwkField kQwkFields[] = {
    {&QwkHeader::NumberField, 1, 7},   {&QwkHeader::Date, 8, 8},
    {&QwkHeader::Time, 16, 5},         {&QwkHeader::To, 21, 25},
    {&QwkHeader::From, 46, 25},        {&QwkHeader::Subject, 71, 25},
    {&QwkHeader::Password, 96, 12},    {&QwkHeader::ReferenceField, 108, 8},
    {&QwkHeader::BlocksField, 116, 6},
};

constexpr size_t kActiveOffset = 122;
constexpr size_t kConferenceOffset = 123;

}  // namespace

int64_t QwkHeader::NumberValue() const { return ParseNumber(NumberField); }

int32_t QwkHeader::ReferenceValue() const {
  const int32_t ref = ParseNumber32(ReferenceField);
  return ref > 0 ? ref : 0;
}

int64_t QwkHeader::BlocksValue() const { return ParseNumber(BlocksField); }

// The fields as they stand.
QwkHeader QwkHeaderDecode(std::string_view block) {
  std::string whole(block.substr(0, kQwkBlockSize));
  whole.resize(kQwkBlockSize, ' ');
  QwkHeader h;
  h.Status = whole[0];
  for (const QwkField& f : kQwkFields) h.*f.field = whole.substr(f.offset, f.width);
  h.Conference = GetU16(whole.data() + kConferenceOffset);
  return h;
}

// Blanks first, then each field cut to its width.
void QwkHeaderEncodeInto(const QwkHeader& h, char* out) {
  std::memset(out, ' ', kQwkBlockSize);
  out[0] = h.Status;
  for (const QwkField& f : kQwkFields) {
    const std::string& v = h.*f.field;
    // A blank-padded field of the block, not a C string.
    std::memcpy(out + f.offset, v.data(), std::min(f.width, v.size()));  // NOLINT(bugprone-not-null-terminated-result)
  }
  out[kActiveOffset] = '\xE1';
  PutU16(out + kConferenceOffset, h.Conference);
}

std::string QwkHeaderEncode(const QwkHeader& h) {
  std::string block(kQwkBlockSize, ' ');
  QwkHeaderEncodeInto(h, block.data());
  return block;
}

}  // namespace qln
