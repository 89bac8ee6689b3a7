// Values of a land-use class at a day: day of the year, altitude shift,
// interpolation for every method, monthly resistances, the balance period,
// the n-factor and the latest dynamic start, against hand-computed values.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_writer.h"
#include "parameters/landuse.h"
#include "support/test_support.h"

namespace parameters_landuse_values_test {

using namespace testsupport;

namespace {

// A diagnostics writer whose console text the test can read.
struct Log {
    TempDir dir;
    std::ostringstream console;
    // Members are built in declaration order, so dir and console exist before the writer takes the
    // file path and the stream. Text returns what the writer put on the console.
    DiagnosticsWriter writer{dir.file("diag.xml"), DiagDebug, console};
    std::string Text() const { return console.str(); }
};

using testsupport::ThrownCode;

// The twelve values after the name and 0.2 are the monthly resistances, January 100 through
// December 90. Then come the fix days 100 150 250 300, LAI 1 2 3 4, Z0 0.01 to 0.04, VCF 0.1 to
// 0.4 and root depths 100 to 400. The expected values of FourFixPointsOfTheFixedMethod bear this
// out.
LanduseType OldMeadow() {
    LanduseType r;
    r.Code = 1;
    r.ParseOldFormat(nullptr,
                     "12 meadow 0.2 100 200 130 140 150 160 170 180 190 110 120 90 100 150 250 300 1 2 3 4 "
                     "0.01 0.02 0.03 0.04 0.1 0.2 0.3 0.4 100 200 300 400 1.5 3.45\n",
                     2);
    return r;
}

// Wraps the keys in a new-format entry named test with the given code and method, with RootDist,
// TReduWet and HReduDry fixed. The method goes into the text and is also passed as the last
// argument of ParseEntry.
LanduseType Block(const std::string& method, const std::string& keys, int code = 30) {
    LanduseType r;
    r.ParseEntry(nullptr, std::to_string(code) + " test method = " + method + " {\n" +
                              "  RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n" + keys + "}\n",
                 method);
    return r;
}

// Lists of n values for the keys the block needs besides the given ones.
// Albedo and VCF are shares: they take the LAI values divided by 10.
std::string Lists(const std::string& lai, const std::string& altDep) {
    std::istringstream words(lai);
    std::string shares;
    // std::to_string prints six decimals, so an LAI of 0.5 becomes the share 0.050000. A word that
    // does not read as a number ends the loop.
    for (double v = 0; words >> v;) shares += (shares.empty() ? "" : " ") + std::to_string(v / 10);
    // rsc, Z0 and RootDepth repeat the LAI list, so with the VariableDayCount method the
    // resistance at day 150 equals the LAI there, 1.5.
    return "  LAI = " + lai + ";\n  AltDep = " + altDep + ";\n  Albedo = " + shares + "; rsc = " + lai + "; Z0 = " +
           lai + "; VCF = " + shares + "; RootDepth = " + lai + ";\n";
}

// With maxStartJDforDP1 = 160, LatestDynamicStart expects an unset start to be set to 160 - 30
// once the date passes day 160.
const std::string Dp1Keys = "  F* = 200; DP1_t1_dorm = 60; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 160;\n";

// One land-use layer of 1 x 2 cells: the 1-based grids of the dynamic start,
// the forcing sum and the sample days (levels 0..7).
struct CellGrids {
    double startCells[3] = {0, 0, 0};
    double forcingCells[3] = {0, 0, 0};
    // Eight values per column. Only columns 1 and 2 are reachable through levelCols, and
    // SampleDays fills them from level 0 upward, leaving the rest zero.
    double levels[3][8] = {};
    // Index 0 of each pointer array stays null, so the 1-based layer 1, row 1 and columns 1 and 2
    // address startCells[1..2], forcingCells[1..2] and levels[1..2].
    double* startRows[2] = {nullptr, startCells};
    double* forcingRows[2] = {nullptr, forcingCells};
    double** startLayers[2] = {nullptr, startRows};
    double** forcingLayers[2] = {nullptr, forcingRows};
    double* levelCols[3] = {nullptr, levels[1], levels[2]};
    double** levelRows[2] = {nullptr, levelCols};
    GridStack stacks[2] = {nullptr, levelRows};

    // SampleDaysOfMethodsFiveAndSix writes sample days after Attach and later calls see them, so
    // the record reads through these pointers. The grids must outlive every call on the record.
    void Attach(LanduseType& r) { r.AttachCellGrids(1, 7, startLayers, nullptr, forcingLayers, stacks); }
    void SampleDays(int col, const std::vector<double>& days) {
        for (size_t i = 0; i < days.size(); ++i) levels[col][i] = days[i];
    }
};

}  // namespace

// The arguments are the day and value of two fix points and then the day asked for. Halfway
// between (1, 10) and (3, 20) lies 15.
TEST(LanduseValues, InterpolateLinear) {
    EXPECT_DOUBLE_EQ(InterpolateLinear(1, 10, 3, 20, 2), 15);
    // Day 5 is two spans of 2 days past day 1: 10 + 2 * 10 = 30.
    EXPECT_DOUBLE_EQ(InterpolateLinear(1, 10, 3, 20, 5), 30);  // extrapolated
    // Two fix points on the same day give the first value, 10, not a NaN or an infinity from the
    // zero span.
    EXPECT_DOUBLE_EQ(InterpolateLinear(1, 10, 1, 20, 5), 10);
    // Values near the limit of a double between fix points far apart stay
    // finite: a day between an albedo of -1e308 and 0.2 lies between them.
    const double v = InterpolateLinear(90, -1e308, 300, 0.2, 195);
    EXPECT_TRUE(std::isfinite(v));
    // Day 195 is 105 of the 210 days past day 90, so the value is very nearly -0.5e308.
    EXPECT_NEAR(v / -1e308, 0.5, 1e-12);
    // Equal values near the top of the range come back exactly; their sum, 3e308, would exceed the
    // largest double.
    EXPECT_DOUBLE_EQ(InterpolateLinear(0, 1.5e308, 200, 1.5e308, 100), 1.5e308);
}

TEST(LanduseValues, DayOfYearCountsFebruaryOfTheDatesOwnYear) {
    const LanduseType r = OldMeadow();
    struct Case {
        int day, month, year, expected;
    };
    // 1900 has no 29 February because it is a century year not divisible by 400; 2000 and 2400
    // are. So 1 March 2000 is 31 + 29 + 1 = 61.
    for (const Case& c : std::vector<Case>{{1, 1, 2001, 1},
                                           {29, 2, 2000, 60},
                                           {1, 3, 2000, 61},
                                           {1, 3, 2001, 60},
                                           {1, 3, 1900, 60},
                                           {1, 3, 2004, 61},
                                           {31, 12, 2000, 366},
                                           {31, 12, 2001, 365},
                                           {31, 12, 1900, 365},
                                           {31, 12, 2400, 366}}) {
        EXPECT_EQ(r.DayOfYear(c.day, c.month, c.year), c.expected) << c.day << "." << c.month << "." << c.year;
    }
    // A day past the month's end or below 1 throws 150, and GetLAIAtDate throws the same code for
    // such a date.
    EXPECT_EQ(ThrownCode([&] { r.DayOfYear(32, 12, 2000); }), 150);
    EXPECT_EQ(ThrownCode([&] { r.DayOfYear(-1, 1, 2000); }), 150);
    EXPECT_EQ(ThrownCode([&] { r.GetLAIAtDate(nullptr, 32, 12, 2000, 1, 400, 1, 1); }), 150);
}

TEST(LanduseValues, AltitudeShiftsTheFixPoints) {
    const LanduseType r = OldMeadow();
    // At 400 m the days are as read. Each 1000 m higher moves the first two fix points 25 days
    // later and the last two 25 days earlier, and 0 m moves them 10 days the other way. Entry 0 is
    // the last read day minus 366 (300 - 366 = -66) and does not shift.
    EXPECT_EQ(r.ComputeFixPointDays(nullptr, -1, 1400), (std::vector<int>{-66, 125, 175, 225, 275}));
    EXPECT_EQ(r.ComputeFixPointDays(nullptr, -1, 400), (std::vector<int>{-66, 100, 150, 250, 300}));
    EXPECT_EQ(r.ComputeFixPointDays(nullptr, -1, 0), (std::vector<int>{-66, 90, 140, 260, 310}));
    // Truncated toward zero: 399 m shifts by -0.025 -> 0.
    EXPECT_EQ(r.ComputeFixPointDays(nullptr, -1, 399), (std::vector<int>{-66, 100, 150, 250, 300}));
    // The result is the index of the first fix point on or after the day. Day 100 gives fix point
    // 1, and day 101 falls before fix point 2 at day 150. Day 301 lies past all four and gives 5.
    EXPECT_EQ(r.FindFixPointInterval(nullptr, 100, -1, 400), 1);
    EXPECT_EQ(r.FindFixPointInterval(nullptr, 101, -1, 400), 2);
    EXPECT_EQ(r.FindFixPointInterval(nullptr, 301, -1, 400), 5);
    // At 0 m fix point 1 lies on day 90, so days 91 and 101 both fall before fix point 2 at day
    // 140.
    EXPECT_EQ(r.FindFixPointInterval(nullptr, 101, -1, 0), 2);
    EXPECT_EQ(r.FindFixPointInterval(nullptr, 91, -1, 0), 2);
}

TEST(LanduseValues, ShiftedDayOutsideTheYearEndsTheRun) {
    LanduseType r = OldMeadow();
    r.JulDays[1] = 5;  // shifted to day -5 at 0 m
    // A NaN altitude also throws 152. The message text is checked only at 0 m, where the shifted
    // day is known to be -5.
    for (double altitude : {0.0, std::nan("")}) {
        Log log;
        EXPECT_EQ(ThrownCode([&] { r.GetLAIAtJulDay(&log.writer, 50, 1, 1, 1, altitude); }), 152) << altitude;
        if (altitude == 0.0) {
            EXPECT_NE(log.Text().find("\n---ERROR--\naltitude correction resulted in a Julian day of -5 for fix point 1 "
                                      "(JD should be between 1 and 366)\n"),
                      std::string::npos)
                << log.Text();
        }
    }
    // Day 0 and day -1 still lie inside the accepted range.
    r.JulDays[1] = 10;
    EXPECT_EQ(r.ComputeFixPointDays(nullptr, -1, 0)[1], 0);
}

TEST(LanduseValues, FourFixPointsOfTheFixedMethod) {
    const LanduseType r = OldMeadow();  // LAI 1 2 3 4 on days 100 150 250 300, entry 0 = 4 on day -66
    struct Case {
        int day;
        double altitude, expected;
    };
    // Before fix point 1 the value runs from entry 0 at day -66. Day 50 lies 116 days after -66
    // and 50 days before day 100, so LAI 4 weighs 50/166 and LAI 1 weighs 116/166. At 1400 m the
    // points move to 125 and 175, while entry 0 stays at -66.
    for (const Case& c : std::vector<Case>{
             {125, 400, 1.5},
             {100, 400, 1.0},
             {50, 400, (4.0 * 50 + 1.0 * 116) / 166},
             {340, 400, (4.0 * 126 + 1.0 * 40) / 166},  // day - 366 against fix point 0
             {150, 1400, 1.5},                          // fix points 125 and 175
             {320, 1400, (4.0 * 171 + 1.0 * 20) / 191}, // past 275: between -66 and 125
         }) {
        EXPECT_NEAR(r.GetLAIAtJulDay(nullptr, c.day, 1, 1, 1, c.altitude), c.expected, 1e-12)
            << "day " << c.day << " at " << c.altitude << " m";
    }
    // 4 May is day 125 in 2000 and day 124 in 2001.
    EXPECT_NEAR(r.GetLAIAtDate(nullptr, 4, 5, 2000, 1, 400, 1, 1), 1.5, 1e-12);
    // Day 124 is 24 of the 50 days from day 100 to day 150: 1 + 24/50 = 1.48.
    EXPECT_NEAR(r.GetLAIAtDate(nullptr, 4, 5, 2001, 1, 400, 1, 1), 1.48, 1e-12);
    // Z0 values of 0.02 and 0.03 on days 150 and 250 give 0.025 at day 200. VCF follows the same
    // pattern on 19 July, which is day 200.
    EXPECT_NEAR(r.GetZ0AtJulDay(nullptr, 200, 1, 1, 1, 400), 0.025, 1e-12);
    EXPECT_NEAR(r.GetVCFAtDate(nullptr, 19, 7, 2001, 1, 400, 1, 1), 0.25, 1e-12);  // day 200
    // Day 275 is halfway from day 250 to day 300, between root depths 300 and 400.
    EXPECT_NEAR(r.GetRootDepthAtJulDay(nullptr, 275, 1, 1, 1, 400), 350, 1e-12);
    EXPECT_NEAR(r.GetAlbedoAtDate(nullptr, 1, 1, 2001, 1, 400, 1, 1), 0.2, 1e-12);
    EXPECT_NEAR(r.GetSRStemDiameterAtJulDay(nullptr, 10, 1, 1, 1, 400), 0.01, 1e-12);
    EXPECT_NEAR(r.GetSRResidCovrgAtDate(nullptr, 10, 10, 2001, 1, 400, 1, 1), 0.01, 1e-12);
}

TEST(LanduseValues, MonthlyResistancesOfTheFixedMethod) {
    const LanduseType r = OldMeadow();  // December 90, January 100, February 200, March 130
    struct Case {
        int day, month, year;
        double expected;
    };
    // Each month's value holds on the 15th and runs linearly to the next month's 15th, spread over
    // the days of the earlier month. 31 January lies 16 of 31 days past 15 January on the way from
    // 100 to 200. 10 January lies 26 of 31 days past 15 December, and 1 March 2001 lies 14 of 28
    // days past 15 February.
    for (const Case& c : std::vector<Case>{
             {15, 1, 2001, 100},
             {31, 1, 2001, 100 + 100 * 16.0 / 31},
             {1, 2, 2001, 100 + 100 * 17.0 / 31},
             {15, 2, 2001, 200},
             {10, 1, 2001, 90 * 5.0 / 31 + 100 * 26.0 / 31},  // from December of the year before
             {1, 3, 2001, 165},                               // 14 of 28 days
             {1, 3, 2000, 200 * 14.0 / 29 + 130 * 15.0 / 29}, // 15 of 29 days
             {31, 12, 2001, 90 * 15.0 / 31 + 100 * 16.0 / 31},
         }) {
        EXPECT_NEAR(r.GetRscAtDate(nullptr, c.day, c.month, c.year, 1, 400, 1, 1), c.expected, 1e-12)
            << c.day << "." << c.month << "." << c.year;
        // The evaporation resistance gives the same monthly values here, and the interception
        // resistance gives 20 on every date.
        EXPECT_NEAR(r.GetRsEvaporationAtDate(nullptr, c.day, c.month, c.year, 1, 400, 1, 1), c.expected, 1e-12);
        EXPECT_DOUBLE_EQ(r.GetRsInterceptionAtDate(nullptr, c.day, c.month, c.year, 1, 400, 1, 1), 20);
    }
    // A bare day of the year is taken in a year without 29 February.
    EXPECT_NEAR(r.GetRscAtJulDay(nullptr, 31, 1, 1, 1, 400), 100 + 100 * 16.0 / 31, 1e-12);
    // Day 60, taken as 1 March, gives the halfway value 165.
    EXPECT_NEAR(r.GetRscAtJulDay(nullptr, 60, 1, 1, 1, 400), 165, 1e-12);
    // A month of 13 throws 154, not the 150 of a bad day.
    EXPECT_EQ(ThrownCode([&] { r.GetRscAtDate(nullptr, 1, 13, 2001, 1, 400, 1, 1); }), 154);
}

TEST(LanduseValues, VariableDayCountAndTwoFixPointsOnOneDay) {
    // Fix points 2 and 3 share day 200, with LAI 2 and 3. The AltDep of 0.01 on every point shifts
    // all days alike.
    const LanduseType r =
        Block("VariableDayCount", "  JulDays = 100 200 200 300;\n" + Lists("1 2 3 4", "0.01 0.01 0.01 0.01"));
    EXPECT_NEAR(r.GetLAIAtJulDay(nullptr, 200, 1, 1, 1, 400), 2, 1e-12);  // the earlier one on the day
    // Day 201 is 1 of the 100 days from the second day-200 point towards day 300: 3 + 1/100 =
    // 3.01.
    EXPECT_NEAR(r.GetLAIAtJulDay(nullptr, 201, 1, 1, 1, 400), 3.01, 1e-12);
    // At 1400 m every fix point moves 10 days later.
    EXPECT_NEAR(r.GetLAIAtJulDay(nullptr, 160, 1, 1, 1, 1400), 1.5, 1e-12);
    // 29 February 2000 is day 60. At 1400 m the points lie at days 110 to 310, but entry 0 stays
    // at -66. The day therefore lies 126 days after entry 0 and 50 days before day 110, a span of
    // 176.
    EXPECT_NEAR(r.GetLAIAtDate(nullptr, 29, 2, 2000, 1, 1400, 1, 1), (4.0 * 50 + 1.0 * 126) / 176, 1e-12);
    // Resistances of methods 2 to 6 follow the fix points, not the months.
    EXPECT_NEAR(r.GetRscAtJulDay(nullptr, 150, 1, 1, 1, 400), 1.5, 1e-12);
    EXPECT_NEAR(r.GetRsInterceptionAtJulDay(nullptr, 150, 1, 1, 1, 400), 20, 1e-12);
    EXPECT_NEAR(r.GetRsEvaporationAtDate(nullptr, 1, 6, 2001, 1, 400, 1, 1), 200, 1e-12);
}

TEST(LanduseValues, DynamicStartHoldsAndThenRunsFromTheStartDay) {
    // The -1 in JulDays marks the fix point reached on the cell's start day. The 30 after it
    // counts days from that start, as the cases below show.
    LanduseType r = Block("DynamicPhenology_1", Dp1Keys + "  JulDays = 1 100 -1 30 366;\n" +
                                                    Lists("0.5 1 2 5 0.5", "0 0 0 0 0"));
    // TStartIndex is the 1-based position of that -1 in JulDays.
    ASSERT_EQ(r.TStartIndex, 3);
    CellGrids grids;
    grids.startCells[1] = -1;   // not started yet
    grids.startCells[2] = 120;  // started on day 120
    grids.Attach(r);
    struct Case {
        int col, day;
        double expected;
    };
    // Column 1 has not started: LAI runs from 0.5 at day 1 to 1 at day 100 and then holds. Column
    // 2 started on day 120 and still gives 1 on that day. It then runs from 2 towards 5 at day 150
    // (day 121: 2 + 3/30 = 2.1), and from there to 0.5 at day 366.
    for (const Case& c : std::vector<Case>{
             {1, 50, (0.5 * 50 + 1.0 * 49) / 99},
             {1, 100, 1},
             {1, 150, 1},
             {1, 300, 1},
             {2, 50, (0.5 * 50 + 1.0 * 49) / 99},
             {2, 120, 1},
             {2, 121, 2.1},
             {2, 135, 3.5},
             {2, 150, 5},
             {2, 200, (5.0 * 166 + 0.5 * 50) / 216},
         }) {
        EXPECT_NEAR(r.GetLAIAtJulDay(nullptr, c.day, 1, 1, c.col, 400), c.expected, 1e-12)
            << "column " << c.col << ", day " << c.day;
    }
    // With a start of 120 the days become 1, 100, 120 and 120 + 30 = 150. Entry 0 is 366 - 366 =
    // 0, and the zero AltDep leaves 1400 m without effect.
    EXPECT_EQ(r.ComputeFixPointDays(nullptr, 120, 1400), (std::vector<int>{0, 1, 100, 120, 150, 366}));
}

TEST(LanduseValues, DynamicStartOutsideTheYearNamesTheCell) {
    LanduseType r = Block("DynamicPhenology_1", Dp1Keys + "  JulDays = 1 100 -1 30 366;\n" +
                                                    Lists("0.5 1 2 5 0.5", "0 0 0 0 0"));
    CellGrids grids;
    grids.startCells[1] = 360;  // fix point 4 would fall on day 390
    // Fix point 3 falls on the start day itself, so here it lands on day -5.
    grids.startCells[2] = -5;
    grids.Attach(r);
    {
        Log log;
        // For a fix point after the start, the message also gives the cell's coordinates, layer,
        // altitude, day and code, and the record's TStart of -1.
        EXPECT_EQ(ThrownCode([&] { r.GetRootDepthAtJulDay(&log.writer, 50, 1, 1, 1, 400); }), 152);
        EXPECT_NE(log.Text().find("dynamic phenology (method 1 or 2 after TStart) resulted in a Julian day of 390 for "
                                  "fix point 4 (JD should be between 1 and 366)\n"
                                  "Coordinates: i=1, j=1\nLayer=1\nAltitude=400m\nJulday=50\nLanduse Code=30\nTStart=-1\n"),
                  std::string::npos)
            << log.Text();
    }
    {
        Log log;
        EXPECT_EQ(ThrownCode([&] { r.GetLAIAtJulDay(&log.writer, 50, 1, 1, 2, 400); }), 152);
        // The message for the fix point at the start has no coordinates, which the check below
        // expects.
        EXPECT_NE(log.Text().find("dynamic phenology (method 1 or 2 at TStart) resulted in a Julian day of -5 for fix "
                                  "point 3"),
                  std::string::npos)
            << log.Text();
        EXPECT_EQ(log.Text().find("Coordinates"), std::string::npos);
    }
}

TEST(LanduseValues, SampleDaysOfMethodsFiveAndSix) {
    LanduseType wheat = Block("DynamicPhenology_3",
                              "  DP1_t1_dorm = 1; DP1_T_Bf = 0; JDReset_TStart = 1; maxStartJDforDP1 = 366;\n"
                              "  JulDays = 1 120 200 366;\n  ForcingThreshold = -1 100 300 -1;\n" +
                                  Lists("0.5 2 5 0.5", "0 0 0 0"));
    CellGrids grids;
    grids.Attach(wheat);
    // Fix point 2 not passed yet: interpolated in forcing from the last sample.
    grids.SampleDays(1, {0, 1, -1, -1, 366});
    grids.forcingCells[1] = 40;
    // A forcing of 40 from 0 towards 100 gives weights 0.6 and 0.4 between LAI 0.5 and 2. Day 1
    // gives the same value, so the day does not enter.
    EXPECT_NEAR(wheat.GetLAIAtJulDay(nullptr, 50, 1, 1, 1, 400), 0.6 * 0.5 + 0.4 * 2, 1e-12);
    EXPECT_NEAR(wheat.GetLAIAtJulDay(nullptr, 1, 1, 1, 1, 400), 0.6 * 0.5 + 0.4 * 2, 1e-12);
    // Fix point 2 reached on day 130 at threshold 100: on towards fix point 3.
    grids.SampleDays(2, {100, 1, 130, -1, 366});
    grids.forcingCells[2] = 200;
    // A forcing of 200 is halfway from 100 to 300, so LAI is halfway from 2 to 5, 3.5.
    EXPECT_NEAR(wheat.GetLAIAtJulDay(nullptr, 150, 1, 1, 2, 400), 0.5 * 2 + 0.5 * 5, 1e-12);

    LanduseType larch = Block("DynamicPhenology_4",
                              Dp1Keys +
                                  "  DP4_t0_dorm = 270; DP4_t1_dorm = 20; DP4_T0 = 5; DP4_T1 = 3; DP4_Par_a = 400;\n"
                                  "  DP4_Par_b = -20; DP4_T_xylstop = 10; DP4_t_xs1 = 200; DP4_SPSLF = 3;\n"
                                  "  JulDays = 1 -1 30 280 366;\n" +
                                  Lists("0.3 0.3 4 4 0.3", "0 0 0 0 0"));
    CellGrids larchGrids;
    larchGrids.Attach(larch);
    // Here levels 1 to 5 carry the fix point days directly: 1, then 95 and 125 for the -1 and the
    // 30, then 280 and 366.
    larchGrids.SampleDays(1, {0, 1, 95, 125, 280, 366});
    // Day 110 is halfway from day 95 to day 125: 0.3 + 3.7 / 2 = 2.15.
    EXPECT_NEAR(larch.GetLAIAtJulDay(nullptr, 110, 1, 1, 1, 400), 2.15, 1e-12);
    EXPECT_NEAR(larch.GetLAIAtJulDay(nullptr, 366, 1, 1, 1, 400), 0.3, 1e-12);
    EXPECT_NEAR(larch.GetLAIAtJulDay(nullptr, 50, 1, 1, 1, 400), 0.3, 1e-12);
}

TEST(LanduseValues, VegetationPeriodOfTheBalance) {
    // The period runs from fix point 2 to fix point 4, that is, from day 100 to day 300.
    LanduseType r = Block("VariableDayCount", "  StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 4;\n"
                                              "  JulDays = 1 100 200 300 366;\n" +
                                                  Lists("1 2 3 4 5", "0 0 0 0 0"));
    // This class reports the period only on fix point days from the start up to one point before
    // the stop, days 100 and 200. Every other day gives -1, and so does day 300 itself.
    for (int day : {1, 50, 99, 101, 150, 199, 201, 299, 300, 301, 366}) {
        EXPECT_EQ(r.BalancePeriodDayAtJulDay(nullptr, day, 1, 1, 1, 400), -1) << day;
    }
    EXPECT_EQ(r.BalancePeriodDayAtJulDay(nullptr, 100, 1, 1, 1, 400), 100);
    EXPECT_EQ(r.BalancePeriodDayAtJulDay(nullptr, 200, 1, 1, 1, 400), 200);
    EXPECT_EQ(r.BalancePeriodDayAtDate(nullptr, 9, 4, 2000, 1, 400, 1, 1), 100);  // day 100 of a leap year
    EXPECT_EQ(r.BalancePeriodDayAtDate(nullptr, 9, 4, 2001, 1, 400, 1, 1), -1);
    // The stop is reported on the stop fix point's day, 300, which is 27 October 2001.
    EXPECT_EQ(r.BalanceStopDayAtJulDay(nullptr, 300, 1, 1, 1, 400), 300);
    EXPECT_EQ(r.BalanceStopDayAtJulDay(nullptr, 299, 1, 1, 1, 400), -1);
    EXPECT_EQ(r.BalanceStopDayAtDate(nullptr, 27, 10, 2001, 1, 400, 1, 1), 300);
    // With both set to 0 the calls give 0 instead of a day, as the old-format class does.
    r.StartVegetationPeriodForBalance = 0;
    r.StopVegetationPeriodForBalance = 0;
    EXPECT_EQ(r.BalancePeriodDayAtJulDay(nullptr, 100, 1, 1, 1, 400), 0);
    EXPECT_EQ(r.BalanceStopDayAtJulDay(nullptr, 300, 1, 1, 1, 400), 0);
    EXPECT_EQ(OldMeadow().BalancePeriodDayAtJulDay(nullptr, 150, 1, 1, 1, 400), 0);

    LanduseType larch = Block("DynamicPhenology_4",
                              Dp1Keys +
                                  "  DP4_t0_dorm = 270; DP4_t1_dorm = 20; DP4_T0 = 5; DP4_T1 = 3; DP4_Par_a = 400;\n"
                                  "  DP4_Par_b = -20; DP4_T_xylstop = 10; DP4_t_xs1 = 200; DP4_SPSLF = 3;\n"
                                  "  StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 4;\n"
                                  "  JulDays = 1 -1 30 280 366;\n" +
                                  Lists("0.3 0.3 4 4 0.3", "0 0 0 0 0"));
    CellGrids grids;
    grids.Attach(larch);
    grids.SampleDays(1, {0, 1, 95, 125, 280, 366});
    // With sample days, each day from fix point 2 to the day before fix point 4 (95 to 279)
    // reports itself. Days outside that span give -1.
    for (int day : {1, 94, 280, 300, 366}) EXPECT_EQ(larch.BalancePeriodDayAtJulDay(nullptr, day, 1, 1, 1, 400), -1) << day;
    for (int day : {95, 124, 125, 200, 279}) EXPECT_EQ(larch.BalancePeriodDayAtJulDay(nullptr, day, 1, 1, 1, 400), day);
    EXPECT_EQ(larch.BalanceStopDayAtJulDay(nullptr, 280, 1, 1, 1, 400), 280);
    EXPECT_EQ(larch.BalanceStopDayAtJulDay(nullptr, 281, 1, 1, 1, 400), -1);
    EXPECT_EQ(larch.BalanceStopDayAtJulDay(nullptr, 0, 1, 1, 1, 400), -1);
}

TEST(LanduseValues, NFactorIgnoresAltitude) {
    // Both fix points shift 0.05 days per metre above 400 m, but the n-factor is read at the days
    // as given.
    const LanduseType r = Block("VariableDayCount", "  JulDays = 100 200;\n  n-factor = 0.5 1.0;\n" +
                                                        Lists("1 2", "0.05 0.05"));
    EXPECT_NEAR(r.GetNFactorAtJulDay(nullptr, 150), 0.75, 1e-12);
    // Day 50 wraps back: entry 0 lies at 200 - 366 = -166, which is 216 days before day 50, and
    // day 100 lies 50 days after day 50.
    EXPECT_NEAR(r.GetNFactorAtJulDay(nullptr, 50), (1.0 * 50 + 0.5 * 216) / 266, 1e-12);
    // Day 250 is 50 days past day 200 and 216 days before day 100 of the next year (466).
    EXPECT_NEAR(r.GetNFactorAtJulDay(nullptr, 250), (1.0 * 216 + 0.5 * 50) / 266, 1e-12);
    EXPECT_NEAR(r.GetNFactorAtDate(nullptr, 29, 5, 2000), 0.75, 1e-12);  // day 150
    // The other values move with altitude: 50 days later at 1400 m.
    EXPECT_NEAR(r.GetLAIAtJulDay(nullptr, 200, 1, 1, 1, 1400), 1.5, 1e-12);
    // The old-format class has no n-factor list and gives -1.
    EXPECT_DOUBLE_EQ(OldMeadow().GetNFactorAtJulDay(nullptr, 200), -1);
}

TEST(LanduseValues, LatestDynamicStart) {
    LanduseType r = Block("DynamicPhenology_1", Dp1Keys + "  JulDays = 1 100 -1 30 366;\n" +
                                                    Lists("0.5 1 2 5 0.5", "0 0 0 0 0"));
    // 1 January is day 1, before the latest start of 160, so the start stays unset at -1.
    r.CheckMaxStartDay(1, 1, 2001);
    EXPECT_TRUE(r.DynamicPhenology);
    EXPECT_EQ(r.TStart, -1);
    r.CheckMaxStartDay(30, 6, 2001);  // day 181 > 160
    // On day 181 the unset start becomes 130, which is 160 - 30.
    EXPECT_EQ(r.TStart, 160 - 30);
    LanduseType wheat = Block("VariableDayCount", "  JulDays = 100 200;\n" + Lists("1 2", "0 0"));
    // A class without dynamic phenology stays so after the call.
    wheat.CheckMaxStartDay(30, 6, 2001);
    EXPECT_FALSE(wheat.DynamicPhenology);
    // 40 December throws the date code 150.
    EXPECT_EQ(ThrownCode([&] { r.CheckMaxStartDay(40, 12, 2001); }), 150);
}

TEST(LanduseValues, ConcurrentCallsGiveTheSerialValues) {
    // AltDep values up to 0.02 make the fix days differ across the 97 altitudes from 400 m to 2800
    // m.
    const LanduseType r =
        Block("VariableDayCount", "  JulDays = 1 100 200 300 366;\n" + Lists("0.5 2 5 3 0.5", "0 0.02 0.02 -0.02 0"));
    const int cells = 4000;
    std::vector<double> serial(cells), parallel(cells);
    auto value = [&](int k) {
        const double altitude = 400 + (k % 97) * 25.0;
        const int day = 1 + k % 366;
        return r.GetLAIAtJulDay(nullptr, day, 1, 1, 1, altitude) + r.GetNFactorAtJulDay(nullptr, day) +
               r.GetRscAtDate(nullptr, 1 + k % 28, 1 + k % 12, 2000, 1, altitude, 1, 1);
    };
    for (int k = 0; k < cells; ++k) serial[k] = value(k);
#pragma omp parallel for schedule(static)
    for (int k = 0; k < cells; ++k) parallel[k] = value(k);
    // ASSERT_EQ compares the doubles exactly, so a difference in the last bit fails.
    for (int k = 0; k < cells; ++k) ASSERT_EQ(serial[k], parallel[k]) << k;
}

// The values of one cell's day asked within a scope, which keeps the checked
// fix-point days, are those asked without one, bit for bit: random classes
// of 3 to 7 fix points, altitudes and days, several records, starts and
// altitudes taking turns in one scope, and days shifted outside the year.
TEST(LanduseValues, KeptFixPointDaysGiveTheValuesOfTheirComputation) {
    // A fixed seed makes the classes, altitudes and days the same on every run.
    testsupport::RandomCases random(0x9e3779b97f4a7c15ULL);
    auto next = [&random]() { return random.Next(); };
    auto uniform = [&random](double low, double high) { return random.Uniform(low, high); };
    auto list = [&](int n, double low, double high) {
        std::string text;
        for (int i = 0; i < n; ++i) text += (i ? " " : "") + std::to_string(uniform(low, high));
        return text;
    };
    std::vector<LanduseType> records;
    for (int k = 0; k < 12; ++k) {
        const int n = 3 + k % 5;
        std::string days;
        int day = 0;
        for (int i = 0; i < n; ++i) {
            // Each step of 1 to 330 / n days keeps the n days rising and puts the last one at day
            // 330 at most.
            day += 1 + static_cast<int>(next() % (330 / n));
            days += (i ? " " : "") + std::to_string(day);
        }
        // Every third class shifts its days far enough to leave the year high up.
        const double shift = k % 3 == 0 ? 0.2 : 0.02;
        records.push_back(Block("VariableDayCount", "  JulDays = " + days + ";\n  LAI = " + list(n, 0, 6) +
                                                        ";\n  AltDep = " + list(n, -shift, shift) + ";\n  Albedo = " +
                                                        list(n, 0.1, 0.3) + "; rsc = " + list(n, 40, 200) +
                                                        "; Z0 = " + list(n, 0.01, 2) + "; VCF = " + list(n, 0, 1) +
                                                        "; RootDepth = " + list(n, 100, 1500) + ";\n"));
    }
    // The parameters of a cell as the daily update asks for them; NaN and the
    // code for a thrown day outside the year.
    auto ask = [](const LanduseType& r, int day, double altitude, double* out) {
        try {
            out[0] = r.GetLAIAtJulDay(nullptr, day, 1, 1, 1, altitude);
            out[1] = r.GetAlbedoAtDate(nullptr, 1 + day % 28, 1 + day % 12, 2001, 1, altitude, 1, 1);
            out[2] = r.GetRootDepthAtJulDay(nullptr, day, 1, 1, 1, altitude);
            out[3] = r.GetVCFAtJulDay(nullptr, day, 1, 1, 1, altitude);
            out[4] = r.GetZ0AtJulDay(nullptr, day, 1, 1, 1, altitude);
            out[5] = r.GetRscAtJulDay(nullptr, day, 1, 1, 1, altitude);
        } catch (int code) {
            // The LAI call comes first, so after a throw out[1] to out[4] keep their zero start
            // and still compare equal. std::nan("") gives the same bits on each call, which the
            // memcmp below relies on.
            out[0] = std::nan("");
            out[5] = code;
        }
    };
    for (int trial = 0; trial < 2000; ++trial) {
        const LanduseType& r = records[next() % records.size()];
        const LanduseType& other = records[next() % records.size()];
        // One trial in five uses 400 m, where no fix day shifts.
        const double altitude = next() % 5 == 0 ? 400 : uniform(0, 3000);
        const int day = 1 + static_cast<int>(next() % 366);
        double plain[2][6] = {}, kept[2][6] = {};
        ask(r, day, altitude, plain[0]);
        ask(other, day, altitude + 100, plain[1]);
        {
            const LanduseType::FixPointDayScope scope;
            ask(r, day, altitude, kept[0]);
            ask(other, day, altitude + 100, kept[1]);
            // A nested scope asks r again into kept[0], and the result must still match the plain
            // value.
            const LanduseType::FixPointDayScope inner;
            ask(r, day, altitude, kept[0]);
        }
        // memcmp compares bits, so NaN entries from throws compare equal and any change in the
        // last bit fails.
        EXPECT_EQ(std::memcmp(plain, kept, sizeof plain), 0) << "trial " << trial;
    }
}

// A class whose values follow the day and the altitude only gives two cells
// with different phenology grids the same albedo on every day; the dynamic
// classes do not (the snow keeps the former per cell and day).
TEST(LanduseValues, ValuesFollowingDayAndAltitudeIgnoreTheCellGrids) {
    struct Case {
        const char* name;
        LanduseType record;
        bool followsDay;
    };
    std::vector<Case> cases;
    cases.push_back({"fixed", OldMeadow(), true});
    cases.push_back({"variable day count",
                     Block("VariableDayCount", "  JulDays = 1 100 200 300 366;\n" +
                                                   Lists("0.5 2 5 3 0.5", "0 0.02 0.02 -0.02 0")),
                     true});
    cases.push_back({"dynamic start", Block("DynamicPhenology_1", Dp1Keys + "  JulDays = 1 100 -1 30 366;\n" +
                                                                       Lists("0.5 1 2 5 0.5", "0 0 0 0 0")),
                     false});
    cases.push_back({"sample days",
                     Block("DynamicPhenology_3",
                           "  DP1_t1_dorm = 1; DP1_T_Bf = 0; JDReset_TStart = 1; maxStartJDforDP1 = 366;\n"
                           "  JulDays = 1 120 200 366;\n  ForcingThreshold = -1 100 300 -1;\n" +
                               Lists("0.5 2 5 0.5", "0 0 0 0")),
                     false});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixed and variable-day-count classes report that they follow day and altitude only;
        // the two dynamic classes do not.
        EXPECT_EQ(c.record.ValuesFollowDayAndAltitudeOnly(), c.followsDay);
        CellGrids grids;
        grids.startCells[1] = -1;
        grids.startCells[2] = 120;
        grids.SampleDays(1, {0, 1, -1, -1, 366});
        grids.SampleDays(2, {100, 1, 130, -1, 366});
        grids.forcingCells[1] = 40;
        grids.forcingCells[2] = 200;
        // The fixed class gets no grids. The others read the two columns' different starts, sample
        // days and forcing sums.
        if (c.record.Method != LanduseMethodFixed) grids.Attach(c.record);
        int differing = 0;
        // 28 days of each of the 12 months give 336 dates, each asked at 900 m and compared bit
        // for bit between column 1 and column 2.
        for (int day = 1; day <= 28; ++day) {
            for (int month = 1; month <= 12; ++month) {
                const double a = c.record.GetAlbedoAtDate(nullptr, day, month, 2001, 1, 900, 1, 1);
                const double b = c.record.GetAlbedoAtDate(nullptr, day, month, 2001, 1, 900, 1, 2);
                if (std::memcmp(&a, &b, sizeof a) != 0) ++differing;
            }
        }
        if (c.followsDay) EXPECT_EQ(differing, 0);
        else EXPECT_GT(differing, 0);
    }
}

}  // namespace parameters_landuse_values_test
