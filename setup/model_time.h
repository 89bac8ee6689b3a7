#pragma once
// The simulated time span: calendar helpers and the normalisation of the
// dates written in "[model_time]".

#include <cstdint>

#include "framework/calendar.h"

struct ModelDate {
    int64_t hour = 0;
    int64_t day = 0;
    int64_t month = 0;
    int64_t year = 0;
};

// Two-digit (and any other up to 999) years gain 1900; months are clamped to
// 1..12; days to 1..the length of their month in their own year.
void NormaliseModelDate(ModelDate& date);

// The earliest and latest year and hour the set-up accepts after the
// normalisation: dated grid names carry four-digit years, and the date key
// orders hours 0 to 24 only.
constexpr int64_t MinModelYear = 1;
constexpr int64_t MaxModelYear = 9999;
constexpr int64_t MaxModelHour = 24;
