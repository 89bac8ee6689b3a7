// Values of a land-use class at a day for one cell: the day of the year, the
// fix-point days shifted for altitude and dynamic start, the interpolation
// between fix points, the monthly resistances of the fixed method, the
// vegetation period of the balance and the n-factor.
//
// Every operation here is const and works on local values only, so the cell
// loops may call them concurrently on one record.

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "framework/diagnostics_writer.h"
#include "parameters/landuse.h"

namespace {

// Internal invariant broken by a caller (not by input): stop at once.
[[noreturn]] void LanduseInvariant(const char* what, const char* file, int line) {
    // Aborts instead of throwing, so the catch(int) handlers in this file never see it.
    std::fprintf(stderr, "%s:%d: internal error: %s\n", file, line, what);
    std::abort();
}

// A day held as a double truncated toward zero; values far outside any
// calendar (and NaN) become a day that fails every range check.
long TruncatedDay(double value) {
    // A NaN fails both comparisons, and because NaN < 0 is false it maps to +1e9. So -5e9 gives
    // -1e9 and NaN gives 1e9. Clamping also keeps the cast to long from overflowing.
    if (!(value > -1e9 && value < 1e9)) return value < 0 ? -1000000000L : 1000000000L;
    // Truncation goes toward zero: -2.7 gives -2 and 2.7 gives 2.
    return static_cast<long>(std::trunc(value));
}

bool IsDynamicStartMethod(int method) {
    return method == LanduseMethodDynamicPhenology1 || method == LanduseMethodDynamicPhenology2;
}

bool IsSampleDayMethod(int method) {
    return method == LanduseMethodDynamicPhenology3 || method == LanduseMethodDynamicPhenology4;
}

// A year whose February has 28 days, for resistances asked at a day of the year.
constexpr int CommonYear = 2001;

// The fix-point days a thread keeps while a scope is open.
constexpr int KeptDayCapacity = 64;
// A per-thread cache of the fix-point days 0..n for one record, start and altitude. It is filled
// only while a FixPointDayScope is open and only when n is at most 64.
struct KeptFixPointDays {
    int Scopes = 0;                        // open scopes
    const LanduseType* Record = nullptr;   // null: nothing kept
    long Start = 0;
    double Altitude = 0;
    long Days[KeptDayCapacity + 1] = {};  // 0..n
};
// Being thread_local, each thread has its own cache, so concurrent cell loops do not overwrite
// each other's days.
thread_local KeptFixPointDays Kept;

}  // namespace

// True when the record uses neither a per-cell dynamic start nor per-cell sample days.
bool LanduseType::ValuesFollowDayAndAltitudeOnly() const {
    return !IsDynamicStartMethod(Method) && !IsSampleDayMethod(Method);
}

// Only the first scope opened on a thread is outermost. Nested scopes only count up and down.
LanduseType::FixPointDayScope::FixPointDayScope() : Outermost(Kept.Scopes == 0) {
    ++Kept.Scopes;
}

LanduseType::FixPointDayScope::~FixPointDayScope() {
    --Kept.Scopes;
    // Only the outermost scope clears the record, so the kept days stay valid across nested
    // scopes. Clearing `Record` alone makes every later lookup miss.
    if (Outermost) Kept.Record = nullptr;
}

const long* LanduseType::KeptFixPointDays(long dynamicStart, double altitude) const {
    // The match uses pointer identity with this record. A NaN altitude never equals itself, so it
    // never hits the cache.
    if (Kept.Record != this || Kept.Start != dynamicStart || !(Kept.Altitude == altitude)) return nullptr;
    return Kept.Days;
}

void LanduseType::KeepFixPointDays(long dynamicStart, double altitude) const {
    // Outside any scope, or with more fix points than the buffer holds, nothing is kept and
    // callers compute each day again.
    if (Kept.Scopes == 0 || FixPointCount > KeptDayCapacity) return;
    // Index 0 is kept too, because interpolation before the first fix point reads it.
    for (int i = 0; i <= FixPointCount; ++i) Kept.Days[i] = ActualDay(i, dynamicStart, altitude);
    Kept.Record = this;
    Kept.Start = dynamicStart;
    Kept.Altitude = altitude;
}

// ----- calendar -------------------------------------------------------------------

int LanduseType::MonthLength(int month, int year) const {
    // Only February depends on the year. Other months come from DaysPerMonth by month number.
    if (month == 2) return IsLeapYear(year) ? 29 : 28;
    return DaysPerMonth[month];
}

int LanduseType::DayOfYear(int day, int month, int year) const {
    long dayOfYear = day;
    // The `m <= 11` cap means a month above 12 adds at most January to November. For example, 1
    // March 2001 gives 1 + 31 + 28 = 60, and in 2004 it gives 61.
    for (int m = 1; m < month && m <= 11; ++m) dayOfYear += MonthLength(m, year);
    // Results from 0 to 366 pass, so day 0 of January is not rejected here.
    if (dayOfYear > 366 || dayOfYear < 0) ThrowError150();
    return static_cast<int>(dayOfYear);
}

// ----- per-cell inputs ------------------------------------------------------------

void LanduseType::CheckLayer(int layer) const {
    if (layer < 1 || layer > LayerCount) LanduseInvariant("land-use layer outside the attached layers", __FILE__, __LINE__);
}

void LanduseType::CheckList(const std::vector<double>& values, int needed) const {
    // A value needs at least one fix point, JulDays and AltDep holding entries 0..n, and `values`
    // holding at least `needed` entries.
    if (FixPointCount < 1 || static_cast<long>(JulDays.size()) <= FixPointCount ||
        static_cast<long>(AltDep.size()) <= FixPointCount || static_cast<long>(values.size()) < needed) {
        LanduseInvariant("value asked of a land-use record without its fix points", __FILE__, __LINE__);
    }
}

long LanduseType::CellDynamicStart(int layer, int row, int col) const {
    // Without the cell grids the class-wide start stands for every cell.
    if (!DynamicStartGrids) return TStart;
    CheckLayer(layer);
    return TruncatedDay(DynamicStartGrids[layer][row][col]);
}

double LanduseType::CellSampleDay(int i, int layer, int row, int col, double altitude) const {
    if (SampleDayStacks) {
        CheckLayer(layer);
        // The stack holds the sample days of each cell, indexed by fix point.
        return SampleDayStacks[layer][row][col][i];
    }
    // Without the stacks: the fix points where they stand before the season.
    if (i == 0) return 0;
    // Shifts by AltDep days per metre above 400 m. For example, at altitude 1400 with AltDep 0.02
    // and JulDays 120, the day becomes 120 + 20 = 140.
    return static_cast<double>(JulDays[i] + TruncatedDay((altitude - 400) * AltDep[i]));
}

double LanduseType::CellForcingSum(int layer, int row, int col) const {
    // Without grids the forcing sum is 0.
    if (!ForcingSumGrids) return 0;
    CheckLayer(layer);
    return ForcingSumGrids[layer][row][col];
}

// ----- fix-point days -------------------------------------------------------------

long LanduseType::ActualDay(int i, long dynamicStart, double altitude) const {
    // Fix point 0 is the last fix point moved back one year, so interpolation can cross the turn
    // of the year. A last day of 330 gives -36. No altitude shift is applied here.
    if (i == 0) return JulDays[FixPointCount] - 366L;
    if (IsDynamicStartMethod(Method) && TStartIndex >= 1) {
        // The start fix point is the start itself, and the next fix point counts from it. For
        // example, a start of 90 with JulDays 30 gives 120.
        if (i == TStartIndex) return dynamicStart;
        if (i == TStartIndex + 1) return JulDays[i] + dynamicStart;
    }
    // At 400 m the shift is zero. Above 400 m a positive AltDep moves the day later.
    return JulDays[i] + TruncatedDay((altitude - 400) * AltDep[i]);
}

void LanduseType::CheckFixPointDays(DiagnosticsWriter* log, long dynamicStart, double altitude) const {
    for (int i = 1; i <= FixPointCount; ++i) {
        const long day = ActualDay(i, dynamicStart, altitude);
        // Days from -1 to 366 pass, so -1 and 0 are accepted here.
        if (day >= -1 && day <= 366) continue;
        const char* cause = "FATAL: \n---ERROR--\naltitude correction resulted in a Julian day of ";
        if (IsDynamicStartMethod(Method) && TStartIndex >= 1) {
            if (i == TStartIndex) {
                cause = "FATAL: \n---ERROR--\ndynamic phenology (method 1 or 2 at TStart) resulted in a Julian day of ";
            } else if (i == TStartIndex + 1) {
                cause = "FATAL: \n---ERROR--\ndynamic phenology (method 1 or 2 after TStart) resulted in a Julian day of ";
            }
        }
        // The critical section keeps log entries from several OpenMP threads from mixing. Code 152
        // is thrown even without a log.
        if (log) {
#pragma omp critical(RuvexDiagnosticsEntry)
            *log << cause << day << " for fix point " << i << " (JD should be between 1 and 366)" << "[end-entry]";
        }
        throw 152;
    }
}

namespace {

// The first of the fix points 1..n whose day (`dayOf`) is on or after the
// day, or not set (negative); n + 1 when there is none, 1 without fix points.
template <class DayOf>
int FirstFixPointOnOrAfter(int n, int julDay, DayOf dayOf) {
    // With no fix points the interval is always 1.
    if (n < 1) return 1;
    for (int i = 1; i <= n; ++i) {
        const long day = dayOf(i);
        // A negative day ends the search, because an unset fix point is treated as the end of the
        // list.
        if (day >= julDay || day < 0) return i;
    }
    // n + 1 means the day lies after every fix point, and callers then wrap to the next year.
    return n + 1;
}

}  // namespace

int LanduseType::IntervalIndex(int julDay, long dynamicStart, double altitude) const {
    return FirstFixPointOnOrAfter(FixPointCount, julDay,
                                  [&](int i) { return ActualDay(i, dynamicStart, altitude); });
}

std::vector<int> LanduseType::ComputeFixPointDays(DiagnosticsWriter* log, int dynamicStartDay,
                                                  double altitude) const {
    CheckList(AltDep, FixPointCount + 1);
    CheckFixPointDays(log, dynamicStartDay, altitude);
    std::vector<int> days(static_cast<size_t>(FixPointCount) + 1);
    // The days are checked before being returned, so this call may throw 152.
    for (int i = 0; i <= FixPointCount; ++i) days[i] = static_cast<int>(ActualDay(i, dynamicStartDay, altitude));
    return days;
}

int LanduseType::FindFixPointInterval(DiagnosticsWriter* log, int julDay, int dynamicStartDay,
                                      double altitude) const {
    // Returns 1 without fix points before any list is checked.
    if (FixPointCount < 1) return 1;
    CheckList(AltDep, FixPointCount + 1);
    CheckFixPointDays(log, dynamicStartDay, altitude);
    return IntervalIndex(julDay, dynamicStartDay, altitude);
}

// ----- values ---------------------------------------------------------------------

double LanduseType::SampleDayValue(const std::vector<double>& values, int julDay, int layer, int row, int col,
                                   double altitude) const {
    // u becomes the first sample day after julDay or not set (0 or less). It falls back to n when
    // all are reached, and to 1 before the first sample day or when n < 2. For example, with
    // samples 100, 150 and 200, day 160 gives u = 3.
    const int n = FixPointCount;
    auto s = [&](int i) { return CellSampleDay(i, layer, row, col, altitude); };
    int u = 1;
    const double first = s(1);
    if (!(julDay < first || n < 2 || first <= 0)) {
        u = n;
        for (int k = 2; k <= n; ++k) {
            const double day = s(k);
            if (julDay < day || day <= 0) {
                u = k;
                break;
            }
        }
    }
    // For this method, a positive threshold makes the forcing sum the interpolation variable
    // instead of the day, running from s(0) to the threshold of u.
    if (Method == LanduseMethodDynamicPhenology3 && ForcingThreshold[u] > 0) {
        return InterpolateLinear(s(0), values[u - 1], ForcingThreshold[u], values[u],
                                 CellForcingSum(layer, row, col));
    }
    return InterpolateLinear(s(u - 1), values[u - 1], s(u), values[u], julDay);
}

double LanduseType::ValueAtJulDay(const std::vector<double>& values, DiagnosticsWriter* log, int julDay, int layer,
                                  int row, int col, double altitude) const {
    const int n = FixPointCount;
    CheckList(values, n + 1);
    if (IsSampleDayMethod(Method)) {
        if (Method == LanduseMethodDynamicPhenology3) CheckList(ForcingThreshold, n + 1);
        return SampleDayValue(values, julDay, layer, row, col, altitude);
    }
    // A start of -1 for other methods is never read by ActualDay, but it still forms part of the
    // cache key.
    const long start = IsDynamicStartMethod(Method) ? CellDynamicStart(layer, row, col) : -1;
    const long* kept = KeptFixPointDays(start, altitude);
    // On a cache hit the check is skipped, since the days were checked before they were kept. A
    // miss checks them, which may throw 152.
    if (!kept) {
        CheckFixPointDays(log, start, altitude);
        KeepFixPointDays(start, altitude);
    }
    const auto dayOf = [&](int k) { return kept ? kept[k] : ActualDay(k, start, altitude); };
    int i = FirstFixPointOnOrAfter(n, julDay, dayOf);
    double day = julDay;
    // After the last fix point, the day is moved back a year and placed between fix point 0 and
    // fix point 1. For example, with a last day of 330 and julDay 350, the day becomes -16,
    // between -36 and the first fix point.
    if (i == n + 1) {
        day = julDay - 366.0;
        i = 1;
    }
    // Before the dynamic start the value of the fix point before it is held.
    if (IsDynamicStartMethod(Method) && i == TStartIndex) return values[i - 1];
    return InterpolateLinear(static_cast<double>(dayOf(i - 1)), values[i - 1], static_cast<double>(dayOf(i)),
                             values[i], day);
}

double LanduseType::MonthlyValue(const std::vector<double>& values, int day, int month, int year) const {
    // Entries 0 to 13 are read, since k runs from 0 to 12 and k + 1 reaches 13.
    if (values.size() < 14) LanduseInvariant("monthly values asked of a record without them", __FILE__, __LINE__);
    // A bad month throws code 154 rather than aborting, because it can come from input dates.
    if (month < 1 || month > 12) throw 154;
    // Entry m holds for the 15th of month m; between two 15ths the value
    // changes by equal daily steps.
    int k, length;
    double d;
    if (day >= 15) {
        // On or after the 15th, the value interpolates toward next month's entry. For example, 25
        // April gives d = 10 and a result of values[4]*20/30 + values[5]*10/30.
        k = month;
        d = day - 15.0;
        length = MonthLength(month, year);
    } else {
        // Before the 15th, the interval starts on the 15th of the previous month. For example, 5
        // March 2001 gives k = 2, length 28 and d = 18, so the result is values[2]*10/28 +
        // values[3]*18/28.
        k = month - 1;
        length = MonthLength(month - 1, year);
        d = static_cast<double>(day) + length - 15.0;
    }
    // A month length of 0 returns entry k unchanged instead of dividing by zero.
    if (length == 0) return values[k];
    return values[k] * (length - d) / length + values[k + 1] * d / length;
}

double LanduseType::MonthlyValueAtJulDay(const std::vector<double>& values, int julDay) const {
    // The monthly values belong to dates; a bare day of the year is taken
    // in a year without 29 February.
    int month = 1;
    int day = julDay;
    // The month is capped at 12, so a day beyond the sum of the DaysPerMonth lengths stays in
    // December with a day above its length.
    while (month < 12 && day > DaysPerMonth[month]) {
        day -= DaysPerMonth[month];
        ++month;
    }
    return MonthlyValue(values, day, month, CommonYear);
}

double LanduseType::ResistanceAtJulDay(const std::vector<double>& values, DiagnosticsWriter* log, int julDay,
                                       int layer, int row, int col, double altitude) const {
    // The fixed method reads monthly resistances. All others interpolate fix points like the other
    // values.
    if (Method == LanduseMethodFixed) return MonthlyValueAtJulDay(values, julDay);
    return ValueAtJulDay(values, log, julDay, layer, row, col, altitude);
}

double LanduseType::ResistanceAtDate(const std::vector<double>& values, DiagnosticsWriter* log, int day, int month,
                                     int year, int layer, double altitude, int row, int col) const {
    if (Method == LanduseMethodFixed) return MonthlyValue(values, day, month, year);
    // Here the real year is used, so 29 February counts in leap years.
    return ValueAtJulDay(values, log, DayOfYear(day, month, year), layer, row, col, altitude);
}

double LanduseType::GetRscAtJulDay(DiagnosticsWriter* log, int julDay, int layer, int row, int col,
                                   double altitude) const {
    return ResistanceAtJulDay(rsc, log, julDay, layer, row, col, altitude);
}
double LanduseType::GetRscAtDate(DiagnosticsWriter* log, int day, int month, int year, int layer, double altitude,
                                 int row, int col) const {
    return ResistanceAtDate(rsc, log, day, month, year, layer, altitude, row, col);
}
double LanduseType::GetRsInterceptionAtJulDay(DiagnosticsWriter* log, int julDay, int layer, int row, int col,
                                              double altitude) const {
    return ResistanceAtJulDay(rs_interception, log, julDay, layer, row, col, altitude);
}
double LanduseType::GetRsInterceptionAtDate(DiagnosticsWriter* log, int day, int month, int year, int layer,
                                            double altitude, int row, int col) const {
    return ResistanceAtDate(rs_interception, log, day, month, year, layer, altitude, row, col);
}
double LanduseType::GetRsEvaporationAtJulDay(DiagnosticsWriter* log, int julDay, int layer, int row, int col,
                                             double altitude) const {
    return ResistanceAtJulDay(rs_evaporation, log, julDay, layer, row, col, altitude);
}
double LanduseType::GetRsEvaporationAtDate(DiagnosticsWriter* log, int day, int month, int year, int layer,
                                           double altitude, int row, int col) const {
    return ResistanceAtDate(rs_evaporation, log, day, month, year, layer, altitude, row, col);
}

double LanduseType::GetZ0AtJulDay(DiagnosticsWriter* log, int julDay, int layer, int row, int col,
                                  double altitude) const {
    return ValueAtJulDay(Z0, log, julDay, layer, row, col, altitude);
}
double LanduseType::GetZ0AtDate(DiagnosticsWriter* log, int day, int month, int year, int layer, double altitude,
                                int row, int col) const {
    return GetZ0AtJulDay(log, DayOfYear(day, month, year), layer, row, col, altitude);
}
double LanduseType::GetLAIAtJulDay(DiagnosticsWriter* log, int julDay, int layer, int row, int col,
                                   double altitude) const {
    return ValueAtJulDay(LAI, log, julDay, layer, row, col, altitude);
}
double LanduseType::GetLAIAtDate(DiagnosticsWriter* log, int day, int month, int year, int layer, double altitude,
                                 int row, int col) const {
    return GetLAIAtJulDay(log, DayOfYear(day, month, year), layer, row, col, altitude);
}
double LanduseType::GetVCFAtJulDay(DiagnosticsWriter* log, int julDay, int layer, int row, int col,
                                   double altitude) const {
    return ValueAtJulDay(VCF, log, julDay, layer, row, col, altitude);
}
double LanduseType::GetVCFAtDate(DiagnosticsWriter* log, int day, int month, int year, int layer, double altitude,
                                 int row, int col) const {
    return GetVCFAtJulDay(log, DayOfYear(day, month, year), layer, row, col, altitude);
}

double LanduseType::GetRootDepthAtJulDay(DiagnosticsWriter* log, int julDay, int layer, int row, int col,
                                         double altitude) const {
    // Only code 152 is enriched with the cell, altitude, day, code and TStart before being
    // rethrown unchanged. Other codes pass through silently.
    try {
        return ValueAtJulDay(RootDepth, log, julDay, layer, row, col, altitude);
    } catch (int code) {
        if (code == 152 && log) {
#pragma omp critical(RuvexDiagnosticsEntry)
            *log << "FATAL: Coordinates: i=" << row << ", j=" << col << "\nLayer=" << layer << "\nAltitude=" << altitude
                 << "m\nJulday=" << julDay << "\nLanduse Code=" << Code << "\nTStart=" << TStart << "[end-entry]";
        }
        throw;
    }
}
double LanduseType::GetRootDepthAtDate(DiagnosticsWriter* log, int day, int month, int year, int layer,
                                       double altitude, int row, int col) const {
    return GetRootDepthAtJulDay(log, DayOfYear(day, month, year), layer, row, col, altitude);
}
double LanduseType::GetAlbedoAtJulDay(DiagnosticsWriter* log, int julDay, int layer, int row, int col,
                                      double altitude) const {
    return ValueAtJulDay(Albedo, log, julDay, layer, row, col, altitude);
}
double LanduseType::GetAlbedoAtDate(DiagnosticsWriter* log, int day, int month, int year, int layer, double altitude,
                                    int row, int col) const {
    return GetAlbedoAtJulDay(log, DayOfYear(day, month, year), layer, row, col, altitude);
}
double LanduseType::GetSRStemDiameterAtJulDay(DiagnosticsWriter* log, int julDay, int layer, int row, int col,
                                              double altitude) const {
    return ValueAtJulDay(SR_StemDiameter, log, julDay, layer, row, col, altitude);
}
double LanduseType::GetSRStemDiameterAtDate(DiagnosticsWriter* log, int day, int month, int year, int layer,
                                            double altitude, int row, int col) const {
    return GetSRStemDiameterAtJulDay(log, DayOfYear(day, month, year), layer, row, col, altitude);
}
double LanduseType::GetSRResidCovrgAtJulDay(DiagnosticsWriter* log, int julDay, int layer, int row, int col,
                                            double altitude) const {
    return ValueAtJulDay(SR_ResidCovrg, log, julDay, layer, row, col, altitude);
}
double LanduseType::GetSRResidCovrgAtDate(DiagnosticsWriter* log, int day, int month, int year, int layer,
                                          double altitude, int row, int col) const {
    return GetSRResidCovrgAtJulDay(log, DayOfYear(day, month, year), layer, row, col, altitude);
}

// ----- vegetation period of the balance -------------------------------------------

namespace {

// Index of the last sample day reached (methods 5 and 6), 0 before the first.
template <typename SampleDay>
int LastSampleReached(int julDay, int n, SampleDay s) {
    // Returns 0 before the first sample day, when n < 2, or when the first sample day is not set.
    // Otherwise j stops at the first sample day not yet reached, at one not set, or at n. For
    // example, samples 100, 150 and 200 with day 160 return 2.
    const double first = s(1);
    if (julDay < first || n < 2 || first <= 0) return 0;
    int j = 2;
    while (!(julDay < s(j) || s(j) <= 0 || j == n)) ++j;
    return j - 1;
}

}  // namespace

double LanduseType::BalancePeriodDayAtJulDay(DiagnosticsWriter* log, int julDay, int layer, int row, int col,
                                             double altitude) const {
    const int S = StartVegetationPeriodForBalance;
    const int E = StopVegetationPeriodForBalance;
    // A StartVegetationPeriodForBalance of 0 means no balance period, and 0 is returned. Otherwise
    // julDay is returned inside the period and -1 outside it.
    if (S == 0) return 0;
    const int n = FixPointCount;
    CheckList(AltDep, n + 1);
    if (IsSampleDayMethod(Method)) {
        auto s = [&](int i) { return CellSampleDay(i, layer, row, col, altitude); };
        const int i = LastSampleReached(julDay, n, s);
        // The period holds when S <= i < E. When E < S it wraps across the year, and any i from S
        // on counts.
        return (S <= i && (i < E || E < S) && julDay >= s(i)) ? julDay : -1;
    }
    const long start = IsDynamicStartMethod(Method) ? CellDynamicStart(layer, row, col) : -1;
    CheckFixPointDays(log, start, altitude);
    int i = IntervalIndex(julDay, start, altitude);
    long day = julDay;
    if (i == n + 1) {
        i = 1;
        day = julDay - 366L;
    }
    const long fixPointDay = ActualDay(i, start, altitude);
    // The fix-point day must be set (above 0) and not after the shifted day.
    return (S <= i && (i < E || E < S) && day >= fixPointDay && fixPointDay > 0) ? julDay : -1;
}

double LanduseType::BalancePeriodDayAtDate(DiagnosticsWriter* log, int day, int month, int year, int layer,
                                           double altitude, int row, int col) const {
    return BalancePeriodDayAtJulDay(log, DayOfYear(day, month, year), layer, row, col, altitude);
}

double LanduseType::BalanceStopDayAtJulDay(DiagnosticsWriter* log, int julDay, int layer, int row, int col,
                                           double altitude) const {
    const int E = StopVegetationPeriodForBalance;
    if (E == 0) return 0;
    const int n = FixPointCount;
    CheckList(AltDep, n + 1);
    if (IsSampleDayMethod(Method)) {
        auto s = [&](int i) { return CellSampleDay(i, layer, row, col, altitude); };
        const double first = s(1);
        // Before the first sample day, or with n < 2, the stop day cannot have been reached.
        if (julDay < first || n < 2 || first <= 0) return -1;
        const int i = LastSampleReached(julDay, n, s);
        return (i == E && julDay == s(E)) ? julDay : -1;
    }
    const long start = IsDynamicStartMethod(Method) ? CellDynamicStart(layer, row, col) : -1;
    CheckFixPointDays(log, start, altitude);
    int i = IntervalIndex(julDay, start, altitude);
    long day = julDay;
    if (i == n + 1) {
        i = 1;
        day = julDay - 366L;
    }
    // Only the exact shifted day of fix point E, found as the current interval, marks the stop.
    return (i == E && day == ActualDay(E, start, altitude)) ? julDay : -1;
}

double LanduseType::BalanceStopDayAtDate(DiagnosticsWriter* log, int day, int month, int year, int layer,
                                         double altitude, int row, int col) const {
    return BalanceStopDayAtJulDay(log, DayOfYear(day, month, year), layer, row, col, altitude);
}

// ----- n-factor and the latest dynamic start ---------------------------------------

double LanduseType::GetNFactorAtJulDay(DiagnosticsWriter* /*log*/, int julDay) const {
    const int n = FixPointCount;
    CheckList(NFactor, n + 1);
    // The nominal days: no altitude shift, no dynamic start, no hold.
    int i = n + 1;
    // The same first-on-or-after search as FirstFixPointOnOrAfter, but on the unshifted JulDays.
    for (int k = 1; k <= n; ++k) {
        if (JulDays[k] >= julDay || JulDays[k] < 0) {
            i = k;
            break;
        }
    }
    double day = julDay;
    if (i == n + 1) {
        i = 1;
        day = julDay - 366.0;
    }
    // Index 0 is read straight from JulDays[0] here, not from the last fix point moved back a
    // year.
    return InterpolateLinear(JulDays[i - 1], NFactor[i - 1], JulDays[i], NFactor[i], day);
}

double LanduseType::GetNFactorAtDate(DiagnosticsWriter* log, int day, int month, int year) const {
    return GetNFactorAtJulDay(log, DayOfYear(day, month, year));
}

// Not const, because it writes DynamicPhenology and may write TStart. Methods without a dynamic
// start return at once.
void LanduseType::CheckMaxStartDay(int day, int month, int year) {
    if (Method != LanduseMethodDynamicPhenology1 && Method != LanduseMethodDynamicPhenology2 &&
        Method != LanduseMethodDynamicPhenology4) {
        return;
    }
    DynamicPhenology = true;
    const int dayOfYear = DayOfYear(day, month, year);
    const int next = TStartIndex + 1;
    // Once the date passes the latest start allowed, TStart is set so that the fix point after the
    // start lands on that latest day. For example, a latest day of 150 with JulDays[next] = 30
    // gives TStart = 120, and 120 + 30 = 150.
    if (dayOfYear > maxStartJDforDP1 && next >= 0 && next < static_cast<int>(JulDays.size())) {
        TStart = maxStartJDforDP1 - JulDays[next];
    }
}
