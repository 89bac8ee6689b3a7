/*
 * Reads one grid file into a model matrix. It opens the file with retries, tells text, double,
 * float or GIF apart from the first bytes, reads the header, checks it against the model's
 * measures, then reads the cells and maps the file's nodata to the model's. The order matters:
 * RecogniseFormat rewinds the file, so the header and cell readers, which share the one FILE
 * through the scanner or fread, start at byte 0. Every failure writes a FATAL entry and throws an
 * int: 21 when opening fails, 22 for a read or format fault, 23 when closing fails, and 24 for
 * measures that do not match. A matrix allocated here is freed by the NewMatrix guard on any
 * throw.
 */
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "framework/gridfiles.h"
#include "framework/state_checks.h"
#include "framework/file_uses.h"
#include "framework/gridfiles_io.h"
#include "framework/gridtable.h"
#include "framework/modelobject.h"
#include "framework/signals.h"
#include "framework/system_reason.h"

using gridio::Entry;

namespace {

// Six attempts in all: the first, then five retries with 200 ms between them, so a missing file is
// given up after about one second of waiting.
constexpr int OpenRetries = 5;
constexpr int RetryDelayMs = 200;
// A binary header is recognised by this value in its sixth slot (byte 40 of doubles, byte 20 of
// floats), the slot that becomes header[5] and is compared with the model's nodata.
constexpr double BinaryMark = -9999;

enum class GridFormat { Text, Double, Float, Gif };

// A file that is still being written elsewhere may appear within a second.
// The retries end nothing, so they are no FATAL entries: a missing file
// gives one FATAL line, with the system's reason.
FILE* OpenWithRetries(modelobject& reader, const std::string& path, const std::string& fileName) {
    // Holds errno of the latest failed fopen, for the FATAL text after the loop.
    int error = 0;
    for (int retriesLeft = OpenRetries;; --retriesLeft) {
        FILE* file = std::fopen(path.c_str(), "rb");
        if (file) return file;
        error = errno;
        // Tested before sleeping, so the last failure does not wait another 200 ms.
        if (retriesLeft == 0) break;
        Entry(reader.Writer, "INFO: error opening ", path, ". Will try again in ", RetryDelayMs,
              " ms... (retriesleft = ", retriesLeft, ")");
        std::this_thread::sleep_for(std::chrono::milliseconds(RetryDelayMs));
    }
    // A sub-model takes a relative name from its state folder.
    std::string folder;
    // Only when PrefixDirectory changed the name and the reader has a role for its input folder; a
    // missing file (ENOENT) also gets the state-folder note.
    if (path != fileName && !reader.InputDirectoryRole.empty()) {
        folder = "; " + reader.ModuleName + " reads " + reader.InputDirectory + " as its " +
                 reader.InputDirectoryRole;
        if (error == ENOENT) folder += statecheck::NoStateNote(path);
    }
    // The substr drops as many leading characters as SystemReason(error) has, so only what
    // OpenFailureReason adds after that is appended to the strerror text.
    Entry(reader.Writer, "FATAL: still error opening ", path, " - no retry.\n", std::strerror(error), folder,
          OpenFailureReason(path, error).substr(SystemReason(error).size()));
    throw 21;
}

// A file that begins like a text grid with another first word ("NCOLS",
// "nrows" first): what a text grid's header must look like.
std::string TextHeaderHint(const unsigned char* head, size_t got) {
    // A stack file begins with "stack" and gets no header hint.
    if (got >= 5 && std::memcmp(head, "stack", 5) == 0) return std::string();
    size_t length = 0;
    while (length < got && length < 40 && std::isalpha(head[length])) ++length;
    std::string word(reinterpret_cast<const char*>(head), length);
    std::string lower = word;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const char* const keys[] = {"ncols", "nrows", "xllcorner", "xllcenter", "yllcorner", "yllcenter",
                                       "cellsize", "nodata_value", "nodata"};
    bool known = false;
    // A hint only for a known header word in any case, so "NROWS" (lowered to "nrows") gets one
    // and an unrelated word gets none.
    for (const char* key : keys) known = known || lower == key;
    if (!known) return std::string();
    return "\nthe file begins with \"" + word +
           "\": a text grid begins with \"ncols\" in lower case, and its header lines follow in the order ncols, "
           "nrows, xllcorner, yllcorner, cellsize, nodata_value";
}

}  // namespace

std::string gridio::UnrecognisedFormatHint(const unsigned char* head, size_t got) {
    // Editors that save "UTF-8 with BOM" or UTF-16 put these bytes first.
    struct Mark {
        const char* Bytes;
        size_t Length;
        const char* Name;
    };
    // Checked before the header word, since a byte-order mark in front of "ncols" would otherwise
    // leave only the header-word test.
    static const Mark marks[] = {{"\xEF\xBB\xBF", 3, "UTF-8"}, {"\xFF\xFE", 2, "UTF-16"}, {"\xFE\xFF", 2, "UTF-16"}};
    for (const Mark& mark : marks) {
        if (got < mark.Length || std::memcmp(head, mark.Bytes, mark.Length) != 0) continue;
        return std::string("\nthe file begins with a byte-order mark of ") + mark.Name +
               " (an editor's \"Unicode\" or \"UTF-8 with BOM\"): a text grid or stack begins with its first "
               "header word; save it as plain text (ASCII, or UTF-8 without BOM)";
    }
    return TextHeaderHint(head, got);
}

namespace {

// Tells the format from the first bytes; a file too short for a header is
// not of that format.
GridFormat RecogniseFormat(modelobject& reader, FILE* file, const std::string& path) {
    // 96 bytes hold the twelve doubles of a double header, the longest header tested.
    unsigned char head[96];
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::rewind(file);
    // Only lower-case "ncol" means text, so "NCOLS" falls through to the hint. The double test
    // needs all 96 bytes and runs before the float test, which needs only 24 and reads bytes
    // 20..23 of any file.
    if (got >= 4 && std::memcmp(head, "ncol", 4) == 0) return GridFormat::Text;
    if (got >= 96 && gridio::GetDouble(head + 40) == BinaryMark) return GridFormat::Double;
    if (got >= 24 && gridio::GetFloat(head + 20) == static_cast<float>(BinaryMark)) return GridFormat::Float;
    if (got >= 4 && std::memcmp(head, "GIF8", 4) == 0) return GridFormat::Gif;
    Entry(reader.Writer, "FATAL: could not recognise file format (neither ascii, nor single, double, or GIF) for ",
          path, gridio::UnrecognisedFormatHint(head, got));
    throw 22;
}

// Text fills header[0..5], binary files all twelve slots; GIF copies the model's own six measures,
// so the measures check then compares the model with itself.
void ReadHeader(modelobject& reader, GridFormat format, FILE* file, gridio::TextScanner& scanner,
                const std::string& path, double* header) {
    switch (format) {
    case GridFormat::Text: {
        std::string fault;
        int item = 0;
        if (!gridio::ReadTextGridHeader(scanner, header, &fault, &item)) {
            // Lone carriage returns are refused before the header fault, so a file with such line
            // ends reports that cause rather than a header item.
            gridio::RefuseLoneCarriageReturns(reader, scanner, path);
            Entry(reader.Writer, "FATAL: error reading ascii value #", item, " from ", path, ": ", fault);
            throw 22;
        }
        gridio::RefuseLoneCarriageReturns(reader, scanner, path);
        break;
    }
    case GridFormat::Double: {
        unsigned char bytes[96];
        if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes) {
            Entry(reader.Writer, "FATAL: error reading double value from the header of ", path);
            throw 22;
        }
        for (int k = 0; k < 12; ++k) header[k] = gridio::GetDouble(bytes + 8 * k);
        break;
    }
    case GridFormat::Float:
        // Read one float at a time so the message can name the 1-based value that was short.
        for (int k = 1; k <= 12; ++k) {
            unsigned char bytes[4];
            if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes) {
                Entry(reader.Writer, "FATAL: error reading double value #", k, " from the header of ", path);
                throw 22;
            }
            header[k - 1] = gridio::GetFloat(bytes);
        }
        break;
    case GridFormat::Gif:
        header[0] = reader.NCols;
        header[1] = reader.NRows;
        header[2] = reader.XllCorner;
        header[3] = reader.YllCorner;
        header[4] = reader.CellSize;
        header[5] = reader.NoData;
        break;
    }
}

// Absurd: not finite, below 1 after flooring (0.5 floors to 0), or INT_MAX and above; 1.5 passes,
// floored to 1.
bool AbsurdCount(double value) { return !std::isfinite(value) || std::floor(value) < 1 || value >= INT_MAX; }

// The lower-left corner of a file (already floored) against the model's. A
// single-precision file also matches the model's corner as a float, so that
// every grid the model writes reads back.
bool CornerMatches(double model, double fileFloor, bool single) {
    // Example: model 100.7 against a file corner 100.2 (floored to 100) matches. For a
    // single-precision file, a model corner of 16777217 is stored as the float 16777216, and that
    // float cast of the model matches.
    if (std::floor(model) == fileFloor) return true;
    return single && std::floor(static_cast<double>(static_cast<float>(model))) == fileFloor;
}

void CheckMeasures(modelobject& reader, GridFormat format, gridio::CFile& file, const std::string& path,
                   double* header) {
    // Sizes are checked first, so the later comparisons and the FATAL table never see NaN or
    // overflowing counts.
    if (AbsurdCount(header[0]) || AbsurdCount(header[1])) {
        Entry(reader.Writer, "FATAL: error reading ", path, ": impossible grid size of ", header[0],
              " columns and ", header[1], " rows");
        throw 22;
    }
    const bool single = format == GridFormat::Float;
    // Floored in place, so GridHeader keeps the floored corners.
    header[2] = std::floor(header[2]);
    header[3] = std::floor(header[3]);
    // Single files compare as floats: model 0.1 matches a stored 0.1f although 0.1 differs from
    // double(0.1f).
    const bool cellSizeMatches = single ? static_cast<float>(reader.CellSize) == static_cast<float>(header[4])
                                        : reader.CellSize == header[4];
    const bool matches = std::floor(header[0]) == reader.NCols && std::floor(header[1]) == reader.NRows &&
                         CornerMatches(reader.XllCorner, header[2], single) &&
                         CornerMatches(reader.YllCorner, header[3], single) && cellSizeMatches &&
                         header[5] <= reader.NoData;
    if (matches) return;
    const double model[6] = {static_cast<double>(reader.NCols), static_cast<double>(reader.NRows), reader.XllCorner,
                             reader.YllCorner, reader.CellSize, reader.NoData};
    const bool differs[6] = {std::floor(header[0]) != reader.NCols, std::floor(header[1]) != reader.NRows,
                             !CornerMatches(reader.XllCorner, header[2], single),
                             !CornerMatches(reader.YllCorner, header[3], single), !cellSizeMatches,
                             !(header[5] <= reader.NoData)};
    // Entry 1 of the grid table is the zone grid; without a table its name is empty.
    const std::string zoneFile = reader.GridTable ? reader.GridTable[1].FileName : std::string();
    Entry(reader.Writer, "FATAL: ", path, " has not the specified grid measures (in ", reader.ModuleName, ")!\n",
          gridio::Tail(zoneFile, 35), " ", gridio::Tail(path, 35), "\n",
          gridio::MeasuresTable(model, header, differs), "; a grid's nodata value may lie below the model's");
    // Closed before throwing 24, so a failed close is reported as 23 instead.
    if (!file.Close()) {
        Entry(reader.Writer, "FATAL: error closing grid ", path);
        throw 23;
    }
    throw 24;
}

// Frees a matrix this reader allocated unless the read succeeded.
struct NewMatrix {
    // Freed with the model's current NRows and NCols, the sizes ReadGrid allocates with.
    modelobject& Owner;
    double** Grid = nullptr;
    ~NewMatrix() {
        if (Grid) Owner.free_matrix(Grid, 1, Owner.NRows, 1, Owner.NCols);
    }
};

// The header of a text grid takes six lines: line k of the text after it is
// line k + 5 of the file.
constexpr long TextGridHeaderLines = 5;

}  // namespace

namespace gridio {
void CheckLayout(modelobject& reader, std::string_view text, const ParsedNumbers& parsed, int64_t count,
                 int64_t perRow, const std::string& path, const char* kind, long headerLines) {
    long line = 0;
    int64_t leftOver = 0;
    const std::string fault = CheckValueLayout(text, parsed, count, perRow, &line, &leftOver);
    if (!fault.empty()) {
        Entry(reader.Writer, "FATAL: error reading ascii ", kind, " ", path, ": line ", line + headerLines, " ", fault);
        throw 22;
    }
    // Values after the last row are not read, with a warning naming the line they start on.
    if (leftOver > 0) {
        Entry(reader.Writer, "WARNING: ", path, ": ", leftOver, " value(s) after the last row (from line ",
              line + headerLines, ") are not read");
    }
}
}  // namespace gridio

namespace {

using gridio::CheckLayout;

// Rows of grid that are null are read but not stored; the text and binary cell values are checked
// the same way whether stored or not.
void ReadRows(modelobject& reader, GridFormat format, FILE* file, gridio::TextScanner& scanner,
              const std::string& path, double** grid) {
    const long rows = reader.NRows;
    const long cols = reader.NCols;
    if (format == GridFormat::Text) {
        // The whole text first, then its numbers in parallel; the first bad
        // cell in file order is the one reported.
        std::string text;
        scanner.TakeRest(text);
        const int64_t cells = static_cast<int64_t>(rows) * cols;
        const gridio::ParsedNumbers parsed = gridio::ParseNumbers(text, cells, [&](int64_t k, double value) {
            // Cell k goes to row k / cols + 1 and column k % cols + 1; with 4 columns, k = 9 lands
            // in row 3, column 2.
            const long i = static_cast<long>(k / cols) + 1;
            if (grid[i]) grid[i][k % cols + 1] = value;
        });
        // Checked before the bad-cell fault, so CR-only line ends are named as the cause.
        if (parsed.LoneCarriageReturn) gridio::RefuseLoneCarriageReturns(reader, path);
        // FirstBad equals cells when every cell was read.
        if (parsed.FirstBad < cells) {
            // The token is cut to 60 characters; an empty token means the text ended before this
            // cell.
            const std::string token(parsed.BadToken.substr(0, 60));
            Entry(reader.Writer, "FATAL: error reading ascii grid ", path, " in ASCII-Format in row ",
                  static_cast<long>(parsed.FirstBad / cols) + 1, ", col ", static_cast<long>(parsed.FirstBad % cols) + 1,
                  token.empty() ? ": the file ends before this cell" : ": \"" + token + "\" is no finite number");
            throw 22;
        }
        CheckLayout(reader, text, parsed, cells, cols, path, "grid", TextGridHeaderLines);
        return;
    }
    if (format == GridFormat::Gif) {
        ReadGifGridHook(reader, path, grid);
        return;
    }
    const int width = format == GridFormat::Double ? 8 : 4;
    // One row's bytes, reused for every row; binary files are read row by row straight from the
    // file.
    std::vector<unsigned char> bytes(static_cast<size_t>(cols) * width);
    for (long i = 1; i <= rows; ++i) {
        if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
            Entry(reader.Writer, "FATAL: error reading double grid ", path);
            throw 22;
        }
        for (long j = 1; j <= cols; ++j) {
            const double value = gridio::GetValue(bytes.data() + (j - 1) * width, width);
            // A NaN or infinity in a binary file ends the read, naming its 1-based row and column.
            if (!std::isfinite(value)) {
                Entry(reader.Writer, "FATAL: error reading double grid ", path, ": the value ", value, " in row ", i,
                      ", col ", j, " is no finite number");
                throw 22;
            }
            if (grid[i]) grid[i][j] = value;
        }
    }
}

}  // namespace

// With allocate set, a fresh matrix filled with NoData is read into; otherwise grid must already
// point to a matrix. The caller's grid is replaced only after the whole read succeeded.
void modelobject::ReadGrid(const std::string& fileName, double**& grid, int fillMode, bool allocate, bool verbose,
                           double fillValue, bool fillFromNeighbours, bool /*directRead*/, int /*unused*/,
                           bool /*haloRows*/) {
    CtrlCIgnored quiet;
    std::string path = fileName;
    // path is the prefixed name; fileName stays as given, for the sub-model note in
    // OpenWithRetries.
    PrefixDirectory(InputDirectory, path);
    fileuses::NoteRead(path, "the grid " + fileName + " read by " + ModuleName, Writer);

    gridio::CFile file(OpenWithRetries(*this, path, fileName));
    const GridFormat format = RecogniseFormat(*this, file.get(), path);
    if (verbose) Entry(Writer, "reading ", path, " for ", ModuleName, "...");

    gridio::TextScanner scanner(file.get());
    double header[12] = {};
    ReadHeader(*this, format, file.get(), scanner, path, header);
    CheckMeasures(*this, format, file, path, header);
    // All twelve slots are copied; text and GIF headers leave slots 6..11 at zero.
    std::copy(header, header + 12, GridHeader);

    NewMatrix fresh{*this};
    double** target = grid;
    if (allocate) {
        fresh.Grid = matrix(1, NRows, 1, NCols, NRows);
        // Prefilled with NoData, so a cell the reader does not write stays nodata.
        for (long i = 1; i <= NRows; ++i) std::fill(fresh.Grid[i] + 1, fresh.Grid[i] + NCols + 1, NoData);
        target = fresh.Grid;
    } else if (!target) {
        Entry(Writer, "FATAL: error reading grid ", path, " no memory allocated (pointer given to function is NULL)");
        throw 22;
    }

    // One process reads every row itself, whatever the direct-read flag says.
    ReadRows(*this, format, file.get(), scanner, path, target);
    // The file's nodata value may lie below the model's: its cells are
    // nodata in the model too, never values such as -3.4e38.
    if (header[5] != NoData) {
        for (long i = 1; i <= NRows; ++i) {
            if (!target[i]) continue;
            for (long j = 1; j <= NCols; ++j) {
                if (target[i][j] == header[5]) target[i][j] = NoData;
            }
        }
    }
    if (!file.Close()) {
        Entry(Writer, "FATAL: error closing grid ", path);
        throw 23;
    }
    // Filling runs on the cells already mapped to the model's nodata, with the file's nodata
    // passed along.
    if (fillMode == 1 || fillMode == 2) {
        gridio::FillNodataHoles(*this, path, target, header[5], fillMode, fillValue, fillFromNeighbours, verbose);
    }
    grid = target;
    // Clearing the guard hands the fresh matrix to the caller; on any earlier throw grid is
    // unchanged and the guard frees the fresh matrix.
    fresh.Grid = nullptr;
}
