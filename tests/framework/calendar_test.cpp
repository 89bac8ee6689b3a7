/*
 * Checks the calendar helpers against fixed cases and against each other: the leap-year rule and
 * month lengths for sample years, DaysInMonth against differences of DaysFrom1970 across four
 * centuries, and the common-year day-of-year helper.
 */
#include <gtest/gtest.h>

#include "framework/calendar.h"

namespace framework_calendar_test {

namespace {

TEST(Calendar, MonthLengthsOfLeapAndCommonYears) {
    // 1900 and 2100 are centuries not divisible by 400, so they are common years; 2000 is
    // divisible by 400, so it is a leap year.
    struct Year {
        int64_t year;
        bool leap;
    } const years[] = {{1900, false}, {2000, true}, {2023, false}, {2024, true}, {2100, false}};
    const int common[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (const Year& y : years) {
        EXPECT_EQ(IsLeapYear(y.year), y.leap) << y.year;
        int total = 0;
        for (int m = 1; m <= 12; ++m) {
            // Only February depends on the year: 2024-02 expects 29, while 2023-02 keeps the
            // table's 28.
            const int expected = m == 2 && y.leap ? 29 : common[m - 1];
            EXPECT_EQ(DaysInMonth(y.year, m), expected) << y.year << "-" << m;
            total += DaysInMonth(y.year, m);
        }
        EXPECT_EQ(total, y.leap ? 366 : 365) << y.year;
    }
    // A month outside 1 to 12 has no days, whatever the year.
    for (int m : {-1, 0, 13}) EXPECT_EQ(DaysInMonth(2024, m), 0) << m;
}

TEST(Calendar, MonthLengthsAgreeWithTheDayCount) {
    // The first of the next month lies a month's length after the first of
    // the month, over four centuries and more.
    for (int64_t year = 1599; year <= 2401; ++year) {
        for (int64_t m = 1; m <= 12; ++m) {
            // December's successor is January 1 of the next year, so every year boundary is
            // crossed, including the leap centuries 1600, 2000 and 2400 and the common ones
            // between them.
            const int64_t next = m == 12 ? DaysFrom1970(year + 1, 1, 1) : DaysFrom1970(year, m + 1, 1);
            ASSERT_EQ(next - DaysFrom1970(year, m, 1), DaysInMonth(year, m)) << year << "-" << m;
        }
    }
}

TEST(Calendar, DayOfTheCommonYear) {
    struct Case {
        int64_t month, day;
        int dayOfYear;
    } const cases[] = {{1, 1, 1}, {1, 31, 31}, {2, 1, 32}, {2, 28, 59}, {3, 1, 60},
                       {6, 15, 166}, {12, 1, 335}, {12, 31, 365}, {13, 1, 366}};
    // {13, 1} must give 366, one past December 31, so the helper counts on past December instead
    // of rejecting the month.
    for (const Case& c : cases) EXPECT_EQ(CommonYearDayOfYear(c.month, c.day), c.dayOfYear) << c.month << "/" << c.day;
    for (int64_t m = 1; m <= 12; ++m) EXPECT_EQ(DaysInCommonYearMonth(m), DaysInMonth(2023, m)) << m;
}

}  // namespace

}  // namespace framework_calendar_test
