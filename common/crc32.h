// crc32.h - the standard reflected CRC-32 (polynomial EDB88320) of message texts.
#pragma once

#include <cstdint>
#include <string_view>

namespace qln {

uint32_t Crc32(const void* data, size_t length);
inline uint32_t Crc32(std::string_view bytes) { return Crc32(bytes.data(), bytes.size()); }

}  // namespace qln
