/*
 * Sets up the irrigation section and connects it to the soil, routing and tracer tables. When
 * Method is 0 nothing is read, and the setters and getters do nothing. During a spin-up the
 * section is skipped. Otherwise Construct checks the rule table, reads two statistic file names
 * and codes, binds the grids and builds the demand records and two zonal statistics.
 * SetMaxIrrigTables must run before SetRoutingTargetTable and SetAbfrel, because those two accept
 * a null table only when MaxIrrig is still null. DeleteModule closes the statistics and drops
 * every borrowed table.
 */
#include "framework/handover_grids.h"
#include "lateral/irrigate.h"

#include <algorithm>
#include <cstdio>

#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"
#include "framework/tracer_info.h"
#include "framework/zonalstatistic.h"
#include "parameters/soil.h"
#include "setup/irrigation_table.h"

irrigationclass::irrigationclass(int* status, DiagnosticsWriter* writer, StatisticsTableEntry* statisticsTable,
                                 int statisticsTableSize, const std::string& sectionName, const ModelSettings& settings,
                                 MemoryGrid* gridTable, IrrigationRule* irrigationTable, const SubbasinTable& subbasins,
                                 int spinUpSwitch)
    : teilmodellklasse(writer, sectionName, settings, gridTable, 1),
      StatisticsTable(statisticsTable),
      StatisticsTableSize(statisticsTableSize),
      IrrigationTable(irrigationTable),
      Subbasins(subbasins),
      SpinUpSwitch(spinUpSwitch) {
    *status = 0;
    // With Method 0 the status stays 0 and every pointer stays null.
    if (Method == 0) return;
    if (SpinUpSwitch == 1) {
        // Inert through a spin-up: the rest of the section stays unread.
        CloseControlFile();
        return;
    }
    // Construct reports failure by throwing an int code (11, 29, 60 or a statistic's status),
    // which becomes the status; any other exception becomes 103.
    try {
        ConstructOrRelease([this] { Construct(); },
                           [this] {
                               GroundwaterStatistics.reset();
                               SurfaceStatistics.reset();
                           });
    } catch (int code) {
        *status = code;
    } catch (...) {
        *status = 103;
    }
}

irrigationclass::~irrigationclass() = default;

void irrigationclass::Construct() {
    // Entry 0 of the rule table carries the rule count, and the rules sit at 1..Code; a null table
    // gives 0 rules.
    RuleCount = IrrigationTable ? IrrigationTable[0].Code : 0;
    // Bad event amounts stop the run with code 29 before any control-file line is read or any grid
    // is bound.
    CheckEventAmounts();
    FILE* f = ControlFile;
    const std::string description = "Name des GWSTANDstatfiles fuer ";
    // The four entries must come in this order: groundwater file name, its code, surface file
    // name, its code.
    if (!ReadWord(f, &GroundwaterFileName)) ControlFileError(description, ModuleName);
    ReadValue(f, "%d", &GroundwaterCode, description + ModuleName, &LineBuffer);
    if (!ReadWord(f, &SurfaceFileName)) ControlFileError(description, ModuleName);
    ReadValue(f, "%d", &SurfaceCode, description + ModuleName, &LineBuffer);
    const int closed = std::fclose(ControlFile);
    // The pointer is nulled before the check, so it never outlives the close, even when code 11 is
    // thrown.
    ControlFile = nullptr;
    if (closed != 0) {
        if (Writer) *Writer << "FATAL: error closing " << ControlFilePath << "[end-entry]";
        throw 11;
    }

    Precipitation = RequiredGrid("precipitation");
    IrrigationCodes = RequiredGrid("irrigation_codes");
    MaxPumping = RequiredGrid(handover::MaxPumping);
    AmountsIndex = GetGridIndex(handover::IrrigationAmounts);
    Amounts = GridTable[AmountsIndex].Data;
    SB1 = RequiredGrid(handover::RootZoneWaterContent);
    SBLow = RequiredGrid(handover::IrrigationStartWaterContent);
    SBHigh = RequiredGrid(handover::IrrigationStopWaterContent);
    EtrToEtp = RequiredGrid(handover::EtrToEtp);
    char rootName[64];
    // This builds the name "root_depth1".
    std::snprintf(rootName, sizeof rootName, "%s%d", "root_depth", 1);
    RootDepth = RequiredGrid(rootName);
    // May stay null; it is only an optional limit.
    SoilTypes = OptionalGrid("soil_types");

    // A missing table or a count below 1 gives n = 0, so only record 0 is made.
    const int n = Subbasins.Records && Subbasins.Count > 0 ? Subbasins.Count : 0;
    // Fills records 0..n, so Subbasins.Records must hold Count + 1 entries; for example, n = 3
    // reads Records[0] to Records[3] into 4 records.
    auto records = [&](std::vector<ZoneRecord>& r) {
        r.assign(static_cast<size_t>(n) + 1, ZoneRecord{});
        for (int i = 0; i <= n && Subbasins.Records; ++i) {
            r[static_cast<size_t>(i)].zonenwert = Subbasins.Records[i].zonenwert;
            r[static_cast<size_t>(i)].rel = Subbasins.Records[i].rel;
        }
    };
    records(DemandRecords);
    DemandRows.Resize(NRows, n);
    // Each statistic keeps a pointer into its own record vector, so the vector must not be resized
    // while the statistic lives.
    GroundwaterStatistics = CreateStatistics(GroundwaterFileName, GroundwaterCode, GroundwaterRecords,
                                             "irrigation water amount from groundwater [mm]");
    SurfaceStatistics = CreateStatistics(SurfaceFileName, SurfaceCode, SurfaceRecords,
                                         "irrigation water amount from  surface water [mm]");
}

std::unique_ptr<zonalstatistic> irrigationclass::CreateStatistics(const std::string& fileName, int code,
                                                                  std::vector<ZoneRecord>& records,
                                                                  const std::string& header) {
    const int n = Subbasins.Records && Subbasins.Count > 0 ? Subbasins.Count : 0;
    records.assign(static_cast<size_t>(n) + 1, ZoneRecord{});
    for (int i = 0; i <= n && Subbasins.Records; ++i) {
        records[static_cast<size_t>(i)].zonenwert = Subbasins.Records[i].zonenwert;
        records[static_cast<size_t>(i)].rel = Subbasins.Records[i].rel;
    }
    int status = 0;
    std::string name = fileName;
    // records.data() is passed as a raw pointer. DeleteModule therefore resets the statistics
    // before it clears these vectors.
    auto statistic = std::make_unique<zonalstatistic>(
        &status, Writer, StatisticsTable, StatisticsTableSize, RelCellArea, NRows, NCols, records.data(), n, code, 4,
        name, Settings.DefaultOutputDirectory, Settings.OutputListCount, Settings.OutputListCodes);
    // A nonzero status from the statistic is thrown and ends up as the constructor's status.
    if (status != 0) throw status;
    // MinToIntEnd is divided by 60; for example, 90 gives a shift of 1.5.
    statistic->SetTimeShift(Settings.MinToIntEnd / 60.0);
    statistic->WriteHeader(header, ModuleName);
    return statistic;
}

int irrigationclass::SubbasinRank(double zoneCode) const {
    // The test !(zoneCode >= 0) also rejects NaN. Codes are truncated, so 4.7 looks up entry 4.
    if (!Subbasins.CodeToRank || !(zoneCode >= 0) || zoneCode > Subbasins.LargestCode) return 0;
    const int rank = Subbasins.CodeToRank[static_cast<int>(zoneCode)];
    // A table entry outside 1..Count counts as a code that is not held.
    return rank >= 1 && rank <= Subbasins.Count ? rank : 0;
}

void irrigationclass::InitTracers(int* status, int n, TracerInfo* table, StatisticsTableEntry* statisticsTable,
                                  int statisticsTableSize) {
    *status = 0;
    if (!Active()) return;
    teilmodellklasse::InitTracers(status, n, table, statisticsTable, statisticsTableSize);
    if (*status != 0) return;
    try {
        // Slot 0 stays null; tracer i uses slot i. With 12 tracers, the last name is
        // "concflux_tracer_12_input".
        TracerInput.assign(static_cast<size_t>(std::max(n, 0)) + 1, nullptr);
        for (int i = 1; i <= n; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "concflux_tracer_%1d_%s", i, "input");
            TracerInput[static_cast<size_t>(i)] = RequiredGrid(name);
        }
    } catch (int code) {
        *status = code;
    } catch (...) {
        *status = 103;
    }
}

void irrigationclass::ReleaseTracers() {
    if (!Active()) return;
    teilmodellklasse::ReleaseTracers();
    TracerInput.clear();
    SoilConcentration.clear();
    PumpedConcentration.clear();
}

void irrigationclass::SetRiverflowTable(riverflow_table* table) {
    // The test is on Method only, not Active(), so the tables are stored during a spin-up too.
    if (Method != 0) RiverFlows = table;
}

void irrigationclass::SetQg(RunoffTable qg) {
    if (Method != 0) Qg = qg;
}

IrrigationDemandTable irrigationclass::GetIrrigationDemand() {
    // The pointer goes into DemandRecords and becomes invalid when DeleteModule clears that
    // vector.
    return Method == 0 || DemandRecords.empty() ? nullptr : DemandRecords.data();
}

void irrigationclass::LinkGroundwaterTracerStorage() {
    if (!Active() || TracerCount < 1) return;
    SoilConcentration.assign(static_cast<size_t>(TracerCount) + 1, nullptr);
    // Reset on each call; it ends true if any tracer found an aquifer grid.
    AquiferConcentration = false;
    for (int i = 1; i <= TracerCount; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "concstor_tracer_%d_%s", i, "unsatzon_model");
        SoilConcentration[static_cast<size_t>(i)] = RequiredGrid(name);
        // With the groundwater model the soil pumps the water from the
        // groundwater table down, where the water is the aquifer's: it comes
        // up at the concentration of the aquifer's upper layer.
        std::snprintf(name, sizeof name, "concstor_tracer_%d_layer_1_%s", i, "groundwater_flow");
        // When the groundwater model offers the grid, it replaces the soil grid just stored for
        // this tracer.
        if (double** aquifer = OptionalGrid(name)) {
            SoilConcentration[static_cast<size_t>(i)] = aquifer;
            AquiferConcentration = true;
        }
    }
}

// Without the groundwater model the baseflow stands in for the pumps: the
// water comes at the concentration it has at the groundwater table, not at
// the soil water's near the surface.
double irrigationclass::GroundwaterConcentration(int n, int row, int col) const {
    const size_t k = static_cast<size_t>(n);
    const std::vector<std::vector<double>>* table = GroundwaterTableConcentration;
    // The soil model's table is used only when no aquifer grid was linked and the table has
    // entries for this tracer and cell. For example, with NCols 10, row 2 and column 3 map to
    // index 2*11+3 = 25.
    if (!AquiferConcentration && table && k < table->size() && CellIndex(row, col) < (*table)[k].size())
        return (*table)[k][CellIndex(row, col)];
    return SoilConcentration[k][row][col];
}

void irrigationclass::MissingRoutingTable(const char* first, const char* detail) {
    if (Writer) *Writer << first << detail << "[end-entry]";
    throw 60;
}

const IrrigationRule* irrigationclass::RiverRule() const {
    const int rules = IrrigationTable ? IrrigationTable[0].Code : 0;
    for (int k = 1; k <= rules; ++k)
        if (IrrigationTable[k].Origin == 2) return &IrrigationTable[k];
    return nullptr;
}

void irrigationclass::SetMaxIrrigTables(IrrigationAvailability maxIrrig,
                                        IrrigationAvailability maxIrrigFromReservoirs) {
    if (Method == 0) return;
    // Without the routing the rules may take groundwater and water from
    // outside the basin; a rule that takes river water needs the routing.
    if (!maxIrrig && !maxIrrigFromReservoirs) {
        const IrrigationRule* river = RiverRule();
        if (!river) return;
        if (Writer) {
            *Writer << "FATAL: if irrigation is modelled, also routing has to be modelled!"
                    << "\n(the irrigation rule with code " << river->Code << " (" << river->Name << ", "
                    << river->Place << ") takes its water from the rivers and reservoirs (origin 2): it needs the "
                    << "routing model ([routing_model] switched on)\n" << "[end-entry]";
        }
        throw 60;
    }
    // Only one table is null here, which always ends the run with code 60.
    if (!maxIrrig) {
        MissingRoutingTable("FATAL: if irrigation is modelled, also routing has to be modelled!",
                            "\n(Adress of array maxirrig[] is NULL\n");
    }
    if (!maxIrrigFromReservoirs) {
        MissingRoutingTable("FATAL: if irrigation is modelled, also routing has to be modelled!",
                            "\n(Adress of array maxirrigFromReservoirs[] is NULL\n");
    }
    MaxIrrig = maxIrrig;
    MaxIrrigFromReservoirs = maxIrrigFromReservoirs;
}

void irrigationclass::SetRoutingTargetTable(RoutingTargetTable table) {
    if (Method == 0) return;
    // A null table is accepted only when the routing tables from SetMaxIrrigTables are absent and
    // no rule takes river water.
    if (!table && !MaxIrrig && !RiverRule()) return;
    if (!table) {
        MissingRoutingTable("FATAL: if irrigation is modelled, also routing has to be modelled! ",
                            "\n(Adress of array routing-target is NULL)\n");
    }
    RoutingTargets = table;
}

void irrigationclass::SetAbfrel(AreaFractionTable abfrel) {
    if (Method == 0) return;
    // The same rule as for the routing targets: a null abfrel table is fatal only when routing is
    // in use or needed.
    if (!abfrel && !MaxIrrig && !RiverRule()) return;
    if (!abfrel) {
        MissingRoutingTable("FATAL: if irrigation is modelled, also routing has to be modelled!",
                            " \n(Adress of array abfrel is NULL)\n");
    }
    Abfrel = abfrel;
}

void irrigationclass::FlushStatistics() {
    if (!Active()) return;
    if (GroundwaterStatistics) GroundwaterStatistics->Flush();
    if (SurfaceStatistics) SurfaceStatistics->Flush();
    // The loop is bounded by TracerStorage's size as well as TracerCount, so a short storage
    // vector is never overrun.
    for (int n = 1; n <= TracerCount && static_cast<size_t>(n) < TracerStorage.size(); ++n) {
        TracerStorageRecord& record = TracerStorage[static_cast<size_t>(n)];
        if (record.Statistics) record.Statistics->Flush();
    }
}

void irrigationclass::DeleteModule() {
    // A spin-up built nothing, so there is nothing to close.
    if (SpinUpSwitch == 1) return;
    if (Method > 0) {
        // Each statistic is closed before it is reset, and both are reset before their record
        // vectors are cleared, because they hold pointers into those vectors.
        if (GroundwaterStatistics) GroundwaterStatistics->Close();
        if (SurfaceStatistics) SurfaceStatistics->Close();
        GroundwaterStatistics.reset();
        SurfaceStatistics.reset();
        GroundwaterRecords.clear();
        SurfaceRecords.clear();
        GroundwaterFileName.clear();
        SurfaceFileName.clear();
    }
    // This clears the demand table for any method, so the pointer GetIrrigationDemand handed out
    // is no longer valid.
    DemandRecords.clear();
    RiverFlows = nullptr;
    Qg = nullptr;
    MaxIrrig = MaxIrrigFromReservoirs = nullptr;
    RoutingTargets = nullptr;
    Abfrel = nullptr;
    modelobject::DeleteModule();
}

void irrigationclass::CheckEventAmounts() {
    // An event's amount is water given to a cell per day: a number from 0
    // to MaxEventAmount mm, never a withdrawal and never more than any
    // field could take.
    constexpr double MaxEventAmount = 10000;
    for (int k = 1; k <= RuleCount; ++k) {
        const IrrigationRule& rule = IrrigationTable[k];
        // The event count is the smallest of the three array sizes and tabcnt + 1, and slot 0 is
        // skipped. For example, tabcnt 3 with sizes of 5 checks events 1 to 3.
        const size_t events = std::min({rule.Amount.size(), rule.Day.size(), rule.Month.size(),
                                        static_cast<size_t>(std::max(rule.tabcnt, 0) + 1)});
        for (size_t e = 1; e < events; ++e) {
            const double amount = rule.Amount[e];
            // NaN fails both comparisons, so it is refused as well.
            if (amount >= 0 && amount <= MaxEventAmount) continue;
            if (Writer) {
                char text[40];
                // %.17g prints the amount at full precision, so the value in the message is exact.
                std::snprintf(text, sizeof text, "%.17g", amount);
                *Writer << "FATAL: [irrigation_table] in " << ControlFilePath << ": irrigation code " << rule.Code
                        << ", event " << e << " (" << rule.Day[e] << "." << rule.Month[e] << "."
                        << "): the amount " << text << " mm/day lies outside 0 to " << MaxEventAmount << "[end-entry]";
            }
            throw 29;
        }
    }
}
