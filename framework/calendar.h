#pragma once
// Calendar arithmetic shared by every date the model compares or steps.

#include <cstdint>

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
