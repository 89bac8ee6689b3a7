/*
 * Corrects radiation, and optionally temperature, for slope, aspect and terrain shadow.
 * Construction reads the control section and allocates the output grids into the shared grid
 * table. Every time step copies temperature into a separate night grid when one exists. Every
 * StepsPerComputation-th step is split into Splittings sub-steps. Each sub-step places the sun
 * serially in member fields (angles, BeamEnergy, HorizontalSum); the parallel row passes then read
 * those fields to shade cells and add slope radiation. At the last sub-step each cell's sum
 * becomes a ratio to the horizontal sum. ReleaseOwnGrids frees what CreateGrid allocated.
 */
#include "forcing/expokorr.h"

#include <cmath>
#include <cstdio>

#include "forcing/expokorr_physics.h"
#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"
#include "framework/handover_grids.h"
#include "framework/parallel_rows.h"

// status ends at 0 on success. An int thrown during construction becomes the status, and any other
// exception becomes 103. On failure the control file is closed if it is still open.
expokorrklasse::expokorrklasse(int* status, DiagnosticsWriter* writer, StatisticsTableEntry* statisticsTable,
                               int statisticsTableSize, const std::string& sectionName, const ModelSettings& settings,
                               MemoryGrid* gridTable)
    : teilmodellklasse(writer, sectionName, settings, gridTable, 1),
      StatisticsTable(statisticsTable),
      StatisticsTableSize(statisticsTableSize) {
    *status = 0;
    try {
        Construct();
    } catch (int code) {
        *status = code;
    } catch (...) {
        *status = 103;
    }
    // ReadSection closes the file on its normal path, so the file is open here only after an
    // earlier failure.
    if (*status != 0 && ControlFile) {
        std::fclose(ControlFile);
        ControlFile = nullptr;
    }
}

// ReleaseOwnGrids zeroes each index it frees, so a release after DeleteModule frees nothing twice.
expokorrklasse::~expokorrklasse() { ReleaseOwnGrids(); }

// With Method 0, only the regions and temperature grids are looked up, though a night grid may
// still be created. ReadSection must come before the CreateGrid calls, because it supplies their
// file names, write codes and shadow row range.
void expokorrklasse::Construct() {
    Regions = OptionalGrid("MPIRegions");
    if (Method != 0) {
        if (Writer) {
            *Writer << "file "
                    << "expokorr"
                    << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
        }
        ReadSection();
        Elevation = RequiredGrid("[elevation_model]");
        Aspect = RequiredGrid("slope_aspect");
        Slope = RequiredGrid("slope_angle");
        // If either response-unit grid exists, both are required; the master grid then limits
        // which cells are valid.
        if (FindGrid("HydrologicResponseUnits") > 0 || FindGrid("MasterHydrologicResponseUnits") > 0) {
            RequiredGrid("HydrologicResponseUnits");
            MasterGrid = RequiredGrid("MasterHydrologicResponseUnits");
        }
        Sunshine = OptionalGrid("sunshine_duration");
    }
    Temperature = OptionalGrid("temperature");
    if (!Temperature) Temperature = OptionalGrid("temperature_14");

    if (Method != 0) {
        CorrectedRadiation = CreateGrid(RatioIndex, RatioFileName, "radiation_correction", RatioWriteCode, 1, NRows);
        ShadowGrid = CreateGrid(ShadowIndex, ShadowFileName, "Shadow", ShadowWriteCode, ShadowFirstRow, ShadowLastRow);
        SlopeRadiationSum = CreateGrid(SlopeRadiationIndex, "Ieff_max", handover::SlopeRadiationMax, 0, 1, NRows);
        if (TemperatureCorrected() && Temperature) {
            CorrectedTemperatureGrid = CreateGrid(TemperatureIndex, TemperatureFileName, handover::CorrectedTemperature,
                                                  TemperatureWriteCode, 1, NRows);
        }
        // Starting at StepsPerComputation makes the first RunTimeStep compute at once.
        StepCounter = StepsPerComputation;
    }
    // TimeInterval is in minutes (RunTimeStep divides it by 60), so only steps longer than 12
    // hours get a night grid of their own. Otherwise NightTemperature is just Temperature.
    NightTemperature = Temperature;
    if (TimeInterval > 720 && Temperature) {
        NightTemperature = CreateGrid(NightIndex, "$$temperature_night$$", handover::NightTemperature, 0, 1, NRows);
    }
}

// The values are read in this fixed order, which must match the order in the control file.
void expokorrklasse::ReadSection() {
    const std::string section = "[" + ModuleName + "]";
    FILE* f = ControlFile;
    ReadValue(f, "%d", &CorrectionMethod, "methode of correction for " + section, &LineBuffer);
    ReadValue(f, "%s", &TemperatureFileName, "name of the TKORR-Grid for" + section, &LineBuffer);
    ReadValue(f, "%d", &TemperatureWriteCode, "Writegrid EXKORR for " + section, &LineBuffer);
    ReadValue(f, "%lf", &TemperatureScaling, "scaling factor for Tkorr for " + section, &LineBuffer);
    ReadValue(f, "%s", &RatioFileName, "name of the EXKORR-Grids for" + section, &LineBuffer);
    ReadValue(f, "%d", &RatioWriteCode, "Writegrid EXKORR for " + section, &LineBuffer);
    ReadValue(f, "%s", &ShadowFileName, "name of the SHAPE-Grid for" + section, &LineBuffer);
    ReadValue(f, "%d", &ShadowWriteCode, "Writegrid SHAPE for " + section, &LineBuffer);
    ReadValue(f, "%d", &StepsPerComputation, "number if timesteps for " + section, &LineBuffer);
    ReadValue(f, "%d", &Splittings, "number of splittings for " + section, &LineBuffer);
    // Without a sub-step there is nothing to divide the step into.
    if (Splittings < 1) ControlFileError("number of splittings for " + section, ModuleName);
    // A method outside 1..4 is replaced by 2 without any message.
    if (CorrectionMethod < 1 || CorrectionMethod > 4) CorrectionMethod = 2;
    ShadowFirstRow = 1;
    ShadowLastRow = NRows;

    // The file is closed even on success; a failed close throws 11.
    const int closed = std::fclose(ControlFile);
    ControlFile = nullptr;
    if (closed != 0) {
        if (Writer) *Writer << "FATAL: error closing control file " << ControlFilePath << "[end-entry]";
        throw 11;
    }
}

// Throws 12 when the free entry lies outside [FirstGridIndex, LastGridIndex]. Rows
// firstRow..lastRow start at 0 in valid cells and NoData elsewhere. index is set before the grid
// is stored.
double** expokorrklasse::CreateGrid(int& index, const std::string& fileName, const std::string& name, int writeCode,
                                    int32_t firstRow, int32_t lastRow) {
    const int entry = FindFreeGridEntry(GridTable);
    if (entry < FirstGridIndex || entry > LastGridIndex) {
        if (Writer) *Writer << "FATAL: no free grid left" << 1000 << "[end-entry]";
        throw 12;
    }
    double** grid = matrix(firstRow, lastRow, 1, NCols, NRows);
    for (int32_t i = firstRow; i <= lastRow; ++i) {
        for (int32_t j = 1; j <= NCols; ++j) grid[i][j] = ValidCell(i, j) ? 0 : NoData;
    }
    index = entry;
    StoreGrid(entry, fileName, grid, nullptr, 1, name, writeCode, firstRow, lastRow);
    return grid;
}

// A cell counts only if it is inside the zones, inside this process's region when regions exist,
// and not NoData in the master grid.
bool expokorrklasse::ValidCell(int32_t row, int32_t col) const {
    if (ZoneGrid[row][col] == NoData) return false;
    if (Regions && Regions[row][col] != ProcessNumber) return false;
    if (MasterGrid && MasterGrid[row][col] == NoData) return false;
    return true;
}

// Callers get the ratio grid only for Method 1, and null otherwise.
double** expokorrklasse::GetCorrectedRadiationGrid() { return Method == 1 ? CorrectedRadiation : nullptr; }

void expokorrklasse::RunTimeStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
    // The copy runs before the early returns below, so the night grid follows the temperature on
    // every step, including skipped ones and those with Method 0.
    if (NightIndex > 0) {
#pragma omp parallel for schedule(static, 1) if (WorthThreadsForLightPass(static_cast<int64_t>(NRows) * NCols))
        for (int32_t i = 1; i <= NRows; ++i) {
            for (int32_t j = 1; j <= NCols; ++j) {
                if (ValidCell(i, j)) NightTemperature[i][j] = Temperature[i][j];
            }
        }
    }
    if (Method == 0) return;
    // With StepsPerComputation = 3, step 1 computes and sets the counter to 1. Steps 2 and 3 only
    // count up to 3, and step 4 computes again.
    if (StepCounter < StepsPerComputation) {
        ++StepCounter;
        return;
    }
    StepCounter = 1;

    teilmodellklasse::RunTimeStep(hour, day, month, year);
    // The horizontal sum is reset for each computed step and grows over its sub-steps.
    HorizontalSum = 0;
    const int d = static_cast<int>(day), m = static_cast<int>(month);
    double sunrise = 0, sunset = 0;
    SunriseSunset(d, m, &sunrise, &sunset, Latitude, Longitude);
    // Wraps the times into 0..24: a sunrise of -1.5 becomes 22.5 and 25 becomes 1, for any input
    // above -24.
    SunriseHour = std::fmod(24 + sunrise, 24);
    SunsetHour = std::fmod(24 + sunset, 24);

    // Exactly s sub-steps of length L cover the step that ends at T.
    const double stepHours = TimeInterval / 60;
    // For example, TimeInterval = 60 and Splittings = 4 give 0.25-hour sub-steps. Sub-step k then
    // starts at end - 1 + (k - 1) * 0.25, so k = 1 covers end - 1 to end - 0.75.
    const double length = stepHours / Splittings;
    const double end = static_cast<double>(hour) + TimeShiftHours + Settings.TimeShift;
    // Shadows are marched only by process 0, without a master grid and with shadows enabled;
    // SubStep also skips them at night.
    const bool march = ShadowsComputed() && !MasterGrid && ProcessNumber == 0;
    for (int k = 1; k <= Splittings; ++k) {
        const double a = end - stepHours + (k - 1) * length;
        const expokorr::SubStepSun sun = expokorr::SunOfSubStep(a, a + length, sunrise, sunset);
        DarkHoursBeforeSunrise = sun.BeforeSunrise;
        DarkHoursAfterSunset = sun.AfterSunset;
        DarkFraction = sun.DarkFraction;
        SunlitFraction = sun.SunFraction;
        Night = sun.Night;
        NightFlag = Night ? 1 : 0;
        double cosZenith = 1;
        if (Night) {
            SunAzimuthAngle = 0;
            // At night the elevation and zenith angles keep their last values. A zero beam stops
            // them from being used for radiation, since AccumulateSlopeRadiationRow returns early.
            BeamEnergy = 0;
        } else {
            SunAzimuth(d, m, &SunAzimuthAngle, &SunElevationAngle, Latitude, Longitude, sun.SunTime);
            SunZenithAngle = 0.5 * Pi - SunElevationAngle;
            BeamEnergy = expokorr::BeamEnergy(length, SunlitFraction, SunElevationAngle);
            cosZenith = BeamEnergy > 0 ? std::cos(SunZenithAngle) : 1;
        }
        // The sum is updated before SubStep, so at the last sub-step FinishCorrectionRow receives
        // the total over all sub-steps.
        HorizontalSum += BeamEnergy * (BeamEnergy > 0 ? cosZenith : 0);
        SubStep(k == 1, k == Splittings, march && !Night, cosZenith);
        WriteGridByCode(ShadowIndex, true, k < Splittings);
    }

    // The ratio and temperature grids are written once per computed step; the shadow grid is
    // written after every sub-step.
    WriteGridByCode(RatioIndex, true, false);
    if (TemperatureIndex > 0) WriteGridByCode(TemperatureIndex, true, false);
}

void expokorrklasse::SubStep(bool first, bool last, bool shade, double cosZenith) {
    // If Lay returns false, no rays are marched and ShadeRow only resets cells.
    if (shade) shade = Shadows.Lay(NRows, NCols, CellSize, SunAzimuthAngle, SunElevationAngle);
    const int32_t rays = shade ? Shadows.Count() : 0;
    const double horizontal = HorizontalSum;
#pragma omp parallel if (WorthThreads(static_cast<int64_t>(NRows) * NCols))
    {
        // The rays overlap; the march keeps in every cell the mark of the
        // latest ray, whichever thread marched it (see ShadowMarch).
#pragma omp for schedule(dynamic, 16)
        for (int32_t i = 0; i < rays; ++i) Shadows.MarchRay(i, Elevation, ZoneGrid, NoData);
#pragma omp for schedule(static, 1)
        // The implicit barrier after the ray loop ensures every shadow mark is set before any row
        // reads it.
        for (int32_t i = 1; i <= NRows; ++i) {
            if (first) ClearStepRow(i);
            ShadeRow(i, shade);
            AccumulateSlopeRadiationRow(i, cosZenith);
            if (last) FinishCorrectionRow(i, horizontal);
        }
    }
}

// Seeds the corrected temperature from the temperature and zeroes both radiation sums, in valid
// cells only.
void expokorrklasse::ClearStepRow(int32_t i) {
    for (int32_t j = 1; j <= NCols; ++j) {
        if (!ValidCell(i, j)) continue;
        if (CorrectedTemperatureGrid) CorrectedTemperatureGrid[i][j] = Temperature[i][j];
        CorrectedRadiation[i][j] = 0;
        SlopeRadiationSum[i][j] = 0;
    }
}

// Rows outside the shadow range are left alone. Cells are reset to 0 each sub-step, and only marks
// of 0 or more overwrite that.
void expokorrklasse::ShadeRow(int32_t i, bool shade) {
    if (i < ShadowFirstRow || i > ShadowLastRow) return;
    // With terrain shadows every region's cells take part in the march.
    const bool anyRegion = ShadowsComputed() && ProcessNumber == 0;
    for (int32_t j = 1; j <= NCols; ++j) {
        if (ZoneGrid[i][j] != NoData && (anyRegion || !Regions || Regions[i][j] == ProcessNumber) &&
            (!MasterGrid || MasterGrid[i][j] != NoData))
            ShadowGrid[i][j] = 0;
        if (!shade) continue;
        const int mark = Shadows.Mark(i, j);
        if (mark >= 0) ShadowGrid[i][j] = mark;
    }
}

void expokorrklasse::AccumulateSlopeRadiationRow(int32_t i, double cosZenith) {
    if (!(BeamEnergy > 0)) return;  // night or a sun too low: nothing reaches any cell
    const double toRadians = Pi / 180;
    const double azimuth = SunAzimuthAngle, beam = BeamEnergy;
    // The sun's zenith is the same for every cell of the sub-step.
    const solar::ZenithTerms sun = solar::ZenithTermsOf(SunZenithAngle);
    for (int32_t j = 1; j <= NCols; ++j) {
        if (!ValidCell(i, j)) continue;
        // Any shadow value of 0.5 or more counts as shadowed.
        const bool shadowed = !(ShadowGrid[i][j] < 0.5);
        // A cell without slope or aspect counts as flat.
        const bool flat = Slope[i][j] == NoData || Aspect[i][j] == NoData;
        // Flat cells use the sun's zenith directly. Sloped cells convert their aspect and slope
        // from degrees and take the incidence on the tilted surface.
        const double incidence =
            flat ? cosZenith
                 : solar::CosIncidence(Aspect[i][j] * toRadians, solar::ZenithTermsOf(Slope[i][j] * toRadians),
                                       azimuth, sun);
        // A cell counts as overcast only where a sunshine value exists and is below 0.1.
        const bool overcast = Sunshine && Sunshine[i][j] != NoData && Sunshine[i][j] < 0.1;
        CorrectedRadiation[i][j] += expokorr::SlopeRadiation(incidence, cosZenith, beam, shadowed, overcast);
    }
}

void expokorrklasse::FinishCorrectionRow(int32_t i, double horizontal) {
    for (int32_t j = 1; j <= NCols; ++j) {
        if (!ValidCell(i, j)) continue;
        // The absolute sum must be saved before the next line overwrites the cell with the ratio.
        SlopeRadiationSum[i][j] = CorrectedRadiation[i][j];
        const double ratio = expokorr::CorrectionRatio(CorrectedRadiation[i][j], horizontal);
        CorrectedRadiation[i][j] = ratio;
        if (!CorrectedTemperatureGrid) continue;
        const double t = Temperature[i][j];
        if (t == NoData) continue;
        // Without a sunshine value, 0.5 is used.
        const double sunshine = Sunshine && Sunshine[i][j] != NoData ? Sunshine[i][j] : 0.5;
        CorrectedTemperatureGrid[i][j] = expokorr::CorrectedTemperature(t, ratio, TemperatureScaling, sunshine, horizontal);
    }
}

// The table holds references, so the loop can zero each member index and pointer. A positive index
// marks a grid created here. The shadow grid is freed over the same row range it was allocated
// with. Finally NightTemperature falls back to aliasing Temperature.
void expokorrklasse::ReleaseOwnGrids() {
    struct Own {
        int& Index;
        double**& Grid;
        int32_t First, Last;
    };
    Own grids[] = {{NightIndex, NightTemperature, 1, NRows},
                   {TemperatureIndex, CorrectedTemperatureGrid, 1, NRows},
                   {ShadowIndex, ShadowGrid, ShadowFirstRow, ShadowLastRow},
                   {RatioIndex, CorrectedRadiation, 1, NRows},
                   {SlopeRadiationIndex, SlopeRadiationSum, 1, NRows}};
    for (Own& g : grids) {
        if (g.Index <= 0) continue;
        if (GridTable) ReleaseGrid(g.Index);
        free_matrix(g.Grid, g.First, g.Last, 1, NCols);
        g.Index = 0;
        g.Grid = nullptr;
    }
    NightTemperature = Temperature;
}

void expokorrklasse::DeleteModule() {
    // A second call returns at once; otherwise the own grids are released before the base class
    // tears the module down.
    if (Deleted()) return;
    ReleaseOwnGrids();
    modelobject::DeleteModule();
}
