#pragma once
// Calendar arithmetic shared by every date the model compares or steps.

#include <cstdint>

// Gregorian leap year: every fourth year, but not the full centuries that 400
// does not divide.
constexpr bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days of `month` (1 to 12) in `year`; a month outside 1 to 12 has none.
constexpr int DaysInMonth(int64_t year, int64_t month) {
    constexpr int days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    if (month == 2) return IsLeapYear(year) ? 29 : 28;
    return days[month];
}

// Days of `month` in a year of 365 days (February of 28), the year by which
// the day-of-year keys of rule tables and the sun's course are counted.
constexpr int DaysInCommonYearMonth(int64_t month) { return DaysInMonth(1, month); }

// Day of the year of `day` in `month` in a year of 365 days (a month past 12
// counts after all twelve).
constexpr int CommonYearDayOfYear(int64_t month, int64_t day) {
    int64_t d = day;
    for (int64_t m = 1; m < month && m <= 12; ++m) d += DaysInCommonYearMonth(m);
    return static_cast<int>(d);
}

// Days from 1 March of year 0 to the date in the proleptic Gregorian
// calendar (day 0 is a Wednesday; 1 January 1970 is day 719468).
constexpr int64_t DaysFromMarchOfYearZero(int64_t year, int64_t month, int64_t day) {
    const int64_t y = month <= 2 ? year - 1 : year;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yearOfEra = y - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra;
}

// Days from 1 January 1970 to the date.
constexpr int64_t DaysFrom1970(int64_t year, int64_t month, int64_t day) {
    return DaysFromMarchOfYearZero(year, month, day) - 719468;
}

static_assert(DaysFrom1970(1970, 1, 1) == 0);
static_assert(DaysFrom1970(2000, 3, 1) - DaysFrom1970(2000, 2, 28) == 2);
static_assert(DaysFrom1970(1900, 3, 1) - DaysFrom1970(1900, 2, 28) == 1);
static_assert(DaysInMonth(2024, 2) == 29 && DaysInMonth(2100, 2) == 28 && DaysInMonth(2000, 2) == 29);
static_assert(CommonYearDayOfYear(12, 31) == 365 && CommonYearDayOfYear(3, 1) == 60);
