// mbf.cpp - MbfSingle conversions.
#include "common/mbf.h"

#include <cstdlib>

namespace qln {

// Mantissa with its implied top bit, shifted by exponent - 152.
int32_t MbfToLong(const uint8_t* f, size_t length) {
  if (length != 4) return 0;
  const int e = f[3];
  if (e == 0) return 0;
  const bool negative = (f[2] & 0x80) != 0;
  const uint64_t mantissa = (uint64_t(f[2] | 0x80) << 16) | (uint64_t(f[1]) << 8) | f[0];
  const int shift = e - 152;
  uint64_t magnitude;
  if (shift >= 0) {
    if (shift > 8) return 0;  // 2^31 or more
    magnitude = mantissa << shift;
  } else {
    magnitude = (-shift >= 24) ? 0 : (mantissa >> -shift);
  }
  if (magnitude > 0x7FFFFFFFull) return 0;
  return negative ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
}

// Normalise the magnitude so that its top bit is bit 23, then store the sign there.
MbfSingle LongToMbf(int32_t value) {
  if (value == 0) return {0, 0, 0, 0};
  const bool negative = value < 0;
  uint64_t m = negative ? uint64_t(-int64_t(value)) : uint64_t(value);
  int exponent = 152;
  while (m >= (1u << 24)) {
    m >>= 1;
    ++exponent;
  }
  while (m < (1u << 23)) {
    m <<= 1;
    --exponent;
  }
  uint8_t b2 = static_cast<uint8_t>((m >> 16) & 0x7F);
  if (negative) b2 |= 0x80;
  return {static_cast<uint8_t>(m & 0xFF), static_cast<uint8_t>((m >> 8) & 0xFF), b2, static_cast<uint8_t>(exponent)};
}

}  // namespace qln
