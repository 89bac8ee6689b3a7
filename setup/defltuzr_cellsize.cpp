/*
 * Checks the cell-size grids of a variable raster and fills in whichever of width, height and
 * relative area was not given, then builds the coordinate grids from those sizes. CheckCellSizes
 * must run before MakeCoordinateGrids, which sums the widths and heights it left. Both work on
 * 1-based rows and columns and give each cell whose zone-grid value is nodata the nodata value.
 * Bad cells end the run through gridio::Fatal with code 66, a bad model cell size with code 22.
 */
#include "setup/defltuzr_cellsize.h"

#include <cmath>

#include "framework/diagnostics_writer.h"
#include "framework/gridfiles_io.h"
#include "framework/zonetable.h"

namespace {

using gridio::Fatal;

// A given width must be positive: zero and negative widths (nodata included)
// end the run.
void CheckGivenX(double x, int32_t row, int32_t col, const CellSizeGrids& g, DiagnosticsWriter* writer) {
    // Zero gets its own message; the test below, written as !(x > 0), also catches NaN.
    if (x == 0) {
        Fatal(writer, 66, "FATAL: cell size in x direction is zero at row ", row, ", column ", col,
              ",\nread from file ", g.FileX, "\n");
    }
    if (!(x > 0)) {
        Fatal(writer, 66, "FATAL: cell size in x direction is negative or missing (", x, ") at row ", row, ", column ",
              col, ",\nread from file ", g.FileX, "\n");
    }
}

void CheckGivenY(double y, int32_t row, int32_t col, const CellSizeGrids& g, DiagnosticsWriter* writer) {
    if (y == 0) {
        Fatal(writer, 66, "FATAL: cell size in y direction is zero at row ", row, ", column ", col,
              ",\nread from file ", g.FileY);
    }
    if (!(y > 0)) {
        Fatal(writer, 66, "FATAL: cell size in y direction is negative or missing (", y, ") at row ", row, ", column ",
              col, ",\nread from file ", g.FileY);
    }
}

// A given relative area from which a cell size is derived must be positive.
void CheckGivenArea(double r, int32_t row, int32_t col, const CellSizeGrids& g, DiagnosticsWriter* writer) {
    if (!(r > 0)) {
        Fatal(writer, 66, "FATAL: relative cell area is not positive (", r, ") at row ", row, ", column ", col,
              ",\nread from file ", g.FileRelCellArea, "\n");
    }
}

}  // namespace

void RequirePositiveCellSize(double cellSize, DiagnosticsWriter* writer) {
    // Rejects zero, negatives, NaN and infinities: NaN fails the first test, +inf the second.
    if (!(cellSize > 0) || !std::isfinite(cellSize)) {
        Fatal(writer, 22, "FATAL: the cell size of the model grid must be a positive number, not ", cellSize);
    }
}

void CheckCellSizes(double** zoneGrid, int32_t rows, int32_t cols, double cellSize, double nodata,
                    const CellSizeGrids& g, DiagnosticsWriter* writer) {
    RequirePositiveCellSize(cellSize, writer);
    if (writer)
        *writer << "Checking cell sizes for variable Cells..."
                << "[end-entry]";
    // The mean cell area, by which a relative area is defined. With cellSize 100, a width of 100
    // and a height of 50 give 5000 / 10000 = 0.5.
    const double cs2 = cellSize * cellSize;

    // Runs once; kept serial so that the first offending cell in row and
    // column order is the one reported.
    for (int32_t i = 1; i <= rows; ++i) {
        double* X = g.CellSizeX[i];
        double* Y = g.CellSizeY[i];
        double* R = g.RelCellArea[i];
        for (int32_t j = 1; j <= cols; ++j) {
            if (zoneGrid[i][j] == nodata) {
                X[j] = Y[j] = R[j] = nodata;
                continue;
            }
            // Each cell is completed from the grids given. Any two of the three determine the
            // third, a single width or height is paired with cellSize, and none at all means R =
            // 1.
            if (g.GivenX) {
                CheckGivenX(X[j], i, j, g, writer);
                if (g.GivenY) {
                    CheckGivenY(Y[j], i, j, g, writer);
                    const double derived = X[j] * Y[j] / cs2;
                    if (!g.GivenRelCellArea) {
                        R[j] = derived;
                    } else if (!(std::fabs(R[j] - derived) <= RelCellAreaTolerance)) {
                        Fatal(writer, 66, "FATAL: Cell size Y (", Y[j], ", from ", g.FileY, ") times\ncell size X (",
                              X[j], ", from ", g.FileX, ") \ndivided by the mean cell area is ", derived,
                              " and differs from \nthe relative grid cell size ", R[j], " (from ", g.FileRelCellArea,
                              ") by more than 0.001%%\n");
                    }
                } else if (g.GivenRelCellArea) {
                    CheckGivenArea(R[j], i, j, g, writer);
                    // With cellSize 100, R = 0.5 and X = 50 give Y = 0.5 * 10000 / 50 = 100.
                    Y[j] = R[j] * cs2 / X[j];
                } else {
                    Y[j] = cellSize;
                    R[j] = X[j] * Y[j] / cs2;
                }
            } else if (g.GivenY) {
                CheckGivenY(Y[j], i, j, g, writer);
                if (g.GivenRelCellArea) {
                    CheckGivenArea(R[j], i, j, g, writer);
                    X[j] = R[j] * cs2 / Y[j];
                } else {
                    X[j] = cellSize;
                    R[j] = X[j] * Y[j] / cs2;
                }
            } else {
                if (g.GivenRelCellArea) {
                    CheckGivenArea(R[j], i, j, g, writer);
                } else {
                    R[j] = 1;
                }
                // Square cells of the given relative area: R = 0.25 with cellSize 100 gives X = Y
                // = 50.
                X[j] = std::sqrt(cs2 * R[j]);
                Y[j] = X[j];
            }
        }
    }
}

void MakeCoordinateGrids(double** zoneGrid, int32_t rows, int32_t cols, double xllCorner, double yllCorner,
                         double cellSize, double nodata, const RowExtent* rowExtents, double** cellSizeX,
                         double** cellSizeY, double** coordX, double** coordY) {
    // Regular raster.
    for (int32_t i = 1; i <= rows; ++i) {
        // Row 1 is the top row. Row `rows` lies at yllCorner and each row above it lies one
        // cellSize higher, so each cell gets the coordinates of its lower-left corner.
        const double y = yllCorner + (rows - i) * cellSize;
        for (int32_t j = 1; j <= cols; ++j) {
            coordX[i][j] = xllCorner + (j - 1) * cellSize;
            coordY[i][j] = y;
        }
    }

    // Variable cells: sums of the widths to the left and of the heights below.
    if (cellSizeX && cellSizeY && rows > 0) {
        // A width or height that is not above nodata, which includes every cell outside the basin
        // after CheckCellSizes, counts as the regular cellSize.
        auto width = [&](int32_t i, int32_t j) { return cellSizeX[i][j] > nodata ? cellSizeX[i][j] : cellSize; };
        auto height = [&](int32_t i, int32_t j) { return cellSizeY[i][j] > nodata ? cellSizeY[i][j] : cellSize; };
        // An empty last row (first valid column 0) keeps the regular values.
        const int32_t first = rowExtents[rows].first;
        // In the bottom row the sums start at its first valid column, from that column's regular
        // x. Every other row starts at column 1 from xllCorner.
        if (first >= 1) {
            for (int32_t j = first; j < cols; ++j) coordX[rows][j + 1] = coordX[rows][j] + width(rows, j);
        }
        for (int32_t i = rows - 1; i >= 1; --i) {
            coordX[i][1] = xllCorner;
            for (int32_t j = 1; j < cols; ++j) coordX[i][j + 1] = coordX[i][j] + width(i, j);
            // A row's y is the y of the row below plus the height of the cell below it, so y grows
            // upward from the bottom row's yllCorner.
            for (int32_t j = 1; j <= cols; ++j) coordY[i][j] = coordY[i + 1][j] + height(i + 1, j);
        }
    }

    // Masking comes last because the sums above read neighbouring coordinates, which must not be
    // nodata yet.
    for (int32_t i = 1; i <= rows; ++i) {
        for (int32_t j = 1; j <= cols; ++j) {
            if (zoneGrid[i][j] == nodata) coordX[i][j] = coordY[i][j] = nodata;
        }
    }
}
