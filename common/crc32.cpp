// crc32.cpp - Crc32: folding by carry-less multiplication (128 or 512 bits at a
// time), then a Barrett reduction; zlib's table where the processor has neither.
#include "common/crc32.h"

#include <zlib.h>

#include <algorithm>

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

// The register after the 64 bytes held in x1..x4 (the register already folded into
// x1) and the n bytes at p; n is a multiple of 16. The constants are x^k mod P for the
// reflected polynomial EDB88320: k1/k2 fold 512 bits, k3/k4 fold 128 bits, k5 reduces
// 64 to 32, then P and u = x^64 / P for the Barrett step.
QLN_FOLD_TARGET uint32_t FoldLanes(__m128i x1, __m128i x2, __m128i x3, __m128i x4, const uint8_t* p, size_t n) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i low32 = _mm_set_epi32(0, -1, 0, -1);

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

// The CRC register (not inverted at either end) after n bytes; n >= 64 and a multiple of 16.
QLN_FOLD_TARGET uint32_t FoldRegister(const uint8_t* p, size_t n, uint32_t reg) {
  return FoldLanes(_mm_xor_si128(Load(p), _mm_cvtsi32_si128(int(reg))), Load(p + 16), Load(p + 32), Load(p + 48),
                   p + 64, n - 64);
}

#define QLN_WIDE_TARGET __attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1")))

QLN_WIDE_TARGET inline __m512i WideLoad(const uint8_t* q) { return _mm512_loadu_si512(q); }

// Four 128-bit lanes at once folded over the next 64 bytes.
QLN_WIDE_TARGET inline __m512i WideFold(__m512i x, __m512i k, __m512i next) {
  const __m512i lo = _mm512_clmulepi64_epi128(x, k, 0x00);
  const __m512i hi = _mm512_clmulepi64_epi128(x, k, 0x11);
  return _mm512_ternarylogic_epi64(lo, hi, next, 0x96);  // lo ^ hi ^ next
}

// The same register in 256-byte steps, sixteen lanes at once; n >= 256 and a multiple of 16.
// The steps' constants fold 2048 bits; the four registers end folded into one by 512 bits
// (k1/k2), whose lanes the 128-bit code takes over.
QLN_WIDE_TARGET uint32_t WideFoldRegister(const uint8_t* p, size_t n, uint32_t reg) {
  const __m512i k2048 = _mm512_set4_epi64(0x01322d1430, 0x011542778a, 0x01322d1430, 0x011542778a);
  const __m512i k512 = _mm512_set4_epi64(0x01c6e41596, 0x0154442bd4, 0x01c6e41596, 0x0154442bd4);
  __m512i z0 = _mm512_xor_si512(WideLoad(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(int(reg))));
  __m512i z1 = WideLoad(p + 64), z2 = WideLoad(p + 128), z3 = WideLoad(p + 192);
  p += 256;
  n -= 256;
  for (; n >= 256; p += 256, n -= 256) {
    z0 = WideFold(z0, k2048, WideLoad(p));
    z1 = WideFold(z1, k2048, WideLoad(p + 64));
    z2 = WideFold(z2, k2048, WideLoad(p + 128));
    z3 = WideFold(z3, k2048, WideLoad(p + 192));
  }
  z1 = WideFold(z0, k512, z1);
  z2 = WideFold(z1, k512, z2);
  z3 = WideFold(z2, k512, z3);
  __m128i lanes[4];
  _mm512_storeu_si512(lanes, z3);
  return FoldLanes(lanes[0], lanes[1], lanes[2], lanes[3], p, n);
}

bool HaveWideCarrylessMultiply() {
  static const bool have =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("vpclmulqdq");
  return have;
}

bool HaveCarrylessMultiply() {
  static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return have;
}

}  // namespace
#endif

// zlib's table-driven CRC (register preset and final XOR FFFFFFFF), any length.
uint32_t Crc32Table(const void* data, size_t length) {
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

// The folded part in whole 16-byte steps, the rest through the table.
uint32_t Crc32Width(const void* data, size_t length, bool wide) {
#if defined(__x86_64__)
  if (length >= 64 && HaveCarrylessMultiply()) {
    const size_t folded = length & ~size_t(15);
    auto* p = static_cast<const uint8_t*>(data);
    const uint32_t reg = wide && folded >= 256 && HaveWideCarrylessMultiply() ? WideFoldRegister(p, folded, ~0u)
                                                                              : FoldRegister(p, folded, ~0u);
    return uint32_t(crc32(~reg, p + folded, uInt(length - folded)));
  }
#else
  (void)wide;
#endif
  return Crc32Table(data, length);
}

// The widest folding the processor has.
uint32_t Crc32(const void* data, size_t length) { return Crc32Width(data, length, true); }

}  // namespace qln
