/*
 * Builds the parts of output file names for writes at moments of a run, and decides whether a
 * write is due. WriteMomentsAt marks a time as the end of a day, month, year or run. SnapshotDue
 * turns a units digit and those marks into a yes or no, and says whether the name carries a date.
 * DatedTail, SumTail and VegetationTail build tails that PrefixedName joins to a file name's stem.
 * NextDatedRepeat keeps state in each MemoryGrid so that repeated dated writes within one hour get
 * numbered tails.
 */
#include <cstdio>

#include "framework/gridtable.h"
#include "framework/modelobject.h"
#include "framework/writecode.h"

namespace {

// A whole number with at least `width` digits, leading zeros added.
std::string Digits(int64_t value, int width) {
    char text[32];
    // The width pads but never cuts: Digits(7, 3) gives "007" and Digits(12345, 4) gives "12345".
    std::snprintf(text, sizeof text, "%0*lld", width, static_cast<long long>(value));
    return text;
}

// The added 100 keeps negative years in 0 to 99: -1 % 100 is -1, and (-1 + 100) % 100 is 99; 2024
// gives 24.
int64_t TwoDigitYear(int64_t year) { return ((year % 100) + 100) % 100; }

}  // namespace

int64_t LastDayOfMonth(int64_t year, int64_t month, const int* daysPerMonth) {
    // The table is read at index month, so it needs entries 1 to 12; February comes from
    // IsLeapYear and never from the table.
    if (month < 1 || month > 12) return 0;
    if (month == 2) return IsLeapYear(year) ? 29 : 28;
    return daysPerMonth[month];
}

WriteMoments WriteMomentsAt(int64_t year, int64_t month, int64_t day, int64_t hour, double timeShiftHours,
                            int64_t endKey, const int* daysPerMonth) {
    WriteMoments moments;
    if (year == 0 && month == 0 && day == 0 && hour == 0) return moments;
    // The cast drops the fraction of the shift, so hour 23 with a shift of 1.5 gives 23 + 1 = 24,
    // a day end.
    moments.DayEnd = hour + static_cast<int64_t>(timeShiftHours) == 24;
    moments.MonthEnd = moments.DayEnd && day == LastDayOfMonth(year, month, daysPerMonth);
    moments.YearEnd = moments.DayEnd && day == 31 && month == 12;
    // Any time at or after the end key counts as the run end, not just the exact key.
    moments.RunEnd = DateKey(year, month, day, hour) >= endKey;
    return moments;
}

std::string PrefixedName(const std::string& fileName, const std::string& tail) {
    const size_t slash = fileName.rfind('/');
    const size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
    // The dot is searched only after the last slash, so dots in directory names stay:
    // "out/a.b/grid.asc" with tail "_x" gives "out/a.b/grid_x", and a name without a dot keeps its
    // whole text.
    const size_t dot = fileName.find('.', baseStart);
    const size_t prefixEnd = dot == std::string::npos ? fileName.size() : dot;
    return fileName.substr(0, prefixEnd) + tail;
}

// DatedTail(2024, 3, 5, 6, 0) gives "_20240305.006"; a repeat of 2 adds "_002".
std::string DatedTail(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t repeat) {
    std::string tail = "_";
    tail += Digits(year, 4);
    tail += Digits(month, 2);
    tail += Digits(day, 2);
    tail += '.';
    tail += Digits(hour, 3);
    if (repeat > 0) {
        tail += '_';
        tail += Digits(repeat, 3);
    }
    return tail;
}

// Digits 5 to 8 give means, 1 to 4 give sums. SumTail(7, 2024, 3, 1) gives "_2403.mit", SumTail(4,
// 2024, 3, 5) gives "_2403.05s", and digits 0 or 9 give an empty tail.
std::string SumTail(int tensDigit, int64_t year, int64_t month, int64_t day) {
    const bool mean = tensDigit >= 5;
    const std::string kind = mean ? "mit" : "sum";
    std::string tail;
    if (tensDigit == 1 || tensDigit == 5) {
        tail.push_back('.');
        tail += kind;
        return tail;
    }
    tail.push_back('_');
    tail += Digits(TwoDigitYear(year), 2);
    switch (tensDigit) {
        case 2:
        case 6:
            tail += "00.";
            tail += kind;
            break;
        case 3:
        case 7:
            tail += Digits(month, 2);
            tail += '.';
            tail += kind;
            break;
        case 4:
        case 8:
            tail += Digits(month, 2);
            tail += '.';
            tail += Digits(day, 2);
            tail += mean ? 'm' : 's';
            break;
        default:
            tail.clear();
    }
    return tail;
}

std::string VegetationTail(bool mean, int64_t year) {
    std::string tail = "_";
    // The two-digit year is padded to four places, so year 2024 gives "_0024_vegper.sum".
    tail += Digits(TwoDigitYear(year), 4);
    tail += mean ? "_vegper.mit" : "_vegper.sum";
    return tail;
}

// The first write at a new hour stores that hour and returns 0, which DatedTail leaves without a
// repeat; each further write at the same year, month, day and hour returns 1, 2 and so on.
int64_t NextDatedRepeat(MemoryGrid& entry, int64_t year, int64_t month, int64_t day, int64_t hour) {
    if (entry.LastDatedYear == year && entry.LastDatedMonth == month && entry.LastDatedDay == day &&
        entry.LastDatedHour == hour) {
        return ++entry.DatedWriteCounter;
    }
    entry.LastDatedYear = year;
    entry.LastDatedMonth = month;
    entry.LastDatedDay = day;
    entry.LastDatedHour = hour;
    entry.DatedWriteCounter = 0;
    return 0;
}

bool SnapshotDue(int unitsDigit, int highestUnits, const WriteMoments& at, bool* dated) {
    *dated = false;
    // *dated becomes true only for digits 2, 5, 6 and 7, and only when the write is due; digits
    // outside 1 to highestUnits are never due.
    if (unitsDigit < 1 || unitsDigit > highestUnits) return false;
    switch (unitsDigit) {
        case 1:
        case 8:
            return true;
        case 2:
            return *dated = true;
        case 3:
            return at.RunEnd;
        case 4:
            return at.DayEnd;
        case 5:
            return *dated = at.DayEnd;
        case 6:
            return *dated = at.MonthEnd;
        case 7:
            return *dated = at.YearEnd;
        default:
            return false;
    }
}
