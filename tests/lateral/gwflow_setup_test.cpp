// Groundwater set-up: the section with its Use-Pond-Flag, the grids in their
// order, start heads, the control point file, "[lake_model]", the set-up
// errors, tracers, the warm start and the teardown.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/tracer_info.h"
#include "framework/zonalstatistic.h"
#include "gwflow_fixture.h"

namespace lateral_gwflow_setup_test {

using namespace gwtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Builds a three-row, four-column, two-layer set-up and checks the solver defaults, the order in
// which the grid entries are registered, the start heads and tops of both layers, the info lines
// for missing pond and lake grids, and that teardown removes the entries again.
TEST(GroundwaterSetup, GridsInOrderAndStartState) {
    Fixture f(3, 4, 2);
    f.Grid("aquifer_thickness_1")[1][1] = -9999;  // no thickness given: none in layer 1
    // A distance of 0.5 here makes this cell's start head Surface - 0.5, while cell [1][2] keeps
    // the fixture's default Surface - Depth; the loop below checks both in each layer.
    f.Grid("groundwater_distance")[2][2] = -0.5;
    // Make returns 0 on success; the Errors test shows the non-zero codes a failing set-up
    // returns.
    ASSERT_EQ(f.Make(Section{}), 0) << f.Diagnostics();
    gwflowclass& m = *f.model;
    EXPECT_EQ(m.Layers, 2);
    EXPECT_EQ(m.MaxSweeps, 10000);
    EXPECT_FALSE(m.AdaptiveRelaxation);
    EXPECT_EQ(m.OldHeadFileName[1], "head1_old.asc");

    // With true, FindGridEntry returns the entry's index when the name is registered and 0 when it
    // is not; the teardown checks below rely on that 0.
    const int first = FindGridEntry(f.table.get(), "gw_head_1", true);
    ASSERT_GT(first, 0);
    // Both layers' heads come first, then one block of nine entries per layer (the doubled old-old
    // name included), giving 4 + 9 + 9 = 22 consecutive entries.
    const std::vector<std::string> expected = {
        "gw_head_1", "gw_head_old_1", "gw_head_2", "gw_head_old_2",
        "gw_head_old_old_1", "gw_head_old_old_1", "gw_transmissivity_x_1", "gw_transmissivity_y_1",
        "gw_flow_x_1", "gw_flow_y_1", "gw_balance1", "gw_leakage_1", "aquifer_upper_limit1",
        "gw_head_old_old_2", "gw_head_old_old_2", "gw_transmissivity_x_2", "gw_transmissivity_y_2",
        "gw_flow_x_2", "gw_flow_y_2", "gw_balance2", "gw_leakage_2", "aquifer_upper_limit2"};
    // The entries must follow each other in the table, so expected[i] is compared with the entry
    // at first + i.
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(f.table[first + static_cast<int>(i)].InternalName, expected[i]) << "entry " << first + i;
    }
    // The head entries carry the section's file names, while the transmissivity entry carries its
    // own internal name as its file name.
    EXPECT_EQ(f.table[first].FileName, "head1.asc");
    EXPECT_EQ(f.table[first + 1].FileName, "head1_old.asc");
    EXPECT_EQ(f.table[first + 6].FileName, "gw_transmissivity_x_1");

    // Layer 1 takes the soil depth; the same start head in every layer.
    EXPECT_EQ(f.Grid("aquifer_thickness_1")[2][3], Fixture::SoilDepth);
    // Where no thickness was given the cell stays at -9999; the soil depth is filled in only where
    // a value was given.
    EXPECT_EQ(f.Grid("aquifer_thickness_1")[1][1], -9999);
    for (int k = 1; k <= 2; ++k) {
        EXPECT_EQ(m.Head[k][1][2], Fixture::Surface - Fixture::Depth);
        EXPECT_EQ(m.Head[k][2][2], Fixture::Surface - 0.5);
        EXPECT_EQ(m.HeadStart[k][2][2], Fixture::Surface - 0.5);
        EXPECT_EQ(m.HeadPrevious[k][2][2], Fixture::Surface - 0.5);
    }
    // Layer 1 starts at the surface, and layer 2 starts one soil depth below it.
    EXPECT_EQ(m.Top[1][2][2], Fixture::Surface);
    EXPECT_EQ(m.Top[2][2][2], Fixture::Surface - Fixture::SoilDepth);
    // The default Section has no Use-Pond-Flag line, and the fixture adds no lake_codes grid, so
    // both features are reported as off.
    EXPECT_NE(f.Diagnostics().find("in modul groundwater_flow: no POND-Grid will be used because "
                                   "Use-Pond-Flag is not present"),
              std::string::npos);
    EXPECT_NE(f.Diagnostics().find("no LAKE-grid was found in groundwater_flow\nLake modelling is switched "
                                   "off for groundwater_flow.\n"),
              std::string::npos);

    // Teardown gives every entry back.
    f.model->DeleteModule();
    // Both the first and the last of the 22 entries are gone once DeleteModule has run.
    EXPECT_EQ(FindGridEntry(f.table.get(), "gw_head_1", true), 0);
    EXPECT_EQ(FindGridEntry(f.table.get(), "aquifer_upper_limit2", true), 0);
}

// Table-driven: each case either adds the Use-Pond-Flag line or leaves it out, and either
// registers a pond grid or does not, then checks the flag, whether ponds are used and the message.
TEST(GroundwaterSetup, UsePondFlag) {
    struct Case {
        const char* what;
        std::string line;
        bool pondGrid;
        int flag;
        bool ponds;
        const char* info;
    };
    // Ponds are used only when the flag is 1 and the ponding_storage grid exists; a flag of 0
    // switches them off even with the grid present.
    const Case cases[] = {
        {"absent: the line is the first head file", "", false, 0, false,
         ": no POND-Grid will be used because Use-Pond-Flag is not present"},
        {"1 with a comment and the grid", "1 use ponds\n", true, 1, true,
         ": Use-Pond-Flag is 1\n POND-Grid was found --> PONDs will be used in GW-Model"},
        {"1 without the grid", "1\n", false, 1, false,
         ": Use-Pond-Flag is 1\n POND-Grid was not found --> no PONDs will be used in GW-Model"},
        {"0", "0 no ponds\n", true, 0, false, ": Use-Pond-Flag is 0; --> no PONDs will be used in GW-Model"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(2, 2, 1);
        if (c.pondGrid) f.Add("ponding_storage", 30);
        // A distance of 0 puts the start table exactly at the surface, the only case in which the
        // ponded water is added to the head.
        f.Grid("groundwater_distance")[1][1] = 0;
        Section s;
        s.layers = 1;
        s.pondLine = c.line;
        ASSERT_EQ(f.Make(s), 0) << f.Diagnostics();
        EXPECT_EQ(f.model->UsePondFlag, c.flag);
        EXPECT_EQ(f.model->PondsUsed, c.ponds);
        // In every case the first head file name stays "head1.asc", so a pond line that is present
        // is consumed and is not taken as a file name.
        EXPECT_EQ(f.model->HeadFileName[1], "head1.asc");
        EXPECT_NE(f.Diagnostics().find(std::string("in modul groundwater_flow") + c.info), std::string::npos);
        // A table at the surface carries the ponded water when ponds are used.
        EXPECT_DOUBLE_EQ(f.model->Head[1][1][1], Fixture::Surface + (c.ponds ? 0.03 : 0));
    }
}

// Each case builds a set-up that must fail with a given return code and message and must leave no
// grid entries registered; after the table come the accepted lake sections, the solver-control
// ranges and a missing layer grid.
TEST(GroundwaterSetup, Errors) {
    struct Case {
        const char* what;
        int rows;
        int controlRow, controlColumn, layers;
        std::string extra;  // further sections
        bool lakes, ponds;
        std::string pondLine;
        int code;
        const char* text;
    };
    // A control cell of 0 0 means no control point. Row 3 on a 2-row grid fails with 8 and column
    // 0 or 5 on 4 columns with 9; zero layers or a missing [lake_model] section gives 17, the lake
    // checks 214 or 28.
    const Case cases[] = {
        {"control row 3 on a 2-row grid", 2, 3, 1, 2, "", false, false, "", 8,
         "in modul groundwater_flow:\nrow index (3) for output-cell must be between 1 and 2 (Input as row col) "
         "or 0 0 "},
        {"row 5, column 0", 5, 5, 0, 2, "", false, false, "", 9,
         "in modul groundwater_flow:\ncolumn index (0) for output-cell must be between 1 and 4 (Input as row "
         "col) "},
        {"column beyond the grid", 5, 1, 5, 2, "", false, false, "", 9, "column index (5)"},
        {"no layer", 5, 0, 0, 0, "", false, false, "", 17, "number of layers in "},
        {"lakes with Use-Pond-Flag 0", 5, 0, 0, 1, "[lake_model]\n1 lakes on\n1 method\n", true, true, "", 214,
         "pond_use must be set in groundwater_flow\nfor using the [lake_model]"},
        {"lakes without a pond grid", 5, 0, 0, 1, "[lake_model]\n1 lakes on\n1 method\n", true, false, "1\n", 28,
         "LAKE-grid was found, but no POND-Grid."},
        {"lake initialization method 3", 5, 0, 0, 1, "[lake_model]\n1 lakes on\n3 method\n", true, true, "1\n", 214,
         "Lake initialization method (3) not valid."},
        {"lake section missing", 5, 0, 0, 1, "", true, true, "1\n", 17, "[lake_model]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The grids are built for at least one layer even when the section asks for none, so that
        // the "no layer" case reaches the layer-count check.
        Fixture f(c.rows, 4, std::max(c.layers, 1));
        if (c.lakes) f.Add("lake_codes", 1);
        if (c.ponds) f.Add("ponding_storage", 0);
        f.extraSections = c.extra;
        Section s;
        s.controlRow = c.controlRow;
        s.controlColumn = c.controlColumn;
        s.layers = c.layers;
        s.pondLine = c.pondLine;
        // EXPECT is used here rather than ASSERT so that the message and leftover-entry checks
        // still run after a wrong code.
        EXPECT_EQ(f.Make(s), c.code) << f.Diagnostics();
        EXPECT_NE(f.Diagnostics().find(c.text), std::string::npos) << f.Diagnostics();
        // A failed set-up must release whatever it had registered before it stopped.
        EXPECT_EQ(FindGridEntry(f.table.get(), "gw_head_1", true), 0);  // nothing left behind
    }
    {
        SCOPED_TRACE("lakes switched off in their section, or a valid method");
        // Both sections are accepted when the pond flag is 1 and both lake and pond grids exist:
        // lakes switched off, or initialization method 2.
        for (const char* section : {"[lake_model]\n0 lakes off\n", "[lake_model]\n1 lakes on\n2 method\n"}) {
            Fixture f(2, 2, 1);
            f.Add("lake_codes", 1);
            f.Add("ponding_storage", 0);
            f.extraSections = section;
            Section s;
            s.layers = 1;
            s.pondLine = "1\n";
            EXPECT_EQ(f.Make(s), 0) << f.Diagnostics();
        }
    }
    {
        // The solver's controls within their ranges; a relaxation factor of
        // 0 or less selects the adaptive relaxation.
        struct Control {
            const char* what;
            // Changes one field of an otherwise default Section so that it falls outside its
            // range.
            void (*set)(Section&);
            const char* text;
        };
        // The ranges shown by the messages: the relaxation factor lies in [0, 1.9999999999999998],
        // alpha in [0, 1], and the sweep count and tolerance must be above 0. 1e300 is printed
        // with 17 significant digits.
        const Control controls[] = {
            {"relaxation 1e300", [](Section& s) { s.sor = 1e300; },
             "sor-parameter in ; groundwater_flow: the value 1.0000000000000001e+300 lies outside 0 to "
             "1.9999999999999998"},
            {"relaxation 2", [](Section& s) { s.sor = 2; }, "sor-parameter in ; groundwater_flow: the value 2 lies"},
            {"alpha -1", [](Section& s) { s.alpha = -1; }, "alpha in ; groundwater_flow: the value -1 lies outside 0 to 1"},
            {"no sweep", [](Section& s) { s.maxSweeps = 0; }, "maxiter in ; groundwater_flow: the value 0 lies outside"},
            {"tolerance 0", [](Section& s) { s.tolerance = 0; }, "maxerror_allowed in ; groundwater_flow: the value 0"},
        };
        for (const Control& c : controls) {
            SCOPED_TRACE(c.what);
            Fixture f(2, 2, 1);
            Section s;
            s.layers = 1;
            c.set(s);
            // Every out-of-range control gives the same code, 17.
            EXPECT_EQ(f.Make(s), 17);
            EXPECT_NE(f.Diagnostics().find(c.text), std::string::npos) << f.Diagnostics();
        }
        // 0 and -1 select the adaptive relaxation, and 1.5 is in range, so all three set up.
        for (double sor : {0.0, -1.0, 1.5}) {
            Fixture f(2, 2, 1);
            Section s;
            s.layers = 1;
            s.sor = sor;
            EXPECT_EQ(f.Make(s), 0) << sor << f.Diagnostics();
        }
    }
    {
        SCOPED_TRACE("a missing layer grid");
        Fixture f(2, 2, 1);
        Section s;
        s.layers = 2;
        // The section asks for two layers, but the fixture built grids for only one, so layer 1's
        // kolmation grid is missing and Make returns 33.
        EXPECT_EQ(f.Make(s), 33);
        EXPECT_NE(f.Diagnostics().find("gw_kolmation_1 not found in memory"), std::string::npos);
    }
}

// Method 0 switches the module off: a time step then does nothing and no grids are registered. A
// default section given the further arguments 1 and 1 also ends up off, with no control file.
TEST(GroundwaterSetup, OffAndSpinUp) {
    Fixture off(2, 2, 1);
    Section s;
    s.method = 0;
    ASSERT_EQ(off.Make(s), 0);
    EXPECT_EQ(off.model->GetMethod(), 0);
    off.model->RunTimeStep(1, 1, 1, 2020);
    EXPECT_EQ(FindGridEntry(off.table.get(), "gw_head_1", true), 0);

    Fixture spin(2, 2, 1);
    ASSERT_EQ(spin.Make(Section{}, 1, 1), 0);
    EXPECT_EQ(spin.model->GetMethod(), 0);
    EXPECT_EQ(spin.model->ControlFile, nullptr);
    EXPECT_EQ(FindGridEntry(spin.table.get(), "gw_head_1", true), 0);
}

// The control cell sits on row 1 and in column 20, the last valid column. With two layers the
// header holds six flux columns per layer: four directions, up and down.
TEST(GroundwaterSetup, ControlPointFile) {
    Fixture f(5, 20, 2);
    Section s;
    s.controlRow = 1;
    s.controlColumn = 20;
    ASSERT_EQ(f.Make(s, 2), 0) << f.Diagnostics();
    const std::string name = f.dir.file("cp.txt");
    EXPECT_EQ(f.model->ControlPointFileName, name);
    EXPECT_EQ(f.model->ControlCapacity, 15420);
    EXPECT_EQ(ReadFile(name),
              "YY\tMM\tDD\tHH\tcontrol_point_fluxes[1][20][lr: 1, 1]\t[lr: 1, 2]\t[lr: 1, 3]\t[lr: 1, 4]\t"
              "[lr: 1, up]\t[lr: 1, down]\t[lr: 2, 1]\t[lr: 2, 2]\t[lr: 2, 3]\t[lr: 2, 4]\t[lr: 2, up]\t"
              "[lr: 2, down]\t\n");
    // BeginTimeStep(5, 3, 2, 2021) is written as "2021 2 3 5", so the arguments run hour, day,
    // month, year, while the file runs YY MM DD HH.
    f.model->SetStatus(1);
    f.model->BeginTimeStep(5, 3, 2, 2021);
    f.model->RunTimeStep(5, 3, 2, 2021);
    f.model->RunTimeStep(5, 3, 2, 2021);
    f.model->FlushOutputs();
    // The first flush has already emptied the buffer, so the file still holds exactly the two
    // rows.
    f.model->FlushOutputs();  // an empty buffer writes nothing
    const std::string text = ReadFile(name);
    // Each record has 4 date fields plus 12 fluxes. At this corner cell two of the four directions
    // report -8888 in both layers.
    const std::string row = "2021\t2\t3\t5\t84\t-8888\t-8888\t84\t84\t0\t84\t-8888\t-8888\t84\t84\t0\n";
    EXPECT_EQ(text.substr(text.find('\n') + 1), row + row);
    EXPECT_NE(f.Diagnostics().find("write " + name), std::string::npos);
    EXPECT_NE(f.Diagnostics().find("(272 of 2097152 buffer-bytes)"), std::string::npos);
}

// One row of three cells, one layer, set up with 4 as Make's second argument. One tracer
// evaporates; the other decays with a half-life of 1.
TEST(GroundwaterSetup, TracersAndMixing) {
    Fixture f(1, 3, 1);
    Section s;
    s.layers = 1;
    ASSERT_EQ(f.Make(s, 4), 0) << f.Diagnostics();
    std::vector<TracerInfo> tracers = f.TwoTracers();
    tracers[1].evaporating = 1;
    tracers[2].radioactive = 1;
    tracers[2].half_time = 1;
    int status = -1;
    f.model->InitTracers(&status, 2, tracers.data(), f.statistics, StatisticsTableSize);
    ASSERT_EQ(status, 0) << f.Diagnostics();
    double** c1 = f.Grid("concstor_tracer_1_layer_1_groundwater_flow");
    double** c2 = f.Grid("concstor_tracer_2_layer_1_groundwater_flow");
    ASSERT_TRUE(c1 && c2);
    EXPECT_NE(f.Grid("concflux_tracer_1_groundwater_flow"), nullptr);
    // The evaporating tracer starts from its gwini value, 2.
    EXPECT_EQ(c1[1][1], 2);                                // evaporating: gwini
    // Held as an amount in the soil, a tracer is still a concentration in
    // the aquifer, whose mixing weighs it with the stored volume.
    EXPECT_EQ(c2[1][1], 2);
    EXPECT_TRUE(testsupport::FileExists(f.dir.file("cl_grou1.sta")));
    EXPECT_NE(ReadFile(f.dir.file("cl_grou1.sta")).find("tracer concentration for tracer 1 in layer 1 (cl_) "),
              std::string::npos);

    // Decay over the model's own sub-step (an hour in four sub-steps,
    // half-life one day).
    const double factor = std::exp(-(15.0 / 1440) / 1.442695041111);

    // Water flows from the high west cell to the east: the east cell mixes.
    c1[1][1] = 10;
    c1[1][2] = 1;
    c1[1][3] = 1;
    // Only the west cell's table is raised, to 0.2 below the surface, so the head gradient drives
    // water east through the middle cell.
    f.Grid("groundwater_distance")[1][1] = -0.2;
    f.Fill("gw_k_x_1", 1e-3);
    const double before = c2[1][2];
    f.Step();
    gwflowclass& m = *f.model;
    // The decaying tracer has the same concentration in every cell, so the flow changes nothing
    // and only the decay shows.
    EXPECT_DOUBLE_EQ(c2[1][2], before * factor);  // nothing flows between equal concentrations
    // The middle cell: V = S1 dx dy m_o, inflow from the west at 10, outflow east at its own.
    const double top = Fixture::Surface, h = m.Head[1][1][2], ho = m.HeadStart[1][1][2];
    // Volume = storage 0.1 × 100 m × 100 m cell × saturated thickness, which is the start head
    // above layer 1's bottom (Surface - SoilDepth).
    const double volume = 0.1 * 1e4 * (ho - top + Fixture::SoilDepth);
    // Flux = head gradient over 100 m × transmissivity × 100 m face × 3600 s / 4 sub-steps, that
    // is, the volume per sub-step. Its sign follows the head difference.
    const double qw = (m.Head[1][1][1] - h) / 100 * m.TransX[1][1][1] * 100 * 3600 / 4;
    const double qe = (m.Head[1][1][3] - h) / 100 * m.TransX[1][1][2] * 100 * 3600 / 4;
    ASSERT_GT(qw, 0);
    // Mixing divides the total amount (water held at 1, inflow at 10, and the east exchange at 1)
    // by the total volume, so the result has to rise above 1.
    EXPECT_NEAR(c1[1][2], (1 * volume + 10 * qw + 1 * qe) / (volume + qw + qe), 1e-12);
    EXPECT_GT(c1[1][2], 1);

    // Only the tracer grids are released; the model's own head grid stays registered.
    f.model->ReleaseTracers();
    EXPECT_EQ(FindGridEntry(f.table.get(), "concstor_tracer_1_layer_1_groundwater_flow", true), 0);
    EXPECT_EQ(FindGridEntry(f.table.get(), "concflux_tracer_2_groundwater_flow", true), 0);
    EXPECT_GT(FindGridEntry(f.table.get(), "gw_head_1", true), 0);
}

// Subbasin means of the mixed concentrations; a zone code the subbasin table
// does not hold adds to no subbasin.
TEST(GroundwaterSetup, TracerStatisticsPerSubbasin) {
    Fixture f(1, 5, 1, 4);
    // Zone 5 is absent from the subbasin table, so this cell contributes to neither mean.
    f.Grid("zone_grid")[1][5] = 5;
    // With zero conductivity no water moves, so the concentrations set below stay as they are
    // through the 24 steps.
    f.Fill("gw_k_x_1", 0);
    f.Fill("gw_k_y_1", 0);
    Section s;
    s.layers = 1;
    ASSERT_EQ(f.Make(s), 0) << f.Diagnostics();
    std::vector<TracerInfo> tracers(2);
    tracers[1].name = "cl_";
    tracers[1].path = f.dir.path() + "/";
    tracers[1].statext = "sta";
    tracers[1].gridext = "asc";
    tracers[1].statcode = 2001;
    tracers[1].evaporating = 1;
    int status = -1;
    f.model->InitTracers(&status, 1, tracers.data(), f.statistics, StatisticsTableSize);
    ASSERT_EQ(status, 0) << f.Diagnostics();
    double** c = f.Grid("concstor_tracer_1_layer_1_groundwater_flow");
    const double values[] = {0, 1, 2, 3, 10, 1000};
    // Index 0 of values is unused because the grid is 1-based; the cells get 1, 2, 3, 10 and 1000.
    for (int j = 1; j <= 5; ++j) c[1][j] = values[j];
    f.Step(24);
    f.model->WriteOutput(24, 1, 1, 2020);
    const double* reported = f.model->TracerStatistics[1][1]->GetCurrentValues();
    ASSERT_NE(reported, nullptr);
    // Neither reported mean includes the 1000 of the zone-5 cell.
    EXPECT_NEAR(reported[1], 2, 1e-12);
    EXPECT_NEAR(reported[2], 10, 1e-12);
    EXPECT_EQ(c[1][5], 1000);  // mixed like any cell, counted nowhere
}

// Heads written by one run start the next with grid read code 1.
TEST(GroundwaterSetup, WarmStartFromWrittenHeads) {
    // The first run writes its heads (head write code 1) as ASCII and double grids, with a fixed
    // head of 90 in layer 2's corner cell, after 24 steps.
    Fixture first(2, 3, 2);
    first.settings.WriteAsciiGrids = true;
    first.settings.WriteDoubleGrids = true;
    first.Grid("gw_boundary_fix_h_2")[1][1] = 90;
    Section s;
    s.headWriteCode = 1;
    ASSERT_EQ(first.Make(s), 0) << first.Diagnostics();
    first.model->SetStatus(1);
    first.Step(24);
    first.model->WriteOutput(24, 1, 1, 2020);
    ASSERT_TRUE(testsupport::FileExists(first.dir.file("head2.asc"))) << first.Diagnostics();
    ASSERT_TRUE(testsupport::FileExists(first.dir.file("head2_old.asc")));

    Fixture second(2, 3, 2);
    // The second run's directory receives all four head files, and read code 1 then starts from
    // them.
    for (const char* name : {"head1.asc", "head1_old.asc", "head2.asc", "head2_old.asc"})
        WriteFile(second.dir.file(name), ReadFile(first.dir.file(name)));
    s.readCode = 1;
    ASSERT_EQ(second.Make(s), 0) << second.Diagnostics();
    for (int k = 1; k <= 2; ++k)
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) {
                // Exact equality means the written heads must read back without any change, both
                // the current and the start heads.
                EXPECT_EQ(second.model->Head[k][r][c], first.model->Head[k][r][c]) << k << ": " << r << "," << c;
                EXPECT_EQ(second.model->HeadStart[k][r][c], first.model->HeadStart[k][r][c]);
            }
}

}  // namespace

// Water at one concentration everywhere stays at it, whatever flows between
// cells and layers and out at a fixed head, for a tracer held as a
// concentration and for one held as an amount in the soil alike: the
// aquifer holds both as concentrations from the start on.
TEST(GroundwaterSetup, UniformTracerStaysUniformInBothFormulations) {
    // Two layers, each hour in two sub-steps, with both tracers starting at 1 in every cell.
    Fixture f(3, 4, 2);
    Section s;
    ASSERT_EQ(f.Make(s, 2), 0) << f.Diagnostics();
    double** distance = f.Grid("groundwater_distance");
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) distance[r][c] = -0.2 - 0.15 * c - 0.05 * r;
    // A non-zero kolmation lets water leak between the layers, which the largestLeak check
    // confirms actually happened.
    f.Fill("gw_kolmation_1", 1e-6);
    // A fixed head 6 below the surface in layer 2 draws water out of the aquifer at [2][4].
    f.Grid("gw_boundary_fix_h_2")[2][4] = Fixture::Surface - 6;
    std::vector<TracerInfo> tracers = f.TwoTracers();
    tracers[1].evaporating = 1;
    tracers[2].evaporating = 0;
    for (int t = 1; t <= 2; ++t) tracers[t].gwini = 1;
    int status = -1;
    f.model->InitTracers(&status, 2, tracers.data(), f.statistics, StatisticsTableSize);
    ASSERT_EQ(status, 0) << f.Diagnostics();
    gwflowclass& m = *f.model;
    double largestLeak = 0;
    // Twelve steps; after each one every cell of both layers and both tracers must still hold 1 to
    // within 1e-12.
    for (int step = 1; step <= 12; ++step) {
        f.Step(step);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) largestLeak = std::max(largestLeak, std::fabs(m.Leak[1][r][c]));
        for (int t = 1; t <= 2; ++t)
            for (int k = 1; k <= 2; ++k) {
                double** conc = f.Grid("concstor_tracer_" + std::to_string(t) + "_layer_" + std::to_string(k) +
                                       "_groundwater_flow");
                for (int r = 1; r <= 3; ++r)
                    for (int c = 1; c <= 4; ++c)
                        ASSERT_NEAR(conc[r][c], 1.0, 1e-12)
                            << "tracer " << t << " layer " << k << " cell " << r << "," << c << " step " << step;
            }
    }
    // Water did move between the layers.
    EXPECT_GT(largestLeak, 0);
    // Releases the tracer grids that InitTracers registered.
    f.model->ReleaseTracers();
}

}  // namespace lateral_gwflow_setup_test
