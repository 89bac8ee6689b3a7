// The snow model's time step: the cell physics over the rows, the copy to the
// cells of hydrologic response units, the statistics and the output grids
// (the snow slides are in snowmod_slides.cpp).

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <vector>

#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"
#include "framework/parallel_rows.h"
#include "framework/writecode.h"
#include "framework/zonalstatistic.h"
#include "parameters/landuse.h"
#include "setup/tracer_ini.h"
#include "surface/snowmod.h"
#include "surface/snowmod_physics.h"


// Computes one weighted share of a cell's snow balance for the step and returns its melt. It
// splits precipitation into snow and rain by the air temperature, or reuses the split already in
// the fraction grids when partitionGiven. It adds w times each part to the solid and liquid
// storage. Then it refreezes, runs the energy balance, or applies the method's index formula.
// ComputeRow calls it once with w = 1, or twice (night, then day) with weights that add to 1.
double schneemodellklasse::CellSnowBalance(double T, double w, int row, int col, double* f, double* Ss, double* Sl,
                                           double* S, double* Tp, double* Ts, double* snowEvaporation,
                                           bool partitionGiven) {
    double P = precipitationGrid[row][col];
    // A lake cell needs lakes switched on, both grids present, a positive lake code and water in
    // the ponding storage. Its snow fraction is 0, so all of its precipitation counts as rain.
    const bool lake = lakeFlag != 0 && lakeCodesGrid && pondingStorageGrid && lakeCodesGrid[row][col] > 0 &&
                      pondingStorageGrid[row][col] > 0;
    const double fraction = lake ? 0.0 : snowphys::SnowFraction(T, T0R, transzone);
    *f = fraction;
    double s, r;
    // Without a given split, the split is worked out from the precipitation grid as it stands now.
    // The fraction grids receive it so that ComputeRow and the statistics see the same parts.
    if (!partitionGiven) {
        s = fraction * P;
        r = (1 - fraction) * P;
        snowFractionGrid[row][col] = s;
        rainFractionGrid[row][col] = r;
        // The deposition index scales the snow part and changes the precipitation grid itself. For
        // example, d = 0.2 with s = 10 and P = 12 gives s = 12 and P = 14. A negative index takes
        // snow away. ComputeRow reads the drift back as the change in the grid.
        if (DepositionMethod()) {
            const double d = depositionIndexGrid[row][col];
            P += d * s;
            precipitationGrid[row][col] = P;
            s *= 1 + d;
            snowFractionGrid[row][col] = s;
        }
    } else {
        s = snowFractionGrid[row][col];
        r = rainFractionGrid[row][col];
    }
    *Ss += w * s;
    *Sl += w * r;
    *S = *Ss + *Sl;

    // The energy inputs are only filled for the energy methods. Temperatures there are in kelvin:
    // ta is the air temperature plus the melting point.
    const bool energy = EnergyBalanceMethod();
    snowphys::EnergyInputs in;
    double packTemperature = *Tp;
    if (energy) {
        const double ta = T + snowphys::Melting;
        // A surface temperature of NoData or 0 counts as unset and starts 3 K below the air
        // temperature.
        if (*Ts == NoData || *Ts == 0) *Ts = ta - 3;
        double ts0 = *Ts;
        // A prescribed surface temperature below 100 is taken as Celsius and converted to kelvin.
        // The surface temperature used is capped at the melting point.
        if (surfaceTemperatureGrid) {
            ts0 = surfaceTemperatureGrid[row][col];
            if (ts0 < 100) ts0 += snowphys::Melting;
        }
        in.Ts0 = std::min(ts0, snowphys::Melting);
        in.prescribedSurface = surfaceTemperatureGrid != nullptr;
        // An unset pack temperature starts at the air temperature, capped at the melting point. It
        // reaches *Tp only on the energy paths below.
        if (*Tp == NoData || *Tp == 0) packTemperature = std::min(ta, snowphys::Melting);
        in.T = T;
        in.h = airHumidityGrid[row][col];
        in.N = cloudinessGrid[row][col];
        in.P = P;
        in.u = windSpeedGrid[row][col];
        in.G = correctedGlobalRadiationGrid[row][col];
        in.albedo = albedoGrid[row][col];
        in.dt = TimeInterval;
        in.rain = r;
        in.snow = s;
        in.z = elevationGrid[row][col];
        in.lwIn = LWINcorr;
        in.lwOut = LWOUTcorr;
    }

    // At or below T0 nothing melts and the call returns 0. Methods 3 and 4 refreeze liquid water.
    // Energy methods run the balance without melt, or clear both temperatures when there is no
    // solid snow. Every other method only keeps the storage gains made above.
    if (T <= T0) {
        if (method == 3 || method == 4) {
            snowphys::Refreeze(CRFR, RMF, T, T0, StepsPerDay, w, Ss, Sl);
            *S = *Ss + *Sl;
        } else if (energy) {
            if (*Ss <= 0) {
                *Ts = NoData;
                *Tp = NoData;
            } else {
                *Tp = packTemperature;
                const auto result = snowphys::EnergyBalanceNoMelt(in, w, Ss, Sl, Tp, Ts, NoData);
                *snowEvaporation += result.sublimation;
                *S = *Ss + *Sl;
            }
        }
        return 0;
    }
    // Above T0 without solid snow there is nothing to melt. The energy methods then clear the pack
    // and surface temperatures so the next snow starts them afresh.
    if (*Ss <= 0) {
        if (energy) {
            *Ts = NoData;
            *Tp = NoData;
        }
        return 0;
    }
    // Without a wind grid the wind term uses 0.
    const double u = windSpeedGrid ? windSpeedGrid[row][col] : 0.0;
    // The index formulas give the melt of a whole step, so each is multiplied by w. Any method
    // number not listed falls to the energy balance, whose melt already carries w.
    switch (method) {
        case 1: case 8: case 9: case 10:
            return snowphys::DegreeDayMelt(C0, T, T0, StepsPerDay) * w;
        case 2: case 12: case 13: case 14:
            return snowphys::TemperatureWindMelt(C1, C2, u, T, T0, StepsPerDay) * w;
        case 3: case 4: {
            // The radiation grid value v becomes (1 + v) / 2: for example, 0.6 gives 0.8. Without
            // a grid the factor is 1.
            const double kr = correctedRadiationGrid ? (1 + correctedRadiationGrid[row][col]) / 2 : 1.0;
            // Method 3 uses the saturation vapour pressure over ice at the air temperature. Method
            // 4 uses the vapour pressure grid.
            const double e = method == 3 ? SaturationVapourPressureIce(T) : vapourPressureGrid[row][col];
            return snowphys::RadiationIndexMelt(P, T, T0, StepsPerDay, RMF, kr, C1 + C2 * u, e) * w;
        }
        default: {
            *Tp = packTemperature;
            const auto result = snowphys::EnergyBalanceMelt(in, w, Ss, Sl, Tp, Ts, NoData);
            *snowEvaporation += result.sublimation;
            *S = *Ss + *Sl;
            return result.melt;  // already linear in w
        }
    }
}

// Runs the snow physics for each active cell of one row. It resets the step's outputs and sets the
// albedo, then handles either a glacier cell or a snow pack with its tracers. Afterwards it
// updates the snow days, snow age, final albedo, storages and permafrost. A row touches only its
// own cells and their slots in the albedo cache, which lets SnowCellLoop run rows in parallel.
void schneemodellklasse::ComputeRow(int row, int64_t day, int64_t month, int64_t year, double nightWeight,
                                    double dayWeight) {
    const auto [first, last] = ValidColumns(row);
    const double step = 1.0 / StepsPerDay;
    // The date goes into the key of the cached land use albedo.
    const int32_t date = KeptLanduseValue::DateOf(day, month, year);
    for (int c = first; c <= last; ++c) {
        if (!ActiveCell(row, c)) continue;
        // With HRU masters only master cells are computed. The other cells of a unit are skipped
        // here and copied from their master by CopyHruMasterStates.
        if (masterHruGrid && masterHruGrid[row][c] == NoData) continue;
        snowcoverOutflowGrid[row][c] = 0;
        meltFromSnowcoverGrid[row][c] = 0;
        double ss = solidStorageGrid[row][c], sl = liquidStorageGrid[row][c], s = ss + sl;
        const double T = temperatureGrid[row][c];
        const double g = GlacierShare(row, c);
        if (glacierSnowMeltGrid) glacierSnowMeltGrid[row][c] = 0;
        // The glacier pack's sublimation of this step only.
        if (glacierSnowEvaporationGrid && EnergyBalanceMethod()) glacierSnowEvaporationGrid[row][c] = 0;
        if (glacierFractionGrid) {
            meltFromFirnGrid[row][c] = 0;
            meltFromIceGrid[row][c] = 0;
            // Keeps the glacier fraction as it stands at the start of the step.
            if (oldGlacierFractionGrid) oldGlacierFractionGrid[row][c] = glacierFractionGrid[row][c];
        }

        auto landuseAlbedo = [&]() {
            // The land use class comes from the second land use grid, truncated: 3.7 gives class
            // 3. Values below 1, NaN, NoData, a missing table or a class beyond the count keep the
            // cell's current albedo.
            const double value = landuseGrids.size() > 1 && landuseGrids[1] ? landuseGrids[1][row][c] : NoData;
            if (!(value >= 1) || !Settings.LanduseTable || !(value < Settings.LanduseCount + 1.0))
                return albedoGrid[row][c];
            const int position = static_cast<int>(value);
            const LanduseType& use = Settings.LanduseTable[position];
            const double altitude = elevationGrid[row][c];
            // A class whose values follow the day and the altitude gives a
            // cell the same albedo all day: asked once per day.
            KeptLanduseValue* kept = nullptr;
            if (!keptLanduseAlbedo.empty() && use.ValuesFollowDayAndAltitudeOnly()) {
                // The cache index row * (NCols + 1) + c matches the (NRows + 1) * (NCols + 1)
                // cells that SnowCellLoop sizes the cache to.
                kept = &keptLanduseAlbedo[static_cast<size_t>(row) * (static_cast<size_t>(NCols) + 1) +
                                          static_cast<size_t>(c)];
                // The kept value is reused only for the same date, class and altitude, so a new
                // day asks the table again.
                if (kept->Holds(date, position, altitude)) return kept->Value;
            }
            const double albedo = use.GetAlbedoAtDate(Writer, static_cast<int>(day), static_cast<int>(month),
                                                      static_cast<int>(year), 1, altitude, row, c);
            if (kept) *kept = KeptLanduseValue{date, position, altitude, albedo};
            return albedo;
        };
        // The albedo is set before the balance, so the energy methods see it. A pack above 2.5
        // gets the aged snow albedo. It is set again after the balance, with a threshold of 5.
        albedoGrid[row][c] = ss + sl > 2.5 ? snowphys::SnowAlbedo(ALBsnow_min, ALBsnow_max, snowAgeGrid[row][c], T)
                                           : landuseAlbedo();

        // GlacierCell handles both the glacier and its snow.
        if (g > 0) {
            GlacierCell(row, c, T, &ss, &sl, nightWeight, dayWeight);
            // The snow of a glacier cell holds no tracer: its outflow carries none.
            for (int i = 1; i <= TracerCount && i < static_cast<int>(TracerStorage.size()); ++i)
                if (double** flux = TracerStorage[static_cast<size_t>(i)].FluxGrid) flux[row][c] = 0;
        } else {
            // A cell without glacier holds no glacier storage.
            if (glacierSolidStorageGrid)
                glacierSolidStorageGrid[row][c] = glacierLiquidStorageGrid[row][c] = glacierTotalStorageGrid[row][c] = 0;
            // The precipitation and pack are taken before CellSnowBalance, whose deposition may
            // change the precipitation grid.
            const double p0 = precipitationGrid[row][c];
            const double pack0 = ss + sl;
            for (int i = 1; i <= TracerCount && i < static_cast<int>(TracerStorage.size()); ++i) {
                double** storage = TracerStorage[static_cast<size_t>(i)].StorageGrid;
                if (!storage) continue;
                // Radioactive decay is applied once per step by the factor that InitTracers works
                // out from the step length.
                if (Tracers[i].radioactive) storage[row][c] *= TracerDecay[static_cast<size_t>(i)];
                // Evaporating tracers are held as a concentration and mixed with the
                // precipitation's by water amount. Other tracers are held as an amount, so the
                // precipitation adds p0 * cin.
                if (p0 > 0) {
                    const double cin = TracerInput[static_cast<size_t>(i)] ? TracerInput[static_cast<size_t>(i)][row][c] : 0;
                    if (Tracers[i].evaporating)
                        storage[row][c] = MixConcentration(storage[row][c], cin, ss + sl, p0);
                    else
                        storage[row][c] += p0 * cin;
                }
            }

            // When a grid is absent, a local scratch value receives the pointer so CellSnowBalance
            // always has a target. What it writes there is lost after the cell.
            double scratchTp = 0, scratchTs = 0, scratchEvaporation = 0;
            double* tp = snowTempGrid ? &snowTempGrid[row][c] : &scratchTp;
            double* ts = surfTempGrid ? &surfTempGrid[row][c] : &scratchTs;
            double* evaporation = snowEvaporationGrid ? &snowEvaporationGrid[row][c] : &scratchEvaporation;
            double f = 0, melt = 0;
            // Steps up to 720 use one call with weight 1. Longer steps use two calls: the night
            // temperature with the night weight, then the step temperature with the day weight.
            // For example, 0.4 and 0.6.
            if (TimeInterval <= 720) {
                melt = CellSnowBalance(T, 1, row, c, &f, &ss, &sl, &s, tp, ts, evaporation, false);
            } else {
                melt = CellSnowBalance(nightTemperatureGrid[row][c], nightWeight, row, c, &f, &ss, &sl, &s, tp, ts,
                                       evaporation, false);
                melt += CellSnowBalance(T, dayWeight, row, c, &f, &ss, &sl, &s, tp, ts, evaporation, false);
            }
            // Drifted snow is precipitation moved by the wind: it brings the
            // precipitation's tracer into the pack, like the snow that fell
            // (snow blown away, by a negative index, takes it along).
            const double drift = precipitationGrid[row][c] - p0;
            if (drift != 0) {
                for (int i = 1; i <= TracerCount && i < static_cast<int>(TracerStorage.size()); ++i) {
                    double** storage = TracerStorage[static_cast<size_t>(i)].StorageGrid;
                    if (!storage) continue;
                    const double cin = TracerInput[static_cast<size_t>(i)] ? TracerInput[static_cast<size_t>(i)][row][c] : 0;
                    if (Tracers[i].evaporating)
                        storage[row][c] = MixConcentration(storage[row][c], cin, pack0 + p0, drift);
                    else
                        storage[row][c] += drift * cin;
                }
            }
            // Retain keeps liquid water in the pack by CWH and returns the outflow. The outflow
            // counts as snow cover melt only when Retain reports moved water.
            double moved = 0;
            const double outflow = snowphys::Retain(melt, CWH, &ss, &sl, &moved);
            snowcoverOutflowGrid[row][c] = outflow;
            if (moved > 0) meltFromSnowcoverGrid[row][c] = outflow;
            const double P = precipitationGrid[row][c];
            // The fractions are rebuilt from the final precipitation and the fraction of the last
            // call, which is the day part when the step is split.
            snowFractionGrid[row][c] = P * f;
            rainFractionGrid[row][c] = (1 - f) * P;

            // An evaporating tracer leaves at the pack's concentration. An amount gives up its
            // share of the outflow, limited to outflow * max_conc. Its flux is the concentration
            // taken / outflow, or 0 without outflow.
            for (int i = 1; i <= TracerCount && i < static_cast<int>(TracerStorage.size()); ++i) {
                TracerStorageRecord& record = TracerStorage[static_cast<size_t>(i)];
                if (!record.StorageGrid || !record.FluxGrid) continue;
                double& storage = record.StorageGrid[row][c];
                if (Tracers[i].evaporating) {
                    record.FluxGrid[row][c] = storage;
                    continue;
                }
                const double taken = std::min(snowphys::OutflowTracerShare(storage, outflow, ss + sl),
                                              outflow * Tracers[i].max_conc);
                storage -= taken;
                record.FluxGrid[row][c] = outflow > 0 ? taken / outflow : 0;
            }
        }
        const double P = precipitationGrid[row][c];
        const double swe = ss + sl;
        // A cell counts as a snow day by the step's share of a day where the pack holds more than
        // 5: with 24 steps per day, that is 1/24.
        snowDaysGrid[row][c] = swe > 5 ? step : 0;
        // Fresh snow resets the age. That needs a temperature no warmer than the top of the
        // rain-snow transition, P above 1 and a pack above 5. Otherwise the snow ages by one step.
        if (T <= T0R + transzone && P > 1 && swe > 5)
            snowAgeGrid[row][c] = 0;
        else
            snowAgeGrid[row][c] += step;
        albedoGrid[row][c] =
            swe > 5 ? snowphys::SnowAlbedo(ALBsnow_min, ALBsnow_max, snowAgeGrid[row][c], T) : landuseAlbedo();
        solidStorageGrid[row][c] = ss;
        liquidStorageGrid[row][c] = sl;
        totalStorageGrid[row][c] = swe;
        if (glacierTotalStorageGrid)
            glacierTotalStorageGrid[row][c] = glacierSolidStorageGrid[row][c] + glacierLiquidStorageGrid[row][c];

        // Snow cover above Max_SWE_SnowFree counts cover days. Once these reach
        // Min_Snow_Age_Refreeze, the thaw depth and snow-free days reset and the root depth is
        // capped at 0. Bare ground deepens the thaw as coefficient * sqrt(snow-free days): 0.1
        // with 9 days gives 0.3. The root depth can only shrink here.
        if (permafrost) {
            const double coefficient = thawCoeffGrid[row][c];
            // A cell without a thaw coefficient or thaw depth has no permafrost.
            if (coefficient == NoData || thawDepthGrid[row][c] == NoData) continue;
            double& root = rootDepthGrid[row][c];
            if (swe > Max_SWE_SnowFree) {
                snowCoverDaysGrid[row][c] += step;
                if (snowCoverDaysGrid[row][c] >= Min_Snow_Age_Refreeze) {
                    snowFreeDaysGrid[row][c] = 0;
                    thawDepthGrid[row][c] = 0;
                    root = std::min(root, 0.0);
                } else {
                    root = std::min(root, thawDepthGrid[row][c]);
                }
            } else {
                snowCoverDaysGrid[row][c] = 0;
                snowFreeDaysGrid[row][c] += step;
                if (snowFreeDaysGrid[row][c] > 0)
                    thawDepthGrid[row][c] = coefficient * std::sqrt(snowFreeDaysGrid[row][c]);
                root = std::min(root, thawDepthGrid[row][c]);
            }
        }
    }
}

// Runs the cell physics of every row for the step, then copies HRU master states. With slides,
// each row releases its slide loads right after its own physics.
void schneemodellklasse::SnowCellLoop(int64_t day, int64_t month, int64_t year, bool releaseSlides) {
    SunshineFraction();
    // A dark share above 0.95 counts as full night, which makes the day weight 0.
    const double night = DarkFraction > 0.95 ? 1.0 : DarkFraction;
    const double dayWeight = 1 - night;
    // The slide walk is built on the first step with slides and kept afterwards.
    if (releaseSlides && Slides.Number.empty()) BuildSlideWalk();
    if (releaseSlides) PrepareSlideLoads();
    // Small grids run on one thread: a parallel region costs more than it saves.
    const bool parallel = WorthThreads(static_cast<int64_t>(NRows) * NCols);
    const size_t cells = (static_cast<size_t>(NRows) + 1) * (static_cast<size_t>(NCols) + 1);
    // The cache is reset only when the grid size changes, so kept albedos live across steps. Their
    // date key makes a new day miss.
    if (keptLanduseAlbedo.size() != cells) keptLanduseAlbedo.assign(cells, KeptLanduseValue{});
#pragma omp parallel for schedule(static, 1) if (parallel)
    for (int r = 1; r <= NRows; ++r) {
        ComputeRow(r, day, month, year, night, dayWeight);
        if (releaseSlides) ReleaseSlideRow(r);
    }
    // The copy runs after every row is done, because a master cell may lie in any row.
    CopyHruMasterStates();
}

// Copies the state of each HRU's master cell into the unit's other active cells. The map from unit
// code to master cell is built once, on the first call. If a unit has several master cells, the
// last one in row order wins.
void schneemodellklasse::CopyHruMasterStates() {
    if (!masterHruGrid || !hruGrid) return;
    if (HruMasterRow.empty()) {
        int units = 0;
        for (int r = 1; r <= NRows; ++r)
            for (int c = 1; c <= NCols; ++c)
                if (hruGrid[r][c] != NoData) units = std::max(units, static_cast<int>(hruGrid[r][c]));
        // Sized by the largest unit code plus 1, so codes index directly. Row 0 marks a unit
        // without master, since rows start at 1.
        HruMasterRow.assign(static_cast<size_t>(units) + 1, 0);
        HruMasterCol.assign(static_cast<size_t>(units) + 1, 0);
        for (int r = 1; r <= NRows; ++r)
            for (int c = 1; c <= NCols; ++c)
                if (masterHruGrid[r][c] != NoData && hruGrid[r][c] >= 1) {
                    HruMasterRow[static_cast<size_t>(hruGrid[r][c])] = r;
                    HruMasterCol[static_cast<size_t>(hruGrid[r][c])] = c;
                }
    }
    double** grids[] = {totalStorageGrid, solidStorageGrid,  liquidStorageGrid,    snowDaysGrid,
                        snowAgeGrid,      snowFractionGrid,  rainFractionGrid,     albedoGrid,
                        snowcoverOutflowGrid, meltFromSnowcoverGrid, snowTempGrid, surfTempGrid,
                        inputMassGrid,    mobileMassGrid,    depositionGrid, meltFromFirnGrid, meltFromIceGrid,
                        firnWEGrid,       massBalanceGrid,   oldMassBalanceGrid, glacierSolidStorageGrid,
                        glacierLiquidStorageGrid, glacierTotalStorageGrid, glacierSnowMeltGrid, glacierSurfTempGrid,
                        glacierSnowTempGrid, glacierSnowEvaporationGrid};
    const bool parallel = WorthThreads(static_cast<int64_t>(NRows) * NCols);
#pragma omp parallel for schedule(static, 1) if (parallel)
    for (int r = 1; r <= NRows; ++r) {
        for (int c = 1; c <= NCols; ++c) {
            // Masters, inactive cells and cells outside any unit keep their own values.
            if (!ActiveCell(r, c) || masterHruGrid[r][c] != NoData || !(hruGrid[r][c] >= 1)) continue;
            const size_t unit = static_cast<size_t>(hruGrid[r][c]);
            if (unit >= HruMasterRow.size() || HruMasterRow[unit] == 0) continue;
            const int mr = HruMasterRow[unit], mc = HruMasterCol[unit];
            for (double** g : grids)
                if (g) g[r][c] = g[mr][mc];
            if (firnStack)
                for (int k = 0; k <= firn_levels; ++k) firnStack[r][c][k] = firnStack[mr][mc][k];
        }
    }
}

// Gathers the step's zone statistics in one team of threads. The slide zones are walked first,
// then each row receives its slide share and adds its snow, glacier, tracer and write code sums.
void schneemodellklasse::AddStatistics(bool slides, const GridWriteCodes* snowCodes) {
    const bool glaciers = glacierFractionGrid != nullptr;
    if (glaciers) StartGlacierStatistics();
    // Only tracers with statistics switched on and a storage grid take part.
    std::vector<size_t> tracers;
    for (size_t i = 1; i < TracerStorage.size(); ++i) {
        const TracerStorageRecord& record = TracerStorage[i];
        if (record.Statistics && record.Statistics->IsOn() && record.StorageGrid) tracers.push_back(i);
    }
    // One team of threads: first the zones' walks of the slides, then one
    // pass over the rows, each taking its cells' share of the slides and
    // gathering its own zone sums, which the statistics fold in row order.
    const int zones = slides ? static_cast<int>(Slides.Schedule.size()) : 0;
    // Any row whose glacier statistics fail sets the flag through the max reduction.
    // FinishGlacierStatistics is told after the team ends.
    int outOfMemory = 0;
#pragma omp parallel if (WorthThreads(static_cast<int64_t>(NRows) * NCols))
    {
#pragma omp for schedule(dynamic, 1)
        // This loop has no nowait, so its closing barrier makes every zone walk finish before any
        // row receives its slides.
        for (int k = 0; k < zones; ++k) WalkSlideZone(k);
#pragma omp for schedule(static, 1) reduction(max : outOfMemory) nowait
        for (int r = 1; r <= NRows; ++r) {
            if (slides) ReceiveSlideRow(r);
            AddStatisticsRow(r);
            if (glaciers && !AddGlacierStatisticsRow(r)) outOfMemory = 1;
            if (!tracers.empty()) AddTracerStatisticsRow(r, tracers);
            // The write code sums of a row are gathered after its statistics, while its grids are
            // final.
            if (snowCodes) snowCodes->Row(r);
        }
    }
    if (glaciers) FinishGlacierStatistics(outOfMemory != 0);
}

// Neighbouring active cells of one zone go to the statistics as a run: the
// same sums in the same order as cell by cell.
void schneemodellklasse::AddStatisticsRow(int r) {
    // The slide statistics are used without a null check, guarded only by this flag.
    const bool slides = SlideMethod() && inputMassGrid;
    zonalstatistic* common[] = {statSnowStorage, statOutflow, statMeltOnly, statSnowDays,
                                statSnowAge,     statSnowFraction, statRainFraction, statAlbedo};
    // The snow storage of the row's cells (solid plus liquid), kept per thread.
    thread_local std::vector<double> storage;
    // Each thread has its own buffer, sized for the 1-based columns, because rows run on several
    // threads.
    if (storage.size() < static_cast<size_t>(NCols) + 1) storage.resize(static_cast<size_t>(NCols) + 1);
    // Entry k of rows belongs to statistic k of common. The buffered storage comes first.
    const double* rows[] = {storage.data(),           snowcoverOutflowGrid[r], meltFromSnowcoverGrid[r],
                            snowDaysGrid[r],          snowAgeGrid[r],          snowFractionGrid[r],
                            rainFractionGrid[r],      albedoGrid[r]};
    const double* solid = solidStorageGrid[r];
    const double* liquid = liquidStorageGrid[r];
    ForEachZoneRun(r, [&](int row, int col) { return ActiveCell(row, col); }, [&](int zone, int c, int last) {
        for (int j = c; j <= last; ++j) storage[static_cast<size_t>(j)] = solid[j] + liquid[j];
        for (size_t k = 0; k < 8; ++k)
            if (common[k] && common[k]->IsOn()) common[k]->AddRunToRow(r, zone, rows[k], c, last, 1);
        // A temperature counts where it is known (above nodata), its
        // neighbouring known cells as one run.
        auto addKnown = [&](zonalstatistic* statistic, const double* temperature) {
            for (int j = c; j <= last; ++j) {
                // A value counts only above NoData + 1, which leaves out NoData itself and
                // anything within 1 of it.
                if (!(temperature[j] > NoData + 1)) continue;
                int end = j;
                while (end < last && temperature[end + 1] > NoData + 1) ++end;
                statistic->AddRunToRow(r, zone, temperature, j, end, 1);
                j = end;
            }
        };
        if (statSnowTemp && statSnowTemp->IsOn()) addKnown(statSnowTemp, snowTempGrid[r]);
        if (statSurfTemp && statSurfTemp->IsOn()) addKnown(statSurfTemp, surfTempGrid[r]);
        if (slides) {
            if (statInputMass->IsOn()) statInputMass->AddRunToRow(r, zone, inputMassGrid[r], c, last, 1);
            if (statMobileMass->IsOn()) statMobileMass->AddRunToRow(r, zone, mobileMassGrid[r], c, last, 1);
            if (statDeposition->IsOn()) statDeposition->AddRunToRow(r, zone, depositionGrid[r], c, last, 1);
        }
        if (statThawDepth && statThawDepth->IsOn()) statThawDepth->AddRunToRow(r, zone, thawDepthGrid[r], c, last, 1);
    });
}

// The tracers' concentration in the snow per zone, weighted with the snow's
// water (a tracer kept as an amount is divided by it first). Only ice-free cells count: a glacier cell's
// snow carries no tracer storage of its own. Neighbouring counted cells of
// one zone add as a run; with the water as weight as pairs whose second
// part, 0 with the weight 0, changes no sum (a cell area of +inf would make
// it NaN: such a run adds cell by cell).
void schneemodellklasse::AddTracerStatisticsRow(int r, const std::vector<size_t>& tracers) {
    thread_local std::vector<double> water, zeros, amounts;
    const size_t width = static_cast<size_t>(NCols) + 1;
    if (zeros.size() < width) {
        water.resize(width);
        amounts.resize(width);
        zeros.assign(width, 0.0);
    }
    // Only active cells without a glacier share count.
    auto counted = [&](int c) { return ActiveCell(r, c) && !(GlacierShare(r, c) > 0); };
    for (int c = 1; c <= NCols; ++c) {
        if (!counted(c)) continue;
        const int zone = ZoneRankOfCell(r, c);
        bool finiteAreas = true;
        int last = c;
        // The run grows while the next cell is counted and lies in the same zone. The water of
        // each of its cells is stored on the way.
        for (;; ++last) {
            water[static_cast<size_t>(last)] = solidStorageGrid[r][last] + liquidStorageGrid[r][last];
            // One infinite cell area sends the whole run to the cell-by-cell path.
            if (RelCellArea && RelCellArea[r][last] == std::numeric_limits<double>::infinity()) finiteAreas = false;
            if (last == NCols || !counted(last + 1) || ZoneRankOfCell(r, last + 1) != zone) break;
        }
        for (size_t i : tracers) {
            TracerStorageRecord& record = TracerStorage[i];
            const double* storage = record.StorageGrid[r];
            if (!Tracers[i].evaporating) {
                // An amount: its concentration, weighted with the water.
                for (int j = c; j <= last; ++j) {
                    const double w = water[static_cast<size_t>(j)];
                    // An amount of 6 with 120 of water gives 0.05. A cell without water gives 0.
                    amounts[static_cast<size_t>(j)] = w > 0 ? storage[j] / w : 0.0;
                }
                storage = amounts.data();
            }
            if (finiteAreas) {
                record.Statistics->AddRunPairsToRow(r, zone, storage, water.data(), zeros.data(), c, last);
            } else {
                for (int j = c; j <= last; ++j)
                    record.Statistics->AddToRow(r, j, zone, storage[j], water[static_cast<size_t>(j)]);
            }
        }
        // The loop's increment then resumes after the run.
        c = last;
    }
}

void schneemodellklasse::RunTimeStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
    // The base step runs first. Method 0 switches the snow model off for everything after it.
    teilmodellklasse::RunTimeStep(hour, day, month, year);
    if (Method == 0) return;
    // The seasonal factors are updated each step from the day and month.
    RMF = SeasonalMeltFactor(static_cast<int>(day), static_cast<int>(month));
    Asnow = SeasonalSnowRadiationFactor(static_cast<int>(day), static_cast<int>(month));
    Aice = SeasonalIceRadiationFactor(static_cast<int>(day), static_cast<int>(month));
    std::vector<zonalstatistic*> writers = {statSnowStorage, statOutflow,  statMeltOnly,   statSnowDays,
                                            statSnowAge,     statSnowFraction, statRainFraction, statAlbedo,
                                            statSnowTemp,    statSurfTemp, statInputMass,  statMobileMass,
                                            statDeposition,  statThawDepth, statSnowStorageNoGlacier,
                                            statFirnMelt,    statIceMelt,  statSnowOnIceMelt, statFirnWE,
                                            statMassBalance, statMassBalanceGlacier};
    // Every accumulator is reset before any row adds to it.
    for (zonalstatistic* s : writers)
        if (s && s->IsOn()) s->ResetStep();
    if (statGlacierMelt && statGlacierMelt->IsOn()) statGlacierMelt->ResetStep();
    for (size_t i = 1; i < TracerStorage.size(); ++i)
        if (TracerStorage[i].Statistics && TracerStorage[i].Statistics->IsOn()) TracerStorage[i].Statistics->ResetStep();

    // The slides release the snow of a row with its cell physics; every
    // zone's walk and the packs' receiving go with the statistics pass.
    const bool slides = !masterHruGrid && SlideMethod();
    SnowCellLoop(day, month, year, slides);
    // The snow grids are final once a row's statistics are gathered, except
    // in the step of the annual glacier update: their write codes' sums go
    // with that pass then, and after the update else.
    const int snowGrids[] = {totalIndex,      solidIndex,      liquidIndex,     daysIndex,
                             ageIndex,        snowFractionIndex, rainFractionIndex, outflowIndex,
                             meltIndex,       inputMassIndex,  mobileMassIndex, depositionIndex,
                             snowTempIndex,   surfTempIndex,   meltFromFirnIndex, meltFromIceIndex};
    const bool annualUpdate = GlacierEvaluationStep(hour, day, month);
    std::optional<GridWriteCodes> snowCodes;
    // Outside the annual update, the snow grids' write code sums are gathered in the statistics
    // pass. In that step, the grids are written after AnnualGlacierUpdate by WriteGridsByCode.
    if (!annualUpdate) snowCodes.emplace(*this, snowGrids, static_cast<int>(std::size(snowGrids)), true, false);
    AddStatistics(slides, snowCodes ? &*snowCodes : nullptr);
    // Steps are closed only after every row has been added.
    for (zonalstatistic* s : writers)
        if (s && s->IsOn()) s->CloseStep(year, month, day, hour);
    if (glacierFractionGrid) {
        // The glacier runoff storages are set before the glacier melt statistic closes its step.
        GlacierRunoffStorages();
        if (statGlacierMelt && statGlacierMelt->IsOn()) statGlacierMelt->CloseStep(year, month, day, hour);
    }
    // Once a year, in the step that ends the evaluation day.
    if (annualUpdate) AnnualGlacierUpdate();

    // The sums of each group of grids in one pass over the rows, then its
    // grids in their order.
    if (snowCodes) snowCodes->Finish();
    else WriteGridsByCode(snowGrids, static_cast<int>(std::size(snowGrids)), true, false);
    if (firnStackIndex > 0) WriteStackByCode(firnStackIndex);
    const int glacierGrids[] = {massBalanceIndex,     oldMassBalanceIndex,  glacierSolidIndex,
                                glacierLiquidIndex,   glacierTotalIndex,    glacierSnowMeltIndex,
                                glacierSurfTempIndex, glacierSnowTempIndex, glacierSnowEvaporationIndex};
    WriteGridsByCode(glacierGrids, static_cast<int>(std::size(glacierGrids)), true, false);

    for (size_t i = 1; i < TracerStorage.size(); ++i) {
        TracerStorageRecord& record = TracerStorage[i];
        if (record.Statistics && record.Statistics->IsOn()) record.Statistics->CloseStep(year, month, day, hour);
        if (record.StorageGridIndex > 0) WriteGridByCode(record.StorageGridIndex, true, false);
    }
}
