/*
 * Post-processing helpers for interpolated values: scaling a value and replacing it when it leaves
 * a range, spreading monthly scenario changes over the days of a month, and finding the scenario
 * row nearest to a point. None of them keeps any state.
 */
#include "forcing/meteoint_postprocess.h"

#include "framework/calendar.h"

namespace meteoint {

namespace {
// Maps any month number, including 0 and negative ones, to 1..12: 0 gives 12, 13 gives 1 and -1
// gives 11.
int64_t MonthInRange(int64_t month) { return ((month - 1) % 12 + 12) % 12 + 1; }
}  // namespace

double ScaleAndLimit(double value, double scale, double lower, double lowerReplacement, double upper,
                     double upperReplacement) {
    value *= scale;
    if (value < lower) return lowerReplacement;
    if (value > upper) return upperReplacement;
    return value;
}

// monthChanges is read at indices 1..12. Day 15 with a 31-day previous month gives 30/31 of this
// month's change plus 1/31 of the previous one. Lengths are those of a common year.
double ScenarioDayChange(const double* monthChanges, int64_t day, int64_t month) {
    const int64_t m = MonthInRange(month);
    const int64_t previous = m == 1 ? 12 : m - 1;
    const int64_t next = m == 12 ? 1 : m + 1;
    const double d = static_cast<double>(day);
    if (day <= 15) {
        const double length = DaysInCommonYearMonth(previous);
        return monthChanges[m] * (length - 16 + d) / length + monthChanges[previous] * (16 - d) / length;
    }
    const double length = DaysInCommonYearMonth(m);
    return monthChanges[next] * (d - 15) / length + monthChanges[m] * (length - d + 15) / length;
}

int64_t NearestScenarioRow(std::span<const ScenarioRow> rows, double x, double y) {
    double best = ScenarioSearchLimit;
    int64_t nearest = -1;
    for (size_t i = 0; i < rows.size(); ++i) {
        const double dx = x - rows[i].X;
        const double dy = y - rows[i].Y;
        const double d2 = dx * dx + dy * dy;
        // With `<=`, a later row at an equal distance wins. The limit is compared with the squared
        // distance; when no row lies within it, the result is -1.
        if (d2 <= best) {
            best = d2;
            nearest = static_cast<int64_t>(i);
        }
    }
    return nearest;
}

}  // namespace meteoint
