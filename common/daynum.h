// daynum.h - day numbers (1 January 1980 = day 1) and date texts.
//
// The BBS's calendar takes every year divisible by 4 as a leap year (2000
// included). Dates in the BBS's files use two-digit years; where the system
// decides by date, two-digit years below 80 count as 20xx.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qln {

constexpr int16_t kInvalidDayNumber = -32768;

// "MM-DD-YY" (19YY) or "MM-DD-YYYY" (1900-2065) to a day number; -32768 when
// the text is not a valid date (month 1-12, day 1-31).
int32_t DateToDayNumber(std::string_view text);
// A day number to "MM-DD-YYYY" for -29219 (1 Jan 1900) to 31368 (17 Nov 2065),
// else ten "%" characters.
std::string DayNumberToDate(int32_t day);
// Day number of a full date.
int32_t DayNumberOf(int year, int month, int day);

// Two-digit year to a full year: below 80 is 20xx, else 19xx.
int FullYear(int twoDigitYear);
// A YYMMDD text (six digits) as a sortable full date yyyymmdd; -1 when not digits.
int64_t FullDateFromYymmdd(std::string_view yymmdd);
// An MM-DD-YY text as a sortable full date yyyymmdd; -1 when not a date.
int64_t FullDateFromMmddyy(std::string_view mmddyy);

}  // namespace qln
