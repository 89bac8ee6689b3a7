// The grids the soil model reads and creates, and the initial soil state:
// geodetic heads, water contents in hydrostatic equilibrium with the
// groundwater table, hydraulic heads and the groundwater level of a cold
// start, or the state grids and stacks of a warm start.

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/handover_grids.h"
#include "framework/state_checks.h"
#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"
#include "parameters/landuse.h"
#include "parameters/soil.h"
#include "setup/irrigation_table.h"
#include "framework/parallel_rows.h"
#include "soil/unsatzon.h"
#include "soil/unsatzon_initial.h"

namespace {

// Sentinel in the per-row failure vectors: column indices run from 1 to NCols, so the largest int
// can never be a real column and marks a row in which every cell passed.
constexpr int NoFailure = std::numeric_limits<int>::max();

}  // namespace

// Walks the rows from the top and throws `code` at the first row whose entry holds a column, so
// only the lowest-numbered failing row is reported even when several failed. Each entry is the
// column one row's check recorded, which lets the checks run rows in parallel and report
// afterwards.
void unsatzonmodellklasse::RaiseCellFailure(const std::vector<int>& failedColumn, int code, const std::string& what) {
    for (int i = 1; i <= NRows; ++i) {
        const int j = failedColumn[static_cast<size_t>(i)];
        if (j == NoFailure) continue;
        // The message is written only when a writer exists; the throw happens either way.
        if (Writer) *Writer << "FATAL: " << what << " in row " << i << ", column " << j << "[end-entry]";
        throw code;
    }
}

// Binds the grids the soil model reads. Elevation comes from table entry 2 when it is set and is
// required by name otherwise.
void unsatzonmodellklasse::LookUpInputGrids() {
    Elevation = GridTable[2].Data;
    if (!Elevation) Elevation = RequiredGrid("[elevation_model]");
    // The vegetation lists get one slot per vegetation layer plus slot 0. The land-use and canopy
    // grids fill slots 1 to vegetationLayers only and leave slot 0 null, while the transpiration
    // grids below also fill slot 0.
    const size_t layers = static_cast<size_t>(vegetationLayers) + 1;
    for (auto* list : {&Landuse, &RootDepth, &Coverage, &LeafArea, &CanopyResistance, &InterceptResistance,
                       &Roughness, &PotTranspiration, &RealTranspiration})
        list->assign(layers, nullptr);
    for (int k = 1; k <= vegetationLayers; ++k) {
        const std::string n = std::to_string(k);
        Landuse[k] = RequiredGrid("landuse" + n);
        RootDepth[k] = RequiredGrid("root_depth" + n);
        Coverage[k] = RequiredGrid("vegetation_coverage_degree" + n);
        LeafArea[k] = RequiredGrid("leaf_area_index" + n);
        CanopyResistance[k] = RequiredGrid("SurfaceCanopyResistance" + n);
        InterceptResistance[k] = RequiredGrid("SurfaceIntercepResistance" + n);
        Roughness[k] = RequiredGrid("RoughnessLength" + n);
    }
    for (int k = 0; k <= vegetationLayers; ++k) {
        const std::string n = std::to_string(k);
        PotTranspiration[k] = RequiredGrid(handover::PotTranspiration + n);
        RealTranspiration[k] = RequiredGrid(handover::RealTranspiration + n);
    }
    SurfaceEvaporationResistance = RequiredGrid("SurfaceEvaporationResistance");
    Albedo = RequiredGrid("albedo");
    PotEvaporation = RequiredGrid(handover::PotEvaporation);
    RealEvaporation = RequiredGrid(handover::RealEvaporation);
    SlopeAngle = RequiredGrid("slope_angle");
    SoilTypeGrid = RequiredGrid("soil_types");
    WaterInput = WaterInflow.Grid();
    // Only one water-input source is needed; when WaterInflow provides none of them, the three
    // candidate names are reported together.
    if (!WaterInput) ReportNoneOfGrids({"throughfall0", "snowcover_outflow", "precipitation"});
    GwStorageCoeff = OptionalGrid("gw_storage_coeff_1");
    GwKx = OptionalGrid("gw_k_x_1");
    GwKy = OptionalGrid("gw_k_y_1");
    if (pondSwitch == 1) {
        MaxPonding = RequiredGrid("max_ponding_storage");
        // Every later reader sees the ponding capacity in mm.
        if (ProcessNumber == 0) {
            for (int i = 1; i <= NRows; ++i)
                for (int j = 1; j <= NCols; ++j)
                    if (SubbasinGrid[i][j] != NoData) MaxPonding[i][j] *= 1000;
        }
    }
    if (drainageSwitch == 1) {
        DrainageDepth = RequiredGrid("drainage_depth");
        DrainageDistance = RequiredGrid("drainage_distance");
    }
    if (claySwitch == 1) ClayDepth = RequiredGrid("clay_depth");
    SnowStorage = OptionalGrid(handover::SolidSnowStorage);
    FlowTimes = OptionalGrid("flow_times");
    if (!FlowTimes && Writer) {
        *Writer << "INFO: \n------------------------------------------------------------------------\n\nWarning! There "
                   "was no flow travel time grid for surface runoff read in\nAll surface runoof will be routed "
                   "immediately to the outlet of the sub-basin\n(except the effects of a linear reservoir).\nA flow "
                   "travel time grid may be created by GLENTOR, writing the\nflow travel times for each grid cell to "
                   "the sub basins outlet in secounds\nwhich are reclassified into model time steps in Ruvex.\n\n"
                   "------------------------------------------------------------------------\n"
                << "[end-entry]";
    }
    if (heatTransferSwitch > 0) {
        AirTemperature = RequiredGrid("temperature");
        // A missing lower-boundary temperature grid is recorded as index -99, which
        // CreateLowerBoundaryTemperature uses as its signal to build one from the elevation.
        const int lower = FindGrid("T_Lower_Boundary_Condition");
        LowerBoundaryIndex = lower > 0 ? lower : -99;
        if (lower > 0) LowerBoundaryTemperature = GridTable[lower].Data;
        // Only the presence of a heat-flux boundary grid is recorded, as a 1/0 flag; its data are
        // not bound here.
        HeatFluxLowerBoundary = FindGrid("HeatFlux_Lower_Boundary_Condition") > 0 ? 1 : 0;
    }
    if (irrigationRules) {
        IrrigationCodes = RequiredGrid("irrigation_codes");
        const int etr2etp = FindGrid(handover::EtrToEtp);
        if (etr2etp > 0) {
            Etr2Etp = GridTable[etr2etp].Data;
            // A grid found in the table is stored under the negated table index. When
            // CreateOtherGrids has to create the grid instead, it stores the positive index of its
            // own entry, so the sign tells the two cases apart.
            Etr2EtpIndex = -etr2etp;
        }
    }
    SiltingUpIsSurfaceStorage = 0;
    SiltingUp = SiltingUpRunoff.Grid();
    // The silting-up runoff handover has priority. The surface-storage grid is only the fallback,
    // and the flag is set to 1 only when that fallback is used.
    if (!SiltingUp) {
        SiltingUp = OptionalGrid("SurfStorSiltingUp");
        if (SiltingUp) SiltingUpIsSurfaceStorage = 1;
    }
}

// Hands out a free grid-table slot and throws 12 when the slot found lies outside [FirstGridIndex,
// LastGridIndex].
int unsatzonmodellklasse::TakeFreeEntry() {
    const int entry = FindFreeGridEntry(GridTable);
    if (entry < FirstGridIndex || entry > LastGridIndex) {
        if (Writer) *Writer << "FATAL: no more free grids in memeory, (max. " << 1000 << ")!" << "[end-entry]";
        throw 12;
    }
    return entry;
}

// Allocates a grid, registers it in OwnGrids before filling it so that ReleaseAll frees it, then
// stores it in the table. Own model cells get `modelValue` and all other cells NoData; with
// `everyCell` every cell gets `modelValue`.
double** unsatzonmodellklasse::CreateGrid(const std::string& fileName, const std::string& name, int writeCode,
                                          double modelValue, bool everyCell) {
    const int entry = TakeFreeEntry();
    double** grid = matrix(1, NRows, 1, NCols, NRows);
    OwnGrids.push_back({entry, grid, nullptr});
#pragma omp parallel for schedule(static, 1) if (WorthThreadsForLightPass(Cells()))
    for (int i = 1; i <= NRows; ++i)
        for (int j = 1; j <= NCols; ++j) grid[i][j] = everyCell || OwnModelCell(i, j) ? modelValue : NoData;
    StoreGrid(entry, fileName, grid, nullptr, 1, name, writeCode, 1, NRows);
    return grid;
}

// Creates a stack of maxLayers levels together with a 2-D grid, both kept in one OwnGrids entry.
// Own model cells start at 0 and other cells at NoData. Only levels 1 to L are written here;
// ComputeGeodeticHeads writes level 0 of the geodetic heads itself.
GridStack unsatzonmodellklasse::CreateStack(const std::string& fileName, const std::string& name, int writeCode) {
    const int entry = TakeFreeEntry();
    const int L = maxLayers;
    GridStack stack = matrix3d(1, NRows, 1, NCols, L, NRows);
    OwnGrids.push_back({entry, nullptr, stack});
    double** grid = matrix(1, NRows, 1, NCols, NRows);
    OwnGrids.back().Data = grid;
#pragma omp parallel for schedule(static, 1) if (WorthThreads(Cells()))
    for (int i = 1; i <= NRows; ++i) {
        for (int j = 1; j <= NCols; ++j) {
            const double value = OwnModelCell(i, j) ? 0.0 : NoData;
            grid[i][j] = value;
            for (int l = 1; l <= L; ++l) stack[i][j][l] = value;
        }
    }
    StoreGrid(entry, fileName, grid, stack, L, name, writeCode, 1, NRows);
    return stack;
}

GridStack unsatzonmodellklasse::ReadStateStack(const std::string& fileName, const std::string& name, int writeCode) {
    statecheck::RequireStateOf(*this, fileName);
    GridStack stack = nullptr;
    const int levels = ReadStack(fileName, stack);
    statecheck::NoteStateFile(statecheck::InputPath(*this, fileName));
    // A stack whose level count differs from maxLayers is freed before the throw (code 13),
    // because it is not yet in OwnGrids and ReleaseAll would not free it.
    if (levels != maxLayers) {
        free_matrix3d(stack, 1, NRows);
        if (Writer) {
            *Writer << "FATAL: wrong number of levels in stack " << fileName << " (there are " << levels
                    << " level, it must be " << maxLayers << "[end-entry]";
        }
        throw 13;
    }
    // The stack is registered only once its level count has been accepted; the 2-D companion grid
    // is zeroed on own cells just as in CreateStack.
    const int entry = TakeFreeEntry();
    OwnGrids.push_back({entry, nullptr, stack});
    double** grid = matrix(1, NRows, 1, NCols, NRows);
    OwnGrids.back().Data = grid;
    for (int i = 1; i <= NRows; ++i)
        for (int j = 1; j <= NCols; ++j) grid[i][j] = OwnModelCell(i, j) ? 0.0 : NoData;
    StoreGrid(entry, fileName, grid, stack, maxLayers, name, writeCode, 1, NRows);
    return stack;
}

// Reads a state grid the configuration must supply, notes the state file and registers the grid as
// owned.
double** unsatzonmodellklasse::ReadStateGrid(const std::string& fileName, const std::string& name, int writeCode) {
    statecheck::RequireStateOf(*this, fileName);
    double** grid = nullptr;
    ReadGrid(fileName, grid, 0, true, false, 0, false);
    statecheck::NoteStateFile(statecheck::InputPath(*this, fileName));
    const int entry = TakeFreeEntry();
    OwnGrids.push_back({entry, grid, nullptr});
    StoreGrid(entry, fileName, grid, nullptr, 1, name, writeCode, 1, NRows);
    return grid;
}

void unsatzonmodellklasse::ComputeGeodeticHeads() {
    const int L = maxLayers;
#pragma omp parallel for schedule(static, 1) if (WorthThreads(Cells()))
    for (int i = 1; i <= NRows; ++i) {
        for (int j = 1; j <= NCols; ++j) {
            double* g = GeodeticHeads[i][j];
            if (SubbasinGrid[i][j] == NoData) {
                for (int l = 1; l <= L; ++l) g[l] = NoData;
                continue;
            }
            const SoilType& soil = CellSoil(i, j);
            g[0] = Elevation[i][j];
            for (int l = 1; l <= L; ++l) g[l] = g[l - 1] - soil.thickness[static_cast<size_t>(l)];
        }
    }
}

// Does nothing when a boundary grid was found at lookup. Otherwise it creates one with value lapse
// rate × surface elevation + base on own cells, which requires GeodeticHeads level 0 to be
// computed already, and writes the new grid out.
void unsatzonmodellklasse::CreateLowerBoundaryTemperature() {
    if (LowerBoundaryIndex != -99) return;
    LowerBoundaryTemperature = CreateGrid("T_Lower_Boundary_Condition", "T_Lower_Boundary_Condition", 0, 0);
    LowerBoundaryIndex = OwnGrids.back().Index;
    for (int i = 1; i <= NRows; ++i)
        for (int j = 1; j <= NCols; ++j)
            if (OwnModelCell(i, j))
                LowerBoundaryTemperature[i][j] = dTModLapseRate * GeodeticHeads[i][j][0] + dTModLowBoundBase;
    WriteGrid("T_Lower_Boundary_Condition", LowerBoundaryTemperature, WriteAsciiGrids, WriteDoubleGrids);
}

// The state read at a warm start: water contents between 0 and the
// saturation of their layer, heads, temperatures and storages within what
// they can be.
void unsatzonmodellklasse::CheckStateValues() {
    using namespace statecheck;
    const NamedCode* p = GridFiles;
    const int L = maxLayers;
    // Level 0 and cells outside the own model area are only checked against 0..1. Every other
    // layer is bounded by its soil's saturation plus ThetaTolerance, or by 1 when the saturation
    // vector has no entry for that layer.
    CheckStack(*this, InputPath(*this, p[4].Name), Theta, 0, L, "water content theta", [&](long i, long j, int l) {
        if (l == 0 || !OwnModelCell(static_cast<int>(i), static_cast<int>(j))) return Range{0, 1};
        const std::vector<double>& saturation = CellSoil(static_cast<int>(i), static_cast<int>(j)).theta_sat;
        const double top = static_cast<size_t>(l) < saturation.size() ? saturation[static_cast<size_t>(l)] : 1.0;
        return Range{0, top + ThetaTolerance};
    });
    const auto heads = [](long, long, int) { return Range{-MaxHeadM, MaxHeadM}; };
    CheckStack(*this, InputPath(*this, p[5].Name), HydraulicHeads, 0, L, "hydraulic head [m]", heads);
    if (SoilTemperature) {
        CheckStack(*this, InputPath(*this, TemperatureStack.Name), SoilTemperature, 0, L, "soil temperature [degC]",
                   [](long, long, int) { return Range{MinTemperatureC, MaxTemperatureC}; });
    }
    CheckGrid(*this, InputPath(*this, p[8].Name), GroundwaterDistance, "groundwater distance [m]",
              {-MaxHeadM, MaxHeadM});
    CheckGrid(*this, InputPath(*this, p[9].Name), ThetaInGwLevel, "water content in the groundwater layer", {0, 1});
    CheckGrid(*this, InputPath(*this, p[17].Name), Baseflow, "baseflow [mm]", {-MaxWaterMm, MaxWaterMm});
    if (PondingStorage) {
        CheckGrid(*this, InputPath(*this, p[20].Name), PondingStorage, "ponding storage [mm]", {0, MaxWaterMm});
    }
}

// Sets maxLayers to the largest layer count among the soil types, then requires every subbasin
// cell to carry an integer soil type in range with exactly that many layers. Modes 1 and 3 read
// the full warm-start state. Mode 2 reads the groundwater distance and cold-starts from it. Any
// other mode cold-starts from the initial groundwater layer.
void unsatzonmodellklasse::CreateStateGrids() {
    maxLayers = 0;
    for (int t = 1; t <= Settings.SoilCount; ++t) maxLayers = std::max(maxLayers, soilTypes[t].LayerCount);
    // Every model cell needs a soil type with all the layers.
    std::vector<int> failed(static_cast<size_t>(NRows) + 1, NoFailure);
#pragma omp parallel for schedule(static, 1) if (WorthThreads(Cells()))
    for (int i = 1; i <= NRows; ++i) {
        for (int j = 1; j <= NCols; ++j) {
            if (SubbasinGrid[i][j] == NoData) continue;
            const double t = SoilTypeGrid[i][j];
            // The check t == floor(t) rejects fractional codes, and the range test keeps the cast
            // on the next line inside the soil table.
            const bool valid = t >= 1 && t <= Settings.SoilCount && t == std::floor(t) &&
                               soilTypes[static_cast<int>(t)].LayerCount == maxLayers;
            if (!valid) {
                failed[static_cast<size_t>(i)] = j;
                // Only the first bad column of a row is kept. Each thread writes only its own
                // row's slot, and RaiseCellFailure reports the result after the loop.
                break;
            }
        }
    }
    RaiseCellFailure(failed, 22, "the soil model finds no soil type with " + std::to_string(maxLayers) +
                                     " layers in the grid soil_types");

    const NamedCode* p = GridFiles;
    const int mode = readgrid;
    if (mode == 1 || mode == 3) {
        // The soil temperatures are read with the water: the state must hold them.
        if (heatTransferSwitch > 0) statecheck::RequireStateOf(*this, TemperatureStack.Name, "heat_transfer");
        Theta = ReadStateStack(p[4].Name, "theta", p[4].Code);
        GeodeticHeads = ReadStateStack(p[6].Name, "geodetic_heads", p[6].Code);
        // The geodetic heads just read are overwritten on subbasin cells by the values derived
        // from the elevation and the soil thicknesses.
        ComputeGeodeticHeads();
        HydraulicHeads = ReadStateStack(p[5].Name, "hydraulic_heads", p[5].Code);
        if (heatTransferSwitch > 0) {
            // The boundary temperature is derived from the freshly recomputed surface elevation,
            // so it must follow ComputeGeodeticHeads.
            CreateLowerBoundaryTemperature();
            SoilTemperature = ReadStateStack(TemperatureStack.Name, "Soil_Temperature_Stack", TemperatureStack.Code);
        }
        GroundwaterDistance = ReadStateGrid(p[8].Name, handover::GroundwaterDistance, p[8].Code);
        GroundwaterLevel = ReadStateGrid(p[11].Name, "groundwater_level", p[11].Code);
        ThetaInGwLevel = ReadStateGrid(p[9].Name, "Theta_in_GWLEVEL", p[9].Code);
        Baseflow = ReadStateGrid(p[17].Name, handover::Baseflow, p[17].Code);
        if (MaxPonding) PondingStorage = ReadStateGrid(p[20].Name, "ponding_storage", p[20].Code);
        // The groundwater levels are checked before the value ranges; both run only after every
        // state grid is loaded.
        CheckGroundwaterLevels(p[11].Name);
        CheckStateValues();
        return;
    }
    if (mode == 2) {
        // Mode 2 reads only the groundwater distance (and ponding) and range-checks them; the rest
        // of the state comes from the cold start.
        GroundwaterDistance = ReadStateGrid(p[8].Name, handover::GroundwaterDistance, p[8].Code);
        if (MaxPonding) PondingStorage = ReadStateGrid(p[20].Name, "ponding_storage", p[20].Code);
        using namespace statecheck;
        CheckGrid(*this, InputPath(*this, p[8].Name), GroundwaterDistance, "groundwater distance [m]",
                  {-MaxHeadM, MaxHeadM});
        if (PondingStorage) {
            CheckGrid(*this, InputPath(*this, p[20].Name), PondingStorage, "ponding storage [mm]", {0, MaxWaterMm});
        }
    } else {
        // Without a state, distance and ponding start at 0; mode 0 of ColdStart then overwrites
        // the distance with the one found in the hydrostatic profile.
        GroundwaterDistance = CreateGrid(p[8].Name, handover::GroundwaterDistance, p[8].Code, 0);
        if (MaxPonding) PondingStorage = CreateGrid(p[20].Name, "ponding_storage", p[20].Code, 0);
    }
    ColdStart(mode == 2 ? 2 : 0);
}

// Each own cell's groundwater level must lie between 1 and maxLayers. The negated test also
// rejects NaN. The first offending row is reported and code 22 is thrown.
void unsatzonmodellklasse::CheckGroundwaterLevels(const std::string& fileName) {
    std::vector<int> failed(static_cast<size_t>(NRows) + 1, NoFailure);
#pragma omp parallel for schedule(static, 1) if (WorthThreads(Cells()))
    for (int i = 1; i <= NRows; ++i) {
        for (int j = 1; j <= NCols; ++j) {
            if (!OwnModelCell(i, j)) continue;
            const double g = GroundwaterLevel[i][j];
            if (!(g >= 1 && g <= maxLayers)) {
                failed[static_cast<size_t>(i)] = j;
                break;
            }
        }
    }
    for (int i = 1; i <= NRows; ++i) {
        const int j = failed[static_cast<size_t>(i)];
        if (j == NoFailure) continue;
        if (Writer) {
            *Writer << "FATAL: the groundwater level " << GroundwaterLevel[i][j] << " of the grid " << fileName
                    << " in row " << i << ", column " << j << " is not a soil layer (1 to " << maxLayers << ")"
                    << "[end-entry]";
        }
        throw 22;
    }
}

// Builds an equilibrium start state. Geodetic heads come first because the water contents, the
// heads and the level scan all read them. Mode 2 places the groundwater layer from the distance
// already read; other modes use the single layer derived from ini_gw_level for every cell.
void unsatzonmodellklasse::ColdStart(int mode) {
    const NamedCode* p = GridFiles;
    GeodeticHeads = CreateStack(p[6].Name, "geodetic_heads", p[6].Code);
    ComputeGeodeticHeads();
    Theta = CreateStack(p[4].Name, "theta", p[4].Code);
    HydraulicHeads = CreateStack(p[5].Name, "hydraulic_heads", p[5].Code);
    if (heatTransferSwitch > 0) {
        CreateLowerBoundaryTemperature();
        SoilTemperature = CreateStack(TemperatureStack.Name, "Soil_Temperature_Stack", TemperatureStack.Code);
        InitialTemperatureProfile = 1;
    }
    Baseflow = CreateGrid(p[17].Name, handover::Baseflow, p[17].Code, 0);
    GroundwaterLevel = CreateGrid(p[11].Name, "groundwater_level", p[11].Code, 0);
    ThetaInGwLevel = CreateGrid(p[9].Name, "Theta_in_GWLEVEL", p[9].Code, 0);

    const int L = maxLayers;
    const int coldLayer = unsatzon::ColdStartGroundwaterLayer(L, ini_gw_level);
    const size_t n = static_cast<size_t>(L) + 1;
#pragma omp parallel for schedule(static, 1) if (WorthThreads(Cells()))
    for (int i = 1; i <= NRows; ++i) {
        for (int j = 1; j <= NCols; ++j) {
            if (!OwnModelCell(i, j)) {
                // Cells outside the own model area get NoData in all three groundwater grids,
                // including a distance that may have been read.
                GroundwaterDistance[i][j] = GroundwaterLevel[i][j] = ThetaInGwLevel[i][j] = NoData;
                continue;
            }
            const SoilType& soil = CellSoil(i, j);
            // Both spans cover n = L + 1 entries, so index 0 (the surface) is included.
            std::span<const double> bottom(GeodeticHeads[i][j], n);
            std::span<double> theta(Theta[i][j], n);
            const int k = mode == 2 ? unsatzon::GroundwaterLayerFromDistance(bottom, L, GroundwaterDistance[i][j])
                                    : coldLayer;
            unsatzon::HydrostaticWaterContent(soil, bottom, soil.thickness, L, k, theta);
            unsatzon::HydraulicHeadsFromTheta(soil, bottom, L, theta, std::span<double>(HydraulicHeads[i][j], n));
            const unsatzon::GroundwaterScan scan =
                unsatzon::ScanGroundwaterLevel(theta, soil.theta_sat, bottom, L, mode == 0);
            GroundwaterLevel[i][j] = scan.level;
            ThetaInGwLevel[i][j] = scan.thetaAbove;
            // Only mode 0 takes the distance from the scan; mode 2 keeps the distance it was
            // given.
            if (mode == 0) GroundwaterDistance[i][j] = scan.distance;
        }
    }
}

// Creates the flux, balance and output grids. The drainage and irrigation steps read Theta,
// GeodeticHeads and RootDepth, so CreateStateGrids and LookUpInputGrids must have run first.
void unsatzonmodellklasse::CreateOtherGrids() {
    const NamedCode* p = GridFiles;
    QDown = CreateStack(p[7].Name, "q_down", p[7].Code);
    QDownExt = CreateGrid("q_downext", handover::QDownExt, 0, 0);
    SB1 = CreateGrid(p[1].Name, handover::RootZoneWaterContent, p[1].Code, 0);
    MeanThetaInRootZone = CreateGrid("MeanThetaInRootZone", handover::MeanThetaInRootZone, 0, 0);
    if (irrigationRules) {
        IrrigationAmounts = CreateGrid(p[24].Name, handover::IrrigationAmounts, p[24].Code, 0);
        MaxPumping = CreateGrid("Max_Pumping", handover::MaxPumping, 0, 0);
        SBLow = CreateGrid("SBLOW_grid", handover::IrrigationStartWaterContent, 0, 0);
        SBHigh = CreateGrid("SBHIGH_grid", handover::IrrigationStopWaterContent, 0, 0);
        if (!Etr2Etp) {
            // The grid is created with no file name and a value of 1 on own cells.
            Etr2Etp = CreateGrid("", handover::EtrToEtp, 0, 1);
            Etr2EtpIndex = OwnGrids.back().Index;
        }
    }
    // These two grids are filled with 0 in every cell (everyCell), not NoData outside the model
    // area.
    GWTableExtern = CreateGrid("GWTableExtern", "GWTableExtern", 0, 0, true);
    Balance = CreateGrid("Balance", "Balance", 0, 0, true);
    TangensBeta = CreateGrid("tangens_beta", "tangens_beta", 0, 0);
#pragma omp parallel for schedule(static, 1) if (WorthThreadsForLightPass(Cells()))
    for (int i = 1; i <= NRows; ++i)
        for (int j = 1; j <= NCols; ++j)
            if (OwnModelCell(i, j)) TangensBeta[i][j] = SlopeAngle[i][j] * 3.141592653 / 180;
    SB2 = CreateGrid(p[2].Name, "SB_2_grid", p[2].Code, 0);
    MacroporeInfiltration = CreateGrid(p[23].Name, "macropore_infiltration", p[23].Code, 0);
    if (solverMethod == 3)
        NumberOfSubsteps = CreateGrid(SubstepsGrid.Name, "number_of_substeps", SubstepsGrid.Code, 0);
    RootGrid = CreateGrid(p[3].Name, "ROOTgrid", p[3].Code, 0);
    GroundwaterRecharge = CreateGrid(p[10].Name, handover::GroundwaterRecharge, p[10].Code, 0);
    CapillarUprise = CreateGrid(p[21].Name, "Capillar_Uprise", p[21].Code, 0);
    Percolation = CreateGrid(p[22].Name, "Percolation", p[22].Code, 0);
    DirectFlow = CreateGrid(p[15].Name, handover::DirectFlow, p[15].Code, 0);
    InterFlow = CreateGrid(p[16].Name, handover::InterFlow, p[16].Code, 0);
    InfiltrationExcess = CreateGrid(p[14].Name, "infiltration_excess", p[14].Code, 0);
    TotalInfiltration = CreateGrid("total_infiltration", "total_infiltration", 0, 0);
    InfiltrationSaturation = CreateGrid(p[13].Name, "infiltration_saturation", p[13].Code, 0);
    if (heatTransferSwitch > 0 && GwKx && GwKy) {
        FrozenSoilInGroundwater = CreateGrid("frozenSoilInGroundwater", handover::FrozenSoilInGroundwater, 0, 0);
        for (int i = 1; i <= NRows; ++i)
            for (int j = 1; j <= NCols; ++j)
                if (OwnModelCell(i, j))
                    FrozenSoilInGroundwater[i][j] = GeodeticHeads[i][j][0] - GeodeticHeads[i][j][maxLayers];
    }
    if (heatTransferSwitch > 0) ThawDepth = CreateGrid(ThawDepthGrid.Name, handover::ThawDepth, ThawDepthGrid.Code, 0);
    if (DrainageDepth) {
        DrainageFlow = CreateGrid(p[12].Name, "drainage_flow", p[12].Code, 0);
        DrainageLevel = CreateGrid("drainage_level", "drainage_level", 0, 0);
        ComputeDrainageLevels();
    }
    if (irrigationRules) ComputeIrrigationGrids();
}

// Stores, for each own cell, the layer DrainageLayer finds for the drainage depth using the
// geodetic boundaries.
void unsatzonmodellklasse::ComputeDrainageLevels() {
    const size_t n = static_cast<size_t>(maxLayers) + 1;
#pragma omp parallel for schedule(static, 1) if (WorthThreads(Cells()))
    for (int i = 1; i <= NRows; ++i) {
        for (int j = 1; j <= NCols; ++j) {
            if (!OwnModelCell(i, j)) continue;
            std::span<const double> bottom(GeodeticHeads[i][j], n);
            DrainageLevel[i][j] = unsatzon::DrainageLayer(bottom, maxLayers, DrainageDepth[i][j]);
        }
    }
}

// For each own cell: the root-zone content SB1 (from vegetation layer 1's root depth) and the
// suction of layer 1 at that content. For irrigated cells it adds the contents SBLow at the rule's
// dry suction and SBHigh at its wet suction, or at the land use's value for DemandEtrEtp. Bad
// codes are collected per row and raised with code 22.
void unsatzonmodellklasse::ComputeIrrigationGrids() {
    const int L = maxLayers;
    const size_t n = static_cast<size_t>(L) + 1;
    // The thresholds come from the second layer, or the only one.
    const int thresholdLayer = std::min(2, L);
    const int rules = irrigationRules[0].Code;
    std::vector<int> failed(static_cast<size_t>(NRows) + 1, NoFailure);
#pragma omp parallel for schedule(static, 1) if (WorthThreads(Cells()))
    for (int i = 1; i <= NRows; ++i) {
        for (int j = 1; j <= NCols; ++j) {
            if (!OwnModelCell(i, j)) continue;
            const SoilType& soil = CellSoil(i, j);
            std::span<const double> theta(Theta[i][j], n);
            SB1[i][j] = unsatzon::RootZoneWaterContent(theta, soil.thickness, L, RootDepth[1][i][j]);
            MeanThetaInRootZone[i][j] = soil.SuctionFromTheta(1, SB1[i][j]);
            const double position = IrrigationCodes[i][j];
            // Cells without an irrigation code get NoData thresholds but keep their SB1 value.
            if (position == NoData) {
                SBLow[i][j] = SBHigh[i][j] = NoData;
                continue;
            }
            if (!(position >= 1 && position <= rules)) {
                // Unlike the other checks, this loop goes on after a failure; only the first
                // failing column of the row is recorded.
                if (failed[static_cast<size_t>(i)] == NoFailure) failed[static_cast<size_t>(i)] = j;
                continue;
            }
            const IrrigationRule& rule = irrigationRules[static_cast<int>(position)];
            SBLow[i][j] = soil.ThetaFromSuction(thresholdLayer, rule.psi_dry);
            double wet = rule.psi_wet;
            if (rule.Method == IrrigationRule::DemandEtrEtp) {
                const double use = Landuse[1][i][j];
                if (!(use >= 1 && use <= Settings.LanduseCount)) {
                    if (failed[static_cast<size_t>(i)] == NoFailure) failed[static_cast<size_t>(i)] = j;
                    continue;
                }
                wet = Settings.LanduseTable[static_cast<int>(use)].GetHReduDry();
            }
            SBHigh[i][j] = soil.ThetaFromSuction(thresholdLayer, wet);
        }
    }
    RaiseCellFailure(failed, 22, "no irrigation rule or land use for the irrigation thresholds");
}

void unsatzonmodellklasse::LookUpResponseUnits() {
    // Response units are optional, but once either grid exists both are required.
    if (FindGrid("HydrologicResponseUnits") <= 0 && FindGrid("MasterHydrologicResponseUnits") <= 0) return;
    HydrologicResponseUnits = RequiredGrid("HydrologicResponseUnits");
    MasterHydrologicResponseUnits = RequiredGrid("MasterHydrologicResponseUnits");
}

// Owned statistics are released before their pointers are cleared. The own grids and stacks are
// then freed, and the control-point buffers are reset to their default state.
void unsatzonmodellklasse::ReleaseAll() {
    ReleaseOwnedStatistics();
    for (auto& s : Statistics) s = nullptr;
    ReleaseOwnGrids(*this, OwnGrids);
    for (ControlPointBuffer& b : PointBuffers) b = ControlPointBuffer{};
}
