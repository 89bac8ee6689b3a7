/*
 * Holds what every sub-model shares: grid geometry and time settings copied from the model
 * settings, the method and time interval from its control-file section, per-tracer storage and
 * flux grids with zonal statistics, and a list of statistics it owns. A method of 0 switches the
 * sub-model off, closes the control file and makes RunTimeStep do nothing. InitTracers registers
 * grids in the shared grid table; HandedOnTracers reads them and ReleaseTracers frees them. Errors
 * are thrown as integer codes, which InitTracers turns into its status.
 */
#include "framework/teilmod.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "framework/diagnostics_writer.h"
#include "framework/end_state_stage.h"
#include "framework/gridtable.h"
#include "framework/state_checks.h"
#include "framework/statistics_table.h"
#include "framework/tracer_info.h"
#include "framework/zonalstatistic.h"
#include "framework/zonetable.h"

TracerStorageRecord::TracerStorageRecord() = default;
TracerStorageRecord::~TracerStorageRecord() = default;
TracerStorageRecord::TracerStorageRecord(TracerStorageRecord&&) noexcept = default;
TracerStorageRecord& TracerStorageRecord::operator=(TracerStorageRecord&&) noexcept = default;

teilmodellklasse::teilmodellklasse(DiagnosticsWriter* writer, const std::string& sectionName,
                                   const ModelSettings& settings, MemoryGrid* gridTable, int subSteps, bool required)
    : modelobject(writer, settings.CompiledControlFile, settings.WriteAsciiGrids, settings.WriteDoubleGrids,
                  settings.InitialStateDirectory, settings.DefaultOutputDirectory),
      SubSteps(subSteps),
      Settings(settings) {
    GridTable = gridTable;
    InputDirectoryRole = "InitialStateDirectory ([output_interval]), where a warm start takes its state from (a run "
                         "writes its end state to its output directory)";
    NCols = settings.NCols;
    NRows = settings.NRows;
    FirstRow = settings.FirstRow;
    LastRow = settings.LastRow;
    XllCorner = settings.XllCorner;
    YllCorner = settings.YllCorner;
    CellSize = settings.CellSize;
    NoData = settings.NoData;
    Zones = settings.Zones;
    RowExtents = settings.RowExtents;
    TimeShiftMinutes = settings.MinToIntEnd;
    // The shift to the step end is kept both in minutes and in hours; 1440 minutes give 24 hours.
    TimeShiftHours = settings.MinToIntEnd / 60.0;
    LogInterval = settings.LogInterval;
    SetEndDate(settings.EndYear, settings.EndMonth, settings.EndDay, settings.EndHour);
    Latitude = settings.Latitude;
    Longitude = settings.Longitude;
    ReferenceMeridian = settings.ReferenceMeridian;
    for (int i = 0; i < 14; ++i) EquationOfTimeTable[i] = solar::EquationOfTimeTable[i];

    if (GridTable) {
        // Entry 1 of the grid table is taken as the zone grid; the relative cell area stays null
        // when its lookup gives no positive index.
        ZoneGrid = GridTable[1].Data;
        const int relIndex = FindGridEntry(GridTable, "RelCellArea", true);
        RelCellArea = relIndex > 0 ? GridTable[relIndex].Data : nullptr;
    }
    ModuleName = sectionName;
    if (Writer) *Writer << "DEBUG: initializing module " << ModuleName << "[end-entry]";

    OpenControlFile();
    const std::string bracketed = "[" + sectionName + "]";
    if (!required) {
        // An optional section that is missing still leaves its entry in the
        // diagnostics file; the sub-model is then off, which is no error, so
        // the console stays silent.
        if (!FindSection(bracketed, false)) {
            if (Writer) {
                Writer->FileOnly() << "FATAL: error in control file, " << bracketed << "; " << "(EOF)" << "not found!"
                        << "[end-entry]";
            }
            // With this early return the time interval is not read, zone ranks are not built and
            // the control file is closed.
            Method = 0;
            endstate::NoteSubModel(ModuleName, false);
            CloseControlFile();
            return;
        }
    } else {
        FindSection(bracketed, true);
    }
    // Method and time interval are the first two values of the section, in this order, and both
    // are read even when the method is 0.
    ReadValue(ControlFile, "%d", &Method, "flow control parameter for " + bracketed, &LineBuffer);
    ReadValue(ControlFile, "%lf", &TimeInterval, "time interval for " + bracketed, &LineBuffer);
    // The negated test also refuses a NaN interval; a switched-off sub-model may carry any
    // interval.
    if (Method != 0 && !(TimeInterval > 0)) ControlFileError("time interval for " + bracketed, ModuleName);
    // The interval is handed on as a whole number of minutes.
    if (Method != 0) RequireRange(TimeInterval, 0, INT32_MAX, "time interval for " + bracketed);
    CheckTimeShift();
    endstate::NoteSubModel(ModuleName, Method != 0);
    // Steps per day follow from the interval in minutes: 60 gives 24 and 1440 gives 1, while a
    // non-positive interval gives 0.
    StepsPerDay = TimeInterval > 0 ? 1440.0 / TimeInterval : 0;
    // An active sub-model keeps the control file open, positioned after the time interval.
    if (Method == 0) CloseControlFile();
    // Zone ranks are cached only for an active sub-model.
    if (Method != 0) FindZoneRanks();
}

// The statistics keeps a pointer into Zones, so both live in one heap record that
// OwnedStatisticsList holds until ReleaseOwnedStatistics.
struct teilmodellklasse::OwnedStatistics {
    std::vector<ZoneRecord> Zones;
    std::unique_ptr<zonalstatistic> Statistics;
};

teilmodellklasse::~teilmodellklasse() = default;

// Copies entries 0 to count, that is count + 1 records, keeping only the zone value, rel and
// RelCellSum. A null table gives an empty vector, which CreateOwnedStatistics hands on as a null
// pointer.
std::vector<ZoneRecord> ZoneKeys(const ZoneRecord* zones, int count) {
    std::vector<ZoneRecord> keys;
    if (!zones) return keys;
    keys.assign(static_cast<size_t>(count) + 1, ZoneRecord{});
    for (int z = 0; z <= count; ++z) {
        keys[static_cast<size_t>(z)].zonenwert = zones[z].zonenwert;
        keys[static_cast<size_t>(z)].rel = zones[z].rel;
        keys[static_cast<size_t>(z)].RelCellSum = zones[z].RelCellSum;
    }
    return keys;
}

zonalstatistic* teilmodellklasse::CreateOwnedStatistics(std::vector<ZoneRecord> zones, int count,
                                                        StatisticsTableEntry* table, int tableSize, int code,
                                                        int precision, const std::string& fileName,
                                                        const std::string& directory, const std::string& title,
                                                        const std::string& subModel) {
    auto own = std::make_unique<OwnedStatistics>();
    own->Zones = std::move(zones);
    int status = 0;
    std::string name = fileName;
    own->Statistics = std::make_unique<zonalstatistic>(
        &status, Writer, table, tableSize, RelCellArea, NRows, NCols, own->Zones.empty() ? nullptr : own->Zones.data(),
        count, code, precision, name, directory, Settings.OutputListCount, Settings.OutputListCodes);
    // A failing constructor reports through status; the code is thrown and the record, not yet
    // listed, is destroyed along with its zones.
    if (status != 0) throw status;
    // The time shift goes in hours, and the header is written before the statistics is listed.
    own->Statistics->SetTimeShift(Settings.MinToIntEnd / 60.0);
    own->Statistics->WriteHeader(title, subModel);
    // The list owns the returned pointer, which stays valid until ReleaseOwnedStatistics clears
    // the list.
    zonalstatistic* result = own->Statistics.get();
    OwnedStatisticsList.push_back(std::move(own));
    return result;
}

void teilmodellklasse::FlushOwnedStatistics() {
    for (auto& s : OwnedStatisticsList)
        if (s->Statistics && s->Statistics->IsOn()) s->Statistics->Flush();
}

void teilmodellklasse::ReleaseOwnedStatistics() {
    for (auto& s : OwnedStatisticsList)
        if (s->Statistics) s->Statistics->CloseInTeardown();
    // Each statistics is closed before clearing destroys the records, so pointers returned by
    // CreateOwnedStatistics must not be used afterwards.
    OwnedStatisticsList.clear();
}

void teilmodellklasse::CheckTimeShift() {
    // The comparison is in hours with a tolerance of 0.00001 h. A shift of 1440 minutes with a
    // 60-minute step gives 24 > 1.00001 and code 63, while a shift equal to the step passes. The
    // negated test lets a NaN through.
    if (!(TimeShiftMinutes / 60.0 > TimeInterval / 60.0 + 0.00001)) return;
    if (Writer) {
        *Writer << "FATAL: \n-------- error --------\n\nthe time step " << TimeInterval
                << " minutes as given in the section for the module " << ModuleName
                << " \nis shorter than the parameter min_to_int_end with " << TimeShiftMinutes
                << " minutes\nfrom the [program_output]-section which gives the shift from \nthe hour entry of "
                   "meteo-data to the time step end\nthis parameter (the 4-th in the section [program_output])\n"
                   "should be set to 0 if the hour markes the end of the time step\ne.g. like in "
                << "\"1984 01 01 24\""
                << " for daily time steps -> parameter set to 0\nand it should set to the variable $time, if the "
                   "hour marks the time step start\ne.g. like in "
                << "\"1984 01 01 00\""
                << " for daily time steps -> parameter set to 1440 or $time\n\n-------- error --------"
                << "[end-entry]";
    }
    throw 63;
}

int teilmodellklasse::GetMethod() { return Method; }
// The interval is truncated to whole minutes; for an active sub-model the constructor's range
// check keeps it within int.
int teilmodellklasse::GetTimeStep() { return static_cast<int>(TimeInterval); }
int teilmodellklasse::GetSubSteps() { return SubSteps; }
void teilmodellklasse::SetSubSteps(int n) { SubSteps = n; }

void teilmodellklasse::ReportFpe(int i1, int i2, int i3, int i4, double a1, double a2, double a3, double a4,
                                 double a5) {
    // A flag of 1 reports the values once and becomes 2; any other value, 2 included, is reset to
    // 0 without a report.
    if (FpeFlag == 1) {
        if (Writer) {
            *Writer << "INFO: fpe in i1: " << i1 << ", i2: " << i2 << ", i3: " << i3 << ", i4: " << i4
                    << "\na1: " << a1 << " a2: " << a2 << " a3: " << a3 << " a4: " << a4 << " a5: " << a5 << " "
                    << "[end-entry]";
        }
        FpeFlag = 2;
    } else {
        FpeFlag = 0;
    }
}

double teilmodellklasse::SolarDeclination(int day, int month) { return solar::SolarDeclination(day, month); }
double teilmodellklasse::EquationOfTime(int day, int month) { return solar::EquationOfTime(day, month); }

double teilmodellklasse::SunElevation(int day, int month, double latitude, double longitude, double hour) {
    return solar::SunElevation(day, month, latitude, longitude, hour, ReferenceMeridian);
}

void teilmodellklasse::SunAzimuth(int day, int month, double* azimuth, double* elevation, double latitude,
                                  double longitude, double hour) {
    solar::SunAzimuth(day, month, *azimuth, *elevation, latitude, longitude, hour, ReferenceMeridian);
}

double teilmodellklasse::CosIncidence(double azimuth1, double zenith1, double azimuth2, double zenith2) {
    return solar::CosIncidence(azimuth1, zenith1, azimuth2, zenith2);
}

void teilmodellklasse::SunriseSunset(int day, int month, double* sunrise, double* sunset, double latitude,
                                     double longitude) {
    solar::SunriseSunset(day, month, *sunrise, *sunset, latitude, longitude, ReferenceMeridian);
}

void teilmodellklasse::SunshineFraction() {
    solar::SunshineFraction(*this, static_cast<double>(StepHour), static_cast<int>(StepDay),
                            static_cast<int>(StepMonth), TimeShiftHours, TimeInterval, Latitude, Longitude,
                            ReferenceMeridian);
}

double teilmodellklasse::MixConcentration(double x1, double x2, double q1, double q2) {
    // Flow-weighted mean: x1 2 with q1 1 and x2 4 with q2 3 give 14 / 4 = 3.5; no total flow gives
    // 0 instead of dividing by zero.
    const double q = q1 + q2;
    return q == 0 ? 0 : (x1 * q1 + x2 * q2) / q;
}

double teilmodellklasse::ConcentrateByLoss(double x, double q, double loss) {
    // The mass x * q stays while the loss leaves: x 2, q 10 and loss 5 give 4; losing all of q
    // gives 0.
    return q == loss ? 0 : x * q / (q - loss);
}

void teilmodellklasse::RunTimeStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
    // A switched-off sub-model neither stores the date nor logs.
    if (Method == 0) return;
    StepHour = hour;
    StepDay = day;
    StepMonth = month;
    StepYear = year;
    // A log interval below 1 means every step.
    const int64_t n = LogInterval;
    // A step is logged when the hour plus the shift's whole hours is a multiple of LogInterval.
    // With an interval of 6 and a shift of 0.5 h, truncated to 0, hours 0, 6, 12 and 18 are
    // logged.
    if (n > 1 && (hour + static_cast<int64_t>(TimeShiftHours)) % n != 0) return;
    if (!Writer) return;
    Writer->SetWidth(20);
    *Writer << ModuleName << " " << day << "." << month << "." << year << " " << hour << ". h "
            << "(time of meteo data)" << "[end-entry]";
}

namespace {

// Up to n leading characters; a shorter text comes back whole.
std::string Prefix(const std::string& text, size_t n) { return text.substr(0, n); }

}  // namespace

void teilmodellklasse::InitTracers(int* status, int n, TracerInfo* table, StatisticsTableEntry* statisticsTable,
                                   int statisticsTableSize) {
    *status = 0;
    // TracerCount is set even when n is below 1; then no records are built and Tracers keeps its
    // former value.
    TracerCount = n;
    if (n < 1) return;
    Tracers = table;
    // Any int thrown inside becomes the status and anything else becomes 103; records built before
    // the failure stay for ReleaseTracers.
    try {
        TracerStorage.clear();
        // Records are indexed from 1 to n; entry 0 stays empty, as HandedOnTracers and
        // ReleaseTracers expect.
        TracerStorage.resize(static_cast<size_t>(n) + 1);
        const int zoneCount = Settings.ZoneCount;
        for (int i = 1; i <= n; ++i) {
            TracerInfo& tracer = table[i];
            TracerStorageRecord& record = TracerStorage[static_cast<size_t>(i)];
            record.ZoneSums.assign(static_cast<size_t>(zoneCount) + 1, ZoneRecord{});
            // With no zone table the loop stops at once and leaves default records; otherwise only
            // the zone value and rel are copied.
            for (int z = 0; z <= zoneCount && Settings.Zones; ++z) {
                record.ZoneSums[static_cast<size_t>(z)].zonenwert = Settings.Zones[z].zonenwert;
                record.ZoneSums[static_cast<size_t>(z)].rel = Settings.Zones[z].rel;
            }
            // Example: path "out/", tracer "chloride", module "soilmodel" and extension "sta" give
            // "out/chlsoilm.sta".
            record.StatisticsFileName = tracer.path + Prefix(tracer.name, 3) + Prefix(ModuleName, 5) + "." +
                                        Prefix(tracer.statext, 3);
            int statisticsStatus = 0;
            record.Statistics = std::make_unique<zonalstatistic>(
                &statisticsStatus, Writer, statisticsTable, statisticsTableSize, RelCellArea, NRows, NCols,
                record.ZoneSums.data(), zoneCount, tracer.statcode, 99, record.StatisticsFileName,
                OutputDirectory, Settings.OutputListCount, Settings.OutputListCodes);
            if (statisticsStatus != 0) throw statisticsStatus;
            record.Statistics->SetTimeShift(Settings.MinToIntEnd / 60.0);
            char title[300];
            std::snprintf(title, sizeof title, "tracer concentration for tracer %d (%s) ", i, tracer.name.c_str());
            record.Statistics->WriteHeader(title, ModuleName, statisticsTable, statisticsTableSize);

            // The storage grid needs a free grid-table entry; when none is left, code 12 is thrown
            // and caught below as the status.
            const int storageIndex = FindFreeGridEntry(GridTable);
            if (storageIndex == NoFreeGridEntry) {
                if (Writer) {
                    *Writer << "FATAL: no free grid left. Please contact the author to set the number of "
                               "available grids to a larger value "
                            << 1000 << "[end-entry]";
                }
                throw 12;
            }
            record.GridFileName =
                tracer.path + Prefix(tracer.name, 3) + Prefix(ModuleName, 5) + "." + Prefix(tracer.gridext, 3);
            char name[200];
            std::snprintf(name, sizeof name, "concstor_tracer_%d_%s", i, ModuleName.c_str());
            // Read code 1 takes the storage grid from its file and checks it against the round-off
            // floor and the highest concentration. Otherwise it starts at 0, with NoData wherever
            // the zone grid holds NoData.
            if (ReadGridsCode == 1) {
                statecheck::RequireStateOf(*this, record.GridFileName);
                ReadGrid(record.GridFileName, record.StorageGrid, 0, true, false, 0, false);
                statecheck::CheckGrid(*this, statecheck::InputPath(*this, record.GridFileName), record.StorageGrid,
                                      "tracer storage", {statecheck::TracerRoundOffFloor, statecheck::MaxConcentration});
            } else {
                record.StorageGrid = matrix(1, NRows, 1, NCols, NRows);
                for (int r = 1; r <= NRows; ++r) {
                    for (int c = 1; c <= NCols; ++c) {
                        record.StorageGrid[r][c] = (ZoneGrid && ZoneGrid[r][c] == NoData) ? NoData : 0.0;
                    }
                }
            }
            // The grid goes into the grid table under a name such as
            // "concstor_tracer_1_soilmodel".
            StoreGrid(storageIndex, record.GridFileName, record.StorageGrid, nullptr, 1, name, tracer.gridcode, 1,
                      NRows);
            record.StorageGridIndex = storageIndex;

            // The flux grid takes the next free entry, never one that holds a grid.
            const int fluxIndex = FindFreeGridEntry(GridTable);
            record.FluxGrid = matrix(1, NRows, 1, NCols, NRows);
            std::snprintf(name, sizeof name, "concflux_tracer_%d_%s", i, ModuleName.c_str());
            StoreGrid(fluxIndex, record.GridFileName, record.FluxGrid, nullptr, 1, name, 0, 1, NRows);
            record.FluxGridIndex = fluxIndex;
        }
    } catch (int code) {
        *status = code;
    } catch (...) {
        *status = 103;
    }
}

TracerFlux teilmodellklasse::HandedOnTracers() const {
    // One pointer per storage record, with index 0 null and 1 to n the flux grids; without records
    // the result is an empty TracerFlux.
    if (TracerStorage.empty()) return TracerFlux();
    std::vector<double**> grids(TracerStorage.size(), nullptr);
    for (size_t i = 1; i < TracerStorage.size(); ++i) grids[i] = TracerStorage[i].FluxGrid;
    return TracerFlux(std::move(grids));
}

void teilmodellklasse::ReleaseTracers() {
    // The loop is bounded by both TracerCount and the record count, so it stops at the records a
    // failed or skipped InitTracers built. Grids are freed and entries released only when set.
    // Records stay in place with cleared fields, so a second call frees nothing.
    for (int i = 1; i <= TracerCount && static_cast<size_t>(i) < TracerStorage.size(); ++i) {
        TracerStorageRecord& record = TracerStorage[static_cast<size_t>(i)];
        if (record.StorageGrid) {
            free_matrix(record.StorageGrid, 1, NRows, 1, NCols);
            record.StorageGrid = nullptr;
            if (record.StorageGridIndex > 0) ReleaseGrid(record.StorageGridIndex);
        }
        if (record.FluxGrid) {
            free_matrix(record.FluxGrid, 1, NRows, 1, NCols);
            record.FluxGrid = nullptr;
            if (record.FluxGridIndex > 0) ReleaseGrid(record.FluxGridIndex);
        }
        record.GridFileName.clear();
        if (record.Statistics) {
            record.Statistics->CloseInTeardown();
            record.Statistics.reset();
        }
        record.StatisticsFileName.clear();
        record.ZoneSums.clear();
    }
}

ZoneTable teilmodellklasse::RankZones(double*** zoneGrid) {
    *zoneGrid = nullptr;
    // The zone grid is looked up by the name "zonegrid_soilmodel" and is also handed back through
    // zoneGrid.
    const int index = GetGridIndex("zonegrid_soilmodel");
    *zoneGrid = GridTable[index].Data;
    return RankZoneGrid(ZoneRankingKind::SubModel, *zoneGrid, NRows, NCols, RowExtents, NoData, CellSize,
                        RelCellArea, Writer, GridTable[index].FileName, ModuleName);
}

int teilmodellklasse::LookUpZoneRank(int row, int col) const {
    // A zone code outside 0 to MaxZoneCode, a NaN or a missing rank table gives rank 0; otherwise
    // the code is truncated to an index.
    const double code = ZoneCodeOf(ZoneGrid[row][col]);
    if (!Settings.ZoneRank || !(code >= 0 && code <= Settings.MaxZoneCode)) return 0;
    return Settings.ZoneRank[static_cast<int>(code)];
}

void teilmodellklasse::FindZoneRanks() {
    // The cache and its sources are cleared first, so an early return leaves no rank table
    // recorded.
    ZoneRanks.clear();
    ZoneRankSource = nullptr;
    ZoneRankTable = nullptr;
    if (!ZoneGrid || !Settings.ZoneRank || NRows < 1 || NCols < 1) return;
    const size_t columns = static_cast<size_t>(NCols) + 1;
    // Ranks are cached flat, row by row, with 1-based indices. With NRows 2 and NCols 3 the cache
    // has 12 entries, and cell (2,3) sits at 2 * 4 + 3 = 11. Row 0, column 0 and rows without data
    // stay 0.
    ZoneRanks.assign((static_cast<size_t>(NRows) + 1) * columns, 0);
    for (int32_t i = 1; i <= NRows; ++i) {
        if (!ZoneGrid[i]) continue;
        for (int32_t j = 1; j <= NCols; ++j) ZoneRanks[static_cast<size_t>(i) * columns + j] = LookUpZoneRank(i, j);
    }
    // The grid and the table the cache was built from are recorded with it.
    ZoneRankSource = ZoneGrid;
    ZoneRankTable = Settings.ZoneRank;
}

void teilmodellklasse::CloseControlFile() {
    // Calling this again after closing does nothing.
    if (!ControlFile) return;
    std::fclose(ControlFile);
    ControlFile = nullptr;
}

void teilmodellklasse::RefuseChangingGlacier(const char* module) {
    // Either glacier grid in the grid list makes this module fail with code 2.
    if (FindGrid("GlacierizedCells") <= 0 && FindGrid("GlacierCodes") <= 0) return;
    if (Writer) {
        *Writer << "FATAL: error: " << module
                << " module cannot be used when glacier model is active. Remove grids for glacier codes and "
                   "glaciated cell fractions from the grid list"
                << "[end-entry]";
    }
    throw 2;
}

void teilmodellklasse::WarnUnreadStores(int warmStart) const {
    // Only the warm-start codes 1 and 3 lead to a warning.
    if ((warmStart != 1 && warmStart != 3) || !Writer) return;
    std::string named;
    for (const UnreadStore& store : UnreadStores()) {
        const std::string path = statecheck::InputPath(*this, store.File);
        std::error_code error;
        // The error_code overload turns a missing or unreadable path into a skip instead of an
        // exception, so only stores whose files exist are named.
        if (!std::filesystem::is_regular_file(path, error)) continue;
        // Example: two stores give "A (p1), B (p2)".
        named += (named.empty() ? "" : ", ") + store.What + " (" + path + ")";
    }
    if (named.empty()) return;
    *Writer << "WARNING: " << ModuleName << ": the run starts warm (the soil model reads its state), but the read "
            << "switch of [" << ModuleName << "] leaves these stored stores unread, so they start anew: " << named
            << "; its read switch 1 continues from them[end-entry]";
}
