// Travel-time zones of surface routing: the zones of every subbasin from
// "flow_times", the sums of every sub-step, the shift at the start of a step
// and the outlet runoff through the two linear storages into `Qg`.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <vector>

#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"
#include "framework/parallel_rows.h"
#include "framework/tracer_info.h"
#include "framework/zonalstatistic.h"
#include "framework/zonetable.h"
#include "lateral/surfrout.h"
#include "lateral/surfrout_zonesums.h"

namespace {

// Gives the inclusive 1-based column range of a row. Without extents it is the whole row; with
// extents the stored first and last are clamped to 1..ncols, so first 0 and last ncols+3 give {1,
// ncols}. If first ends up above last, the callers' loops do nothing.
std::pair<int32_t, int32_t> ColumnRange(const RowExtent* extents, int32_t row, int32_t ncols) {
    if (!extents) return {1, ncols};
    return {std::max<int32_t>(1, extents[row].first), std::min<int32_t>(ncols, extents[row].last)};
}

// Zone of a "flow_times" value: its integer part; a value below 1 (a travel
// time of 0, nodata) counts as zone 1.
int ZoneOfValue(double value) {
    // The negated comparison also sends NaN to zone 1.
    if (!(value >= 1)) return 1;
    // Values above MaxFlowTimeZones+1 are clamped to MaxFlowTimeZones+1, so an out-of-range time
    // still comes back above the limit, where InitFlowTimeZones catches it.
    if (value > flowtime::MaxFlowTimeZones + 1.0) return flowtime::MaxFlowTimeZones + 1;
    // Truncates toward zero, so 3.7 falls in zone 3 and the exact value MaxFlowTimeZones+1 gives a
    // zone one beyond the limit.
    return static_cast<int>(value);
}

// Stores a single value so that sx / n gives it back: n and RelCellSum take rel and sx takes
// value*rel. With rel 0.5 and value 4, sx is 2 and sx / n is 4. It does nothing without a
// statistic or its zones.
void SetRecord(zonalstatistic* statistic, int j, double value) {
    if (!statistic || !statistic->GetZones()) return;
    ZoneRecord& record = statistic->GetZones()[j];
    record.n = record.rel;
    record.RelCellSum = record.rel;
    record.sx = value * record.rel;
}

}  // namespace

// Returns the cell's relative area from RelCellArea, or 1 when there is no such grid or the value
// is -9999 or below, so cells without a valid area count as whole cells in the zone sums.
double surfaceroutingclass::CellWeight(int32_t row, int32_t col) const {
    if (!RelCellArea) return 1.0;
    const double w = RelCellArea[row][col];
    return w > -9999 ? w : 1.0;
}

// Caps the cell's zone at its subbasin's largest zone, which is at least 1. With maxzeit 5, a
// value of 7.2 goes to zone 5. maxzeit must already hold the subbasin, so InitFlowTimeZones has to
// run first.
int surfaceroutingclass::ZoneOfCell(int32_t row, int32_t col, int subbasin) const {
    if (!FlowTimes) return 1;
    const int z = ZoneOfValue(FlowTimes[row][col]);
    const int last = static_cast<int>(maxzeit[static_cast<size_t>(subbasin)]);
    return std::min(z, std::max(1, last));
}

// First finds each subbasin's largest zone and stops with code 22 on any zone beyond the limit. It
// then sizes both queues and turns the summed cell weights per zone into each zone's share of the
// subbasin. Without a flow-time grid, every subbasin routes all its water through zone 1.
void surfaceroutingclass::InitFlowTimeZones() {
    if (Writer) *Writer << "looking for longest flow travel time" << "[end-entry]";
    const int n = Settings.Zones ? Settings.ZoneCount : 0;
    const int t = std::max(TracerCount, 0);
    // Subbasins are numbered from 1, so slot 0 stays unused.
    maxzeit.assign(static_cast<size_t>(n) + 1, 0.0);
    std::string flowTimeFile;
    if (FlowTimes) {
        const int entry = FindGrid("flow_times");
        if (entry > 0) flowTimeFile = GridTable[entry].FileName;
    }
    // Testing FlowTimes in the loop condition skips the scan when there is no grid, which leaves
    // maxzeit at 0.
    for (int32_t i = 1; i <= NRows && FlowTimes; ++i) {
        const auto [first, last] = ColumnRange(RowExtents, i, NCols);
        for (int32_t j = first; j <= last; ++j) {
            if (!IsModelCell(i, j)) continue;
            const int s = ZoneRankOfCell(i, j);
            if (s < 1) continue;
            const int z = ZoneOfValue(FlowTimes[i][j]);
            if (z > flowtime::MaxFlowTimeZones) {
                if (Writer) {
                    *Writer << "FATAL: the flow travel time zone " << FlowTimes[i][j] << " in " << flowTimeFile
                            << " (row " << i << ", column " << j << ") is beyond " << flowtime::MaxFlowTimeZones
                            << " zones" << "[end-entry]";
                }
                // An int is thrown; the code given is 22.
                throw 22;
            }
            maxzeit[static_cast<size_t>(s)] = std::max(maxzeit[static_cast<size_t>(s)], static_cast<double>(z));
        }
    }
    // Each subbasin gets at least one zone. Without a grid, maxzeit is set to 1 here, and
    // PrepareZoneCells and ZoneOfCell depend on that.
    std::vector<int> zones(static_cast<size_t>(n) + 1, 1);
    for (int s = 1; s <= n; ++s) {
        if (!FlowTimes) maxzeit[static_cast<size_t>(s)] = 1;
        zones[static_cast<size_t>(s)] = std::max(1, static_cast<int>(maxzeit[static_cast<size_t>(s)]));
    }
    // The queues are indexed as Zones(k, s)[z]: layer k=0 holds the water and layers 1..t hold the
    // tracers, which is how AddKeyZoneSums reads them.
    zoneFZT_QD.Allocate(zones, t);
    zoneFZT_QI.Allocate(zones, t);
    const std::string logName = "modell_" + std::to_string(ProcessNumber) + ".log";

    if (!FlowTimes) {
        // Without a grid, zone 1 gets share 1 in every layer of both queues.
        for (int k = 0; k <= t; ++k)
            for (int s = 1; s <= n; ++s)
                for (flowtime::FlowTimeQueues* q : {&zoneFZT_QD, &zoneFZT_QI}) q->Zones(k, s)[1].rel = 1;
        // Only process 0 writes the log.
        if (ProcessNumber == 0) {
            if (FILE* log = OpenLogFile(logName)) {
                std::fputs("flow time distribution will not be calculated (no flow time grid provided)\n", log);
                CloseLogFile(log, logName, Writer);
            } else if (Writer) {
                *Writer << "WARNING: log-file " << logName << " could not be opened" << "[end-entry]";
            }
        }
    } else {
        // One dot per row is written afterwards as a progress mark.
        std::string dots;
        for (int32_t i = 1; i <= NRows; ++i) {
            const auto [first, last] = ColumnRange(RowExtents, i, NCols);
            for (int32_t j = first; j <= last; ++j) {
                if (!IsModelCell(i, j)) continue;
                const int s = ZoneRankOfCell(i, j);
                if (s < 1) continue;
                const int z = ZoneOfCell(i, j, s);
                const double w = CellWeight(i, j);
                // Layer 0 of both queues collects the weight of each zone's cells. QD's n is the
                // divisor used below.
                for (flowtime::FlowTimeQueues* q : {&zoneFZT_QD, &zoneFZT_QI}) {
                    q->Zones(0, s)[z].n += w;
                    q->Zones(0, s)[z].RelCellSum += w;
                }
            }
            dots += ".";
        }
        if (Writer) *Writer << dots << "[end-entry]";
        FILE* log = nullptr;
        if (ProcessNumber == 0) {
            log = OpenLogFile(logName);
            if (!log && Writer) *Writer << "WARNING: warning: error opening log-file " << logName << "[end-entry]";
            if (log) std::fputs("Flow time distribution:\n", log);
        }
        // Closes the log before throwing, so that the log file is finished even when the run
        // stops.
        auto fail = [&](const std::string& text, int code) {
            if (log) FinishLogFile(log);
            if (Writer) *Writer << text << "[end-entry]";
            throw code;
        };
        for (int s = 1; s <= n; ++s) {
            const int count = zones[static_cast<size_t>(s)];
            const int code = static_cast<int>(Settings.Zones[s].zonenwert);
            if (log) std::fprintf(log, "TG\t%4d\t(%3d\tZonen):", code, count);
            // o is the total cell weight of the subbasin. A subbasin without cells keeps maxzeit
            // at 0 and stops with code 6, as does one whose weights sum to 0.
            double o = 0;
            const flowtime::FlowTimeZone* water = zoneFZT_QD.Zones(0, s);
            for (int z = 1; z <= count; ++z) o += water[z].n;
            if (!(maxzeit[static_cast<size_t>(s)] >= 1) || o == 0) {
                fail("FATAL: all cells in " + flowTimeFile + ", subbasin " + std::to_string(code) + " are NODATA!", 6);
            }
            for (int z = 1; z <= count; ++z) {
                // This is the zone's share of the subbasin's weight. For example, weights 30 and
                // 70 in two zones give 0.3 and 0.7, copied to every layer of both queues.
                const double rel = zoneFZT_QD.Zones(0, s)[z].n / o;
                for (int k = 0; k <= t; ++k) {
                    for (flowtime::FlowTimeQueues* q : {&zoneFZT_QD, &zoneFZT_QI}) {
                        q->Zones(k, s)[z].rel = rel;
                        q->Zones(k, s)[z].zonenwert = z;
                    }
                }
                if (log) std::fprintf(log, "\t%5.3f", rel);
                // An empty first zone stops the run with code 61.
                if (z == 1 && rel <= 0) {
                    fail("FATAL: in flow-travel-time grid: the first time zone of subbasin " + std::to_string(s) +
                             " has no cells!",
                         61);
                }
                // Only QD's layer-0 n is cleared once its share has been taken. QI's n and both
                // RelCellSum values keep the weights.
                zoneFZT_QD.Zones(0, s)[z].n = 0;
            }
            if (log) std::fputs("\n", log);
        }
        if (log) CloseLogFile(log, logName, Writer);
    }
    // The weights of the cells whose water has not yet reached a zone stand
    // in for it at a cold start; every sub-step adds them once.
    for (int s = 1; s <= n; ++s) {
        // Zone 1 gets zonenwert 1 in both cases; without a grid nothing else sets it.
        zoneFZT_QD.Zones(0, s)[1].zonenwert = 1;
        zoneFZT_QI.Zones(0, s)[1].zonenwert = 1;
        // Each sub-step counts at least once, so zero or negative SubSteps still prefill one step.
        flowtime::PrefillQueue(zoneFZT_QD.Zones(0, s), zones[static_cast<size_t>(s)], std::max(1, SubSteps));
        flowtime::PrefillQueue(zoneFZT_QI.Zones(0, s), zones[static_cast<size_t>(s)], std::max(1, SubSteps));
    }
}

// Keys run from 1 up within the subbasin's block, as KeyBase[s] + zone, and 0 means the cell has
// no key. For example, with KeyBase[2] = 3, zone 2 of subbasin 2 gets key 5. The bounds test
// relies on KeyBase having n+2 entries.
int surfaceroutingclass::KeyOfCell(int32_t row, int32_t col) const {
    if (!IsModelCell(row, col)) return 0;
    const int s = ZoneRankOfCell(row, col);
    if (s < 1 || s + 1 >= static_cast<int>(ZoneCells.KeyBase.size())) return 0;
    return ZoneCells.KeyBase[static_cast<size_t>(s)] + ZoneOfCell(row, col, s);
}

// Lays the keys out so that KeyBase[s] counts the zones of all subbasins before s, with the total
// in the last slot. For example, maxzeit 3 and 2 give base 0, 3, 5. "same" records whether that
// layout and the size of CellKey are unchanged; if not, Built is cleared so the lists are rebuilt.
void surfaceroutingclass::PrepareZoneCells() {
    const int n = Settings.Zones ? Settings.ZoneCount : 0;
    std::vector<int>& base = ZoneCells.KeyBase;
    const size_t size = static_cast<size_t>(n) + 2;
    bool same = base.size() == size;
    if (!same) base.assign(size, 0);
    int keys = 0;
    for (int s = 1; s <= n; ++s) {
        same = same && base[static_cast<size_t>(s)] == keys;
        base[static_cast<size_t>(s)] = keys;
        // Falls back to one zone when maxzeit has no entry for the subbasin.
        const double last = static_cast<size_t>(s) < maxzeit.size() ? maxzeit[static_cast<size_t>(s)] : 1.0;
        keys += std::max(1, static_cast<int>(last));
    }
    same = same && base[size - 1] == keys;
    base[size - 1] = keys;
    const size_t cells = static_cast<size_t>(std::max(NRows, 0)) * static_cast<size_t>(std::max(NCols, 0));
    if (ZoneCells.CellKey.size() != cells) {
        ZoneCells.CellKey.assign(cells, 0);
        same = false;
    }
    if (!same) ZoneCells.Built = false;
    ZoneCells.RowChanged.assign(static_cast<size_t>(std::max(NRows, 0)) + 1, 0);
    // Gives one failure slot per task that currently exists.
    ZoneSumFailures.assign(ZoneCells.Tasks.size(), nullptr);
}

// Records each cell's key and flags the row if any key changed. It then moves each tracer's
// storage into TracerSurface and zeroes it, and turns TracerQD into a concentration in river
// cells.
void surfaceroutingclass::CloseCellsRow(int32_t i) {
    const auto [first, last] = ColumnRange(RowExtents, i, NCols);
    // The pointer is offset by -1 so that the 1-based column j indexes row i's block directly.
    int* noted = ZoneCells.CellKey.data() + static_cast<size_t>(i - 1) * static_cast<size_t>(NCols) - 1;
    bool changed = false;
    for (int32_t j = first; j <= last; ++j) {
        const int key = KeyOfCell(i, j);
        if (noted[j] != key) {
            noted[j] = key;
            changed = true;
        }
        // The key is recorded before this test, so a cell that stops being a model cell loses its
        // old key (0).
        if (!IsModelCell(i, j)) continue;
        for (int k = 1; k <= TracerCount; ++k) {
            double& c = TracerStorage[static_cast<size_t>(k)].StorageGrid[i][j];
            TracerSurface[static_cast<size_t>(k)][i][j] = c;
            c = 0;
        }
        if (IsRiverCell(i, j)) {
            const double direct = DirectFlow[i][j];
            for (int k = 1; k <= TracerCount; ++k) {
                double& qd = TracerQD[static_cast<size_t>(k)][i][j];
                // For example, a load of 4 over a direct flow of 2 gives 2; a direct flow of zero
                // or below gives 0.
                qd = direct > 0 ? qd / direct : 0.0;
            }
        }
    }
    ZoneCells.RowChanged[static_cast<size_t>(i)] = changed;
}

// Sorts the cells by key and by subbasin, each in row order, and cuts the
// keys into groups of about the same number of cells.
void surfaceroutingclass::BuildZoneCells() {
    // Builds both lists with a counting sort: one pass counts, prefix sums turn the counts into
    // starts, and a second pass in the same row order fills the lists.
    ZoneCellLists& lists = ZoneCells;
    const int n = static_cast<int>(lists.KeyBase.size()) - 2;
    const int keys = lists.KeyBase.back();
    lists.KeyStart.assign(static_cast<size_t>(keys) + 1, 0);
    lists.SubbasinStart.assign(static_cast<size_t>(n) + 2, 0);
    // This table is indexed by the 0-based key, which is the noted key minus 1.
    std::vector<int> subbasinOfKey(static_cast<size_t>(keys), 0);
    for (int s = 1; s <= n; ++s)
        for (int key = lists.KeyBase[static_cast<size_t>(s)]; key < lists.KeyBase[static_cast<size_t>(s) + 1]; ++key)
            subbasinOfKey[static_cast<size_t>(key)] = s;
    auto forEachCell = [&](auto visit) {
        for (int32_t i = 1; i <= NRows; ++i) {
            const auto [first, last] = ColumnRange(RowExtents, i, NCols);
            const int* noted = lists.CellKey.data() + static_cast<size_t>(i - 1) * static_cast<size_t>(NCols) - 1;
            for (int32_t j = first; j <= last; ++j)
                if (noted[j] > 0) visit(i, j, noted[j] - 1);
        }
    };
    forEachCell([&](int32_t, int32_t, int key) {
        // Counts are stored one slot ahead, so that after the prefix sum, per-key counts {2, 0, 3}
        // become KeyStart {0, 2, 2, 5}.
        ++lists.KeyStart[static_cast<size_t>(key) + 1];
        ++lists.SubbasinStart[static_cast<size_t>(subbasinOfKey[static_cast<size_t>(key)]) + 1];
    });
    for (size_t k = 1; k < lists.KeyStart.size(); ++k) lists.KeyStart[k] += lists.KeyStart[k - 1];
    for (size_t s = 1; s < lists.SubbasinStart.size(); ++s) lists.SubbasinStart[s] += lists.SubbasinStart[s - 1];
    const size_t total = lists.KeyStart.back();
    lists.KeyCells.assign(total, ZoneCell{});
    lists.SubbasinCells.assign(total, ZoneCell{});
    // These are the write cursors, starting at each block's start.
    std::vector<size_t> keyNext(lists.KeyStart.begin(), lists.KeyStart.end() - 1);
    std::vector<size_t> subbasinNext(lists.SubbasinStart.begin(), lists.SubbasinStart.end() - 1);
    forEachCell([&](int32_t i, int32_t j, int key) {
        lists.KeyCells[keyNext[static_cast<size_t>(key)]++] = ZoneCell{i, j};
        const int s = subbasinOfKey[static_cast<size_t>(key)];
        lists.SubbasinCells[subbasinNext[static_cast<size_t>(s)]++] = ZoneCell{i, j};
    });

    // The storage statistic of a subbasin is one long chain: those go first,
    // the largest first, while the zones fill the other threads.
    lists.Tasks.clear();
    // There is one storage task per subbasin that has cells.
    for (int s = 1; s <= n; ++s)
        if (lists.SubbasinStart[static_cast<size_t>(s) + 1] > lists.SubbasinStart[static_cast<size_t>(s)])
            lists.Tasks.push_back(ZoneSumTask{s, 0, 0});
    auto cellsOf = [&](const ZoneSumTask& task) {
        return lists.SubbasinStart[static_cast<size_t>(task.Subbasin) + 1] -
               lists.SubbasinStart[static_cast<size_t>(task.Subbasin)];
    };
    // Sorting is by cell count, largest first; the stable sort keeps ties in subbasin order.
    std::stable_sort(lists.Tasks.begin(), lists.Tasks.end(),
                     [&](const ZoneSumTask& a, const ZoneSumTask& b) { return cellsOf(a) > cellsOf(b); });
    // Each group aims for at least 512 cells, or 1/64 of all cells when that is larger. For
    // example, 100000 cells give 1562 per group.
    const size_t target = std::max<size_t>(512, total / 64);
    int begin = 0;
    while (begin < keys) {
        int end = begin;
        size_t cells = 0;
        // Whole keys are added until the target is reached, so a group can exceed the target by
        // one key's cells.
        while (end < keys && cells < target) {
            cells += lists.KeyStart[static_cast<size_t>(end) + 1] - lists.KeyStart[static_cast<size_t>(end)];
            ++end;
        }
        // Groups with no cells get no task.
        if (cells > 0) lists.Tasks.push_back(ZoneSumTask{0, begin, end});
        begin = end;
    }
    lists.KeySubbasin = std::move(subbasinOfKey);
    lists.Built = true;
    // Clearing the flags makes ZoneCellsCurrent true until CloseCellsRow sees another change.
    std::fill(lists.RowChanged.begin(), lists.RowChanged.end(), 0);
    ZoneSumFailures.assign(lists.Tasks.size(), nullptr);
}

// The lists are current only when built and no row's keys have changed since.
bool surfaceroutingclass::ZoneCellsCurrent() const {
    if (!ZoneCells.Built) return false;
    for (const char row : ZoneCells.RowChanged)
        if (row != 0) return false;
    return true;
}

// Every zone of the queues belongs to one key and the storage statistic's
// record of a subbasin to one task, so the groups run side by side; each adds
// its cells in row order.
void surfaceroutingclass::AddZoneSumsInTeam() {
    // Uses "omp for" without "parallel", so it must be called inside an enclosing parallel region.
    // Each task writes only its own failure slot.
    const std::vector<ZoneSumTask>& tasks = ZoneCells.Tasks;
    const int count = static_cast<int>(tasks.size());
    const double nsub = std::max(1, SubSteps);
    // The last pass of its parallel regions: their ends wait for all tasks.
#pragma omp for schedule(dynamic, 1) nowait
    for (int t = 0; t < count; ++t) {
        const ZoneSumTask& task = tasks[static_cast<size_t>(t)];
        try {
            if (task.Subbasin > 0) {
                AddStorageStatistic(task.Subbasin);
            } else {
                for (int key = task.FirstKey; key < task.EndKey; ++key) AddKeyZoneSums(key, nsub);
            }
        } catch (...) {
            // The exception is kept instead of being thrown, since it may not leave the
            // worksharing loop. RethrowZoneSumFailure raises it later.
            ZoneSumFailures[static_cast<size_t>(t)] = std::current_exception();
        }
    }
}

// Rethrows the first failure in task order after clearing every slot, so a second call does not
// throw again; any other failures are dropped.
void surfaceroutingclass::RethrowZoneSumFailure() {
    for (std::exception_ptr& failure : ZoneSumFailures) {
        if (!failure) continue;
        const std::exception_ptr first = failure;
        ZoneSumFailures.assign(ZoneSumFailures.size(), nullptr);
        std::rethrow_exception(first);
    }
}

void surfaceroutingclass::AddStorageStatistic(int s) {
    // Without this statistic (index 4) the task does nothing.
    if (!Stats[4]) return;
    const ZoneCellLists& lists = ZoneCells;
    const size_t end = lists.SubbasinStart[static_cast<size_t>(s) + 1];
    for (size_t at = lists.SubbasinStart[static_cast<size_t>(s)]; at < end; ++at) {
        const ZoneCell cell = lists.SubbasinCells[at];
        // Adds each cell's Surface value to the subbasin's record, in row order.
        Stats[4]->AddValue(cell.Row, cell.Col, s, Surface[cell.Row][cell.Col], 1);
    }
}

void surfaceroutingclass::AddKeyZoneSums(int key, double nsub) {
    const ZoneCellLists& lists = ZoneCells;
    const int s = lists.KeySubbasin[static_cast<size_t>(key)];
    // Turns the 0-based key back into the zone. For example, KeyBase[2] = 3 and key 4 give zone 2
    // of subbasin 2.
    const int z = key - lists.KeyBase[static_cast<size_t>(s)] + 1;
    const ZoneCell* cells = lists.KeyCells.data();
    // "interflow" is the water of the sub-step as "directflow" is. The load
    // handed to the river is its concentration times the water that carried
    // it, whatever kind of tracer, so that sx / RelCellSum is the
    // concentration of the water.
    surfrout::AddCellsToZoneSums(
        lists.KeyStart[static_cast<size_t>(key)], lists.KeyStart[static_cast<size_t>(key) + 1], nsub, TracerCount,
        [&](size_t at) {
            const int32_t i = cells[at].Row, j = cells[at].Col;
            return surfrout::ZoneSumCell{IsRiverCell(i, j), DirectFlow[i][j], InterFlow[i][j], CellWeight(i, j)};
        },
        [&](size_t at, int k) { return TracerQD[static_cast<size_t>(k)][cells[at].Row][cells[at].Col]; },
        [&](size_t at, int k) { return TracerQI[static_cast<size_t>(k)][cells[at].Row][cells[at].Col]; },
        [&](int k) { return Tracers && Tracers[k].evaporating; }, zoneFZT_QD.Zones(0, s)[z], zoneFZT_QI.Zones(0, s)[z],
        [&](int k) -> flowtime::FlowTimeZone& { return zoneFZT_QD.Zones(k, s)[z]; },
        [&](int k) -> flowtime::FlowTimeZone& { return zoneFZT_QI.Zones(k, s)[z]; });
}

// Runs the base step, and when routing is on, resets the statistics and advances both queues
// before this step's sums are added. After that it clears the step's flows.
void surfaceroutingclass::BeginTimeStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
    teilmodellklasse::RunTimeStep(hour, day, month, year);
    if (Method == 0) return;
    for (zonalstatistic* s : Stats)
        if (s) s->ResetStep();
    for (size_t k = 1; k < TracerStorage.size(); ++k)
        if (TracerStorage[k].Statistics) TracerStorage[k].Statistics->ResetStep();
    zoneFZT_QD.Advance();
    zoneFZT_QI.Advance();
    ClearStepFlows();
}

void surfaceroutingclass::ClearStepFlows() {
    // The grids carry a one-cell border on each side; the tracer arrays hold one such block per
    // tracer.
    const size_t grid = static_cast<size_t>(std::max(NRows, 0) + 2) * static_cast<size_t>(std::max(NCols, 0) + 2);
    NetInflow.assign(grid, 0.0);
    TracerNetInflow.assign(grid * static_cast<size_t>(std::max(TracerCount, 0)), 0.0);
    TracerDecayed.assign(grid * static_cast<size_t>(std::max(TracerCount, 0)), 0.0);
}

void surfaceroutingclass::RouteZonesToSubbasins(int64_t hour, int64_t day, int64_t month, int64_t year) {
    if (Method == 0) return;
    const int n = Settings.Zones ? Settings.ZoneCount : 0;
    const int t = std::max(TracerCount, 0);
    double** qd = QD.Rows();
    double** qdd = QDd.Rows();
    double** qi = QI.Rows();
    double** qii = QIi.Rows();
    double** qg = Qg.Rows();
    auto route = [&](flowtime::FlowTimeQueues& queue, double** arriving, double** storage, const double* k,
                     int j) {
        // Each layer's arriving value is the outlet value of zone 1.
        for (int i = 0; i <= t; ++i) arriving[i][j] = flowtime::OutletValue(queue.Zones(i, j)[1]);
        // Without a recession array the constant is 0. For a positive TimeInterval this makes B 0,
        // so the outflow equals the arrival.
        const double recession = k ? k[j] : 0.0;
        const double B = std::exp(-TimeInterval / recession);
        // Single linear storage: for example, B 0.368, arrival 10 and storage 5 give 6.32 + 1.84 =
        // 8.16.
        const double q = arriving[0][j] * (1 - B) + B * storage[0][j];
        for (int i = 1; i <= t; ++i) {
            // Tracer concentrations mix arrival and storage weighted by their water. This needs
            // the old storage[0], so the water is updated last.
            storage[i][j] = q > 0 ? (arriving[0][j] * arriving[i][j] * (1 - B) + storage[0][j] * storage[i][j] * B) / q
                                  : 0.0;
        }
        storage[0][j] = q;
    };
    for (int j = 1; j <= n; ++j) {
        route(zoneFZT_QD, qd, qdd, Kelsqd, j);
        route(zoneFZT_QI, qi, qii, Kelsqi, j);
        const double base = QBb ? QBb[0][j] : 0.0;
        // The glacier runoff of the step leaves with the subbasin's runoff.
        double glacier = 0;
        if (GlacierRunoff && GlacierRunoff[0]) {
            glacier = GlacierRunoff[0][j];
            GlacierRunoff[0][j] = 0;
        }
        // The subbasin's total is the two storage outflows plus base flow plus the step's glacier
        // runoff.
        qg[0][j] = qdd[0][j] + qii[0][j] + base + glacier;
        SetRecord(Stats[0], j, qdd[0][j]);
        SetRecord(Stats[1], j, qii[0][j]);
        SetRecord(Stats[2], j, base);
        SetRecord(Stats[3], j, qg[0][j]);
    }
    for (int s : {0, 1, 3, 2, 4})
        if (Stats[s]) Stats[s]->CloseStep(year, month, day, hour);
    for (int k = 1; k <= t; ++k) {
        for (int j = 1; j <= n; ++j) {
            const double b = QBb ? QBb[0][j] : 0.0, bk = QBb ? QBb[k][j] : 0.0;
            // The glacier runoff in the total carries no tracer.
            const double W = qg[0][j];
            // The total's concentration weights each part's concentration by its water and divides
            // by the total, glacier included. For example, direct 2 at 10, interflow 1 at 4, base
            // 1 at 0 and glacier 1 give (20 + 4) / 5 = 4.8.
            qg[k][j] = W > 0 ? (b * bk + qii[0][j] * qii[k][j] + qdd[0][j] * qdd[k][j]) / W : 0.0;
            if (TracerStorage[static_cast<size_t>(k)].Statistics && TracerStorage[static_cast<size_t>(k)].Statistics->GetZones()) {
                ZoneRecord& r = TracerStorage[static_cast<size_t>(k)].Statistics->GetZones()[j];
                r.sx = qg[k][j];
                // The tracer record holds the concentration as a single value with n 1.
                r.n = 1;
                r.RelCellSum = 1;
            }
        }
        if (TracerStorage[static_cast<size_t>(k)].Statistics)
            TracerStorage[static_cast<size_t>(k)].Statistics->CloseStep(year, month, day, hour);
        if (const int entry = TracerSurfaceEntry[static_cast<size_t>(k)]; entry > 0) {
            WriteGridByCode(entry, false, false);
        } else {
            // The own storage grid is read back at a warm start; an own
            // surface-water grid shares its file and is written instead.
            if (const int own = TracerStorage[static_cast<size_t>(k)].StorageGridIndex; own > 0)
                WriteGridByCode(own, false, false);
        }
        // The silting-up model's storage concentration was last set above
        // (end of the step): it is written here, by its own write code.
        if (const int shared = TracerSharedEntry[static_cast<size_t>(k)]; shared > 0)
            WriteGridByCode(shared, true, false);
    }
    // Each stack is written only when its grid is registered.
    if (const int v = FindGrid("SurfaceRoutingVelocity"); v > 0) WriteStackByCode(v);
    if (const int f = FindGrid("SurfaceRoutingFluxes"); f > 0) WriteStackByCode(f);
}
