// A meteorological input: construction, the clock (current date, advancing,
// end of data, rewinding) and teardown.

#include "forcing/meteoint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "forcing/meteoint_files_set.h"
#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"
#include "framework/hru_cells.h"
#include "framework/zonalstatistic.h"

namespace {

// The code thrown when the grid table holds no "RelCellArea" grid; the constructor hands it on as
// the status and throws it again.
constexpr int MissingRelCellAreaCode = 74;
// Decimals of the statistics files.
constexpr int StatisticsPrecision = 5;

}  // namespace

// Copies the geometry, zone table, row extents and timing into the component's base; the time
// shift is kept twice, e.g. MinToIntEnd 30 gives 30 minutes and 0.5 hours.
void AdoptModelSettings(modelobject& component, const ModelSettings& settings, MemoryGrid* gridTable) {
    component.GridTable = gridTable;
    component.NCols = settings.NCols;
    component.NRows = settings.NRows;
    component.FirstRow = settings.FirstRow;
    component.LastRow = settings.LastRow;
    component.XllCorner = settings.XllCorner;
    component.YllCorner = settings.YllCorner;
    component.CellSize = settings.CellSize;
    component.NoData = settings.NoData;
    component.Zones = settings.Zones;
    component.RowExtents = settings.RowExtents;
    component.TimeShiftMinutes = settings.MinToIntEnd;
    component.TimeShiftHours = settings.MinToIntEnd / 60.0;
    component.LogInterval = settings.LogInterval;
    component.SetEndDate(settings.EndYear, settings.EndMonth, settings.EndDay, settings.EndHour);
}

// Any failure of Construct ends here: an int thrown becomes the status, any other exception
// becomes 103, and the same code is thrown after cleanup.
meteointerpol::meteointerpol(int* status, DiagnosticsWriter* writer, StatisticsTableEntry* statisticsTable,
                             int statisticsTableSize, const std::string& name, int gridIndex,
                             const ModelSettings& settings, MemoryGrid* gridTable)
    : modelobject(writer, settings.CompiledControlFile, settings.WriteAsciiGrids, settings.WriteDoubleGrids,
                  settings.InitialStateDirectory, settings.DefaultOutputDirectory),
      StatisticsTable(statisticsTable),
      StatisticsTableSize(statisticsTableSize),
      Settings(settings) {
    *status = 0;
    // Set before Construct so that ReleaseAll in the failure path can reach the grid table even
    // when Construct fails before AdoptModelSettings sets it again.
    GridTable = gridTable;
    try {
        Construct(name, gridIndex);
        return;
    } catch (int code) {
        *status = code;
    } catch (...) {
        *status = 103;
    }
    // A failed construction leaves nothing behind in the grid table.
    try {
        // Cleanup errors are swallowed so the code of the first failure is the one the caller
        // sees.
        ReleaseAll(true);
    } catch (...) {
    }
    throw *status;
}

// Passing false frees the owned grids and objects without releasing grid-table entries or closing
// the statistics.
meteointerpol::~meteointerpol() { ReleaseAll(false); }

void meteointerpol::Construct(const std::string& name, int gridIndex) {
    ModuleName = name;
    if (Writer) {
        *Writer << "file "
                << "meteoint"
                << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
        *Writer << "DEBUG: initializing interpolator for " << name << "[end-entry]";
    }
    // Must come first, since every later step reads NRows, NCols and NoData from the base.
    AdoptModelSettings(*this, Settings, GridTable);
    CheckGridIndex(gridIndex);

    // The rows and their valid columns, kept within the grid.
    Extents.assign(static_cast<size_t>(std::max(NRows, 0)) + 1, RowExtent{});
    for (int32_t row = 1; row <= NRows; ++row) {
        RowExtent extent{1, NCols};
        if (Settings.RowExtents) extent = Settings.RowExtents[row];
        extent.first = std::max(extent.first, 1);
        extent.last = std::min(extent.last, NCols);
        Extents[static_cast<size_t>(row)] = extent;
    }

    // Entries 1 and 2 are fixed places in the grid table: the zone grid and the elevation model,
    // both required (code 33).
    ZoneGrid = GridTable[1].Data;
    ElevationGrid = GridTable[2].Data;
    if (!ZoneGrid || !ElevationGrid) {
        if (Writer) {
            *Writer << "FATAL: the zone grid and the elevation model (grid-table entries 1 and 2) are needed by "
                    << ModuleName << "[end-entry]";
        }
        throw 33;
    }
    // Optional; runs before RelCellArea is looked up, so a missing RelCellArea still leaves
    // MasterCells filled.
    FindHydrologicResponseUnits();

    const int relCellArea = FindGrid("RelCellArea");
    if (relCellArea <= 0) {
        if (Writer) {
            *Writer
                << "FATAL: \n-----------------------------------------------------------\nRuvex-QOR no longer works "
                   "without a RelCellArea-Grid.\nIf this message appears, then something is wrong with the "
                   "code,\nso please contact the author.\n-----------------------------------------------------"
                   "------\n\n"
                << "[end-entry]";
        }
        throw MissingRelCellAreaCode;
    }
    RelCellArea = GridTable[relCellArea].Data;
    CoordX = RequiredGrid("CoordX");
    CoordY = RequiredGrid("CoordY");
    // The inverse-distance coordinates start as the plain coordinate grids; ReleaseAll points them
    // back there after freeing any rotated grids.
    IdwX = CoordX;
    IdwY = CoordY;
    const int regions = FindGrid("MPIRegions");
    Regions = regions > 0 ? GridTable[regions].Data : nullptr;

    // The section must be read before the grids, statistics and files are built, since they take
    // its names, write codes, scenario switches and method.
    ReadControlSection();
    CreateResultGrid(gridIndex);
    CreateScenarioGrid();

    // Marks the date as unset with a value below the valid bound, e.g. -10000 for N = 9999, until
    // OpenFiles takes the date of the files.
    const int64_t unset = static_cast<int64_t>(-NoDataBound - 1);
    CurrentHour = CurrentDay = CurrentMonth = CurrentYear = unset;
    EndOfDataFlag = false;

    // The description line goes into the statistics header, so it is composed first.
    ComposeDescription();
    CreateStatistics();
    OpenFiles();

    // An optional per-input scaling grid, found by the input's name.
    const int scaling = FindGrid("ScalingGrid_" + ModuleName);
    ScalingGrid = scaling > 0 ? GridTable[scaling].Data : nullptr;
    // Last, after the files are open and the station geometry is set up.
    BuildMethodData();
}

void meteointerpol::FindHydrologicResponseUnits() {
    const int units = FindGrid("HydrologicResponseUnits");
    const int masters = FindGrid("MasterHydrologicResponseUnits");
    MasterCells.clear();
    // The units need both grids; with either missing, UnitGrid, MasterGrid and MasterCells stay
    // empty.
    if (units <= 0 || masters <= 0) return;
    UnitGrid = GridTable[units].Data;
    MasterGrid = GridTable[masters].Data;
    MasterCells = FindHruMasterCells(MasterGrid, NRows, NCols, NoData);
}

void meteointerpol::CreateResultGrid(int gridIndex) {
    // A 1-based grid, every cell NoData until the first step fills it, registered under the
    // caller's entry.
    ResultGrid = matrix(1, NRows, 1, NCols, NRows);
    for (int32_t row = 1; row <= NRows; ++row) std::fill(ResultGrid[row] + 1, ResultGrid[row] + NCols + 1, NoData);
    StoreGrid(gridIndex, ResultFileName, ResultGrid, nullptr, 1, ModuleName, ResultWriteCode, 1, NRows);
    ResultGridIndex = gridIndex;
}

void meteointerpol::CreateScenarioGrid() {
    // Only a scenario of monthly grids (SzenMeth 5 or 6) in use needs a grid of its own.
    if (SzenUse != 1 || (SzenMeth != 5 && SzenMeth != 6)) return;
    // The entry after the result grid's, unless that one is taken.
    const int index = FindFreeGridEntry(GridTable, ResultGridIndex + 1);
    CheckGridIndex(index);
    // Wraps the start month into 1..12, e.g. 13 gives 1 and 0 gives 12.
    ScenarioMonth = ((Settings.StartMonth - 1) % 12 + 12) % 12 + 1;
    ReadGrid(ScenarioGridNames[static_cast<size_t>(ScenarioMonth)], ScenarioGrid, 0, true, true, 0, false);
    StoreGrid(index, ScenarioGridNames[static_cast<size_t>(ScenarioMonth)], ScenarioGrid, nullptr, 1,
              "scenariogrid_" + ModuleName, 0, 1, NRows);
    ScenarioGridIndex = index;
}

void meteointerpol::CreateStatistics() {
    // No zone table gives zoneCount 0 and one empty record; otherwise the loop copies the value,
    // share and cell sum of zones 0..zoneCount.
    const int zoneCount = Settings.Zones ? Settings.ZoneCount : 0;
    StatisticsZones.assign(static_cast<size_t>(zoneCount) + 1, ZoneRecord{});
    for (int z = 0; z <= zoneCount && Settings.Zones; ++z) {
        const ZoneRecord& source = Settings.Zones[z];
        ZoneRecord& copy = StatisticsZones[static_cast<size_t>(z)];
        copy.zonenwert = source.zonenwert;
        copy.rel = source.rel;
        copy.RelCellSum = source.RelCellSum;
    }
    int status = 0;
    std::string fileName = StatisticsFileName;
    Statistics = std::make_unique<zonalstatistic>(
        &status, Writer, StatisticsTable, StatisticsTableSize, RelCellArea, NRows, NCols,
        Settings.Zones ? StatisticsZones.data() : nullptr, zoneCount, StatisticsCode, StatisticsPrecision, fileName,
        Settings.DefaultOutputDirectory, Settings.OutputListCount, Settings.OutputListCodes);
    // The statistic reports failure through its status, which is thrown on.
    if (status != 0) throw status;
    Statistics->SetTimeShift(Settings.MinToIntEnd / 60.0);
    Statistics->WriteHeader(DescriptionLine, ModuleName);
}

void meteointerpol::OpenFiles() {
    const MeteoDate start{Settings.StartYear, Settings.StartMonth, Settings.StartDay, Settings.StartHour};
    FileSet = std::make_unique<MeteoFileSet>(Writer, ModuleName, InterpolationMethod, NoDataBound, start);
    // A positive shift to the end of the interval means the hour of a record marks the start of
    // its step.
    FileSet->SetHourConvention(Settings.MinToIntEnd > 0 ? HourConvention::StartOfStep : HourConvention::EndOfStep);
    FileSet->SetRunEndDate(MeteoDate{Settings.EndYear, Settings.EndMonth, Settings.EndDay, Settings.EndHour});
    const int stationFiles = MeteoFileSet::StationFileCount(InterpolationMethod);
    for (int f = 0; f < stationFiles; ++f) {
        const StationFileLine& line = StationFileLines[static_cast<size_t>(f)];
        FileSet->OpenStationFile(f, line.FileName, line.AdditionalColumns);
    }
    // The station geometry needs the station files, so it follows their opening.
    if (stationFiles > 0) SetUpStationGeometry();
    // The slope is held in radians from here on, whatever the method.
    if (stationFiles == 0) AnisotropySlope = meteoint::SlopeToRadians(AnisotropySlope);

    // A regression set is missing until a file or a fit gives one.
    Method.Regression = meteoint::RegressionSet{};
    // A1 and C0 below the valid bound mark the set as missing.
    Method.Regression.A1 = Method.Regression.C0 = -NoDataBound - 1;
    if (MeteoFileSet::UsesRegressionFile(InterpolationMethod)) {
        FileSet->OpenRegressionFile(RegressionFileName);
        // Overwrites the missing set when the regression file has coefficients.
        TakeRegressionFromFile();
    }
    if (MeteoFileSet::UsesGridList(InterpolationMethod)) {
        const StationFileLine& line = StationFileLines[0];
        const GridListReader& list = FileSet->OpenGridList(line.FileName, line.AdditionalColumns);
        const StationDescription& columns = list.Columns();
        // The listed grids are georeferenced by the first entry of the list's columns.
        SetGifGeoreference(ZoneGrid, columns.X[1], columns.Y[1], columns.Altitude[1]);
    }
    // The current date becomes the date the file set stands at after opening.
    TakeDateFromFiles();
}

void meteointerpol::TakeRegressionFromFile() {
    const RegressionFileReader* file = FileSet ? FileSet->Regression() : nullptr;
    // Without a regression file the set already held is kept.
    if (!file) return;
    const RegressionCoefficients& c = file->Coefficients();
    Method.Regression = meteoint::RegressionSet{c.a1, c.b1, c.hl, c.a2, c.b2, c.hu, c.a3, c.b3, c.c0, c.cx, c.cy};
}

void meteointerpol::TakeDateFromFiles() {
    const MeteoDate& date = FileSet->CurrentDate();
    CurrentHour = date.Hour;
    CurrentDay = date.Day;
    CurrentMonth = date.Month;
    CurrentYear = date.Year;
}

StationFileReader* meteointerpol::StationFile(int f) const { return FileSet ? FileSet->Station(f) : nullptr; }

int meteointerpol::StationFileCount() const { return MeteoFileSet::StationFileCount(InterpolationMethod); }

void meteointerpol::SetWarnings(int on) { WarningsOn = on; }

// One value in two units, e.g. 1 hour gives 60 minutes.
void meteointerpol::SetTimeStep(double hours) {
    TimeShiftHours = hours;
    TimeShiftMinutes = hours * 60.0;
}

void meteointerpol::GetActualDate(int64_t* hour, int64_t* day, int64_t* month, int64_t* year) {
    *hour = CurrentHour;
    *day = CurrentDay;
    *month = CurrentMonth;
    *year = CurrentYear;
}

void meteointerpol::ReadNextStep() {
    // Without a file set there is nothing to read, so the data ends at once.
    if (!FileSet) {
        EndOfDataFlag = true;
        return;
    }
    FileSet->ReadNextStep(EndKey);
    EndOfDataFlag = FileSet->EndOfData();
    TakeDateFromFiles();
    // At the end of the data the regression of the last valid record is kept.
    if (!EndOfDataFlag) TakeRegressionFromFile();
}

bool meteointerpol::EndOfData() { return EndOfDataFlag; }

// True only at the end of the data and when the file set reports an end before the run's end date.
bool meteointerpol::DataEndedBeforeEndDate() const { return EndOfDataFlag && FileSet && FileSet->EndedBeforeEndDate(); }

std::string meteointerpol::DecidingFileName() const { return FileSet ? FileSet->DecidingFileName() : std::string(); }

int64_t meteointerpol::RecordStepHours() const { return FileSet ? FileSet->RecordStepHours() : 0; }

// The end date becomes the current date.
void meteointerpol::StopAtActualDate() { SetEndDate(CurrentYear, CurrentMonth, CurrentDay, CurrentHour); }

void meteointerpol::FlushStatistics() {
    // The replaced values are reported before the statistics are flushed.
    ReportReplacedValues();
    if (Statistics) Statistics->Flush();
}

void meteointerpol::ResetToStart() {
    // Cleared even without a file set; the date returns to the files' start.
    EndOfDataFlag = false;
    if (!FileSet) return;
    FileSet->ResetToStart();
    TakeDateFromFiles();
}

void meteointerpol::WriteResultGrid() {
    // Only an input with a registered result grid writes.
    if (ResultGridIndex > 0 && ResultGrid) WriteGridByCode(ResultGridIndex, true, false);
}

void meteointerpol::ReleaseAll(bool touchGridTable) {
    // Releases a grid-table entry only when allowed and in range; positive indexes go to 0,
    // negative ones are kept, and the grid is freed once and nulled, so a second ReleaseAll does
    // nothing more.
    auto release = [&](double**& grid, int& index) {
        if (touchGridTable && GridTable && index >= FirstGridIndex && index <= LastGridIndex) ReleaseGrid(index);
        index = index > 0 ? 0 : index;
        if (grid) free_matrix(grid, 1, NRows, 1, NCols);
        grid = nullptr;
    };
    release(ScenarioGrid, ScenarioGridIndex);
    release(ResultGrid, ResultGridIndex);
    if (ListedGrid) free_matrix(ListedGrid, 1, NRows, 1, NCols);
    ListedGrid = nullptr;
    ListedGridDate = -1;
    release(RotatedX, RotatedXIndex);
    release(RotatedY, RotatedYIndex);
    // -1 is the rotated grids' "none" value, restored after the lambda set positive indexes to 0.
    RotatedXIndex = RotatedYIndex = -1;
    IdwX = CoordX;
    IdwY = CoordY;
    // The statistics file is closed only in a full teardown; the destructor just drops the object.
    if (Statistics && touchGridTable) Statistics->Close();
    Statistics.reset();
    LookUp.clear();
    ReleaseSplines();
    Method.Files[0] = Method.Files[1] = meteoint::StationFile{};
    FileSet.reset();
    ScenarioTable.clear();
    ScenarioGridNames.clear();
}

void meteointerpol::DeleteModule() {
    // The guard makes a second DeleteModule do nothing; the input's own grids go before the base's
    // teardown.
    if (Deleted()) return;
    if (Writer) *Writer << "DEBUG: deleting interpolator for " << ModuleName << "[end-entry]";
    ReleaseAll(true);
    modelobject::DeleteModule();
}
