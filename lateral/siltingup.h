#pragma once
// The silting-up of tilled soil under rain (section "[SiltingUpModel]").
//
// From the last soil tillage on, the kinetic energy of the rain reaching the
// ground accumulates and the infiltration capacity of the surface decays from
// an initial towards a final rate. Every step the water reaching the surface
// (the input water plus "SurfStorSiltingUp") is split: what the capacity takes
// is handed on to the soil model in a grid of the model's own (the grid it
// receives belongs to the component above and stays as that one left it),
// the rest becomes the direct runoff "DirectRunoffSiltingUp". The capacity law is built in
// (methods 1 and 2, parameters A to H) or written by the user as expressions
// (method 3) that the expression parser evaluates in every cell and step.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/exchange.h"
#include "framework/hru_cells.h"
#include "framework/teilmod.h"
#include "framework/zonetable.h"
#include "parameters/landuse.h"
#include "lateral/siltingup_physics.h"

struct StatisticsTableEntry;
class zonalstatistic;
class ExpressionParser;
class VariableList;
class SoilType;

// True when the expression assigns V: the name V (either case) followed by
// a lone "=" (not the start of an operator such as "==" or "=>").
bool AssignsV(std::string_view expression);

// What a list of method-3 expressions leaves unused or undefined. A value
// assigned to a name and assigned again before anything reads it (between
// the two batches the model reads Z and W) is a fault; V, Z or W that no
// expression gives, or Z or W given only after the first assignment of V,
// are accepted (their value is 0) and named in the notes, each with the
// index of its expression (the list's size for the list as a whole).
struct ExpressionListCheck {
    std::string Fault;  // empty when the list is sound
    size_t FaultIndex = 0;
    std::vector<std::pair<size_t, std::string>> Notes;
};
ExpressionListCheck CheckExpressionList(const std::vector<std::string>& expressions, size_t secondBatch);

class siltingupclass : public teilmodellklasse {
public:
    // Section "SiltingUpModel". The status is 0, or the code of the failure
    // (any other failure 103); what was built is released again. `water`
    // reaches the surface: the interception's throughfall, else the snow's
    // outflow, else the input's (none of them: code 33).
    siltingupclass(int* status, DiagnosticsWriter* writer, StatisticsTableEntry* statisticsTable,
                   int statisticsTableSize, const std::string& sectionName, const ModelSettings& settings,
                   MemoryGrid* gridTable, WaterFlux water);
    ~siltingupclass() override;
    // The state read switch of the section, read by the section's own parse
    // with nothing built and nothing written: -1 when off or unreadable.
    static int ProbeReadSwitch(const ModelSettings& settings, MemoryGrid* gridTable);
    // The state grids a warm start leaves unread with the read switch at 0.
    std::vector<UnreadStore> UnreadStores() const override;

    void DeleteModule() override;
    void InitTracers(int* status, int n, TracerInfo* table, StatisticsTableEntry* statisticsTable,
                     int statisticsTableSize) override;
    // The tracer water that reaches the surface (from the interception, else
    // the snow, else the irrigation, else the input), handed before
    // InitTracers.
    void SetTracerInflow(TracerFlux inflow) { TracerInflow = std::move(inflow); }
    // The direct runoff the surface hands on to the soil [mm per step];
    // none while the model is off.
    WaterFlux HandedOnRunoff() const { return WaterFlux(Method == 0 ? nullptr : Grids[DirectRunoff]); }
    // The water that infiltrates, handed on to the soil [mm per step]: the
    // water received where the model computes no cell; none while the model
    // is off.
    WaterFlux HandedOnWater() const { return WaterFlux(Method == 0 ? nullptr : Infiltration); }
    // The tracer concentrations of that water, tracer by tracer (after
    // InitTracers); none while the model is off.
    TracerFlux HandedOnInfiltrationTracers() const {
        return Method == 0 ? TracerFlux() : TracerFlux(InfiltrationTracers);
    }
    void ReleaseTracers() override;
    void RunTimeStep(int64_t hour, int64_t day, int64_t month, int64_t year) override;
    virtual void FlushStatistics();

    StatisticsTableEntry* StatisticsTable = nullptr;
    int StatisticsTableSize = 0;

    // Settings.
    int ComputationMethod = 1;  // 3: user expressions; any other value: built-in laws
    int ReadCode = 0;           // 1: the state grids are read from their files
    siltingup::CapacityParameters Parameters;
    std::vector<double> MinimumRainPause;  // [d] per subbasin rank 1..n (entry 0 unused)
    std::vector<double> ListedCodes;       // per rank: code read, -1 taking the preceding rank's value
    std::vector<std::string> Expressions;  // method 3, in evaluation order
    size_t SecondBatch = 0;  // index of the first expression that assigns V
    std::vector<long> ExpressionLines;  // control-file line of each expression

    // The five grids, in this order: disposition, rain pause, kinetic energy,
    // time since tillage, direct runoff.
    enum GridId { Disposition = 0, RainPause, KineticEnergy, TimeSinceTillage, DirectRunoff, GridCount };
    double** Grids[GridCount] = {};
    int GridIndex[GridCount] = {};
    zonalstatistic* DispositionStatistics = nullptr;  // SDISP
    zonalstatistic* RunoffStatistics = nullptr;       // QDSU

    double** WaterInput = nullptr;      // input water grid [mm per step], only read
    double** Infiltration = nullptr;    // the water handed on to the soil [mm per step], owned
    double** SurfaceStorage = nullptr;  // "SurfStorSiltingUp" [mm]
    double** IceShare = nullptr;        // "ice_firn": glacier share of a cell (null without a glacier)

    // The per-step radioactive decay factor of this model's own interval.
    std::vector<double> TracerDecay;

    // Help text of the subbasin list errors.
    static const char* const GroupHelp;

private:
    // Only the section read (ProbeReadSwitch).
    siltingupclass(const ModelSettings& settings, MemoryGrid* gridTable, SectionOnly);
    // The first failing cell of a row (row-local, filled by the row's thread).
    struct CellFailure {
        int Row = 0, Col = 0;
        int Code = 0;             // thrown code; 403 for an expression error
        std::string Expression;   // expression error: the text and the parser's result
        std::string Result;
        bool NotFinite = false;   // the expression's result (or variable `Result`) is no finite number
        double Value = 0;
    };

    void Construct();
    void ReadSection();
    void ReadMethodAndStatistics();
    void ReadRainPauseTable();
    void ReadExpressionBlock();
    void CheckExpressions();
    void RefuseSecondExpressionBlock(long from);
    void ExpressionWarning(long line, const std::string& text);
    std::string LinePlace(long line) const;
    void CreateStatisticsAndGrids();
    zonalstatistic* CreateStatistics(const std::string& fileName, int code, const std::string& header);
    double** CreateGrid(int entry, GridId id, const char* internalName, bool read);
    [[noreturn]] void NoFreeGrid();
    void ReleaseAll();

    bool CellIsComputed(int32_t row, int32_t col) const;
    bool CellIsModelled(int32_t row, int32_t col) const;
    void SiltingUpRows(int32_t row, CellFailure& failure);
    void ComputeCell(int32_t row, int32_t col, ExpressionParser* parser, VariableList* variables,
                     CellFailure& failure);
    bool Evaluate(ExpressionParser& parser, VariableList& variables, size_t first, size_t last, int32_t row,
                  int32_t col, CellFailure& failure);
    // Reads a result variable (0 when undefined); a value that is not finite
    // fails the cell like an expression whose result is not finite.
    bool ResultVariable(VariableList& variables, const char* name, double& value, int32_t row, int32_t col,
                        CellFailure& failure);
    void CopyFromMasterAndGather(int32_t row);
    // The water received, handed on as it came, in every column of a row.
    void PassOnRow(int32_t row);

    double** Regions = nullptr;
    double** Elevation = nullptr;
    double** SoilTypes = nullptr;
    int LayerCount = 1;
    std::vector<double**> Landuse, Coverage;  // layers 1..N
    double** UnitGrid = nullptr;
    double** MasterGrid = nullptr;
    HruMasterTable HruMasters;

    DiagnosticsWriter* CellLog = nullptr;  // the cell step's log: none inside the parallel loop
    bool SurfaceRoutingPresent = false;
    bool SurfaceRoutingChecked = false;
    // The residue coverage of a cell's top layer, kept for the day it was
    // asked for when its class's values follow the day and altitude only.
    std::vector<KeptLanduseValue> KeptResidues;  // (NRows + 1) x (NCols + 1)
    // The soil terms of the built-in laws per soil table position (entry 0:
    // a cell without a soil of the table), made before the first step.
    std::vector<siltingup::SoilTerms> SoilTermsTable;
    void PrepareSoilTerms();
    const SoilType* SoilAt(double soilPosition) const;
    const siltingup::SoilTerms& SoilTermsAt(double soilPosition) const;

    WaterFlux WaterInflow;  // handed at construction
    TracerFlux TracerInflow;
    std::vector<double**> TracerInput;  // 1..T, only read
    std::vector<double**> InfiltrationTracers;  // 1..T, owned: the concentrations handed on to the soil
    void ReleaseInfiltrationTracers();
    double** OwnData[GridCount] = {};

    // Section values.
    std::string GridFile[GridCount];
    int GridWrite[GridCount] = {};
    std::string DispositionStatFile, RunoffStatFile;
    int DispositionStatCode = 0, RunoffStatCode = 0;
};
