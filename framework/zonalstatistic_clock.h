#pragma once
// Where the rows of a statistic fall on the calendar. A row closes an
// interval of `interval` steps; intervals are laid end to end from one fixed
// day end, so that every run, whatever step it starts with, closes them at
// the same moments: a daily statistic of hourly steps closes its rows at the
// end of each day, a weekly one of daily steps on Sundays.

#include <cstdint>

#include "framework/calendar.h"

// Days from 1 January 1970 to Monday 1 January 2001, the day whose start
// (the end of the day before) begins the first interval.
constexpr int64_t StatisticsEpochDay = DaysFrom1970(2001, 1, 1);

// Minutes from the start of the epoch day to the end of the step dated
// (year, month, day, hour): the hour of the date plus the whole hours of the
// model's time shift, so that a step ends its day where
// hour + shift hours = 24, as the write codes count days.
constexpr int64_t StatisticsClockMinute(int64_t year, int64_t month, int64_t day, int64_t hour,
                                        int64_t shiftHours) {
    return (DaysFrom1970(year, month, day) - StatisticsEpochDay) * 1440 + (hour + shiftHours) * 60;
}

// Position, 1 to `interval`, of the step of `stepMinutes` that ends at
// `endMinute` (StatisticsClockMinute) within its interval of `interval`
// steps: `interval` for the step that closes it. A step that begins in one
// interval and ends in the next (a step length that does not divide the
// interval's start) counts to the interval it ends in.
constexpr int StepPositionInInterval(int64_t endMinute, int64_t stepMinutes, int interval) {
    if (stepMinutes <= 0 || interval <= 1) return interval < 1 ? 1 : interval;
    const int64_t length = stepMinutes * interval;
    const int64_t into = ((endMinute % length) + length) % length;  // minutes since the interval began
    if (into == 0) return interval;
    const int64_t position = (into + stepMinutes - 1) / stepMinutes;
    return static_cast<int>(position < 1 ? 1 : position > interval ? interval : position);
}

static_assert(StatisticsClockMinute(2001, 1, 1, 24, 0) == 1440);
static_assert(StepPositionInInterval(StatisticsClockMinute(2019, 5, 16, 24, 0), 60, 24) == 24);
static_assert(StepPositionInInterval(StatisticsClockMinute(2019, 5, 16, 14, 0), 60, 24) == 14);
static_assert(StepPositionInInterval(StatisticsClockMinute(2019, 5, 16, 1, 0), 60, 24) == 1);
