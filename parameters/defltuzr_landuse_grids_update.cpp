// The per-step update of the daily land-use parameter grids: daily and 7-day
// mean temperature, the dynamic phenology, the parameters at the end of each
// day, the table-wide balance days and the duration of the vegetation period.

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "framework/calendar.h"
#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"
#include "framework/handover_grids.h"
#include "framework/modelobject.h"
#include "parameters/defltuzr_landuse_grids.h"
#include "parameters/defltuzr_landuse_grids_rows.h"
#include "parameters/defltuzr_phenology.h"

namespace {

// The records attached at creation are the ones updated here, so this test must agree with the one
// used there.
bool IsDynamicMethod(int method) {
    return method >= LanduseMethodDynamicPhenology1 && method <= LanduseMethodDynamicPhenology4;
}

}  // namespace

void LanduseParameterGrids::LookUpWeather() {
    // After the first success the lookup is skipped. The temperature grid is required (33), while
    // the root-zone moisture is optional and a null pointer leaves out the stress.
    if (Temperature) return;
    const int index = Setup.FindGrid("temperature");
    if (index == 0) {
        if (Setup.Writer) {
            *Setup.Writer << "FATAL: could not find grid with label \"" << "temperature"
                          << "\". \nThis grid must be present (either by interpolating "
                          << "or by reading or as standard grid) for using dynamic phenology" << "[end-entry]";
        }
        throw 33;
    }
    Temperature = Setup.GridTable[index].Data;
    const int theta = Setup.FindGrid(handover::MeanThetaInRootZone);
    MeanTheta = theta > 0 ? Setup.GridTable[theta].Data : nullptr;
}

void LanduseParameterGrids::CalcActualLanduseParameters(long hour, long day, long month, long year,
                                                        int periodMinutes) {
    // `cellBody` runs only for zone cells of this process within the row extents.
    auto forOwnCells = [&](auto cellBody) {
        ForEachRow(1, Setup.NRows, ValidCells(), [&](int r) {
            const int last = LastColumn(r);
            for (int c = FirstColumn(r); c <= last; ++c) {
                if (InsideZone(r, c) && Own(r, c)) cellBody(r, c);
            }
        });
    };

    if (DynamicPhenology) {
        LookUpWeather();
        // The sum is the day's mean temperature. With 60-minute steps the weight is 60/1440 =
        // 1/24, so 24 hourly steps add up to the daily mean.
        const double weight = periodMinutes / 1440.0;
        forOwnCells([&](int r, int c) { TemperatureSum[r][c] += weight * Temperature[r][c]; });
    }

    const long shift = static_cast<long>(std::trunc(Setup.GetTimeShift()));
    // This marks the last step of a day: with a shift of 1.5 truncated to 1, hour 23 is that step.
    if (hour + shift == 24) {
        LogDayEnd(hour, day, month, year);
        if (Layers > 0) {
            // The 7-day mean is written by its write code at this step's
            // date, not at the date of the step before.
            Setup.StepHour = hour;
            Setup.StepDay = day;
            Setup.StepMonth = month;
            Setup.StepYear = year;
        }
        // The order matters. The moving mean and the phenology read the day's sum before it is
        // reset to 0 below, and the daily values come after the phenology has updated the start
        // days.
        if (DynamicPhenology) UpdateMovingMean();
        if (Layers > 0) {
            const int dayOfYear = ModelDayOfYear(day, month);
            if (DynamicPhenology) UpdateDynamicPhenology(dayOfYear, Layers);
            forOwnCells([&](int r, int c) {
                for (int k = 1; k <= Layers; ++k) DailyValuesOfCell(k, r, c, day, month, year);
            });
        }
        if (DynamicPhenology) forOwnCells([&](int r, int c) { TemperatureSum[r][c] = 0; });
        // This reads the step date set above, which is only set when there are layers.
        RaiseVegetationFlags();
    }
    // This runs at every step, so each call adds 1 to the duration.
    if (Layers > 0) CountVegetationDuration();
}

void LanduseParameterGrids::LogDayEnd(long hour, long day, long month, long year) {
    DiagnosticsWriter* w = Setup.Writer;
    if (!w) return;
    int interval = Setup.GetLogInterval();
    // An interval below 1 counts as 1. With a longer interval, a day end is logged only when the
    // shifted step hour is a multiple of it.
    if (interval < 1) interval = 1;
    if (interval == 1) {
        *w << "INFO: ";
        w->SetWidth(20);
        *w << "actual parameters" << " " << day << "." << month << "." << year << " " << hour << ". h"
           << "[end-entry]";
        return;
    }
    const long shift = static_cast<long>(std::trunc(Setup.GetTimeShift()));
    if ((static_cast<long>(Setup.StepHour) + shift) % interval != 0) return;
    *w << "INFO: ";
    w->SetWidth(20);
    *w << "actual parameters" << " " << day << "." << month << "." << year << " " << hour << ". h "
       << "(time of meteo data)" << "[end-entry]";
}

void LanduseParameterGrids::UpdateMovingMean() {
    // The divisor grows from 1 to 7, so a short record is not diluted. On day 2, the sum of levels
    // 1 and 2 (the rest still 0) is divided by 2.
    MovingMeanDays = MovingMeanDays + 1 < 7 ? MovingMeanDays + 1 : 7;
    const double days = MovingMeanDays;
    ForEachRow(1, Setup.NRows, ValidCells(), [&](int r) {
        const int last = LastColumn(r);
        for (int c = FirstColumn(r); c <= last; ++c) {
            if (!InsideZone(r, c) || !Own(r, c)) continue;
            double* level = MovingMeanStack[r][c];
            // Levels shift from the top down, so the oldest day drops off level 7. Level 0, the
            // cold-day count, is not moved.
            for (int l = 7; l >= 2; --l) level[l] = level[l - 1];
            level[1] = TemperatureSum[r][c];
            double sum = 0;
            for (int l = 1; l <= 7; ++l) sum += level[l];
            MovingMean[r][c] = sum / days;
        }
    });
    Setup.WriteGridByCode(MovingMeanIndex, true, false);
}

void LanduseParameterGrids::UpdateDynamicPhenology(int dayOfYear, int layerCount) {
    if (!DynamicPhenology || !Table) return;
    std::vector<LanduseType>& table = *Table;
    // EndFirstSeasons runs for the whole table before any cell is advanced.
    EndFirstSeasons(table, dayOfYear);
    const int layers = layerCount < Layers ? layerCount : Layers;
    const double noData = Setup.NoData;
    ForEachRow(1, Setup.NRows, ValidCells(), [&](int r) {
        const int last = LastColumn(r);
        for (int c = FirstColumn(r); c <= last; ++c) {
            if (!InsideZone(r, c) || !Own(r, c)) continue;
            for (int k = 1; k <= layers; ++k) {
                const int position = Position(LayerCells[k][r][c]);
                if (position == 0) continue;
                const LanduseType& R = table[position];
                if (!IsDynamicMethod(R.Method)) continue;
                PhenologyCellWeather weather;
                weather.MeanTemperature = TemperatureSum[r][c];
                // Leaf fall and the cold-day count are kept per cell, not per layer. With several
                // dynamic layers, a later layer sees the values an earlier one wrote on the same
                // day.
                weather.MovingMeanTemperature = MovingMean[r][c];
                weather.StressFactor = PhenologyStressFactor(MeanTheta != nullptr, MeanTheta ? MeanTheta[r][c] : 0,
                                                             R.HReduDry);
                PhenologyCellState state;
                state.ForcingSum = At(ForcingSumGrid, k, r, c);
                state.StartDay = At(PhenoStartGrid, k, r, c);
                state.ChillingSum = At(ChillingSumGrid, k, r, c);
                state.ForcingThreshold = At(ForcingThresholdGrid, k, r, c);
                state.LeafFallDay = LeafFall[r][c];
                state.ColdDayCount = MovingMeanStack[r][c][0];
                // A layer without a sample-day stack passes no sample days.
                state.SampleDays = SampleDayStacks[k] ? SampleDayStacks[k][r][c] : nullptr;
                AdvancePhenologyDay(R, dayOfYear, LargestFixPoints, noData, weather, state);
                At(ForcingSumGrid, k, r, c) = state.ForcingSum;
                At(PhenoStartGrid, k, r, c) = state.StartDay;
                At(ChillingSumGrid, k, r, c) = state.ChillingSum;
                At(ForcingThresholdGrid, k, r, c) = state.ForcingThreshold;
                LeafFall[r][c] = state.LeafFallDay;
                MovingMeanStack[r][c][0] = state.ColdDayCount;
            }
        }
    });
}

// The caller picks the cells; here the cell's parameters are recomputed by the same mask bits and
// the same limits as at the start, except that the vegetation days are not touched.
void LanduseParameterGrids::DailyParametersOfCell(int k, int r, int c, long dayOfMonth, long monthOfYear,
                                                  long yearAD) {
    const double noData = Setup.NoData;
    double& rootDepth = At(RootDepthGrid, k, r, c);
    double& lai = At(LeafAreaIndexGrid, k, r, c);
    double& vcf = At(VegetationCoverageGrid, k, r, c);
    double& rsc = At(CanopyResistanceGrid, k, r, c);
    double& rsi = At(InterceptionResistanceGrid, k, r, c);
    double& z0 = At(RoughnessLengthGrid, k, r, c);
    const int position = Position(LayerCells[k][r][c]);
    if (position == 0) {
        if (k == 1) {
            Albedo[r][c] = noData;
            EvaporationResistance[r][c] = noData;
        }
        rootDepth = lai = vcf = rsi = rsc = z0 = noData;
        return;
    }

    const LanduseType& R = (*Table)[position];
    DiagnosticsWriter* log = Setup.Writer;
    // The parameters of the cell share its fix-point days.
    const LanduseType::FixPointDayScope keptDays;
    const int day = static_cast<int>(dayOfMonth), month = static_cast<int>(monthOfYear), year = static_cast<int>(yearAD);
    const int doy = R.DayOfYear(day, month, year);
    const double altitude = Elevation[r][c];
    const int mask = R.InternalParameterMask;
    if (k == 1) {
        if (mask & 1) Albedo[r][c] = R.GetAlbedoAtDate(log, day, month, year, k, altitude, r, c);
        if (mask & 2) EvaporationResistance[r][c] = R.GetRsEvaporationAtDate(log, day, month, year, k, altitude, r, c);
    }
    if (mask & 64) rootDepth = R.GetRootDepthAtJulDay(log, doy, k, r, c, altitude);
    if (mask & 16) lai = R.GetLAIAtJulDay(log, doy, k, r, c, altitude);
    if (mask & 32) vcf = R.GetVCFAtJulDay(log, doy, k, r, c, altitude);
    if (mask & 4) rsc = R.GetRscAtDate(log, day, month, year, k, altitude, r, c);
    if (mask & 8) rsi = R.GetRsInterceptionAtDate(log, day, month, year, k, altitude, r, c);
    if (mask & 128) z0 = R.GetZ0AtJulDay(log, doy, k, r, c, altitude);
    if (rootDepth < 0.01) rootDepth = 0.01;
    if (vcf < 0) vcf = 0;
    if (vcf > 1) vcf = 1;
    if (lai < 0) lai = 0;
    if (rsi < 0) rsi = 0;
    if (z0 <= 0) z0 = 0.01;
}

// After the parameters, the balance days are kept. On the reset day both days and the duration are
// cleared and then found again in the same call.
void LanduseParameterGrids::DailyValuesOfCell(int k, int r, int c, long dayOfMonth, long monthOfYear, long yearAD) {
    DailyParametersOfCell(k, r, c, dayOfMonth, monthOfYear, yearAD);
    const double noData = Setup.NoData;
    double& vegStart = At(VegetationStartGrid, k, r, c);
    double& vegStop = At(VegetationStopGrid, k, r, c);
    const int position = Position(LayerCells[k][r][c]);
    if (position == 0) {
        vegStart = vegStop = noData;
        return;
    }
    const LanduseType& R = (*Table)[position];
    DiagnosticsWriter* log = Setup.Writer;
    const int doy = R.DayOfYear(static_cast<int>(dayOfMonth), static_cast<int>(monthOfYear), static_cast<int>(yearAD));
    const double altitude = Elevation[r][c];
    if (doy == R.JDVegetationResetForBalance) {
        vegStart = -1;
        vegStop = -1;
        At(VegetationDurationGrid, k, r, c) = 0;
    }
    if (vegStart <= 0) vegStart = R.BalancePeriodDayAtJulDay(log, doy, k, r, c, altitude);
    // A stop day once found stays until the next reset.
    if (vegStop < 0) vegStop = R.BalanceStopDayAtJulDay(log, doy, k, r, c, altitude);
}

void LanduseParameterGrids::ResumeParameters(long hour, long day, long month, long year) {
    if (Layers < 1 || !Table) return;
    // The parameters change at the last step of a day (hour plus the
    // truncated time shift = 24); before it a day still runs on the values
    // of the day before.
    const long shift = static_cast<long>(std::trunc(Setup.GetTimeShift()));
    if (hour + shift <= 24) {
        // Earlier hours fall on the day before, and the date rolls back across months and years: 1
        // January of year Y becomes 31 December of Y - 1.
        if (--day < 1) {
            if (--month < 1) {
                month = 12;
                --year;
            }
            day = DaysInMonth(year, month);
        }
    }
    ForEachRow(1, Setup.NRows, ValidCells(), [&](int r) {
        const int last = LastColumn(r);
        for (int c = FirstColumn(r); c <= last; ++c) {
            if (!InsideZone(r, c) || !Own(r, c)) continue;
            for (int k = 1; k <= Layers; ++k) DailyParametersOfCell(k, r, c, day, month, year);
        }
    });
}

void LanduseParameterGrids::RaiseVegetationFlags() {
    if (!Table || Table->empty() || !Setup.GridTable) return;
    // The table-wide balance days come from record 0 and the step date set at the day end.
    const LanduseType& noLanduse = (*Table)[0];
    const int dayOfYear = noLanduse.DayOfYear(static_cast<int>(Setup.StepDay), static_cast<int>(Setup.StepMonth),
                                              static_cast<int>(Setup.StepYear));
    const bool reset = dayOfYear == noLanduse.JDVegetationResetForBalance;
    const bool output = dayOfYear == noLanduse.JDVegetationWriteForBalance;
    if (!reset && !output) return;
    // Each entry up to the first one that never held a name is flagged.
    for (int i = FirstGridIndex; i <= LastGridIndex; ++i) {
        MemoryGrid& entry = Setup.GridTable[i];
        if (!entry.EverUsed && entry.InternalName.empty()) break;  // never held a name: end of the table
        if (reset) entry.VegResetDue = 1;
        if (output) entry.VegOutputDue = 1;
    }
}

// Cells outside the zone are set to no-data. Each owned zone cell adds 1 to its duration per call
// while its start is 0 or more and its stop is not above 0.
void LanduseParameterGrids::CountVegetationDuration() {
    const double noData = Setup.NoData;
    ForEachRow(1, Setup.NRows, ValidCells(), [&](int r) {
        const int last = LastColumn(r);
        for (int c = FirstColumn(r); c <= last; ++c) {
            const bool inside = InsideZone(r, c);
            // Zone cells of another process are that process's business.
            if (inside && !Own(r, c)) continue;
            for (int k = 1; k <= Layers; ++k) {
                double& duration = At(VegetationDurationGrid, k, r, c);
                if (!inside) {
                    duration = noData;
                } else if (At(VegetationStartGrid, k, r, c) >= 0 && At(VegetationStopGrid, k, r, c) <= 0) {
                    duration += 1;
                }
            }
        }
    });
}
