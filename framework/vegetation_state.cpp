/*
 * Saves and restores the vegetation period's grids and sums as a [vegetation_period] section of a
 * storage-content text. VegetationStateText writes the grid size, then one block for each
 * vegetation grid with data and one for each grid with a vegetation-period sum. Each block is a
 * header line followed by one line of cells per row, and a blank line closes the section.
 * ReadVegetationState parses that layout through StorageSectionReader, checks size, row ranges and
 * vegetation values against this run's grids, copies each block into them, and warns for sums it
 * found no block for.
 */
#include "framework/vegetation_state.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"
#include "framework/state_checks.h"
#include "framework/storage_content_file.h"
#include "framework/string_helpers.h"

namespace {

constexpr const char* SectionName = "[vegetation_period]";

// The vegetation period's grids and the daily land-use parameters, which
// change at the end of a day: a run that begins inside a day holds those of
// the day it began on, one that went through a day's end those of that day.
bool VegetationGridName(const std::string& name) {
    // Matches by prefix (rfind at position 0), so any name that begins with one of these counts.
    for (const char* prefix : {"VegetationStart", "VegetationStop", "VegetationDuration", "root_depth",
                               "vegetation_coverage_degree", "leaf_area_index", "SurfaceCanopyResistance",
                               "SurfaceIntercepResistance", "RoughnessLength", "SurfaceEvaporationResistance"})
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

// What a cell of the vegetation grid `name` may hold, as the land-use table
// lets it: shares within 0 to 1, leaf areas, depths, roughness lengths and
// resistances not negative; the days of the period (a stop of -1 is "none")
// any value within the bound of all parameters.
statecheck::Range VegetationRange(const std::string& name) {
    const double most = statecheck::MaxVegetation;
    // The upper bound is 1 plus 1e-9, so a share a hair above 1 still passes.
    if (name.rfind("vegetation_coverage_degree", 0) == 0) return {0, 1 + 1e-9};
    for (const char* prefix : {"root_depth", "leaf_area_index", "SurfaceCanopyResistance", "SurfaceIntercepResistance",
                               "RoughnessLength", "SurfaceEvaporationResistance"})
        if (name.rfind(prefix, 0) == 0) return {0, most};
    // Everything else, including the period's days, may go down to -most, so a stop of -1 passes.
    return {-most, most};
}

}  // namespace

std::string VegetationStateText(const MemoryGrid* table, int rows, int columns) {
    if (!table) return {};
    std::string blocks;
    for (int k = FirstGridIndex; k <= LastGridIndex; ++k) {
        const MemoryGrid& entry = table[k];
        if (entry.InternalName.empty() || !entry.Data) continue;
        if (VegetationGridName(entry.InternalName)) {
            // A vegetation grid is written whole: the header names rows 1 .. rows, which the
            // reader takes as two numbers.
            blocks += entry.InternalName + " 1 " + std::to_string(rows) + " (vegetation grid, its rows)\n";
            AppendGridRows(blocks, entry.Data, 1, rows, columns);
        }
    }
    for (int k = FirstGridIndex; k <= LastGridIndex; ++k) {
        const MemoryGrid& entry = table[k];
        if (entry.InternalName.empty() || entry.ThousandsDigit == 0 || !entry.VegGrid) continue;
        // A sum's rows are clipped to the grid: FirstRow 0 and LastRow 120 with 100 rows write
        // rows 1 .. 100.
        const int first = static_cast<int>(std::max<int64_t>(entry.FirstRow, 1));
        const int last = static_cast<int>(std::min<int64_t>(entry.LastRow, rows));
        blocks += entry.InternalName + " " + std::to_string(first) + " " + std::to_string(last) + " " +
                  std::to_string(entry.VegOutputDue) + " " + std::to_string(entry.VegResetDue) +
                  " (vegetation-period sum of a grid, its rows, output and reset due)\n";
        AppendGridRows(blocks, entry.VegGrid, first, last, columns);
    }
    if (blocks.empty()) return {};
    // The trailing blank line ends the reader's block loop before any following section.
    return std::string(SectionName) + "\n" + std::to_string(rows) + " " + std::to_string(columns) +
           " (rows and columns)\n" + blocks + "\n";
}

void ReadVegetationState(MemoryGrid* table, int rows, int columns, double noData, const std::string& path,
                         DiagnosticsWriter* writer) {
    auto warn = [&](const std::string& why) {
        if (writer) *writer << "WARNING: " << why << "[end-entry]";
    };
    StorageSectionReader reader(path, writer);
    if (!reader.IsOpen()) return;  // the soil model has refused a missing file already
    if (!reader.FindSection(SectionName)) {
        warn(std::string("no section ") + SectionName + " in " + path +
             ": the vegetation period starts from the values of the start date");
        return;
    }
    // A reference to the reader's current line, so it follows every NextLine call.
    const std::string& line = reader.Line;
    double size[2] = {};
    reader.ReadNumbers("number of rows and columns", 2, size);
    if (size[0] != rows || size[1] != columns) {
        reader.Mismatch("number of rows and columns", std::to_string(rows) + " " + std::to_string(columns),
                        ShortestText(size[0]) + " " + ShortestText(size[1]));
    }

    // Every block is read whole before it is loaded.
    std::vector<bool> loaded(static_cast<size_t>(LastGridIndex) + 1, false);
    std::vector<double> cells;
    // Blocks run until a blank line, a line opening the next section, or the end of the text.
    while (reader.NextLine() && !BlankLine(line) && line.front() != '[') {
        const size_t space = line.find(' ');
        if (space == std::string::npos) reader.Mismatch("vegetation grid", "a name and its rows", line);
        const std::string name = line.substr(0, space);
        const bool vegetation = VegetationGridName(name);
        // Vegetation blocks carry first and last row; sum blocks add output-due and reset-due.
        const std::vector<double> head = reader.ParseNumbers("rows of " + name, vegetation ? 2 : 4, space);
        const int first = static_cast<int>(head[0]), last = static_cast<int>(head[1]);
        // The rows must lie within 1 .. rows and be in order; for example, 5 3 is refused.
        if (first < 1 || last > rows || first > last) {
            reader.Mismatch("rows of " + name, "1 to " + std::to_string(rows), line);
        }
        // Row i of the block sits at offset (i - first) * columns in cells.
        cells.assign(static_cast<size_t>(last - first + 1) * static_cast<size_t>(columns), 0.0);
        for (int i = first; i <= last; ++i) {
            const std::string label = "row " + std::to_string(i) + " of " + name;
            if (!reader.NextLine()) reader.Mismatch(label, "a row", "(missing)");
            reader.ParseNumbers(label, static_cast<size_t>(columns),
                                &cells[static_cast<size_t>(i - first) * static_cast<size_t>(columns)]);
        }
        const int index = FindGridEntry(table, name, true);
        MemoryGrid* entry = index > 0 ? &table[index] : nullptr;
        double** target = nullptr;
        if (vegetation) {
            if (!entry) reader.Mismatch("vegetation grid " + name, "(none in this run)", name);
            target = entry->Data;
            // Checked like an input grid: a value wherever this run's own grid
            // for the start date has one, within what the parameter can be.
            const statecheck::Range range = VegetationRange(name);
            // Rows whose pointer in this run's grid is null are not checked.
            for (int i = first; i <= last && target; ++i) {
                for (int j = 1; j <= columns && target[i]; ++j) {
                    const double v = cells[static_cast<size_t>(i - first) * columns + static_cast<size_t>(j - 1)];
                    // A nodata cell passes only where this run's grid is also nodata; any other
                    // value must lie within the range.
                    if (v == noData ? target[i][j] == noData : v >= range.Low && v <= range.High) continue;
                    reader.Mismatch("row " + std::to_string(i) + ", column " + std::to_string(j) + " of " + name,
                                    "a value from " + ShortestText(range.Low) + " to " +
                                        ShortestText(range.High) + " (this run's grid holds " +
                                        ShortestText(target[i][j]) + ")",
                                    v == noData ? "nodata (" + ShortestText(v) + ")" : ShortestText(v),
                                    reader.LineNumber - (last - i));
                }
            }
        } else if (!entry || entry->ThousandsDigit == 0 || !entry->VegGrid || first < entry->FirstRow ||
                   last > entry->LastRow) {
            // A sum block whose grid has no vegetation-period sum in this run, or whose rows reach
            // outside that sum's FirstRow .. LastRow, is skipped and not marked loaded.
            warn("the vegetation-period sum of " + name + " in " + path + " has no vegetation-period output in this run");
            continue;
        } else {
            target = entry->VegGrid;
            // Any nonzero flag is stored as 1.
            entry->VegOutputDue = head[2] != 0 ? 1 : 0;
            entry->VegResetDue = head[3] != 0 ? 1 : 0;
        }
        for (int i = first; i <= last; ++i)
            for (int j = 1; j <= columns; ++j)
                target[i][j] = cells[static_cast<size_t>(i - first) * columns + static_cast<size_t>(j - 1)];
        loaded[static_cast<size_t>(index)] = true;
    }
    // Only entries with a vegetation-period sum are warned about; a vegetation grid without a
    // block keeps its start-date values with no warning.
    for (int k = FirstGridIndex; k <= LastGridIndex; ++k) {
        const MemoryGrid& entry = table[k];
        if (entry.InternalName.empty() || loaded[static_cast<size_t>(k)]) continue;
        if (entry.ThousandsDigit != 0 && entry.VegGrid) {
            warn("no vegetation-period sum of " + entry.InternalName + " in " + path + ": it starts at 0");
        }
    }
    if (writer) *writer << "vegetation period read from " << path << "[end-entry]";
}
