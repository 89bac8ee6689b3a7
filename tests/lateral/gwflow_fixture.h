/*
 * Builds a groundwater model test by hand. Section renders the groundwater_flow control section as
 * text, and Fixture, a grid table seeded with uniform grids, writes that text plus `extraSections`
 * to a control file in a temporary folder and constructs `gwflowclass` from it. Grids must be
 * added or filled before Make, and Make must come before Step, which calls the model Make created.
 * Every line the model writes to the console lands in `console`, so a test can search only past an
 * earlier length of Diagnostics.
 */
#pragma once
// A groundwater model on a small grid with the inputs the set-up and the soil
// model would provide, filled by hand: the soil is one layer of `SoilDepth` m,
// the surface at `Surface` m, the table `Depth` m below it, so that layer 1's
// head is Surface - Depth and layer 2's top Surface - SoilDepth.

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"
#include "framework/memory_handling.h"
#include "framework/model_settings.h"
#include "framework/statistics_table.h"
#include "framework/tracer_info.h"
#include "framework/zonetable.h"
#include "lateral/gwflow.h"
#include "parameters/soil.h"
#include "support/test_support.h"
#include "support/test_grid_table.h"

namespace gwtest {

struct Section {
    int method = 1;
    int maxSweeps = 10000;
    double tolerance = 1e-13;
    double alpha = 1;
    double sor = 1;
    int readCode = 0;
    int layers = 2;
    int controlRow = 0, controlColumn = 0;
    std::string controlFile = "cp.txt";
    std::string pondLine;  // the optional Use-Pond-Flag line, with its line end
    int headWriteCode = 0;
    std::string Text() const {
        std::ostringstream t;
        // The interval (60) and method (1) lines are fixed whatever the fields hold; only the
        // values in front of the other labels vary.
        t << "[groundwater_flow]\n" << method << " switch\n60 interval\n1 method\n" << maxSweeps << " maxiter\n"
          << tolerance << " maxerror\n" << alpha << " alpha\n" << sor << " sor\n" << readCode << " read\n" << layers
          << " layers\n" << controlRow << " " << controlColumn << " control point\n" << controlFile << "\n"
          << pondLine;
        // One block per layer, each naming four grid files; only the head file takes
        // `headWriteCode`, the other three always take 0.
        for (int k = 1; k <= layers; ++k) {
            t << "head" << k << ".asc\n" << headWriteCode << "\nfx" << k << ".asc\n0\nfy" << k << ".asc\n0\nbal" << k
              << ".asc\n0\n";
        }
        return t.str();
    }
};

// With the defaults below, layer 1's head starts at 85 - 1 = 84 m and layer 2's top lies at 85 - 2
// = 83 m.
struct Fixture : testsupport::TestGridTable {
    static constexpr double Surface = 85;
    static constexpr double Depth = 1;
    static constexpr double SoilDepth = 2;

    testsupport::TempDir dir;
    std::ostringstream console;
    DiagnosticsWriter writer{dir.file("d.xml"), DiagDebug, console};
    StatisticsTableEntry statistics[StatisticsTableSize + 1] = {};
    ModelSettings settings;
    std::vector<SoilType> soils;
    std::vector<RowExtent> extents;
    std::vector<ZoneRecord> records;
    std::vector<int> codeToRank;
    SubbasinTable subbasins;
    int rows, cols, layers;
    std::string extraSections;
    std::unique_ptr<gwflowclass> model;
    int status = -1;

    // Zone 1 everywhere, zone 2 from column `zone2From` on (0: none).
    Fixture(int rowCount, int colCount, int layerCount, int zone2From = 0)
        : TestGridTable(rowCount, colCount), rows(rowCount), cols(colCount), layers(layerCount) {
        settings.NRows = rows;
        settings.NCols = cols;
        settings.FirstRow = 1;
        settings.LastRow = rows;
        settings.CellSize = 100;
        settings.NoData = -9999;
        settings.DefaultOutputDirectory = dir.path() + "/";
        settings.InitialStateDirectory = dir.path() + "/";
        // Two entries so that soil type 1, which every cell of `soil_types` names, sits at index
        // 1; SoilCount stays 1.
        soils.assign(2, SoilType());
        soils[1].TotalDepth = SoilDepth;
        settings.SoilTable = soils.data();
        settings.SoilCount = 1;
        double** zone = Add("zone_grid", 1);
        if (zone2From > 0)
            for (int r = 1; r <= rows; ++r)
                for (int c = zone2From; c <= cols; ++c) zone[r][c] = 2;
        // Extents are taken after the zone split; FillRandomAquifers derives them again because it
        // turns cells to NoData.
        extents = DeriveRowExtents(zone, rows, cols, -9999);
        settings.RowExtents = extents.data();
        // Records are reached through `codeToRank`, which maps codes 1 and 2 onto themselves;
        // entry 0 stays empty.
        records.assign(3, ZoneRecord{});
        records[1].zonenwert = 1;
        records[2].zonenwert = 2;
        codeToRank = {0, 1, 2};
        subbasins.Records = records.data();
        subbasins.CodeToRank = codeToRank.data();
        // A second subbasin is counted only when zone 2 was actually laid out.
        subbasins.Count = zone2From > 0 ? 2 : 1;
        subbasins.LargestCode = 2;
        Add("[elevation_model]", Surface);
        Add("groundwater_recharge", 0);
        // The distance is negative, meaning the table lies below the surface.
        Add("groundwater_distance", -Depth);
        Add("soil_types", 1);
        Add("baseflow", 0);
        for (int k = 1; k <= layers; ++k) {
            const std::string s = std::to_string(k);
            Add("aquifer_thickness_" + s, 10);
            Add("gw_k_x_" + s, 1e-4);
            Add("gw_k_y_" + s, 1e-4);
            // The top layer gets storage 0.1 and the lower ones 1e-3.
            Add("gw_storage_coeff_" + s, k == 1 ? 0.1 : 1e-3);
            Add("gw_boundary_fix_h_" + s, -9999);
            Add("gw_boundary_fix_q_" + s, -9999);
            // Leakage coefficients exist only between layers, so the bottom layer gets none.
            if (k < layers) Add("gw_kolmation_" + s, 0);
        }
    }
    // status is declared after model and so would be destroyed first, although the model was
    // handed its address; resetting here destroys the model while status still lives.
    ~Fixture() {
        model.reset();
    }
    double** Grid(const std::string& name) { return TestGridTable::Grid(name, true); }
    void Fill(const std::string& name, double value) {
        double** g = Grid(name);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) g[r][c] = value;
    }
    // Each call rewrites the control file and replaces any earlier model; the return is the status
    // the constructor leaves, 0 when set-up succeeded.
    int Make(const Section& section, int subSteps = 1, int spinUp = 0) {
        testsupport::WriteFile(dir.file("model.ctl"), section.Text() + extraSections);
        settings.CompiledControlFile = dir.file("model.ctl");
        model = std::make_unique<gwflowclass>(&status, &writer, statistics, StatisticsTableSize, "groundwater_flow",
                                              settings, table.get(), nullptr, subbasins, subSteps, WaterFlux(),
                                              WaterStore(Grid("ponding_storage")),
                                              spinUp);
        return status;
    }
    void Step(int64_t hour = 1) {
        // BeginTimeStep must run before RunTimeStep for the same hour; the other date arguments
        // are the same on every step.
        model->BeginTimeStep(hour, 1, 1, 2020);
        model->RunTimeStep(hour, 1, 1, 2020);
    }
    std::string Diagnostics() const { return console.str(); }

    // Tracers 1 and 2, "cl_" and "tri", initialised from the aquifer
    // (gwini 2), their statistics and grids in the fixture's folder.
    std::vector<TracerInfo> TwoTracers() const {
        // Three entries so that tracers sit at indices 1 and 2; entry 0 keeps its default values.
        std::vector<TracerInfo> tracers(3);
        for (int t = 1; t <= 2; ++t) {
            tracers[t].name = t == 1 ? "cl_" : "tri";
            tracers[t].path = dir.path() + "/";
            tracers[t].statext = "sta";
            tracers[t].gridext = "asc";
            tracers[t].statcode = 1001;
            tracers[t].gwini = 2;
        }
        return tracers;
    }

    // Random aquifers for two layers: holes in the zones, glacier shares,
    // cell sizes (with `sizes`), the frozen ground (where `frozen` is given),
    // layer 1's table from the surface to below the soil, and the layers'
    // thicknesses and conductivities, some of them zero, and with `leakage`
    // the leakage between them; then the rows' extents of the zones.
    void FillRandomAquifers(testsupport::RandomCases& random, bool sizes, double** frozen, bool leakage) {
        double** zone = Grid("zone_grid");
        double** glacier = Grid("GlacierizedCells");
        double** sizeX = sizes ? Add("CellSizeX", 0) : nullptr;
        double** sizeY = sizes ? Add("CellSizeY", 0) : nullptr;
        double** relative = sizes ? Add("RelCellArea", 0) : nullptr;
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= cols; ++c) {
                // About 15% of cells become holes outside every zone.
                if (random.Uniform(0, 1) < 0.15) zone[r][c] = settings.NoData;
                const double g = random.Uniform(0, 1);
                // Glacier shares come out 0 in about 80% of cells and 0.5 or 1 in about 10% each,
                // so fully glacierized cells occur.
                glacier[r][c] = g < 0.8 ? 0.0 : g < 0.9 ? 0.5 : 1.0;
                if (frozen) frozen[r][c] = random.Uniform(0, 1) < 0.3 ? settings.NoData : random.Uniform(0, 3);
                if (sizes) {
                    sizeX[r][c] = random.Uniform(50, 150);
                    sizeY[r][c] = random.Uniform(50, 150);
                    // The relative area is the cell's area over 100 x 100 m, e.g. 50 x 200 gives
                    // 1.
                    relative[r][c] = sizeX[r][c] * sizeY[r][c] / 1e4;
                }
                // From 3 m below the surface to 0.2 m above it, so some tables reach past the soil
                // and some stand above the ground.
                Grid("groundwater_distance")[r][c] = random.Uniform(-3, 0.2);
                for (int k = 1; k <= 2; ++k) {
                    const std::string s = std::to_string(k);
                    Grid("aquifer_thickness_" + s)[r][c] = random.Uniform(0.5, 10);
                    // About 10% of x conductivities are exactly 0, while the y ones never are.
                    Grid("gw_k_x_" + s)[r][c] = random.Uniform(0, 1) < 0.1 ? 0.0 : random.Uniform(1e-6, 1e-3);
                    Grid("gw_k_y_" + s)[r][c] = random.Uniform(1e-6, 1e-3);
                }
                if (leakage) Grid("gw_kolmation_1")[r][c] = random.Uniform(0, 1e-6);
            }
        }
        // Holes were punched into the zones above, so the rows' extents must be derived again
        // before Make.
        extents = DeriveRowExtents(zone, rows, cols, settings.NoData);
        settings.RowExtents = extents.data();
    }
};

}  // namespace gwtest
