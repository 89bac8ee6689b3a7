// Lakes on the grid: the water-level/volume table of a lake, its content
// from and to the ponded water of its cells, and the table kernels.

#include "routing/lake.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "framework/diagnostics_writer.h"
#include "framework/file_uses.h"
#include "framework/tracer_info.h"
#include "framework/zonetable.h"
#include "routing/reservoir.h"

// Builds the table levels from the top down: the first 4 m in 0.01 m steps (400 levels), the next
// 10 m in 0.02 m steps (500), any deeper part in 0.05 m steps, then the bottom. A depth of 2.5 m
// gives 250 fine levels plus the bottom, 251 rows; a depth of 20 m gives 400 + 500 + 120 + 1.
std::vector<double> LakeTableLevels(double top, double bottom) {
    std::vector<double> levels;
    const double depth = top - bottom;
    // A count of steps that comes out a hair below a whole number is that
    // number.
    const double eps = 1e-9;
    // Depths under 0.01 m (within the tolerance), as well as NaN, give an empty table, which the
    // caller treats as an error.
    if (!(depth >= 0.01 - eps)) return levels;
    int fine = 0, medium = 0, coarse = 0;
    double rest = 0;
    if (depth >= 4) {
        fine = 400;
        rest = depth - 4;
    } else {
        // At least one fine level, so a depth of 0.00999999999 still gives the top and the bottom.
        fine = std::max(1, static_cast<int>(std::floor(depth / 0.01 + eps)));
    }
    if (rest >= 10) {
        medium = 500;
    } else if (rest > 0) {
        medium = static_cast<int>(std::floor(rest / 0.02 + eps));
    }
    // Ceil makes the coarse levels reach to within 0.05 m of the bottom. A rest of 10.07 gives
    // ceil(1.4) = 2 levels, at top - 14 and top - 14.05, before the bottom at top - 14.07.
    if (rest > 10) coarse = static_cast<int>(std::ceil((rest - 10) / 0.05 - eps));
    levels.reserve(static_cast<size_t>(fine + medium + coarse + 1));
    for (int i = 0; i < fine; ++i) levels.push_back(top - 0.01 * i);
    for (int i = 0; i < medium; ++i) levels.push_back(top - 4 - 0.02 * i);
    for (int i = 0; i < coarse; ++i) levels.push_back(top - 4 - 10 - 0.05 * i);
    levels.push_back(bottom);
    return levels;
}

// Sums, for each cell lower than the level, the water column above it times the cell area. Two 100
// m2 cells at 10 m and 11 m with a level of 11.5 m hold 150 + 50 = 200 m3.
double LakeVolumeBelow(const std::vector<double>& elevations, double cellArea, double level) {
    double v = 0;
    for (double z : elevations)
        if (z < level) v += cellArea * (level - z);
    return v;
}

// Expects X to fall row by row, as both levels and volumes do in the lake table. It takes the
// segment of rows 0 and 1 when x lies at or above X[1], which also extends the line above the top.
// Otherwise it takes the first row j from 2 on with X[j] <= x, or the last segment when there is
// none, extending below the bottom. With X = 10, 9.99, 9.98 and x = 9.985 it picks k = 2.
double LakeInterpolate(const std::vector<double>& X, const std::vector<double>& Y, double x) {
    const int rows = static_cast<int>(X.size());
    if (rows < 2) return rows == 1 ? Y[0] : 0.0;
    int k = 1;
    if (!(x >= X[1]) && rows > 2) {
        k = rows - 1;
        for (int j = 2; j <= rows - 1; ++j) {
            if (X[static_cast<size_t>(j)] <= x) {
                k = j;
                break;
            }
        }
    }
    const size_t a = static_cast<size_t>(k - 1), b = static_cast<size_t>(k);
    // Linear between rows a and b: x = X[a] gives Y[a] and x = X[b] gives Y[b].
    return ((X[a] - x) * Y[b] + (x - X[b]) * Y[a]) / (X[a] - X[b]);
}

// Checks that all cells of the lake share one crest (elevation plus maximum ponding) within 1 cm
// and lie in the outlet's subbasin, and records their bounding box. It then builds the
// level-volume table and writes it to a file. The box set here bounds every later scan of the
// lake's cells.
void SP_class::BuildLakeTable() {
    if (LakeFlag == 0) return;
    LakeCode = Code;
    const LakeGrids& g = Lake;
    const double noData = Geometry.NoData;
    const int rows = Geometry.NRows, cols = Geometry.NCols;
    // Codes outside 0 to LargestCode, or a missing rank table, give rank 0.
    auto rankOf = [&](double code) {
        const long c = std::lround(code);
        return CodeToRank && c >= 0 && c <= LargestCode ? CodeToRank[c] : 0;
    };
    const int outletRank = rankOf(OutletCode);
    FirstRow = rows + 1;
    FirstColumn = cols + 1;
    LastRow = LastColumn = 0;
    bool first = true;
    double reference = 0;
    for (int r = 1; r <= rows; ++r) {
        // Without row extents every column of the row is scanned.
        const int firstColumn = Geometry.RowExtents ? Geometry.RowExtents[r].first : 1;
        const int lastColumn = Geometry.RowExtents ? Geometry.RowExtents[r].last : cols;
        for (int c = firstColumn; c <= lastColumn; ++c) {
            if (g.Subbasins[r][c] == noData || g.LakeCodes[r][c] == noData) continue;
            if (std::lround(g.LakeCodes[r][c]) != LakeCode) continue;
            // Maximum ponding is in mm, hence the division by 1000 to get metres.
            const double crest = g.Elevation[r][c] + g.MaxPonding[r][c] / 1000;
            if (first) {
                reference = crest;
                first = false;
            } else if (std::fabs(crest - reference) > 0.01) {
                if (Writer) {
                    *Writer << "FATAL: \n============== ERROR ====================\n"
                            << "Error in initialization for lake " << LakeCode << "."
                            << "All Cells for a lake must have the same Altitude value for DEM + MAXPOND\n"
                            << "Value at row " << r << ", col " << c << " is " << crest << "\n"
                            << "but first value of dhm for this lake was " << reference << "\n"
                            << "\n\n=======================================\n"
                            << "[end-entry]";
                }
                throw 213;
            }
            // Cells are compared by the rank of their subbasin, not by the code itself.
            if (rankOf(g.Subbasins[r][c]) != outletRank) {
                if (Writer) {
                    *Writer << "FATAL:  error in routing description or LAKE grid:\n"
                            << " Lake " << LakeCode << " must be located completely within subbasin " << OutletCode
                            << "." << "[end-entry]";
                }
                throw 224;
            }
            FirstRow = std::min(FirstRow, r);
            LastRow = std::max(LastRow, r);
            FirstColumn = std::min(FirstColumn, c);
            LastColumn = std::max(LastColumn, c);
        }
    }
    if (first) {
        // No cell: no top, no bottom, no table.
        if (Writer) {
            *Writer << "FATAL:  error in routing description or LAKE grid:\n"
                    << " Lake " << LakeCode << " has no cell with its code in the LAKE grid inside the model area."
                    << "[end-entry]";
        }
        throw 224;
    }
    double top = 0, bottom = 9999;
    std::vector<double> elevations;
    for (int r = FirstRow; r <= LastRow; ++r) {
        for (int c = FirstColumn; c <= LastColumn; ++c) {
            if (g.LakeCodes[r][c] == noData || std::lround(g.LakeCodes[r][c]) != LakeCode) continue;
            top = std::max(top, g.Elevation[r][c] + g.MaxPonding[r][c] / 1000);
            bottom = std::min(bottom, g.Elevation[r][c]);
            elevations.push_back(g.Elevation[r][c]);
        }
    }
    Levels = LakeTableLevels(top, bottom);
    if (Levels.empty()) {
        if (Writer) {
            *Writer << "FATAL: \n============== ERROR ====================\n"
                    << "Error in initialization for lake " << LakeCode << ": the lake is less than 0.01 m deep "
                    << "(DEM + MAXPOND at most " << top << " m, lowest cell " << bottom << " m)"
                    << "\n\n=======================================\n"
                    << "[end-entry]";
        }
        throw 213;
    }
    // The bottom row keeps the volume 0 from the assign, since no cell lies below the lowest
    // elevation.
    TableRows = static_cast<int>(Levels.size());
    const double cellArea = Geometry.CellSize * Geometry.CellSize;
    Volumes.assign(Levels.size(), 0.0);
    for (int i = 0; i + 1 < TableRows; ++i)
        Volumes[static_cast<size_t>(i)] = LakeVolumeBelow(elevations, cellArea, Levels[static_cast<size_t>(i)]);

    char name[64];
    // The lake code is padded to two digits, so lake 3 writes W_V_Table_03.dat.
    std::snprintf(name, sizeof name, "W_V_Table_%02d.dat", LakeCode);
    std::string text = "waterlevel-volume-table lake " + std::to_string(LakeCode) + "\nLevel[m a.s.l.]\tVolume[m^3]\n";
    for (int i = 0; i < TableRows; ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "%g\t%g\n", Levels[static_cast<size_t>(i)], Volumes[static_cast<size_t>(i)]);
        text += line;
    }
    // Put in place whole by a rename, like the water-level tables: runs
    // started in the same folder write the same name.
    fileuses::Claim(name, std::string("the waterlevel-volume table ") + name + " of lake " + std::to_string(LakeCode),
                    225, Writer, this, false, 225);
    if (!fileuses::WriteWhole(name, text)) {
        if (Writer) {
            *Writer << "FATAL: error opening " << name << " for writing the waterlevel-volume-relation to disk."
                    << "[end-entry]";
        }
        throw 225;
    }
}

// Both columns fall from the top, so volume is interpolated to level; volumes outside the table
// extend the end segments linearly.
double SP_class::LevelFromVolume(double volume) {
    if (LakeFlag == 0 || TableRows < 2) return 0.0;
    return LakeInterpolate(Volumes, Levels, volume);
}

double SP_class::VolumeFromLevel(double level) {
    if (LakeFlag == 0 || TableRows < 2) return 0.0;
    return LakeInterpolate(Levels, Volumes, level);
}

// The soil model keeps a tracer in a cell's pond as a concentration when it
// stays behind as water evaporates, and as an amount (concentration times
// the pond's water in mm) otherwise; the lake mixes concentrations.
bool SP_class::TracerHeldAsAmount(int k) const { return Tracers && k >= 1 && k <= TracerCount && !Tracers[k].evaporating; }

// Converts an amount back to a concentration by dividing by the pond depth; an empty pond gives 0.
double SP_class::PondConcentration(int k, double held, double pond) const {
    if (!TracerHeldAsAmount(k)) return held;
    return pond > 0 ? held / pond : 0.0;
}

// The inverse of PondConcentration, for the same pond depth.
double SP_class::PondTracer(int k, double concentration, double pond) const {
    return TracerHeldAsAmount(k) ? concentration * pond : concentration;
}

// Fills buffer[0] with the lake's water volume in m3 and buffer[1..T] with volume-weighted mean
// concentrations, and returns the volume. The buffer needs T + 1 entries, and the cell box must
// already have been set by BuildLakeTable.
double SP_class::GetLakeConcentrations(double* buffer) {
    if (LakeFlag == 0) return 0.0;
    const int T = TracerCount;
    for (int k = 0; k <= T; ++k) buffer[k] = 0;
    const double cellArea = Geometry.CellSize * Geometry.CellSize;
    for (int r = FirstRow; r <= LastRow; ++r) {
        for (int c = FirstColumn; c <= LastColumn; ++c) {
            if (Lake.LakeCodes[r][c] == Geometry.NoData || std::lround(Lake.LakeCodes[r][c]) != LakeCode) continue;
            const double p = Lake.Ponding[r][c];
            // Dry cells, and NaN depths, add neither volume nor tracer.
            if (!(p > 0)) continue;
            const double v = p / 1000 * cellArea;
            buffer[0] += v;
            for (int k = 1; k <= T; ++k)
                if (Lake.TracerStacks[static_cast<size_t>(k)])
                    buffer[k] += v * PondConcentration(k, Lake.TracerStacks[static_cast<size_t>(k)][r][c][0], p);
        }
    }
    // A lake with no water reports concentrations of 0.
    for (int k = 1; k <= T; ++k) buffer[k] = buffer[0] > 0 ? buffer[k] / buffer[0] : 0.0;
    return buffer[0];
}

// Gives every lake cell below the level a pond of (level - elevation) in mm and the lake's
// concentrations from State, and dries the other cells. A level of 101.2 m over a cell at 100.5 m
// gives 700 mm.
double SP_class::WriteLakeLevel(double volume) {
    if (LakeFlag == 0) return 0.0;
    const int T = TracerCount;
    const double level = LevelFromVolume(volume);
    for (int r = FirstRow; r <= LastRow; ++r) {
        for (int c = FirstColumn; c <= LastColumn; ++c) {
            if (Lake.LakeCodes[r][c] == Geometry.NoData || std::lround(Lake.LakeCodes[r][c]) != LakeCode) continue;
            const double z = Lake.Elevation[r][c];
            const bool wet = level > z;
            Lake.Ponding[r][c] = wet ? (level - z) * 1000 : 0.0;
            for (int k = 1; k <= T; ++k)
                if (Lake.TracerStacks[static_cast<size_t>(k)])
                    Lake.TracerStacks[static_cast<size_t>(k)][r][c][0] =
                        wet ? PondTracer(k, State[static_cast<size_t>(k)], Lake.Ponding[r][c]) : 0.0;
        }
    }
    return level;
}

// Sets State from the first wet cell in row-then-column order: that cell's water surface gives the
// volume, and its tracers give the concentrations. If no cell is wet, State stays all 0.
void SP_class::InitLakeFromGrid() {
    if (LakeFlag == 0) return;
    std::fill(State.begin(), State.end(), 0.0);
    for (int r = FirstRow; r <= LastRow; ++r) {
        for (int c = FirstColumn; c <= LastColumn; ++c) {
            if (Lake.LakeCodes[r][c] == Geometry.NoData || std::lround(Lake.LakeCodes[r][c]) != LakeCode) continue;
            const double p = Lake.Ponding[r][c];
            if (!(p > 0)) continue;
            State[0] = VolumeFromLevel(Lake.Elevation[r][c] + p / 1000);
            for (int k = 1; k <= TracerCount; ++k)
                if (Lake.TracerStacks[static_cast<size_t>(k)])
                    State[static_cast<size_t>(k)] = PondConcentration(k, Lake.TracerStacks[static_cast<size_t>(k)][r][c][0], p);
            return;
        }
    }
}
