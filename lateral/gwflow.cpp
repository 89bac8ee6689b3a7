/*
 * Builds the groundwater-flow sub-model from its control-file section and the shared grid table,
 * and takes it apart again. Construct reads the section line by line in a fixed order: solver
 * controls, layer count, control point, an optional pond flag, then eight entries per layer. It
 * then closes the file, looks up the input grids and creates the heads and working grids,
 * registering most of them in the grid table. Heads and the tracer mixing water come from state
 * files when the grid read parameter is 1, and otherwise from a cold start at the soil's water
 * table. Failures throw int codes, which the constructor turns into its status. DeleteModule
 * writes the buffered control-point fluxes before ReleaseAll frees the grids and empties the
 * records they would be written from.
 */
#include "framework/handover_grids.h"
#include "lateral/gwflow.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "framework/file_uses.h"
#include "framework/section_probe.h"
#include "framework/system_reason.h"
#include "framework/diagnostics_writer.h"
#include "framework/gridfiles.h"
#include "framework/gridtable.h"
#include "framework/parallel_rows.h"
#include "framework/state_checks.h"
#include "lateral/gwflow_physics.h"
#include "lateral/gwflow_text.h"
#include "parameters/soil.h"
#include "framework/glacier_share.h"

using gwflow::Format;

// Reports success as 0 through status. A thrown int code becomes the status, and any other
// exception becomes 103. Construct runs through ConstructOrRelease with ReleaseAll as its release
// step.
gwflowclass::gwflowclass(int* status, DiagnosticsWriter* writer, StatisticsTableEntry* statisticsTable,
                         int statisticsTableSize, const std::string& sectionName, const ModelSettings& settings,
                         MemoryGrid* gridTable, IrrigationRule* irrigationTable, const SubbasinTable& subbasins,
                         int subSteps, WaterFlux siltingUpRunoff, WaterStore ponding, int spinUpSwitch)
    : teilmodellklasse(writer, sectionName, settings, gridTable, subSteps),
      StatisticsTable(statisticsTable),
      StatisticsTableSize(statisticsTableSize),
      IrrigationTable(irrigationTable),
      Subbasins(subbasins),
      SiltingUpRunoff(siltingUpRunoff),
      SoilPonding(ponding),
      SpinUpSwitch(spinUpSwitch) {
    *status = 0;
    // With Method 0 the sub-model stays inactive and nothing is read.
    if (Method == 0) return;
    // Switching Method to 0 here makes DeleteModule and InitLakes skip all aquifer work later.
    if (SpinUpSwitch != 0) {
        // A spin-up runs without the aquifer; the section stays unread.
        Method = 0;
        CloseControlFile();
        return;
    }
    try {
        ConstructOrRelease([this] { Construct(); }, [this] { ReleaseAll(); });
    } catch (int code) {
        *status = code;
    } catch (...) {
        *status = 103;
    }
}

gwflowclass::~gwflowclass() {
    ReleaseTracerStorage();
    ReleaseAll();
}

// Probe constructor with no writer and one sub-step. It reads only the section, so the grid read
// parameter can be learned without building any grids.
gwflowclass::gwflowclass(const ModelSettings& settings, MemoryGrid* gridTable, SectionOnly)
    : teilmodellklasse(nullptr, "groundwater_flow", settings, gridTable, 1) {
    if (Method != 0) ReadSection();
}

// Yields -1 when the section is switched off and otherwise the grid read parameter the probe read.
int gwflowclass::ProbeReadSwitch(const ModelSettings& settings, MemoryGrid* gridTable) {
    return sectionprobe::ReadSwitch(
        [&] { return std::unique_ptr<gwflowclass>(new gwflowclass(settings, gridTable, SectionOnly{})); },
        [](const gwflowclass& probe) { return probe.Method == 0 ? -1 : probe.GridReadCode; });
}

// Lists each layer's head file when the heads are not read from a state. The size check keeps an
// object whose layer lines were never read, such as the probe, from indexing an empty vector.
std::vector<teilmodellklasse::UnreadStore> gwflowclass::UnreadStores() const {
    if (Method == 0 || GridReadCode == 1) return {};
    std::vector<UnreadStore> stores;
    for (int k = 1; k <= Layers && static_cast<size_t>(k) < HeadFileName.size(); ++k) {
        stores.push_back({"groundwater head of layer " + std::to_string(k), HeadFileName[static_cast<size_t>(k)]});
    }
    return stores;
}

bool gwflowclass::Parallel() const {
    // The cell count is formed in 64 bits so that large grids cannot overflow int before
    // WorthThreads sees it.
    return AlwaysParallel || WorthThreads(static_cast<int64_t>(NRows) * NCols);
}

// TimeInterval is taken in minutes and split evenly over the sub-steps. For example, 60 minutes
// and 4 sub-steps give 900 s. The max guards against a sub-step count of zero.
double gwflowclass::SubStepSeconds() const { return TimeInterval * 60.0 / std::max(SubSteps, 1); }

// The four readers below consume the control file sequentially, so their order must match the
// section's line order. The file is closed before any grid is touched.
void gwflowclass::Construct() {
    Regions = OptionalGrid("MPIRegions");
    if (Writer) {
        *Writer << "file "
                << "gwflow"
                << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    }
    ReadSection();
    CheckControlPoint();
    ReadPondFlag();
    ReadLayerLines();
    // A failed close is fatal (code 11) because the section's lines may not have been read
    // cleanly.
    const int closed = std::fclose(ControlFile);
    ControlFile = nullptr;
    if (closed != 0) {
        if (Writer) *Writer << "FATAL: error closing " << ControlFilePath << "[end-entry]";
        throw 11;
    }
    LookUpInputs();
    // This has to precede CreateGrids: the layer tops and transmissivities are derived from the
    // thickness it sets.
    SetLayerOneThickness();
    // Flat copy of layer 1's storage coefficients with row stride NCols+1; row 0 and column 0 stay
    // unused. With NCols 3, cell (2,1) lands at 2*4+1 = 9.
    MixingStorageCoeff.assign((static_cast<size_t>(NRows) + 1) * (static_cast<size_t>(NCols) + 1), 0.0);
    for (int32_t r = 1; r <= NRows; ++r)
        for (int32_t c = 1; c <= NCols; ++c)
            MixingStorageCoeff[static_cast<size_t>(r) * (static_cast<size_t>(NCols) + 1) + static_cast<size_t>(c)] =
                StorageCoeff[1][r][c];
    // Checked up front so the failure is reported before any grid is created, rather than partway
    // through registration.
    if (FindFreeGridEntry(GridTable) == NoFreeGridEntry) {
        if (Writer) *Writer << "FATAL: no free grid (gridmaxanzahl must be larger than " << 1000 << ")!\n" << "[end-entry]";
        throw 12;
    }
    CreateGrids();
    // Runs after CreateGrids because the mixing water is derived from the heads held there.
    CreateMixingWater();
    // Only a cold start can put heads above a layer's top without a run having drained them, so a
    // state start skips the warning.
    if (GridReadCode != 1) WarnOfLayersAboveTheirTop();
    CreateControlPointFile();
    SetStatus(0);
    // The lake section is read from a reopened control file, since the groundwater section's file
    // was closed above.
    InitLakes("[lake_model]");
}

// Only layers 2 and up get mixing water; index 0 and 1 stay null with grid index 0. Each grid
// holds water per cell area, either read from the state or derived from the layer's head.
void gwflowclass::CreateMixingWater() {
    MixingWater.assign(static_cast<size_t>(Layers) + 1, nullptr);
    MixingWaterIndex.assign(static_cast<size_t>(Layers) + 1, 0);
    for (int k = 2; k <= Layers; ++k) {
        const std::string name = "gw_mixing_water_" + std::to_string(k);
        const std::string& file = MixingWaterFileName[static_cast<size_t>(k)];
        double** water = nullptr;
        bool fromHeads = true;
        if (GridReadCode == 1) {
            const std::string path = statecheck::InputPath(*this, file);
            std::error_code error;
            // The error_code overload keeps a filesystem failure from throwing; it simply counts
            // as a missing file.
            if (std::filesystem::exists(path, error)) {
                ReadGrid(file, water, 0, true, true, 0, false);
                statecheck::CheckGrid(*this, path, water, "water of the tracer mixing [m]",
                                      {0, statecheck::MaxHeadM});
                fromHeads = false;
            } else if (Writer) {
                // A state written before the model kept this water.
                *Writer << "WARNING: in modul " << ModuleName << ": the state has no " << path
                        << ", the water the tracer mixing of layer " << k
                        << " holds: it starts from the layer's heads, and its tracer's amount may change by the "
                           "difference to the water the run that wrote the state held"
                        << "[end-entry]";
            }
        }
        // A cold start, or a state without this file, gets a fresh grid that is filled from the
        // heads below.
        if (!water) water = NewGrid();
        Register(water, file, name, HeadWriteCode[static_cast<size_t>(k)], &MixingWaterIndex[static_cast<size_t>(k)]);
        MixingWater[static_cast<size_t>(k)] = water;
        for (int32_t r = 1; r <= NRows; ++r) {
            for (int32_t c = 1; c <= NCols; ++c) {
                // Cells outside the model always hold NoData, even when the state file gave them a
                // value.
                if (!ModelCell(r, c)) {
                    water[r][c] = NoData;
                } else if (fromHeads || water[r][c] == NoData) {
                    const double volume = MixingVolume(k, r, c, Head[static_cast<size_t>(k)][r][c]);
                    // The state holds this water where the layer has any: a
                    // hole there would put the tracer into water of another
                    // amount.
                    if (!fromHeads && volume > 0) RefuseMixingWaterHole(k, r, c);
                    // Stored as depth, so the value is independent of cell size: a volume of 50
                    // over widths of 10 by 10 gives 0.5.
                    water[r][c] = volume / (WidthX(r, c) * WidthY(r, c));
                }
            }
        }
    }
}

// Always throws 71 after the message, so a call never returns.
void gwflowclass::RefuseMixingWaterHole(int k, int32_t row, int32_t column) const {
    if (Writer) {
        *Writer << "FATAL: error in storage file content reading "
                << statecheck::InputPath(*this, MixingWaterFileName[static_cast<size_t>(k)])
                << ": the water of the tracer mixing of layer " << k << " is nodata in the cell in row " << row
                << ", column " << column << ", where the layer holds water (its head " << Head[static_cast<size_t>(k)][row][column]
                << " m)\nRuvex throws..." << "[end-entry]";
    }
    throw 71;
}

void gwflowclass::WarnOfLayersAboveTheirTop() {
    // A cold start puts every layer at the soil's water table. A layer below
    // the soil whose top lies deeper stands above it, full and under
    // pressure, and drains that water from the first steps on: most of it
    // within days, as a flood at the outlet that no rain made.
    std::string layers;
    // The count over all layers decides whether to warn at all, while the highest excess goes into
    // the message.
    int64_t total = 0;
    double highest = 0;
    for (int k = 1; k <= Layers; ++k) {
        int64_t count = 0;
        for (int32_t r = 1; r <= NRows; ++r) {
            for (int32_t c = 1; c <= NCols; ++c) {
                // Glacier cells and cells without a known top are left out of the count.
                if (!ModelCell(r, c) || GlacierOf(r, c) >= 1 || Top[k][r][c] == NoData) continue;
                const double above = Head[k][r][c] - Top[k][r][c];
                // The negated comparison also skips NaN differences. An excess of 0.01 m or less
                // counts as standing at the top.
                if (!(above > 0.01)) continue;
                ++count;
                highest = std::max(highest, above);
            }
        }
        if (count == 0) continue;
        layers += (layers.empty() ? "" : ", ") + std::string("layer ") + std::to_string(k) + " in " +
                  std::to_string(count) + " cells";
        total += count;
    }
    // With no writer the cells are still counted, but nothing is reported.
    if (total == 0 || !Writer) return;
    char height[32];
    std::snprintf(height, sizeof height, "%.2f", highest);
    *Writer << "WARNING: in modul " << ModuleName
            << ": the cold start sets every layer's head to the soil's water table, which stands above the top of "
            << layers << " (by up to " << height
            << " m): that water drains from the first steps on, most of it within days, and runs off beside the "
               "weather's own as a flood at the outlet that no rain made. Spin the model up (run a year or more, "
               "then start from its state with grid read parameter 1 and the other sub-models' states) before "
               "reading its runoff."
            << "[end-entry]";
}

// Each value sits on its own line in this order, and each ReadValue advances the file past it.
void gwflowclass::ReadSection() {
    FILE* f = ControlFile;
    ReadValue(f, "%d", &MethodLine, "method in ", &LineBuffer);
    ReadValue(f, "%d", &MaxSweeps, "maxiter in ", &LineBuffer);
    ReadValue(f, "%lf", &Tolerance, "maxerror_allowed in ", &LineBuffer);
    ReadValue(f, "%lf", &Alpha, "alpha in ", &LineBuffer);
    ReadValue(f, "%lf", &SorParameter, "sor-parameter in ", &LineBuffer);
    // The solver's controls: at least one sweep, a positive tolerance, a
    // weight of the time levels in [0, 1], and a fixed relaxation factor
    // below 2 (above it the sweeps diverge and the heads become nan).
    RequireRange(MaxSweeps, 1, 1000000, "maxiter in ");
    RequireRange(Tolerance, 1e-15, 1e3, "maxerror_allowed in ");
    RequireRange(Alpha, 0, 1, "alpha in ");
    // A non-positive parameter selects adaptive relaxation instead. A positive one must lie
    // strictly below 2, since nextafter makes 2.0 itself fail the range.
    if (SorParameter > 0) RequireRange(SorParameter, 0, std::nextafter(2.0, 0.0), "sor-parameter in ");
    ReadValue(f, "%d", &GridReadCode, "grid read parameter in ", &LineBuffer);
    ReadValue(f, "%d", &Layers, "number of layers in ", &LineBuffer);
    // Without a layer there is nothing to solve and nothing to hand back.
    RequireRange(Layers, 1, 999, "number of layers in ");
    // Row and column 0 0 switch the control point off; CheckControlPoint enforces the rest.
    ReadTwoValues(f, "%d%d", &ControlRow, &ControlColumn, "control_row/column for control point fluxes in ",
                  &LineBuffer);
    ReadValue(f, "%s", &ControlPointFileName, "name of the control point file  ", &LineBuffer);
    AdaptiveRelaxation = SorParameter <= 0;
    // The output directory is prefixed before the claim, so the claim registers the full path the
    // file will be opened under.
    PrefixDirectory(OutputDirectory, ControlPointFileName);
    fileuses::Claim(ControlPointFileName, "the control point file of [groundwater_flow]", 17, Writer, this);
}

// The row may be 0 up to NRows. A row of 1 or more needs a column from 1 to NCols, while row 0
// also allows column 0. For example, row 3 with column 0 throws 9.
void gwflowclass::CheckControlPoint() {
    if (ControlRow < 0 || ControlRow > NRows) {
        if (Writer) {
            *Writer << "FATAL: in modul " << ModuleName << ":\n"
                    << "row index (" << ControlRow << ") for output-cell must be between " << 1 << " and " << NRows
                    << " (Input as row col) or 0 0 " << "[end-entry]";
        }
        throw 8;
    }
    // A control point in a row needs a column within the grid to be read.
    const int lowest = ControlRow >= 1 ? 1 : 0;
    if (ControlColumn < lowest || ControlColumn > NCols) {
        if (Writer) {
            *Writer << "FATAL: in modul " << ModuleName << ":\n"
                    << "column index (" << ControlColumn << ") for output-cell must be between " << 1 << " and "
                    << NCols << " (Input as row col) " << "[end-entry]";
        }
        throw 9;
    }
}

void gwflowclass::ReadPondFlag() {
    FILE* f = ControlFile;
    // The position is saved so that a line without a flag can be reread from its start as the
    // first head file name.
    const long position = std::ftell(f);
    const int c = std::fgetc(f);
    // Only a first character of 0 or 1 counts as the flag; the rest of its line is skipped.
    if (c == '1' || c == '0') {
        UsePondFlag = c - '0';
        PondFlagPresent = true;
        ReadRestOfLine(f, &LineBuffer);
    } else {
        // No flag line: the line is the first layer's head file name.
        if (position < 0 || std::fseek(f, position, SEEK_SET) != 0) ControlFileError("Use-Pond-Flag in ", ModuleName);
        UsePondFlag = 0;
        PondFlagPresent = false;
    }
    const bool pondGrid = PondingGrid() != nullptr;
    // Ponds take part only when the flag asks for them and a pond grid exists. LookUpInputs relies
    // on this flag to fetch the grid.
    PondsUsed = UsePondFlag == 1 && pondGrid;
    if (!Writer) return;
    *Writer << "INFO: in modul " << ModuleName;
    if (!PondFlagPresent) {
        *Writer << ": no POND-Grid will be used because Use-Pond-Flag is not present";
    } else if (UsePondFlag == 1 && pondGrid) {
        *Writer << ": Use-Pond-Flag is " << 1 << "\n POND-Grid was found --> PONDs will be used in GW-Model";
    } else if (UsePondFlag == 1) {
        *Writer << ": Use-Pond-Flag is " << 1 << "\n POND-Grid was not found --> no PONDs will be used in GW-Model";
    } else {
        *Writer << ": Use-Pond-Flag is " << 0 << "; --> no PONDs will be used in GW-Model";
    }
    *Writer << "[end-entry]";
}

// Every per-layer list is 1-based with an unused slot 0. Each layer gets eight entries in a fixed
// order: a name and a write code for heads, x-transmissivities, y-transmissivities and balances.
void gwflowclass::ReadLayerLines() {
    const size_t n = static_cast<size_t>(Layers) + 1;
    HeadFileName.assign(n, "");
    OldHeadFileName.assign(n, "");
    MixingWaterFileName.assign(n, "");
    FlowXFileName.assign(n, "");
    FlowYFileName.assign(n, "");
    BalanceFileName.assign(n, "");
    HeadWriteCode.assign(n, 0);
    FlowXWriteCode.assign(n, 0);
    FlowYWriteCode.assign(n, 0);
    BalanceWriteCode.assign(n, 0);
    FILE* f = ControlFile;
    for (size_t k = 1; k < n; ++k) {
        ReadValue(f, "%s", &HeadFileName[k], "name of grid with hydraulic heads in ", &LineBuffer);
        ReadValue(f, "%d", &HeadWriteCode[k], "Writegrid (hydraulic heads) in ", &LineBuffer);
        ReadValue(f, "%s", &FlowXFileName[k], "name of grid with x-transmissivities in ", &LineBuffer);
        ReadValue(f, "%d", &FlowXWriteCode[k], "Writegrid x-transmissivities in ", &LineBuffer);
        ReadValue(f, "%s", &FlowYFileName[k], "name of grid with y-transmissivities in ", &LineBuffer);
        ReadValue(f, "%d", &FlowYWriteCode[k], "Writegrid y-transmissivities in ", &LineBuffer);
        ReadValue(f, "%s", &BalanceFileName[k], "name of grid with balances in ", &LineBuffer);
        ReadValue(f, "%d", &BalanceWriteCode[k], "Writegrid balances in ", &LineBuffer);
        // The old-head and mixing-water file names are derived from the head file name, not read
        // from the control file.
        OldHeadFileName[k] = gwflow::OldHeadFileName(HeadFileName[k]);
        MixingWaterFileName[k] = gwflow::MixingWaterFileName(HeadFileName[k]);
    }
}

void gwflowclass::LookUpInputs() {
    Elevation = RequiredGrid("[elevation_model]");
    // The recharge grid is not kept; the call only makes its presence a requirement.
    RequiredGrid(handover::GroundwaterRecharge);
    Distance = RequiredGrid(handover::GroundwaterDistance);
    SoilTypes = RequiredGrid("soil_types");
    BaseflowIndex = GetGridIndex(handover::Baseflow);
    BaseflowGrid = RequiredGrid(handover::Baseflow);
    // Cell-size grids are needed only when cells have their own areas.
    if (RelCellArea) {
        CellSizeX = RequiredGrid("CellSizeX");
        CellSizeY = RequiredGrid("CellSizeY");
    }
    Glacier = OptionalGrid("GlacierizedCells");
    if (!Glacier) Glacier = OptionalGrid("ice_firn");
    const size_t n = static_cast<size_t>(Layers) + 1;
    // Every list gets Layers+1 null slots, so index k addresses layer k.
    for (auto* list : {&Thickness, &Kx, &Ky, &StorageCoeff, &FixedHead, &FixedInflow, &Kolmation})
        list->assign(n, nullptr);
    for (int k = 1; k <= Layers; ++k) {
        const std::string s = std::to_string(k);
        Thickness[k] = RequiredGrid("aquifer_thickness_" + s);
        Kx[k] = RequiredGrid("gw_k_x_" + s);
        Ky[k] = RequiredGrid("gw_k_y_" + s);
        StorageCoeff[k] = RequiredGrid("gw_storage_coeff_" + s);
        FixedHead[k] = RequiredGrid("gw_boundary_fix_h_" + s);
        FixedInflow[k] = RequiredGrid("gw_boundary_fix_q_" + s);
        // Kolmation lies between layers, so the deepest layer's slot stays null.
        if (k < Layers) Kolmation[k] = RequiredGrid("gw_kolmation_" + s);
    }
    // The permafrost grid is used only when all three of its grids exist. Otherwise a thaw-depth
    // grid switches to frozen soil taken from the thaw model.
    if (FindGrid("PermafrostThawDepth") > 0 && FindGrid(handover::SnowFreeDays) > 0 &&
        FindGrid("ThawCoeffPermaFrost") > 0) {
        Permafrost = OptionalGrid("PermafrostThawDepth");
    } else if (FindGrid(handover::ThawDepth) > 0) {
        FrozenFromThawModel = true;
        FrozenSoil = RequiredGrid(handover::FrozenSoilInGroundwater);
    }
    // Surface storage is looked up only when the silting-up runoff carries no grid of its own.
    if (!SiltingUpRunoff.Grid()) SurfaceStorage = OptionalGrid("SurfStorSiltingUp");
    if (PondsUsed) Ponding = PondingGrid();
}

double** gwflowclass::PondingGrid() {
    // The soil's ponding store takes precedence; the named grid is the fallback.
    return SoilPonding.Grid() ? SoilPonding.Grid() : OptionalGrid("ponding_storage_top");
}

// Overwrites the layer-1 thickness grid in place with the total depth of each cell's soil type.
// Cells outside the model keep their values.
void gwflowclass::SetLayerOneThickness() {
    double** m = Thickness[1];
    for (int32_t r = 1; r <= NRows; ++r) {
        for (int32_t c = 1; c <= NCols; ++c) {
            if (!ModelCell(r, c)) continue;
            const double soil = SoilTypes[r][c];
            // A soil value is truncated to its table position. For example, 3.0 with five soil
            // types selects entry 3, while 0 or 6 gives position 0.
            const int position = soil > NoData && soil >= 1 && soil <= Settings.SoilCount ? static_cast<int>(soil) : 0;
            // A soil-type position outside the table has no depth either.
            if (m[r][c] > NoData && position >= 1 && Settings.SoilTable) {
                m[r][c] = Settings.SoilTable[position].TotalDepth;
            } else {
                m[r][c] = NoData;
            }
        }
    }
}

// Rows and columns run from 1 to NRows and 1 to NCols, which is the indexing every loop here uses.
double** gwflowclass::NewGrid() { return matrix(1, NRows, 1, NCols, NRows); }

double** gwflowclass::Register(double** grid, const std::string& fileName, const std::string& name, int writeCode,
                               int* index) {
    // Construct has already checked that a free entry exists, before the first registration.
    const int entry = FindFreeGridEntry(GridTable);
    // The grid is listed for release before StoreGrid runs, so it is freed even if the store
    // throws. Its index is filled in afterwards.
    OwnGrids.push_back({0, grid});
    StoreGrid(entry, fileName, grid, nullptr, 1, name, writeCode, 1, NRows);
    OwnGrids.back().Index = entry;
    if (index) *index = entry;
    return grid;
}

// Missing pond or surface grids contribute 0, and their presence is passed on so StartHead can
// tell them apart from a real 0.
double gwflowclass::StartHeadOf(int32_t row, int32_t col) const {
    const double pond = Ponding ? Ponding[row][col] : 0.0;
    const double surface = SurfaceStorage ? SurfaceStorage[row][col] : 0.0;
    return gwflow::StartHead(Elevation[row][col], Distance[row][col], PondsUsed && Ponding, pond,
                             SurfaceStorage != nullptr, surface);
}

void gwflowclass::CreateGrids() {
    const size_t n = static_cast<size_t>(Layers) + 1;
    for (auto* list : {&Head, &HeadStart, &HeadPrevious, &HeadIterate, &TransX, &TransY, &FlowX, &FlowY, &Balance,
                       &Leak, &Top, &StoredWater, &ConductX, &ConductY})
        list->assign(n, nullptr);
    for (auto* list : {&HeadIndex, &HeadStartIndex, &FlowXIndex, &FlowYIndex, &BalanceIndex}) list->assign(n, 0);

    // A state written without the aquifer has no heads to read.
    if (GridReadCode == 1) statecheck::RequireStateOf(*this, HeadFileName[1]);
    for (int k = 1; k <= Layers; ++k) {
        const std::string s = std::to_string(k);
        if (GridReadCode == 1) {
            double** h = nullptr;
            ReadGrid(HeadFileName[k], h, 0, true, true, 0, false);
            // Both the current and the old heads must lie within plus or minus MaxHeadM.
            const statecheck::Range heads{-statecheck::MaxHeadM, statecheck::MaxHeadM};
            statecheck::CheckGrid(*this, statecheck::InputPath(*this, HeadFileName[k]), h, "groundwater head [m]",
                                  heads);
            Register(h, HeadFileName[k], "gw_head_" + s, HeadWriteCode[k], &HeadIndex[k]);
            double** hs = nullptr;
            ReadGrid(OldHeadFileName[k], hs, 0, true, true, 0, false);
            statecheck::CheckGrid(*this, statecheck::InputPath(*this, OldHeadFileName[k]), hs,
                                  "groundwater head [m]", heads);
            Register(hs, OldHeadFileName[k], "gw_head_old_" + s, HeadWriteCode[k], &HeadStartIndex[k]);
            Head[k] = h;
            HeadStart[k] = hs;
        } else {
            double** h = Register(NewGrid(), HeadFileName[k], "gw_head_" + s, HeadWriteCode[k], &HeadIndex[k]);
            double** hs =
                Register(NewGrid(), OldHeadFileName[k], "gw_head_old_" + s, HeadWriteCode[k], &HeadStartIndex[k]);
            for (int32_t r = 1; r <= NRows; ++r) {
                for (int32_t c = 1; c <= NCols; ++c) {
                    // On a cold start the current and old heads begin equal; cells outside the
                    // model hold NoData.
                    h[r][c] = hs[r][c] = ModelCell(r, c) ? StartHeadOf(r, c) : NoData;
                }
            }
            Head[k] = h;
            HeadStart[k] = hs;
        }
    }
    for (int k = 1; k <= Layers; ++k) {
        const std::string s = std::to_string(k);
        const std::string previous = "gw_head_old_old_" + s;
        // Both working copies are registered under the same name with write code 0, so neither is
        // written out.
        HeadPrevious[k] = Register(NewGrid(), previous, previous, 0);
        HeadIterate[k] = Register(NewGrid(), previous, previous, 0);
        TransX[k] = Register(NewGrid(), "gw_transmissivity_x_" + s, "gw_transmissivity_x_" + s, 0);
        TransY[k] = Register(NewGrid(), "gw_transmissivity_y_" + s, "gw_transmissivity_y_" + s, 0);
        FlowX[k] = Register(NewGrid(), FlowXFileName[k], "gw_flow_x_" + s, FlowXWriteCode[k], &FlowXIndex[k]);
        FlowY[k] = Register(NewGrid(), FlowYFileName[k], "gw_flow_y_" + s, FlowYWriteCode[k], &FlowYIndex[k]);
        Balance[k] = Register(NewGrid(), BalanceFileName[k], "gw_balance" + s, BalanceWriteCode[k], &BalanceIndex[k]);
        Leak[k] = Register(NewGrid(), "gw_leakage_" + s, "gw_leakage_" + s, 0);
        Top[k] = Register(NewGrid(), "aquifer_upper_limit" + s, "aquifer_upper_limit" + s, 0);
        // Kept by the model alone, not in the grid table.
        StoredWater[k] = NewGrid();
        OwnGrids.push_back({0, StoredWater[k]});
        for (auto* list : {&ConductX, &ConductY}) {
            (*list)[k] = NewGrid();
            OwnGrids.push_back({0, (*list)[k]});
        }
        for (int32_t r = 1; r <= NRows; ++r) {
            for (int32_t c = 1; c <= NCols; ++c) {
                if (!ModelCell(r, c)) {
                    for (double** g : {HeadPrevious[k], HeadIterate[k], TransX[k], TransY[k], FlowX[k], FlowY[k],
                                       Balance[k], Leak[k], Top[k]})
                        g[r][c] = NoData;
                    StoredWater[k][r][c] = 0;
                    continue;
                }
                StoredWater[k][r][c] = 0;
                // Both working copies start at the layer's current head.
                HeadPrevious[k][r][c] = HeadIterate[k][r][c] = Head[k][r][c];
                // Transmissivity is (thickness + groundwater distance) times conductivity. For
                // example, 2 m and 3 m at K 1e-4 give 5e-4.
                TransX[k][r][c] = (Thickness[k][r][c] + Distance[r][c]) * Kx[k][r][c];
                TransY[k][r][c] = (Thickness[k][r][c] + Distance[r][c]) * Ky[k][r][c];
                // Layer 1's top is the surface elevation, and each deeper top is the top above
                // minus the thickness above. For example, 100 m with 2 m of soil gives layer 2 a
                // top of 98 m, and NoData in either input gives NoData.
                if (k == 1) {
                    Top[k][r][c] = Elevation[r][c];
                } else {
                    const double above = Top[k - 1][r][c], m = Thickness[k - 1][r][c];
                    Top[k][r][c] = above > NoData && m > NoData ? above - m : NoData;
                }
            }
        }
    }
}

void gwflowclass::CreateControlPointFile() {
    if (ControlRow <= 0) return;
    // With regions, only the process that owns the control cell writes the file.
    if (Regions && Regions[ControlRow][ControlColumn] != ProcessNumber) return;
    ControlCapacity = gwflow::ControlPointCapacity(Layers);
    // One time value plus six fluxes per layer make a record. Two layers give 13 values.
    const size_t perRecord = static_cast<size_t>(6 * Layers + 1);
    ControlValues.assign(static_cast<size_t>(ControlCapacity) * perRecord, 0.0);
    ControlRecords.assign(static_cast<size_t>(ControlCapacity) + 1, ControlPointRecord{});
    for (int64_t i = 1; i <= ControlCapacity; ++i)
        ControlRecords[static_cast<size_t>(i)].Values = ControlValues.data() + static_cast<size_t>(i - 1) * perRecord;
    ControlCount = 0;

    std::string header = Format("YY\tMM\tDD\tHH\tcontrol_point_fluxes[%d][%d]", ControlRow, ControlColumn);
    for (int lr = 1; lr <= Layers; ++lr) {
        header += Format("[lr: %d, 1]\t[lr: %d, 2]\t[lr: %d, 3]\t[lr: %d, 4]\t[lr: %d, up]\t[lr: %d, down]\t", lr, lr,
                         lr, lr, lr, lr);
    }
    header += "\n";
    // Cleared so that a failure reports the error of this open, not an older one.
    errno = 0;
    FILE* f = fileuses::OpenClaimed(ControlPointFileName.c_str(), "wt");
    bool ok = f != nullptr;
    int error = errno;
    if (ok) {
        ok = std::fwrite(header.data(), 1, header.size(), f) == header.size() && std::fflush(f) == 0;
        error = errno;
        // The file is closed even after a failed write. The first nonzero errno is kept for the
        // message.
        ok = std::fclose(f) == 0 && ok;
        if (error == 0) error = errno;
    }
    if (!ok) {
        if (Writer) {
            *Writer << "FATAL: error opening file for gw-fluxes (single point) \n-> check disk space or user rights\n"
                    << ControlPointFileName << SystemReason(error) << "[end-entry]";
        }
        throw 62;
    }
}

void gwflowclass::InitLakes(const std::string& sectionName) {
    if (Method == 0) return;
    // Without lake codes the lake section is never read.
    LakeCodes = OptionalGrid("lake_codes");
    if (!LakeCodes) {
        if (Writer) {
            *Writer << "INFO: no LAKE-grid was found in " << ModuleName << "\n"
                    << "Lake modelling is switched off for " << ModuleName << ".\n" << "[end-entry]";
        }
        return;
    }
    OpenControlFile();
    FindSection(sectionName, true);
    ReadValue(ControlFile, "%d", &LakeFlowControl, "flow control parameter for ", &LineBuffer);
    // Flow control 0 switches lakes off, and the control file is closed again.
    if (LakeFlowControl == 0) {
        CloseControlFile();
        return;
    }
    const std::string line = "\n\n=======================================\n";
    // Lakes with flow control need the pond flag set to 1 in the groundwater section.
    if (UsePondFlag == 0) {
        if (Writer) {
            *Writer << "FATAL: \n=======================================\n" << "!!!! ERROR !!!! \n\n"
                    << "Error in initialization method for " << sectionName << ".\n" << "pond_use must be set in "
                    << ModuleName << "\n" << "for using the " << sectionName << line << "[end-entry]";
        }
        throw 214;
    }
    ReadValue(ControlFile, "%d", &LakeInitMethod, "initialization method for ", &LineBuffer);
    const int closed = std::fclose(ControlFile);
    ControlFile = nullptr;
    if (closed != 0) {
        if (Writer) {
            *Writer << "FATAL: error closing " << ControlFilePath << "after reading initialization method for "
                    << sectionName << "[end-entry]";
        }
        throw 11;
    }
    // Checked after the file is closed, so a failure here leaves no file open.
    if (!PondingGrid()) {
        if (Writer) {
            *Writer << "FATAL: \n=======================================\n" << "!!!! ERROR !!!! \n\n"
                    << "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
                    << "\nboth grids must be present." << line << "[end-entry]";
        }
        throw 28;
    }
    // Only methods 1 and 2 are accepted; anything else throws 214.
    if (LakeInitMethod != 1 && LakeInitMethod != 2) {
        if (Writer) {
            *Writer << "FATAL: \n=======================================\n" << "!!!! ERROR !!!! \n\n "
                    << "Error in initialization method for " << sectionName << ".\n"
                    << "Lake initialization method (" << LakeInitMethod << ") not valid.\n"
                    << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
                    << "In either case, theta_soil will be set to saturation,\n"
                    << "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n"
                    << "will be set to 0." << line << "[end-entry]";
        }
        throw 214;
    }
}

// --- Teardown ----------------------------------------------------------------

void gwflowclass::ReleaseAll() {
    // Own grids are freed first, then every pointer list is emptied so none refers to freed
    // memory.
    ReleaseTracerStorage();
    ReleaseOwnGrids(*this, OwnGrids);
    for (auto* list : {&Head, &HeadStart, &HeadPrevious, &HeadIterate, &TransX, &TransY, &FlowX, &FlowY, &Balance,
                       &Leak, &Top, &StoredWater, &ConductX, &ConductY, &MixingWater})
        list->clear();
    // Emptying the records also makes DeleteModule skip writing the control-point fluxes.
    ControlRecords.clear();
    ControlValues.clear();
    ControlCapacity = 0;
    ControlCount = 0;
}

void gwflowclass::DeleteModule() {
    // A second call does nothing.
    if (Deleted()) return;
    if (Method != 0) {
        // Buffered fluxes are written only for an active control point, status 1 and existing
        // records. This has to happen before ReleaseAll empties the records.
        if (ControlRow > 0 && Status == 1 && !ControlRecords.empty()) WriteControlPointFluxes();
        ReleaseAll();
    }
    RiverFlows = nullptr;
    Qg = nullptr;
    modelobject::DeleteModule();
}
