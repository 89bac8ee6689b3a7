/*
 * Tests the soil table reader by writing control-file text to a temporary directory, running
 * ReadSoilTable on it with a diagnostics writer, and checking both the parsed SoilType entries and
 * the diagnostics entries it logs. ReadTableText writes the text and passes the path to
 * ReadTableFile. ReadTableFile opens the file, catches the int code ReadSoilTable throws, closes
 * the writer and parses the diagnostics file back into a TableRead, which filters those lines by
 * level or by substring. The cases cover brace entries with per-horizon lists, one-line entries,
 * defaults, derived per-layer values, and the refusal codes with their exact messages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_writer.h"
#include "framework/modelobject.h"
#include "parameters/soil_reader.h"
#include "support/test_support.h"

namespace parameters_soil_reader_test {

using namespace testsupport;

namespace {

// Result of one read: the thrown code, the table as left in the caller's vector (also after a
// failure), and every diagnostics line parsed back from the file.
struct TableRead {
    int code = 0;  // the thrown code, 0 when the table was read
    std::vector<SoilType> table;
    std::vector<DiagLine> lines;

    // Descriptions at exactly one level, in file order; the malformed-input cases compare this
    // whole vector, so an extra, missing or reordered entry fails them.
    std::vector<std::string> Entries(int level) const {
        std::vector<std::string> out;
        for (const auto& l : lines) {
            if (l.level == level) out.push_back(l.description);
        }
        return out;
    }
    // Substring match against the escaped form of text, because the descriptions come back as
    // written in the diagnostics file; callers pass plain text and Escape brings it to that same
    // form.
    bool HasEntry(int level, const std::string& text) const {
        for (const auto& l : lines) {
            if (l.level == level && l.description.find(DiagnosticsWriter::Escape(text)) != std::string::npos)
                return true;
        }
        return false;
    }
};

// variant defaults to 2, the variant under which these tests expect full layer data. ReadSoilTable
// fills result.table through the reference, so entries stored before a throw stay visible to the
// caller.
TableRead ReadTableFile(const std::string& path, int variant = 2) {
    TempDir dir;
    TableRead result;
    // The writer's console output goes into this stream and is never checked, which keeps it out
    // of the test log.
    std::ostringstream console;
    {
        DiagnosticsWriter writer(dir.file("diag.xml"), DiagDebug, console);
        // ModuleName "defaults" shows up verbatim in the not-found messages, e.g. "number of soil
        // types in [soil_table]; defaultsnot found!".
        modelobject reader(&writer, path);
        reader.ModuleName = "defaults";
        FILE* file = std::fopen(path.c_str(), "r");
        EXPECT_NE(file, nullptr) << path;
        // A file that cannot be opened leaves code 0 and an empty table; the EXPECT above has
        // already marked the test failed.
        if (!file) return result;
        try {
            ReadSoilTable(reader, file, variant, result.table);
        } catch (int code) {
            result.code = code;
        }
        std::fclose(file);
        // Closed inside the inner block so diag.xml is complete before it is read below; dir still
        // exists until this function returns.
        writer.Close();
    }
    result.lines = DiagLines(ReadFile(dir.file("diag.xml")));
    return result;
}

// The control file gets its own TempDir, which outlives the nested call; ReadTableFile makes a
// second one for the diagnostics.
TableRead ReadTableText(const std::string& text) {
    TempDir dir;
    WriteFile(dir.file("soil.ctl"), text);
    return ReadTableFile(dir.file("soil.ctl"));
}

// A brace entry of two horizons (3 and 2 layers) with the given ksat text.
std::string TwoHorizons(const std::string& ksat, const std::string& extra = "") {
    // The ksat text is inserted raw and must bring its own ";", so a test can pass a malformed
    // list; extra lands just before the closing brace. With layers 3 2 a good ksat list expands to
    // 6 values: index 0 plus the three layers of horizon 1, then the two of horizon 2.
    return "[soil_table]\n1\n3 two {method = MultipleHorizons; layers = 3 2; ksat = " + ksat +
           " theta_sat = 0.45 0.45; theta_res = 0.05 0.05; alpha = 2 2; Par_n = 1.5 1.5; thickness = 0.1 0.1;" + extra +
           "}\n";
}

// A tolerance of 0 means the usual few-ulp double comparison. A size mismatch returns from this
// helper only, because ASSERT in a void function does not stop the calling test.
void ExpectList(const std::vector<double>& actual, const std::vector<double>& expected, const char* what,
                double tolerance = 0) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (tolerance == 0) {
            EXPECT_DOUBLE_EQ(actual[i], expected[i]) << what << "[" << i << "]";
        } else {
            EXPECT_NEAR(actual[i], expected[i], tolerance) << what << "[" << i << "]";
        }
    }
}

}  // namespace

TEST(SoilTableReader, BraceEntriesPerLayerValuesAndDefaults) {
    const TableRead r = ReadTableFile(TestDataPath("parameters/soil_brace.ctl"));
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(r.table.size(), 4u);
    // Slot 0 of the table holds the entry count in Code (3 entries here, hence size 4) and the
    // layer count shared by the entries.
    EXPECT_EQ(r.table[0].Code, 3);
    EXPECT_EQ(r.table[0].LayerCount, 5);

    // Only the required keys: every default.
    const SoilType& loam = r.table[1];
    EXPECT_EQ(loam.Code, 1);
    EXPECT_EQ(loam.Name, "loam");
    EXPECT_EQ(loam.Method, 0);
    EXPECT_EQ(loam.HorizonCount, 2);
    // The first number is the total, 3 + 2 = 5, followed by the layer count of each horizon.
    EXPECT_EQ(loam.LayersPerHorizon, (std::vector<int32_t>{5, 3, 2}));
    EXPECT_EQ(loam.LayerCount, 5);
    // Per-layer vectors have LayerCount + 1 entries and index 0 repeats layer 1, so horizon 1 with
    // its 3 layers fills four slots.
    ExpectList(loam.ksat, {1e-5, 1e-5, 1e-5, 1e-5, 2e-6, 2e-6}, "ksat");
    ExpectList(loam.theta_sat, {0.45, 0.45, 0.45, 0.45, 0.40, 0.40}, "theta_sat");
    ExpectList(loam.theta_res, {0.05, 0.05, 0.05, 0.05, 0.04, 0.04}, "theta_res");
    ExpectList(loam.alpha, {2, 2, 2, 2, 1.5, 1.5}, "alpha");
    ExpectList(loam.Par_n, {1.5, 1.5, 1.5, 1.5, 1.3, 1.3}, "Par_n");
    const double m1 = 1 - 1 / 1.5, m2 = 1 - 1 / 1.3;
    // When m is not given it is derived per horizon as 1 - 1/n: 1 - 1/1.5 = 0.3333 and 1 - 1/1.3 =
    // 0.2308.
    ExpectList(loam.Par_m, {m1, m1, m1, m1, m2, m2}, "Par_m");
    ExpectList(loam.thickness, {0.1, 0.1, 0.1, 0.1, 0.2, 0.2}, "thickness");
    ExpectList(loam.Par_tau, std::vector<double>(6, 0.5), "Par_tau");
    ExpectList(loam.k_recession, std::vector<double>(6, 1), "k_recession");
    // -1 is what these heat and density lists hold when the key is absent.
    ExpectList(loam.DryHeatCapacity, std::vector<double>(6, -1), "DryHeatCapacity");
    ExpectList(loam.DryDensity, std::vector<double>(6, -1), "DryDensity");
    ExpectList(loam.DryThermalConduct, std::vector<double>(6, -1), "DryThermalConduct");
    // Sum of the layer thicknesses: 3 x 0.1 m + 2 x 0.2 m.
    EXPECT_DOUBLE_EQ(loam.TotalDepth, 0.7);
    EXPECT_EQ(loam.EvapMaxDepth, 0.1);
    EXPECT_EQ(loam.ThicknessScaling, 1);
    // The default of 2 m is also the depth below which the one-line silt entry further down stops
    // reducing ksat.
    EXPECT_EQ(loam.MaxInterflowDepth, 2);
    // The stored threshold is the rate divided by 3 600 000; the default stands for 1000 on that
    // scale, and clay's 36 gives the 1e-5 checked below.
    EXPECT_DOUBLE_EQ(loam.PMacroThresh, 1000.0 / 3600000);
    EXPECT_EQ(loam.MacroCapacity, 0);
    EXPECT_EQ(loam.CapacityRedu, 1);
    EXPECT_EQ(loam.MacroDepth, 1);
    EXPECT_EQ(loam.KMinFrozenSoil, -1);
    EXPECT_EQ(loam.maxratio, 1000);
    EXPECT_EQ(loam.FCap, 25);
    EXPECT_EQ(loam.mSB, 35);
    EXPECT_DOUBLE_EQ(loam.CapacitySpan, 0.1);
    EXPECT_EQ(loam.ksat_topmodel, 0);
    EXPECT_EQ(loam.suction, 300);
    EXPECT_EQ(loam.KReduction, 0);
    // The default fractions sum to exactly 1, which the grain-size checks in the malformed cases
    // demand.
    const double grains[] = {0.3333, 0.3333, 0.3334, 0, 0, 0, 0};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(loam.GrainSizeDist[i], grains[i]);
    for (double p : loam.SU_PAR) EXPECT_EQ(p, 0);
    EXPECT_EQ(loam.ConductTablePoints, 30);
    EXPECT_EQ(loam.SuctionTablePoints, 30);
    EXPECT_EQ(loam.FreezingSteps, 1000);
    EXPECT_EQ(loam.FreezingMinTemperature, -10);
    // Layer 4 lies in horizon 2 (theta_sat 0.40, theta_res 0.04); its table has SuctionTablePoints
    // + 1 = 31 entries, index 0 holding theta_sat and index 30 theta_res.
    EXPECT_EQ(loam.ThetaSuctionTable(4)[0], 0.40);  // tables per layer from its own parameters
    EXPECT_EQ(loam.ThetaSuctionTable(4)[30], 0.04);

    // Every optional key given, over several lines.
    const SoilType& clay = r.table[2];
    EXPECT_EQ(clay.Code, 12);
    EXPECT_EQ(clay.Name, "clay");
    // Horizon 1 has a single layer and horizon 2 has four, so value lists switch after index 1.
    // For ksat, index 0 keeps the unreduced 4e-6, and layers 4 and 5 (centres 0.35 and 0.45 m,
    // below MaxInterflowDepth 0.3) keep horizon 2's unreduced 1e-6.
    EXPECT_EQ(clay.LayersPerHorizon, (std::vector<int32_t>{5, 1, 4}));
    // Recession inside each horizon down to MaxInterflowDepth 0.3 m: layer
    // centres 0.05, 0.15, 0.25 m; within horizon 2 at 0.05 and 0.15 m.
    ExpectList(clay.ksat,
               {4e-6, 4e-6 * std::pow(0.5, 0.05), 1e-6 * std::pow(0.25, 0.05), 1e-6 * std::pow(0.25, 0.15), 1e-6,
                1e-6},
               "ksat", 1e-18);
    ExpectList(clay.theta_sat, std::vector<double>(6, 0.5), "theta_sat");
    // Par_m is given directly for this entry, so it is not derived from Par_n.
    ExpectList(clay.Par_m, {0.2, 0.2, 0.3, 0.3, 0.3, 0.3}, "Par_m");
    ExpectList(clay.Par_tau, {0.3, 0.3, 0.6, 0.6, 0.6, 0.6}, "Par_tau");
    ExpectList(clay.k_recession, {0.5, 0.5, 0.25, 0.25, 0.25, 0.25}, "k_recession");
    ExpectList(clay.DryHeatCapacity, {750, 750, 800, 800, 800, 800}, "DryHeatCapacity");
    ExpectList(clay.DryDensity, {1400, 1400, 1600, 1600, 1600, 1600}, "DryDensity");
    ExpectList(clay.DryThermalConduct, {0.3, 0.3, 0.4, 0.4, 0.4, 0.4}, "DryThermalConduct");
    EXPECT_EQ(clay.ksat_topmodel, 0.002);
    EXPECT_EQ(clay.MaxInterflowDepth, 0.3);
    EXPECT_EQ(clay.EvapMaxDepth, 0.25);
    const double clayGrains[] = {0.2, 0.3, 0.4, 0.1, 0, 0, 0};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(clay.GrainSizeDist[i], clayGrains[i]);
    EXPECT_EQ(clay.SU_PAR[1], 1.5);
    EXPECT_EQ(clay.SU_PAR[10], -2);
    EXPECT_EQ(clay.SU_PAR[0], 0);
    EXPECT_EQ(clay.SU_PAR[5], 0);
    EXPECT_DOUBLE_EQ(clay.PMacroThresh, 0.00001);  // 36 mm/h
    EXPECT_DOUBLE_EQ(clay.MacroCapacity, 0.000002);
    EXPECT_EQ(clay.CapacityRedu, 0.8);
    EXPECT_EQ(clay.MacroDepth, 0.6);
    EXPECT_EQ(clay.KMinFrozenSoil, 1e-9);
    EXPECT_EQ(clay.maxratio, 500);
    EXPECT_DOUBLE_EQ(clay.CapacitySpan, 0.2);
    EXPECT_EQ(clay.suction, 250);

    // Thickness scaling doubles the layers and the depth, not the default
    // evaporation depth.
    const SoilType& sand = r.table[3];
    EXPECT_EQ(sand.Code, 7);
    EXPECT_EQ(sand.HorizonCount, 1);
    // Each 0.1 m layer is doubled to 0.2 m, so 5 layers give a TotalDepth of 1.0 m.
    ExpectList(sand.thickness, std::vector<double>(6, 0.2), "thickness");
    EXPECT_DOUBLE_EQ(sand.TotalDepth, 1.0);
    EXPECT_EQ(sand.EvapMaxDepth, 0.1);
    EXPECT_EQ(sand.GrainSizeDist[0], 0.5);
    EXPECT_TRUE(r.HasEntry(DiagInfo, "Soil layers for landuse 7 will be scaled by a factor of 2"));
    // Scaling is only reported at info level; it raises no fatal entry.
    EXPECT_TRUE(r.Entries(DiagFatal).empty());
}

TEST(SoilTableReader, OneLineEntries) {
    const TableRead r = ReadTableFile(TestDataPath("parameters/soil_oneline.ctl"));
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(r.table.size(), 4u);
    EXPECT_EQ(r.table[0].Code, 3);

    const SoilType& loam = r.table[1];
    EXPECT_EQ(loam.Code, 1);
    EXPECT_EQ(loam.Name, "loam");
    // One-line entries carry method 1 and no horizons. Fields in order: code, name, FCap, mSB,
    // ksat_topmodel, suction, method, theta_sat, theta_res, alpha, n, layer count, thickness,
    // maxratio, KReduction.
    EXPECT_EQ(loam.Method, 1);
    EXPECT_EQ(loam.FCap, 25);
    EXPECT_EQ(loam.mSB, 35);
    EXPECT_EQ(loam.ksat_topmodel, 0.0001);
    EXPECT_EQ(loam.suction, 300);
    EXPECT_EQ(loam.LayerCount, 10);
    EXPECT_EQ(loam.HorizonCount, 0);
    EXPECT_EQ(loam.maxratio, 1000);
    EXPECT_EQ(loam.KReduction, 0.5);
    // Layer 1 is fixed at 0.05 m and layer 2 takes the rest of the given 0.2 m, so 0.05 + 0.15 + 8
    // x 0.2 = 1.8 m; index 0 holds the plain 0.2.
    std::vector<double> thickness(11, 0.2);
    thickness[1] = 0.05;
    thickness[2] = 0.2 - 0.05;
    ExpectList(loam.thickness, thickness, "thickness");
    EXPECT_NEAR(loam.TotalDepth, 1.8, 1e-12);
    // Conductivity from the surface value, falling with the layer centre.
    std::vector<double> ksat(11);
    // ksat_topmodel is the surface value, multiplied by KReduction 0.5 raised to a depth: layer 1
    // uses its centre 0.025 m, and layers 3 to 10 use theirs, e.g. layer 3 spanning 0.2 to 0.4 m
    // uses 0.3. Unlike brace entries, index 0 copies the already reduced layer 1.
    ksat[1] = 0.0001 * std::pow(0.5, 0.025);
    ksat[2] = 0.0001 * std::pow(0.5, 0.1);
    for (int i = 3; i <= 10; ++i) ksat[i] = 0.0001 * std::pow(0.5, (i - 1.5) * 0.2);
    ksat[0] = ksat[1];
    ExpectList(loam.ksat, ksat, "ksat", 1e-18);
    ExpectList(loam.theta_sat, std::vector<double>(11, 0.45), "theta_sat");
    ExpectList(loam.theta_res, std::vector<double>(11, 0.05), "theta_res");
    ExpectList(loam.alpha, std::vector<double>(11, 2), "alpha");
    ExpectList(loam.Par_n, std::vector<double>(11, 1.5), "Par_n");
    ExpectList(loam.Par_m, std::vector<double>(11, 1 - 1 / 1.5), "Par_m");
    ExpectList(loam.Par_tau, std::vector<double>(11, 0.5), "Par_tau");
    ExpectList(loam.DryDensity, std::vector<double>(11, -1), "DryDensity");
    EXPECT_EQ(loam.MaxInterflowDepth, 2);
    EXPECT_EQ(loam.ThicknessScaling, 1);
    EXPECT_EQ(loam.EvapMaxDepth, 0.1);
    // The one-line macropore defaults differ from the brace ones: PMacroThresh 1 instead of
    // 1000/3600000, and MacroDepth 0 instead of 1.
    EXPECT_EQ(loam.PMacroThresh, 1);
    EXPECT_EQ(loam.MacroCapacity, 0);
    EXPECT_EQ(loam.MacroDepth, 0);
    EXPECT_EQ(loam.CapacityRedu, 1);
    EXPECT_EQ(loam.KMinFrozenSoil, -1);
    EXPECT_EQ(loam.GrainSizeDist[2], 0.3334);
    EXPECT_NEAR(loam.ThetaSuctionTable(0)[12], 0.438739368121182, 1e-14);

    // Below 2 m the conductivity stops falling (t = 0.3: layer 9 lies at
    // 2.25 m). The long remark after the values does not spill into the next
    // entry.
    const SoilType& silt = r.table[2];
    EXPECT_EQ(silt.Code, 2);
    // Layer 8 spans 1.8 to 2.1 m with its centre at (8 - 1.5) x 0.3 = 1.95 m. Layers 9 and 10 lie
    // below the 2 m default and repeat this last reduced value rather than the unreduced surface
    // value.
    EXPECT_DOUBLE_EQ(silt.ksat[8], 0.00005 * std::pow(0.7, 6.5 * 0.3));
    EXPECT_EQ(silt.ksat[9], silt.ksat[8]);
    EXPECT_EQ(silt.ksat[10], silt.ksat[8]);
    EXPECT_EQ(r.table[3].Code, 3);
    EXPECT_EQ(r.table[3].Name, "peat");
    ExpectList(r.table[3].ksat, std::vector<double>(11, 0.0002), "ksat");
}

TEST(SoilTableReader, OtherModelVariantsReadOnlyTheTopmodelValues) {
    SoilType soil(4);
    // With variant 1 nothing after the suction is used: "7 whatever" is never parsed, so
    // LayerCount and Method stay 0.
    soil.ParseOldFormat(nullptr, "4 loam 25 35 0.0001 300 7 whatever", 1);
    EXPECT_EQ(soil.Code, 4);
    EXPECT_EQ(soil.Name, "loam");
    EXPECT_EQ(soil.ksat_topmodel, 0.0001);
    EXPECT_EQ(soil.suction, 300);
    EXPECT_EQ(soil.LayerCount, 0);
    EXPECT_EQ(soil.Method, 0);
}

TEST(SoilTableReader, EmptyTableAndMixedFormats) {
    // Text after the count on its line is ignored, and a count of 0 still yields slot 0 with Code
    // 0.
    const TableRead empty = ReadTableText("[soil_table]\n0 no soil types\n");
    ASSERT_EQ(empty.code, 0);
    ASSERT_EQ(empty.table.size(), 1u);
    EXPECT_EQ(empty.table[0].Code, 0);

    // A table of 2 mixing one one-line and one brace entry; both have 10 layers (the brace entry
    // has 4 + 6).
    const TableRead mixed = ReadTableText(
        "[soil_table]\n2\n"
        "1 loam 25 35 0.0001 300 1 0.45 0.05 2.0 1.5 10 0.2 1000 0.5\n"
        "2 deep {method = MultipleHorizons; layers = 4 6; ksat = 1e-5 1e-6; theta_sat = 0.4 0.4; theta_res = 0.05 0.05;\n"
        "        alpha = 1.5 1.5; Par_n = 1.4 1.4; thickness = 0.1 0.3;}\n");
    ASSERT_EQ(mixed.code, 0);
    ASSERT_EQ(mixed.table.size(), 3u);
    // Method 1 marks the one-line entry and 0 the MultipleHorizons brace entry.
    EXPECT_EQ(mixed.table[1].Method, 1);
    EXPECT_EQ(mixed.table[2].Method, 0);
    EXPECT_EQ(mixed.table[2].LayerCount, 10);
    // 4 x 0.1 m + 6 x 0.3 m = 2.2 m.
    EXPECT_DOUBLE_EQ(mixed.table[2].TotalDepth, 2.2);
}

TEST(SoilTableReader, HorizonListsAndSubstringKeys) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<double> ksat;
    };
    const Case cases[] = {
        {"two numbers", TwoHorizons("1e-5 2e-6;"), {1e-5, 1e-5, 1e-5, 1e-5, 2e-6, 2e-6}},
        {"tab", TwoHorizons("1e-5\t2e-6;"), {1e-5, 1e-5, 1e-5, 1e-5, 2e-6, 2e-6}},
        // "ksat" is read where it stands as itself, not inside "ksat_topmodel".
        {"ksat_topmodel after ksat", TwoHorizons("1e-5 2e-6;", " ksat_topmodel = 3e-4;"),
         {1e-5, 1e-5, 1e-5, 1e-5, 2e-6, 2e-6}},
    };
    for (const auto& c : cases) {
        const TableRead r = ReadTableText(c.text);
        ASSERT_EQ(r.code, 0) << c.name;
        ExpectList(r.table[1].ksat, c.ksat, c.name);
    }
    // One number per horizon, no more and no fewer: a short list is never
    // filled up by repeating its last number or with 0, a comma is no
    // separator.
    for (const char* list : {"1e-5;", "1e-5 ;", "1e-5 2e-6 3e-6;", "1e-5,2e-6;"}) {
        // Code 29 is the brace-entry refusal, and the error must name the key in quotes; "1e-5;"
        // and "1e-5 ;" give one number and "1e-5,2e-6;" is not two numbers.
        SCOPED_TRACE(list);
        const TableRead r = ReadTableText(TwoHorizons(list));
        EXPECT_EQ(r.code, 29);
        // The streamed text prints the first error, if there is one, to show what was logged
        // instead.
        EXPECT_TRUE(r.HasEntry(DiagError, "\"ksat\"")) << (r.Entries(DiagError).empty() ? "" : r.Entries(DiagError)[0]);
    }
    // Without "ksat" the last occurrence of its text, inside "ksat_topmodel",
    // is read, with a warning: one number for two horizons is refused.
    std::string text = TwoHorizons("", " ksat_topmodel = 3e-4;");
    // Replaces the first " ksat = " (8 characters), which cannot match " ksat_topmodel = ", so the
    // entry loses its own ksat key.
    text.replace(text.find(" ksat = "), 8, " ");
    const TableRead w = ReadTableText(text);
    // The only number found, 3e-4, is one value for two horizons, so the refusal follows the
    // warning.
    EXPECT_EQ(w.code, 29);
    EXPECT_TRUE(w.HasEntry(DiagWarning, "inside \"ksat_topmodel\""));
    // The single key "ksat_topmodel" is found by its own name either way.
    const TableRead r = ReadTableText(TwoHorizons("1e-5 2e-6;", " ksat_topmodel = 3e-4;"));
    EXPECT_EQ(r.table[1].ksat_topmodel, 3e-4);
}

TEST(SoilTableReader, MalformedInputIsRefused) {
    // A complete valid one-line entry with 10 layers, used as filler before the entry that fails.
    const std::string good = "1 loam 25 35 0.0001 300 1 0.45 0.05 2.0 1.5 10 0.2 1000 0.5\n";
    // 200 characters, one past the 199-character name limit.
    const std::string longName(200, 'n');
    struct Case {
        const char* name;
        std::string text;
        int code;
        std::vector<std::string> fatals;  // every FATAL entry, in order
        // The fatal list must match Entries(DiagFatal) exactly, while error only has to appear as
        // a substring of some error entry.
        std::string error;                // part of the ERROR entry before them, or empty
    };
    // Both builders prepend the section header and a count of 1; the two names only mark which
    // entry format a case uses.
    auto oneLine = [](const std::string& entry) { return "[soil_table]\n1\n" + entry; };
    auto brace = [](const std::string& entry) { return "[soil_table]\n1\n" + entry; };
    // A valid single-horizon brace entry without its closing brace, so each case appends one key
    // and "}".
    const std::string b = "5 bad {method = MultipleHorizons; layers = 2; ksat = 1e-5; theta_sat = 0.4; "
                          "theta_res = 0.05; alpha = 2; Par_n = 1.5; thickness = 0.1;";
    // Most brace refusals end with this capitalised fatal quoting the whole entry, while one-line
    // refusals use lineFatal's lower-case form with the code.
    auto braceFatal = [](const std::string& entry) {
        return "Soil table code 5: some values could not be read\n" + entry;
    };
    auto lineFatal = [](int code, const std::string& entry) {
        return "soil table code " + std::to_string(code) + ": some values could not be read\n" + entry;
    };

    // Codes: 17 for the section and the count, 29 for brace entries, 30 for one-line entries and
    // for the layer-count comparison across entries. Worked limits: Par_n 1 makes m = 1 - 1/1 = 0,
    // which is refused; thickness 0.09 is below 2 x 0.05; the blank entry is quoted with code 2,
    // its position.
    const std::vector<Case> cases = {
        {"section missing", "[other]\n1\n", 17, {"error in control file, [soil_table]; (EOF)not found!"}, ""},
        {"count not a number", "[soil_table]\nabc\n", 17,
         {"error in control file, number of soil types in [soil_table]; defaultsnot found!"}, ""},
        {"negative count", "[soil_table]\n-2\n", 17,
         {"error in control file, number of soil types in [soil_table] (here -2) must be between 0 and 2147483647"},
         ""},
        {"count too large", "[soil_table]\n99999999999\n", 17,
         {"error in control file, number of soil types in [soil_table] (here 99999999999) must be between 0 and "
          "2147483647"},
         ""},
        {"file ends before the entries", "[soil_table]\n2\n" + good, 17,
         {"error in control file, soil type 2 of 2 in [soil_table]; defaultsnot found!"}, ""},
        {"brace not closed", brace("4 x {method = MultipleHorizons; layers = 2;\n"), 29,
         {"Soil table code 4: some values could not be read\n4 x {method = MultipleHorizons; layers = 2;\n"},
         "has no closing \"}\""},
        {"method unknown", brace("5 odd { method = Other; }\n"), 29,
         {"soil table definition method unknown 5 odd { method = Other; }\n"}, ""},
        {"method only on the first line", brace("5 odd method = Other;\n layers = 2;\n}\n"), 29,
         {"soil table definition method unknown 5 odd method = Other;\n layers = 2;\n}\n"}, ""},
        {"required key missing", brace("5 bad {method = MultipleHorizons; layers = 2; ksat = 1e-5; theta_sat = 0.4; "
                                       "theta_res = 0.05; Par_n = 1.5; thickness = 0.1;}\n"),
         29,
         {braceFatal("5 bad {method = MultipleHorizons; layers = 2; ksat = 1e-5; theta_sat = 0.4; theta_res = 0.05; "
                     "Par_n = 1.5; thickness = 0.1;}\n")},
         "the key \"alpha\" is missing"},
        {"layers missing", brace("5 bad {method = MultipleHorizons; ksat = 1e-5;}\n"), 29,
         {braceFatal("5 bad {method = MultipleHorizons; ksat = 1e-5;}\n")}, "the key \"layers\" is missing"},
        {"horizon without layers", brace("5 bad {method = MultipleHorizons; layers = 3,2; ksat = 1e-5;}\n"), 29,
         {braceFatal("5 bad {method = MultipleHorizons; layers = 3,2; ksat = 1e-5;}\n")},
         "the value of \"layers\" could not be read"},
        {"too many layers", brace("5 bad {method = MultipleHorizons; layers = 2000000000 2000000000;}\n"), 29,
         {braceFatal("5 bad {method = MultipleHorizons; layers = 2000000000 2000000000;}\n")},
         "more than 1000 layers"},
        {"single value not a number", brace(b + " maxratio = abc;}\n"), 29,
         {braceFatal(b + " maxratio = abc;}\n")}, "the value of \"maxratio\" is not a number"},
        {"list value not a number", brace(b + " Par_tau = x;}\n"), 29, {braceFatal(b + " Par_tau = x;}\n")},
         "the value of \"Par_tau\" could not be read"},
        {"infinite value", brace(b + " maxratio = inf;}\n"), 29, {braceFatal(b + " maxratio = inf;}\n")},
         "the value of \"maxratio\" is not a number"},
        {"zeroed horizon", brace("5 bad {method = MultipleHorizons; layers = 1 1; ksat = 1e-5; theta_sat = 0.4 ; "
                                 "theta_res = 0.05; alpha = 2; Par_n = 1.5; thickness = 0.1;}\n"),
         29,
         {braceFatal("5 bad {method = MultipleHorizons; layers = 1 1; ksat = 1e-5; theta_sat = 0.4 ; "
                     "theta_res = 0.05; alpha = 2; Par_n = 1.5; thickness = 0.1;}\n")},
         "the list \"ksat\" holds 1 values for 2 horizons"},
        {"n of 1 in a brace entry",
         brace("5 bad {method = MultipleHorizons; layers = 2; ksat = 1e-5; theta_sat = 0.4; "
               "theta_res = 0.05; alpha = 2; Par_n = 1; thickness = 0.1;}\n"),
         29,
         {braceFatal("5 bad {method = MultipleHorizons; layers = 2; ksat = 1e-5; theta_sat = 0.4; "
                     "theta_res = 0.05; alpha = 2; Par_n = 1; thickness = 0.1;}\n")},
         "layer 1: the van Genuchten parameters n (here 1) and m (here 0) must be > 0"},
        {"negative recession", brace(b + " k_recession = -0.5;}\n"), 29,
         {braceFatal(b + " k_recession = -0.5;}\n")}, "layer 1: k_recession (here -0.5) must lie above 0"},
        // Single values outside what they can physically be.
        {"negative macropore reduction", brace(b + " CapacityRedu = -1;}\n"), 29,
         {braceFatal(b + " CapacityRedu = -1;}\n")}, "CapacityRedu (here -1) must lie within 0 to 1"},
        {"huge macropore capacity", brace(b + " MacroCapacity = 1e300;}\n"), 29,
         {braceFatal(b + " MacroCapacity = 1e300;}\n")},
         "MacroCapacity (here 1e+300 mm/h) must lie within 0 to 1e+06 mm/h"},
        {"negative evaporation depth", brace(b + " EvapMaxDepth = -0.1;}\n"), 29,
         {braceFatal(b + " EvapMaxDepth = -0.1;}\n")}, "EvapMaxDepth (here -0.1 m) must lie within 0 to 1000 m"},
        {"conductivity ratio 0", brace(b + " maxratio = 0;}\n"), 29, {braceFatal(b + " maxratio = 0;}\n")},
         "maxratio (here 0) must lie within 1 to 1e+12"},
        {"zero thickness scaling", brace(b + " ThicknessScaling = 0;}\n"), 29,
         {braceFatal(b + " ThicknessScaling = 0;}\n")}, "ThicknessScaling (here 0) must lie within 1e-06 to 1e+06"},
        {"grain sizes unreadable", brace(b + " GrainSizeDist = 0.5 0.5;}\n"), 29,
         {braceFatal(b + " GrainSizeDist = 0.5 0.5;}\n")}, "the seven fractions of \"GrainSizeDist\""},
        {"no sand", brace(b + " GrainSizeDist = 0 0.5 0.5 0 0 0 0;}\n"), 29,
         {"Grainsize distribution: fraction of sand must be > 0 \nsoil type: 5\n" + b +
              " GrainSizeDist = 0 0.5 0.5 0 0 0 0;}\n",
          braceFatal(b + " GrainSizeDist = 0 0.5 0.5 0 0 0 0;}\n")},
         ""},
        {"negative fraction", brace(b + " GrainSizeDist = 0.5 0.6 -0.1 0 0 0 0;}\n"), 29,
         {"Grainsize distribution: all grain size fractions must be >= 0 (sand must be >0)\nsoil type: 5\n" + b +
              " GrainSizeDist = 0.5 0.6 -0.1 0 0 0 0;}\n",
          braceFatal(b + " GrainSizeDist = 0.5 0.6 -0.1 0 0 0 0;}\n")},
         ""},
        {"fractions do not sum to 1", brace(b + " GrainSizeDist = 0.5 0.3 0.3 0 0 0 0;}\n"), 29,
         {"Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) must be 1.0\n soil type: 5\n" +
              b + " GrainSizeDist = 0.5 0.3 0.3 0 0 0 0;}\n",
          braceFatal(b + " GrainSizeDist = 0.5 0.3 0.3 0 0 0 0;}\n")},
         ""},
        {"one-line method 2", oneLine("1 loam 25 35 0.0001 300 2 0.45 0.05 2.0 1.5 10 0.2 1000 0.5\n"), 30,
         {"error reading soil parameters for soil type 1: only old method 1 (van-Genuchten Parameter) is supported "
          "in Ruvex newer than 6.4.\nUse the new soil type table format instead.",
          lineFatal(1, "1 loam 25 35 0.0001 300 2 0.45 0.05 2.0 1.5 10 0.2 1000 0.5\n")},
         ""},
        {"one-line thin layers", oneLine("1 loam 25 35 0.0001 300 1 0.45 0.05 2.0 1.5 10 0.09 1000 0.5\n"), 30,
         {"\nerror soil type 1:\nthickness of single layers (here 0.09 m)\nhas to be at minimum twice as thick as "
          "the\nthickness of the top layer (here 0.05 m)",
          lineFatal(1, "1 loam 25 35 0.0001 300 1 0.45 0.05 2.0 1.5 10 0.09 1000 0.5\n")},
         ""},
        {"one-line unreadable value", oneLine("1 loam 25 35 0.0001 300 1 0.4x 0.05 2.0 1.5 10 0.2 1000 0.5\n"), 30,
         {lineFatal(1, "1 loam 25 35 0.0001 300 1 0.4x 0.05 2.0 1.5 10 0.2 1000 0.5\n")},
         "the value of theta_sat (\"0.4x\") is not a number"},
        {"one-line unreadable method", oneLine("1 loam 25 35 0.0001 300 one 0.45 0.05 2.0 1.5 10 0.2 1000 0.5\n"), 30,
         {lineFatal(1, "1 loam 25 35 0.0001 300 one 0.45 0.05 2.0 1.5 10 0.2 1000 0.5\n")},
         "the value of the method (\"one\") is not an integer"},
        {"one-line layer count with decimals",
         oneLine("1 loam 25 35 0.0001 300 1 0.45 0.05 2.0 1.5 10.0 0.2 1000 0.5\n"), 30,
         {lineFatal(1, "1 loam 25 35 0.0001 300 1 0.45 0.05 2.0 1.5 10.0 0.2 1000 0.5\n")},
         "the value of the number of layers (\"10.0\") is not an integer"},
        {"one-line values missing", oneLine("1 loam 25 35 0.0001 300 1 0.45 0.05 2.0\n"), 30,
         {lineFatal(1, "1 loam 25 35 0.0001 300 1 0.45 0.05 2.0\n")}, "the value of n is missing"},
        {"one-line n of 1", oneLine("1 loam 25 35 0.0001 300 1 0.45 0.05 2.0 1 10 0.2 1000 0.5\n"), 30,
         {lineFatal(1, "1 loam 25 35 0.0001 300 1 0.45 0.05 2.0 1 10 0.2 1000 0.5\n")},
         "the van Genuchten parameter n (here 1) must be greater than 1"},
        {"one-line n below 1", oneLine("1 loam 25 35 0.0001 300 1 0.45 0.05 2.0 0.8 10 0.2 1000 0.5\n"), 30,
         {lineFatal(1, "1 loam 25 35 0.0001 300 1 0.45 0.05 2.0 0.8 10 0.2 1000 0.5\n")},
         "the van Genuchten parameter n (here 0.8) must be greater than 1"},
        {"one-line single layer", oneLine("1 loam 25 35 0.0001 300 1 0.45 0.05 2.0 1.5 1 0.2 1000 0.5\n"), 30,
         {lineFatal(1, "1 loam 25 35 0.0001 300 1 0.45 0.05 2.0 1.5 1 0.2 1000 0.5\n")},
         "at least 2 layers are needed (here 1)"},
        {"one-line negative layers", oneLine("1 loam 25 35 0.0001 300 1 0.45 0.05 2.0 1.5 -3 0.2 1000 0.5\n"), 30,
         {lineFatal(1, "1 loam 25 35 0.0001 300 1 0.45 0.05 2.0 1.5 -3 0.2 1000 0.5\n")},
         "at least 2 layers are needed (here -3)"},
        {"one-line too many layers", oneLine("1 loam 25 35 0.0001 300 1 0.45 0.05 2.0 1.5 5000 0.2 1000 0.5\n"), 30,
         {lineFatal(1, "1 loam 25 35 0.0001 300 1 0.45 0.05 2.0 1.5 5000 0.2 1000 0.5\n")},
         "more than 1000 layers"},
        {"one-line negative reduction", oneLine("1 loam 25 35 0.0001 300 1 0.45 0.05 2.0 1.5 10 0.2 1000 -0.5\n"),
         30, {lineFatal(1, "1 loam 25 35 0.0001 300 1 0.45 0.05 2.0 1.5 10 0.2 1000 -0.5\n")},
         "the conductivity reduction (here -0.5) must lie above 0"},
        {"one-line conductivity ratio -1", oneLine("1 loam 25 35 0.0001 300 1 0.45 0.05 2.0 1.5 10 0.2 -1 0.5\n"),
         30, {lineFatal(1, "1 loam 25 35 0.0001 300 1 0.45 0.05 2.0 1.5 10 0.2 -1 0.5\n")},
         "maxratio (here -1) must lie within 1 to 1e+12"},
        {"one-line long name", oneLine("1 " + longName + " 25 35 0.0001 300 1 0.45 0.05 2.0 1.5 10 0.2 1000 0.5\n"),
         30, {lineFatal(1, "1 " + longName + " 25 35 0.0001 300 1 0.45 0.05 2.0 1.5 10 0.2 1000 0.5\n")},
         "the name is longer than 199 characters"},
        // A blank line is a one-line entry without values; the code shown is
        // the entry's position.
        {"blank line", "[soil_table]\n2\n" + good + "\n", 30, {lineFatal(2, "\n")},
         "the value of the soil code is missing"},
        {"unequal layer counts",
         "[soil_table]\n2\n" + good + "2 loam 25 35 0.0001 300 1 0.45 0.05 2.0 1.5 12 0.2 1000 0.5\n", 30,
         {"the numbers of soil layers has to be equal for all soil types\n(here: soil type 2: 12 layers, but soil "
          "type 1: 10 layers)\n\n"},
         ""},
    };
    for (const auto& c : cases) {
        const TableRead r = ReadTableText(c.text);
        EXPECT_EQ(r.code, c.code) << c.name;
        std::vector<std::string> expected;
        // Expected fatals are escaped to match the form in which Entries returns them.
        for (const auto& f : c.fatals) expected.push_back(DiagnosticsWriter::Escape(f));
        EXPECT_EQ(r.Entries(DiagFatal), expected) << c.name;
        // An empty error skips this check, for cases that log only fatal entries.
        if (!c.error.empty()) {
            EXPECT_TRUE(r.HasEntry(DiagError, c.error)) << c.name;
        }
    }
}

TEST(SoilTableReader, TableStaysWithTheCallerAfterAFailure) {
    const TableRead r = ReadTableText("[soil_table]\n3\n1 loam 25 35 0.0001 300 1 0.45 0.05 2.0 1.5 10 0.2 1000 0.5\n"
                                      "2 loam 25 35 0.0001 300 1 0.45 0.05 2.0 1.5 12 0.2 1000 0.5\n");
    EXPECT_EQ(r.code, 30);
    // Slot 0 plus the two entries read. The second entry is stored before its 12 layers are
    // compared with the first entry's 10, and the third entry is never reached.
    ASSERT_EQ(r.table.size(), 3u);
    EXPECT_EQ(r.table[0].Code, 3);
    EXPECT_EQ(r.table[1].LayerCount, 10);
    EXPECT_EQ(r.table[2].LayerCount, 12);
}

}  // namespace parameters_soil_reader_test
