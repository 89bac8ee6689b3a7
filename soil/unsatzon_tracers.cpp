// The soil model's solutes: their set-up (stacks, grids, statistics, point
// files, the first baseflow concentrations), their transport through every
// column in the cell step, their sums per subbasin and the outlet values of
// every step, and their release.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/diagnostics_writer.h"
#include "framework/file_uses.h"
#include "framework/gridtable.h"
#include "framework/parallel_rows.h"
#include "framework/signals.h"
#include "framework/state_checks.h"
#include "framework/exchange.h"
#include "framework/tracer_info.h"
#include "parameters/soil.h"
#include "soil/unsatzon.h"
#include "soil/unsatzon_cell.h"
#include "soil/unsatzon_tracer_physics.h"

namespace {

// Takes at most the first n characters; a shorter text comes back whole, so a three-letter cut of
// "ab" stays "ab".
std::string Cut(const std::string& text, size_t n) { return text.substr(0, n); }

// Formats into a 200-character buffer; snprintf cuts a longer result instead of overrunning it.
std::string Printed(const char* format, int k, const char* text) {
    char name[200];
    std::snprintf(name, sizeof name, format, k, text);
    return name;
}

}  // namespace

// Builds one SoilTracer per tracer in slots 1 to TracerCount: statistics, point file,
// concentration stack and grids, per-cell and per-subbasin sums, and the first baseflow
// concentrations. Any set-up failure throws an int: the statistics status, 65 for the point file,
// 12 when the grid table is full, 13 for a stack with the wrong level count.
void unsatzonmodellklasse::InitSoilTracers(TracerInfo* table, StatisticsTableEntry* statisticsTable,
                                           int statisticsTableSize) {
    const int T = TracerCount, L = maxLayers, n = Subbasins.Count;
    // At least one sub-step, so the decay factor and later divisions by the sub-step count never
    // divide by zero.
    const int S = std::max(1, SubSteps);
    SoilTracers.clear();
    // Slot 0 stays default so that slot k belongs to tracer k; every loop over SoilTracers starts
    // at 1.
    SoilTracers.resize(static_cast<size_t>(T) + 1);
    const std::string module = ModuleName;
    // Sized for the flat index i*(NCols+1)+j with rows 0..NRows and columns 0..NCols; with NRows 2
    // and NCols 3 there are 12 entries and cell (2,3) is 11.
    const size_t cells = (static_cast<size_t>(NRows) + 1) * (static_cast<size_t>(NCols) + 1);
    for (int k = 1; k <= T; ++k) {
        TracerInfo& tracer = table[k];
        SoilTracer& st = SoilTracers[static_cast<size_t>(k)];
        // The soil model's own factor for one sub-step.
        if (tracer.radioactive == 1)
            st.DecayPerSubStep = DecayFactor(TimeInterval / S, tracer.half_time);
        st.ZoneSums.assign(static_cast<size_t>(n) + 1, ZoneRecord{});
        // The loop is skipped when the subbasin table has no records, leaving zero-initialised
        // records.
        for (int s = 0; s <= n && Subbasins.Records; ++s) {
            st.ZoneSums[static_cast<size_t>(s)].zonenwert = Subbasins.Records[s].zonenwert;
            st.ZoneSums[static_cast<size_t>(s)].rel = Subbasins.Records[s].rel;
        }
        // Path, first three letters of the tracer name, first five of the module name, then the
        // statistics extension.
        st.StatisticsFileName = tracer.path + Cut(tracer.name, 3) + Cut(module, 5) + "." + tracer.statext;
        int statisticsStatus = 0;
        st.Statistics = std::make_unique<zonalstatistic>(
            &statisticsStatus, Writer, statisticsTable, statisticsTableSize, RelCellArea, NRows, NCols,
            st.ZoneSums.data(), n, tracer.statcode, 99, st.StatisticsFileName, OutputDirectory,
            Settings.OutputListCount, Settings.OutputListCodes);
        // A non-zero status from the statistics constructor ends the set-up.
        if (statisticsStatus != 0) throw statisticsStatus;
        // MinToIntEnd is divided by 60, so the shift is handed on in hours.
        st.Statistics->SetTimeShift(Settings.MinToIntEnd / 60.0);
        char title[300];
        std::snprintf(title, sizeof title, "tracer concentration for tracer %d (%s) ", k, tracer.name.c_str());
        st.Statistics->WriteHeader(title, module, statisticsTable, statisticsTableSize);

        st.Input = TracerInflow.Grid(k);
        // Without an input grid the four flux names are reported together as missing.
        if (!st.Input)
            ReportNoneOfGrids({TracerFluxName(k, "interception_model"), TracerFluxName(k, "snow_model"),
                               TracerFluxName(k, "irrigation"), TracerFluxName(k, "input")});

        if (PointOutput) {
            // PointValues is one block of capacity × (L+1) doubles and each DatedRow 1..capacity
            // points at its own slice of L+1 values; the vector must not be reassigned or grown
            // afterwards or the row pointers dangle.
            st.PointCapacity = ControlPointCapacity(L + 1);
            st.PointValues.assign(static_cast<size_t>(st.PointCapacity) * static_cast<size_t>(L + 1), 0.0);
            st.PointRows.assign(static_cast<size_t>(st.PointCapacity) + 1, DatedRow{});
            for (int64_t r = 1; r <= st.PointCapacity; ++r)
                st.PointRows[static_cast<size_t>(r)].Values =
                    st.PointValues.data() + static_cast<size_t>(r - 1) * static_cast<size_t>(L + 1);
            st.PointFill = 0;
            st.PointFileName = tracer.path + Cut(tracer.name, 3) + "point" + "." + tracer.statext;
            fileuses::Claim(st.PointFileName, "the tracer point file of " + tracer.name + " of [unsatzon_model]", 17,
                            Writer, &st.PointFileName, true, 65);
            FILE* file = fileuses::OpenClaimed(st.PointFileName, "w");
            bool ok = file != nullptr;
            if (ok) {
                // The header: date columns, the title with the control cell, then one bracketed
                // index per layer; each write is checked.
                ok = std::fprintf(file, "YY\tMM\tDD\tHH\t%s[%d][%d]", title, controlRow, controlColumn) >= 0;
                for (int j = 1; j <= L && ok; ++j) ok = std::fprintf(file, "[%d]\t", j) >= 0;
                if (ok) ok = std::fputc('\n', file) != EOF;
            }
            // A failing close counts as a failed header too, so the file is closed before the
            // error is reported.
            if (file && std::fclose(file) != 0) ok = false;
            if (!ok) {
                if (Writer) *Writer << "FATAL: error opening tracer concentration file " << st.PointFileName << "[end-entry]";
                throw 65;
            }
        }

        // Hands out a free grid-table entry; an index outside FirstGridIndex..LastGridIndex means
        // the table is full and the set-up stops with 12.
        auto freeEntry = [&] {
            const int entry = FindFreeGridEntry(GridTable);
            if (entry < FirstGridIndex || entry > LastGridIndex) {
                if (Writer) {
                    *Writer << "FATAL: no free grid left. please contact the author to set the number of grids to a "
                               "larger value "
                            << 1000 << "[end-entry]";
                }
                throw 12;
            }
            return entry;
        };
        const std::string stackName = Printed("concstor_tracer_%d_%s", k, module.c_str());
        st.StackFileName = tracer.path + Cut(tracer.name, 3) + Cut(module, 5) + "." + tracer.gridext;
        // With readgrid 1 the stack comes from its file and must have exactly maxLayers levels;
        // otherwise the stack read so far is freed before throwing 13.
        if (readgrid == 1) {
            GridStack stack = nullptr;
            const int levels = ReadStack(st.StackFileName, stack);
            if (levels != L) {
                if (stack) free_matrix3d(stack, 1, NRows);
                if (Writer) {
                    *Writer << "FATAL: wrong number of levels in stack " << st.StackFileName << " (there are "
                            << levels << " levels, it must be " << L << "[end-entry]";
                }
                throw 13;
            }
            st.Stack = stack;
            // Every level 0..L of every cell must lie between the tracer round-off floor and the
            // largest concentration.
            statecheck::CheckStack(*this, statecheck::InputPath(*this, st.StackFileName), stack, 0, L,
                                   "tracer content", [](long, long, int) {
                                       return statecheck::Range{statecheck::TracerRoundOffFloor, statecheck::MaxConcentration};
                                   });
        } else {
            st.Stack = matrix3d(1, NRows, 1, NCols, L, NRows);
#pragma omp parallel for schedule(static, 1) if (WorthThreads(Cells()))
            for (int i = 1; i <= NRows; ++i) {
                for (int j = 1; j <= NCols; ++j) {
                    double* U = st.Stack[i][j];
                    U[0] = 0;
                    // Cells the model does not own carry NoData in every layer.
                    if (!OwnModelCell(i, j)) {
                        for (int l = 1; l <= L; ++l) U[l] = NoData;
                        continue;
                    }
                    const SoilType& soil = CellSoil(i, j);
                    // The level is cut to 1..L; with L 5 and a level of 3.7, g is 3, layers 1 and
                    // 2 get the soil value and layers 3 to 5 the groundwater value.
                    const int g = std::clamp(static_cast<int>(GroundwaterLevel[i][j]), 1, L);
                    for (int l = 1; l <= L; ++l) {
                        U[l] = l < g ? tracer.soilini : tracer.gwini;
                        // Tracers that do not evaporate are kept as amounts: concentration × 1000
                        // × theta × thickness; 2 × 1000 × 0.3 × 0.1 gives 60.
                        if (!tracer.evaporating)
                            U[l] *= 1000 * Theta[i][j][l] * soil.thickness[static_cast<size_t>(l)];
                    }
                }
            }
        }
        st.Concentration = matrix(1, NRows, 1, NCols, NRows);
#pragma omp parallel for schedule(static, 1) if (WorthThreadsForLightPass(Cells()))
        for (int i = 1; i <= NRows; ++i)
            for (int j = 1; j <= NCols; ++j) st.Concentration[i][j] = OwnModelCell(i, j) ? 0.0 : NoData;
        // The concentration grid and the stack are registered under one entry, whose index
        // ReleaseSoilTracers gives back.
        st.StackIndex = freeEntry();
        StoreGrid(st.StackIndex, st.StackFileName, st.Concentration, st.Stack, L, stackName, tracer.gridcode, 1,
                  NRows);
        // May be null; TracerColumnStep then falls back to the input concentration.
        st.SiltingFlux = SiltingUpTracers.Grid(k);

        // Direct runoff and interflow concentrations, each in the next entry
        // that is really free.
        auto runoffGrid = [&](const char* format, int& index) {
            double** grid = matrix(1, NRows, 1, NCols, NRows);
#pragma omp parallel for schedule(static, 1) if (WorthThreadsForLightPass(Cells()))
            for (int i = 1; i <= NRows; ++i)
                for (int j = 1; j <= NCols; ++j) grid[i][j] = OwnModelCell(i, j) ? 0.0 : NoData;
            // The index goes back through the reference so ReleaseSoilTracers can release this
            // entry.
            index = freeEntry();
            char name[64];
            std::snprintf(name, sizeof name, format, k);
            StoreGrid(index, "", grid, nullptr, 1, name, 0, 1, NRows);
            return grid;
        };
        // For tracer 2 the names are "_CONC_QD_2_" and "_CONC_QI_2_".
        st.QDConc = runoffGrid("_CONC_QD_%i_", st.QDIndex);
        st.QIConc = runoffGrid("_CONC_QI_%i_", st.QIIndex);
        // Per-cell vectors share the flat cell index; the five per-subbasin vectors below use the
        // subbasin rank 1..n.
        st.BaseflowLoad.assign(cells, 0.0);
        st.BaseflowWater.assign(cells, 0.0);
        st.AquiferLoad.assign(cells, 0.0);
        st.PumpOwed.assign(cells, 0.0);
        st.BaseSum.assign(static_cast<size_t>(n) + 1, 0.0);
        st.BaseWeight.assign(static_cast<size_t>(n) + 1, 0.0);
        st.StandInSum.assign(static_cast<size_t>(n) + 1, 0.0);
        st.StandInGiven.assign(static_cast<size_t>(n) + 1, 0.0);
        st.StandInOwed.assign(static_cast<size_t>(n) + 1, 0.0);
    }
    SoilTracersAsAmounts = false;
    // True once any tracer is held as amounts; TracerColumnStep then works out the shares only
    // such tracers need.
    for (int k = 1; k <= T; ++k) SoilTracersAsAmounts = SoilTracersAsAmounts || !table[k].evaporating;
    // The groundwater model's layer-1 concentrations that it read from its
    // state files: a warm start goes on with them, not with the soil's.
    std::vector<bool> groundwaterRead(static_cast<size_t>(T) + 1, false);
    if (GroundwaterActive == 1) {
        for (int k = 1; k <= T; ++k) {
            const std::string name = Printed("concstor_tracer_%d_layer_1_%s", k, "groundwater_flow");
            SoilTracers[static_cast<size_t>(k)].Groundwater = RequiredGrid(name);
            // A read code of 1 means the groundwater model loaded this grid, so it must not be
            // overwritten from the soil.
            groundwaterRead[static_cast<size_t>(k)] = GridTable[FindGrid(name)].ReadCode == 1;
        }
        // Both grids may be null; TracerColumnStep and AquiferWaterBelow then skip river inflow
        // and aquifer water.
        TracerRiverLinks = OptionalGrid("river_links");
        TracerAquiferThickness = OptionalGrid("aquifer_thickness_1");
    }

    // The concentration at the groundwater layer, and with it the first
    // baseflow concentrations per subbasin. The cells are independent; the
    // sums per subbasin then run in row order on one thread.
    double** qg = Qg.Rows();
    for (int k = 1; k <= T; ++k) {
        SoilTracer& st = SoilTracers[static_cast<size_t>(k)];
        // Only a groundwater grid that exists and was not read is seeded with the soil's
        // concentration.
        const bool seedGroundwater = st.Groundwater && !groundwaterRead[static_cast<size_t>(k)];
#pragma omp parallel for schedule(static, 1) if (WorthThreads(Cells()))
        for (int i = 1; i <= NRows; ++i) {
            for (int j = 1; j <= NCols; ++j) {
                if (SubbasinGrid[i][j] == NoData || !OwnModelCell(i, j)) continue;
                const double cg = GroundwaterLayerConcentration(static_cast<size_t>(k), i, j);
                st.Concentration[i][j] = cg;
                if (seedGroundwater) st.Groundwater[i][j] = cg;
            }
        }
        std::vector<double> sum(static_cast<size_t>(n) + 1, 0.0), weight(static_cast<size_t>(n) + 1, 0.0);
        // Sequential so each subbasin's sum is built in a fixed order; cells of rank below 1 add
        // nothing.
        for (int i = 1; i <= NRows; ++i) {
            for (int j = 1; j <= NCols; ++j) {
                if (SubbasinGrid[i][j] == NoData || !OwnModelCell(i, j)) continue;
                const int s = SubbasinRankOfCell(i, j);
                if (s < 1) continue;
                const double cg = st.Concentration[i][j];
                const double w = CellWeight(i, j);
                const double o = Baseflow[i][j];
                // Weighted by cell weight × baseflow: two cells of weight 1 with baseflow 2 and 6
                // at concentrations 1 and 3 give (2 + 18) / 8 = 2.5.
                sum[static_cast<size_t>(s)] += w * o * cg;
                weight[static_cast<size_t>(s)] += w * o;
            }
        }
        // A subbasin without weighted baseflow gets 0.
        for (int s = 1; s <= n; ++s)
            qg[k][s] = weight[static_cast<size_t>(s)] > 0 ? sum[static_cast<size_t>(s)] / weight[static_cast<size_t>(s)]
                                                          : 0.0;
    }
    // Runs after the stacks are filled, since the water it publishes is read from the same layers.
    PublishSaturatedZoneWater();
    GroundwaterTableConcentration.assign(static_cast<size_t>(T) + 1, std::vector<double>(cells, 0.0));
#pragma omp parallel for schedule(static, 1) if (WorthThreadsForLightPass(Cells()))
    for (int i = 1; i <= NRows; ++i)
        for (int j = 1; j <= NCols; ++j) PublishGroundwaterTableConcentration(i, j);
}

// Concentration at the cell's groundwater layer g (level cut to 1..maxLayers). Evaporating tracers
// are stored as concentrations; the others divide the amount by the layer's water: 60 over 0.3 ×
// 1000 × 0.1 = 30 mm gives 2. No water gives 0, and a positive max_conc caps the result.
double unsatzonmodellklasse::GroundwaterLayerConcentration(size_t k, int i, int j) const {
    const TracerInfo& tracer = Tracers[k];
    const SoilTracer& st = SoilTracers[k];
    const int g = std::clamp(static_cast<int>(GroundwaterLevel[i][j]), 1, maxLayers);
    const double U = st.Stack[i][j][g];
    if (tracer.evaporating) return U;
    const double water = Theta[i][j][g] * 1000 * CellSoil(i, j).thickness[static_cast<size_t>(g)];
    const double c = water > 0 ? U / water : 0.0;
    return tracer.max_conc > 0 && c > tracer.max_conc ? tracer.max_conc : c;
}

// Fills the flat per-cell vector for cells in the subbasin grid owned by the model; other cells
// keep their last value.
void unsatzonmodellklasse::PublishGroundwaterTableConcentration(int i, int j) {
    if (SubbasinGrid[i][j] == NoData || !OwnModelCell(i, j)) return;
    const size_t cell = static_cast<size_t>(i) * (static_cast<size_t>(NCols) + 1) + static_cast<size_t>(j);
    // Bounded by both vectors, so tracers without a published vector are skipped.
    for (size_t k = 1; k < SoilTracers.size() && k < GroundwaterTableConcentration.size(); ++k)
        GroundwaterTableConcentration[k][cell] = GroundwaterLayerConcentration(k, i, j);
}

// Frees each tracer's grids and gives back its grid-table entries; pointers are set to null as
// they go, then all slots are dropped.
void unsatzonmodellklasse::ReleaseSoilTracers() {
    for (size_t k = 1; k < SoilTracers.size(); ++k) {
        SoilTracer& st = SoilTracers[k];
        if (st.Stack) {
            free_matrix3d(st.Stack, 1, NRows);
            st.Stack = nullptr;
        }
        if (st.Concentration) {
            free_matrix(st.Concentration, 1, NRows, 1, NCols);
            st.Concentration = nullptr;
        }
        // Entries are only released while the grid table exists and an index was handed out.
        if (GridTable && st.StackIndex > 0) ReleaseGrid(st.StackIndex);
        for (auto [grid, index] : {std::pair{&st.QDConc, st.QDIndex}, std::pair{&st.QIConc, st.QIIndex}}) {
            if (*grid) free_matrix(*grid, 1, NRows, 1, NCols);
            *grid = nullptr;
            if (GridTable && index > 0) ReleaseGrid(index);
        }
        if (st.Statistics) {
            // The statistic is closed before it is destroyed.
            st.Statistics->CloseInTeardown();
            st.Statistics.reset();
        }
    }
    SoilTracers.clear();
}

// Load the groundwater model's flows bring into the saturated zone over one sub-step: the
// groundwater grid's concentration times the water after the sub-step, less the zone's own
// concentration times the water held. Held 100, after 120, concentrations 2 and 1.5 give 240 − 150
// = 90. Missing grid, out-of-range cell or no finite positive water give 0.
double unsatzonmodellklasse::AquiferLoadDue(const SoilTracer& st, bool evaporating, int i, int j, double own) const {
    const size_t cell = static_cast<size_t>(i) * (static_cast<size_t>(NCols) + 1) + static_cast<size_t>(j);
    // Slot 1 holds the water for evaporating tracers, slot 0 for the others.
    const std::vector<double>& water = SaturatedZoneWater[evaporating ? 1 : 0];
    if (!st.Groundwater || cell >= water.size()) return 0;
    // A zone without water before takes what the flows bring with its loads.
    const double held = std::max(water[cell], 0.0);
    // The span passed is 60 × TimeInterval over the sub-step count, at least one.
    const double then = SaturatedZoneWaterAfter(held, Baseflow[i][j], 60 * TimeInterval / std::max(1, SubSteps));
    if (!(then > 0) || !std::isfinite(then)) return 0;
    return st.Groundwater[i][j] * then - own * held;
}

// Resets the cell's per-step loads, then per tracer works out the aquifer load and stores the
// zone's own concentration in the groundwater grid.
void unsatzonmodellklasse::TracerCellBegin(int i, int j, double glacier) {
    const size_t cell = static_cast<size_t>(i) * (static_cast<size_t>(NCols) + 1) + static_cast<size_t>(j);
    for (size_t k = 1; k < SoilTracers.size(); ++k) {
        SoilTracer& st = SoilTracers[k];
        st.QDConc[i][j] = st.QIConc[i][j] = 0;
        st.BaseflowLoad[cell] = st.BaseflowWater[cell] = 0;
        st.AquiferLoad[cell] = 0;
        if (!st.Groundwater) continue;
        // The groundwater model mixed what its flows brought into the water
        // of the saturated zone: the difference to the zone's own
        // concentration is that load, which the iteration steps mix in as
        // the column's water follows the flows.
        const bool evaporating = Tracers[k].evaporating != 0;
        const double own = SaturatedZoneConcentration(st, evaporating, i, j);
        // The published water was scaled by (1 − glacier), so the load is divided back onto the
        // free part: 90 at glacier 0.25 becomes 120. A fully glaciated cell keeps 0.
        if (glacier < 1) st.AquiferLoad[cell] = AquiferLoadDue(st, evaporating, i, j, own) / (1 - glacier);
        // Must come after AquiferLoadDue, which reads the groundwater grid's previous value.
        st.Groundwater[i][j] = own;
    }
}

// Records theta before the step; with the groundwater model the layers below the groundwater layer
// take the groundwater concentration.
void unsatzonmodellklasse::TracerStepBegin(int i, int j, unsatzon::ColumnWork& w, std::span<const double> theta) {
    const int L = maxLayers;
    std::copy(theta.begin(), theta.end(), w.thetaBefore.begin());
    if (GroundwaterActive != 1) return;
    // Below the groundwater layer the water is the groundwater model's.
    const int first = std::max(1, static_cast<int>(GroundwaterLevel[i][j]) + 1);
    if (first > L) return;
    for (size_t k = 1; k < SoilTracers.size(); ++k) {
        SoilTracer& st = SoilTracers[k];
        if (!st.Groundwater) continue;
        const double cgw = st.Groundwater[i][j];
        double* U = st.Stack[i][j];
        if (Tracers[k].evaporating) {
            std::fill(U + first, U + L + 1, cgw);
        } else {
            const SoilType& soil = CellSoil(i, j);
            // Amount = 1000 × concentration × theta × thickness, as in the stack's set-up.
            for (int l = first; l <= L; ++l) U[l] = 1000 * cgw * theta[l] * soil.thickness[static_cast<size_t>(l)];
        }
    }
}

// Gathers the column's water terms once, moves every tracer through TransportTracerColumn with
// them, and adds the returned loads to the cell's sums for runoff and baseflow.
void unsatzonmodellklasse::TracerColumnStep(int i, int j, int step, int g, int iterationSteps, double mm,
                                            unsatzon::ColumnWork& w, std::span<const double> theta,
                                            std::span<const double> interfaceFlux, double pondStart, double pondEnd,
                                            const TracerSurface& surface) {
    const int L = maxLayers;
    const size_t n1 = static_cast<size_t>(L) + 1;
    const SoilType& soil = CellSoil(i, j);
    unsatzon::TracerColumnWater water;
    water.Layers = L;
    water.GroundwaterLayer = std::clamp(g, 1, L);
    water.mmPerRate = mm;
    water.thickness = std::span<const double>(soil.thickness.data(), n1);
    water.thetaBefore = w.thetaBefore;
    water.thetaStart = w.thetaStart;
    water.thetaNew = theta;
    water.thetaSat = std::span<const double>(soil.theta_sat.data(), n1);
    water.interfaceFlux = interfaceFlux;
    water.layerInterflow = w.layerInterflow;
    water.riverInfiltration = w.riverInfiltration;
    water.riverExfiltration = w.riverExfiltration;
    water.capillarySupply = w.capillarySupply;
    water.baseflowWithdrawal = w.baseflowWithdrawal;
    water.macroporeInflow = w.macroporeInflow;
    water.PondStart = pondStart;
    water.Rain = surface.Rain;
    // Silting that did not leave as direct runoff, never below zero.
    water.SurfaceSilting = std::max(0.0, surface.Silting - surface.DirectSilting);
    water.DirectSilting = surface.DirectSilting;
    water.SurfaceLeft = surface.SurfaceLeft;
    water.DirectRunoff = surface.Direct;
    water.PondEnd = pondEnd;
    water.PumpedShare = surface.PumpedShare;
    // The water that carries a solute's baseflow: exfiltration into rivers
    // with the groundwater model, else what drained at the groundwater table.
    double baseflowWater = 0, exfiltration = 0;
    // Only positive layer rates count, converted with mm.
    if (GroundwaterActive == 1) {
        for (int l = 1; l <= L; ++l) exfiltration += std::max(0.0, w.riverExfiltration[static_cast<size_t>(l)]) * mm;
    } else {
        for (int l = 1; l <= L; ++l) baseflowWater += std::max(0.0, w.baseflowWithdrawal[static_cast<size_t>(l)]) * mm;
    }
    int riverRank = 0;
    // The river code maps to a subbasin rank; any code or rank out of range leaves 0, which means
    // no river inflow.
    if (TracerRiverLinks && !RiverFlows.empty()) {
        const double code = TracerRiverLinks[i][j];
        if (code >= 1 && code <= Subbasins.LargestCode) riverRank = Subbasins.CodeToRank[static_cast<int>(code)];
        if (riverRank < 1 || riverRank > Subbasins.Count) riverRank = 0;
    }
    const size_t cell = static_cast<size_t>(i) * (static_cast<size_t>(NCols) + 1) + static_cast<size_t>(j);
    // Every solute moves with the column's water worked out once; the shares
    // only solutes held as amounts use are worked out when there is one.
    w.tracerWater.Set(water, SoilTracersAsAmounts);

    for (size_t k = 1; k < SoilTracers.size(); ++k) {
        SoilTracer& st = SoilTracers[k];
        const TracerInfo& tracer = Tracers[k];
        std::span<double> U(st.Stack[i][j], n1);
        unsatzon::TracerKind kind;
        kind.Evaporating = tracer.evaporating != 0;
        kind.MaxConc = tracer.max_conc;
        // Once per sub-step, like the aquifer in the groundwater model:
        // decaying a little in every iteration step would mix loads of
        // different ages with the aquifer whenever a sub-step has more than
        // one iteration step.
        kind.Decay = tracer.radioactive == 1
                         ? unsatzon::TracerDecayOfIterationStep(st.DecayPerSubStep, step, iterationSteps)
                         : 1.0;
        unsatzon::TracerInflowConcentrations in;
        // No input grid means input at concentration 0.
        in.Input = st.Input ? st.Input[i][j] : 0.0;
        // The silting-up model's direct runoff comes at its own
        // concentration; without that model the column takes in the water
        // surface routing left on the cell, at the concentration it has there.
        in.Silting = st.SiltingFlux ? st.SiltingFlux[i][j] : in.Input;
        // When silting-up is surface storage, the surface water grid's concentration replaces the
        // silting value, 0 without that grid.
        if (SiltingUpIsSurfaceStorage) in.Silting = st.SurfaceWater ? st.SurfaceWater[i][j] : 0.0;
        water.AquiferWater = AquiferWaterBelow(i, j, kind.Evaporating, water.GroundwaterLayer);
        // In equal shares over the iteration steps, as the column drains
        // or takes the water of the flows.
        water.AquiferLoad = st.AquiferLoad.empty() ? 0.0 : st.AquiferLoad[cell] / std::max(iterationSteps, 1);
        // With the groundwater model the saturated zone and the aquifer's
        // first layer are one water: its concentration is the zone's.
        double* aquifer = st.Groundwater ? &st.Groundwater[i][j] : nullptr;
        // The pumps give up the load the fields received: the water pumped at
        // the concentration the irrigation gave it, with what they still owe.
        water.PumpLoad = -1;
        const bool owing = aquifer && PumpedWaterConcentration && k < PumpedWaterConcentration->size() &&
                           cell < (*PumpedWaterConcentration)[k].size() && cell < st.PumpOwed.size();
        // Pumped depth × mm × pumped concentration, plus what earlier steps still owe.
        if (owing) water.PumpLoad = surface.Pumped * mm * (*PumpedWaterConcentration)[k][cell] + st.PumpOwed[cell];
        if (st.Groundwater) {
            in.Supply = st.Groundwater[i][j];
        } else {
            // Without a groundwater model the water from below is that of the lowest layer.
            const double lowest = 1000 * w.thetaBefore[static_cast<size_t>(L)] * soil.thickness[static_cast<size_t>(L)];
            // The lowest layer's stored value, divided by its water for amount tracers; no water
            // gives 0.
            in.Supply = kind.Evaporating ? U[L] : (lowest > 0 ? U[L] / lowest : 0.0);
        }
        if (riverRank > 0) in.River = RiverFlows[static_cast<size_t>(riverRank)].flow_mm[k];
        // The column amount before transport is only worked out for an observer.
        const double before = TracerObserver ? unsatzon::TracerColumnAmount(U, kind.Evaporating, w.thetaBefore,
                                                                          water.thickness, L, pondStart)
                                             : 0.0;
        const unsatzon::TracerColumnLoads loads =
            unsatzon::TransportTracerColumn(water, w.tracerWater, in, kind, U, aquifer, w.tracerScratch);
        // Loads of the sub-step; concentrations follow at the cell's end.
        if (owing) st.PumpOwed[cell] = water.PumpLoad - loads.Pumped;
        st.QDConc[i][j] += loads.Direct;
        st.QIConc[i][j] += loads.Interflow;
        // Baseflow loads are summed with the matching water so a concentration can be formed
        // later.
        if (GroundwaterActive == 1) {
            st.BaseflowLoad[cell] += loads.Exfiltration;
            st.BaseflowWater[cell] += exfiltration;
        } else {
            st.BaseflowLoad[cell] += loads.Baseflow;
            st.BaseflowWater[cell] += baseflowWater;
        }
        if (TracerObserver) {
            TracerStepRecord record;
            record.Row = i;
            record.Column = j;
            record.Tracer = static_cast<int>(k);
            record.Step = step;
            record.Before = before;
            record.After = unsatzon::TracerColumnAmount(U, kind.Evaporating, theta, water.thickness, L, pondEnd);
            record.Loads = loads;
            TracerObserver(record);
        }
    }
}

// Water in the aquifer below the soil column: aquifer thickness less the height between the top
// and bottom heads, in mm, times saturated theta; heads 10 and 8 with thickness 5 give 3000 mm, ×
// 0.4 = 1200. Evaporating tracers use the bottom layer's theta_sat, the others that of layer g.
double unsatzonmodellklasse::AquiferWaterBelow(int i, int j, bool evaporating, int g) const {
    if (GroundwaterActive != 1 || !TracerAquiferThickness) return 0;
    const int L = maxLayers;
    const double below = GeodeticHeads[i][j][0] - GeodeticHeads[i][j][L];
    // An aquifer thinner than the column gives no water rather than a negative amount.
    const double depth = std::max(0.0, 1000 * (TracerAquiferThickness[i][j] - below));
    return depth * CellSoil(i, j).theta_sat[static_cast<size_t>(evaporating ? L : std::clamp(g, 1, L))];
}

void unsatzonmodellklasse::PublishSaturatedZoneWater() {
    if (GroundwaterActive != 1 || SoilTracers.empty()) return;
    const size_t cells = (static_cast<size_t>(NRows) + 1) * (static_cast<size_t>(NCols) + 1);
    // Every cell starts at 0, so cells skipped below hold no water.
    for (auto& water : SaturatedZoneWater) water.assign(cells, 0.0);
#pragma omp parallel for schedule(static, 1) if (WorthThreadsForLightPass(Cells()))
    for (int i = 1; i <= NRows; ++i) {
        for (int j = 1; j <= NCols; ++j) {
            if (SubbasinGrid[i][j] == NoData || !OwnModelCell(i, j)) continue;
            // A missing glacier grid counts as no glacier.
            PublishSaturatedZoneWater(i, j, GlacierFraction ? std::clamp(GlacierFraction[i][j], 0.0, 1.0) : 0.0);
        }
    }
}

// Saturated water of one cell: layers g..L plus the aquifer below, scaled by the free share (1 −
// glacier). Fully glaciated cells and levels that are not finite or NoData leave the previous
// value.
void unsatzonmodellklasse::PublishSaturatedZoneWater(int i, int j, double glacier) {
    const double level = GroundwaterLevel[i][j];
    if (GroundwaterActive != 1 || glacier >= 1 || !std::isfinite(level) || level == NoData) return;
    const int L = maxLayers;
    const int g = std::clamp(static_cast<int>(level), 1, L);
    const SoilType& soil = CellSoil(i, j);
    double layers = 0;
    for (int l = g; l <= L; ++l) layers += 1000 * Theta[i][j][l] * soil.thickness[static_cast<size_t>(l)];
    const size_t cell = static_cast<size_t>(i) * (static_cast<size_t>(NCols) + 1) + static_cast<size_t>(j);
    for (int evaporating = 0; evaporating <= 1; ++evaporating)
        SaturatedZoneWater[static_cast<size_t>(evaporating)][cell] =
            (layers + AquiferWaterBelow(i, j, evaporating == 1, g)) * (1 - glacier);
}

// The zone's concentration is read at the bottom layer; amount tracers without water fall back to
// the groundwater grid's value, so that grid must exist for them.
double unsatzonmodellklasse::SaturatedZoneConcentration(const SoilTracer& st, bool evaporating, int i, int j) const {
    const int L = maxLayers;
    const double U = st.Stack[i][j][L];
    if (evaporating) return U;
    const double water = 1000 * Theta[i][j][L] * CellSoil(i, j).thickness[static_cast<size_t>(L)];
    return water > 0 ? U / water : st.Groundwater[i][j];
}

// Publishes the cell's saturated water, then turns the summed loads of evaporating tracers into
// concentrations.
void unsatzonmodellklasse::TracerCellEnd(int i, int j, double glacier) {
    // The water the groundwater model mixes its flows' loads into.
    PublishSaturatedZoneWater(i, j, glacier);
    const double direct = DirectFlow[i][j], inter = InterFlow[i][j];
    for (size_t k = 1; k < SoilTracers.size(); ++k) {
        if (!Tracers[k].evaporating) continue;
        SoilTracer& st = SoilTracers[k];
        // Concentrations of the sub-step's water.
        st.QDConc[i][j] = direct > 0 ? st.QDConc[i][j] / direct : 0.0;
        st.QIConc[i][j] = inter > 0 ? st.QIConc[i][j] / inter : 0.0;
    }
}

void unsatzonmodellklasse::AddTracerRunoff(unsatzon::RunoffPartial& p, int row, int column, double A, double w) {
    // A cell of a response unit runs off like its master, solutes included.
    int r = row, c = column;
    // A cell outside the master grid takes its unit's master cell when that unit lists one.
    if (MasterHydrologicResponseUnits && HydrologicResponseUnits && MasterHydrologicResponseUnits[r][c] == NoData) {
        const double unit = HydrologicResponseUnits[r][c];
        if (unit >= 1 && unit < static_cast<double>(HruMasters.size()) &&
            HruMasters[static_cast<size_t>(unit)].first > 0) {
            r = HruMasters[static_cast<size_t>(unit)].first;
            c = HruMasters[static_cast<size_t>(unit)].second;
        }
    }
    const size_t cell = static_cast<size_t>(r) * (static_cast<size_t>(NCols) + 1) + static_cast<size_t>(c);
    const double qD = DirectFlow[r][c], qI = InterFlow[r][c];
    // Only tracers 1 to 9 are summed.
    for (size_t k = 1; k < SoilTracers.size() && k < 10; ++k) {
        const SoilTracer& st = SoilTracers[k];
        unsatzon::RunoffPartial::Solute& s = p.Solutes[k];
        // Loads and flows weighted alike: sx / RelCellSum is a concentration.
        const bool evaporating = Tracers[k].evaporating != 0;
        // Evaporating tracers carry concentrations, multiplied by the flow into loads; the others
        // already hold loads.
        s.DirectSx += A * (evaporating ? st.QDConc[r][c] * qD : st.QDConc[r][c]) * w;
        s.DirectN += qD * w;
        s.DirectWeight += A * qD * w;
        s.InterSx += A * (evaporating ? st.QIConc[r][c] * qI : st.QIConc[r][c]) * w;
        s.InterN += qI * w;
        s.InterWeight += A * qI * w;
        const double Q = st.BaseflowWater[cell];
        // Cells without baseflow water add neither load nor weight.
        if (Q > 0) {
            s.BaseSx += A * st.BaseflowLoad[cell] * w;
            s.BaseWeight += A * Q * w;
        }
    }
}

void unsatzonmodellklasse::FoldTracerRunoff(const unsatzon::RunoffPartial& p) {
    for (size_t k = 1; k < SoilTracers.size() && k < 10; ++k) {
        const unsatzon::RunoffPartial::Solute& s = p.Solutes[k];
        unsatzon::FlowTimeZone& d = zoneFZT_QD.Zones(static_cast<int>(k), p.Subbasin)[p.Zone];
        unsatzon::FlowTimeZone& i = zoneFZT_QI.Zones(static_cast<int>(k), p.Subbasin)[p.Zone];
        d.n += s.DirectN;
        d.sx += s.DirectSx;
        d.RelCellSum += s.DirectWeight;
        i.n += s.InterN;
        i.sx += s.InterSx;
        i.RelCellSum += s.InterWeight;
        SoilTracer& st = SoilTracers[k];
        st.BaseSum[static_cast<size_t>(p.Subbasin)] += s.BaseSx;
        st.BaseWeight[static_cast<size_t>(p.Subbasin)] += s.BaseWeight;
        st.StandInSum[static_cast<size_t>(p.Subbasin)] += s.StandInLoad;
    }
}

void unsatzonmodellklasse::AddStandInLoad(unsatzon::RunoffPartial& p, int row, int column, double water) const {
    if (!PumpedWaterConcentration) return;
    const size_t cell = static_cast<size_t>(row) * (static_cast<size_t>(NCols) + 1) + static_cast<size_t>(column);
    for (size_t k = 1; k < SoilTracers.size() && k < 10; ++k) {
        if (k >= PumpedWaterConcentration->size() || cell >= (*PumpedWaterConcentration)[k].size()) continue;
        p.Solutes[k].StandInLoad += water * (*PumpedWaterConcentration)[k][cell];
    }
}

// Loads per subbasin [concentration x mm over the subbasin]: `exfiltrated`
// is what the columns handed to the baseflow in the step, the debt what the
// stand-in water of this and earlier steps took from it. Without water the
// step hands on nothing, and what the exfiltration brought goes with the
// next baseflow.
double unsatzonmodellklasse::StandInBaseflowConcentration(SoilTracer& st, int s, double water, double exfiltrated) {
    const size_t r = static_cast<size_t>(s);
    const double weight = BaseflowWeight[r];
    // StandInSum 6 over weight 2 plus 1 still owed makes a debt of 4.
    const double debt = (weight != 0 ? st.StandInSum[r] / weight : 0.0) + st.StandInOwed[r];
    // Exfiltrated 10 at water 5 hands on 6, so the concentration is 1.2 and the debt is cleared.
    const double handed = water > 0 ? std::max(0.0, exfiltrated - debt) : 0.0;
    st.StandInGiven[r] = exfiltrated - handed;
    // With no water all 10 counts as given, so the owed value turns to −6 and offsets later debt.
    st.StandInOwed[r] = debt - st.StandInGiven[r];
    return water > 0 ? handed / water : 0.0;
}

// Closes a time step: top-layer concentrations, the published groundwater-table values, stack
// output, baseflow and total concentrations per subbasin, statistics records; then the subbasin
// sums are reset.
void unsatzonmodellklasse::EndTimeStepTracers() {
    // Only slot 0 means no tracers.
    if (SoilTracers.size() < 2) return;
    const int n = Subbasins.Count;
    double** qb = QBb.Rows();
    double** qii = QIi.Rows();
    double** qdd = QDd.Rows();
    double** qg = Qg.Rows();
    // The top layer's concentration of every tracer, in one pass over the
    // rows (every cell of the subbasin grid, within the row extents or not),
    // and the concentration at the groundwater table.
#pragma omp parallel for schedule(static, 1) if (WorthThreadsForLightPass(Cells()))
    for (int i = 1; i <= NRows; ++i) {
        for (int j = 1; j <= NCols; ++j) {
            if (!OwnModelCell(i, j)) continue;
            const double theta = Theta[i][j][1];
            const double water = theta * 1000 * CellSoil(i, j).thickness[1];
            for (size_t k = 1; k < SoilTracers.size(); ++k) {
                SoilTracer& st = SoilTracers[k];
                const double U1 = st.Stack[i][j][1];
                if (Tracers[k].evaporating != 0) {
                    st.Concentration[i][j] = U1;
                } else {
                    // Almost dry top layers (theta up to 0.0001) are written as 99999.
                    st.Concentration[i][j] = theta > 0.0001 ? U1 / water : 99999;
                }
            }
            PublishGroundwaterTableConcentration(i, j);
        }
    }
    const double S = SubSteps > 0 ? SubSteps : 1;
    // Whether the baseflow can stand in for irrigation from groundwater:
    // for the pumping no column gave, or without the groundwater model for
    // all of it.
    const bool pumping = !PumpingShortfall.empty() ||
                         (GroundwaterActive != 1 && irrigationRules && IrrigationCodes && IrrigationAmounts);
    for (size_t k = 1; k < SoilTracers.size(); ++k) {
        SoilTracer& st = SoilTracers[k];
        // The stack is written under its grid-table code each step.
        if (st.StackIndex > 0) WriteStackByCode(st.StackIndex);
        for (int s = 1; s <= n; ++s) {
            const size_t r = static_cast<size_t>(s);
            // Weighted mean of the subbasin's baseflow loads; no weight gives 0.
            qb[k][s] = st.BaseWeight[r] > 0 ? st.BaseSum[r] / st.BaseWeight[r] : 0.0;
            st.StandInGiven[r] = 0;
            // Where the baseflow stood in for pumping, or still owes for it,
            // its load is what the columns handed it less the stand-in's.
            // (With pumping, a subbasin owes water only for its stand-in;
            // without the groundwater model a negative baseflow may have
            // run up the debt too, and the columns' load goes on with the
            // next baseflow as well.)
            const bool standIn =
                r < BaseflowStandIn.size() &&
                (BaseflowStandIn[r] != 0 || st.StandInOwed[r] != 0 || (pumping && BaseflowDeficit[r] > 0));
            if (standIn) {
                // The sum is per sub-step, so it is scaled by the sub-step count before being set
                // against the debt.
                const double exfiltrated = BaseflowWeight[r] != 0 ? S * st.BaseSum[r] / BaseflowWeight[r] : 0.0;
                qb[k][s] = StandInBaseflowConcentration(st, s, qb[0][s], exfiltrated);
            }
            // Cleared here so the next step's partials start from zero.
            st.BaseSum[r] = st.BaseWeight[r] = st.StandInSum[r] = 0;
            // The glacier runoff in the total carries no tracer: the load of
            // the three components spreads over all the water handed on.
            const double Q = qg[0][s];
            // Load of three components spread over the total, which includes untraced glacier
            // water: 4 mm at 2 and 1 mm at 3 over 6 mm give 11 / 6.
            qg[k][s] = Q > 0 ? (qb[k][s] * qb[0][s] + qii[0][s] * qii[k][s] + qdd[0][s] * qdd[k][s]) / Q : 0.0;
            ZoneRecord& z = st.ZoneSums[r];
            // With n and RelCellSum set to 1 the statistic's mean is the total concentration
            // itself.
            z.n = 1;
            z.sx = qg[k][s];
            z.RelCellSum = 1;
        }
        if (st.Statistics) st.Statistics->CloseStep(StepYear, StepMonth, StepDay, StepHour);
    }
}

// Adds one row of layer concentrations at the control cell per call while the buffer has room, and
// writes the buffer out when it is full and writeFull is set.
void unsatzonmodellklasse::AppendTracerPointRecords(bool writeFull) {
    if (!PointOutput) return;
    const int r = controlRow, c = controlColumn, L = maxLayers;
    for (size_t k = 1; k < SoilTracers.size(); ++k) {
        SoilTracer& st = SoilTracers[k];
        if (st.PointCapacity == 0) continue;
        if (st.PointFill < st.PointCapacity) {
            DatedRow& row = st.PointRows[static_cast<size_t>(++st.PointFill)];
            row.Year = StepYear;
            row.Month = StepMonth;
            row.Day = StepDay;
            row.Hour = StepHour;
            const SoilType& soil = CellSoil(r, c);
            for (int l = 1; l <= L; ++l) {
                const double U = st.Stack[r][c][l];
                if (Tracers[k].evaporating) {
                    row.Values[l] = U;
                } else {
                    const double theta = Theta[r][c][l];
                    // Nearly dry layers (theta up to 1e-5) are written as 1e9.
                    row.Values[l] = theta > 1e-5 ? U / (soil.thickness[static_cast<size_t>(l)] * 1000 * theta) : 1e9;
                }
            }
        }
        if (writeFull && st.PointFill >= st.PointCapacity)
            WritePointBuffer(nullptr, st.PointFileName, &st.PointFill, st.PointRows.data(), 1, 0);
    }
}

// Writes whatever rows each tracer's point buffer still holds.
void unsatzonmodellklasse::WriteTracerPointBuffers() {
    if (!PointOutput) return;
    for (size_t k = 1; k < SoilTracers.size(); ++k) {
        SoilTracer& st = SoilTracers[k];
        if (st.PointCapacity > 0)
            WritePointBuffer(nullptr, st.PointFileName, &st.PointFill, st.PointRows.data(), 1, 0);
    }
}

// Flushes only statistics that exist and are on.
void unsatzonmodellklasse::FlushTracerStatistics() {
    for (size_t k = 1; k < SoilTracers.size(); ++k) {
        zonalstatistic* s = SoilTracers[k].Statistics.get();
        if (s && s->IsOn()) s->Flush();
    }
}
