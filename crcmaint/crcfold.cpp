// crcfold.cpp - CrcFold32: folding by carry-less multiplication, then a Barrett reduction.
#include "crcmaint/crcfold.h"

#include <zlib.h>

#include "common/crc32.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qln {

#if defined(__x86_64__)
namespace {

#define QLN_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

QLN_FOLD_TARGET inline __m128i Load(const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); }

// One 128-bit lane folded over the next 16 bytes.
QLN_FOLD_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// The CRC register (not inverted at either end) after n bytes; n >= 64 and a multiple of 16.
// The constants are x^k mod P for the reflected polynomial EDB88320: k1/k2 fold 512 bits,
// k3/k4 fold 128 bits, k5 reduces 64 to 32, then P and u = x^64 / P for the Barrett step.
QLN_FOLD_TARGET uint32_t FoldRegister(const uint8_t* p, size_t n, uint32_t reg) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i low32 = _mm_set_epi32(0, -1, 0, -1);

  __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(int(reg)));
  __m128i x2 = Load(p + 16), x3 = Load(p + 32), x4 = Load(p + 48);
  p += 64;
  n -= 64;
  for (; n >= 64; p += 64, n -= 64) {
    x1 = Fold(x1, k1k2, Load(p));
    x2 = Fold(x2, k1k2, Load(p + 16));
    x3 = Fold(x3, k1k2, Load(p + 32));
    x4 = Fold(x4, k1k2, Load(p + 48));
  }
  x1 = Fold(x1, k3k4, x2);
  x1 = Fold(x1, k3k4, x3);
  x1 = Fold(x1, k3k4, x4);
  for (; n >= 16; p += 16, n -= 16) x1 = Fold(x1, k3k4, Load(p));

  // 128 bits to 64, 64 to 32.
  __m128i x = _mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x10), _mm_srli_si128(x1, 8));
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00), _mm_srli_si128(x, 4));
  // Barrett reduction to the 32-bit remainder.
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
  return uint32_t(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

bool HaveCarrylessMultiply() {
  static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return have;
}

}  // namespace
#endif

// The folded part in whole 16-byte steps, the rest through the table.
uint32_t CrcFold32(const void* data, size_t length) {
#if defined(__x86_64__)
  if (length >= 64 && HaveCarrylessMultiply()) {
    const size_t folded = length & ~size_t(15);
    auto* p = static_cast<const uint8_t*>(data);
    const uint32_t crc = ~FoldRegister(p, folded, ~uint32_t(0));
    return uint32_t(crc32(crc, p + folded, uInt(length - folded)));
  }
#endif
  return Crc32(data, length);
}

}  // namespace qln
