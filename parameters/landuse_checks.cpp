// The values of a land-use class against what they mean: shares within 0 to
// 1, leaf areas, depths and resistances not negative, roughness above 0, days
// of the year 1 to 366 in the order of the year.

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "parameters/landuse.h"

namespace {

// Formats with up to ten significant digits and no trailing zeros, so a message shows the value
// close to how it was written: 0.5 gives "0.5" and 1e-12 gives "1e-12".
std::string Text(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.10g", value);
    return buffer;
}

// The first entry 1..n of `values` that `fits` refuses, in words.
template <typename Fits>
std::string ListFault(const char* key, const std::vector<double>& values, int n, Fits fits, const char* range) {
    // Entry 0 is never checked. The loop stops at n or at the end of the list, whichever comes
    // first, so a list shorter than n is never read past its end. Entries missing from a short
    // list raise no fault.
    for (int i = 1; i <= n && static_cast<size_t>(i) < values.size(); ++i) {
        if (fits(values[i])) continue;
        return std::string("the value ") + Text(values[i]) + " of \"" + key + "\" (fix point " + std::to_string(i) +
               ") " + range;
    }
    return "";
}

// The caller has already decided whether the value fits, so this only words the message. It
// returns an empty text when the value fits.
std::string ValueFault(const char* key, double value, bool fits, const char* range) {
    if (fits) return "";
    return std::string("the value ") + Text(value) + " of \"" + key + "\" " + range;
}

}  // namespace

// Checks run in a fixed order: fix-point lists, resistances, single values, balance days, then the
// day lists. Only the first fault is returned, and *key is written only then. An empty text means
// every value fits.
std::string LanduseType::ValueFault(std::string* key) const {
    const int n = FixPointCount;
    auto share = [](double v) { return v >= 0 && v <= 1; };
    auto notNegative = [](double v) { return v >= 0; };
    auto positive = [](double v) { return v > 0; };
    // -1 stands for "not given".
    auto givenOrNot = [](double v) { return v == -1 || v >= 0; };
    // The lambdas above capture nothing, so they convert to the plain function pointer held in
    // `fits`.
    struct ListCheck {
        const char* key;
        const std::vector<double>* values;
        bool (*fits)(double);
        const char* range;
    };
    // The order of this table decides which fault is reported when several lists are wrong at
    // once.
    const ListCheck lists[] = {
        {"Albedo", &Albedo, share, "must lie within 0 to 1"},
        {"LAI", &LAI, notNegative, "must not be negative"},
        {"Z0", &Z0, positive, "must be above 0 m"},
        {"VCF", &VCF, share, "must lie within 0 to 1"},
        {"RootDepth", &RootDepth, notNegative, "must not be negative"},
        {"SR_StemDiameter", &SR_StemDiameter, notNegative, "must not be negative"},
        {"SR_ResidCovrg", &SR_ResidCovrg, share, "must lie within 0 to 1"},
        {"n-factor", &NFactor, givenOrNot, "must be -1 (not given) or not negative"},
    };
    for (const ListCheck& c : lists) {
        const std::string fault = ListFault(c.key, *c.values, n, c.fits, c.range);
        if (fault.empty()) continue;
        *key = c.key;
        return fault;
    }
    // Resistances [s/m]: the monthly lists of the one-line format hold 12.
    const int resistances = Method == LanduseMethodFixed ? 12 : n;
    for (const auto& [name, values] : {std::pair<const char*, const std::vector<double>*>{"rsc", &rsc},
                                       {"rs_interception", &rs_interception},
                                       {"rs_evaporation", &rs_evaporation}}) {
        const std::string fault = ListFault(name, *values, resistances, notNegative, "must not be negative");
        if (fault.empty()) continue;
        *key = name;
        return fault;
    }

    struct SingleCheck {
        const char* key;
        double value;
        bool fits;
        const char* range;
    };
    // Each `fits` is evaluated when the array is built, before the loop runs.
    const SingleCheck singles[] = {
        {"TReduWet", TReduWet, share(TReduWet), "must lie within 0 to 1"},
        {"LimitReduWet", LimitReduWet, share(LimitReduWet), "must lie within 0 to 1"},
        {"HReduDry", HReduDry, notNegative(HReduDry), "must not be negative"},
        {"IntercepCap", IntercepCap, givenOrNot(IntercepCap), "must be -1 (not given) or not negative"},
        {"StressFactorDynPhen", StressFactorDynPhen, notNegative(StressFactorDynPhen), "must not be negative"},
        {"SR_CropDistX", SR_CropDistX, notNegative(SR_CropDistX), "must not be negative"},
        {"SR_CropDistY", SR_CropDistY, notNegative(SR_CropDistY), "must not be negative"},
        {"nf_freezing", nf_freezing, givenOrNot(nf_freezing), "must be -1 (not given) or not negative"},
        {"nf_thawing", nf_thawing, givenOrNot(nf_thawing), "must be -1 (not given) or not negative"},
    };
    for (const SingleCheck& c : singles) {
        // The leading :: selects the free function from the anonymous namespace, because inside
        // this member the bare name would find the member itself.
        const std::string fault = ::ValueFault(c.key, c.value, c.fits, c.range);
        if (fault.empty()) continue;
        *key = c.key;
        return fault;
    }
    // Both -1 and 0 count as not given, so only days outside 1 to 366 fail.
    for (const auto& [name, day] : {std::pair<const char*, int32_t>{"JDVegetationResetForBalance",
                                                                    JDVegetationResetForBalance},
                                    {"JDVegetationWriteForBalance", JDVegetationWriteForBalance}}) {
        if (day == -1 || day == 0 || (day >= 1 && day <= 366)) continue;
        *key = name;
        return std::string("the value ") + std::to_string(day) + " of \"" + name +
               "\" must be -1 or 0 (not given) or a day of the year from 1 to 366";
    }
    // The day lists are checked only once every other value has passed.
    return DayListFault(key);
}

std::string LanduseType::DayListFault(std::string* key) const {
    // Fix points are days of the year in their order (equal days allowed).
    // The dynamic start (methods 3, 4 and 6) is marked by a negative day, and
    // the day after it counts from that start: both stand outside the order.
    const bool dynamic = Method == LanduseMethodDynamicPhenology1 || Method == LanduseMethodDynamicPhenology2 ||
                         Method == LanduseMethodDynamicPhenology4;
    // Starting at 0 lets the first day be any day from 1 upward.
    int previous = 0;
    for (int i = 1; i <= FixPointCount; ++i) {
        const int day = JulDays[i];
        const bool startMark = dynamic && i == TStartIndex;
        // The start mark is neither range-checked nor ordered, and `previous` keeps the day before
        // it.
        if (startMark) continue;
        // Negative days of this method skip both checks, and `previous` stays unchanged.
        if (Method == LanduseMethodVariableDayCount && day < 0) continue;  // kept as written, with a warning
        if (day < 1 || day > 366) {
            *key = "JulDays";
            return "the day " + std::to_string(day) + " of \"JulDays\" (fix point " + std::to_string(i) +
                   ") must lie within 1 to 366";
        }
        // The day after the start is range-checked but not ordered, and `previous` is not moved.
        // For example, with TStartIndex 3 and days 100, 150, -1, 30, 200, day 30 passes and day
        // 200 is compared with 150.
        if (dynamic && TStartIndex > 0 && i == TStartIndex + 1) continue;
        // Equal neighbouring days pass this check. RepeatedDayNote reports them separately.
        if (day < previous) {
            *key = "JulDays";
            return "the day " + std::to_string(day) + " of \"JulDays\" (fix point " + std::to_string(i) +
                   ") comes before the day " + std::to_string(previous) + " of the fix point before it";
        }
        previous = day;
    }
    previous = 0;
    for (int i = 1; i <= SoilTillageCount; ++i) {
        const int day = SoilTillage[i];
        // The range and the order are tested together, so one message covers both. Equal days
        // pass, because only a smaller day fails.
        if (day < 1 || day > 366 || day < previous) {
            *key = "SoilTillage";
            return "the day " + std::to_string(day) + " of \"SoilTillage\" (day " + std::to_string(i) +
                   ") must lie within 1 to 366, after the day before it";
        }
        previous = day;
    }
    return "";
}

// Returns the first pair of neighbouring fix points that share a day of 1 or more, or an empty
// text when there is none. The loop is also bounded by the size of JulDays.
std::string LanduseType::RepeatedDayNote() const {
    const bool dynamic = Method == LanduseMethodDynamicPhenology1 || Method == LanduseMethodDynamicPhenology2 ||
                         Method == LanduseMethodDynamicPhenology4;
    for (int i = 2; i <= FixPointCount && static_cast<size_t>(i) < JulDays.size(); ++i) {
        // The dynamic start and the day after it count from the start.
        if (dynamic && TStartIndex > 0 && (i == TStartIndex || i == TStartIndex + 1)) continue;
        // Days below 1 are treated as not set and never reported as repeated.
        if (JulDays[i] != JulDays[i - 1] || JulDays[i] < 1) continue;
        return "fix points " + std::to_string(i - 1) + " and " + std::to_string(i) +
               " of \"JulDays\" stand on the same day " + std::to_string(JulDays[i]);
    }
    return "";
}
