// Solutes in the soil model on a small grid, driven through the real cell
// step and the runoff per subbasin: a solute at concentration 1 stays at 1 in
// every layer, runoff grid and runoff table; the solute balance of every cell
// and iteration step closes; decay follows the half-life whatever the
// iteration steps and whatever another set-up writes into the shared record;
// the set-up of the stacks, the point file and their failures.

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>

#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"
#include "framework/memory_handling.h"
#include "framework/statistics_table.h"
#include "framework/tracer_info.h"
#include "parameters/landuse.h"
#include "parameters/soil.h"
#include "soil/soil_model_fixture.h"
#include "soil/unsatzon.h"
#include "support/test_support.h"

namespace soil_unsatzon_tracer_test {

using namespace testsupport;

namespace {

// A 3 by 4 grid of 6 layers, each layer Dz thick; Concentration below divides an amount by
// 1000·theta·Dz, so a layer at theta 0.25 holds 50 of water.
constexpr int Rows = 3, Cols = 4, Layers = 6;
constexpr double Dz = 0.2;

// The model's control-file section, kept as parts so a test can replace one token in a part before
// Text() joins them.
struct Section {
    // The first character is the method, which tests replace with '3' for dynamic steps; tests
    // replace the '0' of "0 pond" with '1' to turn the pond on.
    std::string Head = "2 method\n0 surface water\n0 pond\n0 drainage\n0 clay\n1e-8 ksat clay\n2 ini_gw_level\n";
    // Tests that read the point files replace this with "2 2 control point".
    std::string Control = "0 0 control point\n";
    // Tests replace the four characters "0.05" with their own baseflow constant, so "0.05 Q0"
    // becomes, for example, "2 Q0".
    std::string Parameters = "1 kelsqd\n3 kelsqi\n0.01 density\n2 kelsqlat\n0.05 Q0\n0.2 snow\n";
    // Tests for method 3 append the minimum step and the sub-step output lines after this.
    std::string Tail = "0 readgrid\nstorage.txt\n";
    // Joins the parts in a fixed order: head, sixteen statistics lines, 24 grid pairs, control
    // point, six file names, codes, parameters, tail.
    std::string Text() const {
        std::string stats, pairs;
        // Each of the sixteen names becomes one line, such as "qdrain.sta 0".
        for (const char* s : {"qdrain", "gwstand", "gwn", "sb1", "sb2", "root", "infex", "pond", "qd", "qi", "qb",
                              "qg", "gwin", "gwex", "macro", "infilt"})
            stats += std::string(s) + ".sta 0\n";
        // Twenty-four pairs of a grid file and a 0, from "grid1.asc\n0\n" to "grid24.asc\n0\n".
        for (int k = 1; k <= 24; ++k) pairs += "grid" + std::to_string(k) + ".asc\n0\n";
        return Head + stats + pairs + Control + "qb.txt\ntheta.txt\nhhyd.txt\nother.txt\netr.txt\n"
               "interflow.txt\n1 codes\n" + Parameters + Tail;
    }
};

// A solute with initial concentrations `soil` and `groundwater`; `evaporating` picks the
// formulation, which the fixture's Concentration reads as concentrations when set and as amounts
// otherwise.
TracerInfo Solute(bool evaporating, double soil, double groundwater) {
    TracerInfo t;
    // The name prefixes the solute's files: "cl_point.sta" and "cl_unsat.stk" in the tests below.
    t.name = "cl_";
    t.evaporating = evaporating ? 1 : 0;
    t.max_conc = 10;
    t.soilini = soil;
    t.gwini = groundwater;
    // An empty path puts the point file in the current directory; SetUpFailures sets "missing/"
    // and expects "missing/cl_point.sta".
    t.path = "";
    t.statext = "sta";
    t.gridext = "stk";
    return t;
}

// One subbasin; cell (3, 4) lies outside. Works in its own directory.
struct Fixture : soiltest::SoilGridFixture {
    // The working directory at construction, restored by the destructor.
    std::filesystem::path before = std::filesystem::current_path();
    // Slot 0 stays an empty entry so solute t sits at index t, as in the grid names
    // "concflux_tracer_<t>_..."; Make passes size() − 1 as the count.
    std::vector<TracerInfo> tracers{TracerInfo()};
    // Reset in the destructor before the directory is changed back, so the model is destroyed
    // while still in the test directory.
    std::unique_ptr<unsatzonmodellklasse> model;
    // Written by the model's constructor and by InitTracers; 0 means success.
    int status = -1;
    // The hour handed to each step, advanced by one per Step.
    int hour = 0;

    // Moves into the fixture's own directory so files named relative to it, such as the point
    // files, land there.
    Fixture() : SoilGridFixture(testsupport::Loam(Layers, Dz, soiltest::ModelLoam(2e-5)), 0.3, 0.1) {
        std::filesystem::current_path(dir.path());
    }
    ~Fixture() {
        model.reset();
        std::filesystem::current_path(before);
    }
    // Zeroes both potential transpirations and the potential evaporation on every cell, so no
    // solute leaves by evapotranspiration.
    void NoEvapotranspiration() {
        for (const char* name : {"pot_transpiration0", "pot_transpiration1", "potential_evaporation"})
            for (int r = 1; r <= Rows; ++r)
                for (int c = 1; c <= Cols; ++c) Grid(name)[r][c] = 0;
    }
    // The grids "concflux_tracer_<t>_<component>" of this table, where they are.
    TracerFlux Handed(int tracers, const char* component) {
        // Slot 0 stays null so slot t belongs to solute t.
        std::vector<double**> grids(static_cast<size_t>(tracers) + 1, nullptr);
        for (int t = 1; t <= tracers; ++t) grids[static_cast<size_t>(t)] = Grid(TracerFluxName(t, component));
        return TracerFlux(std::move(grids));
    }
    // The model and its solutes; `beforeSolutes` runs between the two.
    int Make(const Section& section, int subSteps, const std::function<void()>& beforeSolutes = {}) {
        // Writes the control file, with switch 1 and interval 60, ahead of the section's text.
        WriteFile(dir.file("model.ctl"), "[unsatzon_model]\n1 switch\n60 interval\n" + section.Text());
        settings.CompiledControlFile = dir.file("model.ctl");
        model = std::make_unique<unsatzonmodellklasse>(&status, &writer, statistics, StatisticsTableSize,
                                                       "unsatzon_model", settings, table.get(), nullptr, subSteps,
                                                       InputWaterFlux(table.get()),
                                                       WaterFlux(Grid("DirectRunoffSiltingUp", true)));
        // On a failed construction the solutes are never set up and the constructor's status is
        // returned.
        if (status != 0) return status;
        // Runs after the model exists but before InitTracers, so settings it changes, such as
        // GroundwaterActive, GroundwaterLevel or readgrid, are in place when the stacks are set
        // up.
        if (beforeSolutes) beforeSolutes();
        // Number of solutes, leaving out the empty slot 0.
        const int T = static_cast<int>(tracers.size()) - 1;
        // The tracer water as the application hands it: that of the first
        // component above the soil with such grids here, and the silting-up's.
        model->SetTracerInflow(FirstHandedOn(
            T, {Handed(T, "interception_model"), Handed(T, "snow_model"), Handed(T, "irrigation"), Handed(T, "input")}));
        model->SetSiltingUpTracers(Handed(T, "SiltingUpModel"));
        // Failures return nonzero codes; SetUpFailures expects 13, 65 and 33.
        model->InitTracers(&status, T, tracers.data(), statistics, StatisticsTableSize);
        // The model's status is set to 1 only after a successful set-up.
        if (status == 0) model->SetStatus(1);
        return status;
    }
    void Step() {
        // One time step is BeginTimeStep, then SubSteps calls of RunTimeStep, then EndTimeStep,
        // all on the same date with the hour advancing.
        model->BeginTimeStep(hour, 1, 6, 2020);
        for (int s = 1; s <= model->SubSteps; ++s) model->RunTimeStep(hour, 1, 6, 2020);
        model->EndTimeStep(hour, 1, 6, 2020);
        ++hour;
    }
    // Concentration of layer l of solute k in a cell.
    double Concentration(int k, int r, int c, int l) {
        const double U = model->SoilTracers[static_cast<size_t>(k)].Stack[r][c][l];
        // Solutes held as concentrations are stored as such.
        if (tracers[static_cast<size_t>(k)].evaporating) return U;
        // Amounts are divided by the layer's water: an amount of 30 with theta 0.25 gives 30 /
        // (1000·0.25·0.2) = 0.6.
        return U / (1000 * model->Theta[r][c][l] * Dz);
    }
    std::string Diagnostics() const { return console.str(); }
};

}  // namespace

// Input, soil and groundwater all at concentration 1 with no evapotranspiration, so any correct
// mixing gives 1 and any lost or doubled share shows as a departure.
TEST(SoilTracers, ConservativeSoluteStaysAtOne) {
    struct Case {
        const char* what;
        int subSteps, method;
        double pondMaximum;  // [m]; 0: off
        bool macropores;
        const char* q0;      // baseflow constant
        // Only the last case sets this; the others leave it at its default of false.
        bool groundwater = false;
    };
    const Case cases[] = {
        {"one sub-step", 1, 2, 0, false, "0.05"},
        {"three sub-steps, dynamic steps", 3, 3, 0, false, "0.05"},
        {"pond that overflows", 1, 2, 0.002, false, "0.05"},
        {"active macropores", 3, 2, 0, true, "0.05"},
        {"baseflow drained from the table", 1, 3, 0, false, "2"},
        {"groundwater model on, with its aquifer", 1, 2, 0, false, "0.05", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Fixture f;
        f.NoEvapotranspiration();
        // Solute 1 is held as concentrations and solute 2 as amounts; solute 2 is renamed so the
        // two point files differ.
        f.tracers.push_back(Solute(true, 1, 1));
        f.tracers.push_back(Solute(false, 1, 1));
        f.tracers[2].name = "na_";
        f.Add("concflux_tracer_1_input", 1);
        f.Add("concflux_tracer_2_input", 1);
        Section section;
        section.Control = "2 2 control point\n";
        if (k.pondMaximum > 0) {
            // Switches the pond on by changing the '0' of "0 pond" to '1'.
            section.Head.replace(section.Head.find("0 pond"), 1, "1");
            f.Add("max_ponding_storage", k.pondMaximum);
        }
        if (k.method == 3) {
            // Method 3 with a minimum step of 600; the top two layers of soil 1 get a ksat of
            // 2e-4.
            section.Head.replace(0, 1, "3");
            section.Tail += "600 min step\nsubsteps.sta 0\nsubsteps.asc\n0\n";
            for (int l = 1; l <= 2; ++l) f.soils[1].ksat[static_cast<size_t>(l)] = 2e-4;
        }
        // Replaces "0.05" with the case's constant; the "2" case expects baseflow drained from the
        // table further down.
        section.Parameters.replace(section.Parameters.find("0.05 Q0"), 4, k.q0);
        if (k.macropores) {
            f.soils[1].PMacroThresh = 1e-7;
            f.soils[1].MacroCapacity = 2e-6;
            f.soils[1].MacroDepth = 0.7;
            f.soils[1].CapacityRedu = 0.8;
        }
        // Indexed by solute number; slot 0 stays null.
        double** aquifer[3] = {};
        if (k.groundwater) {
            aquifer[1] = f.Add("concstor_tracer_1_layer_1_groundwater_flow", 1);
            aquifer[2] = f.Add("concstor_tracer_2_layer_1_groundwater_flow", 1);
            f.Add("aquifer_thickness_1", 5);
        }
        ASSERT_EQ(f.Make(section, k.subSteps, [&] { f.model->GroundwaterActive = k.groundwater ? 1 : 0; }), 0)
            << f.Diagnostics();
        double** rain = f.Grid("precipitation");
        // Rain grows with the column: 7.5, 15, 22.5 and 30 from column 1 to 4.
        for (int r = 1; r <= Rows; ++r)
            for (int c = 1; c <= Cols; ++c) rain[r][c] = 30.0 * c / Cols;
        unsatzonmodellklasse& m = *f.model;
        bool direct = false, inter = false;
        for (int step = 0; step < 3; ++step) {
            f.Step();
            for (int t = 1; t <= 2; ++t) {
                SCOPED_TRACE(t);
                const SoilTracer& st = m.SoilTracers[static_cast<size_t>(t)];
                for (int r = 1; r <= Rows; ++r)
                    for (int c = 1; c <= Cols; ++c) {
                        // Skips cells outside the model, such as (3, 4).
                        if (!m.OwnModelCell(r, c)) continue;
                        for (int l = 1; l <= Layers; ++l)
                            ASSERT_NEAR(f.Concentration(t, r, c, l), 1, 1e-12) << r << " " << c << " " << l;
                        const double qd = m.DirectFlow[r][c], qi = m.InterFlow[r][c];
                        // Solute 1's runoff value is a concentration; solute 2's is a load,
                        // divided by the water to get its concentration.
                        const double cd = t == 1 ? st.QDConc[r][c] : st.QDConc[r][c] / qd;
                        const double ci = t == 1 ? st.QIConc[r][c] : st.QIConc[r][c] / qi;
                        // Checked only where water ran off, so no division by a near-zero flow;
                        // the flags show that at least one cell checked each path.
                        if (qd > 1e-9) {
                            direct = true;
                            EXPECT_NEAR(cd, 1, 1e-12);
                        }
                        if (qi > 1e-9) {
                            inter = true;
                            EXPECT_NEAR(ci, 1, 1e-12);
                        }
                        EXPECT_NEAR(st.Concentration[r][c], 1, 1e-12);
                        if (k.groundwater) {
                            EXPECT_NEAR(aquifer[t][r][c], 1, 1e-12);
                        }
                    }
                for (const char* name : {"QD", "QI", "QDd", "QIi", "QBb", "Qg"}) {
                    const std::string n = name;
                    ExchangeTable<double>* tables[] = {&m.QD, &m.QI, &m.QDd, &m.QIi};
                    // Row 0 of each table holds the water and row t solute t's concentration, both
                    // in column 1 for the single subbasin.
                    double** rows = n == "QD" ? tables[0]->Rows() : n == "QI" ? tables[1]->Rows()
                                  : n == "QDd" ? tables[2]->Rows() : n == "QIi" ? tables[3]->Rows()
                                  : n == "QBb" ? m.GetQBb() : m.GetQg();
                    // A concentration is checked only where that table carries water.
                    if (rows[0][1] > 1e-12) {
                        EXPECT_NEAR(rows[t][1], 1, 1e-12) << name;
                    }
                }
                // The zone sum for subbasin 1 must equal the baseflow concentration exactly, with
                // zero tolerance.
                EXPECT_NEAR(st.ZoneSums[1].sx, m.GetQg()[t][1], 0);
            }
        }
        // Guards against the runoff checks above having never run.
        EXPECT_TRUE(direct);
        EXPECT_TRUE(inter);
        if (k.q0[0] == '2') {
            EXPECT_GT(m.GetQBb()[0][1], 0);
        }
        // The point file of every solute holds concentrations of 1.
        m.FlushOutputs();
        for (const char* file : {"cl_point.sta", "na_point.sta"}) {
            const std::string text = ReadFile(f.dir.file(file));
            std::istringstream lines(text);
            std::string line;
            std::getline(lines, line);
            // rfind at position 0 returns 0 only when the header begins with the text.
            EXPECT_EQ(line.rfind("YY\tMM\tDD\tHH\ttracer concentration for tracer", 0), 0u) << line;
            int rows = 0;
            while (std::getline(lines, line)) {
                std::istringstream values(line);
                double v = 0;
                // Skips the four date fields YY, MM, DD and HH.
                for (int i = 0; i < 4; ++i) values >> v;
                for (int l = 1; l <= Layers; ++l) {
                    ASSERT_TRUE(values >> v) << line;
                    EXPECT_NEAR(v, 1, 1e-5) << line;
                }
                ++rows;
            }
            // One row per sub-step: three steps of k.subSteps each.
            EXPECT_EQ(rows, 3 * k.subSteps);
        }
    }
}

TEST(SoilTracers, SoluteBalanceOfEveryCellAndIterationStep) {
    struct Case {
        const char* what;
        bool evaporating, radioactive;
        int subSteps, method;
        double pondMaximum;
        bool groundwater = false;
    };
    const Case cases[] = {
        {"amounts, groundwater model on", false, false, 1, 2, 0, true},
        {"concentrations, groundwater model on", true, true, 2, 2, 0, true},
        {"concentrations", true, false, 2, 2, 0},
        {"amounts", false, false, 2, 2, 0},
        {"amounts, pond", false, false, 1, 2, 0.005},
        {"concentrations, pond, decay", true, true, 1, 2, 0.005},
        {"amounts, dynamic steps, decay", false, true, 1, 3, 0},
    };
    // Largest relative residual over all cases, printed once at the end.
    double largest = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Fixture f;
        // Soil at 0.5 and groundwater at 1.5 with input at 2, so concentrations do change and the
        // balance is tested on mixing.
        TracerInfo solute = Solute(k.evaporating, 0.5, 1.5);
        if (k.radioactive) {
            solute.radioactive = 1;
            // Half-life in days: DecayFollowsTheHalfLife halves a solute with half_time 1 over 24
            // hourly steps.
            solute.half_time = 2;
        }
        f.tracers.push_back(solute);
        f.Add("concflux_tracer_1_input", 2);
        Section section;
        if (k.pondMaximum > 0) {
            section.Head.replace(section.Head.find("0 pond"), 1, "1");
            f.Add("max_ponding_storage", k.pondMaximum);
        }
        if (k.method == 3) {
            section.Head.replace(0, 1, "3");
            section.Tail += "600 min step\nsubsteps.sta 0\nsubsteps.asc\n0\n";
            for (int l = 1; l <= 2; ++l) f.soils[1].ksat[static_cast<size_t>(l)] = 2e-4;
        }
        if (k.groundwater) {
            f.Add("concstor_tracer_1_layer_1_groundwater_flow", 3);
            f.Add("aquifer_thickness_1", 4);
        }
        ASSERT_EQ(f.Make(section, k.subSteps, [&] { f.model->GroundwaterActive = k.groundwater ? 1 : 0; }), 0)
            << f.Diagnostics();
        double** rain = f.Grid("precipitation");
        for (int r = 1; r <= Rows; ++r)
            for (int c = 1; c <= Cols; ++c) rain[r][c] = 24.0 * c / Cols;
        int records = 0;
        unsatzon::TracerColumnLoads total;
        // Called for every cell and iteration step with that step's loads and stores before and
        // after.
        f.model->TracerObserver = [&](const unsatzonmodellklasse::TracerStepRecord& s) {
            ++records;
            const unsatzon::TracerColumnLoads& x = s.Loads;
            total.Direct += x.Direct;
            total.Interflow += x.Interflow;
            total.Baseflow += x.Baseflow;
            total.Decay += x.Decay;
            total.Evapotranspiration += x.Evapotranspiration;
            // Store before plus what came in, less the outgoing loads and the store after; zero
            // when no solute is lost or made.
            const double residual = s.Before + x.Input + x.Supply + x.River - x.Out() - s.After;
            // Residuals of stores below 1 are compared in absolute terms; a store of 40 divides
            // its residual by 40.
            const double scale = std::max(1.0, s.Before);
            largest = std::max(largest, std::fabs(residual) / scale);
            EXPECT_NEAR(residual / scale, 0, 1e-13) << "row " << s.Row << ", column " << s.Column;
        };
        for (int step = 0; step < 3; ++step) f.Step();
        EXPECT_GT(records, 0);
        // The solute moved on every path.
        EXPECT_GT(total.Direct, 0);
        EXPECT_GT(total.Interflow, 0);
        if (!k.groundwater) {
            EXPECT_GT(total.Baseflow, 0);  // with the groundwater model the column drains into it
        }
        // Decay appears only for radioactive solutes, and evapotranspiration loads only for
        // solutes held as concentrations.
        EXPECT_EQ(total.Decay > 0, k.radioactive);
        EXPECT_EQ(total.Evapotranspiration > 0, k.evaporating);
    }
    std::printf("solute balance per cell and iteration step: largest relative residual %.3g\n", largest);
}

// In HRU mode the other cells of a unit take their master's water and runoff,
// and with them its solutes: in both formulations every layer and the
// sub-step's runoff concentrations equal the master's, whatever rain the
// copies had.
TEST(SoilTracers, ResponseUnitCellsHoldTheirMastersSolutes) {
    for (bool evaporating : {true, false}) {
        SCOPED_TRACE(evaporating ? "concentrations" : "amounts");
        Fixture f;
        f.tracers.push_back(Solute(evaporating, 0.5, 1.5));
        f.Add("concflux_tracer_1_input", 2);
        // All cells are in unit 1 except columns 3 and 4, which form unit 2.
        double** units = f.Add("HydrologicResponseUnits", 1);
        // Only the masters carry a value: (1, 1) for unit 1 and (2, 3) for unit 2.
        double** masters = f.Add("MasterHydrologicResponseUnits", -9999);
        for (int r = 1; r <= Rows; ++r)
            for (int c = 3; c <= Cols; ++c) units[r][c] = 2;
        masters[1][1] = 1;
        masters[2][3] = 2;
        ASSERT_EQ(f.Make(Section(), 2), 0) << f.Diagnostics();
        double** rain = f.Grid("precipitation");
        for (int r = 1; r <= Rows; ++r)
            for (int c = 1; c <= Cols; ++c) rain[r][c] = 24.0 * (r + c) / (Rows + Cols);
        for (int step = 0; step < 3; ++step) f.Step();
        const SoilTracer& st = f.model->SoilTracers[1];
        // The two masters differ from each other and from the initial 0.5, so the equalities below
        // prove copying and not unchanged stores.
        EXPECT_NE(st.Stack[1][1][1], st.Stack[2][3][1]);
        EXPECT_NE(st.Stack[1][1][1], 0.5);
        for (int r = 1; r <= Rows; ++r) {
            for (int c = 1; c <= Cols; ++c) {
                if (r == 3 && c == 4) continue;  // outside
                SCOPED_TRACE("row " + std::to_string(r) + ", column " + std::to_string(c));
                // Columns 1 and 2 take master (1, 1); columns 3 and 4 take master (2, 3).
                const int mr = c <= 2 ? 1 : 2, mc = c <= 2 ? 1 : 3;
                // Compared from level 0, the level above the layers, with exact equality.
                for (int l = 0; l <= Layers; ++l) EXPECT_EQ(st.Stack[r][c][l], st.Stack[mr][mc][l]) << "layer " << l;
                EXPECT_EQ(st.QDConc[r][c], st.QDConc[mr][mc]);
                EXPECT_EQ(st.QIConc[r][c], st.QIConc[mr][mc]);
            }
        }
    }
}

TEST(SoilTracers, DecayFollowsTheHalfLife) {
    for (int method : {2, 3}) {
        for (bool evaporating : {true, false}) {
            SCOPED_TRACE(std::to_string(method) + (evaporating ? " concentrations" : " amounts"));
            Fixture f;
            f.NoEvapotranspiration();
            TracerInfo solute = Solute(evaporating, 1, 1);
            solute.radioactive = 1;
            solute.half_time = 1;
            f.tracers.push_back(solute);
            // Input concentration 0, so only decay of the initial concentration of 1 is measured.
            f.Add("concflux_tracer_1_input", 0);
            Section section;
            if (method == 3) {
                section.Head.replace(0, 1, "3");
                // Method 3 with a minimum step of 900 and ksat 1e-2 in every layer.
                section.Tail += "900 min step\nsubsteps.sta 0\nsubsteps.asc\n0\n";
                for (int l = 1; l <= Layers; ++l) f.soils[1].ksat[static_cast<size_t>(l)] = 1e-2;
            }
            ASSERT_EQ(f.Make(section, 1), 0) << f.Diagnostics();
            for (int step = 1; step <= 48; ++step) {
                f.Step();
                if (step != 24 && step != 48) continue;
                // With a half-life of 1 day and hourly steps, 24 steps halve the concentration to
                // 0.5 and 48 steps quarter it to 0.25.
                const double expected = step == 24 ? 0.5 : 0.25;
                for (int r = 1; r <= Rows; ++r)
                    for (int c = 1; c <= Cols; ++c) {
                        if (!f.model->OwnModelCell(r, c)) continue;
                        for (int l = 1; l <= Layers; ++l)
                            ASSERT_NEAR(f.Concentration(1, r, c, l), expected, 1e-9) << r << " " << c << " " << l;
                    }
            }
            if (method == 3) {
                // The test expects cell (2, 2) to report 4 sub-steps.
                EXPECT_EQ(f.Grid("number_of_substeps")[2][2], 4);
            }
        }
    }
}

TEST(SoilTracers, SetUpOfTheStacks) {
    for (bool evaporating : {true, false}) {
        Fixture f;
        f.tracers.push_back(Solute(evaporating, 0.5, 2));
        // Input only from the interception model's grid, one of the four that Make hands on.
        f.Add("concflux_tracer_1_interception_model", 0);
        ASSERT_EQ(f.Make(Section(), 1, [&] {
                      // Groundwater level 1 in (1, 1) and 6 in (1, 2): below, every layer of (1,
                      // 1) starts at the groundwater concentration of 2, and in (1, 2) only layer
                      // 6 does while layers 1 to 5 start at 0.5.
                      f.model->GroundwaterLevel[1][1] = 1;
                      f.model->GroundwaterLevel[1][2] = Layers;
                  }),
                  0)
            << f.Diagnostics();
        const SoilTracer& st = f.model->SoilTracers[1];
        for (int l = 1; l <= Layers; ++l) {
            EXPECT_NEAR(f.Concentration(1, 1, 1, l), 2, 1e-12) << l;
            EXPECT_NEAR(f.Concentration(1, 1, 2, l), l < Layers ? 0.5 : 2, 1e-12) << l;
        }
        // Cells outside the model hold -9999.
        EXPECT_EQ(st.Stack[3][4][1], -9999);
        EXPECT_EQ(st.Concentration[1][1], 2);
        // The runoff concentration grids exist after set-up, hold 0 inside and -9999 outside, and
        // are removed by ReleaseTracers.
        for (const char* name : {"_CONC_QD_1_", "_CONC_QI_1_"}) {
            ASSERT_NE(f.Grid(name), nullptr) << name;
            EXPECT_EQ(f.Grid(name)[1][1], 0);
            EXPECT_EQ(f.Grid(name)[3][4], -9999);
        }
        ASSERT_NE(f.Grid("concstor_tracer_1_unsatzon_model"), nullptr);
        const int index = FindGridEntry(f.table.get(), "concstor_tracer_1_unsatzon_model", false);
        // The table's entry points at the same stack the model keeps, not at a copy.
        EXPECT_EQ(f.table[index].Stack, st.Stack);
        // The first baseflow concentration is that of the groundwater layers.
        EXPECT_NEAR(f.model->GetQg()[1][1], 2, 1e-12);
        f.model->ReleaseTracers();
        EXPECT_EQ(f.Grid("_CONC_QD_1_"), nullptr);
    }
}

TEST(SoilTracers, SetUpFailures) {
    {
        // A stack one level short.
        Fixture f;
        f.tracers.push_back(Solute(true, 1, 1));
        f.Add("concflux_tracer_1_input", 0);
        modelobject io(nullptr, "");
        io.NRows = Rows;
        io.NCols = Cols;
        io.CellSize = 100;
        // A stack with one level fewer than the model's 6 layers, each level filled with 0.3.
        GridStack stack = io.matrix3d(1, Rows, 1, Cols, Layers - 1, Rows);
        for (int r = 1; r <= Rows; ++r)
            for (int c = 1; c <= Cols; ++c)
                for (int l = 0; l < Layers; ++l) stack[r][c][l] = 0.3;
        io.WriteStack(f.dir.file("cl_unsat.stk"), stack, Layers - 1, true, false);
        io.free_matrix3d(stack, 1, Rows);
        // readgrid 1 makes set-up read the stack from file, which fails with 13 and names both
        // level counts.
        EXPECT_EQ(f.Make(Section(), 1, [&] { f.model->readgrid = 1; }), 13);
        EXPECT_NE(f.Diagnostics().find("wrong number of levels in stack cl_unsat.stk (there are 5 levels, it "
                                       "must be 6"),
                  std::string::npos)
            << f.Diagnostics();
    }
    {
        // A point file in a directory that does not exist.
        Fixture f;
        f.tracers.push_back(Solute(true, 1, 1));
        f.tracers[1].path = "missing/";
        f.Add("concflux_tracer_1_input", 0);
        Section section;
        section.Control = "2 2 control point\n";
        // Opening the point file in a directory that does not exist fails with 65.
        EXPECT_EQ(f.Make(section, 1), 65);
        EXPECT_NE(f.Diagnostics().find("error opening tracer concentration file missing/cl_point.sta"),
                  std::string::npos)
            << f.Diagnostics();
    }
    {
        // No input concentration anywhere: the four grids it may come from
        // are named.
        Fixture f;
        f.tracers.push_back(Solute(true, 1, 1));
        // With none of the four input grids present, set-up fails with 33.
        EXPECT_EQ(f.Make(Section(), 1), 33);
        EXPECT_NE(f.Diagnostics().find("Wether concflux_tracer_1_interception_model, concflux_tracer_1_snow_model, "
                                       "concflux_tracer_1_irrigation or concflux_tracer_1_input \nwhere found in memory"),
                  std::string::npos)
            << f.Diagnostics();
    }
}

// The same run on one and on four threads: every solute value is the same
// bit for bit. (Run alone, as ctest runs it, the small grid is handed to the
// threads row by row.)
TEST(SoilTracers, OneThreadEqualsFourThreads) {
    // A minimum of one cell lets even this small grid be split between threads.
    setenv("RUVEX_PARALLEL_MIN_CELLS", "1", 1);
    // The thread count is restored after both runs.
    const int threads = omp_get_max_threads();
    std::vector<double> results[2];
    for (int k = 0; k < 2; ++k) {
        omp_set_num_threads(k == 0 ? 1 : 4);
        Fixture f;
        f.tracers.push_back(Solute(true, 0.5, 1.5));
        f.tracers.push_back(Solute(false, 0.5, 1.5));
        f.tracers[2].name = "na_";
        f.Add("concflux_tracer_1_input", 2);
        f.Add("concflux_tracer_2_input", 3);
        ASSERT_EQ(f.Make(Section(), 2), 0) << f.Diagnostics();
        double** rain = f.Grid("precipitation");
        for (int r = 1; r <= Rows; ++r)
            for (int c = 1; c <= Cols; ++c) rain[r][c] = 20.0 * c / Cols;
        for (int step = 0; step < 3; ++step) f.Step();
        for (int t = 1; t <= 2; ++t) {
            const SoilTracer& st = f.model->SoilTracers[static_cast<size_t>(t)];
            for (int r = 1; r <= Rows; ++r)
                for (int c = 1; c <= Cols; ++c) {
                    for (int l = 0; l <= Layers; ++l) results[k].push_back(st.Stack[r][c][l]);
                    results[k].push_back(st.QDConc[r][c]);
                    results[k].push_back(st.QIConc[r][c]);
                }
            // Adds the baseflow concentrations of subbasin 1 for each solute.
            for (double** rows : {f.model->GetQg(), f.model->GetQBb()}) results[k].push_back(rows[t][1]);
        }
    }
    omp_set_num_threads(threads);
    ASSERT_EQ(results[0].size(), results[1].size());
    // memcmp compares the raw bytes, so every value must match bit for bit, not just within a
    // tolerance.
    EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(double)), 0);
}

// Silting-up water that runs off directly brings its own concentration and
// mixes with the direct runoff by water: over a sub-step with direct runoff D
// [mm] of which s is silting-up water at 5 and the rest at 1, the load is
// D + 4 s.
TEST(SoilTracers, SiltingUpWaterMixesByWater) {
    for (bool evaporating : {true, false}) {
        SCOPED_TRACE(evaporating);
        Fixture f;
        f.NoEvapotranspiration();
        f.tracers.push_back(Solute(evaporating, 1, 1));
        f.Add("concflux_tracer_1_input", 1);
        // Every cell gets 4 of silting-up water at concentration 5.
        f.Add("DirectRunoffSiltingUp", 4);
        f.Add("concflux_tracer_1_SiltingUpModel", 5);
        ASSERT_EQ(f.Make(Section(), 1), 0) << f.Diagnostics();
        double** rain = f.Grid("precipitation");
        for (int r = 1; r <= Rows; ++r)
            for (int c = 1; c <= Cols; ++c) rain[r][c] = 30.0 * (c - 1) / Cols;
        f.Step();
        const SoilTracer& st = f.model->SoilTracers[1];
        for (int r = 1; r <= Rows; ++r)
            for (int c = 1; c <= Cols; ++c) {
                if (!f.model->OwnModelCell(r, c)) continue;
                const double D = f.model->DirectFlow[r][c];
                // Direct runoff includes the silting-up water, so it is at least 4.
                ASSERT_GE(D, 4 - 1e-12);
                // A concentration times the water gives the load; for amounts the stored value is
                // already the load.
                const double load = evaporating ? st.QDConc[r][c] * D : st.QDConc[r][c];
                // With s = 4: D·1 + 4·(5 − 1) = D + 16, so D = 10 gives 26.
                EXPECT_NEAR(load, D + 4 * 4, 1e-10) << r << " " << c;
            }
        // The subbasin's direct runoff concentration times its water exceeds the water by the same
        // 16.
        EXPECT_NEAR(f.model->GetQD()[1][1] * f.model->GetQD()[0][1], f.model->GetQD()[0][1] + 16, 1e-9);
    }
}

}  // namespace soil_unsatzon_tracer_test
