#pragma once
// The unsaturated-zone (soil) model and the tables it hands to the lateral
// models and the routing: the runoff tables per subbasin, the river-flow
// records and its subbasin table.
//
// The constructor does the whole set-up (settings, subbasin table, output
// files, grids and the initial soil state); each sub-step advances every
// soil column (unsatzon_cell.cpp, unsatzon_step.cpp). A step turns the cells' runoff
// into runoff per subbasin through flow-time zones and linear storages
// (unsatzon_runoff*.cpp, unsatzon_endstep.cpp), copies response-unit masters
// (unsatzon_hru.cpp) and writes the control point (unsatzon_points.cpp).

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "framework/exchange.h"
#include "framework/state_checks.h"
#include "framework/teilmod.h"
#include "framework/zonalstatistic.h"
#include "framework/zonetable.h"
#include "soil/unsatzon_runoff.h"
#include "soil/unsatzon_tracer_physics.h"

struct IrrigationRule;
class StorageContentStage;
namespace unsatzon {
struct ColumnWork;
}
class SoilType;
struct StatisticsTableEntry;
namespace unsatzon {
struct HeatWork;
}

// Per subbasin rank, when glaciers are modelled.
struct GlacierSubbasinRecord {
    uint8_t hasGlacier = 0;      // 1: some cell has a glacier fraction above 0
    double glacierSum = 0;       // sum of the glacier fractions of the cells
    double unglacierisedSum = 0; // sum of 1 - fraction (1 for a cell without glacier)
};

// One point-output buffer: `Capacity` rows, each with its dated values.
struct ControlPointBuffer {
    std::vector<DatedRow> Rows;    // rows 1..Capacity (row 0 unused)
    std::vector<double> Values;    // one block for all rows
    int64_t Capacity = 0;
    int64_t Fill = 0;
    int ValuesPerRow = 0;
    void Allocate(int valuesPerRow);
};

// One solute of the soil model: its stack (level 0 the soil surface, levels
// 1..L the layers; concentrations for an evaporating solute, amounts
// [concentration x mm] for the others), its grids, its sums per subbasin and
// its point buffer.
struct SoilTracer {
    std::vector<ZoneRecord> ZoneSums;  // subbasin ranks 0..n, for the statistics
    std::unique_ptr<zonalstatistic> Statistics;
    std::string StatisticsFileName, StackFileName, PointFileName;
    int StackIndex = 0, QDIndex = 0, QIIndex = 0;
    GridStack Stack = nullptr;
    double** Concentration = nullptr;  // shares the stack's entry
    // Direct runoff and interflow of the sub-step: the concentration of an
    // evaporating solute, the amount of the others.
    double** QDConc = nullptr;
    double** QIConc = nullptr;
    double** Input = nullptr;        // concentration of the water input (not owned)
    double** SiltingFlux = nullptr;  // of the silting-up water (not owned); none: the input's
    // Without the silting-up model: the concentration of the water surface
    // routing left on the cell, which the column takes in (not owned).
    double** SurfaceWater = nullptr;
    double** Groundwater = nullptr;  // the groundwater model's layer-1 concentration (not owned)
    double DecayPerSubStep = 1;
    // Baseflow of the sub-step per cell: load and water (row-major, NRows + 1 by NCols + 1).
    std::vector<double> BaseflowLoad, BaseflowWater;
    // What the groundwater model's flows brought into the cell's saturated
    // zone, taken from its first layer's concentration at the start of the
    // cell's sub-step and mixed into the zone by its iteration steps
    // [concentration x mm over the ice-free column] (row-major, as above).
    std::vector<double> AquiferLoad;
    // The load the pumps still owe the fields irrigated from groundwater,
    // when the saturated zone held less than they were given (row-major, as above).
    std::vector<double> PumpOwed;
    // Baseflow per subbasin rank over the step: flow-weighted load and flow.
    std::vector<double> BaseSum, BaseWeight;
    // Per subbasin rank: the load of the pumping that the baseflow stood in
    // for in the step (the water no column gave, or without the groundwater
    // model all water irrigated from groundwater, at the concentration the
    // fields received it) [area x weight x concentration x mm, as BaseSum];
    // what the baseflow gave up for it in the last step and what it still
    // owes [concentration x mm over the subbasin]. A negative debt is load
    // of exfiltrated water that had no water left to go with, handed on
    // with the next baseflow.
    std::vector<double> StandInSum, StandInGiven, StandInOwed;
    std::vector<DatedRow> PointRows;  // 1..PointCapacity
    std::vector<double> PointValues;
    int64_t PointCapacity = 0, PointFill = 0;
};

// Rows a point buffer of `values` doubles per row holds: 2097152 bytes at
// 8 bytes a value and 32 a row, at least 1.
int64_t ControlPointCapacity(int values);

// The header line of a point file of per-layer values: "YY\tMM\tDD\tHH\t",
// the quantity with "[row][column]" and the note, then "[l]\t" for layers
// first..last.
std::string LayerPointHeader(const std::string& quantity, int row, int column, int firstLayer, int lastLayer,
                             const std::string& note = "");
std::string OtherDataPointHeader(int row, int column, int vegetationLayers);

// The dump switches of the command line: an argument after the program name
// that is exactly "-dumpmode" or "-closeAfterDump".
struct DumpSwitches {
    int DumpMode = 0;
    int CloseAfterDump = 0;
};
DumpSwitches DumpSwitchesOf(int argc, const char* const* argv);

// The short tag of the active options shown in the step's log line.
std::string MakeUnsatzonOptionTag(bool flowTimes, bool irrigation, int surfaceWaterInteraction, bool drainage,
                                  bool clay, bool ponding);

// "x.sta" -> "x_immo.sta"; the insert goes before the last "." of the file
// name part, or at the end when that part has none.
std::string ImmobilisedFileName(const std::string& name);

// The key = value lines of "[unsatzon_tuning]" from `stream` (after the
// header line; `path` the compiled file whose lines messages name):
// "max_error" (one number above 0) and "max_iterations" (one whole number,
// 1 to 10^7), each once; the section ends at a blank line, at the next
// section's header or at the end of the stream (a last line without newline
// is read). Returns "" and sets both values, or the fault and keeps them: an
// unknown or repeated key, a key line without "=", a value that is no number
// or out of range, a key line after the blank line that ends the section. A line of text without "=" and without a key
// is skipped with a warning.
std::string ReadTuningLines(FILE* stream, const std::string& path, double* maxError, double* maxIterations,
                            std::vector<std::string>* warnings = nullptr);

// The subbasin code line: each listed code marks its rank; ranks skipped
// between two listed codes are gaps that take the values of the rank below.
// When the first listed code is not the smallest, the smallest counts as
// listed before it (if a gap follows it). Marks: the code, -1 for a gap, 0 for
// an unmarked rank (which also takes the rank below, rank 0 being 0).
class SubbasinCodeMarks {
public:
    SubbasinCodeMarks(const int* codeToRank, int largestCode, int count, int smallestCode);
    // False for a code below 1, above the largest, without a subbasin, or
    // listed out of ascending order or twice.
    bool Add(int code);
    // True once the largest code has been listed.
    bool Complete() const { return Previous == LargestCode && AnyListed; }
    const std::vector<double>& Marks() const { return MarksByRank; }

private:
    const int* CodeToRank;
    int LargestCode, Count, SmallestCode, Previous;
    int LastRank = 0;
    bool AnyListed = false;
    std::vector<double> MarksByRank;  // ranks 0..n
};

// Recession constant in hours to minutes: 60 h, 0.06 below 0.001 h.
inline double RecessionMinutes(double hours) { return hours >= 0.001 ? hours * 60 : 0.06; }
// The reciprocal of kelsqlat; 0 for a negative value.
inline double LateralReciprocal(double value) { return value >= 0 ? 1 / value : 0; }

class unsatzonmodellklasse : public teilmodellklasse {
public:
    // Section "unsatzon_model". `subSteps` comes from
    // "[soil_surface_groundwater_substeps]". The status is 0, or the code of
    // a failure inside the body (103 for anything but a code); a missing
    // section or an unreadable switch or interval is thrown by the base.
    // `water` enters the columns: what infiltrates past the silting-up, else
    // the interception's throughfall, else the snow's outflow, else the
    // input's (none of them: code 33).
    // `siltingUpRunoff` is the silting-up's direct runoff; without it the
    // columns take the surface storage "SurfStorSiltingUp" where it is given.
    unsatzonmodellklasse(int* status, DiagnosticsWriter* writer, StatisticsTableEntry* statisticsTable,
                         int statisticsTableSize, const std::string& sectionName, const ModelSettings& settings,
                         MemoryGrid* gridTable, IrrigationRule* irrigationTable, int subSteps, WaterFlux water,
                         WaterFlux siltingUpRunoff);
    ~unsatzonmodellklasse() override;
    // The state read switch of the section, read by the section's own parse
    // with nothing built and nothing written: -1 when off or unreadable.
    static int ProbeReadSwitch(const ModelSettings& settings, MemoryGrid* gridTable);

    // Set by the application before the tracer set-up: 1 when the
    // groundwater model is on.
    int GroundwaterActive = 0;

    // Allocates the runoff tables and, with the groundwater model on, the
    // river-flow records. Off: status 0 and nothing else.
    void InitTracers(int* status, int n, TracerInfo* table, StatisticsTableEntry* statisticsTable,
                     int statisticsTableSize) override;
    // The tracer water that reaches the soil (from the interception, else the
    // snow, else the irrigation, else the input), and that of the silting-up's
    // surface runoff where it hands some on; handed before InitTracers.
    void SetTracerInflow(TracerFlux inflow) { TracerInflow = std::move(inflow); }
    void SetSiltingUpTracers(TracerFlux silting) { SiltingUpTracers = std::move(silting); }
    void ReleaseTracers() override;
    // One sub-step.
    void RunTimeStep(int64_t hour, int64_t day, int64_t month, int64_t year) override;

    // Null when off.
    virtual const std::string* GetStorageFileName();
    virtual void FlushOutputs();
    virtual void UpdateMaxPumping();
    // Null when off. When on, a table that does not exist yet ends the run
    // (code 57).
    virtual RunoffTable GetQg();
    // Recession constants [min] per subbasin rank; null when off.
    virtual double* GetKelsqi();
    virtual double* GetKelsqd();
    virtual RunoffTable GetQBb();
    // The ponding storage the lakes, the aquifer and the evaporation share
    // with the columns; none without the maximum ponding grid or when off.
    WaterStore SharedPonding() const { return WaterStore(PondingStorage); }
    // Null when off or when the groundwater model is off.
    virtual riverflow_table* GetRiverflowTable();
    virtual void BeginTimeStep(int64_t hour, int64_t day, int64_t month, int64_t year);
    virtual void EndTimeStep(int64_t hour, int64_t day, int64_t month, int64_t year);
    // End of run in place of DeleteModule. `append` is 1 when an earlier
    // section has already created the storage content file.
    virtual void FinishRun(int append);
    // The read mode of the state grids, 0 to 3.
    virtual int GetReadGridMode();
    // Soil heat is on (the soil temperatures are part of the state).
    bool SoilHeatOn() const { return heatTransferSwitch > 0; }
    virtual void ApplyExternalGWTable(int externalTimeStep);
    // Lakes on the grid "lake_codes", set up from `sectionName` (line 1: the
    // lake flag, line 2: the initialisation method; unsatzon_lakes.cpp).
    virtual void InitLakes(const std::string& sectionName);
    void SetSubSteps(int n) override;

    // --- storage content file (unsatzon_state.cpp) ------------------------------
    // Writes the section "[unsatzon_model]": into the staged file when an
    // earlier section of this run is staged there, else into a new one.
    virtual void WriteStorageContent(bool append);
    // Reads the section back (read mode 1) and loads the flow-time zones and
    // the linear storages; a missing file is code 64, a missing section or a
    // stored value that does not fit this run code 71.
    virtual void ReadStorageContent();
    // Reads one value from the open storage file and compares it with
    // `current` (relative 1e-5; a stored 0 needs a current 0).
    virtual void ReadAndCompareStorageValue(double current, const std::string& label);
    // The section's last line, the baseflow each subbasin still owes.
    // False for an older section that ends before it.
    bool ReadBaseflowDeficit();
    // The lines after the deficits: the date of the state (a warm start at
    // another date is warned about) and the soil layer thicknesses (another
    // set of soil layers is code 71).
    void ReadStateStamp();
    // The optional lines after the stamp: the irrigation loads the pumps of
    // a cell and the baseflow of a subbasin still owe.
    void ReadOwedLoads();
    void WriteOwedLoads(std::string& text) const;
    [[noreturn]] virtual void StorageMismatchError(const std::string& label, double current, double stored);
    // The staged storage content file of the application; without one the
    // section is written and committed on its own.
    void SetStorageContentStage(StorageContentStage* stage) { StorageStage = stage; }
    virtual void SetSurfaceRoutingActive(int active);
    // Surface routing's concentrations of the water it leaves on the cells
    // (index 1..T); the column takes that water in when no silting-up model
    // stands between.
    void SetSurfaceWaterTracers(const std::vector<double**>& concentrations);
    virtual void PreSpinUpStep(int64_t hour, int64_t day, int64_t month, int64_t year);
    virtual void FinishPreSpinUp();
    virtual void SetDumpMode(int dumpMode, int closeAfterDump);

    // --- runoff per subbasin and point output ---------------------------------
    // Set-up (called by InitTracers): the flow-time zones from "flow_times"
    // (converted in place into zone numbers), the runoff tables with the
    // initial baseflow and `Qg`[0], and the master cells of the units.
    void InitFlowTimeZones();
    void InitRunoffTables(int tracers);
    void PrepareHruCopy();
    // Begin of a step (after the date is stored): the queues advance, the
    // subbasin sums and the statistics writers open the step.
    void BeginTimeStepRunoff();
    // Sub-step, after the cell loop: the HRU copy (parallel over rows), the
    // runoff into the flow-time zones with the zonal statistics, then the
    // control-point records of the stacks and the writing of full buffers.
    // What a sub-step does after the columns: response units, flow-time
    // zones and statistics, point output.
    void RunoffAfterColumns();
    void CopyHruState();
    void CopyHruStateRows(int row);
    void AddRunoffToFlowTimeZones();
    void AppendStackPointRecords();
    // The cell step's records of the control point (not in HRU mode): etr
    // values 0..L and interflow 1..L [mm per sub-step]; the other data are
    // taken from the grids of the cell. Only the control cell calls it.
    void AppendCellPointRecords(int row, int column, const double* etr, const double* layerInterflow,
                                double infiltration);
    // The same from the cell step's work arrays after the last iteration
    // step: rates [m/s] of that step, converted with `mmPerRate`; the
    // infiltration is -q0 of the surface flux.
    void AppendControlCellRecords(int row, int column, std::span<const double> layerEtr,
                                  std::span<const double> layerInterflow, double surfaceFlux, double mmPerRate);
    bool IsControlCell(int row, int column) const {
        return PointOutput && row == controlRow && column == controlColumn && !MasterHydrologicResponseUnits;
    }
    // End of a step, before the grids are written: outlet zones, linear
    // storages, `QBb`, `Qg` and the closing of the statistics writers.
    void EndTimeStepRunoff();
    // Appends records 1..fill (values first..last, 0 = L) to the file and
    // empties the buffer; SIGINT is ignored meanwhile. Code 65 when the file
    // cannot be opened or written.
    void WritePointBuffer(FILE* unused, const std::string& fileName, int64_t* fill, DatedRow* records, int first,
                          int last);
    void WritePointBuffers();
    void WriteFullPointBuffers();
    void WriteModelEndReport();
    // Mean soil water [m^3/m^2] of the own cells with a subbasin over the
    // layers 1..`layers`: of the ice-free parts, and of the glacier-covered
    // parts (counted as saturated). Each cell's water and area count with its
    // weight, so that the two add up to the mean over all cells.
    struct SoilWaterMeans {
        double Unglacierised = 0, Glacierised = 0;
    };
    SoilWaterMeans MeanSoilWater(int layers) const;
    // The three lines of those means in the instance log, at `moment`
    // ("model-start", "model-end").
    void WriteMeanSoilWater(FILE* log, int layers, const char* moment) const;
    virtual RunoffTable GetQD();
    virtual RunoffTable GetQI();
    // The table the snow model writes the glacier runoff of a step into
    // (row 0, by subbasin rank); shaped like `Qg`. Null when off.
    virtual RunoffTable GetGlacierRunoff();
    // Water on its way to the outlet of subbasin `s` [mm over the subbasin]:
    // the flow-time zones behind the outlet zone and the two linear storages,
    // less the baseflow it still owes.
    double StoredRunoff(int s) const;
    // Rank of a model cell's subbasin (0: none) and its weight ("RelCellArea",
    // 1 without that grid).
    int SubbasinRankOfCell(int row, int column) const;
    double CellWeight(int row, int column) const;
    // Clamped glacier fraction of a cell (0 without glaciers).
    double GlacierShare(int row, int column) const;
    // True for a cell whose irrigation rule takes its water from groundwater.
    bool IrrigatedFromGroundwater(int row, int column) const;
    // Its water irrigated in the step [mm over the whole cell]; 0 for any
    // other cell and for a no-data or negative amount.
    double IrrigationFromGroundwater(int row, int column) const;
    // With the groundwater model on: the water irrigated on a cell from
    // groundwater in the step [mm over the whole cell], which its column
    // pumps out of its saturated zone; 0 for every other cell and without
    // the groundwater model.
    double GroundwaterPumping(int row, int column) const;
    // Without the groundwater model: the water irrigated on a cell from
    // groundwater in the step [mm over the whole cell], which the cell's
    // subbasin baseflow gives, its glacier share's too; 0 for every other
    // cell and with the groundwater model on.
    double BaseflowIrrigation(int row, int column) const;
    // Per cell [mm over the whole cell] the pumping of the sub-step that not
    // even a column drained down to its residual content could give (and
    // the whole pumping of a fully glacierized cell): it leaves the
    // subbasin's baseflow instead. Empty unless cells pump with the
    // groundwater model on.
    std::vector<double> PumpingShortfall;

    std::vector<double> maxzeit;  // flow-time zones per subbasin rank
    unsatzon::FlowTimeQueues zoneFZT_QD, zoneFZT_QI;
    ExchangeTable<double> QD, QDd, QI, QIi, GlacierRunoff;
    // Baseflow of the step per subbasin, whatever the QB statistic's code:
    // sum of area x weight x value and of area x weight.
    std::vector<double> BaseflowSum, BaseflowWeight;
    // Baseflow a subbasin still owes [mm]: a step whose mean baseflow is
    // negative (water drawn from below, groundwater irrigation beyond the
    // baseflow) hands on 0 and pays the rest from the next steps' baseflow.
    std::vector<double> BaseflowDeficit;
    // Per subbasin, the pumping of the step that its baseflow stood in for,
    // without the groundwater model the water irrigated from groundwater
    // (area x weight x value, as BaseflowSum).
    std::vector<double> BaseflowStandIn;
    // Cell weight per subbasin (sum of "RelCellArea" over its cells).
    std::vector<double> SubbasinCellWeight;
    std::vector<std::pair<int32_t, int32_t>> HruMasters;  // per unit its master cell
    double** RiverExfiltration = nullptr;
    double** RiverInfiltration = nullptr;
    int64_t MissingFlowTimeCells = 0;
    std::vector<std::vector<unsatzon::RunoffPartial>> RowRunoff;  // per grid row
    // --- end of runoff per subbasin and point output ----------------------------

    // --- solutes ----------------------------------------------------------
    // Set-up of the solutes (unsatzon_tracers.cpp), called by InitTracers
    // once the runoff tables exist; released by ReleaseTracers.
    void InitSoilTracers(TracerInfo* table, StatisticsTableEntry* statisticsTable, int statisticsTableSize);
    void ReleaseSoilTracers();
    // The cell step's hooks: the start of a cell's sub-step, the start of an
    // iteration step (the groundwater model's values below the groundwater
    // layer; the water contents kept), the transport after the water of the
    // step is known, and the end of the cell's sub-step.
    struct TracerSurface {
        double Rain = 0, Silting = 0, DirectSilting = 0, SurfaceLeft = 0, Direct = 0;  // [mm]
        double PumpedShare = 0;  // of the water drained at the groundwater table, what was pumped
        double Pumped = 0;       // the water pumped [as a rate, times mm: mm]
    };
    void TracerCellBegin(int row, int column, double glacier);
    void TracerStepBegin(int row, int column, unsatzon::ColumnWork& w, std::span<const double> theta);
    void TracerColumnStep(int row, int column, int step, int groundwaterLayer, int iterationSteps, double mm,
                          unsatzon::ColumnWork& w, std::span<const double> theta,
                          std::span<const double> interfaceFlux, double pondStart, double pondEnd,
                          const TracerSurface& surface);
    void TracerCellEnd(int row, int column, double glacier);
    // With the groundwater model the saturated zone of a column (the layers
    // from the groundwater layer down and the aquifer's water below the
    // column) is the water of the aquifer's first layer. Its water per cell
    // ((NCols + 1) x row + column) as the last sub-step left it [mm over the
    // whole cell], [1] for solutes held as concentrations, [0] for those held
    // as amounts: the groundwater model mixes its first layer's loads into
    // it, and the soil takes them back from the concentration that gives.
    // It is kept as the cell's sub-step left it (set up for every cell, then
    // by each column at the end of its sub-step): the load is taken back
    // from the very water it was mixed into, whatever changes the column
    // between two sub-steps.
    std::array<std::vector<double>, 2> SaturatedZoneWater;
    void PublishSaturatedZoneWater();
    void PublishSaturatedZoneWater(int row, int column, double glacier);
    // The concentration the saturated zone of cell (row, column) holds after
    // the soil's last mixing: that of its lowest layer.
    double SaturatedZoneConcentration(const SoilTracer& tracer, bool evaporating, int row, int column) const;
    // The concentration of tracer k's water in the cell's groundwater layer
    // (capped at the tracer's largest concentration when held as an amount).
    double GroundwaterLayerConcentration(size_t k, int row, int column) const;
    void PublishGroundwaterTableConcentration(int row, int column);
    // What the groundwater model's flows brought into the saturated zone of
    // cell (row, column) since the soil's last sub-step [concentration x mm
    // over the whole cell]: its first layer's concentration is that of the
    // zone's water once the columns have taken on the water of the flows.
    // `own` is the zone's concentration (SaturatedZoneConcentration).
    double AquiferLoadDue(const SoilTracer& tracer, bool evaporating, int row, int column, double own) const;
    // The aquifer's water below the column of cell (row, column) that its
    // saturated zone mixes with [mm]: its depth times the pore volume of the
    // lowest layer for a solute held as a concentration, of the groundwater
    // layer `g` for one held as amounts.
    double AquiferWaterBelow(int row, int column, bool evaporating, int g) const;
    // After the cell pass: flow-time and baseflow sums of one cell's solutes
    // (into the row's partial), folded in row order; the outlet values, `QBb`,
    // `Qg`, grids and statistics at the end of a step; the point records.
    void AddTracerRunoff(unsatzon::RunoffPartial& partial, int row, int column, double area, double weight);
    void FoldTracerRunoff(const unsatzon::RunoffPartial& partial);
    // Adds to `partial` the load of `water` [area x mm] that the baseflow
    // stands in for at cell (row, column), at the concentration its fields
    // received from groundwater.
    void AddStandInLoad(unsatzon::RunoffPartial& partial, int row, int column, double water) const;
    // The baseflow's concentration of tracer `k` in subbasin rank `s` when
    // the baseflow stood in for pumping (now or before): the exfiltrated
    // load less the stand-in water's, never below 0, the rest owed.
    double StandInBaseflowConcentration(SoilTracer& st, int s, double water, double exfiltrated);
    void EndTimeStepTracers();
    void AppendTracerPointRecords(bool writeFull);
    void WriteTracerPointBuffers();
    void FlushTracerStatistics();
    // What one iteration step moved of one solute in one cell, handed to
    // `TracerObserver` when set (a test's balance check, on one thread).
    struct TracerStepRecord {
        int Row = 0, Column = 0, Tracer = 0, Step = 0;
        double Before = 0, After = 0;  // amount held by the surface and the layers
        unsatzon::TracerColumnLoads Loads;
    };
    std::function<void(const TracerStepRecord&)> TracerObserver;
    std::vector<SoilTracer> SoilTracers;  // 1..T, entry 0 unused
    bool SoilTracersAsAmounts = false;    // some solute is held as amounts
    TracerFlux TracerInflow;
    TracerFlux SiltingUpTracers;
    double** TracerRiverLinks = nullptr;
    double** TracerAquiferThickness = nullptr;
    // --- end of solutes ----------------------------------------------------

    // The subbasin table that irrigation, groundwater and routing receive.
    SubbasinTable GetSubbasinTable();

    // --- Settings --------------------------------------------------------
    int solverMethod = 0;
    int surfaceWaterInteraction = 0;
    int pondSwitch = 0;
    int drainageSwitch = 0;
    int claySwitch = 0;
    double ksatClay = 0;      // [m/s]
    double ini_gw_level = 0;  // (L - 1) / ini_gw_level places the table of a cold start
    int controlRow = 0, controlColumn = 0;
    int readgrid = 0;
    std::string storageFileName;
    double dParameterMinStep = 0;  // [s]
    double max_error = 1e-5;
    double max_iterations = 100;
    double reducedKsatPermafrost = 1e-9;  // [m/s]
    int heatTransferSwitch = 0;
    int heatMethod = 0;
    double dTModLowBoundBase = 12;  // [degC]
    double dTModLapseRate = -0.007; // [K/m]
    double dTModCDrySoil = 800;
    double dTModRhoDrySoil = 1500;
    double dTModLamDrySoil = 0.58;
    double dTModKmin = 1e-10;
    double dTModLamWat = 0.5562;
    double dTModLamIce = 2.33;
    double dTModCWater = 4187;
    double dTModCIce20 = 1940;
    double dTModCIce0 = 2090;
    double dTModLatHeat = 334000;
    double dTModRhoWater = 1000;
    double dTModFactor = 1.22;
    double dTModSEForStat = 0.5;
    double dTModShortestStep = 60;  // [s]
    double dTModLongestStep = 1800; // [s]
    double dTModNFactorFreezing = 1;
    double dTModNFactorThawing = 1;
    int maxLayers = 0;
    int vegetationLayers = 1;
    IrrigationRule* irrigationRules = nullptr;
    // The irrigation's concentrations of the water it took from groundwater
    // (per tracer and cell, not owned); the pumps give up that load.
    const std::vector<std::vector<double>>* PumpedWaterConcentration = nullptr;
    // Per tracer 1..T and cell (row-major, NRows + 1 by NCols + 1): the
    // concentration of the water at the cell's groundwater table at the end
    // of the last step, the water that drains into the baseflow and that
    // irrigation from groundwater takes without the groundwater model.
    std::vector<std::vector<double>> GroundwaterTableConcentration;
    SoilType* soilTypes = nullptr;

    // Statistics files of the section: name and output code.
    struct NamedCode {
        std::string Name;
        int Code = 0;
    };
    enum StatisticsLine { sQDRAIN, sGWSTAND, sGWN, sSB_1, sSB_2, sROOT, sINFEX, sPOND, sQD, sQI, sQB, sQg, sGWIN,
                          sGWEX, sMACRO, sINFILT, StatisticsLines };
    NamedCode StatisticsFiles[StatisticsLines];
    NamedCode SubstepsStatistics, TemperatureStatistics;
    // The 24 grid and stack pairs (1-based, as numbered in the section).
    NamedCode GridFiles[25];
    NamedCode SubstepsGrid, TemperatureStack, ThawDepthGrid;
    enum PointFile { QBottomFile, ThetaFile, HhydFile, OtherDataFile, EtrFile, InterflowFile, PointFiles };
    std::string PointFileNames[PointFiles];
    std::string TemperatureFileName;

    // --- Subbasins ---------------------------------------------------------
    std::vector<double> subbasinCodes, kelsqd, kelsqi, channelNetworkDensity, kelsqlat, qbRedFaktor,
        SnowRunoff_fraction;
    std::vector<GlacierSubbasinRecord> GlacierSubbasins;

    // --- Outputs -------------------------------------------------------------
    enum StatisticsWriter { wGWSTAND, wGWN, wSB_1, wSB_2, wROOT, wINFEX, wQD, wQI, wQB, wQg, wMACRO, wINFILT,
                            wSUBSTEPS, wTHAW, wQDRAIN, wPOND, wIMMO, wGWIN, wGWEX, StatisticsWriters };
    zonalstatistic* Statistics[StatisticsWriters] = {};
    ControlPointBuffer PointBuffers[PointFiles + 1];  // the last one: temperatures
    bool PointOutput = false;
    std::string UnsatzonOptionTag;
    uint8_t DumpMode = 0;
    uint8_t CloseAfterDump = 0;
    int SurfaceRoutingActive = 0;
    std::string StorageFileName;
    StatisticsTableEntry* StatisticsTable = nullptr;
    int StatisticsTableSize = 0;
    IrrigationRule* IrrigationTable = nullptr;
    WaterFlux WaterInflow;      // handed at construction
    WaterFlux SiltingUpRunoff;  // handed at construction

    // --- Grids -------------------------------------------------------------
    double** Regions = nullptr;  // "MPIRegions"
    double** Elevation = nullptr;
    double** SoilTypeGrid = nullptr;
    double** SlopeAngle = nullptr;
    double** WaterInput = nullptr;
    double** MaxPonding = nullptr;
    double** DrainageDepth = nullptr;
    double** DrainageDistance = nullptr;
    double** ClayDepth = nullptr;
    double** SnowStorage = nullptr;
    double** FlowTimes = nullptr;
    double** AirTemperature = nullptr;
    double** PermafrostThawDepth = nullptr;
    double** IrrigationCodes = nullptr;
    double** Etr2Etp = nullptr;
    int Etr2EtpIndex = 0;  // negative: the grid of another component
    double** SiltingUp = nullptr;
    uint8_t SiltingUpIsSurfaceStorage = 0;
    double** GlacierFraction = nullptr;
    double** GlacierFractionOld = nullptr;
    double** GwStorageCoeff = nullptr;
    double** GwKx = nullptr;
    double** GwKy = nullptr;
    double** SurfaceEvaporationResistance = nullptr;
    double** Albedo = nullptr;
    double** PotEvaporation = nullptr;
    double** RealEvaporation = nullptr;
    std::vector<double**> Landuse, RootDepth, Coverage, LeafArea, CanopyResistance, InterceptResistance,
        Roughness, PotTranspiration, RealTranspiration;
    int LowerBoundaryIndex = 0;  // -99 while the grid has to be created
    int HeatFluxLowerBoundary = 0;
    int InitialTemperatureProfile = 0;
    int LakesActive = 0;         // the lake flag: line 1 of "[lake_model]", 0 without lakes
    int LakeInitMethod = 0;      // line 2 of "[lake_model]": 1 or 2
    double** LakeCodes = nullptr;  // "lake_codes" while lakes are on; a code of 0 or above marks a lake
    double** HydrologicResponseUnits = nullptr;
    double** MasterHydrologicResponseUnits = nullptr;

    GridStack Theta = nullptr, HydraulicHeads = nullptr, GeodeticHeads = nullptr, QDown = nullptr,
              SoilTemperature = nullptr;
    double **GroundwaterDistance = nullptr, **GroundwaterLevel = nullptr, **ThetaInGwLevel = nullptr,
           **Baseflow = nullptr, **PondingStorage = nullptr, **QDownExt = nullptr, **SB1 = nullptr,
           **MeanThetaInRootZone = nullptr, **IrrigationAmounts = nullptr, **MaxPumping = nullptr,
           **SBLow = nullptr, **SBHigh = nullptr, **GWTableExtern = nullptr, **Balance = nullptr,
           **TangensBeta = nullptr, **SB2 = nullptr, **MacroporeInfiltration = nullptr,
           **NumberOfSubsteps = nullptr, **RootGrid = nullptr, **GroundwaterRecharge = nullptr,
           **CapillarUprise = nullptr, **Percolation = nullptr, **DirectFlow = nullptr, **InterFlow = nullptr,
           **InfiltrationExcess = nullptr, **TotalInfiltration = nullptr, **InfiltrationSaturation = nullptr,
           **FrozenSoilInGroundwater = nullptr, **ThawDepth = nullptr, **DrainageFlow = nullptr,
           **DrainageLevel = nullptr, **LowerBoundaryTemperature = nullptr;

    // --- Cell step ---------------------------------------------------------
    // One sub-step of every active soil column in one parallel pass over the
    // rows (unsatzon_cell.cpp). The iteration reports are appended to
    // "modell_0.log" in row order after the pass; the failure of the first
    // failing row is logged and thrown then.
    void SoilColumnRows(int64_t hour, int64_t day, int64_t month, int64_t year);
    // The grids and stacks of the soil model written by their write codes at
    // the end of a step.
    void WriteStepGrids();
    // What one iteration step of a column moved [mm], handed to `StepObserver`
    // when it is set (a test's balance check; the pass must then run on one
    // thread).
    struct IterationStepRecord {
        int Row = 0, Column = 0, Step = 0;
        double Offered = 0;         // water input + silting-up amount
        double PondStart = 0, PondEnd = 0;
        double SoilStart = 0, SoilEnd = 0;  // 1000 sum(theta dz)
        double Transpiration = 0;   // uptake and soil evaporation
        double DirectRunoff = 0, Interflow = 0, Baseflow = 0;
        // Groundwater irrigation with the groundwater model on: what the
        // column gave and what it could not give.
        double Pumped = 0, PumpingShortfall = 0;
        double RiverInfiltration = 0, RiverExfiltration = 0;  // from and into the river
        int Passes = 0;
    };
    std::function<void(const IterationStepRecord&)> StepObserver;
    double** QDownGrid = nullptr;  // level 0 of "q_down" as a grid
    uint8_t ExternalTableFlag = 0;  // set once an external groundwater table is applied
    // The first failure of a row (code and FATAL text), raised after the pass.
    struct RowFailure {
        int Code = 0;
        std::string Message;
    };
    // One row of the pass; iteration reports are appended to `report`.
    // `riverCells`: only the cells that draw on a river's flow (true), or
    // only the others (false).
    void SoilColumnRow(int row, int64_t hour, int64_t day, int64_t month, int64_t year, RowFailure& failure,
                       std::string& report, bool riverCells);
    // The outputs of a fully glacierized column.
    void ZeroCellOutputs(int row, int column);
    // --- end of the cell step ----------------------------------------------

    // --- Soil heat (unsatzon_heat.cpp) ---------------------------------------
    // The n-factor at the step's date for the land use of vegetation layer 1.
    double CellNFactor(int landuse, double airTemperature) const;
    // Unfrozen fractions, conductivities, latent heat and heat capacities of
    // the column at the temperatures T and water contents theta.
    void HeatProperties(const SoilType& soil, const double* T, const double* theta, unsatzon::HeatWork& h) const;
    // The change of layer 1 over the whole model step, the stored
    // temperatures left as they are.
    double HeatTrial(int row, int column, const SoilType& soil, const double* theta, double nFactor,
                     unsatzon::HeatWork& h) const;
    // One heat step of `seconds`; the cell's temperatures advance. The last
    // heat step of the cell's sub-step (`last`) has no water step after it.
    void HeatStep(int row, int column, const SoilType& soil, const double* theta, const double* waterFlux,
                  const double* macroporeInflow, double nFactor, double seconds, bool last,
                  unsatzon::HeatWork& h) const;
    // "ThawDepthTMod" and "frozenSoilInGroundwater" of a cell.
    void ThawDepthOfCell(int row, int column, const SoilType& soil, int groundwaterLayer, unsatzon::HeatWork& h);
    void PrepareHeat();
    // The first profile, once, when the set-up created the stack new.
    void SetInitialTemperatureProfile();
    double** HeatFluxLowerGrid = nullptr;
    // Temperature pre-run (unsatzon_prespinup.cpp).
    int64_t preSpinUpSteps = 0, daySteps = 0;
    double **FreezingDegreeDays = nullptr, **ThawingDegreeDays = nullptr, **DailyTemperatureSum = nullptr,
           **AnnualTemperatureSum = nullptr;
    std::vector<std::pair<int, double**>> PreSpinUpEntries;  // entries this model created for the pre-run

    // --- River exchange (unsatzon_river.cpp) --------------------------------
    // The river grids, the exchange grids and statistics and the river-flow
    // records; every positive river link is checked against the subbasins
    // (code 199). Called by InitTracers with the groundwater model on.
    void InitRiverExchange();
    // Before the cell loop of a sub-step: the water each river still carries
    // [m3/s], and the rows that hold cells drawing on it.
    void PrepareRiverQuota();
    // Clears the pumping shortfall of the sub-step (sizes it when cells pump).
    void PreparePumping();
    // After the cell loop: the cells' withdrawals, added per river in row
    // order, so that the sums do not depend on the threads.
    void BookRiverWithdrawals();
    // The river of a cell for the exchange; false when the cell has none.
    bool RiverOfCell(int row, int column, int& rank) const;
    // True for a cell whose column may take water from its river's flow: such
    // cells are served one after the other in row and column order, each
    // taking what it can of what the river has left.
    bool DrawsOnRiver(int row, int column) const;
    double **RiverDepth = nullptr, **RiverWidth = nullptr, **RiverLinks = nullptr, **Kolmation = nullptr;
    std::vector<int> RiverLinkedCells;    // per subbasin rank: model cells linked to its river
    std::vector<double> RiverQuota;       // per rank: what the river has left in the sub-step [m3/s, step mean]
    std::vector<char> RiverRows;          // per row: holds a cell that draws on a river
    std::vector<double> RiverWithdrawal;  // per cell: mean rate over the model step [m3/s]

    // True for a model cell of this process.
    bool OwnModelCell(int row, int column) const;
    int64_t Cells() const { return static_cast<int64_t>(NRows) * NCols; }
    // The soil-table entry of a model cell.
    const SoilType& CellSoil(int row, int column) const;

private:
    // Only the section read (ProbeReadSwitch).
    unsatzonmodellklasse(const ModelSettings& settings, MemoryGrid* gridTable, SectionOnly);
    // The section up to the state read switch.
    void ReadSectionHead();
    void Construct();
    // Settings (unsatzon_settings.cpp).
    void ReadModelSection();
    void ReadHeatSection();
    void ReadTuningSection();
    void ReadPermafrostSection();
    // Closes the control file (code 11) and opens it again (code 28).
    void ReopenControlFile();
    void CloseSectionFile();
    void CheckHeatSettings();
    void PrepareThermalTables();
    // Subbasins (unsatzon_subbasins.cpp).
    void RankSubbasins();
    void ReadSubbasinBlock();
    void BuildGlacierTable();
    [[noreturn]] void SubbasinError(const std::string& first, const std::string& value, bool extraNewline);
    // A parameter of the subbasin lines out of its range (code 10), naming the
    // file, the line, the parameter and the value.
    [[noreturn]] void SubbasinValueError(const std::string& name, const std::string& value, const std::string& why,
                                         long line);
    // Outputs (unsatzon_outputs.cpp).
    zonalstatistic* CreateStatistics(const NamedCode& file, int precision, const std::string& title);
    void CreateMainStatistics();
    void CreateDrainagePondStatistics();
    void CreatePointFiles();
    void WriteStartReport();
    // Grids (unsatzon_grids.cpp).
    void LookUpInputGrids();
    int TakeFreeEntry();
    double** CreateGrid(const std::string& fileName, const std::string& name, int writeCode, double modelValue,
                        bool everyCell = false);
    GridStack CreateStack(const std::string& fileName, const std::string& name, int writeCode);
    GridStack ReadStateStack(const std::string& fileName, const std::string& name, int writeCode);
    double** ReadStateGrid(const std::string& fileName, const std::string& name, int writeCode);
    void CreateStateGrids();
    void ColdStart(int mode);
    void CheckGroundwaterLevels(const std::string& fileName);
    void CheckStateValues();
    // A value of the storage content file within `range`, else FATAL (71).
    void CheckStoredValue(const std::string& label, double value, statecheck::Range range);
    void ComputeGeodeticHeads();
    void CreateLowerBoundaryTemperature();
    void CreateOtherGrids();
    void ComputeIrrigationGrids();
    void ComputeDrainageLevels();
    void LookUpResponseUnits();
    void ReleaseAll();
    RunoffTable CheckedTable(ExchangeTable<double>& table, const char* name);
    // Raises the failure of the lowest cell recorded by a parallel loop.
    void RaiseCellFailure(const std::vector<int>& failedColumn, int code, const std::string& what);

    SubbasinTable Subbasins;
    ZoneTable OwnSubbasins;
    double** SubbasinGrid = nullptr;  // "zonegrid_soilmodel"
    std::vector<OwnGrid> OwnGrids;
    ExchangeTable<double> Qg, QBb;
    StorageContentStage* StorageStage = nullptr;
    FILE* StorageFile = nullptr;  // open while the section is read
    std::string StoragePath;
    // The run's tracer of each tracer block of the section being read (entry
    // 0: water), matched by name.
    std::vector<int> StateTracerOrder;
    [[noreturn]] void UnreadableStorageValue(const std::string& label, double current);
    std::vector<riverflow_table> RiverFlows;

    // The soil-column cell step, one named step after the other
    // (unsatzon_cell.cpp, unsatzon_cell_step.cpp); the working values of a
    // row, a cell and an iteration step (unsatzon_cell_step.h) live on the
    // stack of the row.
    struct SoilRow;
    struct SoilCell;
    struct ColumnStep;
    // The row of every grid and layer stack the cells of row `row` use, for
    // the prefetches ahead of the cells.
    void RowPrefetchLists(int row, std::vector<const double*>& gridRows,
                          std::vector<double* const*>& stackRows) const;
    // The flux through the cell's surface as a grid.
    void CopyTopFlux(int row, int column);
    // The cell's subbasin, soil, layers and land uses; false on a failure.
    bool GatherCell(SoilRow& row, SoilCell& cell);
    // The heat trial, the step lengths, the cell's river and the rates of its
    // iteration steps.
    void PlanCellSteps(SoilRow& row, SoilCell& cell);
    // The iteration steps of the cell's sub-step; false on a failure.
    bool SoilColumnCell(SoilRow& row, SoilCell& cell);
    void BeginIterationStep(SoilRow& row, SoilCell& cell, ColumnStep& s);
    void OfferSurfaceWater(SoilRow& row, SoilCell& cell, ColumnStep& s);
    void UptakeAndEvaporation(SoilRow& row, SoilCell& cell, ColumnStep& s);
    void DrainageAndPumping(SoilRow& row, SoilCell& cell, ColumnStep& s);
    void SetUpColumn(SoilRow& row, SoilCell& cell, ColumnStep& s);
    void FillDumpSnapshot(SoilRow& row, SoilCell& cell, ColumnStep& s);
    void SolveColumn(SoilRow& row, SoilCell& cell, ColumnStep& s);
    bool WriteDump(SoilRow& row, SoilCell& cell, ColumnStep& s);
    double TableAndRecharge(SoilRow& row, SoilCell& cell, ColumnStep& s);
    void ScatterIterationStep(SoilRow& row, SoilCell& cell, ColumnStep& s, double recharge);
    // After the last iteration step: the cell's storage coefficient, thaw
    // depth, baseflow, transpiration ratio and control-cell records.
    void FinishCell(SoilRow& row, SoilCell& cell);
};
