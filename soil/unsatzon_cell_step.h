#pragma once
// The working values of the soil-column cell step, passed from step to step
// on the stack: those of a row (its work arrays, allocated once per row),
// those of a cell's sub-step and those of one iteration step.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "soil/unsatzon.h"
#include "soil/unsatzon_cell.h"
#include "soil/unsatzon_column.h"
#include "soil/unsatzon_heat.h"
#include "soil/unsatzon_river.h"
#include "soil/unsatzon_uptake.h"

// One row of the pass: its date, its work arrays and where its failure and
// iteration reports go.
struct unsatzonmodellklasse::SoilRow {
    SoilRow(int row, int layers, int vegetationLayers, int subSteps, double subStepSeconds, bool heat, int64_t hour,
            int64_t day, int64_t month, int64_t year, RowFailure& failure, std::string& report)
        : i(row), n(layers), V(vegetationLayers), n1(static_cast<size_t>(layers) + 1), S(subSteps),
          subStepSeconds(subStepSeconds), heat(heat), hour(hour), day(day), month(month), year(year),
          failure(failure), report(report), w(layers, vegetationLayers), heatWork(heat ? layers : 0) {}

    int i;      // the row
    int n, V;   // layers, vegetation layers
    size_t n1;  // n + 1
    int S;      // sub-steps of the model step
    double subStepSeconds;
    bool heat;  // soil heat with all its grids
    int64_t hour, day, month, year;
    RowFailure& failure;
    std::string& report;
    unsatzon::ColumnWork w;
    unsatzon::DumpSnapshot dump;
    unsatzon::HeatWork heatWork;
};

// A cell's sub-step: its soil, land uses, step lengths, river and the rates
// spread over its iteration steps.
struct unsatzonmodellklasse::SoilCell {
    int j = 0;  // the column
    double glacier = 0;
    size_t cellIndex = 0;  // (NCols + 1) row + column
    double pumping = 0;    // groundwater irrigation of the model step [mm]
    int rank = 0;          // of the cell's subbasin
    const SoilType* soil = nullptr;
    int soilIndex = 0;
    double drainSpacing = 0;
    std::span<const double> thickness, thetaSat, thetaRes, elevation;
    std::span<double> theta, head, flux;
    int landuse[64] = {};  // of each vegetation layer (0: none)
    double nFactor = 1;
    int heatSteps = 1;
    double input = 0;  // water input of the model step [mm]
    int S = 1, U = 1;  // sub-steps, iteration steps of the sub-step
    int heatStepsPerIterationStep = 1;
    double heatSeconds = 0;
    double dt = 0;  // iteration step [s]
    double mm = 0;  // [m/s] to [mm per iteration step]
    int riverRank = 0;
    bool river = false;
    unsatzon::RiverCell riverCell;
    double groundwaterRate = 0;  // [m/s]
    double baseflowSum = 0;      // [mm] withdrawn (negative: supplied) over the iteration steps
    double pumpingRate = 0;      // [m/s]
    double largestRoot = 0;

    // An amount of the whole step in one iteration step: x / S / U.
    double PerIterationStep(double x) const { return unsatzon::DividedBy(unsatzon::DividedBy(x, S), U); }
};

// One iteration step of a cell.
struct unsatzonmodellklasse::ColumnStep {
    int step = 0;
    IterationStepRecord record;
    TracerSurface tracerSurface;
    double potEvaporation = 0;  // [mm]
    double silting = 0;         // [mm]
    int clayLayer = 0;
    double X = 0;              // water offered to the surface [mm]
    double W = 0;              // snowmelt runoff [mm]
    bool ponding = false;
    double directSilting = 0;  // [mm]
    double surfaceInfiltration = 0;  // [m/s], downward
    double directRate = 0;           // [m/s]
    double macropores = 0;           // [mm]
    int inputDepthLayer = 1;
    int g = 1;                 // the groundwater layer
    double evaporation = 0;    // [mm]
    int rootLayers = 0;
    double baseflow = 0;       // at the groundwater table [m/s]
    double pumped = 0;         // [m/s]
    double drained = 0;        // what left the saturated zone at its lower end [m/s]
    unsatzon::SoilColumn c;
    unsatzon::IterationResult it;
    bool temperatureFlag = false;
};
