// qwkheader.cpp - QwkHeader: decoding and encoding the packet's message header block.
#include "common/qwkheader.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "common/text.h"

namespace qln {

namespace {

// Where each text field lies in the block, in the order of both tables below.
struct QwkSpan {
  size_t offset, width;
};
constexpr QwkSpan kQwkSpans[] = {{1, 7}, {8, 8}, {16, 5}, {21, 25}, {46, 25}, {71, 25}, {96, 12}, {108, 8}, {116, 6}};
constexpr std::string QwkHeader::*kQwkFields[] = {
    &QwkHeader::NumberField, &QwkHeader::Date,           &QwkHeader::Time,
    &QwkHeader::To,          &QwkHeader::From,           &QwkHeader::Subject,
    &QwkHeader::Password,    &QwkHeader::ReferenceField, &QwkHeader::BlocksField,
};
constexpr std::string_view QwkHeaderView::*kQwkViews[] = {
    &QwkHeaderView::NumberField, &QwkHeaderView::Date,           &QwkHeaderView::Time,
    &QwkHeaderView::To,          &QwkHeaderView::From,           &QwkHeaderView::Subject,
    &QwkHeaderView::Password,    &QwkHeaderView::ReferenceField, &QwkHeaderView::BlocksField,
};
static_assert(std::size(kQwkSpans) == std::size(kQwkFields) && std::size(kQwkSpans) == std::size(kQwkViews));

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
  for (size_t i = 0; i < std::size(kQwkSpans); ++i)
    h.*kQwkFields[i] = whole.substr(kQwkSpans[i].offset, kQwkSpans[i].width);
  h.Conference = GetU16(whole.data() + kConferenceOffset);
  return h;
}

// Blanks first, then each field cut to its width.
void QwkHeaderEncodeInto(const QwkHeaderView& h, char* out) {
  std::memset(out, ' ', kQwkBlockSize);
  out[0] = h.Status;
  for (size_t i = 0; i < std::size(kQwkSpans); ++i) {
    const std::string_view v = h.*kQwkViews[i];
    // A blank-padded field of the block, not a C string; an empty view may
    // have no data pointer at all, which memcpy must not be given.
    if (v.empty()) continue;
    std::memcpy(out + kQwkSpans[i].offset, v.data(),  // NOLINT(bugprone-not-null-terminated-result)
                std::min(kQwkSpans[i].width, v.size()));
  }
  out[kActiveOffset] = '\xE1';
  PutU16(out + kConferenceOffset, h.Conference);
}

// Through views of its strings.
void QwkHeaderEncodeInto(const QwkHeader& h, char* out) {
  QwkHeaderView v;
  v.Status = h.Status;
  for (size_t i = 0; i < std::size(kQwkSpans); ++i) v.*kQwkViews[i] = h.*kQwkFields[i];
  v.Conference = h.Conference;
  QwkHeaderEncodeInto(v, out);
}

std::string QwkHeaderEncode(const QwkHeader& h) {
  std::string block(kQwkBlockSize, ' ');
  QwkHeaderEncodeInto(h, block.data());
  return block;
}

}  // namespace qln
