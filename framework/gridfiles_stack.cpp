/*
 * Reads and writes grid stacks, which hold levels 0 to n for every cell, in one text format and
 * two binary formats of 8-byte or 4-byte values. ReadStack opens the file, and RecogniseStack
 * picks the format from its first bytes and rewinds. ReadStackHeader then fills a 12-slot header,
 * and CheckStackHeader tests it against the model's measures and the file size before anything is
 * allocated. ReadStackValues fills a matrix held by NewStack, which frees it if any step throws;
 * the caller gets it only after a successful close. WriteStack writes the same header and
 * cell-by-cell level order to a staged or temporary file, put in place only when whole.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "framework/end_state_stage.h"
#include "framework/gridfiles.h"
#include "framework/state_checks.h"
#include "framework/file_uses.h"
#include "framework/gridfiles_io.h"
#include "framework/gridtable.h"
#include "framework/modelobject.h"
#include "framework/signals.h"
#include "framework/system_reason.h"
#include "framework/string_helpers.h"

using gridio::Entry;

namespace {

// Value that a binary stack's header holds in slot 5, the nodata slot of the text header's word
// list; it is used only to tell the binary formats apart.
constexpr double BinaryMark = -9999;

enum class StackFormat { Text, Double, Float };

// Sniffs at most 96 bytes, which is 12 doubles. A file starting with "stack" is text. Otherwise
// the mark is looked for in slot 5, at byte 40 for doubles or byte 20 for floats. Anything else
// throws 22.
StackFormat RecogniseStack(modelobject& reader, FILE* file, const std::string& path) {
    unsigned char head[96];
    const size_t got = std::fread(head, 1, sizeof head, file);
    // Both the text scanner and the binary header read start again from byte 0.
    std::rewind(file);
    if (got >= 5 && std::memcmp(head, "stack", 5) == 0) return StackFormat::Text;
    // 48 bytes are 12 floats, the smallest binary header; a shorter file that is not text cannot
    // be a stack.
    if (got < 48) {
        Entry(reader.Writer, "FATAL: error reading from ", path);
        throw 22;
    }
    // A small stack of floats may be shorter than a header of doubles.
    if (got >= 96 && gridio::GetDouble(head + 40) == BinaryMark) return StackFormat::Double;
    // The mark is compared as a float, so it matches the rounded value a float header stores.
    if (gridio::GetFloat(head + 20) == static_cast<float>(BinaryMark)) return StackFormat::Float;
    Entry(reader.Writer, "FATAL: could not recognise file format (ascii, double or double) for stack ", path,
          gridio::UnrecognisedFormatHint(head, got));
    throw 22;
}

// Text headers are 12 word-number pairs in a fixed order, and each word must match exactly. Binary
// headers are 12 values of 8 or 4 bytes each, read straight after the rewind.
void ReadStackHeader(modelobject& reader, StackFormat format, FILE* file, gridio::TextScanner& scanner,
                     const std::string& path, double* header) {
    if (format == StackFormat::Text) {
        static const char* const words[12] = {"stack_ncols", "nrows", "xll", "yll", "cs",      "nodata",
                                              "cnt",         "min",   "max", "sum", "average", "numlevels"};
        std::string word;
        for (int k = 0; k < 12; ++k) {
            // A missing word or number is reported with its 1-based header line. The lone carriage
            // return check runs before this generic message.
            if (!scanner.NextToken(word) || !scanner.NextNumber(&header[k])) {
                gridio::RefuseLoneCarriageReturns(reader, scanner, path);
                Entry(reader.Writer, "FATAL: error reading from ", path, ": header line ", k + 1, " (\"", words[k],
                      "\") holds no finite number", word.empty() ? "" : ": \"" + scanner.LastToken().substr(0, 60) + "\"");
                throw 22;
            }
            if (word != words[k]) {
                Entry(reader.Writer, "FATAL: error reading from ", path, ": header line ", k + 1, " begins with \"",
                      word.substr(0, 60), "\" where \"", words[k], "\" is expected");
                throw 22;
            }
        }
        gridio::RefuseLoneCarriageReturns(reader, scanner, path);
        return;
    }
    const int width = format == StackFormat::Double ? 8 : 4;
    // The buffer is sized for the wider format; floats use only its first 48 bytes.
    unsigned char bytes[12 * 8];
    if (std::fread(bytes, 1, 12 * static_cast<size_t>(width), file) != 12 * static_cast<size_t>(width)) {
        Entry(reader.Writer, "FATAL: error reading from ", path);
        throw 22;
    }
    // Slot k is decoded from byte offset k * width, so slot 11 (numlevels) starts at byte 88 for
    // doubles or 44 for floats.
    for (int k = 0; k < 12; ++k) header[k] = gridio::GetValue(bytes + k * width, width);
}

// A float file stores its header rounded to float, so both values are rounded before comparing; a
// model cell size of 0.1 thus matches the float 0.1 a file holds.
bool SameValue(double model, double file, bool single) {
    return single ? static_cast<float>(model) == static_cast<float>(file) : model == file;
}

// Checks the header before anything is allocated: plausible sizes (22), the
// model's measures (24) and a level count the file can hold (22). Returns the
// number of levels n (the stack holds levels 0 to n).
long CheckStackHeader(modelobject& reader, StackFormat format, gridio::CFile& file, const std::string& path,
                      const double* header) {
    // A column or row count must be finite, at least 1 and below INT_MAX. Levels may be 0, which
    // means one level, but all three must be whole numbers; for example 2.5 levels is refused
    // because header[11] differs from its floor.
    auto absurdCount = [](double v) { return !std::isfinite(v) || std::floor(v) < 1 || v >= INT_MAX; };
    const double levels = std::floor(header[11]);
    if (absurdCount(header[0]) || absurdCount(header[1]) || !(levels >= 0 && levels < INT_MAX) ||
        header[0] != std::floor(header[0]) || header[1] != std::floor(header[1]) || header[11] != levels) {
        Entry(reader.Writer, "FATAL: error reading from ", path, ": impossible stack size of ", header[0],
              " columns, ", header[1], " rows and ", header[11], " levels");
        throw 22;
    }
    const bool single = format == StackFormat::Float;
    const bool matches = std::floor(header[0]) == reader.NCols && std::floor(header[1]) == reader.NRows &&
                         SameValue(reader.XllCorner, header[2], single) &&
                         SameValue(reader.YllCorner, header[3], single) &&
                         SameValue(reader.CellSize, header[4], single) && SameValue(reader.NoData, header[5], single);
    if (!matches) {
        // The model's and the file's six measures, with a flag for each one that differs, are
        // given to MeasuresTable to print side by side.
        const double model[6] = {static_cast<double>(reader.NCols), static_cast<double>(reader.NRows),
                                 reader.XllCorner, reader.YllCorner, reader.CellSize, reader.NoData};
        const bool differs[6] = {std::floor(header[0]) != reader.NCols, std::floor(header[1]) != reader.NRows,
                                 !SameValue(reader.XllCorner, header[2], single),
                                 !SameValue(reader.YllCorner, header[3], single),
                                 !SameValue(reader.CellSize, header[4], single),
                                 !SameValue(reader.NoData, header[5], single)};
        // The name of table entry 1 heads the model's column in the report; without a table that
        // column title is empty.
        const std::string zoneFile = reader.GridTable ? reader.GridTable[1].FileName : std::string();
        Entry(reader.Writer, "FATAL: ", path, " has not the specified grid measures (in ", reader.ModuleName, ")\n",
              gridio::Tail(zoneFile, 35), " ", gridio::Tail(path, 35), "\n",
              gridio::MeasuresTable(model, header, differs), "; a stack's must equal them all");
        // The file is closed before throwing 24. A failed close is reported as 23 instead.
        if (!file.Close()) {
            Entry(reader.Writer, "FATAL: error closing stack ", path);
            throw 23;
        }
        throw 24;
    }
    // n levels mean n + 1 values per cell.
    const long n = static_cast<long>(levels);
    // Every value takes at least 2 bytes of text (a digit and a separator) or
    // its full width in a binary file.
    const unsigned __int128 values = static_cast<unsigned __int128>(reader.NRows) *
                                     static_cast<unsigned __int128>(reader.NCols) *
                                     static_cast<unsigned __int128>(n + 1);
    const long long size = gridio::FileSize(file.get());
    unsigned __int128 needed;
    // Text needs one digit per value plus a separator between values. A 2 by 3 grid with n = 2 has
    // 18 values and needs at least 35 bytes. Binary needs the header plus every value, so the same
    // stack as floats needs (12 + 18) * 4 = 120 bytes.
    if (format == StackFormat::Text) needed = 2 * values - 1;
    else needed = (12 + values) * static_cast<unsigned>(format == StackFormat::Double ? 8 : 4);
    // A negative size means the size could not be found, and it is refused like a file that is too
    // small.
    if (size < 0 || needed > static_cast<unsigned __int128>(size)) {
        Entry(reader.Writer, "FATAL: error reading from ", path, ": ", n, " levels do not fit into a file of ",
              size, " bytes");
        throw 22;
    }
    return n;
}

// Holds the stack while it is filled. The destructor frees whatever Stack still points to, so a
// throw from ReadStackValues or from closing leaks nothing; ReadStack sets Stack to null once it
// hands the matrix over.
struct NewStack {
    modelobject& Owner;
    GridStack Stack = nullptr;
    ~NewStack() {
        if (Stack) Owner.free_matrix3d(Stack, 1, Owner.NRows);
    }
};

// Fills stack[i][j][l] for rows 1..NRows, columns 1..NCols and levels 0..n, with levels varying
// fastest, then columns, then rows. Binary files are read one row of NCols * (n + 1) values at a
// time.
void ReadStackValues(modelobject& reader, StackFormat format, FILE* file, gridio::TextScanner& scanner,
                     const std::string& path, GridStack stack, long n) {
    const long rows = reader.NRows;
    const long cols = reader.NCols;
    if (format == StackFormat::Text) {
        // The whole text first, then its numbers in parallel; the first bad
        // value in file order is the one reported.
        std::string text;
        scanner.TakeRest(text);
        // Value k of the text is placed by k = ((i - 1) * cols + (j - 1)) * depth + l. With cols =
        // 3 and n = 1, depth is 2 and perRow is 6, so k = 7 lands in row 2, column 1, level 1.
        const int64_t depth = n + 1;
        const int64_t perRow = static_cast<int64_t>(cols) * depth;
        const gridio::ParsedNumbers parsed = gridio::ParseNumbers(text, rows * perRow, [&](int64_t k, double value) {
            stack[k / perRow + 1][k % perRow / depth + 1][k % depth] = value;
        });
        if (parsed.LoneCarriageReturn) gridio::RefuseLoneCarriageReturns(reader, path);
        // A bad index below the expected count means a value is bad or missing; an empty bad token
        // means the text ended before that value.
        if (parsed.FirstBad < rows * perRow) {
            const int64_t k = parsed.FirstBad;
            const std::string token(parsed.BadToken.substr(0, 60));
            Entry(reader.Writer, "FATAL: error reading ascii stack ", path, "at row ", static_cast<long>(k / perRow) + 1,
                  ", column ", static_cast<long>(k % perRow / depth) + 1, ", level ", static_cast<long>(k % depth),
                  token.empty() ? ": the file ends before this value" : ": \"" + token + "\" is no finite number");
            throw 22;
        }
        gridio::CheckLayout(reader, text, parsed, rows * perRow, 0, path, "stack", 11);
        return;
    }
    const int width = format == StackFormat::Double ? 8 : 4;
    // Bytes of one cell's levels; a row is cols such cells in a row.
    const size_t cellBytes = static_cast<size_t>(n + 1) * width;
    std::vector<unsigned char> bytes(cellBytes * cols);
    for (long i = 1; i <= rows; ++i) {
        const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
        if (got != bytes.size()) {
            Entry(reader.Writer, format == StackFormat::Double ? "FATAL: error reading double stack "
                                                               : "FATAL: error reading float stack ",
                  path, "at row ", i, ", column ", static_cast<long>(got / cellBytes) + 1);
            throw 22;
        }
        for (long j = 1; j <= cols; ++j) {
            const unsigned char* cell = bytes.data() + (j - 1) * cellBytes;
            for (long l = 0; l <= n; ++l) {
                const double value = gridio::GetValue(cell + l * width, width);
                // Decoded values that are NaN or infinite are refused along with their row, column
                // and level.
                if (!std::isfinite(value)) {
                    Entry(reader.Writer,
                          format == StackFormat::Double ? "FATAL: error reading double stack "
                                                        : "FATAL: error reading float stack ",
                          path, "at row ", i, ", column ", j, ", level ", l, ": the value ", value,
                          " is no finite number");
                    throw 22;
                }
                stack[i][j][l] = value;
            }
        }
    }
}

}  // namespace

// Steps run in a fixed order: open, recognise, read the header, check it, copy it into GridHeader,
// allocate, read values, close, hand over. GridHeader is therefore already replaced if reading the
// values fails. Returns the level count n.
int modelobject::ReadStack(const std::string& fileName, GridStack& stack, bool /*allRows*/) {
    CtrlCIgnored quiet;
    std::string path = fileName;
    PrefixDirectory(InputDirectory, path);
    fileuses::NoteRead(path, "the stack " + fileName + " read by " + ModuleName, Writer);
    gridio::CFile file(std::fopen(path.c_str(), "rb"));
    if (!file.get()) {
        // errno is saved at once because the calls that build the message may change it.
        const int error = errno;
        std::string reason = SystemReason(error);
        // The directory note is added only when a directory was prefixed and it has a stated role.
        // A missing file also gets the note from the state checks.
        if (path != fileName && !InputDirectoryRole.empty()) {
            reason += "; " + ModuleName + " reads " + InputDirectory + " as its " + InputDirectoryRole;
            if (error == ENOENT) reason += statecheck::NoStateNote(path);
        }
        // Drops as many leading characters as SystemReason yields, keeping only what
        // OpenFailureReason adds, so the system reason is not printed twice.
        reason += OpenFailureReason(path, error).substr(SystemReason(error).size());
        Entry(Writer, "FATAL: error opening ", path, reason);
        throw 21;
    }
    Entry(Writer, "reading ", path, " for ", ModuleName, "...");

    const StackFormat format = RecogniseStack(*this, file.get(), path);
    gridio::TextScanner scanner(file.get());
    double header[12] = {};
    ReadStackHeader(*this, format, file.get(), scanner, path, header);
    const long n = CheckStackHeader(*this, format, file, path, header);
    // GridHeader takes all 12 slots from the file, including slots 6 to 10 as the file holds them.
    std::copy(header, header + 12, GridHeader);

    NewStack fresh{*this};
    // Rows and columns start at 1 and levels at 0, matching the indexing in ReadStackValues.
    fresh.Stack = matrix3d(1, NRows, 1, NCols, n, NRows);
    ReadStackValues(*this, format, file.get(), scanner, path, fresh.Stack, n);
    if (!file.Close()) {
        Entry(Writer, "FATAL: error closing stack ", path);
        throw 23;
    }
    // Ownership passes to the caller only here, after every check and the close have succeeded.
    stack = fresh.Stack;
    fresh.Stack = nullptr;
    return static_cast<int>(n);
}

// Writes the header with slots 6 to 10 set to 0 and slot 11 set to numLevels, then every cell's
// numLevels + 1 values. A null stack or null row is written as NoData throughout.
void modelobject::WriteStack(const std::string& fileName, GridStack stack, int numLevels, bool textOutput,
                             bool doublePrecision) {
    std::string path = fileName;
    PrefixDirectory(OutputDirectory, path);
    {
        CtrlCIgnored quiet;
        // A negative level count is refused with code 26 before any file is noted or opened.
        if (numLevels < 0) {
            Entry(Writer, "FATAL: error opening ", path, ": invalid number of levels ", numLevels);
            throw 26;
        }
        fileuses::NoteWrite(path, "the stack " + fileName + " written by " + ModuleName, 17, Writer);
        // While the end state is written, the file goes to a staged name;
        // else to a temporary name, renamed when the stack is whole.
        fileuses::WholeFile whole(path, endstate::WritePath(path));
        gridio::CFile file(whole.Open(textOutput ? "w" : "wb"));
        if (!file.get()) {
            Entry(Writer, "FATAL: error opening ", path, PathReason(path, errno));
            throw 26;
        }
        const double header[12] = {static_cast<double>(NCols), static_cast<double>(NRows), XllCorner, YllCorner,
                                   CellSize, NoData, 0, 0, 0, 0, 0, static_cast<double>(numLevels)};
        // Empty writes are skipped, and a short write goes to WriteError with code 18.
        auto put = [&](const void* data, size_t size) {
            if (size > 0 && std::fwrite(data, 1, size, file.get()) != size) WriteError(path, 18);
        };
        const long depth = static_cast<long>(numLevels) + 1;
        if (textOutput) {
            static const char* const words[12] = {"stack_ncols", "nrows", "xll",    "yll", "cs",      "nodata",
                                                  "cnt",         "min",   "max",    "sum", "average", "numlevels"};
            std::string text;
            for (int k = 0; k < 12; ++k) {
                text += words[k];
                text += '\t';
                gridio::AppendNumber(text, header[k]);
                text += '\n';
            }
            put(text.data(), text.size());
            // Each text row holds NCols * depth values, one per line, with a cell's levels
            // together and cells in column order.
            gridio::FormatRowsInOrder(
                NRows, static_cast<long>(NCols) * depth,
                [&](long i, std::string& rowText) {
                    ShortestRun numbers;
                    for (long j = 1; j <= NCols; ++j) {
                        for (long l = 0; l < depth; ++l) {
                            numbers.Append(rowText, stack && stack[i] ? stack[i][j][l] : NoData);
                            rowText += '\n';
                        }
                    }
                },
                [&](const std::string& rows) { put(rows.data(), rows.size()); });
        } else {
            const int width = doublePrecision ? 8 : 4;
            unsigned char headerBytes[12 * 8];
            for (int k = 0; k < 12; ++k) gridio::PutValue(headerBytes + k * width, header[k], width);
            put(headerBytes, 12 * static_cast<size_t>(width));
            // One row buffer of NCols * depth values is reused for every row.
            std::vector<unsigned char> bytes(static_cast<size_t>(NCols) * depth * width);
            for (long i = 1; i <= NRows; ++i) {
                unsigned char* out = bytes.data();
                for (long j = 1; j <= NCols; ++j) {
                    for (long l = 0; l < depth; ++l, out += width) {
                        gridio::PutValue(out, stack && stack[i] ? stack[i][j][l] : NoData, width);
                    }
                }
                put(bytes.data(), bytes.size());
            }
        }
        // GridHeader is set before the flush and close, so it holds the new header even if they
        // fail.
        std::copy(header, header + 12, GridHeader);
        // What the buffer still holds is written here: a full disk or the
        // file-size limit is a failed write, not a failed close.
        if (std::fflush(file.get()) != 0) WriteError(path, 18);
        if (!file.Close()) {
            Entry(Writer, "FATAL: error closing ", path, LastSystemReason(), " (the incomplete stack is removed)");
            throw 27;
        }
        if (!whole.Finish()) {
            Entry(Writer, "FATAL: error closing ", path, LastSystemReason(),
                  " (the stack could not be put in place from ", whole.Path(), ")");
            throw 27;
        }
        endstate::Written(path);
    }
    // The CtrlCIgnored guard and the file objects end with the block above, before the handler is
    // armed again.
    ArmCtrlCHandler();
}
