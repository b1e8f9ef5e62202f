// crcfold.h - CrcFold32: the same CRC-32 as common/crc32.h, computed by carry-less
// multiplication (folding 64 bytes per step) where the processor has it.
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
inline uint32_t CrcFold32(std::string_view bytes) { return CrcFold32(bytes.data(), bytes.size()); }

}  // namespace qln
