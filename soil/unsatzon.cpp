/*
 * Sets up the soil water model for one process. The main constructor copies the application's
 * zones into the subbasin table and, unless Method is 0, builds everything through Construct,
 * turning any thrown code into *status. Construct reads the section head, the storage file name
 * and the optional substep outputs, then the heat, tuning and permafrost sections, and creates
 * grids, statistics, lakes and point files. A lighter constructor reads only the section head, so
 * ProbeReadSwitch can learn the storage-grid switch. InitTracers must follow construction; most
 * getters return null when Method is 0.
 */
#include "soil/unsatzon.h"

#include <cstdio>
#include <memory>

#include "framework/string_helpers.h"
#include "framework/file_uses.h"
#include "framework/section_probe.h"
#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"
#include "parameters/multilayer_landuse.h"
#include "parameters/soil.h"

unsatzonmodellklasse::unsatzonmodellklasse(int* status, DiagnosticsWriter* writer,
                                           StatisticsTableEntry* statisticsTable, int statisticsTableSize,
                                           const std::string& sectionName, const ModelSettings& settings,
                                           MemoryGrid* gridTable, IrrigationRule* irrigationTable, int subSteps,
                                           WaterFlux water, WaterFlux siltingUpRunoff)
    : teilmodellklasse(writer, sectionName, settings, gridTable, subSteps),
      StatisticsTable(statisticsTable),
      StatisticsTableSize(statisticsTableSize),
      IrrigationTable(irrigationTable),
      WaterInflow(water),
      SiltingUpRunoff(siltingUpRunoff) {
    *status = 0;
    // Switched off, the subbasins are the application's zones.
    Subbasins.Records = settings.Zones;
    Subbasins.CodeToRank = settings.ZoneRank;
    Subbasins.Count = settings.ZoneCount;
    Subbasins.LargestCode = settings.MaxZoneCode;
    // With Method 0, status stays 0 and nothing is read, so the getters below that check Method
    // return null.
    if (Method == 0) return;
    // A thrown int becomes the status; any other exception becomes 103.
    try {
        Construct();
    } catch (int code) {
        *status = code;
    } catch (...) {
        *status = 103;
    }
    // A failed construction closes the control file and calls ReleaseAll, so the caller gets a
    // nonzero status and no open control file.
    if (*status != 0) {
        CloseControlFile();
        ReleaseAll();
    }
}

unsatzonmodellklasse::~unsatzonmodellklasse() {
    ReleaseSoilTracers();
    ReleaseAll();
}

// Shared by both constructors. The reads follow the order of the control file: model section,
// subbasin block, then the storage-grid switch, which is kept in readgrid and copied to
// ReadGridsCode.
void unsatzonmodellklasse::ReadSectionHead() {
    // May be null; OwnModelCell then treats every subbasin cell as this process's cell.
    Regions = OptionalGrid("MPIRegions");
    vegetationLayers = VegetationLayerCount(Settings.MultilayerLanduseTable, Settings.MultilayerLanduseCount);
    RankSubbasins();
    ReadModelSection();
    ReadSubbasinBlock();
    ReadValue(ControlFile, "%d", &readgrid, "read control parameter for storage grids for ", &LineBuffer);
    ReadGridsCode = readgrid;
}

// Takes no writer and no status and uses one substep. It has no try block, so a code thrown by
// ReadSectionHead leaves this constructor for the caller.
unsatzonmodellklasse::unsatzonmodellklasse(const ModelSettings& settings, MemoryGrid* gridTable, SectionOnly)
    : teilmodellklasse(nullptr, "unsatzon_model", settings, gridTable, 1) {
    Subbasins.Records = settings.Zones;
    Subbasins.CodeToRank = settings.ZoneRank;
    Subbasins.Count = settings.ZoneCount;
    Subbasins.LargestCode = settings.MaxZoneCode;
    if (Method == 0) return;
    soilTypes = Settings.SoilTable;
    ReadSectionHead();
}

int unsatzonmodellklasse::ProbeReadSwitch(const ModelSettings& settings, MemoryGrid* gridTable) {
    // The probe yields -1 when the model is switched off, else the storage-grid switch that was
    // read.
    return sectionprobe::ReadSwitch(
        [&] { return std::unique_ptr<unsatzonmodellklasse>(new unsatzonmodellklasse(settings, gridTable, SectionOnly{})); },
        [](const unsatzonmodellklasse& probe) { return probe.Method == 0 ? -1 : probe.readgrid; });
}

void unsatzonmodellklasse::Construct() {
    // Null when there is no irrigation table; the option tag then reports irrigation as absent.
    irrigationRules = IrrigationTable;
    soilTypes = Settings.SoilTable;
    if (Writer) {
        *Writer << "DEBUG: file "
                << "unsatzon"
                << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    }
    ReadSectionHead();
    ReadValue(ControlFile, "%s", &storageFileName, "name of the storage content file ", &LineBuffer);
    // Each process gets its own end-state file: the name "storage" on process 3 becomes
    // "storage_3".
    storageFileName.append("_").append(std::to_string(ProcessNumber));
    StorageFileName = storageFileName;
    fileuses::Claim(InDirectory(OutputDirectory, StorageFileName),
                    "the storage content file (end state) of [unsatzon_model]", 17, Writer, fileuses::EndStateOwner());
    // Only solver method 3 expects these five values after the file name, in exactly this order.
    if (solverMethod == 3) {
        ReadValue(ControlFile, "%lf", &dParameterMinStep, "minimum dynamic time step in secounds ", &LineBuffer);
        if (!ReadWord(ControlFile, &SubstepsStatistics.Name))
            ControlFileError("name of the SUBSTEPSstatfiles in ", ModuleName);
        ReadValue(ControlFile, "%d", &SubstepsStatistics.Code, "name of the SUBSTEPSstatfiles in ", &LineBuffer);
        ReadValue(ControlFile, "%s", &SubstepsGrid.Name, "name of SUBSTEPS-Grids for ", &LineBuffer);
        ReadValue(ControlFile, "%d", &SubstepsGrid.Code, "Writegrid SUBSTEPS-Grid in   ", &LineBuffer);
    }
    // Reopening before the heat section and again before the tuning section makes each read start
    // from the beginning of the control file.
    ReopenControlFile();
    ReadHeatSection();
    ReopenControlFile();
    ReadTuningSection();
    CloseSectionFile();
    ReadPermafrostSection();
    LookUpInputGrids();
    CreateMainStatistics();
    CreateStateGrids();
    CreateOtherGrids();
    CreateDrainagePondStatistics();
    InitLakes("[lake_model]");
    CreatePointFiles();
    // Records which optional inputs are present; BeginTimeStep appends the tag to each log entry.
    UnsatzonOptionTag = MakeUnsatzonOptionTag(FlowTimes != nullptr, irrigationRules != nullptr,
                                              surfaceWaterInteraction, DrainageDepth != nullptr,
                                              ClayDepth != nullptr, MaxPonding != nullptr);
    if (heatTransferSwitch > 0) PrepareThermalTables();
    BuildGlacierTable();
    WriteStartReport();
    LookUpResponseUnits();
}

bool unsatzonmodellklasse::OwnModelCell(int row, int column) const {
    // Cells with NoData in the subbasin grid never belong to any process.
    if (SubbasinGrid[row][column] == NoData) return false;
    // A cell marked with region 2 is refused by process 3.
    return !Regions || Regions[row][column] == ProcessNumber;
}

const SoilType& unsatzonmodellklasse::CellSoil(int row, int column) const {
    // The grid value, truncated to int, is used as an index into the soil table without a range
    // check.
    return soilTypes[static_cast<int>(SoilTypeGrid[row][column])];
}

void unsatzonmodellklasse::SetDumpMode(int dumpMode, int closeAfterDump) {
    // Both values are stored in 8 bits.
    DumpMode = static_cast<uint8_t>(dumpMode);
    CloseAfterDump = static_cast<uint8_t>(closeAfterDump);
}

int unsatzonmodellklasse::GetReadGridMode() { return readgrid; }

void unsatzonmodellklasse::InitTracers(int* status, int n, TracerInfo* table, StatisticsTableEntry* statisticsTable,
                                       int statisticsTableSize) {
    *status = 0;
    // Method 0 returns with status 0 and sets no tables.
    if (Method == 0) return;
    TracerCount = n;
    try {
        InitFlowTimeZones();
        // The soil model's own solutes replace the base's storage grids.
        Tracers = n > 0 ? table : nullptr;
        // Emptied first, so a repeated call does not keep old entries; only InitRiverExchange
        // fills it, and that runs only when GroundwaterActive is 1.
        RiverFlows.clear();
        if (GroundwaterActive == 1) InitRiverExchange();
        InitRunoffTables(n);
        if (n > 0) InitSoilTracers(table, statisticsTable, statisticsTableSize);
        PrepareHruCopy();
        // The stored content is read only when the storage-grid switch is 1, after every other
        // table has been set up.
        if (readgrid == 1) ReadStorageContent();
    } catch (int code) {
        *status = code;
    } catch (...) {
        *status = 103;
    }
}

void unsatzonmodellklasse::ReleaseTracers() {
    if (Method == 0) return;
    // Buffered tracer point output is written only when Status is 1, before the tables it draws on
    // are released.
    if (Status == 1) WriteTracerPointBuffers();
    ReleaseSoilTracers();
    for (ExchangeTable<double>* t : {&Qg, &QBb, &QD, &QDd, &QI, &QIi, &GlacierRunoff}) t->Release();
    zoneFZT_QD.Release();
    zoneFZT_QI.Release();
    RiverFlows.clear();
    RiverFlows.shrink_to_fit();
}

void unsatzonmodellklasse::SetSurfaceRoutingActive(int active) { SurfaceRoutingActive = active; }

void unsatzonmodellklasse::SetSurfaceWaterTracers(const std::vector<double**>& concentrations) {
    // Entry 0 is skipped. With three soil-tracer entries and two concentration entries, entry 1
    // gets concentrations[1] and entry 2 gets null.
    for (size_t k = 1; k < SoilTracers.size(); ++k)
        SoilTracers[k].SurfaceWater = k < concentrations.size() ? concentrations[k] : nullptr;
}

RunoffTable unsatzonmodellklasse::CheckedTable(ExchangeTable<double>& table, const char* name) {
    if (Method == 0) return nullptr;
    double** rows = table.Rows();
    // Throws 57 when the table has no rows or its first row is missing; the message adds "[0]" in
    // the second case.
    if (!rows || !rows[0]) {
        if (Writer) {
            *Writer << "FATAL: " << name << (rows ? "[0]" : "")
                    << " not initialized (may be, tracer module not linked? -> programmers error!)"
                    << "[end-entry]";
        }
        throw 57;
    }
    return rows;
}

RunoffTable unsatzonmodellklasse::GetQg() { return CheckedTable(Qg, "Qg"); }
RunoffTable unsatzonmodellklasse::GetQBb() { return CheckedTable(QBb, "QBb"); }
// Null when Method is 0 or the vector is empty, never a pointer into an empty vector.
double* unsatzonmodellklasse::GetKelsqd() { return Method == 0 || kelsqd.empty() ? nullptr : kelsqd.data(); }
double* unsatzonmodellklasse::GetKelsqi() { return Method == 0 || kelsqi.empty() ? nullptr : kelsqi.data(); }

riverflow_table* unsatzonmodellklasse::GetRiverflowTable() {
    return Method == 0 || RiverFlows.empty() ? nullptr : RiverFlows.data();
}

const std::string* unsatzonmodellklasse::GetStorageFileName() { return Method == 0 ? nullptr : &StorageFileName; }

SubbasinTable unsatzonmodellklasse::GetSubbasinTable() { return Subbasins; }

void unsatzonmodellklasse::BeginTimeStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
    if (Method == 0) return;
    StepHour = hour;
    StepDay = day;
    StepMonth = month;
    StepYear = year;
    const int64_t every = LogInterval;
    // Logs every step when the interval is 1 or less; otherwise only on shifted hours that are
    // multiples of it. With interval 24 and shift 1, hour 23 gives 24 % 24 == 0 and logs.
    if (Writer && (every <= 1 || (hour + static_cast<int64_t>(TimeShiftHours)) % every == 0)) {
        Writer->SetWidth(20);
        *Writer << ModuleName << " " << day << "." << month << "." << year << " " << hour << ". h "
                << "(time of meteo data)" << UnsatzonOptionTag << "[end-entry]";
    }
    // Runs on every step, logged or not, after the step's date has been stored.
    SetInitialTemperatureProfile();
    // runoff per subbasin and point output
    BeginTimeStepRunoff();
}
