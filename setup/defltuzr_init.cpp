// The stepwise initialisation of the set-up object, the zonal statistics of
// its standard grids and the export of the model-wide settings.

#include <cstdio>

#include "framework/diagnostics_writer.h"
#include "framework/file_uses.h"
#include "framework/gridtable.h"
#include "framework/parallel_rows.h"
#include "framework/run_lock.h"
#include "framework/statistics_table.h"
#include "framework/zonalstatistic.h"
#include "parameters/landuse_table.h"
#include "parameters/soil_reader.h"
#include "setup/defltuzr.h"
#include "setup/defltuzr_codes.h"

void defaultini::Progress(const char* text) {
    if (Writer) *Writer << "DEBUG: " << text << "[end-entry]";
}

void defaultini::ClaimLockFiles() {
    // No output may take the name of a lock file (or keep it aside): the
    // lock would then be on a file no other run looks at.
    static const char lockOwner = 0;
    // The address of the one static byte is the owner token for both claims, so both lock files
    // are claimed by the same owner.
    fileuses::Claim(runlock::LockPath(OutputDirectory),
                    std::string("the lock file ") + runlock::LockFileName + " of the output folder", 17, Writer,
                    &lockOwner, false, 18);
    const std::string stateLock = runlock::LockPath(InputDirectory);
    // Full paths are compared, so a state folder that is the output folder under another spelling
    // does not have its lock claimed a second time.
    if (fileuses::FullPath(stateLock) != fileuses::FullPath(runlock::LockPath(OutputDirectory))) {
        fileuses::Claim(stateLock, std::string("the lock file ") + runlock::LockFileName + " of the state folder", 17,
                        Writer, &lockOwner, false, 18);
    }
}

// Runs one step of the set-up per call, chosen by InitStepCounter, and advances the counter after
// every case except the last. The caller repeats the call until *done is 1. Once the counter
// passes the last numbered case, each further call only closes the control file, sets LogInterval
// back to 1 and reports done again, because the counter is no longer raised.
void defaultini::InitStep(int* done) {
    *done = 0;
    switch (InitStepCounter) {
    case 0: {
        Settings.CompiledControlFile = ControlFilePath;
        const std::string source = ControlFilePath;
        // Nothing is written before the run holds its folders: the compiled
        // copy, the end states made whole and every output come after.
        const std::string compiled = CompileSymbolsText(source, ControlFilePath);
        // Set again after the compile, so the setting follows ControlFilePath as it stands once
        // CompileSymbolsText has run.
        Settings.CompiledControlFile = ControlFilePath;
        // The output sections are read from the compiled text, not from the file; this also sets
        // InputDirectory and OutputDirectory, which the hold on the next line needs.
        ReadOutputControlText(ControlFilePath, compiled, Settings);
        runlock::Hold(OutputDirectory, InputDirectory, Writer);
        // Held: the files a killed run left there are put back, and the
        // files this run keeps aside are listed there, where no other live
        // run lists or puts back anything.
        fileuses::KeepListIn(OutputDirectory);
        RecoverEndStates();
        ClaimLockFiles();
        WriteCompiledControlFile(ControlFilePath, compiled);
        TimeShiftMinutes = Settings.MinToIntEnd;
        // The shift is kept in hours as well, e.g. a MinToIntEnd of 30 gives 0.5.
        TimeShiftHours = TimeShiftMinutes / 60.0;
        LogInterval = Settings.LogInterval;
        break;
    }
    case 1:
        // The control file opened here stays open for steps 2 to 5 and is closed at the end of
        // step 5.
        OpenControlFile();
        ReadStandardGrids();
        break;
    case 2:
        ReadModelTime();
        SetEndDate(Settings.EndYear, Settings.EndMonth, Settings.EndDay, Settings.EndHour);
        break;
    case 3:
        // MultilayerTable is filled before the land-use table is read; a table of size 1 or less
        // is emptied just below.
        ReadMultilayerLanduseTable(*this, ControlFile, ModelVariant, MultilayerTable);
        // A section without entries describes no layers: the land-use grid is
        // then the one layer, as without the section.
        if (MultilayerTable.size() <= 1) MultilayerTable.clear();
        LanduseTable = ReadLanduseTable(*this, ModelVariant);
        break;
    case 4:
        ReadSoilTable(*this, ControlFile, ModelVariant, SoilTable);
        break;
    case 5:
        IrrigationSwitch = 0;
        ReadIrrigation(*this, ControlFile, ModelVariant, IrrigationSwitch, IrrigationTable);
        ReadRadiationCorrection();
        CloseControlFile();
        break;
    case 6:
        ReadZoneGrid();
        // MakeMPIRegions fills Decomposition; this process then works on the rows FirstRow to
        // LastRow only.
        MakeMPIRegions(*this, ZoneGrid, Decomposition, &Settings.SetupGridCount);
        FirstRow = Decomposition.FirstRow;
        LastRow = Decomposition.LastRow;
        break;
    case 7:
        RankZonesMaster();
        break;
    case 8:
        ReadOrCreateStandardGrids();
        ReadVariableGrids();
        break;
    case 9: {
        const int index = FindGrid("RelCellArea");
        // FindGrid gives an index above 0 for a grid it finds; for any other result RelCellArea is
        // null.
        RelCellArea = index > 0 ? GridTable[index].Data : nullptr;
        break;
    }
    case 10:
        CheckCellSizes();
        break;
    case 11:
        MakeCoordinateGrids();
        break;
    case 12:
        TakeElevationModel();
        break;
    case 13: {
        // SetUpLanduseLayers returns the number of layers and fills LanduseLayers.
        LanduseLayerCount =
            SetUpLanduseLayers(*this, FindGrid("landuse"), LanduseTable, MultilayerTable, LanduseLayers,
                               &Settings.SetupGridCount);
        // Layer grids of a multilayer table are the set-up's to free.
        if (!MultilayerTable.empty()) {
            // Entry 0 of LanduseLayers is not adopted; only entries from 1 on pass to the set-up,
            // which then frees them.
            for (size_t k = 1; k < LanduseLayers.size(); ++k) AdoptOwnedMatrix(LanduseLayers[k], 1, NRows);
        }
        break;
    }
    case 14:
        // Without land-use layers no multilayer parameter grids are made.
        if (!LanduseLayers.empty()) {
            Progress("generateMultiLayerParameterGrids...");
            generateMultiLayerParameterGrids(LanduseLayerCount);
            Progress("...ok");
        }
        break;
    case 15:
        if (IrrigationSwitch) {
            Progress("check_irrig_Codes");
            check_irrig_Codes(*this, FindGrid("irrigation_codes"), IrrigationTable);
            Progress("...ok");
        } else {
            // With irrigation off the table is dropped, and ExportSettings then passes no
            // irrigation table.
            IrrigationTable.clear();
        }
        break;
    case 16:
        Progress("check_SOIL_Codes...");
        check_SOIL_Codes(*this, FindGrid("soil_types"), SoilTable);
        Progress("...ok");
        break;
    // Steps 17 and 21 do nothing but still advance the counter.
    case 17:
        break;
    case 18:
        Progress("make_Slope_and_Aspect...");
        make_Slope_and_Aspect();
        Progress("...ok");
        break;
    case 19:
        Progress("check_ice_firn_grid...");
        check_ice_firn_grid();
        Progress("...ok");
        break;
    case 20:
        Progress("MakeRegionWeightGrids...");
        MakeRegionWeightGrids();
        Progress("...ok");
        break;
    case 21:
        break;
    case 22:
        Progress("GetCouplingParameters...");
        // The control file is opened again for the coupling parameters and closed by the final
        // step.
        OpenControlFile();
        GetCouplingParameters();
        Progress("...ok");
        break;
    default:
        CloseControlFile();
        LogInterval = 1;
        *done = 1;
        return;
    }
    ++InitStepCounter;
}

void defaultini::RankZonesMaster() {
    // Only process 0 ranks the zones; on the other processes ModelZones, Zones and RowExtents are
    // left as they are.
    if (ProcessNumber != 0) return;
    ModelZones = RankZoneGrid(ZoneRankingKind::SetUp, ZoneGrid, NRows, NCols, nullptr, NoData, CellSize, nullptr,
                              Writer, GridTable[1].FileName, ModuleName);
    // Zones and RowExtents point into the vectors of ModelZones and stay valid only while
    // ModelZones is not replaced.
    Zones = ModelZones.Records.data();
    RowExtents = ModelZones.RowExtents.data();
}

// Builds one zonal statistic for each standard grid from index 2 to SetupGridCount + 2 (never past
// LastGridIndex) that has a statistics file name and data. For example, a SetupGridCount of 3
// looks at indices 2 to 5.
void defaultini::InitGridStatistics() {
    StandardGridStatistics.clear();
    const int last = Settings.SetupGridCount + 2;
    for (int index = 2; index <= last && index <= LastGridIndex; ++index) {
        MemoryGrid& entry = GridTable[index];
        if (entry.StatFileName.empty() || !entry.Data) continue;
        GridStatistics statistics;
        statistics.Index = index;
        // Each statistic gets its own copy of the zone records, slots 0 to Count, so Count + 1
        // records.
        statistics.Zones.assign(static_cast<size_t>(ModelZones.Count) + 1, ZoneRecord{});
        for (int z = 0; z <= ModelZones.Count; ++z) {
            const ZoneRecord& source = ModelZones.Records[static_cast<size_t>(z)];
            ZoneRecord& copy = statistics.Zones[static_cast<size_t>(z)];
            copy.zonenwert = source.zonenwert;
            copy.rel = source.rel;
            copy.RelCellSum = source.RelCellSum;
        }
        int status = 0;
        std::string fileName = entry.StatFileName;
        statistics.Writer = std::make_unique<zonalstatistic>(
            &status, Writer, StatisticsTable, StatisticsTableSize, RelCellArea, NRows, NCols,
            statistics.Zones.data(), ModelZones.Count, entry.StatCode, 5, fileName, Settings.DefaultOutputDirectory,
            0, nullptr);
        // A failed construction is thrown as its integer status.
        if (status != 0) throw status;
        statistics.Writer->SetTimeShift(Settings.MinToIntEnd / 60.0);
        statistics.Writer->WriteHeader(entry.InternalName, "(default)");
        // The grid entry keeps a plain pointer to the writer, which the unique_ptr in
        // StandardGridStatistics owns. Moving the entry into the vector moves neither the writer
        // nor the heap buffer of Zones, so both pointers stay valid.
        entry.StatWriter = statistics.Writer.get();
        StandardGridStatistics.push_back(std::move(statistics));
    }
}

void defaultini::ResetGridStatistics() {
    // Starts a new step in every writer; AddGridStatistics then adds the grids and
    // CloseGridStatisticsStep closes the step.
    for (auto& s : StandardGridStatistics) s.Writer->ResetStep();
}

void defaultini::AddGridStatistics() {
    if (StandardGridStatistics.empty()) return;
    if (!StatisticRuns.Built()) {
        // The zone grid does not change during a run: its runs are found once.
        StatisticRuns.Build(FirstRow, LastRow, NRows, ModelZones.RowExtents.data(), [this](int r, int c) {
            const double zone = ZoneGrid[r][c];
            if (zone == NoData) return -1;
            const int code = static_cast<int>(ZoneCodeOf(zone));
            if (code < 0 || code > ModelZones.LargestCode) return -1;
            return ModelZones.CodeToRank[static_cast<size_t>(code)];
        });
    }
    int64_t cells = 0;
    for (int r = FirstRow; r <= LastRow; ++r) {
        const RowExtent& extent = ModelZones.RowExtents[static_cast<size_t>(r)];
        // A row whose last column lies before its first holds no zone cells and adds nothing to
        // the count that decides on threads.
        if (extent.last >= extent.first) cells += extent.last - extent.first + 1;
    }
    // One pass over the rows for every statistic; the rows' sums are folded
    // in row order when the step closes.
#pragma omp parallel for schedule(static) if (WorthThreads(cells))
    for (int r = FirstRow; r <= LastRow; ++r) {
        for (auto& s : StandardGridStatistics) {
            double** grid = GridTable[s.Index].Data;
            if (!grid) continue;
            // Each thread handles whole rows and adds only to the row it owns, so rows are summed
            // without sharing.
            for (const ZoneRun& run : StatisticRuns.Row(r)) s.Writer->AddRunToRow(r, run.Zone, grid[r], run.First, run.Last, 1);
        }
    }
}

void defaultini::CloseGridStatisticsStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
    // The date is passed on as year, month, day and hour, the reverse of this method's parameter
    // order.
    for (auto& s : StandardGridStatistics) s.Writer->CloseStep(year, month, day, hour);
}

void defaultini::FlushGridStatistics() {
    for (auto& s : StandardGridStatistics) s.Writer->Flush();
}

void defaultini::CloseGridStatistics() {
    for (auto& s : StandardGridStatistics) {
        s.Writer->Close();
        // Once its writer is closed, the grid entry no longer points to it.
        if (GridTable && s.Index > 0) GridTable[s.Index].StatWriter = nullptr;
    }
    StandardGridStatistics.clear();
}

// Points the settings at this object's tables and copies them into receiver. The pointers stay
// valid only while this object and its containers are unchanged. An empty container gives a null
// pointer.
void defaultini::ExportSettings(ModelSettings& receiver) {
    Settings.ZoneRank = ModelZones.CodeToRank.empty() ? nullptr : ModelZones.CodeToRank.data();
    Settings.Zones = ModelZones.Records.empty() ? nullptr : ModelZones.Records.data();
    Settings.RowExtents = ModelZones.RowExtents.empty() ? nullptr : ModelZones.RowExtents.data();
    Settings.ZoneCount = ModelZones.Count;
    Settings.MaxZoneCode = ModelZones.LargestCode;
    // The region table's fields are kept current by the region ranking.
    CopyGeometryToSettings();
    auto tableOf = [](auto& table) { return table.empty() ? nullptr : table.data(); };
    // Slot 0 of each table is not counted, e.g. a table of 4 entries gives a count of 3 and an
    // empty one gives 0.
    auto countOf = [](auto& table) { return table.empty() ? 0 : static_cast<int>(table.size()) - 1; };
    Settings.LanduseTable = tableOf(LanduseTable);
    Settings.LanduseCount = countOf(LanduseTable);
    Settings.SoilTable = tableOf(SoilTable);
    Settings.SoilCount = countOf(SoilTable);
    Settings.MultilayerLanduseTable = tableOf(MultilayerTable);
    Settings.MultilayerLanduseCount = countOf(MultilayerTable);
    // The irrigation table is passed on only for ModelVariant 2 with irrigation on and a non-empty
    // table.
    const bool irrigation = ModelVariant == 2 && IrrigationSwitch && !IrrigationTable.empty();
    Settings.IrrigationTable = irrigation ? IrrigationTable.data() : nullptr;
    Settings.IrrigationCount = irrigation ? countOf(IrrigationTable) : 0;
    Settings.WriteAsciiGrids = WriteAsciiGrids;
    Settings.WriteDoubleGrids = WriteDoubleGrids;
    Settings.CellsPerProcess = Decomposition.CellsPerProcess.empty() ? nullptr : Decomposition.CellsPerProcess.data();
    Settings.ExchangeListFirst = Decomposition.ExchangeListFirst.empty() ? nullptr : Decomposition.ExchangeListFirst.data();
    Settings.ExchangeListSecond =
        Decomposition.ExchangeListSecond.empty() ? nullptr : Decomposition.ExchangeListSecond.data();
    receiver = Settings;
}

SpinUpSettings defaultini::ReadSpinUpAndCreateHRUs() {
    SpinUpSettings settings = ::ReadSpinUpAndCreateHRUs(*this, &Settings.SetupGridCount);
    for (int index : {settings.UnitGridIndex, settings.MasterGridIndex}) {
        // The grids of the units and masters that exist, with an index above 0, pass to the
        // set-up, which then frees them.
        if (index > 0) AdoptOwnedMatrix(GridTable[index].Data, 1, NRows);
    }
    return settings;
}

void defaultini::generateMultiLayerParameterGrids(int layerCount) {
    // The parameter grids are made on first use, here or in CalcActualLanduseParameters.
    if (!LanduseGrids) LanduseGrids = std::make_unique<LanduseParameterGrids>(*this);
    LanduseGrids->generateMultiLayerParameterGrids(layerCount, LanduseTable, LanduseLayers.data(), Settings.StartDay,
                                                   Settings.StartMonth, Settings.StartYear, Settings.SetupGridCount);
}

void defaultini::ResumeLanduseParameters() {
    if (LanduseGrids) {
        LanduseGrids->ResumeParameters(Settings.StartHour, Settings.StartDay, Settings.StartMonth, Settings.StartYear);
    }
}

std::string defaultini::PhenologyStateText() const {
    return LanduseGrids ? LanduseGrids->PhenologyStateText() : std::string();
}

void defaultini::ReadPhenologyState(const std::string& path) {
    if (LanduseGrids) LanduseGrids->ReadPhenologyState(path);
}

void defaultini::CalcActualLanduseParameters(int64_t hour, int64_t day, int64_t month, int64_t year,
                                             int periodMinutes) {
    if (!LanduseGrids) LanduseGrids = std::make_unique<LanduseParameterGrids>(*this);
    LanduseGrids->CalcActualLanduseParameters(hour, day, month, year, periodMinutes);
}
