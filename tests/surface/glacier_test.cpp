// Static glaciers of the snow model: the section's checks, ice and firn melt
// by hand, the linear runoff storages by hand and their water balance, the
// storage content section read back, thread invariance.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "surface/glacier_physics.h"
#include "surface/snow_fixture.h"

namespace surface_glacier_test {

using namespace snowtest;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// The lines of "[ice_firn]", numbered 1 to 52 (the static methods read 1 to 22).
struct IceFirnSection {
    std::map<int, std::string> Lines;
    IceFirnSection() {
        const char* const defaults[] = {
            "",           "1",          "7",           "5",          "4",         "2",        "0.01",
            "0.02",       "0.005",      "0.01",        "10",         "0",         "5",        "0",
            "0",          "0",          "firnmelt.asc", "0",         "qfirn.sta 0", "icemelt.asc", "0",
            "qice.sta 0", "qglac.sta 0", "qsgl.sta 0", "0",          "3 2500 0.5", "30 9",    "28.5 1.36 5 0",
            "firn.stack", "0",          "firn.sta 0",  "gmb.asc",    "0",         "ogmb.asc", "0",
            "gmb1.sta 0", "gmb2.sta 0", "1",           "nog.sta 0",  "gs.asc",    "0",        "gl.asc",
            "0",          "gt.asc",     "0",           "gm.asc",     "0",         "gst.asc",  "0",
            "gtt.asc",    "0",          "ge.asc",      "0"};
        // The array's first entry is an unused blank, so index i holds the default of line i, and
        // tests overwrite single lines by the same number.
        for (int i = 1; i <= 52; ++i) Lines[i] = defaults[i];
    }
    std::string Text() const {
        const int method = std::stoi(Lines.at(1));
        // Methods above 10 (11, 12, 13 in these tests) get all 52 lines; the others get the first
        // 22. For example, method 2 writes 22 lines and method 11 writes 52.
        const int end = method > 10 ? 52 : 22;
        std::string text = "[ice_firn]\n";
        // Lines.at throws on a missing number, so every line up to `end` must stay in the map. An
        // empty string still writes an empty line, as the "a missing value" case needs.
        for (int i = 1; i <= end; ++i) text += Lines.at(i) + "\n";
        return text;
    }
};

// A glacier run's inputs: no precipitation, the temperature `t`, the ice_firn
// grid from `iceFirn` (row-major, nodata-free).
void AddGlacierInputs(SnowFixture& f, double t, const std::vector<double>& iceFirn) {
    // Precipitation 0 in every cell, temperature `t`.
    f.AddInputs(0, t);
    // The grid is indexed from 1 in both directions, like every fixture grid here.
    double** grid = f.Add("ice_firn", 0);
    // k walks `iceFirn` in row-major order and advances for nodata cells too. This keeps the
    // vector aligned with the grid even when a cell is skipped.
    size_t k = 0;
    for (int r = 1; r <= f.rows; ++r)
        for (int c = 1; c <= f.cols; ++c, ++k)
            if (grid[r][c] != -9999) grid[r][c] = iceFirn[k];
}

// A runoff table with row 0 for `n` subbasins, each holding `fill`.
struct Target {
    // Holds n + 1 entries, so subbasin s sits at Row[s] and Row[0] is unused but also filled.
    std::vector<double> Row;
    // Rows[0] points into Row. Row must not be resized while a model writes through Table(), and a
    // Target must stay where it was made, since a copy would point at the original's storage.
    double* Rows[1];
    // A fill such as 42 or -1 shows which subbasins the model leaves untouched.
    Target(int n, double fill) : Row(static_cast<size_t>(n) + 1, fill) { Rows[0] = Row.data(); }
    double** Table() { return Rows; }
};

}  // namespace

// Every check of the glacier set-up ends the run with its code and text.
TEST(GlacierSetup, Failures) {
    // One failing set-up: the glacier method, line overrides, which grids to add, their fill
    // values, the expected return code and a piece of the expected diagnostic.
    struct Case {
        const char* name;
        int method;
        std::map<int, std::string> lines;
        const char* grids;  // "i" ice_firn, "g" GlacierizedCells, "c" GlacierCodes
        // `fraction` fills ice_firn or GlacierizedCells; `code` goes into GlacierCodes.
        double fraction, code;
        // The return code MakeCode must give.
        int code_;
        const char* text;
    } cases[] = {
        {"glacier method 3", 3, {}, "i", 1, 1, 80, "Method for glacier melt must be 1(resp 11 for dynamic model"},
        {"static method, GlacierizedCells only", 1, {}, "g", 1, 1, 33, "ice_firn"},
        {"dynamic method without codes", 11, {}, "g", 1, 1, 33, "GlacierCodes"},
        {"a glacier cell without code", 11, {}, "gc", 1, -9999, 80,
         "There is a cell in the GlacierizedCells-grid having no valid value in \nGlacierCodes (must be an integer ID "
         "for each separate glacier) at row 1 and col 1"},
        {"no glacier cell", 11, {}, "gc", 0, 1, 80,
         "There are no glacierized cells in GlacierizedCells-grid (all nodata or equal to 0)!"},
        {"no glacier code in the subbasins", 11, {}, "gc", 1, 0, 80, ")contains nodata values only. \n"},
        {"line 25 with two values", 11, {{25, "3 2500"}}, "gc", 1, 1, 80,
         "Could not read the three parameters firn_levels (int),\nfirn_base (double), and deltafirnper100m"},
        {"line 26 with one value", 11, {{26, "30"}}, "gc", 1, 1, 80, "Could not read the two parameters GMBEvalDay"},
        {"line 27 with three values", 11, {{27, "28.5 1.36 5"}}, "gc", 1, 1, 80,
         "Could not read the four parameters VAscaling"},
        {"firn_levels 0", 11, {{25, "0 2500 0.5"}}, "gc", 1, 1, 80, "firn_levels of [ice_firn] must be 1 or above. Here: 0"},
        {"numElevBands 0", 11, {{27, "28.5 1.36 0 0"}}, "gc", 1, 1, 80,
         "numElevBands of [ice_firn] must be 1 or above. Here: 0"},
        {"VAexponent 0", 11, {{27, "28.5 0 5 0"}}, "gc", 1, 1, 80, "VAexponent of [ice_firn] must be above 0. Here: 0"},
        {"extraWeightFactorBand0 -1", 11, {{27, "28.5 1.36 5 -1"}}, "gc", 1, 1, 80,
         "extraWeightFactorBand0 of [ice_firn] must be 0 or above. Here: -1"},
        {"GMBEvalMonth 13", 11, {{26, "30 13"}}, "gc", 1, 1, 80, "GMBEvalMonth of [ice_firn] must be within 1 to 12. Here: 13"},
        {"GMBEvalDay 0", 11, {{26, "0 9"}}, "gc", 1, 1, 80, "GMBEvalDay of [ice_firn] must be within 1 to 31. Here: 0"},
        {"kice_els -1", 1, {{10, "-1"}}, "i", 1, 1, 80,
         "storage constant kice_els of [ice_firn] must be 0 or above (0 means no delay). Here: -1"},
        {"ksnow_els -0.5", 1, {{12, "-0.5"}}, "i", 1, 1, 80, "ksnow_els of [ice_firn] must be 0 or above"},
        {"a missing value", 1, {{21, ""}, {22, ""}}, "i", 1, 1, 17, "name of the qice-statistic-file for "},
    };
    // Each case builds a fresh fixture, so no grid or file leaks from one case into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A 2 x 2 grid that lies wholly in subbasin 1, at four heights.
        SnowFixture f(2, 2, {{1, 1}, {1, 1}}, {{2600, 2700}, {2800, 2900}});
        f.AddInputs(0, 0);
        const std::string grids = c.grids;
        if (grids.find('i') != std::string::npos) f.Add("ice_firn", c.fraction);
        if (grids.find('g') != std::string::npos) f.Add("GlacierizedCells", c.fraction);
        if (grids.find('c') != std::string::npos) {
            double** codes = f.Add("GlacierCodes", 1);
            // Cell (1,1) always takes the case's code. The other three copy it unless it is -9999,
            // so the "no code" case has exactly one bad cell, at row 1 and col 1, as its message
            // says.
            codes[1][1] = c.code;
            // With code 0, all four cells are 0, which gives the "nodata values only" message.
            if (c.code != -9999) codes[1][2] = codes[2][1] = codes[2][2] = c.code;
        }
        IceFirnSection ice;
        ice.Lines[1] = std::to_string(c.method);
        // Overrides replace whole lines. For example, {25, "3 2500"} drops the third value of the
        // firn triple.
        for (const auto& [line, value] : c.lines) ice.Lines[line] = value;
        // MakeCode returns the code the set-up ended with; 33, 17, 80 and 84 are the codes these
        // cases expect.
        EXPECT_EQ(f.MakeCode(SnowSection(), 60, ice.Text()), c.code_);
        // On failure, the first 3000 characters of the diagnostics are printed.
        EXPECT_NE(f.Diagnostics().find(c.text), std::string::npos) << f.Diagnostics().substr(0, 3000);
    }
}

// A glacier in two subbasins ends the set-up with 84.
TEST(GlacierSetup, GlacierInTwoSubbasins) {
    // Subbasins 1, 1, 2 across one row, and every cell gets glacier code 7 below. One glacier
    // therefore reaches from subbasin 1 into subbasin 2 at col 3.
    SnowFixture f(1, 3, {{1, 1, 2}}, {{2600, 2700, 2800}});
    f.AddInputs(0, 0);
    f.Add("GlacierizedCells", 1);
    f.Add("GlacierCodes", 7);
    IceFirnSection ice;
    // Only the dynamic methods check that a glacier stays in one subbasin.
    ice.Lines[1] = "11";
    EXPECT_EQ(f.MakeCode(SnowSection(), 60, ice.Text()), 84);
    EXPECT_NE(f.Diagnostics().find("!!!! ERROR !!!! \n\nglacier 7 is located in more than one subbasin:\nFirst cell "
                                   "was found in subbasin 1,\nwhereas the cell in row 1 and col 3 belongs to subbasin "
                                   "2.\nPlease make sure that each single glacier belongs to one specific subbasin only."),
              std::string::npos)
        << f.Diagnostics();
}

// Method 2 derives the snow-on-ice statistics name from the qglac name.
TEST(GlacierSetup, SnowOnIceStatisticsName) {
    // With an extension, "_qsgl_" goes before it ("glac.out" becomes "glac_qsgl_.out"); without
    // one, it is appended ("glac" becomes "glac_qsgl_").
    for (const auto& [glacierName, expected] :
         std::vector<std::pair<std::string, std::string>>{{"glac.out", "glac_qsgl_.out"}, {"glac", "glac_qsgl_"}}) {
        SnowFixture f(1, 2, {{1, 1}}, {{2600, 2700}});
        AddGlacierInputs(f, 0, {1, 2});
        // The radiation grid lets method 2 pass set-up; the last block shows the same set-up
        // without it ends with 33.
        f.Add("global_radiation", 100);
        IceFirnSection ice;
        ice.Lines[1] = "2";
        ice.Lines[22] = glacierName + " 2024";
        auto model = f.Make(SnowSection(), 60, ice.Text());
        // The output file is checked only after DeleteModule has ended the model.
        model->DeleteModule();
        EXPECT_TRUE(FileExists(f.dir.file("out/" + expected))) << expected;
        EXPECT_NE(ReadFile(f.dir.file("out/" + expected)).find("snow_melt_from_ice_areas__"), std::string::npos);
    }
    // method 2 needs a radiation grid
    SnowFixture f(1, 2, {{1, 1}}, {{2600, 2700}});
    AddGlacierInputs(f, 0, {1, 2});
    IceFirnSection ice;
    ice.Lines[1] = "2";
    // Same inputs without global_radiation.
    EXPECT_EQ(f.MakeCode(SnowSection(), 60, ice.Text()), 33);
}

// Method 1 by hand, hourly at 5 degC: ice 7 x 5 / 24, firn 5 x 5 / 24, nothing
// in a cell without glacier; a cell with snow melts its ice only once the
// pack's solid snow is gone, less that step's snow melt.
TEST(GlacierStep, StaticMeltByHand) {
    // One subbasin, four cells. Below, ice_firn 1 marks ice, 2 firn and 0 no glacier.
    SnowFixture f(1, 4, {{1, 1, 1, 1}}, {{2600, 2700, 2800, 2900}});
    AddGlacierInputs(f, 5, {1, 2, 0, 1});
    // -9999 everywhere leaves the ice melt unscaled, as the unscaled 7 x 5 / 24 below shows.
    f.Add("debris_on_glaciers", -9999);
    auto model = f.Make(SnowSection(), 60, IceFirnSection().Text());
    double** ice = f.Grid("melt_from_ice");
    double** firn = f.Grid("melt_from_firn");
    double** solid = f.Grid("snowstorage_solid");
    double** total = f.Grid("snow_storage_total");
    // Only cell 4 starts with snow: 1 mm, all solid, so solid and total agree.
    solid[1][4] = 1;
    total[1][4] = 1;
    // Arguments as used throughout: hour, day, month, year.
    model->RunTimeStep(1, 1, 7, 2020);
    // 7 x 5 / 24 = 1.458333 mm of ice melt in the hour.
    EXPECT_NEAR(ice[1][1], 7.0 * 5 / 24, 1e-15);
    EXPECT_EQ(firn[1][1], 0);
    EXPECT_NEAR(firn[1][2], 5.0 * 5 / 24, 1e-15);
    EXPECT_EQ(ice[1][2], 0);
    EXPECT_EQ(ice[1][3], 0);
    EXPECT_EQ(firn[1][3], 0);
    // 4 x 5 / 24 of the 1 mm melt: snow is left, the ice does not melt
    EXPECT_NEAR(solid[1][4], 1 - 4.0 * 5 / 24, 1e-15);
    EXPECT_EQ(ice[1][4], 0);
    // The snow left is what the next step's snow melt takes, since the same 0.833333 mm potential
    // exceeds it.
    const double left = solid[1][4];
    model->RunTimeStep(2, 1, 7, 2020);
    EXPECT_EQ(solid[1][4], 0);
    // 1.458333 - 0.166667 = 1.291667 mm: the ice gets the step's melt less what went into the last
    // snow.
    EXPECT_NEAR(ice[1][4], 7.0 * 5 / 24 - left, 1e-15);
    // Cell 1 never had snow, so its melt repeats unchanged.
    EXPECT_NEAR(ice[1][1], 7.0 * 5 / 24, 1e-15);

    // below T0 nothing melts; a debris factor scales the ice melt only
    SnowFixture g(1, 2, {{1, 1}}, {{2600, 2700}});
    AddGlacierInputs(g, 5, {1, 2});
    // A debris factor of 0.5 in both cells.
    g.Add("debris_on_glaciers", 0.5);
    auto debris = g.Make(SnowSection(), 60, IceFirnSection().Text());
    debris->RunTimeStep(1, 1, 7, 2020);
    // 0.5 x 1.458333 = 0.729167 mm; the firn cell below keeps its full 1.041667 mm.
    EXPECT_NEAR(g.Grid("melt_from_ice")[1][1], 0.5 * 7.0 * 5 / 24, 1e-15);
    EXPECT_NEAR(g.Grid("melt_from_firn")[1][2], 5.0 * 5 / 24, 1e-15);
    // Both cells drop to -1 degC for the second step.
    g.Grid("temperature")[1][1] = g.Grid("temperature")[1][2] = -1;
    debris->RunTimeStep(2, 1, 7, 2020);
    EXPECT_EQ(g.Grid("melt_from_ice")[1][1], 0);
    EXPECT_EQ(g.Grid("melt_from_firn")[1][2], 0);
}

// Ice melt only, empty storages, kice_els 10: after ten hourly steps the ice
// storage gives 1.458333 (1 - e^-1) per glacier area; the target holds that
// times the glacier share, a subbasin without glacier keeps its value, and
// the statistics codes do not change it.
TEST(GlacierStep, RunoffStoragesByHand) {
    // A glacier layout of subbasin 1 and the glacierized share of that subbasin that the target
    // row must carry.
    struct Layout {
        const char* name;
        std::vector<double> iceFirn;
        double share;
    } layouts[] = {{"whole subbasin ice", {1, 1, 0}, 1.0}, {"half the subbasin ice", {1, 0, 0}, 0.5}};
    for (const Layout& layout : layouts) {
        std::vector<double> results;
        // Different qice statistics codes, all expected to leave the runoff unchanged.
        for (const char* code : {"0", "2001", "2024", "1001"}) {
            SCOPED_TRACE(std::string(layout.name) + ", ice statistics code " + code);
            SnowFixture f(1, 3, {{1, 1, 2}}, {{2600, 2700, 2800}});
            AddGlacierInputs(f, 5, layout.iceFirn);
            IceFirnSection ice;
            ice.Lines[21] = std::string("qice.sta ") + code;
            // The qglac statistics are written with code 2001 and read back below.
            ice.Lines[22] = "qglac.sta 2001";
            auto model = f.Make(SnowSection(), 60, ice.Text());
            // Subbasin 2 has no glacier, so its 42 must survive every step.
            Target qg(2, 42);
            model->SetGlacierRunoffTarget(qg.Table());
            for (int hour = 1; hour <= 10; ++hour) model->RunTimeStep(hour, 1, 7, 2020);
            // Constant inflow I = 1.458333 mm into an empty linear storage with k = 10 gives I(1 -
            // e^(-t/k)) at t = 10 h. That is 1.458333 x 0.632121 = 0.921842.
            const double expected = 7.0 * 5 / 24 * (1 - std::exp(-1.0));
            // Qice_els holds the outflow per glacier area, before the share is applied.
            EXPECT_NEAR(model->Qice_els[1], expected, 1e-12);
            EXPECT_NEAR(expected, 0.921842, 1e-6);
            // No firn cell and no precipitation, so the firn and snow storages stay at zero.
            EXPECT_EQ(model->Qfirn_els[1], 0);
            EXPECT_EQ(model->Qsnow_els[1], 0);
            EXPECT_NEAR(qg.Row[1], expected * layout.share, 1e-12);
            EXPECT_EQ(qg.Row[2], 42);
            // Collected across the four codes, so they can be compared at the end.
            results.push_back(qg.Row[1]);
            model->DeleteModule();
            // the total glacier melt statistics show the storage outflow
            const std::string text = ReadFile(f.dir.file("out/qglac.sta"));
            // The last data line is the last one starting with the year. The +1 below skips its
            // newline.
            const size_t last = text.rfind("\n2020");
            ASSERT_NE(last, std::string::npos);
            double y, m, d, h, v1;
            // Each line reads year, month, day, hour and then the subbasin value.
            ASSERT_EQ(std::sscanf(text.c_str() + last + 1, "%lf %lf %lf %lf %lf", &y, &m, &d, &h, &v1), 5);
            // The looser 1e-5 allows for the rounding of the printed value.
            EXPECT_NEAR(v1, expected * layout.share, 1e-5);
        }
        // Bit-equal across all four statistics codes.
        for (double r : results) EXPECT_EQ(r, results[0]);
    }
}

// Inflow summed over the steps = runoff summed + change of the water held by
// the three storages, per subbasin, with ice, firn, a storage without delay
// and changing temperatures.
TEST(GlacierStep, WaterBalanceOfTheRunoffStorages) {
    // Subbasin 1 has three cells, subbasin 2 four, and subbasin 3 only (2,2).
    SnowFixture f(2, 4, {{1, 1, 2, 2}, {1, 3, 2, 2}}, {{2600, 2700, 2800, 2900}, {2650, 2750, 2850, 2950}});
    // Row-major, this puts glacier on 2 of 3 cells in subbasin 1, 3 of 4 in subbasin 2 and none in
    // subbasin 3. These are the shares and cell counts set below.
    AddGlacierInputs(f, 5, {1, 2, 1, 0, 0, 0, 2, 1});
    IceFirnSection ice;
    ice.Lines[10] = "7";   // kice_els
    ice.Lines[11] = "0";   // kfirn_els: no delay
    ice.Lines[12] = "3";   // ksnow_els
    ice.Lines[13] = "0.4"; // initial storages
    ice.Lines[14] = "0.2";
    auto model = f.Make(SnowSection(), 60, ice.Text());
    // -1 marks the entries the model must not write.
    Target qg(3, -1);
    model->SetGlacierRunoffTarget(qg.Table());
    const double k[3] = {7, 0, 3};
    // Sums glacierphys::StoredWater of the three storages of subbasin s and scales the result by
    // the glacier share. This puts it in mm over the whole subbasin, like the target row.
    auto held = [&](int s, double share) {
        return share * (glacierphys::StoredWater(model->Qice_els[static_cast<size_t>(s)], k[0]) +
                        glacierphys::StoredWater(model->Qfirn_els[static_cast<size_t>(s)], k[1]) +
                        glacierphys::StoredWater(model->Qsnow_els[static_cast<size_t>(s)], k[2]));
    };
    const double shares[3] = {2.0 / 3, 3.0 / 4, 0};
    const int cells[3] = {3, 4, 1};
    double before[2] = {held(1, shares[0]), held(2, shares[1])};
    double inflow[2] = {}, runoff[2] = {};
    double** t = f.Grid("temperature");
    // 72 hourly steps, three days.
    for (int step = 0; step < 72; ++step) {
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 4; ++c) t[r][c] = 8 * std::sin(step * 0.3 + r + c) - 1;
        model->RunTimeStep(step % 24 + 1, 1 + step / 24, 7, 2020);
        double sums[3] = {};
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 4; ++c) {
                // The zone grid gives the subbasin number; minus 1 turns it into the index of
                // `sums`.
                const int s = static_cast<int>(f.table[1].Data[r][c]) - 1;
                // Only ice and firn melt enter: with no precipitation, no snow reaches the
                // glacier.
                sums[s] += f.Grid("melt_from_ice")[r][c] + f.Grid("melt_from_firn")[r][c];
            }
        for (int s = 0; s < 2; ++s) {
            // Cell melt summed over the subbasin and divided by all its cells gives mm over the
            // whole subbasin.
            inflow[s] += sums[s] / cells[s];
            runoff[s] += qg.Row[static_cast<size_t>(s) + 1];
        }
        EXPECT_EQ(qg.Row[3], -1);  // no glacier in subbasin 3
    }
    for (int s = 0; s < 2; ++s) {
        const double change = held(s + 1, shares[s]) - before[s];
        // Inflow - runoff - change in storage must vanish for the storages to conserve water.
        const double residual = inflow[s] - runoff[s] - change;
        // Guards against a balance that holds only because nothing melted.
        EXPECT_GT(inflow[s], 1);
        // The relative tolerance 1e-9 x inflow scales with the amount of water moved.
        EXPECT_LE(std::fabs(residual), 1e-9 * inflow[s]) << "subbasin " << s + 1;
        std::printf("subbasin %d: inflow %.6f mm, runoff %.6f mm, storage change %.6f mm, residual %.3g\n", s + 1,
                    inflow[s], runoff[s], change, residual);
    }
}

// The storages go into the storage content file and come back bit for bit:
// ten steps, a warm start and ten more equal twenty steps; a file that does
// not fit ends the run with 71, a missing file or section gives a cold start.
TEST(GlacierState, StorageContentSection) {
    // Three subbasins. Subbasin 3 has no glacier, since both of its cells hold 0 in iceFirn below.
    const std::vector<std::vector<double>> zones = {{1, 1, 2, 3}, {1, 2, 2, 3}};
    const std::vector<std::vector<double>> dem = {{2600, 2700, 2800, 2900}, {2650, 2750, 2850, 2950}};
    const std::vector<double> iceFirn = {1, 2, 1, 0, 0, 1, 2, 1};
    const std::string name = "state.txt";
    // readMode 0 starts cold; 1 reads the storage section from in/ before the first step.
    auto run = [&](SnowFixture& f, int firstStep, int lastStep, int readMode, Target& qg) {
        AddGlacierInputs(f, 5, iceFirn);
        IceFirnSection ice;
        // Three different non-zero constants, so all three storages carry water into the state.
        ice.Lines[10] = "4";
        ice.Lines[11] = "2.5";
        ice.Lines[12] = "3";
        auto model = f.Make(SnowSection(), 60, ice.Text());
        model->SetGlacierRunoffTarget(qg.Table());
        // The state must be read after the runoff target is set and before SetStatus and the first
        // step.
        model->ReadStorageContent(&name, readMode);
        model->SetStatus(1);
        for (int step = firstStep; step <= lastStep; ++step) {
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 4; ++c) f.Grid("temperature")[r][c] = 6 * std::sin(step * 0.4 + c) + 2;
            model->RunTimeStep(step % 24 + 1, 1 + step / 24, 7, 2020);
        }
        // Samples storages of every subbasin, including subbasin 3 without glacier, for the bit
        // comparison.
        std::vector<double> q = {model->Qice_els[1], model->Qfirn_els[1], model->Qsnow_els[1], model->Qice_els[3],
                                 model->Qfirn_els[2]};
        // The state file is read from out/ only after the model has been deleted.
        model->DeleteModule();
        return q;
    };
    SnowFixture whole(2, 4, zones, dem);
    Target all(3, 0);
    // Steps 0 to 19 without a break: the reference.
    const auto continuous = run(whole, 0, 19, 0, all);

    SnowFixture first(2, 4, zones, dem);
    Target half(3, 0);
    // Steps 0 to 9, whose state file feeds the warm start.
    run(first, 0, 9, 0, half);
    const std::string written = ReadFile(first.dir.file("out/" + name));
    // rfind(..., 0) == 0 checks only the file's start: the header, a count of 3 and the first line
    // of subbasin 1.
    ASSERT_EQ(written.rfind("[snow_model]\n3 (number of subasins)\n1\t", 0), 0u) << written;
    SnowFixture second(2, 4, zones, dem);
    // A [soil_model] section comes first, so the reader must search for [snow_model] rather than
    // rely on it being first.
    WriteFile(second.dir.file("in/" + name), "[soil_model]\nother lines\n" + written);
    Target rest(3, 0);
    // Steps 10 to 19 read the state; the step numbers continue, so hours and days match the
    // reference.
    const auto warm = run(second, 10, 19, 1, rest);
    // vector == compares every double exactly.
    EXPECT_EQ(warm, continuous);
    EXPECT_EQ(rest.Row, all.Row);
    // The state written after step 19 must also match the reference's file.
    EXPECT_EQ(ReadFile(second.dir.file("out/" + name)), ReadFile(whole.dir.file("out/" + name)));

    // files that do not fit the run
    std::string four = "[snow_model]\n3 (number of subasins)\n";
    // Three lines per subbasin, ice then firn then snow, each value 0.5.
    for (int i = 1; i <= 3; ++i)
        for (const char* x : {"ice", "firn", "snow"})
            four += std::to_string(i) + "\t0.5(TG code and Q" + x + "_slr value)\n";
    std::string renumbered = four;
    // The first line of subbasin 2 now carries number 5.
    renumbered.replace(renumbered.find("\n2\t"), 3, "\n5\t");
    struct Bad {
        const char* name;
        std::vector<std::vector<double>> zones;
        std::string text;
        const char* message;
    } bad[] = {
        {"three subbasins read by four", {{1, 1, 2, 3}, {1, 2, 4, 3}}, four,
         "number of subbasins:\nvalue in actual control is:   4\nbut value in storage file is: 3"},
        {"a line numbered 5 for subbasin 2", zones, renumbered,
         "subbasin code:\nvalue in actual control is:   2\nbut value in storage file is: 5"},
        {"a cut section", zones, four.substr(0, four.find("\n3\t") + 1), "subbasin code:\nvalue in actual control is:   3"},
        {"a value missing", zones, four.substr(0, four.rfind("0.5")), "Qsnow_els of subbasin 3"},
    };
    // The code a glacier model of `f` throws reading the state in read mode 1
    // (0 when it reads it).
    auto readCode = [&](SnowFixture& f) {
        // Same glacier inputs as the runs above, default section, no runoff target.
        AddGlacierInputs(f, 5, iceFirn);
        auto model = f.Make(SnowSection(), 60, IceFirnSection().Text());
        try {
            model->ReadStorageContent(&name, 1);
        } catch (int thrown) {
            return thrown;
        }
        return 0;
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        SnowFixture f(2, 4, b.zones, dem);
        WriteFile(f.dir.file("in/" + name), b.text);
        // Every mismatch ends with 71; the message tells which check failed.
        EXPECT_EQ(readCode(f), 71);
        EXPECT_NE(f.Diagnostics().find(b.message), std::string::npos) << f.Diagnostics().substr(0, 2000);
    }

    // a missing file or section of a run asked to go on from a state: refused
    for (const bool file : {false, true}) {
        SnowFixture f(2, 4, zones, dem);
        // A file with only a [soil_model] section.
        if (file) WriteFile(f.dir.file("in/" + name), "[soil_model]\n1\n");
        // No file gives 64; a file without the section gives 71.
        EXPECT_EQ(readCode(f), file ? 71 : 64);
        EXPECT_NE(f.Diagnostics().find(file ? "the section [snow_model] is missing in " : "error opening storage content file "),
                  std::string::npos);
    }
}

// One and eight threads give the same melt, outflow and runoff bits, the
// small grid's passes run in parallel.
TEST(GlacierStep, ThreadsGiveTheSameBits) {
    // Set before any model is made, with overwrite on. It stays set for every later test in the
    // process.
    setenv("RUVEX_PARALLEL_MIN_CELLS", "1", 1);
    const int R = 45, C = 50;
    std::vector<std::vector<double>> zones(R, std::vector<double>(C, 1)), dem(R, std::vector<double>(C, 0));
    std::vector<double> iceFirn;
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c) {
            // Cols 0 to 19 form subbasin 1; the rest split at row 20 into 2 and 3.
            zones[r][c] = c < 20 ? 1 : (r < 20 ? 2 : 3);
            dem[r][c] = 2400 + 13.0 * ((r * 7 + c * 3) % 11) + r;
            // Firn where (r + c) % 5 == 0, else ice where r * c % 3 == 0, else no glacier.
            iceFirn.push_back((r + c) % 5 == 0 ? 2 : ((r * c) % 3 == 0 ? 1 : 0));
        }
    auto run = [&](int threads) {
        // The thread count must be set before the model is made and run.
        omp_set_num_threads(threads);
        SnowFixture f(R, C, zones, dem);
        AddGlacierInputs(f, 0, iceFirn);
        IceFirnSection ice;
        ice.Lines[15] = "0.1";
        auto model = f.Make(SnowSection(), 60, ice.Text());
        Target qg(3, 0);
        model->SetGlacierRunoffTarget(qg.Table());
        std::vector<double> out;
        for (int step = 0; step < 30; ++step) {
            for (int r = 1; r <= R; ++r)
                for (int c = 1; c <= C; ++c) {
                    f.Grid("temperature")[r][c] = 4 * std::sin(step * 0.5 + r * 0.1) - c * 0.05;
                    // 2 mm every seventh step from step 0, so snow builds and melts over the run.
                    f.Grid("precipitation")[r][c] = step % 7 == 0 ? 2 : 0;
                }
            model->RunTimeStep(step % 24 + 1, 1 + step / 24, 6, 2020);
            for (const char* g : {"melt_from_ice", "melt_from_firn", "snowcover_outflow", "snow_storage_total"})
                for (int r = 1; r <= R; ++r)
                    for (int c = 1; c <= C; ++c) out.push_back(f.Grid(g)[r][c]);
            // The runoff row, including the unused entry 0, is appended after each step's grids.
            out.insert(out.end(), qg.Row.begin(), qg.Row.end());
        }
        return out;
    };
    const auto one = run(1), eight = run(8);
    // Restores the default for the tests that follow.
    omp_set_num_threads(omp_get_num_procs());
    ASSERT_EQ(one.size(), eight.size());
    // memcmp compares bit patterns, stricter than ==: it separates -0 from 0 and catches differing
    // NaNs.
    EXPECT_TRUE(std::memcmp(one.data(), eight.data(), one.size() * sizeof(double)) == 0);
}

namespace {

// Two subbasins with one glacier each; the cell at 2504 m holds little firn.
const std::vector<std::vector<double>> DynZones = {{1, 1, 2}, {1, 2, 2}};
const std::vector<std::vector<double>> DynDem = {{2504, 2530, 2400}, {2600, 2502, 2800}};

void AddDynamicGrids(SnowFixture& f) {
    double** fraction = f.Add("GlacierizedCells", 0);
    double** codes = f.Add("GlacierCodes", 0);
    // Glacier 1 covers (1,1), (1,2) and (2,1), all in subbasin 1. Glacier 2 covers (2,2) and (2,3)
    // in subbasin 2, and (1,3) has no glacier. No glacier crosses a subbasin border, so the set-up
    // passes.
    const double g[2][3] = {{1, 0.6, 0}, {1, 0.3, 1}};
    const double q[2][3] = {{1, 1, 0}, {1, 2, 2}};
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) {
            fraction[r][c] = g[r - 1][c - 1];
            codes[r][c] = q[r - 1][c - 1];
        }
}

// Every input a dynamic glacier run with any snow method may ask for.
void AddDynamicInputs(SnowFixture& f) {
    f.AddGlacierWeather();
    AddDynamicGrids(f);
}

}  // namespace

// The firn levels from the elevation, the glacier areas and volumes with
// their floors, the mass-balance grids filling each other's holes.
TEST(GlacierSetup, DynamicStartValues) {
    SnowFixture f(1, 3, {{1, 1, 1}}, {{2700, 2400, 2600}});
    f.AddInputs(0, 0);
    double** fraction = f.Add("GlacierizedCells", 1);
    double** codes = f.Add("GlacierCodes", 1);
    // Cell 3 becomes half glacier, with its own code, so a second glacier appears.
    fraction[1][3] = 0.5;
    codes[1][3] = 2;
    IceFirnSection ice;
    ice.Lines[1] = "11";
    ice.Lines[29] = "3";  // the firn stack at the end of the run
    auto model = f.Make(SnowSection(), 60, ice.Text());
    // The 2700 m cell gets 100 in each of the three levels; the 2400 m cell below the base gets
    // none.
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(model->firnStack[1][1][k], 100);
        EXPECT_EQ(model->firnStack[1][2][k], 0);
    }
    // Index 0 holds the stack total, 3 x 100, and firn_WE_stack mirrors it.
    EXPECT_EQ(model->firnStack[1][1][0], 300);
    EXPECT_EQ(f.Grid("firn_WE_stack")[1][1], 300);
    EXPECT_EQ(model->firnStack[1][2][0], 0);
    ASSERT_EQ(model->glaciers.size(), 2u);
    const auto& small = model->glaciers[1];
    EXPECT_EQ(small.code, 2);
    // The two whole cells of glacier 1 give 0.02 below, yet the half cell gives the same 0.01 as
    // one whole cell.
    EXPECT_EQ(small.area, 0.01);
    EXPECT_NEAR(small.volume, 0.0543056, 1e-7);
    EXPECT_EQ(small.oldVolume, small.volume);
    EXPECT_NEAR(small.oldArea, 0.01, 1e-12);
    EXPECT_NEAR(model->glaciers[0].area, 0.02, 1e-15);
    EXPECT_EQ(f.Grid("GlacierizedCellsOld")[1][3], 0.5);
    EXPECT_EQ(f.Grid("GlacierCodesOld")[1][3], 2);

    // A scaling factor of 10 instead of 28.5 makes the volume from the area small.
    ice.Lines[27] = "10 1.36 5 0";
    SnowFixture g(1, 3, {{1, 1, 1}}, {{2700, 2400, 2600}});
    g.AddInputs(0, 0);
    g.Add("GlacierizedCells", 0.5);
    // All cells get code 2 and fraction 0.5, except cell 1, which becomes code 1 with fraction 0,
    // so only glacier 2 is counted.
    g.Add("GlacierCodes", 2)[1][1] = 1;
    g.Grid("GlacierizedCells")[1][1] = 0;
    auto floor = g.Make(SnowSection(), 60, ice.Text());
    ASSERT_EQ(floor->glaciers.size(), 1u);
    // The volume is 0.0543 exactly. The area is then (0.0543 / 10)^(1/1.36) ≈ 0.02160.
    EXPECT_EQ(floor->glaciers[0].oldVolume, 0.0543);
    EXPECT_NEAR(floor->glaciers[0].oldArea, 0.02160, 1e-5);

    // read grids: a hole in one mass-balance grid takes the other's value
    SnowFixture h(1, 3, {{1, 1, 1}}, {{2700, 2400, 2600}});
    h.AddInputs(0, 0);
    h.Add("GlacierizedCells", 1);
    h.Add("GlacierCodes", 1);
    // The first model's grids are written into h's in/ folder as start values; WriteGrid is called
    // on the model from f.
    double** balance = f.Grid("GlacierMassBalance");
    balance[1][2] = -9999;
    model->WriteGrid(h.dir.file("in/gmb.asc"), balance, true, false);
    // The old grid gets 120 where the new one has its hole.
    f.Grid("OldGlacierMassBalance")[1][2] = 120;
    model->WriteGrid(h.dir.file("in/ogmb.asc"), f.Grid("OldGlacierMassBalance"), true, false);
    for (const char* name : {"gs.asc", "gl.asc", "gt.asc"})
        model->WriteGrid(h.dir.file(std::string("in/") + name), f.Grid("TotalSnowStorage_onGlacier"), true, false);
    // The stack file holds three levels.
    model->WriteStack(h.dir.file("in/firn.stack"), model->firnStack, 3, true, false);
    ice.Lines[24] = "1";
    // Seven levels asked for, but the stack file's three win, as firn_levels shows below.
    ice.Lines[25] = "7 2500 9";  // the levels come from the file
    ice.Lines[27] = "28.5 1.36 5 0";
    auto read = h.Make(SnowSection(), 60, ice.Text());
    // The hole in gmb.asc takes 120 from ogmb.asc.
    EXPECT_EQ(h.Grid("GlacierMassBalance")[1][2], 120);
    EXPECT_EQ(h.Grid("OldGlacierMassBalance")[1][2], 120);
    EXPECT_EQ(read->firn_levels, 3);
    EXPECT_EQ(read->firnStack[1][1][2], 100);
    EXPECT_EQ(h.Grid("firn_WE_stack")[1][1], 300);
}

// Firn by hand: 2 mm of firn in level 1 and a firn melt of 5 mm: 2 mm from
// the firn, 3 mm from the ice, no firn left.
TEST(GlacierStep, FirnRunsOutByHand) {
    SnowFixture f(1, 1, {{1}}, {{2600}});
    // Temperature 5 degC, no precipitation.
    f.AddInputs(0, 5);
    f.Add("GlacierizedCells", 1);
    f.Add("GlacierCodes", 1);
    IceFirnSection ice;
    ice.Lines[1] = "11";
    ice.Lines[3] = "24";  // DDFfirn: 5 mm in an hour at 5 degC
    auto model = f.Make(SnowSection(), 60, ice.Text());
    // Stack entry 0 and firn_WE_stack are set together to the level total, 2 mm.
    model->firnStack[1][1][1] = 2;
    model->firnStack[1][1][2] = model->firnStack[1][1][3] = 0;
    model->firnStack[1][1][0] = 2;
    f.Grid("firn_WE_stack")[1][1] = 2;
    model->RunTimeStep(1, 1, 7, 2020);
    // 24 x 5 / 24 = 5 mm of firn melt is asked for, but only 2 mm exists.
    EXPECT_EQ(f.Grid("melt_from_firn")[1][1], 2);
    // The other 3 mm come from the ice.
    EXPECT_EQ(f.Grid("melt_from_ice")[1][1], 3);
    EXPECT_EQ(f.Grid("firn_WE_stack")[1][1], 0);
    EXPECT_EQ(model->firnStack[1][1][0], 0);
    // The mass balance is -5: 0 change in the pack plus -2 in the firn less 3 mm of ice melt.
    EXPECT_EQ(f.Grid("GlacierMassBalance")[1][1], -5);
    // then the ice melts by its own factor
    model->RunTimeStep(2, 1, 7, 2020);
    EXPECT_EQ(f.Grid("melt_from_firn")[1][1], 0);
    // With the firn gone, ice melts at its own factor: 7 x 5 / 24.
    EXPECT_NEAR(f.Grid("melt_from_ice")[1][1], 7.0 * 5 / 24, 1e-15);
}

// In every glacier cell and step: the mass balance changes by the change of
// the glacier pack and of the firn less the ice melt, and the glacier pack
// closes its own balance; for glacier methods 11, 12 and 13 (on the energy
// balance of snow method 5 for 30 days), with firn running out.
TEST(GlacierStep, IceMassAndGlacierPackBalance) {
    struct Case {
        int glacierMethod, snowMethod, steps;
    } cases[] = {{11, 1, 240}, {12, 2, 240}, {13, 5, 720}, {13, 1, 240}};
    for (const Case& k : cases) {
        SCOPED_TRACE("glacier method " + std::to_string(k.glacierMethod) + ", snow method " +
                     std::to_string(k.snowMethod));
        SnowFixture f(2, 3, DynZones, DynDem);
        AddDynamicInputs(f);
        SnowSection snow;
        snow.Set(1, std::to_string(k.snowMethod));
        IceFirnSection ice;
        ice.Lines[1] = std::to_string(k.glacierMethod);
        auto model = f.Make(snow, 60, ice.Text());
        Target qg(2, 0);
        model->SetGlacierRunoffTarget(qg.Table());
        double** balance = f.Grid("GlacierMassBalance");
        double** pack = f.Grid("TotalSnowStorage_onGlacier");
        double** firn = f.Grid("firn_WE_stack");
        double** fraction = f.Grid("GlacierizedCells");
        double largest = 0, firnLost = 0;
        for (int step = 0; step < k.steps; ++step) {
            // Indexed from 1 like the grids, so the [3][4] sizes leave row and col 0 unused.
            double before[3][4][3];
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 3; ++c) {
                    f.Grid("temperature")[r][c] = 9 * std::sin(step * 0.26 + r) + 2 - c * 0.5;
                    f.Grid("precipitation")[r][c] = (step / 5 + r + c) % 4 == 0 ? 1.2 : 0;
                    // With zero evaporation, the pack balance below needs no evaporation input
                    // term.
                    f.Grid("snow_evaporation")[r][c] = 0;
                    before[r][c][0] = balance[r][c];
                    before[r][c][1] = pack[r][c];
                    before[r][c][2] = firn[r][c];
                }
            model->RunTimeStep(step % 24 + 1, 1 + step / 24, 6, 2020);
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 3; ++c) {
                    // Cells that are not glacier, including nodata and NaN, are skipped.
                    if (!(fraction[r][c] > 0)) continue;
                    const double ice = f.Grid("melt_from_ice")[r][c];
                    // Change in mass balance - (change in pack + change in firn - ice melt).
                    const double mass = (balance[r][c] - before[r][c][0]) -
                                        ((pack[r][c] - before[r][c][1]) + (firn[r][c] - before[r][c][2]) - ice);
                    // Snow and rain in, minus change in pack, minus melt, minus evaporation.
                    const double packResidual = f.Grid("snow_fraction")[r][c] + f.Grid("rain_fraction")[r][c] -
                                                (pack[r][c] - before[r][c][1]) -
                                                f.Grid("SnowMelt_onGlacier")[r][c] -
                                                f.Grid("SnowEvaporation_onGlacier")[r][c];
                    largest = std::max({largest, std::fabs(mass), std::fabs(packResidual)});
                    // Tolerance relative to the balance, with a floor of 1 mm. ASSERT stops at the
                    // first bad cell.
                    ASSERT_LE(std::fabs(mass), 1e-12 * std::max(1.0, std::fabs(balance[r][c])))
                        << "mass balance, step " << step << ", cell " << r << "," << c;
                    ASSERT_LE(std::fabs(packResidual), 1e-12 * std::max(1.0, pack[r][c]))
                        << "glacier pack, step " << step << ", cell " << r << "," << c;
                    // Counts firn gone from glacier cells, to prove firn really ran out.
                    firnLost += before[r][c][2] - firn[r][c];
                }
        }
        // 2504 m is the cell just above the firn base, and it must be emptied by the end.
        EXPECT_EQ(firn[1][1], 0);  // the cell at 2504 m ran out of firn
        EXPECT_GT(firnLost, 0);
        EXPECT_GT(qg.Row[1], 0);
        std::printf("largest residual %.3g mm\n", largest);
    }
}

// Ten steps, the state written (grids, firn stack, storage section), and ten
// more from it equal twenty steps in the runoff and every glacier grid.
TEST(GlacierState, DynamicWarmStart) {
    const std::string name = "state.txt";
    const char* grids[] = {"melt_from_ice", "melt_from_firn", "GlacierMassBalance", "OldGlacierMassBalance",
                           "SolidSnowStorage_onGlacier", "LiquidSnowStorage_onGlacier", "TotalSnowStorage_onGlacier",
                           "SnowMelt_onGlacier", "firn_WE_stack", "snow_storage_total"};
    auto run = [&](SnowFixture& f, int first, int last, bool warm, Target& qg,
                   std::unique_ptr<schneemodellklasse>& model) {
        AddDynamicInputs(f);
        SnowSection snow;
        snow.Set(41, warm ? "1" : "0");
        IceFirnSection ice;
        ice.Lines[1] = "11";
        ice.Lines[24] = warm ? "1" : "0";
        model = f.Make(snow, 60, ice.Text());
        model->SetGlacierRunoffTarget(qg.Table());
        // A warm start reads the storage section with mode 3, a cold one with 0.
        model->ReadStorageContent(&name, warm ? 3 : 0);  // 3: the soil model's warm start switch
        model->SetStatus(1);
        for (int step = first; step <= last; ++step) {
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 3; ++c) {
                    f.Grid("temperature")[r][c] = 7 * std::sin(step * 0.3 + c) + 1;
                    f.Grid("precipitation")[r][c] = step % 4 == 0 ? 2 : 0;
                }
            model->RunTimeStep(step % 24 + 1, 1 + step / 24, 6, 2020);
        }
    };
    // whole runs 0 to 19, first 0 to 9, and second 10 to 19 from first's state.
    SnowFixture whole(2, 3, DynZones, DynDem), first(2, 3, DynZones, DynDem), second(2, 3, DynZones, DynDem);
    Target a(2, 0), b(2, 0), c(2, 0);
    std::unique_ptr<schneemodellklasse> m1, m2, m3;
    run(whole, 0, 19, false, a, m1);
    run(first, 0, 9, false, b, m2);
    const std::pair<const char*, const char*> files[] = {
        {"ssolid.asc", "snowstorage_solid"}, {"sliquid.asc", "snowstorage_liquid"}, {"stotal.asc", "snow_storage_total"},
        {"sdays.asc", "days_snow"},          {"sage.asc", "snow_age"},             {"gmb.asc", "GlacierMassBalance"},
        {"ogmb.asc", "OldGlacierMassBalance"}, {"gs.asc", "SolidSnowStorage_onGlacier"},
        {"gl.asc", "LiquidSnowStorage_onGlacier"}, {"gt.asc", "TotalSnowStorage_onGlacier"}};
    // first's grids after step 9 become second's start grids.
    for (const auto& [file, grid] : files)
        m2->WriteGrid(second.dir.file(std::string("in/") + file), first.Grid(grid), true, false);
    // Written with m2's own level count, so the reader finds the same number of levels.
    m2->WriteStack(second.dir.file("in/firn.stack"), m2->firnStack, m2->firn_levels, true, false);
    // Deleted before copying, as the state file is taken from out/ afterwards.
    m2->DeleteModule();
    // copy_file with default options throws if the target exists, so second's in/ must not hold
    // the file yet.
    std::filesystem::copy_file(first.dir.file("out/" + name), second.dir.file("in/" + name));
    run(second, 10, 19, true, c, m3);
    EXPECT_EQ(c.Row, a.Row);
    for (const char* grid : grids)
        for (int r = 1; r <= 2; ++r)
            for (int col = 1; col <= 3; ++col)
                EXPECT_EQ(std::memcmp(&whole.Grid(grid)[r][col], &second.Grid(grid)[r][col], sizeof(double)), 0)
                    << grid << " " << r << "," << col << ": " << whole.Grid(grid)[r][col] << " vs "
                    << second.Grid(grid)[r][col];
    // Cell (2,2) of glacier 2, all levels including the total.
    for (int k = 0; k <= 3; ++k) EXPECT_EQ(m1->firnStack[2][2][k], m3->firnStack[2][2][k]) << k;
    EXPECT_GT(a.Row[1], 0);
}

// Response units: a non-master cell carries its master's glacier state and
// melt, firn levels included; the snow storage without glaciers counts the
// ice-free part of each cell only.
TEST(GlacierStep, ResponseUnitsAndSnowWithoutGlaciers) {
    // Three cells in one subbasin.
    SnowFixture f(1, 3, {{1, 1, 1}}, {{2600, 2650, 2700}});
    f.AddInputs(0, 0);
    double** fraction = f.Add("GlacierizedCells", 1);
    // Cell 1 is half glacier, cell 2 whole, and cell 3 has none.
    fraction[1][1] = 0.5;
    fraction[1][3] = 0;
    double** codes = f.Add("GlacierCodes", 1);
    codes[1][3] = 0;
    // Cells 1 and 2 form unit 1, and cell 3 forms unit 2.
    double** units = f.Add("HydrologicResponseUnits", 1);
    units[1][3] = 2;
    // Cell 1 is the master of unit 1 and cell 3 of unit 2. Cell 2, with -9999, is not a master and
    // follows cell 1.
    double** masters = f.Add("MasterHydrologicResponseUnits", -9999);
    masters[1][1] = 1;
    masters[1][3] = 2;
    IceFirnSection ice;
    ice.Lines[1] = "11";
    ice.Lines[38] = "nog.sta 2001";
    auto model = f.Make(SnowSection(), 60, ice.Text());
    for (int hour = 1; hour <= 24; ++hour) {
        for (int c = 1; c <= 3; ++c) {
            // Hours 1 to 5 snow at -2 degC; after that, each column melts at 6 + c degC.
            f.Grid("temperature")[1][c] = hour < 6 ? -2.0 : 6.0 + c;
            f.Grid("precipitation")[1][c] = hour < 6 ? 2.0 : 0.0;
        }
        model->RunTimeStep(hour, 1, 7, 2020);
        for (const char* name : {"melt_from_ice", "melt_from_firn", "firn_WE_stack", "GlacierMassBalance",
                                 "TotalSnowStorage_onGlacier", "SolidSnowStorage_onGlacier", "SnowMelt_onGlacier",
                                 "snow_storage_total"})
            EXPECT_EQ(f.Grid(name)[1][2], f.Grid(name)[1][1]) << name << " hour " << hour;
        for (int k = 0; k <= 3; ++k) EXPECT_EQ(model->firnStack[1][2][k], model->firnStack[1][1][k]);
    }
    EXPECT_GT(f.Grid("melt_from_firn")[1][1], 0);
    // Cells 1 and 2 are each weighted by cell 1's 0.5, and cell 3 counts in full, averaged over
    // the three cells.
    const double expected = (0.5 * f.Grid("snow_storage_total")[1][1] * 2 + f.Grid("snow_storage_total")[1][3]) / 3;
    model->DeleteModule();
    // the last hour: cells 1 and 2 count half their pack, cell 3 all of it
    const std::string text = ReadFile(f.dir.file("out/nog.sta"));
    const size_t last = text.rfind("\n2020");
    ASSERT_NE(last, std::string::npos);
    double y, m, d, h, zone;
    ASSERT_EQ(std::sscanf(text.c_str() + last + 1, "%lf %lf %lf %lf %lf", &y, &m, &d, &h, &zone), 5);
    // The value comes from printed text, hence the 1e-3 tolerance.
    EXPECT_NEAR(zone, expected, 1e-3);
}

}  // namespace surface_glacier_test
