/*
 * Reads a list file whose rows give a date, a number of additional columns and then a grid file
 * name. FindStartDateGridList scans the file once from the top, skipping five header lines, until
 * it reaches the row of the run's start date. It remembers where that row and the following row
 * begin, then closes the file. NextGridListEntry later reopens the list on demand, seeks to the
 * remembered position and reads one row per call, keeping the file open until the end date or the
 * end of the data. NextGridListEntry and ResetToStart both require a successful
 * FindStartDateGridList first.
 */
#include "forcing/meteoint_files_gridlist.h"

#include <limits>
#include <utility>

#include "forcing/meteoint_files_text.h"
#include "framework/diagnostics_writer.h"

using namespace meteofiles;

namespace {

// The date and grid file name of a list row; false for the end marker.
bool ParseListRow(DiagnosticsWriter* writer, const std::string& fileName, int64_t line,
                  const std::vector<std::string_view>& tokens, int64_t extraColumns, MeteoDate& date,
                  std::string& gridName) {
    std::string problem;
    // Years up to 99 are taken as 19xx.
    const RowDate kind = ParseRowDate(tokens, 99, date, problem);
    if (kind == RowDate::EndMarker) return false;
    if (kind == RowDate::Malformed) FormatError(writer, fileName, LineText(line), problem);
    // The name follows the four date tokens and the additional columns: with 2 additional columns
    // it is the seventh token, and tokens after it are ignored.
    const size_t nameIndex = 4 + static_cast<size_t>(extraColumns);
    if (tokens.size() <= nameIndex) {
        FormatError(writer, fileName, LineText(line),
                    "no grid file name follows the date and the " + std::to_string(extraColumns) +
                        " additional columns");
    }
    gridName.assign(tokens[nameIndex]);
    return true;
}

}  // namespace

GridListReader::GridListReader(DiagnosticsWriter* writer, std::string inputName, std::string fileName,
                               int64_t additionalColumns)
    : Writer(writer),
      InputName(std::move(inputName)),
      FileNameText(std::move(fileName)),
      ExtraColumns(additionalColumns),
      List(std::make_unique<PositionedFile>()) {}

GridListReader::~GridListReader() = default;

bool GridListReader::IsOpen() const { return List->IsOpen(); }

void GridListReader::ReadStationDescription() {
    Description = ::ReadStationDescription(Writer, InputName, FileNameText, ExtraColumns);
}

void GridListReader::FindStartDateGridList(const MeteoDate& start) {
    *Writer << "looking for starting date " << start.Day << "." << start.Month << "." << start.Year << " for "
            << InputName << " in " << FileNameText << "[end-entry]";
    // A negative count would put the name index among the date tokens, so it is rejected before
    // the file is opened.
    if (ExtraColumns < 0) {
        *Writer << "FATAL: \nerror reading " << FileNameText << ": the number of additional columns ("
                << ExtraColumns << ") is negative[end-entry]";
        throw MeteoFileErrorCode;
    }
    PositionedFile file;
    OpenOrFail(Writer, FileNameText, file);
    std::string text, name;
    std::vector<std::string_view> tokens;
    int64_t line = 0;
    bool progress = false;
    bool headerComplete = true;
    // A file that ends within the five header lines skips the row search and reports the missing
    // start date without a cause.
    for (int i = 0; i < 5 && headerComplete; ++i) {
        if (file.ReadLine(text)) {
            ++line;
        } else {
            if (file.Failed()) ReadFailure(Writer, FileNameText);
            headerComplete = false;
        }
    }
    // The lowest key lets the first row pass the order check.
    LastKey = std::numeric_limits<int64_t>::min();
    RecordSpan span;
    while (headerComplete) {
        const int64_t rowPosition = file.Position();
        if (!file.ReadLine(text)) {
            if (file.Failed()) ReadFailure(Writer, FileNameText);
            break;
        }
        ++line;
        if (IsBlankLine(text)) continue;
        SplitTokens(text, tokens);
        MeteoDate date;
        if (!ParseListRow(Writer, FileNameText, line, tokens, ExtraColumns, date, name)) break;
        // Equal keys are rejected too, so a repeated date is an error.
        if (date.Key() <= LastKey) {
            FormatError(Writer, FileNameText, LineText(line),
                        "the date " + DateText(date) + " does not follow the date " + DateText(LastDate) +
                            " of the row before");
        }
        LastKey = date.Key();
        LastDate = date;
        span.Note(date, start);
        // Rows at midnight of a month's first day, stamped either hour 0 or hour 24, print a
        // progress dot.
        if ((date.Hour == 0 || date.Hour > 23) && date.Day == 1) {
            *Writer << ".";
            progress = true;
        }
        if (date == start) {
            if (progress) *Writer << "[end-entry]";
            // The start row's own position, and the line count before it, are kept for
            // ResetToStart; KeptPosition is the row after it, where NextGridListEntry continues.
            StartRowPosition = rowPosition;
            StartRowLine = line - 1;
            KeptPosition = file.Position();
            KeptLine = line;
            CloseChecked(Writer, file, FileNameText);
            CurrentGridName = name;
            StartDate = start;
            CurrentDate = start;
            Ended = false;
            Started = true;
            return;
        }
        // Dates increase, so the start date cannot come later.
        if (date.Key() > start.Key()) break;
    }
    MissingStartDate(Writer, FileNameText, start, progress, headerComplete ? span.Cause(FileNameText) : "");
}

void GridListReader::CloseList() {
    if (List->IsOpen()) CloseChecked(Writer, *List, FileNameText);
}

bool GridListReader::NextGridListEntry(int64_t endKey) {
    METEOFILES_CHECK(Started);
    // Once the current date reaches the end key, the list is closed and no further row is read.
    if (CurrentDate.Key() >= endKey) {
        CloseList();
        return false;
    }
    if (Ended) return false;
    if (!List->IsOpen()) {
        OpenOrFail(Writer, FileNameText, *List);
        // The list stays open between calls; it is reopened and positioned only on the first call
        // and after a reset.
        if (!List->Seek(KeptPosition)) ReadFailure(Writer, FileNameText);
    }
    std::string text, name;
    std::vector<std::string_view> tokens;
    for (;;) {
        if (!List->ReadLine(text)) {
            if (List->Failed()) ReadFailure(Writer, FileNameText);
            Ended = true;
            CloseList();
            return false;
        }
        ++KeptLine;
        if (!IsBlankLine(text)) break;
    }
    SplitTokens(text, tokens);
    MeteoDate date;
    // An end-marker row ends the list the same way end of file does.
    if (!ParseListRow(Writer, FileNameText, KeptLine, tokens, ExtraColumns, date, name)) {
        Ended = true;
        CloseList();
        return false;
    }
    if (date.Key() <= LastKey) {
        FormatError(Writer, FileNameText, LineText(KeptLine),
                    "the date " + DateText(date) + " does not follow the date " + DateText(LastDate) +
                        " of the row before");
    }
    LastKey = date.Key();
    LastDate = date;
    // The position is saved after each row, so a reopen resumes after it.
    KeptPosition = List->Position();
    CurrentDate = date;
    CurrentGridName = std::move(name);
    return true;
}

void GridListReader::ResetToStart() {
    METEOFILES_CHECK(Started);
    CloseList();
    // Resuming at the start row's own position makes the next NextGridListEntry read the start row
    // again, with line numbers counted from the line before it; LastKey is reset so that row
    // passes the order check.
    KeptPosition = StartRowPosition;
    KeptLine = StartRowLine;
    LastKey = std::numeric_limits<int64_t>::min();
    CurrentDate = StartDate;
    Ended = false;
}
