#pragma once
// The simulated time span: the dates written in "[model_time]" and what
// makes them dates.

#include <cstdint>
#include <string>

#include "framework/calendar.h"

struct ModelDate {
    int64_t hour = 0;
    int64_t day = 0;
    int64_t month = 0;
    int64_t year = 0;
};

// The earliest and latest year and hour the set-up accepts: dated grid names
// carry four-digit years, and the date key orders hours 0 to 24 only. Years
// 0 to 999 as written gain 1900 (two-digit years 95 mean 1995).
constexpr int64_t MinModelYear = 1000;
constexpr int64_t MaxModelYear = 9999;
constexpr int64_t MaxModelHour = 24;

// The year as the run counts it: 0 to 999 gain 1900, others stay.
constexpr int64_t FullModelYear(int64_t year) { return year >= 0 && year <= 999 ? year + 1900 : year; }

// Which of the date's four values makes it no date of the calendar (0 hour,
// 1 day, 2 month, 3 year) and why, in words; -1 when it is a date. The year
// is taken as FullModelYear gives it; a day must exist in its month of that
// year (29 February only in leap years).
int ModelDateFault(const ModelDate& date, std::string* why);
