#include "app/modapuzr.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <utility>

#include "app/modapuzr_menu.h"
#include "forcing/expokorr.h"
#include "framework/file_uses.h"
#include "framework/build_stamp.h"
#include "framework/calendar.h"
#include "forcing/meteoint.h"
#include "forcing/meteoint_precicorr.h"
#include "forcing/meteoint_run_checks.h"
#include "forcing/meteoint_superposition.h"
#include "framework/diagnostics_writer.h"
#include "framework/end_state_stage.h"
#include "framework/gridtable.h"
#include "framework/glacier_share.h"
#include "framework/handover_grids.h"
#include "framework/reported_causes.h"
#include "framework/run_lock.h"
#include "framework/signals.h"
#include "framework/state_tracers.h"
#include "framework/statistics_table.h"
#include "framework/storage_content_file.h"
#include "framework/string_helpers.h"
#include "framework/teilmod_pointseries.h"
#include "framework/vegetation_state.h"
#include "lateral/gwflow.h"
#include "lateral/irrigate.h"
#include "lateral/siltingup.h"
#include "lateral/surfrout.h"
#include "routing/abfluss.h"
#include "setup/defltuzr.h"
#include "setup/tracer_ini.h"
#include "soil/unsatzon.h"
#include "surface/etpetr.h"
#include "surface/interzep.h"
#include "surface/snowmod.h"

namespace {

DiagnosticsWriter* CurrentSetUpWriter = nullptr;
std::string CurrentSetUpControl;

// Throws a non-zero status reported by a constructor; a Ctrl-C or a signal
// to end that has come during the set-up stops it here.
void ThrowStatus(int status) {
    if (status != 0) throw status;
    if (CurrentSetUpWriter) StopDuringSetUp(CurrentSetUpWriter, CurrentSetUpControl);
}

// The water one sub-model hands to those below it, under the name by which
// those once looked it up, and whether that sub-model hands it on.
struct HandedWater {
    const char* Name;
    const char* Maker;
    WaterFlux Handed;
};

// A grid the run reads (a standard or variable grid, an input) under the name
// of water a sub-model hands on ("throughfall0", "snowcover_outflow"), while
// that sub-model is off: the sub-models below it took such a grid once, in the
// order of `order`, and now take what is handed to them. Named in a WARNING
// for each sub-model that would have taken it.
void WarnWaterGridNotTaken(DiagnosticsWriter* writer, const MemoryGrid* table, const char* taker,
                           std::initializer_list<HandedWater> order, WaterFlux taken) {
    if (!writer || !table) return;
    for (const HandedWater& water : order) {
        if (water.Handed.Grid()) return;  // made by its sub-model: the one taken, or one before it
        const int index = FindGridEntry(table, water.Name, true);
        if (index <= 0) continue;
        std::string instead = "the precipitation";
        for (const HandedWater& other : order) {
            if (other.Handed.Grid() && other.Handed.Grid() == taken.Grid()) {
                instead = std::string("the ") + other.Name + " of the " + other.Maker;
            }
        }
        *writer << "WARNING: the grid " << water.Name << " (" << table[index].FileName << ") is not taken by the "
                << taker << ": " << water.Name << " is the water the " << water.Maker
                << " hands on, and the " << water.Maker << " is off; the " << taker << " takes " << instead
                << " instead (give the grid another name, or the name precipitation to make it the water input)"
                << "[end-entry]";
        return;
    }
}

}  // namespace

ModellApplication::ModellApplication() = default;

ModellApplication::~ModellApplication() {
    // Only memory is freed here; a component whose run never reached the
    // teardown writes nothing.
    DeleteComponents();
    fileuses::Disable();
    // The run's folders are free for the next run.
    runlock::Release();
}

void ModellApplication::init(DiagnosticsWriter* writer, int argc, char** argv, int index) {
    Writer = writer;
    ModuleName = "modapuzr";
    try {
        *Writer << "file " << "modapuzr" << ", compiled at " << RuvexBuildStamp() << "[end-entry]";
        ControlFileName = argv[index];
        Construct(argc, argv);
    } catch (int code) {
        Writer->FileOnly() << "FATAL: exceptions in ModellApplication::init() caught!" << "[end-entry]";
        throw;
    }
}

void ModellApplication::Construct(int argc, char** argv) {
    // The set-up answers a Ctrl-C or a signal to end between its parts, so
    // that it stops before it writes more.
    CurrentSetUpWriter = Writer;
    CurrentSetUpControl = ControlFileName;
    struct SetUpEnd {
        ~SetUpEnd() { CurrentSetUpWriter = nullptr; }
    } setUpEnd;
    StopDuringSetUp(Writer, ControlFileName);
    ClaimSetUpFiles();
    RunSetUp();
    CreateMeteoInputs();
    CreateForcingModels();
    ExpectStateModels();
    CreateSurfaceModels();
    const int subSteps = Setup->ReadSubsteps();
    const int readMode = CreateSoilModel(subSteps, argc, argv);
    WarnWaterGridsNotTaken();
    CreateLateralModels(subSteps);
    InitSubModelTracers();
    CreateRouting();
    LinkIrrigationAndGroundwater();
    ReadStartStates(readMode);
    FinishSetUp(subSteps);
}

void ModellApplication::ClaimSetUpFiles() {
    // From here no output of the run may land on a file it reads or on
    // another output.
    fileuses::Enable();
    fileuses::Claim(Writer->FileName(), "the diagnostics file", 320, Writer, Writer, false);
    static const char logFile = 0;
    fileuses::Claim("modell_0.log", "the log file modell_0.log", 5, Writer, &logFile, false);
    GridTable = CreateGridTable();
    StatisticsTable.assign(static_cast<size_t>(StatisticsTableSize) + 1, StatisticsTableEntry{});
}

// The set-up object, driven through its steps; then the settings and the
// spin-up it read.
void ModellApplication::RunSetUp() {
    int status = 0;
    Setup = new defaultini(&status, Writer, ControlFileName, StatisticsTable.data(), StatisticsTableSize, 2,
                           GridTable.get());
    ThrowStatus(status);
    int done = 0;
    while (!done) {
        Setup->InitStep(&done);
        StopDuringSetUp(Writer, ControlFileName);
    }
    Setup->InitGridStatistics();
    Setup->ExportSettings(Settings);
    CompiledControlFileName = Settings.CompiledControlFile;
    // The end state's own files in the output directory.
    for (const char* name : {endstate::RecordFileName, endstate::CommitFileName}) {
        fileuses::Claim(Settings.DefaultOutputDirectory + name, std::string("the end state's file ") + name, 17,
                        Writer, fileuses::EndStateOwner(), false, 18);
    }
    MeteoInputCount = Settings.MeteoInputCount;
    Setup->SetStatus(1);
    // A warm start's sub-models compare the elevation model of the state
    // with this one before they read their state.
    endstate::NoteElevation(endstate::GridFingerprint(GridTable[2].Data, Settings.NRows, Settings.NCols));

    SpinUpSettings spinUp = Setup->ReadSpinUpAndCreateHRUs();
    SpinUpSwitch = spinUp.SpinUpSwitch;
    doTemperaturePreSpinUp = spinUp.doTemperaturePreSpinUp;
    repeatCnt = spinUp.repeatCnt;
    HRUList = std::move(spinUp.HRUList);
}

// Meteorological inputs, in the order of their names.
void ModellApplication::CreateMeteoInputs() {
    const ModelSettings& s = Settings;
    MemoryGrid* grids = GridTable.get();
    int status = 0;
    MeteoInputs.assign(static_cast<size_t>(MeteoInputCount) + 1, nullptr);
    MeteoInputNames.assign(static_cast<size_t>(MeteoInputCount) + 1, std::string());
    for (int i = 1; i <= MeteoInputCount; ++i) {
        MeteoInputNames[static_cast<size_t>(i)] = s.MeteoNames[i];
        const int entry = FindFreeGridEntry(grids);
        if (entry == NoFreeGridEntry) {
            *Writer << "FATAL: no more free grids in memeory, (max. " << 1000 << ")!" << "[end-entry]";
            throw 12;
        }
        auto* input = new meteointerpol(&status, Writer, StatisticsTable.data(), StatisticsTableSize,
                                        s.MeteoNames[i], entry, s, grids);
        MeteoInputs[static_cast<size_t>(i)] = input;
        ThrowStatus(status);
        input->SetWarnings(s.SearchRadiusWarning);
        input->SetTimeStep(s.MinToIntEnd / 60.0);
        if (s.MeteoNames[i].find(handover::IrrigationAmounts) != std::string::npos) input->SetWarnings(0);
        input->CheckBeforeTheRun();
        input->SetStatus(1);
    }
}

// The tracers, the superposition and the corrections of the inputs.
void ModellApplication::CreateForcingModels() {
    const ModelSettings& s = Settings;
    MemoryGrid* grids = GridTable.get();
    StatisticsTableEntry* statistics = StatisticsTable.data();
    const int size = StatisticsTableSize;
    int status = 0;
    TracerSettings = new tracer_ini_class(&status, Writer, s.CompiledControlFile, &TracerCount, &Tracers,
                                          s.WriteAsciiGrids, s.WriteDoubleGrids, s.InitialStateDirectory,
                                          s.DefaultOutputDirectory);
    ThrowStatus(status);
    if (AfterTracersRead) AfterTracersRead(TracerCount, Tracers);
    TracerSettings->SetStatus(1);

    Superposition = new RegionalSuperposition(&status, Writer, statistics, size, "RegionalSuperposition", s, grids);
    PrecipitationCorrection = new precicorrclass(&status, Writer, statistics, size, MeteoInputs.data(),
                                                 MeteoInputNames.data(), MeteoInputCount, s, grids);
    ThrowStatus(status);
    PrecipitationCorrection->SetMaxAltitude(Setup->GetMaxElevation());
    PrecipitationCorrection->SetStatus(1);

    RadiationCorrection = new expokorrklasse(&status, Writer, statistics, size, "radiation_correction", s, grids);
    ThrowStatus(status);
    RadiationCorrection->SetStatus(1);
}

namespace {

// The first value of `section` in the compiled control file (a sub-model's
// switch): -1 when the section is missing, 0 when that value is no integer
// (the sub-model's own reading refuses it then).
long SectionSwitch(FILE* file, const std::string& section) {
    std::rewind(file);
    std::string word;
    while (modelobject::ReadWord(file, &word)) {
        modelobject::ReadRestOfLine(file, nullptr);
        if (word != section) continue;
        if (!modelobject::ReadWord(file, &word)) return 0;
        char* end = nullptr;
        const long value = std::strtol(word.c_str(), &end, 10);
        return end && *end == '\0' ? value : 0;
    }
    return -1;
}

}  // namespace

// Which sub-models keep a state in this run, and its tracers, before any of
// them reads a state: a warm start compares them with the state's at once.
void ModellApplication::ExpectStateModels() {
    std::FILE* file = std::fopen(Settings.CompiledControlFile.c_str(), "r");
    if (!file) return;
    std::map<std::string, bool> models;
    for (const char* name : endstate::StateModels) {
        bool on = SectionSwitch(file, std::string("[") + name + "]") > 0;
        // A spin-up runs without surface routing and the aquifer.
        const std::string section = name;
        if (SpinUpSwitch != 0 && (section == "SurfaceRoutingModel" || section == "groundwater_flow")) on = false;
        models[name] = on;
    }
    const int heat = models["unsatzon_model"] && SectionSwitch(file, "[heat_transfer]") > 0 ? 1 : 0;
    std::fclose(file);
    endstate::ExpectRun(models, heat, statetracers::RecordText(TracerCount, Tracers));
    // The sub-models that will read a state, each known from its own
    // section's parse, in the order they read it: a warm start refuses a
    // difference of sub-models before any state file is opened.
    const ModelSettings& s = Settings;
    MemoryGrid* grids = GridTable.get();
    std::vector<std::string> readers;
    auto reads = [&](const char* name, int readSwitch) {
        if (models[name] && readSwitch == 1) readers.push_back(name);
    };
    const int soilReads = models["unsatzon_model"] ? unsatzonmodellklasse::ProbeReadSwitch(s, grids) : -1;
    if (models["snow_model"]) reads("snow_model", schneemodellklasse::ProbeReadSwitch(s, grids));
    if (models["interception_model"])
        reads("interception_model", interzeptionsmodellklasse::ProbeReadSwitch(s, grids));
    if (models["SiltingUpModel"]) reads("SiltingUpModel", siltingupclass::ProbeReadSwitch(s, grids));
    reads("unsatzon_model", soilReads);
    if (heat == 1 && soilReads == 1) readers.push_back("heat_transfer");
    if (models["SurfaceRoutingModel"]) reads("SurfaceRoutingModel", surfaceroutingclass::ProbeReadSwitch(s, grids));
    if (models["groundwater_flow"]) reads("groundwater_flow", gwflowclass::ProbeReadSwitch(s, grids));
    // The routing and the evapotranspiration read with the soil's switch,
    // at 1 and at 3 alike.
    const int contentReads = soilReads == 3 ? 1 : soilReads;
    reads("routing_model", contentReads);
    reads("evapotranspiration", contentReads);
    endstate::RequireStatesOf(Settings.InitialStateDirectory, readers, Writer);
}

// Evapotranspiration, snow, interception and silting up.
void ModellApplication::CreateSurfaceModels() {
    const ModelSettings& s = Settings;
    MemoryGrid* grids = GridTable.get();
    StatisticsTableEntry* statistics = StatisticsTable.data();
    const int size = StatisticsTableSize;
    int status = 0;
    Evapotranspiration =
        new verdunstungsmodellklasse(&status, Writer, statistics, size, "evapotranspiration", s, grids,
                                     RadiationCorrection->GetCorrectedTemperatureGrid());
    ThrowStatus(status);
    Evapotranspiration->SetCorrectedRadiationGrid(RadiationCorrection->GetCorrectedRadiationGrid());

    Snow = new schneemodellklasse(&status, Writer, statistics, size, "snow_model", s, grids,
                                  RadiationCorrection->GetCorrectedTemperatureGrid());
    ThrowStatus(status);
    Snow->SetCorrectedRadiationGrid(RadiationCorrection->GetCorrectedRadiationGrid());
    RefuseGlacierWithoutSnow(grids, Snow->GetSnowMethod(), s.NRows, s.NCols, s.NoData, Writer);
    Snow->SetStorageContentStage(&StorageContent);
    Evapotranspiration->SetSnowStorageGrid(Snow->GetSnowStorageGrid());
    Evapotranspiration->SetSnowMethod(Snow->GetSnowMethod());
    Evapotranspiration->SetStatus(1);

    // The canopy takes the snow's outflow, else the input's water.
    Interception = new interzeptionsmodellklasse(&status, Writer, statistics, size, "interception_model", s, grids,
                                                 FirstWaterHandedOn({Snow->HandedOnWater(), InputWaterFlux(grids)}));
    ThrowStatus(status);
    // The surface takes the throughfall, else the snow's outflow, else the
    // input's water.
    SiltingUp = new siltingupclass(&status, Writer, statistics, size, "SiltingUpModel", s, grids,
                                   FirstWaterHandedOn({Interception->HandedOnWater(), Snow->HandedOnWater(),
                                                       InputWaterFlux(grids)}));
    ThrowStatus(status);
}

void ModellApplication::WarnWaterGridsNotTaken() {
    const MemoryGrid* table = GridTable.get();
    const HandedWater snow{"snowcover_outflow", "snow model", Snow->HandedOnWater()};
    const HandedWater canopy{"throughfall0", "interception model", Interception->HandedOnWater()};
    if (Interception->GetMethod() != 0) {
        WarnWaterGridNotTaken(Writer, table, "interception model", {snow},
                              FirstWaterHandedOn({Snow->HandedOnWater(), InputWaterFlux(table)}));
    }
    const WaterFlux below = FirstWaterHandedOn(
        {Interception->HandedOnWater(), Snow->HandedOnWater(), InputWaterFlux(table)});
    if (SiltingUp->GetMethod() != 0) WarnWaterGridNotTaken(Writer, table, "silting-up model", {canopy, snow}, below);
    if (UnsaturatedZone->GetMethod() != 0) {
        WarnWaterGridNotTaken(Writer, table, "soil model", {canopy, snow}, below);
    }
}

// The soil model and, on a warm start, the phenology it goes on from; gives
// the read mode of the start.
int ModellApplication::CreateSoilModel(int subSteps, int argc, char** argv) {
    const ModelSettings& s = Settings;
    StatisticsTableEntry* statistics = StatisticsTable.data();
    const int size = StatisticsTableSize;
    int status = 0;
    // The columns take what infiltrates past the silting-up, else the
    // throughfall, else the snow's outflow, else the input's water.
    const WaterFlux water = FirstWaterHandedOn({SiltingUp->HandedOnWater(), Interception->HandedOnWater(),
                                                Snow->HandedOnWater(), InputWaterFlux(GridTable.get())});
    UnsaturatedZone = new unsatzonmodellklasse(&status, Writer, statistics, size, "unsatzon_model", s, GridTable.get(),
                                               s.IrrigationTable, subSteps, water, SiltingUp->HandedOnRunoff());
    ThrowStatus(status);
    UnsaturatedZone->SetStorageContentStage(&StorageContent);
    UnsaturatedZone->UpdateMaxPumping();
    // Read modes 1 and 3 go on from an earlier run's state.
    const int readMode = UnsaturatedZone->GetReadGridMode();
    if (readMode == 1 || readMode == 3) {
        // The phenology first: the parameters of the first step follow from it.
        if (UnsaturatedZone->GetMethod() != 0 && UnsaturatedZone->GetStorageFileName()) {
            Setup->ReadPhenologyState(
                InDirectory(Settings.InitialStateDirectory, *UnsaturatedZone->GetStorageFileName()));
        }
        Setup->ResumeLanduseParameters();
    }
    const DumpSwitches dump = DumpSwitchesOf(argc, argv);
    UnsaturatedZone->SetDumpMode(dump.DumpMode, dump.CloseAfterDump);
    Evapotranspiration->InitLakes("[lake_model]", UnsaturatedZone->SharedPonding());
    Snow->InitLakes("[lake_model]", UnsaturatedZone->SharedPonding());
    return readMode;
}

// Surface routing, irrigation and groundwater over the soil's subbasins.
void ModellApplication::CreateLateralModels(int subSteps) {
    const ModelSettings& s = Settings;
    MemoryGrid* grids = GridTable.get();
    StatisticsTableEntry* statistics = StatisticsTable.data();
    const int size = StatisticsTableSize;
    IrrigationRule* irrigationTable = s.IrrigationTable;
    int status = 0;
    SurfaceRouting =
        new surfaceroutingclass(&status, Writer, statistics, size, "SurfaceRoutingModel", s, grids, subSteps,
                                SpinUpSwitch);
    ThrowStatus(status);
    SurfaceRouting->SetStorageContentStage(&StorageContent);
    Irrigation = new irrigationclass(&status, Writer, statistics, size, "irrigation", s, grids, irrigationTable,
                                     UnsaturatedZone->GetSubbasinTable(), SpinUpSwitch);
    ThrowStatus(status);
    Groundwater = new gwflowclass(&status, Writer, statistics, size, "groundwater_flow", s, grids, irrigationTable,
                                  UnsaturatedZone->GetSubbasinTable(), subSteps, SiltingUp->HandedOnRunoff(),
                                  UnsaturatedZone->SharedPonding(), SpinUpSwitch);
    ThrowStatus(status);

    Evapotranspiration->SetSubSteps(subSteps);
    UnsaturatedZone->GroundwaterActive = Groundwater->GetMethod() != 0 ? 1 : 0;
    // The soil columns' saturated zone is the aquifer's first layer: the
    // soil holds its tracer, the groundwater model mixes its flows' loads
    // into the zone's water.
    if (UnsaturatedZone->GroundwaterActive == 1) Groundwater->FirstLayerWater = &UnsaturatedZone->SaturatedZoneWater;
}

// Tracer set-up of seven sub-models; some are ready only after their links.
// Each that takes tracer water from above takes that of the first component
// above it that hands some on, set up before it; else the input's.
void ModellApplication::InitSubModelTracers() {
    const auto init = [this](teilmodellklasse* model, bool ready) {
        int status = 0;
        model->InitTracers(&status, TracerCount, Tracers, StatisticsTable.data(), StatisticsTableSize);
        ThrowStatus(status);
        if (ready) model->SetStatus(1);
    };
    const TracerFlux input = InputTracerFlux(GridTable.get(), TracerCount);
    init(Irrigation, false);
    Snow->SetTracerInflow(FirstHandedOn(TracerCount, {Irrigation->HandedOnTracers(), input}));
    init(Snow, false);
    Interception->SetTracerInflow(
        FirstHandedOn(TracerCount, {Snow->HandedOnTracers(), Irrigation->HandedOnTracers(), input}));
    init(Interception, true);
    SiltingUp->SetTracerInflow(FirstHandedOn(TracerCount, {Interception->HandedOnTracers(), Snow->HandedOnTracers(),
                                                           Irrigation->HandedOnTracers(), input}));
    init(SiltingUp, true);
    init(Groundwater, false);
    UnsaturatedZone->SetTracerInflow(FirstHandedOn(
        TracerCount, {SiltingUp->HandedOnInfiltrationTracers(), Interception->HandedOnTracers(),
                      Snow->HandedOnTracers(), Irrigation->HandedOnTracers(), input}));
    UnsaturatedZone->SetSiltingUpTracers(SiltingUp->HandedOnTracers());
    init(UnsaturatedZone, true);
    init(SurfaceRouting, true);
}

// The routing and the runoff it takes: from surface routing when it is on.
void ModellApplication::CreateRouting() {
    StatisticsTableEntry* statistics = StatisticsTable.data();
    const int size = StatisticsTableSize;
    int status = 0;
    Routing = new abflussmodellklasse(&status, Writer, statistics, size, "routing_model", Settings, GridTable.get(),
                                      UnsaturatedZone->GetSubbasinTable(), TracerCount, Tracers,
                                      UnsaturatedZone->ReadGridsCode, UnsaturatedZone->SharedPonding());
    ThrowStatus(status);

    if (SurfaceRouting->GetMethod() > 0) {
        SurfaceRouting->SetQBb(UnsaturatedZone->GetQBb());
        SurfaceRouting->SetGlacierRunoff(UnsaturatedZone->GetGlacierRunoff());
        SurfaceRouting->SetKelsqd(UnsaturatedZone->GetKelsqd());
        SurfaceRouting->SetKelsqi(UnsaturatedZone->GetKelsqi());
        SurfaceRouting->CheckSubbasins(UnsaturatedZone->GetSubbasinTable());
        UnsaturatedZone->SetSurfaceRoutingActive(1);
        UnsaturatedZone->SetSurfaceWaterTracers(SurfaceRouting->GetSurfaceWaterTracers());
        if (Routing->GetMethod() > 0) Routing->SetQg(SurfaceRouting->GetQg());
    } else if (Routing->GetMethod() > 0) {
        Routing->SetQg(UnsaturatedZone->GetQg());
    }
    Routing->LinkLakeGrids(FirstWaterHandedOn(
        {Interception->HandedOnWater(), Snow->HandedOnWater(), InputWaterFlux(GridTable.get())}));
    if (Routing->GetMethod() > 0) {
        Routing->InitRouting();
        Routing->SetIrrigationDemand(Irrigation->GetIrrigationDemand());
        Groundwater->SetRiverflowTable(UnsaturatedZone->GetRiverflowTable());
        Routing->SetRiverflowTable(UnsaturatedZone->GetRiverflowTable());
        Routing->ReadStorageFile(UnsaturatedZone->GetStorageFileName(), UnsaturatedZone->ReadGridsCode);
        Routing->SetStatus(1);
    }
}

void ModellApplication::LinkIrrigationAndGroundwater() {
    Irrigation->SetRiverflowTable(UnsaturatedZone->GetRiverflowTable());
    Irrigation->SetQg(UnsaturatedZone->GetQg());
    Irrigation->LinkGroundwaterTracerStorage();
    UnsaturatedZone->PumpedWaterConcentration = &Irrigation->PumpedConcentration;
    Irrigation->GroundwaterTableConcentration = &UnsaturatedZone->GroundwaterTableConcentration;
    IrrigationAvailability fromReservoirs = Routing->GetMaxIrrigFromReservoirs();
    Irrigation->SetMaxIrrigTables(Routing->GetMaxIrrig(), fromReservoirs);
    Irrigation->SetRoutingTargetTable(Routing->GetRoutingTargetTable());
    Irrigation->SetAbfrel(Routing->GetAbfrel());
    Irrigation->SetStatus(1);

    Groundwater->SetQg(UnsaturatedZone->GetQg());
    Groundwater->SetStatus(1);
}

// The stores of evapotranspiration, vegetation and snow from the start state.
void ModellApplication::ReadStartStates(int readMode) {
    Evapotranspiration->SetStorageContentStage(&StorageContent);
    Evapotranspiration->ReadStorageContent(UnsaturatedZone->GetStorageFileName(), UnsaturatedZone->ReadGridsCode);
    if ((readMode == 1 || readMode == 3) && UnsaturatedZone->GetMethod() != 0 && UnsaturatedZone->GetStorageFileName()) {
        ReadVegetationState(GridTable.get(), Settings.NRows, Settings.NCols, Settings.NoData,
                            InDirectory(Settings.InitialStateDirectory, *UnsaturatedZone->GetStorageFileName()),
                            Writer);
    }

    if (Snow->GetMethod() > 0) {
        Snow->SetGlacierRunoffTarget(UnsaturatedZone->GetGlacierRunoff());
        Snow->ReadStorageContent(UnsaturatedZone->GetStorageFileName(), UnsaturatedZone->ReadGridsCode);
        Snow->SetStatus(1);
    }

    // A warm start that leaves a stored store unread says so.
    for (teilmodellklasse* model : std::initializer_list<teilmodellklasse*>{Snow, Interception, SiltingUp,
                                                                             SurfaceRouting, Groundwater}) {
        if (model) model->WarnUnreadStores(UnsaturatedZone->ReadGridsCode);
    }
}

// The special output, the coupling, the check of the sub-models' steps and
// of the start state; then the set-up is complete.
void ModellApplication::FinishSetUp(int subSteps) {
    StatisticsTableEntry* statistics = StatisticsTable.data();
    const int size = StatisticsTableSize;
    int status = 0;
    SpecialOutput =
        new SpecialOutputClass(&status, Writer, statistics, size, "special_output", Settings, GridTable.get(), subSteps);
    ThrowStatus(status);

    Setup->FindCouplingEntities(statistics, size);

    if (MeteoInputCount >= 1) {
        std::vector<SubModelStep> steps;
        for (teilmodellklasse* model : std::initializer_list<teilmodellklasse*>{
                 RadiationCorrection, Evapotranspiration, Snow, Interception, SiltingUp, Irrigation, UnsaturatedZone,
                 SurfaceRouting, Groundwater, Routing}) {
            if (model && model->GetMethod() != 0) steps.push_back({model->ModuleName, model->TimeInterval});
        }
        CheckSubModelSteps(Writer, *MeteoInputs[1], steps);
    }

    // What a state of this run stands on: the sub-models that keep a state
    // and the elevation model. The start state read from files must come
    // whole from one run of the same.
    endstate::RunIdentity identity;
    for (teilmodellklasse* model : std::initializer_list<teilmodellklasse*>{
             Evapotranspiration, Snow, Interception, SiltingUp, UnsaturatedZone, SurfaceRouting, Groundwater, Routing}) {
        if (!model || model->GetMethod() == 0) continue;
        identity.Models += (identity.Models.empty() ? "" : " ") + model->ModuleName;
        const long interval = std::lround(model->TimeInterval);
        if (identity.StepMinutes == 0 || interval < identity.StepMinutes) identity.StepMinutes = interval;
    }
    identity.Elevation = endstate::GridFingerprint(GridTable[2].Data, Settings.NRows, Settings.NCols);
    identity.SoilHeat = UnsaturatedZone && UnsaturatedZone->GetMethod() != 0 && UnsaturatedZone->SoilHeatOn() ? 1 : 0;
    identity.TracersKnown = true;
    identity.Tracers = statetracers::RecordText(TracerCount, Tracers);
    identity.StartYear = Settings.StartYear;
    identity.StartMonth = Settings.StartMonth;
    identity.StartDay = Settings.StartDay;
    identity.StartHour = Settings.StartHour;
    endstate::SetRunIdentity(identity);
    endstate::CheckStateReads(Writer);

    // Every input of the set-up has been read: what was kept aside from the
    // outputs claimed during it is dropped or put back.
    fileuses::EndSetUp();
    *Writer << "end of initialization reached..." << "[end-entry]";
    InitComplete = 1;
}

namespace {

// Hours from 1 March of year 0 to the date and hour (a proleptic calendar).
double HoursOf(int64_t year, int64_t month, int64_t day, int64_t hour) {
    return static_cast<double>(DaysFromMarchOfYearZero(year, month, day) * 24 + hour);
}

std::string Duration(double seconds) {
    const long total = static_cast<long>(seconds + 0.5);
    char text[64];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%ld h %02ld min", total / 3600, total % 3600 / 60);
    } else if (total >= 60) {
        std::snprintf(text, sizeof text, "%ld min %02ld s", total / 60, total % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld s", total);
    }
    return text;
}

}  // namespace

double RunShareDone(const ModelSettings& s, int64_t hour, int64_t day, int64_t month, int64_t year) {
    const double start = HoursOf(s.StartYear, s.StartMonth, s.StartDay, s.StartHour);
    const double end = HoursOf(s.EndYear, s.EndMonth, s.EndDay, s.EndHour);
    if (!(end > start)) return 1;
    const double share = (HoursOf(year, month, day, hour) - start) / (end - start);
    return share < 0 ? 0 : (share > 1 ? 1 : share);
}

std::string ProgressText(double share, double elapsedSeconds) {
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.1f %%", share * 100);
    std::string text = std::string(percent) + " of the run done, ";
    if (share >= 1) return text + "finishing";
    if (share <= 0 || elapsedSeconds <= 0) return text + "time left not known yet";
    return text + "about " + Duration(elapsedSeconds * (1 - share) / share) + " left";
}

void ModellApplication::WriteProgress(int64_t h, int64_t d, int64_t m, int64_t y) {
    // The log interval of the run sets how often the line is written, as for
    // the progress lines of the sub-models.
    const int64_t n = Settings.LogInterval;
    if (n > 1 && (h + static_cast<int64_t>(Settings.MinToIntEnd / 60.0)) % n != 0) return;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - RunStarted).count();
    const double share = RunShareDone(Settings, h, d, m, y);
    // For the console only: the time left is no part of the run's record.
    *Writer << "SKIP: run " << d << "." << m << "." << y << " " << h << ". h: " << ProgressText(share, elapsed)
            << "[end-entry]";
}

void ModellApplication::StopWhenDiagnosticsFailed() {
    if (!Writer || !Writer->Failed()) return;
    *Writer << "FATAL: write error " << Writer->FileName() << " ! (18): " << Writer->FailureReason() << "[end-entry]";
    throw 18;
}

int ModellApplication::run() {
    // The snapshots of the last step under their plain names are staged with
    // the end state.
    endstate::Enable();
    RunStarted = std::chrono::steady_clock::now();
    try {
        if (SpinUpSwitch > 0 && doTemperaturePreSpinUp > 0) PreSpinUp();
        if (SpinUpSwitch > 0 && repeatCnt <= 0) Finished = 1;
        int repetition = 1;
        while (!Finished) {
            TimeStep();
            if (SpinUpSwitch == 1 && Finished && repetition < repeatCnt) {
                *Writer << "INFO: SpinUp reached end of defined time range for run #" << repetition
                        << ", resetting inputs and starting again now (repetition " << repetition + 1 << " of "
                        << repeatCnt << ")" << "[end-entry]";
                Finished = 0;
                for (int i = 1; i <= MeteoInputCount; ++i) {
                    MeteoInputs[static_cast<size_t>(i)]->ResetToStart();
                    MeteoInputs[static_cast<size_t>(i)]->ReadNextStep();
                }
                ++repetition;
            }
        }
        StopWhenDiagnosticsFailed();
    } catch (int code) {
        Writer->FileOnly() << "FATAL: Exception in Modellapplication::run() caught!" << "[end-entry]";
        throw;
    }
    if (CtrlCState == 1) {
        // Ctrl-C in the last step: the run has reached its end and is
        // finished as after the answer "cancel with next interval".
        *Writer << "WARNING: Ctrl-C during the last step: the run has reached its end; all outputs and the end state "
                   "are written"
                << "[end-entry]";
        CtrlCState = CtrlCCancelAtEndOfStep;
        CtrlCInLastStep = 1;
    }
    // Data that end before the end date end the run early: not a success.
    if (CtrlCState == 0 && MeteoInputCount >= 1) {
        const MeteoDate end{Settings.EndYear, Settings.EndMonth, Settings.EndDay, Settings.EndHour};
        const int code = ReportDataEndedEarly(Writer, MeteoInputs.data() + 1, MeteoInputCount, end);
        if (code != 0) {
            EndedBeforeEndDate = 1;
            return code;
        }
    }
    return CtrlCState;
}

void ModellApplication::PreSpinUp() {
    if (MeteoInputCount < 1 || MeteoInputNames[1] != "temperature") {
        *Writer << "FATAL: temperature interpolation not found. This is required for pre-SpinUp! (no regions should "
                   "be used for pre-SpinUp)"
                << "[end-entry]";
        throw 1035;
    }
    meteointerpol* temperature = MeteoInputs[1];
    const RunHooks hooks = MenuHooks();
    while (!Finished) {
        StopWhenTerminated(Writer);
        CheckCtrlC(hooks);
        temperature->GetActualDate(&CurrentHour, &CurrentDay, &CurrentMonth, &CurrentYear);
        const int64_t h = CurrentHour, d = CurrentDay, m = CurrentMonth, y = CurrentYear;
        NoteReportStep(h, d, m, y);
        if (temperature->InterpolationMethod == 10 || temperature->InterpolationMethod == 11) {
            temperature->CalcElevationRegression(0);
        }
        if (static_cast<double>(h) + Settings.MinToIntEnd / 60.0 == 24) {
            Writer->SetWidth(20);
            *Writer << "temperature pre-SpinUp " << d << "." << m << "." << y << " " << h << ". h " << "[end-entry]";
        }
        temperature->InterpolateStep(h, d, m, y);
        temperature->WriteResultGrid();
        UnsaturatedZone->PreSpinUpStep(h, d, m, y);
        temperature->ReadNextStep();
        if (temperature->EndOfData()) Finished = 1;
    }
    *Writer << "INFO: pre-SpinUp reached end of defined time range. Soil-temperatures are going to be set now."
            << "[end-entry]";
    UnsaturatedZone->FinishPreSpinUp();
    Finished = 0;
    temperature->ResetToStart();
    temperature->ReadNextStep();
}

RunHooks ModellApplication::MenuHooks() {
    RunHooks hooks;
    hooks.Writer = Writer;
    hooks.StopInputsAtActualDate = [this] {
        for (int i = 1; i <= MeteoInputCount; ++i) MeteoInputs[static_cast<size_t>(i)]->StopAtActualDate();
    };
    hooks.ActualDate = [this](StepDate& date) {
        if (MeteoInputCount < 1) return false;
        MeteoInputs[1]->GetActualDate(&date.Hour, &date.Day, &date.Month, &date.Year);
        return true;
    };
    hooks.SetEndDate = [this](int64_t year, int64_t month, int64_t day, int64_t hour) {
        for (modelobject* component : std::initializer_list<modelobject*>{
                 RadiationCorrection, Superposition, Evapotranspiration, Snow, Interception, SiltingUp, Irrigation,
                 UnsaturatedZone, SurfaceRouting, Groundwater, Routing, Setup, SpecialOutput}) {
            if (component) component->SetEndDate(year, month, day, hour);
        }
    };
    hooks.FlushOutputs = [this] { FlushAll(); };
    hooks.ApplyExternalGWTable = [this](int step) {
        if (UnsaturatedZone) UnsaturatedZone->ApplyExternalGWTable(step);
    };
    hooks.WaitTicks = [this](long ticks) { WaitTicks(ticks); };
    return hooks;
}

void ModellApplication::WaitTicks(long ticks) { ::WaitTicks(ticks); }

void ModellApplication::WaitForFile(const std::string& name, long ticks) { ::WaitForFile(MenuHooks(), name, ticks); }

void ModellApplication::TimeStep() {
    const RunHooks hooks = MenuHooks();
    // SIGTERM and SIGHUP end the run between two steps.
    StopWhenTerminated(Writer);
    // Ctrl-C: the state is examined and cleared at the start of every step.
    CheckCtrlC(hooks);

    if (MeteoInputCount >= 1) {
        MeteoInputs[1]->GetActualDate(&CurrentHour, &CurrentDay, &CurrentMonth, &CurrentYear);
    } else {
        CurrentHour = CurrentDay = CurrentMonth = CurrentYear = -9999;
    }
    const int64_t h = CurrentHour, d = CurrentDay, m = CurrentMonth, y = CurrentYear;
    LastStep = StepDate{h, d, m, y};
    NoteReportStep(h, d, m, y);
    ++StepsRun;
    if (Setup->IsCoupled()) CouplingWait(hooks, Setup->Coupling, CouplingState, StepDate{h, d, m, y});

    for (int i = 1; i <= MeteoInputCount; ++i) {
        meteointerpol* input = MeteoInputs[static_cast<size_t>(i)];
        if (input->InterpolationMethod == 10 || input->InterpolationMethod == 11) input->CalcElevationRegression(0);
    }
    if (Superposition->GetMethod() == 0) PrecipitationCorrection->CorrectStationData();
    if (MeteoInputCount >= 1) meteointerpol::InterpolateSteps(MeteoInputs.data() + 1, MeteoInputCount, h, d, m, y);
    Superposition->RunTimeStep(h, d, m, y);
    if (Superposition->GetMethod() != 0) PrecipitationCorrection->CorrectGrid();

    const int period = Evapotranspiration->GetMethod() != 0 ? Evapotranspiration->GetTimeStep() : 1440;
    Setup->UpdatePeriodicGrids(h, d, m, y);
    Setup->CalcActualLanduseParameters(h, d, m, y, period);

    for (int i = 1; i <= MeteoInputCount; ++i) MeteoInputs[static_cast<size_t>(i)]->WriteResultGrid();
    Superposition->WriteOutputs();

    RadiationCorrection->RunTimeStep(h, d, m, y);
    Evapotranspiration->PotentialEvapotranspiration(h, d, m, y);
    Irrigation->RunTimeStep(h, d, m, y);
    Evapotranspiration->SnowEvaporation(h, d, m, y);
    Snow->RunTimeStep(h, d, m, y);
    Interception->RunTimeStep(h, d, m, y);
    SiltingUp->RunTimeStep(h, d, m, y);

    UnsaturatedZone->BeginTimeStep(h, d, m, y);
    SurfaceRouting->BeginTimeStep(h, d, m, y);
    Evapotranspiration->BeginRealEvapotranspiration(h, d, m, y);
    Groundwater->BeginTimeStep(h, d, m, y);
    const int subSteps = UnsaturatedZone->GetSubSteps();
    for (int j = 1; j <= subSteps; ++j) {
        UnsaturatedZone->RunTimeStep(h, d, m, y);
        SurfaceRouting->RunTimeStep(h, d, m, y);
        Evapotranspiration->RunSubstep(h, d, m, y);
        Groundwater->RunTimeStep(h, d, m, y);
        SpecialOutput->Step(h, d, m, y, true, j);
    }
    UnsaturatedZone->UpdateMaxPumping();
    UnsaturatedZone->EndTimeStep(h, d, m, y);
    SurfaceRouting->RouteZonesToSubbasins(h, d, m, y);
    Evapotranspiration->SumRealEvapotranspiration(h, d, m, y);
    Groundwater->WriteOutput(h, d, m, y);
    Routing->RunTimeStep(h, d, m, y);

    Setup->WriteStandardGrids(h, d, m, y);
    Setup->WriteVariableGrids(h, d, m, y);
    Setup->ResetGridStatistics();
    Setup->AddGridStatistics();
    Setup->CloseGridStatisticsStep(h, d, m, y);

    SpecialOutput->Step(h, d, m, y, false, 0);
    if (AfterTimeStep) AfterTimeStep();
    WriteProgress(h, d, m, y);
    StopWhenDiagnosticsFailed();

    Finished = 1;
    bool endedEarly = false;
    for (int i = 1; i <= MeteoInputCount; ++i) {
        meteointerpol* input = MeteoInputs[static_cast<size_t>(i)];
        input->ReadNextStep();
        if (!input->EndOfData()) Finished = 0;
        endedEarly = endedEarly || input->DataEndedBeforeEndDate();
    }
    // Data of one input that end before the end date end the run with them
    // (code 55 after the loop, naming the input): no step can follow
    // without them.
    if (endedEarly) Finished = 1;
    if (Setup->IsCoupled()) {
        StepDate current{CurrentHour, CurrentDay, CurrentMonth, CurrentYear};
        CouplingExchange(hooks, Setup->Coupling, CouplingState, current, Finished == 1);
        CurrentHour = current.Hour;
        CurrentDay = current.Day;
        CurrentMonth = current.Month;
        CurrentYear = current.Year;
    }
}

std::vector<std::function<void()>> ModellApplication::FlushOperations() {
    std::vector<std::function<void()>> operations;
    for (int i = 1; i <= MeteoInputCount; ++i) {
        if (meteointerpol* input = MeteoInputs[static_cast<size_t>(i)]) {
            operations.emplace_back([input] { input->FlushStatistics(); });
        }
    }
    if (Superposition) operations.emplace_back([this] { Superposition->FlushStatistics(); });
    if (Evapotranspiration) operations.emplace_back([this] { Evapotranspiration->FlushStatistics(); });
    if (Snow) operations.emplace_back([this] { Snow->FlushStatistics(); });
    if (Interception) operations.emplace_back([this] { Interception->FlushStatistics(); });
    if (Irrigation) operations.emplace_back([this] { Irrigation->FlushStatistics(); });
    if (SiltingUp) operations.emplace_back([this] { SiltingUp->FlushStatistics(); });
    if (UnsaturatedZone) operations.emplace_back([this] { UnsaturatedZone->FlushOutputs(); });
    if (SurfaceRouting) operations.emplace_back([this] { SurfaceRouting->FlushStatistics(); });
    if (Groundwater) operations.emplace_back([this] { Groundwater->FlushOutputs(); });
    if (Routing) operations.emplace_back([this] { Routing->FlushOutputs(); });
    if (SpecialOutput) operations.emplace_back([this] { SpecialOutput->Flush(); });
    if (Setup) operations.emplace_back([this] { Setup->FlushGridStatistics(); });
    return operations;
}

void ModellApplication::FlushAll() {
    for (const auto& flush : FlushOperations()) flush();
}

bool ModellApplication::FlushAfterError() noexcept {
    // Nothing is buffered before the construction is complete, and once the
    // teardown has let the components finish their buffers are gone.
    if (!InitComplete || TeardownStarted) return InitComplete == 0 || RowsFlushed == 1;
    TeardownStarted = 1;
    bool whole = true;
    try {
        *Writer << "writing the buffered statistics and point series of the completed steps" << "[end-entry]";
    } catch (...) {
    }
    // Every buffer gets its chance: one that cannot be written does not keep
    // the others from their files, and the run keeps the code it ended with.
    for (const auto& flush : FlushOperations()) {
        try {
            flush();
        } catch (...) {
            whole = false;
        }
    }
    // The end state stays as it was: the grids and stacks staged at the last
    // step are removed, the storage content file's staged sections are
    // dropped with the application.
    endstate::Discard();
    RowsFlushed = whole ? 1 : 0;
    return whole;
}

void ModellApplication::ClearMemory() {
    try {
        Writer->Visible() << "reached end of simulation sucessfully" << "[end-entry]";
        if (InitComplete) FlushAll();
        RowsFlushed = 1;
        TeardownStarted = 1;
        // Every file written from here on belongs to the end state, which is
        // put in place whole once all of it is written.
        endstate::Begin(Settings.DefaultOutputDirectory, std::to_string(CurrentDay) + "." +
                                                             std::to_string(CurrentMonth) + "." +
                                                             std::to_string(CurrentYear) + " " +
                                                             std::to_string(CurrentHour) + ". h");
        // Taken before the components release their grids.
        const std::string vegetation = VegetationStateText(GridTable.get(), Settings.NRows, Settings.NCols) +
                                       (Setup ? Setup->PhenologyStateText() : std::string());
        const std::string* storageName =
            UnsaturatedZone && UnsaturatedZone->GetMethod() != 0 ? UnsaturatedZone->GetStorageFileName() : nullptr;
        FinishComponents();
        if (!vegetation.empty() && storageName) {
            WriteStorageSection(&StorageContent, InDirectory(Settings.DefaultOutputDirectory, *storageName), vegetation,
                                true, Writer);
        }
        StorageContent.Commit(Writer);
        // A signal to end that came while the end state was written: the
        // staged files are dropped, the state before this run stands.
        StopWhenTerminated(Writer);
        if (EndedBeforeEndDate) {
            // The grids and stacks of the end state are due at the end date,
            // which the run never reached: its state files alone would make
            // a state of two runs with what the directory holds.
            endstate::Discard();
            *Writer << "WARNING: the run ended before its end date: no end state is written, the state in "
                    << (Settings.DefaultOutputDirectory.empty() ? std::string("./") : Settings.DefaultOutputDirectory)
                    << " stays as it was" << "[end-entry]";
        } else {
            endstate::Commit(Writer);
        }
        *Writer << "o.k.\n" << "[end-entry]";
        *Writer << "deleting modules..." << "[end-entry]";
    } catch (int code) {
        StorageContent.Discard();
        endstate::Discard();
        Writer->FileOnly() << "FATAL: Exception in Modellapplication::ClearMemory() caught!" << "[end-entry]";
        throw;
    }
    DeleteComponents();
}

void ModellApplication::FinishComponents() {
    for (int i = MeteoInputCount; i >= 1; --i) {
        if (MeteoInputs[static_cast<size_t>(i)]) MeteoInputs[static_cast<size_t>(i)]->DeleteModule();
        MeteoInputNames[static_cast<size_t>(i)].clear();
    }
    for (teilmodellklasse* model : std::initializer_list<teilmodellklasse*>{
             Snow, Interception, SiltingUp, Irrigation, Groundwater, Superposition}) {
        if (model) model->ReleaseTracers();
    }
    int r = 0;
    if (Routing) {
        r = Routing->GetMethod() != 0 ? 1 : 0;
        // The routing's state opens the staged storage content file.
        Routing->SetStorageStage(&StorageContent);
        Routing->DeleteModule();
    }
    if (UnsaturatedZone) {
        UnsaturatedZone->FinishRun(r);
        r = (r == 1 || UnsaturatedZone->GetMethod() != 0) ? 1 : 0;
    }
    if (SiltingUp) SiltingUp->DeleteModule();
    if (SurfaceRouting) SurfaceRouting->FinishRun(r);
    for (modelobject* component : std::initializer_list<modelobject*>{
             Interception, Irrigation, Snow, Evapotranspiration, RadiationCorrection, Superposition,
             PrecipitationCorrection, Groundwater, TracerSettings, SpecialOutput, Setup}) {
        if (component) component->DeleteModule();
    }
}

void ModellApplication::DeleteComponents() {
    for (int i = MeteoInputCount; i >= 1; --i) {
        delete MeteoInputs[static_cast<size_t>(i)];
        MeteoInputs[static_cast<size_t>(i)] = nullptr;
    }
    MeteoInputs.clear();
    MeteoInputCount = 0;
    delete TracerSettings;
    TracerSettings = nullptr;
    delete Routing;
    Routing = nullptr;
    delete Groundwater;
    Groundwater = nullptr;
    delete Irrigation;
    Irrigation = nullptr;
    delete SiltingUp;
    SiltingUp = nullptr;
    delete SurfaceRouting;
    SurfaceRouting = nullptr;
    delete UnsaturatedZone;
    UnsaturatedZone = nullptr;
    delete Interception;
    Interception = nullptr;
    delete Snow;
    Snow = nullptr;
    delete Evapotranspiration;
    Evapotranspiration = nullptr;
    delete RadiationCorrection;
    RadiationCorrection = nullptr;
    delete Superposition;
    Superposition = nullptr;
    delete PrecipitationCorrection;
    PrecipitationCorrection = nullptr;
    delete SpecialOutput;
    SpecialOutput = nullptr;
    delete Setup;
    Setup = nullptr;
    StatisticsTable.clear();
    GridTable.reset();
    HRUList.clear();
}
