/*
 * Writes a model grid as text or as binary values of 4 or 8 bytes, each through a staged or
 * temporary file that is put in place only once it is whole. WriteGrid and WriteGridMasked differ
 * only in masking, which sets cells outside each row's valid range to NoData in the caller's own
 * grid before they are written. Binary files get cell statistics in header slots 6 to 11, gathered
 * while the rows are written and patched in by seeking back. Both formats leave the written header
 * in GridHeader.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "framework/end_state_stage.h"
#include "framework/gridfiles.h"
#include "framework/file_uses.h"
#include "framework/gridfiles_io.h"
#include "framework/modelobject.h"
#include "framework/signals.h"
#include "framework/system_reason.h"
#include "framework/string_helpers.h"

using gridio::Entry;

namespace {

void WriteBytes(modelobject& writer, FILE* file, const void* data, size_t size, const std::string& path) {
    if (size > 0 && std::fwrite(data, 1, size, file) != size) writer.WriteError(path, 18);
}

// Sets the columns of a row outside its valid range to nodata.
void MaskRow(const modelobject& writer, double* row, long first, long last) {
    for (long j = 1; j <= writer.NCols; ++j) {
        // last < 1 marks a row without valid cells, so every column is set. With first = 3, last =
        // 5 and 6 columns, columns 1, 2 and 6 become NoData.
        if (last < 1 || j < first || j > last) row[j] = writer.NoData;
    }
}

// A text grid gets a six-line header and no statistics, so slots 6 to 11 of GridHeader end up
// zero.
void WriteTextGrid(modelobject& writer, FILE* file, double** grid, bool masked, const std::string& path) {
    std::string text = "ncols\t" + std::to_string(writer.NCols) + "\nnrows\t" + std::to_string(writer.NRows) +
                       "\nxllcorner\t";
    gridio::AppendNumber(text, writer.XllCorner);
    text += "\nyllcorner\t";
    gridio::AppendNumber(text, writer.YllCorner);
    text += "\ncellsize\t";
    gridio::AppendNumber(text, writer.CellSize);
    text += "\nnodata_value\t";
    gridio::AppendNumber(text, writer.NoData);
    text += "\n";
    WriteBytes(writer, file, text.data(), text.size(), path);
    gridio::FormatRowsInOrder(
        writer.NRows, writer.NCols,
        [&](long i, std::string& line) {
            // A null grid writes NoData for every cell of every row.
            double* row = grid ? grid[i] : nullptr;
            // Masking changes the caller's grid, not only the file.
            if (row && masked) {
                long first, last;
                gridio::RowRange(writer, i, &first, &last);
                MaskRow(writer, row, first, last);
            }
            ShortestRun numbers;
            for (long j = 1; j <= writer.NCols; ++j) {
                if (j > 1) line += '\t';
                numbers.Append(line, row ? row[j] : writer.NoData);
            }
            line += '\n';
        },
        [&](const std::string& rows) { WriteBytes(writer, file, rows.data(), rows.size(), path); });
    // The six unlisted slots are zero-initialised.
    const double header[12] = {static_cast<double>(writer.NCols), static_cast<double>(writer.NRows),
                               writer.XllCorner, writer.YllCorner, writer.CellSize, writer.NoData};
    std::copy(header, header + 12, writer.GridHeader);
}

// The header goes out first with zeros in slots 6 to 11. Each row's valid cells then feed the cell
// statistics, weighted by RelCellArea, and the slots are rewritten once all rows are written.
void WriteBinaryGrid(modelobject& writer, FILE* file, double** grid, bool masked, int width,
                     const std::string& path) {
    double header[12] = {static_cast<double>(writer.NCols), static_cast<double>(writer.NRows),
                         writer.XllCorner, writer.YllCorner, writer.CellSize, writer.NoData};
    unsigned char headerBytes[12 * 8];
    for (int k = 0; k < 12; ++k) gridio::PutValue(headerBytes + k * width, header[k], width);
    WriteBytes(writer, file, headerBytes, 12 * width, path);

    // Statistics are reset so they cover only this grid's cells.
    writer.ResetCellStatistics(writer.NoData);
    std::vector<unsigned char> bytes(static_cast<size_t>(writer.NCols) * width);
    for (long i = 1; i <= writer.NRows; ++i) {
        double* row = grid ? grid[i] : nullptr;
        // first = 1 and last = 0 make an empty range, so a null row adds no statistics and counts
        // as empty.
        long first = 1, last = 0;
        if (row) {
            gridio::RowRange(writer, i, &first, &last);
            if (masked) MaskRow(writer, row, first, last);
            double* const* areas = writer.RelCellArea;
            for (long j = first; j <= last; ++j) {
                // Each cell counts with weight 1 when there is no area table or no area row for
                // it.
                const double weight = areas && areas[i] ? areas[i][j] : 1.0;
                writer.AddCellStatistics(row[j], weight);
            }
        }
        // A row without valid cells is written as nodata; the caller's grid
        // keeps its values.
        const bool empty = !row || last < 1;
        for (long j = 1; j <= writer.NCols; ++j) {
            gridio::PutValue(bytes.data() + (j - 1) * width, empty ? writer.NoData : row[j], width);
        }
        WriteBytes(writer, file, bytes.data(), bytes.size(), path);
    }

    // Slots 6 to 11 are taken from the statistics gathered over all rows.
    writer.GetCellStatistics(&header[6], &header[7], &header[8], &header[9], &header[10], &header[11]);
    for (int k = 6; k < 12; ++k) gridio::PutValue(headerBytes + k * width, header[k], width);
    // Byte 6 * width is where slot 6 starts, for example byte 24 for floats or 48 for doubles.
    if (std::fseek(file, 6L * width, SEEK_SET) != 0) writer.WriteError(path, 18);
    WriteBytes(writer, file, headerBytes + 6 * width, 6 * static_cast<size_t>(width), path);
    std::copy(header, header + 12, writer.GridHeader);
}

void WriteGridFile(modelobject& writer, const std::string& fileName, double** grid, bool textOutput,
                   bool doublePrecision, bool masked) {
    std::string path = fileName;
    PrefixDirectory(writer.OutputDirectory, path);
    {
        CtrlCIgnored quiet;
        fileuses::NoteWrite(path, "the grid " + fileName + " written by " + writer.ModuleName, 17, writer.Writer);
        // While the end state is written, the file goes to a staged name;
        // else to a temporary name, renamed when the grid is whole.
        fileuses::WholeFile whole(path, endstate::WritePath(path));
        gridio::CFile file(whole.Open(textOutput ? "w" : "wb"));
        if (!file.get()) {
            // errno is saved before building the message can change it.
            const int error = errno;
            Entry(writer.Writer, "FATAL: error creating ", path,
                  textOutput ? " for writing in text mode." : " for writing in binary mode.", PathReason(path, error));
            throw 26;
        }
        if (textOutput) {
            WriteTextGrid(writer, file.get(), grid, masked, path);
        } else {
            WriteBinaryGrid(writer, file.get(), grid, masked, doublePrecision ? 8 : 4, path);
        }
        // What the buffer still holds is written here: a full disk or the
        // file-size limit is a failed write, not a failed close.
        if (std::fflush(file.get()) != 0) writer.WriteError(path, 18);
        if (!file.Close()) {
            Entry(writer.Writer, "FATAL: error closing ", path, LastSystemReason(),
                  " (the incomplete grid is removed)");
            throw 27;
        }
        if (!whole.Finish()) {
            Entry(writer.Writer, "FATAL: error closing ", path, LastSystemReason(),
                  " (the grid could not be put in place from ", whole.Path(), ")");
            throw 27;
        }
        endstate::Written(path);
    }
    ArmCtrlCHandler();
}

}  // namespace

void modelobject::WriteGrid(const std::string& fileName, double** grid, bool textOutput, bool doublePrecision) {
    WriteGridFile(*this, fileName, grid, textOutput, doublePrecision, false);
}

void modelobject::WriteGridMasked(const std::string& fileName, double** grid, bool textOutput,
                                  bool doublePrecision) {
    WriteGridFile(*this, fileName, grid, textOutput, doublePrecision, true);
}
