// One iteration step of a soil column: the water offered to the surface,
// the pond, macropores, root uptake and soil evaporation, baseflow at the
// groundwater table and pumping, the iteration of the column solver and its
// heat steps, the dump of an implausible column, the table inside its layer,
// the recharge, the split of the surface water and the cell's output grids.

#include <algorithm>
#include <cmath>
#include <span>

#include "framework/gridtable.h"
#include "parameters/landuse.h"
#include "parameters/soil.h"
#include "soil/unsatzon_cell_step.h"
#include "soil/unsatzon_gwtable.h"

namespace {

const char* const CloseAfterDumpText =
    "FATAL: \n\n -------- command line option -closeAfterDump active! "
    "---------------------------------------------\n\n"
    " a dumpfile has been written and Ruvex aborts now.\n"
    "-------------------------------------------------------------\n\n";

// Sums theta times thickness over layers 1..n, leaving layer 0 out, and scales the sum by 1000.
// For example, layers of 0.1 and 0.5 thick at theta 0.3 and 0.2 give 0.03 + 0.1 = 0.13, so 130.
double ColumnWater(std::span<const double> theta, std::span<const double> thickness, int n) {
    double sum = 0;
    for (int k = 1; k <= n; ++k) sum += theta[k] * thickness[k];
    return 1000 * sum;
}

}  // namespace

// Opens the iteration step and has to run before OfferSurfaceWater, because ClearStepTerms zeroes
// macroporeInflow and the other step terms that the later stages fill. It records the cell's
// identity, sets up the per-step potentials and the silting amount, and finds the clay layer.
void unsatzonmodellklasse::BeginIterationStep(SoilRow& row, SoilCell& cell, ColumnStep& s) {
    const int i = row.i, j = cell.j, n = row.n;
    unsatzon::ColumnWork& w = row.w;
    s.record.Row = i;
    s.record.Column = j;
    s.record.Step = s.step;
    // The column's water goes only to an observer of the steps.
    if (StepObserver) s.record.SoilStart = ColumnWater(cell.theta, cell.thickness, n);
    // The solutes start from the water contents as they stand before surface water, uptake or
    // drainage change them.
    if (!SoilTracers.empty()) TracerStepBegin(i, j, w, cell.theta);

    // Potentials and amounts of the iteration step [mm].
    for (int v = 0; v <= row.V; ++v) {
        // Negative potentials count as zero. Slot 0 is set as well, though UptakeAndEvaporation
        // later overwrites realTranspirationStep[0] with the total.
        w.potTranspirationStep[static_cast<size_t>(v)] = cell.PerIterationStep(std::max(0.0, PotTranspiration[v][i][j]));
        w.realTranspirationStep[static_cast<size_t>(v)] = 0;
    }
    s.potEvaporation = cell.PerIterationStep(std::max(0.0, PotEvaporation[i][j]));
    if (SiltingUp && SiltingUp[i][j] > 0) {
        if (!SiltingUpIsSurfaceStorage)
            s.silting = SiltingUp[i][j] / (cell.S * cell.U);  // direct runoff of the whole model step
        else if (SurfaceRoutingActive)  // refilled by surface routing every sub-step; mm over
            s.silting = SiltingUp[i][j] / cell.U / (1 - cell.glacier);  // the cell to its ice-free part
    }
    // One fill zeroes all nine span terms together. The interface fluxes are zeroed too, so each
    // step starts its sums from zero.
    w.ClearStepTerms();
    std::fill(cell.flux.begin(), cell.flux.end(), 0.0);

    // Walks down from layer 1 and accumulates layer bottoms; the clay layer is the first layer
    // whose bottom reaches ClayDepth. With thicknesses 0.2, 0.3, 0.5 and a depth of 0.4, layer 1
    // ends at 0.2 and layer 2 at 0.5, so clayLayer is 2.
    if (ClayDepth && ClayDepth[i][j] > 0) {
        double depth = 0;
        for (int k = 1; k <= n; ++k) {
            depth += cell.thickness[k];
            s.clayLayer = k;
            if (depth >= ClayDepth[i][j]) break;
        }
        // The column is shallower than the clay depth, or it has no layers, so no layer is marked.
        if (depth < ClayDepth[i][j]) s.clayLayer = 0;
    }
}

void unsatzonmodellklasse::OfferSurfaceWater(SoilRow& row, SoilCell& cell, ColumnStep& s) {
    const int i = row.i, j = cell.j, n = row.n;
    unsatzon::ColumnWork& w = row.w;
    const double mm = cell.mm;
    s.X = cell.PerIterationStep(cell.input);
    s.record.Offered = s.X + s.silting;
    s.tracerSurface = TracerSurface{s.X, s.silting};
    // Only with more than 10 in the snow storage does a rank-specific share of the input bypass
    // the soil as W. The rest stays in X.
    if (SnowStorage && SnowStorage[i][j] > 10 && s.X > 0) {
        s.W = SnowRunoff_fraction[static_cast<size_t>(cell.rank)] * s.X;
        s.X -= s.W;
    }
    // The pond or the silting-up amount first serves the transpiration.
    auto supplyTranspiration = [&](double& source) {
        for (int v = 1; v <= row.V; ++v) {
            if (!cell.landuse[v]) continue;
            double& pot = w.potTranspirationStep[static_cast<size_t>(v)];
            const double take = std::min(source, pot);
            if (!(take > 0)) continue;
            source -= take;
            pot -= take;
            w.realTranspirationStep[static_cast<size_t>(v)] += take;
        }
    };
    s.ponding = MaxPonding && PondingStorage && MaxPonding[i][j] > 0;
    // The whole pond, after silting, snow runoff and transpiration, is offered for infiltration.
    // ScatterIterationStep later sets the pond to what stays on the surface. Silting and W are
    // zeroed so they are not booked a second time.
    if (s.ponding) {
        double& pond = PondingStorage[i][j];
        s.record.PondStart = pond;
        pond += s.silting + s.W;
        supplyTranspiration(pond);
        s.X += pond;
        pond = s.X;
        s.silting = s.W = 0;
    } else if (SiltingUpIsSurfaceStorage) {
        supplyTranspiration(s.silting);
        s.X += s.silting;
    } else {
        // Any other silting bypasses the soil and is added to the direct runoff in
        // ScatterIterationStep.
        s.directSilting = s.silting;
    }
    // Dividing by cell.mm turns the step amounts into the rates the solver takes. Multiplying by
    // mm turns them back.
    s.surfaceInfiltration = s.X / mm;
    s.directRate = s.W / mm;
    s.tracerSurface.SurfaceLeft = (s.surfaceInfiltration + s.directRate) * mm;
    s.tracerSurface.DirectSilting = s.directSilting;

    // No macropores under a lake that holds water.
    const bool lakeWithWater = LakeCodes && LakeCodes[i][j] != NoData && PondingStorage && PondingStorage[i][j] >= 1;
    // When LakesActive is 0, macropores always act. When it is 1, they act only where the cell is
    // not a lake holding at least 1. Any other value turns them off for every cell.
    if (LakesActive == 0 || (LakesActive == 1 && !lakeWithWater))
        s.macropores = unsatzon::MacroporeInfiltration(s.surfaceInfiltration, *cell.soil, n, cell.thickness,
                                                       w.macroporeCapacity, cell.thetaSat, mm, cell.theta,
                                                       w.macroporeInflow);
}

void unsatzonmodellklasse::UptakeAndEvaporation(SoilRow& row, SoilCell& cell, ColumnStep& s) {
    const int i = row.i, j = cell.j, n = row.n, V = row.V;
    unsatzon::ColumnWork& w = row.w;
    const SoilType& soil = *cell.soil;
    const double mm = cell.mm;
    // A stored level outside 1..n is clamped first, so the uptake never sees a layer index outside
    // the column.
    s.g = std::clamp(static_cast<int>(GroundwaterLevel[i][j]), 1, n);
    for (int v = 1; v <= V; ++v) {
        if (!cell.landuse[v]) continue;
        const LanduseType& use = Settings.LanduseTable[cell.landuse[v]];
        const double transpirationRate = w.potTranspirationStep[static_cast<size_t>(v)] / mm;
        const double cover = std::max(0.0, Coverage[v][i][j]);
        double rootDepth = RootDepth[v][i][j];
        // Only the lowest vegetation layer present, either V or the one above a NoData land use,
        // gets the soil evaporation demand.
        const bool lowest = v == V || Landuse[v + 1][i][j] == NoData;
        const double evaporationRate = lowest ? s.potEvaporation / mm : 0.0;
        // Both arrays are shared by all vegetation layers. They are cleared for each layer, so
        // afterwards they hold only the last processed layer's values, which TableAndRecharge
        // reads.
        std::fill(w.layerTranspiration.begin(), w.layerTranspiration.end(), 0.0);
        std::fill(w.layerEvaporation.begin(), w.layerEvaporation.end(), 0.0);
        const unsatzon::RootParameters p{use.GetRootDist(), use.GetHReduDry(), use.GetTReduWet(),
                                         use.GetLimitReduWet()};
        s.rootLayers = unsatzon::RootWaterUptake(soil, p, evaporationRate, cell.dt, soil.EvapMaxDepth, rootDepth,
                                                 cover, transpirationRate, n, cell.thickness, cell.thetaSat,
                                                 cell.thetaRes, cell.theta, cell.elevation, {}, w.layerTranspiration,
                                                 w.layerEtr, w.rootWeight, w.layerEvaporation, s.g);
        // rootDepth is passed to RootWaterUptake and may come back changed. The largest value seen
        // sets SB1's depth and RootGrid.
        cell.largestRoot = std::max(cell.largestRoot, rootDepth);
        const double taken = unsatzon::ApplyRootUptake(soil, s.rootLayers, s.g, n, cell.dt, cell.thickness,
                                                       cell.thetaRes, cell.theta, w.layerTranspiration);
        const double evaporated = unsatzon::ApplySoilEvaporation(s.rootLayers, cell.dt, cell.thickness,
                                                                 w.layerEvaporation, cell.theta, s.inputDepthLayer);
        w.realTranspirationStep[static_cast<size_t>(v)] += taken * mm;
        s.evaporation += evaporated * mm;
    }
    // Slot 0 of the real transpiration is the total. It is the soil evaporation plus every active
    // layer's uptake, including the pond or silting water credited in OfferSurfaceWater.
    double realTotal = s.evaporation;
    for (int v = 1; v <= V; ++v)
        if (cell.landuse[v]) realTotal += w.realTranspirationStep[static_cast<size_t>(v)];
    w.realTranspirationStep[0] = realTotal;
}

void unsatzonmodellklasse::DrainageAndPumping(SoilRow& row, SoilCell& cell, ColumnStep& s) {
    const int i = row.i, j = cell.j, n = row.n;
    unsatzon::ColumnWork& w = row.w;
    const SoilType& soil = *cell.soil;
    const double mm = cell.mm, dt = cell.dt;
    // Baseflow at the groundwater table [m/s].
    // With the groundwater model on, the saturated zone drains there.
    s.baseflow = cell.groundwaterRate;
    // Without the groundwater model, the baseflow law's result is scaled by S, mm and U into a
    // rate of this iteration step.
    if (GroundwaterActive == 0) {
        s.baseflow = unsatzon::BaseflowLaw(qbRedFaktor[static_cast<size_t>(cell.rank)], GroundwaterDistance[i][j],
                                           kelsqlat[static_cast<size_t>(cell.rank)]) /
                     (cell.S * mm * cell.U);
    }
    // A negative baseflow fills the column from below. The supplied water goes into
    // capillarySupply, and slot 0 of it later counts as surface water.
    if (s.baseflow < 0)
        unsatzon::SupplyFromBelow(-s.baseflow, n, dt, cell.thickness, cell.thetaSat, cell.theta, w.capillarySupply);
    // The groundwater layer is found again here, after the supply from below may have raised it.
    s.g = unsatzon::GroundwaterLayerOf(n, cell.thetaSat, cell.theta);
    if (s.baseflow > 0) {
        double unmet = unsatzon::DrainBaseflow(soil, s.baseflow, s.g, n, dt, cell.thickness, cell.theta,
                                               w.baseflowWithdrawal);
        // The groundwater model has already moved this water on: a column
        // without water above field capacity gives it from below, or the
        // water moved on would come from nowhere.
        if (unmet > 0 && GroundwaterActive == 1)
            unmet = unsatzon::DrainBelowFieldCapacity(unmet, n, dt, cell.thickness, cell.thetaRes, cell.theta,
                                                      w.baseflowWithdrawal);
        s.baseflow -= unmet;
    }
    // Pumping for irrigation, from the groundwater layer down as the
    // baseflow, then below field capacity.
    if (cell.pumpingRate > 0) {
        // Pumping draws from the same layers as the baseflow and always falls back to water below
        // field capacity. The part that remains unmet is booked as a shortfall in mm, scaled by
        // the ice-free share.
        double unmet = unsatzon::DrainBaseflow(soil, cell.pumpingRate, s.g, n, dt, cell.thickness, cell.theta,
                                               w.baseflowWithdrawal);
        if (unmet > 0)
            unmet = unsatzon::DrainBelowFieldCapacity(unmet, n, dt, cell.thickness, cell.thetaRes, cell.theta,
                                                      w.baseflowWithdrawal);
        s.pumped = cell.pumpingRate - unmet;
        if (unmet > 0) PumpingShortfall[cell.cellIndex] += unmet * mm * (1 - cell.glacier);
        s.record.Pumped = s.pumped * mm;
        s.record.PumpingShortfall = unmet * mm;
    }
    GroundwaterLevel[i][j] = s.g;
    // s.pumped is set only when a pumping rate is given, so it is added only in that case.
    s.drained = cell.pumpingRate > 0 ? s.baseflow + s.pumped : s.baseflow;
    Baseflow[i][j] = s.baseflow;
    cell.baseflowSum += s.baseflow * mm;
}

void unsatzonmodellklasse::SetUpColumn(SoilRow& row, SoilCell& cell, ColumnStep& s) {
    unsatzon::ColumnWork& w = row.w;
    // The start, iteration and trial copies all begin from the column's current water contents.
    std::copy(cell.theta.begin(), cell.theta.end(), w.thetaStart.begin());
    std::copy(cell.theta.begin(), cell.theta.end(), w.thetaIter.begin());
    std::copy(cell.theta.begin(), cell.theta.end(), w.thetaTrial.begin());

    unsatzon::SoilColumn& c = s.c;
    c.LayerCount = row.n;
    c.GroundwaterLayer = s.g;
    c.InputDepthLayer = s.inputDepthLayer;
    c.thetaStart = w.thetaStart;
    c.thetaIter = w.thetaIter;
    // thetaNew views cell.theta, so the solver writes the cell's new water contents in place.
    c.thetaNew = cell.theta;
    c.thetaTrial = w.thetaTrial;
    c.interfaceFlux = cell.flux;
    c.layerInterflow = w.layerInterflow;
    c.riverInfiltration = w.riverInfiltration;
    c.riverExfiltration = w.riverExfiltration;
    c.layerThickness = cell.thickness;
    c.boundaryElevation = cell.elevation;
    c.hydraulicHead = cell.head;
    c.suctionStart = w.suctionStart;
    c.tableHint = w.tableHint;
    c.thetaSat = cell.thetaSat;
    c.thetaRes = cell.thetaRes;
    if (row.heat) c.unfrozenFraction = row.heatWork.unfrozen;
}

// The column as it stands before the iteration, kept for a dump; with soil
// heat also its temperatures before the heat steps.
void unsatzonmodellklasse::FillDumpSnapshot(SoilRow& row, SoilCell& cell, ColumnStep& s) {
    // This has to run before SolveColumn. It copies the work arrays before the solver changes
    // them, and it saves the temperatures into heatWork.trial before the heat steps overwrite
    // them.
    const int i = row.i, j = cell.j;
    const unsatzon::ColumnWork& w = row.w;
    const unsatzon::HeatWork& heatWork = row.heatWork;
    unsatzon::DumpSnapshot& dump = row.dump;
    dump.rootLayers = s.rootLayers;
    dump.surfaceInfiltration = s.surfaceInfiltration;
    dump.baseflow = s.baseflow;
    dump.realTranspiration = w.realTranspirationStep;
    dump.columnsA.clear();
    // The seven arrays of columnsA, in file order: river infiltration, river exfiltration, start
    // suction, start theta, iteration theta, head and elevation.
    for (std::span<const double> v :
         {std::span<const double>(w.riverInfiltration), std::span<const double>(w.riverExfiltration),
          std::span<const double>(w.suctionStart), std::span<const double>(w.thetaStart),
          std::span<const double>(w.thetaIter)})
        dump.columnsA.insert(dump.columnsA.end(), v.begin(), v.end());
    dump.columnsA.insert(dump.columnsA.end(), cell.head.begin(), cell.head.end());
    dump.columnsA.insert(dump.columnsA.end(), cell.elevation.begin(), cell.elevation.end());
    // The six arrays of columnsB, in file order: flux, interflow, thetaSat, thickness, trial theta
    // and thetaRes.
    dump.columnsB.assign(cell.flux.begin(), cell.flux.end());
    dump.columnsB.insert(dump.columnsB.end(), w.layerInterflow.begin(), w.layerInterflow.end());
    dump.columnsB.insert(dump.columnsB.end(), cell.thetaSat.begin(), cell.thetaSat.end());
    dump.columnsB.insert(dump.columnsB.end(), cell.thickness.begin(), cell.thickness.end());
    dump.columnsB.insert(dump.columnsB.end(), w.thetaTrial.begin(), w.thetaTrial.end());
    dump.columnsB.insert(dump.columnsB.end(), cell.thetaRes.begin(), cell.thetaRes.end());
    dump.thetaNew.assign(cell.theta.begin(), cell.theta.end());
    dump.soilIndex = cell.soilIndex;
    // Land use of vegetation layers 1..V is stored at indices 0..V-1.
    dump.landuse.assign(static_cast<size_t>(row.V), 0.0);
    for (int v = 1; v <= row.V; ++v) dump.landuse[static_cast<size_t>(v - 1)] = Landuse[v][i][j];
    dump.date[0] = static_cast<int32_t>(StepHour);
    dump.date[1] = static_cast<int32_t>(StepDay);
    dump.date[2] = static_cast<int32_t>(StepMonth);
    dump.date[3] = static_cast<int32_t>(StepYear);
    dump.iterationSteps = cell.U;
    dump.stepSeconds = cell.dt;
    dump.heat = row.heat;
    if (!row.heat) return;
    const double* T = SoilTemperature[i][j];
    dump.heatColumns.clear();
    for (const std::vector<double>* v : {&heatWork.unfrozen})
        dump.heatColumns.insert(dump.heatColumns.end(), v->begin(), v->end());
    // n1 stored temperatures go between the unfrozen fractions and the other five heat arrays,
    // giving seven in all.
    dump.heatColumns.insert(dump.heatColumns.end(), T, T + row.n1);
    for (const std::vector<double>* v :
         {&heatWork.conductivity, &heatWork.slope, &heatWork.capacity, &heatWork.flux, &heatWork.start})
        dump.heatColumns.insert(dump.heatColumns.end(), v->begin(), v->end());
    dump.heatStepSeconds = cell.heatSeconds;
    dump.heatSteps = cell.heatSteps;
    dump.heatStepsPerIterationStep = cell.heatStepsPerIterationStep;
    dump.airTemperature = AirTemperature[i][j];
    // These are the temperatures before the heat steps, which WriteDump compares with the ones
    // after.
    std::copy(T, T + row.n1, row.heatWork.trial.begin());
}

void unsatzonmodellklasse::SolveColumn(SoilRow& row, SoilCell& cell, ColumnStep& s) {
    const int i = row.i, j = cell.j;
    const SoilType& soil = *cell.soil;
    const double dt = cell.dt;
    unsatzon::FluxSettings fs;
    // Permafrost applies only where the thaw-depth grid holds a value above NoData.
    fs.permafrost = PermafrostThawDepth && PermafrostThawDepth[i][j] > NoData;
    fs.permafrostThawDepth = fs.permafrost ? PermafrostThawDepth[i][j] : 0;
    fs.permafrostKsat = reducedKsatPermafrost;
    fs.clayLayer = s.clayLayer;
    fs.clayKsat = ksatClay;
    fs.drainageDensity = channelNetworkDensity[static_cast<size_t>(cell.rank)];
    fs.tanBeta = TangensBeta[i][j];
    fs.drainage = DrainageFlow && DrainageLevel;
    fs.drainageLevel = DrainageLevel ? static_cast<int>(DrainageLevel[i][j]) : 0;
    fs.drainSpacing = cell.drainSpacing;
    fs.cellSize = CellSize;
    const unsatzon::RiverSettings rs{GroundwaterActive == 1, surfaceWaterInteraction};
    const double distance = GroundwaterDistance[i][j];
    // What the river has left of the model step's water, as a rate over this
    // iteration step [m3/s].
    unsatzon::RiverCell& riverCell = cell.riverCell;
    // The quota covers the model step of 60 * TimeInterval seconds and is spread as a rate over
    // this step. With 3600 s and dt = 900, a quota of 0.5 becomes 2.
    if (riverCell.infiltration)
        riverCell.available = RiverQuota[static_cast<size_t>(cell.riverRank)] * (60 * TimeInterval) / dt;
    int passCount = 0;
    unsatzon::SoilColumn& c = s.c;
    const bool river = cell.river;
    const double surfaceInfiltration = s.surfaceInfiltration;
    // Each pass takes the heads from the previous pass's water contents, then does the river
    // exchange, the fluxes and the redistribution of water that does not fit. UpdateTheta returns
    // the pass's result to Iterate, which stops according to max_error and max_iterations.
    s.it = unsatzon::Iterate(max_error, max_iterations, [&](int pass) {
        unsatzon::HydraulicHeads(soil, c, pass - 1, distance);
        if (river) unsatzon::RiverExchange(soil, c, riverCell, distance, dt);
        unsatzon::ComputeFluxes(soil, c, fs, surfaceInfiltration, dt);
        unsatzon::RedistributeExcessWater(c, rs, 10, dt);
        return unsatzon::UpdateTheta(c, pass, dt, passCount);
    });
    s.record.Passes = s.it.passes;
    // The heat steps follow the converged water step. The final flag is true only for the last
    // heat step of the last iteration step.
    if (row.heat)
        for (int h = 0; h < cell.heatStepsPerIterationStep; ++h)
            HeatStep(i, j, soil, cell.theta.data(), cell.flux.data(), row.w.macroporeInflow.data(), cell.nFactor,
                     cell.heatSeconds, s.step == cell.U && h + 1 == cell.heatStepsPerIterationStep, row.heatWork);
}

// Dump mode: a column outside its plausible range is written out. False
// when the run stops here (the row's failure says why).
bool unsatzonmodellklasse::WriteDump(SoilRow& row, SoilCell& cell, ColumnStep& s) {
    const int i = row.i, j = cell.j, n = row.n;
    const unsatzon::ColumnWork& w = row.w;
    // trial holds the temperatures before the heat steps, saved by FillDumpSnapshot.
    // SoilTemperature holds them after.
    if (row.heat)
        s.temperatureFlag = unsatzon::TemperatureOutOfLine(n, row.heatWork.trial.data(), SoilTemperature[i][j],
                                                           AirTemperature[i][j] * cell.nFactor);
    const int last = unsatzon::HeadsLastLayer(s.c);
    // The mean suction is that of the last layer with heads, taken as the mean of its value at the
    // iterated theta and at the step start.
    if (last >= 1)
        row.dump.meanSuction = (cell.soil->SuctionFromTheta(last, w.thetaIter[static_cast<size_t>(last)]) +
                                w.suctionStart[static_cast<size_t>(last)]) / 2;

    // The checks are: a stored baseflow outside [-10, 10]; any layer below zero or above
    // saturation by more than 0.001; or the temperature flag.
    const bool dgw = Baseflow[i][j] < -10 || Baseflow[i][j] > 10;
    bool th = false;
    for (int k = 1; k <= n; ++k)
        if (cell.theta[k] < 0 || cell.theta[k] > cell.thetaSat[k] + 0.001) th = true;
    if (!(dgw || th || s.temperatureFlag)) return true;
    const std::string name = unsatzon::DumpFileName(s.temperatureFlag, th, dgw, i, j, s.step, row.year, row.month,
                                                    row.day, row.hour);
    // Failure code 21 means the dump could not be written. Code 199 means the dump was written and
    // the run is to stop.
    if (!unsatzon::WriteDumpFile(name, row.dump)) {
        row.failure = {21, "FATAL: the dump file " + name + " could not be written"};
        return false;
    }
    if (CloseAfterDump) {
        row.failure = {199, CloseAfterDumpText};
        return false;
    }
    return true;
}

// The groundwater table inside its layer and the recharge of the step [mm];
// the river water the column took.
double unsatzonmodellklasse::TableAndRecharge(SoilRow& row, SoilCell& cell, ColumnStep& s) {
    const int i = row.i, j = cell.j, g = s.g;
    const unsatzon::ColumnWork& w = row.w;
    const unsatzon::SoilColumn& c = s.c;
    const double dt = cell.dt;
    std::span<const double> elevation = cell.elevation, thickness = cell.thickness;
    // These are elevations: the distance plus elevation[0]. Only GroundwaterDistance is stored
    // back, as a distance.
    const double tableBefore = GroundwaterDistance[i][j] + elevation[0];
    const double dzg = thickness[g];
    // The net outflow of the groundwater layer: flow across its top interface, the uptake and
    // evaporation left in the shared arrays, drainage and pumping, and interflow. With the
    // groundwater model on, river exfiltration minus infiltration is added.
    const double loss = cell.flux[g - 1] + w.layerTranspiration[static_cast<size_t>(g)] +
                        w.layerEvaporation[static_cast<size_t>(g)] + s.drained +
                        w.layerInterflow[static_cast<size_t>(g)] +
                        (GroundwaterActive == 1 ? w.riverExfiltration[static_cast<size_t>(g)] -
                                                      w.riverInfiltration[static_cast<size_t>(g)]
                                                : 0.0);
    if (loss > 0 && dzg > 0) {
        const double fieldCapacity = cell.soil->ThetaFromSuction(g, unsatzon::FieldCapacitySuctionM);
        const double lowered = ThetaInGwLevel[i][j] - loss * dt / dzg;
        // The value only falls, and never below min(old, field capacity). For old 0.35, field
        // capacity 0.25 and a drop of 0.05, the result is 0.30. For a drop of 0.2 it is 0.25. A
        // value already below field capacity stays as it is.
        ThetaInGwLevel[i][j] = std::max(lowered, std::min(ThetaInGwLevel[i][j], fieldCapacity));
    }
    const double tableAfter = unsatzon::GroundwaterTableElevation(g, elevation, cell.theta, cell.thetaSat, thickness,
                                                                  ThetaInGwLevel[i][j]);
    GroundwaterDistance[i][j] = tableAfter - elevation[0];
    // The withdrawals passed in are drainage and pumping plus the supply from below. With the
    // groundwater model on, the net river exchange is added.
    const double recharge = unsatzon::GroundwaterRecharge(
        ExternalTableFlag != 0, g, tableBefore, tableAfter, cell.mm, elevation, cell.theta, cell.thetaSat,
        w.thetaStart, thickness, cell.flux,
        s.drained + w.capillarySupply[0] +
            (GroundwaterActive == 1 ? c.riverExfiltrationTotal - c.riverInfiltrationTotal : 0.0));
    // River water the column took, booked as a mean rate over the model step
    // [m3/s], so that the routing removes exactly that water.
    if (cell.riverCell.infiltration && c.riverInfiltrationTotal != 0) {
        // The iteration step's rate is scaled by the cell area and by dt / (60 * TimeInterval),
        // giving a mean over the model step that the routing can remove.
        const double taken = c.riverInfiltrationTotal * CellSize * CellSize * dt / (60 * TimeInterval);
        // Flat index with a row stride of NCols + 1.
        RiverWithdrawal[static_cast<size_t>(i) * static_cast<size_t>(NCols + 1) + j] += taken;
        double& left = RiverQuota[static_cast<size_t>(cell.riverRank)];
        // The quota is reduced for the following steps and is never left negative.
        left = std::max(0.0, left - taken);
    }
    return recharge;
}

// The split of the surface water and the cell's output grids of the step;
// the solutes' transport and the observer of the steps.
void unsatzonmodellklasse::ScatterIterationStep(SoilRow& row, SoilCell& cell, ColumnStep& s, double recharge) {
    const int i = row.i, j = cell.j, n = row.n, V = row.V;
    unsatzon::ColumnWork& w = row.w;
    const unsatzon::SoilColumn& c = s.c;
    const double mm = cell.mm;
    std::span<const double> thickness = cell.thickness, thetaSat = cell.thetaSat;
    std::span<double> theta = cell.theta;
    double interflow = 0;
    for (int k = 1; k <= n; ++k) interflow += w.layerInterflow[static_cast<size_t>(k)];

    // The surface water of the step [mm].
    const double q0 = cell.flux[0];
    // A negative surface flux is downward, so infiltration is its magnitude in mm.
    const double infiltrated = q0 < 0 ? -q0 * mm : 0.0;
    double excess = 0, direct = 0;
    if (s.ponding) {
        double& pond = PondingStorage[i][j];
        // The pond holds the water offered minus what infiltrated, plus any supply from below.
        // Anything above the maximum runs off. With 10 offered, 6 infiltrated and a maximum of 3,
        // the pond is 3 and 1 runs off.
        const double pondNow = (w.capillarySupply[0] + s.surfaceInfiltration + q0) * mm;
        const double maximum = MaxPonding[i][j];
        direct = std::max(0.0, pondNow - maximum);
        pond = std::min(pondNow, maximum);
        s.record.PondEnd = pond;
    } else {
        const double offered = (s.surfaceInfiltration + s.directRate) * mm;
        // Infiltration excess is the water offered minus what infiltrated, never below zero. With
        // 10 offered and 6 infiltrated it is 4.
        excess = std::max(0.0, offered + std::min(q0, 0.0) * mm);
        // Water pushed up through the surface runs off as well.
        direct = excess + w.capillarySupply[0] * mm + std::max(q0, 0.0) * mm + s.directSilting;
    }

    // Output grids of the iteration step.
    const double largestRoot = cell.largestRoot;
    // With roots, SB1 is the mean water content down to the largest root depth. Without roots, it
    // is layer 1's water content.
    if (largestRoot > 0) {
        SB1[i][j] = unsatzon::MeanWaterContent(thickness, theta, thetaSat, n, 1, 0, largestRoot, NoData) / largestRoot;
    } else {
        SB1[i][j] = theta[1];
    }
    // Layer 1's curve, from the interval of its heads.
    const SoilType::HydraulicRows top = cell.soil->RowsThrough(1);
    // Layer 1's table interval in tableHint is the start of the lookup on its curve.
    MeanThetaInRootZone[i][j] = unsatzon::SuctionNear(top.Curve(1), top.Falling(1), SB1[i][j], w.tableHint[1]);
    // The depth of 9999 reaches past the layers, so SB2 covers the whole column.
    SB2[i][j] = 1000 * unsatzon::MeanWaterContent(thickness, theta, thetaSat, n, 1, 0, 9999, NoData);
    RootGrid[i][j] = 1000 * largestRoot;
    if (DrainageFlow) DrainageFlow[i][j] += c.drainageFlux * mm;
    if (RiverInfiltration) RiverInfiltration[i][j] += c.riverInfiltrationTotal * mm;
    if (RiverExfiltration) RiverExfiltration[i][j] += c.riverExfiltrationTotal * mm;
    DirectFlow[i][j] += direct;
    InterFlow[i][j] += interflow * mm;
    MacroporeInfiltration[i][j] += s.macropores;
    for (int v = 0; v <= V; ++v) {
        if (v > 0 && !cell.landuse[v]) continue;
        RealTranspiration[v][i][j] += w.realTranspirationStep[static_cast<size_t>(v)];
    }
    GroundwaterRecharge[i][j] += recharge;
    // The recharge is split by sign. Upward water is added to CapillarUprise as a negative amount.
    if (recharge >= 0)
        Percolation[i][j] += recharge;
    else
        CapillarUprise[i][j] += recharge;
    RealEvaporation[i][j] += s.evaporation;
    InfiltrationExcess[i][j] += excess;
    TotalInfiltration[i][j] += infiltrated;
    if (NumberOfSubsteps) NumberOfSubsteps[i][j] = cell.U;
    if (!SoilTracers.empty()) {
        s.tracerSurface.Direct = direct;
        // The pumped share is pumping over pumping plus positive baseflow, capped at 1. It is zero
        // when nothing was pumped.
        const double withdrawn = std::max(0.0, s.baseflow) + s.pumped;
        s.tracerSurface.PumpedShare = s.pumped > 0 && withdrawn > 0 ? std::min(1.0, s.pumped / withdrawn) : 0.0;
        s.tracerSurface.Pumped = s.pumped > 0 ? s.pumped : 0.0;
        TracerColumnStep(i, j, s.step, s.g, cell.U, mm, w, theta, cell.flux, s.record.PondStart, s.record.PondEnd,
                         s.tracerSurface);
    }

    // The observer receives the finished record, which holds the step's water amounts in mm.
    if (StepObserver) {
        s.record.SoilEnd = ColumnWater(theta, thickness, n);
        s.record.Transpiration = w.realTranspirationStep[0];
        s.record.DirectRunoff = direct;
        s.record.Interflow = interflow * mm;
        s.record.Baseflow = s.baseflow * mm;
        s.record.RiverInfiltration = c.riverInfiltrationTotal * mm;
        s.record.RiverExfiltration = c.riverExfiltrationTotal * mm;
        StepObserver(s.record);
    }
}
