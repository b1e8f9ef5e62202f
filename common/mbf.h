// mbf.h - MbfSingle: the 4-byte Microsoft Binary Format single of the BBS files.
//
// Message numbers, block numbers, base header counters, user-record pointers
// and QWK index entries are stored as MBF singles that hold whole numbers.
// Byte 3 is the exponent (bias 128, 0 = value 0); bytes 0-2 the mantissa, low
// byte first, with the sign in bit 7 of byte 2 and the top bit implied.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace qln {

using MbfSingle = std::array<uint8_t, 4>;

// Decodes a field; a field not exactly 4 bytes long, or a value that does not
// fit in 31 bits, gives 0. Fractions are cut toward zero.
int32_t MbfToLong(const uint8_t* field, size_t length);
inline int32_t MbfToLong(const MbfSingle& m) { return MbfToLong(m.data(), 4); }
inline int32_t MbfToLong(std::string_view field) {
  return MbfToLong(reinterpret_cast<const uint8_t*>(field.data()), field.size());
}

// Encodes a whole number; bits below the 24-bit mantissa are dropped (no rounding).
MbfSingle LongToMbf(int32_t value);

// Writes the encoding into 4 bytes at dst.
inline void PutMbf(void* dst, int32_t value) {
  MbfSingle m = LongToMbf(value);
  auto* d = static_cast<uint8_t*>(dst);
  d[0] = m[0];
  d[1] = m[1];
  d[2] = m[2];
  d[3] = m[3];
}

}  // namespace qln
