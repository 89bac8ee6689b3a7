/*
 * Ends the run when a glacier grid gives a share to a cell while the snow model is off. Each of
 * the two glacier grid names found in the table is scanned. The first cell that is valid in that
 * grid and in the zone grid, and whose share is above 0, is reported and thrown as code 17.
 */
#include "framework/glacier_share.h"

#include <string>

#include "framework/diagnostics_writer.h"
#include "framework/gridtable.h"

void RefuseGlacierWithoutSnow(const MemoryGrid* table, int snowMethod, int rows, int cols, double noData,
                              DiagnosticsWriter* writer) {
    if (snowMethod != 0 || !table) return;
    double** zones = table[1].Data;
    if (!zones) return;
    for (const char* name : {"GlacierizedCells", "ice_firn"}) {
        const int index = FindGridEntry(table, name, true);
        // An index of 0 or less skips the name.
        if (index <= 0) continue;
        double** share = table[index].Data;
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= cols; ++c) {
                if (zones[r][c] == noData || share[r][c] == noData || !(GlacierShareOf(share, r, c) > 0)) continue;
                if (writer) {
                    *writer << "FATAL: the grid \"" << name << "\" (file \"" << table[index].FileName
                            << "\") puts a glacier on the cell of row " << r << ", column " << c << " (value "
                            << share[r][c] << "), but [snow_model] is off: only the snow model melts a glacier "
                            << "and carries its water on, so the rain on the glacier's share would be lost. Switch "
                            << "[snow_model] on, or take \"" << name << "\" out of the grid list or give it no "
                            << "glacier cell" << "[end-entry]";
                }
                // Thrown even without a writer.
                throw 17;
            }
        }
    }
}
