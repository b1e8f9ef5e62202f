// Tests of the shared number formats: MBF singles, CRC-32, number rules, day numbers.
#include <gtest/gtest.h>

#include "common/crc32.h"
#include "common/daynum.h"
#include "common/mbf.h"
#include "common/text.h"

namespace qln {
namespace {

// Pins the shared number and date conversions to listed values, so a changed rule shows up as a
// wrong number. The tests keep no shared state and can run in any order. MBF singles and day
// numbers are also converted there and back, which checks the two directions against each other.
// Singles are written here in stored order, low mantissa byte first and exponent byte last.
MbfSingle M(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {a, b, c, d}; }

TEST(Mbf, DecodesTheListedValues) {
  EXPECT_EQ(MbfToLong(M(0, 0, 0, 0)), 0);
  // Exponent byte 0x81 stands for 2^0 and each step doubles, so 0x88 gives 2^7 = 128. The top bit
  // of the third byte is the sign.
  EXPECT_EQ(MbfToLong(M(0, 0, 0, 0x81)), 1);
  EXPECT_EQ(MbfToLong(M(0, 0, 0x80, 0x81)), -1);
  EXPECT_EQ(MbfToLong(M(0, 0, 0, 0x82)), 2);
  EXPECT_EQ(MbfToLong(M(0, 0, 0, 0x88)), 128);
  // Input shorter than four bytes decodes to 0.
  const uint8_t three[3] = {0, 0, 0x81};
  EXPECT_EQ(MbfToLong(three, 3), 0);
  // -2^31 does not fit in 31 bits.
  EXPECT_EQ(MbfToLong(M(0, 0, 0x80, 0xA0)), 0);
  // 1.5 is cut toward zero.
  EXPECT_EQ(MbfToLong(M(0, 0, 0x40, 0x81)), 1);
}

TEST(Mbf, EncodesTheListedValues) {
  EXPECT_EQ(LongToMbf(1), M(0, 0, 0, 0x81));
  // 1234 lies between 2^10 and 2^11, so its exponent byte is 0x81 + 10 = 0x8B.
  EXPECT_EQ(LongToMbf(1234), M(0x00, 0x40, 0x1A, 0x8B));
  EXPECT_EQ(LongToMbf(100000), M(0x00, 0x50, 0x43, 0x91));
  // A single holds 24 significant bits; 2^24 + 1 needs 25 and loses its last one.
  EXPECT_EQ(LongToMbf(16777217), LongToMbf(16777216));
  EXPECT_EQ(LongToMbf(0), M(0, 0, 0, 0));
  EXPECT_EQ(LongToMbf(-1), M(0, 0, 0x80, 0x81));
}

TEST(Mbf, RoundTripsWholeNumbersBelow2To24) {
  for (int32_t v : {1, 2, 3, 127, 128, 255, 4096, 32767, 65535, 1 << 23, (1 << 24) - 1, -5, -70000})
    EXPECT_EQ(MbfToLong(LongToMbf(v)), v) << v;
}

TEST(Crc32, StandardValues) {
  EXPECT_EQ(Crc32(""), 0u);
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
}

TEST(NumberRule, Cases) {
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {
      {"", 0},          {"   ", 0},       {"  42abc", 42}, {"-7", -7},   {"+9", 9},  {"&H3E8", 0x3E8},
      {"&h2f8", 0x2F8}, {"  &H1F", 0x1F}, {"x12", 0},      {" 12X", 12}, {"3 4", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseNumber(c.text), c.value) << c.text;
  // Values beyond 16 bits wrap instead of clamping: 70000 becomes 4464.
  EXPECT_EQ(ParseNumber16("70000"), int16_t(70000 - 65536));
}

TEST(SignedNumberText, Forms) {
  EXPECT_EQ(SignedText(3), " 3");
  EXPECT_EQ(SignedText(0), " 0");
  EXPECT_EQ(SignedText(-3), "-3");
  EXPECT_EQ(SignedTextBlank(3), " 3 ");
  EXPECT_EQ(RightAlign("  12", 5), "   12");
  EXPECT_EQ(RightAlign("123456", 3), "123456");
}

TEST(DayNumber, RangeAndKnownDays) {
  EXPECT_EQ(DateToDayNumber("01-01-80"), 1);
  // Twenty years of 365 days plus 5 leap days make 7305, and counting starts at 1.
  EXPECT_EQ(DateToDayNumber("01-01-2000"), 7306);
  EXPECT_EQ(DateToDayNumber("01-01-1900"), -29219);
  EXPECT_EQ(DateToDayNumber("11-17-2065"), 31368);
  EXPECT_EQ(DateToDayNumber("13-01-80"), kInvalidDayNumber);
  EXPECT_EQ(DateToDayNumber("00-10-80"), kInvalidDayNumber);
  EXPECT_EQ(DateToDayNumber("garbage"), kInvalidDayNumber);
  EXPECT_EQ(DayNumberToDate(1), "01-01-1980");
  EXPECT_EQ(DayNumberToDate(7306), "01-01-2000");
  EXPECT_EQ(DayNumberToDate(-29219), "01-01-1900");
  EXPECT_EQ(DayNumberToDate(31368), "11-17-2065");
  EXPECT_EQ(DayNumberToDate(31369), "%%%%%%%%%%");
  EXPECT_EQ(DayNumberToDate(-29220), "%%%%%%%%%%");
  for (int d = -29219; d <= 31368; d += 97) EXPECT_EQ(DateToDayNumber(DayNumberToDate(d)), d);
}

TEST(FullDates, TwoDigitYearsBelow80AreThisCentury) {
  EXPECT_EQ(FullDateFromYymmdd("261222"), 20261222);
  EXPECT_EQ(FullDateFromYymmdd("810601"), 19810601);
  // As bare six-digit text these two would sort the other way round.
  EXPECT_LT(FullDateFromYymmdd("991231"), FullDateFromYymmdd("000101"));
  EXPECT_EQ(FullDateFromMmddyy("12-01-92"), 19921201);
  EXPECT_EQ(FullDateFromMmddyy("1x-01-92"), -1);
}

}  // namespace
}  // namespace qln
