#pragma once
// The layered groundwater flow model (section "[groundwater_flow]").
//
// A stack of L aquifer layers on the model grid. Layer 1 is the soil column:
// its top is the surface, its thickness the soil depth, and at the start of
// every sub-step its head is taken from the soil model's groundwater table.
// Every sub-step computes the leakage between the layers, the face
// transmissivities, solves each layer for its heads by Gauss-Seidel sweeps
// with over-relaxation (theta method in time), and derives the flows, the
// balance residuals and the mixed tracer concentrations. The head change of
// layer 1 goes back to the soil model as "baseflow" [m/s].
//
// The sweep runs in two colours of rows: all odd rows (in parallel), then all
// even rows, each row in column order; an even row starts as soon as its two
// odd neighbours are done. A row reads only rows of the other colour, so the
// result does not depend on the number of threads.
//
// A sub-step runs as one parallel region: the team goes through the passes
// and the sweeps of every layer together, each thread on its block of rows,
// waiting for the rows next to its block where a pass reads them, instead of
// starting a team for every pass and every colour of a sweep; only the end
// of a sweep, whose fold decides on the next one, is a barrier. Whatever is
// summed over cells is summed per row and folded in row order.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/exchange.h"
#include "framework/teilmod.h"
#include "framework/zonetable.h"
#include "lateral/gwflow_physics.h"
#include "framework/glacier_share.h"

struct IrrigationRule;
struct StatisticsTableEntry;
class zonalstatistic;

// One buffered line of the control point file: the date and 6 L values
// (element 0 unused; layer k at 6 (k - 1) + 1 to 6 k).
struct ControlPointRecord {
    int64_t Year = 0, Month = 0, Day = 0, Hour = 0;
    double* Values = nullptr;
};

class gwflowclass : public teilmodellklasse {
public:
    // Section "groundwater_flow". `subbasins` is the soil model's subbasin
    // table, `subSteps` the count of "[soil_surface_groundwater_substeps]",
    // `spinUpSwitch` the first value of "[SpinUp]" (the model stays off when
    // it is not 0). The status is 0, or the code of a failure inside the
    // body (103 for anything but a code); failures of the base are thrown.
    // Without the silting-up's direct runoff `siltingUpRunoff` the aquifer
    // takes the surface storage "SurfStorSiltingUp" where it is given; the
    // ponds are the soil's `ponding`, else the grid "ponding_storage_top"
    // where it is given.
    gwflowclass(int* status, DiagnosticsWriter* writer, StatisticsTableEntry* statisticsTable, int statisticsTableSize,
                const std::string& sectionName, const ModelSettings& settings, MemoryGrid* gridTable,
                IrrigationRule* irrigationTable, const SubbasinTable& subbasins, int subSteps,
                WaterFlux siltingUpRunoff, WaterStore ponding, int spinUpSwitch = 0);
    ~gwflowclass() override;
    // The state read switch of the section, read by the section's own parse
    // with nothing built and nothing written: -1 when off or unreadable.
    static int ProbeReadSwitch(const ModelSettings& settings, MemoryGrid* gridTable);
    // The heads a warm start leaves unread with the read switch at 0.
    std::vector<UnreadStore> UnreadStores() const override;

    virtual void InitLakes(const std::string& sectionName);
    virtual void WriteControlPointFluxes();
    // The base step: date and progress line.
    virtual void BeginTimeStep(int64_t hour, int64_t day, int64_t month, int64_t year);
    virtual void WriteOutput(int64_t hour, int64_t day, int64_t month, int64_t year);
    // Kept while on; the groundwater model does not read them.
    virtual void SetQg(RunoffTable qg);
    virtual void SetRiverflowTable(riverflow_table* table);
    virtual void FlushOutputs();

    void DeleteModule() override;
    void SetSubSteps(int n) override;
    void InitTracers(int* status, int n, TracerInfo* table, StatisticsTableEntry* statisticsTable,
                     int statisticsTableSize) override;
    void ReleaseTracers() override;
    // One sub-step.
    void RunTimeStep(int64_t hour, int64_t day, int64_t month, int64_t year) override;

    StatisticsTableEntry* StatisticsTable = nullptr;
    int StatisticsTableSize = 0;
    IrrigationRule* IrrigationTable = nullptr;
    SubbasinTable Subbasins;
    riverflow_table* RiverFlows = nullptr;
    RunoffTable Qg = nullptr;
    WaterFlux SiltingUpRunoff;  // handed at construction
    WaterStore SoilPonding;     // handed at construction
    int SpinUpSwitch = 0;

    // --- Settings of "[groundwater_flow]" ---------------------------------
    int MethodLine = 0;          // read, not used
    int MaxSweeps = 0;           // per layer and sub-step
    double Tolerance = 0;        // largest head change of a sweep [m]
    double Alpha = 1;            // implicitness weight
    double SorParameter = 1;     // 0 or less: adaptive relaxation
    bool AdaptiveRelaxation = false;
    int GridReadCode = 0;        // 1: start heads and concentrations from files
    int Layers = 0;              // L
    int ControlRow = 0, ControlColumn = 0;
    std::string ControlPointFileName;
    int UsePondFlag = 0;
    bool PondFlagPresent = false;
    bool PondsUsed = false;
    int LakeFlowControl = 0;
    int LakeInitMethod = 0;
    // Per layer 1..L (entry 0 unused).
    std::vector<std::string> HeadFileName, OldHeadFileName, FlowXFileName, FlowYFileName, BalanceFileName;
    // Per layer 2..L: the file of the water the layer's tracer mixing holds
    // (MixingWater), beside the layer's heads.
    std::vector<std::string> MixingWaterFileName;
    std::vector<int> HeadWriteCode, FlowXWriteCode, FlowYWriteCode, BalanceWriteCode;

    // --- Grids of the layers 1..L (owned) -----------------------------------
    std::vector<double**> Head, HeadStart, HeadPrevious, HeadIterate;  // h, h_s, h_p, h_i
    std::vector<double**> TransX, TransY, FlowX, FlowY, Balance, Leak, Top;
    // Water gained since the model started [m over the cell]: each
    // sub-step's head change times the storage coefficient the solver took
    // for it (SolverStorage).
    std::vector<double**> StoredWater;
    // Conductance of the face towards the next column (ConductX) and the
    // next row (ConductY) [m2/s], set with the transmissivities at the start
    // of each sub-step and read by every sweep (kept by the model alone).
    std::vector<double**> ConductX, ConductY;
    std::vector<int> HeadIndex, HeadStartIndex, FlowXIndex, FlowYIndex, BalanceIndex;
    // The water the tracer mixing of a layer below the first holds, per
    // layer 2..L [m over the cell]; entry 1 stays null. A cold start takes
    // it from the heads (MixingVolume); every sub-step adds exactly the
    // lateral and leakage volumes whose loads the mixing takes, so that the
    // layer's tracer (concentration times this water) changes only by what
    // the flows carry. It is part of the model's state: written with the
    // heads and read back at a warm start.
    std::vector<double**> MixingWater;
    std::vector<int> MixingWaterIndex;

    // --- Input grids (owned by the grid table) ------------------------------
    std::vector<double**> Thickness, Kx, Ky, StorageCoeff, FixedHead, FixedInflow, Kolmation;
    double** Elevation = nullptr;
    double** Distance = nullptr;       // "groundwater_distance" [m]
    double** BaseflowGrid = nullptr;   // "baseflow" [m/s]
    int BaseflowIndex = 0;
    double** SoilTypes = nullptr;
    double** CellSizeX = nullptr;
    double** CellSizeY = nullptr;
    double** Glacier = nullptr;
    double** Regions = nullptr;
    double** Permafrost = nullptr;     // "PermafrostThawDepth" [m]
    double** FrozenSoil = nullptr;     // "frozenSoilInGroundwater" [m]
    double** SurfaceStorage = nullptr; // "SurfStorSiltingUp" [mm]
    double** Ponding = nullptr;        // "ponding_storage" [mm]
    double** LakeCodes = nullptr;

    // --- Work values of the solver ------------------------------------------
    int SweepCount = 0;
    double LargestChange = 0;
    double RelaxationSum = 0, RelaxedCells = 0;
    // Oscillating cells, counted only in the sub-steps whose solver lines are
    // logged (0 in the others).
    int64_t OscillatingCells = 0;
    double OscillationSum = 0, OscillationMax = 0;
    // Cells with a zero denominator met in the last sweep (kept unchanged).
    int64_t UnsolvableCells = 0;

    // Control point buffer.
    std::vector<ControlPointRecord> ControlRecords;  // 1..capacity
    std::vector<double> ControlValues;
    int64_t ControlCapacity = 0;
    int64_t ControlCount = 0;

    // Per tracer 1..T: the decay factor of one sub-step (1: no decay), the
    // concentration grids of the layers and the temporary matrix.
    std::vector<double> DecayPerSubStep;
    std::vector<std::vector<double**>> Concentration;  // [tracer][layer]
    std::vector<std::vector<int>> ConcentrationIndex;
    std::vector<std::vector<zonalstatistic*>> TracerStatistics;
    std::vector<double**> TracerTemporary;
    // Per tracer and layer the concentrations the layer held before the
    // sub-step's mixing, the ones its flows carried [tracer][layer][cell
    // (NCols + 1) x row + column]: the layer below takes the leakage of the
    // layer above at them.
    std::vector<std::vector<std::vector<double>>> LayerBefore;
    // Per tracer, layer 2..L and cell ((NCols + 1) x row + column): the
    // concentration the cell's outflows carry in the sub-step. The cell's
    // own while they take no more than its mixing holds; beyond that the
    // limiter's (gwflow::LimitedOutflowConcentration), which takes the
    // concentrations that cell's inflows carry.
    std::vector<std::vector<std::vector<double>>> OutflowConcentration;
    // Per tracer 1..T, layer 1..L and cell ((NCols + 1) x row + column), summed
    // over the step's sub-steps [concentration x m3]:
    // - TracerFixedHeadGain: what a fixed head gave (negative: took). A fixed
    //   head keeps the water its mixing holds and gives or takes the flows'
    //   difference at the mixed concentration; in layer 1, when the soil holds
    //   its water, it gives or takes the flows' loads.
    // - TracerLeftWhereDry: layer 1, when the soil holds its water: where
    //   the flows took all the water of the soil's saturated zone and more,
    //   the tracer it held and its loads, negated. Below the first layer the
    //   limiter keeps every cell's tracer (0).
    std::vector<std::vector<std::vector<double>>> TracerFixedHeadGain, TracerLeftWhereDry;
    // The solver's residual water [concentration x m3], per tracer and cell,
    // summed over the step's sub-steps: in layer 1, when the soil holds its
    // water, the water the columns drain (or take) beyond what the flows
    // moved, at the cell's concentration; below it, the water a cell's flows
    // took beyond what its mixing held and was brought, at the concentration
    // they carried.
    std::vector<std::vector<double>> TracerResidualWater;
    // The water the flows took beyond what the mixing of a layer below the
    // first held, summed over the run [m3] (the mixing's water stops at 0).
    double DryMixingVolume = 0;
    int64_t DryMixingCells = 0;
    int64_t GainDate = -1;  // the date the gains were summed for
    // What the leakage carried from layer 2 up into layer 1 (negative: down)
    // in the step's sub-steps, per tracer and cell [concentration x m3].
    std::vector<std::vector<double>> TracerIntoFirstLayer;
    // Set by the application when the soil model holds the first layer's
    // water, its columns' saturated zone: per cell ((NCols + 1) x row +
    // column) that water [mm over the cell], [1] for tracers held as
    // concentrations, [0] for those held as amounts. The first layer's
    // flows then mix their loads into that water, the soil takes them on
    // from the concentration it gives, and the layer decays with the soil.
    const std::array<std::vector<double>, 2>* FirstLayerWater = nullptr;
    // The first layer's storage coefficient as the set-up read it, per cell
    // ((NCols + 1) x row + column): the tracer mixing's pore volume in every
    // layer. The soil model rewrites the grid every sub-step from the
    // drainable pore volume of its groundwater layer; a volume that changed
    // with it would make or lose tracer in layers no water moved in.
    std::vector<double> MixingStorageCoeff;
    double MixingCoeff(int32_t row, int32_t col) const {
        const size_t i = static_cast<size_t>(row) * (static_cast<size_t>(NCols) + 1) + static_cast<size_t>(col);
        return i < MixingStorageCoeff.size() ? MixingStorageCoeff[i] : StorageCoeff[1][row][col];
    }
    // The water a cell of layer k (2..L) holds at its head for the mixing
    // [m3]: the first layer's storage coefficient as read times its
    // saturated thickness, and while its head stands above its top (a cold
    // start's lower layer) its own storage coefficient times that height
    // besides, the water the solver lets it give up there.
    double MixingVolume(int k, int32_t row, int32_t col, double head) const;
    // The water the mixing of layer k (2..L) holds at a cell [m3].
    double MixingWaterVolume(int k, int32_t row, int32_t col) const {
        return MixingWater[static_cast<size_t>(k)][row][col] * WidthX(row, col) * WidthY(row, col);
    }

    // Summed over the sub-steps of the current step [m3]: what the fixed
    // heads gave (negative: took), and what the iterative solution left in
    // the other cells; the balance residuals times the cell areas.
    double StepFixedHeadVolume = 0, StepResidualVolume = 0;

    // Runs every row pass on the thread team whatever the grid size (tests).
    bool AlwaysParallel = false;

    // Model cell: zone not nodata and in this instance's region.
    bool ModelCell(int32_t row, int32_t col) const {
        if (!ZoneGrid || ZoneGrid[row][col] == NoData) return false;
        return !Regions || Regions[row][col] == ProcessNumber;
    }
    double GlacierOf(int32_t row, int32_t col) const { return GlacierShareOf(Glacier, row, col); }
    double WidthX(int32_t row, int32_t col) const { return CellSizeX ? CellSizeX[row][col] : CellSize; }
    double WidthY(int32_t row, int32_t col) const { return CellSizeY ? CellSizeY[row][col] : CellSize; }
    double SubStepSeconds() const;
    // The storage coefficient of layer k at a cell for the sub-step that
    // starts from HeadStart: the layer's own while that head is at or above
    // the layer's top (confined), else layer 1's as the set-up read it (the
    // layer drains like the soil above it). The soil model sets the first
    // layer's coefficient to its columns' drainable porosity at their water
    // table step by step; a lower layer keeps the one read, so that it gives up
    // the water its tracer mixing holds and no more. The solver, the
    // balance and StoredWater all take it.
    double SolverStorage(int k, int32_t row, int32_t col) const {
        const size_t kk = static_cast<size_t>(k);
        if (k == 1) return StorageCoeff[1][row][col];
        return HeadStart[kk][row][col] >= Top[kk][row][col] ? StorageCoeff[kk][row][col] : MixingCoeff(row, col);
    }

private:
    // Only the section read (ProbeReadSwitch).
    gwflowclass(const ModelSettings& settings, MemoryGrid* gridTable, SectionOnly);

    void Construct();
    void ReadSection();
    void CheckControlPoint();
    void ReadPondFlag();
    void ReadLayerLines();
    void LookUpInputs();
    void SetLayerOneThickness();
    // The ponds' grid: the soil's, else "ponding_storage_top"; null for none.
    double** PondingGrid();
    double** NewGrid();
    double** Register(double** grid, const std::string& fileName, const std::string& name, int writeCode,
                      int* index = nullptr);
    void CreateGrids();
    void CreateControlPointFile();
    double StartHeadOf(int32_t row, int32_t col) const;
    // One WARNING naming the layers a cold start leaves above their top and
    // the number of such cells in each.
    void WarnOfLayersAboveTheirTop();
    // The mixing's water of the layers 2..L: read at a warm start, from the
    // heads at a cold start or where the state has no such file.
    void CreateMixingWater();
    [[noreturn]] void RefuseMixingWaterHole(int k, int32_t row, int32_t column) const;
    void ReleaseAll();
    void ReleaseTracerStorage();
    bool Parallel() const;

    // What one sweep left in a row, and its fold over the rows.
    struct SweepPartial {
        double Largest = 0, RelaxSum = 0, RelaxCount = 0;
        int64_t Unsolvable = 0;
    };
    // Oscillating cells of a row.
    struct OscillationPartial {
        int64_t Count = 0;
        double Sum = 0, Largest = 0;
    };
    // How the sweeps of a layer ended in a sub-step.
    struct LayerSolution {
        int Sweeps = 0;
        SweepPartial Last;  // the fold of the last sweep
    };

    // Row bodies of a sub-step.
    void ComputeLeakageRows(int k, int32_t row);
    void StartIterationRows(int k, int32_t row);
    // The faces of the rows [begin, end) of layer k.
    void ComputeTransmissivitiesRows(int k, int32_t begin, int32_t end);
    void ConductancesRow(int k, int32_t r);
    // The face shapes of the cell sizes (FaceShapeX, FaceShapeY). Serial.
    void SizeFaceShapes();
    void NoteSweepCellsRow(int k, double dt, int32_t row);
    struct RowSweep;
    void SweepNextCell(int k, RowSweep& s);
    static constexpr int SweepLanes = 4;  // rows of a colour swept side by side
    void SorSweepRows(int k, double dt, const int32_t* rows, int n, SweepPartial* partials, bool first);
    void ComputeFlowsRows(int k, int32_t row);
    // The balances and mixed concentrations of a row, and its balance volumes.
    void ComputeBalancesRows(int k, double dt, int32_t row);
    // A cell's volumes of the sub-step [m3, positive into the cell]: N, E,
    // S, W, with the face's flow as marker (nodata: no face), and from the
    // layers above and below.
    struct CellVolumes {
        double q[4] = {0, 0, 0, 0};
        double marker[4] = {0, 0, 0, 0};
        double up = 0, down = 0;
    };
    CellVolumes VolumesOfCell(int k, double dt, int32_t row, int32_t col) const;
    // A cell below the first layer whose outflows take more water than its
    // mixing holds, with what enters it: the limiter works these out in
    // order of their heads, each after the cells that feed it.
    struct DrainedCell {
        int Layer = 0;
        size_t Cell = 0;
        double Head = 0, Held = 0, Inflow = 0, Outflow = 0;
        int Sources = 0;
        int SourceLayer[6] = {};
        size_t SourceCell[6] = {};
        double SourceVolume[6] = {};
    };
    // The outflow concentrations of a row of layer k (2..L), its cells the
    // flows drain beyond their mixing's water noted for the limiter.
    void NoteOutflowsRow(int k, double dt, int32_t row);
    // Serial: the limiter's concentrations of the drained cells.
    void LimitDrainedCells();
    std::vector<std::vector<DrainedCell>> RowDrainedCells;  // [layer x (NRows + 1) + row]
    std::vector<DrainedCell> DrainedCells;
    void BaseflowRow(double dt, int32_t row);
    // Marks the cells outside the zones and takes the mixed concentrations.
    void FinishBalancesRow(int k, int32_t row);
    void OscillationRow(int k, int32_t row, OscillationPartial* partials) const;
    // The sub-step's solver lines go to the log.
    bool SolverLogged() const;

    // Run by every thread of a team (or by one thread alone), each on its
    // block of rows [begin, end); every thread returns the same values.
    // `first`: the layer's first sweep of the sub-step.
    void SweepInTeam(int k, double dt, SweepPartial* partials, int64_t serial, int32_t begin, int32_t end,
                     bool first);
    SweepPartial FoldSweep(const SweepPartial* partials) const;
    // `serial` is the last sweep's number; it counts the layer's sweeps on.
    // Every thread returns the same sweep count; the fold of the last sweep
    // alike.
    LayerSolution SolveLayerInTeam(int k, double dt, int64_t* serial, int32_t begin, int32_t end);
    void SubStepInTeam(double dt);
    // Hands every thread of a team of `threads` one block of neighbouring
    // rows, the blocks of about equal cost (model cells and columns).
    void SplitRowsIntoBlocks(int threads);
    // The rows [first, end) of the calling thread's block; splits the rows
    // anew (one thread, then a barrier) when the team size changed.
    std::pair<int32_t, int32_t> OwnRowBlock();

    // Row partials sized for the grid and the layers. Serial.
    void SizeRowPartials();
    // The layer's sweep and oscillation results in the members, and the log line.
    void FinishLayer(int k, const LayerSolution& solution);
    void FoldStepBalances();
    void RecordControlPoint();
    double EffectiveThickness(int k, int32_t row, int32_t col) const;
    int RankOfZone(int32_t row, int32_t col) const;

    std::vector<OwnGrid> OwnGrids;
    // The cells a sweep changes, NCols places per row (SweepCellCount of
    // them used), noted by the layer's first sweep of a sub-step.
    struct SweepCell {
        gwflow::CellConstants Constants;
        double Fixed = 0;       // a fixed head (set every sweep), else NoData
        int32_t Col = 0;
        bool Confined = false;  // start head at or above the top: the change counts a fifth
    };
    std::vector<SweepCell> SweepCells;
    // Per cell, (NCols + 1) places a row: the mean width over the mean
    // centre distance of the faces towards the next column and row
    // (gwflow::FaceShape), from the cell sizes, which stay over the run.
    std::vector<double> FaceShapeX, FaceShapeY;
    std::vector<int32_t> SweepCellCount;  // per row 0..NRows
    // Per-row partials, folded in row order: SweepRing sets of rows 0..NRows
    // for the sweeps (sweep n fills set n % SweepRing, while slower threads
    // may still fold the sets of earlier sweeps), per layer for the
    // oscillations, the sub-step's solutions, and per layer and row the
    // volumes of the fixed heads and of the residuals.
    static constexpr int64_t SweepRing = 16;
    std::vector<SweepPartial> SweepPartials;
    std::vector<OscillationPartial> OscillationPartials;
    std::vector<LayerSolution> Solutions;
    std::vector<double> RowFixedVolume, RowResidualVolume, RowDryVolume;
    std::vector<int64_t> RowDryCells;
    // The sweeps of the run so far, per row the last sweep the row has
    // finished (rows 0..NRows + 1), and per thread of the team the last
    // sweep its whole block has finished.
    int64_t SweepSerial = 0;
    std::unique_ptr<std::atomic<int64_t>[]> SweepRowDone;
    std::unique_ptr<std::atomic<int64_t>[]> ThreadSweepDone;
    // The passes of the run so far (PassesPerSubStep a sub-step), and per row
    // (0..NRows + 1) the last pass the row's block has finished; only the
    // first and the last row of a block are noted.
    // After the flows, the balances of layer k are pass FlowPass + k.
    static constexpr int64_t StartPass = 1, TransmissivityPass = 2, FlowPass = 3;
    int64_t PassesPerSubStep() const { return FlowPass + Layers; }
    int64_t PassSerial = 0;
    std::unique_ptr<std::atomic<int64_t>[]> RowPassDone;
    size_t RowMarkCount = 0;
    std::vector<int32_t> RowBlockStart;  // per thread: the first row of its block; last: NRows + 1
    bool FrozenFromThawModel = false;  // "ThawDepthTMod" is the frozen-ground grid
};
