/*
 * Builds an unsatzonmodellklasse from a control file written from a Section, inside a temporary
 * working directory, over a grid table of named grids set up by the constructor. Make writes the
 * file, constructs the model and, only if that succeeds, runs its tracer set-up and sets status 1,
 * so Make must precede any Step. Step drives one model step: BeginTimeStep, then for each sub-step
 * the caller's fill followed by RunoffAfterColumns, then EndTimeStep, advancing the shared hour
 * and day counters. The accessors read row 0 of the model's runoff tables, indexed by subbasin.
 */
#pragma once
// A small soil model for the runoff tests: 4 x 6 cells, subbasin 1 in columns
// 1..3 and subbasin 2 in columns 4..6, three layers of loam. The cells' runoff
// grids ("directflow", "interflow", "baseflow", ...) are filled by hand
// between the operations of a step, in place of the cell step. The test runs
// in its own working directory, where the model writes "modell_0.log".

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"
#include "framework/statistics_table.h"
#include "parameters/soil.h"
#include "setup/irrigation_table.h"
#include "soil/unsatzon.h"
#include "support/loam_soil.h"
#include "support/test_support.h"
#include "support/test_grid_table.h"

namespace runofftest {

constexpr int Rows = 4, Cols = 6, Layers = 3;

// "[unsatzon_model]" after the switch and the interval, in groups a case can
// replace.
struct Section {
    // Each value is followed by its label on the same line; a case can swap the whole group, for
    // example to change the method or the initial groundwater level.
    std::string Head = "2 method\n0 surface water\n0 pond\n0 drainage\n0 clay\n1e-8 ksat clay\n2 ini_gw_level\n";
    std::string Statistics;
    std::string Pairs;
    std::string Control = "0 0 control point\n";
    std::string Points = "qb.txt\ntheta.txt\nhhyd.txt\nother.txt\netr.txt\ninterflow.txt\n";
    std::string Codes = "1 2 codes\n";
    std::string Parameters = "2 2 kelsqd\n2 2 kelsqi\n5 6 density\n0 0 kelsqlat\n0 0 Q0\n0 0 snow\n";
    std::string Tail = "0 readgrid\nstorage.txt\n";

    // Every one of the sixteen statistics gets the same code, 2001 unless given; SetStatistic
    // changes single entries afterwards.
    explicit Section(int statisticsCode = 2001) {
        const char* stats[] = {"qdrain", "gwstand", "gwn", "sb1", "sb2", "root", "infex", "pond",
                               "qd",     "qi",      "qb",  "qg",  "gwin", "gwex", "macro", "infilt"};
        // Each statistic is one line "name.sta code", for example "qd.sta 2001".
        for (const char* s : stats) Statistics += std::string(s) + ".sta " + std::to_string(statisticsCode) + "\n";
        const char* pairs[] = {"sb05", "sb1", "wurz", "theta.stk", "hh.stk", "hgeo.stk", "qunten.stk", "gwstand.asc",
                               "gwtheta.asc", "gwn", "gwlevel.asc", "qdrain", "satt", "infex", "qd", "qi",
                               "deltagw.asc", "gwin", "gwex", "pond.asc", "uprise", "percol", "macro", "irrig"};
        // Each output grid name is followed by its own line holding 0.
        for (const char* p : pairs) Pairs += std::string(p) + "\n0\n";
    }
    // Replaces the text from the name up to the end of its line, so SetStatistic("qd", 0) turns
    // "qd.sta 2001" into "qd.sta 0"; "qdrain.sta" is not matched because the search includes ".sta
    // ".
    void SetStatistic(const std::string& name, int code) {
        const size_t at = Statistics.find(name + ".sta ");
        const size_t end = Statistics.find('\n', at);
        Statistics.replace(at, end - at, name + ".sta " + std::to_string(code));
    }
    // The groups are joined in this fixed order, which is the order the section is written in.
    std::string Text() const { return Head + Statistics + Pairs + Control + Points + Codes + Parameters + Tail; }
};

struct Fixture : testsupport::TestGridTable {
    testsupport::TempDir dir;
    // Member initializers run before the constructor body, so this captures the directory before
    // the body switches to the temporary one.
    std::string previousDirectory = std::filesystem::current_path().string();
    std::ostringstream console;
    // Diagnostics go to d.xml at debug level and are echoed into console, which Diagnostics()
    // returns.
    DiagnosticsWriter writer{dir.file("d.xml"), DiagDebug, console};
    StatisticsTableEntry statistics[StatisticsTableSize + 1] = {};
    ModelSettings settings;
    // Index 0 is a default soil and index 1 the loam with Layers layers; SoilCount is 1 and
    // soil_types is filled with 1.
    std::vector<SoilType> soils{SoilType(), testsupport::Loam(Layers, 0.1)};
    std::vector<RowExtent> extents;
    std::unique_ptr<unsatzonmodellklasse> model;
    int status = -1;
    int64_t hour = 0, day = 1, month = 6, year = 2020;
    std::string ExtraSections;  // further sections of the control file, after "[unsatzon_model]"

    Fixture() : TestGridTable(Rows, Cols) {
        std::filesystem::current_path(dir.path());
        settings.NRows = Rows;
        settings.NCols = Cols;
        settings.FirstRow = 1;
        settings.LastRow = Rows;
        settings.CellSize = 100;
        settings.NoData = -9999;
        settings.SoilTable = soils.data();
        settings.SoilCount = 1;
        settings.DefaultOutputDirectory = dir.path() + "/";
        settings.InitialStateDirectory = dir.path() + "/";
        // Every cell starts in zone 1, and columns 4 to 6 are then set to zone 2, giving the two
        // subbasins.
        double** zone = Add("zone_grid", 1);
        for (int r = 1; r <= Rows; ++r)
            for (int c = 4; c <= Cols; ++c) zone[r][c] = 2;
        table[FindGridEntry(table.get(), "zone_grid", true)].InternalName = "zonegrid_soilmodel";
        // The elevation drops by 1 m per row: row 1 is 599, row 4 is 596.
        double** dem = Add("[elevation_model]", 0);
        for (int r = 1; r <= Rows; ++r)
            for (int c = 1; c <= Cols; ++c) dem[r][c] = 600 - r;
        // The row extents are derived from the zone grid with -9999 as nodata, and settings keeps
        // a pointer into extents, so the vector must outlive the model.
        extents = DeriveRowExtents(zone, Rows, Cols, -9999);
        settings.RowExtents = extents.data();
        for (const char* name :
             {"landuse1", "root_depth1", "vegetation_coverage_degree1", "leaf_area_index1", "SurfaceCanopyResistance1",
              "SurfaceIntercepResistance1", "RoughnessLength1", "pot_transpiration0", "pot_transpiration1",
              "real_transpiration0", "real_transpiration1", "SurfaceEvaporationResistance", "albedo",
              "potential_evaporation", "real_evaporation", "precipitation"})
            Add(name, 1);
        Add("slope_angle", 45);
        Add("soil_types", 1);
    }
    ~Fixture() {
        // The model is destroyed while the working directory is still the test's own, before the
        // previous directory is restored.
        model.reset();
        std::filesystem::current_path(previousDirectory);
    }
    // Builds the model with `subSteps` sub-steps and runs its tracer set-up;
    // the status of the first that fails.
    int Make(const Section& section, int subSteps = 1, IrrigationRule* irrigation = nullptr) {
        // The file holds switch 1 and interval 60, then the section text, then any ExtraSections.
        testsupport::WriteFile(dir.file("model.ctl"),
                               "[unsatzon_model]\n1 switch\n60 interval\n" + section.Text() + ExtraSections);
        settings.CompiledControlFile = dir.file("model.ctl");
        model = std::make_unique<unsatzonmodellklasse>(&status, &writer, statistics, StatisticsTableSize,
                                                       "unsatzon_model", settings, table.get(), irrigation, subSteps,
                                                       InputWaterFlux(table.get()),
                                                       WaterFlux(Grid("DirectRunoffSiltingUp", true)));
        // A failed construction returns its status at once, so the tracer set-up never runs on a
        // half-built model.
        if (status != 0) return status;
        model->InitTracers(&status, 0, nullptr, statistics, StatisticsTableSize);
        // Status 1 is set only when both construction and tracer set-up returned 0.
        if (status == 0) model->SetStatus(1);
        return status;
    }
    // One model step: `fill(substep)` sets the cells' grids in place of the
    // cell step before each sub-step's runoff sums.
    void Step(const std::function<void(int)>& fill) {
        model->BeginTimeStep(hour, day, month, year);
        // Sub-steps run from 1 to SubSteps; fill sets the grids before each runoff sum.
        for (int j = 1; j <= model->SubSteps; ++j) {
            fill(j);
            model->RunoffAfterColumns();
        }
        model->EndTimeStep(hour, day, month, year);
        // After 24 steps the hour wraps to 0 and the day advances; month and year are never
        // changed.
        if (++hour == 24) {
            hour = 0;
            ++day;
        }
    }
    void SetAll(double** grid, double value) {
        for (int r = 1; r <= Rows; ++r)
            for (int c = 1; c <= Cols; ++c)
                if (grid[r][c] != -9999) grid[r][c] = value;
    }
    std::string Diagnostics() const { return console.str(); }
    // Each accessor reads row 0 of its table at column s, the subbasin number.
    double Qg(int s) { return model->GetQg()[0][s]; }
    double QD(int s) { return model->GetQD()[0][s]; }
    double QI(int s) { return model->GetQI()[0][s]; }
    double QBb(int s) { return model->GetQBb()[0][s]; }
    double QDd(int s) { return model->QDd.Rows()[0][s]; }
    double QIi(int s) { return model->QIi.Rows()[0][s]; }
};

}  // namespace runofftest
