#pragma once
// One model run: builds, wires, runs and tears down every component of the
// run described by one control file.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/modapuzr_menu.h"
#include "framework/memory_handling.h"
#include "framework/model_settings.h"
#include "framework/storage_content_file.h"
#include "parameters/defltuzr_spinup.h"

class DiagnosticsWriter;
class defaultini;
class tracer_ini_class;
class meteointerpol;
class precicorrclass;
class RegionalSuperposition;
class expokorrklasse;
class verdunstungsmodellklasse;
class schneemodellklasse;
class interzeptionsmodellklasse;
class siltingupclass;
class unsatzonmodellklasse;
class surfaceroutingclass;
class irrigationclass;
class gwflowclass;
class abflussmodellklasse;
class SpecialOutputClass;
struct MemoryGrid;
struct StatisticsTableEntry;
struct TracerInfo;

// The share of the run's time range that lies before the given step date
// (0 to 1), and the progress line's text for it after `elapsedSeconds`.
double RunShareDone(const ModelSettings& settings, int64_t hour, int64_t day, int64_t month, int64_t year);
std::string ProgressText(double share, double elapsedSeconds);

class ModellApplication : public memory_handling {
public:
    ModellApplication();
    ~ModellApplication() override;

    // Builds the application for the control file in argument `index`; every
    // failure is thrown as an integer code.
    void init(DiagnosticsWriter* writer, int argc, char** argv, int index);
    // Runs the time loop; returns the Ctrl-C state as it stands at the end.
    virtual int run();
    // Flushes, lets every component finish in a fixed order and releases all.
    virtual void ClearMemory();
    // The end of a run by a thrown code: the buffered statistics and point
    // series of the completed steps go to their files; nothing else is
    // written and nothing thrown leaves it. False when one of them could not
    // be written.
    bool FlushAfterError() noexcept;

    int InitComplete = 0;
    int TeardownStarted = 0;  // set once the components have been told to finish
    int Finished = 0;
    int EndedBeforeEndDate = 0;  // the data ended before the end date (code 55)
    int CtrlCInLastStep = 0;     // Ctrl-C came in the last step and found the run at its end
    int StepsRun = 0;
    StepDate LastStep;           // the date of the last step begun
    int RowsFlushed = 0;         // the teardown wrote every buffered row
    int64_t CurrentHour = 0, CurrentDay = 0, CurrentMonth = 0, CurrentYear = 0;
    std::string ControlFileName;
    std::string CompiledControlFileName;

    // Called after every time step, once all components have finished it
    // (a test's balance over the whole model).
    std::function<void()> AfterTimeStep;
    // Called once the tracers of "[substance_transport]" are read, before any
    // sub-model sets them up (a tool that runs the model with every tracer
    // held as an amount changes them here).
    std::function<void(int count, TracerInfo* tracers)> AfterTracersRead;

    // The Ctrl-C menu and the coupling waits.
    virtual void WaitTicks(long ticks);
    virtual void WaitForFile(const std::string& name, long ticks);
    RunHooks MenuHooks();
    CouplingProgress CouplingState;
    // The sections of the storage content file, renamed over the target
    // once the last section is written.
    StorageContentStage StorageContent;

    std::unique_ptr<MemoryGrid[]> GridTable;
    std::vector<StatisticsTableEntry> StatisticsTable;
    int StatisticsTableSize = 200;
    ModelSettings Settings;

    int MeteoInputCount = 0;
    std::vector<meteointerpol*> MeteoInputs;  // 1-based
    std::vector<std::string> MeteoInputNames;  // 1-based

    int SpinUpSwitch = 0;
    int doTemperaturePreSpinUp = 0;
    int repeatCnt = 0;
    std::vector<HRUEntry> HRUList;

    int TracerCount = 0;
    TracerInfo* Tracers = nullptr;

    defaultini* Setup = nullptr;
    tracer_ini_class* TracerSettings = nullptr;
    RegionalSuperposition* Superposition = nullptr;
    precicorrclass* PrecipitationCorrection = nullptr;
    expokorrklasse* RadiationCorrection = nullptr;
    verdunstungsmodellklasse* Evapotranspiration = nullptr;
    schneemodellklasse* Snow = nullptr;
    interzeptionsmodellklasse* Interception = nullptr;
    siltingupclass* SiltingUp = nullptr;
    unsatzonmodellklasse* UnsaturatedZone = nullptr;
    surfaceroutingclass* SurfaceRouting = nullptr;
    irrigationclass* Irrigation = nullptr;
    gwflowclass* Groundwater = nullptr;
    abflussmodellklasse* Routing = nullptr;
    SpecialOutputClass* SpecialOutput = nullptr;

private:
    void Construct(int argc, char** argv);
    // The steps of the set-up, in their order.
    void ClaimSetUpFiles();
    void RunSetUp();
    void CreateMeteoInputs();
    void CreateForcingModels();
    void ExpectStateModels();
    void CreateSurfaceModels();
    // Names the grids the run reads under the name of water a sub-model
    // hands on that is off, which no sub-model below it takes.
    void WarnWaterGridsNotTaken();
    int CreateSoilModel(int subSteps, int argc, char** argv);
    void CreateLateralModels(int subSteps);
    void InitSubModelTracers();
    void CreateRouting();
    void LinkIrrigationAndGroundwater();
    void ReadStartStates(int readMode);
    void FinishSetUp(int subSteps);
    // The progress line of the run, once per log interval.
    void WriteProgress(int64_t hour, int64_t day, int64_t month, int64_t year);
    // A failed write to the diagnostics file ends the run (code 18).
    void StopWhenDiagnosticsFailed();
    std::chrono::steady_clock::time_point RunStarted{};
    void TimeStep();
    void PreSpinUp();
    // The flush of every statistics and output buffer, in the teardown's order.
    std::vector<std::function<void()>> FlushOperations();
    void FlushAll();
    void FinishComponents();
    void DeleteComponents();
};
