// daynum.cpp - day-number conversions of the BBS's calendar.
#include "common/daynum.h"

#include <cstdio>

namespace qln {

namespace {

// February has 28 here; the loops over this table add the leap day themselves.
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// There is no century exception, so 1900 counts as leap; DaysBeforeYear must follow the same rule.
bool IsLeap(int year) { return year % 4 == 0; }

// Days from 1 Jan 1900 (= 0) to 1 Jan of the year.
int32_t DaysBeforeYear(int year) {
  const int y = year - 1900;
  // (y + 3) / 4 counts the leap years already past: 0 for 1900, 1 for 1901 to 1904, 2 for 1905.
  return y * 365 + (y + 3) / 4;
}

// On failure *out is left untouched.
bool Digits(std::string_view t, size_t from, size_t n, int* out) {
  if (from + n > t.size()) return false;
  int v = 0;
  for (size_t i = from; i < from + n; ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    v = v * 10 + (t[i] - '0');
  }
  *out = v;
  return true;
}

}  // namespace

// The month must be at most 12, since it indexes kMonthDays. For 1 Jan 1980 the sum is 29220,
// which gives day 1.
int32_t DayNumberOf(int year, int month, int day) {
  int32_t d = DaysBeforeYear(year);
  for (int m = 1; m < month; ++m) d += kMonthDays[m - 1] + ((m == 2 && IsLeap(year)) ? 1 : 0);
  d += day - 1;
  // 1 Jan 1900 is day -29219.
  return d - 29219;
}

int32_t DateToDayNumber(std::string_view t) {
  int mm, dd, yy;
  if (t.size() < 8 || t[2] != '-' || t[5] != '-') return kInvalidDayNumber;
  if (!Digits(t, 0, 2, &mm) || !Digits(t, 3, 2, &dd)) return kInvalidDayNumber;
  int year;
  // Four digits are tried first, or "01-01-1995" would be read as the year 1919.
  if (t.size() >= 10 && Digits(t, 6, 4, &yy)) {
    year = yy;
    if (year < 1900 || year > 2065) return kInvalidDayNumber;
  } else if (Digits(t, 6, 2, &yy)) {
    year = 1900 + yy;
  } else {
    return kInvalidDayNumber;
  }
  if (mm < 1 || mm > 12 || dd < 1 || dd > 31) return kInvalidDayNumber;
  return DayNumberOf(year, mm, dd);
}

std::string DayNumberToDate(int32_t day) {
  // Day 31368 is 11-17-2065; a number out of range gives ten percent signs, as wide as a date.
  if (day < -29219 || day > 31368) return std::string(10, '%');
  int32_t rest = day + 29219;  // days since 1 Jan 1900
  int year = 1900;
  while (true) {
    const int len = IsLeap(year) ? 366 : 365;
    if (rest < len) break;
    rest -= len;
    ++year;
  }
  int month = 1;
  while (true) {
    const int len = kMonthDays[month - 1] + ((month == 2 && IsLeap(year)) ? 1 : 0);
    if (rest < len) break;
    rest -= len;
    ++month;
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", month, int(rest + 1), year);
  return buf;
}

// 79 gives 2079 and 80 gives 1980, whereas DateToDayNumber puts every two-digit year in the 1900s.
int FullYear(int yy) { return yy < 80 ? 2000 + yy : 1900 + yy; }

// "950131" gives 19950131, so results compare in date order.
int64_t FullDateFromYymmdd(std::string_view t) {
  int yy, mm, dd;
  if (!Digits(t, 0, 2, &yy) || !Digits(t, 2, 2, &mm) || !Digits(t, 4, 2, &dd)) return -1;
  return int64_t(FullYear(yy)) * 10000 + mm * 100 + dd;
}

// The separators can be any characters.
int64_t FullDateFromMmddyy(std::string_view t) {
  int yy, mm, dd;
  if (t.size() < 8 || !Digits(t, 0, 2, &mm) || !Digits(t, 3, 2, &dd) || !Digits(t, 6, 2, &yy)) return -1;
  return int64_t(FullYear(yy)) * 10000 + mm * 100 + dd;
}

}  // namespace qln
