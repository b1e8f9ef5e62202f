// crcfold.h - CrcFold32: the same CRC-32 as common/crc32.h, computed by carry-less
// multiplication where the processor has it: 256 bytes per step with the 512-bit
// form (AVX-512 VPCLMULQDQ), 64 bytes per step with the 128-bit one.
//
// qlncrc2 checksums every stored message of the BBS; the table-driven CRC is
// several times slower than reading the files, so the rebuild uses this one.
// The values are those of Crc32 exactly; other processors fall back to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qln {

uint32_t CrcFold32(const void* data, size_t length);
// The same with the 512-bit form left out when wide is false (the tests check both).
uint32_t CrcFold32Width(const void* data, size_t length, bool wide);
inline uint32_t CrcFold32(std::string_view bytes) { return CrcFold32(bytes.data(), bytes.size()); }

}  // namespace qln
