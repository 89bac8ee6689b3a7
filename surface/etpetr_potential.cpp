// The step of potential evapotranspiration: sun geometry once per step, then
// every cell of the grid by the method of the settings.

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "framework/diagnostics_writer.h"
#include "framework/parallel_rows.h"
#include "framework/writecode.h"
#include "framework/zonalstatistic.h"
#include "parameters/multilayer_landuse.h"
#include "surface/etpetr.h"
#include "surface/etpetr_physics.h"

namespace {
// Used only for the seasonal term, as the cosine of day of year over 365 times this full turn.
constexpr double TwoPi = 2.0 * 3.14159265359;
}

// Does nothing when Method is 0. StepDay and StepMonth feed Hamon's factor and Haude's monthly
// table in ComputeRows. StepHour is shifted by Settings.TimeShift for the sun geometry and set
// back to the plain hour before the statistics close.
void verdunstungsmodellklasse::PotentialEvapotranspiration(int64_t hour, int64_t day, int64_t month, int64_t year) {
    if (Method == 0) return;
    StepDay = day;
    StepMonth = month;
    StepYear = year;
    StepHour = static_cast<int64_t>(static_cast<double>(hour) + Settings.TimeShift);

    const int64_t shifted = static_cast<int64_t>(TimeShiftHours) + hour;
    // The log entry is written every step when LogInterval is 1 or less, otherwise only when the
    // shifted hour is a multiple of it.
    if (Writer && (LogInterval <= 1 || shifted % LogInterval == 0)) {
        Writer->SetWidth(20);
        *Writer << "pot. evaptranspir." << " " << day << "." << month << "." << year << " " << hour << ". h "
                << "(time of meteo data)" << "[end-entry]";
    }
    const int d = static_cast<int>(day), m = static_cast<int>(month);
    // Day of year: the day plus the lengths of the earlier months. For example, 5 March with 31
    // and 28 days gives 64.
    int doy = d;
    for (int i = 1; i < m && i <= 12; ++i) doy += DaysPerMonth[i];

    // Every statistic restarts here and is closed after the grid pass, so each holds exactly this
    // step's cells.
    for (int k = 0; k <= LayerCount; ++k) {
        PotTranspirationStats[k]->ResetStep();
        PotInterceptionStats[k]->ResetStep();
    }
    PotEvaporationStats->ResetStep();
    RadiationStats->ResetStep();
    CloudinessStats->ResetStep();

    SunshineFraction();
    // beta is the sunlit share of the step, read after SunshineFraction has run. It splits each
    // Penman-Monteith cell into a night part (1 - beta) and a day part (beta), and it scales the
    // radiation cap.
    const double beta = SunlitFraction;
    // Hamon and Haude use no radiation, so the night flag is forced and ComputeRows takes its
    // night branch. With the night flag set, or with both radiation and sunshine given, no
    // clear-sky radiation is needed, so no sub-steps are built.
    if (EtpMethod == 2 || EtpMethod == 4) {
        NightFlag = 1;
        SubStepCount = 0;
    } else if (NightFlag || (Radiation && Sunshine)) {
        SubStepCount = 0;
    } else {
        // g is the bright hours of the step. A 1440-minute step with beta 0.6 gives g = 14.4, so
        // 15 sub-steps of 0.96 h. The 0.001 keeps a g a hair above a whole number, such as 3.0005,
        // at 3 sub-steps.
        const double g = TimeInterval / 60 * beta;
        // The table holds 24 sub-steps; longer steps share them out.
        SubStepCount = std::clamp(static_cast<int>(std::ceil(g - 0.001)), 1, 24);
        SubStepHours = g / SubStepCount;
        // The step runs back one interval from the shifted hour, and its bright part begins
        // DarkHoursBeforeSunrise later. Each sub-step takes the sun at its midpoint, start + (i -
        // 0.5) sub-step hours.
        const double start = static_cast<double>(StepHour) + TimeShiftHours - TimeInterval / 60 +
                             DarkHoursBeforeSunrise;
        for (int i = 1; i <= SubStepCount; ++i) {
            double azimuth = 0, elevation = 0;
            SunAzimuth(d, m, &azimuth, &elevation, Latitude, Longitude, start + (i - 0.5) * SubStepHours);
            // cos(pi/2 - elevation) is the sine of the elevation. CosZenith is filled from index
            // 1, which is why ComputeRows passes CosZenith + 1.
            CosZenith[i] = std::cos(0.5 * Pi - elevation);
        }
    }
    Tau = etpetr::Transmissivity(T0, T1, d, m);

    // For steps under 12 hours, SsdTemp sums each cell's sunshine over a run of bright steps (beta
    // > 0.05). It is zeroed when a run begins, and after the run it becomes the mean, which the
    // night branch of ComputeRows uses as sunshine. Three bright steps with s = 0.2, 0.4 and 0.6
    // leave 0.4. The sum is added in ComputeRows, after this block, so the first bright step
    // counts too.
    if (TimeInterval < 720) {
        const bool bright = beta > 0.05;
        if (bright && !BrightPartBegun) {
            for (int32_t i = 1; i <= NRows; ++i)
                for (int32_t j = 1; j <= NCols; ++j)
                    if (ActiveCell(i, j)) SsdTemp[i][j] = 0;
            BrightPartBegun = true;
            BrightSteps = 1;
        } else if (bright) {
            ++BrightSteps;
        } else if (BrightPartBegun) {
            for (int32_t i = 1; i <= NRows; ++i)
                for (int32_t j = 1; j <= NCols; ++j)
                    if (ActiveCell(i, j)) SsdTemp[i][j] = BrightSteps < 1 ? 0.5 : SsdTemp[i][j] / BrightSteps;
            BrightPartBegun = false;
        }
    }
    // Only daily Penman-Monteith steps need these. ComputeRows uses them to share the day's
    // amplitude between day and night temperatures. The clamp keeps the month index within the
    // table.
    if (EtpMethod == 1 && TimeInterval > 720) {
        DayAmplitude = etpetr::TemperatureAmplitudeOfDay(AmplitudeTable, d, m, DaysPerMonth[std::clamp(m, 1, 12)]);
        SeasonalTerm = AnnualVariability * std::cos(doy / 365.0 * TwoPi);
    }

    // One region: every row is computed, then unit cells take their master's
    // values (a master may lie in a later row) and each row gathers its zone
    // sums, which the statistics fold in row order.
    // The write codes' sums of the potentials go with the rows' statistics.
    std::vector<int> indices;
    // Write-code indices in the order the grids are summed: each layer's transpiration and
    // interception, then soil evaporation.
    for (int k = 0; k <= LayerCount; ++k) {
        indices.push_back(PotTranspirationIndex[k]);
        indices.push_back(PotInterceptionIndex[k]);
    }
    indices.push_back(PotEvaporationIndex);
    GridWriteCodes writeCodes(*this, indices.data(), static_cast<int>(indices.size()), true, false);
#pragma omp parallel if (WorthThreads(static_cast<int64_t>(NRows) * NCols))
    {
#pragma omp for schedule(static, 1)
        // This loop has no nowait, so every row is finished before any row gathers. A unit cell
        // may copy a master from a later row, and that copy must see the master's final values.
        for (int32_t i = 1; i <= NRows; ++i) ComputeRows(i);
#pragma omp for schedule(static, 1) nowait
        for (int32_t i = 1; i <= NRows; ++i) {
            GatherRowStatistics(i);
            writeCodes.Row(i);
        }
    }

    // Restores the unshifted hour so the statistics close under the time of the meteorological
    // data.
    StepHour = hour;
    for (int k = 0; k <= LayerCount; ++k) {
        PotTranspirationStats[k]->CloseStep(year, month, day, hour);
        PotInterceptionStats[k]->CloseStep(year, month, day, hour);
    }
    PotEvaporationStats->CloseStep(year, month, day, hour);
    writeCodes.Finish();
    RadiationStats->CloseStep(year, month, day, hour);
    CloudinessStats->CloseStep(year, month, day, hour);
}

// Unit cells take their master's values first; then neighbouring active
// cells of one zone go to the statistics as a run, the same sums in the same
// order as cell by cell.
void verdunstungsmodellklasse::GatherRowStatistics(int32_t i) {
    // Runs only after ComputeRows has finished every row, so the master values copied here are
    // final. Copying them before the sums makes unit cells count with their master's values.
    if (MasterGrid) {
        for (int32_t j = 1; j <= NCols; ++j)
            if (ActiveCell(i, j) && CopiesMaster(i, j)) CopyPotentialsFromMaster(i, j);
    }
    // A layer's values with its cells without land use as 0, kept per thread.
    thread_local std::vector<double> layerValues;
    // The buffer is indexed by column from 1 to NCols and only ever grows. It is refilled for each
    // run before use.
    if (layerValues.size() < static_cast<size_t>(NCols) + 1) layerValues.resize(static_cast<size_t>(NCols) + 1);
    double* values = layerValues.data();
    ForEachZoneRun(i, [&](int row, int col) { return ActiveCell(row, col); }, [&](int zone, int j, int last) {
        // Only Penman-Monteith fills layers 1 and above on their own. A cell whose layer land use
        // is NoData counts as 0, not as its grid value. A layer without a land-use grid is summed
        // as it stands.
        if (EtpMethod == 1) {
            for (int k = 1; k <= LayerCount; ++k) {
                const double* landuse = Landuse[k] ? Landuse[k][i] : nullptr;
                for (int32_t c = j; c <= last; ++c)
                    values[c] = landuse && landuse[c] == NoData ? 0 : PotTranspiration[k][i][c];
                PotTranspirationStats[k]->AddRunToRow(i, zone, values, j, last, 1);
                for (int32_t c = j; c <= last; ++c)
                    values[c] = landuse && landuse[c] == NoData ? 0 : PotInterception[k][i][c];
                PotInterceptionStats[k]->AddRunToRow(i, zone, values, j, last, 1);
            }
        }
        // Layer 0, the soil evaporation, the radiation and the cloudiness are summed straight from
        // their grid rows, with no masking.
        PotTranspirationStats[0]->AddRunToRow(i, zone, PotTranspiration[0][i], j, last, 1);
        PotInterceptionStats[0]->AddRunToRow(i, zone, PotInterception[0][i], j, last, 1);
        PotEvaporationStats->AddRunToRow(i, zone, PotEvaporation[i], j, last, 1);
        RadiationStats->AddRunToRow(i, zone, CorrectedGlobalRadiation[i], j, last, 1);
        CloudinessStats->AddRunToRow(i, zone, Cloudiness[i], j, last, 1);
    });
}

void verdunstungsmodellklasse::ComputeRows(int32_t i) {
    const double beta = SunlitFraction;
    const double* a = RadiationPoly;
    // Neighbouring cells of one land use mostly share a layer's leaf area,
    // cover and roughness: each layer keeps its last terms along the row.
    thread_local std::vector<etpetr::LayerTerms> layerTerms;
    // The kept terms restart at each row, so a thread never carries terms over from a row it
    // handled earlier.
    layerTerms.assign(static_cast<size_t>(LayerCount) + 1, {});
    for (int32_t j = 1; j <= NCols; ++j) {
        // Inactive cells, and cells whose master is NoData, get NoData in every layer and skip all
        // other grids.
        if (!ActiveCell(i, j) || (MasterGrid && MasterGrid[i][j] == NoData)) {
            for (int k = 0; k <= LayerCount; ++k) PotTranspiration[k][i][j] = PotInterception[k][i][j] = NoData;
            continue;
        }
        const double t = Temperature[i][j];
        double s = 0, b = 0, sw = 0, r = 0;
        // The air pressure at the cell's temperature, once it is worked out.
        std::optional<double> pressure;
        // At night there is no radiation: sunshine comes from the mean of the last bright run, and
        // cloudiness is fixed at 0.5.
        if (NightFlag) {
            s = SsdTemp[i][j];
            Cloudiness[i][j] = 0.5;
            CorrectedGlobalRadiation[i][j] = 0;
        } else {
            double clearSky = 0;
            // Clear-sky radiation is worked out only when it is needed and there are sub-steps,
            // with the sun tested at the middle sub-step, index SubStepCount / 2 + 1. For example,
            // 15 sub-steps test index 8.
            if (!(Radiation && Sunshine) && SubStepCount > 0 && CosZenith[SubStepCount / 2 + 1] > 0.017) {
                const double p = AirPressure ? AirPressure[i][j] : etpetr::AirPressureFromElevation(Elevation[i][j], t);
                pressure = p;
                clearSky = etpetr::ClearSkyRadiation(SubStepCount, SubStepHours, Tau, p, CosZenith + 1);
            }
            // With measured sunshine, B comes from the radiation polynomial. Otherwise, with
            // radiation and clear-sky radiation, B is their ratio and s follows from the sunshine
            // polynomial. With neither, s and B stay 0.
            if (Sunshine) {
                s = Sunshine[i][j];
                b = etpetr::Cubic(a, s);
            } else if (clearSky > 0 && Radiation) {
                b = etpetr::RelativeRadiation(Radiation[i][j], clearSky);
                s = etpetr::SunshineFromRelativeRadiation(SunshinePoly, SunshineThreshold, b);
            }
            const double chi = CorrectedRadiation ? CorrectedRadiation[i][j] : 1;
            if (Radiation) {
                r = Radiation[i][j];
                if (CorrectedRadiation) {
                    // Scales the measured radiation by its sunshine-dependent share. With a0 =
                    // 0.25, s = 0.4 and chi = 1.1 the factor is 1.03. The result is written back
                    // into the radiation grid.
                    r = (1 + (1 - a[0]) * s * (chi - 1)) * r;
                    Radiation[i][j] = r;
                }
            } else if (CorrectedRadiation) {
                r = (a[0] + (a[1] * s + a[2] * s * s + a[3] * s * s * s) * chi) * clearSky;
            } else {
                r = clearSky * b;
            }
            // Adds to the run sum that the bright/dark bookkeeping in the step turns into a mean.
            SsdTemp[i][j] += s;
            // Caps radiation at 1260 Wh/m2 per bright hour. A 60-minute step with beta 0.5 allows
            // at most 630.
            r = std::min(r, 1260 * TimeInterval / 60 * beta);
            CorrectedGlobalRadiation[i][j] = r;
            sw = (1 - (LakeCell(i, j) ? OpenWaterAlbedo : Albedo[i][j])) * r;
            Cloudiness[i][j] = etpetr::Cloudiness(b);
        }
        // Reset before each method. Penman-Monteith adds to PotEvaporation layer by layer, so it
        // has to start at 0.
        PotEvaporation[i][j] = 0;
        RealEvaporation[i][j] = 0;
        SnowEvaporationGrid[i][j] = 0;

        double etp = 0;
        switch (EtpMethod) {
            case 1:
                // On daily steps the day temperature rises, and the night temperature falls, by
                // shares of the amplitude. The amplitude is damped by exp(-z/H) and scaled by B.
                // When the scale height is not positive the decay is 0 and both temperatures stay
                // as they are.
                if (TimeInterval > 720 && !NightFlag) {
                    const double decay = AmplitudeScaleHeight > 0 ? std::exp(-Elevation[i][j] / AmplitudeScaleHeight) : 0;
                    const double f = decay * b * DayAmplitude;
                    Temperature[i][j] = t + (DayFraction + SeasonalTerm) * f;
                    NightTemperature[i][j] -= (NightFraction - SeasonalTerm) * f;
                    // The kept pressure belongs to the old temperature, so PenmanMonteithCell
                    // works it out again from the new one.
                    pressure.reset();  // of the temperature before
                }
                PenmanMonteithCell(i, j, s, sw, beta, pressure, layerTerms.data());
                // Skips the common tail: Penman-Monteith fills its own layers.
                continue;
            case 2: {
                const int m = static_cast<int>(StepMonth), d = static_cast<int>(StepDay);
                const double pec = etpetr::HamonMonthlyFactor(PecTable, d, m, DaysPerMonth[m]);
                etp = etpetr::HamonEtp(pec, beta, t);
                break;
            }
            case 3:
                etp = etpetr::WendlingEtp(r, LakeCell(i, j) ? OpenWaterAlbedo : Albedo[i][j], CoastFactor, t);
                break;
            case 4: {
                const double es = etpetr::HaudeSaturationVapourPressure(t);
                const double deficit = Humidity ? etpetr::HaudeDeficitFromHumidity(Humidity[i][j])
                                                : etpetr::HaudeDeficitFromVapourPressure(VapourPressure[i][j], es);
                etp = etpetr::HaudeEtp(es, FhTable[StepMonth], deficit);
                break;
            }
            // Any other method keeps the potential already in layer 0.
            default:
                etp = PotTranspiration[0][i][j];
        }
        // Single-layer methods put the clipped potential into the transpiration and interception
        // of layers 0 and 1 alike.
        etp = std::max(0.0, etp);
        PotTranspiration[0][i][j] = PotInterception[0][i][j] = etp;
        RealTranspiration[0][i][j] = RealTranspiration[1][i][j] = 0;
        PotTranspiration[1][i][j] = PotTranspiration[0][i][j];
        PotInterception[1][i][j] = PotInterception[0][i][j];
    }
}

void verdunstungsmodellklasse::PenmanMonteithCell(int32_t i, int32_t j, double sunshine, double shortwave,
                                                  double beta, std::optional<double> airPressure,
                                                  etpetr::LayerTerms* layerTerms) {
    const int layers = LayerCount;
    // Layer 0 gathers the sums of the layers. PotEvaporation was zeroed in ComputeRows and gathers
    // the soil evaporation.
    PotTranspiration[0][i][j] = PotInterception[0][i][j] = RealTranspiration[0][i][j] = 0;
    // The resistance and the per-part radiation rests run from the top layer down through this
    // cell only.
    double topResistance = 0, leftNight = 0, leftDay = 0, leafAbove = 0;

    // The set-up has renumbered "landuse" to positions in the multilayer
    // table, so the cell value is the entry itself.
    double extinction = 0.3, leafScale = 10;
    // Outside the multilayer table's positions, and for a single layer, the defaults 0.3 and 10
    // stay.
    if (layers > 1 && Landuse[0]) {
        const double position = ZoneCodeOf(Landuse[0][i][j]);
        if (position >= 1 && position <= Settings.MultilayerLanduseCount) {
            const MultilayerLanduseType& entry = Settings.MultilayerLanduseTable[static_cast<int>(position)];
            extinction = entry.k_extinct;
            leafScale = entry.LAI_scale;
        }
    }
    // The pressure is taken from the first source available: the value kept by ComputeRows, then
    // the pressure grid, then elevation at the cell's temperature.
    const double pressure = airPressure             ? *airPressure
                            : AirPressure ? AirPressure[i][j]
                                          : etpetr::AirPressureFromElevation(Elevation[i][j], Temperature[i][j]);
    etpetr::PenmanMonteithLayer in;
    in.netRadiationInput = NetRadiation;
    in.intervalMinutes = TimeInterval;
    in.sigmaDt = SigmaDt;
    in.airPressure = pressure;
    in.windSpeed = WindSpeed[i][j];
    in.soilResistance = SoilResistance[i][j];
    in.extinction = extinction;
    in.leafAreaScale = leafScale;
    in.netRadiation = NetRadiation ? Radiation[i][j] : 0;
    in.shortwave = shortwave;
    in.sunshine = sunshine;
    in.a0 = RadiationPoly[0];

    // The pressures of the air of a part, the same for every layer of the
    // cell: worked out for the first layer that needs them.
    struct PartAir {
        bool ready = false;
        double saturation = 0, vapour = 0, deltaOverGamma = 0;
    } nightAir, dayAir;
    for (int k = 1; k <= layers; ++k) {
        // A layer without land use gets zero potentials and is passed to no kernel.
        if (Landuse[k] && Landuse[k][i][j] == NoData) {
            PotTranspiration[k][i][j] = PotInterception[k][i][j] = 0;
            continue;
        }
        // A layer above without leaves (nodata) adds no leaf area.
        if (k >= 2) leafAbove += std::max(0.0, LeafArea[k - 1][i][j]);
        in.topLayer = k == 1;
        // Short-circuiting keeps the last layer from reading LeafArea[k + 1].
        in.lowestLayer = layers == 1 || k == layers || LeafArea[k + 1][i][j] == NoData;
        // Only the lowest layer of a lake cell counts as open water, and only it takes the
        // open-water roughness.
        in.openWater = in.lowestLayer && LakeCell(i, j);
        in.coverage = Coverage[k][i][j];
        in.leafAreaIndex = LeafArea[k][i][j];
        in.canopyResistance = CanopyResistance[k][i][j];
        in.interceptionResistance = InterceptResistance[k][i][j];
        in.roughnessLength = in.openWater ? OpenWaterRoughness : Roughness[k][i][j];
        in.leafAreaAbove = leafAbove;

        etpetr::PenmanMonteithResult night, dayPart;
        auto part = [&](bool isDay, double temperature, double fraction, double& left, PartAir& air) {
            in.dayPart = isDay;
            in.temperature = temperature;
            in.partFraction = fraction;
            if (!air.ready) {
                air.saturation = etpetr::SaturationVapourPressure(temperature);
                air.vapour = VapourPressure ? VapourPressure[i][j]
                                            : std::clamp(Humidity[i][j], 0.0, 1.0) * air.saturation;
                air.deltaOverGamma = etpetr::DeltaOverGamma(temperature, pressure);
                air.ready = true;
            }
            in.saturationPressure = air.saturation;
            in.vapourPressure = air.vapour;
            return etpetr::PenmanMonteith(in, air.deltaOverGamma, topResistance, left, layerTerms[k]);
        };
        // A part with a share below 0.01 is skipped and adds zeros. For example, beta = 0.995
        // evaluates only the day part.
        if (1 - beta >= 0.01) night = part(false, NightTemperature[i][j], 1 - beta, leftNight, nightAir);
        if (beta >= 0.01) dayPart = part(true, Temperature[i][j], beta, leftDay, dayAir);

        // Transpiration and interception are clipped at 0 per layer; soil evaporation is added
        // unclipped.
        PotTranspiration[k][i][j] = std::max(0.0, night.transpiration + dayPart.transpiration);
        PotInterception[k][i][j] = std::max(0.0, night.interception + dayPart.interception);
        PotEvaporation[i][j] += night.soilEvaporation + dayPart.soilEvaporation;
        RealTranspiration[k][i][j] = 0;
        PotTranspiration[0][i][j] += PotTranspiration[k][i][j];
        PotInterception[0][i][j] += PotInterception[k][i][j];
    }
    // Layer 0 transpiration also takes the soil evaporation; layer 0 interception does not.
    PotTranspiration[0][i][j] += PotEvaporation[i][j];
}
