#pragma once
// The glacier-covered share of a cell, within 0 to 1; nodata, negative values
// and a missing grid count as no glacier.

#include <algorithm>

inline double GlacierShareOf(double** glacierFraction, int row, int col) {
    if (!glacierFraction) return 0;
    const double g = glacierFraction[row][col];
    if (!(g > 0)) return 0;
    return std::min(g, 1.0);
}

struct MemoryGrid;
class DiagnosticsWriter;

// Refuses glacier cells while the snow model, which alone melts a glacier and
// carries its water on, is off (`snowMethod` 0): the other sub-models leave a
// glacier's share to it, so the rain on that share would be lost. The grids
// "GlacierizedCells" and "ice_firn" may stand in the grid list without a
// glacier cell. A glacier cell of the zone grid (entry 1) ends the run with
// code 17, naming the grid, its file and the cell.
void RefuseGlacierWithoutSnow(const MemoryGrid* table, int snowMethod, int rows, int cols, double noData,
                              DiagnosticsWriter* writer);
