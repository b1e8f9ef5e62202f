// The folded CRC-32 gives the table-driven values for every length and alignment.
#include "common/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace qln {
namespace {

TEST(Crc32Test, EveryWayGivesTheTablesValueForEveryLengthAndOffset) {
  std::mt19937 rng(3);
  std::string data(40000, '\0');
  for (char& c : data) c = char(rng());
  for (bool wide : {true, false}) {
    // Past 1,024 bytes the 512-bit form has made several steps and leaves every kind of rest.
    for (size_t length = 0; length <= 1100; ++length)
      for (size_t offset : {0u, 1u, 7u, 13u})
        ASSERT_EQ(Crc32Width(data.data() + offset, length, wide), Crc32Table(data.data() + offset, length))
            << length << " at " << offset << (wide ? " wide" : " narrow");
    for (size_t length : {32512u, 32513u, 39999u})
      EXPECT_EQ(Crc32Width(data.data(), length, wide), Crc32Table(data.data(), length)) << length;
  }
  EXPECT_EQ(Crc32(std::string(128, ' ')), Crc32Table(std::string(128, ' ').data(), 128));
  EXPECT_EQ(Crc32(std::string("123456789")), 0xCBF43926u);
  EXPECT_EQ(Crc32Table("123456789", 9), 0xCBF43926u);
}

}  // namespace
}  // namespace qln
