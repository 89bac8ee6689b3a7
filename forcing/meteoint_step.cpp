// The time step of a meteorological input: the date check, the scenario of
// the day, the grid of a grid list, the parallel loop over the rows that
// fills the result grid, copies it to the cells of hydrologic response units
// and gathers the zone sums of the statistics, the warnings of the loop and
// the close of the statistics step.

#include <algorithm>
#include <array>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "forcing/meteoint.h"
#include "forcing/meteoint_files_set.h"
#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"
#include "framework/handover_grids.h"
#include "framework/parallel_rows.h"
#include "framework/zonalstatistic.h"

namespace {

// Codes thrown when the date of an input does not match the model's (52), and when method 9 finds
// no grid name to read (1050).
constexpr int DateMismatchCode = 52;
constexpr int NoGridNameCode = 1050;
const char* const Rule = "-----------------------------------------------------------------------------";

// Cells of one row that found no station within the search radius, at their
// inverse-distance coordinates.
using RowWarnings = std::vector<std::pair<double, double>>;

}  // namespace

// Interpolates one step of one input. The date the caller gives must equal the date of the record
// the input holds, or the run stops with code 52. After that the cells are prepared on one thread,
// the rows are shared out inside a parallel region, and the step is closed after the region on one
// thread.
void meteointerpol::InterpolateStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
    if (hour != CurrentHour || day != CurrentDay || month != CurrentMonth || year != CurrentYear) {
        if (Writer) {
            *Writer << "FATAL: " << Rule << "\nerror in date columns of " << ModuleName
                    << "\n\nfirst Meteo data set (this is the set from which data is get:\n"
                    << day << "." << month << "." << year << " " << hour << ". h\n\nbut in " << ModuleName << ":\n"
                    << CurrentDay << "." << CurrentMonth << "." << CurrentYear << " " << CurrentHour << ". h\n\n"
                    << Rule << "\n" << DateMismatchCause
                    << "[end-entry]";
        }
        throw DateMismatchCode;
    }
    ReportStep(hour, day, month, year);
    CellPass pass = PrepareCells(hour, day, month, year);
#pragma omp parallel if (pass.Parallel)
    // Every thread of the region calls this. The omp for loops inside share the rows out among the
    // threads. When pass.Parallel is false, one thread runs all the rows.
    RunCellRows(pass);
    EndCells(pass, hour, day, month, year);
}

// Runs the step for every input in order. When it can, it runs the rows of all inputs in a single
// parallel region instead of one region per input. inputs[0] gives the model date.
void meteointerpol::InterpolateSteps(meteointerpol* const* inputs, int count, int64_t hour, int64_t day,
                                     int64_t month, int64_t year) {
    // The model date is the first input's: when its data have ended, the
    // input that no longer matches it is not the one at fault.
    if (count > 1 && inputs[0]->EndOfData()) {
        const meteointerpol& first = *inputs[0];
        // Only inputs whose date differs from the model date get a cause. The cause then appears
        // in the FATAL entry of InterpolateStep.
        for (int i = 1; i < count; ++i) {
            meteointerpol& input = *inputs[i];
            if (input.CurrentHour == hour && input.CurrentDay == day && input.CurrentMonth == month &&
                input.CurrentYear == year) {
                continue;
            }
            const std::string date = std::to_string(day) + "." + std::to_string(month) + "." +
                                     std::to_string(year) + " " + std::to_string(hour) + " h";
            input.DateMismatchCause = "the data of " + first.ModuleName +
                                      " (the first input, which gives the model date) end with " + date + " in " +
                                      first.DecidingFileName() + ", while those of " + input.ModuleName + " go on\n";
        }
    }
    bool shared = count > 1;
    for (int i = 0; i < count && shared; ++i) {
        const meteointerpol& input = *inputs[i];
        // Each step of the inputs that share the region reads no file and
        // writes nothing before its cells, and its cells read no grid that
        // another input writes in the step; else one after the other.
        shared = hour == input.CurrentHour && day == input.CurrentDay && month == input.CurrentMonth &&
                 year == input.CurrentYear && !(input.SzenUse == 1 && (input.SzenMeth == 5 || input.SzenMeth == 6)) &&
                 input.InterpolationMethod != 7 && input.InterpolationMethod != 8 &&
                 input.InterpolationMethod != 9 && !input.MasterGrid;
        // An input whose scaling grid is the result grid of any input, itself included, would read
        // a grid that is written in the same step, so the inputs then run one after the other.
        for (int k = 0; k < count && shared; ++k) shared = !input.ScalingGrid || input.ScalingGrid != inputs[k]->ResultGrid;
    }
    // The shared path requires each input's date to equal the step's. Only this sequential path
    // therefore needs the date check of InterpolateStep.
    if (!shared) {
        for (int i = 0; i < count; ++i) inputs[i]->InterpolateStep(hour, day, month, year);
        return;
    }
    std::vector<CellPass> passes;
    passes.reserve(static_cast<size_t>(count));
    bool parallel = false;
    // Every input prepares its cells on one thread before the region starts. The region runs in
    // parallel if any input finds that worthwhile.
    for (int i = 0; i < count; ++i) {
        meteointerpol& input = *inputs[i];
        passes.push_back(input.PrepareCells(hour, day, month, year));
        parallel = parallel || passes.back().Parallel;
    }
    // The rows of one input end without a barrier: a thread goes on to the
    // next input's rows, and the end of the region waits for every thread.
#pragma omp parallel if (parallel)
    for (int i = 0; i < count; ++i) inputs[i]->RunCellRows(passes[static_cast<size_t>(i)]);
    // The log entries, warnings and statistics in the inputs' order, as the
    // steps one after the other write them.
    for (int i = 0; i < count; ++i) {
        // Here the step's log line comes after the cells, while InterpolateStep writes it before
        // them. For each input, the entries come out in the same order either way.
        inputs[i]->ReportStep(hour, day, month, year);
        inputs[i]->EndCells(passes[static_cast<size_t>(i)], hour, day, month, year);
    }
}

// Sets up everything the row loop reads, so that the loop itself reads no file. It stores the
// step's date, updates the scenario, copies method 9's listed grid into the result grid (where the
// loop finds it as the cell's grid value), computes the splines of methods 7 and 8, and looks up
// the regions. The per-row vectors have NRows + 1 entries, indexed by rows 1 to NRows, with entry
// 0 unused.
meteointerpol::CellPass meteointerpol::PrepareCells(int64_t hour, int64_t day, int64_t month, int64_t year) {
    StepHour = hour;
    StepDay = day;
    StepMonth = month;
    StepYear = year;
    if (SzenUse == 1) UpdateScenario(day, month);
    if (InterpolationMethod == 9) ReadListedGrid();
    if (InterpolationMethod == 7 || InterpolationMethod == 8) InterpolateSplines();
    RegionGrid();

    if (Statistics) Statistics->ResetStep();
    PrepareStatisticRuns();
    CellPass pass;
    pass.Warnings.resize(static_cast<size_t>(std::max(NRows, 0)) + 1);
    pass.Failed.assign(static_cast<size_t>(std::max(NRows, 0)) + 1, 0);
    // Every value the loop reads is fixed here: the station values, the
    // regression set and the common value of the all-equal shortcut. The
    // station values themselves are left as read.
    pass.Common = meteoint::AllEqualCommonValue(StationValuesAllEqual(), Method.Files[0], NoDataBound);
    pass.Missing.assign(static_cast<size_t>(std::max(NRows, 0)) + 1, 0);
    pass.NoValue.assign(static_cast<size_t>(std::max(NRows, 0)) + 1, 0);
    pass.FirstMissing.assign(static_cast<size_t>(std::max(NRows, 0)) + 1, 0);
    pass.Limits.assign(static_cast<size_t>(std::max(NRows, 0)) + 1, LimitTally{});
    pass.Kept = KeepsStations(&pass.Rebuild);
    // The rows are clamped to 1 to NRows. With FirstRow 0 and LastRow beyond NRows, the loop runs
    // over rows 1 to NRows.
    pass.FirstRow = std::max(FirstRow, 1);
    pass.LastRow = std::min(LastRow, NRows);
    pass.Parallel = WorthThreads(CellCount(pass.FirstRow, pass.LastRow));
    return pass;
}

void meteointerpol::EndCells(const CellPass& pass, int64_t hour, int64_t day, int64_t month, int64_t year) {
    // A row whose list of warnings could not grow inside the parallel loop is reported here,
    // outside it.
    for (unsigned char rowFailed : pass.Failed) {
        if (rowFailed) AllocationError(1);
    }
    WriteWarnings(pass.Warnings);
    WarnMissingCells(pass, hour, day, month, year);
    TallyReplacedValues(pass, hour, day, month, year);
    // The statistics step is closed last, after FinishRow has added every row's zone runs during
    // the loop.
    AddStatistics(hour, day, month, year);
}

void meteointerpol::LimitTally::Add(const LimitTally& other) {
    // Lowest and Highest mean something only while their count is above 0. An empty side therefore
    // takes the other's extreme as it is. For example, Below 0 merged with Below 2 and Lowest -5
    // gives Below 2 and Lowest -5.
    if (other.Below > 0) Lowest = Below > 0 ? std::min(Lowest, other.Lowest) : other.Lowest;
    if (other.Above > 0) Highest = Above > 0 ? std::max(Highest, other.Highest) : other.Highest;
    Below += other.Below;
    Above += other.Above;
}

void meteointerpol::TallyReplacedValues(const CellPass& pass, int64_t hour, int64_t day, int64_t month,
                                        int64_t year) {
    LimitTally step;
    // Merges the tallies of all rows into one for the step. Nothing is reported when no value
    // crossed a limit.
    for (const LimitTally& row : pass.Limits) step.Add(row);
    if (step.Below == 0 && step.Above == 0) return;
    const std::string date = std::to_string(day) + "." + std::to_string(month) + "." + std::to_string(year) + " " +
                             std::to_string(hour) + " h";
    LimitRecord& run = LimitsReplaced;
    // The first step that crosses a limit is named at once; the run's sum
    // follows at its end.
    if (step.Below > 0) {
        // StepsBelow counts the steps with a value below the lower limit. Only the first such step
        // is warned about at once.
        if (run.StepsBelow++ == 0) {
            run.FirstBelow = date;
            WarnFirstReplacedValues(step.Below, date, "below the lower", LowerLimit, LowerReplacement, "lowest",
                                    step.Lowest);
        }
    }
    if (step.Above > 0) {
        if (run.StepsAbove++ == 0) {
            run.FirstAbove = date;
            WarnFirstReplacedValues(step.Above, date, "above the upper", UpperLimit, UpperReplacement, "highest",
                                    step.Highest);
        }
    }
    // The run's tally collects every step, for the summary that ReportReplacedValues writes.
    run.Tally.Add(step);
}

std::string meteointerpol::ReplacedValuesSource() const {
    // Names the first station file when the input has one. Otherwise the text is empty.
    const StationFileReader* file = FileSet ? FileSet->Station(0) : nullptr;
    return file ? " (station file " + file->FileName() + ")" : std::string();
}

void meteointerpol::WarnFirstReplacedValues(int64_t count, const std::string& date, const char* side, double limit,
                                            double replacement, const char* extreme, double value) {
    if (!Writer) return;
    *Writer << "WARNING: " << ModuleName << ReplacedValuesSource() << ", step " << date << ": " << count
            << (count == 1 ? " value lay " : " values lay ") << side << " limit " << limit
            << " of the results and " << (count == 1 ? "was" : "were") << " replaced by " << replacement << "; the "
            << extreme << " was " << value << " after the scaling factor " << ScalingFactor
            << " (are the data in another unit, or is a missing-value marker not below the station nodata bound "
            << NoDataBound << "?); the run goes on, its end sums up every step like it[end-entry]";
}

// Writes the run's summary at most once: the flag is set before anything is checked, so a later
// call writes nothing. Each side that had a replaced value gets its own entry.
void meteointerpol::ReportReplacedValues() {
    LimitRecord& run = LimitsReplaced;
    if (run.Reported || !Writer) return;
    run.Reported = true;
    const std::string source = ReplacedValuesSource();
    auto report = [&](int64_t count, int64_t steps, const std::string& first, const char* side, double limit,
                      double replacement, const char* extreme, double value) {
        *Writer << "WARNING: " << ModuleName << source << ": " << count << " values in " << steps
                << (steps == 1 ? " step" : " steps") << ", the first on " << first << ", lay " << side << " limit "
                << limit
                << " of the results and were replaced by " << replacement << "; the " << extreme << " was " << value
                << " after the scaling factor " << ScalingFactor
                << " (are the data in another unit, or is a missing-value marker not below the station nodata bound "
                << NoDataBound << "?)[end-entry]";
    };
    if (run.Tally.Below > 0) {
        report(run.Tally.Below, run.StepsBelow, run.FirstBelow, "below the lower", LowerLimit, LowerReplacement,
               "lowest", run.Tally.Lowest);
    }
    if (run.Tally.Above > 0) {
        report(run.Tally.Above, run.StepsAbove, run.FirstAbove, "above the upper", UpperLimit, UpperReplacement,
               "highest", run.Tally.Highest);
    }
}

void meteointerpol::ReportStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
    // A log interval below 1 means every step.
    const int64_t n = LogInterval;
    // With an interval n above 1, only hours where hour plus the time shift is a multiple of n are
    // logged. For example, with n 24 and a shift of 1, hour 23 is logged.
    if (n > 1 && (hour + static_cast<int64_t>(TimeShiftHours)) % n != 0) return;
    if (!Writer) return;
    Writer->SetWidth(20);
    *Writer << ModuleName << " " << day << "." << month << "." << year << " " << hour << ". h ";
    if (SzenUse == 1) *Writer << "using scenarios!";
    *Writer << "[end-entry]";
}

void meteointerpol::UpdateScenario(int64_t day, int64_t month) {
    if (SzenMeth == 5 || SzenMeth == 6) {
        // Maps any month into 1..12. Month 13 gives 1, and month 0 gives 12.
        const int64_t current = ((month - 1) % 12 + 12) % 12 + 1;
        // Nothing is done when the month's grid is already in place, or when there is no stored
        // grid slot (an index of 0 or less).
        if (current == ScenarioMonth || ScenarioGridIndex <= 0) return;
        // The new month's grid is read before the old one goes, so that a
        // failed read leaves no entry without its grid.
        double** grid = nullptr;
        const std::string& name = ScenarioGridNames[static_cast<size_t>(current)];
        ReadGrid(name, grid, 0, true, true, 0, false);
        ReleaseGrid(ScenarioGridIndex);
        free_matrix(ScenarioGrid, 1, NRows, 1, NCols);
        ScenarioGrid = grid;
        StoreGrid(ScenarioGridIndex, name, ScenarioGrid, nullptr, 1, "scenariogrid_" + ModuleName, 0, 1, NRows);
        ScenarioMonth = current;
        return;
    }
    // For the other scenario methods, each table row works out today's change from its twelve
    // monthly values.
    for (meteoint::ScenarioRow& row : ScenarioTable) row.Today = meteoint::ScenarioDayChange(row.Month, day, month);
}

// Copies the current grid of the grid list into columns 1 to NCols of the result grid. Without a
// grid list, the result grid is left as it is.
void meteointerpol::ReadListedGrid() {
    double** grid = CurrentListedGrid();
    if (!grid) return;
    for (int32_t row = 1; row <= NRows; ++row) std::copy(grid[row] + 1, grid[row] + NCols + 1, ResultGrid[row] + 1);
}

double** meteointerpol::CurrentListedGrid() {
    const GridListReader* list = FileSet ? FileSet->GridList() : nullptr;
    if (!list) return nullptr;
    // A key of the date: year 1, month 2, day 3, hour 4 give 1020304. The grid is read again only
    // when the key changes.
    const int64_t date = ((CurrentYear * 100 + CurrentMonth) * 100 + CurrentDay) * 100 + CurrentHour;
    if (ListedGrid && ListedGridDate == date) return ListedGrid;
    // Allocated once and filled with NoData, so cells that the grid file does not cover hold
    // NoData.
    if (!ListedGrid) {
        ListedGrid = matrix(1, NRows, 1, NCols, NRows);
        for (int32_t row = 1; row <= NRows; ++row) std::fill(ListedGrid[row] + 1, ListedGrid[row] + NCols + 1, NoData);
    }
    // Marked stale before reading. A read that throws therefore leaves no cached date, and the
    // next call tries again.
    ListedGridDate = -1;
    const std::string& name = list->GridFileName();
    // "-9999" in the list means: use the last grid that had a name. At the very start of a run
    // there is none yet, and the run stops with 1050.
    if (name == "-9999") {
        if (LastValidGridName.empty()) {
            if (Writer) {
                *Writer << "FATAL: interpolation method 9 (read from grid) no valid grid name was found (-9999 as "
                           "input) and no last valid grid name present (i.e., simulation starts, when input list "
                           "file contains -9999 only)"
                        << "[end-entry]";
            }
            throw NoGridNameCode;
        }
        ReadGrid(LastValidGridName, ListedGrid, 0, false, true, 0, false);
    } else {
        ReadGrid(name, ListedGrid, 0, false, true, 0, false);
        LastValidGridName = name;
    }
    ListedGridDate = date;
    return ListedGrid;
}

double** meteointerpol::RegionGrid() {
    // Looked up only while no grid has been found, so a run without "MPIRegions" searches again in
    // each step.
    if (!Regions) {
        const int index = FindGrid("MPIRegions");
        if (index > 0) Regions = GridTable[index].Data;
    }
    return Regions;
}

// A cell is computed when it lies in a zone, belongs to this process's region when regions exist,
// and is not a cell of a unit. Unit cells, which hold NoData in the master grid, are filled
// afterwards by FinishRow.
bool meteointerpol::CellTakesPart(int row, int column) const {
    if (ZoneGrid[row][column] == NoData) return false;
    if (Regions && Regions[row][column] != ProcessNumber) return false;
    if (MasterGrid && MasterGrid[row][column] == NoData) return false;
    return true;
}

bool meteointerpol::StationValuesAllEqual() const {
    const StationFileReader* file = FileSet ? FileSet->Station(0) : nullptr;
    // Index 0 of the values is unused. When no value is valid, the function returns true, and
    // AllEqualCommonValue decides what that means.
    if (!file || !file->AllEqual()) return false;
    // The values may have changed since they were read (a correction of the
    // station data): the shortcut holds only while they are still equal.
    const std::vector<double>& values = file->Values();
    bool seen = false;
    double common = 0;
    for (size_t i = 1; i < values.size(); ++i) {
        const double v = values[i];
        if (!meteoint::IsValid(v, NoDataBound)) continue;
        if (seen && v != common) return false;
        common = v;
        seen = true;
    }
    return true;
}

double meteointerpol::PostProcess(double value, int row, int column, double x, double y) const {
    // The scaling factor and the limits apply first. The scenario's change for the cell follows
    // only when scenarios are on.
    double v =
        meteoint::ScaleAndLimit(value, ScalingFactor, LowerLimit, LowerReplacement, UpperLimit, UpperReplacement);
    if (SzenUse == 1) {
        v = meteoint::ApplyScenario(v, ScenarioChange(row, column, x, y), SzenMeth);
    }
    return v;
}

// Fills one row of the result grid. It uses the kept per-cell data of KeepsStations when there is
// some, and otherwise computes the cell from its coordinates. It counts missing cells and values
// beyond the limits per row, so that threads never write the same counter.
void meteointerpol::InterpolateRow(CellPass& pass, int32_t row) {
    const double G = NoData;
    const bool warn = WarningsOn != 0;
    const bool lookUp = !LookUp.empty();
    const bool kept = pass.Kept;
    const std::optional<double>& common = pass.Common;
    double* result = ResultGrid[row];
    const RowExtent extent = Extents[static_cast<size_t>(row)];
    // Cells outside the row's valid columns belong to no zone.
    for (int32_t col = 1; col <= NCols; ++col) {
        if (col < extent.first || col > extent.last) result[col] = G;
    }
    RowWarnings& rowWarnings = pass.Warnings[static_cast<size_t>(row)];
    // Advances by one per column of the row's extent, including cells that do not take part. This
    // matches how KeepsStations counts RowStart.
    size_t entry = kept ? Kept.RowStart[static_cast<size_t>(row)] : 0;
    for (int32_t col = extent.first; col <= extent.last; ++col, ++entry) {
        // A cell builds what it keeps whether or not it takes part now.
        if (kept && pass.Rebuild) BuildKeptCell(row, col, entry);
        if (!CellTakesPart(row, col)) {
            result[col] = G;
            continue;
        }
        meteoint::CellOutcome outcome;
        if (kept) {
            outcome = KeptCellValue(row, col, entry, common);
        } else {
            meteoint::CellPoint cell;
            cell.X = CoordX[row][col];
            cell.Y = CoordY[row][col];
            cell.QX = IdwX[row][col];
            cell.QY = IdwY[row][col];
            cell.Elevation = ElevationGrid[row][col];
            if (lookUp) {
                for (size_t f = 0; f < LookUp.size() && f < 2; ++f) cell.Corners[f] = LookUp[f].At(row, col);
            }
            cell.Grid = result[col];
            if (SplineGrid2) cell.Grid2 = SplineGrid2[row][col];
            // The common value stands only for cells with a valid station
            // within the maximum distance: beyond it a station gives nothing.
            const int m = InterpolationMethod;
            // Only for methods 1, 3 and 11, when not every station is in reach of every cell. If
            // IDW selects no valid station for this cell, the cell is computed without the common
            // value, so it gets the no-station result.
            const bool probe = common && !AllStationsInReach && (m == 1 || m == 3 || m == 11);
            if (probe && !meteoint::IsValid(meteoint::IdwSelected(Method.Files[0], Method.Idw, Method.NoData, cell.QX,
                                                                  cell.QY),
                                             Method.NoData)) {
                outcome = meteoint::InterpolateCellValue(Method, cell, std::nullopt);
            } else {
                outcome = meteoint::InterpolateCellValue(Method, cell, common);
            }
        }
        // A cell the method did not compute keeps what the result grid already holds.
        if (!outcome.Computed) continue;
        if (outcome.Value < -NoDataBound && InterpolationMethod != 9) ++pass.Missing[static_cast<size_t>(row)];
        // Nothing to interpolate from; a value below -N that a lapse rate or a
        // regression computed is a value.
        // Without a station in reach the combined methods still have the
        // regression's value.
        if (outcome.Value == meteoint::InvalidValue(NoDataBound) && InterpolationMethod != 9 &&
            pass.NoValue[static_cast<size_t>(row)]++ == 0) {
            pass.FirstMissing[static_cast<size_t>(row)] = col;
        }
        if (warn && outcome.NoStationInRadius) {
            // No exception may leave the parallel loop.
            try {
                rowWarnings.emplace_back(IdwX[row][col], IdwY[row][col]);
            } catch (...) {
                pass.Failed[static_cast<size_t>(row)] = 1;
            }
        }
        // Missing values take the limits' replacements too; only values
        // are tallied (the missing ones have their own warning).
        if (outcome.Value >= -NoDataBound) {
            const double scaled = outcome.Value * ScalingFactor;
            LimitTally& tally = pass.Limits[static_cast<size_t>(row)];
            if (scaled < LowerLimit) {
                tally.Lowest = tally.Below++ > 0 ? std::min(tally.Lowest, scaled) : scaled;
            } else if (scaled > UpperLimit) {
                tally.Highest = tally.Above++ > 0 ? std::max(tally.Highest, scaled) : scaled;
            }
        }
        double v = PostProcess(outcome.Value, row, col, CoordX[row][col], CoordY[row][col]);
        // The scaling grid multiplies after the limits and the scenario have been applied.
        if (ScalingGrid) v *= ScalingGrid[row][col];
        result[col] = v;
    }
    // A cell of a unit takes the value of the unit's master cell, which may
    // lie in a row computed later: with units the statistics wait for every
    // row.
    if (!MasterGrid) FinishRow(row);
}

// Runs inside a parallel region. schedule(static, 1) deals the rows out one by one: with T
// threads, thread t takes rows FirstRow + t, FirstRow + t + T, and so on. With units, the first
// loop ends in an implicit barrier, so every master cell is computed before FinishRow copies it.
void meteointerpol::RunCellRows(CellPass& pass) {
    if (MasterGrid) {
#pragma omp for schedule(static, 1)
        for (int32_t row = pass.FirstRow; row <= pass.LastRow; ++row) InterpolateRow(pass, row);
#pragma omp for schedule(static, 1) nowait
        for (int32_t row = pass.FirstRow; row <= pass.LastRow; ++row) FinishRow(row);
    } else {
#pragma omp for schedule(static, 1) nowait
        for (int32_t row = pass.FirstRow; row <= pass.LastRow; ++row) InterpolateRow(pass, row);
    }
}

// Methods 1, 4 and 12 may keep per-cell data between steps: IDW weights, or the index of the
// nearest station. The data is reused while the station and cell arrays, the station count and the
// pattern of valid stations are unchanged. Otherwise it is resized and *rebuild is set, and
// InterpolateRow then builds it cell by cell.
bool meteointerpol::KeepsStations(bool* rebuild) {
    *rebuild = false;
    const int m = Method.Method;
    if (m != 1 && m != 4 && m != 12) return false;
    const meteoint::StationFile& file = Method.Files[0];
    const size_t n = file.Value.empty() ? 0 : file.Value.size() - 1;
    if (n == 0) return false;
    // The weights take n + 1 values per cell: with many stations on a large
    // grid they would outgrow the model's own state, so such an input
    // computes its weights in every step.
    if (m == 1 && n > KeptWeightStations) return false;
    const std::array<const void*, 10> geometry = {file.X.data(),        file.Y.data(), file.XRot.data(),
                                                  file.YRot.data(),     CoordX,        CoordY,
                                                  file.Altitude.data(), IdwX,          IdwY,
                                                  reinterpret_cast<const void*>(n)};
    bool same = Kept.Valid.size() == n + 1 && Kept.Geometry == geometry;
    // A station that changes between valid and invalid changes every weight sum, so it forces a
    // rebuild.
    for (size_t i = 1; i <= n && same; ++i) same = (Kept.Valid[i] != 0) == meteoint::IsValid(file.Value[i], NoDataBound);
    if (same) return true;
    // The entries of the valid columns, row after row.
    Kept.RowStart.assign(static_cast<size_t>(std::max(NRows, 0)) + 1, 0);
    size_t entries = 0;
    for (int32_t row = 1; row <= NRows; ++row) {
        Kept.RowStart[static_cast<size_t>(row)] = entries;
        const RowExtent extent = Extents[static_cast<size_t>(row)];
        if (extent.last >= extent.first) entries += static_cast<size_t>(extent.last - extent.first + 1);
    }
    if (m == 1) {
        // n + 1 weights per entry, with index 0 unused. For example, 1000 cells and 50 stations
        // take 51000 doubles.
        Kept.Weights.assign(entries * (n + 1), 0.0);
        Kept.WeightSums.assign(entries, 0.0);
    } else {
        Kept.Station.assign(entries, 0);
    }
    Kept.Valid.assign(n + 1, 0);
    for (size_t i = 1; i <= n; ++i) Kept.Valid[i] = meteoint::IsValid(file.Value[i], NoDataBound) ? 1 : 0;
    Kept.Geometry = geometry;
    *rebuild = true;
    return true;
}

void meteointerpol::BuildKeptCell(int32_t row, int32_t col, size_t entry) {
    const meteoint::StationFile& file = Method.Files[0];
    const double N = Method.NoData;
    switch (Method.Method) {
        case 1: {
            // Weight of station i at w[i], w[0] unused.
            double* w = Kept.Weights.data() + entry * file.Value.size();
            meteoint::IdwWeightsAt(file, Method.Idw, IdwX[row][col], IdwY[row][col], w);
            Kept.WeightSums[entry] = meteoint::ValidWeightSum(file.Value, w, N);
            return;
        }
        case 4:
            Kept.Station[entry] = meteoint::ThiessenStation(file, N, CoordX[row][col], CoordY[row][col]);
            return;
        default:  // 12
            Kept.Station[entry] = meteoint::ThiessenLapseStation(file, N, CoordX[row][col], CoordY[row][col]);
            return;
    }
}

meteoint::CellOutcome meteointerpol::KeptCellValue(int32_t row, int32_t col, size_t entry,
                                                   const std::optional<double>& common) {
    const meteoint::StationFile& file = Method.Files[0];
    const double N = Method.NoData;
    meteoint::CellOutcome out;
    switch (Method.Method) {
        case 1: {
            // Without a valid station within the maximum distance the cell
            // has nothing, whatever the other stations hold.
            if (common && Kept.WeightSums[entry] > 0) {
                out.Value = *common;
                return out;
            }
            const double* w = Kept.Weights.data() + entry * file.Value.size();
            out.Value = meteoint::IdwFromWeights(file.Value, w, Kept.WeightSums[entry], N);
            out.NoStationInRadius = !meteoint::IsValid(out.Value, N);
            return out;
        }
        case 4:
            if (common) {
                out.Value = *common;
                return out;
            }
            // A station index of 0 or less means no station was found, so the cell is invalid.
            out.Value = Kept.Station[entry] > 0 ? file.Value[static_cast<size_t>(Kept.Station[entry])]
                                                : meteoint::InvalidValue(N);
            return out;
        default:  // 12: the lapse rate applies with or without the shortcut
            out.Value = meteoint::LapseValueOf(file, Method.Lapse, Kept.Station[entry], N, ElevationGrid[row][col]);
            return out;
    }
}

void meteointerpol::WriteWarnings(const std::vector<std::vector<std::pair<double, double>>>& warnings) {
    if (!Writer) return;
    const char* start = InterpolationMethod == 1 ? "WARNING:  at x=" : "WARNING: at x=";
    // Every cell and step is in the diagnostics file; the console shows the
    // first and the count at the run's end.
    const std::string cause = NoStationInRadiusCause();
    // Each cell gets its own entry, in row order, because the warnings are kept per row.
    for (const RowWarnings& row : warnings) {
        for (const auto& [x, y] : row) {
            Writer->Cause(cause) << start << x << ", y=" << y << " "
                                 << "no station within the specified search radius!"
                                 << "[end-entry]";
        }
    }
}

std::string meteointerpol::NoStationInRadiusCause() const {
    std::ostringstream text;
    text << ModuleName << ": no station within the specified search radius (the maximum distance of "
         << MaxDistance << " m) of a cell";
    return text.str();
}

int meteointerpol::ZoneRankOf(int row, int column) const {
    const double code = ZoneCodeOf(ZoneGrid[row][column]);
    // Returns -1 when there is no rank table, or when the zone code lies outside 0 to MaxZoneCode;
    // a NaN code fails the test too. Otherwise, for example, a code of 3.0 gives ZoneRank[3].
    if (!Settings.ZoneRank || !(code >= 0 && code <= Settings.MaxZoneCode)) return -1;
    return Settings.ZoneRank[static_cast<int>(code)];
}

int64_t meteointerpol::CellCount(int32_t firstRow, int32_t lastRow) const {
    int64_t cells = 0;
    for (int32_t row = firstRow; row <= lastRow; ++row) {
        const RowExtent extent = Extents[static_cast<size_t>(row)];
        // A row with no valid column has last below first and adds nothing.
        if (extent.last >= extent.first) cells += extent.last - extent.first + 1;
    }
    return cells;
}

// Fills the unit cells of one row, then adds the row's zone runs to the statistics. A unit index
// outside 1 to MasterCells.size() - 1, or a master row of 0, leaves the cell as computed.
void meteointerpol::FinishRow(int32_t row) {
    const bool statistics = Statistics && Statistics->IsOn();
    if (MasterGrid) {
        const RowExtent extent = Extents[static_cast<size_t>(row)];
        for (int32_t col = extent.first; col <= extent.last; ++col) {
            if (ZoneGrid[row][col] == NoData) continue;
            if (Regions && Regions[row][col] != ProcessNumber) continue;
            if (MasterGrid[row][col] != NoData) continue;
            // A cell of a unit takes the value of the unit's master cell.
            const double unit = UnitGrid[row][col];
            if (unit >= 1 && unit < static_cast<double>(MasterCells.size())) {
                const auto [masterRow, masterCol] = MasterCells[static_cast<size_t>(unit)];
                if (masterRow > 0) ResultGrid[row][col] = ResultGrid[masterRow][masterCol];
            }
        }
    }
    if (!statistics) return;
    for (const ZoneRun& run : StatisticRuns.Row(row))
        Statistics->AddRunToRow(row, run.Zone, ResultGrid[row], run.First, run.Last, 1.0);
}

void meteointerpol::PrepareStatisticRuns() {
    // Built once per run, and only when statistics are on. Cells outside a zone or in another
    // process's region get rank -1.
    if (StatisticRuns.Built() || !Statistics || !Statistics->IsOn()) return;
    // The zones, regions and units do not change during a run.
    StatisticRuns.Build(std::max(FirstRow, 1), std::min(LastRow, NRows), NRows, Extents.data(),
                        [this](int row, int col) {
                            if (ZoneGrid[row][col] == NoData) return -1;
                            if (Regions && Regions[row][col] != ProcessNumber) return -1;
                            return ZoneRankOf(row, col);
                        });
}

void meteointerpol::AddStatistics(int64_t hour, int64_t day, int64_t month, int64_t year) {
    if (Statistics && Statistics->IsOn()) Statistics->CloseStep(year, month, day, hour);
}

void meteointerpol::WarnMissingCells(const CellPass& pass, int64_t hour, int64_t day, int64_t month, int64_t year) {
    // When values are required, any cell with no value stops the run, and that check comes before
    // the one-time warning.
    if (ValuesRequired) {
        int64_t missing = 0;
        for (int64_t count : pass.NoValue) missing += count;
        if (missing > 0) RefuseMissingCells(pass, missing, hour, day, month, year);
    }
    if (MissingCellsWarned || !Writer) return;
    int64_t cells = 0;
    for (int64_t count : pass.Missing) cells += count;
    // Irrigation amounts are missing wherever nothing is irrigated.
    if (cells == 0 || ModuleName.find(handover::IrrigationAmounts) != std::string::npos) return;
    MissingCellsWarned = true;
    *Writer << "WARNING: " << ModuleName << ", step " << day << "." << month << "." << year << " " << hour << " h: "
            << cells << " cells have no valid station value within the maximum distance; they take the missing "
            << "value " << -NoDataBound - 1 << " through scaling and limits (below " << LowerLimit << " it becomes "
            << LowerReplacement << "); later steps like it are not reported[end-entry]";
}

void meteointerpol::RefuseMissingCells(const CellPass& pass, int64_t cells, int64_t hour, int64_t day, int64_t month,
                                       int64_t year) {
    // Finds the first row with a cell that has no value. If none is found before the last index,
    // it stops at the last row.
    int32_t row = 1;
    while (row < static_cast<int32_t>(pass.NoValue.size()) - 1 && pass.NoValue[static_cast<size_t>(row)] == 0) ++row;
    const int32_t col = pass.FirstMissing[static_cast<size_t>(row)];
    const StationFileReader* file = FileSet ? FileSet->Station(0) : nullptr;
    if (Writer) {
        *Writer << "FATAL: " << ModuleName << ", step " << day << "." << month << "." << year << " " << hour
                << " h: " << cells << (cells == 1 ? " cell has" : " cells have")
                << " no value (the first at row " << row << ", column " << col << ", x=" << CoordX[row][col]
                << ", y=" << CoordY[row][col] << "): ";
        if (file) {
            // Counts the stations with a valid value, to tell "no station has a value" apart from
            // "none is in reach".
            int64_t valid = 0;
            const std::vector<double>& values = file->Values();
            for (size_t i = 1; i < values.size(); ++i) valid += meteoint::IsValid(values[i], NoDataBound) ? 1 : 0;
            if (valid == 0) {
                *Writer << "no station of " << file->FileName() << " holds a value in the record of " << day << "."
                        << month << "." << year << " " << hour << " h (every value lies outside the station nodata bound " << NoDataBound << " of ["
                        << ModuleName << "])";
            } else {
                *Writer << "none of the " << valid << " stations of " << file->FileName()
                        << " with a value in the record of " << day << "." << month << "." << year << " " << hour
                        << " h lies within the maximum distance of " << MaxDistance << " m of the cell";
            }
        } else {
            *Writer << "the input gives nothing to interpolate from in this step";
        }
        *Writer << "; the run ends rather than put the lower limit's replacement " << LowerReplacement
                << " in their place: fill the gap in the data, or let another station cover it[end-entry]";
    }
    throw NoValueCode;
}
