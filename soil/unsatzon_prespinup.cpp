// The temperature pre-run: freezing and thawing degree days and the mean air
// temperature of every cell over the whole time range, turned at its end
// into a first soil temperature profile.

#include <algorithm>
#include <cmath>
#include <span>

#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"
#include "framework/parallel_rows.h"
#include "parameters/landuse.h"
#include "parameters/soil.h"
#include "soil/unsatzon.h"
#include "soil/unsatzon_heat_physics.h"

namespace unsatzon {

double DegreeDayConductivity(double phi, double theta, double lambdaS, double lambdaX) {
    // e is the water share plus the solid share 1−phi. For example, phi 0.4 and theta 0.2 give e
    // 0.8, exponents 0.75 and 0.25, and an air term of 0.0262·0.2.
    const double e = theta + (1 - phi);
    return 0.0262 * (phi - theta) + e * std::pow(lambdaS, (1 - phi) / e) * std::pow(lambdaX, theta / e);
}

double MeanGroundTemperature(double thawingDegreeDays, double freezingDegreeDays, double nThawing,
                             double nFreezing, double lambdaUnfrozen, double lambdaFrozen, double years) {
    // For example, both conductivities and both n-factors 1, 500 thawing and 800 freezing degree
    // days over one year give −300/365, about −0.82.
    return (lambdaUnfrozen * nThawing * thawingDegreeDays - lambdaFrozen * nFreezing * freezingDegreeDays) /
           (lambdaFrozen * 365 * years);
}

}  // namespace unsatzon

namespace {

bool TakesPart(const unsatzonmodellklasse& m, int i, int j) { return m.OwnModelCell(i, j); }

}  // namespace

void unsatzonmodellklasse::PreSpinUpStep(int64_t hour, int64_t, int64_t, int64_t) {
    // Without an air temperature grid and heat transfer there is nothing to sum, so this is fatal
    // and throws 1040.
    if (!AirTemperature || heatTransferSwitch <= 0) {
        if (Writer) {
            *Writer << "FATAL: heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!"
                    << "[end-entry]";
        }
        throw 1040;
    }
    // The grids are made on the first step only, and the rest of the pre-run reuses them.
    if (!FreezingDegreeDays) {
        const int existing = FindGrid("FreezingDegreeDays");
        const char* names[4] = {"FreezingDegreeDays", "thawingDegreeDays", "DailyTemperature", "AnnualTemperature"};
        double*** grids[4] = {&FreezingDegreeDays, &ThawingDegreeDays, &DailyTemperatureSum, &AnnualTemperatureSum};
        for (int k = 0; k < 4; ++k) {
            // A freezing grid already stored under that name is taken over with its values. It is
            // not listed for release at the end.
            if (k == 0 && existing > 0) {
                // A sum brought along is the start of this one.
                FreezingDegreeDays = GridTable[existing].Data;
                continue;
            }
            const int entry = FindFreeGridEntry(GridTable);
            if (entry < FirstGridIndex || entry > LastGridIndex) {
                if (Writer) *Writer << "FATAL: no more free grids in memory, (max. " << 1000 << ")!" << "[end-entry]";
                throw 12;
            }
            double** grid = matrix(1, NRows, 1, NCols, NRows);
            for (int i = 1; i <= NRows; ++i)
                for (int j = 1; j <= NCols; ++j) grid[i][j] = TakesPart(*this, i, j) ? 0.0 : NoData;
            StoreGrid(entry, names[k], grid, nullptr, 1, names[k], 0, 1, NRows);
            // Recorded so that FinishPreSpinUp can unregister and free each grid it made.
            PreSpinUpEntries.push_back({entry, grid});
            *grids[k] = grid;
        }
    }
    ++daySteps;
    ++preSpinUpSteps;
    // The day ends when hour plus the time shift is exactly 24. For example, hour 23 with a shift
    // of 1 ends it.
    const bool endOfDay = hour + static_cast<int64_t>(TimeShiftHours) == 24;
    const double steps = static_cast<double>(daySteps);
    const int first = std::max(1, FirstRow), last = std::min(LastRow, NRows);
#pragma omp parallel for schedule(static, 1) if (WorthThreadsForLightPass(Cells()))
    for (int i = first; i <= last; ++i) {
        const auto [from, to] = ValidColumns(i);
        for (int j = from; j <= to; ++j) {
            if (!TakesPart(*this, i, j)) continue;
            const double Ta = AirTemperature[i][j];
            DailyTemperatureSum[i][j] += Ta;
            AnnualTemperatureSum[i][j] += Ta;
            if (endOfDay) {
                const double mean = DailyTemperatureSum[i][j] / steps;
                // A daily mean of 0 counts as thawing. A negative mean is added as a positive
                // freezing amount; for example, a 24-step sum of −48 adds 2.
                if (mean >= 0)
                    ThawingDegreeDays[i][j] += mean;
                else
                    FreezingDegreeDays[i][j] -= mean;
                DailyTemperatureSum[i][j] = 0;
            }
        }
    }
    // Reset outside the parallel loop, after all rows have used the same divisor.
    if (endOfDay) daySteps = 0;
}

void unsatzonmodellklasse::FinishPreSpinUp() {
    // Nothing happens unless the pre-run made its grids and ran at least one step.
    if (!FreezingDegreeDays || preSpinUpSteps <= 0) return;
    PrepareHeat();
    // A year is taken as 525600 minutes. For example, 8760 hourly steps give 8760·60/525600 = 1.
    const double years = static_cast<double>(preSpinUpSteps) * TimeInterval / 525600;
    const int n = maxLayers;
    const double steps = static_cast<double>(preSpinUpSteps);
    const int first = std::max(1, FirstRow), last = std::min(LastRow, NRows);
#pragma omp parallel for schedule(static, 1) if (WorthThreads(Cells()))
    for (int i = first; i <= last; ++i) {
        const auto [from, to] = ValidColumns(i);
        for (int j = from; j <= to; ++j) {
            if (!TakesPart(*this, i, j)) continue;
            // The annual sum is turned in place into the mean air temperature, which is also what
            // gets written out below.
            AnnualTemperatureSum[i][j] /= steps;
            const double Tm = AnnualTemperatureSum[i][j];
            const SoilType& soil = CellSoil(i, j);
            const double* theta = Theta[i][j];
            const double* z = GeodeticHeads[i][j];
            double* T = SoilTemperature[i][j];
            int J = 0;
            double depth = 0;
            while (J < n && depth < 1) depth += soil.thickness[static_cast<size_t>(++J)];
            const int R = std::max(1, J / 3);
            double nff = -1, nft = -1;
            const double position = Landuse.size() > 1 && Landuse[1] ? Landuse[1][i][j] : NoData;
            // The land-use n-factors are used when the cell's land-use position is in
            // 1..LanduseCount. A negative or missing factor falls back to the model's defaults.
            if (position >= 1 && position <= Settings.LanduseCount && Settings.LanduseTable) {
                nff = Settings.LanduseTable[static_cast<int>(position)].GetNfFreezing();
                nft = Settings.LanduseTable[static_cast<int>(position)].GetNfThawing();
            }
            if (nff < 0) nff = dTModNFactorFreezing;
            if (nft < 0) nft = dTModNFactorThawing;
            auto phi = [&](int k) { return soil.theta_sat[static_cast<size_t>(k)]; };
            auto ls = [&](int k) { return soil.DryThermalConduct[static_cast<size_t>(k)]; };
            const double lu = unsatzon::DegreeDayConductivity(phi(R), theta[R], ls(R), dTModLamWat);
            const double lf = unsatzon::DegreeDayConductivity(phi(R), theta[R], ls(R), dTModLamIce);
            const double Tg = unsatzon::MeanGroundTemperature(ThawingDegreeDays[i][j], FreezingDegreeDays[i][j], nft,
                                                              nff, lu, lf, years);
            // The bottom heat flux comes from a grid when there is one, and is 0.06 otherwise.
            const double q = HeatFluxLowerGrid ? HeatFluxLowerGrid[i][j] : 0.06;
            // A negative ground temperature is set at layer J. Each deeper layer adds
            // q·thickness/conductivity, with ice or water chosen by the sign of the layer above.
            // Layers J−1..0 are interpolated linearly in geodetic head between Tm at z[0] and Tg
            // at z[J].
            if (Tg < 0) {
                T[J] = Tg;
                for (int k = J + 1; k <= n; ++k) {
                    const double lx = T[k - 1] > 0 ? dTModLamWat : dTModLamIce;
                    T[k] = T[k - 1] + q * soil.thickness[static_cast<size_t>(k)] /
                                          unsatzon::DegreeDayConductivity(phi(k), theta[k], ls(k), lx);
                }
                for (int k = J - 1; k >= 0; --k)
                    T[k] = z[0] == z[J] ? Tg : Tg + (Tm - Tg) * (z[k] - z[J]) / (z[0] - z[J]);
            } else {
                // Otherwise the profile starts at the mean air temperature in layer 1 and rises
                // downward with the unfrozen conductivity. T[0] is left untouched.
                T[1] = Tm;
                for (int k = 2; k <= n; ++k)
                    T[k] = T[k - 1] + q * soil.thickness[static_cast<size_t>(k)] /
                                          unsatzon::DegreeDayConductivity(phi(k), theta[k], ls(k), dTModLamWat);
            }
        }
    }
    WriteGrid("FreezingDegreeDays", FreezingDegreeDays, WriteAsciiGrids, WriteDoubleGrids);
    WriteGrid("thawingDegreeDays", ThawingDegreeDays, WriteAsciiGrids, WriteDoubleGrids);
    WriteGrid("AnnualTemperature", AnnualTemperatureSum, WriteAsciiGrids, WriteDoubleGrids);
    if (SoilTemperature) WriteStack(TemperatureStack.Name, SoilTemperature, n, WriteAsciiGrids, WriteDoubleGrids);
    // Only the grids made here are unregistered and freed.
    for (const auto& [entry, grid] : PreSpinUpEntries) {
        ReleaseGrid(entry);
        free_matrix(grid, 1, NRows, 1, NCols);
    }
    PreSpinUpEntries.clear();
    // These are nulled so that a later pre-run step builds fresh grids.
    FreezingDegreeDays = ThawingDegreeDays = DailyTemperatureSum = AnnualTemperatureSum = nullptr;
    InitialTemperatureProfile = 0;
}
