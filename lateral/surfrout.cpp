// Surface routing's construction: its section of the control file, the
// sub-step bounds, the grids and stacks it registers, the statistics, the
// tracer set-up, the wiring getters and setters, and the teardown.

#include "framework/handover_grids.h"
#include "lateral/surfrout.h"

#include <memory>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/exchange.h"
#include "framework/string_helpers.h"
#include "framework/file_uses.h"
#include "framework/section_probe.h"
#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"
#include "framework/tracer_info.h"
#include "framework/control_text.h"
#include "framework/zonalstatistic.h"
#include "parameters/multilayer_landuse.h"

namespace {

// One title for each entry of Stats, in the order of StatFile and StatCode: entries 0 to 3 are the
// four statistics that ReadSection always reads, and entry 4 is the storage statistics, whose line
// in the control file is optional.
const char* const StatisticsTitle[5] = {"Direct_Discharge_Surface_Routing", "Interflow_Surface_Routing",
                                        "Baseflow_Surface_Routing", "Total_Runoff_Surface_Routing",
                                        "Surface_Storage_in_SurfaceRouting_Module"};
// The precision handed to CreateOwnedStatistics for each statistic, in the same order as the
// titles.
const int StatisticsPrecision[5] = {5, 5, 5, 6, 6};

}  // namespace

// Errors reach the caller only through *status. An int thrown while building is stored there as it
// is, and any other exception becomes 103. When the section is switched off, only Regions is
// looked up and the status stays 0.
surfaceroutingclass::surfaceroutingclass(int* status, DiagnosticsWriter* writer, StatisticsTableEntry* statisticsTable,
                                         int statisticsTableSize, const std::string& sectionName,
                                         const ModelSettings& settings, MemoryGrid* gridTable, int subSteps,
                                         int spinUpSwitch)
    : teilmodellklasse(writer, sectionName, settings, gridTable, subSteps),
      StatisticsTable(statisticsTable),
      StatisticsTableSize(statisticsTableSize) {
    *status = 0;
    // Set before the switch test, so that an instance that stays off still holds a factor of 1;
    // ReadSection overwrites it with the value from the file.
    Controls.concentration = 1.0;
    Regions = OptionalGrid("MPIRegions");
    if (Method == 0) return;
    try {
        ConstructOrRelease([&] { Construct(spinUpSwitch); }, [this] { ReleaseAll(); });
        // Construct can itself set Method to 0 for a spin-up run, and such an instance is not
        // marked with Status 1. FinishRun writes the storage content only when Status is not 0.
        if (Method != 0) Status = 1;
    } catch (int code) {
        *status = code;
    } catch (...) {
        *status = 103;
    }
}

// Gives back whatever is still owned, through the same ReleaseAll that FinishRun uses.
surfaceroutingclass::~surfaceroutingclass() { ReleaseAll(); }

// A probe instance: it has no writer, one sub-step and the fixed section name, and it only reads
// the section. No grid is registered, and an int thrown by ReadSection leaves this constructor
// uncaught.
surfaceroutingclass::surfaceroutingclass(const ModelSettings& settings, MemoryGrid* gridTable, SectionOnly)
    : teilmodellklasse(nullptr, "SurfaceRoutingModel", settings, gridTable, 1),
      StatisticsTable(nullptr),
      StatisticsTableSize(0) {
    if (Method != 0) ReadSection();
}

// Gives -1 for a switched-off section; otherwise it gives the read code of the storage grids that
// the probe read from the control file.
int surfaceroutingclass::ProbeReadSwitch(const ModelSettings& settings, MemoryGrid* gridTable) {
    return sectionprobe::ReadSwitch(
        [&] { return std::unique_ptr<surfaceroutingclass>(new surfaceroutingclass(settings, gridTable, SectionOnly{})); },
        [](const surfaceroutingclass& probe) { return probe.Method == 0 ? -1 : probe.ReadCode; });
}

// The storage content file counts as a store that is not read unless the section is off or
// ReadCode is 1. Code 1 makes InitTracers call ReadStorageContent.
std::vector<teilmodellklasse::UnreadStore> surfaceroutingclass::UnreadStores() const {
    if (Method == 0 || ReadCode == 1) return {};
    return {{"surface storages (storage content file)", StorageFile}};
}

// A spin-up switch other than 0 turns the section off, closes the control file and registers
// nothing. Otherwise the order matters: the grids it depends on are demanded first, then the
// section is read, because RegisterGrids and CreateStatistics use the file names and codes read
// there.
void surfaceroutingclass::Construct(int spinUpSwitch) {
    if (Writer) *Writer << "file surfrout, compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    if (spinUpSwitch != 0) {
        Method = 0;
        CloseControlFile();
        return;
    }
    RefuseChangingGlacier("Surface routing");
    Elevation = RequiredGrid("[elevation_model]");
    // Landuse holds one entry per vegetation layer, indexed 1 to LayerCount; entry 0 stays null.
    LayerCount = VegetationLayerCount(Settings.MultilayerLanduseTable, Settings.MultilayerLanduseCount);
    Landuse.assign(static_cast<size_t>(LayerCount) + 1, nullptr);
    for (int k = 1; k <= LayerCount; ++k) {
        Landuse[static_cast<size_t>(k)] = RequiredGrid("landuse" + std::to_string(k));
        // Only the presence of each coverage grid is demanded here; the grid itself is not kept.
        RequiredGrid("vegetation_coverage_degree" + std::to_string(k));
    }
    RequiredGrid("soil_types");
    Surface = RequiredGrid("SurfStorSiltingUp");
    IceShare = OptionalGrid("ice_firn");

    ReadSection();
    // ControlFile is cleared before the result is checked, so the file is never closed a second
    // time. A failed close is fatal and throws 11.
    const int closed = std::fclose(ControlFile);
    ControlFile = nullptr;
    if (closed != 0) {
        if (Writer) *Writer << "FATAL: error closing control file \"" << ControlFilePath << "\"" << "[end-entry]";
        throw 11;
    }
    RegisterGrids();
    CreateStatistics();
    DirectFlow = RequiredGrid(handover::DirectFlow);
    InterFlow = RequiredGrid(handover::InterFlow);
    RiverDepth = RequiredGrid("river_depth");
    RiverWidth = RequiredGrid("river_width");
    RequiredGrid("river_links");
    FlowTimes = OptionalGrid("flow_times");
    // FlowpathMethod lies between 1 and 5 after ReadSection, so only method 5 skips the land-use
    // check.
    if (FlowpathMethod <= 4) CheckLanduse();
}

// Values are read strictly in the order of the control file. A flow-path method outside 1 to 5
// throws 10 before anything else is read.
void surfaceroutingclass::ReadSection() {
    FILE* f = ControlFile;
    ReadValue(f, "%d", &FlowpathMethod, "method for flowpath-calculation ", &LineBuffer);
    if (FlowpathMethod < 1 || FlowpathMethod > 5) {
        if (Writer) {
            *Writer << "FATAL: \n-----------------error------------\nwrong method (" << FlowpathMethod
                    << ") read for " << ModuleName << "\n" << "[end-entry]";
        }
        throw 10;
    }
    const char* statNames[4] = {"name of the statistics for direct runoff from surface routing (QDSR) ",
                                "name of the statistics for interflow from surface routing (QISR) ",
                                "name of the statistics for baseflow from surface routing (QBSR) ",
                                "name of the statistics for total runoff from surface routing (QGSR) "};
    // Each statistic takes a file name word and then a code. A missing word is reported through
    // ControlFileError, naming the statistic.
    for (int k = 0; k < 4; ++k) {
        if (!ReadWord(f, &StatFile[k])) ControlFileError(statNames[k], ModuleName);
        ReadValue(f, "%d", &StatCode[k], statNames[k], &LineBuffer);
    }
    ReadValue(f, "%s", &VelocityStackFile, "name of the surface-routing-velocity-stack, ", &LineBuffer);
    ReadValue(f, "%d", &VelocityStackCode, "Writegrid for surface-routing-velocity-stack, ", &LineBuffer);
    ReadValue(f, "%s", &FluxStackFile, "name of the surface-routing-fluxes-stack, ", &LineBuffer);
    ReadValue(f, "%d", &FluxStackCode, "Writegrid for surface-routing-fluxes-stack, ", &LineBuffer);
    ReadValue(f, "%lf", &Controls.wakeTolerance, "maximum iteration error for A_NL [m] in ", &LineBuffer);
    ReadValue(f, "%d", &Controls.wakeIterations, "maximum iteration steps for A_NL in ", &LineBuffer);
    ReadValue(f, "%lf", &Controls.velocityTolerance, "maximum iteration error [m/s] for velocity in ", &LineBuffer);
    ReadValue(f, "%d", &Controls.velocityIterations, "maximum iteration steps for velocity in ", &LineBuffer);
    ReadValue(f, "%lf", &Controls.dtMin, "minimum sub time step [s] in ", &LineBuffer);
    ReadValue(f, "%lf", &Controls.dtMax, "maximum sub time step [s] in ", &LineBuffer);
    ReadValue(f, "%lf", &Controls.minDepth,
              "minimum flow depth to take into account the roughness of the crops [m] in ", &LineBuffer);
    ReadValue(f, "%lf", &Controls.concentration, "Concentration factor [1/1] in ", &LineBuffer);

    // Each control within its range: a line left out shifts every later
    // value into the wrong place, and a zero iteration count or a sub-step of
    // a hundredth of a second would stall the step.
    const double T = TimeInterval / std::max(1, SubSteps) * 60;
    RequireRange(Controls.wakeTolerance, 0, 1, "maximum iteration error for A_NL [m] in ");
    // No wake iteration keeps the fixed wake share; no velocity iteration
    // would leave every velocity at its start value of 0.
    RequireRange(Controls.wakeIterations, 0, 1000, "maximum iteration steps for A_NL in ");
    RequireRange(Controls.velocityTolerance, 0, 1, "maximum iteration error [m/s] for velocity in ");
    RequireRange(Controls.velocityIterations, 1, 1000, "maximum iteration steps for velocity in ");
    // A shortest sub-step of 0 stands for the whole step; otherwise each
    // bound is at least a tenth of a second and the longest at least one
    // second, so that a step holds a bounded number of sub-steps.
    if (Controls.dtMin != 0) RequireRange(Controls.dtMin, 0.1, 1e6, "minimum sub time step [s] in ");
    RequireRange(Controls.dtMax, 1, 1e6, "maximum sub time step [s] in ");
    RequireRange(Controls.minDepth, 0, 10,
                 "minimum flow depth to take into account the roughness of the crops [m] in ");
    RequireRange(Controls.concentration, 0, 100, "Concentration factor [1/1] in ");
    // Both bounds become the sub-step length divided by a whole number.
    const double longest = surfrout::FractionOfSubStep(T, Controls.dtMax);
    // A changed longest bound is only reported as INFO, while a changed shortest bound below is
    // reported as a WARNING.
    if (longest != Controls.dtMax && Writer) {
        *Writer << "INFO: longest allowed subtimestep changed from " << Controls.dtMax << " to " << longest
                << ". Must be integer fraction of time step in seconds." << "[end-entry]";
    }
    Controls.dtMax = longest;
    const double shortest = surfrout::FractionOfSubStep(T, Controls.dtMin);
    if (shortest != Controls.dtMin && Writer) {
        *Writer << "WARNING: shortest allowed subtimestep changed from " << Controls.dtMin << " to " << shortest
                << ". Must be integer fraction of time step in seconds." << "[end-entry]";
    }
    Controls.dtMin = shortest;

    // The same code also becomes ReadGridsCode.
    ReadValue(f, "%d", &ReadCode, "read control parameter for storage grids for ", &LineBuffer);
    ReadGridsCode = ReadCode;
    // The optional storage statistics: a word and a number on one line, the
    // rest of the line left for the storage content file name.
    std::string word;
    StatFile[4].clear();
    StatCode[4] = 0;
    // A word followed by a whole number switches the storage statistics on under that file name.
    // Only a successful scan sets StatFile[4] and StatCode[4], which were cleared just above.
    if (ReadWord(f, &word)) {
        long long code = 0;
        std::string text;
        const long at = std::ftell(f);
        const IntegerScan scan = ScanInteger(f, INT32_MIN, INT32_MAX, &code, &text);
        // "2024e" would leave the "e" as the storage content file's name.
        const int next = scan == IntegerScan::NoNumber ? EOF : std::fgetc(f);
        if (next != EOF) std::ungetc(next, f);
        if (scan == IntegerScan::OutOfRange || (next != EOF && !controltext::IsSpace(static_cast<char>(next)))) {
            std::string rest;
            ReadWord(f, &rest);
            ValueRefused("storage statistics code after the file name " + word, text + rest, "is not a whole number",
                         at >= 0 ? LineAt(f, at) : 0);
        }
        if (scan == IntegerScan::Read) {
            StatFile[4] = word;
            StatCode[4] = static_cast<int>(code);
        }
    }
    // A missing line lets the next section's header be the name; the warning
    // below says so.
    if (!ReadWord(f, &StorageFile)) UnreadableValue("", "name of the storage content file ");
    // Anything left on this line after the name is dropped.
    ReadRestOfLine(f, &LineBuffer);
    if (StorageFile == "[unsatzon_model]" && Writer) {
        *Writer << "WARNING: \n-----------------error------------\nerror reading storage file name for " << ModuleName
                << "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block"
                << "[end-entry]";
    }
    // Each process gets its own end-state file: a name read as X becomes X_2 for process 2.
    StorageFile += '_';
    StorageFile += std::to_string(ProcessNumber);
    // The file is claimed in the output directory as this section's end state, so another user of
    // the same path can be detected.
    fileuses::Claim(InDirectory(OutputDirectory, StorageFile),
                    "the state file (end state) of [SurfaceRoutingModel]", 17, Writer, fileuses::EndStateOwner());
}

// Reached when no grid table entry within this module's range is left; it is always fatal and
// throws 12.
void surfaceroutingclass::NoFreeGrid() {
    if (Writer) *Writer << "FATAL: no free grid anymore, allowed number of grids is " << 1000 << "!" << "[end-entry]";
    throw 12;
}

// Searches from `from` upwards. Callers pass the last entry taken plus 1, so that no entry is
// handed out twice.
int surfaceroutingclass::NextFreeEntry(int from) {
    const int entry = FindFreeGridEntry(GridTable, from);
    if (entry < FirstGridIndex || entry > LastGridIndex) NoFreeGrid();
    return entry;
}

// Builds a stack together with a plain grid of the same extent. Both are recorded in OwnGrids so
// that ReleaseAll gives them back, and both start at 0 on model cells and at NoData elsewhere, in
// every layer from 0 to 9. Only the stack is returned to the caller.
GridStack surfaceroutingclass::OwnedStack(int entry, const std::string& name, const std::string& file, int code,
                                          bool halo) {
    GridStack stack = matrix3d(1, NRows, 1, NCols, 9, NRows);
    OwnGrids.push_back({entry, nullptr, stack, 9, halo});
    double** grid = matrix(1, NRows, 1, NCols, NRows);
    OwnGrids.back().Data = grid;
    for (int32_t i = 1; i <= NRows; ++i) {
        for (int32_t j = 1; j <= NCols; ++j) {
            const double value = IsModelCell(i, j) ? 0.0 : NoData;
            grid[i][j] = value;
            for (int l = 0; l <= 9; ++l) stack[i][j][l] = value;
        }
    }
    StoreGrid(entry, file, grid, stack, 9, name, code, 1, NRows);
    return stack;
}

// With ownWhenAbsent, a grid already registered under this name is returned unchanged and the
// entry is not used. Otherwise a new grid is owned and registered with no file and code 0.
double** surfaceroutingclass::OwnedGrid(int entry, const std::string& name, double modelValue, bool halo,
                                        bool ownWhenAbsent) {
    if (ownWhenAbsent) {
        if (double** existing = OptionalGrid(name)) return existing;
    }
    double** grid = matrix(1, NRows, 1, NCols, NRows);
    OwnGrids.push_back({entry, grid, nullptr, 0, halo});
    for (int32_t i = 1; i <= NRows; ++i)
        for (int32_t j = 1; j <= NCols; ++j) grid[i][j] = IsModelCell(i, j) ? modelValue : NoData;
    StoreGrid(entry, "", grid, nullptr, 1, name, 0, 1, NRows);
    return grid;
}

// Entries are taken in ascending order, each one after the previous. The weights stack is
// registered under the handover name that the silting-up step looks up to learn that surface
// routing is present.
void surfaceroutingclass::RegisterGrids() {
    int entry = NextFreeEntry(FirstGridIndex);
    Velocity = OwnedStack(entry, "SurfaceRoutingVelocity", VelocityStackFile, VelocityStackCode, false);
    entry = NextFreeEntry(entry + 1);
    Fluxes = OwnedStack(entry, "SurfaceRoutingFluxes", FluxStackFile, FluxStackCode, true);
    entry = NextFreeEntry(entry + 1);
    Weights = OwnedStack(entry, handover::SurfaceRoutingWeights, "", 0, false);
    entry = NextFreeEntry(entry + 1);
    Depth = OwnedGrid(entry, "SurfaceRoutingTotalInput", 0.0, true, false);
    // The plan curvature is computed only into a grid of this instance; a curvature grid
    // registered by another module is used as it stands.
    const bool ownCurvature = OptionalGrid("Plancurvature") == nullptr;
    if (ownCurvature) entry = NextFreeEntry(entry + 1);
    Curvature = OwnedGrid(entry, "Plancurvature", 0.0, true, true);
    if (ownCurvature) ComputePlanCurvature();
    // Reuses a grid registered under the name when there is one. Otherwise it owns a new grid at
    // the next free entry, filled with the given value on model cells; the critical shear stress
    // starts at 0.9.
    auto next = [&](const std::string& name, double value) {
        if (double** existing = OptionalGrid(name)) return existing;
        entry = NextFreeEntry(entry + 1);
        return OwnedGrid(entry, name, value, false, true);
    };
    QIn = next("SurfaceRoutingQIn", 0.0);
    QOut = next("SurfaceRoutingQOut", 0.0);
    CriticalShear = next("CriticalShearStress", 0.9);
}

// Each of the five statistics gets its own copy of zone records 0 to ZoneCount, with the counter n
// and the sum sx cleared. Without zones, the list is empty.
void surfaceroutingclass::CreateStatistics() {
    const int zoneCount = Settings.Zones ? Settings.ZoneCount : 0;
    for (int k = 0; k < 5; ++k) {
        std::vector<ZoneRecord> zones;
        for (int z = 0; z <= zoneCount && Settings.Zones; ++z) {
            zones.push_back(Settings.Zones[z]);
            zones.back().n = 0;
            zones.back().sx = 0;
        }
        Stats[k] = CreateOwnedStatistics(std::move(zones), zoneCount, StatisticsTable, StatisticsTableSize, StatCode[k],
                                         StatisticsPrecision[k], StatFile[k], Settings.DefaultOutputDirectory,
                                         StatisticsTitle[k], ModuleName);
    }
}

// The subbasins match only when the counts agree, the soil model has records, and the codes of
// zones 1 to n agree one by one; zone 0 is not compared. Any difference is fatal and throws 3.
void surfaceroutingclass::CheckSubbasins(const SubbasinTable& soil) {
    if (Method == 0) return;
    const int n = Settings.Zones ? Settings.ZoneCount : 0;
    bool same = soil.Count == n && soil.Records;
    for (int j = 1; same && j <= n; ++j) same = soil.Records[j].zonenwert == Settings.Zones[j].zonenwert;
    if (same) return;
    if (Writer) {
        *Writer << "FATAL: the subbasin codes of the zone grid of " << ModuleName << " (" << GridTable[1].FileName
                << ", " << n << " subbasins) differ from those of the soil model's subbasin grid (" << soil.Count
                << " subbasins); both models must use the same subbasins" << "[end-entry]";
    }
    throw 3;
}

// The base class sets up the tracers first; a status other than 0 from it is rethrown so that it
// ends in *status. All per-tracer vectors are indexed 1 to n with slot 0 unused, and a negative n
// counts as no tracers.
void surfaceroutingclass::InitTracers(int* status, int n, TracerInfo* table, StatisticsTableEntry* statisticsTable,
                                      int statisticsTableSize) {
    *status = 0;
    if (Method == 0) return;
    try {
        teilmodellklasse::InitTracers(status, n, table, statisticsTable, statisticsTableSize);
        if (*status != 0) throw *status;
        const int t = std::max(n, 0);
        InitFlowTimeZones();
        TracerQD.assign(static_cast<size_t>(t) + 1, nullptr);
        TracerQI.assign(static_cast<size_t>(t) + 1, nullptr);
        TracerSurface.assign(static_cast<size_t>(t) + 1, nullptr);
        TracerSnapshot.assign(static_cast<size_t>(t) + 1, nullptr);
        TracerSurfaceEntry.assign(static_cast<size_t>(t) + 1, 0);
        TracerSharedEntry.assign(static_cast<size_t>(t) + 1, 0);
        TracerDecay.assign(static_cast<size_t>(t) + 1, 1.0);
        // Records whether the silting-up model's direct runoff grid is registered.
        SiltingUpRunoff = FindGrid(handover::SiltingUpDirectRunoff) > 0;
        if (t > 0) {
            int entry = NextFreeEntry(FirstGridIndex);
            ConcentrationsFromSiltingUp = true;
            for (int k = 1; k <= t; ++k) {
                char name[64];
                std::snprintf(name, sizeof name, "_CONC_QD_%i_", k);
                TracerQD[static_cast<size_t>(k)] = RequiredGrid(name);
                std::snprintf(name, sizeof name, "_CONC_QI_%i_", k);
                TracerQI[static_cast<size_t>(k)] = RequiredGrid(name);
                std::snprintf(name, sizeof name, "concstor_tracer_%d_%s", k, "SiltingUpModel");
                // The surface concentration of a tracer is shared with the silting-up model's
                // storage grid when one exists. If any tracer lacks it,
                // ConcentrationsFromSiltingUp is cleared and this instance owns a grid for that
                // tracer.
                if (double** silting = OptionalGrid(name)) {
                    TracerSurface[static_cast<size_t>(k)] = silting;
                    TracerSharedEntry[static_cast<size_t>(k)] = FindGrid(name);
                } else {
                    ConcentrationsFromSiltingUp = false;
                    // Here the search starts at the current entry, not one past it, because entry
                    // is advanced only after a grid has taken it.
                    entry = NextFreeEntry(entry);
                    double** grid = matrix(1, NRows, 1, NCols, NRows);
                    OwnGrids.push_back({entry, grid, nullptr, 0, true});
                    for (int32_t i = 1; i <= NRows; ++i)
                        for (int32_t j = 1; j <= NCols; ++j) grid[i][j] = IsModelCell(i, j) ? 0.0 : NoData;
                    // This grid shares the own storage grid's file and is
                    // written in its place, so it takes over that claim.
                    if (const int own = TracerStorage[static_cast<size_t>(k)].StorageGridIndex; own > 0)
                        fileuses::Release(&GridTable[own]);
                    StoreGrid(entry, TracerStorage[static_cast<size_t>(k)].GridFileName, grid, nullptr, 1, name,
                              table[k].gridcode, 1, NRows);
                    TracerSurface[static_cast<size_t>(k)] = grid;
                    TracerSurfaceEntry[static_cast<size_t>(k)] = entry;
                    entry = entry + 1;
                }
                // The snapshot is owned but gets entry 0, so it is not stored in the grid table.
                double** snapshot = matrix(1, NRows, 1, NCols, NRows);
                OwnGrids.push_back({0, snapshot, nullptr, 0, false});
                TracerSnapshot[static_cast<size_t>(k)] = snapshot;
                // This model's own factor over its interval.
                if (table[k].radioactive) TracerDecay[static_cast<size_t>(k)] = DecayFactor(TimeInterval, table[k].half_time);
            }
        }
        const int zones = Settings.Zones ? Settings.ZoneCount : 0;
        // The exchange tables hold one row per tracer slot (0 to n) and one column per zone slot.
        for (ExchangeTable<double>* q : {&Qg, &QD, &QDd, &QI, &QIi}) q->Allocate(t + 1, zones + 1);
        // The stored content is read only after the tracer grids and exchange tables exist.
        if (ReadCode == 1) ReadStorageContent();
    } catch (int code) {
        *status = code;
    } catch (...) {
        *status = 103;
    }
}

// Releases what InitTracers set up: the base class tracers, the exchange tables and the flow-time
// zones.
void surfaceroutingclass::ReleaseTracers() {
    if (Method == 0) return;
    teilmodellklasse::ReleaseTracers();
    for (ExchangeTable<double>* q : {&Qg, &QD, &QDd, &QI, &QIi}) q->Release();
    zoneFZT_QD.Release();
    zoneFZT_QI.Release();
}

// The sub-step bounds were fitted to the sub-step count when the section was read; this setter
// does not fit them again.
void surfaceroutingclass::SetSubSteps(int n) { SubSteps = n; }

// Each of these setters is ignored while the section is switched off.
void surfaceroutingclass::SetQBb(RunoffTable qbb) {
    if (Method != 0) QBb = qbb;
}

void surfaceroutingclass::SetGlacierRunoff(RunoffTable glacier) {
    if (Method != 0) GlacierRunoff = glacier;
}

void surfaceroutingclass::SetKelsqd(double* kelsqd) {
    if (Method != 0) Kelsqd = kelsqd;
}

void surfaceroutingclass::SetKelsqi(double* kelsqi) {
    if (Method != 0) Kelsqi = kelsqi;
}

// These setters take their table and keep nothing.
void surfaceroutingclass::SetDirectRunoffConcArrays(RunoffTable) {}
void surfaceroutingclass::SetInterflowConcArrays(RunoffTable) {}

// A switched-off section gives null. An active section whose table or first row is missing is
// fatal and throws 57.
RunoffTable surfaceroutingclass::GetQg() {
    if (Method == 0) return nullptr;
    double** rows = Qg.Rows();
    if (!rows || !rows[0]) {
        if (Writer) {
            *Writer << (rows ? "FATAL: Qg[0] (surface routing) not initialized (may be, tracer module not linked? -> "
                               "programmers error!)"
                             : "FATAL: Qg (surface routing) not initialized (may be, tracer module not linked? -> "
                               "programmers error!)")
                    << "[end-entry]";
        }
        throw 57;
    }
    return rows;
}

// Only the statistics that are switched on are flushed, from the five of this section and from
// tracers 1 onwards.
void surfaceroutingclass::FlushStatistics() {
    if (Method == 0) return;
    for (zonalstatistic* s : Stats)
        if (s && s->IsOn()) s->Flush();
    for (size_t k = 1; k < TracerStorage.size(); ++k) {
        zonalstatistic* s = TracerStorage[k].Statistics.get();
        if (s && s->IsOn()) s->Flush();
    }
}

// Frees the owned statistics and grids, then nulls every pointer into them and empties the
// per-tracer vectors.
void surfaceroutingclass::ReleaseAll() {
    ReleaseOwnedStatistics();
    for (zonalstatistic*& s : Stats) s = nullptr;
    ReleaseOwnGrids(*this, OwnGrids);
    Velocity = Fluxes = Weights = nullptr;
    Depth = Curvature = QIn = QOut = CriticalShear = nullptr;
    Landuse.clear();
    TracerQD.clear();
    TracerQI.clear();
    TracerSurface.clear();
    TracerSnapshot.clear();
    TracerSurfaceEntry.clear();
    TracerSharedEntry.clear();
}

// An instance already deleted does nothing. The end state is written only for an instance marked
// with Status after construction, with the append flag passed on. The wiring pointers are dropped
// even when the section is off, and the module is deleted last.
void surfaceroutingclass::FinishRun(int append) {
    if (Deleted()) return;
    if (Method > 0) {
        if (Status != 0) WriteStorageContent(append);
        ReleaseTracers();
        ReleaseAll();
        maxzeit.clear();
    }
    QBb = nullptr;
    Kelsqd = Kelsqi = nullptr;
    modelobject::DeleteModule();
}
