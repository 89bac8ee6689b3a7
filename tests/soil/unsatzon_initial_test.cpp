// Kernels of the soil model's set-up: the cold-start column, the groundwater
// scan, the drainage layer, the root-zone mean, the group rule of the
// subbasin parameters, the tuning lines and the point-file formats.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "framework/subbasin_groups.h"
#include "parameters/soil.h"
#include "soil/unsatzon.h"
#include "soil/unsatzon_initial.h"
#include "support/loam_soil.h"

namespace soil_unsatzon_initial_test {

using namespace unsatzon;
using testsupport::Loam;

namespace {

// The column of one cell with the surface at 100 m.
struct Column {
    // Held by reference, so the SoilType passed in must outlive the Column; each test keeps it as
    // a local that lives longer than the Column.
    const SoilType& soil;
    int L;
    std::vector<double> bottom, theta, head;
    // The vectors have L+1 entries and use index 0: bottom[0] is the surface, and theta[0] is read
    // as the layer above layer 1.
    explicit Column(const SoilType& s) : soil(s), L(s.LayerCount), bottom(L + 1), theta(L + 1), head(L + 1) {
        bottom[0] = 100;
        // Each bottom lies one layer thickness below the one before; with ten layers of 0.1 m the
        // bottoms run from 99.9 down to 99.0.
        for (int l = 1; l <= L; ++l) bottom[l] = bottom[l - 1] - soil.thickness[l];
    }
    // The order matters: water contents come first from the table layer k, then heads are derived
    // from them, and the scan then reads the filled theta.
    GroundwaterScan Start(int k, bool coldStart) {
        HydrostaticWaterContent(soil, bottom, soil.thickness, L, k, theta);
        HydraulicHeadsFromTheta(soil, bottom, L, theta, head);
        return ScanGroundwaterLevel(theta, soil.theta_sat, bottom, L, coldStart);
    }
};

}  // namespace

TEST(SoilInitialState, ColdStartTenLayers) {
    const SoilType soil = Loam(10, 0.1);
    Column c(soil);
    // An initial value of 2 over ten layers puts the table under layer 5, so layers 6 to 10 start
    // saturated.
    const int k = ColdStartGroundwaterLayer(10, 2);
    ASSERT_EQ(k, 5);
    const GroundwaterScan scan = c.Start(k, true);
    // The suction is the height of each layer centre above the centre of layer 6 (99.45 m): layer
    // 5 at 99.55 gives 0.1, and layer 1 at 99.95 gives 0.5.
    const double suction[] = {0.5, 0.4, 0.3, 0.2, 0.1};
    // The retention curve at those suctions: 0.40 (1 / (1 + (2 h)^1.5))^(1/3) + 0.05.
    const double curve[] = {0.36748021039363993, 0.38413827575903864, 0.4022124459080349, 0.42103227511032065,
                            0.438739368121182};
    double water = 0;
    for (int l = 1; l <= 10; ++l) water += c.theta[l] * 0.1;
    // Five saturated layers of 0.1 m at theta_sat 0.45 hold 0.225 m; the five unsaturated layers
    // add their curve values times 0.1.
    double expectedWater = 5 * 0.1 * 0.45;
    for (double w : curve) expectedWater += w * 0.1;
    EXPECT_NEAR(water, expectedWater, 2e-3);
    for (int l = 1; l <= 5; ++l) {
        SCOPED_TRACE(l);
        EXPECT_NEAR(c.theta[l], soil.ThetaFromSuction(l, suction[l - 1]), 1e-12);
        EXPECT_NEAR(c.theta[l], curve[l - 1], 2e-3);
        // Equilibrium: every unsaturated layer has the head of the table at
        // the centre of layer 6.
        EXPECT_NEAR(c.head[l], 100 - 0.55, 2e-3);
    }
    // Layers at and below the table are set to exactly the saturated value, so an exact comparison
    // is used.
    for (int l = 6; l <= 10; ++l) EXPECT_EQ(c.theta[l], 0.45);
    EXPECT_EQ(c.theta[0], 0.45);
    EXPECT_EQ(scan.level, 6);
    // The table at the top of layer 6 is reported as a distance of -0.5, while the case with the
    // table on the profile bottom gives -1.0.
    EXPECT_NEAR(scan.distance, -0.5, 1e-12);
    EXPECT_EQ(scan.thetaAbove, c.theta[5]);
}

TEST(SoilInitialState, GroundwaterLayerStaysInTheProfile) {
    const SoilType soil = Loam(10, 0.1);
    struct Case {
        double ini;
        int k;
    };
    // The cases fix the mapping from the initial value to the layer: 2 gives 5, 9 gives 2 and 100
    // gives 1, while 1, 0.5 and 0.01 all give the bottom layer 10.
    for (const Case& t : {Case{1, 10}, Case{0.5, 10}, Case{0.01, 10}, Case{9, 2}, Case{100, 1}}) {
        SCOPED_TRACE(t.ini);
        Column c(soil);
        const int k = ColdStartGroundwaterLayer(10, t.ini);
        EXPECT_EQ(k, t.k);
        const GroundwaterScan scan = c.Start(k, true);
        EXPECT_GE(scan.level, 1);
        EXPECT_LE(scan.level, 10);
        for (int l = 1; l <= 10; ++l) {
            // Every layer must get a finite content no wetter than saturation, whichever layer
            // holds the table.
            EXPECT_TRUE(std::isfinite(c.theta[l]));
            EXPECT_LE(c.theta[l], 0.45);
        }
        if (k == 10) {
            // The table lies on the bottom of the profile: layer 10 is half a
            // layer above it, and no saturated block is left.
            EXPECT_NEAR(c.theta[10], soil.ThetaFromSuction(10, 0.05), 1e-12);
            EXPECT_EQ(scan.level, 10);
            EXPECT_NEAR(scan.distance, -1.0, 1e-12);
        }
    }
    // One layer: the table can only be in it.
    const SoilType single = Loam(1, 0.5);
    Column c(single);
    EXPECT_EQ(ColdStartGroundwaterLayer(1, 0.5), 1);
    EXPECT_EQ(c.Start(1, true).level, 1);
}

TEST(SoilInitialState, TableFromTheGroundwaterDistance) {
    const SoilType soil = Loam(10, 0.1);
    Column c(soil);
    // A table 0.05 m deep lies inside layer 1, which gives 0. At 0.35 m deep (99.65 m) the table
    // lies in layer 4, below the bottom of layer 3 at 99.7 m, which gives 3. A depth of 2 m is
    // past the 1 m profile and stops at 10.
    EXPECT_EQ(GroundwaterLayerFromDistance(c.bottom, 10, -0.05), 0);
    EXPECT_EQ(GroundwaterLayerFromDistance(c.bottom, 10, -0.35), 3);
    EXPECT_EQ(GroundwaterLayerFromDistance(c.bottom, 10, -2.0), 10);
    // Table layer 0 with no cold start saturates the whole column, and the scan then compares
    // against theta[0].
    const GroundwaterScan scan = c.Start(0, false);
    for (int l = 1; l <= 10; ++l) EXPECT_EQ(c.theta[l], 0.45);
    EXPECT_EQ(scan.level, 1);
    EXPECT_EQ(scan.thetaAbove, c.theta[0]);
}

TEST(SoilInitialState, DrainageLayerAndRootZone) {
    const SoilType soil = Loam(10, 0.1);
    Column c(soil);
    // The cases fix the mapping: depths up to 0.01 m give 0, 0.12 m gives 2, 0.01 m below the
    // bottom of layer 3 still gives 3, and any depth past the profile gives 10.
    EXPECT_EQ(DrainageLayer(c.bottom, 10, 0.005), 0);
    EXPECT_EQ(DrainageLayer(c.bottom, 10, 0.01), 0);
    EXPECT_EQ(DrainageLayer(c.bottom, 10, 100 - c.bottom[3] + 0.01), 3);
    EXPECT_EQ(DrainageLayer(c.bottom, 10, 0.12), 2);
    EXPECT_EQ(DrainageLayer(c.bottom, 10, 5), 10);

    // Only theta is needed here; the returned scan is not used.
    c.Start(5, true);
    double sum = 0;
    for (int l = 1; l <= 10; ++l) sum += c.theta[l] * 0.1;
    // The whole profile but the last 1e-8 m of layer 10.
    const double profileMean = (sum - c.theta[10] * 1e-8) / (1 - 1e-8);
    // Depths of 50 m and 9999 m, both deeper than the profile, give the same mean as the profile
    // less 1e-8 m.
    EXPECT_NEAR(RootZoneWaterContent(c.theta, soil.thickness, 10, 9999), profileMean, 1e-12);
    EXPECT_NEAR(RootZoneWaterContent(c.theta, soil.thickness, 10, 50), profileMean, 1e-12);
    EXPECT_EQ(RootZoneWaterContent(c.theta, soil.thickness, 10, 0), c.theta[1]);
    EXPECT_EQ(RootZoneWaterContent(c.theta, soil.thickness, 10, 1e-9), 1);
    // A depth of 0.25 m covers layers 1 and 2 in full and half of layer 3, and their water is
    // divided by 0.25 m.
    EXPECT_NEAR(RootZoneWaterContent(c.theta, soil.thickness, 10, 0.25),
                (0.1 * c.theta[1] + 0.1 * c.theta[2] + 0.05 * c.theta[3]) / 0.25, 1e-12);
}

TEST(SoilSubbasins, GroupRule) {
    struct Case {
        std::vector<int> codes;   // subbasin codes present
        std::vector<int> listed;  // the code line
        std::vector<double> first, second;  // the numbers of two lines
        std::vector<double> expectFirst;    // per rank 1..n
    };
    const Case cases[] = {
        {{1, 2, 5, 8}, {1, 8}, {10, 20}, {1, 2}, {10, 10, 10, 20}},
        {{1, 2, 5, 8}, {1, 5, 8}, {10, 20, 30}, {1, 2, 3}, {10, 10, 20, 30}},
        {{1, 2, 5, 8}, {5, 8}, {10, 20, 30}, {1, 2, 3}, {10, 10, 20, 30}},
        {{1, 5, 8}, {5, 8}, {10, 20}, {1, 2}, {0, 10, 20}},
        {{4}, {4}, {7}, {1}, {7}},
    };
    for (const Case& c : cases) {
        const int largest = c.codes.back();
        // rank maps a code to its position 1..n among the present codes and holds 0 for absent
        // codes; it is sized largest+1 so the largest code can index it.
        std::vector<int> rank(static_cast<size_t>(largest) + 1, 0);
        for (size_t r = 0; r < c.codes.size(); ++r) rank[static_cast<size_t>(c.codes[r])] = static_cast<int>(r) + 1;
        // The constructor is given the rank table, the largest code, the code count and the first
        // code.
        SubbasinCodeMarks marks(rank.data(), largest, static_cast<int>(c.codes.size()), c.codes.front());
        for (int code : c.listed) ASSERT_TRUE(marks.Add(code)) << code;
        EXPECT_TRUE(marks.Complete());
        size_t used = 0;
        std::vector<double> values;
        int failed = 0;
        // next hands out the line's numbers one by one and returns false when they run out, so
        // used counts how many were taken.
        auto next = [&](double* v) {
            if (used >= c.first.size()) return false;
            *v = c.first[used++];
            return true;
        };
        ASSERT_TRUE(AssignGroupedValues(marks.Marks(), values, next, [](double v) { return v; }, &failed));
        EXPECT_EQ(used, c.first.size()) << "every number of the line is taken";
        // values is indexed by rank from 1, so element 0 is left out of the comparison.
        EXPECT_EQ(std::vector<double>(values.begin() + 1, values.end()), c.expectFirst);
        // One number short: the rank that misses it is named.
        used = 1;
        EXPECT_FALSE(AssignGroupedValues(marks.Marks(), values, next, [](double v) { return v; }, &failed));
    }
    // Codes out of order, twice or unknown are refused.
    std::vector<int> rank = {0, 1, 2, 0, 0, 3};
    for (const std::vector<int>& bad : {std::vector<int>{2, 1}, std::vector<int>{2, 2}, std::vector<int>{3},
                                        std::vector<int>{0}, std::vector<int>{6}}) {
        SubbasinCodeMarks marks(rank.data(), 5, 3, 1);
        bool ok = true;
        // The && stops at the first refusal, so no further Add is made on marks once one code is
        // rejected.
        for (int code : bad) ok = ok && marks.Add(code);
        EXPECT_FALSE(ok) << bad.front();
    }
}

TEST(SoilSubbasins, Conversions) {
    // Hours are multiplied by 60, but inputs below 0.001 are raised to it, so 0.0005 and 0.001
    // both give 0.06 minutes.
    EXPECT_DOUBLE_EQ(RecessionMinutes(0.0005), 0.06);
    EXPECT_DOUBLE_EQ(RecessionMinutes(0.001), 0.06);
    EXPECT_DOUBLE_EQ(RecessionMinutes(2), 120);
    // Zero maps to infinity, negative values map to 0, and positive values map to their
    // reciprocal.
    EXPECT_EQ(LateralReciprocal(0), std::numeric_limits<double>::infinity());
    EXPECT_EQ(LateralReciprocal(-1), 0);
    EXPECT_EQ(LateralReciprocal(4), 0.25);
}

// Every key of the section read whole: a misspelt, repeated or misplaced key
// and a value that is not one number are refused, naming the line; a line of
// text is skipped with a warning.
TEST(SoilSettings, TuningLines) {
    struct Case {
        const char* text;
        double maxError, maxIterations;
        const char* fault;  // part of the fault, "" when read
    };
    const Case cases[] = {
        {"max_error = 1e-6 # tighter\n\n", 1e-6, 100, ""},
        {"  max_iterations= 250\n", 1e-5, 250, ""},
        {"\tmax_iterations=250\nmax_error = 2e-5\n", 2e-5, 250, ""},
        {"max_error = 1e-6\nmax_iterations = 250", 1e-6, 250, ""},
        {"some words\nmax_error = 1e-6\n", 1e-6, 100, ""},
        {"", 1e-5, 100, ""},
        {"max_eror = 1e-6\n", 1e-5, 100, "the key \"max_eror\" is not known (tuning.ctl, line 1): the keys are max_error and max_iterations"},
        {"max_iterations = 5abc\n", 1e-5, 100, "the value \"5abc\" of max_iterations (tuning.ctl, line 1) is not a whole number"},
        {"max_iterations = 2.5\n", 1e-5, 100, "the value \"2.5\" of max_iterations"},
        {"max_iterations = 0\n", 1e-5, 100, "from 1 to 10000000"},
        {"max_error = 1,5e-6\n", 1e-5, 100, "the value \"1,5e-6\" of max_error (tuning.ctl, line 1) is not a number"},
        {"max_error = 1e-6 2e-6\n", 1e-5, 100, "is more than one word"},
        {"max_error = 1\nmax_error = 3\n", 1e-5, 100,
         "the key \"max_error\" is given twice (tuning.ctl, line 1, and again at tuning.ctl, line 2)"},
        {"max_error 1e-6\n", 1e-5, 100, "the key line \"max_error 1e-6\" has no \"=\" (tuning.ctl, line 1)"},
        {"max_error = 1e-6\n\nmax_iterations = 250\n", 1e-5, 100,
         "the key line \"max_iterations = 250\" stands after the blank line that ends the section and would not be "
         "read (tuning.ctl, line 3)"},
        {"max_error = 1e-6\n\n[next]\nmax_iterations = 250\n", 1e-6, 100, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A temporary stream carries the text, because the reader takes a FILE*; rewind moves back
        // to the start before reading.
        FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::fputs(c.text, f);
        std::rewind(f);
        // Both values start at their defaults, so any case with a fault must leave them at 1e-5
        // and 100. That holds even when an earlier line in the same text was valid, as the
        // blank-line case shows.
        double maxError = 1e-5, maxIterations = 100;
        std::vector<std::string> warnings;
        const std::string fault = ReadTuningLines(f, "tuning.ctl", &maxError, &maxIterations, &warnings);
        std::fclose(f);
        if (std::string(c.fault).empty()) {
            EXPECT_EQ(fault, "");
        } else {
            // Faults are matched by substring, which lets short cases check only part of the
            // message.
            EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
        }
        EXPECT_EQ(maxError, c.maxError);
        EXPECT_EQ(maxIterations, c.maxIterations);
        // Only texts that begin with the line "some words" should produce a warning; rfind with
        // position 0 tests for that prefix.
        EXPECT_EQ(warnings.size(), std::string(c.text).rfind("some words", 0) == 0 ? 1u : 0u);
    }
}

TEST(SoilOutputs, PointFilesAndTags) {
    // Cell indices follow the name, then come the layer columns from the first index to the last,
    // each followed by a tab. Extra text, when given, is placed just before the first layer
    // column.
    EXPECT_EQ(LayerPointHeader("theta", 3, 4, 1, 3), "YY\tMM\tDD\tHH\ttheta[3][4][1]\t[2]\t[3]\t\n");
    EXPECT_EQ(LayerPointHeader("etr", 2, 1, 0, 3, "(etr[0] is evaporation from first layer)"),
              "YY\tMM\tDD\tHH\tetr[2][1](etr[0] is evaporation from first layer)[0]\t[1]\t[2]\t[3]\t\n");
    // The fixed columns come first, then LAI, VCF, RSC, RSI, ROOT and Z0 for each land use. The
    // line ends with a newline and no tab after the last column.
    EXPECT_EQ(OtherDataPointHeader(2, 1, 2),
              "YY\tMM\tDD\tHH\totherdata[2][1]QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\t"
              "ACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT\tAlbedo\tRSE\tLAI_1\tVCF_1\tRSC_1\tRSI_1\tROOT_1\tZ0_1\tLAI_2\tVCF_2"
              "\tRSC_2\tRSI_2\tROOT_2\tZ0_2\n");
    // Capacity falls as the column count grows, from 29127 at 5 columns to 7489 at 31, and a count
    // of a million still gives 1.
    EXPECT_EQ(ControlPointCapacity(4 + 1), 29127);
    EXPECT_EQ(ControlPointCapacity(6 * 2 + 19), 7489);
    EXPECT_EQ(ControlPointCapacity(1000000), 1);
    EXPECT_EQ(MakeUnsatzonOptionTag(true, false, 1, false, false, true), "+ft,+srf1+po,");
    EXPECT_EQ(MakeUnsatzonOptionTag(false, true, 2, true, true, false), "+ir,+srf2,+dr,+cl,");
    EXPECT_EQ(MakeUnsatzonOptionTag(false, false, 0, false, false, false), "");
    // A surface option of 0 writes nothing, while 5 is written as srf2.
    EXPECT_EQ(MakeUnsatzonOptionTag(false, false, 5, false, false, false), "+srf2,");
    const char* arguments[] = {"ruvex", "-dumpmodeX", "run.ctl", "-closeAfterDump"};
    // Only the exact switch counts: "-dumpmodeX" leaves DumpMode at 0, whereas -closeAfterDump in
    // the fourth argument is found.
    EXPECT_EQ(DumpSwitchesOf(4, arguments).DumpMode, 0);
    EXPECT_EQ(DumpSwitchesOf(4, arguments).CloseAfterDump, 1);
    arguments[1] = "-dumpmode";
    EXPECT_EQ(DumpSwitchesOf(4, arguments).DumpMode, 1);
    // With a count of 1 only the program name is read, so the switch in the second slot is not
    // seen.
    EXPECT_EQ(DumpSwitchesOf(1, arguments).DumpMode, 0);
    // "_immo" goes before the last dot of the name. When the only dot is in the directory part, as
    // in "out.d/sb2", it is appended at the end instead.
    EXPECT_EQ(ImmobilisedFileName("out/sb2.sta"), "out/sb2_immo.sta");
    EXPECT_EQ(ImmobilisedFileName("out.d/sb2"), "out.d/sb2_immo");
    EXPECT_EQ(ImmobilisedFileName("a.b.c"), "a.b_immo.c");
}

}  // namespace soil_unsatzon_initial_test
