/*
 * Ranks the distinct zone codes found in a zone grid and builds the zone table of records and
 * code-to-rank look-up. RankZoneGrid scans the valid cells twice within per-row column extents.
 * The first pass checks each code and notes which codes occur; the second adds each cell's count
 * and weight to the record of its rank. Failures end the run through Fatal with codes 3, 4 and 7,
 * worded by ranking kind. Sub-models pass in their own extents; the set-up derives them with
 * DeriveRowExtents and keeps them in the table.
 */
#include "framework/zonetable.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "framework/diagnostics_writer.h"
#include "framework/gridfiles_io.h"
#include "framework/invariant.h"

namespace {

// The failing condition's own text becomes the invariant message.
#define ZONE_CHECK(condition) RUVEX_INVARIANT(condition, #condition)

using gridio::Fatal;

// Messages of the two rankings.
[[noreturn]] void BadCode(ZoneRankingKind kind, DiagnosticsWriter* writer, const std::string& file) {
    if (kind == ZoneRankingKind::SubModel) {
        Fatal(writer, 3, "FATAL: wrong zone index in ", file, "!\n Zones have to range from 0 to ", MaxZoneCode,
              "!");
    }
    Fatal(writer, 3, "FATAL: invalid zone code in ", file, "!\n (codes has to be between 0 and ", MaxZoneCode,
          ")!");
}

[[noreturn]] void TooManyZones(ZoneRankingKind kind, DiagnosticsWriter* writer, const std::string& file) {
    if (kind == ZoneRankingKind::SubModel) {
        Fatal(writer, 4, "FATAL: too much zones in ", file, ", (max. ", MaxZoneCount, "!)");
    }
    Fatal(writer, 4, "FATAL: too much zones in ", file, ", (max. ", MaxZoneCount, ")!");
}

[[noreturn]] void NoValidCell(ZoneRankingKind kind, DiagnosticsWriter* writer, const std::string& file) {
    if (kind == ZoneRankingKind::SubModel) Fatal(writer, 7, "FATAL: all cells in ", file, " are NODATA!");
    Fatal(writer, 7, "FATAL: all cells in the zone grid ", file, " are NODATA!");
}

// Calls visit(row, col, value) for every valid cell in row and column order.
template <typename Visit>
void ForEachValidCell(double** grid, int32_t rows, int32_t cols, const std::vector<RowExtent>& extents,
                      double missingValue, Visit&& visit) {
    for (int32_t i = 1; i <= rows; ++i) {
        // Extents are clamped to 1..cols, so a row whose extent is empty or lies outside the grid
        // visits nothing.
        const int32_t first = std::max<int32_t>(1, extents[i].first);
        const int32_t last = std::min<int32_t>(cols, extents[i].last);
        const double* row = grid[i];
        for (int32_t j = first; j <= last; ++j) {
            if (row[j] == missingValue) continue;
            visit(i, j, row[j]);
        }
    }
}

}  // namespace

// Index 0 is unused. A row without a valid cell keeps its default extent, because first and last
// are set only from a non-missing cell.
std::vector<RowExtent> DeriveRowExtents(double** grid, int32_t rows, int32_t cols, double missingValue) {
    std::vector<RowExtent> extents(static_cast<size_t>(std::max<int32_t>(rows, 0)) + 1);
    for (int32_t i = 1; i <= rows; ++i) {
        const double* row = grid[i];
        RowExtent& e = extents[i];
        for (int32_t j = 1; j <= cols; ++j) {
            if (row[j] == missingValue) continue;
            // A negative last marks a row where no valid cell has been seen yet, so first is taken
            // only once.
            if (e.last < 0) e.first = j;
            e.last = j;
        }
    }
    return extents;
}

ZoneTable RankZoneGrid(ZoneRankingKind kind, double** zoneGrid, int32_t rows, int32_t cols,
                       const RowExtent* rowExtents, double missingValue, double cellSize, double** relativeArea,
                       DiagnosticsWriter* writer, const std::string& fileName, const std::string& moduleName) {
    const bool subModel = kind == ZoneRankingKind::SubModel;
    ZoneTable table;
    if (writer) *writer << "ranking zones from " << fileName << " for " << moduleName << "[end-entry]";

    // The scan runs within the row extents: given to a sub-model, derived from
    // the whole grid by the set-up.
    std::vector<RowExtent> extents;
    if (subModel) {
        // A sub-model must supply extents for rows 1 to rows; they are copied because the derived
        // set-up extents are moved into the table at the end.
        ZONE_CHECK(rowExtents != nullptr || rows <= 0);
        extents.assign(static_cast<size_t>(std::max<int32_t>(rows, 0)) + 1, RowExtent{});
        for (int32_t i = 1; i <= rows; ++i) extents[i] = rowExtents[i];
    } else {
        extents = DeriveRowExtents(zoneGrid, rows, cols, missingValue);
    }

    // Register the codes. Ranks come out in ascending order of code, which is
    // also ascending order of the first value met with each code.
    std::vector<double> firstValue(MaxZoneCode + 1, 0.0);
    std::vector<char> seen(MaxZoneCode + 1, 0);
    int count = 0;
    int largest = 0;
    ForEachValidCell(zoneGrid, rows, cols, extents, missingValue, [&](int32_t, int32_t, double value) {
        const double code = ZoneCodeOf(value);
        // The negated test also rejects a NaN code.
        if (!(code >= 0 && code <= MaxZoneCode)) BadCode(kind, writer, fileName);
        const int c = static_cast<int>(code);
        // A repeated code returns before counting, so count is the number of distinct codes.
        if (seen[c]) return;
        // The limit is checked before the code is marked, so the code that would exceed
        // MaxZoneCount ends the run.
        if (++count > MaxZoneCount) TooManyZones(kind, writer, fileName);
        seen[c] = 1;
        firstValue[c] = value;
        largest = std::max(largest, c);
    });

    table.Count = count;
    table.LargestCode = largest;
    table.Records.assign(static_cast<size_t>(count) + 1, ZoneRecord{});
    // Codes that never occur map to rank 0. Example: codes 7, 3, 7, 12 give count 3 and largest
    // 12, and CodeToRank[3]=1, [7]=2, [12]=3.
    table.CodeToRank.assign(static_cast<size_t>(largest) + 1, 0);
    // Only the sub-model ranking sets record 0's zonenwert, to 1.
    if (subModel) table.Records[0].zonenwert = 1;
    int rank = 0;
    for (int c = 0; c <= largest; ++c) {
        if (!seen[c]) continue;
        table.CodeToRank[c] = ++rank;
        table.Records[rank].zonenwert = firstValue[c];
    }

    // Cell counts and weighted sums per zone.
    ForEachValidCell(zoneGrid, rows, cols, extents, missingValue, [&](int32_t i, int32_t j, double value) {
        // Every code here passed the first pass, so its rank is at least 1.
        ZoneRecord& r = table.Records[table.CodeToRank[static_cast<int>(ZoneCodeOf(value))]];
        // Without a relative-area grid each cell weighs 1, so n and RelCellSum equal the cell
        // count sx.
        const double weight = relativeArea ? relativeArea[i][j] : 1.0;
        r.sx += 1;
        r.n += weight;
        r.RelCellSum += weight;
    });

    double total = 0;
    for (int k = 1; k <= count; ++k) total += table.Records[k].n;
    // A zero total would make the shares below divide by zero.
    if (count == 0 || total == 0) NoValidCell(kind, writer, fileName);
    for (int k = 1; k <= count; ++k) table.Records[k].rel = table.Records[k].n / total;
    // Record 0 holds the total weight times the squared cell size divided by 1000000. Example: 250
    // weighted cells of size 100 give 250 * 10000 / 1000000 = 2.5.
    table.Records[0].rel = total * cellSize * cellSize / 1000000.0;

    // This ends the run with the same code 4 as TooManyZones, but with its own message.
    if (subModel && count > MaxSubbasinCount) {
        Fatal(writer, 4, "FATAL: too much subbasins (", count, ") in ", moduleName, " (max. ", MaxSubbasinCount,
              "). Ende!");
    }
    if (!subModel) table.RowExtents = std::move(extents);
    return table;
}
