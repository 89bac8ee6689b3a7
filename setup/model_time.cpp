/*
 * Checks a set-up date one value at a time, in the order hour, year, month, day, and reports the
 * first value that fails as a code with a reason in words.
 */
#include "setup/model_time.h"

int ModelDateFault(const ModelDate& date, std::string* why) {
    const int64_t year = FullModelYear(date.year);
    if (date.hour < 0 || date.hour > MaxModelHour) {
        *why = "lies outside the hours 0 to " + std::to_string(MaxModelHour);
        return 0;
    }
    if (date.year < 0 || year < MinModelYear || year > MaxModelYear) {
        *why = "is no year from " + std::to_string(MinModelYear) + " to " + std::to_string(MaxModelYear) +
               " (years 0 to 999 gain 1900)";
        return 3;
    }
    if (date.month < 1 || date.month > 12) {
        *why = "is no month (1 to 12)";
        return 2;
    }
    // The length comes from the full year, so 29 February 95 is checked against 1995 and returns
    // 1, with the length of that month in the reason.
    const int length = DaysInMonth(year, date.month);
    if (date.day < 1 || date.day > length) {
        *why = "is no day of month " + std::to_string(date.month) + " of " + std::to_string(year) + " (1 to " +
               std::to_string(length) + ")";
        return 1;
    }
    return -1;
}
