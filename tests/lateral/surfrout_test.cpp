// Surface routing on small grids built in the test: the set-up of its
// section, the water balance of every sub-step for the five flowpath methods,
// a tilted plane that reaches its steady state, travel-time zones, a tracer
// through the surface and the zones, and the storage content section with its
// warm start.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"
#include "framework/statistics_table.h"
#include "framework/tracer_info.h"
#include "lateral/surfrout.h"
#include "parameters/landuse.h"
#include "support/test_support.h"
#include "support/water_balance.h"
#include "support/test_grid_table.h"

namespace lateral_surfrout_test {

using namespace testsupport;

namespace {

// A plane of `rows` x `cols` cells of 10 m falling 1 % to the south, one
// subbasin (code 1), river cells in the last row. Land use 1 is a
// Strickler-only surface with K_st 20.
struct PlaneFixture : TestGridTable {
    int rows, cols;
    TempDir dir;
    std::ostringstream console;
    DiagnosticsWriter writer{dir.file("d.xml"), DiagDebug, console};
    StatisticsTableEntry statistics[StatisticsTableSize + 1] = {};
    ModelSettings settings;
    std::vector<ZoneRecord> zones;
    std::vector<int> zoneRank = std::vector<int>(2, 0);
    std::vector<RowExtent> extents;
    std::vector<LanduseType> landuse = std::vector<LanduseType>(2);
    TracerInfo tracers[2];
    std::vector<double> kelsqd = std::vector<double>(2, 0.06), kelsqi = std::vector<double>(2, 0.06);
    std::vector<double> baseRow = std::vector<double>(2, 0.0);
    std::vector<double> baseTracerRow = std::vector<double>(2, 0.0);
    double* base[2] = {baseRow.data(), baseTracerRow.data()};

    PlaneFixture(int r = 20, int c = 10) : TestGridTable(r, c), rows(r), cols(c), extents(static_cast<size_t>(r) + 1, RowExtent{1, c}) {
        settings.NRows = rows;
        settings.NCols = cols;
        settings.FirstRow = 1;
        settings.LastRow = rows;
        settings.CellSize = 10;
        settings.NoData = -9999;
        zones.push_back(ZoneRecord{0, 0, 1, 0.002, 0});
        zones.push_back(ZoneRecord{1, 1, 1, 1, 1});
        zoneRank[1] = 1;
        settings.Zones = zones.data();
        settings.ZoneCount = 1;
        settings.ZoneRank = zoneRank.data();
        settings.MaxZoneCode = 1;
        extents[0] = RowExtent{0, -1};
        settings.RowExtents = extents.data();
        settings.DefaultOutputDirectory = dir.path() + "/";
        settings.InitialStateDirectory = dir.path() + "/";
        landuse[1].ParseEntry(nullptr,
                              "11 road method = VariableDayCount {\n  RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n"
                              "  JulDays = 15 300; LAI = 1 1; AltDep = 0 0; Albedo = 0.2 0.2; rsc = 50 50; "
                              "Z0 = 0.1 0.1;\n  VCF = 1 1; RootDepth = 0.5 0.5; SR_K_ST = 20;\n}\n",
                              "VariableDayCount");
        settings.LanduseTable = landuse.data();
        settings.LanduseCount = 1;

        Add("zone_grid", 1);
        double** z = Add("[elevation_model]", 0);
        for (int i = 1; i <= rows; ++i)
            for (int j = 1; j <= cols; ++j) z[i][j] = 100 - 0.1 * i;
        Add("landuse1", 1);
        Add("vegetation_coverage_degree1", 0);
        Add("soil_types", 1);
        Add("SurfStorSiltingUp", 0);
        Add("directflow", 0);
        Add("interflow", 0);
        double** depth = Add("river_depth", 0);
        double** width = Add("river_width", 0);
        for (int j = 1; j <= cols; ++j) depth[rows][j] = width[rows][j] = 1;
        Add("river_links", 0);
    }
    // Every grid names a file of its own.
    double** Add(const std::string& name, double value) { return TestGridTable::Add(name, value, name + ".asc"); }
    double** Grid(const std::string& name) { return TestGridTable::Grid(name, true); }
    // The section; the sub time step bounds and the storage statistics line
    // can be chosen.
    static std::string Section(int method, double dtMin = 1, double dtMax = 600, int readCode = 0,
                               const std::string& storageLine = "storage.sta 0\n",
                               const std::string& velocityIteration = "0.000001\n100\n") {
        std::ostringstream s;
        s << "[SurfaceRoutingModel]\n1 on\n60 interval\n" << method
          << " method\nqdsr.sta 0\nqisr.sta 0\nqbsr.sta 0\nqgsr.sta 0\nvelocity.stack\n0\nfluxes.stack\n0\n"
             "0.0001\n10\n"
          << velocityIteration << dtMin << "\n" << dtMax << "\n0.01\n1\n" << readCode << " read code\n" << storageLine
          << "surfstate.txt\n\n[unsatzon_model]\n0\n";
        return s.str();
    }
    std::unique_ptr<surfaceroutingclass> Make(const std::string& section, int subSteps, int* status) {
        WriteFile(dir.file("model.ctl"), section);
        settings.CompiledControlFile = dir.file("model.ctl");
        *status = -1;
        return std::make_unique<surfaceroutingclass>(status, &writer, statistics, StatisticsTableSize,
                                                     "SurfaceRoutingModel", settings, table.get(), subSteps);
    }
    // Built, tracer set-up done and wired as the application does.
    std::unique_ptr<surfaceroutingclass> Ready(const std::string& section, int subSteps = 1, int tracerCount = 0) {
        int status = -1;
        auto model = Make(section, subSteps, &status);
        EXPECT_EQ(status, 0) << console.str();
        if (status != 0) return nullptr;
        model->InitTracers(&status, tracerCount, tracers, statistics, StatisticsTableSize);
        EXPECT_EQ(status, 0) << console.str();
        model->SetStatus(1);
        model->SetKelsqd(kelsqd.data());
        model->SetKelsqi(kelsqi.data());
        model->SetQBb(base);
        return model;
    }
    void Fill(const std::string& name, double value) {
        double** g = Grid(name);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) g[r][c] = value;
    }
    double Sum(const std::string& name) {
        double** g = Grid(name);
        double s = 0;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) s += g[r][c];
        return s;
    }
};

// The diagnostics entries, without their level prefix ("FATAL: ", "INFO: ", ...).
std::vector<std::string> Messages(const std::string& xmlPath) {
    std::vector<std::string> lines;
    for (const DiagLine& l : DiagLines(ReadFile(xmlPath))) lines.push_back(l.description);
    return lines;
}

bool HasMessage(const std::string& xmlPath, const std::string& text) {
    for (const std::string& line : Messages(xmlPath))
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// ------------------------------------------------------------------ set-up

TEST(SurfaceRoutingSetup, SectionCases) {
    struct Case {
        const char* what;
        std::string section;
        bool glacier;
        int code;
        std::string message;
    } cases[] = {
        {"method 6", PlaneFixture::Section(6), false, 10, "wrong method (6) read for SurfaceRoutingModel"},
        {"glacier grids", PlaneFixture::Section(1), true, 2,
         "error: Surface routing module cannot be used when glacier model is active"},
        {"longest sub-step", PlaneFixture::Section(1, 1, 700), false, 0,
         "longest allowed subtimestep changed from 700 to 720. Must be integer fraction of time step in "
         "seconds."},
        {"shortest sub-step 0", PlaneFixture::Section(1, 0, 600), false, 0,
         "shortest allowed subtimestep changed from 0 to 3600. Must be integer fraction of time step in "
         "seconds."},
        {"no storage statistics line", PlaneFixture::Section(1, 1, 600, 0, ""), false, 0,
         "error reading storage file name for SurfaceRoutingModel"},
        {"a missing value", "[SurfaceRoutingModel]\n1\n60\n1\nqdsr.sta 0\nqisr.sta x\n", false, 17,
         "name of the statistics for interflow from surface routing (QISR) "},
        // Each control within its range.
        {"longest sub-step 0.01 s", PlaneFixture::Section(1, 1, 0.01), false, 17,
         "error in control file, maximum sub time step [s] in ; SurfaceRoutingModel: the value 0.01 lies outside 1 "
         "to 1000000 ("},
        {"shortest sub-step 1e-9 s", PlaneFixture::Section(1, 1e-9, 600), false, 17,
         "minimum sub time step [s] in ; SurfaceRoutingModel: the value 1.0000000000000001e-09 lies outside 0.1"},
        {"no velocity iteration", PlaneFixture::Section(1, 1, 600, 0, "storage.sta 0\n", "0.000001\n0\n"), false, 17,
         "maximum iteration steps for velocity in ; SurfaceRoutingModel: the value 0 lies outside 1 to 1000"},
        {"velocity tolerance 1e300", PlaneFixture::Section(1, 1, 600, 0, "storage.sta 0\n", "1e300\n100\n"), false,
         17, "maximum iteration error [m/s] for velocity in ; SurfaceRoutingModel: the value 1.0000000000000001e+300"},
        {"the wake tolerance line left out", [] {
             std::string s = PlaneFixture::Section(1);
             s.erase(s.find("0.0001\n"), 7);
             return s;
         }(), false, 17, "maximum iteration steps for A_NL in ; SurfaceRoutingModel: the value 0.000001 is not a whole number"},
        {"concentration factor -1", [] {
             std::string s = PlaneFixture::Section(1);
             s.replace(s.find("0.01\n1\n"), 7, "0.01\n-1\n");
             return s;
         }(), false, 17, "Concentration factor [1/1] in ; SurfaceRoutingModel: the value -1 lies outside 0 to 100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlaneFixture f(4, 3);
        if (c.glacier) f.Add("GlacierizedCells", 0);
        int status = -1;
        auto model = f.Make(c.section, 1, &status);
        EXPECT_EQ(status, c.code);
        model.reset();
        EXPECT_TRUE(HasMessage(f.dir.file("d.xml"), c.message)) << f.console.str();
    }
    PlaneFixture f(4, 3);
    int status = -1;
    auto model = f.Make(PlaneFixture::Section(1, 0, 600), 1, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(model->Controls.dtMin, 3600);
    EXPECT_EQ(model->Controls.dtMax, 600);
    EXPECT_EQ(model->StorageFile, "surfstate.txt_0");
    EXPECT_GT(f.table[FindGridEntry(f.table.get(), "SurfaceRoutingWeights", true)].Data != nullptr, 0);
    // Without its statistics line the storage file name is the next word.
    PlaneFixture g(4, 3);
    auto shifted = g.Make(PlaneFixture::Section(1, 1, 600, 0, ""), 1, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(shifted->StorageFile, "[unsatzon_model]_0");
}

// ------------------------------------------------------------------ water

// Every sub-step: the water taken over equals the water handed to the river
// cells plus the water left on the surface, for the five methods, also with
// a shortest sub time step far beyond the longest (fluxes kept over a step
// thirty times their bound).
TEST(SurfaceRoutingWater, EverySubStepBalances) {
    struct Case {
        int method;
        double dtMin, dtMax;
    } cases[] = {{1, 1, 600}, {2, 1, 600}, {3, 1, 600}, {4, 1, 600}, {5, 1, 600},
                 {2, 1800, 60}, {3, 1800, 60}, {5, 1800, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE("method " + std::to_string(c.method) + ", dt_min " + std::to_string(c.dtMin));
        PlaneFixture f(12, 6);
        auto model = f.Ready(PlaneFixture::Section(c.method, c.dtMin, c.dtMax), 2);
        ASSERT_TRUE(model);
        WaterBalance balance(f.rows, f.cols);
        double** S = f.Grid("SurfStorSiltingUp");
        double** direct = f.Grid("directflow");
        double handed = 0, taken = 0;
        for (int step = 1; step <= 3; ++step) {
            model->BeginTimeStep(step, 1, 1, 2020);
            for (int sub = 1; sub <= 2; ++sub) {
                // Unequal input: more water on the upper half.
                for (int r = 1; r <= f.rows; ++r)
                    for (int col = 1; col <= f.cols; ++col) direct[r][col] = r <= f.rows / 2 ? 3.0 : 0.5;
                balance.BeginStep();
                balance.In(direct);
                taken += f.Sum("directflow");
                model->RunTimeStep(step, 1, 1, 2020);
                balance.Out(direct);
                balance.EndStorage(S);
                handed += f.Sum("directflow");
                const double scale = f.rows * f.cols * 3.0;
                EXPECT_LE(std::fabs(balance.BasinResidual()), 1e-12 * scale);
                for (int r = 1; r <= f.rows; ++r)
                    for (int col = 1; col <= f.cols; ++col) {
                        ASSERT_GE(S[r][col], 0.0);
                        if (r < f.rows) {
                            ASSERT_EQ(direct[r][col], 0.0);
                        }
                    }
            }
            model->RouteZonesToSubbasins(step, 1, 1, 2020);
        }
        EXPECT_GT(handed, 0);
        EXPECT_LT(handed, taken);
        model->FinishRun(0);
    }
}

// Methods 1 and 2 keep every cell's slope search and outflow weights from
// the first iteration of the run. On random terrain (fixed seed) with ties of
// the elevation, a pit, flat patches, river cells and cells outside the zones
// along the edges, every grid and stack ends bit for bit as when every
// iteration computes them anew.
TEST(SurfaceRoutingWater, KeptBedGeometryMatchesComputingItEveryIteration) {
    struct Case {
        int method;
        unsigned seed;
        double step;  // elevation steps [m]: a coarse one makes ties
    } cases[] = {{1, 11, 0.05}, {1, 12, 0.5}, {2, 13, 0.05}, {2, 14, 0.5}, {1, 15, 0.001}};
    for (const Case& c : cases) {
        SCOPED_TRACE("method " + std::to_string(c.method) + ", seed " + std::to_string(c.seed));
        const int rows = 14, cols = 11;
        PlaneFixture kept(rows, cols), computed(rows, cols);
        std::mt19937 random(c.seed);
        std::uniform_int_distribution<int> rise(0, 6), pick(0, 19);
        for (PlaneFixture* f : {&kept, &computed}) {
            double** z = f->Grid("[elevation_model]");
            double** zone = f->Grid("zone_grid");
            double** depth = f->Grid("river_depth");
            double** width = f->Grid("river_width");
            std::mt19937 same = random;  // both fixtures get the same terrain
            for (int r = 1; r <= rows; ++r)
                for (int col = 1; col <= cols; ++col) {
                    z[r][col] = 100 - 0.3 * r + c.step * rise(same);
                    const int p = pick(same);
                    if (p == 0) depth[r][col] = width[r][col] = 1;  // a river cell inside
                    if (p == 1 && (r == 1 || col == 1 || col == cols)) zone[r][col] = -9999;
                }
            z[7][5] -= 3;  // a pit
            for (int col = 2; col <= 4; ++col) z[10][col] = z[10][1];  // a flat patch
        }
        random.discard(2 * rows * cols);
        auto a = kept.Ready(PlaneFixture::Section(c.method), 2);
        auto b = computed.Ready(PlaneFixture::Section(c.method), 2);
        ASSERT_TRUE(a && b);
        b->KeepBedGeometry = false;
        std::uniform_real_distribution<double> rain(0, 4);
        for (int step = 1; step <= 3; ++step) {
            a->BeginTimeStep(step, 1, 1, 2020);
            b->BeginTimeStep(step, 1, 1, 2020);
            for (int sub = 1; sub <= 2; ++sub) {
                double** da = kept.Grid("directflow");
                double** db = computed.Grid("directflow");
                for (int r = 1; r <= rows; ++r)
                    for (int col = 1; col <= cols; ++col) da[r][col] = db[r][col] = rain(random);
                a->RunTimeStep(step, 1, 1, 2020);
                b->RunTimeStep(step, 1, 1, 2020);
            }
            a->RouteZonesToSubbasins(step, 1, 1, 2020);
            b->RouteZonesToSubbasins(step, 1, 1, 2020);
        }
        auto sameBits = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
        for (const char* name : {"SurfStorSiltingUp", "directflow", "SurfaceRoutingTotalInput"}) {
            double** ga = kept.Grid(name);
            double** gb = computed.Grid(name);
            for (int r = 1; r <= rows; ++r)
                for (int col = 1; col <= cols; ++col)
                    ASSERT_TRUE(sameBits(ga[r][col], gb[r][col])) << name << " " << r << " " << col;
        }
        for (auto stack : {&surfaceroutingclass::Velocity, &surfaceroutingclass::Fluxes, &surfaceroutingclass::Weights})
            for (int r = 1; r <= rows; ++r)
                for (int col = 1; col <= cols; ++col)
                    for (int d = 0; d <= 8; ++d)
                        ASSERT_TRUE(sameBits(((*a).*stack)[r][col][d], ((*b).*stack)[r][col][d]))
                            << r << " " << col << " " << d;
        for (int r = 1; r <= rows; ++r)
            for (int col = 1; col <= cols; ++col) ASSERT_TRUE(sameBits(a->Velocity[r][col][9], b->Velocity[r][col][9]));
        EXPECT_GT(kept.Sum("SurfStorSiltingUp"), 0);
    }
}

// The neighbours a cell's exchange takes water from, noted once per
// sub-step as eight bits, against asking for each direction, on zone grids
// with random nodata cells (fixed seed), edges and corners included.
TEST(SurfaceRoutingWater, NotedNeighboursAreTheExistingOnes) {
    const struct {
        int rows, cols;
        unsigned seed;
        int holes;  // one cell in `holes` is nodata
    } cases[] = {{9, 7, 21, 3}, {5, 12, 22, 2}, {3, 3, 23, 4}, {14, 11, 24, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        PlaneFixture f(c.rows, c.cols);
        std::mt19937 random(c.seed);
        std::uniform_int_distribution<int> pick(0, c.holes - 1);
        double** zone = f.Grid("zone_grid");
        for (int r = 1; r <= c.rows; ++r)
            for (int col = 1; col <= c.cols; ++col)
                if (pick(random) == 0) zone[r][col] = -9999;
        auto model = f.Ready(PlaneFixture::Section(1), 1);
        ASSERT_TRUE(model);
        for (int r = 1; r <= c.rows; ++r)
            for (int col = 1; col <= c.cols; ++col) {
                const unsigned bits = model->ExistingNeighbours(r, col);
                for (int d = 1; d <= 8; ++d)
                    EXPECT_EQ((bits >> (d - 1)) & 1u, model->ExistingNeighbour(r, col, d) ? 1u : 0u)
                        << r << " " << col << " " << d;
            }
    }
}

// With the silting-up model the soil takes "DirectRunoffSiltingUp" and not
// the surface storage: the water left on the surface stays there and the
// direct runoff of the next sub-step is added to it.
TEST(SurfaceRoutingWater, SurfaceWaterStaysWithTheSiltingUpModel) {
    PlaneFixture f(12, 6);
    f.Add("DirectRunoffSiltingUp", 0);
    auto model = f.Ready(PlaneFixture::Section(1), 4);
    ASSERT_TRUE(model);
    double** S = f.Grid("SurfStorSiltingUp");
    double** direct = f.Grid("directflow");
    WaterBalance balance(f.rows, f.cols);
    double left = 0;
    for (int step = 1; step <= 2; ++step) {
        model->BeginTimeStep(step, 1, 1, 2020);
        for (int sub = 1; sub <= 4; ++sub) {
            f.Fill("directflow", 2.0);
            balance.BeginStep();
            balance.Storage(S);
            balance.In(direct);
            model->RunTimeStep(step, 1, 1, 2020);
            balance.Out(direct);
            balance.EndStorage(S);
            EXPECT_LE(std::fabs(balance.BasinResidual()), 1e-12 * f.rows * f.cols * 2.0);
            left = f.Sum("SurfStorSiltingUp");
        }
        model->RouteZonesToSubbasins(step, 1, 1, 2020);
    }
    EXPECT_GT(left, 0);
}

// The tilted plane, 1 mm on every cell in every sub-step, reaches a steady
// state in which the outlet gets the input of a step. The soil is taken as
// impervious: what the surface held comes back with the next direct runoff.
// Method 5 (whose sub time step follows the fastest flow of the moment)
// settles into a short cycle instead: over the cycle the outlet gets the
// input. Method 2 has a test of its own below.
TEST(SurfaceRoutingWater, TiltedPlaneReachesSteadyState) {
    for (int method : {1, 3, 4, 5}) {
        SCOPED_TRACE(method);
        PlaneFixture f;
        auto model = f.Ready(PlaneFixture::Section(method), 1);
        ASSERT_TRUE(model);
        double** direct = f.Grid("directflow");
        double** S = f.Grid("SurfStorSiltingUp");
        std::vector<double> storage, qd;
        int period = 0;
        for (int step = 1; step <= 400 && !period; ++step) {
            model->BeginTimeStep(1, 1, 1, 2020);
            for (int r = 1; r <= f.rows; ++r)
                for (int c = 1; c <= f.cols; ++c) direct[r][c] = 1.0 + S[r][c];
            model->RunTimeStep(1, 1, 1, 2020);
            model->RouteZonesToSubbasins(1, 1, 1, 2020);
            storage.push_back(f.Sum("SurfStorSiltingUp"));
            qd.push_back(model->GetQg()[0][1]);
            for (int p = 1; p <= 4 && !period && storage.size() > static_cast<size_t>(p); ++p)
                if (std::fabs(storage.back() - storage[storage.size() - 1 - p]) <= 1e-12 * storage.back())
                    period = p;
        }
        ASSERT_GT(period, 0) << "no steady state";
        EXPECT_TRUE(method == 5 || period == 1) << period;
        double mean = 0;
        for (int p = 0; p < period; ++p) mean += qd[qd.size() - 1 - p] / period;
        EXPECT_NEAR(mean, 1.0, 1e-9);
        std::printf("tilted plane, method %d: steady after %zu steps (period %d), outlet %.15g mm per step\n",
                    method, qd.size(), period, mean);
    }
}

// Method 2 on the tilted plane. The velocity of a direction comes from an
// iteration that starts at the velocity of the cell's last computation and
// stops once two iterates differ by no more than the velocity tolerance; the
// flux keeps what is left of that difference. With the section's tolerance
// (1e-6 m/s on some 0.02 m/s) the plane never settles exactly: its storage
// keeps moving by some 1e-5 of itself from step to step and the outlet stays
// near the input and gets it on average, as the balance demands. With the
// iteration run far below the round-off of the velocities the same plane
// settles at the input within a few steps.
TEST(SurfaceRoutingWater, MethodTwoSettlesAsFarAsItsVelocityIteration) {
    struct Case {
        const char* iteration;  // tolerance [m/s] and iteration count
        bool settles;
    } cases[] = {{"1e-14\n300\n", true}, {"0.000001\n100\n", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iteration);
        PlaneFixture f;
        auto model = f.Ready(PlaneFixture::Section(2, 1, 600, 0, "storage.sta 0\n", c.iteration), 1);
        ASSERT_TRUE(model);
        double** direct = f.Grid("directflow");
        double** S = f.Grid("SurfStorSiltingUp");
        std::vector<double> storage = {0.0}, qd = {0.0};
        int settled = 0;
        for (int step = 1; step <= 200 && !settled; ++step) {
            model->BeginTimeStep(1, 1, 1, 2020);
            for (int r = 1; r <= f.rows; ++r)
                for (int col = 1; col <= f.cols; ++col) direct[r][col] = 1.0 + S[r][col];
            model->RunTimeStep(1, 1, 1, 2020);
            model->RouteZonesToSubbasins(1, 1, 1, 2020);
            storage.push_back(f.Sum("SurfStorSiltingUp"));
            qd.push_back(model->GetQg()[0][1]);
            if (std::fabs(storage[static_cast<size_t>(step)] - storage[static_cast<size_t>(step) - 1]) <=
                1e-12 * storage.back())
                settled = step;
        }
        if (c.settles) {
            ASSERT_GT(settled, 0);
            EXPECT_LT(settled, 20);
            EXPECT_NEAR(qd.back(), 1.0, 1e-9);
            continue;
        }
        EXPECT_EQ(settled, 0);
        const size_t from = 50, to = qd.size() - 1;
        double sum = 0, low = storage[from], high = storage[from];
        for (size_t k = from + 1; k <= to; ++k) {
            EXPECT_NEAR(qd[k], 1.0, 1e-4) << "step " << k;
            sum += qd[k];
            low = std::min(low, storage[k]);
            high = std::max(high, storage[k]);
        }
        const double steps = static_cast<double>(to - from), cells = f.rows * f.cols;
        // What the outlet got is the input less what the surface gained.
        EXPECT_NEAR(sum, steps - (storage[to] - storage[from]) / cells, 1e-12 * steps);
        EXPECT_NEAR(sum / steps, 1.0, 1e-6);
        EXPECT_GT(high - low, 1e-6 * high);
    }
}

TEST(SurfaceRoutingWater, PitKeepsItsWater) {
    PlaneFixture f(8, 5);
    f.Grid("[elevation_model]")[4][3] -= 1;  // every neighbour higher
    auto model = f.Ready(PlaneFixture::Section(1), 1);
    ASSERT_TRUE(model);
    for (int step = 1; step <= 4; ++step) {
        model->BeginTimeStep(1, 1, 1, 2020);
        f.Fill("directflow", 1.0);
        model->RunTimeStep(1, 1, 1, 2020);
        model->RouteZonesToSubbasins(1, 1, 1, 2020);
        EXPECT_EQ(f.Grid("SurfaceRoutingQOut")[4][3], 0.0);
        // Its own millimetre and what its upper neighbours sent.
        EXPECT_GT(f.Grid("SurfStorSiltingUp")[4][3], 1.0);
    }
}

// Three travel-time zones and two sub-steps: direct runoff handed over in
// zone 3 reaches the outlet two steps later, and the outlet gets all of it.
TEST(SurfaceRoutingZones, ZonesDelayAndKeepTheWater) {
    PlaneFixture f(9, 4);
    double** zone = f.Add("flow_times", 1);
    for (int r = 1; r <= 9; ++r)
        for (int c = 1; c <= 4; ++c) zone[r][c] = r <= 3 ? 1 : (r <= 6 ? 2 : 3);
    zone[1][1] = 0;     // a travel time of 0 counts in zone 1
    zone[2][1] = -9999;  // so does nodata
    auto model = f.Ready(PlaneFixture::Section(3), 2);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->maxzeit[1], 3);
    double handed = 0, arrived = 0;
    std::vector<double> qd;
    double** direct = f.Grid("directflow");
    for (int step = 1; step <= 12; ++step) {
        model->BeginTimeStep(1, 1, 1, 2020);
        for (int sub = 1; sub <= 2; ++sub) {
            f.Fill("directflow", 0);
            // Only the river cells (zone 3) get water, in the first step.
            if (step == 1)
                for (int c = 1; c <= 4; ++c) direct[9][c] = 2.0 + c;
            model->RunTimeStep(1, 1, 1, 2020);
            handed += f.Sum("directflow");
        }
        model->RouteZonesToSubbasins(1, 1, 1, 2020);
        qd.push_back(model->QD.Rows()[0][1]);
        arrived += qd.back() * 36;
    }
    EXPECT_EQ(qd[0], 0.0);
    EXPECT_EQ(qd[1], 0.0);
    EXPECT_NEAR(qd[2], (3 + 4 + 5 + 6) * 2 / 36.0, 1e-12);
    EXPECT_NEAR(arrived, handed, 1e-12 * handed);
}

// A travel-time grid read anew during the run (a periodic grid): the river
// cells moved from zone 3 to zone 1 hand their water to the outlet in the
// same step; left in zone 3 it is still on its way.
TEST(SurfaceRoutingZones, CellsFollowAChangedTravelTimeGrid) {
    std::vector<double> outlet[2];
    for (int changed : {0, 1}) {
        PlaneFixture f(9, 4);
        double** zone = f.Add("flow_times", 1);
        for (int r = 1; r <= 9; ++r)
            for (int c = 1; c <= 4; ++c) zone[r][c] = r <= 3 ? 1 : (r <= 6 ? 2 : 3);
        auto model = f.Ready(PlaneFixture::Section(3), 1);
        ASSERT_TRUE(model);
        double** direct = f.Grid("directflow");
        for (int step = 1; step <= 3; ++step) {
            if (step == 2 && changed)
                for (int c = 1; c <= 4; ++c) zone[9][c] = 1;
            model->BeginTimeStep(1, 1, 1, 2020);
            f.Fill("directflow", 0);
            if (step == 2)
                for (int c = 1; c <= 4; ++c) direct[9][c] = 2.0;
            model->RunTimeStep(1, 1, 1, 2020);
            model->RouteZonesToSubbasins(1, 1, 1, 2020);
            outlet[changed].push_back(model->QD.Rows()[0][1]);
        }
    }
    EXPECT_EQ(outlet[0][1], 0.0);
    EXPECT_GT(outlet[1][1], 0.0);
}

// The glacier runoff the snow model stored for a subbasin leaves with that
// subbasin's runoff in the same step, once: the table is emptied.
TEST(SurfaceRoutingZones, GlacierRunoffLeavesWithTheSubbasinRunoff) {
    PlaneFixture f(4, 3);
    auto model = f.Ready(PlaneFixture::Section(1), 1);
    ASSERT_TRUE(model);
    std::vector<double> glacierRow(2, 0.0);
    double* glacierRows[1] = {glacierRow.data()};
    model->SetGlacierRunoff(glacierRows);
    std::vector<double> qg;
    for (int step = 1; step <= 2; ++step) {
        if (step == 1) glacierRow[1] = 2.5;
        model->BeginTimeStep(1, 1, 1, 2020);
        f.Fill("directflow", 0);
        model->RunTimeStep(1, 1, 1, 2020);
        model->RouteZonesToSubbasins(1, 1, 1, 2020);
        qg.push_back(model->GetQg()[0][1]);
        EXPECT_EQ(glacierRow[1], 0.0);
    }
    EXPECT_NEAR(qg[0] - qg[1], 2.5, 1e-12);
}

TEST(SurfaceRoutingZones, WetStepThenDryStepsFromTheFirstStep) {
    PlaneFixture f(9, 4);
    double** zone = f.Add("flow_times", 1);
    for (int r = 1; r <= 9; ++r)
        for (int c = 1; c <= 4; ++c) zone[r][c] = r <= 3 ? 3 : (r <= 6 ? 2 : 1);
    auto model = f.Ready(PlaneFixture::Section(3), 2);
    ASSERT_TRUE(model);
    double handed = 0, arrived = 0;
    for (int step = 1; step <= 40; ++step) {
        model->BeginTimeStep(1, 1, 1, 2020);
        for (int sub = 1; sub <= 2; ++sub) {
            f.Fill("directflow", step == 1 ? 2.0 : 0.0);
            model->RunTimeStep(1, 1, 1, 2020);
            handed += f.Sum("directflow");
        }
        model->RouteZonesToSubbasins(1, 1, 1, 2020);
        arrived += model->QD.Rows()[0][1] * 36;
    }
    EXPECT_GT(handed, 0);
    EXPECT_NEAR(arrived, handed, 1e-12 * handed);
}

// A window of the example basin's elevation model (cells of 100 m, model
// cells where the example has a subbasin, one subbasin here), river cells
// where no model neighbour lies lower and at the lowest cell of every row,
// three travel-time zones by elevation.
// Over a run of wet and dry steps with two sub-steps, in which the soil
// takes back what the surface holds at the start of every sub-step and gives
// part of it back with the rain, the water that entered the surface is the
// gain of the surface, plus what the soil took back, plus what reached the
// zones: the outflow of the linear storages, what they hold and what is
// still in the zones behind the outlet. Interflow balances the same way.
TEST(SurfaceRoutingWater, ExampleElevationWindowBalancesOverTheRun) {
    const int firstRow = 7, firstCol = 21, rows = 24, cols = 30;
    std::istringstream demText(ReadFile(std::string(RUVEX_TEST_DATA) + "/../../examples/basin/input/dem.asc"));
    std::istringstream zoneText(ReadFile(std::string(RUVEX_TEST_DATA) + "/../../examples/basin/input/zones.asc"));
    auto readGrid = [](std::istringstream& in) {
        std::string key;
        double ncols = 0, nrows = 0, value = 0;
        in >> key >> ncols >> key >> nrows;
        for (int k = 0; k < 4; ++k) in >> key >> value;
        std::vector<std::vector<double>> g(static_cast<size_t>(nrows), std::vector<double>(static_cast<size_t>(ncols)));
        for (auto& row : g)
            for (double& v : row) in >> v;
        return g;
    };
    const auto dem = readGrid(demText), basin = readGrid(zoneText);
    ASSERT_GE(dem.size(), static_cast<size_t>(firstRow + rows - 1));
    const std::vector<int> methods =
        testsupport::RunsInstrumented() ? std::vector<int>{3, 5} : std::vector<int>{1, 2, 3, 4, 5};
    for (int method : methods) {
        SCOPED_TRACE("method " + std::to_string(method));
        PlaneFixture f(rows, cols);
        f.settings.CellSize = 100;
        double** zone = f.Grid("zone_grid");
        double** z = f.Grid("[elevation_model]");
        double** flowTimes = f.Add("flow_times", 1);
        double low = 1e300, high = -1e300;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                const size_t R = static_cast<size_t>(firstRow + r - 2), C = static_cast<size_t>(firstCol + c - 2);
                z[r][c] = dem[R][C];
                zone[r][c] = basin[R][C] == -9999 ? -9999 : 1;
                if (zone[r][c] == 1) {
                    low = std::min(low, z[r][c]);
                    high = std::max(high, z[r][c]);
                }
            }
        double** depth = f.Grid("river_depth");
        double** width = f.Grid("river_width");
        int riverCells = 0, modelCells = 0;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                depth[r][c] = width[r][c] = 0;
                if (zone[r][c] != 1) continue;
                ++modelCells;
                flowTimes[r][c] = 1 + std::min(2, static_cast<int>(3 * (z[r][c] - low) / (high - low)));
                bool lowest = true;
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc) {
                        const int rr = r + dr, cc = c + dc;
                        if (rr >= 1 && rr <= rows && cc >= 1 && cc <= cols && zone[rr][cc] == 1 && z[rr][cc] < z[r][c])
                            lowest = false;
                    }
                if (lowest) {
                    depth[r][c] = width[r][c] = 1;
                    ++riverCells;
                }
            }
        // and a channel: the lowest model cell of every row
        for (int r = 1; r <= rows; ++r) {
            int at = 0;
            for (int c = 1; c <= cols; ++c)
                if (zone[r][c] == 1 && (at == 0 || z[r][c] < z[r][at])) at = c;
            if (at > 0 && depth[r][at] == 0) {
                depth[r][at] = width[r][at] = 1;
                ++riverCells;
            }
        }
        ASSERT_GT(riverCells, 0);
        ASSERT_GT(modelCells, 300);
        f.kelsqd[1] = 120;
        f.kelsqi[1] = 300;
        const int nsub = 2;
        auto model = f.Ready(PlaneFixture::Section(method), nsub);
        ASSERT_TRUE(model);
        EXPECT_EQ(model->maxzeit[1], 3);
        double** S = f.Grid("SurfStorSiltingUp");
        double** direct = f.Grid("directflow");
        double** inter = f.Grid("interflow");
        auto sumModel = [&](double** g) {
            double sum = 0;
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c)
                    if (zone[r][c] == 1) sum += g[r][c];
            return sum;
        };
        const double start = sumModel(S);
        double entered = 0, takenBack = 0, handed = 0, interflow = 0, outletQD = 0, outletQI = 0;
        for (int step = 1; step <= 8; ++step) {
            model->BeginTimeStep(step, 1, 1, 2020);
            for (int sub = 1; sub <= nsub; ++sub) {
                for (int r = 1; r <= rows; ++r)
                    for (int c = 1; c <= cols; ++c) {
                        if (zone[r][c] != 1) continue;
                        const double rain = step <= 3 ? (r <= rows / 2 ? 4.0 : 1.0) + 0.1 * sub : 0.0;
                        takenBack += S[r][c];
                        direct[r][c] = rain + 0.6 * S[r][c];
                        inter[r][c] = step <= 5 ? 0.05 * (1 + c % 3) : 0.0;
                        entered += direct[r][c];
                        interflow += inter[r][c];
                    }
                model->RunTimeStep(step, 1, 1, 2020);
                handed += sumModel(direct);
            }
            model->RouteZonesToSubbasins(step, 1, 1, 2020);
            outletQD += model->QDd.Rows()[0][1] * modelCells;
            outletQI += model->QIi.Rows()[0][1] * modelCells;
        }
        // What the linear storages and the zones behind the outlet hold.
        auto held = [&](flowtime::FlowTimeQueues& queue, double outflow, double k) {
            const double B = std::exp(-60 / k);
            double water = outflow * B / (1 - B) * modelCells;
            for (int zn = 2; zn <= 3; ++zn) water += queue.Zones(0, 1)[zn].sx / nsub;
            return water;
        };
        const double zonesQD = outletQD + held(model->zoneFZT_QD, model->QDd.Rows()[0][1], 120);
        const double zonesQI = outletQI + held(model->zoneFZT_QI, model->QIi.Rows()[0][1], 300);
        const double end = sumModel(S);
        EXPECT_GT(handed, 0.1 * entered);
        EXPECT_GT(outletQD, 0.3 * handed);
        EXPECT_NEAR(zonesQD, handed, 1e-9 * handed);
        EXPECT_NEAR(entered, end - start + takenBack + zonesQD, 1e-9 * entered);
        EXPECT_NEAR(zonesQI, interflow, 1e-9 * interflow);
        std::printf("example window, method %d: %d cells, %d river cells; entered %.6f, handed %.6f, at the "
                    "outlet %.6f, residual %.3g relative\n",
                    method, modelCells, riverCells, entered, handed, outletQD,
                    (entered - (end - start + takenBack + zonesQD)) / entered);
    }
}

// ------------------------------------------------------------------ tracers

// A conservative tracer that enters everywhere at one concentration leaves at
// that concentration in direct runoff, interflow and total runoff, for one
// sub-step and for several, and whether the soil model hands it over as a
// concentration (an evaporating tracer) or as an amount (any other). Its load
// balances in every sub-step: what came with the direct runoff is what the
// river cells got plus what stays on the surface.
TEST(SurfaceRoutingTracers, UniformConcentrationLeavesUnchanged) {
    const double c = 0.37;
    for (int evaporating : {1, 0}) {
        for (int subSteps : {1, 2, 3}) {
            SCOPED_TRACE("evaporating " + std::to_string(evaporating) + ", " + std::to_string(subSteps) +
                         " sub-steps");
            PlaneFixture f(12, 6);
            double** qdLoad = f.Add("_CONC_QD_1_", 0);
            double** qiLoad = f.Add("_CONC_QI_1_", 0);
            f.tracers[1].name = "trc";
            f.tracers[1].evaporating = evaporating;
            f.tracers[1].path = f.dir.path() + "/";
            f.baseRow[1] = 0.4;
            f.baseTracerRow[1] = c;
            f.kelsqd[1] = 120;
            f.kelsqi[1] = 300;
            auto model = f.Ready(PlaneFixture::Section(3), subSteps, 1);
            ASSERT_TRUE(model);
            double** S = f.Grid("SurfStorSiltingUp");
            double** direct = f.Grid("directflow");
            double** inter = f.Grid("interflow");
            double** surfaceConc = f.Grid("concstor_tracer_1_SiltingUpModel");
            ASSERT_NE(surfaceConc, nullptr);
            for (int step = 1; step <= 4; ++step) {
                model->BeginTimeStep(step, 1, 1, 2020);
                for (int sub = 1; sub <= subSteps; ++sub) {
                    // Rain in the first three steps; the soil takes back
                    // what the surface held and hands it on again.
                    double loadIn = 0;
                    for (int r = 1; r <= f.rows; ++r)
                        for (int col = 1; col <= f.cols; ++col) {
                            const double rain = step <= 3 ? (r <= f.rows / 2 ? 3.0 : 0.5) : 0.0;
                            direct[r][col] = rain + S[r][col];
                            inter[r][col] = 0.2;
                            qdLoad[r][col] = evaporating ? c : c * direct[r][col];
                            qiLoad[r][col] = evaporating ? c : c * inter[r][col];
                            loadIn += c * direct[r][col];
                        }
                    model->RunTimeStep(step, 1, 1, 2020);
                    double loadOut = 0;
                    for (int r = 1; r <= f.rows; ++r)
                        for (int col = 1; col <= f.cols; ++col) {
                            loadOut += r == f.rows ? qdLoad[r][col] * direct[r][col]
                                                   : surfaceConc[r][col] * S[r][col];
                            if (r == f.rows && direct[r][col] > 0) {
                                ASSERT_NEAR(qdLoad[r][col], c, 1e-12 * c);
                            }
                        }
                    EXPECT_NEAR(loadOut, loadIn, 1e-12 * loadIn);
                }
                model->RouteZonesToSubbasins(step, 1, 1, 2020);
                ASSERT_GT(model->QD.Rows()[0][1], 0);
                EXPECT_NEAR(model->QD.Rows()[1][1], c, 1e-12 * c) << "step " << step;
                EXPECT_NEAR(model->QDd.Rows()[1][1], c, 1e-12 * c);
                EXPECT_NEAR(model->QI.Rows()[1][1], c, 1e-12 * c);
                EXPECT_NEAR(model->QIi.Rows()[1][1], c, 1e-12 * c);
                EXPECT_NEAR(model->GetQg()[1][1], c, 1e-12 * c);
            }
            model->FinishRun(0);
        }
    }
}

// With the silting-up model the water left on the surface after a sub-step
// stays there, and so does its tracer: the next sub-step's direct runoff,
// of another concentration, mixes with it. What came in (the surface's load
// and the direct runoff's) is what the river cells got plus what stays.
TEST(SurfaceRoutingTracers, SurfaceWaterKeepsItsLoadWithTheSiltingUpModel) {
    const double concentrations[3] = {0, 0.5, 2.0};  // of the direct runoff in sub-steps 1 and 2
    for (int evaporating : {1, 0}) {
        SCOPED_TRACE("evaporating " + std::to_string(evaporating));
        PlaneFixture f(12, 6);
        f.Add("DirectRunoffSiltingUp", 0);
        double** surfaceConc = f.Add("concstor_tracer_1_SiltingUpModel", 0);
        double** qdLoad = f.Add("_CONC_QD_1_", 0);
        f.Add("_CONC_QI_1_", 0);
        f.tracers[1].name = "trc";
        f.tracers[1].evaporating = evaporating;
        f.tracers[1].path = f.dir.path() + "/";
        auto model = f.Ready(PlaneFixture::Section(3), 2, 1);
        ASSERT_TRUE(model);
        double** S = f.Grid("SurfStorSiltingUp");
        double** direct = f.Grid("directflow");
        model->BeginTimeStep(1, 1, 1, 2020);
        for (int sub = 1; sub <= 2; ++sub) {
            const double c = concentrations[sub];
            double loadIn = 0;
            for (int r = 1; r <= f.rows; ++r)
                for (int col = 1; col <= f.cols; ++col) {
                    direct[r][col] = r <= f.rows / 2 ? 3.0 : 0.5;
                    qdLoad[r][col] = evaporating ? c : c * direct[r][col];
                    loadIn += c * direct[r][col] + (r < f.rows ? surfaceConc[r][col] * S[r][col] : 0.0);
                }
            model->RunTimeStep(1, 1, 1, 2020);
            double loadOut = 0, left = 0;
            for (int r = 1; r <= f.rows; ++r)
                for (int col = 1; col <= f.cols; ++col) {
                    loadOut += r == f.rows ? qdLoad[r][col] * direct[r][col] : surfaceConc[r][col] * S[r][col];
                    left += r < f.rows ? S[r][col] : 0.0;
                }
            if (sub == 2) {
                ASSERT_GT(left, 0);
            }
            EXPECT_NEAR(loadOut, loadIn, 1e-12 * loadIn) << "sub-step " << sub;
        }
        model->RouteZonesToSubbasins(1, 1, 1, 2020);
        model->FinishRun(0);
    }
}

// A cell with eight neighbours takes their water the same way whether or not
// some start concentration of its rows is not finite: the exchange that adds
// every flux (all concentrations finite) against the one that adds each
// non-zero flux alone (a NaN concentration in column 1 of every row), bit for
// bit, on random terrain and rain (fixed seeds). The water is the same
// everywhere; a tracer concentration wherever the NaN did not reach.
TEST(SurfaceRoutingTracers, InflowOfAllNeighboursAgainstNeighbourByNeighbourBitForBit) {
    const struct {
        int method;
        unsigned seed;
        int evaporating;
    } cases[] = {{1, 31, 0}, {2, 32, 1}, {3, 33, 0}, {4, 34, 1}, {5, 35, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("method " + std::to_string(c.method) + ", seed " + std::to_string(c.seed));
        const int rows = 12, cols = 26;
        PlaneFixture finite(rows, cols), marked(rows, cols);
        std::mt19937 random(c.seed);
        std::uniform_int_distribution<int> rise(0, 6), pick(0, 24);
        std::uniform_real_distribution<double> rain(0, 4), share(0, 1);
        for (PlaneFixture* f : {&finite, &marked}) {
            std::mt19937 same = random;  // both fixtures get the same terrain
            double** z = f->Grid("[elevation_model]");
            double** zone = f->Grid("zone_grid");
            for (int r = 1; r <= rows; ++r)
                for (int col = 1; col <= cols; ++col) {
                    z[r][col] = 100 - 0.3 * r + 0.05 * rise(same);
                    if (pick(same) == 0 && col > 1) zone[r][col] = -9999;  // holes: cells without all neighbours
                }
            f->Add("_CONC_QD_1_", 0);
            f->Add("_CONC_QI_1_", 0);
            f->tracers[1].name = "trc";
            f->tracers[1].evaporating = c.evaporating;
            f->tracers[1].path = f->dir.path() + "/";
        }
        random.discard(2 * rows * cols);
        auto a = finite.Ready(PlaneFixture::Section(c.method), 2, 1);
        auto b = marked.Ready(PlaneFixture::Section(c.method), 2, 1);
        ASSERT_TRUE(a && b);
        for (int step = 1; step <= 3; ++step) {
            a->BeginTimeStep(step, 1, 1, 2020);
            b->BeginTimeStep(step, 1, 1, 2020);
            for (int sub = 1; sub <= 2; ++sub) {
                double** da = finite.Grid("directflow");
                double** db = marked.Grid("directflow");
                double** qa = finite.Grid("_CONC_QD_1_");
                double** qb = marked.Grid("_CONC_QD_1_");
                for (int r = 1; r <= rows; ++r)
                    for (int col = 1; col <= cols; ++col) {
                        // Dry cells too: their zero fluxes are the ones added or not.
                        const double mm = pick(random) < 8 ? 0.0 : rain(random);
                        da[r][col] = db[r][col] = mm;
                        qa[r][col] = qb[r][col] = share(random) * (c.evaporating ? 1.0 : mm);
                    }
                for (int r = 1; r <= rows; ++r) qb[r][1] = std::nan("");
                a->RunTimeStep(step, 1, 1, 2020);
                b->RunTimeStep(step, 1, 1, 2020);
            }
            a->RouteZonesToSubbasins(step, 1, 1, 2020);
            b->RouteZonesToSubbasins(step, 1, 1, 2020);
        }
        auto sameBits = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
        for (const char* name : {"SurfStorSiltingUp", "directflow", "SurfaceRoutingQIn", "SurfaceRoutingQOut"}) {
            double** ga = finite.Grid(name);
            double** gb = marked.Grid(name);
            for (int r = 1; r <= rows; ++r)
                for (int col = 1; col <= cols; ++col)
                    ASSERT_TRUE(sameBits(ga[r][col], gb[r][col])) << name << " " << r << " " << col;
        }
        double** ca = finite.Grid("concstor_tracer_1_SiltingUpModel");
        double** cb = marked.Grid("concstor_tracer_1_SiltingUpModel");
        double** wet = finite.Grid("SurfStorSiltingUp");
        int compared = 0;
        for (int r = 1; r <= rows; ++r)
            for (int col = 1; col <= cols; ++col) {
                if (!std::isfinite(cb[r][col])) continue;
                ASSERT_TRUE(sameBits(ca[r][col], cb[r][col])) << r << " " << col;
                if (ca[r][col] != 0 && wet[r][col] > 0) ++compared;
            }
        EXPECT_GT(compared, rows * cols / 4);
    }
}

// A cell without water whose own and whose neighbours' fluxes are zero takes
// the short exchange, and a row's outflow limit and shortest travel time look
// at its cells with flux only: against every cell taking the whole exchange
// and every cell looked at, bit for bit, on random terrain with rain on some
// cells (fixed seeds). The dry cells hold +0, -0 or less than 0; there are
// NaN concentrations, river cells, holes, pits that hold their rain among dry
// cells, the water the silting-up model keeps, and existing cells that their row's pass does not compute (one
// outside its row's columns, one of another region), whose fluxes stay as set.
TEST(SurfaceRoutingWater, ShortExchangeOfStillCellsAgainstTheWholeExchangeBitForBit) {
    const struct {
        int method;
        uint64_t seed;
        bool siltingUp;
        int evaporating;
        int wet;  // one cell in `wet` gets rain
    } cases[] = {{1, 41, false, 0, 12}, {2, 42, true, 1, 40}, {3, 43, false, 1, 20},
                 {4, 44, true, 0, 60},  {5, 45, false, 0, 30}, {1, 46, true, 1, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE("method " + std::to_string(c.method) + ", seed " + std::to_string(c.seed));
        const int rows = 16, cols = 13;
        PlaneFixture shortcut(rows, cols), whole(rows, cols);
        RandomCases random(c.seed);
        for (PlaneFixture* f : {&shortcut, &whole}) {
            RandomCases same = random;  // both fixtures get the same terrain
            double** z = f->Grid("[elevation_model]");
            double** zone = f->Grid("zone_grid");
            double** depth = f->Grid("river_depth");
            double** width = f->Grid("river_width");
            for (int r = 1; r <= rows; ++r)
                for (int col = 1; col <= cols; ++col) {
                    z[r][col] = 100 - 0.3 * r + 0.05 * std::floor(same.Uniform(0, 7));
                    const double p = same.Uniform(0, 1);
                    if (p < 0.05) depth[r][col] = width[r][col] = 1;   // a river cell inside
                    else if (p < 0.1 && col > 1) zone[r][col] = -9999;  // a hole
                    else if (p < 0.2) z[r][col] -= 3;                   // a pit
                }
            f->extents[5] = RowExtent{2, cols};  // column 1 of row 5 exists outside
            zone[5][1] = 1;
            f->Add("MPIRegions", 0)[12][7] = 1;  // another region's cell
            zone[12][7] = 1;
            if (c.siltingUp) f->Add("DirectRunoffSiltingUp", 0);
            f->Add("_CONC_QD_1_", 0);
            f->Add("_CONC_QI_1_", 0);
            f->tracers[1].name = "trc";
            f->tracers[1].evaporating = c.evaporating;
            f->tracers[1].path = f->dir.path() + "/";
        }
        for (int i = 0; i < 2 * rows * cols; ++i) random.Next();
        auto a = shortcut.Ready(PlaneFixture::Section(c.method), 2, 1);
        auto b = whole.Ready(PlaneFixture::Section(c.method), 2, 1);
        ASSERT_TRUE(a && b);
        b->ShortStillExchange = false;
        // The cells no pass computes send water in every direction.
        for (surfaceroutingclass* m : {a.get(), b.get()})
            for (int d = 1; d <= 8; ++d) m->Fluxes[5][1][d] = m->Fluxes[12][7][d] = 0.02 * d;
        for (int step = 1; step <= 3; ++step) {
            a->BeginTimeStep(step, 1, 1, 2020);
            b->BeginTimeStep(step, 1, 1, 2020);
            for (int sub = 1; sub <= 2; ++sub) {
                double** da = shortcut.Grid("directflow");
                double** db = whole.Grid("directflow");
                double** qa = shortcut.Grid("_CONC_QD_1_");
                double** qb = whole.Grid("_CONC_QD_1_");
                for (int r = 1; r <= rows; ++r)
                    for (int col = 1; col <= cols; ++col) {
                        const uint64_t kind = random.Next() % static_cast<uint64_t>(c.wet);
                        const double mm = kind == 0 ? random.Uniform(0, 4)
                                          : kind == 1 ? -0.0
                                          : kind == 2 ? -random.Uniform(0, 0.5)
                                                      : 0.0;
                        da[r][col] = db[r][col] = mm;
                        const double share = random.Next() % 13 == 0 ? std::nan("") : random.Uniform(0, 1);
                        qa[r][col] = qb[r][col] = share * (c.evaporating ? 1.0 : mm);
                    }
                a->RunTimeStep(step, 1, 1, 2020);
                b->RunTimeStep(step, 1, 1, 2020);
            }
            a->RouteZonesToSubbasins(step, 1, 1, 2020);
            b->RouteZonesToSubbasins(step, 1, 1, 2020);
        }
        auto sameBits = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
        for (const char* name : {"SurfStorSiltingUp", "directflow", "SurfaceRoutingQIn", "SurfaceRoutingQOut",
                                 "SurfaceRoutingTotalInput", "concstor_tracer_1_SiltingUpModel", "_CONC_QD_1_"}) {
            double** ga = shortcut.Grid(name);
            double** gb = whole.Grid(name);
            for (int r = 1; r <= rows; ++r)
                for (int col = 1; col <= cols; ++col)
                    ASSERT_TRUE(sameBits(ga[r][col], gb[r][col])) << name << " " << r << " " << col;
        }
        for (int r = 1; r <= rows; ++r)
            for (int col = 1; col <= cols; ++col) {
                ASSERT_TRUE(sameBits(a->StepNetInflow(r, col), b->StepNetInflow(r, col))) << r << " " << col;
                for (auto stack : {&surfaceroutingclass::Velocity, &surfaceroutingclass::Fluxes,
                                   &surfaceroutingclass::Weights})
                    for (int d = 0; d <= 8; ++d)
                        ASSERT_TRUE(sameBits(((*a).*stack)[r][col][d], ((*b).*stack)[r][col][d]))
                            << r << " " << col << " " << d;
            }
        // Water moved between cells in the last exchange.
        double** taken = shortcut.Grid("SurfaceRoutingQIn");
        bool moved = false;
        for (int r = 1; r <= rows; ++r)
            for (int col = 1; col <= cols; ++col) moved = moved || taken[r][col] > 0;
        EXPECT_TRUE(moved);
    }
}

// ------------------------------------------------------------------ state

std::vector<double> RunSteps(surfaceroutingclass& model, PlaneFixture& f, int first, int last) {
    std::vector<double> qd;
    for (int step = first; step <= last; ++step) {
        model.BeginTimeStep(step % 24, 1, 1, 2020);
        for (int sub = 1; sub <= 2; ++sub) {
            f.Fill("directflow", step % 3 == 1 ? 2.0 : 0.3);
            f.Fill("interflow", 0.1 * sub);
            model.RunTimeStep(step % 24, 1, 1, 2020);
        }
        model.RouteZonesToSubbasins(step % 24, 1, 1, 2020);
        qd.push_back(model.GetQg()[0][1]);
    }
    return qd;
}

TEST(SurfaceRoutingState, WarmStartContinuesTheRun) {
    auto zoned = [](PlaneFixture& f) {
        double** zone = f.Add("flow_times", 1);
        for (int r = 1; r <= f.rows; ++r)
            for (int c = 1; c <= f.cols; ++c) zone[r][c] = 1 + (f.rows - r) / 3;
    };
    // Method 5 has a closed velocity law; method 1 iterates the velocity from
    // the one of the step before, which the warm start must bring back.
    for (int method : {5, 1}) {
        SCOPED_TRACE("method " + std::to_string(method));
        PlaneFixture whole(9, 4);
        zoned(whole);
        whole.kelsqd[1] = 120;
        whole.kelsqi[1] = 300;
        auto continuous = whole.Ready(PlaneFixture::Section(method), 2);
        ASSERT_TRUE(continuous);
        const std::vector<double> expected = RunSteps(*continuous, whole, 1, 10);

        PlaneFixture part(9, 4);
        zoned(part);
        part.kelsqd[1] = 120;
        part.kelsqi[1] = 300;
        auto first = part.Ready(PlaneFixture::Section(method), 2);
        ASSERT_TRUE(first);
        std::vector<double> got = RunSteps(*first, part, 1, 5);
        first->FinishRun(0);
        const std::string written = ReadFile(part.dir.file("surfstate.txt_0"));
        EXPECT_EQ(written.rfind("[SurfaceRoutingModel]\n1 (number of subasins)\n0 (number of tracers)\n", 0), 0u)
            << written;
        EXPECT_NE(written.find("1 3 (zone 1 and maxzeit)\n"), std::string::npos);
        EXPECT_EQ(written.find("\n0 (cells with flow velocities)\n"), std::string::npos) << written;
        first.reset();

        auto second = part.Ready(PlaneFixture::Section(method, 1, 600, 1), 2);
        ASSERT_TRUE(second);
        const std::vector<double> rest = RunSteps(*second, part, 6, 10);
        got.insert(got.end(), rest.begin(), rest.end());
        ASSERT_EQ(got.size(), expected.size());
        for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], expected[k]) << "step " << k + 1;

        // Read and written again without a step: the same text.
        second.reset();
        auto third = part.Ready(PlaneFixture::Section(method, 1, 600, 1), 2);
        ASSERT_TRUE(third);
        RunSteps(*third, part, 11, 11);
        third->FinishRun(0);
        auto fourth = part.Ready(PlaneFixture::Section(method, 1, 600, 1), 2);
        ASSERT_TRUE(fourth);
        const std::string once = ReadFile(part.dir.file("surfstate.txt_0"));
        fourth->FinishRun(0);
        EXPECT_EQ(ReadFile(part.dir.file("surfstate.txt_0")), once);
    }
}

// The flow velocities after the linear storages: a file without them (as
// older runs wrote it) starts them at 0; a damaged block ends the run.
TEST(SurfaceRoutingState, FlowVelocityBlock) {
    PlaneFixture f(9, 4);
    auto run = f.Ready(PlaneFixture::Section(1), 2);
    ASSERT_TRUE(run);
    RunSteps(*run, f, 1, 2);
    run->FinishRun(0);
    run.reset();
    const std::string written = ReadFile(f.dir.file("surfstate.txt_0"));
    const size_t block = written.find("(cells with flow velocities)");
    ASSERT_NE(block, std::string::npos) << written;
    const size_t start = written.rfind('\n', block) + 1;
    const std::string head = written.substr(0, start);

    // Read back: every velocity as it was written.
    auto velocities = [&](surfaceroutingclass& m) {
        std::vector<double> v;
        for (int r = 1; r <= f.rows; ++r)
            for (int c = 1; c <= f.cols; ++c)
                for (int d = 1; d <= 8; ++d) v.push_back(m.Velocity[r][c][d]);
        return v;
    };
    auto warm = f.Ready(PlaneFixture::Section(1, 1, 600, 1), 2);
    ASSERT_TRUE(warm);
    const std::vector<double> read = velocities(*warm);
    EXPECT_NE(std::count_if(read.begin(), read.end(), [](double v) { return v > 0; }), 0);
    warm->FinishRun(0);
    EXPECT_EQ(ReadFile(f.dir.file("surfstate.txt_0")), written);
    warm.reset();

    struct Case {
        const char* what;
        std::string text;
        int status;
    };
    const Case cases[] = {
        {"older file", head + "\n", 0},
        {"next section", head + "\n[unsatzon_model]\n1 2 3\n", 0},
        {"cell outside", head + "1 (cells with flow velocities)\n10 1 1 1 1 1 1 1 1 1\n\n", 71},
        {"too few values", head + "1 (cells with flow velocities)\n2 2 0.5 0.5\n\n", 71},
        {"count beyond the cells", head + "37 (cells with flow velocities)\n\n", 71},
        {"missing cells", head + "2 (cells with flow velocities)\n2 2 1 1 1 1 1 1 1 1\n\n", 71},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(f.dir.file("surfstate.txt_0"), c.text);
        int status = -1;
        auto model = f.Make(PlaneFixture::Section(1, 1, 600, 1), 2, &status);
        ASSERT_EQ(status, 0);
        model->InitTracers(&status, 0, f.tracers, f.statistics, StatisticsTableSize);
        EXPECT_EQ(status, c.status) << f.console.str();
        if (c.status == 0) {
            const std::vector<double> v = velocities(*model);
            EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](double x) { return x == 0; }));
        } else {
            EXPECT_NE(f.console.str().find("flow velocities"), std::string::npos) << f.console.str();
        }
    }
}

TEST(SurfaceRoutingState, MismatchAndMissingFile) {
    PlaneFixture f(6, 3);
    // No file for a run asked to go on from a state: refused (64).
    int status = -1;
    auto model = f.Make(PlaneFixture::Section(5, 1, 600, 1), 1, &status);
    ASSERT_EQ(status, 0);
    model->InitTracers(&status, 0, f.tracers, f.statistics, StatisticsTableSize);
    EXPECT_EQ(status, 64);
    EXPECT_TRUE(HasMessage(f.dir.file("d.xml"), "error opening storage content file "));
    // A state written by a run, then another zone count in "flow_times": code 71.
    auto cold = f.Ready(PlaneFixture::Section(5, 1, 600, 0), 1);
    ASSERT_TRUE(cold);
    cold->FinishRun(0);
    cold.reset();
    double** zone = f.Add("flow_times", 1);
    zone[1][1] = 2;
    model = f.Make(PlaneFixture::Section(5, 1, 600, 1), 1, &status);
    ASSERT_EQ(status, 0);
    model->InitTracers(&status, 0, f.tracers, f.statistics, StatisticsTableSize);
    EXPECT_EQ(status, 71);
    EXPECT_TRUE(HasMessage(f.dir.file("d.xml"), "error in storage file content reading maxzeit of actual subbasin"));
    EXPECT_NE(f.console.str().find("maxzeit of actual subbasin:\nvalue in actual control is:   2\n"
                                   "but value in storage file is: 1\nRuvex throws..."),
              std::string::npos)
        << f.console.str();
    // A section without its values: code 71, never a silent cold start.
    WriteFile(f.dir.file("surfstate.txt_0"), "[SurfaceRoutingModel]\n1 (number of subasins)\n");
    model = f.Make(PlaneFixture::Section(5, 1, 600, 1), 1, &status);
    model->InitTracers(&status, 0, f.tracers, f.statistics, StatisticsTableSize);
    EXPECT_EQ(status, 71);
}

}  // namespace

}  // namespace lateral_surfrout_test
