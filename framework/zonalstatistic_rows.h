#pragma once
// Zone sums gathered in the parallel pass that produces a grid.
//
// The pattern every cell loop follows:
//
//     statistic->ResetStep();                       // serial, before the loop
//     #pragma omp parallel for schedule(static, 1)  // one pass over the rows
//     for (int row = first; row <= last; ++row) {
//         for (...) {
//             grid[row][col] = ...;                 // compute, limit, correct
//             statistic->AddToRow(row, col, zone, grid[row][col], 1.0);
//         }
//     }
//     statistic->CloseStep(year, month, day, hour); // folds the rows, serial
//
// Each row keeps its own partial sums per zone (weights, weighted areas and
// weighted values), filled in column order by
// the one thread that runs the row. The fold adds the rows in ascending row
// order, so every sum is the same for any number of threads and any schedule.
// A row of cells of one zone can be added as a run (`AddRun`, with the runs
// of every row found once by `ZoneRuns`): the same sums in the same order,
// without looking up the zone of every cell.
// `Add` never throws: a zone out of range or a failed allocation is kept with
// its row and raised by the owner after the loop, for the lowest such row.
// Clearing only moves a mark: a row's partials count from the first `Add`
// after the latest clearing, which empties them then, in the thread that runs
// the row. So the serial work between the passes is one read of the rows
// that fold, and none for the clearing; rows no pass reached cost nothing.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "framework/zonetable.h"

#include "framework/invariant.h"

// The sums of one zone within one row.
struct ZonePartial {
    int Zone = 0;
    double Weight = 0;     // sum of the weights
    double Area = 0;       // sum of area * weight
    double Sum = 0;        // sum of value * area * weight
};

class ZoneRowSums {
public:
    // Rows 0 to `rows`, zones 0 to `zones`; clears every row. Serial.
    void Resize(int rows, int zones);
    // Forgets the partials of every row. Serial.
    void Clear() noexcept { ++Mark; }

    // Adds one cell to `row`. Only the thread running the row may call it.
    // The common case, a cell of the zone the row's cell before it had, is
    // added here; every other case by `AddFound`, to the same sums.
    void Add(int row, int zone, double value, double weight, double area) noexcept {
        if (static_cast<size_t>(row) < Rows.size()) {
            RowSums& sums = Rows[static_cast<size_t>(row)];
            if (sums.Mark == Mark && sums.HitZone == zone) {
                Accumulate(sums.Partials[static_cast<size_t>(sums.LastHit)], value, weight, area);
                return;
            }
        }
        AddFound(row, zone, value, weight, area);
    }

    // `Add` for any row and zone: clears an old row, records a zone out of
    // range, finds or appends the zone's partial.
    [[gnu::noinline]] void AddFound(int row, int zone, double value, double weight, double area) noexcept {
        if (ZonePartial* partial = RunPartial(row, zone, 0, 0)) Accumulate(*partial, value, weight, area);
    }

    // Adds the cells `first` to `last` of `row`, all of zone `zone`: values
    // from `values`, areas from `areas` (null: 1; an area not above
    // `missingArea` counts 1). The same sums as `Add` cell by cell, with one
    // look-up of the zone for the whole run.
    void AddRun(int row, int zone, const double* values, const double* areas, double missingArea, int first,
                int last, double weight) noexcept {
        ZonePartial* partial = RunPartial(row, zone, first, last);
        if (!partial) return;
        ZonePartial sums = *partial;
        for (int c = first; c <= last; ++c) Accumulate(sums, values[c], weight, RunArea(areas, missingArea, c));
        *partial = sums;
    }

    // `AddRun` for cells that each add twice, as two `Add`s do: first the
    // value with the cell's weight `weights[c]`, then 0 with its weight
    // `restWeights[c]` (the part of the cell that holds no such value).
    void AddRunPairs(int row, int zone, const double* values, const double* weights, const double* restWeights,
                     const double* areas, double missingArea, int first, int last) noexcept {
        ZonePartial* partial = RunPartial(row, zone, first, last);
        if (!partial) return;
        ZonePartial sums = *partial;
        for (int c = first; c <= last; ++c) {
            const double area = RunArea(areas, missingArea, c);
            Accumulate(sums, values[c], weights[c], area);
            Accumulate(sums, 0, restWeights[c], area);
        }
        *partial = sums;
    }

    // `Add` for each of the cells `first` to `last` of `row`, all of zone
    // `zone`, split by the cell's share g = shares[c] (0 to 1) of another
    // kind: where g < 1 the value with the weight 1 - g, then, with `split`,
    // where g > 0 the rest value with the weight g. A value is
    // `*factor * values[c]` (`values[c]` without a factor, 0 without values),
    // a rest value `restValues[c]` (0 without them). The same sums as those
    // `Add`s in that order, with one look-up of the zone for the whole run.
    void AddSplitRun(int row, int zone, const double* values, const double* factor, const double* restValues,
                     bool split, const double* shares, const double* areas, double missingArea, int first,
                     int last) noexcept {
        // The partial appears with the first cell that adds.
        while (first <= last && !(shares[first] < 1) && !(split && shares[first] > 0)) ++first;
        ZonePartial* partial = RunPartial(row, zone, first, last);
        if (!partial) return;
        ZonePartial sums = *partial;
        for (int c = first; c <= last; ++c) {
            const double area = RunArea(areas, missingArea, c);
            const double g = shares[c];
            if (g < 1) Accumulate(sums, !values ? 0.0 : factor ? *factor * values[c] : values[c], 1 - g, area);
            if (split && g > 0) Accumulate(sums, restValues ? restValues[c] : 0.0, g, area);
        }
        *partial = sums;
    }

    // Hands every partial to `fold(const ZonePartial&)`: rows ascending,
    // within a row in the order its zones first appeared. Serial.
    template <typename Fold>
    void ForEachPartial(Fold fold) const {
        for (const RowSums& sums : Rows) {
            if (sums.Mark != Mark) continue;
            for (const ZonePartial& partial : sums.Partials) fold(partial);
        }
    }

    // `ForEachPartial` up to the lowest row that failed, which is returned
    // (-1: none failed, every partial was handed over); `zone` receives the
    // zone index that was out of range, `outOfMemory` whether an allocation
    // failed instead. One pass over the rows. Serial.
    template <typename Fold>
    int FoldUntilFailure(Fold fold, int* zone, bool* outOfMemory) const {
        for (size_t row = 0; row < Rows.size(); ++row) {
            const RowSums& sums = Rows[row];
            if (sums.Mark != Mark) continue;
            if (sums.Failure != None) {
                if (zone) *zone = sums.BadZoneIndex;
                if (outOfMemory) *outOfMemory = sums.Failure == NoMemory;
                return static_cast<int>(row);
            }
            for (const ZonePartial& partial : sums.Partials) fold(partial);
        }
        return -1;
    }

    // The lowest row that failed, or -1; `zone` receives the zone index that
    // was out of range, `outOfMemory` whether an allocation failed instead.
    int FirstFailure(int* zone, bool* outOfMemory) const;

private:
    // A run's area of cell `c`: from `areas` (null: 1), an area not above
    // `missingArea` counting 1.
    static double RunArea(const double* areas, double missingArea, int c) noexcept {
        const double area = areas ? areas[c] : 1.0;
        return area > missingArea ? area : 1.0;
    }

    static void Accumulate(ZonePartial& partial, double value, double weight, double area) noexcept {
        partial.Weight += weight;
        partial.Area += area * weight;
        partial.Sum += value * area * weight;
    }

    enum Failure : int { None = 0, BadZone = 1, NoMemory = 2 };
    // No zone index of an int is this.
    static constexpr int64_t NoHit = std::numeric_limits<int64_t>::min();
    struct RowSums {
        std::vector<ZonePartial> Partials;
        uint64_t Mark = 0;  // the clearing the partials belong to
        int LastHit = 0;    // index of the partial hit last; neighbours share zones
        int64_t HitZone = NoHit;  // its zone, NoHit before the first hit of the mark
        int Failure = None;
        int BadZoneIndex = 0;
    };

    // The partial a run of cells `first` to `last` of `row` in `zone` adds
    // to; null for an empty run, or for a zone out of range, which is noted
    // as the row's failure.
    ZonePartial* RunPartial(int row, int zone, int first, int last) noexcept {
        if (row < 0 || row >= static_cast<int>(Rows.size()))
            RuvexInvariantFailure("zone sums of a row outside the grid", __FILE__, __LINE__);
        if (last < first) return nullptr;
        RowSums& sums = Current(row);
        if (zone < 0 || zone > Zones) {
            if (sums.Failure == 0) {
                sums.Failure = BadZone;
                sums.BadZoneIndex = zone;
            }
            return nullptr;
        }
        return Find(sums, zone);
    }

    // The sums of `row`, emptied first when they are from before the latest
    // clearing.
    RowSums& Current(int row) noexcept {
        if (row < 0 || row >= static_cast<int>(Rows.size()))
            RuvexInvariantFailure("zone sums of a row outside the grid", __FILE__, __LINE__);
        RowSums& sums = Rows[static_cast<size_t>(row)];
        if (sums.Mark != Mark) {
            sums.Partials.clear();
            sums.LastHit = 0;
            sums.HitZone = NoHit;
            sums.Failure = None;
            sums.BadZoneIndex = 0;
            sums.Mark = Mark;
        }
        return sums;
    }

    ZonePartial* Find(RowSums& sums, int zone) noexcept {
        std::vector<ZonePartial>& partials = sums.Partials;
        const int n = static_cast<int>(partials.size());
        if (sums.LastHit < n && partials[static_cast<size_t>(sums.LastHit)].Zone == zone)
            return &partials[static_cast<size_t>(sums.LastHit)];
        for (int i = 0; i < n; ++i) {
            if (partials[static_cast<size_t>(i)].Zone == zone) {
                sums.LastHit = i;
                sums.HitZone = zone;
                return &partials[static_cast<size_t>(i)];
            }
        }
        try {
            partials.push_back(ZonePartial{});
        } catch (...) {
            if (sums.Failure == 0) sums.Failure = NoMemory;
            return nullptr;
        }
        partials.back().Zone = zone;
        sums.LastHit = n;
        sums.HitZone = zone;
        return &partials.back();
    }

    std::vector<RowSums> Rows;
    uint64_t Mark = 1;  // rows of another mark hold nothing
    int Zones = -1;
};

// A run of neighbouring cells of one row that a statistic counts, all of one
// zone rank.
struct ZoneRun {
    int First = 0;
    int Last = -1;
    int Zone = 0;
};

// The runs of every row, built once from a rank function (a rank below 1:
// the cell is not counted); the cell loops then add whole runs.
class ZoneRuns {
public:
    // Rows `firstRow` to `lastRow` of 0 to `rows`, within the valid columns
    // of `extents` (indexed by row).
    template <typename RankOf>
    void Build(int firstRow, int lastRow, int rows, const RowExtent* extents, RankOf rankOf) {
        Runs.assign(static_cast<size_t>(rows < 0 ? 0 : rows) + 1, {});
        for (int r = firstRow < 1 ? 1 : firstRow; r <= lastRow && r <= rows; ++r) {
            std::vector<ZoneRun>& runs = Runs[static_cast<size_t>(r)];
            for (int c = extents[r].first; c <= extents[r].last; ++c) {
                const int zone = rankOf(r, c);
                if (zone < 1) continue;
                if (!runs.empty() && runs.back().Zone == zone && runs.back().Last == c - 1) {
                    runs.back().Last = c;
                } else {
                    runs.push_back(ZoneRun{c, c, zone});
                }
            }
        }
        IsBuilt = true;
    }
    bool Built() const { return IsBuilt; }
    void Forget() {
        Runs.clear();
        IsBuilt = false;
    }
    const std::vector<ZoneRun>& Row(int row) const { return Runs[static_cast<size_t>(row)]; }

private:
    std::vector<std::vector<ZoneRun>> Runs;
    bool IsBuilt = false;
};
