// crc32.cpp - CRC-32 through zlib (register preset and final XOR FFFFFFFF).
#include "common/crc32.h"

#include <zlib.h>

#include <algorithm>

namespace qln {

uint32_t Crc32(const void* data, size_t length) {
  uLong crc = crc32(0L, Z_NULL, 0);
  auto* p = static_cast<const Bytef*>(data);
  while (length > 0) {
    const uInt n = static_cast<uInt>(std::min<size_t>(length, 1u << 30));
    crc = crc32(crc, p, n);
    p += n;
    length -= n;
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace qln
