// The soil model's runoff per subbasin: set-up of the flow-time zones and the
// runoff tables, the begin of a step and the sums of a sub-step.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"
#include "framework/hru_cells.h"
#include "framework/invariant.h"
#include "framework/parallel_rows.h"
#include "setup/irrigation_table.h"
#include "soil/unsatzon.h"
#include "soil/unsatzon_runoff.h"

namespace {

// Columns of `row` that may hold model cells.
std::pair<int, int> ColumnsOf(const RowExtent* extents, int row, int cols) {
    // Without row extents every column 1..cols is scanned; otherwise the row's extent, clipped to
    // that range.
    if (!extents) return {1, cols};
    return {std::max(1, static_cast<int>(extents[row].first)), std::min(cols, static_cast<int>(extents[row].last))};
}

std::string LogName(int process) { return "modell_" + std::to_string(process) + ".log"; }

}  // namespace

int unsatzonmodellklasse::SubbasinRankOfCell(int row, int column) const {
    // Codes outside 0..LargestCode, NaN included since its comparisons fail, give rank 0, which
    // callers skip.
    const double code = ZoneCodeOf(SubbasinGrid[row][column]);
    if (!(code >= 0 && code <= Subbasins.LargestCode)) return 0;
    return Subbasins.CodeToRank[static_cast<int>(code)];
}

double unsatzonmodellklasse::CellWeight(int row, int column) const {
    if (!RelCellArea) return 1.0;
    const double a = RelCellArea[row][column];
    // A missing RelCellArea grid, or a value not above Missing, counts the cell as a full cell.
    return a > zonalstatistic::Missing ? a : 1.0;
}

double unsatzonmodellklasse::GlacierShare(int row, int column) const {
    if (!GlacierFraction) return 0.0;
    // The share is kept in 0..1 so that 1 - g stays a valid ice-free weight.
    return std::clamp(GlacierFraction[row][column], 0.0, 1.0);
}

// Rewrites FlowTimes in place from seconds into zone indices. A second call would read zone
// numbers as seconds, so it must run once. It then allocates the queues from each subbasin's
// largest zone, sets each zone's share of cell weight, logs the shares and prefills the tracer-0
// queues.
void unsatzonmodellklasse::InitFlowTimeZones() {
    if (Writer) *Writer << "looking for longest flow travel time" << "[end-entry]";
    const int n = Subbasins.Count;
    maxzeit.assign(static_cast<size_t>(n) + 1, 0.0);
    std::vector<int> zones(static_cast<size_t>(n) + 1, 0);
    std::vector<int64_t> timedCells(static_cast<size_t>(n) + 1, 0);
    MissingFlowTimeCells = 0;
    std::string flowTimeFile;
    if (!FlowTimes || !SubbasinGrid) {
        // Without flow times or subbasins, every subbasin has a single zone.
        for (int s = 1; s <= n; ++s) zones[static_cast<size_t>(s)] = 1;
    } else {
        const int entry = FindGrid("flow_times");
        if (entry > 0) flowTimeFile = GridTable[entry].FileName;
        for (int r = 1; r <= NRows; ++r) {
            const auto [first, last] = ColumnsOf(RowExtents, r, NCols);
            for (int c = first; c <= last; ++c) {
                if (!OwnModelCell(r, c)) continue;
                const int s = SubbasinRankOfCell(r, c);
                if (s < 1) continue;
                bool missing = false;
                const int k = unsatzon::FlowTimeZoneIndex(FlowTimes[r][c], TimeInterval, NoData, &missing);
                // FlowTimeZoneIndex returns MaxFlowTimeZones + 1 for times beyond the last zone;
                // that is fatal (throw 22).
                if (k > unsatzon::MaxFlowTimeZones) {
                    if (Writer) {
                        *Writer << "FATAL: the flow travel time " << FlowTimes[r][c] << " s in " << flowTimeFile
                                << " (row " << r << ", column " << c << ") needs more than "
                                << unsatzon::MaxFlowTimeZones << " flow time zones" << "[end-entry]";
                    }
                    throw 22;
                }
                FlowTimes[r][c] = k;
                if (missing) {
                    ++MissingFlowTimeCells;
                } else {
                    ++timedCells[static_cast<size_t>(s)];
                }
                zones[static_cast<size_t>(s)] = std::max(zones[static_cast<size_t>(s)], k);
            }
        }
        if (MissingFlowTimeCells > 0 && Writer) {
            *Writer << "WARNING: " << MissingFlowTimeCells << " cells of the soil model have a negative or no "
                    << "flow travel time in " << flowTimeFile
                    << "; their runoff reaches the subbasin outlet in the step it is formed" << "[end-entry]";
        }
    }
    // maxzeit keeps 0 for a subbasin without cells; only the queue sizes are raised to 1.
    for (int s = 1; s <= n; ++s) maxzeit[static_cast<size_t>(s)] = zones[static_cast<size_t>(s)];
    // A subbasin without any cell keeps one zone, so that its queue exists.
    for (int s = 1; s <= n; ++s) zones[static_cast<size_t>(s)] = std::max(1, zones[static_cast<size_t>(s)]);
    const int tracers = TracerCount > 0 ? TracerCount : 0;
    // Queues exist for tracer 0 (water) and tracers 1..TracerCount, per subbasin.
    zoneFZT_QD.Allocate(zones, tracers);
    zoneFZT_QI.Allocate(zones, tracers);

    const std::string logName = LogName(ProcessNumber);
    if (!FlowTimes || !SubbasinGrid) {
        for (int t = 0; t <= tracers; ++t) {
            for (int s = 1; s <= n; ++s) {
                for (unsatzon::FlowTimeQueues* q : {&zoneFZT_QD, &zoneFZT_QI}) {
                    // The single zone takes the whole share, zone number 1.
                    q->Zones(t, s)[1].rel = 1;
                    q->Zones(t, s)[1].zonenwert = 1;
                }
            }
        }
        FILE* log = OpenLogFile(logName);
        if (log) {
            std::fputs("flow time distribution will not be calculated since no flow time grid was provided\n", log);
            CloseLogFile(log, logName, Writer);
        } else if (Writer) {
            *Writer << "WARNING: log file " << logName << " could not be opened" << "[end-entry]";
        }
    } else {
        std::string dots;
        for (int r = 1; r <= NRows; ++r) {
            const auto [first, last] = ColumnsOf(RowExtents, r, NCols);
            for (int c = first; c <= last; ++c) {
                if (!OwnModelCell(r, c)) continue;
                const int s = SubbasinRankOfCell(r, c);
                if (s < 1) continue;
                const int k = static_cast<int>(FlowTimes[r][c]);
                const double w = CellWeight(r, c);
                for (unsatzon::FlowTimeQueues* q : {&zoneFZT_QD, &zoneFZT_QI}) {
                    // Both queues count cell weight per zone in tracer 0; the shares below come
                    // from the direct queue.
                    q->Zones(0, s)[k].n += w;
                    q->Zones(0, s)[k].RelCellSum += w;
                }
            }
            // One dot per row, written as progress.
            dots += ".";
        }
        if (Writer) *Writer << dots << "[end-entry]";
        FILE* log = OpenLogFile(logName);
        if (log) {
            std::fputs("flow time distribution:\n", log);
        } else if (Writer) {
            *Writer << "WARNING: error opening log-file " << logName << "[end-entry]";
        }
        // Closes the log before throwing, so a fatal error leaves no file open.
        auto fail = [&](const std::string& text, int code) {
            if (log) std::fclose(log);
            if (Writer) *Writer << text << "[end-entry]";
            throw code;
        };
        for (int s = 1; s <= n; ++s) {
            const int code = static_cast<int>(Subbasins.Records[s].zonenwert);
            const int last = static_cast<int>(maxzeit[static_cast<size_t>(s)]);
            if (log) std::fprintf(log, "TG\t%4d\t(%3d\tZonen):", code, last);
            unsatzon::FlowTimeZone* d = zoneFZT_QD.Zones(0, s);
            unsatzon::FlowTimeZone* i = zoneFZT_QI.Zones(0, s);
            double total = 0;
            for (int k = 1; k <= last; ++k) total += d[k].n;
            // Fatal (throw 6) when the subbasin has no zones, no weight, or no cell with a valid
            // time.
            if (last < 1 || total == 0 || timedCells[static_cast<size_t>(s)] == 0) {
                fail("FATAL: all cells in " + flowTimeFile + ", subbasin " + std::to_string(code) + " are NODATA!",
                     6);
            }
            for (int k = 1; k <= last; ++k) {
                // Share of weight per zone: weights 3 and 1 in zones 1 and 2 give 0.75 and 0.25,
                // the same for direct runoff and interflow.
                d[k].rel = i[k].rel = d[k].n / total;
                d[k].zonenwert = i[k].zonenwert = k;
                if (log) std::fprintf(log, "\t%5.3f", d[k].rel);
                // Checked on the first pass of the loop; an empty first zone throws 61.
                if (!(d[1].rel > 0)) {
                    fail("FATAL: in flow-travel-time grid: the first time zone of subbasin " + std::to_string(s) +
                             " has no cells!",
                         61);
                }
                // The direct queue's weight counts are cleared once their shares are taken.
                d[k].n = 0;
            }
            for (int t = 1; t <= tracers; ++t) {
                for (unsatzon::FlowTimeQueues* q : {&zoneFZT_QD, &zoneFZT_QI}) {
                    unsatzon::FlowTimeZone* z = q->Zones(t, s);
                    for (int k = 1; k <= last; ++k) {
                        // Tracer queues copy tracer 0's shares and zone numbers.
                        z[k].rel = d[k].rel;
                        z[k].zonenwert = k;
                    }
                }
            }
            if (log) std::fputs("\n", log);
        }
        if (log) CloseLogFile(log, logName, Writer);
    }
    for (int s = 1; s <= n; ++s) {
        // Each tracer-0 queue is prefilled over its zone count with SubSteps.
        unsatzon::PrefillQueue(zoneFZT_QD.Zones(0, s), zoneFZT_QD.ZoneCount(s), SubSteps);
        unsatzon::PrefillQueue(zoneFZT_QI.Zones(0, s), zoneFZT_QI.ZoneCount(s), SubSteps);
    }
}

void unsatzonmodellklasse::InitRunoffTables(int tracers) {
    // Tables have one row per tracer plus row 0 for water, and one column per subbasin plus unused
    // column 0.
    const int rows = (tracers > 0 ? tracers : 0) + 1;
    const int n = Subbasins.Count;
    const int columns = n + 1;
    for (ExchangeTable<double>* table : {&Qg, &QBb, &QD, &QDd, &QI, &QIi, &GlacierRunoff})
        table->Allocate(rows, columns);
    BaseflowSum.assign(static_cast<size_t>(columns), 0.0);
    BaseflowWeight.assign(static_cast<size_t>(columns), 0.0);
    BaseflowDeficit.assign(static_cast<size_t>(columns), 0.0);
    BaseflowStandIn.assign(static_cast<size_t>(columns), 0.0);
    SubbasinCellWeight.assign(static_cast<size_t>(columns), 0.0);
    // The river exchange grids are kept only with the groundwater model; otherwise both are null.
    RiverExfiltration = GroundwaterActive == 1 ? OptionalGrid("river_exfiltration") : nullptr;
    RiverInfiltration = GroundwaterActive == 1 ? OptionalGrid("river_infiltration") : nullptr;

    // Initial baseflow: the baseflow law without a groundwater model, the
    // grid as it stands with one; its weighted mean per subbasin is the
    // first `Qg`.
    std::vector<double> sum(static_cast<size_t>(columns), 0.0), weight(static_cast<size_t>(columns), 0.0);
    // A model whose construction failed has no cells to start from.
    const int rowsToScan = SubbasinGrid && Baseflow && GroundwaterDistance ? NRows : 0;
    for (int r = 1; r <= rowsToScan; ++r) {
        const auto [first, last] = ColumnsOf(RowExtents, r, NCols);
        for (int c = first; c <= last; ++c) {
            if (!OwnModelCell(r, c)) continue;
            const int s = SubbasinRankOfCell(r, c);
            if (s < 1) continue;
            const size_t i = static_cast<size_t>(s);
            const double w = CellWeight(r, c);
            double o = Baseflow[r][c];
            // Without the groundwater model, the baseline law replaces the grid's baseflow and is
            // written back to the grid.
            if (GroundwaterActive != 1) {
                o = unsatzon::BaselineBaseflow(qbRedFaktor[i], GroundwaterDistance[r][c], kelsqlat[i]);
                Baseflow[r][c] = o;
            }
            sum[i] += o * w;
            weight[i] += w;
            SubbasinCellWeight[i] += w;
        }
    }
    double** qg = Qg.Rows();
    for (int s = 1; s <= n; ++s) {
        const size_t i = static_cast<size_t>(s);
        // Weighted mean: cells of 2 and 4 with weights 1 and 3 give (2 + 12) / 4 = 3.5; a subbasin
        // without weight starts at 0.
        qg[0][s] = weight[i] != 0 ? sum[i] / weight[i] : 0.0;
    }
}

void unsatzonmodellklasse::PrepareHruCopy() {
    HruMasters.clear();
    if (!MasterHydrologicResponseUnits || !HydrologicResponseUnits || !SubbasinGrid) return;
    // Cells with a non-nodata master value are masters; only the others are checked below.
    HruMasters = FindHruMasterCells(MasterHydrologicResponseUnits, NRows, NCols, NoData);
    // Every other cell of a unit copies its master: a unit without one is
    // refused here rather than left with a state of its own.
    for (int r = 1; r <= NRows; ++r) {
        for (int c = 1; c <= NCols; ++c) {
            if (!OwnModelCell(r, c) || MasterHydrologicResponseUnits[r][c] != NoData) continue;
            const double unit = HydrologicResponseUnits[r][c];
            // The unit must be a whole number inside HruMasters and have a master at a positive
            // row.
            const bool known = unit >= 1 && unit < static_cast<double>(HruMasters.size()) &&
                               unit == std::floor(unit) && HruMasters[static_cast<size_t>(unit)].first > 0;
            if (known) continue;
            if (Writer) {
                *Writer << "FATAL: the cell in row " << r << ", column " << c << " belongs to the hydrologic "
                        << "response unit " << unit << ", which has no master cell in MasterHydrologicResponseUnits"
                        << "[end-entry]";
            }
            throw 22;
        }
    }
}

RunoffTable unsatzonmodellklasse::GetQD() { return CheckedTable(QD, "QD"); }
RunoffTable unsatzonmodellklasse::GetQI() { return CheckedTable(QI, "QI"); }
// No glacier runoff table is handed out when Method is 0.
RunoffTable unsatzonmodellklasse::GetGlacierRunoff() { return Method == 0 ? nullptr : GlacierRunoff.Rows(); }

// Shifts both queues one step, then clears the step's baseflow sums and statistics.
// BaseflowDeficit is not cleared here.
void unsatzonmodellklasse::BeginTimeStepRunoff() {
    if (zoneFZT_QD.Allocated()) zoneFZT_QD.Advance();
    if (zoneFZT_QI.Allocated()) zoneFZT_QI.Advance();
    std::fill(BaseflowSum.begin(), BaseflowSum.end(), 0.0);
    std::fill(BaseflowWeight.begin(), BaseflowWeight.end(), 0.0);
    std::fill(BaseflowStandIn.begin(), BaseflowStandIn.end(), 0.0);
    for (zonalstatistic* s : Statistics)
        if (s) s->ResetStep();
    for (SoilTracer& t : SoilTracers)
        if (t.Statistics) t.Statistics->ResetStep();
}

double unsatzonmodellklasse::StoredRunoff(int s) const {
    // Water still on its way to subbasin s's outlet. It sums zones 2 and beyond of both queues,
    // adds the contents of the two linear storages and subtracts the baseflow deficit. Zone 1 is
    // excluded.
    const double weight = SubbasinCellWeight.empty() ? 0.0 : SubbasinCellWeight[static_cast<size_t>(s)];
    double stored = 0;
    // A zone's water is spread over the weight it carries at the outlet:
    // every cell of the subbasin, S times.
    const double outletWeight = weight * (SubSteps > 0 ? SubSteps : 1);
    for (const unsatzon::FlowTimeQueues* q : {&zoneFZT_QD, &zoneFZT_QI}) {
        if (!q->Allocated() || outletWeight <= 0) continue;
        const unsatzon::FlowTimeZone* z = q->Zones(0, s);
        // For example, sx 60 with weight 10 and 3 sub-steps adds 60 / 30 = 2.
        for (int k = 2; k <= q->ZoneCount(s); ++k) stored += z[k].sx / outletWeight;
    }
    const bool bypassed = SurfaceRoutingActive != 0;
    auto content = [&](const ExchangeTable<double>& table, const std::vector<double>& k) {
        const double* const* rows = table.Rows();
        if (!rows) return 0.0;
        // With surface routing on, the factor is 0 and the storage holds nothing.
        const double m = unsatzon::StorageFactor(TimeInterval, k[static_cast<size_t>(s)], bypassed);
        return unsatzon::StorageContent(rows[0][s], m);
    };
    stored += content(QDd, kelsqd) + content(QIi, kelsqi);
    if (static_cast<size_t>(s) < BaseflowDeficit.size()) stored -= BaseflowDeficit[static_cast<size_t>(s)];
    return stored;
}
