/*
 * Interception for the canopy, computed cell by cell. The water input from snow cover or
 * precipitation runs down the vegetation layers 1 to LayerCount. Each layer fills its storage up
 * to a capacity taken from land use, SIdicke and leaf area, evaporates from it by one of two
 * methods, and passes its throughfall to the layer below. Index 0 of every per-layer vector holds
 * the cell totals that reach the ground. Construction reads the control section, looks up the
 * inputs, and creates the grids and the zone statistics. RunTimeStep then computes the rows in
 * parallel, gathers each row's statistics and write codes in the same pass, and folds the
 * statistics afterwards.
 */
#include "framework/handover_grids.h"
#include "surface/interzep.h"

#include <memory>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "framework/diagnostics_writer.h"
#include "framework/exchange.h"
#include "framework/file_uses.h"
#include "framework/section_probe.h"
#include "framework/gridtable.h"
#include "framework/parallel_rows.h"
#include "framework/state_checks.h"
#include "framework/writecode.h"
#include "framework/zonalstatistic.h"
#include "parameters/landuse.h"
#include "parameters/multilayer_landuse.h"
#include "setup/tracer_ini.h"
#include "framework/glacier_share.h"
#include "surface/interzep_physics.h"
#include "surface/layer_file_name.h"


// The full constructor sets the status to 0 first. It then hands Construct to ConstructOrRelease,
// with ReleaseAll given as the release step.
interzeptionsmodellklasse::interzeptionsmodellklasse(int* status, DiagnosticsWriter* writer,
                                                     StatisticsTableEntry* statisticsTable, int statisticsTableSize,
                                                     const std::string& sectionName, const ModelSettings& settings,
                                                     MemoryGrid* gridTable, WaterFlux water)
    : teilmodellklasse(writer, sectionName, settings, gridTable, 1),
      StatisticsTable(statisticsTable),
      StatisticsTableSize(statisticsTableSize),
      WaterInflow(water) {
    *status = 0;
    // Method 0 switches the sub-model off, so nothing is read or allocated. RunTimeStep,
    // InitTracers and FlushStatistics also return early on it.
    if (Method == 0) return;
    ConstructOrRelease([this] { Construct(); }, [this] { ReleaseAll(); });
}

interzeptionsmodellklasse::~interzeptionsmodellklasse() { ReleaseAll(); }

// Builds a section-only probe with no writer and no statistics table, which learns the storage
// read mode without creating any grid. It returns -1 when the section switches the model off, and
// StorageReadMode otherwise.
int interzeptionsmodellklasse::ProbeReadSwitch(const ModelSettings& settings, MemoryGrid* gridTable) {
    int status = 0;
    return sectionprobe::ReadSwitch(
        [&] {
            return std::unique_ptr<interzeptionsmodellklasse>(new interzeptionsmodellklasse(
                &status, nullptr, nullptr, 0, "interception_model", settings, gridTable, WaterFlux(), SectionOnly{}));
        },
        [](const interzeptionsmodellklasse& probe) { return probe.Method == 0 ? -1 : probe.StorageReadMode; });
}

// The SectionOnly tag selects this constructor. It reads the control section and the layer count,
// but neither looks up input grids nor creates output grids.
interzeptionsmodellklasse::interzeptionsmodellklasse(int* status, DiagnosticsWriter* writer,
                                                     StatisticsTableEntry* statisticsTable, int statisticsTableSize,
                                                     const std::string& sectionName, const ModelSettings& settings,
                                                     MemoryGrid* gridTable, WaterFlux water, SectionOnly)
    : teilmodellklasse(writer, sectionName, settings, gridTable, 1),
      StatisticsTable(statisticsTable),
      StatisticsTableSize(statisticsTableSize),
      WaterInflow(water) {
    *status = 0;
    if (Method == 0) return;
    LayerCount = VegetationLayerCount(Settings.MultilayerLanduseTable, Settings.MultilayerLanduseCount);
    ReadSection();
}

// With read mode 1 the storages are read from their files, so nothing is left unread. Otherwise
// there is one entry per index 0 to LayerCount, so LayerCount 2 gives three entries.
std::vector<teilmodellklasse::UnreadStore> interzeptionsmodellklasse::UnreadStores() const {
    if (Method == 0 || StorageReadMode == 1) return {};
    std::vector<UnreadStore> stores;
    // Layer 0 uses StorageName as it stands. Layers from 1 on take the name LayerFileName derives
    // for that layer.
    for (int k = 0; k <= LayerCount; ++k) {
        stores.push_back({"interception storage" + (k == 0 ? std::string() : " of layer " + std::to_string(k)),
                          k == 0 ? StorageName : LayerFileName(StorageName, k)});
    }
    return stores;
}

void interzeptionsmodellklasse::Construct() {
    if (Writer) {
        *Writer << "file "
                << "interzep"
                << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    }
    // When the Regions grid is present, ActiveCell limits the work to the cells of this process's
    // region.
    Regions = OptionalGrid("MPIRegions");
    // LayerCount must be known before LookUpInputs and CreateGridsAndStatistics size their
    // vectors. ReadSection must run before them too, because its names, write codes and read mode
    // decide the grids.
    LayerCount = VegetationLayerCount(Settings.MultilayerLanduseTable, Settings.MultilayerLanduseCount);
    ReadSection();
    LookUpInputs();
    CreateGridsAndStatistics();
    // GlacierizedCells is tried first, with ice_firn as the fallback. Both may be missing, and
    // GlacierShareOf then receives a null grid.
    GlacierFraction = OptionalGrid("GlacierizedCells");
    if (!GlacierFraction) GlacierFraction = OptionalGrid("ice_firn");
    // The unit grids are taken only when both exist, so these RequiredGrid calls find their grids.
    if (FindGrid("HydrologicResponseUnits") > 0 && FindGrid("MasterHydrologicResponseUnits") > 0) {
        UnitGrid = RequiredGrid("HydrologicResponseUnits");
        MasterGrid = RequiredGrid("MasterHydrologicResponseUnits");
    }
}

// The entries are read in a fixed order. First comes the method. Then, for throughfall,
// evaporation and storage in turn, come a grid name, a write flag, and a statistics name with its
// code. SIdicke and the storage read mode come last, so the control file must keep this order.
void interzeptionsmodellklasse::ReadSection() {
    FILE* f = ControlFile;
    auto word = [&](std::string& target, const std::string& description) {
        ReadValue(f, "%s", &target, description, &LineBuffer);
    };
    auto integer = [&](int& target, const std::string& description) {
        ReadValue(f, "%d", &target, description, &LineBuffer);
    };
    auto statistics = [&](std::string& name, int& code, const std::string& description) {
        // A missing statistics name is a control-file error raised before its code is read.
        if (!ReadWord(f, &name)) ControlFileError(description, ModuleName);
        ReadValue(f, "%d", &code, description, &LineBuffer);
    };
    integer(EvaporationMethod, " method for ");
    word(ThroughfallName, "Name des Abflussgrids fuer ");
    integer(ThroughfallWrite, "Writegrid Abfluss fuer ");
    statistics(ThroughfallStat, ThroughfallStatCode, "Name des Qstatfiles fuer ");
    word(EvaporationName, "Name des EIgrids fuer ");
    integer(EvaporationWrite, "Writegrid EI fuer ");
    statistics(EvaporationStat, EvaporationStatCode, "Name des EIstatfiles fuer ");
    word(StorageName, "Name des SIgrids fuer ");
    integer(StorageWrite, "Writegrid SI fuer ");
    statistics(StorageStat, StorageStatCode, "Name des SIstatfiles fuer ");
    // SIdicke enters every layer's capacity through CapacityOf.
    ReadValue(f, "%lf", &SIdicke, "SIdicke fuer ", &LineBuffer);
    integer(StorageReadMode, "Einleseparameter fuer Speichergrids fuer ");
    // The tracers in the storage start from their files with the water.
    ReadGridsCode = StorageReadMode;

    // The control file is closed after its last entry, and ControlFile is nulled before the check.
    // A failed close is fatal and throws 11.
    const int closed = std::fclose(ControlFile);
    ControlFile = nullptr;
    if (closed != 0) {
        if (Writer) *Writer << "FATAL: error closing " << ControlFilePath << "[end-entry]";
        throw 11;
    }
}

// Every vector has LayerCount + 1 slots. Land use, leaf area and coverage exist only for layers 1
// and up, so their slot 0 stays null. The three handover grids have a grid at every index,
// including 0, named by the prefix followed by the index.
void interzeptionsmodellklasse::LookUpInputs() {
    WaterInput = WaterInflow.Grid();
    // When WaterInflow yields no grid, the names that were searched are reported.
    if (!WaterInput) ReportNoneOfGrids({"snowcover_outflow", "precipitation", "ungueltiger_Name"});
    const size_t layers = static_cast<size_t>(LayerCount) + 1;
    Landuse.assign(layers, nullptr);
    LeafArea.assign(layers, nullptr);
    Coverage.assign(layers, nullptr);
    PotTranspiration.assign(layers, nullptr);
    PotInterception.assign(layers, nullptr);
    RealTranspiration.assign(layers, nullptr);
    for (int k = 1; k <= LayerCount; ++k) {
        const std::string n = std::to_string(k);
        Landuse[k] = RequiredGrid("landuse" + n);
        LeafArea[k] = RequiredGrid("leaf_area_index" + n);
        Coverage[k] = RequiredGrid("vegetation_coverage_degree" + n);
    }
    for (int k = 0; k <= LayerCount; ++k) {
        const std::string n = std::to_string(k);
        PotTranspiration[k] = RequiredGrid(handover::PotTranspiration + n);
        PotInterception[k] = RequiredGrid(handover::PotInterceptionEvaporation + n);
        RealTranspiration[k] = RequiredGrid(handover::RealTranspiration + n);
    }
    Elevation = RequiredGrid("[elevation_model]");
}

// An active cell lies in the zone grid. When a Regions grid is present, the cell must also carry
// ProcessNumber in it. Without Regions, every zone cell counts.
bool interzeptionsmodellklasse::ActiveCell(int32_t row, int32_t col) const {
    if (ZoneGrid[row][col] == NoData) return false;
    return !Regions || Regions[row][col] == ProcessNumber;
}

// Creates one grid at a grid-table entry, which must lie between FirstGridIndex and LastGridIndex;
// otherwise the error is fatal and throws 12. A read grid comes from its file and is checked for
// values from 0 to MaxWaterMm. Any other grid starts at 0 inside the zone and NoData outside it.
double** interzeptionsmodellklasse::CreateGrid(int entry, const std::string& fileName, const std::string& name,
                                               int writeCode, bool read) {
    if (entry < FirstGridIndex || entry > LastGridIndex) {
        if (Writer) *Writer << "FATAL: no free grid left" << 1000 << "[end-entry]";
        throw 12;
    }
    double** grid = nullptr;
    if (read) {
        statecheck::RequireStateOf(*this, fileName);
        ReadGrid(fileName, grid, 0, true, true, 0, false);
        statecheck::CheckGrid(*this, statecheck::InputPath(*this, fileName), grid, "interception storage [mm]",
                              {0, statecheck::MaxWaterMm});
    } else {
        grid = matrix(1, NRows, 1, NCols, NRows);
        for (int32_t i = 1; i <= NRows; ++i) {
            for (int32_t j = 1; j <= NCols; ++j) grid[i][j] = ZoneGrid[i][j] == NoData ? NoData : 0.0;
        }
    }
    // Recorded in OwnGrids, so that ReleaseAll frees it. StoreGrid then registers it in the grid
    // table with its write code.
    OwnGrids.push_back({entry, grid});
    StoreGrid(entry, fileName, grid, nullptr, 1, name, writeCode, 1, NRows);
    return grid;
}

zonalstatistic* interzeptionsmodellklasse::CreateStatistics(const std::string& fileName, int code,
                                                            const std::string& header) {
    // Without zones in the settings, the zone count is 0.
    const int zoneCount = Settings.Zones ? Settings.ZoneCount : 0;
    return CreateOwnedStatistics(ZoneKeys(Settings.Zones, zoneCount), zoneCount, StatisticsTable, StatisticsTableSize,
                                 code, 5, fileName, Settings.DefaultOutputDirectory, header, ModuleName);
}

void interzeptionsmodellklasse::CreateGridsAndStatistics() {
    const size_t layers = static_cast<size_t>(LayerCount) + 1;
    Storage.assign(layers, nullptr);
    Evaporation.assign(layers, nullptr);
    Throughfall.assign(layers, nullptr);
    StorageIndex.assign(layers, 0);
    EvaporationIndex.assign(layers, 0);
    ThroughfallIndex.assign(layers, 0);
    StorageStats.assign(layers, nullptr);
    EvaporationStats.assign(layers, nullptr);
    ThroughfallStats.assign(layers, nullptr);

    // Each layer takes three consecutive free entries. Each search starts past the last entry
    // taken, so storage, evaporation and throughfall never share one. Only the storage may be read
    // from a file, and only with read mode 1.
    for (int k = 0; k <= LayerCount; ++k) {
        const std::string n = std::to_string(k);
        auto layerName = [&](const std::string& name) { return k == 0 ? name : LayerFileName(name, k); };
        int entry = FindFreeGridEntry(GridTable);
        Storage[k] = CreateGrid(entry, layerName(StorageName), "interception_storage" + n, StorageWrite,
                                StorageReadMode == 1);
        // The entries kept here become the write codes that RunTimeStep passes to GridWriteCodes.
        StorageIndex[k] = entry;
        entry = FindFreeGridEntry(GridTable, entry + 1);
        Evaporation[k] =
            CreateGrid(entry, layerName(EvaporationName), handover::InterceptionEvaporation + n, EvaporationWrite,
                       false);
        EvaporationIndex[k] = entry;
        entry = FindFreeGridEntry(GridTable, entry + 1);
        Throughfall[k] =
            CreateGrid(entry, layerName(ThroughfallName), "throughfall" + n, ThroughfallWrite, false);
        ThroughfallIndex[k] = entry;

        EvaporationStats[k] = CreateStatistics(layerName(EvaporationStat), EvaporationStatCode,
                                               "interception_evaporation_in_mm_layer_" + n + "_");
        StorageStats[k] =
            CreateStatistics(layerName(StorageStat), StorageStatCode, "interception_storage_in_mm_layer_" + n + "_");
        ThroughfallStats[k] =
            CreateStatistics(layerName(ThroughfallStat), ThroughfallStatCode, "throughfall_in_mm_layer_" + n + "_");
    }
}

double interzeptionsmodellklasse::GlacierFractionOf(int32_t row, int32_t col) const {
    return GlacierShareOf(GlacierFraction, row, col);
}

// A land-use position from 1 to LanduseCount selects that table row's interception capacity; the
// double is truncated, so 3.7 reads row 3. A position of 0.5 or NoData falls outside the table and
// passes -1 to interzep::Capacity.
double interzeptionsmodellklasse::CapacityOf(int k, int32_t row, int32_t col) const {
    // A position outside the land-use table has no capacity of its own.
    double intercepCap = -1;
    const double position = Landuse[k][row][col];
    if (Settings.LanduseTable && position >= 1 && position <= Settings.LanduseCount) {
        intercepCap = Settings.LanduseTable[static_cast<int>(position)].GetIntercepCap();
    }
    return interzep::Capacity(intercepCap, SIdicke, LeafArea[k][row][col]);
}

// Method 1 evaporates by potential transpiration, and method 2 by potential interception
// evaporation together with transpiration. Any other method keeps the value already in the
// Evaporation grid and leaves the storage as filled. For methods 1 and 2, the layer's potential
// transpiration is replaced by the result's, and the total reduction is taken from layer 0's, so
// the cell total follows.
void interzeptionsmodellklasse::Evaporate(int k, int32_t i, int32_t j, double& storage, double& evaporation) {
    interzep::EvaporationResult r;
    if (EvaporationMethod == 1) {
        r = interzep::EvaporateByTranspiration(storage, PotTranspiration[k][i][j]);
    } else if (EvaporationMethod == 2) {
        r = interzep::EvaporateByInterception(storage, PotInterception[k][i][j], PotTranspiration[k][i][j]);
    } else {
        evaporation = Evaporation[k][i][j];
        return;
    }
    evaporation = r.evaporation;
    storage = r.storage;
    PotTranspiration[k][i][j] = r.potTranspiration;
    PotTranspiration[0][i][j] -= r.totalReduction;
}

// Layer 1 receives the water input, and each lower layer receives the throughfall of the layer
// above. Layer 0 sums evaporation and storage but takes only the lowest layer's throughfall. With
// an input of 5 mm, where layer 1 passes 3 and layer 2 passes 2, layer 0's throughfall is 2.
// before0 is the storage of all layers at the start of the step.
void interzeptionsmodellklasse::LayeredCell(int32_t i, int32_t j) {
    double evaporation0 = 0, storage0 = 0, throughfall0 = 0, before0 = 0;
    for (int k = 1; k <= LayerCount; ++k) before0 += Storage[k][i][j];
    for (int k = 1; k <= LayerCount; ++k) {
        const double input = k == 1 ? WaterInput[i][j] : Throughfall[k - 1][i][j];
        if (Landuse[k][i][j] == NoData) {
            // A layer without vegetation lets everything through to the layers below.
            Evaporation[k][i][j] = 0;
            Storage[k][i][j] = 0;
            Throughfall[k][i][j] = input;
        } else {
            const interzep::FillResult fill =
                interzep::FillStorage(input, Coverage[k][i][j], Storage[k][i][j], CapacityOf(k, i, j));
            double storage = fill.storage, evaporation = 0;
            Evaporate(k, i, j, storage, evaporation);
            Evaporation[k][i][j] = evaporation;
            Storage[k][i][j] = storage;
            Throughfall[k][i][j] = fill.throughfall;
        }
        evaporation0 += Evaporation[k][i][j];
        storage0 += Storage[k][i][j];
        throughfall0 = Throughfall[k][i][j];
    }
    Evaporation[0][i][j] = evaporation0;
    Storage[0][i][j] = storage0;
    Throughfall[0][i][j] = throughfall0;
    LayeredCellTracers(i, j, before0, WaterInput[i][j], throughfall0);
}

// Calls `step` with every tracer that has a storage, an outflow and an input
// at (i, j), after the storage's decay over the step.
template <typename Step>
void interzeptionsmodellklasse::ForEachCellTracer(int32_t i, int32_t j, Step step) {
    // The loop stops at TracerCount or at the size of the storage table, whichever ends first.
    // Tracers without a storage, an outflow or an input grid are skipped. Decay acts on the stored
    // value before the step's mixing.
    for (int n = 1; n <= TracerCount && static_cast<size_t>(n) < TracerStorage.size(); ++n) {
        TracerStorageRecord& record = TracerStorage[static_cast<size_t>(n)];
        if (!record.StorageGrid || !record.FluxGrid || !TracerInput[static_cast<size_t>(n)]) continue;
        const TracerInfo& tracer = Tracers[n];
        double& stored = record.StorageGrid[i][j];
        if (tracer.radioactive) stored *= TracerDecay[static_cast<size_t>(n)];
        step(tracer, stored, record.FluxGrid[i][j], TracerInput[static_cast<size_t>(n)][i][j]);
    }
}

// Tracers in a canopy of several layers: the layers' storages count as one
// well-mixed store that the water input enters and the lowest layer's
// throughfall leaves, so that no substance is lost on the way to the ground.
// The store held `before` mm at the start of the step, received `input` and
// let `throughfall` through.
void interzeptionsmodellklasse::LayeredCellTracers(int32_t i, int32_t j, double before, double input,
                                                   double throughfall) {
    // Evaporating tracers are held as a concentration. It is mixed with the input, and it leaves
    // at the stored concentration whenever water falls through. Other tracers are held as an
    // amount. The load that leaves is the throughfall's share of that amount, capped at
    // throughfall times max_conc. Example: before 1, input 3, throughfall 2, stored 8 and max_conc
    // 10 give load min(20, 2/4·8) = 4 and outflow 4/2 = 2.
    ForEachCellTracer(i, j, [&](const TracerInfo& tracer, double& stored, double& outflow, double cin) {
        if (tracer.evaporating) {
            stored = MixConcentration(stored, cin, before, input);
            outflow = throughfall > 0 ? stored : 0;
        } else {
            stored += cin * input;
            const double filled = before + input;
            const double load = filled > 0 ? std::min(throughfall * tracer.max_conc, throughfall / filled * stored) : 0;
            stored -= load;
            outflow = throughfall > 0 ? load / throughfall : 0;
        }
    });
}

// The coverage is clamped to [0, 1], so a value of 1.3 counts as full cover. The tracers move
// before Evaporate, which changes only the water, so an amount tracer stays in the storage while
// its water evaporates.
void interzeptionsmodellklasse::SingleLayerCell(int32_t i, int32_t j) {
    const double input = WaterInput[i][j];
    const double coverage = std::clamp(Coverage[1][i][j], 0.0, 1.0);
    const double before = Storage[1][i][j];
    const interzep::FillResult fill = interzep::FillStorage(input, coverage, before, CapacityOf(1, i, j));

    // Tracers ride with the water: into the storage with the covered share,
    // out with the throughfall and the overflow.
    ForEachCellTracer(i, j, [&](const TracerInfo& tracer, double& stored, double& outflow, double cin) {
        if (tracer.evaporating) {
            // The uncovered water, throughfallBefore, passes at the input concentration. When the
            // storage overflows, that water is mixed with the overflow at the stored
            // concentration.
            outflow = cin;
            stored = MixConcentration(stored, cin, before, coverage * input);
            if (fill.overflow > 0) outflow = MixConcentration(stored, outflow, fill.overflow, fill.throughfallBefore);
        } else {
            // Example: fill.storage 2, overflow 1, stored 6 and max_conc 5 give a = min(5, 1/3·6)
            // = 2, which leaves 4 in the storage. The amount 2 joins cin·throughfallBefore in the
            // load.
            double load = cin * fill.throughfallBefore;
            stored += cin * coverage * input;
            if (fill.overflow > 0) {
                const double filled = fill.storage + fill.overflow;
                const double a = std::min(fill.overflow * tracer.max_conc, fill.overflow / filled * stored);
                stored -= a;
                load += a;
            }
            // The load leaves with the whole throughfall, overflow included.
            outflow = fill.throughfall > 0 ? load / fill.throughfall : 0;
        }
    });

    double storage = fill.storage, evaporation = 0;
    Evaporate(1, i, j, storage, evaporation);
    // With a single layer, layer 0 is a copy of layer 1.
    Evaporation[1][i][j] = Evaporation[0][i][j] = evaporation;
    Storage[1][i][j] = Storage[0][i][j] = storage;
    Throughfall[1][i][j] = Throughfall[0][i][j] = fill.throughfall;
}

// An inactive cell gets NoData as evaporation and throughfall at every index, and its storage is
// left as it was. Cells with a glacier share below 1 are computed first. From 0.99999 on,
// evaporation and storage of every layer and layer 0's throughfall are set to 0. So a share of
// 0.999995 is computed and then zeroed, and the lower layers' throughfall keeps its computed
// value.
void interzeptionsmodellklasse::ComputeCell(int32_t i, int32_t j) {
    if (!ActiveCell(i, j)) {
        for (int k = 0; k <= LayerCount; ++k) Evaporation[k][i][j] = Throughfall[k][i][j] = NoData;
        return;
    }
    const double e = GlacierFractionOf(i, j);
    if (e < 1) {
        if (LayerCount > 1) {
            LayeredCell(i, j);
        } else {
            SingleLayerCell(i, j);
        }
    }
    if (e >= 0.99999) {
        for (int k = 0; k <= LayerCount; ++k) Evaporation[k][i][j] = Storage[k][i][j] = 0;
        Throughfall[0][i][j] = 0;
    }
}

// Cells outside the row extents have no zone: their outputs keep the missing
// value the grids were created with.
void interzeptionsmodellklasse::ComputeRow(int32_t i) {
    // ValidColumns gives the first and last column of the row.
    const auto [first, last] = ValidColumns(i);
    for (int32_t j = first; j <= last; ++j) ComputeCell(i, j);
}

// The zone sums of one row, gathered by the thread that computed it: the
// layers' values with the ice-free weight w = 1 - e, and 0 with the glacier
// weight e. The statistics fold the rows in row order. Neighbouring ice-free
// cells of one zone are added as a run: the same sums in the same order.
void interzeptionsmodellklasse::AddRowStatistics(int32_t i) {
    // An active, ice-free cell starts a run that grows while the next cell is active, ice-free and
    // in the same zone. Cells with a glacier share are added one by one. Example: columns 3 to 7
    // of zone 2 are ice-free and column 8 has ice, so 3 to 7 go in as one run and 8 goes in alone.
    const auto [first, last] = ValidColumns(i);
    for (int32_t j = first; j <= last;) {
        if (!ActiveCell(i, j)) {
            ++j;
            continue;
        }
        const int zone = ZoneRankOfCell(i, j);
        if (GlacierFractionOf(i, j) > 0) {
            AddCellStatistics(i, j, zone);
            ++j;
            continue;
        }
        int32_t end = j;
        while (end < last && ActiveCell(i, end + 1) && ZoneRankOfCell(i, end + 1) == zone &&
               !(GlacierFractionOf(i, end + 1) > 0))
            ++end;
        AddRunStatistics(i, j, end, zone);
        j = end + 1;
    }
}

// The cells `first` to `last` of row i, all active, ice-free and of `zone`.
void interzeptionsmodellklasse::AddRunStatistics(int32_t i, int32_t first, int32_t last, int zone) {
    // The layer values of the run go in with weight 1. Tracer concentrations go in cell by cell,
    // weighted with layer 0's stored water.
    for (int k = 1; k <= LayerCount; ++k) {
        EvaporationStats[k]->AddRunToRow(i, zone, Evaporation[k][i], first, last, 1.0);
        StorageStats[k]->AddRunToRow(i, zone, Storage[k][i], first, last, 1.0);
        ThroughfallStats[k]->AddRunToRow(i, zone, Throughfall[k][i], first, last, 1.0);
    }
    for (int n = 1; n <= TracerCount && static_cast<size_t>(n) < TracerStorage.size(); ++n) {
        TracerStorageRecord& record = TracerStorage[static_cast<size_t>(n)];
        if (!record.Statistics || !record.StorageGrid) continue;
        for (int32_t j = first; j <= last; ++j)
            record.Statistics->AddToRow(i, j, zone, StoredConcentration(n, i, j), Storage[0][i][j]);
    }
    EvaporationStats[0]->AddRunToRow(i, zone, Evaporation[0][i], first, last, 1.0);
    StorageStats[0]->AddRunToRow(i, zone, Storage[0][i], first, last, 1.0);
    ThroughfallStats[0]->AddRunToRow(i, zone, Throughfall[0][i], first, last, 1.0);
}

// An active cell with a glacier share e > 0.
void interzeptionsmodellklasse::AddCellStatistics(int32_t i, int32_t j, int zone) {
    // The ice-free part, w = 1 - e, carries the computed values, and the glacier part, e, adds 0
    // to every index. With e = 0.25, an evaporation of 2 mm enters as 2 with weight 0.75 and as 0
    // with weight 0.25. When e is 1, layers 1 and up get no ice-free entry.
    const double e = GlacierFractionOf(i, j);
    const double w = 1 - e;
    if (e < 1) {
        for (int k = 1; k <= LayerCount; ++k) {
            EvaporationStats[k]->AddToRow(i, j, zone, Evaporation[k][i][j], w);
            StorageStats[k]->AddToRow(i, j, zone, Storage[k][i][j], w);
            ThroughfallStats[k]->AddToRow(i, j, zone, Throughfall[k][i][j], w);
        }
        for (int n = 1; n <= TracerCount && static_cast<size_t>(n) < TracerStorage.size(); ++n) {
            TracerStorageRecord& record = TracerStorage[static_cast<size_t>(n)];
            if (!record.Statistics || !record.StorageGrid) continue;
            record.Statistics->AddToRow(i, j, zone, StoredConcentration(n, i, j), Storage[0][i][j]);
        }
    }
    EvaporationStats[0]->AddToRow(i, j, zone, Evaporation[0][i][j], w);
    StorageStats[0]->AddToRow(i, j, zone, Storage[0][i][j], w);
    ThroughfallStats[0]->AddToRow(i, j, zone, Throughfall[0][i][j], w);
    for (int k = 0; k <= LayerCount; ++k) {
        EvaporationStats[k]->AddToRow(i, j, zone, 0, e);
        StorageStats[k]->AddToRow(i, j, zone, 0, e);
        ThroughfallStats[k]->AddToRow(i, j, zone, 0, e);
    }
    for (int n = 1; n <= TracerCount && static_cast<size_t>(n) < TracerStorage.size(); ++n) {
        TracerStorageRecord& record = TracerStorage[static_cast<size_t>(n)];
        if (!record.Statistics || !record.StorageGrid) continue;
        record.Statistics->AddToRow(i, j, zone, StoredConcentration(n, i, j), Storage[0][i][j]);
    }
}

// The concentration of tracer n in the storage of cell (i, j): a tracer held
// as an amount is divided by the water stored with it (0 in a dry canopy), so
// that the statistics of both kinds of tracer hold concentrations, weighted
// with the stored water.
double interzeptionsmodellklasse::StoredConcentration(int n, int32_t i, int32_t j) const {
    // An evaporating tracer is returned as it is stored. An amount is divided by layer 0's water,
    // so 4 units in 2 mm give 2. A dry canopy gives 0.
    const double stored = TracerStorage[static_cast<size_t>(n)].StorageGrid[i][j];
    if (Tracers[n].evaporating) return stored;
    const double water = Storage[0][i][j];
    return water > 0 ? stored / water : 0.0;
}

void interzeptionsmodellklasse::RunTimeStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
    if (Method == 0) return;
    teilmodellklasse::RunTimeStep(hour, day, month, year);
    // Every statistic, tracers included, is reset before the pass that fills it.
    for (int k = 0; k <= LayerCount; ++k) {
        EvaporationStats[k]->ResetStep();
        StorageStats[k]->ResetStep();
        ThroughfallStats[k]->ResetStep();
    }
    for (int n = 1; n <= TracerCount && static_cast<size_t>(n) < TracerStorage.size(); ++n) {
        if (TracerStorage[static_cast<size_t>(n)].Statistics) TracerStorage[static_cast<size_t>(n)].Statistics->ResetStep();
    }

    // The write codes' sums and the statistics of the step, gathered in the
    // same pass that computes the rows: a row's sums follow its cells.
    std::vector<int> codes;
    std::vector<zonalstatistic*> statistics;
    // The order is storage, evaporation and throughfall for each layer. Tracer storage grids are
    // added when their entry is above 0.
    for (int k = 0; k <= LayerCount; ++k) {
        statistics.insert(statistics.end(), {EvaporationStats[k], StorageStats[k], ThroughfallStats[k]});
        codes.insert(codes.end(), {StorageIndex[k], EvaporationIndex[k], ThroughfallIndex[k]});
    }
    for (int n = 1; n <= TracerCount && static_cast<size_t>(n) < TracerStorage.size(); ++n) {
        TracerStorageRecord& record = TracerStorage[static_cast<size_t>(n)];
        if (record.Statistics) statistics.push_back(record.Statistics.get());
        if (record.StorageGridIndex > 0) codes.push_back(record.StorageGridIndex);
    }
    GridWriteCodes writeCodes(*this, codes.data(), static_cast<int>(codes.size()), true, false);
    std::vector<zonalstatistic::FoldFailure> failures(statistics.size());
    const int statisticCount = static_cast<int>(statistics.size());

    // A cell costs a few dozen operations: threads pay off on large grids only.
    const bool parallel = WorthThreads(static_cast<int64_t>(NRows) * NCols);
#pragma omp parallel if (parallel)
    {
#pragma omp for schedule(static, 1)
        // Rows are dealt round-robin to the threads. The thread that computes a row also adds its
        // statistics and write codes, so these see the row's final values. The first loop ends in
        // an implicit barrier, so no fold starts before every row is done.
        for (int32_t i = 1; i <= NRows; ++i) {
            ComputeRow(i);
            AddRowStatistics(i);
            writeCodes.Row(i);
        }
        // Each statistic's rows folded in row order by one thread.
#pragma omp for schedule(dynamic, 1) nowait
        for (int k = 0; k < statisticCount; ++k) failures[static_cast<size_t>(k)] = statistics[static_cast<size_t>(k)]->FoldRowsQuietly();
    }
    // Fold failures are collected quietly inside the parallel region and raised here on a single
    // thread, so no exception is thrown inside the OpenMP region.
    for (int k = 0; k < statisticCount; ++k) statistics[static_cast<size_t>(k)]->RaiseFoldFailure(failures[static_cast<size_t>(k)]);

    // Steps are closed only after every fold has been raised. The write codes are finished last.
    for (zonalstatistic* statistic : statistics) statistic->CloseStep(year, month, day, hour);
    writeCodes.Finish();
}

// Any thrown int becomes the status, and any other exception becomes 103. The vectors have n + 1
// slots with slot 0 unused. std::max makes a negative n give a size of 1.
void interzeptionsmodellklasse::InitTracers(int* status, int n, TracerInfo* table,
                                            StatisticsTableEntry* statisticsTable, int statisticsTableSize) {
    *status = 0;
    if (Method == 0) return;
    try {
        teilmodellklasse::InitTracers(status, n, table, statisticsTable, statisticsTableSize);
        if (*status != 0) return;
        TracerInput.assign(static_cast<size_t>(std::max(n, 0)) + 1, nullptr);
        TracerDecay.assign(static_cast<size_t>(std::max(n, 0)) + 1, 1.0);
        for (int i = 1; i <= n; ++i) {
            TracerInput[static_cast<size_t>(i)] = TracerInflow.Grid(i);
            // A tracer without an input grid reports the three names that were searched.
            if (!TracerInput[static_cast<size_t>(i)])
                ReportNoneOfGrids({TracerFluxName(i, "snow_model"), TracerFluxName(i, "irrigation"),
                                   TracerFluxName(i, "input")});
            // The factor of this sub-model's own interval.
            if (table[i].radioactive) TracerDecay[static_cast<size_t>(i)] = DecayFactor(TimeInterval, table[i].half_time);
        }
    } catch (int code) {
        *status = code;
    } catch (...) {
        *status = 103;
    }
}

void interzeptionsmodellklasse::ReleaseTracers() {
    if (Method != 0) teilmodellklasse::ReleaseTracers();
}

// Only statistics that exist and are on are flushed. The size bound makes the layer loop empty
// once ReleaseAll has cleared the vectors.
void interzeptionsmodellklasse::FlushStatistics() {
    if (Method == 0) return;
    for (int k = 0; k <= LayerCount && static_cast<size_t>(k) < EvaporationStats.size(); ++k) {
        for (zonalstatistic* s : {EvaporationStats[k], StorageStats[k], ThroughfallStats[k]}) {
            if (s && s->IsOn()) s->Flush();
        }
    }
    for (int n = 1; n <= TracerCount && static_cast<size_t>(n) < TracerStorage.size(); ++n) {
        zonalstatistic* s = TracerStorage[static_cast<size_t>(n)].Statistics.get();
        if (s && s->IsOn()) s->Flush();
    }
}

// The owned statistics and grids are freed first. Then the pointer vectors are cleared, so no
// later call finds pointers to freed objects in them.
void interzeptionsmodellklasse::ReleaseAll() {
    ReleaseOwnedStatistics();
    ReleaseOwnGrids(*this, OwnGrids);
    Storage.clear();
    Evaporation.clear();
    Throughfall.clear();
    StorageStats.clear();
    EvaporationStats.clear();
    ThroughfallStats.clear();
}

// Deleted() makes a second call do nothing.
void interzeptionsmodellklasse::DeleteModule() {
    if (Deleted()) return;
    ReleaseAll();
    modelobject::DeleteModule();
}
