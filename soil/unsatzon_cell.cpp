// The soil-column cell step: the work arrays and dump files of a column, the
// parallel pass over the rows, and per active cell and sub-step its set-up,
// the iteration steps (unsatzon_cell_step.cpp) and what follows the last.

#include "soil/unsatzon_cell.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <span>

#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"
#include "framework/parallel_rows.h"
#include "parameters/landuse.h"
#include "parameters/soil.h"
#include "soil/unsatzon.h"
#include "soil/unsatzon_cell_step.h"
#include "soil/unsatzon_column.h"
#include "soil/unsatzon_heat.h"
#include "soil/unsatzon_river.h"
#include "soil/unsatzon_uptake.h"

namespace unsatzon {

ColumnWork::ColumnWork(int layers, int vegetationLayers) : Layers(layers), VegetationLayers(vegetationLayers) {
    const size_t n = static_cast<size_t>(layers) + 1;
    for (auto* v : {&thetaStart, &thetaIter, &thetaTrial, &suctionStart, &rootWeight, &macroporeCapacity})
        v->assign(n, 0.0);
    std::span<double>* terms[] = {&layerInterflow, &riverInfiltration, &riverExfiltration, &layerTranspiration,
                                  &layerEvaporation, &layerEtr, &capillarySupply, &baseflowWithdrawal,
                                  &macroporeInflow};
    stepTerms.assign(std::size(terms) * n, 0.0);
    for (size_t k = 0; k < std::size(terms); ++k) *terms[k] = std::span<double>(stepTerms.data() + k * n, n);
    potTranspirationStep.assign(static_cast<size_t>(vegetationLayers) + 1, 0.0);
    realTranspirationStep.assign(static_cast<size_t>(vegetationLayers) + 1, 0.0);
    thetaBefore.assign(n, 0.0);
    tableHint.assign(static_cast<size_t>(TableHintRows) * n, 0);
    tracerScratch.assign(3 * n, 0.0);
}

std::string DumpFileName(bool heat, bool theta, bool baseflow, int row, int column, int step, int64_t year,
                         int64_t month, int64_t day, int64_t hour) {
    char tail[96];
    std::snprintf(tail, sizeof tail, "dump_row_%d_col_%d_substep_%d_%" PRId64 "%02" PRId64 "%02" PRId64 "%02" PRId64
                  ".dmp", row, column, step, year, month, day, hour);
    return std::string(heat ? "h_" : "") + (theta ? "th_" : "") + (baseflow ? "dgw_" : "") + tail;
}

int64_t DumpFileSize(int layers, int vegetationLayers) {
    const int64_t n1 = layers + 1, V = vegetationLayers;
    return 4 + 3 * 8 + 8 * (V + 1) + 8 * 7 * n1 + 8 * 6 * n1 + 8 * n1 + 4 + 8 * V + 4 * 4 + 8 + 8;
}

bool WriteDumpFile(const std::string& name, const DumpSnapshot& s) {
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) return false;
    bool ok = true;
    auto put = [&](const void* data, size_t size, size_t count) {
        if (count > 0 && std::fwrite(data, size, count, f) != count) ok = false;
    };
    put(&s.rootLayers, 4, 1);
    put(&s.meanSuction, 8, 1);
    put(&s.surfaceInfiltration, 8, 1);
    put(&s.baseflow, 8, 1);
    put(s.realTranspiration.data(), 8, s.realTranspiration.size());
    put(s.columnsA.data(), 8, s.columnsA.size());
    put(s.columnsB.data(), 8, s.columnsB.size());
    put(s.thetaNew.data(), 8, s.thetaNew.size());
    if (s.heat) {
        put(s.heatColumns.data(), 8, s.heatColumns.size());
        put(&s.heatStepSeconds, 8, 1);
    }
    put(&s.soilIndex, 4, 1);
    put(s.landuse.data(), 8, s.landuse.size());
    put(s.date, 4, 4);
    put(&s.iterationSteps, 8, 1);
    put(&s.stepSeconds, 8, 1);
    if (s.heat) {
        put(&s.heatSteps, 8, 1);
        put(&s.heatStepsPerIterationStep, 4, 1);
        put(&s.airTemperature, 8, 1);
    }
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

bool TemperatureOutOfLine(int layers, const double* before, const double* after, double airAboveSurface) {
    constexpr double margin = 0.001;
    for (int k = 1; k <= layers - 1; ++k) {
        const double t = after[k];
        if (t < -50 || t > 50) return true;
        const double upBefore = k == 1 ? airAboveSurface : before[k - 1];
        const double upAfter = k == 1 ? airAboveSurface : after[k - 1];
        const double others[] = {before[k], upBefore, upAfter, before[k + 1], after[k + 1]};
        bool high = true, low = true;
        for (double o : others) {
            if (!(t > o + margin)) high = false;
            if (!(t < o - margin)) low = false;
        }
        if (high || low) return true;
    }
    return false;
}

std::string IterationReportLine(int64_t day, int64_t month, int64_t hour, int row, int column, int passes,
                                double lastChange) {
    char line[160];
    std::snprintf(line, sizeof line, "%2d.%2d., %2d h r=%3d, c=%3d : ziter=%3d, max_err = %lg \n",
                  static_cast<int>(day), static_cast<int>(month), static_cast<int>(hour), row, column, passes,
                  lastChange);
    return line;
}

double ShortestCrossingTime(const SoilType& soil, int layers, int groundwaterLayer, bool input, const double* theta,
                            const double* unfrozen, int* hints) {
    double shortest = std::numeric_limits<double>::infinity();
    const int last = std::min(layers, std::max(1, groundwaterLayer - 1));
    if (last < 1) return shortest;
    // The rows are checked once through the last layer, and only when some
    // conductivity is looked up.
    const SoilType::HydraulicRows rows = input ? SoilType::HydraulicRows{} : soil.RowsThrough(last);
    const double* ksat = soil.ksat.data();
    const double* dz = soil.thickness.data();
    for (int k = 1; k <= last; ++k) {
        const double f = unfrozen ? std::max(0.5, unfrozen[k]) : 1.0;
        const double krel = input ? 1.0 : rows.Krel(k, theta[k], f, hints[k]);
        if (!(krel > 0) || !(ksat[k] > 0)) continue;
        shortest = std::min(shortest, dz[k] / (krel * ksat[k]));
    }
    return shortest;
}

}  // namespace unsatzon

// A soil column costs some 10 us a sub-step (the bench's soil phase: 0.1
// million cell-steps per second on one thread), about 300 times the cell of
// the inverse-distance pass that the parallel threshold was measured with:
// a few dozen columns already pay for a team of threads.
constexpr int64_t SoilColumnCostFactor = 256;

// The rows of soil columns go to whichever thread is free, one at a time: a
// column's cost follows its number of iteration steps, which rain, frost and
// the water table change from row to row and from step to step, and each row
// writes only its own cells, failure and report, so the result is the same
// whoever computes it. On the 400 x 300 valley over one day (8 threads, a
// machine shared with other work) the pass took 18.9 s with blocks of rows,
// 13.2 s with rows dealt out in turn and 10.0 s handed out on demand; the
// busiest thread's share of the work was 2.3 times the mean with blocks.

void unsatzonmodellklasse::SoilColumnRows(int64_t hour, int64_t day, int64_t month, int64_t year) {
    const int first = std::max(1, FirstRow), last = std::min(LastRow, NRows);
    std::vector<RowFailure> failures(static_cast<size_t>(NRows) + 1);
    std::vector<std::string> reports(static_cast<size_t>(NRows) + 1);
    auto runRow = [&](int row, bool riverCells) {
        RowFailure& failure = failures[static_cast<size_t>(row)];
        if (failure.Code != 0) return;
        try {
            SoilColumnRow(row, hour, day, month, year, failure, reports[static_cast<size_t>(row)], riverCells);
        } catch (...) {
            if (failure.Code == 0) {
                failure.Code = 103;
                failure.Message = "FATAL: kein Speicher mehr in the soil column step of row " + std::to_string(row);
            }
        }
    };
#pragma omp parallel for schedule(dynamic, 1) if (WorthThreads(Cells() * SoilColumnCostFactor))
    for (int row = first; row <= last; ++row) runRow(row, false);
    // The cells that take water from a river's flow, one after the other in
    // row and column order: each takes what it can of what is left.
    for (int row = first; row <= last; ++row)
        if (static_cast<size_t>(row) < RiverRows.size() && RiverRows[static_cast<size_t>(row)]) runRow(row, true);
    std::string report;
    for (const std::string& r : reports) report += r;
    if (!report.empty() && ProcessNumber == 0) {
        const std::string name = "modell_" + std::to_string(ProcessNumber) + ".log";
        FILE* log = OpenLogFile(name);
        bool ok = log && std::fwrite(report.data(), 1, report.size(), log) == report.size();
        if (log && !FinishLogFile(log)) ok = false;
        if (!ok) {
            if (Writer) *Writer << "FATAL: error opening log-file " << name << "[end-entry]";
            throw 5;
        }
    }
    for (const RowFailure& f : failures) {
        if (f.Code == 0) continue;
        if (Writer) *Writer << f.Message << "[end-entry]";
        throw f.Code;
    }
}

void unsatzonmodellklasse::ZeroCellOutputs(int i, int j) {
    if (DrainageFlow) DrainageFlow[i][j] = 0;
    if (RiverInfiltration) RiverInfiltration[i][j] = 0;
    if (RiverExfiltration) RiverExfiltration[i][j] = 0;
    for (int v = 0; v <= vegetationLayers; ++v) RealTranspiration[v][i][j] = 0;
    RealEvaporation[i][j] = 0;
    InfiltrationExcess[i][j] = 0;
    TotalInfiltration[i][j] = 0;
    DirectFlow[i][j] = 0;
    InterFlow[i][j] = 0;
    if (PondingStorage) PondingStorage[i][j] = 0;
    Percolation[i][j] = 0;
    CapillarUprise[i][j] = 0;
    GroundwaterRecharge[i][j] = 0;
    MacroporeInfiltration[i][j] = 0;
    if (NumberOfSubsteps) NumberOfSubsteps[i][j] = 0;
    Baseflow[i][j] = 0;
}

void unsatzonmodellklasse::CopyTopFlux(int i, int j) {
    if (QDownGrid) QDownGrid[i][j] = QDown[i][j][0];
    if (QDownExt) QDownExt[i][j] = QDown[i][j][0];
}

void unsatzonmodellklasse::SoilColumnRow(int i, int64_t hour, int64_t day, int64_t month, int64_t year,
                                         RowFailure& failure, std::string& report, bool riverCells) {
    const RowExtent& extent = RowExtents[i];
    if (extent.last < extent.first) return;
    const int S = std::max(1, SubSteps);
    const bool heat = heatTransferSwitch > 0 && SoilTemperature && AirTemperature && LowerBoundaryTemperature;
    SoilRow row(i, maxLayers, vegetationLayers, S, 60 * TimeInterval / S, heat, hour, day, month, year, failure,
                report);
    const bool anyRiver = static_cast<size_t>(i) < RiverRows.size() && RiverRows[static_cast<size_t>(i)];
    std::vector<const double*> gridRows;
    std::vector<double* const*> stackRows;
    RowPrefetchLists(i, gridRows, stackRows);
    for (const double* r : gridRows) {
        __builtin_prefetch(r + extent.first);
        __builtin_prefetch(r + extent.first + 7);
    }
    for (double* const* r : stackRows) {
        __builtin_prefetch(r + extent.first);
        __builtin_prefetch(r + extent.first + 7);
        __builtin_prefetch(r[extent.first]);
    }
    for (int j = extent.first; j <= extent.last; ++j) {
        if (j < extent.last) {
            if (((j - extent.first) & 3) == 0) {
                for (const double* r : gridRows) __builtin_prefetch(r + j + 8);
                for (double* const* r : stackRows) __builtin_prefetch(r + j + 8);
            }
            for (double* const* r : stackRows) __builtin_prefetch(r[j + 1]);
        }
        if ((anyRiver && OwnModelCell(i, j) && DrawsOnRiver(i, j)) != riverCells) continue;
        // Every cell shows the flux through its surface as a grid.
        if (!OwnModelCell(i, j)) {
            CopyTopFlux(i, j);
            continue;
        }
        SoilCell cell;
        cell.j = j;
        cell.glacier = GlacierFraction ? std::clamp(GlacierFraction[i][j], 0.0, 1.0) : 0.0;
        const bool master = !MasterHydrologicResponseUnits || MasterHydrologicResponseUnits[i][j] != NoData;
        if (!master) {
            CopyTopFlux(i, j);
            continue;
        }
        cell.cellIndex = static_cast<size_t>(i) * static_cast<size_t>(NCols + 1) + static_cast<size_t>(j);
        cell.pumping = PumpingShortfall.empty() ? 0.0 : GroundwaterPumping(i, j);
        if (cell.glacier >= 1) {
            // A glacier has no column to pump from.
            if (cell.pumping > 0) PumpingShortfall[cell.cellIndex] = cell.pumping / S;
            ZeroCellOutputs(i, j);
            CopyTopFlux(i, j);
            continue;
        }
        if (!GatherCell(row, cell)) return;
        PlanCellSteps(row, cell);
        if (!SoilColumnCell(row, cell)) return;
        FinishCell(row, cell);
        CopyTopFlux(i, j);
    }
}

// The grids a column reads and writes hold a row's cells side by side, eight
// to a cache line: every fourth cell asks for the values eight cells ahead,
// which reaches every line of the row well before its cells are used (the
// first two lines are asked for before the first cell). The layer stacks:
// the places of their cells go with the grids, each cell asks for the next
// cell's layers.
void unsatzonmodellklasse::RowPrefetchLists(int i, std::vector<const double*>& gridRows,
                                            std::vector<double* const*>& stackRows) const {
    for (double** g : {WaterInput, GroundwaterLevel, GroundwaterDistance, Baseflow, PotEvaporation, SnowStorage,
                       PondingStorage, TangensBeta, SubbasinGrid, SoilTypeGrid, AirTemperature, ThetaInGwLevel, SB1,
                       SB2, MeanThetaInRootZone, RootGrid, DirectFlow, InterFlow, MacroporeInfiltration,
                       GroundwaterRecharge, Percolation, CapillarUprise, RealEvaporation, InfiltrationExcess,
                       TotalInfiltration, NumberOfSubsteps, SBHigh, Etr2Etp, GwStorageCoeff, QDownGrid, QDownExt,
                       GlacierFraction, MasterHydrologicResponseUnits, SiltingUp, Regions, LowerBoundaryTemperature,
                       ThawDepth, FrozenSoilInGroundwater, MaxPonding, PermafrostThawDepth, ClayDepth, LakeCodes,
                       DrainageDistance, TracerRiverLinks, TracerAquiferThickness})
        if (g) gridRows.push_back(g[i]);
    for (const std::vector<double**>* stack : {&Landuse, &RootDepth, &Coverage, &PotTranspiration,
                                               &RealTranspiration})
        for (double** g : *stack)
            if (g) gridRows.push_back(g[i]);
    const size_t rowStart = static_cast<size_t>(i) * (static_cast<size_t>(NCols) + 1);
    for (size_t k = 1; k < SoilTracers.size(); ++k) {
        const SoilTracer& st = SoilTracers[k];
        for (double** g : {st.Input, st.SiltingFlux, st.SurfaceWater, st.Groundwater, st.QDConc, st.QIConc})
            if (g) gridRows.push_back(g[i]);
        for (const std::vector<double>* v : {&st.BaseflowLoad, &st.BaseflowWater})
            if (v->size() > rowStart) gridRows.push_back(v->data() + rowStart);
    }
    std::vector<GridStack> cellStacks;
    for (GridStack g : {Theta, HydraulicHeads, GeodeticHeads, QDown, SoilTemperature})
        if (g) cellStacks.push_back(g);
    for (size_t k = 1; k < SoilTracers.size(); ++k)
        if (SoilTracers[k].Stack) cellStacks.push_back(SoilTracers[k].Stack);
    for (GridStack g : cellStacks) stackRows.push_back(g[i]);
}

bool unsatzonmodellklasse::GatherCell(SoilRow& row, SoilCell& cell) {
    const int i = row.i, j = cell.j;
    const size_t n1 = row.n1;
    // The sums of the sub-step start from zero. The layers' transpiration,
    // evaporation and uptake start from zero in every iteration step, of
    // which a cell has at least one.
    if (DrainageFlow) DrainageFlow[i][j] = 0;
    if (RiverInfiltration) RiverInfiltration[i][j] = 0;
    if (RiverExfiltration) RiverExfiltration[i][j] = 0;
    DirectFlow[i][j] = InterFlow[i][j] = MacroporeInfiltration[i][j] = GroundwaterRecharge[i][j] = 0;
    Percolation[i][j] = CapillarUprise[i][j] = InfiltrationExcess[i][j] = TotalInfiltration[i][j] = 0;

    const int code = static_cast<int>(SubbasinGrid[i][j]);
    cell.rank = code >= 0 && code <= Subbasins.LargestCode ? Subbasins.CodeToRank[code] : 0;
    if (cell.rank < 1 || cell.rank > Subbasins.Count) {
        row.failure = {22, "FATAL: the soil model finds no subbasin for the zone code " + std::to_string(code) +
                               " in row " + std::to_string(i) + ", column " + std::to_string(j)};
        return false;
    }
    const SoilType& soil = CellSoil(i, j);
    cell.soil = &soil;
    cell.soilIndex = static_cast<int>(SoilTypeGrid[i][j]);
    cell.drainSpacing = DrainageDistance ? DrainageDistance[i][j] : 0;
    cell.thickness = std::span<const double>(soil.thickness.data(), n1);
    cell.thetaSat = std::span<const double>(soil.theta_sat.data(), n1);
    cell.thetaRes = std::span<const double>(soil.theta_res.data(), n1);
    cell.theta = std::span<double>(Theta[i][j], n1);
    cell.head = std::span<double>(HydraulicHeads[i][j], n1);
    cell.elevation = std::span<const double>(GeodeticHeads[i][j], n1);
    cell.flux = std::span<double>(QDown[i][j], n1);

    // Land use of each vegetation layer (0: none).
    for (int v = 1; v <= row.V && v < 64; ++v) {
        const double position = Landuse[v][i][j];
        if (!(position > NoData)) continue;
        if (!(position >= 1 && position <= Settings.LanduseCount) || !Settings.LanduseTable) {
            row.failure = {22, "FATAL: the land use " + std::to_string(position) + " of vegetation layer " +
                                   std::to_string(v) + " in row " + std::to_string(i) + ", column " +
                                   std::to_string(j) + " is not in the land-use table"};
            return false;
        }
        cell.landuse[v] = static_cast<int>(position);
    }
    return true;
}

void unsatzonmodellklasse::PlanCellSteps(SoilRow& row, SoilCell& cell) {
    const int i = row.i, j = cell.j, n = row.n;
    const SoilType& soil = *cell.soil;
    const double glacier = cell.glacier;
    // Soil heat: a trial over the whole model step sets the heat steps.
    if (row.heat) {
        cell.nFactor = CellNFactor(cell.landuse[1], AirTemperature[i][j]);
        const double trial = HeatTrial(i, j, soil, cell.theta.data(), cell.nFactor, row.heatWork);
        cell.heatSteps = unsatzon::HeatStepCount(trial, AirTemperature[i][j], SoilTemperature[i][j][1],
                                                 60 * TimeInterval, dTModShortestStep, dTModLongestStep);
    }

    // Step lengths.
    cell.input = WaterInput && WaterInput[i][j] > 0 ? WaterInput[i][j] : 0.0;
    cell.S = row.S;
    cell.U = 1;
    if (solverMethod >= 3) {
        // Each layer's conductivity table interval is kept with the
        // column solver's for the upper content of interface k.
        const double shortest = unsatzon::ShortestCrossingTime(
            soil, n, static_cast<int>(GroundwaterLevel[i][j]), cell.input != 0, cell.theta.data(),
            row.heat ? row.heatWork.unfrozen.data() : nullptr, row.w.tableHint.data() + 3 * row.n1);
        cell.U = unsatzon::DynamicIterationSteps(row.subStepSeconds, dParameterMinStep, shortest);
    }
    cell.heatStepsPerIterationStep = unsatzon::ReconcileHeatSteps(cell.U, cell.heatSteps);
    const int S = cell.S, U = cell.U;
    cell.heatSeconds = 60 * TimeInterval / S / cell.heatSteps;
    cell.dt = unsatzon::DividedBy(row.subStepSeconds, U);
    cell.mm = cell.PerIterationStep(60000 * TimeInterval);

    // The cell's river, when the groundwater model is on.
    cell.river = GroundwaterActive == 1 && RiverOfCell(i, j, cell.riverRank);
    if (cell.river) {
        cell.riverCell = {RiverDepth[i][j], RiverWidth[i][j], Kolmation[i][j], CellSize,
                          surfaceWaterInteraction == 2 && cell.riverRank > 0};
        if (cell.riverCell.infiltration) {
            const riverflow_table& r = RiverFlows[static_cast<size_t>(cell.riverRank)];
            cell.riverCell.flowm3s = r.flowm3s;
            cell.riverCell.speed = r.speed;
        }
    }

    // With the groundwater model on, the saturated zone of the column is its
    // first layer: what its flows between cells and layers took from that
    // layer (negative: gave to it) in the last sub-step, as a rate [m/s] in
    // "baseflow", is drained from (or supplied to) the column. The
    // groundwater model counts that rate over the whole cell; on a partly
    // glacierized cell the whole of it falls on the ice-free column.
    if (GroundwaterActive == 1 && std::isfinite(Baseflow[i][j]) && Baseflow[i][j] != NoData)
        cell.groundwaterRate = unsatzon::DividedBy(Baseflow[i][j], 1 - glacier);
    // Water irrigated from groundwater leaves the saturated zone of the
    // column, which is the aquifer's first layer, in equal shares over the
    // iteration steps of the step [m/s over the ice-free column].
    cell.pumpingRate = cell.pumping > 0 ? cell.pumping / (1 - glacier) / S / U / cell.mm : 0.0;
}

bool unsatzonmodellklasse::SoilColumnCell(SoilRow& row, SoilCell& cell) {
    if (!SoilTracers.empty()) TracerCellBegin(row.i, cell.j, cell.glacier);
    for (int step = 1; step <= cell.U; ++step) {
        ColumnStep s;
        s.step = step;
        BeginIterationStep(row, cell, s);
        OfferSurfaceWater(row, cell, s);
        UptakeAndEvaporation(row, cell, s);
        DrainageAndPumping(row, cell, s);
        SetUpColumn(row, cell, s);
        if (DumpMode) FillDumpSnapshot(row, cell, s);
        SolveColumn(row, cell, s);
        if (DumpMode && !WriteDump(row, cell, s)) return false;
        if (s.it.passes > unsatzon::ReportedPasses && ProcessNumber == 0)
            row.report += unsatzon::IterationReportLine(StepDay, StepMonth, StepHour, row.i, cell.j, s.it.passes,
                                                        s.it.lastChange);
        const double recharge = TableAndRecharge(row, cell, s);
        ScatterIterationStep(row, cell, s, recharge);
    }
    return true;
}

void unsatzonmodellklasse::FinishCell(SoilRow& row, SoilCell& cell) {
    const int i = row.i, j = cell.j, n = row.n;
    const SoilType& soil = *cell.soil;
    if (!SoilTracers.empty()) TracerCellEnd(i, j, cell.glacier);
    // After the last iteration step.
    const int g = std::clamp(static_cast<int>(GroundwaterLevel[i][j]), 1, n);
    if (GwStorageCoeff)
        GwStorageCoeff[i][j] =
            std::max(0.01, cell.thetaSat[g] - soil.ThetaFromSuction(g, unsatzon::FieldCapacitySuctionM));
    if (row.heat) ThawDepthOfCell(i, j, soil, g, row.heatWork);
    // The water actually withdrawn or supplied in the sub-step.
    Baseflow[i][j] = cell.baseflowSum;
    if (irrigationRules && Etr2Etp) {
        double ratio = 1;
        if (SBHigh && SBHigh[i][j] > SB1[i][j]) {
            double real = 0, potential = 0;
            for (int v = 1; v <= row.V; ++v) {
                real += RealTranspiration[v][i][j];
                potential += PotTranspiration[v][i][j];
            }
            ratio = potential == 0 ? 1.0 : real / potential;
        }
        Etr2Etp[i][j] = ratio;
    }
    if (IsControlCell(i, j))
        AppendControlCellRecords(i, j, row.w.layerEtr, row.w.layerInterflow, cell.flux[0], cell.mm);
    if (cell.glacier >= 1) ZeroCellOutputs(i, j);
}
