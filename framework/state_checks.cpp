#include "framework/state_checks.h"

#include <cmath>
#include <filesystem>
#include <sstream>

#include "framework/diagnostics_writer.h"
#include "framework/end_state_stage.h"
#include "framework/gridfiles.h"
#include "framework/whole_number.h"

namespace statecheck {
namespace {

std::string Number(double value) {
    std::ostringstream text;
    text.precision(17);
    text << value;
    return text.str();
}

bool Within(double value, Range range) { return std::isfinite(value) && value >= range.Low && value <= range.High; }

[[noreturn]] void CellRefused(const modelobject& reader, const std::string& file, const std::string& what, long i,
                              long j, int l, bool stack, double value, Range range) {
    if (reader.Writer) {
        *reader.Writer << "FATAL: error reading " << file << ": the " << what << " of the cell in row " << i
                       << ", column " << j;
        if (stack) *reader.Writer << ", level " << l;
        *reader.Writer << " is " << Number(value) << ", outside " << Number(range.Low) << " to "
                       << Number(range.High) << " (in " << reader.ModuleName << ")" << "[end-entry]";
    }
    throw 22;
}

}  // namespace

void NoteStateFile(const std::string& path) { endstate::NoteStateRead(path); }

std::string InputPath(const modelobject& reader, const std::string& fileName) {
    std::string path = fileName;
    PrefixDirectory(reader.InputDirectory, path);
    return path;
}

bool LineValues(const std::string& line, std::vector<double>* values) {
    values->clear();
    const std::string_view text = std::string_view(line).substr(0, line.find('('));
    size_t at = 0;
    for (std::string_view token = NextToken(text, &at); !token.empty(); token = NextToken(text, &at)) {
        double value = 0;
        if (!ParseWholeNumber(token, &value)) return false;
        values->push_back(value);
    }
    return true;
}

bool WholeWithin(double value, double low, double high) {
    return std::isfinite(value) && value == std::floor(value) && value >= low && value <= high;
}

void RequireLineEnd(DiagnosticsWriter* writer, FILE* file, const std::string& path, const std::string& what) {
    const long at = std::ftell(file);
    std::string rest;
    for (int c = std::fgetc(file); c != EOF && c != '\n'; c = std::fgetc(file)) rest.push_back(static_cast<char>(c));
    std::vector<double> values;
    if (LineValues(rest, &values) && values.empty()) return;
    // The line's number and the whole line, for the message.
    long number = 1;
    std::string line;
    if (at >= 0 && std::fseek(file, 0, SEEK_SET) == 0) {
        for (long k = 0; k < at; ++k) {
            const int c = std::fgetc(file);
            if (c == EOF) break;
            if (c == '\n') {
                ++number;
                line.clear();
            } else {
                line.push_back(static_cast<char>(c));
            }
        }
    }
    line += rest;
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (writer) {
        *writer << "FATAL: error in storage file content reading " << path << ", line " << number << " (\"" << line
                << "\"): " << what << " must be followed by nothing but its comment" << "[end-entry]";
    }
    throw 71;
}

void RequireStateOf(const modelobject& reader, const std::string& fileName) {
    RequireStateOf(reader, fileName, reader.ModuleName);
}

std::string NoStateNote(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string record = directory + endstate::RecordFileName;
    std::error_code error;
    if (std::filesystem::exists(path, error) || std::filesystem::exists(record, error)) return std::string();
    return "; " + (directory.empty() ? std::string("./") : directory) +
           " holds no state written by a run (no record of an end state " + record +
           " either): set InitialStateDirectory to the output folder of the run to go on from, or start cold "
           "(read switches and read flags 0)";
}

void RequireStateOf(const modelobject& reader, const std::string& fileName, const std::string& model) {
    const std::string path = InputPath(reader, fileName);
    const size_t slash = path.find_last_of('/');
    endstate::RequireStateOf(slash == std::string::npos ? std::string() : path.substr(0, slash + 1), model,
                             reader.Writer);
}

void CheckGrid(const modelobject& reader, const std::string& file, double** grid, const std::string& what,
               Range range) {
    if (!grid) return;
    endstate::NoteStateRead(file);
    for (long i = 1; i <= reader.NRows; ++i) {
        if (!grid[i]) continue;
        for (long j = 1; j <= reader.NCols; ++j) {
            const double value = grid[i][j];
            if (value == reader.NoData || Within(value, range)) continue;
            CellRefused(reader, file, what, i, j, 0, false, value, range);
        }
    }
}

void CheckStack(const modelobject& reader, const std::string& file, GridStack stack, int firstLevel, int lastLevel,
                const std::string& what, const CellRange& range) {
    if (!stack) return;
    endstate::NoteStateRead(file);
    for (long i = 1; i <= reader.NRows; ++i) {
        if (!stack[i]) continue;
        for (long j = 1; j <= reader.NCols; ++j) {
            for (int l = firstLevel; l <= lastLevel; ++l) {
                const double value = stack[i][j][l];
                if (value == reader.NoData) continue;
                const Range r = range(i, j, l);
                if (!Within(value, r)) CellRefused(reader, file, what, i, j, l, true, value, r);
            }
        }
    }
}

void CheckValue(DiagnosticsWriter* writer, const std::string& file, const std::string& what, double value,
                Range range, int code) {
    if (Within(value, range)) return;
    if (writer) {
        *writer << "FATAL: error in storage file content reading " << file << ": " << what << " is "
                << Number(value) << ", outside " << Number(range.Low) << " to " << Number(range.High)
                << "\nRuvex throws..." << "[end-entry]";
    }
    throw code;
}

}  // namespace statecheck
