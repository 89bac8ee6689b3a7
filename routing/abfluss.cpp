// The routing model's wiring with the other sub-models, the start of the
// channel state and the teardown.

#include "routing/abfluss.h"

#include "framework/diagnostics_writer.h"
#include "framework/exchange.h"
#include "framework/routstatistic.h"
#include "framework/tracer_info.h"
#include "framework/zonalstatistic.h"

#include <cstdio>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

// Method 0 means routing is off, and then nothing is allocated. Otherwise the step flow array is
// allocated before the null check, with rows for tracers 0..T and n + ZL + AL + 3 columns. For
// example, n = 5, ZL = 2 and AL = 1 give 11 columns, indices 0..10.
void abflussmodellklasse::SetQg(RunoffTable qg) {
    if (Method == 0) return;
    const int n = Subbasins.Count > 0 ? Subbasins.Count : 0;
    StepFlows.Allocate(RoutingTracerCount + 1, n + Totals.ZL + Totals.AL + 3);
    if (!qg) {
        if (Writer) {
            *Writer << "FATAL: No valid discharges for discharge routing!\nYou have to run the model including at "
                       "least precipitation interpolation and soil model\nif discharges are wished."
                    << "[end-entry]";
        }
        throw 43;
    }
    Qg = qg;
}

namespace {

// The most initial routing passes.
constexpr int MaxInitialPasses = 1000;

}  // namespace

// The start of the channel state: the runoff of the start into the flow
// arrays, every description's storage elements filled from it, then the
// initial routing passes with the zero date (none when the state is read
// from grids).
void abflussmodellklasse::InitRouting() {
    if (Method == 0 || !Qg || !StepFlows.Rows()) return;
    const int n = Subbasins.Count;
    const int entries = n + Totals.ZL;
    double** F = StepFlows.Rows();
    double*** Fs = SubIntervalFlows.Rows();
    for (int t = 0; t <= RoutingTracerCount; ++t) {
        // Subbasins 1..n take the start's runoff. The internal-inflow entries n+1..n+ZL start at
        // zero.
        for (int i = 1; i <= n; ++i) F[t][i] = Qg[t][i];
        for (int i = n + 1; i <= entries; ++i) F[t][i] = 0.0;
    }
    for (int k = 1; k <= DescriptionCount; ++k) {
        // An empty substitute vector is handed on as null, so the descriptions see no substitutes.
        Descriptions[static_cast<size_t>(k)]->SubstituteMm = SubstituteMm.empty() ? nullptr : SubstituteMm.data();
        Descriptions[static_cast<size_t>(k)]->SetFlowArrays(F, Fs, &StorageElements, ObservedWindow,
                                                             GaugeColumns.data());
    }
    // Every sub-interval starts as a copy of the step flows.
    for (int t = 0; t <= RoutingTracerCount; ++t)
        for (int s = 1; s <= SubIntervals; ++s)
            for (int i = 1; i <= entries; ++i) Fs[t][s][i] = F[t][i];
    Exchange.Resize(n, RoutingTracerCount);
    for (int k = 1; k <= DescriptionCount; ++k) Descriptions[static_cast<size_t>(k)]->Exchange = &Exchange;
    if (Writer) *Writer << "checking connection of internal inflows and abstractions" << "[end-entry]";
    ConnectInternalFlows();
    for (int k = 1; k <= DescriptionCount; ++k) Descriptions[static_cast<size_t>(k)]->InitStorageElements();

    // The passes are computed, and a warning may be written, even when the state comes from grids;
    // only then does the function return.
    const int passes = InitialRoutingPasses();
    if (GridReadMode != 0) return;
    if (Writer) *Writer << "routing the initialization discharges (" << passes << " times)" << "[end-entry]";
    std::vector<std::vector<double>> saved(static_cast<size_t>(RoutingTracerCount + 1),
                                           std::vector<double>(static_cast<size_t>(entries + 1), 0.0));
    // Each pass routes with the zero date and then restores only entries 1..n from `saved`. The
    // subbasin runoff is reset to the start's values, while the internal-inflow entries keep what
    // the routing wrote for them and carry it into the next pass.
    for (int pass = 1; pass <= passes; ++pass) {
        for (int t = 0; t <= RoutingTracerCount; ++t)
            for (int i = 1; i <= entries; ++i) saved[static_cast<size_t>(t)][static_cast<size_t>(i)] = F[t][i];
        for (int t = 0; t <= RoutingTracerCount; ++t)
            for (int s = 1; s <= SubIntervals; ++s)
                for (int i = 1; i <= entries; ++i) Fs[t][s][i] = F[t][i];
        for (int k = 1; k <= DescriptionCount; ++k) Descriptions[static_cast<size_t>(k)]->RouteTimeStep(0, 0, 0, 0);
        if (Writer) *Writer << ".";
        for (int t = 0; t <= RoutingTracerCount; ++t)
            for (int i = 1; i <= n; ++i) F[t][i] = saved[static_cast<size_t>(t)][static_cast<size_t>(i)];
    }
    if (Writer) *Writer << "[end-entry]";
}

// Per description, the whole hours of the first table row's t are taken, the largest over its
// channels with at least one row. These values are summed over all descriptions and turned into
// steps. For example, 10 hours with a TimeInterval of 60 give 10 passes; with a TimeInterval of 15
// they give 40.
int abflussmodellklasse::InitialRoutingPasses() {
    double hours = 0;
    for (int k = 1; k <= DescriptionCount; ++k) {
        const routingclass& d = *Descriptions[static_cast<size_t>(k)];
        double slowest = 0;
        for (int e = 1; e <= d.ChannelCount; ++e) {
            const wqtab& w = d.Tables[static_cast<size_t>(e)];
            if (w.Rows >= 1) slowest = std::max(slowest, std::floor(w.t[1]));
        }
        hours += slowest;
    }
    const double passes = std::ceil(hours / TimeInterval * 60.0);
    // The passes only bring the channels near the state that the start's
    // runoff would keep; a channel slower than MaxInitialPasses steps (a
    // tiny catchment area, a very long channel) starts emptier instead of
    // holding up the start for hours. That is a valid, if less settled,
    // start: a warning, not a failure.
    if (passes > MaxInitialPasses) {
        if (Writer) {
            *Writer << "WARNING: the slowest channels of " << ModuleName << " need " << passes
                    << " initial routing passes to fill; only " << MaxInitialPasses
                    << " are made, so the channels start below their steady state" << "[end-entry]";
        }
        return MaxInitialPasses;
    }
    // No table rows, or travel times under an hour, give 0 hours; that case is still routed once.
    return passes >= 1 ? static_cast<int>(passes) : 1;
}

double abflussmodellklasse::RoutedDischarge(int i) {
    // Row 0 of the step flows is the water, not a tracer.
    const double q = StepFlows.Rows()[0][i];
    if (OutputUnit != 1) return q;
    double** abfrel = Abfrel.Rows();
    // For example, abfrel[0][0] = 1, abfrel[0][i] = 6, TimeInterval = 60 and q = 2 give 1 * 6 *
    // 16.6666667 / 60 * 2, about 3.33.
    const double m3s = abfrel[0][0] * abfrel[0][i] * 16.6666667 / TimeInterval * q;
    // Only a subbasin that is the outlet of a description is divided by that description's area
    // factor; an index beyond the outlet table, or a 0 entry, is left undivided.
    const int k = static_cast<size_t>(i) < DescriptionOfOutlet.size() ? DescriptionOfOutlet[static_cast<size_t>(i)] : 0;
    return k > 0 ? m3s / Descriptions[static_cast<size_t>(k)]->AreaFactor : m3s;
}

// One step: the runoff into the flow arrays, every description in order
// (a later one routes on what an earlier one wrote for its outlet), then the
// routed discharge per subbasin.
void abflussmodellklasse::RunTimeStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
    // The step's date is stored before the guard, so it is kept even when routing is off.
    StepHour = hour;
    StepDay = day;
    StepMonth = month;
    StepYear = year;
    if (Method == 0 || !Qg || !StepFlows.Rows()) return;
    // The base's step runs only outside an OpenMP parallel region.
    if (!omp_in_parallel()) teilmodellklasse::RunTimeStep(hour, day, month, year);
    const int n = Subbasins.Count;
    const int entries = n + Totals.ZL;
    double** F = StepFlows.Rows();
    double*** Fs = SubIntervalFlows.Rows();
    // The exchange's last-step values are cleared before the irrigation bookkeeping of this step
    // begins.
    Exchange.LastStep = {};
    BeginExchangeStep();
    for (int t = 0; t <= RoutingTracerCount; ++t)
        for (int i = 1; i <= n; ++i) F[t][i] = Qg[t][i];
    // The inflows are read after the runoff is copied and before the sub-interval copy, so what
    // they put into F also reaches every sub-interval.
    for (int k = 1; k <= DescriptionCount; ++k)
        Descriptions[static_cast<size_t>(k)]->ReadInflows(F, year, month, day, hour);
    for (int t = 0; t <= RoutingTracerCount; ++t)
        for (int s = 1; s <= SubIntervals; ++s)
            for (int i = 1; i <= entries; ++i) Fs[t][s][i] = F[t][i];
    for (int k = 1; k <= DescriptionCount; ++k) {
        routingclass& d = *Descriptions[static_cast<size_t>(k)];
        d.RouteTimeStep(year, month, day, hour);
        if (RiverFlows) d.UpdateRiverflowTable();
    }
    PushAvailability();
    CompareObservedDischarge(year, month, day, hour);
    if (RoutedStatistics) {
        RoutedStatistics->ResetStep();
        // Each step adds one count and one cell weight per subbasin, plus its routed discharge in
        // the output unit.
        for (int i = 1; i <= n; ++i) {
            ZoneRecord& record = RoutedRecords[static_cast<size_t>(i)];
            record.n += 1;
            record.RelCellSum += 1;
            record.sx += RoutedDischarge(i);
        }
        RoutedStatistics->CloseRoutedStep(year, month, day, hour);
    }
    // The bound on the tracer vector's size skips every tracer when InitTracers did not run.
    // Tracer values go to the statistics straight from F, with no unit conversion.
    for (int t = 1; t <= RoutingTracerCount && static_cast<size_t>(t) < RoutedTracers.size(); ++t) {
        RoutedTracer& tracer = RoutedTracers[static_cast<size_t>(t)];
        if (!tracer.Statistics) continue;
        tracer.Statistics->ResetStep();
        for (int i = 1; i <= n; ++i) {
            ZoneRecord& record = tracer.Records[static_cast<size_t>(i)];
            record.n += 1;
            record.RelCellSum += 1;
            record.sx += F[t][i];
        }
        tracer.Statistics->CloseStep(year, month, day, hour);
    }
}

void abflussmodellklasse::InitTracers(int* status, int T, TracerInfo* table, StatisticsTableEntry* statisticsTable,
                                      int statisticsTableSize) {
    *status = 0;
    // Any int thrown inside becomes the status, and anything else becomes 103; nothing escapes to
    // the caller. The tracer table is read from index 1, so entry 0 is not used.
    if (Method == 0 || T < 1 || !table) return;
    try {
        const int n = Subbasins.Count > 0 ? Subbasins.Count : 0;
        RoutedTracers.clear();
        RoutedTracers.resize(static_cast<size_t>(T) + 1);
        for (int t = 1; t <= T; ++t) {
            const TracerInfo& info = table[t];
            RoutedTracer& tracer = RoutedTracers[static_cast<size_t>(t)];
            if (info.radioactive == 1) {
                const double h = info.half_time;
                // A radioactive tracer with a half time of 0 or less gets decay factors of 0.
                // Non-radioactive tracers keep the defaults of 1.
                tracer.StepDecay = h > 0 ? DecayFactor(TimeInterval, h) : 0.0;
                tracer.SubIntervalDecay = h > 0 ? DecayFactor(TimeInterval / SubIntervals, h) : 0.0;
            }
            if (Subbasins.Records) {
                // The subbasin records 0..n are copied, and their counts and sums are zeroed just
                // after, so each tracer starts its own statistics.
                tracer.Records.assign(Subbasins.Records, Subbasins.Records + n + 1);
            } else {
                tracer.Records.assign(static_cast<size_t>(n + 1), ZoneRecord{});
            }
            for (ZoneRecord& record : tracer.Records) record.n = record.sx = 0;
            char name[1201];
            // The name is the path, at most 3 characters of the tracer's name, "routi" and, after
            // a dot, at most 3 characters of the extension. For example, "out/", "NO3x" and "stat"
            // give "out/NO3routi.sta".
            std::snprintf(name, sizeof name, "%s%.3s%.5s.%.3s", info.path.c_str(), info.name.c_str(), "routing_model",
                          info.statext.c_str());
            tracer.FileName = name;
            int writerStatus = 0;
            tracer.Statistics = std::make_unique<zonalstatistic>(
                &writerStatus, Writer, statisticsTable, statisticsTableSize, nullptr, 1, 1, tracer.Records.data(), n,
                info.statcode, 99, tracer.FileName, OutputDirectory, Settings.OutputListCount,
                Settings.OutputListCodes);
            if (writerStatus != 0) throw writerStatus;
            tracer.Statistics->SetTimeShift(Settings.MinToIntEnd / 60.0);
            char title[300];
            std::snprintf(title, sizeof title, "tracer concentration for tracer %d (%s) ", t, info.name.c_str());
            tracer.Statistics->WriteHeader(title, ModuleName, statisticsTable, statisticsTableSize);
        }
    } catch (int code) {
        *status = code;
    } catch (...) {
        *status = 103;
    }
}

void abflussmodellklasse::ReleaseTracers() {
    for (RoutedTracer& tracer : RoutedTracers) {
        // Each writer is closed before the vector is cleared and the writers are destroyed.
        if (tracer.Statistics) tracer.Statistics->CloseInTeardown();
    }
    RoutedTracers.clear();
}

void abflussmodellklasse::SetIrrigationDemand(ZoneRecord* demand) {
    if (Method == 0) return;
    IrrigationDemand = demand;
    for (int k = 1; k <= DescriptionCount; ++k) Descriptions[static_cast<size_t>(k)]->SetIrrigationDemand(demand);
}

void abflussmodellklasse::SetRiverflowTable(riverflow_table* table) {
    if (Method == 0) return;
    RiverFlows = table;
    for (int k = 1; k <= DescriptionCount; ++k) Descriptions[static_cast<size_t>(k)]->SetRiverflowTable(table, k);
}


IrrigationAvailability abflussmodellklasse::GetMaxIrrig() { return Method == 0 ? nullptr : MaxIrrig.Rows(); }

IrrigationAvailability abflussmodellklasse::GetMaxIrrigFromReservoirs() {
    return Method == 0 ? nullptr : MaxIrrigFromReservoirs.Rows();
}

RoutingTargetTable abflussmodellklasse::GetRoutingTargetTable() {
    // A null first target row means the target table was never built, and the table is then handed
    // out as null.
    return Method == 0 || !TargetRows[0] ? nullptr : TargetRows;
}

AreaFractionTable abflussmodellklasse::GetAbfrel() { return Method == 0 ? nullptr : Abfrel.Rows(); }

void abflussmodellklasse::FlushOutputs() {
    if (Method == 0) return;
    if (RoutedStatistics) RoutedStatistics->Flush();
    for (RoutedTracer& tracer : RoutedTracers)
        if (tracer.Statistics) tracer.Statistics->Flush();
    for (int k = 1; k <= DescriptionCount; ++k)
        if (Descriptions[static_cast<size_t>(k)]) Descriptions[static_cast<size_t>(k)]->FlushOutputs();
}

void abflussmodellklasse::DeleteModule() {
    if (Deleted()) return;
    // The storage file is written before the tracers are released, and the efficiency tables
    // after. The links to other sub-models are cleared before everything is released.
    if (Method > 0 && Status == 1) WriteStorageFile();
    // The routing releases its own tracers while it finishes.
    ReleaseTracers();
    if (Method > 0 && Status == 1) WriteEfficiencyTables();
    ObservedReader.reset();
    Qg = nullptr;
    IrrigationDemand = nullptr;
    RiverFlows = nullptr;
    ReleaseAll(true);
    modelobject::DeleteModule();
}
