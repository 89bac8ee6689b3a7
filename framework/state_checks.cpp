/*
 * Checks the values a warm start reads back and turns any bad one into a FATAL diagnostic followed
 * by a thrown integer code. Grids and stacks are scanned cell by cell against a Range and fail
 * with code 22. State-file text is read into StateLine records, whose tokens up to the first "("
 * must each be one whole number, counted and then range-checked, failing with code 71. Every line
 * refusal rewinds the FILE and counts newlines up to the line's start, so the message can quote
 * the line's number and text. RequireStateOf and NoStateNote look for the end-state record in the
 * folder the path lies in.
 */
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

// Seventeen significant digits make a value just past a bound print differently from the bound;
// the default precision of 6 would print both 1e7 and 10000000.5 as 1e+07.
std::string Number(double value) {
    std::ostringstream text;
    text.precision(17);
    text << value;
    return text.str();
}

// NaN fails every comparison, but infinity would pass a bound that is itself infinite, so isfinite
// is tested first. Both ends are inclusive.
bool Within(double value, Range range) { return std::isfinite(value) && value >= range.Low && value <= range.High; }

// The message is written only when a writer exists, but 22 is thrown either way. Grids pass l = 0
// with stack false, so only stacks name a level.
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

// PrefixDirectory edits the copy in place, putting the reader's input directory in front of the
// name.
std::string InputPath(const modelobject& reader, const std::string& fileName) {
    std::string path = fileName;
    PrefixDirectory(reader.InputDirectory, path);
    return path;
}

// `values` is cleared first, so after a failing token it holds only the numbers parsed before that
// token. An empty or comment-only line succeeds with no values, and RequireLineEnd relies on that.
bool LineValues(const std::string& line, std::vector<double>* values) {
    values->clear();
    // Without a '(' find returns npos, and substr then keeps the whole line.
    const std::string_view text = std::string_view(line).substr(0, line.find('('));
    size_t at = 0;
    for (std::string_view token = NextToken(text, &at); !token.empty(); token = NextToken(text, &at)) {
        double value = 0;
        if (!ParseWholeNumber(token, &value)) return false;
        values->push_back(value);
    }
    return true;
}

// The floor test rejects fractions such as 3.5. NaN and infinity are excluded before it, since
// floor(inf) equals inf.
bool WholeWithin(double value, double low, double high) {
    return std::isfinite(value) && value == std::floor(value) && value >= low && value <= high;
}

namespace {

// The number of the line of `file` that holds the position `at`, and in
// `*before` what of that line lies in front of it (the file's position moves).
long LineNumberAt(FILE* file, long at, std::string* before) {
    long number = 1;
    before->clear();
    if (at < 0 || std::fseek(file, 0, SEEK_SET) != 0) return number;
    for (long k = 0; k < at; ++k) {
        const int c = std::fgetc(file);
        if (c == EOF) break;
        if (c == '\n') {
            ++number;
            before->clear();
        } else {
            before->push_back(static_cast<char>(c));
        }
    }
    return number;
}

// The whole line is rebuilt as the part in front of `at` plus `rest`, which is the text the caller
// already read from `at` on. Trailing carriage returns are stripped before quoting, and 71 is
// thrown whether or not a writer exists.
[[noreturn]] void RefuseLine(DiagnosticsWriter* writer, FILE* file, long at, const std::string& rest,
                             const std::string& path, const std::string& why) {
    std::string line;
    const long number = LineNumberAt(file, at, &line);
    line += rest;
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (writer) {
        *writer << "FATAL: error in storage file content reading " << path << ", line " << number << " (\"" << line
                << "\"): " << why << "[end-entry]";
    }
    throw 71;
}

}  // namespace

void RequireLineEnd(DiagnosticsWriter* writer, FILE* file, const std::string& path, const std::string& what) {
    // The position is taken before reading so a refusal can count the line's number. The rest of
    // the line is consumed either way, so on success the file stands at the next line.
    const long at = std::ftell(file);
    std::string rest;
    for (int c = std::fgetc(file); c != EOF && c != '\n'; c = std::fgetc(file)) rest.push_back(static_cast<char>(c));
    std::vector<double> values;
    // Only blanks and a comment pass: a whole number before "(" is a value too many, and any other
    // word fails LineValues, so both are refused.
    if (LineValues(rest, &values) && values.empty()) return;
    RefuseLine(writer, file, at, rest, path, what + " must be followed by nothing but its comment");
}

bool NextStateLine(FILE* file, StateLine* line, bool* ended) {
    line->File = file;
    // Start is taken before the first read so a later refusal can locate the line.
    line->Start = std::ftell(file);
    line->Text.clear();
    line->Values.clear();
    int c = std::fgetc(file);
    // At the end of the file nothing is consumed. A last line without a newline still returns
    // true, with `ended` false.
    if (c == EOF) {
        *ended = false;
        return false;
    }
    for (; c != EOF && c != '\n'; c = std::fgetc(file)) line->Text.push_back(static_cast<char>(c));
    *ended = c == '\n';
    // Only one trailing CR is dropped, which is enough for CRLF line ends.
    if (!line->Text.empty() && line->Text.back() == '\r') line->Text.pop_back();
    return true;
}

double ReadWholeValue(DiagnosticsWriter* writer, FILE* file, const std::string& path, const std::string& what,
                      double low, double high) {
    int c = std::fgetc(file);
    while (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = std::fgetc(file);
    // Pushing back the first non-blank character lets `at` mark where the value begins, so the
    // line count finds the value's own line.
    if (c != EOF) std::ungetc(c, file);
    const long at = std::ftell(file);
    double value = 0;
    // A value that parses but is fractional or out of range, such as 2.5 or 12 against 1 to 10, is
    // refused too.
    if (ReadWholeNumber(file, &value) && WholeWithin(value, low, high)) return value;
    // The line from where the value begins, for the message.
    std::fseek(file, at, SEEK_SET);
    std::string rest;
    // The rest is read from the value's start to the line end. With the prefix LineNumberAt
    // supplies, the message shows the whole line.
    for (c = std::fgetc(file); c != EOF && c != '\n'; c = std::fgetc(file)) rest.push_back(static_cast<char>(c));
    RefuseLine(writer, file, at, rest, path,
               what + " must be one whole number from " + Number(low) + " to " + Number(high));
}

void RefuseStateLine(DiagnosticsWriter* writer, const StateLine& line, const std::string& path,
                     const std::string& why) {
    // The line read whole: its number from where it begins.
    RefuseLine(writer, line.File, line.Start, line.Text, path, why);
}

StateLine ReadStateLine(DiagnosticsWriter* writer, FILE* file, const std::string& path, const std::string& what,
                        size_t count, bool comment) {
    StateLine line;
    bool ended = false;
    // At the end of the file only File and Start are set, so the refusal names the position where
    // the file ends and quotes empty text.
    if (!NextStateLine(file, &line, &ended)) RefuseStateLine(writer, line, path, "the file ends where " + what + " belongs");
    TakeLineValues(writer, &line, path, what, count, comment, ended);
    return line;
}

// Checks run in a fixed order: blank line, missing comment, missing line end, each token, then the
// count. The first failure throws, so a blank line is never reported as holding 0 values.
void TakeLineValues(DiagnosticsWriter* writer, StateLine* read, const std::string& path, const std::string& what,
                    size_t count, bool comment, bool ended) {
    StateLine& line = *read;
    line.Values.clear();
    const size_t open = line.Text.find('(');
    if (line.Text.find_first_not_of(" \t") == std::string::npos)
        RefuseStateLine(writer, line, path, "a blank line stands where " + what + " belongs");
    if (comment && open == std::string::npos)
        RefuseStateLine(writer, line, path, what + " is cut short (its comment is missing)");
    // A last line without a newline is accepted where a comment is required, as long as the
    // comment is there.
    if (!comment && !ended) RefuseStateLine(writer, line, path, what + " is cut short (its line end is missing)");
    // Every token up to the comment one whole number; "nan" and "inf" are
    // taken as words, for the range check to name them.
    const std::string_view text = std::string_view(line.Text).substr(0, open);
    size_t at = 0;
    for (std::string_view token = NextToken(text, &at); !token.empty(); token = NextToken(text, &at)) {
        const std::string word(token);
        const char* p = word.c_str();
        double value = 0;
        // The token must be consumed whole: "12abc" stops at 'a' and is refused, naming the word.
        if (!TakeWholeNumber(&p, &value) || *p != '\0')
            RefuseStateLine(writer, line, path, what + " holds \"" + word + "\", which is no number");
        line.Values.push_back(value);
    }
    // With count 3, the line "1 2 (x)" is refused as holding 2 values when 3 were expected.
    if (line.Values.size() != count) {
        RefuseStateLine(writer, line, path,
                        what + " holds " + std::to_string(line.Values.size()) + " value" +
                            (line.Values.size() == 1 ? "" : "s") + ", " + std::to_string(count) + " expected");
    }
}

void CheckLineValue(DiagnosticsWriter* writer, const StateLine& line, const std::string& path,
                    const std::string& what, double value, Range range) {
    if (Within(value, range)) return;
    RefuseStateLine(writer, line, path,
                    what + " is " + Number(value) + ", outside " + Number(range.Low) + " to " + Number(range.High));
}

void RequireStateOf(const modelobject& reader, const std::string& fileName) {
    // The reader's module name is the model the record must list.
    RequireStateOf(reader, fileName, reader.ModuleName);
}

std::string NoStateNote(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    // The directory keeps its trailing slash so the record's file name can be appended directly. A
    // path without a slash looks in the current directory.
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string record = directory + endstate::RecordFileName;
    std::error_code error;
    // Through the error_code overload, a filesystem error makes exists return false instead of
    // throwing, so the note is still produced.
    if (std::filesystem::exists(path, error) || std::filesystem::exists(record, error)) return std::string();
    // The note starts with "; " so it can be appended to the open-error message.
    return "; " + (directory.empty() ? std::string("./") : directory) +
           " holds no state written by a run (no record of an end state " + record +
           " either): set InitialStateDirectory to the output folder of the run to go on from, or start cold "
           "(read switches and read flags 0)";
}

void RequireStateOf(const modelobject& reader, const std::string& fileName, const std::string& model) {
    const std::string path = InputPath(reader, fileName);
    const size_t slash = path.find_last_of('/');
    // As in NoStateNote, the directory keeps its trailing slash and is empty for a bare file name.
    endstate::RequireStateOf(slash == std::string::npos ? std::string() : path.substr(0, slash + 1), model,
                             reader.Writer);
}

void CheckGrid(const modelobject& reader, const std::string& file, double** grid, const std::string& what,
               Range range) {
    // A null grid is skipped without being noted.
    if (!grid) return;
    endstate::NoteStateRead(file);
    // Rows and columns run from 1 to NRows and NCols, and a null row is skipped. A NoData cell is
    // accepted unchecked, and the first other bad cell throws.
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
                // The range is asked for only after the NoData test, so it never has to cover
                // nodata cells. Levels run from firstLevel to lastLevel inclusive.
                const Range r = range(i, j, l);
                if (!Within(value, r)) CellRefused(reader, file, what, i, j, l, true, value, r);
            }
        }
    }
}

// Unlike grid cells, the thrown code here is chosen by the caller.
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
