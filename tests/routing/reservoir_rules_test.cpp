// Release rules of reservoirs: the worked release example by hand, the season
// blend, the week-day and hour switch, the limits of the release and of the
// abstractions that draw on a reservoir, and the checks of a rule section.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "routing/reservoir_rules.h"

namespace routing_reservoir_rules_test {

namespace {

RuleTable Parse(const std::vector<std::string>& lines, int minimumRows = 1) {
    RuleTable table;
    const std::string problem = ParseRuleTable(lines, minimumRows, table);
    EXPECT_EQ(problem, "");
    return table;
}

// (0 m3, 0 m3/s) and (100000 m3, 10 m3/s), released on every day and hour.
RuleTable Linear() { return Parse({"2", "0 0", "100000 10", "", "", ""}); }

double Release(const RuleTable& table, double volume, double inflow, double minutes, double dTmin, int year = 2001,
               int month = 6, int day = 1, int hour = 12) {
    std::vector<double> drawn;
    return RuleRelease(table, volume, inflow, minutes, dTmin, year, month, day, hour, nullptr, {}, drawn);
}

}  // namespace

// Six sub-steps of 600 s in an hour from 50000 m3 with 2 m3/s inflow.
TEST(ReservoirRules, ReleaseInSubStepsByHand) {
    const RuleTable table = Linear();
    const double expected[] = {5.12, 4.9328, 4.756832, 4.59142208, 4.4359367552, 4.289780549888};
    double volume = 50000;
    for (double q : expected) {
        const double got = Release(table, volume, 2, 10, 600);
        EXPECT_NEAR(got, q, 1e-12);
        volume += (2 - got) * 600;
    }
    const double mean = Release(table, 50000, 2, 60, 600);
    EXPECT_NEAR(mean, 4.687795, 5e-7);
    EXPECT_NEAR(50000 + 2 * 3600 - mean * 3600, 40323.937, 1e-3);
    EXPECT_NEAR(50000 + 2 * 3600 - mean * 3600, volume, 1e-9);
}

TEST(ReservoirRules, SeasonColumnsAndTheirBlend) {
    const RuleTable table = Parse({"2 90 270", "0 0 0", "100000 10 40", "", "", ""});
    struct Case {
        int day;
        int k;
        double w;
    } cases[] = {{60, 1, 1.0}, {90, 1, 1.0}, {180, 2, 0.5}, {270, 2, 1.0}, {300, 2, 7.0 / 6.0}};
    for (const Case& c : cases) {
        int k = 0;
        double w = 0;
        RuleColumns(table, c.day, k, w);
        EXPECT_EQ(k, c.k) << c.day;
        EXPECT_NEAR(w, c.w, 1e-15) << c.day;
    }
    // Day 300 extrapolates: 7/6 of the second column and -1/6 of the first.
    EXPECT_NEAR(BlendedRelease(table, 2, 7.0 / 6.0, 1, 1, 50000), 7.0 / 6.0 * 20 - 1.0 / 6.0 * 5, 1e-12);
    // A one-column table uses its column all year, whatever key it names.
    const RuleTable one = Parse({"2 150", "0 0", "100000 10", "", "", ""});
    EXPECT_EQ(one.Columns, 1);
    int k = 0;
    double w = 0;
    RuleColumns(one, 300, k, w);
    EXPECT_EQ(k, 1);
    EXPECT_EQ(w, 1.0);
    // Day of year with February always 28 days.
    EXPECT_EQ(RuleDayOfYear(3, 1), 60);
    EXPECT_EQ(RuleDayOfYear(12, 31), 365);
}

TEST(ReservoirRules, WeekDaysFromTheCalendarWhateverTheTimeZone) {
    const char* previous = std::getenv("TZ");
    const std::string saved = previous ? previous : "";
    for (const char* zone : {"UTC", "Pacific/Auckland"}) {
        setenv("TZ", zone, 1);
        tzset();
        EXPECT_EQ(RuleWeekDay(2001, 1, 1, 0), 7) << zone;  // the hour before: Sunday 31 December 2000
        EXPECT_EQ(RuleWeekDay(2001, 1, 1, 1), 1) << zone;
        EXPECT_EQ(RuleWeekDay(2001, 1, 1, 24), 1) << zone;
        EXPECT_EQ(RuleWeekDay(2024, 2, 29, 12), 4) << zone;
        EXPECT_EQ(RuleWeekDay(1970, 1, 1, 5), 4) << zone;
    }
    if (previous) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST(ReservoirRules, SwitchTableAndLimits) {
    const RuleTable always = Linear();
    const RuleTable workdays = Parse({"2", "0 0", "100000 10", "WeekDays = 12345", "start_hour = 8", "stop_hour = 17"});
    const RuleTable maskOnly = Parse({"2", "0 0", "100000 10", "WeekDays = 1234567", "", ""});
    // Monday 4 June 2001.
    struct Case {
        const char* what;
        const RuleTable* table;
        double volume, inflow;
        int month, day, hour;
        double release;
    } cases[] = {
        {"no WeekDays line: every hour", &always, 50000, 0, 6, 4, 3, -1},
        {"working day within the hours", &workdays, 50000, 0, 6, 4, 9, -1},
        {"working day before the start", &workdays, 50000, 0, 6, 4, 7, 0},
        {"working day after the stop", &workdays, 50000, 0, 6, 4, 19, 0},
        {"Sunday", &workdays, 50000, 0, 6, 3, 12, 0},
        {"mask without hour lines: nothing", &maskOnly, 50000, 0, 6, 4, 12, 0},
        {"zero date: switch off", &always, 50000, 0, 0, 0, 0, 0},
        {"above the table: the inflow", &workdays, 200000, 3, 6, 3, 12, 3},
        {"above the table in a zero date", &always, 200000, 3, 0, 0, 0, 3},
        {"at the first volume: nothing", &always, 0, 0, 6, 4, 12, 0},
    };
    for (const Case& c : cases) {
        const double got = Release(*c.table, c.volume, c.inflow, 60, 3600, 2001, c.month, c.day, c.hour);
        if (c.release < 0) {
            EXPECT_NEAR(got, 1e-4 * c.volume, 1e-9) << c.what;
        } else {
            EXPECT_EQ(got, c.release) << c.what;
        }
    }
    // A step shorter than the sub-step has no sub-step: nothing is released.
    EXPECT_EQ(Release(always, 50000, 2, 5, 600), 0.0);
    // A negative blended release counts as 0; a release never takes more
    // than is there: 10 m3/s asked of 100 m3 over 600 s.
    // (The parser refuses negative releases; a blend beyond the last key
    // can still give one.)
    RuleTable negative = Linear();
    negative.y[1] = {0, -5, -1};
    EXPECT_EQ(Release(negative, 50000, 0, 60, 600), 0.0);
    const RuleTable steep = Parse({"2", "0 10", "100000 10", "", "", ""});
    EXPECT_NEAR(Release(steep, 100, 0, 10, 600), 100.0 / 600, 1e-15);
}

// A lake above its table releases by the last row extended with the slope
// of the last interval, and at least its inflow once its level is half a
// metre above the threshold.
TEST(ReservoirRules, LakeAboveItsTable) {
    const RuleTable table = Parse({"2", "0 0", "100000 10", "", "", ""}, 2);
    LakeRelease lake;
    lake.Level = [](double v) { return 500 + v / 100000; };  // 1 m per 100000 m3
    lake.ThresholdLevel = 501;
    std::vector<double> drawn;
    auto release = [&](double volume, double inflow) {
        return RuleRelease(table, volume, inflow, 10, 600, 2001, 6, 4, 12, &lake, {}, drawn);
    };
    // 120000 m3 + 600 s of 1 m3/s: 10 + 1e-4 * 20600 = 12.06 m3/s.
    EXPECT_NEAR(release(120000, 1), 12.06, 1e-12);
    // Inflow above that, level 501.206 m: not yet half a metre above.
    EXPECT_NEAR(release(120000, 20), 10 + 1e-4 * 32000, 1e-12);
    // Level 501.612 m: the inflow passes.
    EXPECT_EQ(release(150000, 20), 20.0);
    // A reservoir passes its inflow whatever its level.
    EXPECT_EQ(RuleRelease(table, 120000, 1, 10, 600, 2001, 6, 4, 12, nullptr, {}, drawn), 1.0);
}

// Draws (abstractions on the reservoir) take at most what is left.
TEST(ReservoirRules, DrawsNeverTakeWaterThatIsNotThere) {
    const RuleTable table = Linear();
    std::vector<double> volumes;
    const std::vector<std::function<double(double)>> draws = {[&](double v) {
        volumes.push_back(v);
        return 1.0;
    }};
    std::vector<double> drawn;
    // Empty reservoir, 60 sub-steps: nothing taken, the volume stays 0.
    EXPECT_EQ(RuleRelease(table, 0, 0, 60, 60, 2001, 6, 4, 12, nullptr, draws, drawn), 0.0);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0], 0.0);
    for (double v : volumes) EXPECT_GE(v, 0.0);
    // 1000 m3 and a wish of 1 m3/s over 60 sub-steps of 60 s: the release
    // and the draw share the water and nothing more.
    volumes.clear();
    const double release = RuleRelease(table, 1000, 0, 60, 60, 2001, 6, 4, 12, nullptr, draws, drawn);
    EXPECT_NEAR(release * 3600 + drawn[0], 1000, 1e-9);
    EXPECT_LE(drawn[0], 1000.0);
    for (double v : volumes) EXPECT_GE(v, 0.0);
}

namespace {

struct SectionCase {
    const char* what;
    std::vector<std::string> lines;
    int minimumRows;
    const char* problem;  // part of the text, "" for a good table
    int line;             // index of the line named, for a refused table
};

// A reservoir's message as an abstraction's table of the use says it.
std::string Adapted(std::string text, RuleUse use) {
    auto swap = [&](const std::string& from, const std::string& to) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    };
    if (use != RuleUse::Reservoir) swap("release", "abstraction");
    if (use == RuleUse::AbstractionByDischarge) {
        swap(" m3 ", " m3/s ");
        swap("volume", "discharge");
    }
    return text;
}

// Rule sections of a reservoir, good and bad.
std::vector<SectionCase> SectionCases() {
    return {
        {"good", {"2 90 270", "0 0 0", "100 1 2", "WeekDays = 12345 67", "start_hour = 0 0", "stop_hour = 24 24"}, 1, "", 0},
        {"no rows", {"0", "", "", ""}, 1, "0 rows", 0},
        {"a lake needs two rows", {"1", "0 0", "", "", ""}, 2, "at least 2", 0},
        {"no row count", {"rows", "0 0"}, 1, "number of rows", 0},
        {"short row", {"2 90 270", "0 0 0", "100 1", "", "", ""}, 1, "row 2 holds 2 numbers, but 2 columns", 2},
        {"missing row", {"2"}, 1, "row 1 holds 0", 1},
        {"equal keys", {"2 90 90", "0 0 0", "100 1 2", "", "", ""}, 1, "strictly ascending", 0},
        {"volumes descend", {"2", "100 0", "50 1", "", "", ""}, 1, "row 2: the volume 50 m3 is below", 2},
        {"too few masks", {"2 90 270", "0 0 0", "100 1 2", "WeekDays = 12345", "", ""}, 1,
         "the WeekDays line holds 1 value, but the table has 2 columns", 3},
        {"bad hours", {"2", "0 0", "100 1", "WeekDays = 1", "start_hour = x", ""}, 1,
         "the start_hour line holds \"x\", which is not a whole number", 4},
        {"hexadecimal volume", {"2", "0 0", "0x64 1", "", "", ""}, 1, "row 2 holds \"0x64\", which is not a number", 2},
        {"sign pair in a key", {"2 90 +-270", "0 0 0", "100 1 2", "", "", ""}, 1, "holds \"+-270\"", 0},
        {"decimal comma in a release", {"2", "0 0", "100 1,5 # comment", "", "", ""}, 1, "holds \"1,5\"", 2},
        {"comment after the numbers", {"2 # rows", "0 0 # empty", "100 1", "", "", ""}, 1, "", 0},
        {"day key beyond any integer", {"2 90 1e12", "0 0 0", "100 1 2", "", "", ""}, 1,
         "the day key of column 2, 1e+12, lies outside -366 to 366", 0},
        {"hour beyond any integer", {"2", "0 0", "100 1", "WeekDays = 1", "start_hour = 0", "stop_hour = 1e14"}, 1,
         "the stop_hour value 1e+14 of column 1 is not an hour of the day (0 to 24)", 5},
        // What once ran on with a changed release and no word.
        {"row count 3 with 4 rows", {"3", "0 0", "100 1", "200 2", "300 3", "WeekDays = 1", "", ""}, 1,
         "the line \"300 3\" holds numbers where the WeekDays line is read: the table has more rows than the 3 its "
         "first line gives",
         4},
        {"a release of -0.4 m3/s", {"2", "0 0", "100 -0.4", "", "", ""}, 1,
         "row 2: the release -0.4 m3/s of column 1 is negative", 2},
        {"a repeated volume", {"3", "0 0", "100 1", "100 2", "", "", ""}, 1,
         "row 3: the volume 100 m3 is the same as the one of the row before; the volumes must rise", 3},
        {"a negative volume", {"2", "-10 0", "100 1", "", "", ""}, 1, "row 1: the volume -10 m3 is negative", 1},
        {"a WeekDays digit 8", {"2", "0 0", "100 1", "WeekDays = 1238", "start_hour = 0", "stop_hour = 24"}, 1,
         "the WeekDays value 1238 of column 1 is no week-day mask: its digits are days 1 (Monday) to 7", 3},
        {"a WeekDays mask 0", {"2", "0 0", "100 1", "WeekDays = 0", "start_hour = 0", "stop_hour = 24"}, 1,
         "the WeekDays value 0 of column 1 is no week-day mask", 3},
        {"start_hour 25", {"2", "0 0", "100 1", "WeekDays = 12345", "start_hour = 25", "stop_hour = 24"}, 1,
         "the start_hour value 25 of column 1 is not an hour of the day (0 to 24)", 4},
        {"start_hour -1", {"2", "0 0", "100 1", "WeekDays = 12345", "start_hour = -1", "stop_hour = 24"}, 1,
         "the start_hour value -1 of column 1 is not an hour of the day", 4},
        {"start after stop", {"2", "0 0", "100 1", "WeekDays = 12345", "start_hour = 22", "stop_hour = 6"}, 1,
         "column 1: the stop_hour 6 comes before the start_hour 22", 5},
        {"a row too long", {"2", "0 0", "100 1 2", "", "", ""}, 1,
         "row 2 holds 3 numbers, but one column (the first line gives no day keys) need 2", 2},
        {"two day keys for three columns", {"2 90 270", "0 0 0 0", "100 1 2 3", "", "", ""}, 1,
         "row 1 holds 4 numbers, but 2 columns (the first line gives 2 day keys) need 3", 1},
        {"three masks for two columns", {"2 90 270", "0 0 0", "100 1 2", "WeekDays = 1 2 3", "", ""}, 1,
         "the WeekDays line holds 3 values, but the table has 2 columns", 3},
        {"keys out of their order", {"2", "0 0", "100 1", "start_hour = 6", "WeekDays = 12345", "stop_hour = 20"}, 1,
         "the line holds start_hour where the WeekDays line is read", 3},
        {"a misspelt key", {"2", "0 0", "100 1", "Weekdays = 12345", "start_hour = 6", "stop_hour = 20"}, 1,
         "the key \"Weekdays\" is unknown", 3},
        {"a NUL byte", {"2", "0 0", std::string("100 8\0" "0", 7), "", "", ""}, 1,
         "the line \"100 8\\00\" holds a NUL byte", 2},
        // The next section's lines after a table without its keyed lines
        // are not this table's.
        {"next section after the table", {"2", "0 0", "100 1", "[abstraction_rule_reservoir_2]", "2", "0 0"}, 1, "", 0},
        // Keyed lines given twice or beyond their place would never be read.
        {"stop_hour twice", {"2", "0 0", "100 1", "WeekDays = 1", "start_hour = 0", "stop_hour = 24", "stop_hour = 20"},
         1, "the key \"stop_hour\" is given twice", 6},
        {"a line after the keyed lines", {"2", "0 0", "100 1", "", "", "", "", "100 2", "", "[next]"}, 1,
         "the line \"100 2\" stands after the stop_hour line", 7},
        {"blank lines up to the next section", {"2", "0 0", "100 1", "", "", "", "", "", "[next]", "x"}, 1, "", 0},
    };
}

}  // namespace

TEST(ReservoirRules, SectionChecks) {
    for (const SectionCase& c : SectionCases()) {
        SCOPED_TRACE(c.what);
        RuleTable table;
        int line = -1;
        const std::string problem = ParseRuleTable(c.lines, c.minimumRows, table, &line);
        if (std::string(c.problem).empty()) {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
            EXPECT_EQ(line, c.line) << problem;
        }
    }
    // Settings that leave a rule unused are accepted and named.
    const struct {
        std::vector<std::string> lines;
        int line;
        const char* note;
    } notes[] = {
        {{"2", "0 0", "100 1", "WeekDays = 12345", "", ""}, 3,
         "column 1 has WeekDays but no start_hour line: it releases nothing while the volume lies within the table"},
        {{"2", "0 0", "100 1", "", "start_hour = 6", "stop_hour = 20"}, 4,
         "the hours are not used: without a WeekDays line the rule releases on every day and at every hour"},
    };
    for (const auto& n : notes) {
        RuleTable table;
        std::vector<RuleNote> got;
        ASSERT_EQ(ParseRuleTable(n.lines, 1, table, nullptr, &got), "");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].Line, n.line);
        EXPECT_EQ(got[0].Text, n.note);
    }
    RuleTable table;
    ASSERT_EQ(ParseRuleTable({"2 90 270", "0 0 0", "100 1 2", "WeekDays = 12345 67", "start_hour = 0 1",
                              "stop_hour = 23 24"},
                             1, table),
              "");
    EXPECT_EQ(table.Mask[2], 67);
    EXPECT_EQ(table.StartHour[2], 1);
    EXPECT_EQ(table.StopHour[1], 23);
    EXPECT_DOUBLE_EQ(table.slope[2][1], 0.02);
    EXPECT_EQ(table.slope[2][2], 0.0);
}

// The rules of abstractions are read by the same reader, with their
// capacity line before the week days: every table a reservoir refuses is
// refused, every table it takes is taken.
TEST(ReservoirRules, AbstractionRulesShareTheChecks) {
    for (const SectionCase& c : SectionCases()) {
        SCOPED_TRACE(c.what);
        // A blank capacity line after the rows: the lines after it move one on.
        std::vector<std::string> lines = c.lines;
        const int rows = std::atoi(lines[0].c_str());
        if (rows >= 0 && lines.size() > static_cast<size_t>(rows) + 1)
            lines.insert(lines.begin() + rows + 1, "");
        for (RuleUse use : {RuleUse::AbstractionByDischarge, RuleUse::AbstractionByVolume}) {
            RuleTable table;
            int line = -1;
            const std::string problem = ParseRuleTable(lines, c.minimumRows, table, &line, nullptr, use);
            if (std::string(c.problem).empty()) {
                EXPECT_EQ(problem, "");
            } else {
                EXPECT_NE(problem.find(Adapted(c.problem, use)), std::string::npos) << problem;
                EXPECT_EQ(line, c.line > rows ? c.line + 1 : c.line) << problem;
            }
        }
    }
    const SectionCase capacities[] = {
        {"no capacity", {"2", "0 0", "100 1", "", "WeekDays = 1", "start_hour = 0", "stop_hour = 24"}, 1, "", 0},
        {"capacity -1 is none", {"2", "0 0", "100 1", "TargetCap = -1"}, 1, "", 0},
        {"capacities", {"2 90 270", "0 0 0", "100 1 2", "TargetCap = 0 2.5"}, 1, "", 0},
        {"capacity -2", {"2", "0 0", "100 1", "TargetCap = -2"}, 1,
         "the TargetCap value -2 of column 1 is no capacity: 0 or more m3/s, or -1 for none", 3},
        {"capacity not a number", {"2", "0 0", "100 1", "TargetCap = 1,5"}, 1,
         "the TargetCap line holds \"1,5\", which is not a number", 3},
        {"one capacity for two columns", {"2 90 270", "0 0 0", "100 1 2", "TargetCap = 5"}, 1,
         "the TargetCap line holds 1 value, but the table has 2 columns", 3},
        {"capacity after the week days", {"2", "0 0", "100 1", "WeekDays = 1", "TargetCap = 5"}, 1,
         "the line holds WeekDays where the TargetCap line is read", 3},
        {"capacity twice", {"2", "0 0", "100 1", "TargetCap = 5", "TargetCap = 5"}, 1,
         "the line holds TargetCap where the WeekDays line is read", 4},
        {"misspelt capacity", {"2", "0 0", "100 1", "TargetCapacity = 5"}, 1, "the key \"TargetCapacity\" is unknown", 3},
    };
    for (const SectionCase& c : capacities) {
        SCOPED_TRACE(c.what);
        RuleTable table;
        int line = -1;
        const std::string problem =
            ParseRuleTable(c.lines, c.minimumRows, table, &line, nullptr, RuleUse::AbstractionByDischarge);
        if (std::string(c.problem).empty()) {
            EXPECT_EQ(problem, "");
            ASSERT_EQ(table.TargetCap.size(), static_cast<size_t>(table.Columns) + 1);
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
            EXPECT_EQ(line, c.line) << problem;
        }
    }
    // A reservoir knows no capacity line.
    RuleTable table;
    int line = -1;
    EXPECT_NE(ParseRuleTable({"2", "0 0", "100 1", "TargetCap = 5"}, 1, table, &line).find(
                  "the key \"TargetCap\" is unknown here"),
              std::string::npos);
    EXPECT_EQ(line, 3);
    // What a rule leaves unused is named.
    const struct {
        std::vector<std::string> lines;
        RuleUse use;
        int line;
        const char* note;
    } notes[] = {
        {{"2", "0 0", "100 1", "TargetCap = 5"}, RuleUse::AbstractionByVolume, 3,
         "without WeekDays, start_hour and stop_hour lines the abstraction takes nothing"},
        {{"2", "0 0", "100 1", "", "WeekDays = 1"}, RuleUse::AbstractionByVolume, 4,
         "without WeekDays, start_hour and stop_hour lines the abstraction takes nothing"},
        {{"2", "0 0", "100 1", "", "WeekDays = 1", "start_hour = 0", "stop_hour = 24"},
         RuleUse::AbstractionByDischarge, 4,
         "the WeekDays line is not used: an abstraction by the discharge takes on every day and at every hour"},
    };
    for (const auto& n : notes) {
        std::vector<RuleNote> got;
        ASSERT_EQ(ParseRuleTable(n.lines, 1, table, nullptr, &got, n.use), "");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].Line, n.line);
        EXPECT_EQ(got[0].Text, n.note);
    }
}

}  // namespace routing_reservoir_rules_test
