// crc32.h - the standard reflected CRC-32 (polynomial EDB88320) of message texts.
//
// Every stored message's text is checksummed (qlncrc2 reads the whole BBS, an
// import every reply), and zlib's table-driven CRC is several times slower
// than reading the bytes. Crc32 folds by carry-less multiplication where the
// processor has it: 256 bytes per step with the 512-bit form (AVX-512
// VPCLMULQDQ), 64 bytes per step with the 128-bit one (PCLMULQDQ). The values
// are the table's exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qln {

uint32_t Crc32(const void* data, size_t length);
inline uint32_t Crc32(std::string_view bytes) { return Crc32(bytes.data(), bytes.size()); }
// The same with the 512-bit form left out when wide is false, and through the
// table alone (the tests hold each way to the others).
uint32_t Crc32Width(const void* data, size_t length, bool wide);
uint32_t Crc32Table(const void* data, size_t length);

}  // namespace qln
