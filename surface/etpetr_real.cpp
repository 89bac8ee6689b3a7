// Snow evaporation before the snow model, and the total real
// evapotranspiration after the soil model. The energy-balance snow methods
// evaporate the snow themselves: their exchange is counted with the totals.

#include <algorithm>
#include <vector>

#include "framework/diagnostics_writer.h"
#include "framework/handover_grids.h"
#include "framework/parallel_rows.h"
#include "framework/writecode.h"
#include "framework/zonalstatistic.h"
#include "surface/etpetr.h"
#include "surface/etpetr_real_physics.h"

// These snow methods work out the snow exchange inside the snow model.
bool SnowMethodEvaporates(int method) { return method == 5 || method == 6 || method == 7 || method == 11; }

void verdunstungsmodellklasse::SnowEvaporation(int64_t hour, int64_t day, int64_t month, int64_t year) {
    // Nothing happens without a snow storage grid.
    if (Method == 0 || !SnowStorage) return;
    StepHour = hour;
    StepDay = day;
    StepMonth = month;
    StepYear = year;
    if (Writer && (LogInterval <= 1 || (static_cast<int64_t>(TimeShiftHours) + hour) % LogInterval == 0)) {
        Writer->SetWidth(20);
        *Writer << "snow_evaporation" << " " << day << "." << month << "." << year << " " << hour << ". h "
                << "(time of meteo data)" << "[end-entry]";
    }
    // The glacier grids are looked up on the first call only. If they are absent, the pointers
    // stay as they were and the glacier pack is skipped in the rows.
    if (FirstSnowEvaporation) {
        if (FindGrid(handover::GlacierSnowEvaporation) > 0 && FindGrid(handover::GlacierTotalSnowStorage) > 0) {
            GlacierSnowEvaporation = RequiredGrid(handover::GlacierSnowEvaporation);
            GlacierSnowStorage = RequiredGrid(handover::GlacierSolidSnowStorage);
        }
        FirstSnowEvaporation = false;
    }
    SnowEvaporationStats->ResetStep();
    const bool evaporatingSnow = SnowMethodEvaporates(SnowMethod);

    // One region: every row spends the potentials on its packs, then unit
    // cells take their master's values (a master may lie in another row) and
    // each row gathers its zone sums, which the statistics fold in row order.
    // Each row keeps the untouched potentials of its cell in its own slots.
    const int layers = LayerCount;
    // Each row gets its own block of layers + 1 slots, indexed by row, so rows running in parallel
    // never share slots. Slots 1 to layers are used.
    std::vector<double> potentials((static_cast<size_t>(NRows) + 1) * (static_cast<size_t>(layers) + 1));
#pragma omp parallel if (WorthThreads(static_cast<int64_t>(NRows) * NCols))
    {
#pragma omp for schedule(static, 1)
        // Every row finishes this loop before any copying starts, because a master may lie in
        // another row.
        for (int32_t i = 1; i <= NRows; ++i)
            SnowEvaporationRow(i, potentials.data() + static_cast<size_t>(i) * (static_cast<size_t>(layers) + 1));
#pragma omp for schedule(static, 1) nowait
        for (int32_t i = 1; i <= NRows; ++i) {
            for (int32_t j = 1; j <= NCols; ++j) {
                if (!ActiveCell(i, j)) continue;
                // A unit cell takes its master's potentials, snow evaporation and snow storages,
                // as SnowEvaporationRow skipped it.
                if (CopiesMaster(i, j)) {
                    const auto [r, c] = MasterOf(i, j);
                    for (int k = 0; k <= layers; ++k) {
                        PotTranspiration[k][i][j] = PotTranspiration[k][r][c];
                        PotInterception[k][i][j] = PotInterception[k][r][c];
                    }
                    PotEvaporation[i][j] = PotEvaporation[r][c];
                    SnowEvaporationGrid[i][j] = SnowEvaporationGrid[r][c];
                    SnowStorage[i][j] = SnowStorage[r][c];
                    if (GlacierSnowEvaporation) GlacierSnowEvaporation[i][j] = GlacierSnowEvaporation[r][c];
                    if (GlacierSnowStorage) GlacierSnowStorage[i][j] = GlacierSnowStorage[r][c];
                }
                // Only the other snow methods are summed here. For the evaporating ones,
                // WriteSnowModelEvaporation sums the grid after the snow model has run.
                if (!evaporatingSnow)
                    SnowEvaporationStats->AddToRow(i, j, ZoneRankOfCell(i, j), SnowEvaporationGrid[i][j], 1);
            }
        }
    }
    // The energy-balance methods know the exchange only after the snow model
    // has run: their statistics and grid follow the step's totals.
    if (evaporatingSnow) return;
    SnowEvaporationStats->CloseStep(year, month, day, hour);
    WriteGridByCode(SnowEvaporationIndex, true, false);
}

// Called at the end of SumRealEvapotranspiration. It sums serially, cell by cell in row order.
void verdunstungsmodellklasse::WriteSnowModelEvaporation(int64_t year, int64_t month, int64_t day, int64_t hour) {
    if (!SnowStorage || !SnowMethodEvaporates(SnowMethod)) return;
    for (int32_t i = 1; i <= NRows; ++i)
        for (int32_t j = 1; j <= NCols; ++j)
            if (ActiveCell(i, j))
                SnowEvaporationStats->AddToRow(i, j, ZoneRankOfCell(i, j), SnowEvaporationGrid[i][j], 1);
    SnowEvaporationStats->CloseStep(year, month, day, hour);
    WriteGridByCode(SnowEvaporationIndex, true, false);
}

void verdunstungsmodellklasse::SnowEvaporationRow(int32_t i, double* potentials) {
    const int layers = LayerCount;
    for (int32_t j = 1; j <= NCols; ++j) {
        // Unit cells are skipped here and filled from their master afterwards.
        if (!ActiveCell(i, j) || CopiesMaster(i, j)) continue;
        const double g = GlacierFractionOf(i, j);
        if (SnowMethodEvaporates(SnowMethod)) {
            // Where snow lies, these methods zero the layer and soil potentials so that the snow
            // model's own exchange stands in for them. Interception potentials are left as they
            // are.
            if (SnowStorage[i][j] > 0 && layers >= 1) {
                for (int k = 1; k <= layers; ++k)
                    if (LayerPresent(k, i, j)) PotTranspiration[k][i][j] = 0;
                PotEvaporation[i][j] = 0;
            }
            continue;
        }
        SnowEvaporationGrid[i][j] = 0;
        if (GlacierSnowEvaporation) GlacierSnowEvaporation[i][j] = 0;
        // The potentials are kept before the ice-free pack lowers the grids, so the glacier pack
        // starts from the same full values.
        for (int k = 1; k <= layers; ++k) potentials[k] = PotTranspiration[k][i][j];
        double soilPotential = PotEvaporation[i][j];

        // The ice-free pack lowers the cell's potentials.
        if (g < 1 && SnowStorage[i][j] > 0) {
            double store = SnowStorage[i][j];
            for (int k = 1; k <= layers; ++k) {
                if (!LayerPresent(k, i, j)) continue;
                // Draws on the pack layer by layer from the top, then from the soil potential;
                // each draw adds to the snow evaporation. The updated store is written back at the
                // end.
                SnowEvaporationGrid[i][j] += etpetr::TakeFromStore(store, PotTranspiration[k][i][j]);
            }
            SnowEvaporationGrid[i][j] += etpetr::TakeFromStore(store, PotEvaporation[i][j]);
            SnowStorage[i][j] = store;
        }
        // The glacier pack sees the same full potentials; the grids stay as
        // the ice-free part left them.
        if (g > 0 && GlacierSnowEvaporation && GlacierSnowStorage) {
            double store = GlacierSnowStorage[i][j];
            for (int k = 1; k <= layers; ++k) {
                if (!LayerPresent(k, i, j)) continue;
                // Works on the kept copies, so the grids keep the values the ice-free pack left.
                GlacierSnowEvaporation[i][j] += etpetr::TakeFromStore(store, potentials[k]);
            }
            GlacierSnowEvaporation[i][j] += etpetr::TakeFromStore(store, soilPotential);
            GlacierSnowStorage[i][j] = store;
        }
    }
}

void verdunstungsmodellklasse::BeginRealEvapotranspiration(int64_t hour, int64_t day, int64_t month, int64_t year) {
    if (Method == 0) return;
    StepHour = hour;
    StepDay = day;
    StepMonth = month;
    StepYear = year;
    if (Writer && (LogInterval <= 1 || (static_cast<int64_t>(TimeShiftHours) + hour) % LogInterval == 0)) {
        Writer->SetWidth(20);
        *Writer << "real evapotranspir." << " " << day << "." << month << "." << year << " " << hour << ". h "
                << "(time of meteo data)" << "[end-entry]";
    }
    // The interception total is the handover grid with "0" appended. Once it is found, the lookup
    // is not repeated in later steps.
    if (!InterceptionFound && FindGrid(std::string(handover::InterceptionEvaporation) + "0") > 0) {
        InterceptionTotal = RequiredGrid(std::string(handover::InterceptionEvaporation) + "0");
        InterceptionFound = true;
    }
    for (int k = 0; k <= LayerCount; ++k) RealTranspirationStats[k]->ResetStep();
    RealEvaporationStats->ResetStep();
}

void verdunstungsmodellklasse::RunSubstep(int64_t, int64_t, int64_t, int64_t) {}

void verdunstungsmodellklasse::SumRealEvapotranspiration(int64_t hour, int64_t day, int64_t month, int64_t year) {
    if (Method == 0) return;
    StepHour = hour;
    StepDay = day;
    StepMonth = month;
    StepYear = year;
    const int layers = LayerCount;
    // The write codes' sums of the grids go with the rows' statistics.
    std::vector<int> indices;
    for (int k = 0; k <= layers; ++k) indices.push_back(RealTranspirationIndex[k]);
    indices.push_back(RealEvaporationIndex);
    GridWriteCodes writeCodes(*this, indices.data(), static_cast<int>(indices.size()), true, false);
#pragma omp parallel for schedule(static, 1) if (WorthThreads(static_cast<int64_t>(NRows) * NCols))
    // Each row writes only its own cells and its own rows of the statistics, so the rows can run
    // in parallel.
    for (int32_t i = 1; i <= NRows; ++i) {
        SumRealEvapotranspirationRow(i);
        writeCodes.Row(i);
    }
    for (int k = 0; k <= layers; ++k) RealTranspirationStats[k]->CloseStep(year, month, day, hour);
    RealEvaporationStats->CloseStep(year, month, day, hour);
    writeCodes.Finish();
    // Comes after the real totals have closed, once the snow model has filled the snow evaporation
    // grid.
    WriteSnowModelEvaporation(year, month, day, hour);
}

// Neighbouring active cells of one zone go to the statistics as a run: each
// statistic takes the same sums in the same order as cell by cell.
void verdunstungsmodellklasse::SumRealEvapotranspirationRow(int32_t i) {
    const int layers = LayerCount;
    const size_t width = static_cast<size_t>(NCols) + 1;
    // Per thread: the ice-free and glacier weights, the total for the
    // statistics and each layer's transpiration of the row's cells.
    thread_local std::vector<double> work;
    // Holds layers + 3 arrays of NCols + 1 entries: the ice-free weights, the glacier weights, the
    // weighted total, then one array per layer from 1 up.
    if (work.size() < (static_cast<size_t>(layers) + 3) * width) work.resize((static_cast<size_t>(layers) + 3) * width);
    double* const freeShare = work.data();
    double* const glacierShare = freeShare + width;
    double* const weightedTotal = glacierShare + width;
    auto layerValues = [&](int k) { return weightedTotal + static_cast<size_t>(k) * width; };
    ForEachZoneRun(i, [&](int row, int col) { return ActiveCell(row, col); }, [&](int zone, int j, int last) {
        for (int32_t c = j; c <= last; ++c) {
            const double w = GlacierFractionOf(i, c);
            freeShare[c] = 1 - w;
            glacierShare[c] = w;
            double transpiration = 0;
            for (int k = 1; k <= layers; ++k) {
                // Absent layers and NoData transpiration count as 0, both in the layer sums and in
                // the total.
                const bool present = LayerPresent(k, i, c) && RealTranspiration[k][i][c] != NoData;
                const double value = present ? RealTranspiration[k][i][c] : 0;
                layerValues(k)[c] = value;
                transpiration += value;
            }
            const double total = etpetr::RealEvapotranspirationTotal(
                InterceptionTotal != nullptr, InterceptionTotal ? InterceptionTotal[i][c] : 0,
                SnowEvaporationGrid[i][c], RealEvaporation[i][c], transpiration, RealTranspiration[0][i][c]);
            // Layer 0 is overwritten with the cell's real total before it is weighted.
            RealTranspiration[0][i][c] = total;
            const double glacierSnow =
                GlacierSnowEvaporation ? GlacierSnowEvaporation[i][c] : SnowEvaporationGrid[i][c];
            weightedTotal[c] = etpetr::GlacierWeightedTotal(total, w, glacierSnow);
        }
        // The layer statistics and soil evaporation take each value with its pair of ice-free and
        // glacier weights. Layer 0 takes the already weighted total.
        for (int k = 1; k <= layers; ++k)
            RealTranspirationStats[k]->AddRunPairsToRow(i, zone, layerValues(k), freeShare, glacierShare, j, last);
        RealTranspirationStats[0]->AddRunToRow(i, zone, weightedTotal, j, last, 1);
        RealEvaporationStats->AddRunPairsToRow(i, zone, RealEvaporation[i], freeShare, glacierShare, j, last);
    });
}

void verdunstungsmodellklasse::LinkSoilStorageGrids() {
    if (Method == 0) return;
    // Both grids are optional: they are looked up by name, and no error is raised if they are
    // missing.
    SoilStorage = OptionalGrid("soil_storage");
    AvailableSoilMoisture = OptionalGrid("available_soil_moisture");
}

void verdunstungsmodellklasse::RealEvapotranspiration(int64_t, int64_t, int64_t, int64_t) {}
